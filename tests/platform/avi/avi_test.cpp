/*
 * Writes AVI files through the platform calls into a temporary folder and reads them back with
 * readAvi, a parser apart from the platform's own reading calls. The order matters: create the
 * file, create its stream, set the format, write frames from 0 upwards, then release the stream
 * and the file before the result is parsed. The tests cover the stored headers, chunks and index,
 * the calls that must be refused, and a file that reaches its size limit. That limit is not tied
 * to one file, so the test that lowers it also puts it back.
 */
#include "platform/avi/avi.h"

#include "avi_reader.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace platform;

namespace {

// The 40-byte BITMAPINFOHEADER layout handed to AVIStreamSetFormat. The width, height and image
// size have no default and must be set by the test.
struct Bih {
    std::uint32_t size = 40;
    std::int32_t width, height;
    std::uint16_t planes = 1, bits = 24;
    std::uint32_t compression = 0, imageSize, xppm = 0, yppm = 0, used = 0, important = 0;
};
static_assert(sizeof(Bih) == 40);

// A valid uncompressed video description that tests use as it is or spoil in one field. With a
// scale of 1, the rate is directly the frames per second.
AVISTREAMINFOA videoInfo(DWORD rate) {
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = comptypeDIB;
    info.dwScale = 1;
    info.dwRate = rate;
    // Far more frames than the tests write. The files must end up with the real count instead,
    // which is checked through the length read back.
    info.dwLength = 0x0FFFFFFF;
    info.dwQuality = 0xFFFFFFFFu;
    info.rcFrame = RECT{0, 0, 3, 2};
    return info;
}

// There is no TearDown: each test releases the stream and the file itself, because the file must
// be finished before readAvi looks at it.
class AviWriteTest : public ::testing::Test {
protected:
    // A new file with its 30-frame video stream of 3 x 2 pictures.
    void openClip(const std::string& path, std::uint32_t imageSize) {
        // A failed ASSERT leaves only this helper, not the test that called it, so callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), S_OK);
        const AVISTREAMINFOA info = videoInfo(30);
        ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), S_OK);
        Bih format;
        format.width = 3;
        format.height = 2;
        format.imageSize = imageSize;
        ASSERT_EQ(AVIStreamSetFormat(stream, 0, &format, sizeof format), S_OK);
    }

    zvtest::TempFolder dir;
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
};

// Three frames of a 3 x 2 picture (rows of 9 bytes padded to 12) and one odd
// frame that must be padded in the file but not in its sizes.
TEST_F(AviWriteTest, FramesIndexAndSizesReadBack) {
    const std::string path = dir.at("clip.avi");
    // The stated image size of 18 is 3 * 3 * 2 without row padding, while the full frames below
    // bring 24 bytes. The sizes in the file must follow the bytes written and not this number.
    ASSERT_NO_FATAL_FAILURE(openClip(path, 18));
    const std::vector<std::vector<std::uint8_t>> frames{std::vector<std::uint8_t>(24, 0x11),
                                                        std::vector<std::uint8_t>(24, 0x22),
                                                        std::vector<std::uint8_t>(5, 0x33)};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Both start at -1 so that the checks below show the call really filled them in.
        LONG samples = -1, bytes = -1;
        ASSERT_EQ(AVIStreamWrite(stream, static_cast<LONG>(i), 1, frames[i].data(),
                                 static_cast<LONG>(frames[i].size()), i == 0 ? AVIIF_KEYFRAME : 0, &samples, &bytes),
                  S_OK);
        EXPECT_EQ(samples, 1);
        EXPECT_EQ(bytes, static_cast<LONG>(frames[i].size()));
    }
    // Out of order: refused, nothing written.
    EXPECT_EQ(AVIStreamWrite(stream, 7, 1, frames[0].data(), 24, 0, nullptr, nullptr), AVIERR_BADPARAM);
    // The stream is released before the file it belongs to, and both before the file is read back.
    AVIStreamRelease(stream);
    AVIFileRelease(file);

    const avi_test::AviRead r = avi_test::readAvi(path);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.type, "vids");
    EXPECT_EQ(r.handler, "DIB ");
    EXPECT_EQ(r.rate, 30u);
    EXPECT_EQ(r.scale, 1u);
    EXPECT_EQ(r.length, 3u);
    // 1000000 / 30 is 33333.3 and is stored with the fraction cut off.
    EXPECT_EQ(r.microSecPerFrame, 33333u);
    EXPECT_EQ(r.totalFrames, 3u);
    EXPECT_EQ(r.streams, 1u);
    EXPECT_EQ(r.flags, AVIF_HASINDEX);
    EXPECT_EQ(r.width, 3u);
    EXPECT_EQ(r.height, 2u);
    EXPECT_EQ(r.bits, 24);
    EXPECT_EQ(r.bmpWidth, 3);
    EXPECT_EQ(r.bmpHeight, 2);
    ASSERT_EQ(r.frames.size(), 3u);
    ASSERT_EQ(r.index.size(), 3u);
    // Worked offsets for the three entries: the first chunk follows the four letters "movi"
    // directly, so its offset is 4. The second is at 4 + 8 + 24 = 36 and the third at 68.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.frames[i].id, "00db");
        // For the last frame this is 5, although a pad byte follows it in the file; the index
        // entry must say 5 as well.
        EXPECT_EQ(r.frames[i].size, frames[i].size());
        EXPECT_EQ(r.bytes[r.frames[i].offset], frames[i][0]);
        EXPECT_EQ(r.index[i].id, "00db");
        EXPECT_EQ(r.index[i].size, frames[i].size());
        // Offsets count from the "movi" word to the chunk's header.
        EXPECT_EQ(r.moviWord + r.index[i].offset + 8, r.frames[i].offset);
    }
    EXPECT_EQ(r.index[0].flags, AVIIF_KEYFRAME);
    // Only the first write passed the key-frame flag, so a zero here shows that flags are kept per
    // frame and not set for all.
    EXPECT_EQ(r.index[1].flags, 0u);
}

