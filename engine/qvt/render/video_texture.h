// Moving textures, picked by RenderLoadTexture from the file's extension:
// - "avi": RenderAviTexture_c, an AVI file decoded frame by frame through
//   the Video for Windows stand-in (platform/avi) into 32-bit textures;
// - "ogm": RenderTheoraTexture_c, an Ogg file with one Theora video stream and
//   at most one Vorbis audio stream, decoded into three 8-bit planes (luma and
//   the two chroma planes at the stream's sampling: half size for 4:2:0,
//   half width for 4:2:2, full size for 4:4:4) that psYUV2RGB combines;
// - "ddv": RenderDDVTexture_c, a text file listing ordinary textures shown one
//   after the other at a frame rate.
//
// Binding a video texture first brings its picture up to the render module's
// clock (RenderGetModuleTime), so a video advances only while something
// draws with it. The AVI and Theora textures keep two display textures and
// alternate between them. A Theora texture's audio may be taken from another
// thread (GetAudio) under the texture's own lock; everything else runs on the
// main thread.
//
// Only uncompressed 24- and 32-bit AVI streams play; an AVI of any other
// format, a damaged or missing one, and an Ogg file whose headers cannot be
// read end the program through FatalError.
#pragma once

#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/state_cache.h"

#include "platform/avi/avi.h"
#include "platform/win/handles.h"

#include <ogg/ogg.h>
#include <theora/theora.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <vector>

class File_c;
class FileStored_c;

class RenderVideoTexture_c : public RenderTextureObject_c {
public:
    // The file (held open for the texture's life; the base closes it), the
    // first display buffer, looping, one level, the format.
    RenderVideoTexture_c(File_c* file, platform::D3DFORMAT format);

    // Update(false), then the current display texture on the stage (its
    // binding cache entry emptied). A Theora texture shows its luma plane.
    void SetTexture(std::int32_t stage) override;
    // The three planes on stage, stage + 1, stage + 2: Theora only.
    virtual bool SetTextureYUV(std::int32_t stage);
    virtual void SetLoop(bool loop);
    // On the last frame (AVI); at the end of the data (Theora).
    virtual bool IsFinished();
    // A slot both kinds implement as doing nothing.
    virtual void Reserved11(std::int32_t value) = 0;
    // One video frame of 16-bit interleaved audio (Theora with Vorbis).
    virtual bool GetAudio(void* out, std::int32_t bytes);
    virtual std::int32_t GetAudioRate();
    virtual std::int32_t GetAudioBufferSize();
    // Brings the picture up to the render-module time (always with force).
    virtual void Update(bool force);

    std::int32_t CurrentFrame() const { return m_iCurrentFrame; }
    std::int32_t FrameCount() const { return m_iFrameCount; }
    float FramesPerSecond() const { return m_fFramesPerSecond; }

    RenderTextureHandle_t m_pTexture[2];
    RenderTextureHandle_t m_pSysTexture;
    std::int32_t m_iCurrent = 0;
    std::int32_t m_iBufferFrame[2] = {-1, -1};
    std::int32_t m_iFramesDecoded = -1;
    double m_fLastAdvance = 0.0;
    bool m_bLoop = true;
    std::int32_t m_iCurrentFrame = 0;
    std::int32_t m_iFrameCount = 0;
    float m_fFramesPerSecond = 0.0f;

protected:
    // Releases through the render device; a texture still held after that
    // (the device already gone) is released directly, so nothing leaks.
    static void ReleaseHandle(RenderTextureHandle_t& handle);
};

class RenderAviTexture_c : public RenderVideoTexture_c {
public:
    // Opens the file's AVI (FatalError with the path on any failure) and
    // makes its textures, showing frame 0.
    explicit RenderAviTexture_c(File_c* file);
    ~RenderAviTexture_c() override;
    // Both display textures; with `all` the upload texture too.
    void deviceLost(bool all) override;
    void deviceReset() override;
    void Reserved11(std::int32_t) override {}
    void Update(bool force) override;

private:
    [[noreturn]] void Fail(const char* format, platform::HRESULT hr);
    void CloseAvi();

    platform::PAVIFILE m_pAvi = nullptr;
    platform::PAVISTREAM m_pStream = nullptr;
    platform::PGETFRAME m_pGetFrame = nullptr;
    char m_path[256] = {};
};

class RenderTheoraTexture_c : public RenderVideoTexture_c {
public:
    // Reads the headers (FatalError on failure), prints the stream
    // descriptions and decodes the first frame.
    explicit RenderTheoraTexture_c(File_c* file);
    ~RenderTheoraTexture_c() override;
    // Managed planes: released only with `all`.
    void deviceLost(bool all) override;
    void deviceReset() override;
    bool SetTextureYUV(std::int32_t stage) override;
    bool IsFinished() override;
    void Reserved11(std::int32_t) override {}
    bool GetAudio(void* out, std::int32_t bytes) override;
    std::int32_t GetAudioRate() override;
    std::int32_t GetAudioBufferSize() override;
    void Update(bool force) override;

