/*
 * Plays streamed 16-bit PCM through looping DirectSound buffers and keeps the playback clock. In a
 * ring, frame counts run on without wrapping: the write count modulo the ring size gives the place
 * for new data, and the play cursor plus the counted wraps gives the frame being heard. A base
 * subtracted from both turns them into track positions, so a seek moves the base. The timer output
 * answers the same calls from the millisecond clock. The manager has to be initialised before it
 * can make rings, because they are built on the device it opens.
 */
#include "engine/av/sound_output.h"

#include "engine/zv/log.h"
#include "platform/win/clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace av {

namespace {

// Handed out by reference so that init can store the device here and shutdown can clear it.
platform::IDirectSound8*& directSound() {
    static platform::IDirectSound8* device = nullptr;
    return device;
}

SoundManager8*& soundManagerSingleton() {
    static SoundManager8* manager = nullptr;
    return manager;
}

// Applies a fixed-point factor (16384 = 1.0) to one 16-bit sample.
std::int16_t scaled(std::int16_t sample, std::int16_t factor) {
    // The product is taken in 32 bits before the shift: 8192 * 1000 >> 14 = 500, half the level.
    return static_cast<std::int16_t>((static_cast<std::int32_t>(factor) * sample) >> 14);
}

}  // namespace

// ---------------------------------------------------------------------------

SoundBuffer8::~SoundBuffer8() {
    if (buffer_ != nullptr) buffer_->Release();
}

bool SoundBuffer8::setup(platform::IDirectSound8* device, std::uint32_t rate, std::uint32_t frames,
                         std::uint32_t channels) {
    // These checks keep blockAlign_ and bufferFrames_ above zero in a ring that was set up; later
    // methods divide by both.
    if (device == nullptr || rate == 0 || frames == 0 || channels == 0 || channels > 8) return false;
    platform::WAVEFORMATEX format;
    format.wFormatTag = platform::WAVE_FORMAT_PCM;
    format.nChannels = static_cast<platform::WORD>(channels);
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<platform::WORD>(2 * channels);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    platform::DSBUFFERDESC description;
    // Volume control has to be requested here for SetVolume to work, and the accurate play cursor
    // matters because getPlayed uses it as the clock.
    description.dwFlags =
        platform::DSBCAPS_CTRLVOLUME | platform::DSBCAPS_GETCURRENTPOSITION2 | platform::DSBCAPS_LOCDEFER;
    description.dwBufferBytes = frames * format.nBlockAlign;
    description.lpwfxFormat = &format;
    platform::IDirectSoundBuffer* first = nullptr;
    if (platform::FAILED(device->CreateSoundBuffer(&description, &first, nullptr)) || first == nullptr) return false;
    void* eight = nullptr;
    const platform::HRESULT asked = first->QueryInterface(platform::DSoundInterface::Buffer8, &eight);
    // The Buffer8 interface holds a reference of its own, so the first one is dropped whether or
    // not the query succeeded.
    first->Release();
    if (platform::FAILED(asked) || eight == nullptr) return false;
    buffer_ = static_cast<platform::IDirectSoundBuffer8*>(eight);
    blockAlign_ = format.nBlockAlign;
    bufferFrames_ = frames;
    rate_ = rate;
    channels_ = channels;
    // A new ring holds silence: an underrun before the first data plays
    // nothing rather than noise.
    void* whole = nullptr;
    platform::DWORD bytes = 0;
    if (platform::SUCCEEDED(buffer_->Lock(0, 0, &whole, &bytes, nullptr, nullptr, platform::DSBLOCK_ENTIREBUFFER))) {
        std::memset(whole, 0, bytes);
        buffer_->Unlock(whole, bytes, nullptr, 0);
    }
    wraps_ = written_ = base_ = 0;
    lastCursor_ = 0;
    // The ramp lasts 40 ms, 1764 frames at 44100 Hz. It falls along half a cosine from 16384 (full
    // level) at index 0 to nearly 0 at the end. A fade-out reads it forwards and a fade-in
    // backwards.
    const auto length = static_cast<std::int32_t>(4 * rate / 100);
    ramp_.resize(static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < length; ++i)
        ramp_[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
            std::floor((std::cos(static_cast<float>(i) / static_cast<float>(length) * 3.14159f) + 1.0f) * 0.5f *
                       16384.0f));
    return true;
}

