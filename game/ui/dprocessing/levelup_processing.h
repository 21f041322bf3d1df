// The level-up dialog's processor ("level_up", registered as the info
// container "lvu"). Hero mode: the level-up script lists the new level's
// bonuses (Levelup.add), some tied to the alternative picked with "b_1" or
// "b_2"; confirming applies the fixed ones and the picked one's once,
// records the pick at the front of the game variable "herolups" and
// schedules the next step of the level-up queue. A processor destroyed
// unconfirmed deletes its next step, so the queue does not advance.
//
// The registry's reference owns it: the form only hooks it.
#pragma once

#include "engine/servlib/maths/timer.h"
#include "engine/servlib/memory/hook.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"
#include "game/logic/levelup_bonus.h"

#include <cstdint>
#include <memory>
#include <string>

class gui_picture_c;

class levelup_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    static constexpr float kCountUpSeconds = 1.5f;
    static constexpr std::int32_t kNoChoice = 4;

    // An empty spirit name: the hero's level-up (its bonuses are collected
    // now). The next step runs delay + 0.001 s after the confirmation.
    levelup_processing_c(const std::string& spirit, float delay, std::unique_ptr<servlib::timer_subscriber_c> next,
                         std::int32_t next_id);
    ~levelup_processing_c() override;

    // Runs the script named by config.txt's "levelup_script" (default
    // "calc_levelup") with the hero as the Logic context and the list on the
    // "Levelup" stack; a failing script keeps what it added before.
    static levelup_bonus_list collect_bonuses();

    bool on_close(std::int32_t reason) override;
    void start(game_form_c& form) override;
    void tick() override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    // What the choice buttons' listeners do: takes the choice, enables
    // "b_ok" and shows the own button held, the other released.
    void choose(std::int32_t choice, const char* own, const char* other);

    std::int32_t choice() const { return choice_; }
    bool applied() const { return applied_; }
    double elapsed() const { return elapsed_; }
    const levelup_bonus_list& bonuses() const { return bonuses_; }
    bool hero_mode() const { return spirit_.empty(); }

private:
    servlib::hook_s form_;
    float next_delay_ = 0.0f;
    servlib::hook_s next_;  // owned while set
    std::int32_t next_id_ = 0;
    levelup_bonus_list bonuses_;
    double elapsed_ = 0.0;
    gui_picture_c* runes_ = nullptr;  // owned by the frame
    gui_picture_c* frame_animation_ = nullptr;
    std::string spirit_;
    std::int32_t choice_ = kNoChoice;
    bool applied_ = false;
};
