// The Theora texture: an Ogg file read in blocks of 8192 bytes, its Theora
// frames decoded into three 8-bit planes on two display buffers, its Vorbis
// audio (when there is some) converted into two buffers of one video frame
// each, which an audio player takes with GetAudio and so paces the video.
#include "engine/qvt/render/video_texture.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

using namespace platform;

namespace video_theora_detail {

constexpr std::uint32_t kTheoraBlock = 8192;
// Frames and audio buffers beyond these are refused as corrupt rather than
// allocated.
constexpr std::uint32_t kTheoraMaxSide = 8192;
constexpr double kTheoraMaxAudioBuffer = 16.0 * 1024 * 1024;

constexpr const char* kTheoraCorrupt = "RenderTheoraTexture_c(): error parsing Theora stream headers; corrupt stream?";
constexpr const char* kVorbisCorrupt = "RenderTheoraTexture_c(): error parsing Vorbis stream headers; corrupt stream?";
constexpr const char* kTheoraEnd = "RenderTheoraTexture_c(): end of file while searching for codec headers.";
constexpr const char* kTheoraNone = "RenderTheoraTexture_c(): no Theora stream found";

// Copies rows × columns bytes from a plane (rows at its stride, which may
// be negative) into a locked texture level.
void copyPlane(IDirect3DTexture9* texture, const unsigned char* plane, int stride, int rows, int columns) {
    // A missing texture or plane and an empty area copy nothing, so callers can pass the result of
    // std::min without checking it themselves.
    if (!texture || !plane || rows <= 0 || columns <= 0) return;
    D3DLOCKED_RECT locked{};
    if (FAILED(RENDER_DX(texture->LockRect(0, &locked, nullptr, 0)))) return;
    // Rows go one at a time because the locked pitch and the plane's stride are independent and
    // may both be larger than the bytes copied. The offsets are computed in ptrdiff_t so that a
    // negative stride walks backwards through memory.
    for (int r = 0; r < rows; ++r)
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(r) * locked.Pitch,
                    plane + static_cast<std::ptrdiff_t>(r) * stride, static_cast<std::size_t>(columns));
    texture->UnlockRect(0);
}

}  // namespace video_theora_detail

using namespace video_theora_detail;

RenderTextureObject_c* RenderCreateTheoraTexture(File_c* file) { return new RenderTheoraTexture_c(file); }

RenderTheoraTexture_c::RenderTheoraTexture_c(File_c* file) : RenderVideoTexture_c(file, D3DFMT_L8) {
    // The texture reads through a stream of its own, opened by the file's name, and closes it in
    // the destructor or in Fail. A null stream is dealt with inside ReadHeaders.
    m_pStream = FileOpenStreamByName(file->GetName());
    // This must come first: the picture size, the frame rate and the audio buffer size used below
    // are all set by it.
    ReadHeaders();

    std::printf("Ogg logical stream %ldd is Theora %dx%d %.02f fps\n", static_cast<long>(m_theoraStream.serialno),
                static_cast<int>(m_theoraInfo.width), static_cast<int>(m_theoraInfo.height),
                static_cast<double>(m_fFramesPerSecond));
    switch (m_theoraInfo.pixelformat) {
        case OC_PF_420: std::printf("- 4:2:0 video\n"); break;
        case OC_PF_422: std::printf("- 4:2:2 video\n"); break;
        case OC_PF_444: std::printf("- 4:4:4 video\n"); break;
        default: std::printf("- UNKNOWN chroma sampling video\n"); break;
    }
    // In Theora, width and height are the coded size, a multiple of 16, while the frame size is
    // the visible part. A 1920x1080 picture, for instance, is coded as 1920x1088.
    if (m_theoraInfo.width != m_theoraInfo.frame_width || m_theoraInfo.height != m_theoraInfo.frame_height)
        std::printf("- frame is %dx%d with offset (%d,%d)\n", static_cast<int>(m_theoraInfo.frame_width),
                    static_cast<int>(m_theoraInfo.frame_height), static_cast<int>(m_theoraInfo.offset_x),
                    static_cast<int>(m_theoraInfo.offset_y));
    if (m_vorbisPresent) {
        std::printf("Ogg logical stream %ld is Vorbis %d channel %d Hz audio\n",
                    static_cast<long>(m_vorbisStream.serialno), m_vorbisInfo.channels,
                    static_cast<int>(m_vorbisInfo.rate));
        // Samples of 16 bits: the buffers hold half as many values as bytes
        // (and one more for an odd size).
        for (auto& buffer : m_audio) buffer.assign(static_cast<std::size_t>(m_iAudioBufferSize) / 2 + 1, 0);
    }
    std::fflush(stdout);
    // The audio buffers must have their size by now, because deviceReset ends in Update(true),
    // which already writes samples into them.
    deviceReset();
}

