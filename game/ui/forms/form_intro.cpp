/*
 * Plays a scripted sequence of named event blocks against the clock. The constructor runs the
 * "init" blocks at once and turns the "timeline" block into countdown jobs. From then on tick
 * passes the frame time to run_jobs, and a countdown that runs out calls run_event, which may
 * change a control, append a fade, start sound or music, or start the game. Countdown jobs hold an
 * index into event_names_, so that list must keep its order while jobs exist. sequence_ points
 * into the form's description, which has to stay valid as long as events can run.
 */
#include "game/ui/forms/form_intro.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_text.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "game/core/audio_port.h"
#include "game/core/module_core.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

std::u16string intro_value(const servlib::block_par_c& block, const char16_t* key, bool& present) {
    const servlib::bp_str_t* value = block.get_par(key);
    present = value != nullptr;
    return value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
}

// A decimal with an optional "-" and fraction; nothing for other text.
std::optional<float> intro_decimal(const std::u16string& text) {
    if (text.empty()) return std::nullopt;
    // The parser takes no sign, so the minus is stepped over here and put back at the return:
    // "-2.5" is parsed as 2.5 and comes back as -2.5.
    const bool negative = text[0] == u'-';
    double value = 0.0;
    if (!servlib::parse_unsigned_decimal_w(text.c_str() + (negative ? 1 : 0), value)) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return static_cast<float>(negative ? -value : value);
}

}  // namespace

// ---- jobs ---------------------------------------------------------------------------------

bool game_form_intro_c::job_evrun_c::step(game_form_intro_c& form, float elapsed) {
    // The event fires once the time drops below zero, not at zero. With 1.0 left and steps of 0.5
    // the values are 0.5, 0.0 and -0.5, so the third step fires it.
    remaining -= elapsed;
    if (remaining >= 0.0f) return false;
    remaining = 0.0f;
    // The event may append to jobs_ and make the vector reallocate. This job lives on the heap
    // behind its unique_ptr, so it stays valid until run_jobs erases it after the return.
    if (event < form.event_names_.size()) form.run_event(form.event_names_[event]);
    return true;
}

bool game_form_intro_c::job_alpha_c::step(game_form_intro_c& form, float elapsed) {
    if (remaining < 0.0f) return true;
    remaining -= elapsed;
    const bool done = remaining < 0.0f;
    // Without this clamp a long last frame would carry the opacity past the end value.
    if (done) remaining = 0.0f;
    // Fading from 1 to 0 over 2 seconds, inverse is 0.5; after 0.5 seconds 1.5 remain, so the
    // value is 0.75 and the alpha set is 191.
    const float value = end + (start - end) * remaining * inverse;
    // The control is looked up by name at each step instead of being held by pointer; if it is not
    // found, the fade still runs out its time.
    if (gui_frameobject_c* target = form.find_control(control.c_str()))
        target->set_alpha(static_cast<std::int32_t>(std::lround(value * 255.0f)));
    return done;
}

// ---- the form ------------------------------------------------------------------------------

