// The hw3d fuzz targets' seeds are written by these tests' own makers, so
// each reaches past its format's header: images that make textures, library
// blocks cut from the built-in one (whole files), and "texture" records with
// their images that import. ULM_WRITE_SEEDS=1 rewrites them.
#include "engine/hw3d/manager.h"
#include "engine/hw3d/shader_library.h"
#include "engine/zv/stream.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/hw3d/zvi_image_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hw3d_fuzz_seeds {

using namespace hw3d;
using Bytes = std::vector<std::uint8_t>;

// The seed file's bytes, after writing `made` there when asked; they must
// equal `made`.
Bytes seed(const char* target, const char* file, const Bytes& made) {
    const std::string path = std::string(ULM_HW3D_FUZZ_CORPUS) + "/" + target + "/" + file;
    if (std::getenv("ULM_WRITE_SEEDS"))
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(made.data()), static_cast<std::streamsize>(made.size()));
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, made) << path;
    return bytes;
}

// The top-level chunks of the built-in library block whose indices are
// listed, in block order.
Bytes libraryFiles(std::initializer_list<std::size_t> wanted) {
    const std::vector<std::uint8_t>& block = embeddedShaderLibrary();
    Bytes out;
    std::size_t at = 0, index = 0;
    while (at + 8 <= block.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, &block[at + 4], 4);
        for (std::size_t w : wanted)
            if (w == index) out.insert(out.end(), block.begin() + at, block.begin() + at + 8 + size);
        at += 8 + size;
        ++index;
    }
    return out;
}

class Hw3dFuzzSeeds : public ::testing::Test {
protected:
    void TearDown() override { Manager::term(); }
};

TEST_F(Hw3dFuzzSeeds, SeedsAreMadeByTheTestsAndReadToTheirEnd) {
    ManagerImpWinDx9* m = hw3d_test::startStandalone(64, 64);
    ASSERT_NE(m, nullptr);

    // Images: a 2D one of three levels and a cube of two.
    const struct {
        const char* file;
        hw3d_test::ZviImage image;
    } images[] = {
        {"plain_8x4_3_levels", hw3d_test::makeZvi(8, 4, 3, 0, 1)},
        {"cube_4_2_levels", hw3d_test::makeZvi(4, 4, 2, image::IMAGE_CUBE, 1)},
    };
    for (const auto& i : images) {
        const Bytes bytes = seed("zvi_image_fuzz", i.file, i.image.bytes);
        std::uint32_t attributes = 0;
        platform::IDirect3DBaseTexture9* t = image::createTexture(bytes.data(), bytes.size(), attributes);
        ASSERT_NE(t, nullptr) << i.file;
        t->Release();
    }

    // Library blocks: the two 2D files, and the depth display's pixel file
    // (two profiles); small, so that the target stays fast.
    const struct {
        const char* file;
        Bytes block;
        std::vector<std::u16string> names;
    } blocks[] = {
        {"fixed_files", libraryFiles({0, 1}), {u"fixed.vsl", u"fixed.psl"}},
        {"show_depth_texture_psl", libraryFiles({20}), {u"show_depth_texture.psl"}},
    };
    for (const auto& b : blocks) {
        const Bytes bytes = seed("shader_library_fuzz", b.file, b.block);
        ShaderLibrary& library = m->shaderLibrary();
        library.clear();
        ASSERT_TRUE(library.load(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
        ASSERT_EQ(library.fileCount(), b.names.size()) << b.file;
        for (std::uint32_t i = 0; i < library.fileCount(); ++i) {
            EXPECT_EQ(library.file(i).name, b.names[i]);
            EXPECT_FALSE(library.file(i).constants.empty()) << b.file;
        }
    }
    m->shaderLibrary().clear();

    // Records: two bytes of record length, the record, then its image.
    const auto recordSeed = [](const hw3d_test::Record& r, const hw3d_test::ZviImage& img) {
        Bytes out = {static_cast<std::uint8_t>(r.bytes.size()), static_cast<std::uint8_t>(r.bytes.size() >> 8)};
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
        out.insert(out.end(), img.bytes.begin(), img.bytes.end());
        return out;
    };
    const struct {
        const char* file;
        Bytes bytes;
    } records[] = {
        {"named_2d", recordSeed(hw3d_test::textureRecord(u"stone", 1, 0), hw3d_test::makeZvi(8, 4, 2, 0, 1))},
        {"unnamed_cube", recordSeed(hw3d_test::textureRecord(nullptr, 3, 1),
                                    hw3d_test::makeZvi(4, 4, 1, image::IMAGE_CUBE, 1))},
    };
    for (const auto& r : records) {
        const Bytes bytes = seed("texture_record_fuzz", r.file, r.bytes);
        ASSERT_GT(bytes.size(), 2u);
        const std::size_t split = bytes[0] | (bytes[1] << 8);
        ASSERT_LE(split + 2, bytes.size());
        zv::StreamReadMemory record(bytes.data() + 2, static_cast<std::int32_t>(split), zv::MEMORY_NOT_OWNED);
        zv::StreamReadMemory img(bytes.data() + 2 + split, static_cast<std::int32_t>(bytes.size() - 2 - split),
                                 zv::MEMORY_NOT_OWNED);
        auto& importer = m->textureImporter();
        ASSERT_TRUE(importer.onImportRecord(record, img)) << r.file;
        EXPECT_NE(importer.textureAt(bytes.data() + 2), nullptr) << r.file;
        zv::StreamReadMemory again(bytes.data() + 2, static_cast<std::int32_t>(split), zv::MEMORY_NOT_OWNED);
        importer.onRelease(again);
    }
}

}  // namespace hw3d_fuzz_seeds