RenderTheoraTexture_c::~RenderTheoraTexture_c() {
    ReleaseTextures();
    ClearCodecs();
    if (m_pStream) m_pStream->Close();
    m_pStream = nullptr;
}

// Cleaning up here also covers a failure during construction, where an unwinding exception would
// not run this class's destructor. ClearCodecs goes by the flags, so it may be called at whatever
// point ReadHeaders stopped.
void RenderTheoraTexture_c::Fail(const char* text) {
    // The codec state and the stream go before the program ends (or a test's
    // hook unwinds).
    ClearCodecs();
    if (m_pStream) m_pStream->Close();
    m_pStream = nullptr;
    FatalError("%s", text);
}

// libogg lends room for one block inside its own buffer, and ogg_sync_wrote tells it how much of
// that was really filled. A short read is normal near the end; only a read of 0 bytes counts as
// the end.
bool RenderTheoraTexture_c::ReadBlock() {
    char* buffer = ogg_sync_buffer(&m_sync, kTheoraBlock);
    if (!buffer || !m_pStream) return false;
    const std::uint32_t bytes = m_pStream->Read(buffer, 1, kTheoraBlock);
    ogg_sync_wrote(&m_sync, static_cast<long>(bytes));
    return bytes > 0;
}

// Each page is offered to both streams, and libogg refuses a page whose serial number is not the
// stream's own. So a caller in need of audio also queues the video packets it passes, and the
// other way round, and nothing read is lost. True does not promise a packet for the caller's
// stream: callers loop and try ogg_stream_packetout again.
bool RenderTheoraTexture_c::MorePages() {
    // Pages the sync state already holds (the header reading leaves the
    // first data pages there) come before a new read.
    bool any = false;
    while (ogg_sync_pageout(&m_sync, &m_page) > 0) {
        any = true;
        if (m_theoraPresent) ogg_stream_pagein(&m_theoraStream, &m_page);
        if (m_vorbisPresent) ogg_stream_pagein(&m_vorbisStream, &m_page);
    }
    if (any) return true;
    if (!ReadBlock()) return false;
    PageInAll();
    // True even if the block completed no page, as a page can span several blocks; the next call
    // then reads on.
    return true;
}

void RenderTheoraTexture_c::PageInAll() {
    while (ogg_sync_pageout(&m_sync, &m_page) > 0) {
        if (m_theoraPresent) ogg_stream_pagein(&m_theoraStream, &m_page);
        if (m_vorbisPresent) ogg_stream_pagein(&m_vorbisStream, &m_page);
    }
}

