/*
 * Follows image bytes on their way to Direct3D textures on the null device: picture sizes and
 * format codes first, then the upload of faces and levels, the import of texture records, and the
 * lookup of textures by GUID. The images come from makeZvi, whose byte pattern shifts with face,
 * level and position, so data that lands in the wrong place shows up in a comparison. An import
 * reads two memory streams, the record and the image, and the texture is then asked for with a
 * pointer to the record's first byte. The streams do not own their buffers, so the vectors behind
 * them have to outlive them.
 */
#include "engine/fileadv/binreader.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/texture.h"
#include "engine/hw3d/zvi_structure.h"
#include "engine/zv/stream.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/hw3d/zvi_image_support.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

// Fixture with two helpers that answer in the same shape: levelBytes reads what the device holds
// and pictureRows what the image holds. Both drop the padding at the end of rows, so their results
// can be compared directly even when the two pitches differ.
class Hw3dImages : public hw3d_test::BoundManagerTest {
protected:
    // Bytes of one locked level, row by row (row bytes each).
    static std::vector<std::uint8_t> levelBytes(IDirect3DBaseTexture9* t, D3DCUBEMAP_FACES face, bool cube,
                                                std::uint32_t level, std::uint32_t rows, std::uint32_t rowBytes) {
        D3DLOCKED_RECT r{};
        const HRESULT hr = cube ? static_cast<IDirect3DCubeTexture9*>(t)->LockRect(face, level, &r, nullptr, 0)
                                : static_cast<IDirect3DTexture9*>(t)->LockRect(level, &r, nullptr, 0);
        // An empty answer cannot equal the expected rows of a real picture, so a failed lock fails
        // the comparison instead of reading through a null pointer.
        if (hr != D3D_OK) return {};
        std::vector<std::uint8_t> out;
        for (std::uint32_t y = 0; y < rows; ++y) {
            // Steps by the device's pitch, which may be larger than rowBytes; the bytes between
            // the two are undefined and must stay out of the comparison.
            const auto* row = static_cast<const std::uint8_t*>(r.pBits) + static_cast<std::size_t>(y) * r.Pitch;
            out.insert(out.end(), row, row + rowBytes);
        }
        if (cube)
            static_cast<IDirect3DCubeTexture9*>(t)->UnlockRect(face, level);
        else
            static_cast<IDirect3DTexture9*>(t)->UnlockRect(level);
        return out;
    }
    // The picture's bytes in the image, packed to row bytes per row.
    static std::vector<std::uint8_t> pictureRows(const hw3d_test::ZviImage& img, std::size_t index, std::uint32_t w,
                                                 std::uint32_t h, std::uint32_t code, std::uint32_t& rows,
                                                 std::uint32_t& rowBytes) {
        std::uint32_t pitch = 0, size = 0;
        image::calcPictureSize(w, h, code, pitch, size, rowBytes);
        // For block formats this counts rows of blocks, not of pixels: 5 x 5 with code 12 has size
        // 64 and pitch 32, so 2 rows. The code has to be a recognised one, since an unknown code
        // leaves pitch at 0.
        rows = size / pitch;
        std::vector<std::uint8_t> out;
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint8_t* row = img.bytes.data() + img.pictures[index].first + static_cast<std::size_t>(y) * pitch;
            out.insert(out.end(), row, row + rowBytes);
        }
        return out;
    }

    testing_support::LogCapture log;
};

