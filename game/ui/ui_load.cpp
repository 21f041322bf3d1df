// UI_Game_c's loaders of its own save records, the hero start parameters'
// reading and the hero level after a load.
#include "game/ui/ui_game.h"

#include "game/ui/forms/form_building.h"

#include "game/core/module_core.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

#include "engine/servlib/storage/storage.h"

#include <cmath>
#include <string>

namespace {

// Loaders are plain functions with no object argument, so they find the UI here. The answer is
// null when there is no core and also when the UI held by the core is not a UI_Game_c. On null
// load_pause still returns true; the other callers return false.
UI_Game_c* loading_ui() { return g_core != nullptr ? dynamic_cast<UI_Game_c*>(g_core->ui.get()) : nullptr; }

// The kind is checked before the static_cast, which checks nothing by itself. Null means the
// record is a plain value: callers reject the whole record, or, for a child in load_marks, skip
// it.
servlib::storage_folder_c* loading_folder(servlib::storage_item_base_c& record) {
    return record.kind() == servlib::storage_kind_folder ? static_cast<servlib::storage_folder_c*>(&record) : nullptr;
}

bool load_noise(servlib::storage_item_base_c&, bool) { return true; }

// The record's presence is the whole message, its value is not read. The pause is only noted here
// in pause_after_load.
bool load_pause(servlib::storage_item_base_c&, bool) {
    if (UI_Game_c* ui = loading_ui()) ui->pause_after_load = true;
    return true;
}

// A save made during a battle shows the battle screen again.
bool load_battle_screen(servlib::storage_item_base_c&, bool) {
    UI_Game_c* ui = loading_ui();
    return ui != nullptr && ui->open_form_by_name("arena") != nullptr;
}

// Bit 0 alone decides, and it clears as well as sets: a stored 3 turns the flag on, a stored 2
// turns it off.
bool load_flags(servlib::storage_item_base_c& record, bool) {
    UI_Game_c* ui = loading_ui();
    if (ui == nullptr) return false;
    ui->set_flag_bits(game_ui_port_c::kAlwaysShowUnitInfo, (record.get_uint() & 1u) != 0);
    return true;
}

bool load_clouds(servlib::storage_item_base_c& record, bool) {
    UI_Game_c* ui = loading_ui();
    servlib::storage_folder_c* folder = loading_folder(record);
    if (ui == nullptr || folder == nullptr) return false;
    // Emptied only after both checks passed, so a record of the wrong kind leaves the present
    // clouds alone, while a good one replaces them instead of adding to them.
    ui->map_clouds.clear();
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        const servlib::storage_item_base_c* child = folder->get(i);
        // The child's name and number come from the save; the 2 is the same for every loaded
        // entry.
        ui->map_clouds.push_back({child->name().c_str(), child->get_uint(), 2});
    }
    return true;
}

bool load_hero(servlib::storage_item_base_c& record, bool) {
    UI_Game_c* ui = loading_ui();
    servlib::storage_folder_c* folder = loading_folder(record);
    if (ui == nullptr || folder == nullptr) return false;
    ui->start_params.load(*folder);
    return true;
}

bool load_marks(servlib::storage_item_base_c& record, bool) {
    UI_Game_c* ui = loading_ui();
    servlib::storage_folder_c* folder = loading_folder(record);
    if (ui == nullptr || folder == nullptr) return false;
    ui->map_markers.clear();
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        servlib::storage_folder_c* mark = loading_folder(*folder->get(i));
        // A child that is not a folder is passed over and the rest still load, so there can be
        // fewer markers than children.
        if (mark == nullptr) continue;
        UI_Game_c::map_marker_s entry;
        entry.name = mark->name().c_str();
        entry.x = mark->get_int("x", 0);
        entry.y = mark->get_int("y", 0);
        const servlib::storage_wstr_t text = mark->get_wstr("txt");
        // Copied by length, not up to the first zero character.
        entry.text.assign(text.c_str(), text.length());
        ui->map_markers.push_back(std::move(entry));
    }
    return true;
}

bool load_misc(servlib::storage_item_base_c& record, bool) {
    UI_Game_c* ui = loading_ui();
    servlib::storage_folder_c* folder = loading_folder(record);
    if (ui == nullptr || folder == nullptr) return false;
    ui->item_effects.countdown = folder->get_float("objtickttl", 0.0f);
    ui->scenario_locks = folder->get_int("hernm", 0);
    return true;
}