game_form_intro_c::game_form_intro_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                     const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {
    sequence_ = description != nullptr ? description->get_block(u"sequence") : nullptr;
    if (sequence_ == nullptr) return;
    // Several "init" blocks may exist and run in entry order. They come before the timeline is
    // read, so they take effect even when there is none.
    for (const servlib::block_par_entry_c* e = sequence_->first_entry(); e != nullptr; e = e->next())
        if (e->block() != nullptr && std::u16string_view(e->name().c_str(), e->name().length()) == u"init")
            run_event(*e->block());
    const servlib::block_par_c* timeline = sequence_->get_block(u"timeline");
    if (timeline == nullptr) return;
    float offset = 0.0f;
    for (const servlib::block_par_entry_c* e = timeline->first_entry(); e != nullptr; e = e->next()) {
        const servlib::bp_str_t* value = e->value();
        if (value == nullptr) continue;
        const std::u16string event(value->c_str(), value->length());
        // The entry's name is the delay and its value is the event; a name that is no number
        // counts as 0.
        const float delay = intro_decimal(std::u16string(e->name().c_str(), e->name().length())).value_or(0.0f);
        // An event listed twice shares one name slot but still gets a job for each listing.
        auto found = std::find(event_names_.begin(), event_names_.end(), event);
        const std::size_t index = static_cast<std::size_t>(found - event_names_.begin());
        if (found == event_names_.end()) event_names_.push_back(event);
        // Delays count from the start of the intro, not from the previous entry. If an entry at 0
        // has a 3 second sound, a following entry at 1 fires after 4 seconds.
        jobs_.push_back(std::make_unique<job_evrun_c>(delay + offset, index));
        // A block's sound holds the later events back by its length.
        if (const servlib::block_par_c* block = sequence_->get_block(event.c_str())) {
            bool present = false;
            const std::u16string sound = intro_value(*block, u"sound", present);
            if (present && !sound.empty()) offset += std::max(0.0f, game_audio_port().sound_seconds(sound.c_str()));
        }
    }
}

game_form_intro_c::~game_form_intro_c() {
    if (frame != nullptr) super_frame_c::destroy(frame);
    frame = nullptr;
    stop_sounds();
}

// Mode 2 pauses the intro's own sounds and mode 3 passes false to let them go on. The theme music
// is not in sounds_, so it is not touched here.
void game_form_intro_c::activate(std::int32_t mode) {
    if (mode == 1 && frame != nullptr) frame->set_active(true);
    if (mode == 2 || mode == 3)
        for (game_sound_c* sound : sounds_) game_audio_port().pause_sound(sound, mode == 2);
    update_cursor(0);
}

void game_form_intro_c::tick() { run_jobs(g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f); }