// Sizes for single pictures. With code 1, 3 x 5 takes 3 * 4 = 12 bytes per row and 60 in all; with
// code 2, 5 x 3 has 15 bytes of pixels per row, rounded up to a pitch of 16, and 48 in all.
TEST_F(Hw3dImages, PictureSizesByCode) {
    struct Case {
        std::uint32_t w, h, code;
        bool ok;
        std::uint32_t pitch, size, rowBytes;
        const char16_t* message;
    } cases[] = {
        {3, 5, 1, true, 12, 60, 12, nullptr},
        {5, 3, 2, true, 16, 48, 15, nullptr},
        {7, 1, 7, true, 7, 7, 7, nullptr},   // pitch = width, not rounded
        {2, 2, 10, true, 8, 8, 8, nullptr},  // one row of one block
        // Blocks round up as Direct3D does: 5 x 5 is 2 x 2 blocks.
        {5, 5, 12, true, 32, 64, 32, nullptr},
        {3, 2, 20, true, 4, 8, 2, nullptr},
        {16, 8, 23, true, 8, 128, 8, u"Must be square (height==width)"},
        {8, 8, 22, true, 2, 16, 2, nullptr},
        {4, 4, 0, false, 0, 0, 0, u"Unrecognized image format"},
        {4, 4, 26, false, 0, 0, 0, u"Unrecognized image format"},
    };
    for (const Case& c : cases) {
        log.records.clear();
        // Starting from 99 proves that a refused code still writes 0 to pitch and size. The row
        // bytes are compared for accepted codes alone.
        std::uint32_t pitch = 99, size = 99, rowBytes = 99;
        EXPECT_EQ(image::calcPictureSize(c.w, c.h, c.code, pitch, size, rowBytes), c.ok) << c.code;
        EXPECT_EQ(pitch, c.pitch) << c.w << "x" << c.h << " code " << c.code;
        EXPECT_EQ(size, c.size) << c.w << "x" << c.h << " code " << c.code;
        if (c.ok) EXPECT_EQ(rowBytes, c.rowBytes) << c.code;
        if (c.message) {
            ASSERT_EQ(log.records.size(), 1u) << c.code;
            EXPECT_EQ(log.records[0].text, c.message);
            EXPECT_EQ(log.records[0].channel, u"IMAGE");
            // A message does not always mean refusal: 16 x 8 with code 23 gets its sizes and a
            // warning, while an unknown code gets an error and no sizes.
            EXPECT_EQ(log.records[0].level, c.ok ? zv::LOG_WARNING : zv::LOG_ERROR);
        } else {
            EXPECT_TRUE(log.records.empty()) << c.code;
        }
    }
}

// The two functions are not inverses. R32F answers code 1, but code 1 answers A8R8G8B8; the NULL
// format answers code 8, but code 8 answers no format. A format without a code gives 0, which
// calcPictureSize refuses.
TEST_F(Hw3dImages, FormatsMapBothWays) {
    EXPECT_EQ(image::formatOfCode(1), D3DFMT_A8R8G8B8);
    EXPECT_EQ(image::formatOfCode(11), D3DFMT_DXT1);
    EXPECT_EQ(image::formatOfCode(8), D3DFMT_UNKNOWN);  // the 'NULL' format is no texture
    EXPECT_EQ(image::formatOfCode(20), D3DFMT_UNKNOWN);
    EXPECT_EQ(image::codeOfFormat(D3DFMT_R32F), 1u);
    EXPECT_EQ(image::codeOfFormat(D3DFMT_DF16), 3u);
    EXPECT_EQ(image::codeOfFormat(D3DFMT_NULL), 8u);
    EXPECT_EQ(image::codeOfFormat(D3DFMT_X8R8G8B8), 0u);
}

