/*
 * Exercises the save manager against real files in a temporary folder: writing, listing,
 * overwriting, removing and moving saves to a remote store. Save folders are named by time, so the
 * fixture runs on a virtual clock and put() moves it one second on after each save, which keeps
 * names distinct and the order known. The atomic-write tests snapshot the files, then break a
 * later write at a numbered step, by an error or by killing a forked child, and check that the
 * earlier saves are unchanged and still listed. Fault hook, remote store, personal folder and
 * clock are process-wide settings, so TearDown puts them back.
 */
#include <iconv.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/servlib/files/path.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/app_state.h"
#include "game/core/settings.h"
#include "game/session/save_manager.h"
#include "platform/win/clock.h"
#include "tests/engine/zv/temp_folder.h"

namespace {

// Builds a minimal "info" record. Its session decides which campaign a save is listed under, and
// its version shows up in the listed entry.
std::string savetest_info(const char* session, std::int32_t version) {
    servlib::storage_folder_c info;
    info.add(new servlib::storage_str_c("session", servlib::str_c(session)));
    info.add(new servlib::storage_int_c("version", version));
    servlib::stream_output_memory_c<256> out;
    info.save(out, 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// Gives the expected bytes of a "name" file independently of the code under test. Naming the byte
// order in "UTF-16LE" keeps iconv from writing a byte order mark.
std::string savetest_utf16le(const std::string& utf8) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    // More than enough room: a byte of UTF-8 never becomes more than two bytes of UTF-16.
    std::string in = utf8, out(utf8.size() * 4 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv counts ol down as it writes, so what is left of it is the unused tail.
    out.resize(out.size() - ol);
    return out;
}

// Every file of every folder under the root, by relative path.
std::map<std::string, std::string> savetest_snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    // With an error code, a root that cannot be opened gives an empty map instead of an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
        // Folders are skipped, so an empty one leaves no trace in a snapshot; tests that care
        // about leftover folders look at the disk themselves.
        if (!e.is_regular_file()) continue;
        std::FILE* f = std::fopen(e.path().c_str(), "rb");
        std::string bytes;
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
        // Keys look like "auto/data", a form that expect_previous_intact relies on.
        files[std::filesystem::relative(e.path(), root).string()] = bytes;
    }
    return files;
}

class SaveManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::useVirtualClock(true);
        // A fixed starting time gives the time-based folder names the same values in each run.
        platform::setVirtualLocalTime(platform::SYSTEMTIME{2026, 12, 0, 13, 20, 0, 0, 0});
        std::snprintf(app.session, sizeof app.session, "base");
        set_personal_folder((folder.path() + "/").c_str());
        // Saves land under the app's session, here "base", whatever campaign their info record
        // names.
        root = folder.path() + "/$save/base/";
    }
    void TearDown() override {
        // Cleared so that a fault set by one test cannot break the saves that the next one
        // prepares.
        set_save_fault_hook(nullptr);
        // A registered store is a local object of its test, so the pointer must not stay in use
        // afterwards.
        set_remote_storage(nullptr);
        set_personal_folder("");
        platform::useVirtualClock(false);
    }
    static void advance_seconds(int s) { platform::advanceVirtualClock(std::uint64_t(s) * 1'000'000'000ull); }

    // A save written through the manager; the data says which one it is.
    std::unique_ptr<save_entry_c> put(bool quick, bool is_auto, const std::string& data,
                                      const char* session = "base") {
        // Writes one save and returns its entry, whose time and folder name the tests then use.
        // The data doubles as its label, and since the name is made by widening each char, it has
        // to be ASCII.
        auto e = std::make_unique<save_entry_c>();
        e->quick = quick;
        e->is_auto = is_auto;
        e->name = u"Save " + std::u16string(data.begin(), data.end());
        const std::string info = savetest_info(session, 303);
        EXPECT_TRUE(e->write(data.size(), data.data(), 4, "\1\2\3\4", info.size(), info.data())) << data;
        // Folder names count in seconds; without this step two saves of the same kind could get
        // the same folder.
        advance_seconds(1);
        return e;
    }
    // Folder names in the order the manager lists them. The null session asks for the current
    // campaign.
    std::vector<std::string> listed_folders(bool with_auto = true, bool with_quick = true) {
        save_list_t list;
        Savemanager::Instance().list_saves(list, nullptr, with_auto, with_quick);
        std::vector<std::string> names;
        for (const auto& e : list) names.push_back(e->folder_name8());
        return names;
    }

    zvtest::TempFolder folder;
    app_config_c app;
    std::string root;
};

TEST_F(SaveManagerTest, FoldersNamesAndListOrder) {
    auto normal = put(false, false, "normal");
    auto quick = put(true, false, "quick");
    auto later = put(false, false, "later");
    auto automatic = put(false, true, "auto");
    // A normal save's folder is the bare time, a quick one has "quick" in front of it, and the
    // automatic one has a fixed name without a time.
    const std::string t0 = std::to_string(normal->time);
    EXPECT_EQ(normal->folder_name(), std::u16string(t0.begin(), t0.end()));
    EXPECT_EQ(quick->folder_name8(), "quick" + std::to_string(quick->time));
    EXPECT_EQ(automatic->folder_name8(), "auto");

    // "name" is the raw UTF-16LE of the display name, nothing around it.
    save_entry_c named;
    named.name = u"Привет, мир";
    ASSERT_TRUE(named.write(1, "x", 4, "abcd", 0, ""));
    EXPECT_EQ(folder.read("$save/base/" + named.folder_name8() + "/name"), savetest_utf16le("Привет, мир"));
    // Removed again so that it does not show up in the list checked below.
    ASSERT_TRUE(named.remove());

    // A quick save with no number lists with time 0, yet before "auto".
    std::filesystem::copy(root + quick->folder_name8(), root + "quick");
    save_list_t list;
    // The return value is 4 although five entries are filled in, the last of them "auto"; it is
    // not the size of the list.
    EXPECT_EQ(Savemanager::Instance().list_saves(list, nullptr, true, true), 4u);
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e->folder_name8());
    EXPECT_EQ(names, (std::vector<std::string>{later->folder_name8(), quick->folder_name8(), normal->folder_name8(),
                                               "quick", "auto"}));
    EXPECT_EQ(list[3]->time, 0);
    EXPECT_EQ(list[0]->name, u"Save later");
    EXPECT_EQ(list[0]->version, 303);
    EXPECT_EQ(list[0]->data_size, 5u);

    // Without quick saves the unnumbered "quick" folder goes too, so the name decides, not the
    // presence of a time.
    EXPECT_EQ(listed_folders(false, false), (std::vector<std::string>{later->folder_name8(), normal->folder_name8()}));
    // The automatic save is replaced in place.
    put(false, true, "auto two");
    save_list_t autos;
    Savemanager::Instance().list_saves(autos, nullptr, true, false);
    // The automatic save comes last in the list, so back() is the one just replaced. Its size is
    // taken from the entry, and the read then has to give the new text in full.
    std::string data(autos.back()->data_size, '\0');
    ASSERT_TRUE(autos.back()->read_data(data.data(), data.size()));
    EXPECT_EQ(data, "auto two");
}

