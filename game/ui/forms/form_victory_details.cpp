/*
 * Shows the statistics of the latest battle in a panel placed under the form that opened it, and
 * animates the pet's experience bar. The constructor positions the frame, copies the stored
 * statistics into the controls, marks the panel as opened and prepares the bar; after that tick()
 * drives run_ and passes its state to the bar. The form's param holds the opener's name, which is
 * used for placing the panel and for closing both forms with the OK button. Level and experience
 * texts are answered on demand through get_tag_text.
 */
#include "game/ui/forms/form_victory_details.h"

#include "game/ui/forms/form_arena.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_text.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace form_victory_details_impl {

// The cast also gives null when the core's UI port is of another class, so callers test the result
// before using it.
UI_Game_c* details_ui() { return g_core != nullptr ? dynamic_cast<UI_Game_c*>(g_core->ui.get()) : nullptr; }

logic_unit_c* details_hero() {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    return session != nullptr ? session->get_hero_lu() : nullptr;
}

std::u16string decimal(std::int64_t value) { return ui_shell::widen(std::to_string(value).c_str()); }

// A number of the group: an int, float or double item; 0 otherwise.
double number_of(const servlib::storage_folder_c* group, const char* name) {
    // A missing group, a missing item and an item of a non-numeric kind all read as 0, so a battle
    // with incomplete statistics can still be shown.
    const servlib::storage_item_base_c* item = group != nullptr ? group->find_item(name) : nullptr;
    if (item == nullptr) return 0.0;
    switch (item->kind()) {
        case servlib::storage_kind_int: return item->get_int(0);
        case servlib::storage_kind_uint: return item->get_uint();
        case servlib::storage_kind_float: return item->get_float();
        case servlib::storage_kind_double: return item->get_double();
        default: return 0.0;
    }
}

// Stricter than number_of: an item stored as unsigned, float or double reads as 0 here.
std::int32_t int_of(const servlib::storage_folder_c* group, const char* name) {
    const servlib::storage_item_base_c* item = group != nullptr ? group->find_item(name) : nullptr;
    return item != nullptr && item->kind() == servlib::storage_kind_int ? item->get_int(0) : 0;
}

game_form_c* make_details(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description) {
    return new game_form_victory_details_c(processor, name, kind, param, description);
}

constexpr const char* kOpened = "battle_details_opened";

// The constructor sets it to true, and only the close button sets it back to false; leaving
// through "b_ok" keeps it true.
void set_opened(bool open) {
    // A true-or-false statistic; the medal check follows the change.
    if (UI_Game_c* ui = details_ui()) ui->stat_set_bool(kOpened, open);
}

}  // namespace form_victory_details_impl

using namespace form_victory_details_impl;
using front_screen::starts_with;

// ---- statistics ----------------------------------------------------------------------------