// Uploads each image, then reads every level of every face back and compares it with the image.
// The attributes that come out are not the raw header flags: a cube image is reported as bit 1,
// next to the bits 4 and 8.
TEST_F(Hw3dImages, PlainAndCubeImagesUploadEveryLevelIntact) {
    struct Case {
        std::uint16_t w, h, levels;
        std::uint32_t flags;
        std::uint16_t code;
        std::uint32_t attributes;
        std::uint32_t extended;
    } cases[] = {
        {8, 4, 3, 0, 1, 0, 0},
        {6, 5, 2, image::IMAGE_ATTRIBUTE_8, 2, 8, 0},  // 3-byte pixels with padded rows
        {8, 8, 2, image::IMAGE_CUBE | image::IMAGE_ATTRIBUTE_4, 13, 1 | 4, 0},
        {4, 4, 3, image::IMAGE_CUBE | image::IMAGE_ATTRIBUTE_4 | image::IMAGE_ATTRIBUTE_8, 7, 1 | 4 | 8, 0},
        {4, 2, 1, image::IMAGE_EXTENDED_HEADER, 9, 0, 40},
    };
    for (const Case& c : cases) {
        // The extended length moves the start of the pictures: with 40 they begin at 28 + 40 = 68
        // instead of 32.
        const auto img = hw3d_test::makeZvi(c.w, c.h, c.levels, c.flags, c.code, c.extended);
        std::uint32_t attributes = 99;
        IDirect3DBaseTexture9* t = image::createTexture(img.bytes.data(), img.bytes.size(), attributes);
        ASSERT_NE(t, nullptr) << "code " << c.code;
        EXPECT_EQ(attributes, c.attributes) << "code " << c.code;
        const bool cube = (c.flags & image::IMAGE_CUBE) != 0;
        EXPECT_EQ(t->GetType(), cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE);
        EXPECT_EQ(t->GetLevelCount(), c.levels);
        // Runs on across faces and is never reset, because makeZvi lists the pictures with faces
        // outermost.
        std::size_t index = 0;
        std::uint32_t total = 0;
        for (int f = 0; f < (cube ? 6 : 1); ++f)
            for (std::uint32_t l = 0; l < c.levels; ++l, ++index) {
                std::uint32_t rows = 0, rowBytes = 0;
                // Each level halves the size, with 1 as the floor: 8 x 4 with three levels is 8 x
                // 4, 4 x 2 and 2 x 1.
                const auto want = pictureRows(img, index, std::max(1u, std::uint32_t{c.w} >> l),
                                              std::max(1u, std::uint32_t{c.h} >> l), c.code, rows, rowBytes);
                EXPECT_EQ(levelBytes(t, static_cast<D3DCUBEMAP_FACES>(f), cube, l, rows, rowBytes), want)
                    << "code " << c.code << " face " << f << " level " << l;
                // One face is enough, as the faces of a cube are equally large; the check below
                // multiplies by 6. The first case adds up to 128 + 32 + 8 = 168 bytes.
                if (f == 0) total += img.pictures[index].second;
            }
        EXPECT_EQ(image::textureMemorySize(t), total * (cube ? 6 : 1)) << "code " << c.code;
        t->Release();
    }
}

// Each image here is wrong in one way, and each must give null without leaving a Direct3D resource
// behind.
TEST_F(Hw3dImages, RefusedImagesLeaveNothingAllocated) {
    auto shortByOne = hw3d_test::makeZvi(8, 8, 3, 0, 1);
    shortByOne.bytes.pop_back();  // the last level runs past the image
    auto cubeShort = hw3d_test::makeZvi(4, 4, 2, image::IMAGE_CUBE, 1);
    // Picture 11 is the last one, face 5 at level 1. It needs 2 * 2 * 4 = 16 bytes and keeps 4, so
    // the first eleven pictures are whole and the fault lies at the very end.
    cubeShort.bytes.resize(cubeShort.pictures[11].first + 4);
    auto badMagic = hw3d_test::makeZvi(4, 4, 1, 0, 1);
    badMagic.bytes[3] = 'X';
    const auto whole = hw3d_test::makeZvi(4, 4, 1, 0, 1);
    const struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"volume", hw3d_test::makeZvi(4, 4, 1, image::IMAGE_VOLUME, 1).bytes},
        {"short", shortByOne.bytes},
        {"short cube", cubeShort.bytes},
        {"magic", badMagic.bytes},
        {"no format", hw3d_test::makeZvi(4, 4, 1, 0, 15).bytes},
        {"header only", std::vector<std::uint8_t>(whole.bytes.begin(), whole.bytes.begin() + 20)},
        {"non-square cube", hw3d_test::makeZvi(8, 4, 1, image::IMAGE_CUBE, 1).bytes},
        {"more levels than the chain", hw3d_test::makeZvi(2, 2, 40, 0, 1).bytes},
        {"extended header past the end", hw3d_test::makeZvi(4, 4, 0, image::IMAGE_EXTENDED_HEADER, 1, 4).bytes},
    };
    // Compared after each case, so a texture that was made before the fault was found must have
    // been released again.
    const int before = null::live_resources(D3DPOOL_MANAGED);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = c.bytes;
        // makeZvi really lays out the extended header it is asked for, so the false length has to
        // be patched in afterwards. The pictures would then start at 28 + 1000 = 1028 in an image
        // of 32 bytes; with zero levels there is no picture to run short, so the header alone must
        // cause the refusal.
        if (std::string(c.what) == "extended header past the end") {
            const std::uint32_t huge = 1000;
            std::memcpy(&bytes[28], &huge, 4);
        }
        std::uint32_t attributes = 0;
        EXPECT_EQ(image::createTexture(bytes.data(), bytes.size(), attributes), nullptr) << c.what;
        EXPECT_EQ(null::live_resources(D3DPOOL_MANAGED), before) << c.what;
    }
}

