// Theora textures over Ogg files the tests encode: the planes in the textures
// against a second decode with libtheoradec's th_* interface, play by the
// clock to the end of the data and round again, the audio handed out one
// video frame at a time (and another thread taking it while binds go on),
// the printed stream descriptions, the header failures, and (on llvmpipe)
// the three planes combined by psYUV2RGB.
#include "engine/qvt/render/builtin_programs.h"
#include "tests/engine/qvt/render/ogg_fixture.h"
#include "tests/engine/qvt/render/video_texture_fixture.h"

#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using namespace platform;
namespace null = platform::d3d9null;
using video_test::VideoTest;

namespace video_theora_test {

// Loads an encoded clip through the engine and compares the planes its textures hold with a second
// decode of the same bytes.
class TheoraTextureTest : public VideoTest {
protected:
    // Writes the clip into the data folder, loads it and hands back what was printed meanwhile.
    // The result is null when no texture was made or it is of another class, so callers assert on
    // it before use.
    RenderTheoraTexture_c* load(const char* name, const ogg_fixture::OggClip& clip, std::string* printed = nullptr) {
        bytes_ = ogg_fixture::oggBytes(clip);
        Write(name, bytes_);
        // The file is written first, so it is already in the folder when the file module
        // initializes. A later call in the same test finds the device running and skips this.
        if (!files_) Start();
        testing::internal::CaptureStdout();
        RenderTextureObject_c* t = RenderLoadTexture(name, D3DPOOL_MANAGED);
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed) *printed = out;
        return dynamic_cast<RenderTheoraTexture_c*>(t);
    }
    // The three planes the shown buffer holds, as the th_* decode lays them.
    static ogg_fixture::Planes shown(RenderTheoraTexture_c* t) {
        // A negative m_iCurrent is read as buffer 0, so the planes can be compared before the
        // first bind.
        const std::int32_t i = t->m_iCurrent < 0 ? 0 : t->m_iCurrent;
        return {level0(t->m_pTexture[i].pHandle), level0(t->m_pU[i].pHandle), level0(t->m_pV[i].pHandle)};
    }
    static void expectPlanes(const ogg_fixture::Planes& got, const ogg_fixture::Planes& want) {
        // Comparing inside EXPECT_TRUE keeps a failure to one short line; EXPECT_EQ would print
        // the vectors, and a luma plane has 64 × 48 = 3072 bytes.
        EXPECT_TRUE(got.y == want.y) << "luma differs";
        EXPECT_TRUE(got.u == want.u) << "first chroma plane differs";
        EXPECT_TRUE(got.v == want.v) << "second chroma plane differs";
    }

    // The clip last loaded, kept so that a test can decode the same bytes a second time.
    std::vector<std::uint8_t> bytes_;
};

