// Short screen decorations of a form: a named effect of the "effects" block
// of config.txt is a particle effect at a point of the form's frame and a
// sound, started at once or after the effect's "delay". Effects started
// under a tag can be asked for and removed; the delayed ones wait on the
// core's real-time countdowns and do nothing once their form or frame has
// gone.
//
// (Other places call show_effect play.)
#pragma once

#include "engine/servlib/maths/timer.h"
#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class game_form_c;
class gui_frame_c;
class gui_particle_c;

namespace servlib {
class block_par_c;
}

class form_effect_manager_c : public servlib::hook_target_c {
public:
    // One effect waiting for its start: built with the frame, the point
    // (GUI units), the effect's name and its tag (null: none); it reads the
    // effect's "delay" (negative: 0) and subscribes to the core's real-time
    // countdowns. When the countdown runs out and both the form it was
    // handed to and the frame still live, the form's manager shows it; the
    // manager then deletes it.
    class delayed_effect_c : public servlib::timer_subscriber_c {
    public:
        delayed_effect_c(gui_frame_c* frame, float x, float y, const std::u16string& name, const char* tag);
        ~delayed_effect_c() override;
        delayed_effect_c(const delayed_effect_c&) = delete;
        delayed_effect_c& operator=(const delayed_effect_c&) = delete;

        void on_timer(std::uint32_t id) override;

        servlib::hook_s form;   // set by add_effect
        servlib::hook_s frame;
        float x = 0.0f, y = 0.0f;
        std::u16string name;
        std::string tag;
        // The delay read (seconds, never negative).
        double delay = 0.0;
    };

    // A running tagged effect.
    struct active_s {
        std::string tag;
        gui_particle_c* control = nullptr;
    };

    explicit form_effect_manager_c(game_form_c* owner);
    // clear; the running effects' controls belong to their frames.
    ~form_effect_manager_c() override;
    form_effect_manager_c(const form_effect_manager_c&) = delete;
    form_effect_manager_c& operator=(const form_effect_manager_c&) = delete;

    // Takes the effect, links it to this manager's form and keeps it until
    // it fires or clear runs.
    void add_effect(std::unique_ptr<delayed_effect_c> effect);
    // Starts the named effect at once at the point of the frame; a tagged
    // effect already running under its tag is not started twice.
    void show_effect(gui_frame_c* frame, const std::u16string& name, float x, float y, const char* tag);
    bool has_effect(const char* tag) const;
    // Stops and deletes every running effect of the tag.
    void remove_effect(gui_frame_c* frame, const char* tag);
    // Cancels every delayed effect.
    void clear();

    game_form_c* form() const { return form_; }
    std::size_t delayed_count() const { return delayed_.size(); }
    const std::vector<std::unique_ptr<delayed_effect_c>>& delayed() const { return delayed_; }
    const std::vector<active_s>& active() const { return active_; }

    // The effect's block under "effects" of config.txt, or null.
    static const servlib::block_par_c* find_description(const std::u16string& name);

    // A fired effect hands itself back to be deleted.
    void forget_delayed(delayed_effect_c* effect);
    // A tagged effect's control is being deleted by its frame.
    void forget_control(gui_particle_c* control);

private:
    std::vector<std::unique_ptr<delayed_effect_c>> delayed_;
    game_form_c* form_ = nullptr;
    std::vector<active_s> active_;
};

// The form's manager, made on first use for forms built without one.
form_effect_manager_c& form_effects(game_form_c& form);

// A form's screen effect (the game UI installs it as the forms' screen-effect
// player): the named effect, delayed by its "delay", at the centre of the
// named control of the form's frame; nothing without a frame, effect
// manager or such a control.
void play_form_screen_effect(game_form_c& form, const char* effect, const char* control);
