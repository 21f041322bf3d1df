// The reading side over files made by the test's own RIFF writer: what opens
// and what is refused with which result, the frames handed out as bottom-up
// 32-bit DIBs whatever the stored layout, damaged frames, the wanted-format
// check, and the fixed system texts.
#include "platform/avi/avi.h"

#include "tests/engine/zv/temp_folder.h"
#include "tests/platform/avi/avi_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace platform;

namespace avi_read_test {

// Laid out field for field as the 40-byte BITMAPINFOHEADER, because it is passed as a raw pointer
// both to AVIStreamGetFrameOpen and to AVIStreamSetFormat. The width and height have no default,
// so each test must set them before passing it on.
struct WantedFormat {
    std::uint32_t size = 40;
    std::int32_t width, height;
    std::uint16_t planes = 1, bits = 32;
    std::uint32_t compression = 0, imageSize = 0, xppm = 0, yppm = 0, used = 0, important = 0;
};
// Padding or a reordered field size would make the library read the wrong offsets, so the size is
// fixed at compile time.
static_assert(sizeof(WantedFormat) == 40);

// Holds the handles of one open clip, so that a test stopped by a failed ASSERT still closes what
// it opened. Tests that open several clips in turn release each one themselves and set the pointer
// back to null.
class AviReadTest : public ::testing::Test {
protected:
    // Also runs after a failed ASSERT, when some handles were not made yet, hence the null checks.
    // The reader goes first because it works on a stream of the file released after it.
    void TearDown() override {
        if (reader) AVIStreamGetFrameClose(reader);
        if (file) AVIFileRelease(file);
    }
    HRESULT open(const avi_fixture::Clip& clip) { return openBytes(avi_fixture::aviBytes(clip)); }
    HRESULT openBytes(const std::vector<std::uint8_t>& bytes) {
        // The same path is used each time and writeFile truncates it, so a test must release the
        // previous file before it opens the next clip.
        const std::string path = dir.at("clip.avi");
        avi_fixture::writeFile(path, bytes);
        return AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr);
    }
    // The frame's texel at (x, y), y counted from the top.
    static std::uint32_t texel(const void* dib, std::int32_t w, std::int32_t h, std::int32_t x, std::int32_t y) {
        std::uint32_t v = 0;
        // Skips the 40-byte header and turns the row over, since the DIB stores its bottom row
        // first. For a 3 x 3 frame, texel (1, 1) is at 40 + (1 * 3 + 1) * 4 = 56, and texel (0, 0)
        // is in the last stored row, at 40 + 6 * 4 = 64.
        std::memcpy(&v, static_cast<const std::uint8_t*>(dib) + 40 + (static_cast<std::size_t>(h - 1 - y) * w + x) * 4,
                    4);
        return v;
    }

    zvtest::TempFolder dir;
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    PGETFRAME reader = nullptr;
};

