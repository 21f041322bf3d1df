// The intro's "sequence" block on arbitrary UTF-16 text, read by the intro
// form without a layout: every pending event names one of the form's event
// blocks, stepping and continuing never run an event out of range, and
// every sound the intro starts is stopped by the time the form goes.
#include "engine/servlib/storage/blockpar.h"
#include "game/core/audio_port.h"
#include "game/ui/forms/form_intro.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Sounds with a length taken from the name's first unit, counted live.
class intro_fuzz_audio_c final : public game_audio_port_c {
public:
    game_sound_c* play_sound(const char16_t*) override {
        ++live;
        return reinterpret_cast<game_sound_c*>(&handle);
    }
    void destroy_sound(game_sound_c*) override { --live; }
    float sound_seconds(const char16_t* file) override { return file[0] == 0 ? 0.0f : static_cast<float>(file[0] % 7); }
    int live = 0;
    int handle = 0;
};

void intro_fuzz_check(const game_form_intro_c& intro) {
    for (const auto& job : intro.jobs())
        if (const auto* run = dynamic_cast<const game_form_intro_c::job_evrun_c*>(job.get()))
            if (run->event >= intro.event_names().size() || std::isnan(run->remaining)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text = u"sequence {\n";
    for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    text += u"\n}\n";
    servlib::block_par_c description;
    description.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);

    static intro_fuzz_audio_c audio;
    audio.live = 0;
    set_game_audio_port(&audio);
    {
        game_form_intro_c intro(nullptr, "game_intro", "game_intro", "", &description);
        intro_fuzz_check(intro);
        for (const float step : {0.0f, 0.5f, 3.0f}) {
            intro.run_jobs(step);
            intro_fuzz_check(intro);
        }
        intro.continue_intro();
        intro_fuzz_check(intro);
        intro.run_jobs(100.0f);
        intro.continue_intro();
        intro_fuzz_check(intro);
    }
    set_game_audio_port(nullptr);
    if (audio.live != 0) std::abort();
    return 0;
}