void SoundBuffer8::pause() { buffer_->Stop(); }

void SoundBuffer8::play() { buffer_->Play(0, 0, platform::DSBPLAY_LOOPING); }

// Must be called at least once per turn of the ring. A wrap is noticed by the cursor being lower
// than last time, so two wraps between calls would count as one. With a ring of 44100 four-byte
// frames, a cursor going from 176000 to 400 adds 44100, and the result is 44100 + 100 = 44200 when
// base_ is 0.
std::int64_t SoundBuffer8::getPlayed() {
    platform::DWORD cursor = 0;
    buffer_->GetCurrentPosition(&cursor, nullptr);
    if (cursor < lastCursor_) wraps_ += bufferFrames_;
    lastCursor_ = cursor;
    return static_cast<std::int64_t>(wraps_ - base_ + cursor / blockAlign_);
}

// Adding the base back gives a count whose remainder by the ring size is the cursor's own frame.
// That is why it can be assigned to written_.
std::uint64_t SoundBuffer8::absolutePlayed() { return static_cast<std::uint64_t>(getPlayed()) + base_; }

std::int64_t SoundBuffer8::getWritten() { return static_cast<std::int64_t>(written_ - base_); }

bool SoundBuffer8::write(const std::uint8_t* data, std::uint32_t frames) {
    // The first pass runs to the end of the ring at most, the second continues at its start. In a
    // ring of 1000 frames with written_ at 900, 300 frames go as 100 at 900 and 200 at 0. Since no
    // lock crosses the end, one region pointer is enough.
    for (int pass = 0; pass < 2 && frames > 0; ++pass) {
        const auto position = static_cast<std::uint32_t>(written_ % bufferFrames_);
        const std::uint32_t n = std::min(frames, bufferFrames_ - position);
        void* region = nullptr;
        platform::DWORD regionBytes = 0;
        const platform::HRESULT hr =
            buffer_->Lock(position * blockAlign_, n * blockAlign_, &region, &regionBytes, nullptr, nullptr, 0);
        if (platform::FAILED(hr)) {
            ZV_LOG(zv::LOG_ERROR, u"AV", u"av::SoundBuffer8::add",
                   u"FAILED(pBuffer->Lock() failed with code " << static_cast<std::int32_t>(hr));
            return false;
        }
        auto* out = static_cast<std::uint8_t*>(region);
        std::memcpy(out, data, static_cast<std::size_t>(n) * blockAlign_);
        for (std::uint32_t f = 0; f < n && fadeIn_ > 0; ++f) {
            // Counting down walks the ramp from its quiet end to its loud end. The count lives in
            // a member, so a fade-in longer than this block carries on in the next one.
            --fadeIn_;
            if (fadeIn_ <= 0) break;
            for (std::uint32_t c = 0; c < channels_; ++c) {
                std::int16_t sample = 0;
                std::uint8_t* at = out + static_cast<std::size_t>(f) * blockAlign_ + 2 * c;
                std::memcpy(&sample, at, 2);
                sample = scaled(sample, ramp_[static_cast<std::size_t>(fadeIn_)]);
                std::memcpy(at, &sample, 2);
            }
        }
        if (fadeIn_ < 0) fadeIn_ = 0;
        buffer_->Unlock(region, regionBytes, nullptr, 0);
        written_ += n;
        data += static_cast<std::size_t>(n) * blockAlign_;
        frames -= n;
    }
    return true;
}

bool SoundBuffer8::add(const void* data, std::uint32_t bytes) {
    // The data's own frames plus 1024 spare ones, which keep the writer from closing up on the
    // play cursor from behind. For 4096 bytes of stereo this is (4096 + 4096) / 4 = 2048 frames.
    const std::uint64_t margin = (static_cast<std::uint64_t>(bytes) + 1024ull * blockAlign_) / blockAlign_;
    if (written_ - base_ + margin > static_cast<std::uint64_t>(getPlayed()) + bufferFrames_) return false;
    return write(static_cast<const std::uint8_t*>(data), bytes / blockAlign_);
}

