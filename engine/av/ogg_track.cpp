/*
 * Plays an Ogg file by pulling pages from a byte source, queueing them per stream, and decoding
 * sound ahead of time and pictures on demand. create reads the headers, builds the outputs and
 * preloads a first frame and some sound; update then keeps the output filled, while draw and
 * present decode a picture when the output's clock reaches it. Sound and picture share one sync
 * layer and one source, so whichever side runs short reads for both. lock_ guards that shared
 * decoding state and is entered again by nested calls, so it must stay re-entrant. seek bisects
 * the file by time, then decodes forward to the exact target.
 */
#include "engine/av/ogg_track.h"

#include "engine/av/sound_output.h"
#include "engine/zv/log.h"
#include "platform/win/clock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace av {

namespace {

// Also the end-of-data test: readMore takes a shorter read as the end, so the source has to fill a
// whole block whenever it still has that much.
constexpr std::int32_t kReadBlock = 4096;
// The duration scan reads this tail of the file.
constexpr std::int32_t kDurationTail = 261228;

const char16_t* const kCreate = u"av::ManagerImplWinData::create";

void createWarning(const char16_t* text) { ZV_LOG(zv::LOG_WARNING, u"AV", kCreate, text); }

}  // namespace

ManagerImplWinData::ManagerImplWinData() = default;

// create can fail at several points, so each library state is cleared only if its flag says it was
// set up. The order matters: the Vorbis block goes before the DSP state it belongs to, and the
// info structures go last because the decoders refer to them.
ManagerImplWinData::~ManagerImplWinData() {
    releaseOutput();
    releaseVideo();
    state_ = TRACK_ENDED;
    if (vorbisStreamOpen_) ogg_stream_clear(&vorbisStream_);
    if (vorbisDecoding_) {
        vorbis_block_clear(&vorbisBlock_);
        vorbis_dsp_clear(&vorbisDsp_);
    }
    if (theoraStreamOpen_) ogg_stream_clear(&theoraStream_);
    if (theoraDecoding_) theora_clear(&theoraState_);
    if (infosReady_) {
        vorbis_comment_clear(&vorbisComment_);
        vorbis_info_clear(&vorbisInfo_);
        theora_comment_clear(&theoraComment_);
        theora_info_clear(&theoraInfo_);
    }
    if (syncReady_) ogg_sync_clear(&sync_);
    source_.close();
}

// A ring is handed back to the sound manager while there is one; the timer output, or a ring that
// has outlived the manager, is deleted directly. Clearing the pointer makes a second call
// harmless.
void ManagerImplWinData::releaseOutput() {
    if (output_ == nullptr) return;
    SoundManager8* manager = SoundManager8::instance();
    if (outputIsRing_ && manager != nullptr)
        manager->deleteBuffer(static_cast<SoundBuffer8*>(output_));
    else
        delete output_;
    output_ = nullptr;
    outputIsRing_ = false;
}

void ManagerImplWinData::releaseVideo() {
    if (video_ == nullptr) return;
    if (VideoManagerDx* manager = VideoManagerDx::instance())
        manager->deleteBuffer(video_);
    video_ = nullptr;
}

// Moves one block from the source into the sync layer. A 10000-byte file gives 4096, 4096 and 1808
// bytes, and the third read sets endOfData_; a file of exactly 8192 bytes needs a third read of 0
// to set it. The bytes of a short read still count, so callers must drain the queues before they
// act on endOfData_.
std::int32_t ManagerImplWinData::readMore() {
    char* area = ogg_sync_buffer(&sync_, kReadBlock);
    const std::int32_t got = area != nullptr ? source_.read(area, kReadBlock) : 0;
    ogg_sync_wrote(&sync_, got);
    if (got != kReadBlock) endOfData_ = true;
    return got;
}

// The page is offered to both streams, and libogg refuses a page whose serial number is not the
// stream's own. That refusal is what separates sound from pictures, so the results are not
// checked.
void ManagerImplWinData::queuePage() {
    if (theoraHeaders_ > 0) ogg_stream_pagein(&theoraStream_, &page_);
    if (vorbisHeaders_ > 0) ogg_stream_pagein(&vorbisStream_, &page_);
}