TEST_F(Hw3dImages, ZeroLevelsGiveTheTextureWithoutData) {
    // With zero levels the image is just its 32-byte header, which is still accepted.
    const auto img = hw3d_test::makeZvi(4, 4, 0, 0, 1);
    std::uint32_t attributes = 0;
    IDirect3DBaseTexture9* t = image::createTexture(img.bytes.data(), img.bytes.size(), attributes);
    ASSERT_NE(t, nullptr);
    EXPECT_GT(t->GetLevelCount(), 0u);  // the device made a full chain
    t->Release();
}

// ---------------------------------------------------------------------------
// Textures and their records

using hw3d_test::Record;
using hw3d_test::textureRecord;

// Tells whether t is in the global texture list. It compares addresses and never reads through t.
bool listed(const Texture* t) {
    bool found = false;
    Texture::forEach([&](Texture* x) { found |= x == t; });
    return found;
}

// Imports a 2D and a cube record, checks every field taken from the record or the image, then
// releases the texture through a second stream over the same bytes.
TEST_F(Hw3dImages, TextureRecordsImportIntoListedTextures) {
    struct Case {
        std::uint16_t w, h, levels;
        std::uint32_t flags;
        std::uint32_t depth;
        std::uint64_t lastBound;
    } cases[] = {
        {8, 4, 2, 0, 0, 0},                   // 2D: depth 0, last-bound frame zeroed
        {8, 8, 1, image::IMAGE_CUBE, 8, 77},  // cube: the edge, the block's frame kept
    };
    for (const Case& c : cases) {
        Record r = textureRecord(u"stone", 1, 0);
        // Attribute 8 is set in both cases and attribute 4 in neither, which is what flag8 and
        // flag4 are checked against below.
        const auto img = hw3d_test::makeZvi(c.w, c.h, c.levels, c.flags | image::IMAGE_ATTRIBUTE_8, 1);
        zv::StreamReadMemory record(r.bytes.data(), static_cast<std::int32_t>(r.bytes.size()), zv::MEMORY_NOT_OWNED);
        zv::StreamReadMemory second(img.bytes.data(), static_cast<std::int32_t>(img.bytes.size()), zv::MEMORY_NOT_OWNED);
        auto& importer = Manager::instance()->textureImporter();
        EXPECT_EQ(importer.version(), 0x20000u);
        ASSERT_TRUE(importer.onImportRecord(record, second));
        // The stream stops after the 4-byte word, its padding and the 96-byte block, at 104. The
        // name starts right there and is reached through its offset in the block, not by reading
        // on.
        EXPECT_EQ(record.tell(), 8 + 96);
        TextureDx* t = importer.textureAt(r.bytes.data());
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(listed(t));
        ASSERT_NE(t->name(), nullptr);
        EXPECT_EQ(std::u16string(t->name()), u"stone");
        EXPECT_EQ(t->width, c.w);
        EXPECT_EQ(t->height, c.h);
        EXPECT_EQ(t->depth, c.depth);
        EXPECT_EQ(t->levels, c.levels);
        // textureRecord writes the address modes as 1, 2, 3 and the filters as 0, 1, 2, so two
        // swapped fields would be noticed.
        EXPECT_EQ(t->addressU, 1u);
        EXPECT_EQ(t->addressV, 2u);
        EXPECT_EQ(t->addressW, 3u);
        EXPECT_EQ(t->minFilter, 0u);
        EXPECT_EQ(t->magFilter, 1u);
        EXPECT_EQ(t->mipFilter, 2u);
        EXPECT_EQ(t->flag8, 1);
        EXPECT_EQ(t->flag4, 0);
        // The record carries 77 as its frame. The cube keeps it, while the 2D texture starts again
        // from 0.
        EXPECT_EQ(t->lastBoundFrame, c.lastBound);
        ASSERT_NE(t->d3dTexture(), nullptr);
        EXPECT_EQ(t->d3dTexture()->GetType(), c.flags ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE);
        // Release: the word's texture goes, the stream moves past the word.
        zv::StreamReadMemory again(r.bytes.data(), static_cast<std::int32_t>(r.bytes.size()), zv::MEMORY_NOT_OWNED);
        importer.onRelease(again);
        EXPECT_EQ(again.tell(), 4);
        EXPECT_EQ(importer.textureAt(r.bytes.data()), nullptr);
    }
}

