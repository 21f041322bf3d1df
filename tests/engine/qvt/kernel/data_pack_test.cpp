/*
 * Builds zip packs and loose files in a temporary folder, scans that folder into the file
 * registry, mounts the packs found there and checks which file ends up behind each name. The scan
 * has to come before the mount, because the packs to mount are looked for among the registered
 * files. The registry, the mounted collection, the data root and the core services are shared by
 * the whole process, so the fixture sets the root before each test and resets all four after it.
 * The last tests put game services in place to filter entries, record cache drops and locate the
 * session folder for language overlays.
 */
#include "engine/qvt/kernel/files/data_pack.h"

#include "engine/qvt/kernel/files/core_services.h"
#include "engine/qvt/kernel/files/file_lng.h"

#include "tests/engine/servlib/zip_fixture.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string content(File_c* f) {
    return f != nullptr && f->GetData() != nullptr ? std::string(static_cast<const char*>(f->GetData()), f->GetSize())
                                                   : std::string("<none>");
}

// Writes the low byte first whatever the host's byte order: u"a" becomes the bytes 61 00. No byte
// order mark is added; a caller that wants one puts it in front.
std::string utf16le(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// A game folder: the data root holds "data" with the game's packs and loose
// files, and "mods" with packs kept elsewhere.
class DataPacks : public ::testing::Test {
protected:
    void SetUp() override {
        FileSetDataRoot((root.path() + "/").c_str());
    }
    void TearDown() override {
        ReleaseDataPacks();
        FileRemoveAll();
        FileSetDataRoot(nullptr);
        SetCoreServices(nullptr);
    }
    // A larger ageSeconds makes an older pack: 3600 dates it one hour back.
    void pack(const std::string& path, std::initializer_list<std::pair<const char*, const char*>> entries,
              int ageSeconds = 0) {
        servlib_test::ZipBuilder zip;
        for (const auto& [name, data] : entries) zip.add(name, data);
        root.write(path, zip.bytes());
        // The time is set after the write, because writing the file would stamp it with the
        // current time again.
        const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(ageSeconds);
        std::filesystem::last_write_time(root.at(path), when);
    }
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
    // nothing mounted.
    void scanAndMount() {
        ASSERT_TRUE(FileScanDirectory(root.path().c_str(), true, false, &FileRegister));
        MountDataPacks();
    }
    // Lists "name:priority" in the collection's own order, so one comparison checks names,
    // priorities and order. No collection gives an empty list. A name without a separator is kept
    // whole, since npos + 1 wraps to 0.
    std::vector<std::string> mountedPacks() const {
        std::vector<std::string> names;
        servlib::pack_collection_c* packs = DataPackCollection();
        for (std::uint32_t i = 0; packs != nullptr && i < packs->pack_count(); ++i) {
            const std::string& n = packs->pack(i)->name();
            names.push_back(n.substr(n.find_last_of("/\\") + 1) + ":" + std::to_string(packs->pack(i)->priority()));
        }
        return names;
    }
    // Null means either that the name is not registered or that a loose file holds it, so a
    // non-null result also proves that the file comes from a pack.
    static VostrelFile_c* entry(const char* name) { return dynamic_cast<VostrelFile_c*>(FileFind(name)); }

    zvtest::TempFolder root;
};

TEST_F(DataPacks, MountsTheListedPacksByPriorityAndAge) {
    pack("data/data.qpk", {{"shared.txt", "from data"}, {"plain.txt", "plain"}}, 400);
    pack("data/patch_fix.qpk", {{"shared.txt", "from patch"}});
    pack("data/Models.QPK", {{"model.txt", "model"}}, 300);
    pack("data/mod_inside.qpk", {{"inside.txt", "x"}});
    pack("data/other.qpk", {{"other.txt", "x"}});
    pack("data/brann.hfs", {{"brann.txt", "b"}}, 200);
    pack("mods/mod_old.qpk", {{"mod.txt", "old"}}, 3600);
    pack("mods/mod_new.qpk", {{"mod.txt", "new"}}, 60);
    pack("mods/anything.qpk", {{"any.txt", "any"}}, 100);
    scanAndMount();

    EXPECT_EQ(mountedPacks(), (std::vector<std::string>{"patch_fix.qpk:2", "mod_new.qpk:1", "mod_old.qpk:1",
                                                         "anything.qpk:0", "brann.hfs:0", "models.qpk:0",
                                                         "data.qpk:0"}));
    // Both data.qpk and patch_fix.qpk hold this name; priority 2 beats 0.
    VostrelFile_c* shared = entry("shared.txt");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->GetPriority(), 2u);
    ASSERT_TRUE(shared->Load());
    EXPECT_EQ(content(shared), "from patch");
    // Both mod packs have priority 1, so the age decides: 60 seconds old wins over 3600.
    ASSERT_NE(entry("mod.txt"), nullptr);
    ASSERT_TRUE(entry("mod.txt")->Load());
    EXPECT_EQ(content(entry("mod.txt")), "new");
    EXPECT_EQ(FileFind("inside.txt"), nullptr) << "a mod_ pack inside the data folder is not mounted";
    // An unlisted name is mounted from "mods" (anything.qpk) but not from the data folder.
    EXPECT_EQ(FileFind("other.txt"), nullptr);
    EXPECT_NE(entry("brann.txt"), nullptr);
    EXPECT_NE(entry("any.txt"), nullptr);
}

