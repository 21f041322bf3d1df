/*
 * Runs the dialogs that follow a battle: defeat, victory and retreat. Each has a processor,
 * registered as "vic", that answers the form's text and picture tags and settles the battle or
 * gives the reward when the form closes. Victory and retreat share an experience bar animated from
 * the bonus data; defeat shows a still one. In start, the bar and the loss figures have to be
 * ready before the queued controls are refreshed, because the tag answers read them, and the
 * respawn offer after a victory works on the same loss figures.
 */
#include "game/ui/dprocessing/result_processing.h"

#include "game/ui/dprocessing/respawn_offer.h"

#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_picture.h"
#include "game/arena/arena_belligerent.h"
#include "game/army/item_builder.h"
#include "game/logic/item_templates.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_space.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/arena/arena_data.h"
#include "game/core/audio_port.h"
#include "game/core/core_delayed_code.h"
#include "game/arena/arena_location.h"
#include "game/core/session_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <initializer_list>
#include <string>

namespace result_local {

// Asked anew at each use instead of being kept; null when there is no core or no game UI.
game_ui_port_c* ui() { return g_core != nullptr && GameUiExists() ? g_core->ui.get() : nullptr; }

servlib::storage_wstr_t wide(const std::string& text) {
    const std::u16string w = ui_shell::widen(text.c_str());
    return servlib::storage_wstr_t(w.c_str());
}

// Adds the control to the form's refresh list unless it is listed already.
void queue_refresh(game_form_c& form, const std::string& control) {
    name_index_add(form.pending_refresh, control.c_str());
}

// Centres a dialog form's frame a little above the middle of the GUI.
void centre_dialog(game_form_c& form) {
    // Forms that are not dialogs, or have no frame yet, stay where they are.
    if (dynamic_cast<game_form_dialog_c*>(&form) == nullptr || form.frame == nullptr) return;
    float bounds[4];
    form.frame->get_bounds(bounds);
    // The integer cast drops fractions so the point lies on whole units: a GUI of 1024 by 768
    // gives 512 and 311 (768 * 0.406 is 311.8).
    const float point[2] = {static_cast<float>(static_cast<std::int32_t>(gui_virtual_width() * 0.5)),
                            static_cast<float>(static_cast<std::int32_t>(gui_virtual_height() * 0.406))};
    form.frame->center_at(bounds, point);
}

}  // namespace result_local