// Records whose block cannot be located must fail the import, log one known message and leave no
// texture behind. Releasing such a record afterwards must do no harm.
TEST_F(Hw3dImages, FailedImportsAndReleasesOfNothing) {
    auto& importer = Manager::instance()->textureImporter();
    const auto img = hw3d_test::makeZvi(4, 4, 1, 0, 1);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    Record pastEnd = textureRecord(nullptr, 1, 1);
    // Without a name the record is 8 + 96 = 104 bytes long; a block at 60 would end at 156.
    pastEnd.put32(0, 60);  // the block would end past the record
    Record hugeOffset = textureRecord(nullptr, 1, 1);
    // Added up in 32 bits, 0xFFFFFFF0 + 96 wraps round to 80, which looks like it fits into the
    // 104 bytes. The check has to hold against that wrap.
    hugeOffset.put32(0, 0xFFFFFFF0u);
    const Case cases[] = {{"block past the end", pastEnd.bytes}, {"offset past the stream", hugeOffset.bytes},
                          {"no word", {1, 2}}};
    for (const Case& c : cases) {
        log.records.clear();
        zv::StreamReadMemory record(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()), zv::MEMORY_NOT_OWNED);
        zv::StreamReadMemory second(img.bytes.data(), static_cast<std::int32_t>(img.bytes.size()), zv::MEMORY_NOT_OWNED);
        EXPECT_FALSE(importer.onImportRecord(record, second)) << c.what;
        EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"Can't add texture to hw3d manager")) << c.what;
        EXPECT_EQ(importer.textureAt(c.bytes.data()), nullptr);
        zv::StreamReadMemory release(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()), zv::MEMORY_NOT_OWNED);
        importer.onRelease(release);  // nothing was made: nothing to do
        // An empty list shows that no half-made texture stayed registered.
        EXPECT_EQ(zv::AutoListNodeOf<Texture>::list().head(), nullptr) << c.what;
    }
}

// A bad image does not fail the import: the record still yields a listed object with its name, but
// d3dTexture() is null, so users of an imported texture have to expect that.
TEST_F(Hw3dImages, ABadImageLeavesATextureWithoutDirect3DTexture) {
    Record r = textureRecord(u"broken", 1, 1);
    // The fourth byte is 0 where makeZvi writes a space. At 40 bytes the junk is longer than the
    // plain 32-byte header, so it is not refused for being too short to hold one.
    const std::uint8_t junk[40] = {'Z', 'V', 'I'};
    zv::StreamReadMemory record(r.bytes.data(), static_cast<std::int32_t>(r.bytes.size()), zv::MEMORY_NOT_OWNED);
    zv::StreamReadMemory second(junk, sizeof junk, zv::MEMORY_NOT_OWNED);
    auto& importer = Manager::instance()->textureImporter();
    EXPECT_TRUE(importer.onImportRecord(record, second));
    TextureDx* t = importer.textureAt(r.bytes.data());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->d3dTexture(), nullptr);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"Cannot init inplace texturebroken"));
}