// Drops what is queued and relabels the current frame as the given position, leaving the ring
// stopped. With the cursor at absolute frame 50000 and units 44100, base_ becomes 5900 and both
// getPlayed and getWritten return 44100. A position beyond the absolute frame wraps base_ below
// zero, and the unsigned subtraction elsewhere undoes it.
void SoundBuffer8::setPosition(std::int64_t units) {
    buffer_->Stop();
    const std::uint64_t at = absolutePlayed();
    written_ = at;
    base_ = at - static_cast<std::uint64_t>(units);
}

// Logarithmic twice over, so that equal steps in percent sound more even. 0 gives log10(1) = 0 and
// so -10000; 50 gives -515; 100 gives log10(10) = 1 and so 0. Values outside 0 to 100 are clamped
// first.
std::int32_t SoundBuffer8::attenuation(std::int32_t percent) {
    const double p = std::clamp(percent, 0, 100);
    return static_cast<std::int32_t>(std::floor(10000.0 * std::log10(1.0 + 1.623031921 * std::log(1.0 + 2.55 * p)) +
                                                0.5)) -
           10000;
}

void SoundBuffer8::setVolume(std::int32_t percent) {
    const platform::HRESULT hr = buffer_->SetVolume(attenuation(percent));
    if (platform::FAILED(hr))
        ZV_LOG(zv::LOG_WARNING, u"AV", u"av::SoundBuffer8::setVolume",
               u"IDirectSoundBuffer8::SetVolume failed with code " << static_cast<std::int32_t>(hr));
}

bool SoundBuffer8::isPlaying() {
    platform::DWORD status = 0;
    return platform::SUCCEEDED(buffer_->GetStatus(&status)) && (status & platform::DSBSTATUS_PLAYING) != 0;
}

// Blocks the caller until the shortened queue has played out, roughly 50 ms, sleeping in steps of
// 10 ms. A ring that is not playing returns at once with its queue untouched.
void SoundBuffer8::reset() {
    platform::DWORD status = 0;
    if (platform::FAILED(buffer_->GetStatus(&status)) || (status & platform::DSBSTATUS_PLAYING) == 0) return;
    const auto a = static_cast<std::uint64_t>(std::floor(rate_ * 0.01));
    const auto b = static_cast<std::uint64_t>(std::floor(rate_ * 0.04));
    // With less than about 50 ms queued there is no room for the 10 ms lead and the 40 ms fade, so
    // the ring stops at once and the queue is dropped.
    if (static_cast<std::uint64_t>(getPlayed()) + a + b > static_cast<std::uint64_t>(getWritten())) {
        buffer_->Stop();
        written_ = absolutePlayed();
        return;
    }
    // The write position is pulled back to 10 ms ahead of the cursor, leaving time to alter the
    // frames behind it before they are heard.
    written_ = absolutePlayed() + a;
    // The queued frames after the first 10 ms fade out in place.
    const auto length = static_cast<std::uint64_t>(ramp_.size());
    if (written_ - base_ + length <= static_cast<std::uint64_t>(getPlayed()) + bufferFrames_) {
        std::uint64_t done = 0;
        // Two passes for the same reason as in write: the tail may run over the end of the ring.
        for (int pass = 0; pass < 2 && done < length; ++pass) {
            const auto position = static_cast<std::uint32_t>((written_ + done) % bufferFrames_);
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length - done, bufferFrames_ - position));
            void* region = nullptr;
            platform::DWORD regionBytes = 0;
            if (platform::FAILED(buffer_->Lock(position * blockAlign_, n * blockAlign_, &region, &regionBytes,
                                               nullptr, nullptr, 0)))
                break;
            auto* out = static_cast<std::uint8_t*>(region);
            for (std::uint32_t f = 0; f < n; ++f)
                for (std::uint32_t c = 0; c < channels_; ++c) {
                    std::int16_t sample = 0;
                    std::uint8_t* at = out + static_cast<std::size_t>(f) * blockAlign_ + 2 * c;
                    std::memcpy(&sample, at, 2);
                    sample = scaled(sample, ramp_[static_cast<std::size_t>(done + f)]);
                    std::memcpy(at, &sample, 2);
                }
            buffer_->Unlock(region, regionBytes, nullptr, 0);
            done += n;
        }
        written_ += done;
    }
    // Silence after the tail, then the next data fade in.
    const std::uint64_t remembered = written_;
    // Cut to whole frames: with six channels 2048 / 12 * 12 = 2040 bytes. The silence covers the
    // time by which a 10 ms sleep can overrun the end of the tail.
    const std::vector<std::uint8_t> zeros(2048 / blockAlign_ * blockAlign_, 0);
    add(zeros.data(), static_cast<std::uint32_t>(zeros.size()));
    // The silence is not counted as written, so the wait below ends with the tail and later data
    // overwrites it. fadeIn_ is set after the silence was added, otherwise the zeros would use up
    // part of the fade-in.
    written_ = remembered;
    fadeIn_ = static_cast<std::int32_t>(ramp_.size());
    while (getPlayed() < getWritten() && isPlaying()) platform::Sleep(10);
    buffer_->Stop();
}