// The result says whether the tag belongs to the loss lines, not whether there is a number.
// "hero_u3" gives the third allied count; "hero_u" and "hero_u12" give an empty text but still
// true, so the caller looks no further.
bool result_line_count_text(const std::string& tag, const battle_losses_s& losses, std::string& out) {
    for (const auto& [prefix, side] : {std::pair<const char*, int>{"hero_u", 1}, {"enemy_u", 0}}) {
        const std::string p = prefix;
        if (tag.rfind(p, 0) != 0) continue;
        const std::string digits = tag.substr(p.size());
        out.clear();
        // At most two characters, all digits, reach atoi, so n cannot exceed 99 and the range test
        // below decides the rest.
        if (digits.empty() || digits.size() > 2 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
        const int n = std::atoi(digits.c_str());
        if (n < 1 || n > 10) return true;
        const battle_armies_s::entry_s& line = side == 1 ? losses.units.allies[n - 1] : losses.units.enemies[n - 1];
        // A line with no losses shows an empty text instead of "0".
        if (line.count != 0) out = std::to_string(line.count);
        return true;
    }
    return false;
}

namespace result_local {

// The loss lines as the merge fills them: each counted entry's picture
// (its hint follows the stack handled last) and text queued; free lines
// hidden.
void fill_loss_lines(game_form_c& form, const battle_armies_s& before, const battle_armies_s& after,
                     battle_losses_s& losses) {
    // Replaced before the sums are added, so the figures depend on before and after alone, even if
    // the lines are filled again.
    losses = battle_losses_s{};
    losses.add_losses(before, after);
    for (int i = 0; i < 10; ++i) {
        for (const int side : {1, 0}) {
            const battle_armies_s::entry_s& b = side == 1 ? before.allies[i] : before.enemies[i];
            const battle_armies_s::entry_s& a = side == 1 ? after.allies[i] : after.enemies[i];
            // Stacks are compared by index, so both records must list a stack at the same place.
            // 20 before and 14 after is a loss; an unchanged or grown stack is skipped.
            if (b.count <= a.count) continue;
            const battle_armies_s::entry_s* lines = side == 1 ? losses.units.allies : losses.units.enemies;
            // The control number comes from the merged line bearing the stack's name, not from i:
            // two stacks of one kind lead to the same line. The search stops at index 9 at the
            // latest, which keeps k inside the array.
            int k = 0;
            while (k < 9 && lines[k].name != b.name) ++k;
            const std::string n = std::to_string(k + 1);
            if (auto* picture = dynamic_cast<gui_picture_c*>(form.find_control(((side == 1 ? "los_h" : "los_e") + n).c_str()))) {
                picture->SetTextureByName((b.name + ".png").c_str(), true, false);
                // The label key follows the stack's size before the battle, not the loss: a stack
                // of 5 that lost 1 uses "cpsn_".
                picture->set_hint(ui_shell::widen(((b.count > 1 ? "cpsn_" : "cpn_") + b.name).c_str()).c_str());
            }
            queue_refresh(form, (side == 1 ? "los_th" : "los_te") + n);
        }
    }
    for (const int side : {1, 0}) {
        // Lines are filled from the front, so with 3 kinds lost the controls 4 to 10 are the free
        // ones.
        for (int n = losses.kinds_lost[side] + 1; n <= 10; ++n) {
            const std::string s = std::to_string(n);
            // One array per side: a list chosen by ?: would outlive its elements.
            static constexpr const char* kPrefixes[2][2] = {{"los_ge", "los_te"}, {"los_gh", "los_th"}};
            for (const char* prefix : kPrefixes[side])
                if (gui_frameobject_c* control = form.find_control((prefix + s).c_str())) control->hide();
        }
    }
}

}  // namespace result_local

// Works in two passes. The first creates the controls and gathers total width and greatest height;
// the second sets positions, which depend on both totals. Without a "top" control, a unit or a
// frame the result is empty and nothing is created.
std::vector<reward_strip_entry_s> build_reward_strip(game_form_c& form, logic_unit_c* unit,
                                                     const reward_strip_style_s& style) {
    std::vector<reward_strip_entry_s> placed;
    gui_frameobject_c* top = form.find_control("top");
    if (top == nullptr || unit == nullptr || form.frame == nullptr) return placed;
    struct entry_s {
        gui_frameobject_c* control;
        std::int32_t amount;
    };
    std::vector<entry_s> entries;
    std::int32_t total_width = 0, strip_height = 0;
    const item_template_if_c* templates = item_templates();
    // The strip has room for three entries; further possessions are not shown.
    const std::int32_t count = std::min(unit->possessions_count(), 3);
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t amount = unit->possession_count(i);
        // A negative count is taken as 1, which also means no number is drawn under the picture.
        if (amount < 0) amount = 1;
        bool scroll = false;
        const servlib::storage_name_t name = unit->possession_name(i, &scroll);
        const item_builder_c* item = templates != nullptr ? templates->find(name.c_str()) : nullptr;
        // Stays in use when the item is not among the templates.
        std::string image = "unknown_picture.png";
        if (item != nullptr) {
            const char* button = scroll ? templates->spell_button_image(item) : nullptr;
            image = scroll ? (button != nullptr ? button : "") : item->image().c_str();
        }
        gui_picture_c* picture = gui_picture_c::create(form.frame, image.c_str(), 0.0f, 0.0f, false, nullptr);
        if (picture == nullptr) continue;
        gui_frameobject_c* control = picture;
        // Scrolls and items of the counter category stand bare. Others, unknown items included,
        // are put into a slot picture, and from then on control means that slot, which is what
        // gets the hint, the size and the position.
        if (!scroll && !(item != nullptr && item->category() == item_kind_counter)) {
            gui_picture_c* slot = gui_picture_c::create(form.frame, "inventory_slot_normal.png", 0.0f, 0.0f, false, nullptr);
            if (slot != nullptr) {
                slot->attach_object(picture, 0, 0, false);
                control = slot;
            }
        }
        if (style.hints && item != nullptr) control->set_hint(item->hint().c_str());
        top->attach_object(control, 0, 0, false);
        // Narrow controls count as 62 wide. The second pass advances by the same minimum, so both
        // must change together or the row is no longer centred.
        total_width += std::max(62, static_cast<std::int32_t>(control->w));
        strip_height = std::max(strip_height, static_cast<std::int32_t>(control->h));
        entries.push_back({control, amount});
    }
    // Centres the row in a span of 227 that starts 381 to the right of "top". Two entries of 62
    // leave 103 free, so the row starts 51.5 into the span; a row wider than 227 makes the offset
    // negative and sticks out on both sides.
    float x = top->x + 381.0f + static_cast<float>(227 - total_width) * 0.5f;
    for (const entry_s& e : entries) {
        const float w = e.control->w, h = e.control->h;
        // Added before every entry, so it accumulates: with a shift of -20 the first entry moves
        // 20 to the left and the third 60.
        x += style.shift;
        // Lines up the lower edges: in a strip 64 high, a control of height 50 is placed 14 lower
        // than the tallest one.
        const float y = top->y + style.base_y + static_cast<float>(strip_height) - h;
        e.control->set_position(x, y);
        // Moves the item picture inside its slot along with it, 4 units in from the corner. The
        // name test keeps a drawn text from being treated as that picture.
        if (gui_frameobject_c* inner = e.control->next_attached_control();
            inner != nullptr && std::string(inner->name()) != "create_draw_text")
            inner->set_position(x + 4.0f, y + 4.0f);
        const std::int32_t width = std::max(62, static_cast<std::int32_t>(w));
        gui_frameobject_c* number = nullptr;
        if (e.amount > 1) {
            const std::u16string text =
                u"<font=ft1_14><align=center><color=252,249,220>" + ui_shell::widen(std::to_string(e.amount).c_str());
            // The text is as wide as the entry's share of the row, so its centre alignment puts
            // the number in the middle below the control.
            number = gui_font_texture_c::create_draw_text({form.frame, text, width, 0.0f, 0.0f}, false, nullptr);
            if (number != nullptr) {
                e.control->attach_object(number, 0, 0, false);
                number->set_position(x, y + h);
            }
        }
        // number is null for amounts of 1 or less and when the text could not be created.
        placed.push_back({e.control, x, y, number});
        x += static_cast<float>(width);
    }
    return placed;
}

