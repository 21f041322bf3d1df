// The video texture base and the AVI texture.
#include "engine/qvt/render/video_texture.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_module.h"

#include "platform/font/gdi_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace platform;

// Each fixed text holds exactly one %s, for the path, because the shared snprintf at the end
// passes nothing else. Codes without a text of their own get the system's message, which stays
// empty when the system has none.
void RenderAviOpenErrorText(char* out, std::size_t size, const char* path, HRESULT hr) {
    const char* format = nullptr;
    switch (hr) {
        case REGDB_E_CLASSNOTREG: format = "%s: no matching codec installed."; break;
        case AVIERR_BADFORMAT: format = "%s: file corrupt or format unrecognized."; break;
        case AVIERR_MEMORY: format = "%s: out of memory when trying to open file."; break;
        case AVIERR_FILEREAD: format = "%s: read error."; break;
        case AVIERR_FILEOPEN: format = "%s: open error."; break;
        default: {
            char message[1024] = {};
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(hr), 0, message, sizeof message, nullptr);
            std::snprintf(out, size, "%s: open error (code=%08x, msg=%s).", path, static_cast<unsigned>(hr), message);
            return;
        }
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(out, size, format, path);
#pragma GCC diagnostic pop
}

// ---------------------------------------------------------------------------
// Base

RenderVideoTexture_c::RenderVideoTexture_c(File_c* file, D3DFORMAT format) {
    // The file is opened here for the life of the texture, independent of any open its loader
    // holds and closes.
    m_pFile = file;
    FileOpen(file);
    m_iCurrent = 0;
    m_bLoop = true;
    _numLod = 1;
    m_iFormat = format;
}

// RenderReleaseTexture refuses to work without a device and then leaves the handle filled; the
// second step releases the texture directly in that case, so nothing leaks when the device goes
// first.
void RenderVideoTexture_c::ReleaseHandle(RenderTextureHandle_t& handle) {
    RenderReleaseTexture(&handle);
    if (handle.pHandle) {
        handle.pHandle->Release();
        handle.pHandle = nullptr;
    }
}

// Update runs before m_iCurrent is read, because it may switch to the other buffer. A negative
// index falls back to the first texture.
void RenderVideoTexture_c::SetTexture(std::int32_t stage) {
    Update(false);
    // Bound past the cache: the stage's entry is emptied, since the texture
    // shown changes under the same object.
    RenderSetTexture(stage, m_pTexture[m_iCurrent < 0 ? 0 : m_iCurrent].pHandle);
}

bool RenderVideoTexture_c::SetTextureYUV(std::int32_t) { return false; }
void RenderVideoTexture_c::SetLoop(bool loop) { m_bLoop = loop; }
// For a looping video this holds only while the last frame is showing, and turns false again after
// the wrap to frame 0.
bool RenderVideoTexture_c::IsFinished() { return m_iCurrentFrame == m_iFrameCount - 1; }
bool RenderVideoTexture_c::GetAudio(void*, std::int32_t) { return false; }
std::int32_t RenderVideoTexture_c::GetAudioRate() { return 0; }
std::int32_t RenderVideoTexture_c::GetAudioBufferSize() { return 0; }
void RenderVideoTexture_c::Update(bool) {}

// ---------------------------------------------------------------------------
// AVI