TEST_F(SaveManagerTest, QuickSlotsKeepTheTwoNewestAndTheNew) {
    std::vector<std::string> quick;
    for (int i = 0; i < 4; ++i) quick.push_back(put(true, false, "q" + std::to_string(i))->folder_name8());
    auto normal = put(false, false, "normal");
    // Of the four quick saves q0 to q3, the slot leaves q2 and q3. Normal saves do not count
    // towards the limit and are not touched.
    auto slot = Savemanager::Instance().make_quick_slot();
    EXPECT_TRUE(slot->quick);
    EXPECT_EQ(slot->name, u"quick");
    ASSERT_TRUE(slot->write(3, "new", 0, "", 0, ""));
    std::vector<std::string> on_disk;
    // Read from the disk because the new slot has no info record and would be absent from the
    // manager's list. The iterator's order is unspecified, hence the sorting of both sides.
    for (const auto& e : std::filesystem::directory_iterator(root)) on_disk.push_back(e.path().filename());
    std::sort(on_disk.begin(), on_disk.end());
    std::vector<std::string> want = {quick[2], quick[3], slot->folder_name8(), normal->folder_name8()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(on_disk, want);

    auto newest = Savemanager::Instance().find_quick_slot();
    ASSERT_TRUE(newest);  // the new one has no info: quick[3] is the newest listed
    EXPECT_EQ(newest->folder_name8(), quick[3]);
}

TEST_F(SaveManagerTest, OtherCampaignsAreCountedButNotListed) {
    put(false, false, "mine");
    put(false, false, "theirs", "addon/dragons");
    EXPECT_EQ(listed_folders().size(), 1u);
    // Counting goes by the folders under "base" and ignores the campaign in the info record, so it
    // gives 2 where the list shows 1.
    EXPECT_EQ(Savemanager::Instance().count_saves("base", ""), 2u);
    save_list_t list;
    Savemanager::Instance().list_saves(list, "addon/dragons", true, true);
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(SaveManagerTest, RemoveSkipsAMissingFileStopsAtOneItCannotDeleteAndReadsStopAtTheBuffer) {
    auto e = put(false, false, "0123456789");
    const std::string path = root + e->folder_name8() + "/";
    // An entry built from the time of an existing save picks up its sizes from the disk.
    save_entry_c listed(e->time, false, false, false);
    EXPECT_EQ(listed.data_size, 10u);
    char small[4] = {};
    std::uint32_t got = 0;
    // A buffer smaller than the file is no error: 4 of the 10 bytes are read and the count reports
    // it.
    EXPECT_TRUE(listed.read_data(small, sizeof small, &got));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(small, 4), "0123");

    // A damaged save (its "crc" gone) still deletes whole.
    std::filesystem::remove(path + "crc");
    save_entry_c damaged(e->time, false, false, false);
    // A missing file has its own size value, distinct from an empty file, and reading it fails.
    EXPECT_EQ(damaged.crc_size, save_entry_c::kMissing);
    EXPECT_FALSE(damaged.read_crc(small, sizeof small));
    EXPECT_TRUE(damaged.remove());
    EXPECT_FALSE(std::filesystem::exists(path));

    // A file that cannot be deleted stops the removal there.
    auto kept = put(false, false, "0123456789");
    const std::string kept_path = root + kept->folder_name8() + "/";
    std::filesystem::remove(kept_path + "crc");
    // A non-empty folder in place of the "crc" file cannot be deleted as a file, which gives a
    // failure that does not depend on permissions.
    std::filesystem::create_directories(kept_path + "crc/inside");
    EXPECT_FALSE(kept->remove());
    // These checks fix the order of removal: "name" and "data" go before "crc", and "info" comes
    // after it, so it is still there when the removal stops.
    EXPECT_FALSE(std::filesystem::exists(kept_path + "name"));
    EXPECT_FALSE(std::filesystem::exists(kept_path + "data"));
    EXPECT_TRUE(std::filesystem::exists(kept_path + "info"));
    EXPECT_TRUE(std::filesystem::is_directory(kept_path));
}

TEST_F(SaveManagerTest, DamagedSavesAreListedFlaggedOnlyWhenAskedForAndOtherCampaignsNever) {
    auto good = put(false, false, "good");
    auto garbled = put(false, false, "garbled");
    auto no_data = put(false, false, "no data");
    auto other = put(false, false, "other", "alpha");
    {
        std::ofstream info(root + garbled->folder_name8() + "/info", std::ios::binary | std::ios::trunc);
        // The file exists but does not parse, a different case from the missing "data" below.
        info << "not a record";
    }
    std::filesystem::remove(root + no_data->folder_name8() + "/data");

    // As before: an unreadable "info" hides the save, a missing "data" does not.
    EXPECT_EQ(listed_folders(), (std::vector<std::string>{no_data->folder_name8(), good->folder_name8()}));

    save_list_t list;
    // The last argument asks for damaged saves as well. Four folders exist, but the one from
    // "alpha" stays out, leaving 3.
    EXPECT_EQ(Savemanager::Instance().list_saves(list, nullptr, true, true, true), 3u);
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& e : list) seen.emplace_back(e->folder_name8(), e->damaged);
    // Damaged saves keep their place in the order, newest first, instead of being moved to one
    // end.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                        {no_data->folder_name8(), true}, {garbled->folder_name8(), true}, {good->folder_name8(), false}}));
    // With no readable info there is no version, and -1 says so.
    EXPECT_EQ(list[1]->version, -1);
    // A copy keeps the flag.
    EXPECT_TRUE(save_entry_c(*list[0]).damaged);
}

