/*
 * Plays 16-bit PCM ring buffers and moves their cursors in one of two ways. With no output set,
 * nothing runs in the background: calls such as GetStatus or GetCurrentPosition go through
 * advance, which plays the frames that came due since the last one. With an output set, advance
 * plays nothing and dsoundPull moves the cursors as it mixes. Both paths end in playFrames, which
 * applies the volume, records, and wraps or stops at the ring's end. The buffer list and the
 * output sit in one shared state under a recursive lock.
 */
#include "platform/dsound/dsound.h"

#include "platform/win/clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

struct DeviceState {
    // Recursive because dsoundSetOutput calls GetStatus, which locks again, while already holding
    // it.
    std::recursive_mutex lock;
    // Plain pointers that hold no reference: the constructor adds a buffer and its last Release
    // takes it out.
    std::vector<IDirectSoundBuffer8*> buffers;
    std::unique_ptr<DSoundOutput> output;
    bool available = true;
    bool recording = false;
};

DeviceState& state() {
    static DeviceState s;
    return s;
}

// Takes the counter as nanoseconds without asking its frequency, so it relies on the platform
// clock ticking at that rate.
std::uint64_t clockNs() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart);
}

}  // namespace

// Reached only through the friend declarations: advances a buffer's cursor
// by the clock when no output pulls the mix.
class DirectSoundDevice {
public:
    // The caller holds the lock. A call on a stopped buffer, or while an output is set, only moves
    // startTime_.
    static void advance(IDirectSoundBuffer8& b) {
        DeviceState& s = state();
        const std::uint64_t now = clockNs();
        if (!b.playing_ || s.output) {
            b.startTime_ = now;
            return;
        }
        // At 44100 Hz, 1 ms gives 44.1 frames: 44 play now and 0.1 stays in pending_, so frequent
        // calls do not lose time to rounding.
        const double due = static_cast<double>(now - b.startTime_) * b.format_.nSamplesPerSec / 1e9 + b.pending_;
        b.startTime_ = now;
        const auto whole = static_cast<std::uint64_t>(due);
        b.pending_ = due - static_cast<double>(whole);
        // More than a whole ring at once only repeats the ring: play what is
        // left of one pass and keep the phase.
        const std::uint32_t ringFrames = static_cast<std::uint32_t>(b.ring_.size() / b.format_.nBlockAlign);
        std::uint64_t frames = whole;
        // With a ring of 1000 frames and 2300 due, 2000 are skipped and 300 played, which leaves
        // the cursor at the same place. While recording nothing is skipped, since every pass must
        // reach recorded_.
        if (!s.recording && b.looping_ && frames > ringFrames) {
            const std::uint64_t skip = frames - frames % ringFrames;
            frames -= skip;
        }
        b.playFrames(static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFull)), nullptr);
    }
    // Holds the lock for the whole mix, so no buffer can leave the list meanwhile. A zero rate
    // yields silence instead of a division by zero.
    static void pull(float* out, std::uint32_t frames, std::uint32_t rate) {
        std::fill(out, out + static_cast<std::size_t>(frames) * 2, 0.0f);
        if (rate == 0) return;
        std::lock_guard<std::recursive_mutex> guard(state().lock);
        std::vector<float> own;
        for (IDirectSoundBuffer8* b : state().buffers) {
            if (!b->playing_) continue;
            const std::uint32_t channels = b->format_.nChannels;
            // The buffer's frames for this block, carried fraction included.
            const double due = static_cast<double>(frames) * b->format_.nSamplesPerSec / rate + b->pending_;
            // A 22050 Hz buffer pulled for 441 frames at 44100 Hz has 220.5 due: 220 play, 0.5 is
            // carried, and the next block plays 221.
            const auto whole = static_cast<std::uint32_t>(due);
            b->pending_ = due - whole;
            // Zeroed first, so a buffer that reaches its end partway leaves silence in the rest of
            // the block.
            own.assign(static_cast<std::size_t>(whole) * channels, 0.0f);
            b->playFrames(whole, own.data());
            if (whole == 0) continue;
            // Nearest-sample resampling onto the output's stereo frames.
            for (std::uint32_t i = 0; i < frames; ++i) {
                // Two source frames spread over four output frames are read as 0, 0, 1, 1. The
                // 64-bit product keeps i * whole from overflowing.
                const std::uint32_t src = std::min<std::uint32_t>(
                    static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * whole / frames), whole - 1);
                const float left = own[static_cast<std::size_t>(src) * channels];
                // Mono goes to both sides; channels past the second are not mixed.
                const float right = channels > 1 ? own[static_cast<std::size_t>(src) * channels + 1] : left;
                out[2 * i] += left;
                out[2 * i + 1] += right;
            }
        }
    }
    static IDirectSoundBuffer8* make(const WAVEFORMATEX& format, DWORD bytes) {
        return new IDirectSoundBuffer8(format, bytes);
    }
};