void ManagerImplWinData::queueAllPages() {
    while (ogg_sync_pageout(&sync_, &page_) > 0) queuePage();
}

bool ManagerImplWinData::create(TrackSource source, std::int32_t mode) {
    source_ = std::move(source);
    endOfData_ = false;
    mode_ = mode;
    releaseOutput();
    theoraHeaders_ = vorbisHeaders_ = 0;
    videoTime_ = -1.0;
    ogg_sync_init(&sync_);
    syncReady_ = true;
    vorbis_info_init(&vorbisInfo_);
    vorbis_comment_init(&vorbisComment_);
    theora_comment_init(&theoraComment_);
    theora_info_init(&theoraInfo_);
    infosReady_ = true;

    // The beginning-of-stream pages name the streams.
    bool anyPage = false;
    bool headersDone = false;
    while (!headersDone) {
        if (readMore() == 0) break;
        for (;;) {
            const int paged = ogg_sync_pageout(&sync_, &page_);
            if (paged < 0) continue;  // bytes skipped to the next capture pattern
            if (paged == 0) {
                // The first block must hold at least one whole page; if it does not, the data is
                // refused at once instead of being searched further.
                if (!anyPage) {
                    createWarning(u"Error parsing Theora stream headers; corrupt stream? ");
                    return false;
                }
                break;
            }
            anyPage = true;
            if (!ogg_page_bos(&page_)) {
                // This page has already left the sync layer, so it must be queued here or its
                // header packets would be lost.
                queuePage();
                headersDone = true;
                break;
            }
            // The codec is unknown until the first packet has been tried, so the page goes into a
            // trial stream first. Theora is tried before Vorbis, and only the first stream of each
            // kind is kept.
            ogg_stream_state test{};
            ogg_stream_init(&test, ogg_page_serialno(&page_));
            ogg_stream_pagein(&test, &page_);
            ogg_packet first{};
            const bool got = ogg_stream_packetout(&test, &first) == 1;
            if (got && theoraHeaders_ == 0 && theora_decode_header(&theoraInfo_, &theoraComment_, &first) >= 0) {
                // A plain structure copy hands over the trial stream's internal buffers. From here
                // theoraStream_ owns them, so test must not be cleared on this path; only the
                // rejected stream below is.
                theoraStream_ = test;
                theoraStreamOpen_ = true;
                theoraHeaders_ = 1;
            } else if (got && vorbisHeaders_ == 0 &&
                       vorbis_synthesis_headerin(&vorbisInfo_, &vorbisComment_, &first) >= 0) {
                vorbisStream_ = test;
                vorbisStreamOpen_ = true;
                vorbisHeaders_ = 1;
            } else {
                ogg_stream_clear(&test);
            }
        }
    }

    // The remaining header packets.
    while ((theoraHeaders_ > 0 && theoraHeaders_ < 3) || (vorbisHeaders_ > 0 && vorbisHeaders_ < 3)) {
        int got = 0;
        while (theoraHeaders_ > 0 && theoraHeaders_ < 3 && (got = ogg_stream_packetout(&theoraStream_, &packet_)) != 0) {
            // A negative result is a gap in the packet sequence. During the headers that is fatal,
            // since the decoder cannot be set up without all three.
            if (got < 0 || theora_decode_header(&theoraInfo_, &theoraComment_, &packet_) < 0) {
                createWarning(u"Error parsing Theora stream headers; corrupt stream? ");
                return false;
            }
            ++theoraHeaders_;
        }
        while (vorbisHeaders_ > 0 && vorbisHeaders_ < 3 && (got = ogg_stream_packetout(&vorbisStream_, &packet_)) != 0) {
            if (got < 0 || vorbis_synthesis_headerin(&vorbisInfo_, &vorbisComment_, &packet_) < 0) {
                createWarning(u"Error parsing Vorbis stream headers; corrupt stream?");
                return false;
            }
            ++vorbisHeaders_;
        }
        if ((theoraHeaders_ == 0 || theoraHeaders_ >= 3) && (vorbisHeaders_ == 0 || vorbisHeaders_ >= 3)) break;
        if (ogg_sync_pageout(&sync_, &page_) > 0) {
            queuePage();
        } else if (readMore() == 0) {
            createWarning(u"End of file while searching for codec headers.");
            return false;
        }
    }

    if (theoraHeaders_ > 0) {
        // A zero frame-rate denominator would make every frame due at once
        // and every frame time infinite: the file is refused as corrupt.
        if (theoraInfo_.fps_denominator == 0 || theoraInfo_.fps_numerator == 0) {
            createWarning(u"Error parsing Theora stream headers; corrupt stream? ");
            return false;
        }
        if (theoraInfo_.pixelformat != OC_PF_420) {
            createWarning(u"Unsupported pixel format ti.pixelformat!=OC_PF_420.");
            return false;
        }
        theora_decode_init(&theoraState_, &theoraInfo_);
        theoraDecoding_ = true;
    }
    if (vorbisHeaders_ > 0) {
        vorbis_synthesis_init(&vorbisDsp_, &vorbisInfo_);
        vorbis_block_init(&vorbisDsp_, &vorbisBlock_);
        vorbisDecoding_ = true;
    }
    // Pages left in the sync layer by the header search go to their streams now, so decoding
    // starts from full queues.
    queueAllPages();
    releaseVideo();

    // The sound output: a ring of 0.3 s with sound and a device, the timer
    // output otherwise.
    const auto rate = static_cast<std::uint32_t>(vorbisHeaders_ > 0 ? vorbisInfo_.rate : 0);
    const auto channels = static_cast<std::uint32_t>(vorbisHeaders_ > 0 ? vorbisInfo_.channels : 0);
    SoundManager8* manager = SoundManager8::instance();
    if (vorbisHeaders_ > 0 && manager != nullptr) {
        // For a 44100 Hz stream the second argument is 13230, that is 0.3 times the rate rounded
        // down.
        output_ = manager->createBuffer(rate, static_cast<std::uint32_t>(std::floor(rate * 0.3)), channels);
        outputIsRing_ = output_ != nullptr;
        // A stream whose ring cannot be made is refused, not played without
        // its output.
        if (output_ == nullptr) return false;
    } else {
        output_ = new SoundBufferTimer(rate, channels);
    }

    // A stream with pictures draws into a video buffer of its coded size;
    // one that cannot be made refuses the stream.
    if (theoraHeaders_ > 0) {
        VideoManagerDx* videos = VideoManagerDx::instance();
        video_ = videos != nullptr ? videos->createBuffer(static_cast<std::int32_t>(theoraInfo_.width),
                                                          static_cast<std::int32_t>(theoraInfo_.height))
                                   : nullptr;
        if (video_ == nullptr) return false;
    }

    // Preloads before the first play, so that output_ already holds sound when it starts. Both
    // calls need output_ and the decoders set up above.
    decodeFrame();
    pumpSound();
    // Picture mode mutes the sound but still decodes and pushes it, because the output's progress
    // is the clock for the pictures.
    if (mode_ == TRACK_MODE_PICTURE) output_->setVolume(0);
    // Set after the preload on purpose: a very short file can already have reached TRACK_ENDED
    // there. It still starts as paused, and the first update after play finds the end again.
    state_ = TRACK_PAUSED;
    atStart_ = true;
    return true;
}

