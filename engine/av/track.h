// av::Track: one streamed Ogg file (Vorbis sound, Theora pictures or both)
// as its users see it, and av::TrackSource, the stream a track reads from.
// The media manager (manager.h) creates, feeds and deletes tracks; the music
// manager and the video player use these operations.
#pragma once

#include "engine/zv/stream.h"

#include <cstdint>
#include <memory>

namespace av {

enum : std::int32_t {
    TRACK_PLAYING = 1,
    TRACK_PAUSED = 2,     // also a freshly created track
    TRACK_ENDED = 3,      // the stream ran out, or the track is being destroyed
    TRACK_NOT_READY = 4,  // before creation, or after a failed seek
};

enum : std::int32_t {
    TRACK_MODE_SOUND = 1,    // the picture is never drawn (music)
    TRACK_MODE_PICTURE = 2,  // the sound output is held at volume 0
    TRACK_MODE_BOTH = 3,     // any other value behaves as this one
};

// The stream a track reads, with the five operations a track uses. A record
// without a stream reads nothing and cannot seek, tell or size.
struct TrackSource {
    std::unique_ptr<zv::StreamRead> stream;

    // Destroys the stream.
    void close() { stream.reset(); }
    // min(count, size − position) bytes; 0 when the read fails.
    std::int32_t read(void* buffer, std::int32_t count);
    // Moves to the offset from the start; true with a stream.
    bool seek(std::int32_t offset);
    std::int32_t tell();
    std::int32_t size();
    bool canSeek() const { return stream != nullptr; }
};

class Track {
public:
    virtual bool play() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual std::int32_t getState() = 0;
    // Percent 0 to 100.
    virtual void setVolume(std::int32_t percent) = 0;
    // Coded frame size and aspect factor; 0, 0 and 0.0 without pictures.
    virtual float getVideoSize(std::int32_t& width, std::int32_t& height) {
        width = 0;
        height = 0;
        return 0.0f;
    }
    virtual void draw(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
    virtual void present(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
    virtual bool setGamma(const std::uint32_t* table) = 0;
    // Seconds; −1.0 when the source cannot seek.
    virtual float getDuration() = 0;
    virtual bool seek(float seconds) = 0;
    // Seconds played; −1.0 without an output.
    virtual float getPosition() = 0;
    virtual bool isFrameDue() = 0;
    virtual ~Track() = default;
};

// What the media manager makes and feeds: a track that is created from a
// source (taking it over) and updated by the manager's worker.
class StreamTrack : public Track {
public:
    // Reads the headers, sets up decoding and output; false fails the
    // track (its destructor closes the source).
    virtual bool create(TrackSource source, std::int32_t mode) = 0;
    // The worker's step: keeps a playing track's output fed.
    virtual void update() = 0;
};

}  // namespace av
