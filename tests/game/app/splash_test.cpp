/*
 * Tests the splash window from picture file to pixels on the screen, using the platform layer's
 * headless work area. PNG files are built byte by byte, registered as resource 1 in place of the
 * program's own picture, and then either decoded directly or shown through showSplash, whose
 * position and pixels are read back from the layered window. Resources, work area and window
 * belong to the whole process, so the fixture restores them around each test and compares the
 * counts of live GDI objects and global blocks to catch leaks.
 */
#include "game/app/splash.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/window/backend.h"
#include "platform/window/layered.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t v) {
    // PNG integers are big-endian, so the top byte goes first: 400 becomes 00 00 01 90.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Appends one PNG chunk: length, type, data, CRC. The length counts the data alone, while the CRC
// covers type and data, which is why those two are joined in body first.
void chunk(Bytes& png, const char* type, const Bytes& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A PNG of the rows given (colour type 6: RGBA, 2: RGB), optionally with an
// animation-control chunk before the image data.
Bytes makePng(std::uint32_t width, std::uint32_t height, int colourType, const Bytes& pixels, bool animated = false) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32(header, width);
    put32(header, height);
    // Bit depth 8, the colour type, then the compression, filter and interlace methods, all 0.
    // With the two sizes this makes the 13 bytes an IHDR chunk must have.
    header.insert(header.end(), {8, static_cast<std::uint8_t>(colourType), 0, 0, 0});
    chunk(png, "IHDR", header);
    if (animated) {
        Bytes actl;
        put32(actl, 2);  // frames
        put32(actl, 0);  // plays
        chunk(png, "acTL", actl);
    }
    const std::size_t channels = colourType == 6 ? 4 : 3;
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts with its filter type; 0 means unfiltered, so the pixels can follow as
        // they are.
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + std::ptrdiff_t(y * width * channels),
                   pixels.begin() + std::ptrdiff_t((y + 1) * width * channels));
    }
    // compressBound gives the worst-case size for the buffer; compress writes the real length back
    // into size, and the surplus is cut off before the chunk is made.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

// Each test starts with the program's resources and the default work area,
// and leaves no splash behind.
class Splash : public ::testing::Test {
protected:
    void SetUp() override {
        qx::registerAppResources();
        platform::setHeadlessWorkArea({0, 0, 1920, 1040});
        // Counted after the resources are registered, so that anything registration allocates is
        // not taken for a leak.
        gdi_ = platform::liveGdiObjectCount();
        blocks_ = platform::liveGlobalBlockCount();
    }
    void TearDown() override {
        // Also covers a test that an ASSERT ended early. The splash must go before the counts are
        // compared, or its own objects would count as leaks.
        qx::destroySplash();
        qx::registerAppResources();
        platform::setHeadlessWorkArea({0, 0, 1920, 1040});
        EXPECT_EQ(platform::liveGdiObjectCount(), gdi_);
        EXPECT_EQ(platform::liveGlobalBlockCount(), blocks_);
    }
    std::size_t gdi_ = 0;
    std::size_t blocks_ = 0;
};

TEST_F(Splash, TheProgramsPictureStandsOnTheWorkAreasCentreLine) {
    struct Case {
        platform::RECT work;
        platform::POINT at;
    };
    // The picture is centred across and its bottom edge lies on the middle line. In the first case
    // x = (1920 - 400) / 2 = 760 and y = 1040 / 2 - 300 = 220. In the last, x = (301 - 400) / 2 =
    // -49, since integer division cuts towards zero; halving each width first would give 150 - 200
    // = -50.
    const Case cases[] = {
        {{0, 0, 1920, 1040}, {760, 220}},
        {{100, 50, 1380, 770}, {540, 110}},  // an offset work area
        {{0, 0, 1023, 601}, {311, 0}},       // odd sizes: integer halves
        {{0, 0, 301, 200}, {-49, -200}},     // smaller than the picture
    };
    for (const Case& c : cases) {
        platform::setHeadlessWorkArea(c.work);
        const platform::HWND window = qx::showSplash();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(platform::IsWindowVisible(window));
        platform::LayeredWindowPicture picture;
        ASSERT_TRUE(platform::GetLayeredWindowPicture(window, &picture));
        EXPECT_EQ(picture.position.x, c.at.x) << c.work.right;
        EXPECT_EQ(picture.position.y, c.at.y) << c.work.right;
        EXPECT_EQ(picture.size.cx, 400);
        EXPECT_EQ(picture.size.cy, 300);
        ASSERT_EQ(picture.bgra.size(), 400u * 300u);
        EXPECT_EQ(picture.bgra[0] >> 24, 0u);           // a transparent corner
        // Row 150, column 200 is the middle of the 400 by 300 picture.
        EXPECT_EQ(picture.bgra[150 * 400 + 200] >> 24, 255u);  // the opaque panel
        for (std::uint32_t p : picture.bgra) {  // premultiplied: no channel above alpha
            const std::uint32_t a = p >> 24;
            ASSERT_LE((p >> 16) & 0xFF, a);
            ASSERT_LE((p >> 8) & 0xFF, a);
            ASSERT_LE(p & 0xFF, a);
        }
        qx::hideSplash();
        EXPECT_FALSE(platform::IsWindowVisible(window));
        qx::destroySplash();
        EXPECT_FALSE(platform::IsWindow(window));
    }
}

