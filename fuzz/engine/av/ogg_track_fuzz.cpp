// The Ogg track on arbitrary bytes: the header loop over truncated and
// broken pages, then (when the headers pass) decoding, the duration scan and
// a seek. No sound device: the track runs on the timer output.
#include <cstdint>
#include <memory>

#include "engine/av/ogg_track.h"
#include "engine/zv/log.h"
#include "engine/zv/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    static const bool quiet = [] {
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        return true;
    }();
    (void)quiet;
    av::TrackSource source;
    source.stream = std::make_unique<zv::StreamReadMemory>(data, static_cast<std::int32_t>(size), 0);
    auto track = std::make_unique<av::ManagerImplWinData>();
    if (!track->create(std::move(source), av::TRACK_MODE_SOUND)) return 0;
    track->play();
    for (int i = 0; i < 4; ++i) track->update();
    const float duration = track->getDuration();
    if (duration > 0.0f) track->seek(duration * 0.5f);
    track->draw(-1, -1, -1, -1);
    return 0;
}