// Runs in three steps: find the streams, read their three header packets each, then check the
// values and set up the decoders and counters. Update calls it again to loop the video, so it must
// reset all playback state, and the previous codec state must have been cleared before, since the
// init calls overwrite the structures.
void RenderTheoraTexture_c::ReadHeaders() {
    m_theoraPresent = m_vorbisPresent = 0;
    ogg_sync_init(&m_sync);
    vorbis_info_init(&m_vorbisInfo);
    vorbis_comment_init(&m_vorbisComment);
    theora_comment_init(&m_theoraComment);
    theora_info_init(&m_theoraInfo);
    // The flags are set right after the init calls, so that a Fail from here on releases what they
    // made.
    m_codecsLive = true;
    m_vorbisInfoLive = true;
    // A file with no stream to read from ends like one cut before its headers.
    if (!m_pStream) Fail(kTheoraEnd);

    // The beginning-of-stream pages: the first stream whose first packet is a
    // Theora header is the video, the first Vorbis one the audio.
    bool dataPage = false;
    // Ends at the first data page or at the end of the file; in the second case the checks further
    // down decide whether enough was found.
    while (!dataPage) {
        if (!ReadBlock()) break;
        while (ogg_sync_pageout(&m_sync, &m_page) > 0) {
            // Ogg puts the first pages of all streams before any other page, so the first page
            // without that mark ends the search. It has already been taken out of the sync state
            // and must go to the streams here, or its packets would be lost.
            if (!ogg_page_bos(&m_page)) {
                if (m_theoraPresent) ogg_stream_pagein(&m_theoraStream, &m_page);
                if (m_vorbisPresent) ogg_stream_pagein(&m_vorbisStream, &m_page);
                dataPage = true;
                break;
            }
            // A trial stream is needed because the codec is known only once the first packet has
            // been taken out and offered to the header parsers.
            ogg_stream_state test;
            ogg_stream_init(&test, ogg_page_serialno(&m_page));
            ogg_stream_pagein(&test, &m_page);
            const bool packet = ogg_stream_packetout(&test, &m_packet) > 0;
            if (packet && !m_theoraPresent &&
                theora_decode_header(&m_theoraInfo, &m_theoraComment, &m_packet) >= 0) {
                // The plain copy hands the trial stream's buffers over to the member, which is why
                // test is cleared only in the last branch. Clearing it here too would free memory
                // that m_theoraStream still uses.
                std::memcpy(&m_theoraStream, &test, sizeof test);
                m_theoraPresent = 1;
            } else if (packet && !m_vorbisPresent &&
                       vorbis_synthesis_headerin(&m_vorbisInfo, &m_vorbisComment, &m_packet) >= 0) {
                std::memcpy(&m_vorbisStream, &test, sizeof test);
                m_vorbisPresent = 1;
            } else {
                // Streams of other codecs, and second Theora or Vorbis streams, are dropped; their
                // later pages match neither kept serial number.
                ogg_stream_clear(&test);
            }
        }
    }

    // The rest of the three header packets of each stream found.
    while ((m_theoraPresent && m_theoraPresent < 3) || (m_vorbisPresent && m_vorbisPresent < 3)) {
        int got = 0;
        while (m_theoraPresent && m_theoraPresent < 3 && (got = ogg_stream_packetout(&m_theoraStream, &m_packet))) {
            // A negative result means a gap in the packet data. A result of 0 just means that more
            // pages are needed and ends the inner loop.
            if (got < 0 || theora_decode_header(&m_theoraInfo, &m_theoraComment, &m_packet)) Fail(kTheoraCorrupt);
            ++m_theoraPresent;
        }
        while (m_vorbisPresent && m_vorbisPresent < 3 && (got = ogg_stream_packetout(&m_vorbisStream, &m_packet))) {
            if (got < 0 || vorbis_synthesis_headerin(&m_vorbisInfo, &m_vorbisComment, &m_packet)) Fail(kVorbisCorrupt);
            ++m_vorbisPresent;
        }
        if (!((m_theoraPresent && m_theoraPresent < 3) || (m_vorbisPresent && m_vorbisPresent < 3))) break;
        // Pages already in the sync state are used up, one per round, before another block is
        // read.
        if (ogg_sync_pageout(&m_sync, &m_page) > 0) {
            if (m_theoraPresent) ogg_stream_pagein(&m_theoraStream, &m_page);
            if (m_vorbisPresent) ogg_stream_pagein(&m_vorbisStream, &m_page);
        } else if (!ReadBlock()) {
            Fail(kTheoraEnd);
        }
    }

    if (!m_theoraPresent) Fail(kTheoraNone);
    // A frame rate of 0 (or none) and pictures too large to hold are corrupt.
    if (m_theoraInfo.fps_numerator == 0 || m_theoraInfo.fps_denominator == 0 || m_theoraInfo.frame_width == 0 ||
        m_theoraInfo.frame_height == 0 || m_theoraInfo.frame_width > kTheoraMaxSide ||
        m_theoraInfo.frame_height > kTheoraMaxSide || m_theoraInfo.width > kTheoraMaxSide ||
        m_theoraInfo.height > kTheoraMaxSide)
        Fail(kTheoraCorrupt);
    // The rate is a fraction in the file: 30000 / 1001 gives about 29.97.
    const float fps =
        static_cast<float>(m_theoraInfo.fps_numerator) / static_cast<float>(m_theoraInfo.fps_denominator);
    std::int32_t audioBytes = 0;
    if (m_vorbisPresent) {
        // The bytes of 16-bit audio that last one video frame. Stereo at 44100 Hz takes 7056 bytes
        // at 25 fps, and 5885 (from 5885.88) at 29.97 fps.
        const double bytes = std::trunc(static_cast<double>(m_vorbisInfo.rate) * m_vorbisInfo.channels * 2.0 / fps);
        // At least one sample for each channel must fit, otherwise the filling loop in Update
        // could never make progress. The negated comparison also turns away a value that is not a
        // number, and the upper limit keeps the cast below in range.
        if (m_vorbisInfo.channels <= 0 || !(bytes >= 2.0 * m_vorbisInfo.channels) || bytes > kTheoraMaxAudioBuffer)
            Fail(kVorbisCorrupt);
        audioBytes = static_cast<std::int32_t>(bytes);
    }

    theora_decode_init(&m_theoraState, &m_theoraInfo);
    m_decoderReady = true;
    if (m_vorbisPresent) {
        vorbis_synthesis_init(&m_vorbisDsp, &m_vorbisInfo);
        vorbis_block_init(&m_vorbisDsp, &m_vorbisBlock);
        m_vorbisReady = true;
    } else {
        // Without audio the Vorbis structures are released at once, and the flag keeps ClearCodecs
        // from releasing them a second time.
        vorbis_info_clear(&m_vorbisInfo);
        vorbis_comment_clear(&m_vorbisComment);
        m_vorbisInfoLive = false;
    }

    _sizeX = static_cast<std::int32_t>(m_theoraInfo.frame_width);
    _sizeY = static_cast<std::int32_t>(m_theoraInfo.frame_height);
    m_fFramesPerSecond = fps;
    // When the video loops, an audio thread may be inside GetAudio, so the fields it reads change
    // together under the lock.
    std::lock_guard hold(m_lock.mutex);
    m_iAudioBufferSize = audioBytes;
    m_iAudioRate = m_vorbisPresent ? static_cast<std::int32_t>(m_vorbisInfo.rate) : 0;
    // Each audio buffer index is in either the free list or the filled list, so with audio the two
    // counts add up to 2. Without audio both stay 0.
    m_iFreeCount = m_vorbisPresent ? 2 : 0;
    m_iFree[0] = 0;
    m_iFree[1] = 1;
    m_iFilledCount = 0;
    m_iCurrentFrame = 0;
    m_iFrameCount = -1;
    // Starting at -1 makes the first decoded packet frame 0. The -1 in both m_iBufferFrame entries
    // marks their pictures as older than any frame, so both get decoded again.
    m_iFramesDecoded = -1;
    m_bEndOfStream = false;
    m_bNeedsRewind = false;
    m_iBufferFrame[0] = m_iBufferFrame[1] = -1;
}