// Loops until the output takes no more or the data ends. Each turn tries the cheapest supply
// first: decoded samples, then queued packets, then the file. The end is therefore declared only
// when all three are empty.
void ManagerImplWinData::pumpSound() {
    if (vorbisHeaders_ == 0) return;
    zv::CriticalSectionLock guard(&lock_);
    std::vector<std::int16_t> converted;
    const std::int32_t channels = vorbisInfo_.channels;
    for (;;) {
        float** pcm = nullptr;
        const int offered = vorbis_synthesis_pcmout(&vorbisDsp_, &pcm);
        if (offered > 0) {
            // Limits one push to 5000 frames; in stereo that is 10000 samples or 20000 bytes.
            const int frames = std::min(offered, 5000);
            converted.resize(static_cast<std::size_t>(frames) * channels);
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c) {
                    // Full scale 1.0 becomes 32767. Decoded Vorbis may go beyond it: 1.2 gives
                    // 39320, which the clamp brings to 32767 instead of letting it wrap to a
                    // negative sample.
                    const long v = std::lrint(pcm[c][f] * 32767.0f);
                    converted[static_cast<std::size_t>(f) * channels + c] =
                        static_cast<std::int16_t>(std::clamp<long>(v, -32768, 32767));
                }
            // On refusal the return comes before vorbis_synthesis_read, so the decoder keeps these
            // frames and the next call offers them again. Marking them read first would drop
            // sound.
            if (!output_->add(converted.data(), static_cast<std::uint32_t>(converted.size() * 2))) return;
            vorbis_synthesis_read(&vorbisDsp_, frames);
            continue;
        }
        if (ogg_stream_packetout(&vorbisStream_, &packet_) > 0) {
            // vorbis_synthesis refuses packets that are not audio. This matters after play has
            // rewound to byte 0, when the three header packets pass through here again and are
            // skipped.
            if (vorbis_synthesis(&vorbisBlock_, &packet_) == 0) vorbis_synthesis_blockin(&vorbisDsp_, &vorbisBlock_);
            continue;
        }
        if (endOfData_) {
            state_ = TRACK_ENDED;
            return;
        }
        readMore();
        queueAllPages();
    }
}

