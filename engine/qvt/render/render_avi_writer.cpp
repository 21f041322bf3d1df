/*
 * Records the contents of render target 0 into an AVI file, one frame per WriteFrame call. The
 * first call runs Start, which fixes the capture size, makes the system-memory surfaces, opens the
 * file and its stream, and sets up a RenderVideoCompressor_c for codecs above 0. A frame is copied
 * to a surface, scaled if needed, turned into a bottom-up DIB, compressed if there is a
 * compressor, and appended. A non-null m_pStream marks a working recording, and WriteFrame tests
 * it. The compressor points into the writer's format headers, so Close ends it before clearing the
 * output one.
 */
#include "engine/qvt/render/render_avi_writer.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/video_texture.h"

#include "platform/d3d9/d3dx_image.h"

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

// Writes the value low byte first, as DIB headers store it, whatever the alignment of the address:
// 40 becomes 28 00 00 00 in hex.
void aviPutU32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t aviGetU32(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// a × b / c rounded to the nearest, as the system's MulDiv; -1 for c = 0.
std::int32_t aviMulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
    // The product is formed in 64 bits so that it cannot overflow. Half of |c| then pushes it away
    // from zero before the truncating division: 7 × 1 / 2 gives (7 + 1) / 2 = 4, and -7 × 1 / 2
    // gives (-7 - 1) / 2 = -4.
    if (c == 0) return -1;
    const std::int64_t p = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = (c > 0 ? c : -c) / 2;
    const std::int64_t q = ((p < 0) != (c < 0)) ? (p - ((p < 0) ? half : -half)) / c : (p + ((p < 0) ? -half : half)) / c;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(q, INT32_MIN, INT32_MAX));
}