// Each part goes only if its flag says it was made, and all flags are down at the end, so a second
// call does nothing. The Vorbis block and decoder state go before the info they were built on.
void RenderTheoraTexture_c::ClearCodecs() {
    if (m_vorbisPresent) ogg_stream_clear(&m_vorbisStream);
    if (m_vorbisReady) {
        vorbis_block_clear(&m_vorbisBlock);
        vorbis_dsp_clear(&m_vorbisDsp);
    }
    if (m_vorbisInfoLive) {
        vorbis_comment_clear(&m_vorbisComment);
        vorbis_info_clear(&m_vorbisInfo);
    }
    if (m_theoraPresent) ogg_stream_clear(&m_theoraStream);
    if (m_decoderReady) theora_clear(&m_theoraState);
    if (m_codecsLive) {
        theora_comment_clear(&m_theoraComment);
        theora_info_clear(&m_theoraInfo);
        ogg_sync_clear(&m_sync);
    }
    m_vorbisPresent = m_theoraPresent = 0;
    m_vorbisReady = m_vorbisInfoLive = m_decoderReady = m_codecsLive = false;
}

void RenderTheoraTexture_c::ReleaseTextures() {
    for (int i = 0; i < 2; ++i) {
        ReleaseHandle(m_pTexture[i]);
        ReleaseHandle(m_pU[i]);
        ReleaseHandle(m_pV[i]);
    }
}

void RenderTheoraTexture_c::deviceLost(bool all) {
    if (!all) return;  // managed planes outlive a lost device
    for (int i = 0; i < 2; ++i) {
        RenderReleaseTexture(&m_pTexture[i]);
        RenderReleaseTexture(&m_pU[i]);
        RenderReleaseTexture(&m_pV[i]);
    }
}

