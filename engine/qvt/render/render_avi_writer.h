// Screen recording to an AVI file: made with the path and the recording
// settings, it opens the file at its first frame and appends one frame per
// WriteFrame (render target 0 copied into system memory, scaled to the
// capture size when that differs, as a bottom-up 24-bit DIB) to the file's
// one video stream; destroying it finishes the file. Codec 0 stores frames
// uncompressed; codecs 1 … 8 name installable compressors (IV50, DIV3, DIV4,
// DIVX, MJPG, PIMJ, MP43, PVW2), driven frame by frame through
// RenderVideoCompressor_c. No compressor is installed on this platform, so
// such a recording stops at its start with "RenderAviWriter_c: can't find
// compressor" unless one has been installed (platform/avi's ICInstall).
#pragma once

#include "platform/avi/avi.h"
#include "platform/d3d9/d3d9.h"

#include <cstdint>
#include <memory>
#include <vector>

class RenderOffscreenSurface_c;

// One installable compressor used frame by frame: its key-frame rhythm, its
// data rate, and the previous frame of a temporal compressor. Calling order:
// Init, SetRate, Start, Compress once per frame, End.
class RenderVideoCompressor_c {
public:
    RenderVideoCompressor_c() = default;
    ~RenderVideoCompressor_c();
    RenderVideoCompressor_c(const RenderVideoCompressor_c&) = delete;
    RenderVideoCompressor_c& operator=(const RenderVideoCompressor_c&) = delete;

    // The formats are BITMAPINFOHEADERs (the output one possibly longer);
    // the compressor keeps pointers to them. FatalError when the compressor
    // gives no information.
    void Init(platform::HIC compressor, const void* input, void* output, std::int32_t quality,
              std::int32_t keyFrameEvery);
    void SetRate(std::int32_t bytesPerSecond, std::int32_t microsecondsPerFrame, std::int32_t frameCount);
    // FatalError("Unable to start video compression %i") when the compressor
    // refuses.
    void Start();
    // The compressed frame (valid until the next call), its size and whether
    // the compressor made it a key frame; FatalError("ICCompress() failed: %i")
    // on failure.
    const void* Compress(const void* bits, bool* key, std::int32_t* size);
    void End();

    // What the next Compress asks for: a key frame, and the size limit.
    bool WantsKeyFrame() const { return m_iKeyCountdown == 1 || (m_iKeyFrameEvery == 0 && m_iFrame == 0); }
    std::int32_t BytesPerFrame() const { return m_iBytesPerFrame; }
    std::int32_t OverBudget() const { return m_iOverBudget; }

private:
    platform::HIC m_hCompressor = nullptr;
    platform::DWORD m_dwFlags = 0;
    const void* m_pInput = nullptr;
    void* m_pOutput = nullptr;
    std::vector<std::uint8_t> m_outputBuffer;
    std::vector<std::uint8_t> m_previous;
    std::int32_t m_iFrame = 0;
    std::int32_t m_iKeyFrameEvery = 0;
    std::int32_t m_iQuality = 0;
    std::int32_t m_iKeyCountdown = 1;
    std::int32_t m_iBytesPerFrame = 0;
    std::uint32_t m_outputSize = 0;
    bool m_bStarted = false;
    std::int32_t m_iOverBudget = 0;
    std::vector<std::uint8_t> m_state;
};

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

    bool IsRecording() const { return m_pStream != nullptr; }
    std::int32_t FrameIndex() const { return m_iFrameIndex; }
    std::int32_t RowPitch() const { return m_iRowPitch; }
    std::int32_t CaptureWidth() const { return m_iWidth; }
    std::int32_t CaptureHeight() const { return m_iHeight; }
    const platform::RECT& CaptureRect() const { return m_capture; }
    bool Scales() const { return m_pScaleSurface != nullptr; }
    const RenderVideoCompressor_c* Compressor() const { return m_pCompressor.get(); }

private:
    void Start();
    void Close();

    platform::PAVIFILE m_pFile = nullptr;
    platform::PAVISTREAM m_pStream = nullptr;
    RenderOffscreenSurface_c* m_pGrabSurface = nullptr;
    RenderOffscreenSurface_c* m_pScaleSurface = nullptr;
    platform::RECT m_capture{0, 0, 0, 0};
    platform::HIC m_hCompressor = nullptr;
    std::int32_t m_iFrameIndex = 0;
    std::int32_t m_iWidth, m_iHeight;
    std::int32_t m_iRowPitch = 0;
    std::uint8_t m_inputFormat[40] = {};  // BITMAPINFOHEADER
    std::vector<std::uint8_t> m_frame;
    std::vector<std::uint8_t> m_outputFormat;
    std::unique_ptr<RenderVideoCompressor_c> m_pCompressor;
    std::int32_t m_iMicrosecondsPerFrame;
    std::int32_t m_iFramesPerSecond, m_iQuality, m_iKeyFrameEvery;
    std::int32_t m_iBytesPerSecond;
    std::int32_t m_iCodec;
    char m_path[260];
    bool m_bStarted = false;
};