TEST_F(TheoraTextureTest, PlaysByTheClockToTheEndAndRoundAgain) {
    std::string printed;
    RenderTheoraTexture_c* theora = load("clip.ogm", ogg_fixture::OggClip{}, &printed);
    ASSERT_NE(theora, nullptr);
    EXPECT_EQ(printed, "Ogg logical stream 4660d is Theora 64x48 10.00 fps\n- 4:2:0 video\n");
    EXPECT_EQ(theora->width(), 64);
    EXPECT_EQ(theora->height(), 48);
    // Without an audio stream the buffer size is 0 and GetAudio answers false.
    EXPECT_EQ(theora->GetAudioBufferSize(), 0);
    std::vector<std::uint8_t> silence(16, 0xAB);
    EXPECT_FALSE(theora->GetAudio(silence.data(), 16));
    const std::vector<ogg_fixture::Planes> decoded = ogg_fixture::decodePlanes(bytes_, 64, 48);
    // Ten frames at 10 fps last one second, so frame n is due from n / 10 s on.
    ASSERT_EQ(decoded.size(), 10u);
    ASSERT_NE(decoded[0].y, decoded[1].y);  // the frames differ, so a wrong frame shows
    expectPlanes(shown(theora), decoded[0]);

    struct Step {
        double time;
        std::int32_t frame;
        bool finished;
    };
    // The times lie off the multiples of 0.1, so rounding cannot tip a frame: 0.31 × 10 = 3.1
    // gives frame 3. The steps from 0 to 3 and from 3 to 9 pass several frames in one bind, while
    // 0.33 stays within frame 3 and must change nothing.
    const Step steps[] = {{0.04, 0, false}, {0.31, 3, false}, {0.33, 3, false}, {0.95, 9, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.time);
        setTime(s.time);
        theora->SetTexture(0);
        EXPECT_EQ(theora->CurrentFrame(), s.frame);
        EXPECT_EQ(theora->IsFinished(), s.finished);
        expectPlanes(shown(theora), decoded[static_cast<std::size_t>(s.frame)]);
    }
    // The last frame ends at 1.0, so this bind runs out of data and only reports the end; the
    // rewind waits for the next bind.
    setTime(1.06);
    theora->SetTexture(0);
    EXPECT_TRUE(theora->IsFinished());
    // Looping: the next bind reads the file again from its start.
    setTime(1.07);
    theora->SetTexture(0);
    EXPECT_FALSE(theora->IsFinished());
    EXPECT_EQ(theora->CurrentFrame(), 0);
    expectPlanes(shown(theora), decoded[0]);
    // Time counts anew after the rewind: 1.28 - 1.07 = 0.21 s, and 0.21 × 10 = 2.1 gives frame 2
    // rather than frame 12.
    setTime(1.28);
    theora->SetTexture(0);
    EXPECT_EQ(theora->CurrentFrame(), 2);
    expectPlanes(shown(theora), decoded[2]);

    // Not looping: the end stays.
    theora->SetLoop(false);
    setTime(5.0);
    theora->SetTexture(0);
    ASSERT_TRUE(theora->IsFinished());
    // With looping on, this second bind after the end would start the clip again and clear
    // IsFinished.
    setTime(6.0);
    theora->SetTexture(0);
    EXPECT_TRUE(theora->IsFinished());
    RenderReleaseObject(theora);
    // Releasing the texture must also take it off the loaded list and close the file it was
    // streaming from.
    EXPECT_EQ(RenderFindLoadedTexture("clip.ogm"), nullptr);
    EXPECT_EQ(FileFind("clip.ogm")->GetOpenCount(), 0);
}

TEST_F(TheoraTextureTest, BindingShowsLumaAloneOrThePlanesOnThreeStages) {
    RenderTheoraTexture_c* theora = load("clip.ogm", ogg_fixture::OggClip{});
    ASSERT_NE(theora, nullptr);
    // GetTexture adds a reference, which is dropped at once. The pointer returned is only for
    // comparing, and the texture object still owns what it points to.
    auto boundAt = [](DWORD stage) {
        IDirect3DBaseTexture9* t = nullptr;
        g_pD3DDevice->GetTexture(stage, &t);
        if (t) t->Release();
        return t;
    };
    theora->SetTexture(2);
    // Read after the bind, since a bind may change the shown buffer. The clock stays at 0 from
    // here on, so the same index serves the later checks.
    const std::int32_t i = theora->m_iCurrent;
    EXPECT_EQ(boundAt(2), theora->m_pTexture[i].pHandle);
    EXPECT_EQ(theora->m_pTexture[i].pHandle->GetLevelCount(), 1u);
    D3DSURFACE_DESC desc{};
    // 4:2:0 halves both sides of the 64 x 48 picture, which gives 32 x 24.
    theora->m_pU[i].pHandle->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_L8);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 24u);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    // The planes go to the given stage and the two after it, so stage 2, which held the luma from
    // the bind above, must now hold the first chroma plane.
    EXPECT_TRUE(theora->SetTextureYUV(1));
    EXPECT_EQ(boundAt(1), theora->m_pTexture[i].pHandle);
    EXPECT_EQ(boundAt(2), theora->m_pU[i].pHandle);
    EXPECT_EQ(boundAt(3), theora->m_pV[i].pHandle);
    // A lost device keeps the managed planes; releasing everything drops them.
    IDirect3DTexture9* luma = theora->m_pTexture[i].pHandle;
    theora->deviceLost(false);
    EXPECT_EQ(theora->m_pTexture[i].pHandle, luma);
    theora->deviceLost(true);
    EXPECT_EQ(theora->m_pTexture[i].pHandle, nullptr);
    // There are two buffers and `i` is the shown one, so 1 - i checks that the other was dropped
    // as well.
    EXPECT_EQ(theora->m_pV[1 - i].pHandle, nullptr);
    RenderReleaseObject(theora);
}