TEST_F(AviReadTest, OpenResultsByFault) {
    struct Case {
        const char* what;
        void (*change)(avi_fixture::Clip&);
        HRESULT expected;
    };
    // Each entry changes a valid 4 x 2 clip of three frames. The huge entry also drops its frames:
    // frameBytes walks c.width texels a row and would read past the 8-word pictures if the width
    // became 9000.
    const Case cases[] = {
        {"32-bit bottom-up", [](avi_fixture::Clip&) {}, S_OK},
        {"24-bit top-down", [](avi_fixture::Clip& c) { c.bits = 24, c.topDown = true; }, S_OK},
        {"compressed", [](avi_fixture::Clip& c) { c.compression = 0x47504A4D, c.handler = "MJPG"; }, REGDB_E_CLASSNOTREG},
        {"16-bit", [](avi_fixture::Clip& c) { c.bits = 16; }, REGDB_E_CLASSNOTREG},
        {"rate 0", [](avi_fixture::Clip& c) { c.rate = 0; }, AVIERR_BADFORMAT},
        {"scale 0", [](avi_fixture::Clip& c) { c.scale = 0; }, AVIERR_BADFORMAT},
        {"no frame", [](avi_fixture::Clip& c) { c.frames.clear(); }, AVIERR_BADFORMAT},
        {"width 0", [](avi_fixture::Clip& c) { c.width = 0; }, AVIERR_BADFORMAT},
        {"huge", [](avi_fixture::Clip& c) { c.width = 9000, c.frames.clear(); }, AVIERR_BADFORMAT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        avi_fixture::Clip clip = avi_fixture::numberedClip(4, 2, 3);
        k.change(clip);
        EXPECT_EQ(open(clip), k.expected);
        // A refused open must leave the handle null, and a good one must set it, so the result and
        // the handle are checked against each other.
        EXPECT_EQ(file != nullptr, k.expected == S_OK);
        // Releases the clip before the next case writes over the same path, and clears the handle
        // so that the next check sees only its own open.
        if (file) AVIFileRelease(file), file = nullptr;
    }
    EXPECT_EQ(AVIFileOpenA(&file, dir.at("missing.avi").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);

    // Damaged headers: not RIFF, a header list longer than the file, a
    // stream list whose chunk runs past it.
    std::vector<std::uint8_t> good = avi_fixture::aviBytes(avi_fixture::numberedClip(4, 2, 3));
    std::vector<std::uint8_t> notRiff = good;
    notRiff[0] = 'X';
    EXPECT_EQ(openBytes(notRiff), AVIERR_BADFORMAT);
    std::vector<std::uint8_t> longList = good;
    // Offset 16 is the size field of the hdrl list: the RIFF header takes 12 bytes, then come the
    // four letters "LIST". The size put there is far larger than the file.
    avi_fixture::patch32(longList, 16, 0x7FFFFFF0u);
    EXPECT_EQ(openBytes(longList), AVIERR_BADFORMAT);
    std::vector<std::uint8_t> longStrh = good;
    // strh's size: RIFF(12) LIST hdrl(12) avih(8 + 56) LIST strl(12), then "strh" and its size.
    avi_fixture::patch32(longStrh, 12 + 12 + 64 + 12 + 4, 0x10000);
    EXPECT_EQ(openBytes(longStrh), AVIERR_BADFORMAT);
    // Forty bytes end inside the avih chunk: 12 for RIFF, 12 for the list header, 8 for the chunk
    // header and only 8 of its 56 data bytes.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + 40);
    EXPECT_EQ(openBytes(cut), AVIERR_BADFORMAT);
    EXPECT_EQ(file, nullptr);
}

TEST_F(AviReadTest, FramesAreBottomUp32BitWhateverTheStoredLayout) {
    for (const bool topDown : {false, true})
        for (const std::uint16_t bits : {std::uint16_t{24}, std::uint16_t{32}}) {
            // Names the layout in the failure text, since the same checks run for four
            // combinations of depth and row order.
            SCOPED_TRACE(std::to_string(bits) + (topDown ? " top-down" : " bottom-up"));
            avi_fixture::Clip clip = avi_fixture::numberedClip(3, 3, 2);  // 24-bit rows of 9 bytes pad to 12
            clip.bits = bits;
            clip.topDown = topDown;
            clip.frames[1][4] = 0xFF123456u;  // the middle texel
            ASSERT_EQ(open(clip), S_OK);
            AVIFILEINFOW fi{};
            ASSERT_EQ(AVIFileInfoW(file, &fi, sizeof fi), S_OK);
            EXPECT_EQ(fi.dwWidth, 3u);
            EXPECT_EQ(fi.dwHeight, 3u);
            ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), S_OK);
            EXPECT_EQ(AVIStreamLength(stream), 2);
            AVISTREAMINFOW si{};
            ASSERT_EQ(AVIStreamInfoW(stream, &si, sizeof si), S_OK);
            EXPECT_EQ(si.dwRate, 10u);
            EXPECT_EQ(si.dwScale, 1u);
            WantedFormat wanted;
            wanted.width = 3;
            wanted.height = 3;
            // The wanted format asks for 32 bits and a positive height even when the file holds
            // 24-bit or top-down rows, so the reader has to convert.
            reader = AVIStreamGetFrameOpen(stream, &wanted);
            ASSERT_NE(reader, nullptr);
            const void* dib = AVIStreamGetFrame(reader, 1);
            ASSERT_NE(dib, nullptr);
            std::int32_t h = 0;
            // The height is at offset 8 of the header. A positive value marks the rows as
            // bottom-up, so it must be 3 and not -3 for the top-down clips too.
            std::memcpy(&h, static_cast<const std::uint8_t*>(dib) + 8, 4);
            EXPECT_EQ(h, 3);
            // The mask leaves out the top byte, which the 24-bit files do not store.
            EXPECT_EQ(texel(dib, 3, 3, 0, 0) & 0xFFFFFF, 0xFF0000u);  // the red top row
            EXPECT_EQ(texel(dib, 3, 3, 1, 1) & 0xFFFFFF, 0x123456u);
            // numberedClip fills frame f with the value f, so a 1 here shows that frame 1 was
            // handed out and not frame 0. The texel is in the bottom row, which is never painted
            // red.
            EXPECT_EQ(texel(dib, 3, 3, 2, 2) & 0xFFFFFF, 1u);
            // Two frames were written, so 0 and 1 are the valid positions, and one step outside on
            // either side gives null.
            EXPECT_EQ(AVIStreamGetFrame(reader, 2), nullptr);
            EXPECT_EQ(AVIStreamGetFrame(reader, -1), nullptr);
            // Both handles are closed and cleared inside the loop, so the next layout starts
            // afresh and TearDown does not close them a second time.
            AVIStreamGetFrameClose(reader), reader = nullptr;
            AVIFileRelease(file), file = nullptr;
        }
}