// A picture of 853x481 gets chroma planes of 427x241 for 4:2:0, 427x481 for 4:2:2 and 853x481 for
// 4:4:4.
RenderTheoraChromaSize_t RenderTheoraChromaSize(std::int32_t pixelFormat, std::int32_t width, std::int32_t height) {
    // Halved sides round up, so an odd last column or row keeps its chroma.
    switch (pixelFormat) {
        case OC_PF_444: return {width, height};
        case OC_PF_422: return {(width + 1) / 2, height};
        default: return {(width + 1) / 2, (height + 1) / 2};
    }
}

// Creates only the textures that are missing, so it serves the constructor, a full release and a
// plain device reset alike.
void RenderTheoraTexture_c::deviceReset() {
    const auto w = static_cast<std::uint32_t>(_sizeX), h = static_cast<std::uint32_t>(_sizeY);
    const RenderTheoraChromaSize_t chroma = RenderTheoraChromaSize(m_theoraInfo.pixelformat, _sizeX, _sizeY);
    const auto cw = static_cast<std::uint32_t>(chroma.width), ch = static_cast<std::uint32_t>(chroma.height);
    for (int i = 0; i < 2; ++i) {
        if (!m_pTexture[i].pHandle)
            _renderCreateTexture(w, h, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &m_pTexture[i].pHandle, __FILE__,
                                 "RenderTheoraTexture_c::deviceReset", __LINE__);
        if (!m_pU[i].pHandle)
            _renderCreateTexture(cw, ch, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &m_pU[i].pHandle, __FILE__,
                                 "RenderTheoraTexture_c::deviceReset", __LINE__);
        if (!m_pV[i].pHandle)
            _renderCreateTexture(cw, ch, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &m_pV[i].pHandle, __FILE__,
                                 "RenderTheoraTexture_c::deviceReset", __LINE__);
    }
    // Restarting the clock here keeps the time spent before this point from being counted as
    // frames to skip.
    m_fLastAdvance = RenderGetModuleTime();
    Update(true);
}

void RenderTheoraTexture_c::UploadPlanes(std::int32_t buffer) {
    yuv_buffer yuv{};
    if (theora_decode_YUVout(&m_theoraState, &yuv) != 0) return;
    // The picture offset is ignored: rows are copied from the planes' top
    // left, each plane within its own size and stride (chroma at the
    // stream's sampling: halved both ways, halved across, or whole).
    copyPlane(m_pTexture[buffer].pHandle, yuv.y, yuv.y_stride, std::min(_sizeY, yuv.y_height),
              std::min(_sizeX, yuv.y_width));
    const RenderTheoraChromaSize_t chroma = RenderTheoraChromaSize(m_theoraInfo.pixelformat, _sizeX, _sizeY);
    // The smaller of the texture's and the decoder's size is used, so neither the locked level nor
    // the plane is overrun when they differ.
    const int rows = std::min(chroma.height, yuv.uv_height), columns = std::min(chroma.width, yuv.uv_width);
    copyPlane(m_pU[buffer].pHandle, yuv.u, yuv.uv_stride, rows, columns);
    copyPlane(m_pV[buffer].pHandle, yuv.v, yuv.uv_stride, rows, columns);
}