// Ends the manager while two textures are still listed, one imported without a name and one held
// by this test. Each must get its own line in the log.
TEST_F(Hw3dImages, LeftoverTexturesAreReportedByNameOrNull) {
    Record r = textureRecord(nullptr, 1, 1);
    const auto img = hw3d_test::makeZvi(4, 4, 1, 0, 1);
    zv::StreamReadMemory record(r.bytes.data(), static_cast<std::int32_t>(r.bytes.size()), zv::MEMORY_NOT_OWNED);
    zv::StreamReadMemory second(img.bytes.data(), static_cast<std::int32_t>(img.bytes.size()), zv::MEMORY_NOT_OWNED);
    ASSERT_TRUE(Manager::instance()->textureImporter().onImportRecord(record, second));
    EXPECT_EQ(Manager::instance()->textureImporter().textureAt(r.bytes.data())->name(), nullptr);
    auto named = Manager::instance()->createTexture(img.bytes.data(), static_cast<std::uint32_t>(img.bytes.size()));
    ASSERT_NE(named, nullptr);
    named->setName(u"kept");
    Manager::term();
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"Texture list not empty. See log.\n"));
    int nullLines = 0, keptLines = 0;
    for (const auto& rec : log.records) {
        // rfind with position 0 tests for a prefix; the address that follows changes from run to
        // run. The comparison adds 1 for each matching line.
        nullLines += rec.text.rfind(u"Name=<Null>  adress=", 0) == 0;
        keptLines += rec.text.rfind(u"Name=kept  adress=", 0) == 0;
    }
    EXPECT_EQ(nullLines, 1);
    EXPECT_EQ(keptLines, 1);
    // The smart pointer here still owns the texture, so term() must leave it alive and in the
    // list.
    EXPECT_TRUE(listed(named.get()));  // reported, not taken
    EXPECT_EQ(zv::AutoListNodeOf<Texture>::list().head(), named.get());
}

// update() takes over size, sampler settings, flags and last-bound frame, but not the name, and
// holds a reference to the source's Direct3D texture instead of copying its pixels.
TEST_F(Hw3dImages, UpdateCopiesSettingsAndSharesTheDirect3DTexture) {
    const auto img = hw3d_test::makeZvi(8, 4, 2, image::IMAGE_ATTRIBUTE_4, 1);
    auto source = Manager::instance()->createTexture(img.bytes.data(), static_cast<std::uint32_t>(img.bytes.size()));
    ASSERT_NE(source, nullptr);
    source->setName(u"source");
    source->addressU = 3;
    source->mipFilter = 0;
    source->lastBoundFrame = 12;
    TextureDx copy;
    ASSERT_TRUE(copy.init(2, 2, 1));
    IDirect3DBaseTexture9* own = copy.d3dTexture();
    // The extra reference keeps the old texture alive through update(), so its count can still be
    // read. It goes from 2, the copy's and this one, to 1.
    own->AddRef();
    EXPECT_TRUE(copy.update(*source));
    EXPECT_EQ(null::ref_count(own), 1u);  // the texture's own one was given back
    own->Release();
    EXPECT_EQ(copy.name(), nullptr);
    EXPECT_EQ(copy.width, 8u);
    EXPECT_EQ(copy.height, 4u);
    EXPECT_EQ(copy.levels, 2u);
    EXPECT_EQ(copy.addressU, 3u);
    EXPECT_EQ(copy.mipFilter, 0u);
    EXPECT_EQ(copy.lastBoundFrame, 12u);
    EXPECT_EQ(copy.flag4, 1);
    EXPECT_EQ(copy.d3dTexture(), source->d3dTexture());
    // One reference belongs to the source and one to the copy, so either can go first.
    EXPECT_EQ(null::ref_count(source->d3dTexture()), 2u);
}