namespace result_local {

// The battle statistics opened at the next tick of the core's countdowns
// ("fight_info" on), with the victory form as their caller.
class defails_s final : public core_delayed_code_c {
public:
    // An instance owns itself: it is deleted at the end of run, or in on_timer_removed if it is
    // dropped before running. It therefore has to be created with new and must not be deleted by
    // whoever posts it.
    explicit defails_s(std::string form_name) : form_name_(std::move(form_name)) {}
    void run() override {
        if (game_ui_port_c* port = ui()) port->open_form(nullptr, 0, "victory_details", form_name_.c_str());
        delete this;
    }
    void on_timer_removed() override { delete this; }

private:
    std::string form_name_;
};

// The current location's battle data when it is an arena (bound first when
// needed); null elsewhere.
location_arena_data_c* current_battle() {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    auto* arena = session != nullptr ? dynamic_cast<game_location_arena_c*>(session->current_location()) : nullptr;
    return arena != nullptr ? arena->battle_data() : nullptr;
}

// The battle screen as a form, for the tags it answers itself.
game_form_c* arena_form() {
    auto* game = dynamic_cast<UI_Game_c*>(ui());
    return game != nullptr ? dynamic_cast<game_form_c*>(game->get_arena_form()) : nullptr;
}

// Opens the battle statistics over the result dialog.
game_form_c* open_details(game_form_c& form) {
    game_ui_port_c* port = ui();
    if (port == nullptr) return nullptr;
    port->open_form(nullptr, 0, "victory_details", form.description_name());
    auto* game = dynamic_cast<UI_Game_c*>(port);
    // The opened form is read back as the active one and checked by name, so a different form on
    // top gives null instead of being altered by the caller.
    game_form_c* details = game != nullptr ? game->get_active_form() : nullptr;
    if (details == nullptr || std::string(details->description_name()) != "victory_details") return nullptr;
    return details;
}

// Entry k of the hero's experience table scaled by the difficulty's
// coefficient (double product, ties to even); recomputed at every search.
std::int32_t scaled_threshold(std::size_t k) {
    game_ui_port_c* port = ui();
    if (port == nullptr) return 0;
    const std::span<const std::int32_t> table = port->hero_exp_table();
    if (k >= table.size()) return 0;
    // A tie goes to the even neighbour under the default rounding mode: 250 * 1.25 is 312.5 and
    // becomes 312, while 150 * 1.25 is 187.5 and becomes 188.
    const double v = std::nearbyint(static_cast<double>(table[k]) * static_cast<double>(port->difficulty_factor()));
    // The clamp must precede the cast, since converting a double outside the 32-bit range is
    // undefined.
    return static_cast<std::int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

std::size_t threshold_count() {
    game_ui_port_c* port = ui();
    return port != nullptr ? port->hero_exp_table().size() : 0;
}

// The hero's level variable plus what the dialog counted.
std::string shown_level(std::int32_t gained) {
    // Without a hero or a "level" variable the text is the gained count alone.
    std::int64_t level = gained;
    if (logic_unit_c* hero = logic_hero_lu())
        if (const logic_var_c* var = hero->vars().find("level")) level += var->get_int(0);
    return std::to_string(std::clamp<std::int64_t>(level, INT32_MIN, INT32_MAX));
}

// Registers the processor as "vic" (the registry's reference keeps it; the
// form only hooks it) and opens the form with it.
template <class P>
void open_registered(game_ui_port_c& port, P* processor, const char* form) {
    port.register_info_container("vic", processor);
    // Has to follow the registration: this gives up the creator's reference, and without the
    // registry's own the processor could be gone before open_form gets it.
    processor->release();
    port.open_form(processor, 0, form, "");
}

}  // namespace result_local

// The battle is kept through its timer_subscriber_c base; on_close casts it back and skips the
// settling if that gives null.
lose_processing_c::lose_processing_c(const battle_armies_s& before, const battle_armies_s& after,
                                     location_arena_data_c* battle)
    : before_(before), after_(after), battle_(static_cast<servlib::timer_subscriber_c*>(battle)) {
    ignore_escape = false;
    ignore_enter = false;
    game_audio_port().play_theme("battle_defeat");
}

lose_processing_c::~lose_processing_c() = default;

// The order matters: frame_rebuilt creates the bar that update_exp_bar fills, and fill_loss_lines
// sets the losses that the refreshed texts read.
void lose_processing_c::start(game_form_c& form) {
    result_local::centre_dialog(form);
    frame_rebuilt(form);
    update_exp_bar();
    form_.set_target(&form);
    result_local::fill_loss_lines(form, before_, after_, losses_);
    form.refresh_queued_controls(form.frame);
}

// The old bar goes first, even if no new one can be made, so a null exp_bar_ means there is no bar
// and update_exp_bar does nothing.
void lose_processing_c::frame_rebuilt(game_form_c& form) {
    exp_bar_.reset();
    gui_frameobject_c* pos = form.find_control("progress_pos");
    if (pos == nullptr || dynamic_cast<game_form_dialog_c*>(&form) == nullptr || form.frame == nullptr) return;
    exp_bar_ = std::make_unique<gui_filler_c>(std::trunc(pos->x), std::trunc(pos->y), form.frame, 2,
                                              "lvl_progressbar02.png", "lvl_progressbar02.png", 1.0f, 0.0f);
}

void lose_processing_c::update_exp_bar() {
    if (exp_bar_ == nullptr) return;
    std::int32_t max = 0, value = 0;
    if (logic_unit_c* hero = logic_hero_lu()) {
        const std::int32_t experience = hero->item_count_by_name("experience");
        const std::int32_t limit = hero->item_limit_by_name("experience");
        std::int32_t threshold = 0;
        if (game_ui_port_c* port = result_local::ui())
            threshold = exp_table_level_threshold(port->hero_exp_table(), experience, port->difficulty_factor());
        // The bar covers the current level alone. With a threshold of 1000, a limit of 2000 and
        // 1300 experience, max is 1000 and value 300. The differences are taken in 64 bits and
        // clamped, so extreme values do not wrap.
        max = static_cast<std::int32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(limit) - threshold,
                                                                 INT32_MIN, INT32_MAX));
        value = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(experience) - threshold, INT32_MIN, INT32_MAX));
    }
    exp_bar_->set_progress(max, value);
}