TEST_F(SaveManagerTest, OverwriteWritesTheCopyBeforeRemovingTheOld) {
    auto old = put(false, false, "old");
    // The copy starts out with the old save's time; put() has since moved the clock on, so writing
    // it gives a new folder instead of reusing the old one.
    save_entry_c copy(*old);
    const std::string info = savetest_info("base", 303);
    ASSERT_TRUE(Savemanager::Instance().overwrite(*old, copy, 3, "new", 0, "", info.size(), info.data()));
    EXPECT_EQ(listed_folders(), (std::vector<std::string>{copy.folder_name8()}));

    advance_seconds(5);
    save_entry_c second(copy);
    // The hook is called with the name of each step and returns 0 to go on or an errno value to
    // make that step fail. Only the rename fails here, after the new files have been written.
    set_save_fault_hook([](const char* step, const char*, std::uint64_t) { return std::string(step) == "rename" ? ENOSPC : 0; });
    EXPECT_FALSE(Savemanager::Instance().overwrite(copy, second, 3, "bad", 0, "", info.size(), info.data()));
    set_save_fault_hook(nullptr);
    // The failed attempt leaves the old save listed and adds nothing beside it.
    EXPECT_EQ(listed_folders(), (std::vector<std::string>{copy.folder_name8()}));
}

