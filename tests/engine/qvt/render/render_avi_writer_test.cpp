// Screen recording on the null device: a frame of known colours recorded
// uncompressed and read back by the test's own RIFF reader and by the AVI
// stand-in's, the 4-byte row pitch against the format's packed size, the
// capture rectangle of a window partly off the display with the target
// scaled to it, refused codecs, and a compressor double registered with the
// stand-in: key frames requested by the rhythm or made by the compressor,
// the data-rate limit, the previous frame kept for a temporal compressor.
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_avi_writer.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/platform/avi/avi_reader.h"

#include <cstring>
#include <stdexcept>

using namespace platform;
namespace null = platform::d3d9null;

namespace render_avi_writer_test {

struct WriterFatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void writerThrow(const char* text) { throw WriterFatal(text); }

constexpr DWORD kDivx = mmioFOURCC('D', 'I', 'V', 'X');

// A compressor that copies the frame (or as many bytes as it is told), marks
// a frame key when asked or on a frame of its own choosing, and records what
// it was asked.
struct CopyCompressor : VideoCompressorDriver {
    DWORD flags = VIDCF_TEMPORAL | VIDCF_CRUNCH | VIDCF_QUALITY;
    int selfKeyAt = -1;
    std::vector<std::uint32_t> sizes;  // bytes out per frame; past the end the input's size
    std::vector<bool> askedKey, hadPrevious;
    std::vector<DWORD> limits, qualities;
    int decompressed = 0, begun = 0, ended = 0;
    ICCOMPRESSFRAMES framesInfo{};

    static std::uint32_t imageSize(const void* f) {
        std::uint32_t v;
        std::memcpy(&v, static_cast<const std::uint8_t*>(f) + 20, 4);
        return v;
    }
    bool GetInfo(ICINFO* info) override {
        info->fccType = ICTYPE_VIDEO;
        info->fccHandler = kDivx;
        info->dwFlags = flags;
        return true;
    }
    LONG GetFormatSize(const void* input) override {
        return static_cast<const std::uint8_t*>(input)[14] == 24 ? 40 : 0;
    }
    LONG GetFormat(const void* input, void* output) override {
        std::memcpy(output, input, 40);
        std::memcpy(static_cast<std::uint8_t*>(output) + 16, &kDivx, 4);
        return ICERR_OK;
    }
    DWORD GetMaxSize(const void* input, const void*) override { return imageSize(input) + 65536; }
    LONG CompressBegin(const void*, const void*) override { return ++begun, ICERR_OK; }
    LONG Compress(DWORD icFlags, void* outputFormat, void* data, const void* inputFormat, const void* bits, DWORD*,
                  DWORD* outFlags, LONG frame, DWORD sizeLimit, DWORD quality, const void*,
                  const void* previous) override {
        const bool key = (icFlags & ICCOMPRESS_KEYFRAME) != 0;
        askedKey.push_back(key);
        hadPrevious.push_back(previous != nullptr);
        limits.push_back(sizeLimit);
        qualities.push_back(quality);
        const std::uint32_t in = imageSize(inputFormat);
        const std::uint32_t n = static_cast<std::size_t>(frame) < sizes.size() ? sizes[static_cast<std::size_t>(frame)] : in;
        std::memset(data, 0, n);
        std::memcpy(data, bits, std::min(n, in));
        std::memcpy(static_cast<std::uint8_t*>(outputFormat) + 20, &n, 4);
        *outFlags = key || frame == selfKeyAt ? AVIIF_KEYFRAME : 0;
        return ICERR_OK;
    }
    LONG CompressEnd() override { return ++ended, ICERR_OK; }
    LONG DecompressBegin(const void*, const void*) override { return ICERR_OK; }
    LONG Decompress(DWORD, const void*, const void*, const void*, void*) override { return ++decompressed, ICERR_OK; }
    LONG DecompressEnd() override { return ICERR_OK; }
    LONG GetState(void*, DWORD) override { return 0; }
    LONG SetState(const void*, DWORD) override { return 0; }
    LONG FramesInfo(const ICCOMPRESSFRAMES& info) override { return framesInfo = info, ICERR_OK; }
};

class AviWriterTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        FatalErrorHooks hooks;
        hooks.unwind = &writerThrow;
        SetFatalErrorHooks(hooks);
    }
    void TearDown() override {
        ICRemove(ICTYPE_VIDEO, kDivx);
        SetFatalErrorHooks(FatalErrorHooks{});
        RenderTest::TearDown();
    }
    // The back buffer: red top half, blue bottom half, a green texel at (1, 0).
    void paint() {
        const D3DRECT bottom{0, 240, 640, 480}, green{1, 0, 2, 1};
        g_pD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
        g_pD3DDevice->Clear(1, &bottom, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
        g_pD3DDevice->Clear(1, &green, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0);
    }
    // The back buffer as the bottom-up 24-bit DIB a recording must hold.
    static std::vector<std::uint8_t> expectedDib() {
        IDirect3DSurface9* back = nullptr;
        g_pD3DDevice->GetRenderTarget(0, &back);
        const std::vector<std::uint8_t> bytes = null::read_back(back);
        back->Release();
        std::vector<std::uint8_t> dib;
        for (int row = 479; row >= 0; --row)
            for (int x = 0; x < 640; ++x)
                dib.insert(dib.end(), bytes.begin() + (row * 640 + x) * 4, bytes.begin() + (row * 640 + x) * 4 + 3);
        return dib;
    }

    zvtest::TempFolder dir;
};