// Returns true for the details button even when the statistics could not be opened.
bool lose_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    if (event != 14 || control == nullptr || std::string(control) != "button_details_open") return false;
    // The same statistics form serves both outcomes; after a defeat its bottom picture is
    // exchanged here, after a victory it is left as it is.
    if (game_form_c* details = result_local::open_details(form)) {
        auto* bottom = dynamic_cast<gui_picture_c*>(details->find_control("bottom"));
        // A details layout without its bottom picture is broken content:
        // the picture is skipped rather than the game stopped.
        if (bottom != nullptr) bottom->SetTextureByName("victory_bg-lose_bottom.png", true, false);
    }
    return true;
}

bool lose_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) return true;
    // A second close request (the form closing after the first) must not
    // settle the battle again.
    if (settled_) return true;
    // Set before settle_battle is called, so a close request raised during that call already finds
    // the battle marked as settled.
    settled_ = true;
    if (auto* battle = dynamic_cast<location_arena_data_c*>(battle_.get<servlib::timer_subscriber_c>())) battle->settle_battle(false, false);
    return true;
}

// The loss lines are asked first. An unknown tag, a missing hero or a missing level variable gives
// an empty text.
servlib::storage_wstr_t lose_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    std::string out;
    if (result_line_count_text(t, losses_, out)) return result_local::wide(out);
    logic_unit_c* hero = logic_hero_lu();
    if (t == "exp" && hero != nullptr) return result_local::wide(std::to_string(hero->item_count_by_name("experience")));
    if (t == "level" && hero != nullptr)
        if (const logic_var_c* level = hero->vars().find("level"))
            return result_local::wide(std::to_string(level->get_int(0)));
    return result_local::wide("");
}

