// The battle-result dialogs' processors and the opener the battle end
// reaches through its dialogs port. lose_processing_c serves "lose_few" /
// "lose_many" (registered as "vic"): the loss lines of both sides, the
// hero's experience bar, the details button; any ordinary close settles the
// battle as a defeat once.
#pragma once

#include "game/ui/forms/level_bar_run.h"
#include "engine/servlib/memory/hook.h"
#include "game/arena/battle_end.h"
#include "game/arena/win_bonus.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class gui_filler_c;
class gui_frameobject_c;
class gui_picture_c;
class location_arena_data_c;
class logic_unit_c;

// The reward strip under a result dialog's "top": up to three of the reward
// unit's possessions, each in an inventory slot picture (scrolls and
// counters bare), centred in a 227-unit band 381 units right of "top",
// bottom-aligned, amounts above 1 written under them. The victory dialog
// gives hints and places entries side by side; the retreat notice starts
// each entry 20 units left of where the one before ended and sits lower.
struct reward_strip_style_s {
    bool hints = true;
    float shift = 0.0f;
    float base_y = 245.0f;
};
struct reward_strip_entry_s {
    gui_frameobject_c* control;  // owned by "top"'s chain
    float x, y;
    gui_frameobject_c* amount;   // null for an amount of 1
};
std::vector<reward_strip_entry_s> build_reward_strip(game_form_c& form, logic_unit_c* unit,
                                                     const reward_strip_style_s& style);

// "hero_u"/"enemy_u" + n: the count of line n of the hero's or the enemy's
// side, empty for 0 or a number outside 1..10 (or not one or two decimal
// digits); false for a tag of neither prefix.
bool result_line_count_text(const std::string& tag, const battle_losses_s& losses, std::string& out);

class lose_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    // battle: the battle data to settle on close (weak; none: nothing).
    lose_processing_c(const battle_armies_s& before, const battle_armies_s& after, location_arena_data_c* battle);
    ~lose_processing_c() override;

    void start(game_form_c& form) override;
    void frame_rebuilt(game_form_c& form) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    bool on_close(close_reason_e reason) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    // The bar from the hero's experience within its current level.
    void update_exp_bar();

    const battle_losses_s& losses() const { return losses_; }
    gui_filler_c* exp_bar() const { return exp_bar_.get(); }
    bool settled() const { return settled_; }

private:
    servlib::hook_s form_;
    battle_armies_s before_;
    battle_armies_s after_;
    battle_losses_s losses_;
    std::unique_ptr<gui_filler_c> exp_bar_;
    servlib::hook_s battle_;
    bool settled_ = false;
};

// The experience bar the victory and retreat dialogs share: from the
// experience before the reward to the experience after it, one percent of
// the level per step, counting the thresholds passed. The record is not
// owned (the registry's "bns" keeps it).
class exp_bar_animation_c {
public:
    static constexpr double kStepSeconds = level_bar_run_s::kStep;

    explicit exp_bar_animation_c(win_arena_bouns_s* bonus);
    ~exp_bar_animation_c();
    // The step counter from the share of the level already held (after the
    // owner granted what it grants).
    void set_start_step();
    // A new bar at "progress_pos" of a dialog form (none elsewhere).
    void create_exp_bar(game_form_c& form);
    // One frame: waits out the start delay, then steps; queues "vic_exp" /
    // "vic_level" on the form when they change.
    void takt(game_form_c* form);
    // "exp" and "level"; false for any other tag.
    bool text(const std::string& tag, std::string& out) const;

    win_arena_bouns_s* bonus() const { return bonus_; }
    gui_filler_c* exp_bar() const { return exp_bar_.get(); }
    // The picture over the bar that shows the share of the level held
    // before the reward (owned by the form's frame; null when none).
    gui_picture_c* exp_overlay() const { return exp_overlay_; }
    std::int32_t exp_shown() const { return run_.shown_experience; }
    std::int32_t levels_gained() const { return run_.level_ups; }
    std::int32_t exp_next() const { return run_.next_threshold; }
    std::int32_t exp_prev() const { return run_.prev_threshold; }
    // Seconds still to wait before the first step (negative once waited).
    double start_delay() const { return run_.animation_delay; }
    // The run has reached its target or no threshold lies above it.
    bool exp_done() const { return run_.at_top; }
    // The step within the current level, in percent of its span.
    std::int32_t exp_step() const { return run_.step(); }
    double step_timer() const { return run_.step_timer; }

private:
    win_arena_bouns_s* bonus_ = nullptr;
    std::unique_ptr<gui_filler_c> exp_bar_;
    gui_picture_c* exp_overlay_ = nullptr;
    level_bar_run_s run_;
};

// The won battle's dialog ("victory_few"/"victory_many", registered as
// "vic"): grants the battle's experience when made, lists the loss lines,
// animates the hero's experience bar from the experience before the battle
// to the experience after it, counting the levels passed, and settles the
// battle as a victory on the first close request. The reward record stays
// the registry's ("bns").
class victory_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    // battle: the battle data to settle on close (weak; none: nothing).
    victory_processing_c(win_arena_bouns_s* bonus, location_arena_data_c* battle);
    ~victory_processing_c() override;

    void start(game_form_c& form) override;
    void frame_rebuilt(game_form_c& form) override;
    void tick() override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    bool on_close(close_reason_e reason) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    const battle_losses_s& losses() const { return losses_; }
    const exp_bar_animation_c& bar() const { return bar_; }
    bool settled() const { return settled_; }
    const std::vector<reward_strip_entry_s>& strip() const { return strip_; }

private:
    servlib::hook_s form_;
    battle_losses_s losses_;
    exp_bar_animation_c bar_;
    std::vector<reward_strip_entry_s> strip_;
    servlib::hook_s battle_;
    bool settled_ = false;
};

// The retreat notice ("retreat", registered as "vic"): pauses the game
// while open, animates the shared experience bar and hands the reward over
// (with its experience) once, when its form goes, also when the form failed
// to open.
class retreat_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    explicit retreat_processing_c(win_arena_bouns_s* bonus);
    ~retreat_processing_c() override;

    void start(game_form_c& form) override;
    void frame_rebuilt(game_form_c& form) override { bar_.create_exp_bar(form); }
    void tick() override { bar_.takt(form_.get<game_form_c>()); }
    bool on_close(close_reason_e reason) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    const exp_bar_animation_c& bar() const { return bar_; }
    bool given() const { return given_; }
    const std::vector<reward_strip_entry_s>& strip() const { return strip_; }

private:
    servlib::hook_s form_;
    exp_bar_animation_c bar_;
    std::vector<reward_strip_entry_s> strip_;
    // The record is referenced (it may leave the registry before the form
    // goes); the hero it pays is the one of the dialog's start, hooked, so a
    // load that tears the form down pays no other hero.
    win_arena_bouns_s* reward_ = nullptr;
    servlib::hook_s hero_;
    bool given_ = false;
};

// The game UI's result-dialog opener: a lost battle opens its form with a
// lose_processing_c, a won one with a victory_processing_c, each
// registered as "vic".
class result_dialogs_c final : public battle_dialogs_port_c {
public:
    void open_result(location_arena_data_c& data, const char* form, bool won, win_arena_bouns_s* bonus) override;
};
// Installs (or, with false, withdraws) the game UI's opener.
void install_result_dialogs(bool on);
