// What the sound tests share: sound_files.h (a log capture, a temporary
// current folder, WAV files written by the tests) and the OpenAL back-end
// installed over a loopback device that renders without real time.
#pragma once

#include "engine/sound/manager.h"
#include "engine/sound/openal/openal_backend.h"
#include "tests/engine/sound/sound_files.h"

#include <AL/alext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace soundtest {

constexpr ALCint kRate = 48000;

// Installs the OpenAL back-end over a loopback device (stereo float at
// 48 kHz) and starts the library; shuts both down at the end.
class Loopback {
public:
    explicit Loopback(bool start = true) {
        sound::openal::Options options;
        options.openDevice = [](std::vector<ALCint>& attributes) -> ALCdevice* {
            auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
                alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
            if (open == nullptr) return nullptr;
            attributes = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                          ALC_FREQUENCY, kRate};
            return open(nullptr);
        };
        sound::openal::install(options);
        if (start) {
            EXPECT_TRUE(sound::Manager::init());
        }
    }
    ~Loopback() {
        sound::Manager::shutdown();
        sound::openal::uninstall();
    }
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    // Renders the frames (interleaved left, right).
    static std::vector<float> render(std::uint32_t frames) {
        std::vector<float> out(static_cast<std::size_t>(frames) * 2, 0.0f);
        auto renderSamples =
            reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        ALCdevice* device = sound::openal::state().device;
        if (renderSamples != nullptr && device != nullptr)
            renderSamples(device, out.data(), static_cast<ALCsizei>(frames));
        return out;
    }
    static std::uint32_t frames(float seconds) { return static_cast<std::uint32_t>(std::lround(seconds * kRate)); }
};

// Root mean square of one channel (0 left, 1 right) or of both (−1).
inline double rms(const std::vector<float>& frames, int channel = -1) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (channel >= 0 && static_cast<int>(i % 2) != channel) continue;
        sum += static_cast<double>(frames[i]) * frames[i];
        ++n;
    }
    return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

}  // namespace soundtest
