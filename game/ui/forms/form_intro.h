// The intro ("game_intro"): a timeline of events read from the form's own
// description ("sequence"): fades, texts, sounds, music and the end that
// starts the new game. Continue jumps to the nearer checkpoint, Escape and
// "intro_skip" start the game at once (Escape also closes the intro).
#pragma once

#include "game/ui/forms/form_generic.h"

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class game_sound_c;

class game_form_intro_c final : public game_form_generic_c {
public:
    class job_c {
    public:
        virtual ~job_c() = default;
        // True when the job is done (it is then deleted).
        virtual bool step(game_form_intro_c& form, float elapsed) = 0;
    };
    // Runs an event block when its time has passed.
    class job_evrun_c final : public job_c {
    public:
        job_evrun_c(float remaining, std::size_t event) : remaining(remaining), event(event) {}
        bool step(game_form_intro_c& form, float elapsed) override;
        float remaining;
        std::size_t event;
    };
    // Fades a control's opacity linearly.
    class job_alpha_c final : public job_c {
    public:
        job_alpha_c(std::string control, float start, float end, float duration)
            : remaining(duration), control(std::move(control)), start(start), end(end),
              inverse(duration > 0.0f ? 1.0f / duration : 0.0f) {}
        bool step(game_form_intro_c& form, float elapsed) override;
        float remaining;
        std::string control;
        float start, end, inverse;
    };

    game_form_intro_c(form_custom_processing_c* processor, const char* name, const char* kind,
                      const std::string& param, const servlib::block_par_c* description);
    ~game_form_intro_c() override;

    void activate(std::int32_t mode) override;
    void tick() override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    bool hover() override { return frame != nullptr && frame->update_hover(); }
    void get_tag_picture(std::string& result, const char*) override { result.clear(); }
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    // Advances every job by the seconds (the tick uses the core's frame time).
    void run_jobs(float elapsed);
    void run_event(const servlib::block_par_c& block);
    void run_event(const std::u16string& name);
    // Jumps to the nearer pending checkpoint; none: starts the game.
    void continue_intro();
    // Posts the game start (once) and stops the intro's sounds.
    void start_game();

    const std::vector<std::unique_ptr<job_c>>& jobs() const { return jobs_; }
    const std::vector<std::u16string>& event_names() const { return event_names_; }
    bool start_pending() const { return pending_start_.target != nullptr; }
    std::size_t sounds_playing() const { return sounds_.size(); }

private:
    bool is_checkpoint(std::size_t event) const;
    void stop_sounds();

    const servlib::block_par_c* sequence_ = nullptr;
    std::vector<std::u16string> event_names_;
    std::vector<std::unique_ptr<job_c>> jobs_;
    std::vector<game_sound_c*> sounds_;
    servlib::hook_s pending_start_;
};

// Fills the registry slot of "game_intro".
void register_intro_form();