TEST_F(AviWriterTest, UncompressedFramesAreTheRenderedPixelsBottomUp) {
    ASSERT_TRUE(start(640, 480, true));
    paint();
    const std::string path = dir.at("rec.avi");
    {
        RenderAviWriter_c writer(path.c_str(), 0, 30, 100, 60, 1336000, 0, 0);
        EXPECT_FALSE(std::filesystem::exists(path));  // nothing opens before the first frame
        testing::internal::CaptureStdout();
        for (int i = 0; i < 3; ++i) writer.WriteFrame();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("Render target desc: 640 x 480\n"), std::string::npos);
        EXPECT_EQ(writer.CaptureWidth(), 640);
        EXPECT_EQ(writer.CaptureHeight(), 480);
        EXPECT_FALSE(writer.Scales());
        EXPECT_EQ(writer.FrameIndex(), 3);
    }
    const avi_test::AviRead avi = avi_test::readAvi(path);
    ASSERT_EQ(avi.error, "");
    EXPECT_EQ(avi.handler, "DIB ");
    EXPECT_EQ(avi.rate, 30u);
    EXPECT_EQ(avi.scale, 1u);
    EXPECT_EQ(avi.length, 3u);
    EXPECT_EQ(avi.bits, 24);
    EXPECT_EQ(avi.bmpHeight, 480);
    ASSERT_EQ(avi.frames.size(), 3u);
    const std::vector<std::uint8_t> want = expectedDib();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(avi.index[i].flags, 0u);
        ASSERT_EQ(avi.frames[i].size, want.size());
        EXPECT_EQ(std::memcmp(avi.bytes.data() + avi.frames[i].offset, want.data(), want.size()), 0);
    }
    // Our own reader: the top row is red with its green texel.
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), S_OK);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), S_OK);
    EXPECT_EQ(AVIStreamLength(stream), 3);
    PGETFRAME reader = AVIStreamGetFrameOpen(stream, nullptr);
    const auto* dib = static_cast<const std::uint8_t*>(AVIStreamGetFrame(reader, 2));
    ASSERT_NE(dib, nullptr);
    auto texel = [&](int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, dib + 40 + (static_cast<std::size_t>(479 - y) * 640 + x) * 4, 4);
        return v & 0xFFFFFF;
    };
    EXPECT_EQ(texel(0, 0), 0xFF0000u);
    EXPECT_EQ(texel(1, 0), 0x00FF00u);
    EXPECT_EQ(texel(5, 479), 0x0000FFu);
    AVIStreamGetFrameClose(reader);
    AVIFileRelease(file);
}

TEST_F(AviWriterTest, RowsArePaddedToFourBytesWhileTheFormatCountsPackedRows) {
    ASSERT_TRUE(start(640, 480, true));
    paint();
    const std::string path = dir.at("wide.avi");
    {
        RenderAviWriter_c writer(path.c_str(), 0, 30, 100, 60, 1336000, 1366, 4);
        writer.WriteFrame();
        writer.WriteFrame();
        EXPECT_EQ(writer.RowPitch(), 4100);
        EXPECT_TRUE(writer.Scales());
    }
    const avi_test::AviRead avi = avi_test::readAvi(path);
    ASSERT_EQ(avi.error, "");
    EXPECT_EQ(avi.bmpWidth, 1366);
    EXPECT_EQ(avi.imageSize, 1366u * 4 * 3);
    ASSERT_EQ(avi.frames.size(), 2u);
    EXPECT_EQ(avi.frames[0].size, 4100u * 4);
    // Point scaling: the scaled frame's top row (last in the file) is red.
    const std::uint8_t* top = avi.bytes.data() + avi.frames[0].offset + 3 * 4100;
    EXPECT_EQ(top[0], 0x00);
    EXPECT_EQ(top[2], 0xFF);
    EXPECT_EQ(top[4100 - 2], 0);  // the padding
}

