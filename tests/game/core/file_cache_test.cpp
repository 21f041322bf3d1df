/*
 * Drives the core's file cache through open, close, removal and shutdown, and checks which files
 * it holds and how many bytes it counts. The fixture adds three files of 1.5 MiB, a small one and
 * an empty one, then installs the cache, so that two big files together force an eviction. The
 * cache keeps an open of its own on a file it holds, so a count of 1 after FileClose means that
 * nobody else has it open.
 */
#include "tests/game/core/core_fixture.h"

using coretest::CoreTest;

namespace {
constexpr std::uint32_t kMiB = 1024 * 1024;
}

class FileCacheTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        const std::string big(kMiB + kMiB / 2, 'x');
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) add(name, big);
        add("small.bin", std::string(1000, 's'));
        add("zero.bin", "");
        core->install_file_cache(1, 1);
    }
    File_c* open(const char* name) {
        // Time moves on before the open, so a later open gets a larger last_use, as the strict
        // comparison below needs.
        advance(0.01);
        File_c* f = FileOpenByName(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
};

TEST_F(FileCacheTest, OldestFileHeldOnlyByTheCacheIsEvicted) {
    File_c* a = open("a.bin");
    FileClose(a);
    EXPECT_EQ(a->cache_index, 0);
    EXPECT_EQ(a->GetOpenCount(), 1);  // the cache's own open
    EXPECT_EQ(core->cache_used, kMiB + kMiB / 2);

    const std::uint32_t before = a->last_use;
    FileClose(open("a.bin"));  // already cached: only the time moves
    EXPECT_GT(a->last_use, before);
    EXPECT_EQ(core->cached.size(), 1u);

    File_c* b = open("b.bin");
    FileClose(b);
    // Two big files make 3 MiB, so a has to go. Its File_c stays readable with the data unloaded,
    // and b takes over index 0.
    EXPECT_EQ(a->cache_index, -1);
    EXPECT_EQ(a->GetOpenCount(), 0);
    EXPECT_FALSE(a->IsLoaded());
    EXPECT_EQ(b->cache_index, 0);
    EXPECT_EQ(core->cache_used, kMiB + kMiB / 2);

    File_c* zero = open("zero.bin");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->cache_index, -1);  // an empty file is never cached
    FileClose(zero);
    File_c* small = open("small.bin");
    FileClose(small);
    EXPECT_EQ(small->cache_index, 1);
}

TEST_F(FileCacheTest, FileOpenElsewhereIsNeverEvicted) {
    File_c* a = open("a.bin");  // kept open by the "game"
    File_c* b = open("b.bin");
    // a has the game's open besides the cache's and b was just opened, so the cache holds 3 MiB
    // for now.
    EXPECT_EQ(core->cached.size(), 2u);  // nothing could go
    FileClose(b);
    File_c* c = open("c.bin");
    FileClose(c);
    // b (only the cache holds it) went; a stays, and eviction stopped at it.
    EXPECT_EQ(b->cache_index, -1);
    EXPECT_GE(a->cache_index, 0);
    EXPECT_GE(c->cache_index, 0);
    // An eviction shifts positions in the list, so cache_index must be rewritten to match.
    for (std::size_t i = 0; i < core->cached.size(); ++i) EXPECT_EQ(core->cached[i]->cache_index, static_cast<std::int32_t>(i));
    FileClose(a);
}

TEST_F(FileCacheTest, RemovalAndDropLowerTheUse) {
    File_c* small = open("small.bin");
    FileClose(small);
    File_c* a = open("a.bin");
    FileClose(a);
    EXPECT_EQ(core->cache_used, 1000u + kMiB + kMiB / 2);
    FileRemove(small);
    EXPECT_EQ(core->cache_used, kMiB + kMiB / 2);
    EXPECT_EQ(core->cached.size(), 1u);
    EXPECT_EQ(a->cache_index, 0);

    core->drop_cached_file("nothing.bin");
    EXPECT_EQ(core->cached.size(), 1u);
    // The folder is cut off at either kind of slash and case is ignored, so this finds a.bin.
    core->drop_cached_file("some\\folder/A.BIN");
    EXPECT_EQ(core->cache_used, 0u);
    EXPECT_EQ(a->cache_index, -1);
    EXPECT_EQ(a->GetOpenCount(), 0);
}

TEST_F(FileCacheTest, CloseLetsEveryFileGo) {
    File_c* a = open("a.bin");
    FileClose(a);
    core->close_file_cache();
    EXPECT_EQ(a->GetOpenCount(), 0);
    EXPECT_EQ(a->cache_index, -1);
    EXPECT_EQ(core->cache_used, 0u);
    EXPECT_EQ(core->flags & CORE_CACHE_INSTALLED, 0u);
    FileClose(open("a.bin"));  // no longer cached
    EXPECT_EQ(a->cache_index, -1);
}

TEST_F(CoreTest, CacheLimitsFromTheSettings) {
    app->cache_base_size = 0;
    app->cache_reserve_size = 0;
    core->install_file_cache();
    // A size of 0 is raised to 1 MiB.
    EXPECT_EQ(core->cache_low, kMiB);
    EXPECT_EQ(core->cache_high, kMiB);
    core->close_file_cache();
    app->cache_base_size = 3000;
    app->cache_reserve_size = 3000;
    core->install_file_cache();
    EXPECT_EQ(core->cache_low, 3000u * kMiB);
    // 3000 MiB fits in 32 bits, but base and reserve together are 6000 MiB, so the high limit is
    // clamped.
    EXPECT_EQ(core->cache_high, 0xFFFFFFFFu);  // no wrap past 4 GiB
    core->close_file_cache();
    ModuleConfig_c::Destroy();  // no app.ini: the defaults
    app = nullptr;
    core->install_file_cache();
    EXPECT_EQ(core->cache_low, 48u * kMiB);
    EXPECT_EQ(core->cache_high, 64u * kMiB);
}