TEST_F(DataPacks, LooseFilesAndEntriesOverrideAsTheFolderSays) {
    root.write("data/loose.txt", "loose in data");
    root.write("data/over.txt", "loose over");
    pack("data/data.qpk", {{"loose.txt", "packed"}});
    pack("mods/mod_a.qpk", {{"over.txt", "mod entry"}});
    scanAndMount();
    File_c* loose = FileFind("loose.txt");
    ASSERT_NE(loose, nullptr);
    // The failed cast shows that the loose file kept its name against the pack lying in the same
    // data folder.
    EXPECT_EQ(dynamic_cast<VostrelFile_c*>(loose), nullptr);
    ASSERT_NE(entry("over.txt"), nullptr) << "a pack kept elsewhere replaces a loose file of the data folder";
    ASSERT_TRUE(entry("over.txt")->Load());
    EXPECT_EQ(content(entry("over.txt")), "mod entry");
}

TEST_F(DataPacks, EntriesWithFoldersCaseAndHostilePaths) {
    servlib_test::HookCapture refusals;
    // Besides the good entry there are two that climb out with ".." and one that starts at the
    // root. "a/../../up.txt" goes down one level and up two. None of them may be registered, not
    // even by bare name.
    pack("data/data.qpk", {{"Folder/Sub/Upper.TXT", "0123456789"}, {"../evil.txt", "e"}, {"/abs.txt", "a"},
                           {"a/../../up.txt", "u"}});
    scanAndMount();
    VostrelFile_c* upper = entry("upper.txt");
    ASSERT_NE(upper, nullptr);
    EXPECT_STREQ(upper->GetName(), "upper.txt");
    // As if the archive were unpacked next to the pack file.
    const std::string dir = std::string(FileGetDirectory("data.qpk")) + "folder\\sub\\";
    EXPECT_STREQ(upper->GetDirectory(), dir.c_str());
    // The inner folder keeps the archive's letter case and only changes the separators, while the
    // directory above is lowered.
    EXPECT_EQ(std::string(upper->GetInnerFolder().c_str()), "Folder\\Sub\\");
    EXPECT_EQ(FileFind("evil.txt"), nullptr);
    EXPECT_EQ(FileFind("abs.txt"), nullptr);
    EXPECT_EQ(FileFind("up.txt"), nullptr);

    // A ranged read before the first load reports what arrived.
    EXPECT_EQ(upper->GetSize(), 0u);
    char bytes[16] = {};
    // The size goes in as the bytes wanted and comes back as the bytes read. The entry is
    // "0123456789", so four bytes from offset 3 are "3456".
    std::uint32_t size = 4;
    ASSERT_TRUE(upper->Read(3, bytes, size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(bytes, 4), "3456");
    size = 8;
    EXPECT_FALSE(upper->Read(6, bytes, size));
    EXPECT_EQ(size, 4u) << "only four bytes lie behind offset 6";
    // Offset 11 lies behind the end of the ten bytes, so even one byte fails.
    size = 1;
    EXPECT_FALSE(upper->Read(11, bytes, size));

    ASSERT_TRUE(upper->Load());
    EXPECT_EQ(upper->GetSize(), 10u);
    // Unloaded first, so that the stream is opened on a file without content in memory. From
    // offset 2 only 8 of the 16 bytes asked for are left.
    upper->Unload();
    FileStored_c* stream = upper->OpenStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Seek(2, 0));
    EXPECT_EQ(stream->Read(bytes, 1, 16), 8u);
    EXPECT_EQ(std::string(bytes, 8), "23456789");
    stream->Close();
}