// Decodes exactly one queued packet per call, reading on until one is there. Pages read on the way
// also fill the sound queue, so nothing is lost to pumpSound.
void ManagerImplWinData::decodeFrame() {
    if (theoraHeaders_ == 0) return;
    zv::CriticalSectionLock guard(&lock_);
    for (;;) {
        if (ogg_stream_packetout(&theoraStream_, &packet_) > 0) {
            theora_decode_packetin(&theoraState_, &packet_);
            lastFrameTime_ = theora_granule_time(&theoraState_, theoraState_.granulepos);
            videoTime_ = lastFrameTime_ - timeOffset_;
            return;
        }
        if (endOfData_) {
            state_ = TRACK_ENDED;
            return;
        }
        readMore();
        queueAllPages();
    }
}

// videoTime_ is the time of the last decoded frame, and the next one is decoded up to one frame
// early. At 25 frames per second a frame lasts 0.04 s: with 2.00 s played, a videoTime_ of 2.03 is
// due and 2.05 is not.
bool ManagerImplWinData::isFrameDue() {
    if (state_ != TRACK_PLAYING || output_ == nullptr || theoraHeaders_ == 0) return false;
    const double played = static_cast<double>(output_->getPlayed()) / output_->getUnitsPerSecond();
    const double frame = static_cast<double>(theoraInfo_.fps_denominator) / theoraInfo_.fps_numerator;
    return videoTime_ <= played + frame;
}

bool ManagerImplWinData::refreshPicture() {
    if (!isFrameDue()) return false;
    decodeFrame();
    if (theoraHeaders_ > 0) {
        yuv_buffer yuv{};
        // The planes are not copied: picture_ points into the decoder's own buffers, whose
        // contents change with the next decoded frame.
        theora_decode_YUVout(&theoraState_, &yuv);
        picture_.lumaWidth = yuv.y_width;
        picture_.lumaHeight = yuv.y_height;
        picture_.lumaStride = yuv.y_stride;
        picture_.chromaWidth = yuv.uv_width;
        picture_.chromaHeight = yuv.uv_height;
        picture_.chromaStride = yuv.uv_stride;
        picture_.y = yuv.y;
        picture_.cb = yuv.u;
        picture_.cr = yuv.v;
    }
    return true;
}