RenderAviTexture_c::RenderAviTexture_c(File_c* file) : RenderVideoTexture_c(file, D3DFMT_A8R8G8B8) {
    file->GetFullPath(m_path);

    const HRESULT opened = AVIFileOpenA(&m_pAvi, m_path, OF_READ, nullptr);
    if (FAILED(opened)) {
        // Cleared so that CloseAvi does not release a file that was never opened.
        m_pAvi = nullptr;
        char text[1536];
        RenderAviOpenErrorText(text, sizeof text, m_path, opened);
        CloseAvi();
        FatalError("%s", text);
    }
    AVIFILEINFOW fileInfo{};
    const HRESULT info = AVIFileInfoW(m_pAvi, &fileInfo, sizeof fileInfo);
    if (FAILED(info)) Fail("%s: AVIFileInfo() failed (code=%08x, msg=%s).", info);
    _sizeX = static_cast<std::int32_t>(fileInfo.dwWidth);
    _sizeY = static_cast<std::int32_t>(fileInfo.dwHeight);

    AVIFileGetStream(m_pAvi, &m_pStream, streamtypeVIDEO, 0);
    m_iFrameCount = AVIStreamLength(m_pStream);
    AVISTREAMINFOW streamInfo{};
    const HRESULT sinfo = AVIStreamInfoW(m_pStream, &streamInfo, sizeof streamInfo);
    if (FAILED(sinfo)) Fail("%s: AVIStreamInfo() failed (code=%08x, msg=%s).", sinfo);
    // No frame, a rate or a scale of 0 would divide by zero below and in Update.
    if (m_iFrameCount <= 0 || streamInfo.dwScale == 0 || streamInfo.dwRate == 0 || _sizeX <= 0 || _sizeY <= 0)
        Fail("%s: file corrupt or format unrecognized.", AVIERR_BADFORMAT);
    // A rate of 30000 with a scale of 1001 gives about 29.97 frames per second.
    m_fFramesPerSecond = static_cast<float>(streamInfo.dwRate) / static_cast<float>(streamInfo.dwScale);

    // Update depends on this format: 32 bits per pixel make rows of width × 4 bytes without
    // padding, BI_RGB puts no colour table before the pixels, and a positive height means
    // bottom-up rows.
    BITMAPINFOHEADER wanted{};
    wanted.biSize = sizeof wanted;
    wanted.biWidth = _sizeX;
    wanted.biHeight = _sizeY;
    wanted.biPlanes = 1;
    wanted.biBitCount = 32;
    wanted.biCompression = BI_RGB;
    m_pGetFrame = AVIStreamGetFrameOpen(m_pStream, &wanted);
    if (!m_pGetFrame)
        Fail("%s: AVIStreamGetFrameOpen() failed (this means that system can't find matching decompressor).", S_OK);

    // Must be set before deviceReset, whose forced Update counts on from this frame.
    m_iCurrentFrame = 0;
    deviceReset();
}

RenderAviTexture_c::~RenderAviTexture_c() {
    ReleaseHandle(m_pTexture[0]);
    ReleaseHandle(m_pTexture[1]);
    ReleaseHandle(m_pSysTexture);
    CloseAvi();
}

// Releases in reverse order of opening, since the decoder works on the stream and the stream
// belongs to the file. Cleared pointers make a second call do nothing, as when Fail has already
// run.
void RenderAviTexture_c::CloseAvi() {
    if (m_pGetFrame) AVIStreamGetFrameClose(m_pGetFrame);
    m_pGetFrame = nullptr;
    if (m_pStream) AVIStreamRelease(m_pStream);
    m_pStream = nullptr;
    if (m_pAvi) AVIFileRelease(m_pAvi);
    m_pAvi = nullptr;
}

// The format must begin with %s for the path and may go on with the code and the message; surplus
// arguments are ignored. The constructor goes on using the handles after its checks, so this
// function must not return.
void RenderAviTexture_c::Fail(const char* format, HRESULT hr) {
    char message[1024] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr), 0,
                   message, sizeof message, nullptr);
    char text[1536];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
    std::snprintf(text, sizeof text, format, m_path, static_cast<unsigned>(hr), message);
#pragma GCC diagnostic pop
    // The AVI handles go before the program ends (or a test's hook unwinds).
    CloseAvi();
    FatalError("%s", text);
}

// Direct3D 9 cannot reset a device while default-pool textures exist, so the two shown textures
// always go. The system-memory copy survives a reset and is dropped only on request.
void RenderAviTexture_c::deviceLost(bool all) {
    RenderReleaseTexture(&m_pTexture[0]);
    RenderReleaseTexture(&m_pTexture[1]);
    if (all) RenderReleaseTexture(&m_pSysTexture);
}