TEST_F(DataPacks, RemountDropsVanishedPacksAndTheirEntries) {
    pack("mods/mod_a.qpk", {{"a.txt", "a"}});
    pack("mods/mod_b.qpk", {{"b.txt", "b"}});
    scanAndMount();
    ASSERT_NE(entry("b.txt"), nullptr);
    // Only the registration goes; the pack stays on disk, which is why it can be mounted by its
    // path further down.
    FileRemove(FileFind("mod_b.qpk"));
    MountDataPacks();
    EXPECT_EQ(mountedPacks(), (std::vector<std::string>{"mod_a.qpk:1"}));
    EXPECT_NE(entry("a.txt"), nullptr);
    EXPECT_EQ(FileFind("b.txt"), nullptr);

    bool seen = false;
    const std::string single = root.at("mods/mod_b.qpk");
    // The callback stands in for the registration, so b.txt is seen but not registered. The flag
    // keeps the answer for the last entry, which is enough for a pack of one.
    EXPECT_TRUE(MountPackFile(single.c_str(), [&](const char* path, servlib::pack_file_c*) {
        seen = std::string(path) == "b.txt";
        return true;
    }, 1));
    EXPECT_TRUE(seen);
    EXPECT_FALSE(MountPackFile(root.at("mods/none.qpk").c_str(), &RegisterPackEntry, 0));
}

// The game's services: an entry filter and a cache that records drops.
class GameCore : public ModuleCoreServices_c {
public:
    bool is_file_allowed(const char*, const char* entry) const override {
        return std::string(entry) != "secret.txt";
    }
    void drop_cached_file(const char* name) override { dropped.emplace_back(name); }
    // The folders are relative and use backslashes, and each kind other than the session folder
    // gives "data".
    std::string folder_path(int kind, bool trailing) const override {
        std::string p = kind == kSessionFolder ? "sessions\\one" : "data";
        return trailing ? p + "\\" : p;
    }
    std::vector<std::string> dropped;
};

// The drop list holds over.txt alone: its entry replaced a loose file, while secret.txt was
// filtered out and replaced nothing.
TEST_F(DataPacks, TheGameCoreFiltersAndUncaches) {
    GameCore core;
    SetCoreServices(&core);
    root.write("data/over.txt", "loose");
    pack("mods/mod_a.qpk", {{"secret.txt", "s"}, {"over.txt", "o"}});
    scanAndMount();
    EXPECT_EQ(FileFind("secret.txt"), nullptr);
    EXPECT_NE(entry("over.txt"), nullptr);
    EXPECT_EQ(core.dropped, (std::vector<std::string>{"over.txt"}));

    // The comparison ignores case, takes both separators and matches whole folder names, so
    // "database" is not inside "data".
    EXPECT_TRUE(CoreServices().path_in_folder((root.path() + "/DATA/x/y.qpk").c_str(), ModuleCoreServices_c::kDataFolder));
    EXPECT_FALSE(CoreServices().path_in_folder((root.path() + "/database/y.qpk").c_str(), ModuleCoreServices_c::kDataFolder));
    EXPECT_TRUE(CoreServices().path_in_folder((root.path() + "/sessions/one/a.lng").c_str(), ModuleCoreServices_c::kSessionFolder));
    // With null set, CoreServices() still answers, and its filter lets the entry through.
    SetCoreServices(nullptr);
    EXPECT_TRUE(CoreServices().is_file_allowed("x.qpk", "secret.txt"));
}