void ManagerImplWinData::update() {
    zv::CriticalSectionLock guard(&lock_);
    if (state_ == TRACK_PLAYING) {
        pumpSound();
        // Reached once per ending, because pumpSound runs only while the state is TRACK_PLAYING.
        // The written count at this moment marks where the real data stops, before any silence is
        // added.
        if (state_ == TRACK_ENDED) endWritten_ = output_->getWritten();
    }
    // The output stops once the last decoded frame has played, not when the
    // decoder runs dry (the ring still holds up to 0.3 s then); silence
    // follows the data so that nothing old in the ring plays meanwhile.
    if (vorbisHeaders_ > 0 && state_ == TRACK_ENDED && endWritten_ >= 0 && output_->isPlaying()) {
        static const std::int16_t silence[256] = {};
        // The size is rounded down to whole frames so that the channels stay aligned: of the 512
        // bytes, stereo uses 512 and six channels use 504 (42 frames of 12 bytes).
        output_->add(silence, static_cast<std::uint32_t>(sizeof silence / (2 * vorbisInfo_.channels) * 2 *
                                                         vorbisInfo_.channels));
        if (output_->getPlayed() >= endWritten_) {
            output_->pause();
            endWritten_ = -1;
        }
    }
}

void ManagerImplWinData::resetStreams() {
    if (theoraHeaders_ > 0) ogg_stream_reset(&theoraStream_);
    if (vorbisHeaders_ > 0) ogg_stream_reset(&vorbisStream_);
}

bool ManagerImplWinData::play() {
    zv::CriticalSectionLock guard(&lock_);
    // Right after create the preloaded data is still at the beginning, so the first play keeps it.
    // Later calls start over from byte 0; a source that cannot seek goes on from where it is,
    // unless it has ended.
    if (state_ != TRACK_NOT_READY && !atStart_) {
        if (!source_.canSeek()) {
            if (state_ == TRACK_ENDED) return false;
        } else {
            if (!source_.seek(0)) return false;
            output_->reset();
            endOfData_ = false;
            output_->setPosition(0);
            // What the sync layer held came from the old position.
            ogg_sync_reset(&sync_);
            // Queued packets and the Vorbis overlap also belong to the old position; left in place
            // they would be decoded ahead of the beginning.
            resetStreams();
            if (vorbisHeaders_ > 0) vorbis_synthesis_restart(&vorbisDsp_);
            timeOffset_ = lastFrameTime_;
            videoTime_ = 0.0;
        }
    }
    output_->play();
    atStart_ = false;
    state_ = TRACK_PLAYING;
    // Forgets an earlier end mark, so that update does not stop the restarted output against an
    // old count.
    endWritten_ = -1;
    return true;
}

bool ManagerImplWinData::pause() {
    state_ = TRACK_PAUSED;
    if (output_ != nullptr) output_->pause();
    return true;
}

// Unlike play, this never rewinds: queues, decoders and clock go on from where pause left them. An
// ended track has to be restarted with play.
bool ManagerImplWinData::resume() {
    if (state_ == TRACK_ENDED || state_ == TRACK_NOT_READY) return false;
    state_ = TRACK_PLAYING;
    if (output_ != nullptr) output_->play();
    return true;
}

void ManagerImplWinData::setVolume(std::int32_t percent) {
    if (vorbisHeaders_ == 0 || output_ == nullptr) return;
    // The mute of picture mode has to survive later volume changes, so the requested value is
    // replaced by 0 here too.
    output_->setVolume(mode_ == TRACK_MODE_PICTURE ? 0 : percent);
}

float ManagerImplWinData::getVideoSize(std::int32_t& width, std::int32_t& height) {
    if (theoraHeaders_ == 0) return Track::getVideoSize(width, height);
    width = static_cast<std::int32_t>(theoraInfo_.width);
    height = static_cast<std::int32_t>(theoraInfo_.height);
    const auto numerator = static_cast<std::uint32_t>(theoraInfo_.aspect_numerator);
    const auto denominator = static_cast<std::uint32_t>(theoraInfo_.aspect_denominator);
    // A numerator of 0 gives 1.0, which also avoids the division by zero. Otherwise the result is
    // denominator over numerator: 4 and 3 give 0.75.
    return numerator == 0 ? 1.0f : static_cast<float>(denominator) / static_cast<float>(numerator);
}