bool load_variables(servlib::storage_item_base_c& record, bool) {
    UI_Game_c* ui = loading_ui();
    servlib::storage_folder_c* folder = loading_folder(record);
    if (ui == nullptr || folder == nullptr) return false;
    servlib::storage_folder_c& vars = ui->game_vars();
    vars.clear();
    // The record keeps its own children, so the variable folder gets clones that live on
    // independently of the save data.
    for (std::uint32_t i = 0; i < folder->count(); ++i) vars.add(folder->get(i)->clone());
    return true;
}

bool load_ui(servlib::storage_item_base_c& record, bool) {
    UI_Game_c* ui = loading_ui();
    servlib::storage_folder_c* folder = loading_folder(record);
    if (ui == nullptr || folder == nullptr) return false;
    ui->player_id = folder->get_uint("plid", 0);
    // Passing null spares no form. A screen reopened by load_map_screen or load_battle_screen
    // therefore stays only if this loader runs before them or kKeepFormsOnLoad is set.
    if ((ui->flags() & UI_Game_c::kKeepFormsOnLoad) == 0) ui->close_forms_except(nullptr);
    ui->set_flag_bits(0x40, false);
    return true;
}

// The map screen was open when the game was saved: it opens again.
bool load_map_screen(servlib::storage_item_base_c&, bool) {
    UI_Game_c* ui = loading_ui();
    if (ui == nullptr) return false;
    // Raised before the form opens, so code that runs during the opening already sees it. Unlike
    // load_battle_screen, the result of the opening is not checked and the loader reports success
    // either way.
    ui->set_flag_bits(UI_Game_c::kScreenOpenedByLoad, true);
    ui->open_form_by_name("map");
    return true;
}

}  // namespace

void hero_start_params_s::load(const servlib::storage_folder_c& folder) {
    // Builds an owned string by length while the storage string, a local of this helper, is still
    // alive.
    const auto text = [&folder](const char* name) {
        const servlib::storage_wstr_t value = folder.get_wstr(name);
        return std::u16string(value.c_str(), value.length());
    };
    pet_name = text("pn");
    hero_name = text("n");
    nickname = text("nickname");
    heraldry = folder.get_int("h", 0);
    // The class alone defaults to -1, because 0 is an ordinary value here and could not show that
    // the entry was absent.
    hero_class = folder.get_int("c", -1);
    difficulty = folder.get_int("d", 0);
}

// Ties record names to loaders. For "crap", "pause", "form_map" and "form_ar" the loaders
// registered here ignore the record's content, so for them only the name counts.
void UI_Game_c::register_ui_loaders() {
    register_loader("crap", &load_noise);
    register_loader("clouds", &load_clouds);
    register_loader("gamemisc", &load_misc);
    register_loader("gv", &load_variables);
    register_loader("ui", &load_ui);
    register_loader("hero", &load_hero);
    register_loader("mapm", &load_marks);
    register_loader("pause", &load_pause);
    register_loader("flags", &load_flags);
    register_loader("form_building", &game_form_building_c::load_save_record);
    register_loader("form_map", &load_map_screen);
    register_loader("form_ar", &load_battle_screen);
}

// The level is one more than the index of the first scaled threshold strictly above the
// experience, so the table has to ascend. With thresholds 100 and 300 and a factor of 1.5 the
// limits are 150 and 450: 149 gives level 1, 150 gives 2, 450 gives 3. An empty table gives level
// 1.
std::int32_t UI_Game_c::hero_level_for(std::int32_t experience) const {
    const float factor = difficulty_factor();
    for (std::size_t i = 0; i < rules.hero_exp.size(); ++i) {
        // Under the default rounding mode halves go to the even neighbour: 25 * 1.5 = 37.5 becomes
        // 38, 35 * 1.5 = 52.5 becomes 52. A double holds every 32-bit integer exactly, so the
        // comparison with the experience loses nothing.
        const double scaled = std::nearbyint(static_cast<double>(rules.hero_exp[i]) * static_cast<double>(factor));
        if (scaled > experience) return static_cast<std::int32_t>(i + 1);
    }
    return static_cast<std::int32_t>(rules.hero_exp.size() + 1);
}