// ---- atomic writes ------------------------------------------------------------------------

int g_savetest_calls = 0;
// At -1 no call number matches, so the hook merely counts steps.
int g_savetest_fail_at = -1;
int g_savetest_errno = EIO;
bool g_savetest_kill = false;

// Numbers the steps of a write from 0 and breaks the chosen one, by returning an error or by
// killing the process. SIGKILL cannot be caught, so no cleanup code runs, as in a real crash.
int savetest_fault(const char*, const char*, std::uint64_t) {
    const int call = g_savetest_calls++;
    if (call != g_savetest_fail_at) return 0;
    if (g_savetest_kill) ::kill(::getpid(), SIGKILL);
    return g_savetest_errno;
}

class AtomicSaveTest : public SaveManagerTest {
protected:
    void SetUp() override {
        SaveManagerTest::SetUp();
        normal = put(false, false, "normal");
        quick = put(true, false, "quick");
        automatic = put(false, true, "auto");
        // Taken after all three saves are written; every later check compares against it, and a
        // test that adds saves of its own has to take it again.
        before = savetest_snapshot(root);
        big.assign(200 * 1024, 'x');  // several write chunks: faults mid-file
        g_savetest_calls = 0;
        g_savetest_fail_at = -1;
        g_savetest_kill = false;
    }
    // The earlier saves list and read back as they were; nothing else lists
    // but a complete new save.
    void expect_previous_intact(const char* what) {
        const auto after = savetest_snapshot(root);
        for (const auto& [file, bytes] : before) {
            // Writing the automatic save replaces "auto", so its files may differ from the
            // snapshot, but only once its data is the complete new text. A partly written one is
            // not excused and fails the comparison below.
            if (file.rfind("auto/", 0) == 0 && after.count("auto/data") && after.at("auto/data") == big) continue;
            ASSERT_TRUE(after.count(file)) << what << ": lost " << file;
            EXPECT_EQ(after.at(file), bytes) << what << ": changed " << file;
        }
        const auto names = listed_folders();
        for (const std::string& n : {normal->folder_name8(), quick->folder_name8(), std::string("auto")})
            EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << what << ": " << n << " not listed";
        save_list_t list;
        Savemanager::Instance().list_saves(list, nullptr, true, true);
        // Each listed save must hold one of the four known texts in full, so a truncated new save
        // that got listed is caught here.
        for (const auto& e : list) {
            ASSERT_NE(e->data_size, save_entry_c::kMissing) << what;
            std::string data(e->data_size, '\0');
            ASSERT_TRUE(e->read_data(data.data(), data.size())) << what;
            EXPECT_TRUE(data == "normal" || data == "quick" || data == "auto" || data == big) << what;
        }
    }
    // A normal save gets a new folder from the clock, while an automatic one replaces "auto"; the
    // two modes end their write differently.
    bool write_new(bool is_auto) {
        save_entry_c e;
        e.is_auto = is_auto;
        const std::string info = savetest_info("base", 303);
        return e.write(big.size(), big.data(), 4, "crc!", info.size(), info.data());
    }