TEST_F(TheoraTextureTest, EachChromaSamplingKeepsItsWholeChromaPlanes) {
    // Cb changes across the picture, Cr down it: a plane cut to the wrong
    // size loses the right or lower part of the colour.
    ogg_fixture::OggClip clip;
    clip.frames = 1;
    // Over 64 x 48 pixels the values stay inside a byte: luma 60 to 123, Cb 40 to 166 and Cr 220
    // down to 79, so no cast wraps around and breaks the gradients.
    clip.picture = [](int x, int y, int) {
        return ogg_fixture::Ycbcr{static_cast<std::uint8_t>(60 + x), static_cast<std::uint8_t>(40 + x * 2),
                                  static_cast<std::uint8_t>(220 - y * 3)};
    };
    struct Case {
        th_pixel_fmt format;
        const char* name;
        const char* printed;
        UINT width, height;
    };
    // Width and height are those of a chroma plane: 4:2:0 halves both sides, 4:2:2 the width alone
    // and 4:4:4 neither.
    const Case cases[] = {{TH_PF_420, "c420.ogm", "- 4:2:0 video\n", 32, 24},
                          {TH_PF_422, "c422.ogm", "- 4:2:2 video\n", 32, 48},
                          {TH_PF_444, "c444.ogm", "- 4:4:4 video\n", 64, 48}};
    // Each clip's bytes are kept for the second decode, because all three files are written before
    // the device starts and `clip` is reused for each.
    std::vector<std::vector<std::uint8_t>> files;
    for (const Case& c : cases) {
        clip.format = c.format;
        files.push_back(ogg_fixture::oggBytes(clip));
        Write(c.name, files.back());
    }
    Start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.printed);
        testing::internal::CaptureStdout();
        auto* theora = dynamic_cast<RenderTheoraTexture_c*>(RenderLoadTexture(c.name, D3DPOOL_MANAGED));
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_NE(theora, nullptr);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        D3DSURFACE_DESC desc{};
        theora->m_pV[0].pHandle->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, c.width);
        EXPECT_EQ(desc.Height, c.height);
        const std::vector<ogg_fixture::Planes> decoded = ogg_fixture::decodePlanes(files[i], 64, 48);
        ASSERT_EQ(decoded.size(), 1u);
        // Checks the reference decode itself first, for example 32 × 48 = 1536 bytes for 4:2:2, so
        // that the comparison below is made against whole planes.
        ASSERT_EQ(decoded[0].u.size(), static_cast<std::size_t>(c.width) * c.height);
        expectPlanes(shown(theora), decoded[0]);
        RenderReleaseObject(theora);
    }
}

// Needs no device. An odd side keeps its last column or row: 65 gives 33 and 47 gives 24, where
// plain halving would give 32 and 23. The reserved format is expected to be sized like 4:2:0.
TEST(TheoraChromaSize, HalvedSidesRoundUp) {
    struct Case {
        std::int32_t format, width, height, chromaWidth, chromaHeight;
    };
    for (const Case& c : {Case{OC_PF_420, 64, 48, 32, 24}, Case{OC_PF_420, 65, 47, 33, 24},
                          Case{OC_PF_422, 65, 47, 33, 47}, Case{OC_PF_444, 65, 47, 65, 47},
                          Case{OC_PF_RSVD, 64, 48, 32, 24}}) {
        const RenderTheoraChromaSize_t got = RenderTheoraChromaSize(c.format, c.width, c.height);
        EXPECT_EQ(got.width, c.chromaWidth) << c.format << " " << c.width;
        EXPECT_EQ(got.height, c.chromaHeight) << c.format << " " << c.height;
    }
}

