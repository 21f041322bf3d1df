/*
 * Keeps one process-wide manager that creates audio and video tracks, updates them from a worker
 * thread and destroys them. The static Manager calls forward to that instance and do nothing or
 * return null while there is none. A new track comes from a replaceable maker, is given its source
 * and enters a dense array; the worker then updates the array about every 10 ms. One lock covers
 * the array, so creation, deletion and updates exclude each other. Tracks should be deleted before
 * the manager is destroyed, since destruction also frees those still listed.
 */
#include "engine/av/manager.h"

#include "engine/av/ogg_track.h"
#include "engine/av/sound_output.h"
#include "engine/av/video_output.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "platform/win/clock.h"

#include <chrono>
#include <cstring>

namespace av {

namespace {

// A function-local static is built on first use, so callers do not depend on the initialisation
// order of other files.
std::unique_ptr<ManagerImpl>& implementation() {
    static std::unique_ptr<ManagerImpl> impl;
    return impl;
}

TrackMaker oggTracks() {
    return [] { return std::make_unique<ManagerImplWinData>(); };
}

TrackMaker& trackMaker() {
    static TrackMaker maker = oggTracks();
    return maker;
}

// An existing manager is kept and startWorker is then ignored, so asking for one without a worker
// does not stop a running worker. Moving the pointer leaves the object in place, so the this
// captured by the thread stays valid.
bool createImplementation(bool startWorker) {
    std::unique_ptr<ManagerImpl>& impl = implementation();
    if (impl) return true;
    auto made = std::make_unique<ManagerImplWin>(startWorker);
    if (!made->created) return false;
    impl = std::move(made);
    return true;
}

}  // namespace

// An empty maker restores the Ogg default. Tracks already made are unaffected.
void setTrackMaker(TrackMaker maker) { trackMaker() = maker ? std::move(maker) : oggTracks(); }

// ---------------------------------------------------------------------------

std::int32_t TrackSource::read(void* buffer, std::int32_t count) {
    if (stream == nullptr || count <= 0) return 0;
    // The count is cut to what is left: at position 990 of 1000 a request for 64 reads 10. A
    // result of 0 can mean the end, a failed read or no stream.
    const std::int32_t left = stream->getSize() - stream->tell();
    const std::int32_t n = count < left ? count : left;
    if (n <= 0) return 0;
    std::uint32_t got = 0;
    if (!stream->read(buffer, 1, static_cast<std::uint32_t>(n), &got)) return 0;
    return static_cast<std::int32_t>(got);
}

bool TrackSource::seek(std::int32_t offset) {
    if (stream == nullptr) return false;
    stream->seek(offset, 0);
    return true;
}

std::int32_t TrackSource::tell() { return stream != nullptr ? stream->tell() : 0; }

std::int32_t TrackSource::size() { return stream != nullptr ? stream->getSize() : 0; }

// ---------------------------------------------------------------------------

bool ManagerImpl::command(const zv::ArgList& args) {
    const char16_t* first = args.get(0);
    // The null test must come first, as a string view cannot be built from a null pointer. The
    // match is exact, case included.
    return first != nullptr && std::u16string_view(first) == u"PlayTrack";
}

ManagerImplWin::ManagerImplWin(bool startWorker) {
    // Without a sound device the tracks run on timer outputs; the video
    // manager sets its device up with the first picture buffer.
    SoundManager8::init();
    VideoManagerDx::create();
    // The sleeps of the worker are short and regular with a 1 ms timer.
    platform::timeBeginPeriod(1);
    timerPeriodRaised_ = true;
    // Must be cleared before the thread starts, because workerLoop tests it first and would return
    // at once.
    stop_ = false;
    if (startWorker) worker_ = std::thread([this] { workerLoop(); });
    created = true;
    ZV_LOG(zv::LOG_REPORT, u"AV", u"av::ManagerImplWin::ManagerImplWin", u"MP3 Manager was succesfully created");
}

ManagerImplWin::~ManagerImplWin() {
    {
        // Setting the flag under the mutex keeps the worker from missing the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> guard(wakeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Join before taking lock_: the worker needs that lock to finish its pass, so holding it here
    // would deadlock.
    if (worker_.joinable()) worker_.join();
    // Tracks nobody deleted are reported, then destroyed: left alone they
    // would leak with their streams.
    zv::CriticalSectionLock guard(&lock_);
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (tracks_[i] == nullptr) continue;
        ZV_LOG(zv::LOG_ERROR, u"AV", u"av::ManagerImplWin::~ManagerImplWin",
               u"AV stream '" << static_cast<std::int64_t>(i) << u"' not deleted");
        delete tracks_[i];
        tracks_[i] = nullptr;
    }
    count_ = 0;
    // The sound and video managers are shut down only after the last track has been deleted.
    if (SoundManager8* sound = SoundManager8::instance()) sound->shutdown();
    if (VideoManagerDx* video = VideoManagerDx::instance()) video->shutdown();
    if (timerPeriodRaised_) platform::timeEndPeriod(1);
}

void ManagerImplWin::workerLoop() {
    for (;;) {
        if (stop_) return;
        workerPass();
        std::unique_lock<std::mutex> wait(wakeMutex_);
        // Waits up to 10 ms after each pass, so the period is that plus the time of the updates.
        // The predicate ends the wait early on a stop and ignores spurious wake-ups.
        wake_.wait_for(wait, std::chrono::milliseconds(10), [this] { return stop_.load(); });
    }
}

void ManagerImplWin::workerPass() {
    // Held for the whole pass, so no track can be deleted during its update; a slow update delays
    // createTrack and deleteTrack.
    zv::CriticalSectionLock guard(&lock_);
    for (std::uint32_t i = 0; i < count_; ++i)
        if (tracks_[i] != nullptr) tracks_[i]->update();
}

Track* ManagerImplWin::createTrack(const zv::FixedString<260>& fileName, std::int32_t mode) {
    // The file is opened before lock_ is taken, so a slow open does not hold up the worker.
    std::unique_ptr<zv::StreamRead> stream =
        zv::FileManager::openFileRead(fileName.c_str(), zv::SHARE_READING, zv::OPEN_FLAG_EXISTING);
    if (stream == nullptr) {
        zv::FixedString<256> text(u"Unable to open '");
        text << fileName.c_str() << u"' for extraction.\n";
        ZV_LOG(zv::LOG_WARNING, u"AV", u"av::ManagerImplWin::createTrack", text.c_str());
        return nullptr;
    }
    return createTrack(std::move(stream), mode);
}

Track* ManagerImplWin::createTrack(std::unique_ptr<zv::StreamRead> stream, std::int32_t mode) {
    TrackSource source;
    source.stream = std::move(stream);
    return createTrack(std::move(source), mode);
}

Track* ManagerImplWin::createTrack(TrackSource source, std::int32_t mode) {
    zv::CriticalSectionLock guard(&lock_);
    // The limit is tested under the same lock that covers the store below, so the index stays
    // within the array.
    if (count_ >= kMaxTracks) {
        source.close();
        return nullptr;
    }
    std::unique_ptr<StreamTrack> track = trackMaker() ? trackMaker()() : nullptr;
    if (track == nullptr) {
        source.close();
        return nullptr;
    }
    // A failed creation destroys the track, which closes the source.
    if (!track->create(std::move(source), mode)) return nullptr;
    // The track is listed only once its creation succeeded, so the worker never sees an unfinished
    // one. From here the array owns it, and the caller's pointer is valid until deleteTrack or the
    // manager's destruction.
    tracks_[count_++] = track.get();
    return track.release();
}

void ManagerImplWin::deleteTrack(Track* track) {
    ZV_LOG(zv::LOG_REPORT, u"AV", u"av::ManagerImplWin::deleteTrack", u"deleting track");
    zv::CriticalSectionLock guard(&lock_);
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (tracks_[i] != track) continue;
        delete tracks_[i];
        // Closes the gap and keeps the order: removing B from A, B, C, D leaves A, C, D, and the
        // freed last slot is nulled. A pointer not in the list is ignored, not deleted.
        for (std::uint32_t j = i + 1; j < count_; ++j) tracks_[j - 1] = tracks_[j];
        tracks_[--count_] = nullptr;
        return;
    }
}