TEST_F(AviReadTest, ShortFramesDeclaredLengthAndWantedFormats) {
    avi_fixture::Clip clip = avi_fixture::numberedClip(4, 2, 4);
    // Frame 1 would take 4 * 2 * 4 = 32 bytes. Its chunk is written with 16, and the chunk's own
    // size says 16, so the file structure stays valid and only the picture is incomplete.
    clip.shortFrame = 1;
    clip.declaredLength = 3;  // the fourth chunk lies beyond the stream's length
    ASSERT_EQ(open(clip), S_OK);
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), S_OK);
    PAVISTREAM audio = nullptr;
    EXPECT_EQ(AVIFileGetStream(file, &audio, mmioFOURCC('a', 'u', 'd', 's'), 0), AVIERR_NODATA);
    EXPECT_EQ(AVIFileGetStream(file, &audio, streamtypeVIDEO, 1), AVIERR_NODATA);
    EXPECT_EQ(AVIStreamLength(stream), 3);
    WantedFormat wanted;
    wanted.width = 4;
    wanted.height = 2;
    // Each change spoils one field of a format that otherwise fits the clip. The unary plus turns
    // the lambdas into plain function pointers; without it they would have different types and the
    // braced list would not compile.
    for (auto change : {+[](WantedFormat& w) { w.bits = 24; }, +[](WantedFormat& w) { w.height = -2; },
                        +[](WantedFormat& w) { w.width = 5; }, +[](WantedFormat& w) { w.compression = 1; }}) {
        WantedFormat other = wanted;
        change(other);
        EXPECT_EQ(AVIStreamGetFrameOpen(stream, &other), nullptr);
    }
    // A null format states no wish about the layout, and the reader must open all the same.
    reader = AVIStreamGetFrameOpen(stream, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(AVIStreamGetFrame(reader, 0), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(reader, 1), nullptr);  // half its bytes
    const void* third = AVIStreamGetFrame(reader, 2);
    ASSERT_NE(third, nullptr);
    // Row 1 is read because row 0 is red in every numbered frame. Its low byte holds the frame
    // number, so 2 shows that the damaged frame before it did not shift the count.
    EXPECT_EQ(texel(third, 4, 2, 0, 1) & 0xFF, 2u);
    EXPECT_EQ(AVIStreamGetFrame(reader, 3), nullptr);
}

TEST_F(AviReadTest, WhatTheWriterWritesReadsBack) {
    const std::string path = dir.at("written.avi");
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), S_OK);
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = comptypeDIB;
    info.dwScale = 1;
    info.dwRate = 30;
    info.dwLength = 0x0FFFFFFF;
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), S_OK);
    WantedFormat format;
    format.width = 2;
    format.height = 1;
    format.bits = 24;
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, &format, sizeof format), S_OK);
    // Two 24-bit pixels take 6 bytes, and the two zeros pad the row to a multiple of 4. The length
    // passed to the write includes them.
    const std::uint8_t row[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    for (LONG f = 0; f < 2; ++f) ASSERT_EQ(AVIStreamWrite(stream, f, 1, row, 8, 0, nullptr, nullptr), S_OK);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    // The released handle is cleared so that TearDown does not release it again if the reopening
    // stops the test.
    file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), S_OK);
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), S_OK);
    EXPECT_EQ(AVIStreamLength(stream), 2);  // the declared 0x0FFFFFFF was patched
    reader = AVIStreamGetFrameOpen(stream, nullptr);
    const void* dib = AVIStreamGetFrame(reader, 1);
    ASSERT_NE(dib, nullptr);
    // The second pixel is the bytes 4, 5, 6 in blue, green, red order, which makes 0x060504 as a
    // word. The reader fills the missing alpha with 0xFF.
    EXPECT_EQ(texel(dib, 2, 1, 1, 0), 0xFF060504u);
}

TEST(AviFormatMessage, FixedTextsBoundedByTheBuffer) {
    char text[1024];
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(REGDB_E_CLASSNOTREG), 0, text, sizeof text, nullptr),
              0u);
    EXPECT_STREQ(text, "Class not registered");
    // Six bytes hold five letters and the ending zero, so the text is cut to "Class" and the
    // returned count of 5 leaves the zero out.
    char small[6];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(REGDB_E_CLASSNOTREG), 0, small,
                             sizeof small, nullptr),
              5u);
    EXPECT_STREQ(small, "Class");
    // A code without a known text returns 0 characters, which is how a caller can tell that there
    // is no message.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80041234u, 0, text, sizeof text, nullptr), 0u);
}

}  // namespace avi_read_test