TEST_F(AviWriterTest, AWindowPartlyOffTheDisplayIsCutAndTheTargetScaledToIt) {
    ASSERT_TRUE(start(640, 480, true));
    paint();
    // The display is 1920 x 1080; the window reaches past its right and bottom.
    ASSERT_TRUE(MoveWindow(window, 1600, 900, 660, 520, FALSE));
    const std::string path = dir.at("cut.avi");
    RECT client{};
    GetClientRect(window, &client);
    POINT corner{client.right, client.bottom};
    ClientToScreen(window, &corner);
    ASSERT_GT(corner.x, 1920);
    {
        RenderAviWriter_c writer(path.c_str(), 0, 30, 100, 60, 1336000, 0, 0);
        writer.WriteFrame();
        EXPECT_EQ(writer.CaptureRect().right, 1920);
        EXPECT_EQ(writer.CaptureRect().bottom, 1080);
        EXPECT_EQ(writer.CaptureWidth(), 1920 - writer.CaptureRect().left);
        EXPECT_EQ(writer.CaptureHeight(), 1080 - writer.CaptureRect().top);
        EXPECT_TRUE(writer.Scales());
    }
    const avi_test::AviRead avi = avi_test::readAvi(path);
    ASSERT_EQ(avi.error, "");
    EXPECT_LT(avi.bmpWidth, 640);
    ASSERT_EQ(avi.frames.size(), 1u);
}

TEST_F(AviWriterTest, BadCodecsEndAtTheFirstFrameMissingCompressorsWriteNothing) {
    ASSERT_TRUE(start(640, 480, true));
    for (const int codec : {9, -1}) {
        SCOPED_TRACE(codec);
        RenderAviWriter_c writer(dir.at("bad.avi").c_str(), codec, 30, 100, 60, 1336000, 0, 0);
        std::string text;
        try {
            writer.WriteFrame();
        } catch (const WriterFatal& e) {
            text = e.what();
        }
        EXPECT_EQ(text, "RenderAviWriter_c: invalid codec");
    }
    const std::string path = dir.at("ivs.avi");
    {
        RenderAviWriter_c writer(path.c_str(), 1, 30, 100, 60, 1336000, 0, 0);
        testing::internal::CaptureStdout();
        writer.WriteFrame();
        writer.WriteFrame();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "RenderAviWriter_c: can't find compressor\n");
        EXPECT_FALSE(writer.IsRecording());
        EXPECT_EQ(writer.FrameIndex(), 0);
    }
    EXPECT_TRUE(avi_test::readAvi(path).frames.empty());
}