TEST_F(DataPacks, LanguageOverlayJoinsItsBase) {
    GameCore core;
    SetCoreServices(&core);
    root.write("data/texts.lng", "\xFF\xFE" + utf16le(u"a=1\r\nb=2\r\n"));
    root.write("sessions/one/texts.lng", "b=3\r\nc=4\r\n");
    const std::string dataDir = root.path() + "/data/", sessionDir = root.path() + "/sessions/one/";
    auto* base = new FileOnDisk_c(FilePathTableString(dataDir.c_str()), "texts.lng", 0, 0);
    auto* over = new FileOnDisk_c(FilePathTableString(sessionDir.c_str()), "TEXTS.LNG", 0, 0);

    // A refused Create leaves its arguments to the caller: over and base are used again below, and
    // notText lives on the stack.
    EXPECT_EQ(FileLNG_c::Create(over, nullptr), nullptr);
    FileOnDisk_c notText(nullptr, "texts.lngx", 0, 0);
    EXPECT_EQ(FileLNG_c::Create(&notText, base), nullptr);

    FileLNG_c* overlay = FileLNG_c::Create(over, base);
    ASSERT_NE(overlay, nullptr);
    EXPECT_STREQ(overlay->GetName(), "texts.lng");
    // This compares the pointers, so the overlay shares the very directory text of the overriding
    // file.
    EXPECT_EQ(overlay->GetDirectory(), over->GetDirectory());
    std::uint32_t size = 4;
    char buffer[8];
    EXPECT_FALSE(overlay->Read(0, buffer, size));
    EXPECT_EQ(overlay->OpenStream(), nullptr);
    ASSERT_TRUE(overlay->Load());
    // The base gives a=1 and b=2, the overlay b=3 and c=4: b is replaced in its place and c is
    // appended. The result is UTF-16 without the mark, although the overlay file is plain bytes.
    EXPECT_EQ(content(overlay), utf16le(u"a=1\r\nb=3\r\nc=4\r\n"));
    EXPECT_FALSE(base->IsLoaded());
    overlay->Unload();
    EXPECT_FALSE(overlay->IsLoaded());
    // Loading after an unload has to build the same merged text again.
    ASSERT_TRUE(overlay->Load());
    EXPECT_EQ(content(overlay), utf16le(u"a=1\r\nb=3\r\nc=4\r\n"));

    ASSERT_TRUE(FileRegister(overlay));
    // Removal takes the name out of the registry without putting the base back, deletes the
    // session file, keeps the base file and drops the cached name.
    const std::string path = RemoveLanguageOverlay(overlay, true);
    EXPECT_EQ(FileFind("texts.lng"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(root.at("sessions/one/texts.lng")));
    EXPECT_TRUE(std::filesystem::exists(root.at("data/texts.lng")));
    EXPECT_EQ(core.dropped, (std::vector<std::string>{"texts.lng"}));

    // An overriding file outside the session folder is never deleted.
    auto* base2 = new FileOnDisk_c(FilePathTableString(dataDir.c_str()), "texts.lng", 0, 0);
    auto* over2 = new FileOnDisk_c(FilePathTableString(dataDir.c_str()), "texts.lng", 0, 0);
    FileLNG_c* second = FileLNG_c::Create(over2, base2);
    // The name is free only because the first overlay was removed; a taken name would be refused.
    ASSERT_TRUE(FileRegister(second));
    RemoveLanguageOverlay(second, true);
    EXPECT_TRUE(std::filesystem::exists(root.at("data/texts.lng")));
}

}  // namespace