// Drops the writer's reference of a surface still on the render-object list:
// a device shut down before the writer has released it already.
void aviReleaseSurface(RenderOffscreenSurface_c*& surface) {
    // The list is searched by address alone, since the surface may already be freed and must not
    // be read before it is found. The walk stops at the match, so the node is not touched after
    // its release. The caller's pointer ends up null in either case.
    if (!surface) return;
    for (zv::ListNodeBase* n = hw3d::RenderObject::list().head(); n != nullptr; n = n->nextNode())
        if (static_cast<hw3d::RenderObject*>(n) == surface) {
            RenderReleaseObject(surface);
            break;
        }
    surface = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame compressor

RenderVideoCompressor_c::~RenderVideoCompressor_c() { End(); }

// Reads what the compressor can do and sizes the buffers from it. SetRate and Start depend on the
// flags, the quality and m_previous set here, so this comes first. Both format headers must
// outlive the compressor's use, as Compress reads and writes the output one.
void RenderVideoCompressor_c::Init(HIC compressor, const void* input, void* output, std::int32_t quality,
                                   std::int32_t keyFrameEvery) {
    m_hCompressor = compressor;
    m_pInput = input;
    m_pOutput = output;
    m_iKeyFrameEvery = keyFrameEvery;
    ICINFO info{};
    if (ICGetInfo(compressor, &info, sizeof info) == 0) FatalError("Unable to retrieve video compressor information.");
    m_dwFlags = info.dwFlags;
    // A temporal compressor that cannot keep the previous frame itself is
    // given it, as the decoder will see it.
    if ((m_dwFlags & VIDCF_TEMPORAL) && !(m_dwFlags & VIDCF_FASTTEMPORALC))
        m_previous.assign(aviGetU32(static_cast<const std::uint8_t*>(input) + 20), 0);
    // A compressor without quality control gets 0, whatever the caller asked for.
    m_iQuality = (m_dwFlags & VIDCF_QUALITY) ? quality : 0;
    // Compress counts down before it tests, so 1 makes the very first frame a key frame.
    m_iKeyCountdown = 1;
    // This is the largest size a compressed frame may take, so one buffer serves the whole
    // recording.
    m_outputSize = ICCompressGetSize(compressor, input, output);
    m_outputBuffer.assign(m_outputSize, 0);
    // The state is kept so that End can put the compressor back as it was found. If it cannot be
    // read, m_state is emptied and End restores nothing.
    const LONG stateSize = ICGetState(compressor, nullptr, 0);
    if (stateSize > 0) {
        m_state.assign(static_cast<std::size_t>(stateSize), 0);
        const LONG got = ICGetState(compressor, m_state.data(), static_cast<DWORD>(stateSize));
        if (got > 0) ICSetState(compressor, m_state.data(), static_cast<DWORD>(got));
        else m_state.clear();
    }
    m_iBytesPerFrame = 0;
    m_iOverBudget = 0;
}

// Sets the byte budget of a frame and tells the compressor about the coming sequence. A budget of
// 0 means no limit; it results from a rate of 0 or from a compressor that cannot aim at a size. At
// 125000 bytes per second and 40000 microseconds per frame the budget is 125000 × 40000 / 1000000
// = 5000 bytes.
void RenderVideoCompressor_c::SetRate(std::int32_t bytesPerSecond, std::int32_t microsecondsPerFrame,
                                      std::int32_t frameCount) {
    m_iBytesPerFrame = bytesPerSecond != 0 && (m_dwFlags & VIDCF_CRUNCH)
                           ? aviMulDiv(bytesPerSecond, microsecondsPerFrame, 1000000)
                           : 0;
    ICCOMPRESSFRAMES frames{};
    frames.lStartFrame = 0;
    frames.lFrameCount = frameCount;
    frames.lQuality = m_iQuality;
    frames.lDataRate = bytesPerSecond;
    frames.lKeyRate = m_iKeyFrameEvery;
    // The frame rate is dwRate / dwScale: 1000000 / 40000 is 25 frames per second.
    frames.dwRate = 1000000;
    frames.dwScale = static_cast<DWORD>(microsecondsPerFrame);
    ICSendMessage(m_hCompressor, ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<std::uintptr_t>(&frames), sizeof frames);
}

void RenderVideoCompressor_c::Start() {
    const LONG begun = ICCompressBegin(m_hCompressor, m_pInput, m_pOutput);
    if (begun != ICERR_OK) FatalError("Unable to start video compression %i", static_cast<int>(begun));
    // A non-empty m_previous means that the compressor's own output must be decoded after a frame,
    // so a decompression from the output format back to the input format is opened beside the
    // compression.
    if (!m_previous.empty()) {
        const LONG decoding = ICDecompressBegin(m_hCompressor, m_pOutput, m_pInput);
        if (decoding != ICERR_OK) {
            // m_bStarted is still false here, so End would not close the compression that has just
            // begun.
            ICCompressEnd(m_hCompressor);
            FatalError("Unable to start video compression %i", static_cast<int>(decoding));
        }
    }
    m_bStarted = true;
    m_iFrame = 0;
}

// Compresses one bottom-up frame and hands out m_outputBuffer, which the next call overwrites. The
// steps are the key-frame choice, the size limit, the compression, the decoding for the next
// frame's reference, and the update of the budget.
const void* RenderVideoCompressor_c::Compress(const void* bits, bool* key, std::int32_t* size) {
    bool wantKey;
    // An interval of 0 asks for a key frame at the start alone. With an interval of 10 the
    // countdown goes from 1 to 0 at frame 0 and is set to 10, then reaches 0 again at frame 10.
    if (m_iKeyFrameEvery == 0) {
        wantKey = m_iFrame == 0;
    } else {
        wantKey = --m_iKeyCountdown <= 0;
        if (wantKey) m_iKeyCountdown = m_iKeyFrameEvery;
    }
    DWORD limit = 0;
    if (m_iFrame == 0) {
        limit = 0xFFFFFF;
    } else if (m_iBytesPerFrame != 0) {
        // Under budget so far gives the next frame a quarter of the saving;
        // over budget takes a quarter of the excess, down to half a frame.
        const std::int32_t wanted = m_iBytesPerFrame + (m_iOverBudget >> 2);
        limit = static_cast<DWORD>(std::max(wanted, m_iBytesPerFrame >> 1));
    }
    // The compressor stores the size of each frame in biSizeImage, at offset 20 of the output
    // header. The old value is kept so that the header can be put back as the stream's format.
    const std::uint32_t imageSizeBefore = aviGetU32(static_cast<std::uint8_t*>(m_pOutput) + 20);
    DWORD chunk = 0, outFlags = 0;
    LONG result = ICCompress(m_hCompressor, wantKey ? ICCOMPRESS_KEYFRAME : 0, m_pOutput, m_outputBuffer.data(), m_pInput,
                             bits, &chunk, &outFlags, m_iFrame, limit, static_cast<DWORD>(m_iQuality),
                             wantKey ? nullptr : m_pInput, wantKey || m_previous.empty() ? nullptr : m_previous.data());
    ++m_iFrame;
    const std::uint32_t written = aviGetU32(static_cast<std::uint8_t*>(m_pOutput) + 20);
    // A size past the output buffer would be read beyond it: a failure.
    if (result == ICERR_OK && written > m_outputBuffer.size()) result = ICERR_ERROR;
    *size = static_cast<std::int32_t>(written);
    if (result == ICERR_OK && !m_previous.empty() && (m_iKeyFrameEvery == 0 || m_iKeyCountdown > 1))
        result = ICDecompress(m_hCompressor, (outFlags & AVIIF_KEYFRAME) ? 0 : ICDECOMPRESS_NOTKEYFRAME, m_pOutput,
                              m_outputBuffer.data(), m_pInput, m_previous.data());
    // This waits until after the decoding, because ICDecompress is given the same header and needs
    // the size of this frame in it.
    aviPutU32(static_cast<std::uint8_t*>(m_pOutput) + 20, imageSizeBefore);
    if (result != ICERR_OK) FatalError("ICCompress() failed: %i", static_cast<int>(result));
    // A frame of 4200 bytes against a budget of 5000 adds 800 to the balance, which lifts the next
    // limit by 200.
    if (m_iBytesPerFrame != 0) m_iOverBudget += m_iBytesPerFrame - *size;
    *key = (outFlags & AVIIF_KEYFRAME) != 0;
    // A key frame the compressor chose by itself restarts the rhythm too: with an interval of 10
    // and such a frame at 4, the next one is requested at 14.
    if (*key) m_iKeyCountdown = m_iKeyFrameEvery;
    return m_outputBuffer.data();
}

// Repeated calls do nothing, which matters because both Close and the destructor call this. The
// compressor handle must still be open.
void RenderVideoCompressor_c::End() {
    if (!m_bStarted) return;
    if (!m_previous.empty()) ICDecompressEnd(m_hCompressor);
    ICCompressEnd(m_hCompressor);
    m_bStarted = false;
    if (!m_state.empty()) ICSetState(m_hCompressor, m_state.data(), static_cast<DWORD>(m_state.size()));
}

// ---------------------------------------------------------------------------
// The writer

RenderAviWriter_c::RenderAviWriter_c(const char* path, std::int32_t codec, std::int32_t framesPerSecond,
                                     std::int32_t quality, std::int32_t keyFrameEvery, std::int32_t bitsPerSecond,
                                     std::int32_t width, std::int32_t height)
    : m_iWidth(width),
      m_iHeight(height),
      // A rate of 0 would divide by zero: such a recording writes no stream.
      m_iMicrosecondsPerFrame(framesPerSecond > 0 ? 1000000 / framesPerSecond : 0),
      m_iFramesPerSecond(framesPerSecond),
      m_iQuality(quality),
      m_iKeyFrameEvery(keyFrameEvery),
      m_iBytesPerSecond(bitsPerSecond / 8),
      m_iCodec(codec) {
    std::snprintf(m_path, sizeof m_path, "%s", path != nullptr ? path : "");
}

RenderAviWriter_c::~RenderAviWriter_c() { Close(); }

// Sets everything up at the first frame. m_bStarted is set before anything can fail, so a failed
// start is not tried again; whatever was opened by then is held until Close.
void RenderAviWriter_c::Start() {
    m_bStarted = true;
    if (m_iCodec < 0 || m_iCodec > 8) FatalError("RenderAviWriter_c: invalid codec");
    if (m_iFramesPerSecond <= 0 || !g_pD3DDevice) {
        std::printf("RenderAviWriter_c: no frame rate\n");
        return;
    }
    if (m_iWidth == 0 || m_iHeight == 0) {
        // The part of the display the game shows: the window's client area
        // (cut to the display) in a windowed mode, else the whole display.
        D3DDISPLAYMODE display{};
        RECT capture{};
        if (!RenderGetCaptureRect(&capture, &display)) {
            std::printf("RenderAviWriter_c: nothing of the window is on the display\n");
            return;
        }
        m_capture = capture;
        m_iWidth = capture.right - capture.left;
        m_iHeight = capture.bottom - capture.top;
    }
    if (m_iWidth <= 0 || m_iHeight <= 0) {
        std::printf("RenderAviWriter_c: no capture size\n");
        return;
    }

    // GetRenderTargetData copies without scaling or conversion, so the grab surface must have the
    // target's exact size and format. A second surface of the capture size is made when the two
    // sizes differ.
    IDirect3DSurface9* target = nullptr;
    D3DSURFACE_DESC desc{};
    if (FAILED(RENDER_DX(g_pD3DDevice->GetRenderTarget(0, &target)))) return;
    RENDER_DX(target->GetDesc(&desc));
    target->Release();
    m_pGrabSurface = RenderCreateOffscreenSurface(static_cast<std::int32_t>(desc.Width),
                                                  static_cast<std::int32_t>(desc.Height), desc.Format);
    if (static_cast<std::int32_t>(desc.Width) != m_iWidth || static_cast<std::int32_t>(desc.Height) != m_iHeight)
        m_pScaleSurface = RenderCreateOffscreenSurface(m_iWidth, m_iHeight, desc.Format);

    // DIB rows are padded to a multiple of 4 bytes: a width of 1366 needs 4098 bytes, and (4098 +
    // 3) & ~3 gives 4100.
    m_iRowPitch = (m_iWidth * 3 + 3) & ~3;
    m_frame.assign(static_cast<std::size_t>(m_iRowPitch) * static_cast<std::size_t>(m_iHeight) + 4, 0);

    // The file is opened after the checks above, so a recording with no rate, size or render
    // target creates no file.
    const HRESULT opened = AVIFileOpenA(&m_pFile, m_path, OF_WRITE | OF_CREATE, nullptr);
    if (FAILED(opened)) {
        m_pFile = nullptr;
        char text[1536];
        RenderAviOpenErrorText(text, sizeof text, m_path, opened);
        FatalError("%s", text);
    }

    // A BITMAPINFOHEADER is written byte by byte. Its positive height declares the rows to be
    // bottom-up, which is the order in which WriteFrame fills m_frame.
    std::memset(m_inputFormat, 0, sizeof m_inputFormat);
    aviPutU32(m_inputFormat, 40);
    aviPutU32(m_inputFormat + 4, static_cast<std::uint32_t>(m_iWidth));
    aviPutU32(m_inputFormat + 8, static_cast<std::uint32_t>(m_iHeight));
    m_inputFormat[12] = 1;   // planes
    m_inputFormat[14] = 24;  // bits
    aviPutU32(m_inputFormat + 20, static_cast<std::uint32_t>(m_iWidth * m_iHeight * 3));

    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = kAviCodecHandlers[m_iCodec];
    info.dwScale = 1;
    info.dwRate = static_cast<DWORD>(m_iFramesPerSecond);
    info.dwLength = 0x0FFFFFFF;
    info.dwQuality = 0xFFFFFFFFu;
    info.rcFrame = RECT{m_capture.left, m_capture.top, m_iWidth, m_iHeight};
    std::snprintf(info.szName, sizeof info.szName, "QVTvideo");

    if (m_iCodec != 0) {
        m_hCompressor = ICLocate(ICTYPE_VIDEO, info.fccHandler, m_inputFormat, nullptr, ICMODE_COMPRESS);
        // From here on the early returns leave m_pStream null, so later WriteFrame calls do
        // nothing.
        if (!m_hCompressor) {
            std::printf("RenderAviWriter_c: can't find compressor\n");
            return;
        }
        const LONG formatSize = ICCompressGetFormatSize(m_hCompressor, m_inputFormat);
        if (formatSize <= 0) {
            std::printf("ICCompressGetFormatSize error\n");
            return;
        }
        // At least 40 bytes are reserved, since RenderVideoCompressor_c reads and writes the field
        // at offset 20 of this header.
        m_outputFormat.assign(static_cast<std::size_t>(std::max<LONG>(formatSize, 40)), 0);
        if (ICCompressGetFormat(m_hCompressor, m_inputFormat, m_outputFormat.data()) != ICERR_OK) {
            std::printf("RenderAviWriter_c: can't get output compressor format\n");
            m_outputFormat.clear();
            return;
        }
    } else {
        m_outputFormat.assign(m_inputFormat, m_inputFormat + sizeof m_inputFormat);
    }

    if (FAILED(AVIFileCreateStreamA(m_pFile, &m_pStream, &info))) {
        std::printf("AVIFileCreateStream error\n");
        // Cleared first, so that Close does not release a stream that was never made.
        m_pStream = nullptr;
        Close();
        return;
    }
    if (FAILED(AVIStreamSetFormat(m_pStream, 0, m_outputFormat.data(), static_cast<LONG>(m_outputFormat.size())))) {
        std::printf("AVIStreamSetFormat error\n");
        Close();
        return;
    }
    m_iFrameIndex = 0;
    if (m_hCompressor) {
        // The compressor keeps a pointer to m_outputFormat's data, so the vector must not be
        // resized while it runs.
        m_pCompressor = std::make_unique<RenderVideoCompressor_c>();
        m_pCompressor->Init(m_hCompressor, m_inputFormat, m_outputFormat.data(), m_iQuality, m_iKeyFrameEvery);
        m_pCompressor->SetRate(m_iBytesPerSecond, m_iMicrosecondsPerFrame, 0x0FFFFFFF);
        m_pCompressor->Start();
    }
}

void RenderAviWriter_c::WriteFrame() {
    if (!m_bStarted) Start();
    if (!m_pStream || !m_pGrabSurface || !g_pD3DDevice) return;

    IDirect3DSurface9* target = nullptr;
    if (SUCCEEDED(RENDER_DX(g_pD3DDevice->GetRenderTarget(0, &target)))) {
        D3DSURFACE_DESC desc{};
        RENDER_DX(target->GetDesc(&desc));
        std::printf("Render target desc: %u x %u\n", desc.Width, desc.Height);
        RENDER_DX(g_pD3DDevice->GetRenderTargetData(target, m_pGrabSurface->m_pSurface));
        target->Release();
    }
    if (m_pScaleSurface && m_pScaleSurface->m_pSurface && m_pGrabSurface->m_pSurface)
        RENDER_DX(D3DXLoadSurfaceFromSurface(m_pScaleSurface->m_pSurface, nullptr, nullptr, m_pGrabSurface->m_pSurface,
                                             nullptr, nullptr, D3DX_FILTER_POINT, 0));
    IDirect3DSurface9* source = m_pScaleSurface ? m_pScaleSurface->m_pSurface : m_pGrabSurface->m_pSurface;
    // Leaving here or at a failed lock does not advance the frame index.
    if (!source) return;
    D3DLOCKED_RECT locked{};
    if (FAILED(RENDER_DX(source->LockRect(&locked, nullptr, D3DLOCK_READONLY)))) return;
    // Buffer row k is the surface's row height - 1 - k: a bottom-up DIB.
    RenderCopyToBottomUpDib(locked, RECT{0, 0, m_iWidth, m_iHeight}, m_frame.data());
    source->UnlockRect();

    const void* data = m_frame.data();
    std::int32_t size = m_iRowPitch * m_iHeight;
    bool key = false;
    if (m_pCompressor) data = m_pCompressor->Compress(m_frame.data(), &key, &size);
    const HRESULT written =
        AVIStreamWrite(m_pStream, m_iFrameIndex, 1, data, size, key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
    // The index advances even after a failed write, so later frames keep their place in time.
    ++m_iFrameIndex;
    if (FAILED(written)) std::printf("AVIStreamWrite error\n");
}

// Takes things down in order of dependence: the compressor's End needs its handle, and the stream
// goes before its file. Handles are nulled, so a second call finds nothing to release. m_bStarted
// stays set, so the recording does not start again.
void RenderAviWriter_c::Close() {
    if (m_pCompressor) m_pCompressor->End();
    m_pCompressor.reset();
    m_outputFormat.clear();
    m_frame.clear();
    if (m_pStream) AVIStreamRelease(m_pStream);
    m_pStream = nullptr;
    if (m_pFile) AVIFileRelease(m_pFile);
    m_pFile = nullptr;
    // The compressor stays open for the writer's life and closes with it.
    if (m_hCompressor) ICClose(m_hCompressor);
    m_hCompressor = nullptr;
    aviReleaseSurface(m_pGrabSurface);
    aviReleaseSurface(m_pScaleSurface);
}