// -2000 gives 0.1 and -600 about 0.5. The minimum is cut to true silence, where the formula would
// still give 0.00001.
float dsoundGain(LONG v) {
    if (v <= DSBVOLUME_MIN) return 0.0f;
    if (v >= DSBVOLUME_MAX) return 1.0f;
    return std::pow(10.0f, static_cast<float>(v) / 2000.0f);
}

void dsoundSetAvailable(bool available) { state().available = available; }
void dsoundSetRecording(bool recording) { state().recording = recording; }

void dsoundSetOutput(std::unique_ptr<DSoundOutput> output) {
    std::unique_ptr<DSoundOutput> old;
    {
        std::lock_guard<std::recursive_mutex> guard(state().lock);
        old = std::move(state().output);
    }
    // Stopped without the lock: dsoundPull takes it, so an output whose stop waits for a running
    // pull would otherwise deadlock.
    if (old) old->stop();
    old.reset();
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    state().output = std::move(output);
    for (IDirectSoundBuffer8* b : state().buffers) b->GetStatus(nullptr);
}

void dsoundPull(float* out, std::uint32_t frames, std::uint32_t rate) { DirectSoundDevice::pull(out, frames, rate); }

// ---------------------------------------------------------------------------

HRESULT DirectSoundCreate8(const void*, IDirectSound8** out, void*) {
    if (out == nullptr) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (!state().available) return DSERR_NODRIVER;
    *out = new IDirectSound8();
    return S_OK;
}

ULONG IDirectSound8::AddRef() { return ++refs_; }

ULONG IDirectSound8::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT IDirectSound8::SetCooperativeLevel(void*, DWORD level) {
    return level >= 1 && level <= 3 ? S_OK : DSERR_INVALIDPARAM;
}

HRESULT IDirectSound8::CreateSoundBuffer(const DSBUFFERDESC* d, IDirectSoundBuffer** buffer, void*) {
    if (buffer == nullptr) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (d == nullptr || d->lpwfxFormat == nullptr) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *d->lpwfxFormat;
    // playFrames and advance rely on these checks: samples are two bytes, the ring holds at least
    // one frame, and its size is a whole number of frames, so the cursor lands exactly on the end.
    // The size limit is 64 MiB.
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16 || f.nChannels == 0 || f.nChannels > 8 ||
        f.nSamplesPerSec == 0 || f.nBlockAlign != f.nChannels * 2 || d->dwBufferBytes < f.nBlockAlign ||
        d->dwBufferBytes > (64u << 20) || d->dwBufferBytes % f.nBlockAlign != 0)
        return DSERR_INVALIDPARAM;
    *buffer = DirectSoundDevice::make(f, d->dwBufferBytes);
    return S_OK;
}

// ---------------------------------------------------------------------------

IDirectSoundBuffer8::IDirectSoundBuffer8(const WAVEFORMATEX& format, DWORD bytes)
    : format_(format), ring_(bytes, 0) {
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    state().buffers.push_back(this);
}

ULONG IDirectSoundBuffer8::AddRef() { return ++refs_; }

ULONG IDirectSoundBuffer8::Release() {
    const ULONG left = --refs_;
    if (left == 0) {
        {
            // Leaves the list before the delete, so a later mix cannot reach a dead buffer.
            std::lock_guard<std::recursive_mutex> guard(state().lock);
            std::erase(state().buffers, this);
        }
        delete this;
    }
    return left;
}

HRESULT IDirectSoundBuffer8::QueryInterface(DSoundInterface, void** out) {
    if (out == nullptr) return DSERR_INVALIDPARAM;
    AddRef();
    *out = this;
    return S_OK;
}