std::int32_t damage_share(double damage, float one_percent) {
    // Rounds half up to whole percents. With a total of 1000 one percent is 10, so 126 damage
    // gives floor(12.6 + 0.5) = 13, while 4 damage gives 0.
    const double share = std::floor(damage / static_cast<double>(one_percent) + 0.5);
    // Positive infinity becomes the largest integer; negative infinity and NaN become 0. Finite
    // values are clamped first, because converting an out-of-range double to an integer is
    // undefined.
    if (!std::isfinite(share)) return share > 0 ? std::numeric_limits<std::int32_t>::max() : 0;
    return static_cast<std::int32_t>(std::clamp<double>(share, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
}

// The dash stands for a share that rounds to 0, so it can also appear for a unit that did a little
// damage.
std::u16string share_text(std::int32_t share) { return share != 0 ? decimal(share) + u"%" : u"-"; }

// Accepts a null folder and missing subfolders: the numbers stay 0, the unit list stays empty and
// the total becomes 1.
battle_statistics_s read_battle_statistics(const servlib::storage_folder_c* stats) {
    battle_statistics_s out;
    const servlib::storage_folder_c* battle = stats != nullptr ? stats->find_folder("latest_battle") : nullptr;
    out.mana_spent = int_of(battle, "mana_spent");
    out.rage_spent = int_of(battle, "rage_spent");
    const double total = number_of(battle, "total_damage");
    // The lower bound keeps one_percent above zero for the divisions that follow, and the upper
    // bound keeps the value within the range of a float. A battle without damage therefore has a
    // total of 1, not 0.
    out.total_damage = std::isfinite(total) ? static_cast<float>(std::clamp(total, 1.0, 3.0e38)) : 1.0f;
    const float one_percent = out.total_damage * 0.01f;
    out.pet_share = damage_share(number_of(battle, "pet_damage"), one_percent);
    out.magic_share = damage_share(number_of(battle, "magic_damage"), one_percent);
    const servlib::storage_folder_c* units = stats != nullptr ? stats->find_folder("latest_battle_units") : nullptr;
    const servlib::storage_folder_c* damages = stats != nullptr ? stats->find_folder("latest_battle_units_damage") : nullptr;
    // The unit folder holds counts keyed by unit name, and the damage is looked up under the same
    // name in the parallel folder. A unit without a damage entry stays in the list with 0.
    for (std::uint32_t i = 0; units != nullptr && i < units->count(); ++i) {
        const servlib::storage_item_base_c* child = units->get(i);
        if (child == nullptr) continue;
        unit_damage_s unit;
        unit.name = child->name().c_str();
        unit.count = child->kind() == servlib::storage_kind_int ? child->get_int(0) : 0;
        unit.damage = int_of(damages, unit.name.c_str());
        out.units.push_back(std::move(unit));
    }
    // Strongest first; units with equal damage keep their order from the folder.
    std::stable_sort(out.units.begin(), out.units.end(),
                     [](const unit_damage_s& a, const unit_damage_s& b) { return a.damage > b.damage; });
    // Computed after the sort so that unit_shares[i] belongs to units[i]; show_statistics relies
    // on the matching indices.
    for (const unit_damage_s& unit : out.units) out.unit_shares.push_back(damage_share(unit.damage, one_percent));
    return out;
}

// ---- the form ----------------------------------------------------------------------------------

void register_victory_details_form() { game_form_registry::set_factory("victory_details", &make_details); }

game_form_victory_details_c::game_form_victory_details_c(form_custom_processing_c* processor, const char* name,
                                                         const char* kind, const std::string& param,
                                                         const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {
    place_under_opener();
    show_statistics();
    set_opened(true);
    build_pet_bar();
}

// The bar was built on this form's frame, so it is released before the base class is torn down.
game_form_victory_details_c::~game_form_victory_details_c() { progress_bar_.reset(); }

void game_form_victory_details_c::place_under_opener() {
    UI_Game_c* ui = details_ui();
    game_form_c* opener = ui != nullptr ? ui->find_form(param.c_str()) : nullptr;
    gui_frame_c* opener_frame = opener != nullptr ? opener->get_frame() : nullptr;
    FrameObject_c* bottom = opener_frame != nullptr ? opener_frame->find_object("bottom") : nullptr;
    if (bottom != nullptr && frame != nullptr) {
        // The control's position is relative to its frame, so both are added: a frame at y 100
        // with "bottom" at 400 puts this form at 507. If the opener or its control is not found,
        // the form stays where the layout put it.
        const float origin[2] = {bottom->x + opener_frame->x, bottom->y + opener_frame->y + 7.0f};
        frame->set_position(origin);
        frame->update_hover();
    }
    // Set whether or not an opener was found.
    placement_flags |= kOverlay;
}

void game_form_victory_details_c::set_prefixed(const char* control, const std::u16string& value) {
    // A control that is not a text is skipped. The prefix is read from the control itself, so a
    // second call on the same frame would append to the first value: "12" would become "1212".
    auto* text = dynamic_cast<gui_text_c*>(find_control(control));
    if (text == nullptr) return;
    // The layout's text stays in front of the value.
    const std::u16string prefix = text->text();
    text->set_text(prefix + value);
}

void game_form_victory_details_c::show_statistics() {
    UI_Game_c* ui = details_ui();
    statistics_ = read_battle_statistics(ui != nullptr ? ui->stats_folder() : nullptr);
    set_prefixed("details_mana_num", decimal(statistics_.mana_spent));
    set_prefixed("details_rage_num", decimal(statistics_.rage_spent));
    set_prefixed("pet_num", share_text(statistics_.pet_share));
    set_prefixed("book_num", share_text(statistics_.magic_share));
    // The rows are numbered 1 to 5 in the control names, and the sorted list fills them with the
    // units that did the most damage. With fewer units the remaining rows are left as the layout
    // made them.
    const std::size_t shown = std::min<std::size_t>(statistics_.units.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) {
        const unit_damage_s& unit = statistics_.units[i];
        const std::string n = std::to_string(i + 1);
        if (auto* picture = dynamic_cast<gui_picture_c*>(find_control(("los_h" + n).c_str()))) {
            picture->SetTextureByName((unit.name + ".png").c_str(), true, false);
            // Twelve units named "archer" use the picture "archer.png" and the hint
            // "<label=cpsn_archer>"; a count of 1 or less uses "cpn_archer".
            const std::string key = (unit.count > 1 ? "cpsn_" : "cpn_") + unit.name;
            picture->set_hint_str(ui_shell::widen(("<label=" + key + ">").c_str()).c_str());
        }
        set_prefixed(("los_th" + n).c_str(), decimal(unit.count));
        set_prefixed(("troop_num" + n).c_str(), share_text(statistics_.unit_shares[i]));
    }
}

void game_form_victory_details_c::build_pet_bar() {
    UI_Game_c* ui = details_ui();
    const std::span<const std::int32_t> table = ui != nullptr ? ui->spirit_exp_table() : std::span<const std::int32_t>();
    const float factor = ui != nullptr ? ui->spirit_exp_factor() : 1.0f;
    // The thresholds have to be in place before run_.start(), and at_top and fraction() are read
    // only after the start.
    for (const std::int32_t t : table) run_.thresholds.push_back(exp_table_scale(t, factor));
    const logic_unit_c* hero = details_hero();
    const game_form_arena_c* arena = game_form_arena_c::current();
    // Without a battle screen the pet starts where it stands now: the bar
    // shows its present experience and has nothing to run.
    const std::int32_t now = hero != nullptr ? hero->spirit_experience("pet") : 0;
    // With a battle screen the level and experience are the ones it holds, so the bar can run from
    // there to the hero's present experience.
    pet_level_ = arena != nullptr ? arena->pet_level : (hero != nullptr ? hero->spirit_level("pet") : 0);
    run_.start(arena != nullptr ? arena->pet_experience : now);
    const servlib::block_par_c* ffo = game_config().config_table().get_block(u"ffo_config");
    const servlib::bp_str_t* delay = ffo != nullptr ? ffo->get_par(u"pet_level_animation_start_delay") : nullptr;
    // The setting is in milliseconds: "500" becomes 0.5 seconds. A missing entry, text that is not
    // a number and a non-finite value all give no delay.
    const double ms = delay != nullptr ? std::strtod(ui_shell::narrow(std::u16string(delay->c_str(), delay->length())).c_str(), nullptr) : 0.0;
    run_.animation_delay = std::isfinite(ms) ? ms / 1000.0 : 0.0;

    gui_frameobject_c* anchor = find_control("pet_progress_pos");
    // Cut to whole pixels, and used for both the bar and the old-progress picture so that they lie
    // exactly over each other.
    const float x = std::trunc(anchor->x), y = std::trunc(anchor->y);
    const char* bar = run_.at_top ? "lvl_progressbar04.png" : "lvl_progressbar04y.png";
    progress_bar_ = std::make_unique<gui_filler_c>(x, y, frame, 2, bar, bar, 1.0f, 0.0f);
    if (run_.at_top) {
        // Nothing is left to gain at the top, so the bar is set almost full at once and
        // old_progress_ is not created; tick() checks for that.
        progress_bar_->set_progress(1000, 999);
        return;
    }
    // The running bar starts empty, and the picture made next marks the progress the pet started
    // with: at a full width of 200 and a fraction of 0.25 it is 50 wide.
    progress_bar_->set_progress(1, 0);
    old_progress_ = gui_picture_c::create(frame, "lvl_progressbar04.png", x, y, true, nullptr);
    if (old_progress_ != nullptr) {
        old_progress_->picture_flags |= GUI_PICTURE_CUT_RIGHT;
        old_progress_->size_to(old_progress_->w * run_.fraction(), old_progress_->h);
        old_progress_->gui_flags |= GUI_FRIGID;
    }
}

void game_form_victory_details_c::tick() {
    const double dt = g_core != nullptr ? g_core->frame_dt : 0.0;
    const logic_unit_c* hero = details_hero();
    // A missing hero is passed as -1. Real experience is held at 0 or above so that it cannot be
    // mistaken for that.
    const level_bar_tick_s ticked = run_.tick(dt, hero != nullptr ? std::max(hero->spirit_experience("pet"), 0) : -1);
    if (progress_bar_ != nullptr && ticked.stepped) progress_bar_->set_progress(run_.bar_span, run_.bar_value);
    // After a level-up the old progress belongs to a level already passed, so its picture is
    // hidden.
    if (run_.level_ups != 0 && old_progress_ != nullptr) old_progress_->hide();
    // The level text is queued for refresh when the level changes, and not a second time while an
    // earlier request is still waiting.
    if (ticked.levelled && std::find(pending_refresh.begin(), pending_refresh.end(), "pet_level_text") == pending_refresh.end())
        pending_refresh.emplace_back("pet_level_text");
}

// The lookup returns a reference, so callers get a non-null pointer and check only the control's
// type.
gui_frameobject_c* game_form_victory_details_c::find_control(const char* control) {
    return &front_screen::require_control(frame, control);
}

void game_form_victory_details_c::get_tag_text(std::u16string& result, const char*, const std::u16string& tag,
                                               const std::u16string& argument) {
    // Unknown tags, unknown arguments of "pett" and a missing hero all end as empty text.
    result.clear();
    if (tag == u"totaldamage") {
        result = decimal(static_cast<std::int64_t>(statistics_.total_damage));
    } else if (tag == u"pet_level") {
        // Widened to 64 bits before adding, so the sum cannot overflow. It rises as the bar passes
        // each level.
        result = decimal(static_cast<std::int64_t>(pet_level_) + run_.level_ups);
    } else if (tag == u"pett") {
        const logic_unit_c* hero = details_hero();
        if (hero == nullptr) return;
        // Read from the hero and not from run_, so this text shows the final experience while the
        // bar may still be running towards it.
        const std::int32_t experience = hero->spirit_experience("pet");
        // The top is reached when no threshold exceeds the experience. With 100, 300 and 600, an
        // experience of 300 is not the top, while 750 is, and both numbers then show 600. An empty
        // table counts as the top and shows 0.
        const bool top = run_.thresholds.empty() ||
                         std::none_of(run_.thresholds.begin(), run_.thresholds.end(), [&](std::int32_t t) { return t > experience; });
        const std::int32_t last = run_.thresholds.empty() ? 0 : run_.thresholds.back();
        if (argument == u"e") result = decimal(top ? last : experience);
        if (argument == u"expmax") result = decimal(top ? last : hero->spirit_next_experience("pet"));
    }
}

bool game_form_victory_details_c::frame_event(control_events_e event, const char* control) {
    // A double click acts like a single one, so a fast second press on a button is not passed on
    // as a different event.
    if (event != GUI_EVENT_CLICK && event != GUI_EVENT_DOUBLE_CLICK) return process_event(event, control);
    UI_Game_c* ui = details_ui();
    if (starts_with(control, "button_details_close")) {
        set_opened(false);
        if (ui != nullptr) ui->close_form(description_name());
        return true;
    }
    if (starts_with(control, "b_ok")) {
        // This form is gone after its close: what the opener needs is kept.
        const std::string opener_name = param;
        const std::string own = description_name();
        if (ui == nullptr) return true;
        ui->close_form(own.c_str());
        // The opener is looked up by name after this form has closed, not held as a pointer across
        // the close. It may refuse in query_close, and then it stays open without the details.
        game_form_c* opener = ui->find_form(opener_name.c_str());
        if (opener != nullptr && opener->query_close(close_ok))
            ui->close_form(opener_name.c_str());
        return true;
    }
    return process_event(event, control);
}
