/*
 * Opens SDL's default playback device and feeds it from dsoundPull. SDL calls pullBlock from its
 * audio thread for each block, and pullBlock passes on the rate stored at installation. The
 * SdlOutput handed to dsoundSetOutput holds the device id, and its stop closes the device and
 * gives back the audio subsystem.
 */
#include "platform/dsound_sdl/sdl_output.h"

#include "platform/dsound/dsound.h"

#include <SDL.h>

#include <memory>

namespace platform {

namespace {

class SdlOutput final : public DSoundOutput {
public:
    SdlOutput(SDL_AudioDeviceID device, int rate) : device_(device), rate_(rate) {}
    ~SdlOutput() override { stop(); }
    void stop() override {
        // Zero marks a closed device, so stop followed by the destructor quits the subsystem once.
        if (device_ == 0) return;
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        device_ = 0;
    }
    int rate() const { return rate_; }

private:
    SDL_AudioDeviceID device_;
    int rate_;
};

void pullBlock(void* user, Uint8* stream, int bytes) {
    const int rate = *static_cast<int*>(user);
    // A frame is two floats, 8 bytes: 2048 bytes make 256 frames.
    dsoundPull(reinterpret_cast<float*>(stream), static_cast<std::uint32_t>(bytes / (2 * sizeof(float))),
               static_cast<std::uint32_t>(rate));
}

int g_sdlOutputRate = 0;

}  // namespace

bool installDsoundSdlOutput() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 256;
    want.callback = &pullBlock;
    want.userdata = &g_sdlOutputRate;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    // The device opens paused, so the rate is in place before the first pullBlock reads it.
    g_sdlOutputRate = have.freq;
    dsoundSetOutput(std::make_unique<SdlOutput>(device, have.freq));
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void uninstallDsoundSdlOutput() { dsoundSetOutput(nullptr); }

}  // namespace platform