// Hands out pointers straight into the ring, which is never resized, so Unlock has nothing to copy
// back. In a 1000-byte ring, 300 bytes from offset 800 give 200 in the first region and 100 at the
// ring's start.
HRESULT IDirectSoundBuffer8::Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second,
                                  DWORD* secondBytes, DWORD flags) {
    if (first == nullptr || firstBytes == nullptr) return DSERR_INVALIDPARAM;
    const auto size = static_cast<DWORD>(ring_.size());
    if (flags & DSBLOCK_ENTIREBUFFER) {
        offset = 0;
        bytes = size;
    }
    if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    *first = ring_.data() + offset;
    *firstBytes = std::min(bytes, size - offset);
    const DWORD rest = bytes - *firstBytes;
    if (second != nullptr) *second = rest > 0 ? ring_.data() : nullptr;
    if (secondBytes != nullptr) *secondBytes = rest;
    return S_OK;
}

HRESULT IDirectSoundBuffer8::Unlock(void*, DWORD, void*, DWORD) { return S_OK; }

HRESULT IDirectSoundBuffer8::Play(DWORD, DWORD, DWORD flags) {
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    // A start from rest drops the time spent stopped but keeps the cursor, so play resumes where
    // it was. On a playing buffer only the looping flag changes.
    if (!playing_) {
        startTime_ = clockNs();
        pending_ = 0.0;
    }
    playing_ = true;
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    return S_OK;
}

HRESULT IDirectSoundBuffer8::Stop() {
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    // Must come before playing_ is cleared, or the frames due since the last call would be lost.
    DirectSoundDevice::advance(*this);
    playing_ = false;
    return S_OK;
}

HRESULT IDirectSoundBuffer8::GetCurrentPosition(DWORD* play, DWORD* write) {
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    DirectSoundDevice::advance(*this);
    if (play != nullptr) *play = cursor_;
    // The write cursor stays one 10 ms block ahead of the play cursor.
    if (write != nullptr) {
        // For 44100 Hz 16-bit stereo this is 441 frames of 4 bytes, 1764 bytes.
        const DWORD ahead = format_.nSamplesPerSec / 100 * format_.nBlockAlign;
        *write = static_cast<DWORD>((cursor_ + ahead) % ring_.size());
    }
    return S_OK;
}

HRESULT IDirectSoundBuffer8::GetStatus(DWORD* status) {
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    // With no output, a buffer that does not loop is found to have ended only here, when its due
    // frames are played.
    DirectSoundDevice::advance(*this);
    if (status != nullptr) *status = (playing_ ? DSBSTATUS_PLAYING : 0) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0);
    return S_OK;
}

HRESULT IDirectSoundBuffer8::SetVolume(LONG v) {
    if (v < DSBVOLUME_MIN || v > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    // Plays what is already due at the old volume before the new one takes effect.
    DirectSoundDevice::advance(*this);
    volume_ = v;
    return S_OK;
}

HRESULT IDirectSoundBuffer8::GetVolume(LONG* v) {
    if (v == nullptr) return DSERR_INVALIDPARAM;
    *v = volume_;
    return S_OK;
}

std::vector<std::int16_t> IDirectSoundBuffer8::takeRecorded() {
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    // Catches up first so the result reaches the present; the swap then leaves the record empty
    // for the next call.
    DirectSoundDevice::advance(*this);
    std::vector<std::int16_t> out;
    out.swap(recorded_);
    return out;
}

// The caller holds the lock. Writes over out rather than adding to it; pull does the summing.
void IDirectSoundBuffer8::playFrames(std::uint32_t frames, float* out) {
    const std::uint32_t channels = format_.nChannels;
    const std::uint32_t align = format_.nBlockAlign;
    const float gain = dsoundGain(volume_);
    const bool record = state().recording;
    const auto size = static_cast<std::uint32_t>(ring_.size());
    for (std::uint32_t f = 0; f < frames && playing_; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::int16_t sample = 0;
            std::memcpy(&sample, ring_.data() + cursor_ + 2 * c, 2);
            const float v = static_cast<float>(sample) * gain;
            if (out != nullptr) out[static_cast<std::size_t>(f) * channels + c] = v / 32768.0f;
            // The gain is at most 1, so the rounded sample still fits 16 bits.
            if (record) recorded_.push_back(static_cast<std::int16_t>(std::lrint(v)));
        }
        cursor_ += align;
        if (cursor_ >= size) {
            cursor_ = 0;
            // Ends the outer loop too, with the cursor back at 0 for the next Play.
            if (!looping_) playing_ = false;
        }
    }
}

}  // namespace platform
