// Landscape texture packs and their streaming, on packs written by our own
// pack writer (tools/texpack) into a temporary folder and the null render
// device: the reader's layout and refusals, synchronous loads, requests and
// their queue, the worker step on the test thread and as a thread on the
// virtual clock, the pool.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/kernel/files/data_pack.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/texture_quality.h"
#include "game/core/module_core.h"
#include "game/location/engine_world.h"
#include "game/location/game_location.h"
#include "game/location/game_render_classes.h"
#include "game/location/location_map.h"
#include "game/location/landscape.h"
#include "game/location/texture_pack.h"
#include "game/location/texture_stream.h"
#include "platform/win/clock_wait.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/servlib/zip_builder.h"
#include "tools/texpack/texpack_tool.h"

namespace {

namespace fs = std::filesystem;
using platform::d3d9null::call_log;

// Level k of texture `key`, w x h: every byte tells key, level and place.
texpack::level_s stream_test_level(std::uint32_t key, std::uint32_t k, std::uint32_t w, std::uint32_t h) {
    // The block bytes depend on the key, the level and the offset, so a texel from the wrong tile,
    // level or place shows up in a comparison. key / 16 drops the low four bits, which in a pack
    // id carry the level. Key 2080, level 1, byte 0 gives 130 * 31 + 7 = 4037, stored as 197. The
    // factor 13 is odd, so the pattern repeats only after 256 bytes.
    texpack::level_s l;
    l.width = w;
    l.height = h;
    l.blocks.resize(texpack::level_bytes(w, h));
    for (std::size_t i = 0; i < l.blocks.size(); ++i)
        l.blocks[i] = static_cast<std::uint8_t>(key / 16 * 31 + k * 7 + i * 13);
    return l;
}

// A size x size texture with levels down to 1 x 1, without the levels in `skip`.
texpack::texture_s stream_test_texture(std::uint32_t key, std::uint32_t size) {
    texpack::texture_s t;
    t.key = key;
    std::uint32_t k = 0;
    // The loop has no condition of its own and ends through the break at size 1, after that level
    // was added: 16 gives 16, 8, 4, 2, 1. A size of 0 would never reach 1, so size must be at
    // least 1.
    for (std::uint32_t s = size;; s /= 2, ++k) {
        t.levels.push_back(stream_test_level(key, k, s, s));
        if (s == 1) break;
    }
    return t;
}

// Widens char by char without decoding, which is right for plain ASCII paths such as the ones
// built here.
std::u16string stream_test_wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Common ground of the tests: a null render device, the core instance and a folder of its own for
// the packs. Bind requests travel through the core's stream_level and stream_priority, and
// refusals are checked in the log records.
class StreamTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(start(640, 480, true));
        core = ModuleCore_c::Instance();
        // Process id and test name keep tests that run at the same time out of each other's
        // folders.
        folder = fs::path(testing::TempDir()) / ("texstream_" + std::to_string(::getpid()) + "_" +
                                                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        // Quality 2 makes a synchronous load start at level 2. A 16 x 16 tile then comes in as 4 x
        // 4 with three levels, which leaves levels 1 and 0 to be requested later.
        RenderSetTextureQuality(1, 2);
    }
    // Undoes SetUp from the end backwards. The quality is a global setting and has to be put back,
    // or the next test would start with level 2. The core goes before the base class takes down
    // the rendering it set up first.
    void TearDown() override {
        RenderSetTextureQuality(1, 0);
        ModuleCore_c::Destroy();
        fs::remove_all(folder);
        RenderTest::TearDown();
    }
    // Writes the textures as a pack and answers its path; entries listed in
    // drop (ids) are left out.
    std::string write_pack(const std::vector<texpack::texture_s>& textures, const char* name = "tex_test.stream") {
        std::vector<std::uint8_t> bytes;
        std::string error;
        // EXPECT rather than ASSERT, because an ASSERT macro can't be used in a function that
        // returns a value. After a failed build the file is still written, with whatever bytes
        // there are.
        EXPECT_TRUE(texpack::build(textures, bytes, error)) << error;
        return write_bytes(bytes, name);
    }
    std::string write_bytes(const std::vector<std::uint8_t>& bytes, const char* name) {
        // The name may contain a subfolder, as "mods/mod_land.qpk" does, but that folder must
        // exist already: opening the stream does not create it.
        const std::string path = (folder / name).string();
        // Truncating lets a test write the same name again in its next round. The stream is closed
        // when the function returns, so the caller can open the returned path at once and find the
        // complete file.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // The level counts from the top of the texture itself, not of the pack: in a texture loaded at
    // pack level 2, level 0 holds the texels of pack level 2.
    static std::vector<std::uint8_t> level_bytes(platform::IDirect3DTexture9* t, std::uint32_t level) {
        platform::IDirect3DSurface9* surface = nullptr;
        t->GetSurfaceLevel(level, &surface);
        std::vector<std::uint8_t> out = platform::d3d9null::read_back(surface);
        // GetSurfaceLevel added a reference to the surface. Without this release the surface would
        // stay referenced after the test.
        surface->Release();
        return out;
    }
    // The virtual clock counts in nanoseconds, hence the factor of one million.
    static void advance_ms(std::uint64_t ms) { platform::advanceVirtualClock(ms * 1000000ull); }
    // Binds on stage 0 with the terrain asking level `level`.
    void bind_at(qxe::StreamTexture* t, std::int32_t level, float priority = 1024.0f) {
        // bind() takes the wanted level and the priority from the core, so both must be set before
        // the call. The level goes back to -1 afterwards, so that a later bind does not inherit
        // this request. The priority is left as it is.
        core->stream_level = level;
        core->stream_priority = priority;
        t->bind(0);
        core->stream_level = -1;
    }
    // Looks for the part in the records gathered since the log was last cleared. A test that runs
    // several cases in a loop must clear the records itself, or a message of an earlier case would
    // satisfy a later one.
    bool logged(const std::string& part) const {
        for (const auto& r : log.records) {
            const std::string text(r.text.begin(), r.text.end());
            if (text.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // Borrowed from the singleton, which TearDown destroys; the fixture must not delete it.
    ModuleCore_c* core = nullptr;
    fs::path folder;
};

// ---- the pack and its reader ------------------------------------------------------------------

TEST_F(StreamTest, ReaderReadsTheLayoutTheWriterWrites) {
    std::vector<texpack::texture_s> textures;
    texpack::texture_s t;
    t.key = qxe::TexPackTileKey(1, 2);
    t.levels = {stream_test_level(t.key, 0, 4, 4), stream_test_level(t.key, 1, 2, 2), stream_test_level(t.key, 2, 1, 1)};
    textures.push_back(t);
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(texpack::build(textures, bytes, error)) << error;
    // Three entries: 48 table bytes after the header, data from byte 65536.
    ASSERT_EQ(bytes.size(), 65536u + 3 * 4096);
    // Byte 8 is the low byte of the entry count, the third little-endian word of the header. The
    // table follows at byte 16 with 16 bytes an entry.
    EXPECT_EQ(bytes[8], 3);
    EXPECT_EQ(bytes[16 + 48], 0) << "nothing after the table";
    EXPECT_EQ(bytes[65536 + 4], 4) << "level 0 width at the first data page";

    const std::string path = write_bytes(bytes, "tex_layout.stream");
    qxe::TexPackReader reader;
    ASSERT_TRUE(reader.open(stream_test_wide(path).c_str()));
    ASSERT_EQ(reader.entries().size(), 3u);
    EXPECT_EQ(reader.header().pages, 1u);
    // Starts at a value that no entry has, so that the first round proves find() wrote the index
    // 0.
    std::uint32_t index = 99;
    for (std::uint32_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(reader.find(t.key + k, &index));
        EXPECT_EQ(index, k);
        EXPECT_EQ(reader.entries()[index].page, k);
    }
    EXPECT_FALSE(reader.find(t.key + 3, &index));
    // A failed look-up sets the index to 0 instead of leaving the 2 of the last hit. Since 0 is
    // also a valid index, callers have to go by the return value.
    EXPECT_EQ(index, 0u);
    EXPECT_FALSE(reader.find(0, &index));

    struct seen_s {
        qxe::TexPackLevelHeader_t header;
        std::uint8_t first;
    } seen{};
    // read() hands the entry's bytes to a callback together with a context pointer. The callback
    // copies out what the test needs, the header and the first block byte behind its 16 bytes.
    ASSERT_TRUE(reader.read(1, [](const std::uint8_t* data, void* ctx) {
        auto* s = static_cast<seen_s*>(ctx);
        std::memcpy(&s->header, data, sizeof s->header);
        s->first = data[16];
    }, &seen));
    EXPECT_EQ(seen.header.width, 2u);
    // A level's header counts the levels from itself downwards: level 1 of a texture with three
    // levels says 2, not 3.
    EXPECT_EQ(seen.header.levels, 2u);
    EXPECT_EQ(seen.first, t.levels[1].blocks[0]);
}

TEST_F(StreamTest, EntriesAreReadInWholePages) {
    // One entry of 4097 bytes (16 + 4081 of blocks would not be DXT1; the
    // reader does not look inside): two pages must be present.
    std::vector<std::uint8_t> bytes(65536 + 8192, 0);
    // The header words say one entry and a largest entry of two pages. The table words say id 16,
    // page 0 and a size of 4097 bytes. Pages count from byte 65536, so the entry starts there.
    const std::uint32_t head[4] = {0, 0, 1, 2};
    const std::uint32_t entry[4] = {16, 0, 4097, 0};
    std::memcpy(bytes.data(), head, sizeof head);
    std::memcpy(bytes.data() + 16, entry, sizeof entry);
    // Marks the last byte of the entry, offset 4096, which is the first byte of its second page.
    // Reading just one page would miss it.
    bytes[65536 + 4096] = 0xAB;
    qxe::TexPackReader reader;
    ASSERT_TRUE(reader.open(stream_test_wide(write_bytes(bytes, "tex_pages.stream")).c_str()));
    std::uint8_t last = 0;
    ASSERT_TRUE(reader.read(0, [](const std::uint8_t* data, void* ctx) { *static_cast<std::uint8_t*>(ctx) = data[4096]; },
                            &last));
    EXPECT_EQ(last, 0xAB);
    // The same pack cut after the entry's 4097 bytes misses the rest of the
    // second page: refused, naming the pack and the entry.
    bytes.resize(65536 + 4097);
    // Opening still succeeds, because header and table are intact; whether an entry's pages are
    // present is found out by the read. The same reader is used again and takes the new pack in
    // place of the first.
    ASSERT_TRUE(reader.open(stream_test_wide(write_bytes(bytes, "tex_cut.stream")).c_str()));
    EXPECT_FALSE(reader.read(0, [](const std::uint8_t*, void*) { ADD_FAILURE() << "called"; }, nullptr));
    EXPECT_TRUE(logged("tex_cut.stream")) << "names the pack";
    EXPECT_TRUE(logged("entry 16 runs past the end"));
}

TEST_F(StreamTest, MoreThan4095EntriesPutTheDataAfterTheTable) {
    std::vector<texpack::texture_s> textures;
    // A table of 4095 entries ends exactly at 16 + 4095 * 16 = 65536, where the data normally
    // starts. With 4100 entries it ends at 65616, 80 bytes further, so the first entry can no
    // longer be at page 0.
    for (std::uint32_t i = 0; i < 4100; ++i) {
        texpack::texture_s t;
        t.key = i * 16;
        t.levels = {stream_test_level(t.key, 0, 1, 1)};
        textures.push_back(std::move(t));
    }
    qxe::TexPackReader reader;
    ASSERT_TRUE(reader.open(stream_test_wide(write_pack(textures, "tex_many.stream")).c_str()));
    ASSERT_EQ(reader.entries().size(), 4100u);
    EXPECT_GT(reader.entries()[0].page, 0u);
    std::uint32_t index = 0;
    // The last key has the highest index and lies furthest from the start of the data, so a wrong
    // table length or page base would show here.
    ASSERT_TRUE(reader.find(4099 * 16, &index));
    std::uint8_t first = 0;
    ASSERT_TRUE(reader.read(index, [](const std::uint8_t* d, void* c) { *static_cast<std::uint8_t*>(c) = d[16]; }, &first));
    EXPECT_EQ(first, textures[4099].levels[0].blocks[0]);
}

TEST_F(StreamTest, BadPacksAreRefusedNamingWhat) {
    std::vector<texpack::texture_s> one{stream_test_texture(0, 4)};
    std::vector<std::uint8_t> good;
    std::string error;
    ASSERT_TRUE(texpack::build(one, good, error));
    // One way to damage a good pack. opens tells where the refusal is expected: false when the
    // header or the table is already refused by opening, true when the pack opens and the fault is
    // found in reading entry 0.
    struct bad_case_s {
        const char* name;
        void (*damage)(std::vector<std::uint8_t>&);
        bool opens;
        const char* message;
    };
    // The good pack has three entries of 24 bytes. Byte 10 raises the count to 65539, and byte 14
    // raises the largest entry to over 16 million pages, about 64 GiB. In entry 0, size byte 9
    // gives 24 + 8192 = 8216, more than the one page allowed, while 8 is less than the level
    // header. Page 64 starts at byte 327680 of a file of 77824.
    const bad_case_s cases[] = {
        {"short_header", [](std::vector<std::uint8_t>& b) { b.resize(8); }, false, "can't read header from <"},
        {"table_past_end", [](std::vector<std::uint8_t>& b) { b[10] = 1; }, false,
         "can't read file entries from <"},
        {"huge_pages", [](std::vector<std::uint8_t>& b) { b[14] = 0xFF; }, false, "largest entry of"},
        {"entry_above_largest", [](std::vector<std::uint8_t>& b) { b[16 + 9] = 0x20; }, true,
         "entry 0 has size 8216"},
        {"entry_below_header", [](std::vector<std::uint8_t>& b) { b[16 + 8] = 8; }, true, "entry 0 has size 8 "},
        {"entry_past_end", [](std::vector<std::uint8_t>& b) { b[16 + 4] = 0x40; }, true, "runs past the end"},
    };
    RenderSetTextureQuality(1, 0);  // level 0: the damaged first entry
    for (const bad_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        // Cleared for each case, so that the messages checked below come from this pack and not
        // from the one before.
        log.records.clear();
        const std::string name = std::string("tex_") + c.name + ".stream";
        stream_manager_c manager(nullptr);
        const bool opened = manager.setTextureStream(stream_test_wide(write_bytes(bytes, name.c_str())).c_str());
        EXPECT_EQ(opened, c.opens);
        if (!opened) {
            EXPECT_TRUE(logged("cannot open stream : "));
        }
        // create_texture() gives an object even when the pack did not open or the entry is
        // refused; just its current texture is null. The caller owns the object.
        qxe::StreamTexture* t = manager.create_texture(0);
        EXPECT_EQ(t->current(), nullptr) << "the tile binds null";
        EXPECT_TRUE(logged(c.message));
        EXPECT_TRUE(logged(name));
        // Deleted while the manager still exists, since deleting a texture also clears its request
        // slot in the manager.
        delete t;
    }
    log.records.clear();
    // A file that does not exist has a message of its own, different from the ones for a file too
    // short to hold a header.
    qxe::TexPackReader reader;
    EXPECT_FALSE(reader.open(stream_test_wide((folder / "tex_missing.stream").string()).c_str()));
    EXPECT_TRUE(logged("can't find file path <"));
    EXPECT_TRUE(logged("tex_missing.stream>"));
}

TEST_F(StreamTest, ShortLevelDataLeavesTheTileWithoutTexture) {
    texpack::texture_s t;
    t.key = 0;
    t.levels = {stream_test_level(0, 0, 8, 8)};
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(texpack::build({t}, bytes, error));
    // The size drops from 16 + 32 to 24 bytes. That is still more than a header and less than a
    // page, so the general size checks let it pass, and the refusal must come from comparing the
    // blocks with the 8 x 8 size in the level header.
    bytes[16 + 8] = 16 + 8;  // the entry claims one block of the four an 8 x 8 level has
    RenderSetTextureQuality(1, 0);
    stream_manager_c manager(nullptr);
    ASSERT_TRUE(manager.setTextureStream(stream_test_wide(write_bytes(bytes, "tex_short.stream")).c_str()));
    std::unique_ptr<qxe::StreamTexture> tex(manager.create_texture(0));
    EXPECT_EQ(tex->current(), nullptr);
    EXPECT_TRUE(logged("tex_short.stream>: entry 0 holds 8 bytes of blocks, level 0 of 8 x 8 needs 32"));
}

// ---- synchronous loads ------------------------------------------------------------------------

TEST_F(StreamTest, SynchronousLoadStartsAtTheQualityLevelOrFallsBack) {
    struct load_case_s {
        std::vector<std::uint32_t> missing;  // levels left out of the pack
        std::int32_t level;                  // the level loaded
    };
    // The wanted level is 2. If the pack lacks it, the load goes to the next finer level and not
    // to a coarser one: without 2 it takes 1, without 1 and 2 it takes 0.
    const load_case_s cases[] = {{{}, 2}, {{2}, 1}, {{1, 2}, 0}};
    for (const load_case_s& c : cases) {
        SCOPED_TRACE(c.level);
        const std::uint32_t key = qxe::TexPackTileKey(3, 1);
        texpack::texture_s t = stream_test_texture(key, 256);  // levels 0..8
        ASSERT_EQ(t.levels.size(), 9u);
        std::vector<texpack::texture_s> pack{t};
        // Missing levels: the writer takes the finest as first level, so
        // build them as separate textures with the right ids.
        if (!c.missing.empty()) {
            pack.clear();
            for (std::uint32_t k = 0; k < 9; ++k) {
                if (std::find(c.missing.begin(), c.missing.end(), k) != c.missing.end()) continue;
                texpack::texture_s one;
                // Each level becomes a texture with one level whose key is the id that level has
                // in the full tile. The table then looks like that of one tile with gaps in it.
                one.key = key + k;
                one.levels = {t.levels[k]};
                pack.push_back(one);
            }
        }
        std::vector<std::uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(texpack::build(pack, bytes, error)) << error;
        if (!c.missing.empty()) {
            // Level headers count the levels from there down, as one texture.
            qxe::TexPackReader probe;
            ASSERT_TRUE(probe.open(stream_test_wide(write_bytes(bytes, "tex_probe.stream")).c_str()));
            for (std::size_t i = 0; i < probe.entries().size(); ++i) {
                const std::uint32_t k = probe.entries()[i].id - key;
                // The place is taken from the table, since entries differ in length: the 256 x 256
                // level has 32768 + 16 bytes and fills nine pages. The 16 added pages are the
                // 65536 bytes before the data, and 12 is the offset of the level count in the
                // level header.
                const std::size_t at = (probe.entries()[i].page + 16) * 4096 + 12;
                // The writer put a count of 1 in each header. Level 3 of nine gets 9 - 3 = 6, for
                // levels 3 to 8.
                bytes[at] = static_cast<std::uint8_t>(9 - k);
            }
        }
        stream_manager_c manager(nullptr);
        ASSERT_TRUE(manager.setTextureStream(stream_test_wide(write_bytes(bytes, "tex_sync.stream")).c_str()));
        // Declared after the manager, so it is destroyed first.
        std::unique_ptr<qxe::StreamTexture> tex(manager.create_texture(key));
        ASSERT_NE(tex->current(), nullptr);
        EXPECT_EQ(tex->current_level(), c.level);
        // The texture has the levels from the loaded one down to 1 x 1: loaded at 2 it has seven
        // and is 64 wide, loaded at 0 it has nine and is 256 wide.
        EXPECT_EQ(tex->current()->GetLevelCount(), 9u - static_cast<std::uint32_t>(c.level));
        EXPECT_EQ(tex->width(), 256 >> c.level);
        for (std::uint32_t k = 0; k + static_cast<std::uint32_t>(c.level) < 9; ++k) {
            const std::uint32_t level = k + static_cast<std::uint32_t>(c.level);
            // A level inside the chain may be missing from the pack, as 1 and 2 are when the load
            // falls back to 0. There are no pack texels to compare it with.
            if (std::find(c.missing.begin(), c.missing.end(), level) != c.missing.end()) continue;
            EXPECT_EQ(level_bytes(tex->current(), k), t.levels[level].blocks) << "level " << level;
        }
    }
}

TEST_F(StreamTest, RequestLevelFromDetail) {
    struct detail_case_s {
        std::int32_t quality, detail, level;
    };
    // The cases fit the quality minus twice the detail, held at 0: quality 4 with detail 1 gives
    // 2, and with detail 3 it would be -2 and gives 0.
    const detail_case_s cases[] = {{2, 0, 2}, {2, 1, 0}, {4, 1, 2}, {4, 3, 0}, {4, 11, 0}, {0, 0, 0}};
    for (const detail_case_s& c : cases) {
        RenderSetTextureQuality(1, c.quality);
        EXPECT_EQ(stream_tile_request_level(c.detail), c.level) << c.quality << " " << c.detail;
    }
}

// ---- requests, the worker step and the pool ---------------------------------------------------

class StreamPackTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        std::vector<texpack::texture_s> textures;
        for (std::uint32_t i = 0; i < 3; ++i) {
            textures.push_back(stream_test_texture(qxe::TexPackTileKey(i, 0), 16));  // 16, 8, 4, 2, 1
            tiles.push_back(textures.back());
        }
        ASSERT_TRUE(manager->setTextureStream(stream_test_wide(write_pack(textures)).c_str()));
    }
    void TearDown() override {
        // The manager goes before the core is destroyed and the pack's folder is removed. Left to
        // the fixture's destructor, it would outlive both.
        manager.reset();
        StreamTest::TearDown();
    }
    void bind(qxe::StreamTexture* t, std::int32_t level, float priority = 1024.0f) { bind_at(t, level, priority); }
    // A texture as the worker will want it, put in the pool.
    void pool_one(std::uint32_t size, std::uint32_t levels) {
        RenderTextureHandle_t h;
        ASSERT_EQ(_renderCreateTexture(size, size, levels, 0, platform::D3DFMT_DXT1, platform::D3DPOOL_MANAGED,
                                       &h.pHandle, "t", "f", 1),
                  platform::D3D_OK);
        manager->pool_texture(h);
    }
    // Made together with the fixture, so the constructor runs before SetUp has started the device
    // or fetched the core.
    std::unique_ptr<stream_manager_c> manager = std::make_unique<stream_manager_c>(nullptr);
    // The texels as they were written, for comparison with what was loaded.
    std::vector<texpack::texture_s> tiles;
};

TEST_F(StreamPackTest, RequestsQueueFinerLevelsAndKeepTheHead) {
    qxe::StreamTexture* a = manager->create_texture(tiles[0].key);
    qxe::StreamTexture* b = manager->create_texture(tiles[1].key);
    qxe::StreamTexture* c = manager->create_texture(tiles[2].key);
    ASSERT_EQ(a->current_level(), 2);
    EXPECT_EQ(manager->request_of(a->slot()).ttl, 0) << "no time to live before the first bind";

    // A bind at the level already loaded just renews the time to live, which keeps the texture
    // from counting as unused. Nothing is queued.
    bind(a, 2);  // the level it has: only the time to live
    EXPECT_EQ(manager->request_of(a->slot()).ttl, stream_manager_c::kRequestTtl);
    EXPECT_TRUE(manager->queued_slots().empty());

    bind(a, 0, 10.0f);
    bind(b, 1, 20.0f);
    bind(c, 1, 30.0f);  // same level as b, newer and higher: before b
    // a was queued first and is the head. c and b both ask level 1, so the priority decides, 30
    // before 20, although b asked earlier.
    EXPECT_EQ(manager->queued_slots(), (std::vector<std::int32_t>{a->slot(), c->slot(), b->slot()}));
    bind(b, 1, 99.0f);  // same level again: nothing, not even the priority
    EXPECT_EQ(manager->request_of(b->slot()).priority, 20.0f);
    bind(a, 1);  // the head is never moved
    EXPECT_EQ(manager->request_of(a->slot()).level, 0);
    // The level outranks the priority: b, now asking level 0, passes c, which asks level 1, in
    // spite of its priority of 5 against 30. It still stays behind the head.
    bind(b, 0, 5.0f);  // another level: moved
    EXPECT_EQ(manager->queued_slots(), (std::vector<std::int32_t>{a->slot(), b->slot(), c->slot()}));
    bind(c, 3);  // coarser than it has, above the quality: not queued again, stays
    // The coarser wish does not replace the queued one, so c is still waiting for level 1.
    EXPECT_EQ(manager->request_of(c->slot()).level, 1);
    delete a;
    delete b;
    delete c;
}

TEST_F(StreamPackTest, StepOnTheTestThreadHandsAPendingTextureToTheNextBind) {
    qxe::StreamTexture* t = manager->create_texture(tiles[1].key);
    ASSERT_EQ(t->current_level(), 2);
    platform::IDirect3DTexture9* old = t->current();
    pool_one(16, 5);  // what level 0 needs: no creation on this thread
    bind(t, 0);
    ASSERT_EQ(manager->queued_slots(), std::vector<std::int32_t>{t->slot()});
    // Runs one worker step on this thread: it takes the head of the queue, fills the pooled
    // texture from the pack and leaves it as pending. The current texture stays in use until a
    // bind swaps the two.
    manager->step();
    EXPECT_TRUE(manager->queued_slots().empty());
    ASSERT_NE(t->pending(), nullptr);
    EXPECT_EQ(t->pending_level(), 0);
    // The step used the texture from the pool and did not create another.
    EXPECT_EQ(manager->pool_size(), 0u);
    for (std::uint32_t k = 0; k < 5; ++k) EXPECT_EQ(level_bytes(t->pending(), k), tiles[1].levels[k].blocks);

    bind(t, 0);  // swaps it in; the old texture goes to the pool
    EXPECT_EQ(t->current_level(), 0);
    EXPECT_EQ(t->pending(), nullptr);
    EXPECT_EQ(manager->pool_size(), 1u);
    // The old texture held pack levels 2 to 4, so it is pooled as 4 x 4 with three levels.
    // take_pooled() removes it from the pool, and it is put back below so that the manager keeps
    // owning it.
    EXPECT_EQ(manager->take_pooled(4, 4, 3).pHandle, old);
    RenderTextureHandle_t back{old, 0};
    manager->pool_texture(back);
    call_log().clear();
    bind(t, 0);
    // The first bind after the swap sets the new texture on the stage exactly once. The one after
    // it finds the texture there already and makes no device call.
    EXPECT_EQ(platform::d3d9null::count_calls("SetTexture(0, " + platform::d3d9null::name_of(t->current()) + ")"), 1)
        << testing::PrintToString(call_log());
    call_log().clear();
    bind(t, 0);
    EXPECT_EQ(platform::d3d9null::count_calls("SetTexture("), 0);
    delete t;
}

TEST_F(StreamPackTest, TimeToLiveRunsOutAndSwapsAPendingTextureIn) {
    qxe::StreamTexture* t = manager->create_texture(tiles[0].key);
    // The pool has to be filled before step(), which would otherwise wait for a creation on its
    // own thread.
    pool_one(16, 5);
    bind(t, 0);
    manager->step();
    ASSERT_NE(t->pending(), nullptr);
    // Steps age every request by the clock (at most 1000 ms a step).
    for (int i = 0; i < 4; ++i) {
        advance_ms(1000);
        manager->step();
    }
    EXPECT_EQ(manager->request_of(t->slot()).ttl, -1);
    EXPECT_EQ(t->current_level(), 0) << "a run-out request takes its pending texture";
    delete t;
}

TEST_F(StreamPackTest, PoolReusesExactSizesAndAgesByFrameSteps) {
    pool_one(16, 5);
    // Neither a different number of levels nor a different size is accepted, and a miss leaves the
    // pooled texture where it is.
    EXPECT_EQ(manager->take_pooled(16, 16, 4).pHandle, nullptr);
    EXPECT_EQ(manager->take_pooled(8, 8, 5).pHandle, nullptr);
    RenderTextureHandle_t h = manager->take_pooled(16, 16, 5);
    ASSERT_NE(h.pHandle, nullptr);
    manager->pool_texture(h);
    // A step counts at least 1 ms even when the frame took no time, so 1000 steps make 1000 ms.
    // Together with 4 * 2250 ms that gives exactly 10000 ms, at which the texture is still held;
    // one more millisecond releases it. 2.25 has an exact binary value, so the limit is met
    // without rounding.
    core->frame_dt = 0.0;  // still 1 ms a step
    for (int i = 0; i < 1000; ++i) manager->service();
    core->frame_dt = 2.25;  // 2250 ms a step: the last 9000 ms
    for (int i = 0; i < 4; ++i) manager->service();
    EXPECT_EQ(manager->pool_size(), 1u) << "exactly used up is not yet released";
    core->frame_dt = 0.0;
    manager->service();
    EXPECT_EQ(manager->pool_size(), 0u);
}

// ---- the worker thread on the virtual clock ---------------------------------------------------

class StreamThreadTest : public StreamPackTest {
protected:
    // Takes a plain function pointer, so the condition can't capture anything; tests that compare
    // with a local value call WaitOnClock themselves. The wait has no limit, and a condition that
    // is never met hangs the test instead of failing it.
    void wait_for(bool (*what)(const stream_manager_c::state_s&)) {
        platform::WaitOnClock(platform::INFINITE, [&] { return what(manager->state()); });
    }
};

TEST_F(StreamThreadTest, ActivationStatesAreReported) {
    // Stopping a worker that was not started, and starting one that already runs, are reported in
    // the log and change nothing.
    manager->deactivate();
    EXPECT_TRUE(logged("thread already stopped"));
    manager->activate();
    EXPECT_TRUE(manager->state().running);
    manager->activate();
    EXPECT_TRUE(logged("thread already working"));
    manager->pause();
    // pause() just asks; the worker counts as paused once it has come to rest, and this call waits
    // for that.
    manager->wait_paused();
    EXPECT_TRUE(manager->state().paused);
    manager->resume();
    manager->deactivate();
    EXPECT_FALSE(manager->state().running);
}

TEST_F(StreamThreadTest, WorkerAsksTheMainThreadToCreateAndTheBindSwapsItIn) {
    qxe::StreamTexture* t = manager->create_texture(tiles[2].key);
    manager->activate();
    bind(t, 0);
    // Read before the clock moves, while the worker is still resting. Read after that, the step
    // might be counted already, and the wait below would not end.
    const std::uint32_t before = manager->state().steps;
    advance_ms(stream_manager_c::kStepPauseMs);
    // The pool is empty, so the worker stops halfway through its step and asks for a texture.
    // Device textures are created by service() on the main thread.
    wait_for([](const stream_manager_c::state_s& s) { return s.create_request; });
    EXPECT_EQ(manager->state().current_slot, t->slot());
    manager->service();  // creates on this thread
    platform::WaitOnClock(platform::INFINITE, [&] { return manager->state().steps > before; });
    // The worker is stopped before the pending texture is examined, so nothing changes it during
    // the comparison.
    manager->deactivate();
    ASSERT_NE(t->pending(), nullptr);
    EXPECT_EQ(t->pending_level(), 0);
    EXPECT_EQ(level_bytes(t->pending(), 0), tiles[2].levels[0].blocks);
    bind(t, 0);
    EXPECT_EQ(t->current_level(), 0);
    // A second activation after the abort that deactivation left serves again.
    manager->activate();
    EXPECT_FALSE(manager->state().abort_current);
    manager->deactivate();
    delete t;
}

// A pack changed while the worker runs is changed while it rests: the
// worker waiting for a texture creation gives up that read, and once
// resumed it serves the next request from the new pack.
TEST_F(StreamThreadTest, ChangingThePackUnderTheWorkerPausesItFirst) {
    qxe::StreamTexture* t = manager->create_texture(tiles[0].key);
    manager->activate();
    bind(t, 0);
    advance_ms(stream_manager_c::kStepPauseMs);
    wait_for([](const stream_manager_c::state_s& s) { return s.create_request; });
    // The same keys with other texels.
    std::vector<texpack::texture_s> other = tiles;
    // The exclusive or changes each byte, so texels left over from the first pack can't pass for
    // those of the second.
    for (texpack::texture_s& texture : other)
        for (texpack::level_s& level : texture.levels)
            for (std::uint8_t& b : level.blocks) b = static_cast<std::uint8_t>(b ^ 0x5A);
    // The new pack has a name of its own, because the first one is still open in the manager while
    // this file is written.
    ASSERT_TRUE(manager->setTextureStream(stream_test_wide(write_pack(other, "tex_other.stream")).c_str()));
    // After the change the worker runs again with the pause lifted. The creation it was waiting
    // for is withdrawn, and neither a created texture nor a pending one is left from the old pack.
    stream_manager_c::state_s s = manager->state();
    EXPECT_TRUE(s.running);
    EXPECT_FALSE(s.pause_request);
    EXPECT_FALSE(s.create_request);
    EXPECT_EQ(s.created.pHandle, nullptr);
    EXPECT_EQ(t->pending(), nullptr);

    pool_one(16, 5);  // what level 0 needs: no creation this time
    // Asks again, since the read that was under way was given up together with the old pack.
    bind(t, 0);
    const std::uint32_t before = manager->state().steps;
    advance_ms(stream_manager_c::kStepPauseMs);
    platform::WaitOnClock(platform::INFINITE, [&] { return manager->state().steps > before; });
    manager->deactivate();
    ASSERT_NE(t->pending(), nullptr);
    EXPECT_EQ(t->pending_level(), 0);
    EXPECT_EQ(level_bytes(t->pending(), 0), other[0].levels[0].blocks);
    delete t;
}

TEST_F(StreamThreadTest, DeactivatingDuringTheCreationWaitEndsTheRead) {
    qxe::StreamTexture* t = manager->create_texture(tiles[0].key);
    manager->activate();
    bind(t, 0);
    advance_ms(stream_manager_c::kStepPauseMs);
    wait_for([](const stream_manager_c::state_s& s) { return s.create_request; });
    manager->deactivate();  // would hang if the worker waited for creation only
    const stream_manager_c::state_s s = manager->state();
    EXPECT_FALSE(s.running);
    EXPECT_FALSE(s.create_request);
    EXPECT_EQ(s.created.pHandle, nullptr);
    EXPECT_EQ(t->pending(), nullptr);
    // service() was not called, so no texture was created, and the tile keeps the level 2 it had
    // before the request.
    EXPECT_EQ(t->current_level(), 2);
    delete t;
}

TEST_F(StreamThreadTest, DestroyingATextureUnderReadWaitsForTheWorker) {
    qxe::StreamTexture* t = manager->create_texture(tiles[1].key);
    qxe::StreamTexture* other = manager->create_texture(tiles[0].key);
    manager->activate();
    bind(t, 0);
    advance_ms(stream_manager_c::kStepPauseMs);
    wait_for([](const stream_manager_c::state_s& s) { return s.create_request; });
    // Kept aside because the texture no longer exists when its slot is checked.
    const std::int32_t slot = t->slot();
    delete t;  // aborts the read and waits until the worker let go
    EXPECT_NE(manager->state().current_slot, slot);
    EXPECT_EQ(manager->request_of(slot).texture, nullptr);
    // The worker goes on serving the others.
    bind(other, 0);
    const std::uint32_t before = manager->state().steps;
    advance_ms(stream_manager_c::kStepPauseMs);
    // The pool is still empty, so the second texture also needs a creation, and this shows that
    // the worker took it up after the aborted read.
    wait_for([](const stream_manager_c::state_s& s) { return s.create_request; });
    manager->service();
    platform::WaitOnClock(platform::INFINITE, [&] { return manager->state().steps > before; });
    manager->deactivate();
    EXPECT_NE(other->pending(), nullptr);
    delete other;
}

}  // namespace

// ---- the landscape and the location ------------------------------------------------------------

namespace {

// The smallest location that can be activated: it has no location data, and its root counts as
// loaded without reading anything.
class stream_test_location_c final : public game_location_c {
public:
    stream_test_location_c() : game_location_c(nullptr) {}
    // Set here because this body runs before the base class destructor, which then finds the flag
    // in place.
    ~stream_test_location_c() override { flags |= LOCATION_DESTROYING; }
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
};

TEST_F(StreamTest, LandscapeOpensItsRegisteredPackAndTheLocationRunsTheWorker) {
    const std::uint32_t key = qxe::TexPackTileKey(0, 0);
    write_pack({stream_test_texture(key, 8)}, "tex_streamland.stream");
    // The landscape finds its pack through the file registry, so the folder must be scanned before
    // serialize(). The location name StreamLand leads to tex_streamland.stream.
    ASSERT_TRUE(FileScanDirectory(folder.string().c_str(), true, false, &FileRegister));
    struct flag_case_s {
        std::uint32_t flags;
        bool streams;
    };
    for (const flag_case_s c : {flag_case_s{0, true}, flag_case_s{LOCATION_NO_STREAMING, false}}) {
        SCOPED_TRACE(c.flags);
        stream_test_location_c location;
        location.name = servlib::str_c("StreamLand");
        // Name and flags must be set before serialize(), which is where the landscape opens its
        // pack or leaves it closed.
        location.flags |= c.flags;
        servlib::storage_folder_c record("location_landscape_c");
        location.landscape().serialize(record, 0, -1);
        stream_manager_c* manager = location.landscape().stream_manager();
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->reader().is_open(), c.streams);
        location.activate(0);
        EXPECT_EQ(manager->state().running, c.streams);
        if (c.streams) {
            // Lives in this inner block, so it is destroyed before the location and the manager
            // that belongs to it.
            std::unique_ptr<qxe::StreamTexture> t(manager->create_texture(key));
            EXPECT_EQ(t->current_level(), 2);
            bind_at(t.get(), 0);
            advance_ms(stream_manager_c::kStepPauseMs);
            platform::WaitOnClock(platform::INFINITE, [&] { return manager->state().create_request; });
            location.takt(true, true);  // the frame step serves the creation
            platform::WaitOnClock(platform::INFINITE, [&] { return manager->state().steps > 0; });
            EXPECT_EQ(t->pending_level(), 0);
            location.deactivate();
            EXPECT_FALSE(manager->state().running);
        } else {
            location.deactivate();
            // Without streaming the location must not try to stop a worker it did not start; the
            // manager would report that attempt in the log.
            EXPECT_FALSE(logged("thread already stopped"));
        }
    }
    // The registry outlasts the test. An entry left in it would point into a folder that TearDown
    // deletes.
    FileRemove(FileFind("tex_streamland.stream"));
}

}  // namespace