TEST_F(AviWriteTest, RefusalsAreReportedAndLeaveNoFrame) {
    // The folder does not exist, and opening must not create it.
    EXPECT_EQ(AVIFileOpenA(&file, dir.at("missing/clip.avi").c_str(), OF_WRITE | OF_CREATE, nullptr),
              AVIERR_FILEOPEN);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(AVIFileOpenA(&file, dir.at("read.avi").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
    // Writing is supported only together with creating, so changing an existing file is refused
    // with its own result and not as a failed open.
    EXPECT_EQ(AVIFileOpenA(&file, dir.at("read.avi").c_str(), OF_WRITE, nullptr), AVIERR_UNSUPPORTED);

    const std::string path = dir.at("empty.avi");
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), S_OK);
    AVISTREAMINFOA audio = videoInfo(30);
    audio.fccType = mmioFOURCC('a', 'u', 'd', 's');
    EXPECT_EQ(AVIFileCreateStreamA(file, &stream, &audio), AVIERR_UNSUPPORTED);
    const AVISTREAMINFOA info = videoInfo(25);
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), S_OK);
    // A separate handle, so that the refused second stream cannot disturb the first one, which is
    // used further on.
    PAVISTREAM second = nullptr;
    EXPECT_EQ(AVIFileCreateStreamA(file, &second, &info), AVIERR_UNSUPPORTED);
    std::uint8_t pixel[4] = {};
    EXPECT_EQ(AVIStreamWrite(stream, 0, 1, pixel, 4, 0, nullptr, nullptr), AVIERR_BADFORMAT);  // no format yet
    Bih format;
    format.width = 1;
    format.height = 1;
    format.imageSize = 3;
    // Only the depth differs from the format accepted below, so this refusal is about 32-bit
    // pictures.
    format.bits = 32;
    EXPECT_EQ(AVIStreamSetFormat(stream, 0, &format, sizeof format), AVIERR_BADFORMAT);
    format.bits = 24;
    // One byte short of the 40-byte header.
    EXPECT_EQ(AVIStreamSetFormat(stream, 0, &format, 39), AVIERR_BADPARAM);
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, &format, sizeof format), S_OK);
    // The format can be set once; even the same format again is refused.
    EXPECT_EQ(AVIStreamSetFormat(stream, 0, &format, sizeof format), AVIERR_UNSUPPORTED);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    // A file closed without a frame must still parse as a complete AVI with zero counts.
    const avi_test::AviRead r = avi_test::readAvi(path);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.totalFrames, 0u);
    EXPECT_TRUE(r.frames.empty());
    EXPECT_TRUE(r.index.empty());
    EXPECT_EQ(r.rate, 25u);

    // No compressor is found for this code, so a caller has to be ready for a null handle.
    EXPECT_EQ(ICLocate(ICTYPE_VIDEO, mmioFOURCC('D', 'I', 'V', 'X'), nullptr, nullptr, ICMODE_COMPRESS), nullptr);
}

// A frame that would take the file past what its 32-bit sizes hold is
// refused; the file keeps the frames before it and reads back whole.
TEST_F(AviWriteTest, AFrameBeyondTheSizeLimitIsRefusedAndTheFileStaysWhole) {
    const std::string path = dir.at("long.avi");
    ASSERT_NO_FATAL_FAILURE(openClip(path, 24));
    const std::vector<std::uint8_t> frame(24, 0x44);
    ASSERT_EQ(AVIStreamWrite(stream, 0, 1, frame.data(), 24, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
    // Room for exactly one more frame: the headers so far, two chunks of 8
    // + 24 and the index of two entries.
    const std::uint64_t headers = std::filesystem::file_size(path) - (8 + 24);
    // This adds 64 bytes of frames, 8 for the index header and 32 for its entries, so headers +
    // 104 in all. A third frame would need 32 more for its chunk and 16 for its index entry.
    AviSetFileSizeLimit(headers + 2 * (8 + 24) + 8 + 2 * 16);
    // Reaches the limit exactly, which still counts as fitting.
    EXPECT_EQ(AVIStreamWrite(stream, 1, 1, frame.data(), 24, 0, nullptr, nullptr), S_OK);
    LONG samples = -1;
    EXPECT_EQ(AVIStreamWrite(stream, 2, 1, frame.data(), 24, 0, &samples, nullptr), AVIERR_FILEWRITE);
    // Starting from -1, a 0 shows that the refused call reported that nothing was written.
    EXPECT_EQ(samples, 0);
    // Restored for the tests that follow. Only EXPECTs stand between the lowering and this line,
    // so a failed check cannot skip it.
    AviSetFileSizeLimit(0xFFFFFFFFu);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    EXPECT_EQ(std::filesystem::file_size(path), headers + 2 * (8 + 24) + 8 + 2 * 16);

    const avi_test::AviRead r = avi_test::readAvi(path);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.totalFrames, 2u);
    EXPECT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.index.size(), 2u);
}

}  // namespace
