// The battle screen's keyboard, its per-frame tick (status text and log
// scrolling), the log panel (its height, its scroll bar and its refill) and
// the spells and abilities chosen through it.
#include "game/ui/forms/form_arena.h"
#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/dprocessing/pet_processing.h"

#include "game/ui/ui_game.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/floating_frameobject.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_text.h"
#include "engine/gui/gui_slider_vertical.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_data.h"
#include "game/arena/battle_log.h"
#include "game/atoms/atom.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_turns.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/core/app_state.h"
#include "game/core/game_math.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/item_templates.h"
#include "game/ui/form_effects.h"
#include "game/core/achtung.h"
#include "game/session/game_session.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/servlang.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace {

// Virtual keys and scan codes the screen compares.
constexpr std::int32_t kVkEnter = 0x0D;
constexpr std::int32_t kVkShift = 0x10;
constexpr std::int32_t kVkAlt = 0x12;
constexpr std::int32_t kVkEscape = 0x1B;
constexpr std::int32_t kVkSpace = 0x20;
constexpr std::int32_t kVkPageUp = 0x21;
constexpr std::int32_t kVkPageDown = 0x22;
constexpr std::int32_t kVk1 = 0x31;
constexpr std::int32_t kVkC = 0x43;
constexpr std::int32_t kVkR = 0x52;
constexpr std::int32_t kVkF8 = 0x77;
constexpr std::int32_t kHudScanB = 0x30;
constexpr std::int32_t kHudScanP = 0x19;
constexpr std::int32_t kHudScanR = 0x13;
constexpr std::int32_t kScanHome = 0xC7;
// The developer keys' scan codes and F2.
constexpr std::int32_t kDevScan1 = 0x02;
constexpr std::int32_t kDevScanU = 0x16;
constexpr std::int32_t kDevScanI = 0x17;
constexpr std::int32_t kDevScanS = 0x1F;
constexpr std::int32_t kDevScanK = 0x25;
constexpr std::int32_t kDevScanA = 0x1E;
constexpr std::int32_t kDevScanZ = 0x2C;
constexpr std::int32_t kDevScanX = 0x2D;
constexpr std::int32_t kDevScanC = 0x2E;
constexpr std::int32_t kDevVkF2 = 0x71;
// The interval between log scroll steps, in the unit of frame_dt. It is both the wait before the
// first repeat and the period of the following ones.
constexpr double kScrollStep = 0.1;
// The log panel: the tallest it gets, the height past the smallest from
// which it has a scroll bar, the bar's width and its shortest thumb.
constexpr std::int32_t kLogMaxHeight = 850;
// The test in set_log_height is "less than or equal", so a panel exactly 40 units taller than the
// smallest still has no bar and one 41 units taller has it.
constexpr std::int32_t kLogSliderFrom = 40;
constexpr float kLogSliderWidth = 20.0f;
constexpr float kLogThumbMin = 40.0f;
constexpr const char* kLogPictures[3] = {"log_slider_bg_top.png", "log_slider_bg_center.png",
                                         "log_slider_bg_bottom.png"};

// The high bit of GetAsyncKeyState tells that the key is down at this moment. The other bits are
// masked off, so an earlier press that has already been released does not count.
bool held(int vk) { return (platform::GetAsyncKeyState(vk) & 0x8000) != 0; }
bool ctrl_held() { return held(platform::VK_CONTROL); }
bool shift_held() { return held(platform::VK_SHIFT); }
bool alt_held() { return held(platform::VK_MENU); }
bool hud_no_modifier() { return !ctrl_held() && !shift_held() && !alt_held(); }

gui_button_c* as_button(gui_frameobject_c* object) { return dynamic_cast<gui_button_c*>(object); }
// A missing control and a control that is not a button both count as not disabled, so callers that
// need the control must test for null themselves.
bool disabled(gui_frameobject_c* object) {
    gui_button_c* button = as_button(object);
    return button != nullptr && button->state() == gui_button_c::STATE_DISABLED;
}

game_location_arena_c* hud_arena() { return arena_screen_location(); }
// For the paths that cannot go on without an arena: callers use the reference with no test, while
// callers of hud_arena() must handle null.
game_location_arena_c& required_hud_arena(int line) { return arena_screen_required_location(line); }

// Decimal digits and the minus sign are plain ASCII, so copying the narrow characters one by one
// gives valid UTF-16.
std::u16string decimal(std::int64_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// Builds a label tag, not the final text. With default_replaced set, the key "sw_default" becomes
// <label=spell_warning_default>; other keys pass unchanged. Spells ask for the replacement, unit
// and pet abilities do not.
std::u16string warning_text(const std::u16string& key, bool default_replaced) {
    const std::u16string shown = default_replaced && key == u"sw_default" ? u"spell_warning_default" : key;
    return u"<label=" + shown + u">";
}

// The system pointer, in the GUI's virtual units, lies on the control.
bool hud_pointer_over(gui_frameobject_c& control) {
    // GetCursorPos answers in screen pixels while contains_point works in the GUI's virtual units,
    // so the point is converted in place before the test.
    platform::POINT p{};
    platform::GetCursorPos(&p);
    gui_point_s point{static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)};
    gui_screen_to_virtual(point);
    return control.contains_point(static_cast<float>(point.x), static_cast<float>(point.y));
}

}  // namespace

// ---- the keyboard ---------------------------------------------------------------------------

void game_form_arena_c::scroll_log(std::int32_t direction) {
    // Both directions are dropped first, so a call leaves at most one of them held and a zero
    // direction stops the scrolling. The step-due flag makes the next tick scroll at once instead
    // of waiting out the repeat delay.
    flags_ &= ~(kScrollUpHeld | kScrollDownHeld);
    if (direction < 0) flags_ |= kScrollUpHeld;
    if (direction > 0) flags_ |= kScrollDownHeld;
    scroll_repeat_delay = kScrollStep;
    flags_ |= kScrollStepDue;
}

// Returns true when the key is consumed. The order of the checks is the priority: the spell book,
// the frame, the replay, the developer combinations, then the battle keys, with the single
// developer keys last. A check moved up or down changes which meaning a shared key gets.
bool game_form_arena_c::key_input(bool down, std::int32_t key, std::int32_t scan) {
    UI_Game_c* ui = game_ui();
    arena_screen_state_s& state = arena_screen_state();
    // The spell book, by the physical B key or the layout's C.
    if (down && (scan == kHudScanB || key == kVkC) && hud_no_modifier()) {
        // The key is consumed even when the book button is missing, hidden or disabled, so it
        // never falls through to the handlers below.
        gui_frameobject_c* book = find_control("b_book");
        if (book != nullptr && book->visible() && !disabled(book) && ui != nullptr) open_spell_book(*ui);
        return true;
    }
    if (route_to_frame(down, key)) return true;
    // Replay control.
    if (down && scan == kHudScanP && ctrl_held() && !shift_held() && !alt_held() && game_config().save_combat_replay_log) {
        // With a replay open, replay_finished() decides between pausing and lifting the pause.
        // With none open, a replay is started only if replay_new_file() succeeds; the key is
        // consumed in each case.
        if (replay_open())
            set_replay_paused(!replay_finished());
        else if (replay_new_file())
            open_replay(1000);
        return true;
    }
    const bool developer = g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0;
    // Tested before the end-of-battle check, so these combinations still work once the end has
    // been shown. A combination that answers false lets the same key go on to the checks below.
    if (developer && down && developer_combination(scan)) return true;
    if ((state.flags & ARENA_SCREEN_END_SHOWN) != 0) return false;
    // Handled before releases are filtered out below, because the release of Shift has its own
    // work: it takes back what the press enabled.
    if (developer && key == kVkShift) {
        developer_shift(down);
        return true;
    }
    // Quick load needs F8 without modifiers. With a modifier the press goes on to the later
    // checks, while a release ends here unconsumed.
    if (key == kVkF8) {
        if (down && hud_no_modifier()) {
            if (ui != nullptr) ui->do_quick_load();
            return true;
        }
        if (!down) return false;
    }
    if (!down) {
        // Releasing either page key stops scrolling in both directions. The delay and the step-due
        // flag are reset too, so the next press scrolls on its first tick. The release itself is
        // not reported as consumed, and below this block only key presses are handled.
        if (key == kVkPageUp || key == kVkPageDown) {
            flags_ &= ~(kScrollUpHeld | kScrollDownHeld);
            scroll_repeat_delay = kScrollStep;
            flags_ |= kScrollStepDue;
        }
        return false;
    }
    if (hud_no_modifier()) {
        // While special_spell is set, Space and Enter start the fight. This must come before the
        // table below, where the same two keys mean ending the move and postponing it.
        if ((key == kVkSpace || key == kVkEnter) && state.special_spell) {
            set_fight_started(true);
            return true;
        }
        struct button_key_s {
            std::int32_t key;
            const char* control;
        };
        static constexpr button_key_s kButtonKeys[] = {{kVkSpace, "b_endmove"}, {0x44, "b_endmove"},
                                                       {kVkEnter, "b_postpone"}, {0x57, "b_postpone"},
                                                       {0x41, "b_autofight"}, {0x53, "b_escape"}};
        for (const button_key_s& entry : kButtonKeys) {
            if (entry.key != key) continue;
            gui_frameobject_c* control = find_control(entry.control);
            // A control that is missing or is not a button does not consume the key, so it can
            // still reach the later checks. A disabled button does consume it, but sends no event.
            if (as_button(control) == nullptr) continue;
            if (!disabled(control)) frame_event(static_cast<control_events_e>(14), entry.control);
            return true;
        }
        if (key == kVkR) {
            // The casket for a hero with spirits, else the pet, as a click on
            // its button; only while this screen was ticked in this frame.
            const logic_unit_c* hero = g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr;
            const bool updated = ui != nullptr && ui->is_form_updated(this);
            const std::pair<bool, const char*> choices[] = {{hero_has_spirits(hero), "casket_button"},
                                                            {hero_has_pet(hero), "pet_button"}};
            // The first choice that is allowed, present and not disabled gets the click. A hero
            // with both spirits and a pet therefore reaches the pet by this key while the casket
            // button is disabled. If neither takes it, the key goes on and can end in the
            // developer keys.
            for (const auto& [allowed, name] : choices) {
                if (!allowed || !updated) continue;
                gui_frameobject_c* control = find_control(name);
                if (control == nullptr || disabled(control)) continue;
                frame_event(static_cast<control_events_e>(14), name);
                return true;
            }
        }
        // 1, 2, 3: the special button's click, unless it is disabled or has
        // none bound.
        if (key >= kVk1 && key <= kVk1 + 2) {
            // The digit keys have consecutive codes, so the second one gives 1 + 1 and finds
            // "b_spec_2".
            gui_frameobject_c* button = find_control(("b_spec_" + std::to_string(key - kVk1 + 1)).c_str());
            // The action stays null for a missing or disabled button as well as for one with
            // nothing bound, and in all these cases the key is not consumed here.
            gui_listener_c* action = button != nullptr && !disabled(button) ? button->extra_object() : nullptr;
            if (action != nullptr) {
                // A finished action is dropped (it deletes itself); the panel
                // may have bound a new one meanwhile.
                if (action->answer() && button->extra_object() == action) (void)button->release_extra_object();
                return true;
            }
        }
        if (key == kVkPageUp || key == kVkPageDown) {
            // Only marks the direction; the scrolling itself happens in tick(). The other
            // direction's flag is left alone, so with both page keys down both flags are set and
            // scroll_log_steps() goes down. Without a log view the key is still consumed.
            if (find_control("arena_hits_view") != nullptr) {
                flags_ |= key == kVkPageUp ? kScrollUpHeld : kScrollDownHeld;
                scroll_repeat_delay = kScrollStep;
                flags_ |= kScrollStepDue;
            }
            return true;
        }
        if (key == kVkAlt) {
            if (ui != nullptr) ui->battle_info_mode = !ui->battle_info_mode;
            return false;
        }
    }
    // Outside the no-modifier block, so Escape works with modifiers held as well. A location with
    // escape handlers decides alone: if they decline, the key is left unconsumed and the menu does
    // not open.
    if (key == kVkEscape) {
        game_location_c* location = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
        if (location != nullptr && location->has_escape_handlers()) {
            if (location->run_escape_handlers()) return true;
            return false;
        }
        if (ui != nullptr) ui->open_form_by_name("menu");
        return true;
    }
    return developer && down && developer_key(key, scan);
}

