#include "engine/qvt/render/render_avi_writer.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace platform;

namespace {

// The stream handler of each codec index.
constexpr DWORD kAviCodecHandlers[9] = {
    comptypeDIB,
    mmioFOURCC('I', 'V', '5', '0'),
    mmioFOURCC('D', 'I', 'V', '3'),
    mmioFOURCC('D', 'I', 'V', '4'),
    mmioFOURCC('D', 'I', 'V', 'X'),
    mmioFOURCC('M', 'J', 'P', 'G'),
    mmioFOURCC('P', 'I', 'M', 'J'),
    mmioFOURCC('M', 'P', '4', '3'),
    mmioFOURCC('P', 'V', 'W', '2'),
};

void aviPutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) { std::memcpy(out.data() + at, &v, 4); }

// The text for a failed open, by its result.
void aviReportOpenFailure(const char* path, HRESULT hr) {
    switch (hr) {
    case AVIERR_BADFORMAT: std::printf("%s: file corrupt or format unrecognized.\n", path); break;
    case AVIERR_MEMORY: std::printf("%s: out of memory when trying to open file.\n", path); break;
    case AVIERR_FILEREAD: std::printf("%s: read error.\n", path); break;
    case AVIERR_FILEOPEN: std::printf("%s: open error.\n", path); break;
    default:
        std::printf("%s: open error (code=%08x, msg=%s).\n", path, static_cast<unsigned>(hr), "unknown error");
        break;
    }
}

}  // namespace

RenderAviWriter_c::RenderAviWriter_c(const char* path, std::int32_t codec, std::int32_t framesPerSecond,
                                     std::int32_t quality, std::int32_t keyFrameEvery, std::int32_t bitsPerSecond,
                                     std::int32_t width, std::int32_t height)
    : width_(width), height_(height), framesPerSecond_(framesPerSecond), codec_(codec) {
    (void)quality;
    (void)keyFrameEvery;
    (void)bitsPerSecond;
    std::snprintf(path_, sizeof path_, "%s", path != nullptr ? path : "");
}

RenderAviWriter_c::~RenderAviWriter_c() { Close(); }

void RenderAviWriter_c::Start() {
    started_ = true;
    if (codec_ < 0 || codec_ > 8) FatalError("RenderAviWriter_c: invalid codec");
    if (framesPerSecond_ <= 0) {
        std::printf("RenderAviWriter_c: no frame rate\n");
        return;
    }
    // The frames are read from the presented image: the capture rectangle is
    // the part of the display the game shows.
    D3DDISPLAYMODE display{};
    RECT screen{};
    if (!RenderGetCaptureRect(&screen, &display)) return;
    capture_ = screen;
    if (width_ == 0 || height_ == 0) {
        width_ = screen.right - screen.left;
        height_ = screen.bottom - screen.top;
    } else {
        // A size of its own: the top left of the screen's rectangle, cut to it.
        capture_.right = capture_.left + std::min<LONG>(width_, screen.right - screen.left);
        capture_.bottom = capture_.top + std::min<LONG>(height_, screen.bottom - screen.top);
        width_ = capture_.right - capture_.left;
        height_ = capture_.bottom - capture_.top;
    }
    if (FAILED(RENDER_DX(g_pD3DDevice->CreateOffscreenPlainSurface(display.Width, display.Height, D3DFMT_A8R8G8B8,
                                                                    D3DPOOL_SYSTEMMEM, &grab_, nullptr))))
        return;
    rowPitch_ = (width_ * 3 + 3) & ~3;
    frame_.assign(static_cast<std::size_t>(rowPitch_) * static_cast<std::size_t>(height_) + 4, 0);

    const HRESULT opened = AVIFileOpenA(&file_, path_, OF_WRITE | OF_CREATE, nullptr);
    if (FAILED(opened)) {
        aviReportOpenFailure(path_, opened);
        file_ = nullptr;
        return;
    }

    inputFormat_.assign(40, 0);
    aviPutU32(inputFormat_, 0, 40);
    aviPutU32(inputFormat_, 4, static_cast<std::uint32_t>(width_));
    aviPutU32(inputFormat_, 8, static_cast<std::uint32_t>(height_));
    inputFormat_[12] = 1;   // planes
    inputFormat_[14] = 24;  // bits
    aviPutU32(inputFormat_, 20, static_cast<std::uint32_t>(width_ * height_ * 3));

    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = kAviCodecHandlers[codec_];
    info.dwScale = 1;
    info.dwRate = static_cast<DWORD>(framesPerSecond_);
    info.dwLength = 0x0FFFFFFF;
    info.dwQuality = 0xFFFFFFFFu;
    info.rcFrame = RECT{capture_.left, capture_.top, width_, height_};
    std::snprintf(info.szName, sizeof info.szName, "QVTvideo");

    if (codec_ != 0 &&
        ICLocate(ICTYPE_VIDEO, info.fccHandler, inputFormat_.data(), nullptr, ICMODE_COMPRESS) == nullptr) {
        std::printf("RenderAviWriter_c: can't find compressor\n");
        return;
    }
    if (FAILED(AVIFileCreateStreamA(file_, &stream_, &info))) {
        std::printf("AVIFileCreateStream error\n");
        Close();
        return;
    }
    if (FAILED(AVIStreamSetFormat(stream_, 0, inputFormat_.data(), static_cast<LONG>(inputFormat_.size())))) {
        std::printf("AVIStreamSetFormat error\n");
        Close();
        return;
    }
    frameIndex_ = 0;
}

void RenderAviWriter_c::WriteFrame() {
    if (!started_) Start();
    if (stream_ == nullptr) return;
    if (FAILED(RENDER_DX(g_pD3DDevice->GetFrontBufferData(0, grab_)))) return;
    D3DLOCKED_RECT locked{};
    if (FAILED(RENDER_DX(grab_->LockRect(&locked, nullptr, D3DLOCK_READONLY)))) return;
    RenderCopyToBottomUpDib(locked, capture_, frame_.data());
    grab_->UnlockRect();
    const HRESULT written = AVIStreamWrite(stream_, frameIndex_, 1, frame_.data(), rowPitch_ * height_, 0, nullptr,
                                           nullptr);
    ++frameIndex_;
    if (FAILED(written)) std::printf("AVIStreamWrite error\n");
}

void RenderAviWriter_c::Close() {
    if (stream_ != nullptr) AVIStreamRelease(stream_);
    stream_ = nullptr;
    if (file_ != nullptr) AVIFileRelease(file_);
    file_ = nullptr;
    if (grab_ != nullptr) grab_->Release();
    grab_ = nullptr;
    frame_.clear();
    inputFormat_.clear();
}
