// The sound outputs of the streamed tracks: av::SoundBuffer8, a looping
// DirectSound buffer used as a ring that decoded 16-bit PCM is added to and
// whose play cursor is the track's clock, and av::SoundBufferTimer, an
// output that only counts milliseconds (no sound device, or no sound in the
// track). av::SoundManager8 owns the DirectSound device and makes the rings.
#pragma once

#include "platform/dsound/dsound.h"

#include <cstdint>
#include <vector>

namespace av {

class SoundBuffer {
public:
    virtual void pause() = 0;
    virtual void play() = 0;
    // False (nothing written) when it does not fit.
    virtual bool add(const void* data, std::uint32_t bytes) = 0;
    virtual void setPosition(std::int64_t units) = 0;
    virtual std::int64_t getPlayed() = 0;
    virtual std::int64_t getWritten() = 0;
    virtual std::uint32_t getUnitsPerSecond() = 0;
    // Percent 0 to 100.
    virtual void setVolume(std::int32_t percent) = 0;
    // Stops with a short fade-out of what is queued.
    virtual void reset() = 0;
    virtual bool isPlaying() = 0;
    virtual ~SoundBuffer() = default;
};

class SoundBuffer8 final : public SoundBuffer {
public:
    SoundBuffer8() = default;
    ~SoundBuffer8() override;
    SoundBuffer8(const SoundBuffer8&) = delete;
    SoundBuffer8& operator=(const SoundBuffer8&) = delete;

    // A ring of the frames, filled with silence; false when DirectSound
    // refuses it.
    bool setup(platform::IDirectSound8* device, std::uint32_t rate, std::uint32_t frames, std::uint32_t channels);

    void pause() override;
    void play() override;
    bool add(const void* data, std::uint32_t bytes) override;
    void setPosition(std::int64_t units) override;
    std::int64_t getPlayed() override;
    std::int64_t getWritten() override;
    std::uint32_t getUnitsPerSecond() override { return rate_; }
    void setVolume(std::int32_t percent) override;
    void reset() override;
    bool isPlaying() override;

    // The attenuation of a percent in hundredths of a decibel (0 … −10000).
    static std::int32_t attenuation(std::int32_t percent);
    platform::IDirectSoundBuffer8* buffer() const { return buffer_; }
    std::int32_t rampLength() const { return static_cast<std::int32_t>(ramp_.size()); }
    std::uint32_t bufferFrames() const { return bufferFrames_; }

private:
    // Copies frames into the ring at the write position (two regions at
    // most); the pending fade-in applies. False when the lock fails.
    bool write(const std::uint8_t* data, std::uint32_t frames);
    // The absolute frame at the play cursor.
    std::uint64_t absolutePlayed();

    std::uint64_t wraps_ = 0;
    std::uint64_t written_ = 0;
    std::uint32_t blockAlign_ = 0;
    std::uint32_t lastCursor_ = 0;
    std::uint32_t bufferFrames_ = 0;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    std::uint64_t base_ = 0;
    platform::IDirectSoundBuffer8* buffer_ = nullptr;
    std::vector<std::int16_t> ramp_;
    std::int32_t fadeIn_ = 0;
};

class SoundBufferTimer final : public SoundBuffer {
public:
    SoundBufferTimer(std::uint32_t rate, std::uint32_t channels) : bytesPerSecond_(rate * channels * 2) {}

    void pause() override;
    void play() override;
    bool add(const void* data, std::uint32_t bytes) override;
    void setPosition(std::int64_t units) override;
    std::int64_t getPlayed() override;
    std::int64_t getWritten() override { return static_cast<std::int64_t>(written_); }
    std::uint32_t getUnitsPerSecond() override { return 1000; }
    void setVolume(std::int32_t) override {}
    void reset() override { pause(); }
    bool isPlaying() override { return running_; }

private:
    std::uint64_t accumulated_ = 0;
    std::uint32_t startTick_ = 0;
    bool running_ = false;
    double written_ = 0.0;
    std::uint32_t bytesPerSecond_;
};

class SoundManager {
public:
    virtual void shutdown() = 0;
    virtual SoundBuffer8* createBuffer(std::uint32_t rate, std::uint32_t frames, std::uint32_t channels) = 0;
    virtual void deleteBuffer(SoundBuffer8* buffer) = 0;

protected:
    ~SoundManager() = default;
};

class SoundManager8 final : public SoundManager {
public:
    // The one manager over a DirectSound device, or null (logged) when
    // there is none.
    static SoundManager8* init();
    static SoundManager8* instance();

    void shutdown() override;
    SoundBuffer8* createBuffer(std::uint32_t rate, std::uint32_t frames, std::uint32_t channels) override;
    void deleteBuffer(SoundBuffer8* buffer) override;

private:
    SoundManager8() = default;
    ~SoundManager8() = default;
};

}  // namespace av