// ---------------------------------------------------------------------------

bool Manager::create() { return createImplementation(true); }
bool Manager::createWithoutWorker() { return createImplementation(false); }

// reset clears the pointer before it deletes the object, so instance() already returns null while
// the destructor runs.
void Manager::destroy() { implementation().reset(); }

ManagerImpl* Manager::instance() { return implementation().get(); }

Track* Manager::createTrack(const zv::FixedString<260>& fileName, std::int32_t mode) {
    ManagerImpl* impl = instance();
    return impl != nullptr ? impl->createTrack(fileName, mode) : nullptr;
}

Track* Manager::createTrack(std::unique_ptr<zv::StreamRead> stream, std::int32_t mode) {
    ManagerImpl* impl = instance();
    // Without a manager the stream is destroyed on return, since it was passed by value.
    return impl != nullptr ? impl->createTrack(std::move(stream), mode) : nullptr;
}

Track* Manager::createTrack(TrackSource* source, std::int32_t mode) {
    ManagerImpl* impl = instance();
    if (impl == nullptr || source == nullptr) return nullptr;
    // The source is moved from even if no track results; it stays untouched only when the check
    // above returns.
    return impl->createTrack(std::move(*source), mode);
}

void Manager::deleteTrack(Track* track) {
    ManagerImpl* impl = instance();
    if (impl != nullptr && track != nullptr) impl->deleteTrack(track);
}

}  // namespace av