    std::unique_ptr<save_entry_c> normal, quick, automatic;
    std::map<std::string, std::string> before;
    std::string big;
};

TEST_F(AtomicSaveTest, AFaultAtAnyStepLeavesThePreviousSaves) {
    set_save_fault_hook(&savetest_fault);
    ASSERT_TRUE(write_new(true));  // counts the steps of one whole write
    const int steps = g_savetest_calls;
    // Guards against a hook that is hardly called, which would make the loop below pass without
    // testing much.
    ASSERT_GT(steps, 10);
    // "auto" now holds the large data, so the snapshot from SetUp no longer fits.
    before = savetest_snapshot(root);
    for (bool is_auto : {false, true})
        for (int k = 0; k < steps; ++k) {
            g_savetest_calls = 0;
            g_savetest_fail_at = k;
            // Alternates between a full disk and an I/O error, so both kinds are spread over the
            // steps.
            g_savetest_errno = k % 2 ? ENOSPC : EIO;
            const bool ok = write_new(is_auto);
            const std::string what = std::string(is_auto ? "auto" : "normal") + " step " + std::to_string(k);
            // More than k calls means the fault was reached, and then the write must report
            // failure. If a write has fewer steps than the one counted, step k never comes and
            // success is allowed.
            EXPECT_FALSE(ok && g_savetest_calls > k) << what;
            expect_previous_intact(what.c_str());
            // No temporary folder stays behind a reported failure.
            for (const auto& e : std::filesystem::directory_iterator(root))
                EXPECT_NE(e.path().filename().string()[0], '.') << what;
            // Gives the next normal save a folder of its own, as an attempt whose fault was not
            // reached leaves a complete save behind.
            advance_seconds(1);
        }
}

