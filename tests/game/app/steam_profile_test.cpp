/*
 * Tests two parts that keep player data: the Steam module, run against a local store file behind
 * the steam_seam hooks, and the profile manager, which saves flags and text slots as tagged chunks
 * in profile.dat. Steam results arrive only when Render runs the callbacks, so the score tests
 * submit first, then render, then look at the counters and the store. The profile tests write a
 * file with one manager, or by hand, and read it with a new one, because loading happens on
 * construction. Each test works in its own temporary personal folder.
 */
#include "game/app/module_steam.h"
#include "game/app/profile_manager.h"

#include "game/core/app_state.h"

#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

namespace {

class SteamProfileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in the string itself, so pattern holds the real folder name
    // afterwards. The personal folder must be set before a test constructs a ProfileManager, which
    // makes its folders there.
    void SetUp() override {
        std::string pattern = testing::TempDir() + "steamprofile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern + "/";
        set_personal_folder(root_.c_str());
        // Remembered so that TearDown shuts the file manager down only if this test started it.
        startedFiles_ = !zv::FileManager::isInitialized();
        ASSERT_TRUE(zv::FileManager::_init());
    }
    void TearDown() override {
        // The connection and the two failure switches belong to the process, not to the module
        // object, so they are reset here or they would reach the next test.
        platform::SteamAPI_Shutdown();
        platform::steam_seam::setLeaderboardMissing(false);
        platform::steam_seam::setIoFailure(false);
        set_personal_folder("");
        if (startedFiles_) zv::FileManager::_shutdown();
        // With an error code, remove_all reports failure without throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Reads a whole file as raw bytes. A file that cannot be opened gives an empty vector, so
    // comparisons fail instead of crashing.
    std::vector<unsigned char> Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string root_;
    bool startedFiles_ = false;
};

}  // namespace

// With no connection the calls must do nothing and both id forms fall back to "1". Shutdown is the
// exception: it still reaches the library.
TEST_F(SteamProfileTest, UnconnectedModuleCallsOnlyShutdown) {
    ModuleSteam_c steam;
    std::string id;
    std::u16string wide_id;
    steam.getUserIdText(id);
    steam.getUserIdTextW(wide_id);
    EXPECT_EQ(id, "1");
    EXPECT_EQ(wide_id, u"1");
    steam.setAchievement("ACH_FIRST");
    steam.submitFinalGameScore(500);
    steam.Render();
    // Compares the running total, not a difference, so no search may have been counted before this
    // point.
    EXPECT_EQ(platform::steam_seam::findCalls(), 0);
    EXPECT_EQ(steam.leaderboardRequest, nullptr);
    EXPECT_EQ(steam.getCloudAvailable(), 0);
    EXPECT_EQ(steam.getCloudTotal(), 0);
    EXPECT_FALSE(steam.attach());
    // Without a leaderboard request the library is still shut down.
    const int before = platform::steam_seam::shutdownCalls();
    steam.Shutdown();
    EXPECT_EQ(platform::steam_seam::shutdownCalls(), before + 1);
}