// Returns true only for the turn history keys. The overlay and both-sides switches answer false
// after doing their work, so the key continues through key_input as if nothing had happened.
bool game_form_arena_c::developer_combination(std::int32_t scan) {
    arena_screen_state_s& state = arena_screen_state();
    const bool all_three = ctrl_held() && shift_held() && alt_held();
    if (scan == kDevScanC && all_three) {
        // Both sides played by hand; an autofight running is asked to end.
        state.all_human = !state.all_human;
        // The autofight flag is not cleared here: an ending flag is added beside it, and the
        // button is disabled so that it cannot be pressed meanwhile.
        if (state.all_human && (state.flags & ARENA_SCREEN_AUTOFIGHT) != 0) {
            enable_control("b_autofight", false);
            state.flags |= ARENA_SCREEN_AUTOFIGHT_ENDING;
        }
        return false;
    }
    if (scan == kDevScanU && all_three) {
        toggle_battle_overlays();
        return false;
    }
    if ((scan == kDevScanZ || scan == kDevScanX) && ctrl_held()) {
        game_location_arena_c* arena = hud_arena();
        location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
        // The history moves only on an idle arena, in one direction for Z and in the other for X.
        // The key is consumed even when no step is made.
        if (data != nullptr && !arena->is_busy()) data->step_turn_history(scan == kDevScanZ);
        return true;
    }
    return false;
}

void game_form_arena_c::toggle_battle_overlays() {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    // The new state is the reverse of the flag as it stands now; it is kept in a local because the
    // clean-up, the flag and the redrawing below all depend on it.
    const bool hide = (ui->flags() & UI_FLAG_NO_BATTLE_DISPLAY) == 0;
    game_location_arena_c* arena = hud_arena();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    // Marks already on the board do not vanish with the flag alone, so hiding removes them one
    // kind at a time: direction marks, highlights, each unit's highlights and info box, and the
    // grid marks of the layer 0 cells.
    if (hide && arena != nullptr && arena->board) {
        arena->board->clear_direction_marks();
        arena->board->clear_highlights();
        if (data != nullptr)
            for (client_arena_actor_c* unit : data->units)
                if (unit != nullptr && unit->atom != nullptr) {
                    unit->atom->clear_highlights();
                    unit->atom->show_infobox(false);
                }
        for (const auto& cell : arena->board->cells)
            if (cell->layer() == 0) cell->set_grid_mark(false);
    }
    // The flag is written before anything is marked again, so the marking below already runs with
    // the display switched on.
    ui->set_flag_bits(UI_FLAG_NO_BATTLE_DISPLAY, hide);
    if (hide || arena == nullptr || !arena->board) return;
    // Shown again: the acting side's cells and units are marked afresh.
    if (data != nullptr)
        if (client_arena_actor_c* cur = data->get_current_actor(true))
            if (arena_belligerent_c* side = data->get_belligerent(cur->get_belligerent()))
                data->mark_current_cells(*side);
    // Reached even when there is no acting unit: the grid comes back although no cells were
    // marked.
    arena->board->show_grid(true);
}