// Works in four steps: restart after the end if looping, settle the current frame number, refill
// the audio buffers, then decode at most one picture into the buffer that lags behind. The frame
// number comes from GetAudio while audio plays and from the module clock otherwise.
void RenderTheoraTexture_c::Update(bool force) {
    if (m_bNeedsRewind) {
        // Without looping the flag stays up, so later calls return here and IsFinished keeps
        // answering true.
        if (!m_bLoop) return;
        m_bNeedsRewind = false;
        if (m_pStream) m_pStream->Seek(0, 0);
        // The codecs are cleared and rebuilt from the headers, so no packets or decoder state of
        // the last pass carry over into the new one.
        ClearCodecs();
        ReadHeaders();
    }
    const double now = RenderGetModuleTime();
    std::int32_t current;
    bool audioDriven;
    {
        std::lock_guard hold(m_lock.mutex);
        audioDriven = m_iAudioBufferSize != 0 && !m_bEndOfStream;
        current = m_iCurrentFrame;
    }
    if (!audioDriven) {
        // Whole frames since the last advance. m_fLastAdvance moves only when the frame number
        // does (or with force), so short intervals add up: at 25 fps, calls 0.016 s apart give
        // 0.4, 0.8, then 1.2, and the third moves on by one frame.
        const double steps = std::trunc((now - m_fLastAdvance) * static_cast<double>(m_fFramesPerSecond));
        // Limited while still a double, because converting an out-of-range double to an integer is
        // undefined.
        const std::int32_t target =
            static_cast<std::int32_t>(std::clamp(static_cast<double>(current) + steps, 0.0, 2147483647.0));
        if (force || target != current) {
            m_fLastAdvance = now;
            std::lock_guard hold(m_lock.mutex);
            m_iCurrentFrame = current = target;
        }
    }

    // Which buffer shows the current frame, and which lags behind it.
    m_iCurrent = -1;
    // Normally one buffer shows the current frame and the other holds the next one. At the start
    // both are at -1 with frame 0 current: buffer 1 gets frame 0, the next call puts frame 1 into
    // buffer 0, and then nothing lags until the frame number reaches 1 and buffer 1 becomes the
    // one to overwrite.
    std::int32_t write = -1, behind = 0;
    for (std::int32_t i = 0; i < 2; ++i) {
        if (m_iBufferFrame[i] < current) {
            write = i;
            ++behind;
        } else if (m_iBufferFrame[i] == current) {
            m_iCurrent = i;
        }
    }
    {
        std::lock_guard hold(m_lock.mutex);
        if (!force && m_iFreeCount > 0 && behind == 0 && m_iCurrent >= 0) return;
    }

    // Audio: fill the free buffers, one video frame of samples each.
    if (m_vorbisPresent) {
        const int channels = m_vorbisInfo.channels;
        const std::int32_t frameBytes = 2 * channels;
        // Bytes already written to the buffer m_iFree[0]. It can be local because the loop ends
        // only when a buffer has just been completed or when the data runs out.
        std::int32_t level = 0;
        // Each round takes the nearest source that has something: samples already decoded, then a
        // queued packet, then more pages. The lock is held only around the shared lists and
        // buffers, not while decoding or reading the file, so GetAudio waits briefly at most.
        for (;;) {
            {
                std::lock_guard hold(m_lock.mutex);
                if (m_iFreeCount == 0) break;
            }
            float** pcm = nullptr;
            const int ready = vorbis_synthesis_pcmout(&m_vorbisDsp, &pcm);
            if (ready > 0) {
                int used = 0;
                {
                    std::lock_guard hold(m_lock.mutex);
                    // level counts bytes and the buffer holds 16-bit values, hence the half.
                    std::int16_t* out = m_audio[m_iFree[0]].data() + level / 2;
                    // Counted in samples per channel: as many as are decoded, but no more than
                    // still fit.
                    used = std::min(ready, (m_iAudioBufferSize - level) / frameBytes);
                    for (int i = 0; i < used; ++i)
                        for (int c = 0; c < channels; ++c) {
                            // 0.5 becomes 16383; a decoded peak of 1.2 would be 39320 and is held
                            // at 32767 below, where a bare cast would not fit the type.
                            const float v = std::trunc(pcm[c][i] * 32767.0f);
                            // Clamped; a sample that is not a number is the lowest value.
                            *out++ = static_cast<std::int16_t>(v > 32767.0f ? 32767.0f : v >= -32768.0f ? v : -32768.0f);
                        }
                    level += used * frameBytes;
                    // Full when not one more sample frame fits.
                    if (m_iAudioBufferSize - level < frameBytes) {
                        // The filled list is a queue with the oldest buffer first. The second free
                        // index, if there is one, moves to the front and is filled next.
                        m_iFilled[m_iFilledCount++] = m_iFree[0];
                        m_iFree[0] = m_iFree[1];
                        --m_iFreeCount;
                        level = 0;
                    }
                }
                // vorbis_synthesis_pcmout does not consume anything; this does. Samples that did
                // not fit stay in the decoder and open the next buffer.
                vorbis_synthesis_read(&m_vorbisDsp, used);
            } else if (ogg_stream_packetout(&m_vorbisStream, &m_packet) > 0) {
                // A packet that cannot be decoded is passed over and the loop goes on with the
                // next.
                if (vorbis_synthesis(&m_vorbisBlock, &m_packet) == 0) vorbis_synthesis_blockin(&m_vorbisDsp, &m_vorbisBlock);
            } else if (!MorePages()) {
                std::lock_guard hold(m_lock.mutex);
                // From now on GetAudio returns false and the frame number follows the module
                // clock.
                m_bEndOfStream = true;
                m_fLastAdvance = now;
                break;
            }
        }
    }

    if (behind == 0) return;
    // Video: decode up to the current frame (at least one packet); frames
    // passed over are decoded but not copied out.
    {
        std::lock_guard hold(m_lock.mutex);
        // Read again because GetAudio may have moved the frame on while the audio was being
        // filled.
        current = m_iCurrentFrame;
    }
    bool decoded = false;
    // Theora frames build on earlier ones, so skipped frames still pass through the decoder. With
    // frame 1 decoded last and frame 5 current, packets 2 to 5 are decoded and only frame 5 is
    // uploaded. When the current frame is already showing, the one packet decoded is the next
    // frame, ready in advance.
    while (!decoded || m_iFramesDecoded < current) {
        if (ogg_stream_packetout(&m_theoraStream, &m_packet) > 0) {
            theora_decode_packetin(&m_theoraState, &m_packet);
            ++m_iFramesDecoded;
            decoded = true;
        } else if (MorePages()) {
            continue;
        } else if (decoded && m_iFramesDecoded >= current) {
            break;
        } else {
            // The data has run out; the restart itself waits for the next call.
            m_bNeedsRewind = true;
            m_iCurrent = write;
            return;
        }
    }
    UploadPlanes(write);
    // If no buffer held the current frame, the new picture is shown now. Otherwise it is the one
    // decoded ahead and stays hidden until the frame number reaches it.
    if (m_iCurrent < 0) m_iCurrent = write;
    m_iBufferFrame[write] = m_iFramesDecoded;
}

