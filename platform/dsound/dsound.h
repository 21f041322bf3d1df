// DirectSound 8 as the media layer uses it, written for this platform:
// looping secondary buffers used as rings (PCM 16-bit), their play cursors,
// Lock/Unlock in two regions, volume in hundredths of a decibel. The buffers
// are mixed by the device's own mixer into an output: by default the
// headless one, which advances the play cursors by the one clock (see
// platform/win/clock.h) and records what each buffer played; a sound-card
// output (platform_dsound_sdl) pulls the mix instead.
#pragma once

#include "platform/win/win_types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;
constexpr DWORD DSBCAPS_LOCDEFER = 0x40000;
constexpr DWORD DSBPLAY_LOOPING = 0x1;
constexpr DWORD DSBSTATUS_PLAYING = 0x1;
constexpr DWORD DSBSTATUS_LOOPING = 0x4;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;
constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);

struct WAVEFORMATEX {
    WORD wFormatTag = 0;
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    DWORD nAvgBytesPerSec = 0;
    WORD nBlockAlign = 0;
    WORD wBitsPerSample = 0;
    WORD cbSize = 0;
};

struct DSBUFFERDESC {
    DWORD dwSize = sizeof(DSBUFFERDESC);
    DWORD dwFlags = 0;
    DWORD dwBufferBytes = 0;
    DWORD dwReserved = 0;
    const WAVEFORMATEX* lpwfxFormat = nullptr;
};

// The interfaces QueryInterface knows.
enum class DSoundInterface { Buffer, Buffer8 };

class DirectSoundDevice;

// One secondary buffer. IDirectSoundBuffer and IDirectSoundBuffer8 are the
// same object here: QueryInterface hands it back with a new reference.
class IDirectSoundBuffer8 {
public:
    ULONG AddRef();
    ULONG Release();
    HRESULT QueryInterface(DSoundInterface which, void** out);
    // One or two regions (the second when the range wraps).
    HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second, DWORD* secondBytes,
                 DWORD flags);
    HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes);
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags);
    HRESULT Stop();
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write);
    HRESULT GetStatus(DWORD* status);
    HRESULT SetVolume(LONG hundredthsOfDb);
    HRESULT GetVolume(LONG* hundredthsOfDb);

    // The stand-in's own: what the buffer played (samples after the volume,
    // interleaved), when the device records.
    std::vector<std::int16_t> takeRecorded();
    const WAVEFORMATEX& format() const { return format_; }

private:
    friend class DirectSoundDevice;
    IDirectSoundBuffer8(const WAVEFORMATEX& format, DWORD bytes);
    // Plays frames: mixes them into out (when given, interleaved at the
    // buffer's own rate and channels) and records them; the cursor moves on.
    void playFrames(std::uint32_t frames, float* out);

    WAVEFORMATEX format_;
    std::vector<std::uint8_t> ring_;
    ULONG refs_ = 1;
    std::uint32_t cursor_ = 0;  // bytes
    bool playing_ = false;
    bool looping_ = false;
    LONG volume_ = 0;
    std::uint64_t startTime_ = 0;  // clock nanoseconds when the cursor last moved
    double pending_ = 0.0;         // frames due but not yet whole
    std::vector<std::int16_t> recorded_;
};

using IDirectSoundBuffer = IDirectSoundBuffer8;

class IDirectSound8 {
public:
    ULONG AddRef();
    ULONG Release();
    HRESULT SetCooperativeLevel(void* window, DWORD level);
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer, void* outer);

private:
    friend HRESULT DirectSoundCreate8(const void*, IDirectSound8**, void*);
    ULONG refs_ = 1;
};

// Creates the device object. Fails with DSERR_NODRIVER while
// dsoundSetAvailable(false) (no sound device).
HRESULT DirectSoundCreate8(const void* device, IDirectSound8** out, void* outer);

// ---- the stand-in's own controls ----------------------------------------------------------------

// Whether a sound device exists (true at start).
void dsoundSetAvailable(bool available);
// Whether the headless output records what each buffer plays (off at start).
void dsoundSetRecording(bool recording);
// The gain of a volume in hundredths of a decibel: 10^(v / 2000).
float dsoundGain(LONG hundredthsOfDb);

// Where the mix goes. Without one (the headless output), each buffer's play
// cursor follows the one clock. With one, the output pulls frames: pull mixes
// every playing buffer into out (stereo float at the output's rate,
// resampled from each buffer's rate) and moves their cursors.
class DSoundOutput {
public:
    virtual ~DSoundOutput() = default;
    virtual void stop() = 0;
};
void dsoundSetOutput(std::unique_ptr<DSoundOutput> output);
void dsoundPull(float* out, std::uint32_t frames, std::uint32_t rate);

}  // namespace platform