// Walks init, lock and unlock through success, then forces one lock and one creation to fail.
TEST_F(Hw3dImages, InitLockAndUnlockReportFailures) {
    TextureDx t;
    ASSERT_TRUE(t.init(4, 4, 1));
    EXPECT_EQ(t.width, 0u);  // the size fields are not touched
    void* bits = nullptr;
    std::uint32_t pitch = 0;
    ASSERT_TRUE(t.lock(0, bits, pitch));
    // Four pixels of 4 bytes make 16 bytes per row, so the memset below fills exactly the four
    // rows of the level.
    EXPECT_EQ(pitch, 16u);
    std::memset(bits, 0xAB, 16 * 4);
    EXPECT_TRUE(t.unlock(0));
    EXPECT_FALSE(t.lock(3, bits, pitch));  // no such level
    // The object already holds a texture from the first init. After the failed second one it must
    // hold none, not the old one.
    null::fail_next("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_FALSE(t.init(4, 4, 1));
    EXPECT_EQ(t.d3dTexture(), nullptr);
    int failures = 0;
    // Exactly one lock failure and one creation failure are expected. The texts are matched as
    // prefixes, because the error code follows them.
    for (const auto& r : log.records)
        failures += r.text.rfind(u"faield to create texture , code 0x", 0) == 0 ||
                    r.text.rfind(u"faield to lock texture , code 0x", 0) == 0;
    EXPECT_EQ(failures, 2);
}

// ---------------------------------------------------------------------------
// GUID references

TEST_F(Hw3dImages, GuidsResolveThroughTheTables) {
    // Both readers and both sections point into this one buffer, so a resolved GUID can be checked
    // as a plain offset from its start.
    std::vector<std::uint8_t> sectionData(64);
    for (std::size_t i = 0; i < sectionData.size(); ++i) sectionData[i] = static_cast<std::uint8_t>(i);
    fileadv::BinReader other(u"other.bin");
    other.sections().push_back({sectionData.data(), 64});
    fileadv::BinReader reader(u"test.bin");
    reader.sections().push_back({sectionData.data(), 64});
    // The same bytes again, but with a size of 32, so that an offset can lie inside the buffer and
    // still be too close to the section's end.
    reader.sections().push_back({sectionData.data(), 32});
    using E = fileadv::BinReader::GuidEntry;
    // The first two values of an entry are the word and the offset that resolveGuid hands back.
    // Entry 2 resolves without the loaded flag because it goes to the other reader. Entry 3 leaves
    // 32 - 30 = 2 bytes, and entry 4 names section 9 where there are two.
    reader.guids() = {
        E{11, 16, nullptr, 0, fileadv::BinReader::kSectionLoaded, 0},  // index 0
        E{12, 8, nullptr, 1, 0, 0},                                    // section not loaded
        E{13, 40, &other, 0, 0, 1},                                    // external: the other reader's section
        E{14, 30, nullptr, 1, fileadv::BinReader::kSectionLoaded, 0},  // offset leaves fewer than 4 bytes
        E{15, 0, nullptr, 9, fileadv::BinReader::kSectionLoaded, 0},   // section past the table
    };
    // Index 0 unmasks to 24 and not to 0, so a GUID that unmasks to 0 belongs to no entry and can
    // be refused.
    EXPECT_EQ(fileadv::BinReader::makeGuid(0) ^ fileadv::BinReader::kGuidMask, 24u);
    const std::u16string invalid = u"is not valid. File: test.bin";
    struct Case {
        std::uint32_t guid;
        std::ptrdiff_t offset;  // -1: null
        std::uint32_t word;
        const char16_t* message;
    } cases[] = {
        {fileadv::BinReader::makeGuid(0), 16, 11, nullptr},
        {fileadv::BinReader::makeGuid(1), -1, 0, u"Can't resolve guid: section was not load"},
        {fileadv::BinReader::makeGuid(2), 40, 13, nullptr},
        {fileadv::BinReader::makeGuid(3), -1, 0, nullptr},
        {fileadv::BinReader::makeGuid(4), -1, 0, nullptr},
        {fileadv::BinReader::makeGuid(5), -1, 0, invalid.c_str()},   // past the table
        {fileadv::BinReader::kGuidMask, -1, 0, invalid.c_str()},     // unmasks to 0
        {25u ^ fileadv::BinReader::kGuidMask, -1, 0, invalid.c_str()},  // not a multiple of 24
    };
    for (const Case& c : cases) {
        log.records.clear();
        std::uint32_t word = 0;
        // There are three ways to get null: an invalid GUID logs an error, a section that is not
        // loaded logs a warning, and an offset or section out of range logs nothing.
        const std::uint8_t* at = reader.resolveGuid(c.guid, &word, u"texture");
        if (c.offset < 0) {
            EXPECT_EQ(at, nullptr) << std::hex << c.guid;
        } else {
            EXPECT_EQ(at, sectionData.data() + c.offset);
            EXPECT_EQ(word, c.word);
        }
        // This compares pointers, not text. It works because the cases store the very pointer that
        // invalid returns, and invalid is not changed after that.
        if (c.message == invalid.c_str()) {
            ASSERT_EQ(log.records.size(), 1u);
            EXPECT_EQ(log.records[0].channel, u"FILEADV");
            EXPECT_EQ(log.records[0].level, zv::LOG_ERROR);
            // The GUID's digits stand between the two parts of the message, so the start and the
            // rest are checked apart.
            EXPECT_EQ(log.records[0].text.rfind(u"Passed GUID 0x", 0), 0u);
            EXPECT_NE(log.records[0].text.find(invalid), std::u16string::npos);
        } else if (c.message) {
            EXPECT_TRUE(log.has(zv::LOG_WARNING, u"FILEADV", c.message));
        } else {
            EXPECT_TRUE(log.records.empty()) << std::hex << c.guid;
        }
    }
    EXPECT_EQ(reader.getSection(1)->size, 32u);
    // The reader has two sections, so index 2 is the first one past the end and gives null.
    EXPECT_EQ(reader.getSection(2), nullptr);
}

// Joins the two halves: a GUID leads to an address in a section, and the importer is asked for the
// texture at that address.
TEST_F(Hw3dImages, TextureFromGuidAnswersTheImportedTexture) {
    Record r = textureRecord(u"ground", 1, 1);
    const auto img = hw3d_test::makeZvi(4, 4, 1, 0, 1);
    zv::StreamReadMemory record(r.bytes.data(), static_cast<std::int32_t>(r.bytes.size()), zv::MEMORY_NOT_OWNED);
    zv::StreamReadMemory second(img.bytes.data(), static_cast<std::int32_t>(img.bytes.size()), zv::MEMORY_NOT_OWNED);
    ASSERT_TRUE(Manager::instance()->textureImporter().onImportRecord(record, second));
    fileadv::BinReader reader(u"level.bin");
    // The section has to cover the same memory the record was imported from; a copy of the bytes
    // would have other addresses.
    reader.sections().push_back({r.bytes.data(), static_cast<std::uint32_t>(r.bytes.size())});
    // Entry 0 points at the record's first word, where the texture was imported. Entry 1 points at
    // offset 8, inside the block: the GUID itself is good, but no texture belongs to that place.
    reader.guids() = {{0, 0, nullptr, 0, fileadv::BinReader::kSectionLoaded, 0},
                      {0, 8, nullptr, 0, fileadv::BinReader::kSectionLoaded, 0}};
    log.records.clear();
    TextureDx* t = textureFromGuid(reader, fileadv::BinReader::makeGuid(0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t->name()), u"ground");
    EXPECT_EQ(textureFromGuid(reader, fileadv::BinReader::makeGuid(1)), nullptr);  // no record imported there
    // GUID 0 gives null without a log record, unlike the invalid GUIDs in the test above.
    EXPECT_EQ(textureFromGuid(reader, 0), nullptr);
    EXPECT_TRUE(log.records.empty());
}

}  // namespace
