// A scripted track for the tests of the media manager's users: its file holds
// its duration in seconds as text ("bad" refuses the creation); every worker
// update plays 10 ms of it, and at the end it is in state 3 (ended).
#pragma once

#include "engine/av/manager.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace avtest {

class ScriptTrack final : public av::StreamTrack {
public:
    ScriptTrack() { live().push_back(this); }
    ~ScriptTrack() override {
        ++destroyed();
        std::erase(live(), this);
    }

    bool create(av::TrackSource from, std::int32_t trackMode) override {
        source = std::move(from);
        mode = trackMode;
        std::string text(static_cast<std::size_t>(source.size()), '\0');
        if (!text.empty()) source.read(text.data(), static_cast<std::int32_t>(text.size()));
        if (text == "bad") return false;
        duration = static_cast<float>(std::atof(text.c_str()));
        state = av::TRACK_PAUSED;
        return true;
    }
    void update() override {
        ++updates;
        if (state != av::TRACK_PLAYING) return;
        position += 0.01f;
        if (position >= duration) state = av::TRACK_ENDED;
    }
    bool play() override {
        position = 0.0f;
        state = av::TRACK_PLAYING;
        ++plays;
        return true;
    }
    bool pause() override {
        state = av::TRACK_PAUSED;
        return true;
    }
    bool resume() override {
        if (state == av::TRACK_ENDED || state == av::TRACK_NOT_READY) return false;
        state = av::TRACK_PLAYING;
        return true;
    }
    std::int32_t getState() override { return state; }
    void setVolume(std::int32_t percent) override { volume = percent; }
    void draw(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void present(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    bool setGamma(const std::uint32_t*) override { return false; }
    float getDuration() override { return duration; }
    bool seek(float seconds) override {
        position = seconds;
        return true;
    }
    float getPosition() override { return position; }
    bool isFrameDue() override { return false; }

    // The tracks alive, in creation order, and how many were destroyed.
    static std::vector<ScriptTrack*>& live() {
        static std::vector<ScriptTrack*> tracks;
        return tracks;
    }
    static int& destroyed() {
        static int count = 0;
        return count;
    }
    static void install() {
        destroyed() = 0;
        av::setTrackMaker([] { return std::make_unique<ScriptTrack>(); });
    }

    av::TrackSource source;
    std::int32_t mode = 0;
    std::int32_t state = av::TRACK_NOT_READY;
    std::int32_t volume = -1;
    float duration = 0.0f;
    float position = 0.0f;
    int updates = 0;
    int plays = 0;
};

}  // namespace avtest