// ---------------------------------------------------------------------------

void SoundBufferTimer::pause() {
    if (!running_) return;
    // The unsigned 32-bit difference stays right when the tick counter wraps between play and
    // pause.
    accumulated_ += static_cast<std::uint32_t>(platform::timeGetTime() - startTick_);
    running_ = false;
}

void SoundBufferTimer::play() {
    if (running_) return;
    startTick_ = platform::timeGetTime();
    running_ = true;
}

// Takes a block once the clock has reached the end of the previous ones, so a track is consumed at
// its natural speed. 4096 bytes of 44100 Hz stereo move written_ on by 4096 * 1000 / 176400, about
// 23.2 ms. At a byte rate of zero, data is accepted without moving it.
bool SoundBufferTimer::add(const void*, std::uint32_t bytes) {
    if (written_ > static_cast<double>(getPlayed())) return false;
    if (bytesPerSecond_ > 0) written_ += static_cast<double>(bytes) * 1000.0 / bytesPerSecond_;
    return true;
}

void SoundBufferTimer::setPosition(std::int64_t units) {
    // Pausing first ends the current run, so its time is not added to the new position. The clock
    // stays stopped until play.
    pause();
    accumulated_ = static_cast<std::uint64_t>(units);
    written_ = static_cast<double>(units);
}

std::int64_t SoundBufferTimer::getPlayed() {
    const std::uint32_t running = running_ ? static_cast<std::uint32_t>(platform::timeGetTime() - startTick_) : 0u;
    return static_cast<std::int64_t>(accumulated_ + running);
}

// ---------------------------------------------------------------------------

SoundManager8* SoundManager8::init() {
    // Repeated calls share one manager. After a failure nothing is stored, so a later call tries
    // the device again.
    if (soundManagerSingleton() != nullptr) return soundManagerSingleton();
    platform::IDirectSound8* device = nullptr;
    if (platform::FAILED(platform::DirectSoundCreate8(nullptr, &device, nullptr)) || device == nullptr) {
        ZV_LOG(zv::LOG_REPORT, u"AV", u"av::SoundManager8::init", u"DirectSoundCreate8 failed");
        return nullptr;
    }
    if (platform::FAILED(device->SetCooperativeLevel(nullptr, platform::DSSCL_PRIORITY))) {
        device->Release();
        ZV_LOG(zv::LOG_REPORT, u"AV", u"av::SoundManager8::init", u"SetCooperativeLevel failed");
        return nullptr;
    }
    directSound() = device;
    soundManagerSingleton() = new SoundManager8();
    return soundManagerSingleton();
}

SoundManager8* SoundManager8::instance() { return soundManagerSingleton(); }

// Deletes the object itself, so pointers from init or instance are dead afterwards. Rings are not
// tracked here; whoever created them has to delete them.
void SoundManager8::shutdown() {
    if (directSound() != nullptr) directSound()->Release();
    directSound() = nullptr;
    soundManagerSingleton() = nullptr;
    delete this;
}

SoundBuffer8* SoundManager8::createBuffer(std::uint32_t rate, std::uint32_t frames, std::uint32_t channels) {
    auto buffer = std::make_unique<SoundBuffer8>();
    // Without a device setup returns false, and the unique_ptr frees the half-made ring.
    if (!buffer->setup(directSound(), rate, frames, channels)) return nullptr;
    return buffer.release();
}

void SoundManager8::deleteBuffer(SoundBuffer8* buffer) { delete buffer; }

}  // namespace av