    RenderTextureHandle_t m_pU[2];
    RenderTextureHandle_t m_pV[2];

private:
    void ReadHeaders();
    void ClearCodecs();
    [[noreturn]] void Fail(const char* text);
    // 8192 bytes of the file into the sync state; false at the end.
    bool ReadBlock();
    // Every page the sync state holds into the present streams.
    void PageInAll();
    // Pages into the streams: those held already, else those of a new
    // block; false at the end of the data.
    bool MorePages();
    void ReleaseTextures();
    void UploadPlanes(std::int32_t buffer);

    FileStored_c* m_pStream = nullptr;
    ogg_sync_state m_sync{};
    ogg_stream_state m_vorbisStream{};
    ogg_stream_state m_theoraStream{};
    ogg_page m_page{};
    ogg_packet m_packet{};
    theora_info m_theoraInfo{};
    theora_comment m_theoraComment{};
    theora_state m_theoraState{};
    vorbis_info m_vorbisInfo{};
    vorbis_comment m_vorbisComment{};
    vorbis_dsp_state m_vorbisDsp{};
    vorbis_block m_vorbisBlock{};
    std::int32_t m_theoraPresent = 0;
    std::int32_t m_vorbisPresent = 0;
    bool m_codecsLive = false;      // sync state, Theora info and comment made
    bool m_vorbisInfoLive = false;  // Vorbis info and comment made
    bool m_decoderReady = false;
    bool m_vorbisReady = false;
    std::int32_t m_iAudioRate = 0;
    platform::CRITICAL_SECTION m_lock;
    bool m_bEndOfStream = false;
    bool m_bNeedsRewind = false;
    std::int32_t m_iAudioBufferSize = 0;
    std::vector<std::int16_t> m_audio[2];
    std::int32_t m_iFreeCount = 0;
    std::int32_t m_iFree[2] = {0, 1};
    std::int32_t m_iFilledCount = 0;
    std::int32_t m_iFilled[2] = {0, 0};
};

class RenderDDVTexture_c : public RenderTextureObject_c {
public:
    RenderDDVTexture_c();
    ~RenderDDVTexture_c() override;
    void deviceLost(bool) override {}
    void deviceReset() override {}
    // Drops one reference of every frame texture and empties the list
    // (prepareRelease and the destructor run it).
    void ReleaseFrames();
    void prepareRelease() override;
    // Frame trunc(floor(time × rate)) mod count of the frames, bound as that
    // texture binds itself.
    void SetTexture(std::int32_t stage) override;
    // Reads the list: "fps=" lines and texture names; true with a frame.
    virtual bool LoadFile(File_c* file);

    float FramesPerSecond() const { return m_fFramesPerSecond; }
    std::int32_t FrameCount() const { return static_cast<std::int32_t>(m_frames.size()); }
    RenderTextureObject_c* Frame(std::int32_t i) const { return m_frames[static_cast<std::size_t>(i)]; }

private:
    float m_fFramesPerSecond = 30.0f;
    std::vector<RenderTextureObject_c*> m_frames;
};

// The text an AVI file that cannot be opened ends with, chosen by the
// result of AVIFileOpenA; %s in it is the path ("%s: open error." …).
void RenderAviOpenErrorText(char* out, std::size_t size, const char* path, platform::HRESULT hr);

// One meaningful line of a DDV list: a rate line ("fps=", blanks, digits; a
// value of 0 when there are none) or a texture name of at most 255
// characters. Lines end at CR or LF; empty lines are skipped; a line counts
// as a rate line only when five bytes remain from its start.
struct RenderDDVLine_t {
    bool fps = false;
    std::int32_t value = 0;
    char name[256] = {};
};
// The next line from *at (moved past it); false at the end of the text.
bool RenderDDVNextLine(const char* text, std::size_t size, std::size_t* at, RenderDDVLine_t* line);

// The size of a Theora texture's two chroma planes for a picture of width ×
// height: halved both ways for 4:2:0 (and an unknown sampling), halved
// across for 4:2:2, whole for 4:4:4; halved sides round up.
struct RenderTheoraChromaSize_t {
    std::int32_t width = 0, height = 0;
};
RenderTheoraChromaSize_t RenderTheoraChromaSize(std::int32_t pixelFormat, std::int32_t width, std::int32_t height);

// The DDV texture of the file, or null when none of its frames loads.
RenderTextureObject_c* RenderCreateDDVTexture(File_c* file);
RenderTextureObject_c* RenderCreateTheoraTexture(File_c* file);
