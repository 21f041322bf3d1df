// Experience and level-up: the hero's "experience" counter against the game
// UI's hero table, and the level-up dialogs opened one at a time from the
// UI's level-up queue.
#include "game/logic/levelup.h"
#include "game/logic/logic_unit.h"

#include "game/core/audio_port.h"
#include "game/core/form_processing.h"
#include "game/core/game_ui_port.h"
#include "game/core/info_container.h"
#include "game/core/module_core.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_support.h"

#include "engine/servlib/storage/storage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace unit_experience_local {

// Adds experience to the hero's counter and walks through the level-up dialogs. The counter's
// limit holds the next level's threshold, looked up in the UI's table for the new total. Dialogs
// come one at a time from the UI's queue: opening one looks at the front entry, raises the unit's
// own level if the entry has no name, and hands the UI an nlud_s. When that object's timer fires,
// it pops the queue, deletes itself and asks the unit for the next dialog; an empty queue clears
// the level-up flag and pause.
game_ui_port_c* experience_ui() {
    if (g_core == nullptr || !GameUiExists()) return nullptr;
    return g_core->ui.get();
}

// Pins a 64-bit sum to the 32-bit range: 2147483647 + 10 stays 2147483647 instead of wrapping to a
// negative total.
std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace unit_experience_local

void logic_unit_c::add_experience(std::int32_t amount) {
    const item_builder_c* experience = item_template_find("experience");
    if (experience == nullptr) return;
    const std::int32_t total =
        unit_experience_local::saturate(static_cast<std::int64_t>(item_count(experience)) + amount);
    const game_ui_port_c* ui = unit_experience_local::experience_ui();
    const std::span<const std::int32_t> table = ui != nullptr ? ui->hero_exp_table() : std::span<const std::int32_t>();
    if (table.empty()) {
        // Without levels there is no threshold to store: storing the empty
        // table's 0 as the count would wipe the experience.
        if (amount != 0) item_add_amount(experience, amount, 0);
        return;
    }
    const std::int32_t next = exp_table_find_level(table, total, ui->difficulty_factor()).next;
    if (next > total) {
        // The limit is set before the amount is added, so the addition meets the new threshold.
        // With 90 stored, 20 gained and a next threshold of 250, the limit becomes 250 and then 20
        // is added. A zero amount still refreshes the limit.
        item_counter_set(experience, next, 1, false);
        if (amount != 0) item_add_amount(experience, amount, 0);
    } else {
        // The top level: the count stays at its threshold.
        item_counter_set(experience, next, 0, false);
    }
}

void logic_unit_c::open_levelup_dialog() {
    game_ui_port_c* ui = unit_experience_local::experience_ui();
    if (ui == nullptr || ui->levelup_shown()) return;
    if (ui->levelup_queue().empty()) {
        ui->set_flag_bits(game_ui_port_c::kLevelupFlag, false);
        ui->set_pause_flags(game_ui_port_c::kLevelupPause, false);
        return;
    }
    // Taken by value, so the entry does not depend on the queue while the dialog is set up.
    const game_ui_port_c::levelup_entry_s entry = ui->levelup_queue().front();
    if (!entry.name.empty()) {
        // A negative level is raised to 0 first, as the unsigned cast would turn it into a huge
        // number. With a table of 10, level 10 still opens a dialog and 11 is dropped.
        if (static_cast<std::size_t>(std::max(spirit_level(entry.name.c_str()), 0)) > ui->spirit_exp_table().size()) {
            ui->remove_levelup_entry(0);
            return;
        }
    } else {
        logic_var_c* level = vars_.find("level");
        if (level == nullptr) {
            vars_.add(std::make_unique<logic_var_c>(servlib::storage_name_t("level"), logic_var_c::kUnitData));
            // Looked up again because ownership of the new variable went to the table.
            level = vars_.find("level");
        }
        // Added in 64 bits so the largest stored level cannot overflow. A variable without a value
        // starts at level 1.
        const std::int64_t next = level->value() != nullptr ? static_cast<std::int64_t>(level->get_int(0)) + 1 : 1;
        if (next - 1 > static_cast<std::int64_t>(ui->hero_exp_table().size())) {
            ui->remove_levelup_entry(0);
            return;
        }
        level->set_int(this, static_cast<std::int32_t>(next));
    }
    // The container the UI made is also the dialog's processor when it is
    // one; the registry's reference keeps it alive for the form.
    form_custom_processing_c* dialog = nullptr;
    if (interface_info_container_c* processor = ui->make_levelup_processor(entry, 0.0f, std::make_unique<nlud_s>(this))) {
        // Null when the processor is of another type; the form is opened all the same.
        dialog = dynamic_cast<form_custom_processing_c*>(processor);
        ui->register_info_container("lvu", processor);
        processor->release();
    }
    game_audio_port().play_sound(u"level_up");
    ui->open_form(dialog, 0, entry.name.empty() ? "level_up" : "pet_level_up", name_.c_str());
}

servlib::storage_name_t logic_unit_c::pet_picture_id() const {
    const logic_var_c* pet = vars_.find("pet");
    servlib::storage_name_t text = pet != nullptr ? pet->eval_lua(const_cast<logic_unit_c*>(this))
                                                  : servlib::storage_name_t();
    // No variable or an empty result gives "01", one character gets a leading zero ("7" becomes
    // "07"), and longer text is returned as it is.
    if (text.length() == 0) return servlib::storage_name_t("01");
    if (text.length() == 1) {
        const char padded[3] = {'0', text.c_str()[0], 0};
        return servlib::storage_name_t(padded);
    }
    return text;
}

std::int32_t level_of_folder(const servlib::storage_folder_c* folder) {
    if (folder == nullptr) return 0;
    const servlib::storage_item_base_c* level = folder->find_item("level");
    return level != nullptr ? level->get_int(0) : 0;
}

nlud_s::nlud_s(logic_unit_c* unit) : unit_(unit) {
    if (game_ui_port_c* ui = unit_experience_local::experience_ui()) ui->levelup_step.set_target(this);
}

void nlud_s::on_timer(std::uint32_t id) {
    (void)id;
    // Read before the delete, since no member may be touched afterwards. The pop must also precede
    // the next open, which would otherwise find the finished entry at the front again.
    logic_unit_c* next = unit();
    if (game_ui_port_c* ui = unit_experience_local::experience_ui()) ui->pop_levelup_queue();
    delete this;
    if (next != nullptr) next->open_levelup_dialog();
}
