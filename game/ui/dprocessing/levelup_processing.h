// The level-up dialog's processor ("level_up", registered as the info
// container "lvu"). Hero mode: the level-up script lists the new level's
// bonuses (Levelup.add), some tied to the alternative picked with "b_1" or
// "b_2"; confirming applies the fixed ones and the picked one's once,
// records the pick at the front of the game variable "herolups" and
// schedules the next step of the level-up queue. A processor destroyed
// unconfirmed deletes its next step, so the queue does not advance.
//
// Spirit mode ("pet_level_up"; the pet counts as the spirit "pet"): three
// upgrades of the spirit's abilities are offered on "b_1".."b_3", drawn
// reproducibly for the spirit, its new level and the session; confirming
// raises the spirit's level and applies the chosen upgrade.
//
// The registry's reference owns it: the form only hooks it.
#pragma once

#include "engine/servlib/maths/timer.h"
#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"
#include "game/logic/levelup_bonus.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class gui_picture_c;
class logic_unit_c;

// One offered spirit upgrade: the option text split at its first '.', and
// the parameter folders before ("ability") and after ("ability.upgrade")
// the upgrade, inside the processor's parameters (null when absent).
struct levelup_option {
    std::string ability;
    std::string upgrade;
    const servlib::storage_folder_c* old_parameters = nullptr;
    const servlib::storage_folder_c* new_parameters = nullptr;
};

// The draw's generator state for a spirit reaching a level in a session:
// the crc of (level LE32, the name's bytes, hash(session seed) LE32),
// spread.
std::uint32_t levelup_option_seed(std::int32_t level, std::string_view spirit, std::uint32_t session_seed);
// Four options or more: the first three places filled by a partial
// Fisher-Yates shuffle drawn from the state (place 1 untouched when
// keep_first).
void levelup_draw_options(std::vector<std::string>& options, std::uint32_t state, bool keep_first);
// An upgrade label's parameter references made specific to one option:
// "<lvu=old." -> "<lvu=" prefix ".old.", "<lvu=new." likewise.
std::u16string levelup_rewrite_lvu(std::u16string text, std::u16string_view prefix);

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

    bool on_close(close_reason_e reason) override;
    void start(game_form_c& form) override;
    void tick() override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    // What the choice buttons' listeners do: takes the choice, enables
    // "b_ok" and shows the own button held, the other released.
    void choose(std::int32_t choice, const char* own, const char* other);
    // The three-button listeners' answer: choice index + 1, "b_ok" enabled,
    // the own button held and showing its pressed face, the others released.
    void choose_of_three(std::int32_t index);
    // Centres the text control vertically in the picture control.
    void align_text_in_rect(const char* text, const char* rect);
    // "lvu_" + key: its text with nested labels expanded and its parameter
    // references made the option's (prefix); a missing label logs and shows
    // its name.
    std::u16string upgrade_text(const std::string& key, std::string_view prefix) const;

    std::int32_t choice() const { return choice_; }
    bool applied() const { return applied_; }
    double elapsed() const { return elapsed_; }
    const levelup_bonus_list& bonuses() const { return bonuses_; }
    // Empties the bonus list once its bonuses were given.
    void clear_bonuses() { bonuses_.clear(); }
    bool hero_mode() const { return spirit_.empty(); }
    const std::array<levelup_option, 3>& options() const { return options_; }
    const std::vector<std::string>& log_lines() const { return log_; }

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
    servlib::storage_folder_c parameters_{"params"};
    std::array<levelup_option, 3> options_;
    std::int32_t choice_ = kNoChoice;
    bool applied_ = false;
    std::vector<std::string> log_;

    void log(const char* format, ...);
    void prepare_spirit();
    void apply_spirit(logic_unit_c& hero, close_reason_e reason);
    servlib::storage_wstr_t spirit_text(const std::string& tag) const;
    std::string spirit_picture(const std::string& tag) const;
};
