// av::ManagerImplWinData: the track of one Ogg file with a Vorbis sound
// stream, a Theora picture stream or both. It demultiplexes the pages,
// decodes Vorbis into 16-bit PCM pushed into its sound output (a DirectSound
// ring, or the timer output without a device or without sound), and decodes
// Theora frames when the output's clock says one is due. The output is the
// track's clock: position, picture timing and seeking are measured by it.
// Reports go to the log channel "AV".
#pragma once

#include "engine/av/track.h"
#include "engine/av/video_output.h"
#include "engine/zv/sync.h"

#include <ogg/ogg.h>
#include <theora/theora.h>
#include <vorbis/codec.h>

#include <cstdint>

namespace av {

class SoundBuffer;
class VideoBufferDx;

class ManagerImplWinData final : public StreamTrack {
public:
    ManagerImplWinData();
    ~ManagerImplWinData() override;
    ManagerImplWinData(const ManagerImplWinData&) = delete;
    ManagerImplWinData& operator=(const ManagerImplWinData&) = delete;

    bool create(TrackSource source, std::int32_t mode) override;
    void update() override;

    bool play() override;
    bool pause() override;
    bool resume() override;
    std::int32_t getState() override { return state_; }
    void setVolume(std::int32_t percent) override;
    float getVideoSize(std::int32_t& width, std::int32_t& height) override;
    void draw(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    void present(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    bool setGamma(const std::uint32_t* table) override;
    float getDuration() override;
    bool seek(float seconds) override;
    float getPosition() override;
    bool isFrameDue() override;

    bool hasVorbis() const { return vorbisHeaders_ > 0; }
    bool hasTheora() const { return theoraHeaders_ > 0; }
    SoundBuffer* output() const { return output_; }
    VideoBufferDx* videoBuffer() const { return video_; }
    const TrackPicture& picture() const { return picture_; }
    double currentVideoTime() const { return videoTime_; }

private:
    // Reads up to 4096 bytes into the sync layer; the count read.
    std::int32_t readMore();
    void queuePage();
    void queueAllPages();
    void pumpSound();
    void decodeFrame();
    // Decodes one frame when due and fetches its planes.
    bool refreshPicture();
    double probe(std::int32_t position);
    bool skipTo(double target);
    void releaseOutput();
    void releaseVideo();
    void resetStreams();

    zv::CriticalSection lock_{"av::ManagerImplWinData"};
    std::int32_t state_ = TRACK_NOT_READY;
    ogg_sync_state sync_{};
    ogg_page page_{};
    ogg_stream_state vorbisStream_{};
    ogg_stream_state theoraStream_{};
    theora_info theoraInfo_{};
    theora_comment theoraComment_{};
    theora_state theoraState_{};
    vorbis_info vorbisInfo_{};
    vorbis_comment vorbisComment_{};
    vorbis_dsp_state vorbisDsp_{};
    vorbis_block vorbisBlock_{};
    ogg_packet packet_{};
    TrackSource source_;
    bool endOfData_ = false;
    bool atStart_ = false;
    std::int32_t theoraHeaders_ = 0;
    std::int32_t vorbisHeaders_ = 0;
    double videoTime_ = -1.0;
    double timeOffset_ = 0.0;
    double lastFrameTime_ = 0.0;
    double duration_ = -1.0;
    TrackPicture picture_;
    SoundBuffer* output_ = nullptr;
    VideoBufferDx* video_ = nullptr;
    bool outputIsRing_ = false;
    std::int32_t mode_ = TRACK_MODE_BOTH;
    // The written count at the end of the data (−1: not ended, or paused).
    std::int64_t endWritten_ = -1;
    // What was set up, for the destructor.
    bool syncReady_ = false;
    bool infosReady_ = false;
    bool theoraDecoding_ = false;
    bool vorbisDecoding_ = false;
    bool theoraStreamOpen_ = false;
    bool vorbisStreamOpen_ = false;
};

}  // namespace av