void ManagerImplWinData::draw(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    zv::CriticalSectionLock guard(&lock_);
    // The result is ignored because draw shows the current picture on each call, new or not. Until
    // a first frame has been fetched picture_.y is null and nothing is drawn.
    refreshPicture();
    if (theoraHeaders_ > 0 && mode_ != TRACK_MODE_SOUND && video_ != nullptr && picture_.y != nullptr) {
        video_->upload(picture_);
        video_->draw(x, y, width, height);
    }
}

// Unlike draw, this outputs only newly decoded frames. The sleeps keep a caller's loop from
// spinning, and they happen outside the lock so that update can go on feeding the sound.
void ManagerImplWinData::present(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    if (theoraHeaders_ > 0 && mode_ != TRACK_MODE_SOUND) {
        bool fresh = false;
        {
            zv::CriticalSectionLock guard(&lock_);
            fresh = refreshPicture();
        }
        if (!fresh) {
            platform::Sleep(1);
            return;
        }
        if (video_ != nullptr) {
            video_->upload(picture_);
            video_->present(x, y, width, height);
        }
        return;
    }
    platform::Sleep(10);
}

bool ManagerImplWinData::setGamma(const std::uint32_t* table) {
    return video_ != nullptr && video_->setGamma(reinterpret_cast<const std::uint8_t*>(table));
}

float ManagerImplWinData::getPosition() {
    if (output_ == nullptr) return -1.0f;
    zv::CriticalSectionLock guard(&lock_);
    return static_cast<float>(static_cast<double>(output_->getPlayed()) / output_->getUnitsPerSecond());
}

// Finds the last time stamp in the tail of the file and keeps the answer for later calls. It works
// with its own sync and stream states, so the queues used for playing are untouched; only the
// source position is shared, and that is put back. The lock keeps update from reading while it is
// moved. A source that cannot seek gives -1.
float ManagerImplWinData::getDuration() {
    if (duration_ >= 0.0) return static_cast<float>(duration_);
    if (!source_.canSeek()) return -1.0f;
    zv::CriticalSectionLock guard(&lock_);
    const std::int32_t back = source_.tell();
    // A file of 1000000 bytes is scanned from 738772; one shorter than the tail is scanned from 0.
    source_.seek(std::max(0, source_.size() - kDurationTail));
    ogg_sync_state sync{};
    ogg_sync_init(&sync);
    ogg_stream_state theora{}, vorbis{};
    // The scratch streams take the serial numbers of the real ones, or they would refuse the
    // file's pages.
    if (theoraHeaders_ > 0) ogg_stream_init(&theora, theoraStream_.serialno);
    if (vorbisHeaders_ > 0) ogg_stream_init(&vorbis, vorbisStream_.serialno);
    double theoraEnd = 0.0, vorbisEnd = 0.0;
    ogg_page page{};
    ogg_packet packet{};
    for (;;) {
        char* area = ogg_sync_buffer(&sync, kReadBlock);
        const std::int32_t got = area != nullptr ? source_.read(area, kReadBlock) : 0;
        if (got <= 0) break;
        ogg_sync_wrote(&sync, got);
        while (ogg_sync_pageout(&sync, &page) > 0) {
            // A granule position of -1 means that the packet carries no time. Each later stamp
            // replaces the one before, so the last one in the file remains.
            if (theoraHeaders_ > 0 && ogg_stream_pagein(&theora, &page) == 0)
                while (ogg_stream_packetout(&theora, &packet) > 0)
                    if (packet.granulepos != -1 && packet.granulepos != 0)
                        theoraEnd = theora_granule_time(&theoraState_, packet.granulepos);
            if (vorbisHeaders_ > 0 && ogg_stream_pagein(&vorbis, &page) == 0)
                while (ogg_stream_packetout(&vorbis, &packet) > 0)
                    if (packet.granulepos != -1 && packet.granulepos != 0)
                        vorbisEnd = vorbis_granule_time(&vorbisDsp_, packet.granulepos);
        }
    }
    if (theoraHeaders_ > 0) ogg_stream_clear(&theora);
    if (vorbisHeaders_ > 0) ogg_stream_clear(&vorbis);
    ogg_sync_clear(&sync);
    source_.seek(back);
    // The longer stream decides: pictures to 12.0 s and sound to 12.4 s give 12.4. With no stamps
    // found the duration is 0, and seek then refuses every target.
    duration_ = std::max(theoraEnd, vorbisEnd);
    return static_cast<float>(duration_);
}