// With audio in the clip, frames move when a buffer is taken and not by the clock. The test takes
// three buffers with a silent one before the last, and checks that the sound runs on without a
// gap.
TEST_F(TheoraTextureTest, AudioPacesTheVideoOneFrameABuffer) {
    ogg_fixture::OggClip clip;
    clip.audio = true;
    clip.fpsNumerator = 24;
    std::string printed;
    RenderTheoraTexture_c* theora = load("talk.ogm", clip, &printed);
    ASSERT_NE(theora, nullptr);
    EXPECT_NE(printed.find("Ogg logical stream 22136 is Vorbis 1 channel 22050 Hz audio\n"), std::string::npos)
        << printed;
    EXPECT_EQ(theora->GetAudioRate(), 22050);
    const std::int32_t size = theora->GetAudioBufferSize();
    // 44100 / 24 is 1837.5, cut to 1837. A mono 16-bit sample takes 2 bytes, so a buffer holds 918
    // whole samples, or 1836 bytes, and one odd byte is left over.
    EXPECT_EQ(size, 1837);  // trunc(22050 × 1 × 2 / 24)
    const std::vector<std::int16_t> samples = ogg_fixture::decodeAudio(bytes_);
    // Three buffers of 918 samples are compared below, 2754 in all, so the comparisons stay inside
    // the vector.
    ASSERT_GT(samples.size(), 3000u);

    // Nobody takes the audio: the first frame stays.
    for (const double t : {0.1, 0.5, 2.0}) {
        setTime(t);
        theora->SetTexture(0);
        EXPECT_EQ(theora->CurrentFrame(), 0);
    }
    // Each buffer taken moves one frame; buffers hold whole sample frames.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size), 0xAB);
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        ASSERT_TRUE(theora->GetAudio(out.data(), size));
        EXPECT_EQ(theora->CurrentFrame(), b + 1);
        // Buffer b starts at sample b × 918, right where the one before it ended. The odd last
        // byte is left out of the comparison.
        EXPECT_EQ(std::memcmp(out.data(), samples.data() + b * 918, 918 * 2), 0);
    }
    // Nothing decoded since: silence, and the frame stays.
    std::fill(out.begin(), out.end(), 0xAB);
    EXPECT_TRUE(theora->GetAudio(out.data(), size));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(theora->CurrentFrame(), 2);
    const std::vector<ogg_fixture::Planes> decoded = ogg_fixture::decodePlanes(bytes_, 64, 48);
    // This bind brings the picture to the frame the audio has reached and decodes more sound. The
    // next buffer then starts at sample 2 × 918, so the silent one used up no samples.
    theora->SetTexture(0);
    expectPlanes(shown(theora), decoded[2]);
    ASSERT_TRUE(theora->GetAudio(out.data(), size));
    EXPECT_EQ(std::memcmp(out.data(), samples.data() + 2 * 918, 918 * 2), 0);
    RenderReleaseObject(theora);
}