TEST_F(SteamProfileTest, FinalScoresThroughTheLocalStore) {
    const std::string store = root_ + "steam.txt";
    // The store has to be connected before attach, which fails without it, as the test above
    // shows.
    ASSERT_TRUE(platform::steam_seam::connect(store, 76561198000000042ull));
    ModuleSteam_c steam;
    ASSERT_TRUE(steam.attach());
    std::string id;
    steam.getUserIdText(id);
    EXPECT_EQ(id, "76561198000000042");

    // Two scores before the board is found: one search, the second score
    // uploaded, keeping the best.
    steam.submitFinalGameScore(100);
    // The first search is still pending, so this score only replaces the 100 that waits for the
    // board.
    steam.submitFinalGameScore(250);
    EXPECT_EQ(platform::steam_seam::findCalls(), 1);
    EXPECT_EQ(platform::steam_seam::uploadCalls(), 0);  // results come only with the callbacks
    steam.Render();
    EXPECT_EQ(platform::steam_seam::uploadCalls(), 1);
    EXPECT_EQ(platform::steam_seam::lastUploadMethod(), 1);
    EXPECT_EQ(platform::steam_seam::lastUploadScore(), 250);
    std::int32_t best = 0;
    ASSERT_TRUE(platform::steam_seam::storedScore("Final Game Score", &best));
    EXPECT_EQ(best, 250);
    // A lower score starts a new search and does not replace the best.
    steam.submitFinalGameScore(200);
    // The earlier request was finished by Render, so this score searches again instead of joining
    // it.
    EXPECT_EQ(platform::steam_seam::findCalls(), 2);
    steam.Render();
    ASSERT_TRUE(platform::steam_seam::storedScore("Final Game Score", &best));
    // 200 was submitted after 250, yet the stored value stays the higher one.
    EXPECT_EQ(best, 250);

    // Not found, or an I/O failure: nothing is uploaded, the next score asks
    // again.
    for (const bool io : {false, true}) {
        // Just one failure is on in each pass: the first has the board missing, the second has the
        // I/O failing.
        platform::steam_seam::setLeaderboardMissing(!io);
        platform::steam_seam::setIoFailure(io);
        const int uploads = platform::steam_seam::uploadCalls();
        steam.submitFinalGameScore(900);
        steam.Render();
        EXPECT_EQ(platform::steam_seam::uploadCalls(), uploads) << io;
        // If the request stayed marked after a failure, later scores would wait for an answer that
        // never comes.
        EXPECT_FALSE(steam.leaderboardRequest->requested);
    }
    platform::steam_seam::setLeaderboardMissing(false);
    platform::steam_seam::setIoFailure(false);
    steam.setAchievement("ACH_FINISHED");

    // The store survives a restart.
    steam.Shutdown();
    EXPECT_EQ(steam.leaderboardRequest, nullptr);
    EXPECT_FALSE(platform::steam_seam::connected());
    // Connecting again with the same file and user id shows that score and achievement were
    // written to disk, not just held in memory.
    ASSERT_TRUE(platform::steam_seam::connect(store, 76561198000000042ull));
    ASSERT_TRUE(platform::steam_seam::storedScore("Final Game Score", &best));
    EXPECT_EQ(best, 250);
    bool achieved = false;
    ASSERT_NE(platform::SteamUserStats(), nullptr);
    EXPECT_TRUE(platform::SteamUserStats()->GetAchievement("ACH_FINISHED", &achieved));
    EXPECT_TRUE(achieved);
    // A store of another form is refused, not overwritten.
    platform::SteamAPI_Shutdown();
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // connect reads it. Its 14 characters and the newline make the 15 bytes checked below.
    std::ofstream(root_ + "other.txt") << "something else\n";
    EXPECT_FALSE(platform::steam_seam::connect(root_ + "other.txt", 1));
    EXPECT_EQ(Bytes(root_ + "other.txt").size(), 15u);
}