TEST_F(Splash, PicturesDecodeToPremultipliedBgraOfOneFrame) {
    const Bytes rgba = {255, 0, 0, 128, 10, 20, 30, 255, 200, 100, 50, 0};
    const Bytes rgb = {255, 0, 0, 10, 20, 30};
    Bytes damaged = makePng(3, 1, 6, rgba);
    // The last 20 bytes are the whole 12-byte IEND chunk, the 4-byte CRC of IDAT and the 4-byte
    // checksum that ends the zlib stream.
    damaged.resize(damaged.size() - 20);  // the image data cut off
    struct Case {
        const char* what;
        Bytes png;
        std::vector<std::uint32_t> pixels;  // empty: refused
    };
    // Premultiplying scales each colour by alpha / 255: red 255 at alpha 128 gives 128, hence
    // 0x80800000. Alpha 0 wipes the colour out, and RGB pixels get alpha 255.
    const Case cases[] = {
        {"rgba", makePng(3, 1, 6, rgba), {0x80800000u, 0xFF0A141Eu, 0x00000000u}},
        {"rgb", makePng(2, 1, 2, rgb), {0xFFFF0000u, 0xFF0A141Eu}},
        {"animated", makePng(3, 1, 6, rgba, true), {}},
        {"damaged", damaged, {}},
        {"no png", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        platform::RegisterResource(1, "png", c.png.data(), c.png.size());  // the type's case does not matter
        platform::IStream* stream = qx::loadResourceStream(platform::MAKEINTRESOURCEA(1), "PNG");
        ASSERT_NE(stream, nullptr) << c.what;
        std::unique_ptr<qx::SplashBitmapSource> source = qx::decodePngResource(stream);
        // The source is still read after this release, so it must not depend on the stream.
        stream->Release();
        if (c.pixels.empty()) {
            EXPECT_EQ(source, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(source, nullptr) << c.what;
        ASSERT_EQ(source->width * source->height, c.pixels.size()) << c.what;
        for (std::size_t i = 0; i < c.pixels.size(); ++i) {
            std::uint32_t p = 0;
            // The bytes lie as B, G, R, A; read as one little-endian number they form 0xAARRGGBB,
            // like the expected values.
            std::memcpy(&p, &source->pixels[i * 4], 4);
            EXPECT_EQ(p, c.pixels[i]) << c.what << " pixel " << i;
        }
    }
    // Registering null data withdraws the resource, so loading it now fails just like id 2.
    platform::RegisterResource(1, "PNG", nullptr, 0);
    EXPECT_EQ(qx::loadResourceStream(platform::MAKEINTRESOURCEA(1), "PNG"), nullptr);  // none registered
    EXPECT_EQ(qx::loadResourceStream(platform::MAKEINTRESOURCEA(2), "PNG"), nullptr);
}

TEST_F(Splash, WithoutAPictureTheWindowStandsEmpty) {
    const Bytes animated = makePng(1, 1, 6, {1, 2, 3, 4}, true);
    const Bytes none;
    // A refused picture and an absent resource must end alike: a visible window without pixels.
    for (const Bytes* resource : {&animated, &none}) {
        if (resource->empty())
            platform::RegisterResource(1, "PNG", nullptr, 0);
        else
            platform::RegisterResource(1, "PNG", resource->data(), resource->size());
        const platform::HWND window = qx::showSplash();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(platform::IsWindowVisible(window));
        platform::LayeredWindowPicture picture;
        ASSERT_TRUE(platform::GetLayeredWindowPicture(window, &picture));
        EXPECT_TRUE(picture.bgra.empty());
        EXPECT_EQ(picture.size.cx, 0);
        qx::destroySplash();
    }
}

TEST_F(Splash, AClassThatCannotBeRegisteredShowsTheMessageAndNoSplash) {
    platform::WNDCLASSA taken{};
    taken.lpfnWndProc = &platform::DefWindowProcA;
    taken.lpszClassName = "qx_splashwnd";
    // The name is taken before showSplash runs, so its own registration of the class fails.
    ASSERT_NE(platform::RegisterClassA(&taken), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qx::showSplash(), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("SPLASH: This program requires Windows NT!"), std::string::npos) << said;
    qx::hideSplash();  // nothing to hide: no harm
    // Success here also shows that showSplash left the foreign class registered. The name must be
    // free again for later tests in the process.
    EXPECT_TRUE(platform::UnregisterClassA("qx_splashwnd", nullptr));
}

}  // namespace