// Creates only what is missing, so it serves both the constructor and the return of a lost device.
void RenderAviTexture_c::deviceReset() {
    const auto w = static_cast<std::uint32_t>(_sizeX), h = static_cast<std::uint32_t>(_sizeY);
    if (!m_pSysTexture.pHandle)
        _renderCreateTexture(w, h, 1, 0, m_iFormat, D3DPOOL_SYSTEMMEM, &m_pSysTexture.pHandle, __FILE__,
                             "RenderVideoTexture_c::deviceReset", __LINE__);
    for (RenderTextureHandle_t& t : m_pTexture)
        if (!t.pHandle)
            _renderCreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, m_iFormat, D3DPOOL_DEFAULT, &t.pHandle, __FILE__,
                                 "RenderVideoTexture_c::deviceReset", __LINE__);
    // Restarting the clock first makes the elapsed time about zero, so the forced Update redraws
    // the current frame instead of jumping over the time the device was away.
    m_fLastAdvance = RenderGetModuleTime();
    Update(true);
}

void RenderAviTexture_c::Update(bool force) {
    const double now = RenderGetModuleTime();
    // Elapsed time in frames: at 25 frames per second, 0.1 seconds give 2.5, so the video moves on
    // by 2.
    const double d = (now - m_fLastAdvance) * static_cast<double>(m_fFramesPerSecond);
    if (!force && d < 1.0) return;
    // Whole frames only: the fraction is dropped, so the video never runs
    // ahead of its rate.
    const double steps = std::trunc(std::max(d, 0.0));
    // The cap keeps the conversion to an integer in range after a very long pause, and the sum is
    // 64-bit so that it cannot overflow. With 100 frames, frame 99 plus 2 gives 101, which is
    // frame 1 when looping and frame 99 when not.
    const std::int64_t ahead =
        static_cast<std::int64_t>(m_iCurrentFrame) + static_cast<std::int64_t>(std::min(steps, 4.0e9));
    std::int64_t frame;
    if (m_bLoop)
        frame = ahead % m_iFrameCount;
    else
        frame = std::clamp<std::int64_t>(ahead, 0, m_iFrameCount - 1);
    // Time and frame number advance even if the picture cannot be drawn below, so playback keeps
    // its pace and a later Update shows the right frame.
    m_fLastAdvance = now;
    m_iCurrentFrame = static_cast<std::int32_t>(frame);

    // The picture goes into the buffer that is not being shown; the early returns below leave
    // m_iCurrent on the old one.
    const std::int32_t buffer = 1 - m_iCurrent;
    const auto* dib = static_cast<const std::uint8_t*>(AVIStreamGetFrame(m_pGetFrame, m_iCurrentFrame));
    if (!dib || !m_pSysTexture.pHandle || !m_pTexture[buffer].pHandle) return;  // the picture stays as it was
    D3DLOCKED_RECT locked{};
    if (FAILED(RENDER_DX(m_pSysTexture.pHandle->LockRect(0, &locked, nullptr, 0)))) return;
    const std::size_t rowBytes = static_cast<std::size_t>(_sizeX) * 4;
    // The decoder returns a packed DIB, whose pixels follow the 40-byte BITMAPINFOHEADER.
    const std::uint8_t* pixels = dib + 40;
    // The DIB is bottom-up: the texture's first row is the picture's top row.
    for (std::int32_t r = 0; r < _sizeY; ++r)
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(r) * locked.Pitch,
                    pixels + static_cast<std::size_t>(_sizeY - 1 - r) * rowBytes, rowBytes);
    // The lock must end before UpdateTexture reads the texture. That call needs a system-memory
    // source and a default-pool target, which is why the picture takes this detour.
    m_pSysTexture.pHandle->UnlockRect(0);
    const HRESULT hr = g_pD3DDevice ? g_pD3DDevice->UpdateTexture(m_pSysTexture.pHandle, m_pTexture[buffer].pHandle)
                                    : D3DERR_INVALIDCALL;
    if (hr != D3D_OK)
        RenderDXAssert("g_pD3DDevice->UpdateTexture ( m_pSysTexture.pHandle, m_pTexture[iBuffer].pHandle )", __FILE__,
                       __LINE__, hr, -1, -1);
    // From here on SetTexture binds the buffer just filled, and the next Update writes to the
    // other one.
    m_iCurrent = buffer;
}