namespace {

// A current map's tiles each take their texture from the pack.
TEST_F(StreamTest, TheLandscapeGivesEachTileItsStreamedTexture) {
    game_scene_classes_register(*core);
    // The result is 64 bits wide so that -1, for no record or a texture of another type, can't be
    // mistaken for a 32 bit key.
    const auto key_of = [](const DevirWorld_c& world, std::int32_t index) -> std::int64_t {
        const DevirTextureObject_t* record = world.GetTextureRecord(index);
        const auto* texture = record != nullptr ? dynamic_cast<const qxe::StreamTexture*>(record->texture) : nullptr;
        return texture != nullptr ? static_cast<std::int64_t>(texture->key()) : -1;
    };
    // -2 means that there is no land object, while -1 comes from the tile itself and means that it
    // names no texture. The index is copied before the unlock.
    const auto index_of = [](DevirWorld_c& world, std::int32_t column) {
        DevirLandObject_c* land = world.LockTileLandObject(column, 0);
        const std::int32_t index = land != nullptr ? land->textureIndex : -2;
        world.UnlockTileLandObject(land, false);
        return index;
    };
    {
        // Tiles (0, 0) and (1, 0): keys 0 and (1 * 128 + 0) * 16.
        auto map = std::make_unique<game_location_map_c>(nullptr);
        map->name = "texmap";
        // Keeps the worker off, so the textures here come from synchronous loads out of the pack
        // that is set by hand below.
        map->flags |= LOCATION_NO_STREAMING;
        map->landscape().resize(2, 1);
        const std::string pack = write_pack({stream_test_texture(0, 4), stream_test_texture(2048, 4)});
        ASSERT_TRUE(map->landscape().stream_manager()->setTextureStream(stream_test_wide(pack).c_str()));
        map->activate(0);
        engine_world_c* world = map->engine_world();
        ASSERT_NE(world, nullptr);
        ASSERT_EQ(world->LandscapeTextureCount(), 2);
        EXPECT_EQ(key_of(*world, index_of(*world, 0)), 0);
        EXPECT_EQ(key_of(*world, index_of(*world, 1)), 2048);
        // Each streamed texture reports its tile's key to the world's
        // look-up by key.
        EXPECT_EQ(world->GetLandscapeTexture(2048), index_of(*world, 1));
        EXPECT_EQ(world->GetTextureRecord(index_of(*world, 0))->texture->GetKey(), 0u);
        EXPECT_FLOAT_EQ(world->GetTextureRecord(0)->scaleU, 1.0f / 16.0f);
        EXPECT_FLOAT_EQ(world->GetTextureRecord(0)->offsetV, 0.0f);

        // Assigned again: each tile keeps a texture of its own key, no more.
        map->landscape().update_flags |= LANDSCAPE_ASSIGN_TEXTURES;
        map->landscape().update();
        EXPECT_EQ(world->LandscapeTextureCount(), 2);
        EXPECT_EQ(key_of(*world, index_of(*world, 0)), 0);
        EXPECT_EQ(key_of(*world, index_of(*world, 1)), 2048);

        // Grown and shrunk again while current: the tiles kept keep their
        // textures, those that go take theirs along.
        map->landscape().resize(2, 2);
        EXPECT_EQ(world->TilesZ(), 2);
        EXPECT_EQ(key_of(*world, index_of(*world, 0)), 0);
        EXPECT_EQ(key_of(*world, index_of(*world, 1)), 2048);
        // Row 1 (keys 16 and 2064) has its textures too, though the pack holds
        // nothing for them.
        ASSERT_EQ(world->LandscapeTextureCount(), 4);
        map->landscape().resize(2, 1);
        EXPECT_EQ(world->LandscapeTextureCount(), 2);
        EXPECT_EQ(key_of(*world, index_of(*world, 0)), 0);
        EXPECT_EQ(key_of(*world, index_of(*world, 1)), 2048);

        // A texture removed: its tile names none, the other follows its
        // record down.
        map->landscape().remove_texture(index_of(*world, 0));
        EXPECT_EQ(world->LandscapeTextureCount(), 1);
        EXPECT_EQ(index_of(*world, 0), -1);
        EXPECT_EQ(key_of(*world, index_of(*world, 1)), 2048);
        // Reloaded at once at the quality asked now (finer than it was).
        const auto* second =
            dynamic_cast<const qxe::StreamTexture*>(world->GetTextureRecord(index_of(*world, 1))->texture);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->current_level(), 2);
        RenderSetTextureQuality(1, 0);
        // Reloads in place: the stream texture object stays the same, so the pointer taken before
        // is still valid, and just its levels are read anew.
        map->landscape().reload_textures();
        EXPECT_EQ(second->current_level(), 0);
        EXPECT_NE(second->current(), nullptr);
        // Leaving takes every texture with the world (ASan watches).
        map->deactivate();
        EXPECT_EQ(map->engine_world(), nullptr);
    }
    {
        // Without a pack no tile has a texture.
        auto map = std::make_unique<game_location_map_c>(nullptr);
        map->flags |= LOCATION_NO_STREAMING;
        map->landscape().resize(1, 1);
        map->activate(0);
        ASSERT_NE(map->engine_world(), nullptr);
        EXPECT_EQ(index_of(*map->engine_world(), 0), -1);
        EXPECT_EQ(map->engine_world()->LandscapeTextureCount(), 0);
        map->deactivate();
    }
    DevirWorld_c::SetCurrent(nullptr);
    game_scene_classes_unregister();
}