// Plays "death" on each given unit, zeroes its counts and ends the move once the longest animation
// has had time to run. All sequences are queued at time 0, so the units fall together. With real
// set, each unit's block is also flagged UNIT_FLAG_REALDEATH. The unit pointers must not be null.
void game_form_arena_c::developer_kill(const std::vector<client_arena_actor_c*>& units, bool real) {
    game_location_arena_c* arena = hud_arena();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    if (data == nullptr || units.empty()) return;
    float longest = 0.0f;
    for (client_arena_actor_c* unit : units) {
        // Each unit must have a chess piece atom; a null or different atom stops the program here.
        // The caller that kills a whole side filters its list for this reason.
        auto* piece_atom = dynamic_cast<atom_chesspiece_c*>(unit->atom);
        if (piece_atom == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        piece_atom->aseq_add_animation(*sequence, "death", anim_options_s::flagged(true, false));
        // The length is read before the sequence is moved into the event, after which the local
        // pointer is empty.
        longest = std::max(longest, atom_animated_c::aseq_length(*sequence));
        arena->add_move_event(std::make_unique<move_event_run_sequence_s>(0.0f, unit, std::move(sequence)));
        // The unit and its logic block each hold a count, so both are zeroed; changing one alone
        // would leave the two disagreeing.
        if (arena_actor_logic_params_s* block = unit->logic_params) {
            block->count = 0;
            block->top_health = 0;
            if (real) block->unit_flags |= UNIT_FLAG_REALDEATH;
        }
        unit->count = 0;
    }
    // The move lasts a little longer than the longest animation: with deaths of 1.2 and 2.0 it
    // ends at about 2.1.
    arena->end_move(static_cast<float>(static_cast<double>(longest) + static_cast<double>(0.1f)), true,
                    data->get_current_actor(true), nullptr);
}

// While Shift is down the three buttons are enabled whatever the rules say. On release, the
// buttons whose rule forbids them at that moment are disabled again; the others stay enabled.
void game_form_arena_c::developer_shift(bool down) {
    if (down) {
        for (const char* name : {"b_book", "casket_button", "pet_button"})
            if (find_control(name) != nullptr) enable_control(name, true);
        return;
    }
    const arena_screen_state_s& state = arena_screen_state();
    logic_unit_c* hero = g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr;
    if (find_control("b_book") != nullptr && !state.can_use_book(hero)) enable_control("b_book", false);
    if (find_control("casket_button") != nullptr && state.casket_blocked != 0) enable_control("casket_button", false);
    if (find_control("pet_button") != nullptr && !can_use_pet()) enable_control("pet_button", false);
}

// Returns whether the key is consumed. The actions aimed at the pointed unit answer false even
// when they have worked. Where two entries share a scan code, the one with the modifier is tested
// first, as with K.
bool game_form_arena_c::developer_key(std::int32_t key, std::int32_t scan) {
    arena_screen_state_s& state = arena_screen_state();
    game_location_arena_c* arena = hud_arena();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    logic_unit_c* hero = g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr;
    // Raises a counter to its current limit, so a limit that is to grow must be changed before the
    // call.
    const auto fill = [](logic_unit_c* unit, const char* counter) {
        if (unit != nullptr) unit->item_count_change_by_name(counter, unit->item_limit_by_name(counter));
    };
    // The unit under the pointer other than the acting one, on an idle arena.
    const auto pointed_unit = [&]() -> arena_actor_logic_params_s* {
        // Beyond a busy arena and the acting unit, an empty cell, an atom whose client is not an
        // arena unit and a unit without a logic block all give null. The null test of data also
        // covers the arena, because data is only taken from an existing arena.
        if (data == nullptr || arena->is_busy()) return nullptr;
        chesscell_c* cell = cell_under_pointer();
        auto* unit = cell != nullptr && cell->atom != nullptr ? dynamic_cast<client_arena_actor_c*>(cell->atom->client())
                                                              : nullptr;
        if (unit == nullptr || unit == data->get_current_actor(true)) return nullptr;
        return unit->logic_params;
    };
    if (scan == kScanHome && ctrl_held() && !shift_held() && !alt_held()) {
        turn_order_listing = !turn_order_listing;
        return true;
    }
    if (key == kDevVkF2 && hud_no_modifier()) {
        if (data != nullptr) data->leave_arena();
        return true;
    }
    if (scan == kDevScan1 && ctrl_held()) {
        if (arena_actor_logic_params_s* block = pointed_unit()) {
            block->count *= 2;
            // The initial count follows only when it is exceeded: 10 units out of 12 become 20
            // with an initial 20, while 5 out of 12 become 10 and keep 12.
            block->initial_count = std::max(block->initial_count, block->count);
            if (block->owner != nullptr) {
                // The owner has its own copy of the count. It is updated before the info box is
                // hidden and shown again, so the box comes back after both counts are set.
                block->owner->count = block->count;
                if (block->owner->atom != nullptr) {
                    block->owner->atom->show_infobox(false);
                    block->owner->atom->show_infobox(true);
                }
            }
        }
        return false;
    }
    if (scan == kDevScanA) {
        logic_unit_c* enemy = data != nullptr ? data->get_enemy_unit() : nullptr;
        if (shift_held()) {
            fill(enemy, "mana");
        } else if (ctrl_held()) {
            if (enemy != nullptr) enemy->item_count_change_by_name("mana", 0);
        } else if (hero != nullptr) {
            fill(hero, "rage");
            // The limit is raised before the fill, since the fill goes up to the limit. A hero
            // with a limit of 50 ends with 1050 of 1050, and another press adds 1000 more.
            hero->item_limit_change_by_name("mana", hero->item_limit_by_name("mana") + 1000);
            fill(hero, "mana");
        }
        return true;
    }
    if (scan == kHudScanR) {
        // Lifts the waits on abilities in one go: the countdowns, the casket's block and the pet's
        // availability, with the pet button enabled to match. The hero's rage is filled too.
        state.countdowns->clear();
        state.casket_blocked = 0;
        if (data != nullptr && data->pet != nullptr) data->pet->values.put(new servlib::storage_int_c("available", 1));
        if (gui_frameobject_c* pet = find_control("pet_button")) pet->enable();
        fill(hero, "rage");
        return true;
    }
    if (scan == kDevScanK && shift_held()) {
        // The units are collected first, and only chess pieces of side 1, because developer_kill
        // stops the program on any other kind of atom.
        std::vector<client_arena_actor_c*> side_one;
        if (data != nullptr)
            for (client_arena_actor_c* unit : data->units)
                if (unit != nullptr && unit->atom != nullptr && unit->get_belligerent() == 1 &&
                    unit->atom->kind() == CELL_ATOM_CHESSPIECE)
                    side_one.push_back(unit);
        developer_kill(side_one, false);
        return true;
    }
    if (scan == kDevScanK) {
        // Without Shift only the pointed unit dies; holding Alt makes it a real death.
        if (arena_actor_logic_params_s* block = pointed_unit())
            if (block->owner != nullptr) developer_kill({block->owner}, alt_held());
        return false;
    }
    if (scan == kDevScanS && shift_held()) {
        if (arena_actor_logic_params_s* block = pointed_unit())
            if (client_arena_actor_c* unit = block->owner) {
                // The unit's own flag picks the direction, so repeating the key switches the unit
                // back and forth.
                if ((block->unit_flags & UNIT_FLAG_SMALL) != 0)
                    unit->make_big();
                else
                    unit->make_small();
            }
        return false;
    }
    if (scan == kDevScanI) {
        if (arena_actor_logic_params_s* block = pointed_unit()) {
            // Leaves a single creature with one point of health; the owner's count is set as well
            // to stay equal to the block's.
            block->count = 1;
            block->top_health = 1;
            if (block->owner != nullptr) block->owner->count = 1;
        }
        return false;
    }
    return false;
}

// ---- the tick -------------------------------------------------------------------------------

void game_form_arena_c::tick() {
    // The bonus texts fade before the arena is looked up, so a fade in progress goes on even when
    // there is no arena to show.
    fade_bonus_text(mana_bonus);
    fade_bonus_text(rage_bonus);
    fade_bonus_text(enemy_mana_bonus);
    auto* view = dynamic_cast<gui_multitext_c*>(find_control("arena_hits_view"));
    game_location_arena_c* arena = hud_arena();
    if (arena == nullptr) return;
    const arena_screen_state_s& state = arena_screen_state();
    if (replay_open()) {
        set_status_text(std::u16string(replay_finished() ? u"<label=replay_paused>" : u"<label=replay>") + u" (" +
                        decimal(replay_line()) + u")");
    } else if ((state.flags & (ARENA_SCREEN_AUTOFIGHT | ARENA_SCREEN_END_SHOWN)) == 0 && !arena->is_busy()) {
        aa_attack_c* attack = get_action_attack();
        if (attack == nullptr) {
            set_status_text(u"");
        } else if (attack != status_attack_) {
            set_status_text(attack->infohint.empty() ? std::u16string() : u"<label=" + attack->infohint + u">");
            // Remembered by pointer so that the text is set when the attack changes and not on
            // each frame.
            status_attack_ = attack;
        }
    } else {
        set_status_text(u"");
        // Forgetting the attack matters: when the arena is idle again, even the same attack counts
        // as new and gets its text back.
        status_attack_ = nullptr;
    }
    const double dt = g_core != nullptr ? g_core->frame_dt : 0.0;
    // The age grows and the text is updated once more before the duration is zeroed, so the last
    // update still sees the full age. After that temp_info_alpha() gives 0.
    if (temp_info_duration > 0.0f) temp_info_age += static_cast<float>(dt);
    update_info_text();
    if (temp_info_duration > 0.0f && temp_info_age >= temp_info_duration) temp_info_duration = 0.0f;
    if (view != nullptr) {
        gui_frameobject_c* up = find_control("b_up");
        gui_frameobject_c* down = find_control("b_down");
        // At either end of the log the matching button is disabled and its held flag dropped, so a
        // page key kept down stops scrolling there.
        if (view->can_scroll_up()) {
            if (up != nullptr) up->enable();
        } else {
            if (up != nullptr) up->disable();
            flags_ &= ~kScrollUpHeld;
        }
        if (view->can_scroll_down()) {
            if (down != nullptr) down->enable();
        } else {
            if (down != nullptr) down->disable();
            flags_ &= ~kScrollDownHeld;
        }
        // The wheel scrolls the log under the pointer unless a page key
        // scrolls it: a forward turn scrolls up, a still wheel stops.
        const bool page_key = (platform::GetKeyState(kVkPageUp) & 0x8000) != 0 ||
                              (platform::GetKeyState(kVkPageDown) & 0x8000) != 0;
        if ((placement_flags & kPointerOver) != 0 && !page_key && hud_pointer_over(*view))
            if (InputDeviceMouse_c* mouse = InputGetMouse())
                scroll_log(-static_cast<std::int32_t>(mouse->GetWheelDelta()));
    }
    // Runs after the checks above, so a direction that has just reached its end, or a wheel that
    // has just stopped, makes no further step in this frame.
    if ((flags_ & (kScrollUpHeld | kScrollDownHeld)) != 0) scroll_log_steps();
    // The pointer's target and the cursor follow the battle even while the
    // mouse rests.
    hover();
    // Once the battle is finished the cursor is left alone, although hover() still runs.
    if ((state.flags & ARENA_SCREEN_FINISHED) == 0) update_cursor(0);
}

void game_form_arena_c::scroll_log_steps() {
    const double dt = g_core != nullptr ? g_core->frame_dt : 0.0;
    auto* view = dynamic_cast<gui_multitext_c*>(gui_frameobject_c::find_child(frame(), "arena_hits_view", true, nullptr));
    if (view == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
    // The delay is a countdown that turns elapsed time into steps. With 0.1 left and a frame of
    // 0.25 it falls to -0.15; the loop brings it to -0.05 and then 0.05, making a step each time,
    // and stops. A long frame thus catches up instead of losing steps.
    scroll_repeat_delay -= dt;
    auto* slider = dynamic_cast<gui_slider_vertical_c*>(find_control("log_slider"));
    for (;;) {
        if (scroll_repeat_delay < 0.0) {
            scroll_repeat_delay += kScrollStep;
        } else if ((flags_ & kScrollStepDue) == 0) {
            break;
        }
        // A fresh press makes one step and restarts the full delay, whatever the frame time was.
        // Clearing the flag here is also what lets the loop end.
        if ((flags_ & kScrollStepDue) != 0) {
            flags_ &= ~kScrollStepDue;
            scroll_repeat_delay = kScrollStep;
        }
        // Down wins when both directions are held.
        if ((flags_ & kScrollDownHeld) != 0)
            view->scroll_down_step();
        else if ((flags_ & kScrollUpHeld) != 0)
            view->scroll_up_step();
        ++scroll_steps;
        if (slider != nullptr) {
            // The bar follows the view, not the reverse. It is moved after each step, with the
            // fraction clamped to the range from 0 to 1.
            slider->set_position_fraction(std::clamp(view->get_scroll_fraction(), 0.0f, 1.0f));
            slider->slider_flags |= 1u | 4u;
        }
    }
}

std::int32_t game_form_arena_c::temp_info_alpha() const {
    // A zero duration means that no text is shown. Returning early also keeps the division below
    // away from zero.
    if (temp_info_duration <= 0.0f) return 0;
    return fade_alpha(temp_info_age / temp_info_duration);
}

void game_form_arena_c::show_temp_info(const std::u16string& text, float seconds) {
    // The old text is destroyed before its handle is cleared, since the handle is how this method
    // reaches it. At most one such text is therefore on the screen.
    if (auto* old = temp_info_ffo.get<gui_frameobject_c>()) old->destroy();
    temp_info_ffo.clear();
    if (gui_frame_c* on = frame()) {
        // The text object takes its settings from the "ffo_config" block and starts fully
        // transparent. With no frame there is no object, but the text and its times are still
        // stored below.
        const servlib::block_par_c* ffo = game_config().config_table().get_block(u"ffo_config");
        on->add_named_ffo(temp_info_ffo, FFO_MAP_INFO, u"arena_temp_info", ffo);
        if (auto* shown = temp_info_ffo.get<gui_floating_frameobject_c>()) {
            shown->set_text(text.c_str());
            shown->set_alpha(0);
        }
    }
    temp_info_text = text;
    temp_info_duration = seconds;
    temp_info_age = 0.0f;
}

// ---- the log panel --------------------------------------------------------------------------

void refresh_log_scrollbar(gui_slider_vertical_c* slider, gui_multitext_c* view) {
    if (slider == nullptr || view == nullptr) return;
    // A log that fits its panel needs no bar. The bar is only hidden, not deleted, so a later call
    // can show it again.
    if (!view->is_overflowing()) {
        slider->hide();
        return;
    }
    slider->show();
    // The ratio is kept at 1 or above, so neither the range nor the thumb can exceed the whole
    // bar. With a ratio of 4 on a bar 200 high, the range starts at 25 and the thumb is 50 high,
    // which is 25 percent.
    const float ratio = std::max(view->content_ratio(), 1.0f);
    slider->set_range(static_cast<std::int32_t>(100.0f / ratio), 100);
    // The shortest thumb applies to long logs: a ratio of 10 on a bar 200 high would give 20, so
    // 40 is used and the visible count becomes 20 percent. A bar without height gets 100, which
    // avoids dividing by zero.
    const float thumb = std::max(slider->h / ratio, kLogThumbMin);
    slider->set_visible_count(slider->h > 0.0f ? static_cast<std::int32_t>(thumb * 100.0f / slider->h) : 100);
    slider->scroll_to_top();
    // The position is taken from the view last, after the range and the thumb have been set and
    // the bar returned to its top.
    slider->set_position_fraction(std::clamp(view->get_scroll_fraction(), 0.0f, 1.0f));
    slider->slider_flags |= 1u | 4u;
}

void game_form_arena_c::refill_log_view() {
    auto* view = dynamic_cast<gui_multitext_c*>(gui_frameobject_c::find_child(frame(), "arena_hits_view", true, nullptr));
    if (view == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
    // The view holds just a copy of the log; log_lines_ is the source. The view can therefore be
    // emptied and rebuilt at will, in the original order of the lines.
    view->clear();
    for (const std::u16string& line : log_lines_) view->set_text(line, true);
}

void game_form_arena_c::set_log_height(std::int32_t height) {
    // The height is kept between the panel's smallest height and 850. With a smallest height of
    // 100, a request for 60 gives 100 and one for 900 gives 850. The result is saved, not the
    // request.
    const std::int32_t h = height < log_view_height ? log_view_height : std::min(height, kLogMaxHeight);
    if (UI_Game_c* ui = game_ui()) ui->stat_set("battle_log_height", h);
    auto* view = dynamic_cast<gui_multitext_c*>(gui_frameobject_c::find_child(frame(), "arena_hits_view", true, nullptr));
    if (view == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
    // The panel grows upwards with its bottom edge fixed. Going from 100 to 160 at y 500 gives a
    // delta of 60 and a new y of 440, so the bottom stays at 600. The parts around the panel are
    // moved by the same delta.
    const float delta = static_cast<float>(h - static_cast<std::int32_t>(view->h));
    const float x = view->x, y = view->y - delta, w = view->w;
    // The view is emptied before it gets its new place and size, then its drawing area is created
    // anew with the old pixel step. That loses the text, so the refill has to come after
    // create_view.
    view->clear();
    view->set_position(x, y);
    view->set_size(w, static_cast<float>(h));
    view->create_view(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(w), h,
                      view->pixel_step());
    refill_log_view();
    // The side parts stretch with the panel: they become taller by delta and move up by the same
    // amount, so their bottoms stay in place.
    for (const char* name : {"log_center", "log_left"})
        if (gui_frameobject_c* part = find_control(name)) {
            part->set_size(part->w, part->h + delta);
            part->move_to(part->x, part->y - delta);
        }
    // These parts sit at the top edge and move without changing size. "b_down" is not among them,
    // so the space between the two buttons changes with the height.
    for (const char* name : {"log_corner", "log_top", "b_up"})
        if (gui_frameobject_c* part = find_control(name)) part->move_to(part->x, part->y - delta);
    gui_frame_c* owner = frame();
    // The old bar goes before a new one takes the same name. It is removed even when no new one
    // follows, because its height no longer fits.
    if (gui_frameobject_c* old = find_control("log_slider")) owner->delete_object(old);
    gui_frameobject_c* pictures[3] = {};
    // The three background pictures are created once and then found again by name. They stay
    // hidden until it is certain that a bar will be placed.
    for (int i = 0; i < 3; ++i) {
        pictures[i] = find_control(kLogPictures[i]);
        if (pictures[i] == nullptr) pictures[i] = gui_picture_c::create(owner, kLogPictures[i], 0.0f, 0.0f, true, nullptr);
        if (pictures[i] != nullptr) pictures[i]->hide();
    }
    gui_frameobject_c* up = find_control("b_up");
    gui_frameobject_c* down = find_control("b_down");
    if (h - log_view_height <= kLogSliderFrom || up == nullptr || down == nullptr) return;
    static constexpr const char* kPieces[8] = {
        "save_load_scroll_center_normal.png",        "save_load_scroll_center_onmouse.png",
        "save_load_scroll_center_lines2_normal.png", "save_load_scroll_center_lines2_onmouse.png",
        "save_load_scroll_center_top_normal.png",    "save_load_scroll_center_top_onmouse.png",
        "save_load_scroll_center_bottom_normal.png", "save_load_scroll_center_bottom_onmouse.png"};
    // The track runs from one unit below the upper button to one unit above the lower one, and the
    // bar lies 3 units inside it at each end. With top_y at 101 and the lower button at 300, the
    // bar starts at 104 and is 192 high, so it ends at 296.
    const float top_y = up->y + up->h + 1.0f;
    // The bar is centred on the button and rounded down to a whole unit: a button 25 wide gives an
    // offset of 2.
    const float slider_x = up->x + std::floor((up->w - kLogSliderWidth) * 0.5f);
    const float slider_h = (down->y - 1.0f) - top_y - 6.0f;
    gui_slider_vertical_c* slider =
        gui_slider_vertical_c::create(owner, slider_x, top_y + 3.0f, kLogSliderWidth, slider_h, 0, 100, 100, "", kPieces);
    if (slider != nullptr) {
        // The name is how scroll_log_steps() and the next call of this method find the bar.
        slider->set_name("log_slider");
        refresh_log_scrollbar(slider, view);
    }
    gui_frameobject_c* top = pictures[0];
    gui_frameobject_c* centre = pictures[1];
    gui_frameobject_c* bottom = pictures[2];
    // A missing picture leaves the bar without any background, but the bar itself works.
    if (top == nullptr || centre == nullptr || bottom == nullptr) return;
    // The ends are placed first, as the middle is stretched between them. With top_y at 101, ends
    // 10 high and the lower button at 300, the bottom piece lies at 289 and the middle one starts
    // at 111 with a height of 178.
    top->move_to(up->x + std::floor((up->w - top->w) * 0.5f), top_y);
    bottom->move_to(up->x + std::floor((up->w - bottom->w) * 0.5f), down->y - 1.0f - bottom->h);
    centre->move_to(top->x, top->y + top->h);
    centre->set_size(centre->w, bottom->y - top->y - top->h);
    for (gui_frameobject_c* picture : pictures) picture->show();
}

// ---- spells and abilities -------------------------------------------------------------------

std::int32_t game_form_arena_c::find_hud_attack(std::int32_t spell_id) const {
    // The result is a position in the list, with -1 for "not found". A spell id of -1 is something
    // else and quite valid: it is the first scroll, since scrolls carry negative ids.
    const std::vector<hero_spell_s>& list = arena_screen_state().hud_attacks;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].spell_id == spell_id) return static_cast<std::int32_t>(i);
    return -1;
}

// Chooses a spell and prepares its target cells. True means that the spell is awaiting its target
// or was committed at once; on false nothing was cast. A level of -1 leaves the choice to the
// modifier keys.
bool game_form_arena_c::cast_spell(std::int32_t spell_id, std::int32_t level) {
    arena_screen_state_s& state = arena_screen_state();
    // The rebuild must come before the search: it empties and refills the list, which would
    // invalidate the index and the reference taken below.
    if ((state.flags & ARENA_SCREEN_SPELLS_STALE) != 0) rebuild_hud_attacks();
    const std::int32_t i = find_hud_attack(spell_id);
    if (i < 0) return false;
    hero_spell_s& entry = state.hud_attacks[static_cast<std::size_t>(i)];
    if (level == -1) {
        // Shift lowers the level by one and Ctrl by two, with Shift winning if both are held. The
        // level does not go under 1, so a spell of level 2 cast with Ctrl is cast at level 1.
        const std::int32_t reduction = held(kVkShift) ? 1 : held(platform::VK_CONTROL) ? 2 : 0;
        level = std::max(1, entry.level - reduction);
    }
    // Scrolls keep level 0 and skip this. For a book spell the attack is built for one level, so
    // it is made again; the list is marked stale so that the next cast starts from the hero's own
    // levels.
    if (entry.level != 0 && entry.level != level) {
        entry.level = level;
        entry.attack.reset();
        if (entry.spell != nullptr) entry.spell->create_attack(entry.attack, nullptr, level, false);
        state.flags |= ARENA_SCREEN_SPELLS_STALE;
    }
    // Checked after the level has been changed, so a lowered spell needs only its lower cost. Mana
    // equal to the cost is enough. The refusal gives no message and leaves the current mode as it
    // was.
    if (entry.owner != nullptr && entry.spell != nullptr &&
        entry.owner->item_count_by_name("mana") < entry.spell->get_mana_cost(entry.level))
        return false;
    game_location_arena_c& arena = required_hud_arena(__LINE__);
    location_arena_data_c* data = arena.battle_data();
    if (arena.is_busy() || data == nullptr) return false;
    state.flags |= ARENA_SCREEN_SPELL_MODE;
    state.hud_attack_index = i;
    // With no current unit the cells are prepared for side 1.
    const std::uint32_t side = data->current_unit != nullptr ? data->current_unit->get_belligerent() : 1u;
    if (entry.attack && data->prepare_attack_cells(entry.attack.get(), side, state.target_mode)) {
        // Written only once the cells are ready, so a refused spell leaves no line in the replay.
        // Spell 5 at level 2 gives "5,2".
        write_replay_line("spell", (std::to_string(spell_id) + "," + std::to_string(level)).c_str());
        arena.board->clear_direction_marks();
        drop_spirit_action();
        // The stored frame is set one behind the current one, so it does not match this frame when
        // hover() runs. With a counter of 0 the unsigned subtraction wraps to the largest value,
        // which still differs.
        pointer_frame = (g_core != nullptr ? g_core->frame_counter : 0u) - 1u;
        hover();
        // A spell that needs no target is committed at once with an empty selection, without
        // waiting for a click.
        if (aa_attack_c::chain_is_instant(entry.attack.get()) || state.target_mode == 0) commit_target(attack_selection_s(nullptr, -1));
        return true;
    }
    if (entry.attack && !entry.attack->warning.empty())
        if (UI_Game_c* ui = game_ui())
            ui->message_box("warning", warning_text(entry.attack->warning, true).c_str(), 0x100, nullptr, nullptr,
                            description_name(), false, false);
    // The index was set before the cells were prepared, so a refusal has to take it back.
    state.hud_attack_index = -1;
    send_logic_event(0, false);
    return false;
}

void game_form_arena_c::drop_spirit_action() {
    arena_screen_state_s& state = arena_screen_state();
    // At most one of the two handles holds a unit, and state.spirit_action is a plain pointer to
    // it. The pointer must be cleared along with them, or it would outlive the unit. The pet mode
    // ends here too.
    owned_spirit_action_.reset();
    owned_spirit_atom_.reset();
    state.spirit_action = nullptr;
    state.flags &= ~ARENA_SCREEN_PET_MODE;
}

bool game_form_arena_c::start_unit_attack(std::unique_ptr<client_arena_actor_c> actor, const char* attack) {
    game_location_arena_c& arena = required_hud_arena(__LINE__);
    location_arena_data_c* data = arena.battle_data();
    if (arena.is_busy() || data == nullptr || actor == nullptr) return false;  // the actor goes with the handle
    // The previous action is dropped only after the checks have passed, so a refused call leaves
    // it running.
    drop_spirit_action();
    owned_spirit_action_ = std::move(actor);
    return enter_ability_mode(arena, *data, owned_spirit_action_.get(), attack);
}

bool game_form_arena_c::start_unit_attack(std::unique_ptr<atom_c> actor, const char* attack) {
    game_location_arena_c& arena = required_hud_arena(__LINE__);
    location_arena_data_c* data = arena.battle_data();
    // Here the atom is what is owned, and the unit is reached through it. Moving the handle later
    // does not move the atom, so this pointer remains good as long as owned_spirit_atom_ keeps it.
    auto* unit = actor != nullptr ? dynamic_cast<client_arena_actor_c*>(actor->client()) : nullptr;
    if (arena.is_busy() || data == nullptr || unit == nullptr) return false;  // the atom goes with the handle
    drop_spirit_action();
    owned_spirit_atom_ = std::move(actor);
    return enter_ability_mode(arena, *data, unit, attack);
}

// The common end of both start_unit_attack forms. It finds the attack by name, prepares its cells
// and either waits for a target or commits at once. The caller must already have stored the handle
// that owns the unit.
bool game_form_arena_c::enter_ability_mode(game_location_arena_c& arena, location_arena_data_c& data,
                                           client_arena_actor_c* unit, const char* attack) {
    arena_screen_state_s& state = arena_screen_state();
    state.spirit_action = unit;
    aa_attack_c* chosen = nullptr;
    if (unit->logic_params != nullptr)
        for (std::size_t i = 0; i < unit->logic_params->attacks.size(); ++i)
            if (unit->logic_params->attacks[i]->name == (attack != nullptr ? attack : "")) {
                unit->logic_params->current_attack = static_cast<std::int32_t>(i);
                chosen = unit->logic_params->attacks[i].get();
                break;
            }
    if (chosen != nullptr && data.prepare_attack_cells(chosen, unit->get_belligerent(), state.target_mode)) {
        arena.board->clear_direction_marks();
        // The ability replaces a spell that was being aimed, so the spell mode ends once the cells
        // are ready.
        state.flags &= ~ARENA_SCREEN_SPELL_MODE;
        pointer_frame = (g_core != nullptr ? g_core->frame_counter : 0u) - 1u;
        hover();
        if (aa_attack_c::chain_is_instant(chosen) || state.target_mode == 0) commit_target(attack_selection_s(nullptr, -1));
        return true;
    }
    // The warning is read before the action is cancelled, because the attack belongs to the unit
    // this mode was set up for.
    if (chosen != nullptr && !chosen->warning.empty())
        if (UI_Game_c* ui = game_ui())
            ui->message_box("warning", warning_text(chosen->warning, false).c_str(), 0x100, nullptr, nullptr,
                            description_name(), false, false);
    cancel_special_action();
    send_logic_event(0, false);
    return false;
}

bool game_form_arena_c::start_pet_ability(const char* key, bool copy) {
    game_location_arena_c& arena = required_hud_arena(__LINE__);
    location_arena_data_c* data = arena.battle_data();
    if (arena.is_busy() || data == nullptr) return false;
    arena_screen_state_s& state = arena_screen_state();
    // This order is needed: drop_spirit_action() clears the pet mode flag, so the flag has to be
    // set after it.
    drop_spirit_action();
    state.flags |= ARENA_SCREEN_PET_MODE;
    data->clear_target_cells();
    const std::string name = key != nullptr ? key : "";
    client_arena_actor_c* pet = data->pet;
    aa_attack_c* attack = nullptr;
    // The pet belongs to the battle data, so no handle is kept here as for the other units. Empty
    // slots in its attack list are passed over.
    if (pet != nullptr && pet->logic_params != nullptr)
        for (std::size_t i = 0; i < pet->logic_params->attacks.size(); ++i)
            if (pet->logic_params->attacks[i] != nullptr && pet->logic_params->attacks[i]->name == name) {
                pet->logic_params->current_attack = static_cast<std::int32_t>(i);
                attack = pet->logic_params->attacks[i].get();
                break;
            }
    // No pet or no such attack: the mode is left as it came.
    if (attack == nullptr) {
        cancel_special_action();
        return false;
    }
    if (copy) {
        // The menu object is made only to look up the ability's parameters. The entry found comes
        // from it, so the parameters are copied into the attack before the menu is released.
        auto* menu = new pet_processing_c();
        if (const pet_menu_entry_s* entry = menu->find_entry(name.c_str())) attack->custom_params.copy_from(entry->params);
        menu->release();
    }
    const bool instant = aa_attack_c::chain_is_instant(attack);
    // An instant ability skips the cell preparation and cannot be refused by it. The others must
    // get their cells first, always for side 1.
    if (!instant) {
        state.clear_action_mode();
        if (!data->prepare_attack_cells(attack, 1, state.target_mode)) {
            if (!attack->warning.empty())
                if (UI_Game_c* ui = game_ui())
                    ui->message_box("warning", warning_text(attack->warning, false).c_str(), 0x100, nullptr, nullptr,
                                    description_name(), false, false);
            cancel_special_action();
            send_logic_event(0, false);
            return false;
        }
    }
    // Reached only when the ability goes ahead, so refused ones are not recorded in the replay.
    write_replay_line("pet", name.c_str());
    arena.board->clear_direction_marks();
    state.flags &= ~ARENA_SCREEN_SPELL_MODE;
    pointer_frame = (g_core != nullptr ? g_core->frame_counter : 0u) - 1u;
    hover();
    if (instant || state.target_mode == 0) {
        commit_target(attack_selection_s(nullptr, -1));
        return true;
    }
    // The pet waits for its target with a short idle.
    auto* figure = dynamic_cast<atom_animated_c*>(pet->atom);
    // Only an ability that waits for a target gets here, and it needs an animated figure; any
    // other atom stops the program.
    if (figure == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
    figure->play_animation("idleshort", false, false);
    return true;
}

// ---- gauges, bonus texts and flying texts ----------------------------------------------------

namespace {

// A plain function with no object of its own, so it finds the screen through current() and does
// nothing when there is none. A change from 30 to 22 is passed on as -8.
void on_hero_mana_changed(const item_builder_c*, std::int32_t, std::int32_t old_value, std::int32_t new_value) {
    if (game_form_arena_c* form = game_form_arena_c::current()) form->update_mana(new_value - old_value);
}
void on_hero_rage_changed(const item_builder_c*, std::int32_t, std::int32_t old_value, std::int32_t new_value) {
    if (game_form_arena_c* form = game_form_arena_c::current()) form->update_rage(new_value - old_value);
}

logic_unit_c* hud_hero() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
}

// Takes the limit before the count. A missing unit empties the gauge with 0 of 0, and a missing
// gauge is ignored, so callers need not check either.
void set_gauge(gui_filler_c* gauge, const logic_unit_c* unit, const char* counter) {
    if (gauge == nullptr) return;
    gauge->set_progress(unit != nullptr ? unit->item_limit_by_name(counter) : 0,
                        unit != nullptr ? unit->item_count_by_name(counter) : 0);
}

}  // namespace

void game_form_arena_c::build_hud() {
    // The layout is adapted to this battle in stages: parts that the hero lacks are hidden, the
    // overlays and gauges are created, and the gauges are filled at the very end.
    const logic_unit_c* owner = hud_hero();
    if (!hero_has_spirits(owner)) {
        show_control("casket_button", false);
        show_control("casket_podlozhka", false);
    }
    // The captain's name, when the hero has one and the label exists.
    bool captain = false;
    if (gui_frameobject_c* slot = find_control("captain_name")) {
        const logic_var_c* var = owner != nullptr ? owner->vars().find("brann_captain") : nullptr;
        const servlib::storage_name_t value = var != nullptr ? var->get_str_value() : servlib::storage_name_t();
        // The name needs a non-empty variable and a text for it: the value "x" is looked up as
        // "x_name". If either is missing, the captain flag stays false and the default label is
        // kept.
        if (value.length() != 0 && g_core != nullptr && g_core->language) {
            const std::string key = std::string(value.c_str()) + "_name";
            const std::u16string wide(key.begin(), key.end());
            if (const servlib::lang_str_t* text = g_core->language->find_text(wide.c_str())) {
                auto* label = dynamic_cast<gui_text_c*>(slot);
                if (label == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
                label->set_text(std::u16string(text->c_str(), text->length()));
                captain = true;
            }
        }
    }
    // The two labels get opposite values, so one replaces the other and they are not shown
    // together.
    show_control("text_0", !captain);
    show_control("captain_name", captain);
    if (!hero_has_pet(owner)) show_control("pet_button", false);
    game_location_arena_c* arena = hud_arena();
    const bool final_battle = arena != nullptr && std::string_view(arena->get_name().c_str()) == "aglford_finalbattle";
    for (const char* name : {"erig_text", "erig_image", "erig_rekt"}) show_control(name, final_battle);
    // Each special button's overlay, laid over its holder; the screen keeps
    // it and the panel attaches it to the button.
    for (int k = 0; k < 3; ++k) {
        // The old overlay is released before a new one is made, and the slot stays empty if the
        // picture cannot be created.
        ability_overlays[k].reset();
        const std::string holder_name = "b_spec_e_" + std::to_string(k + 1);
        // Every battle layout carries the three holders: one missing is a
        // broken layout, not a screen to show half-built.
        const gui_frameobject_c* holder = find_control(holder_name.c_str());
        if (holder == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game_form_arena", __LINE__);
        gui_picture_c* overlay =
            gui_picture_c::create_from_texture_file(frame(), "ui_ability_alpha.ogm", holder->x, holder->y, false, true, false);
        if (overlay == nullptr) continue;
        overlay->size_to(60.0f, 60.0f);
        overlay->gui_flags |= GUI_FRIGID;
        ability_overlays[k].reset(overlay);
    }
    mana_gauge.reset();
    rage_gauge.reset();
    // The cast gives null for another kind of session. The gauges are still built then, but no
    // watcher keeps them up to date.
    auto* session = g_core != nullptr ? dynamic_cast<game_session_c*>(g_core->session.get()) : nullptr;
    // Each row holds the address of the form's own gauge pointer, so the loop below fills
    // mana_gauge and rage_gauge directly.
    struct gauge_spec_s {
        const char* anchor;
        const char* fill;
        const char* background;
        std::unique_ptr<gui_filler_c>* gauge;
        const char* counter;
        item_change_callback_fn watcher;
    };
    const gauge_spec_s gauges[] = {
        {"mana_pos", "mana21_full.png", "mana21_empty.png", &mana_gauge, "mana", &on_hero_mana_changed},
        {"rage_pos", "rage2_full.png", "rage2_empty.png", &rage_gauge, "rage", &on_hero_rage_changed},
    };
    for (const gauge_spec_s& spec : gauges) {
        // The anchor is just a marker in the layout for the gauge's place, with its fractions cut
        // off. Without it there is neither a gauge nor a watcher, and the update methods do
        // nothing.
        gui_frameobject_c* anchor = find_control(spec.anchor);
        if (anchor == nullptr) continue;
        *spec.gauge = std::make_unique<gui_filler_c>(std::trunc(anchor->x), std::trunc(anchor->y), frame(), 0,
                                                     spec.fill, spec.background, 1.0f, 0.0f);
        if (session != nullptr) session->add_item_watcher(spec.counter, spec.watcher);
    }
    // The enemy's gauge and group only when the battle has an enemy hero.
    enemy_mana_gauge.reset();
    location_arena_data_c* data = battle();
    const logic_unit_c* enemy = data != nullptr ? data->enemy_unit : nullptr;
    if (enemy != nullptr)
        if (gui_frameobject_c* anchor = find_control("enemy_mana_pos"))
            enemy_mana_gauge = std::make_unique<gui_filler_c>(std::trunc(anchor->x), std::trunc(anchor->y), frame(), 0,
                                                              "mana21_full.png", "mana21_empty.png", 1.0f, 0.0f);
    if (enemy != nullptr)
        if (gui_frameobject_c* anchor = find_control("enemy_mana_z_pos")) {
            gui_picture_c* cap =
                gui_picture_c::create(frame(), "toprightmanazaglushka.png", anchor->x, anchor->y, true, nullptr);
            if (cap != nullptr) cap->gui_flags |= GUI_FRIGID;
        }
    show_enemy_mana(enemy != nullptr);
    if (gui_frameobject_c* cap = find_control("mana_z_pos")) cap->gui_flags |= GUI_FRIGID;
    // The bonus backgrounds and texts stay hidden until restart_bonus() shows them on a change.
    for (const char* name : {"mana_podlojka", "rage_podlojka", "enemy_mana_podlojka", "rage_bonus_text", "mana_bonus_text"})
        show_control(name, false);
    const logic_unit_c* hero = hud_hero();
    set_gauge(mana_gauge.get(), hero, "mana");
    set_gauge(rage_gauge.get(), hero, "rage");
    set_gauge(enemy_mana_gauge.get(), enemy, "mana");
}

void game_form_arena_c::rebuild_hud_attacks() {
    arena_screen_state_s& state = arena_screen_state();
    // Emptying the list ends the life of its entries, so no reference into it may be held across a
    // rebuild, and a stored position may come to mean another spell.
    state.hud_attacks.clear();
    logic_unit_c* hero = hud_hero();
    if (hero != nullptr && hero->vars().find(".spells") != nullptr) {
        const std::int32_t spells = hero->book_spell_count();
        for (std::int32_t i = 0; i < spells; ++i) {
            const item_builder_c* spell = item_template_find(hero->serv_get_mag_name(i).c_str());
            if (spell == nullptr) continue;
            hero_spell_s entry;
            entry.spell = spell;
            // The id is the place in the hero's book, not in this list. If spell 1 of three has no
            // template, the list holds ids 0 and 2 at positions 0 and 1, which is why
            // find_hud_attack() has to search.
            entry.spell_id = i;
            entry.level = hero->book_spell_level_at(i);
            entry.owner = hero;
            spell->create_attack(entry.attack, nullptr, entry.level, false);
            state.hud_attacks.push_back(std::move(entry));
        }
        const std::int32_t scrolls = hero->book_scroll_total(false);
        for (std::int32_t n = 0; n < scrolls; ++n) {
            const item_builder_c* spell = item_template_find(hero->serv_get_scroll_name(n).c_str());
            if (spell == nullptr || spell->category() == 5) continue;
            hero_spell_s entry;
            entry.spell = spell;
            // Scrolls get negative ids so that they cannot clash with book spells: scroll 0
            // becomes -1 and scroll 2 becomes -3. Level 0 marks the entry as a scroll for
            // cast_spell and spend_spell.
            entry.spell_id = -1 - n;
            entry.level = 0;
            entry.owner = hero;
            spell->create_attack(entry.attack, nullptr, 0, false);
            state.hud_attacks.push_back(std::move(entry));
        }
    }
    // Cleared even when there is no hero or no book: an empty list is then the valid result and is
    // not built again on each cast.
    state.flags &= ~ARENA_SCREEN_SPELLS_STALE;
}

// Pays for a cast, with a scroll's charge or with mana. Returns true only if a charge was used;
// false covers mana spells, scrolls without charges and a missing owner.
bool game_form_arena_c::spend_spell(hero_spell_s& entry) {
    logic_unit_c* owner = entry.owner;
    if (owner == nullptr) return false;
    bool used_scroll = false;
    if (entry.level == 0) {
        // Undoes the numbering of rebuild_hud_attacks: an id of -3 gives scroll 2.
        const std::int32_t position = -1 - entry.spell_id;
        used_scroll = position >= 0 && owner->book_scroll_charges_at(position) > 0;
        if (used_scroll) owner->book_use_scroll_at(position, 1);
    } else if (entry.spell != nullptr) {
        std::int32_t cost = entry.spell->get_mana_cost(entry.level);
        if (std::string_view(entry.spell->get_param_str("no_spend_mana").c_str()) == "1") cost = 0;
        if (std::string_view(entry.spell->name().c_str()) == "spell_anger_management") {
            float mx = 0.0f, my = 0.0f, rx = 0.0f, ry = 0.0f;
            // The effect is placed midway between the two gauges: centres at (100, 50) and (300,
            // 70) give (200, 60). It is skipped if either centre cannot be found.
            if (get_centre(find_control("mana_pos"), mx, my) && get_centre(find_control("rage_pos"), rx, ry))
                form_effects(*this).add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(
                    frame(), (mx + rx) / 2.0f, (my + ry) / 2.0f, u"anger_control", nullptr));
        }
        if (cost > 0) {
            // No more is taken than the owner has: with a cost of 15 and 10 mana left, 10 is
            // spent, and the same 10 goes into the statistics or to the enemy's gauge.
            cost = std::min(cost, owner->item_count_by_name("mana"));
            owner->item_add_amount_by_name("mana", -cost);
        } else if (cost < 0) {
            DAchtung("Negative mana usage for spell %s", entry.spell->name().c_str());
        }
        if (owner == hud_hero()) {
            if (UI_Game_c* ui = game_ui()) {
                ui->stat_set_in("latest_battle", "mana_spent", ui->stat_get_in("latest_battle", "mana_spent") + cost);
                ui->request_medal_check();
            }
        } else if (cost > 0) {
            // The watchers set up in build_hud serve the hero's two gauges, so the enemy's gauge
            // is told directly, with the loss as a negative change.
            update_enemy_mana(-cost);
        }
    }
    record_spell_use(entry.spell, owner, entry.level);
    return used_scroll;
}

// Shows or hides the enemy's mana group as a whole. The texts and the face are refreshed before
// they appear, so they are not first shown with old contents.
void game_form_arena_c::show_enemy_mana(bool show) {
    // A layout without a part of the group shows the rest.
    if (show)
        for (const char* name : {"enemy_mana", "enemy_hero_name", "enemy_face"})
            if (gui_frameobject_c* object = find_control(name)) object->refresh();
    for (const char* name : {"enemy_mana_hint", "enemy_mana_bonus", "enemy_mana", "enemy_mana_podlojka", "enemy_hero_name",
                             "enemy_mana_z_pos", "enemy_mana_pos", "topright3", "enemy_face"})
        show_control(name, show);
}

// Starts a bonus text again from transparent. A zero change is ignored and leaves a running fade
// untouched.
void game_form_arena_c::restart_bonus(bonus_s& bonus, std::int32_t delta, bool add_within_frame) {
    if (delta == 0) return;
    // An age of exactly 0 means that the bonus has not aged since its last start. Changes of -5
    // and +3 arriving together are then shown as -2; once it has aged, the +3 replaces the old
    // value.
    if (add_within_frame && (flags_ & bonus.flag) != 0 && bonus.age == 0.0f)
        bonus.value += delta;
    else
        bonus.value = delta;
    if (gui_frameobject_c* back = find_control(bonus.background)) {
        // The flag is set before the text is refreshed below, because bonus_text() answers with an
        // empty string while it is clear. Without a background control no fade is started.
        flags_ |= bonus.flag;
        bonus.age = 0.0f;
        back->show();
        back->set_alpha(0);
    }
    if (gui_frameobject_c* text = find_control(bonus.text)) {
        text->show();
        text->set_alpha(0);
        text->refresh();
    }
}

void game_form_arena_c::update_mana(std::int32_t delta) {
    if (!mana_gauge) return;
    // The gauge reads the hero's present count and limit; the delta serves only the bonus text.
    set_gauge(mana_gauge.get(), hud_hero(), "mana");
    restart_bonus(mana_bonus, delta, true);
}

void game_form_arena_c::update_rage(std::int32_t delta) {
    if (!rage_gauge) return;
    set_gauge(rage_gauge.get(), hud_hero(), "rage");
    restart_bonus(rage_bonus, delta, true);
}

void game_form_arena_c::update_enemy_mana(std::int32_t delta) {
    if (!enemy_mana_gauge) return;
    location_arena_data_c* data = battle();
    set_gauge(enemy_mana_gauge.get(), data != nullptr ? data->enemy_unit : nullptr, "mana");
    // Unlike the hero's bonuses, successive changes are not added up: each one replaces the last.
    restart_bonus(enemy_mana_bonus, delta, false);
    if (delta != 0)
        if (gui_frameobject_c* number = find_control("enemy_mana")) number->refresh();
}

void game_form_arena_c::fade_bonus_text(bonus_s& bonus) {
    if ((flags_ & bonus.flag) == 0) return;
    if (bonus.age < kBonusFade) {
        // The opacity is taken from the age before the frame time is added, so the first frame
        // draws the very start of the fade.
        const std::int32_t alpha = fade_alpha(bonus.age / kBonusFade);
        for (const char* name : {bonus.background, bonus.text})
            if (gui_frameobject_c* control = find_control(name)) control->set_alpha(alpha);
        bonus.age += static_cast<float>(g_core != nullptr ? g_core->frame_dt : 0.0);
        return;
    }
    // Clearing the flag ends the fade: later ticks return at once, and bonus_text() gives an empty
    // string again.
    flags_ &= ~bonus.flag;
    show_control(bonus.background, false);
    show_control(bonus.text, false);
}

// Gives the tag's text only while that bonus is fading. A value of 5 becomes "+ 5 " and -8 becomes
// " -8 ", the minus sign coming from the number itself.
std::u16string game_form_arena_c::bonus_text(const std::u16string& which) const {
    const bonus_s* bonus = which == u"mana"         ? &mana_bonus
                           : which == u"rage"       ? &rage_bonus
                           : which == u"enemy_mana" ? &enemy_mana_bonus
                                                    : nullptr;
    if (bonus == nullptr || (flags_ & bonus->flag) == 0) return {};
    std::u16string text = bonus->value > 0 ? u"+ " : u" ";
    text += decimal(bonus->value);
    text += u' ';
    return text;
}

flying_text_s flying_text_for(std::int32_t amount, std::int32_t kind, const servlib::servlang_base_c& language) {
    auto label = [&](const char16_t* key, bool* found) {
        const servlib::lang_str_t* text = language.find_text(key);
        if (found != nullptr) *found = text != nullptr;
        return text != nullptr ? std::u16string(text->c_str(), text->length()) : std::u16string();
    };
    const std::u16string number = decimal(amount);
    // The kind is a set of bits, and the order of these tests decides when more than one is set:
    // 34 holds both 32 and 2 and is shown as "flyers_killed". With none of the tested bits, 12
    // gives " 12 " in the plain "flyers" style.
    if ((kind & 32) != 0) return {u" " + number + u" ", 11, "flyers_killed"};
    if ((kind & 16) != 0) return {label(u"ffo_flyers_tpres_half_text", nullptr), 13, "flyers_crit_dmg"};
    if ((kind & 2) != 0) return {number, 13, "flyers_crit_dmg"};
    if ((kind & 4) != 0) {
        bool found = false;
        std::u16string text = label(u"ffo_flyers_tpres_miss_text", &found);
        // Without a text for the miss label the number is shown instead.
        return {found ? text : number, 14, "flyers_miss_dmg"};
    }
    return {u" " + number + u" ", 8, "flyers"};
}

void flying_text_position(client_c& client, float out[4]) {
    // The unit's own position is the fallback, with a fourth component of 1, and better places
    // replace it where they can be found.
    for (int i = 0; i < 3; ++i) out[i] = client.position[i];
    out[3] = 1.0f;
    atom_c* atom = client.atom;
    if (atom == nullptr) return;
    float matrix[16];
    if (atom->find_attach_point(servlib::str_c("damage"), matrix, nullptr)) {
        // The attach point's place is the translation part of its matrix, elements 12 to 14.
        for (int i = 0; i < 3; ++i) out[i] = matrix[12 + i];
        return;
    }
    float box[8];
    atom->get_bbox(box);
    // With no attach point, only the second coordinate is taken from the bounding box; the other
    // two remain the unit's own.
    out[1] = box[5];
}

void game_form_arena_c::emit_flying_texts() {
    arena_screen_state_s& state = arena_screen_state();
    // Returning before the clear below keeps emitted_flying_texts holding the last batch that had
    // any records.
    if (state.damage_tally.empty()) return;
    emitted_flying_texts.clear();
    const servlib::block_par_c* root = game_config().config_table().get_block(u"ffo_config");
    for (const damage_tally_s& record : state.damage_tally) {
        auto* client = record.client.get<client_c>();
        // The unit may have gone since its record was made; its text is then skipped.
        if (client == nullptr) continue;
        float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        flying_text_position(*client, position);
        const flying_text_s text = flying_text_for(record.amount, record.kind, battle_log_language());
        const servlib::block_par_c* block = root != nullptr ? root->get_block(std::u16string(text.block.begin(), text.block.end()).c_str()) : nullptr;
        if (frame() != nullptr) frame()->add_ffo(text.kind, text.text.c_str(), block, position);
        emitted_flying_texts.push_back(text);
    }
    // The records are dropped once all have been gone through, so the next call does not show them
    // again.
    state.damage_tally_clear();
}

void game_form_arena_c::refresh_visa_button() {
    auto* button = dynamic_cast<gui_button_c*>(find_control("button_visa"));
    if (button == nullptr) return;
    UI_Game_c* ui = game_ui();
    std::int32_t n = ui != nullptr ? ui->stat_get("arena_visa") : 0;
    // Pictures are chosen for the digits 1 to 9, and a value outside that range is treated as 1.
    // For 4 the button gets "4_norm.png", "4_dis.png", "4_over.png" and "4_press.png".
    if (n < 1 || n > 9) n = 1;
    const std::string digit = std::to_string(n);
    visa_picture = digit + "_norm.png";
    const std::pair<std::int32_t, const char*> states[] = {{gui_button_c::STATE_NORMAL, "_norm.png"},
                                                           {gui_button_c::STATE_DISABLED, "_dis.png"},
                                                           {gui_button_c::STATE_FOCUSED, "_over.png"},
                                                           {gui_button_c::STATE_PRESSED, "_press.png"}};
    for (const auto& [state, suffix] : states) button->picture(state).SetTextureByName((digit + suffix).c_str(), true, false);
}

void game_form_arena_c::enable_visa_button(bool on) {
    auto* button = dynamic_cast<gui_button_c*>(find_control("button_visa"));
    if (button == nullptr) return;
    if (on) {
        button->enable();
        return;
    }
    // Disabling also loads the pictures again, so the button takes up the current "arena_visa"
    // value. Enabling leaves the pictures as they are.
    button->disable();
    refresh_visa_button();
}

void game_form_arena_c::set_visa_button_visible(bool visible) {
    gui_frameobject_c* button = find_control("button_visa");
    if (button == nullptr) return;
    if (visible)
        button->show();
    else
        button->hide();
}

// ---- tag texts -------------------------------------------------------------------------------

std::u16string shorten_enemy_name(const std::u16string& name) {
    // Names of up to 18 characters stay whole. A longer one keeps its first 16 and gets a dot, so
    // a name of 19 comes out as 17.
    if (name.size() <= 18) return name;
    return name.substr(0, 16) + u".";
}

// Two tags belong to this screen: "custom" for the bonus texts and "ar_en" for the enemy hero. The
// others go to the generic form.
void game_form_arena_c::get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                                     const std::u16string& argument) {
    if (tag == u"custom") {
        result = bonus_text(argument);
        return;
    }
    if (tag == u"ar_en") {
        result = enemy_tag_text(control, argument);
        return;
    }
    game_form_generic_c::get_tag_text(result, control, tag, argument);
}

logic_unit_c* game_form_arena_c::get_enemy_unit() const {
    game_location_arena_c* arena = hud_arena();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    return data != nullptr ? data->get_enemy_unit() : nullptr;
}

actor_c* game_form_arena_c::get_enemy_hero_actor() const {
    game_location_arena_c* arena = hud_arena();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    // The battle data gives the hero, while the name, the description and the face belong to an
    // actor. The two are matched by id in the session's actor list, and a gap anywhere on the way
    // gives null.
    const hero_c* hero = data != nullptr ? data->get_enemy_hero() : nullptr;
    if (hero == nullptr || g_core == nullptr || !g_core->session) return nullptr;
    actor_list_c* actors = g_core->session->actors();
    return actors != nullptr ? actor_c::find_by_id(*actors, hero->id) : nullptr;
}

namespace {

// A label's text by a narrow or wide key; empty when it is missing.
std::u16string arena_label_text(const std::u16string& key) {
    if (key.empty() || g_core == nullptr || !g_core->language) return {};
    const servlib::lang_str_t* text = g_core->language->find_text(key.c_str());
    return text != nullptr ? std::u16string(text->c_str(), text->length()) : std::u16string();
}

}  // namespace

std::u16string game_form_arena_c::enemy_tag_text(const char* control, const std::u16string& which) {
    game_location_arena_c* arena = hud_arena();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    const hero_c* hero = data != nullptr ? data->get_enemy_hero() : nullptr;
    logic_unit_c* unit = get_enemy_unit();
    // Calls the generic form by its class name on purpose: the form's own get_tag_text would send
    // "ar_en" straight back here without end.
    const auto base = [&] {
        std::u16string text;
        game_form_generic_c::get_tag_text(text, control, u"ar_en", which);
        return text;
    };
    // Without an enemy hero or unit, the plain values such as the level, the name and the mana
    // give an empty text, while the "_hint" values fall back to the generic form.
    if (which == u"level") return hero != nullptr ? decimal(hero->le) : std::u16string();
    if (which == u"name" || which == u"shortname") {
        const actor_c* actor = hero != nullptr ? get_enemy_hero_actor() : nullptr;
        if (actor == nullptr) return {};
        const servlib::storage_wstr_t& key = actor->name_text();
        std::u16string name = arena_label_text(std::u16string(key.c_str(), key.length()));
        // The name is shortened before the style label is put in front, so the label's characters
        // do not count towards the limit.
        if (which == u"shortname") name = shorten_enemy_name(name);
        return arena_label_text(u"map_enemy_hero_name_style") + name;
    }
    if (which == u"mana") return unit != nullptr ? decimal(unit->item_count_by_name("mana")) : std::u16string();
    if (which == u"mana_hint") return unit != nullptr ? decimal(unit->item_count_by_name("mana")) : base();
    if (which == u"mana_max_hint") return unit != nullptr ? decimal(unit->item_limit_by_name("mana")) : base();
    if (which == u"intellect_hint") return hero != nullptr ? decimal(hero->in) : base();
    if (which == u"attack_hint") return hero != nullptr ? decimal(hero->atk) : base();
    if (which == u"defence_hint") return hero != nullptr ? decimal(hero->de) : base();
    if (which == u"desc_text") {
        const actor_c* actor = hero != nullptr ? get_enemy_hero_actor() : nullptr;
        if (actor == nullptr) return {};
        const servlib::storage_wstr_t& key = actor->desc_text();
        return arena_label_text(std::u16string(key.c_str(), key.length()));
    }
    return base();
}

void game_form_arena_c::get_tag_picture(std::string& result, const char* tag) {
    // Cleared first, so an unknown or null tag, or an enemy without an actor, gives an empty name
    // and not the caller's old one.
    result.clear();
    const std::string_view name = tag != nullptr ? tag : "";
    if (name == "her_face") {
        if (UI_Game_c* ui = game_ui()) result = ui->get_hero_face(u"face", true);
    } else if (name == "enemy_face") {
        if (const actor_c* actor = get_enemy_hero_actor()) result = actor->get_name(true).c_str();
    }
}

std::u16string game_form_arena_c::action_points_text(const std::u16string& which) {
    game_location_arena_c& arena = required_hud_arena(__LINE__);
    location_arena_data_c* data = arena.battle_data();
    client_arena_actor_c* unit = data != nullptr ? data->get_current_actor(false) : nullptr;
    if (unit == nullptr || unit->logic_params == nullptr) return {};
    // Only "cur" asks for the moves left; any other argument gives the unit's speed. With 2 moves
    // left and a speed of 5, the answers are "2" and "5".
    if (which == u"cur") return decimal(unit->logic_params->moves_left);
    return decimal(unit->logic_params->get_speed());
}
