// Screen recording to an AVI file: made with the path and the recording
// settings, it opens the file at its first frame and appends one frame per
// WriteFrame (the presented frame, as a bottom-up 24-bit DIB of the capture
// rectangle) to the file's one video stream; destroying it finishes the
// file. Codec 0 stores frames uncompressed; codecs 1 … 8 name installable
// compressors, of which the platform has none, so such a recording stops at
// its start with "RenderAviWriter_c: can't find compressor" (the quality,
// key-frame and data-rate settings are theirs and go unused).
#pragma once

#include "platform/avi/avi.h"
#include "platform/d3d9/d3d9.h"

#include <cstdint>
#include <vector>

class RenderAviWriter_c {
public:
    // width, height 0: the capture rectangle is taken from the screen at the
    // start. Opens nothing.
    RenderAviWriter_c(const char* path, std::int32_t codec, std::int32_t framesPerSecond, std::int32_t quality,
                      std::int32_t keyFrameEvery, std::int32_t bitsPerSecond, std::int32_t width, std::int32_t height);
    virtual ~RenderAviWriter_c();
    RenderAviWriter_c(const RenderAviWriter_c&) = delete;
    RenderAviWriter_c& operator=(const RenderAviWriter_c&) = delete;

    // The first call starts the recording; a start that stopped early makes
    // every later call do nothing.
    void WriteFrame();

    bool IsRecording() const { return stream_ != nullptr; }
    std::int32_t FrameIndex() const { return frameIndex_; }
    std::int32_t RowPitch() const { return rowPitch_; }

private:
    void Start();
    void Close();

    platform::PAVIFILE file_ = nullptr;
    platform::PAVISTREAM stream_ = nullptr;
    platform::IDirect3DSurface9* grab_ = nullptr;
    platform::RECT capture_{0, 0, 0, 0};
    bool started_ = false;
    std::int32_t frameIndex_ = 0;
    std::int32_t width_, height_;
    std::int32_t rowPitch_ = 0;
    std::vector<std::uint8_t> inputFormat_;  // BITMAPINFOHEADER, 40 bytes
    std::vector<std::uint8_t> frame_;
    std::int32_t framesPerSecond_;
    std::int32_t codec_;
    char path_[260];
};