// A pack kept inside a mounted data pack is found by the landscape's path
// and read from memory: the synchronous load and the worker's read give the
// pack's texels. The same name in another folder names nothing.
TEST_F(StreamTest, APackInsideADataPackLoadsLikeALooseOne) {
    const std::uint32_t key = qxe::TexPackTileKey(1, 0);
    const texpack::texture_s tile = stream_test_texture(key, 16);  // 16, 8, 4, 2, 1
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(texpack::build({tile}, bytes, error)) << error;
    servlib_test::ZipBuilder zip;
    zip.add("land/tex_packedland.stream", std::string(bytes.begin(), bytes.end()));
    // Created first, because write_bytes() does not create folders.
    fs::create_directories(folder / "mods");
    const std::string archive = zip.bytes();
    write_bytes(std::vector<std::uint8_t>(archive.begin(), archive.end()), "mods/mod_land.qpk");
    char saved_root[256];
    // The data root is a global setting, kept here so that it can be put back at the end.
    FileGetDataRoot(saved_root);
    FileSetDataRoot((folder.string() + "/").c_str());
    // The scan has to register the archive before MountDataPacks() can find and mount it.
    ASSERT_TRUE(FileScanDirectory(folder.string().c_str(), true, false, &FileRegister));
    MountDataPacks();

    const std::u16string path = location_landscape_c::getPathTexturePack("PackedLand");
    ASSERT_FALSE(path.empty());
    // No loose file exists at that path, so the texels read below must come out of the archive.
    EXPECT_FALSE(fs::exists(fs::path(std::string(path.begin(), path.end()))));
    {
        stream_manager_c manager(nullptr);
        ASSERT_TRUE(manager.setTextureStream(path.c_str()));
        EXPECT_TRUE(manager.reader().in_memory());
        ASSERT_EQ(manager.reader().entries().size(), 5u);
        std::unique_ptr<qxe::StreamTexture> t(manager.create_texture(key));
        ASSERT_NE(t->current(), nullptr);
        ASSERT_EQ(t->current_level(), 2);
        // The texture starts at pack level 2, so its levels 0, 1 and 2 are the pack's 2, 3 and 4:
        // 4 x 4, 2 x 2 and 1 x 1.
        for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(level_bytes(t->current(), k), tile.levels[k + 2].blocks) << k;

        // A ready 16 x 16 texture with five levels, so that the step below finds a match and need
        // not wait for a creation.
        RenderTextureHandle_t pooled;
        ASSERT_EQ(_renderCreateTexture(16, 16, 5, 0, platform::D3DFMT_DXT1, platform::D3DPOOL_MANAGED, &pooled.pHandle,
                                       "t", "f", 1),
                  platform::D3D_OK);
        manager.pool_texture(pooled);
        bind_at(t.get(), 0);
        manager.step();
        ASSERT_NE(t->pending(), nullptr);
        EXPECT_EQ(t->pending_level(), 0);
        for (std::uint32_t k = 0; k < 5; ++k) EXPECT_EQ(level_bytes(t->pending(), k), tile.levels[k].blocks) << k;
    }
    {
        stream_manager_c elsewhere(nullptr);
        const std::string other = (folder / "data" / "tex_packedland.stream").string();
        EXPECT_FALSE(elsewhere.reader().is_open());
        // The file name is the same but the folder is not. The refusal shows that the whole path
        // is compared, not just the last part.
        elsewhere.setTextureStream(stream_test_wide(other).c_str());
        EXPECT_FALSE(elsewhere.reader().is_open());
        EXPECT_TRUE(logged("can't find file path <" + other + ">"));
    }
    // Both managers are gone by now, so no reader is still open on the mounted data. After that
    // the registry is emptied and the old root restored; an empty root is passed back as null.
    ReleaseDataPacks();
    FileRemoveAll();
    FileSetDataRoot(saved_root[0] != 0 ? saved_root : nullptr);
}

}  // namespace