// How the two threads interleave differs from run to run, so the test checks only that both make
// progress, that the frame stays in range and that nothing hangs.
TEST_F(TheoraTextureTest, AudioTakenOnAnotherThreadWhileTheMainThreadBinds) {
    ogg_fixture::OggClip clip;
    clip.audio = true;
    clip.fpsNumerator = 24;
    clip.frames = 30;
    RenderTheoraTexture_c* theora = load("talk.ogm", clip);
    ASSERT_NE(theora, nullptr);
    const std::int32_t size = theora->GetAudioBufferSize();
    // Both are atomic because the two threads share them: `stop` ends the audio loop, and `taken`
    // tells the main thread that a buffer has come through.
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    // The thread uses locals of this test by reference, so it has to be joined before they go. No
    // ASSERT may stand between here and the join: returning with a joinable thread ends the
    // process.
    std::thread audio([&] {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
        while (!stop.load() && taken.load() < 2000)
            if (theora->GetAudio(out.data(), size)) taken.fetch_add(1);
    });
    // At least 300 binds, and on until the audio thread has taken a buffer:
    // on a loaded machine it may not have run at all by then. Frames move
    // only by taken audio, so the clip cannot finish before that.
    for (int i = 0; (i < 300 || taken.load() == 0) && !theora->IsFinished(); ++i) {
        setTime(i * 0.01);
        theora->SetTextureYUV(0);
        // Gives up the time slice only until the first buffer is taken; after that the binds run
        // at full speed against the audio thread.
        if (taken.load() == 0) std::this_thread::yield();
    }
    stop = true;
    // Joined before the release below, so GetAudio is not running on a texture that is being
    // destroyed.
    audio.join();
    EXPECT_GT(taken.load(), 0);
    EXPECT_GE(theora->CurrentFrame(), 0);
    // 30 is the clip's frame count, the furthest that taken buffers may move the frame.
    EXPECT_LE(theora->CurrentFrame(), 30);
    RenderReleaseObject(theora);
}

TEST_F(TheoraTextureTest, HeaderFailuresEndWithTheirTexts) {
    const std::vector<std::uint8_t> good = ogg_fixture::oggBytes(ogg_fixture::OggClip{});
    // The Theora comment header's type byte made wrong, the page's checksum
    // made right again, so the packet arrives and is refused.
    // A copy of the clip with one page's body changed and its checksum made
    // right again, so the packet arrives and is refused.
    auto changed = [&](int pageNumber, void (*change)(ogg_page&)) {
        std::vector<std::uint8_t> out;
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        // libogg hands out room inside its own buffer, and ogg_sync_wrote then makes the copied
        // bytes count as input. The whole clip goes in at once, so the loop needs no refill.
        char* into = ogg_sync_buffer(&sync, static_cast<long>(good.size()));
        std::memcpy(into, good.data(), good.size());
        ogg_sync_wrote(&sync, static_cast<long>(good.size()));
        ogg_page page;
        for (int n = 0; ogg_sync_pageout(&sync, &page) > 0; ++n) {
            if (n == pageNumber) {
                // The page points into the sync buffer, so the change is made in place, and the
                // page must be appended before ogg_sync_clear frees that memory.
                change(page);
                // libogg skips a page whose checksum does not match, so without this the changed
                // packet would never reach the header parser.
                ogg_page_checksum_set(&page);
            }
            ogg_fixture::appendPage(out, page);
        }
        ogg_sync_clear(&sync);
        return out;
    };
    // The comment header's type byte; the frame-rate denominator of the
    // identification header (bytes 26 to 29 of its packet).
    Write("corrupt.ogm", changed(1, [](ogg_page& p) { p.body[0] = 0x83; }));
    Write("zero_rate.ogm", changed(0, [](ogg_page& p) { std::memset(p.body + 26, 0, 4); }));
    // The identification header's page takes 27 + 1 + 42 = 70 bytes and survives the cut, while
    // the page after it is broken off. The stream is found, but its other headers never come.
    Write("cut.ogm", std::vector<std::uint8_t>(good.begin(), good.begin() + 120));
    // Holds no Ogg page at all, so the data ends before a stream is seen.
    Write("text.ogm", std::vector<std::uint8_t>(9000, 'x'));
    Write("gone.ogm", good);
    Start();
    // Deleted after the folder was registered: FileFind still knows the name, but there is nothing
    // left to read. The same text as for the cut file is expected.
    std::filesystem::remove(std::filesystem::path(root_) / "gone.ogm");
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"corrupt.ogm", "RenderTheoraTexture_c(): error parsing Theora stream headers; corrupt stream?"},
        // Refused by the decoder as no Theora header at all.
        {"zero_rate.ogm", "RenderTheoraTexture_c(): no Theora stream found"},
        {"cut.ogm", "RenderTheoraTexture_c(): end of file while searching for codec headers."},
        {"text.ogm", "RenderTheoraTexture_c(): no Theora stream found"},
        {"gone.ogm", "RenderTheoraTexture_c(): end of file while searching for codec headers."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File_c* file = FileFind(c.name);
        ASSERT_NE(file, nullptr);
        // Creates the texture straight from the file entry. The error leaves as an exception, and
        // the open count below shows that the file was closed on that path too.
        EXPECT_EQ(fatalOf([&] { RenderCreateTheoraTexture(file); }), c.text);
        EXPECT_EQ(file->GetOpenCount(), 0);
    }
}