TEST_F(AtomicSaveTest, AChildKilledMidSaveLeavesThePreviousSaves) {
    int steps = 0;
    {
        set_save_fault_hook(&savetest_fault);
        ASSERT_TRUE(write_new(false));
        steps = g_savetest_calls;
        // The parent needs no faults for its own checks; each child installs the hook for itself.
        set_save_fault_hook(nullptr);
        advance_seconds(1);
        before = savetest_snapshot(root);
    }
    // Every third step is enough here and keeps the number of forks down.
    for (int k = 0; k < steps; k += 3) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child works on its own copy of these globals, so the parent's values do not
            // change, while both see the same files.
            g_savetest_calls = 0;
            g_savetest_fail_at = k;
            g_savetest_kill = true;
            set_save_fault_hook(&savetest_fault);
            write_new(true);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit would mean that step k was never reached and nothing was tested.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << k;
        // The parent looks at the disk just as the killed child left it.
        expect_previous_intact(("killed at step " + std::to_string(k)).c_str());
    }
    // The next save clears what the killed ones left.
    advance_seconds(1);
    // A killed process cannot tidy up, so leftover temporary folders are allowed until this write;
    // after it no name beginning with a dot may remain.
    ASSERT_TRUE(write_new(false));
    for (const auto& e : std::filesystem::directory_iterator(root))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(AtomicSaveTest, AFileSizeLimitFailsTheWriteCleanly) {
    // The limit is set in a child because it applies to the whole process and, with the hard limit
    // lowered too, might not be raised again.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 64 KB against 200 KB of data, so the write breaks off partway. With SIGXFSZ ignored the
        // system call returns an error, where the signal would otherwise end the process.
        rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(write_new(false) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child's exit code is inverted on purpose: 0 means that the write failed as it should, 1
    // that it claimed success.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
    expect_previous_intact("file size limit");
    for (const auto& e : std::filesystem::directory_iterator(root))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// ---- remote store -------------------------------------------------------------------------

class memory_store_c final : public remote_storage_c {
public:
    // The whole store is one ordered map from name to bytes, so an index follows the order of
    // names and may shift when a file is added or removed.
    std::uint32_t file_count() const override { return static_cast<std::uint32_t>(files.size()); }
    std::string file_name(std::uint32_t index) const override {
        auto it = files.begin();
        std::advance(it, index);
        return it->first;
    }
    std::int64_t file_size(const std::string& name) const override {
        auto it = files.find(name);
        // -1 tells a missing file from an empty one, which has size 0.
        return it == files.end() ? -1 : static_cast<std::int64_t>(it->second.size());
    }
    // Copies from the start of the file, at most capacity bytes, and returns how many; a missing
    // file gives 0, the same as an empty one.
    std::uint32_t read(const std::string& name, void* buffer, std::uint32_t capacity) const override {
        auto it = files.find(name);
        if (it == files.end()) return 0;
        const std::uint32_t n = std::min<std::uint32_t>(capacity, it->second.size());
        std::memcpy(buffer, it->second.data(), n);
        return n;
    }
    bool write(const std::string& name, const void* data, std::uint32_t size) override {
        // Replaces the whole content, creating the file if the name is new.
        files[name].assign(static_cast<const char*>(data), size);
        return true;
    }
    bool remove(const std::string& name) override { return files.erase(name) != 0; }
    // Names are flat strings with slashes in them; the store has no folders of its own. Public so
    // that a test can look inside.
    std::map<std::string, std::string> files;
};

TEST_F(SaveManagerTest, RemoteSavesListMoveAndCount) {
    memory_store_c store;
    set_remote_storage(&store);
    // The save is written to the disk even with a store registered; it takes the explicit move
    // below to send it there.
    auto local = put(false, false, "local");
    ASSERT_TRUE(local->move_to_remote());
    // Moving deletes the local folder, so the save exists in one place and is listed once.
    EXPECT_FALSE(std::filesystem::exists(root + local->folder_name8()));
    EXPECT_EQ(store.files.count("base/" + local->folder_name8() + "/data"), 1u);
    save_list_t list;
    // Remote saves appear in the same list as local ones, with their name read back from the
    // store.
    ASSERT_EQ(Savemanager::Instance().list_saves(list, nullptr, true, true), 1u);
    EXPECT_TRUE(list[0]->remote);
    EXPECT_EQ(list[0]->name, u"Save local");
    EXPECT_EQ(Savemanager::Instance().count_saves("base", ""), 1u);
    // Removing a remote entry deletes its files from the store; an empty map shows that none is
    // left behind.
    ASSERT_TRUE(list[0]->remove());
    EXPECT_TRUE(store.files.empty());
}

}  // namespace
