// The OpenAL back-end of the sound library: the only library that links
// OpenAL. install() makes sound::Manager::init construct the OpenAL manager;
// the options let tests open a loopback device and replace the EFX resolver.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <functional>
#include <vector>

namespace sound {
class Channel;
}

namespace sound::openal {

struct Options {
    // Opens the device and adds the context attributes it needs (pairs, no
    // terminator). Default: alcOpenDevice(nullptr), no attributes.
    std::function<ALCdevice*(std::vector<ALCint>& attributes)> openDevice;
    // Resolves an EFX entry point by name. Default: alGetProcAddress.
    std::function<void*(const char* name)> resolve;
};

void install(Options options = {});
void uninstall();

// The manager's OpenAL state, for checks: null names when not initialised.
struct State {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    int effectCount = 0;
    int filterCount = 0;
    int slotCount = 0;
    ALuint effects[4] = {};
    ALuint slots[4] = {};
    int maxSends = 0;
};
State state();
// The source of a channel made by the OpenAL manager (0 for another kind).
ALuint sourceOf(const Channel* channel);

}  // namespace sound::openal