std::string lose_processing_c::picture(const char* tag) {
    if (tag != nullptr && std::string(tag) == "_hero")
        if (auto* game = dynamic_cast<UI_Game_c*>(result_local::ui())) return game->get_hero_face(u"face", false);
    return {};
}

// Loads the scaled thresholds before start, so the run has them when it gets the experience held
// before the battle. They are computed once here; a later change of difficulty does not reach a
// bar already built.
exp_bar_animation_c::exp_bar_animation_c(win_arena_bouns_s* bonus) : bonus_(bonus) {
    const std::size_t n = result_local::threshold_count();
    for (std::size_t k = 0; k < n; ++k) run_.thresholds.push_back(result_local::scaled_threshold(k));
    run_.start(bonus_ != nullptr ? bonus_->exp_before : 0);
    run_.set_step(0);
    run_.animation_delay = 0.0;
    // The setting is divided by 1000: 1500 gives a delay of 1.5. Without the entry the delay stays
    // 0.
    if (const servlib::bp_str_t* delay = game_config().config_table().get_par(u"level_animation_start_delay"))
        run_.animation_delay = std::atof(ui_shell::narrow(delay->c_str()).c_str()) / 1000.0;
}

exp_bar_animation_c::~exp_bar_animation_c() = default;

// Replaces the step of 0 set in the constructor with one taken from the run's percent. Both owners
// of a bar call it at the end of their own constructors.
void exp_bar_animation_c::set_start_step() { run_.set_step(run_.percent()); }