// Returns the time of the first stamped packet found from a byte position on, or -1 if the source
// fails or runs out. It uses the playing sync and stream states and leaves them, and the source,
// at the probed place, so the caller must reset and reposition them.
double ManagerImplWinData::probe(std::int32_t position) {
    ogg_sync_reset(&sync_);
    resetStreams();
    if (!source_.seek(position)) return -1.0;
    for (;;) {
        char* area = ogg_sync_buffer(&sync_, kReadBlock);
        const std::int32_t got = area != nullptr ? source_.read(area, kReadBlock) : 0;
        if (got <= 0) return -1.0;
        ogg_sync_wrote(&sync_, got);
        while (ogg_sync_pageout(&sync_, &page_) > 0) {
            if (theoraHeaders_ > 0 && ogg_stream_pagein(&theoraStream_, &page_) == 0)
                while (ogg_stream_packetout(&theoraStream_, &packet_) > 0)
                    if (packet_.granulepos != -1 && packet_.granulepos != 0)
                        return std::max(-1.0, theora_granule_time(&theoraState_, packet_.granulepos));
            if (vorbisHeaders_ > 0 && ogg_stream_pagein(&vorbisStream_, &page_) == 0)
                while (ogg_stream_packetout(&vorbisStream_, &packet_) > 0)
                    if (packet_.granulepos != -1 && packet_.granulepos != 0)
                        return std::max(-1.0, vorbis_granule_time(&vorbisDsp_, packet_.granulepos));
        }
    }
}

bool ManagerImplWinData::seek(float seconds) {
    if (!source_.canSeek()) {
        state_ = TRACK_NOT_READY;
        return false;
    }
    zv::CriticalSectionLock guard(&lock_);
    if (output_ != nullptr) output_->reset();
    if (state_ == TRACK_ENDED) state_ = TRACK_PAUSED;
    const double t = seconds;
    // The search looks for a starting point 3 to 6 s before the target, since the picture decoder
    // needs earlier frames to build the one wanted. For t = 60 the window is 54 to 57; near the
    // beginning both bounds stop at 0.
    const double lowTarget = std::max(0.0, t - 6.0);
    const double highTarget = std::max(0.0, t - 3.0);
    const double duration = getDuration();
    if (t < 0.0 || t >= duration) {
        state_ = TRACK_NOT_READY;
        return false;
    }
    std::int64_t lowPos = 0, highPos = source_.size();
    double lowTime = 0.0, highTime = duration;
    for (int pass = 0;; ++pass) {
        // Guesses the byte position as if time ran evenly through the range. With 100 s in 1000000
        // bytes and lowTarget 54, f is 0.54 and the first probe is at 540000.
        double f = (lowTarget - lowTime) / (highTime - lowTime);
        // Later guesses stay off the edges so that the range keeps shrinking. If the probe at
        // 540000 answers 50 s, f would be 4 / 50 = 0.08; it becomes 0.1, and the next probe is at
        // 586000. The first guess is not clamped, so a lowTarget of 0 probes byte 0 itself.
        if (pass > 0) f = std::clamp(f, static_cast<double>(0.1f), static_cast<double>(0.9f));
        const auto p = static_cast<std::int32_t>(std::floor(static_cast<double>(highPos - lowPos) * f + lowPos));
        const double answer = probe(p);
        if (answer < 0.0) {
            state_ = TRACK_NOT_READY;
            return false;
        }
        // An answer equal to a known bound means that the probe met the same stamp again, so
        // further passes could not narrow the range.
        if (answer == lowTime || answer == highTime || answer <= 0.0) break;
        if (answer < highTarget) {
            lowPos = p;
            lowTime = answer;
        } else {
            highPos = p;
            highTime = answer;
        }
        if (!(lowTime < lowTarget || lowTime > highTarget)) break;
    }
    endOfData_ = false;
    // The probes left pages and packets of other positions behind. All of it must go before
    // reading starts again at lowPos, the latest probed position that answered before highTarget,
    // or 0.
    ogg_sync_reset(&sync_);
    resetStreams();
    if (vorbisHeaders_ > 0) vorbis_synthesis_restart(&vorbisDsp_);
    if (!source_.seek(static_cast<std::int32_t>(lowPos))) {
        state_ = TRACK_NOT_READY;
        return false;
    }
    if (state_ == TRACK_ENDED || state_ == TRACK_NOT_READY) state_ = TRACK_PAUSED;
    skipTo(t);
    atStart_ = false;
    // Shifts the picture clock so that the last decoded frame counts as t. If skipTo stopped at a
    // frame stamped 10.02 for t = 10, the offset is 0.02 and a frame stamped 10.06 gets the time
    // 10.04.
    timeOffset_ = lastFrameTime_ - t;
    videoTime_ = t;
    if (state_ == TRACK_PLAYING) output_->play();
    return true;
}