TEST_F(SteamProfileTest, ProfileFoldersFileAndSlots) {
    const std::string dir = root_ + "profiles/1/";
    {
        // The scope matters: each block ends its manager before the file is checked or replaced
        // and the next one is built.
        ProfileManager first;
        struct stat st {};
        EXPECT_EQ(::stat(dir.c_str(), &st), 0) << "first run makes profiles/1/";
        EXPECT_EQ(first.current_profile_dir(), first.profiles_root() + u"1/");
        for (std::uint32_t i = 0; i < ProfileManager::kSlots; ++i) EXPECT_EQ(first.get_slot(i).length, 0u);
        for (std::uint32_t i = 0; i < ProfileManager::kFlags; ++i) EXPECT_EQ(first.get_flag(i), 0);
        first.serialize();
    }
    // Tag 204, size 3, three 0 bytes; tag 205, size 32, sixteen 0 units.
    std::vector<unsigned char> expected = {204, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 205, 0, 0, 0, 32, 0, 0, 0};
    // The 19 bytes above are the 11 of the flags chunk and the 8-byte header of the slots chunk.
    // An empty slot is stored as its 2-byte terminator, so 16 slots add 32 bytes: 51 in all.
    expected.resize(51, 0);
    EXPECT_EQ(Bytes(dir + "profile.dat"), expected);

    // A 31-character slot round-trips; a longer record is cut to 31.
    {
        ProfileManager p;
        ProfileManager::slot_s full;
        // The letters wrap after z, so index 30 holds 'a' + 4 = 'e', which a shifted or shortened
        // string would not show at its end.
        for (int i = 0; i < 31; ++i) full.text[i] = static_cast<char16_t>(u'a' + i % 26);
        full.length = 31;
        p.set_slot(full, 3);
        ProfileManager::slot_s hero;
        const std::u16string name = u"hero2-3.png";
        std::copy(name.begin(), name.end(), hero.text);
        hero.length = static_cast<std::uint32_t>(name.size());
        // Slot 15 is the last one. The empty slots between 3 and 15 must be stored too, or this
        // text would come back in another slot.
        p.set_slot(hero, 15);
        p.serialize();
    }
    {
        ProfileManager p;
        EXPECT_EQ(p.get_slot(3).length, 31u);
        EXPECT_EQ(p.get_slot(3).text[30], u'a' + 30 % 26);
        EXPECT_EQ(std::u16string(p.get_slot(15).text), u"hero2-3.png");
    }

    // A foreign file: chunk 204 alone sets the flags and leaves the slots;
    // a 32-unit string leaves its slot and the next ones still read.
    auto chunk = [](std::vector<unsigned char>& out, std::uint32_t tag, const std::vector<unsigned char>& data) {
        // Tag and size are little-endian: 204 is written as CC 00 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(tag >> (8 * i)));
        const auto size = static_cast<std::uint32_t>(data.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(size >> (8 * i)));
        out.insert(out.end(), data.begin(), data.end());
    };
    {
        std::vector<unsigned char> file;
        chunk(file, 204, {1, 0, 1});
        // Opening the stream replaces the old file, so the texts saved above are gone and slot 3
        // must read as empty.
        std::ofstream(dir + "profile.dat", std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                                   static_cast<std::streamsize>(file.size()));
        ProfileManager p;
        EXPECT_EQ(p.get_flag(0), 1);
        EXPECT_EQ(p.get_flag(1), 0);
        EXPECT_EQ(p.get_flag(2), 1);
        EXPECT_EQ(p.get_slot(3).length, 0u);
    }
    {
        std::vector<unsigned char> strings;
        // 32 characters are one more than a slot takes. The reader must still walk to the
        // terminator, or slot 1 would start inside the x's.
        for (int i = 0; i < 32; ++i) strings.insert(strings.end(), {'x', 0});
        strings.insert(strings.end(), {0, 0});  // slot 0: 32 units, does not fit
        strings.insert(strings.end(), {'o', 0, 'k', 0, 0, 0});  // slot 1
        std::vector<unsigned char> file;
        // The chunk holds 66 + 6 = 72 bytes, texts for two slots only.
        chunk(file, 205, strings);
        std::ofstream(dir + "profile.dat", std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                                   static_cast<std::streamsize>(file.size()));
        ProfileManager p;
        EXPECT_EQ(p.get_slot(0).length, 0u);
        EXPECT_EQ(std::u16string(p.get_slot(1).text), u"ok");
    }
}

TEST_F(SteamProfileTest, ProfileThatCannotBeWrittenIsLogged) {
    struct Sink : zv::ILogTracer {
        std::vector<std::u16string> lines;
        // Keeps only the lines of the QXE channel, since other channels may log during the same
        // call.
        void write(const zv::LogRecord& r) override {
            if (r.channel != nullptr && std::u16string_view(r.channel) == u"QXE" && r.text != nullptr)
                lines.emplace_back(std::u16string(r.function) + u": " + r.text);
        }
    };
    zv::setLogLevel(zv::LOG_REPORT, u"QXE");
    ProfileManager p;
    ProfileManager::slot_s kept;
    kept.text[0] = u'k';
    kept.length = 1;
    p.set_slot(kept, 0);
    // The player's folder replaced by a file: the profile cannot open.
    std::filesystem::remove_all(root_ + "profiles/1");
    // A plain file where the folder should be makes the open fail whatever rights the test runs
    // with, which changed permissions would not do for root.
    std::ofstream(root_ + "profiles/1") << "in the way";
    // Constructed just before the call, so it collects only what serialize logs; existing is
    // enough for it to receive records.
    Sink sink;
    p.serialize();
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], u"ProfileManager::serialize: Failed to write-open profile file: " +
                                 p.current_profile_dir() + u"profile.dat");
    EXPECT_EQ(p.get_slot(0).length, 1u);  // the state in memory stays
}