bool RenderTheoraTexture_c::SetTextureYUV(std::int32_t stage) {
    Update(false);
    // m_iCurrent is -1 when neither buffer holds the current frame; buffer 0 then stands in so
    // that the index stays valid.
    const std::int32_t shown = m_iCurrent < 0 ? 0 : m_iCurrent;
    RenderSetTexture(stage, m_pTexture[shown].pHandle);
    RenderSetTexture(stage + 1, m_pU[shown].pHandle);
    RenderSetTexture(stage + 2, m_pV[shown].pHandle);
    return true;
}

// When looping, this is true only between the Update that ran out of data and the next one, which
// restarts the video.
bool RenderTheoraTexture_c::IsFinished() { return m_bNeedsRewind; }

// Hands out the oldest filled buffer and returns it to the free list for Update to refill. It
// touches no codec state, which is what lets it run on another thread under the lock alone.
bool RenderTheoraTexture_c::GetAudio(void* out, std::int32_t bytes) {
    std::lock_guard hold(m_lock.mutex);
    if (m_iAudioBufferSize == 0 || m_bEndOfStream || !out || bytes < 0) return false;
    // If Update has not kept up, the player gets silence and the frame number stays put, so the
    // picture waits together with the sound.
    if (m_iFilledCount == 0) {
        std::memset(out, 0, static_cast<std::size_t>(bytes));
        return true;
    }
    const std::int32_t index = m_iFilled[0];
    m_iFilled[0] = m_iFilled[1];
    --m_iFilledCount;
    // The index is listed as free before its samples are copied out; that works because the lock
    // is held to the end and Update writes to the buffers only under it.
    m_iFree[m_iFreeCount++] = index;
    // Never more than the buffer holds; a larger request gets silence after it.
    const std::int32_t copied = std::min(bytes, m_iAudioBufferSize);
    std::memcpy(out, m_audio[index].data(), static_cast<std::size_t>(copied));
    if (bytes > copied) std::memset(static_cast<std::uint8_t*>(out) + copied, 0, static_cast<std::size_t>(bytes - copied));
    // One buffer lasts one video frame, so each one taken moves the picture on by one, whatever
    // number of bytes was asked for.
    ++m_iCurrentFrame;
    return true;
}

std::int32_t RenderTheoraTexture_c::GetAudioRate() {
    std::lock_guard hold(m_lock.mutex);
    return m_iAudioRate;
}

std::int32_t RenderTheoraTexture_c::GetAudioBufferSize() {
    std::lock_guard hold(m_lock.mutex);
    return m_iAudioBufferSize;
}