void exp_bar_animation_c::create_exp_bar(game_form_c& form) {
    exp_bar_.reset();
    gui_frameobject_c* pos = form.find_control("progress_pos");
    if (pos == nullptr || dynamic_cast<game_form_dialog_c*>(&form) == nullptr || form.frame == nullptr) return;
    // The picture is chosen by whether the run is at the top when the bar is created.
    const char* picture = run_.at_top ? "lvl_progressbar02.png" : "lvl_progressbar02y.png";
    exp_bar_ = std::make_unique<gui_filler_c>(std::trunc(pos->x), std::trunc(pos->y), form.frame, 2, picture, picture,
                                              1.0f, 0.0f);
    // At the top the bar stands almost full, at 999 of 1000. Otherwise it starts empty and takt
    // sets the real progress once the run steps.
    if (run_.at_top) {
        exp_bar_->set_progress(1000, 999);
    } else {
        exp_bar_->set_progress(0, 0);
    }
    if (const servlib::block_par_c* arena = game_config().config_table().get_block(u"arenacommon"))
        if (const servlib::bp_str_t* sound = arena->get_par(u"level_step_sound"))
            exp_bar_->set_sound(ui_shell::narrow(sound->c_str()).c_str());
    // The overlay belongs to the frame it was made on: after a rebuild the
    // old one is gone with its frame and a new one is made.
    exp_overlay_ = nullptr;
    // Widened first, because the difference of two 32-bit thresholds may not fit into 32 bits.
    const std::int64_t span = static_cast<std::int64_t>(run_.next_threshold) - run_.prev_threshold;
    // Equal thresholds leave no share of a level to show: no overlay.
    if (run_.at_top || span <= 0 || run_.level_ups > 0) return;
    // Laid over the bar at the same position to mark the part of the level already held.
    exp_overlay_ = gui_picture_c::create(form.frame, "lvl_progressbar02.png", std::trunc(pos->x), std::trunc(pos->y), true,
                                     nullptr);
    if (exp_overlay_ == nullptr) return;
    exp_overlay_->picture_flags |= GUI_PICTURE_CUT_RIGHT;
    // With thresholds 1000 and 2000 and 1300 shown, the share is 0.3 and the overlay keeps 30
    // percent of its width. It uses the experience shown at this moment, so a rebuild during the
    // run marks the current state, not the starting one.
    const float share = (1.0f / static_cast<float>(span)) *
                        static_cast<float>(static_cast<std::int64_t>(run_.shown_experience) - run_.prev_threshold);
    exp_overlay_->size_to(share * exp_overlay_->w, exp_overlay_->h);
    exp_overlay_->gui_flags |= GUI_FRIGID;
}

void exp_bar_animation_c::takt(game_form_c* form) {
    // Without a bar the run does not advance either, so the "exp" and "level" texts keep their
    // last values.
    if (exp_bar_ == nullptr || bonus_ == nullptr) return;
    const double dt = g_core != nullptr ? g_core->frame_dt : 0.0;
    const std::int32_t remembered = run_.shown_experience;
    // Summed in 64 bits and held between 0 and the 32-bit maximum, so a large gain cannot wrap to
    // a negative target.
    const std::int32_t target = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        static_cast<std::int64_t>(bonus_->exp_before) + bonus_->exp_gained, 0, INT32_MAX));
    const level_bar_tick_s ticked = run_.tick(dt, target);
    if (ticked.stepped) exp_bar_->set_progress(run_.bar_span, run_.bar_value);
    // Past the first level the held experience no longer lies in the level shown.
    if (run_.level_ups > 0 && exp_overlay_ != nullptr) exp_overlay_->hide();
    if (form == nullptr) return;
    // Compared with the value from before the tick, so the text is queued on the frames that
    // change it and not on every frame.
    if (run_.shown_experience != remembered) result_local::queue_refresh(*form, "vic_exp");
    if (ticked.levelled) result_local::queue_refresh(*form, "vic_level");
}

bool exp_bar_animation_c::text(const std::string& tag, std::string& out) const {
    if (tag == "exp") {
        const std::int64_t after = bonus_ != nullptr ? static_cast<std::int64_t>(bonus_->exp_before) + bonus_->exp_gained
                                                     : run_.shown_experience;
        // Caps the shown number at the final one: if a step overshoots to 1260 while the battle
        // ends at 1250, the text says 1250. Without a bonus the cap equals the shown value and
        // changes nothing.
        out = std::to_string(std::min<std::int64_t>(run_.shown_experience, after));
        return true;
    }
    if (tag == "level") {
        out = result_local::shown_level(run_.level_ups);
        return true;
    }
    return false;
}