// ---------------------------------------------------------------------------
// The planes combined on llvmpipe

struct YuvVertex {
    // The layout has to match the vertex declaration in drawWith: the position fills bytes 0 to
    // 15, and the three coordinate pairs start at 16, 24 and 32.
    float x, y, z, w;
    float t[3][2];
};

// Runs the same loads on the GL device, where pixel programs really draw, so the colours on the
// back buffer can be checked. Tests bind their textures first and then call drawWith, which leaves
// the bindings alone.
class TheoraPictureGlTest : public TheoraTextureTest {
protected:
    // The top-left 64 x 48 pixels drawn through the pixel program of the
    // slot, with three coordinate sets over the quad and point sampling on
    // the first three stages; the back buffer read back (640 pixels a row).
    std::vector<std::uint8_t> drawWith(std::int32_t slot) {
        IDirect3DPixelShader9* shader = nullptr;
        EXPECT_EQ(g_pD3DDevice->CreatePixelShader(BuiltinPixelTokens(slot), &shader), D3D_OK);
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                              {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                              {0, 32, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 2},
                                              D3DDECL_END()};
        IDirect3DVertexDeclaration9* declaration = nullptr;
        EXPECT_EQ(g_pD3DDevice->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        std::vector<YuvVertex> quad(4);
        for (int i = 0; i < 4; ++i) {
            const float u = i % 2 ? 1.0f : 0.0f, v = i / 2 ? 1.0f : 0.0f;
            // Strip order: top left, top right, bottom left, bottom right. Direct3D 9 puts pixel
            // centres on whole coordinates, so the half-pixel shift makes each pixel sample the
            // middle of its texel. Pixel 5 gets u = 5.5 / 64, which is texel 5 of the luma and, at
            // 2.75 of 32, texel 2 of the chroma.
            quad[static_cast<std::size_t>(i)] = {u * 64 - 0.5f, v * 48 - 0.5f, 0.5f, 1.0f, {{u, v}, {u, v}, {u, v}}};
        }
        IDirect3DVertexBuffer9* vb = nullptr;
        EXPECT_EQ(g_pD3DDevice->CreateVertexBuffer(sizeof(YuvVertex) * 4, 0, 0, D3DPOOL_MANAGED, &vb, nullptr),
                  D3D_OK);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, quad.data(), sizeof(YuvVertex) * 4);
        vb->Unlock();
        for (DWORD s = 0; s < 3; ++s) {
            // Linear filtering would mix neighbouring chroma texels, and the result could no
            // longer be worked out from one sample of each plane.
            g_pD3DDevice->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
            g_pD3DDevice->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        }
        // Depth test, culling and blending are off, so the back buffer gets the program's output
        // unchanged.
        g_pD3DDevice->SetRenderState(D3DRS_ZENABLE, 0);
        g_pD3DDevice->SetRenderState(D3DRS_CULLMODE, 1);
        g_pD3DDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        g_pD3DDevice->SetStreamSource(0, vb, 0, sizeof(YuvVertex));
        g_pD3DDevice->SetVertexDeclaration(declaration);
        g_pD3DDevice->SetPixelShader(shader);
        // The positions are already in screen space (POSITIONT), so no vertex program is needed.
        g_pD3DDevice->SetVertexShader(nullptr);
        g_pD3DDevice->BeginScene();
        EXPECT_EQ(g_pD3DDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        g_pD3DDevice->EndScene();
        // The program and the vertex buffer are unbound before their references are dropped.
        g_pD3DDevice->SetPixelShader(nullptr);
        g_pD3DDevice->SetStreamSource(0, nullptr, 0, 0);
        vb->Release();
        declaration->Release();
        shader->Release();
        IDirect3DSurface9* back = nullptr;
        EXPECT_EQ(g_pD3DDevice->GetRenderTarget(0, &back), D3D_OK);
        D3DSURFACE_DESC desc{};
        back->GetDesc(&desc);
        // Callers step through the rows with a fixed 640 pixels, so another width would misplace
        // every row after the first.
        EXPECT_EQ(desc.Width, 640u);
        std::vector<std::uint8_t> bytes = null::read_back(back);
        back->Release();
        return bytes;
    }
    void SetUp() override {
        namespace d3d9gl = platform::d3d9gl;
        // Comes before the base SetUp, so that the device started later is the GL one. If GL is
        // not available the test is skipped here.
        ULM_INSTALL_GL_OR_SKIP();
        TheoraTextureTest::SetUp();
    }
    void TearDown() override {
        // googletest runs TearDown after a skipped SetUp as well. The base SetUp did not run then,
        // so there is nothing to undo.
        if (!platform::d3d9gl::Installed()) return;
        TheoraTextureTest::TearDown();
        // The GL device is taken out only after the base TearDown has finished with it.
        platform::d3d9gl::Uninstall();
    }
};

using ogg_fixture::expectedRgb;

TEST_F(TheoraPictureGlTest, ThePlanesCombineIntoTheirColours) {
    RenderTheoraTexture_c* theora = load("clip.ogm", ogg_fixture::OggClip{});
    ASSERT_NE(theora, nullptr);
    const std::vector<ogg_fixture::Planes> decoded = ogg_fixture::decodePlanes(bytes_, 64, 48);
    ASSERT_FALSE(decoded.empty());
    ASSERT_TRUE(theora->SetTextureYUV(0));

    const std::vector<std::uint8_t> bytes = drawWith(10);  // psYUV2RGB
    const UINT pitch = 640;
    const ogg_fixture::Planes& f = decoded[0];
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint32_t got = 0;
            std::memcpy(&got, &bytes[(static_cast<std::size_t>(y) * pitch + x) * 4], 4);
            // One chroma sample covers 2 x 2 pixels: pixel (5, 3) uses luma index 3 × 64 + 5 = 197
            // and chroma index 1 × 32 + 2 = 34.
            const std::uint32_t want =
                expectedRgb(f.y[static_cast<std::size_t>(y * 64 + x)], f.u[static_cast<std::size_t>(y / 2 * 32 + x / 2)],
                            f.v[static_cast<std::size_t>(y / 2 * 32 + x / 2)]);
            // Compares the three colour bytes and leaves out the top one. A difference of up to 2
            // is allowed for rounding in the shader; the break counts a wrong pixel once, however
            // many channels differ.
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = static_cast<int>((got >> shift) & 255) - static_cast<int>((want >> shift) & 255);
                if (d > 2 || d < -2) {
                    // Only the first five are printed, but all are counted, so a wholly wrong
                    // picture does not flood the log with 3072 lines.
                    if (wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << got << " want " << want;
                    break;
                }
            }
        }
    EXPECT_EQ(wrong, 0);

    // Bound alone, the texture is its luma plane: a grey picture.
    theora->SetTexture(0);
    const std::vector<std::uint8_t> grey = drawWith(4);  // psTexture
    int notGrey = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::uint8_t* p = &grey[(static_cast<std::size_t>(y) * pitch + x) * 4];
            const int luma = f.y[static_cast<std::size_t>(y * 64 + x)];
            // All three colour bytes must equal the luma sample, give or take 1; the fourth byte
            // is not looked at.
            for (int c = 0; c < 3; ++c)
                if (std::abs(p[c] - luma) > 1) {
                    if (notGrey++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c;
                    break;
                }
        }
    EXPECT_EQ(notGrey, 0);
    RenderReleaseObject(theora);
}

}  // namespace video_theora_test