namespace {

// Before a teleport only the tiles marked round the destination load at the
// quality asked now; the others keep what they had streamed.
TEST_F(StreamTest, MarkedTilesAloneReloadBeforeATeleport) {
    game_scene_classes_register(*core);
    auto map = std::make_unique<game_location_map_c>(nullptr);
    map->name = "texrow";
    map->flags |= LOCATION_NO_STREAMING;
    map->landscape().resize(5, 1);
    std::vector<texpack::texture_s> textures;
    // Keys go up by 128 * 16 = 2048 a column, from 0 to 8192. The 4 x 4 textures have three
    // levels, so at quality 2 they are loaded as 1 x 1.
    for (std::uint32_t column = 0; column < 5; ++column) textures.push_back(stream_test_texture(column * 128 * 16, 4));
    const std::string pack = write_pack(textures);
    ASSERT_TRUE(map->landscape().stream_manager()->setTextureStream(stream_test_wide(pack).c_str()));
    map->activate(0);
    engine_world_c* world = map->engine_world();
    ASSERT_NE(world, nullptr);
    // -9 is none of the expected levels, so a tile without a streamed texture fails the comparison
    // instead of looking like a loaded one.
    const auto level_of = [&](std::int32_t column) {
        DevirLandObject_c* land = world->LockTileLandObject(column, 0);
        const DevirTextureObject_t* record = land != nullptr ? world->GetTextureRecord(land->textureIndex) : nullptr;
        world->UnlockTileLandObject(land, false);
        const auto* texture = record != nullptr ? dynamic_cast<const qxe::StreamTexture*>(record->texture) : nullptr;
        return texture != nullptr ? texture->current_level() : -9;
    };
    for (std::int32_t column = 0; column < 5; ++column) EXPECT_EQ(level_of(column), 2) << column;

    // 32 units round (8, 8): columns 0 to 3 (column 3 just touches the circle).
    map->landscape().flag_tiles_in_radius(8.0f, 8.0f, 32.0f);
    // Changing the quality does not touch loaded textures by itself; the reload is what applies
    // it.
    RenderSetTextureQuality(1, 0);
    map->landscape().reload_textures(true);
    // Column 4 was not marked and keeps level 2, which shows that the reload passed it over.
    const std::int32_t marked[] = {0, 0, 0, 0, 2};
    for (std::int32_t column = 0; column < 5; ++column) EXPECT_EQ(level_of(column), marked[column]) << column;
    // A whole reload takes the rest.
    map->landscape().reload_textures();
    EXPECT_EQ(level_of(4), 0);
    // The world goes first, then the current world is cleared, and the scene classes are
    // unregistered last, when no scene object of this test needs them any more.
    map->deactivate();
    DevirWorld_c::SetCurrent(nullptr);
    game_scene_classes_unregister();
}

}  // namespace