// Decodes and discards both streams until each has reached the target. a and v are the sound and
// picture times; -1 means not known yet, and the first stamped packet sets them. From then on they
// advance by what is decoded, as most packets carry no stamp.
bool ManagerImplWinData::skipTo(double target) {
    double a = -1.0, v = -1.0;
    for (;;) {
        bool consumed = false;
        bool soundDone = vorbisHeaders_ == 0;
        while (!soundDone && a < target) {
            float** pcm = nullptr;
            const int offered = vorbis_synthesis_pcmout(&vorbisDsp_, &pcm);
            if (offered > 0) {
                const int frames = std::min(offered, 1000);
                vorbis_synthesis_read(&vorbisDsp_, frames);
                // 1000 frames at 44100 Hz add about 0.023 s. The limit of 1000 keeps each step
                // past the target that small.
                if (a != -1.0) a += static_cast<double>(frames) / vorbisInfo_.rate;
                consumed = true;
            } else if (ogg_stream_packetout(&vorbisStream_, &packet_) > 0) {
                if (vorbis_synthesis(&vorbisBlock_, &packet_) == 0) {
                    if (a == -1.0 && packet_.granulepos != -1 && packet_.granulepos != 0)
                        a = vorbis_granule_time(&vorbisDsp_, packet_.granulepos);
                    vorbis_synthesis_blockin(&vorbisDsp_, &vorbisBlock_);
                }
                consumed = true;
            } else {
                break;
            }
        }
        soundDone = vorbisHeaders_ == 0 || a >= target;
        bool picturesDone = theoraHeaders_ == 0;
        while (!picturesDone && v < target) {
            if (ogg_stream_packetout(&theoraStream_, &packet_) <= 0) break;
            // Skipped pictures must still be decoded, since later frames are built from them.
            theora_decode_packetin(&theoraState_, &packet_);
            lastFrameTime_ = theora_granule_time(&theoraState_, theoraState_.granulepos);
            videoTime_ = lastFrameTime_ - timeOffset_;
            if (v != -1.0)
                v += static_cast<double>(theoraInfo_.fps_denominator) / theoraInfo_.fps_numerator;
            else if (packet_.granulepos != -1 && packet_.granulepos != 0)
                v = theora_granule_time(&theoraState_, packet_.granulepos);
            consumed = true;
        }
        picturesDone = theoraHeaders_ == 0 || v >= target;
        if (soundDone && picturesDone) break;
        // Both loops above stop only at the target or with an empty queue, so at the end of the
        // data a stream still short of the target cannot get there.
        if (endOfData_) {
            state_ = TRACK_ENDED;
            break;
        }
        // More is read only after a turn that found nothing to decode, which keeps the queues from
        // growing while packets are waiting.
        if (!consumed) {
            readMore();
            queueAllPages();
        }
    }
    // Sets the clock to the requested time, not to the stamps reached: at 44100 units per second a
    // target of 2.5 s gives 110250.
    output_->setPosition(static_cast<std::int64_t>(std::floor(output_->getUnitsPerSecond() * target)));
    return state_ != TRACK_ENDED;
}

}  // namespace av