victory_processing_c::victory_processing_c(win_arena_bouns_s* bonus, location_arena_data_c* battle)
    : bar_(bonus), battle_(static_cast<servlib::timer_subscriber_c*>(battle)) {
    ignore_escape = false;
    ignore_enter = false;
    game_audio_port().play_theme("battle_victory");
    // The hero gets the experience here, before the form opens. The bar is not disturbed by this,
    // as it was set up from the bonus's own exp_before and counts up by itself.
    if (logic_unit_c* hero = logic_hero_lu(); hero != nullptr && bonus != nullptr) hero->add_experience(bonus->exp_gained);
    bar_.set_start_step();
}

victory_processing_c::~victory_processing_c() = default;

void victory_processing_c::start(game_form_c& form) {
    result_local::centre_dialog(form);
    frame_rebuilt(form);
    form_.set_target(&form);
    result_local::queue_refresh(form, "vic_exp");
    result_local::queue_refresh(form, "vic_level");
    // Has to come before the refresh and before the respawn offer, since both read losses_.
    // Without a bonus the losses are not filled here.
    if (win_arena_bouns_s* bonus = bar_.bonus())
        result_local::fill_loss_lines(form, bonus->armies_before, bonus->armies_after, losses_);
    form.refresh_queued_controls(form.frame);
    // A null battle is accepted: the offer then turns to the battle of the current arena.
    prepare_respawn_offer(losses_, dynamic_cast<location_arena_data_c*>(battle_.get<servlib::timer_subscriber_c>()));
    if (win_arena_bouns_s* bonus = bar_.bonus())
        strip_ = build_reward_strip(form, bonus->reward_unit.get(), reward_strip_style_s{true, 0.0f, 245.0f});
    if (game_config().fight_info && g_core != nullptr) g_core->post_deferred(new result_local::defails_s(form.description_name()));
}

void victory_processing_c::frame_rebuilt(game_form_c& form) { bar_.create_exp_bar(form); }

// takt accepts a null form: the bar still advances and the refresh requests are skipped.
void victory_processing_c::tick() { bar_.takt(form_.get<game_form_c>()); }

bool victory_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    if (event != 14 || control == nullptr || std::string(control) != "button_details_open") return false;
    result_local::open_details(form);
    return true;
}

bool victory_processing_c::on_close(close_reason_e reason) {
    // Destruction alone does not settle the battle, and a second close request finds settled_
    // already set.
    if (reason == close_destroyed || settled_) return true;
    settled_ = true;
    if (auto* battle = dynamic_cast<location_arena_data_c*>(battle_.get<servlib::timer_subscriber_c>()))
        battle->settle_battle(false, true);
    return true;
}

servlib::storage_wstr_t victory_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    std::string out;
    // Both helpers return true for a tag of their own even if the text is empty, so such a tag is
    // not tried against the cases below.
    if (result_line_count_text(t, losses_, out) || bar_.text(t, out)) return result_local::wide(out);
    if (t == "round") {
        // Read from the current location, not from battle_; outside an arena the text is empty.
        location_arena_data_c* battle = result_local::current_battle();
        return result_local::wide(battle != nullptr ? std::to_string(battle->round) : std::string());
    }
    // Passed on to the battle screen: "ar_en_x" asks it for the tag "ar_en" with "x" as the
    // argument, 6 being the length of the prefix. Without that screen the answer is empty.
    if (t.rfind("ar_en_", 0) == 0) {
        std::u16string answer;
        if (game_form_c* arena = result_local::arena_form())
            arena->get_tag_text(answer, nullptr, u"ar_en", ui_shell::widen(t.substr(6).c_str()));
        return servlib::storage_wstr_t(answer.c_str());
    }
    return result_local::wide("");
}

std::string victory_processing_c::picture(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (t == "_hero")
        if (auto* game = dynamic_cast<UI_Game_c*>(result_local::ui())) return game->get_hero_face(u"face", true);
    if (t == "_enemy_hero_image") {
        std::string face;
        // The battle screen supplies this picture; without it the name stays empty.
        if (game_form_c* arena = result_local::arena_form()) arena->get_tag_picture(face, "enemy_face");
        return face;
    }
    return {};
}

