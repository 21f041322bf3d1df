// av::Manager: the streamed media manager. It owns every track (at most 16),
// runs one worker thread that updates them every 10 ms, and answers the text
// command "PlayTrack". A facade of static operations over one
// implementation, av::ManagerImplWin. Reports go to the log channel "AV".
//
// Tracks are made by the track maker (setTrackMaker): by default the Ogg
// track of ogg_track.h.
#pragma once

#include "engine/av/track.h"
#include "engine/servlib/text/fixed_string.h"
#include "engine/zv/application.h"
#include "engine/zv/sync.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace av {

using TrackMaker = std::function<std::unique_ptr<StreamTrack>()>;
// Null puts the Ogg tracks back.
void setTrackMaker(TrackMaker maker);

class ManagerImpl : public zv::ICommandHandler {
public:
    ~ManagerImpl() override = default;
    // "PlayTrack" (argument 0, compared case-sensitively) is handled and
    // changes nothing; every other command is not.
    bool command(const zv::ArgList& args) override;
    void reserved2() override {}
    virtual Track* createTrack(TrackSource source, std::int32_t mode) = 0;
    virtual Track* createTrack(std::unique_ptr<zv::StreamRead> stream, std::int32_t mode) = 0;
    virtual Track* createTrack(const zv::FixedString<260>& fileName, std::int32_t mode) = 0;
    virtual void deleteTrack(Track* track) = 0;

    bool created = false;
};

class ManagerImplWin final : public ManagerImpl {
public:
    static constexpr std::uint32_t kMaxTracks = 16;

    // startWorker false: no worker thread (the caller runs workerPass).
    explicit ManagerImplWin(bool startWorker = true);
    ~ManagerImplWin() override;

    Track* createTrack(TrackSource source, std::int32_t mode) override;
    Track* createTrack(std::unique_ptr<zv::StreamRead> stream, std::int32_t mode) override;
    Track* createTrack(const zv::FixedString<260>& fileName, std::int32_t mode) override;
    void deleteTrack(Track* track) override;

    // One pass of the worker: every track's update, in table order, under
    // the manager's lock.
    void workerPass();
    std::uint32_t trackCount() const { return count_; }
    Track* trackAt(std::uint32_t index) const { return index < count_ ? tracks_[index] : nullptr; }

private:
    void workerLoop();

    std::array<StreamTrack*, kMaxTracks> tracks_{};
    std::uint32_t count_ = 0;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    zv::CriticalSection lock_{"av::ManagerImplWin"};
    bool timerPeriodRaised_ = false;
};

class Manager {
public:
    // Creates the implementation once; true when it exists or was made.
    static bool create();
    // As create, without a worker thread: the caller runs the passes.
    static bool createWithoutWorker();
    static void destroy();
    static ManagerImpl* instance();

    // Null without an implementation (no message).
    static Track* createTrack(const zv::FixedString<260>& fileName, std::int32_t mode);
    static Track* createTrack(std::unique_ptr<zv::StreamRead> stream, std::int32_t mode);
    static Track* createTrack(TrackSource* source, std::int32_t mode);
    // A null track or no implementation is ignored.
    static void deleteTrack(Track* track);
    // The window the video device is made for when it has to create its own
    // (not the game's); null, the default, means the application's main window.
    static void setWindow(platform::HWND window);
};

}  // namespace av