void game_form_intro_c::run_jobs(float elapsed) {
    // An event may append fades: they take their first step in this pass.
    for (std::size_t i = 0; i < jobs_.size();) {
        // An index is used because a step may grow jobs_, which would invalidate an iterator.
        // After an erase the next job slides into slot i, so i must stay put or that job would
        // miss this pass.
        if (jobs_[i]->step(*this, elapsed))
            jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

// A name without a block does nothing, so a timeline entry may count down to no effect.
void game_form_intro_c::run_event(const std::u16string& name) {
    if (sequence_ == nullptr) return;
    if (const servlib::block_par_c* block = sequence_->get_block(name.c_str())) run_event(*block);
}

// Each key is optional. "alpha", "time" and "text" need a control found through "ctl", while
// "end", "sound" and "music" work without one.
void game_form_intro_c::run_event(const servlib::block_par_c& block) {
    bool present = false;
    const std::string control = ui_shell::narrow(intro_value(block, u"ctl", present));
    if (present)
        if (gui_frameobject_c* target = find_control(control.c_str())) {
            bool has_alpha = false, has_time = false;
            const std::u16string alpha = intro_value(block, u"alpha", has_alpha);
            const std::u16string time = intro_value(block, u"time", has_time);
            const float seconds = has_time ? intro_decimal(time).value_or(0.0f) : 0.0f;
            if (has_alpha) {
                if (seconds <= 0.0f) {
                    std::uint32_t value = 0;
                    // An instant change: text that does not parse leaves the opacity as it is, and
                    // values above 255 are capped.
                    if (servlib::wstr_to_uint(alpha.c_str(), value)) target->set_alpha(static_cast<std::int32_t>(std::min(value, 255u)));
                } else {
                    const float end = intro_decimal(alpha).value_or(0.0f) / 255.0f;
                    // The fade starts from the opacity the control has now, so it does not jump.
                    // An earlier fade on the same control is not cancelled; both step, and the
                    // later one in jobs_ writes last.
                    const float start = static_cast<float>(target->alpha()) / 255.0f;
                    jobs_.push_back(std::make_unique<job_alpha_c>(control, start, end, seconds));
                }
            }
            bool has_text = false;
            const std::u16string label = intro_value(block, u"text", has_text);
            if (has_text)
                if (auto* text = dynamic_cast<gui_text_c*>(target)) {
                    text->set_text(u"<label=" + label + u">");
                    text->refresh();
                }
        }
    bool has_end = false;
    // This comes before "sound" on purpose of order: start_game stops the sounds held so far, and
    // one named in the same block starts afterwards.
    if (intro_value(block, u"end", has_end) == u"1") start_game();
    bool has_sound = false;
    const std::u16string sound = intro_value(block, u"sound", has_sound);
    if (has_sound && !sound.empty())
        if (game_sound_c* playing = game_audio_port().play_sound(sound.c_str())) sounds_.push_back(playing);
    bool has_music = false;
    const std::u16string music = intro_value(block, u"music", has_music);
    if (has_music) {
        // An empty theme fades the music out (an empty playlist would pause it).
        if (music.empty())
            game_audio_port().stop_music(0.5f);
        else
            game_audio_port().play_theme(ui_shell::narrow(music).c_str());
    }
}

bool game_form_intro_c::is_checkpoint(std::size_t event) const {
    if (sequence_ == nullptr || event >= event_names_.size()) return false;
    const servlib::block_par_c* block = sequence_->get_block(event_names_[event].c_str());
    bool present = false;
    return block != nullptr && intro_value(*block, u"checkpoint", present) == u"1";
}

void game_form_intro_c::continue_intro() {
    // The sounds belong to the stretch being skipped, so they stop even if no checkpoint is found.
    stop_sounds();
    float nearest = std::numeric_limits<float>::infinity();
    for (const auto& job : jobs_)
        if (auto* run = dynamic_cast<job_evrun_c*>(job.get()); run != nullptr && is_checkpoint(run->event))
            nearest = std::min(nearest, run->remaining);
    if (!std::isfinite(nearest)) {
        start_game();
        return;
    }
    // Shifting every countdown keeps their spacing. With 1, 4 and 6 seconds left and the
    // checkpoint at 4, they become -3, 0 and 2: the next pass with time in it runs the first two
    // in list order. Fades are not shifted and go on at their own pace.
    for (const auto& job : jobs_)
        if (auto* run = dynamic_cast<job_evrun_c*>(job.get())) run->remaining -= nearest;
}

// The form is not closed here and its jobs stay in place; the Escape path calls close_self itself.
void game_form_intro_c::start_game() {
    front_screen::post_game_start(pending_start_);
    stop_sounds();
}

// The form owns these handles: they stay in the list, even after a sound has played out, until
// they are destroyed here.
void game_form_intro_c::stop_sounds() {
    for (game_sound_c* sound : sounds_) game_audio_port().destroy_sound(sound);
    sounds_.clear();
}

bool game_form_intro_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    // Escape counts on the press; its release goes on to the frame like other keys.
    if (down && scan_code == kScanEscape) {
        start_game();
        close_self();
        return true;
    }
    return route_to_frame(down, virtual_key);
}

bool game_form_intro_c::frame_event(control_events_e event, const char* control) {
    // A std::string must not be built from null, so an event without a control gets an empty name
    // and falls through to false.
    const std::string name = control != nullptr ? control : "";
    if (name == "intro_skip") {
        if (event == GUI_EVENT_CLICK) start_game();
        return true;
    }
    if (name == "intro_continue") {
        if (event == GUI_EVENT_CLICK) continue_intro();
        return true;
    }
    return false;
}

namespace form_intro_impl {

game_form_c* make_intro(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description) {
    return new game_form_intro_c(processor, name, kind, param, description);
}

}  // namespace form_intro_impl

void register_intro_form() { game_form_registry::set_factory("game_intro", &form_intro_impl::make_intro); }