retreat_processing_c::retreat_processing_c(win_arena_bouns_s* bonus)
    : bar_(bonus), reward_(bonus), hero_(logic_hero_lu()) {
    ignore_escape = false;
    ignore_enter = false;
    // The reward is handed over when the dialog is destroyed, long after this constructor, so the
    // processor holds a reference of its own until its destructor.
    if (reward_ != nullptr) reward_->add_ref();
    bar_.set_start_step();
}

retreat_processing_c::~retreat_processing_c() {
    if (reward_ != nullptr) reward_->release();
}

void retreat_processing_c::start(game_form_c& form) {
    // Paired with the call in on_close that clears the same flag; a path that skips that one would
    // leave the game paused.
    if (game_ui_port_c* port = result_local::ui()) port->set_pause_flags(game_ui_port_c::kRetreatPause, true);
    result_local::centre_dialog(form);
    frame_rebuilt(form);
    form_.set_target(&form);
    result_local::queue_refresh(form, "vic_exp");
    result_local::queue_refresh(form, "vic_level");
    form.refresh_queued_controls(form.frame);
    // Same strip as after a victory, but without hints, with every entry shifted by -20 and the
    // base line at 260.
    if (reward_ != nullptr)
        strip_ = build_reward_strip(form, reward_->reward_unit.get(), reward_strip_style_s{false, -20.0f, 260.0f});
}

bool retreat_processing_c::on_close(close_reason_e reason) {
    // Unlike the other two dialogs, this one acts on close_destroyed and ignores other reasons.
    // given_ keeps the reward from being handed out twice.
    if (reason != close_destroyed || given_) return true;
    given_ = true;
    // The reward goes to the hero present when the dialog was created; if that one is gone or
    // replaced, it is not given. The null test is needed because two missing heroes would compare
    // equal.
    if (reward_ != nullptr && hero_.target != nullptr && hero_.target == logic_hero_lu()) reward_->give(true);
    // Lifted even if no reward was given, so the game does not stay paused.
    if (game_ui_port_c* port = result_local::ui()) port->set_pause_flags(game_ui_port_c::kRetreatPause, false);
    return true;
}

servlib::storage_wstr_t retreat_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    std::string out;
    // The bar answers "exp" and "level" first; "expmax" is the one tag added here.
    if (bar_.text(t, out)) return result_local::wide(out);
    if (t == "expmax") return result_local::wide(std::to_string(bar_.exp_next()));
    return result_local::wide("");
}

std::string retreat_processing_c::picture(const char* tag) {
    if (tag != nullptr && std::string(tag) == "_hero")
        if (auto* game = dynamic_cast<UI_Game_c*>(result_local::ui())) return game->get_hero_face(u"face", false);
    return {};
}

void UI_Game_c::open_retreat_dialog(interface_info_container_c* reward) {
    auto* bonus = dynamic_cast<win_arena_bouns_s*>(reward);
    // A reward of another type, or none, is left to the base class.
    if (bonus == nullptr) {
        game_ui_port_c::open_retreat_dialog(reward);
        return;
    }
    result_local::open_registered(*this, new retreat_processing_c(bonus), "retreat");
}

void result_dialogs_c::open_result(location_arena_data_c& data, const char* form, bool won, win_arena_bouns_s* bonus) {
    game_ui_port_c* port = result_local::ui();
    // Without a game UI there is no form to open, so the base port handles the result.
    if (port == nullptr) {
        battle_dialogs_port_c::open_result(data, form, won, bonus);
        return;
    }
    if (won) {
        result_local::open_registered(*port, new victory_processing_c(bonus, &data), form);
    } else {
        // A defeat takes the two army records straight from the battle data and does not use the
        // bonus.
        result_local::open_registered(*port, new lose_processing_c(data.armies_before, data.armies_after, &data), form);
    }
}

void install_result_dialogs(bool on) {
    // Static, because the port setter receives its address and the object has to outlive this
    // call.
    static result_dialogs_c dialogs;
    if (on) {
        set_battle_dialogs_port(&dialogs);
    } else if (&battle_dialogs_port() == &dialogs) {
        // Reached when this object is the one installed, so a port set from elsewhere stays in
        // place.
        set_battle_dialogs_port(nullptr);
    }
}