TEST_F(AviWriterTest, AnInstalledCompressorWritesKeyedCompressedFrames) {
    ASSERT_TRUE(start(640, 480, true));
    paint();
    CopyCompressor divx;
    divx.sizes = {100, 60, 60, 60};
    ICInstall(ICTYPE_VIDEO, kDivx, &divx);
    const std::string path = dir.at("divx.avi");
    {
        RenderAviWriter_c writer(path.c_str(), 4, 30, 75, 3, 240000, 0, 0);
        for (int i = 0; i < 4; ++i) writer.WriteFrame();
        ASSERT_NE(writer.Compressor(), nullptr);
        EXPECT_EQ(writer.Compressor()->BytesPerFrame(), 1000);  // 30000 bytes/s at 33333 µs
    }
    EXPECT_EQ(divx.begun, 1);
    EXPECT_EQ(divx.ended, 1);
    EXPECT_EQ(divx.askedKey, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(divx.hadPrevious, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(divx.qualities[0], 75u);
    EXPECT_EQ(divx.framesInfo.lKeyRate, 3);
    EXPECT_EQ(divx.framesInfo.dwScale, 33333u);
    EXPECT_EQ(divx.framesInfo.lDataRate, 30000);
    // The previous frame is refreshed except after the last frame before a
    // key frame is due: frames 0, 1 and 3, not 2.
    EXPECT_EQ(divx.decompressed, 3);
    const avi_test::AviRead avi = avi_test::readAvi(path);
    ASSERT_EQ(avi.error, "");
    EXPECT_EQ(avi.handler, "DIVX");
    ASSERT_EQ(avi.frames.size(), 4u);
    const std::uint32_t sizes[] = {100, 60, 60, 60};
    const std::uint32_t keys[] = {AVIIF_KEYFRAME, 0, 0, AVIIF_KEYFRAME};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(avi.frames[i].id, "00dc");
        EXPECT_EQ(avi.frames[i].size, sizes[i]);
        EXPECT_EQ(avi.index[i].flags, keys[i]);
    }
}

// The compressor alone, over small frames.
class CompressorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(input, 0, sizeof input);
        const std::uint32_t header = 40, w = 4, h = 4, image = 48;
        std::memcpy(input, &header, 4);
        std::memcpy(input + 4, &w, 4);
        std::memcpy(input + 8, &h, 4);
        input[12] = 1;
        input[14] = 24;
        std::memcpy(input + 20, &image, 4);
        ICInstall(ICTYPE_VIDEO, kDivx, &driver);
        hic = ICLocate(ICTYPE_VIDEO, kDivx, input, nullptr, ICMODE_COMPRESS);
        ASSERT_NE(hic, nullptr);
        ASSERT_EQ(ICCompressGetFormat(hic, input, output), ICERR_OK);
    }
    void TearDown() override {
        ICClose(hic);
        ICRemove(ICTYPE_VIDEO, kDivx);
    }
    // Frame numbers at which a key frame was asked for, over n frames.
    std::vector<int> askedKeys(int n) {
        RenderVideoCompressor_c c;
        c.Init(hic, input, output, 100, 60);
        c.SetRate(0, 33333, n);
        c.Start();
        for (int f = 0; f < n; ++f) {
            bool key = false;
            std::int32_t size = 0;
            c.Compress(frame, &key, &size);
            EXPECT_EQ(key, driver.askedKey.back() || f == driver.selfKeyAt);
        }
        std::vector<int> keys;
        for (std::size_t f = 0; f < driver.askedKey.size(); ++f)
            if (driver.askedKey[f]) keys.push_back(static_cast<int>(f));
        return keys;
    }

    CopyCompressor driver;
    HIC hic = nullptr;
    std::uint8_t input[40];
    std::uint8_t output[40];
    std::uint8_t frame[48] = {};
};

TEST_F(CompressorTest, KeyFramesComeByTheRhythmAndACompressorKeyRestartsIt) {
    EXPECT_EQ(askedKeys(130), (std::vector<int>{0, 60, 120}));
    driver = CopyCompressor{};
    driver.selfKeyAt = 10;
    EXPECT_EQ(askedKeys(130), (std::vector<int>{0, 70}));
}

TEST_F(CompressorTest, TheSizeLimitFollowsTheBudget) {
    // 150,000 bytes per second at 33,333 µs a frame: 5,000 bytes a frame.
    driver.sizes = {7000, 30000, 5000, 1000, 1000};
    RenderVideoCompressor_c c;
    c.Init(hic, input, output, 100, 0);
    c.SetRate(150000, 33333, 5);
    EXPECT_EQ(c.BytesPerFrame(), 5000);
    c.Start();
    for (int f = 0; f < 5; ++f) {
        bool key = false;
        std::int32_t size = 0;
        c.Compress(frame, &key, &size);
        EXPECT_EQ(size, static_cast<std::int32_t>(driver.sizes[static_cast<std::size_t>(f)]));
    }
    // Frame 0 unlimited; 2,000 over gives 4,500; 27,000 over stops at half a
    // frame; then 27,000 over, and 31,000 over (a quarter taken each time,
    // never below 2,500).
    EXPECT_EQ(driver.limits, (std::vector<DWORD>{0xFFFFFF, 4500, 2500, 2500, 2500}));
    EXPECT_EQ(c.OverBudget(), -27000 + 4000 + 4000);
    // Without the crunch flag there is no data rate and no limit.
    driver = CopyCompressor{};
    driver.flags = VIDCF_QUALITY;
    RenderVideoCompressor_c plain;
    plain.Init(hic, input, output, 100, 0);
    plain.SetRate(150000, 33333, 2);
    plain.Start();
    bool key = false;
    std::int32_t size = 0;
    plain.Compress(frame, &key, &size);
    plain.Compress(frame, &key, &size);
    EXPECT_EQ(driver.limits, (std::vector<DWORD>{0xFFFFFF, 0}));
    EXPECT_EQ(driver.hadPrevious, (std::vector<bool>{false, false}));  // not temporal
}

}  // namespace render_avi_writer_test
