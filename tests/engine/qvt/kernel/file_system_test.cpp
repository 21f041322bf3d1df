#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/files/file_stamp.h"
#include "engine/qvt/kernel/files/path.h"

#include "engine/zv/log.h"

#include "tests/engine/zv/log_capture.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/engine/zv/test_app.h"

#include "tests/engine/qvt/kernel/qxe_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace {

struct Seen {
    static std::vector<File_c*> opened, released;
    static std::vector<std::string> readErrors, changed;
    static int ready;
    static void clear() {
        opened.clear();
        released.clear();
        readErrors.clear();
        changed.clear();
        ready = 0;
    }
    static void onOpened(File_c* f) { opened.push_back(f); }
    static void onReleased(File_c* f) { released.push_back(f); }
    static void onReadError(const char* name) { readErrors.emplace_back(name); }
    static void onChanged(const char* name) { changed.emplace_back(name); }
    static void onReady() { ++ready; }
};
std::vector<File_c*> Seen::opened, Seen::released;
std::vector<std::string> Seen::readErrors, Seen::changed;
int Seen::ready = 0;

const std::string kLongName = std::string(66, 'L') + ".txt";  // 70 characters

// A data root with mixed-case folders and names, duplicates and files the
// module leaves out.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("Data/Textures/Stone.DDS", "stone-bytes");
        root.write("Data/Scripts/Main.LUA", "first main");
        root.write("Other/MAIN.lua", "second main");
        root.write("Data/Sounds/boom.wav", "boom");
        root.write("Data/Music/theme.ogg", "theme");
        root.write("Data/.DS_Store", "x");
        root.write("Data/Message.log", "x");
        root.write("Config.INI", "a=1");
        root.write(kLongName, "long");
        Seen::clear();
        FileOpenedCallbacks().Add(&Seen::onOpened);
        FileReleasedCallbacks().Add(&Seen::onReleased);
        FileReadErrorCallbacks().Add(&Seen::onReadError);
        FileChangedCallbacks().Add(&Seen::onChanged);
        FileRegistryReadyCallbacks().Add(&Seen::onReady);
        FileSetDataRoot((root.path() + "/").c_str());
    }
    void TearDown() override {
        if (ModuleFile_c::Instance()->IsInitialized()) ModuleFile_c::Instance()->Shutdown();
        FileOpenedCallbacks().Remove(&Seen::onOpened);
        FileReleasedCallbacks().Remove(&Seen::onReleased);
        FileReadErrorCallbacks().Remove(&Seen::onReadError);
        FileChangedCallbacks().Remove(&Seen::onChanged);
        FileRegistryReadyCallbacks().Remove(&Seen::onReady);
        FileSetDataRoot(nullptr);
    }

    void start() { ASSERT_TRUE(ModuleFile_c::Instance()->Initialize()); }

    std::string content(File_c* f) {
        return f != nullptr && f->GetData() != nullptr
                   ? std::string(static_cast<const char*>(f->GetData()), f->GetSize())
                   : std::string("<none>");
    }

    // The lower-case spelling of a folder under the root as the registry
    // keeps it: the root as given (its trailing separator dropped), then
    // backslashes.
    std::string dirOf(const std::string& sub) {
        std::string d;
        for (char c : root.path() + "\\") d += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char c : sub) d += c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return d;
    }

    zvtest::TempFolder root;
};

}  // namespace

TEST_F(FileSystemTest, ScanRegistersLowerCaseBareNames) {
    start();
    EXPECT_EQ(Seen::ready, 1);
    for (const char* name : {"stone.dds", "main.lua", "config.ini"}) EXPECT_TRUE(FileExists(name)) << name;
    for (const char* name : {"boom.wav", "theme.ogg", ".ds_store", "message.log"}) EXPECT_FALSE(FileExists(name)) << name;
    File_c* stone = FileFind("STONE.dds");
    ASSERT_NE(stone, nullptr);
    EXPECT_STREQ(stone->GetName(), "stone.dds");
    EXPECT_STREQ(stone->GetDirectory(), dirOf("Data/Textures/").c_str());
    EXPECT_EQ(stone->GetSize(), 11u);
    EXPECT_NE(stone->GetTime(), 0u);
    EXPECT_FALSE(stone->IsLoaded());
    EXPECT_STREQ(FileGetDirectory("Stone.DDS"), dirOf("Data/Textures/").c_str());
    EXPECT_EQ(FileGetDirectory("data\\textures\\stone.dds"), nullptr);  // no bare-name step here
    char16_t wide[260];
    ASSERT_TRUE(FileGetDirectoryW(u"STONE.DDS", wide));
    EXPECT_EQ(platform::toUtf8(wide), dirOf("Data/Textures/"));
    EXPECT_FALSE(FileGetDirectoryW(u"none.dds", wide));

    // A 70-character name is kept by its first 63 characters only.
    const std::string cut = [] {
        std::string s = kLongName.substr(0, 63);
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }();
    EXPECT_TRUE(FileExists(cut.c_str()));
    EXPECT_FALSE(FileExists(kLongName.c_str()));

    // The first of two same names met by the walk stays.
    File_c* main = FileOpenByName("Main.lua");
    EXPECT_EQ(content(main), "first main");
    FileClose(main);

    // A folder tree is scanned once.
    char rootText[256];
    FileGetDataRoot(rootText);
    EXPECT_EQ(std::string(rootText), root.path());
    EXPECT_FALSE(FileScanDirectory(rootText, true, false, &FileRegister));
    qxetest::Capture();
    EXPECT_FALSE(FileScanDirectory((root.path() + "/nowhere").c_str(), true, false, &FileRegister));
    EXPECT_EQ(qxetest::Captured(), "Path not found " + root.path() + "/nowhere\n");
}

TEST_F(FileSystemTest, OpenByNameWhateverTheCaseAndFolder) {
    start();
    for (const char* asked : {"stone.dds", "STONE.DDS", "textures\\Stone.dds", "c:\\elsewhere/stone.DDS"}) {
        File_c* f = FileOpenByName(asked);
        ASSERT_NE(f, nullptr) << asked;
        EXPECT_EQ(content(f), "stone-bytes");  // read from the real, mixed-case path
        FileClose(f);
    }
    EXPECT_EQ(FileOpenByName("missing.dds"), nullptr);
    EXPECT_EQ(FileOpenByName(nullptr), nullptr);
    EXPECT_EQ(Seen::opened.size(), 4u);

    // A registered file that cannot be read: a message, no callbacks.
    std::filesystem::remove(root.at("Config.INI"));
    Seen::clear();
    qxetest::Capture();
    EXPECT_EQ(FileOpenByName("Config.ini"), nullptr);
    EXPECT_EQ(qxetest::Captured(), "CAN'T OPEN FILE Config.ini\n");
    EXPECT_TRUE(Seen::opened.empty());
    // FileOpen runs the opened callbacks even when it fails.
    File_c* config = FileFind("config.ini");
    EXPECT_FALSE(FileOpen(config));
    EXPECT_EQ(Seen::opened, std::vector<File_c*>{config});
    EXPECT_TRUE(Seen::readErrors.empty());  // a file that does not open is no read error
}

TEST_F(FileSystemTest, OpenCountsLoadAndUnload) {
    start();
    File_c* f = FileOpenByName("stone.dds");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetAccessCount(), 1u);
    EXPECT_TRUE(FileOpen(f));
    EXPECT_EQ(f->GetOpenCount(), 2);
    EXPECT_EQ(f->GetAccessCount(), 1u);  // loaded once
    FileClose(f);
    EXPECT_TRUE(f->IsLoaded());
    FileClose(f);
    EXPECT_FALSE(f->IsLoaded());
    EXPECT_EQ(f->GetOpenCount(), 0);
    FileClose(f);  // one close too many changes nothing
    EXPECT_EQ(f->GetOpenCount(), 0);
    FileClose(nullptr);
    EXPECT_TRUE(FileExists("stone.dds"));  // closing never unregisters

    // Prefetching opens every file of an extension; unfetching lets go.
    qxetest::Capture();
    FilePrefetch(".dds");
    EXPECT_EQ(qxetest::Captured(), "FilePrefetch: processed (.dds) : 11 bytes in 1 files\n");
    EXPECT_TRUE(f->IsLoaded());
    qxetest::Capture();
    FileUnfetch(".dds");
    FilePrefetch(".DDS");  // the extension compares exactly
    EXPECT_EQ(qxetest::Captured(),
              "FileUnfetch: processed (.dds) : 1 files\nFilePrefetch: processed (.DDS) : 0 bytes in 0 files\n");
    EXPECT_FALSE(f->IsLoaded());

    f->Reload();  // not loaded: nothing happens
    EXPECT_FALSE(f->IsLoaded());
    ASSERT_TRUE(FileOpen(f));
    root.write("Data/Textures/Stone.DDS", "changed");
    f->Reload();
    EXPECT_EQ(content(f), "changed");
    FileClose(f);
}

TEST_F(FileSystemTest, LoadsStayWithinTheBufferGiven) {
    start();
    File_c* f = FileFind("stone.dds");
    ASSERT_NE(f, nullptr);
    std::vector<char> buffer(f->GetSize());
    // Every byte arrives, and the answer is still false: the file holds no
    // content of its own.
    EXPECT_FALSE(f->Load(buffer.data(), static_cast<std::uint32_t>(buffer.size())));
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), "stone-bytes");
    EXPECT_FALSE(f->IsLoaded());
    EXPECT_TRUE(Seen::readErrors.empty());

    // The file grew after the caller sized its buffer: nothing is written
    // past the buffer, and the load fails.
    root.write("Data/Textures/Stone.DDS", "stone-bytes, and many more bytes than before");
    auto exact = std::make_unique<char[]>(buffer.size());
    EXPECT_FALSE(f->Load(exact.get(), static_cast<std::uint32_t>(buffer.size())));
    EXPECT_EQ(Seen::readErrors, std::vector<std::string>{"stone.dds"});

    // Without a buffer the file keeps what it read.
    EXPECT_TRUE(f->Load());
    EXPECT_EQ(content(f), "stone-bytes, and many more bytes than before");
    char small[4];
    EXPECT_FALSE(f->Load(small, sizeof small));  // loaded, but does not fit
    char large[64];
    EXPECT_TRUE(f->Load(large, sizeof large));
    f->Unload();
}

TEST_F(FileSystemTest, RangedReadsAndStreams) {
    start();
    File_c* f = FileFind("stone.dds");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    std::uint32_t size = 5;
    ASSERT_TRUE(f->Read(6, buf, size));
    EXPECT_EQ(std::string(buf, 5), "bytes");
    size = 10;
    EXPECT_FALSE(f->Read(6, buf, size));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(Seen::readErrors, std::vector<std::string>{"stone.dds"});
    size = 0;
    EXPECT_TRUE(f->Read(100, nullptr, size));

    FileStored_c* s = FileOpenStreamByName("Textures/STONE.dds");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(f->GetOpenCount(), 1);  // the stream holds the file
    EXPECT_EQ(s->Read(buf, 1, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "stone");
    EXPECT_EQ(s->Tell(), 5);
    EXPECT_TRUE(s->Seek(-5, 2));
    EXPECT_EQ(s->Read(buf, 5, 2), 5u);
    EXPECT_TRUE(s->AtEnd());
    EXPECT_TRUE(s->Seek(1, 0));
    EXPECT_TRUE(s->Seek(2, 1));
    EXPECT_EQ(s->Tell(), 3);
    EXPECT_FALSE(s->Seek(-10, 0));
    EXPECT_FALSE(s->AtEnd());
    const std::uint32_t accesses = f->GetAccessCount();
    s->Close();  // destroys the stream
    EXPECT_EQ(f->GetAccessCount(), accesses + 1);
    EXPECT_EQ(f->GetOpenCount(), 0);
    EXPECT_EQ(FileOpenStreamByName("missing.dds"), nullptr);

    std::filesystem::remove(root.at("Data/Textures/Stone.DDS"));
    Seen::clear();
    EXPECT_EQ(FileOpenStreamByName("stone.dds"), nullptr);
    EXPECT_EQ(Seen::readErrors, std::vector<std::string>{"stone.dds"});
    EXPECT_EQ(f->GetOpenCount(), 0);
}

TEST_F(FileSystemTest, SingleFilesRemovalAndFolders) {
    start();
    zvtest::TempFolder other;
    other.write("Saves/Player.CFG", "cfg");
    ASSERT_TRUE(FileAddOneFile((other.path() + "\\saves\\player.cfg").c_str()));
    ASSERT_TRUE(FileAddOneFile((other.path() + "\\saves\\PLAYER.cfg").c_str()));  // already there: fine
    File_c* cfg = FileOpenByName("player.cfg");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(content(cfg), "cfg");
    FileClose(cfg);
    other.write("Saves/Other.cfg", "o");
    ASSERT_TRUE(FileAddOneFileW(platform::toUtf16(other.path() + "/Saves/./Other.CFG").c_str()));
    EXPECT_TRUE(FileExists("other.cfg"));

    File_c* found[8];
    const std::string textures = dirOf("Data/Textures/");
    ASSERT_EQ(FileFindInDirectory(textures.c_str(), found, 8), 1u);
    EXPECT_STREQ(found[0]->GetName(), "stone.dds");
    EXPECT_EQ(FileFindInDirectory(dirOf("Data/").c_str(), found, 1), 1u);  // capped

    // Removing a folder: a file nobody holds goes; a held one lives on,
    // unregistered, until its holder lets go.
    File_c* main = FileOpenByName("main.lua");
    ASSERT_NE(main, nullptr);
    FileOpen(main);
    Seen::released.clear();
    ASSERT_TRUE(FileRemovePath(dirOf("Data").c_str()));
    EXPECT_FALSE(FileExists("stone.dds"));
    EXPECT_FALSE(FileExists("main.lua"));
    EXPECT_TRUE(FileExists("config.ini"));
    EXPECT_EQ(Seen::released.size(), 1u);  // the stone texture
    EXPECT_EQ(main->GetOpenCount(), 1);
    char path[256];
    main->GetFullPath(path);  // its folder's text is still there
    EXPECT_EQ(std::string(path), dirOf("Data/Scripts/") + "main.lua");
    FileClose(main);  // now it goes
    EXPECT_EQ(Seen::released.size(), 2u);
    EXPECT_FALSE(FileRemovePath(dirOf("Data").c_str()));
    // The folder can be scanned again now that it left the path table.
    EXPECT_TRUE(FileScanDirectory((root.path() + "/Data").c_str(), true, false, &FileRegister));
    EXPECT_TRUE(FileExists("stone.dds"));

    File_c* config = FileFind("config.ini");
    Seen::released.clear();
    FileRemove(config);
    EXPECT_EQ(Seen::released.size(), 2u);  // by FileRemove, then by the destructor
    EXPECT_FALSE(FileExists("config.ini"));
    EXPECT_TRUE(FileIsDirectory(root.path().c_str()));
    EXPECT_FALSE(FileIsDirectory(root.at("Config.INI").c_str()));
}

TEST_F(FileSystemTest, FurtherFoldersRunTheReadyCallbacksAgain) {
    start();
    zvtest::TempFolder session;
    session.write("Session/Quest.LUA", "q");
    session.write("Session/Data/Stone.dds", "other stone");
    ASSERT_TRUE(FileRegisterFolder((session.path() + "/Session").c_str()));
    EXPECT_EQ(Seen::ready, 2);
    EXPECT_TRUE(FileExists("quest.lua"));
    File_c* stone = FileOpenByName("stone.dds");
    EXPECT_EQ(content(stone), "stone-bytes");  // the data root's file was first
    FileClose(stone);
    EXPECT_FALSE(FileRegisterFolder((session.path() + "/Session").c_str()));  // scanned once
    EXPECT_EQ(Seen::ready, 3);
}

TEST_F(FileSystemTest, RegistrationKeepsTheFirstName) {
    start();
    auto* duplicate = new FileOnDisk_c(nullptr, "Stone.dds", 0, 0);
    EXPECT_STREQ(duplicate->GetName(), "stone.dds");
    EXPECT_FALSE(FileRegister(duplicate));
    EXPECT_STREQ(duplicate->GetName(), "");  // the caller destroys it
    delete duplicate;
    auto* fresh = new FileOnDisk_c(nullptr, "fresh.bin", 0, 0);
    EXPECT_TRUE(FileRegister(fresh));
    EXPECT_EQ(FileFind("fresh.bin"), fresh);
    // A removed name can be registered again.
    FileRemove(fresh);
    auto* again = new FileOnDisk_c(nullptr, "fresh.bin", 0, 0);
    EXPECT_TRUE(FileRegister(again));
    EXPECT_EQ(FileFind("fresh.bin"), again);
}

TEST_F(FileSystemTest, MissingDataRootFailsTheModule) {
    FileSetDataRoot((root.path() + "/absent").c_str());
    qxetest::Capture();
    EXPECT_FALSE(ModuleFile_c::Instance()->Initialize());
    EXPECT_EQ(qxetest::Captured(), "Path not found " + root.path() + "/absent\n" +
                                       "Path with GameData not found: " + root.path() + "/absent\n");
    EXPECT_FALSE(ModuleFile_c::Instance()->IsInitialized());
    EXPECT_EQ(Seen::ready, 0);

    // The module is a Module_c that starts after the log module.
    Module_c* const* deps = ModuleFile_c::Instance()->Dependencies();
    ASSERT_NE(deps, nullptr);
    EXPECT_EQ(deps[0], ModuleLog_c::Instance());
    EXPECT_EQ(deps[1], nullptr);
    EXPECT_STREQ(ModuleFile_c::Instance()->GetName(), "ModuleFile_c");
}

TEST_F(FileSystemTest, RestartedModuleScansAgain) {
    start();
    ModuleFile_c::Instance()->Shutdown();
    EXPECT_FALSE(FileExists("stone.dds"));
    Seen::clear();
    start();
    EXPECT_TRUE(FileExists("stone.dds"));
    EXPECT_FALSE(FileExists("boom.wav"));
    EXPECT_EQ(Seen::ready, 1);
}

TEST_F(FileSystemTest, ExcludedFoldersHaveALimit) {
    zvtest::TestApp app;
    zvtest::CaptureTracer log;
    zv::setLogLevel(zv::LOG_DEBUG, nullptr);
    start();  // a module shut down lists its folders afresh
    ModuleFile_c::Instance()->Shutdown();
    for (int i = 0; i < 70; ++i) fsExcludePath(platform::toUtf16("x\\f" + std::to_string(i)).c_str());
    EXPECT_EQ(log.count(u"reached maximum of excluded paths"), 6);  // 64 fit
    start();  // the module's own two no longer fit either
    EXPECT_EQ(log.count(u"reached maximum of excluded paths"), 8);
    EXPECT_TRUE(FileExists("boom.wav"));
    zv::setLogLevel(zv::LOG_REPORT, nullptr);
}

TEST_F(FileSystemTest, TrackerReportsChangedRegisteredFiles) {
    start();
    FileTrackerPoll();  // not tracking: nothing
    FileTrackChanges(root.path().c_str());
    FileTrackerSetIgnored(".INI .tmp");  // compared exactly with the name on disk
    root.write("Data/Textures/Stone.DDS", "new stone");
    root.write("Config.INI", "b=2");
    root.write("Data/unregistered.txt", "x");  // not registered
    ModuleFile_c::Instance()->Render();        // the per-frame step polls
    // A rewrite may come as more than one change of the same file.
    const auto names = [] { return std::set<std::string>(Seen::changed.begin(), Seen::changed.end()); };
    EXPECT_EQ(names(), std::set<std::string>{"Stone.DDS"});
    Seen::changed.clear();
    root.write("Data/Scripts/Main.LUA", "edited");
    FileTrackerPoll();
    EXPECT_EQ(names(), std::set<std::string>{"Main.LUA"});
    FileTrackerStop();
    Seen::changed.clear();
    root.write("Data/Scripts/Main.LUA", "again");
    FileTrackerPoll();
    EXPECT_TRUE(Seen::changed.empty());
    qxetest::Capture();
    FileTrackChanges((root.path() + "/absent").c_str());
    EXPECT_EQ(qxetest::Captured(),
              "FileTrackChanges - Can't open directory \"" + root.path() + "/absent\" handle...\n");
}

TEST_F(FileSystemTest, DeclarationsDigest) {
    start();
    auto hex = [](const std::uint8_t* d) {
        std::string s;
        char b[3];
        for (int i = 0; i < 20; ++i) {
            std::snprintf(b, sizeof b, "%02x", d[i]);
            s += b;
        }
        return s;
    };
    // At start-up no folder is written with forward slashes: the digest of
    // nothing.
    EXPECT_EQ(hex(FileGetDeclarationsDigest()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    auto* b = new FileOnDisk_c("x/declarations/", "b.csv", 10, 0);
    auto* a = new FileOnDisk_c(nullptr, "a.CSV", 3, 0);
    ASSERT_TRUE(FileRegister(b));
    ASSERT_TRUE(FileRegister(a));
    FileDeclarationsDigest(false);  // only b lies in a declarations folder
    const std::string onlyB = hex(FileGetDeclarationsDigest());
    EXPECT_NE(onlyB, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    FileDeclarationsDigest(true);  // names in byte order, each with its size
    EXPECT_EQ(hex(FileGetDeclarationsDigest()), "61ac81105ff9aa87f5ea184bda17639f57abe75a");
}

TEST_F(FileSystemTest, AFolderPathTooLongIsReportedOnceWithItsTree) {
    // 300 characters below the data folder: the first level fits, the second not.
    const std::string outer(150, 'o');
    const std::string inner(150, 'I');
    root.write("Data/" + outer + "/" + inner + "/deeper/Lost.txt", "lost");
    root.write("Data/" + outer + "/Kept.txt", "kept");
    qxetest::Capture();
    start();
    const std::string log = qxetest::Captured();
    const std::string line = "Folder path too long, skipped with its contents: ";
    const std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "one report: " << log;
    const std::size_t end = log.find('\n', at);
    const std::string named = log.substr(at + line.size(), end - at - line.size());
    EXPECT_EQ(named, dirOf("Data/" + outer + "/") + inner);
    EXPECT_TRUE(FileExists("kept.txt"));
    EXPECT_FALSE(FileExists("lost.txt"));
}

TEST_F(FileSystemTest, AFullPathOverTheLimitIsNotOpened) {
    // A directory and name of 255 characters open; one more fails with a
    // report and reads nothing.
    for (const std::size_t total : {std::size_t{255}, std::size_t{256}}) {
        const std::size_t folder = total - root.path().size() - std::strlen("/") - std::strlen("/f.txt");
        const std::string relative = std::string(folder, 'd');
        root.write(relative + "/f.txt", "fits");
        const std::string directory = root.path() + "/" + relative + "/";
        ASSERT_EQ(directory.size() + 5, total);
        FileOnDisk_c file(directory.c_str(), "f.txt", 0, 0);
        qxetest::Capture();
        const bool loaded = file.Load();
        const std::string log = qxetest::Captured();
        if (total == 255) {
            EXPECT_TRUE(loaded);
            EXPECT_EQ(content(&file), "fits");
            EXPECT_EQ(log, "");
        } else {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(file.GetData(), nullptr);
            EXPECT_EQ(log, "Path too long to open (256 characters, at most 255): " + directory + "f.txt\n");
            char buffer[8] = {};
            std::uint32_t size = sizeof buffer;
            EXPECT_FALSE(file.Read(0, buffer, size));
            EXPECT_EQ(std::string(buffer), "");
        }
    }
}

// The walk that steps from one filled slot to the next meets exactly the
// files a visit of every slot meets, in the same order, after registrations
// and removals.
TEST_F(FileSystemTest, TheSlotWalkMeetsEveryRegisteredFileInSlotOrder) {
    start();
    std::vector<File_c*> extra;
    for (int i = 0; i < 300; ++i) {
        auto* file = new FileOnDisk_c(nullptr, ("walk_" + std::to_string(i * 37) + ".txt").c_str(), 0, 0);
        ASSERT_TRUE(FileRegister(file));
        extra.push_back(file);
    }
    for (std::size_t i = 0; i < extra.size(); i += 3) FileRemove(extra[i]);
    FileRemove(FileFind("stone.dds"));
    std::vector<File_c*> everySlot;
    for (std::uint32_t i = 0; i < FileTableSlotCount(); ++i)
        if (File_c* file = FileTableSlot(i)) everySlot.push_back(file);
    std::vector<File_c*> stepped;
    for (std::uint32_t i = FileTableNextSlot(0); i < FileTableSlotCount(); i = FileTableNextSlot(i + 1))
        if (File_c* file = FileTableSlot(i)) stepped.push_back(file);
    EXPECT_EQ(everySlot.size(), 200u + 3u);  // main.lua, config.ini and the long name stay
    EXPECT_EQ(stepped, everySlot);
    EXPECT_EQ(FileTableNextSlot(FileTableSlotCount()), FileTableSlotCount());
}

// Names are looked up by the bare name of the asked text, lowered, and when
// opening also by the whole lowered text; the text counts up to its 259th
// character, as a path does.
TEST_F(FileSystemTest, LookUpsTakeTheBareNameThenTheWholeText) {
    const char* directory = FilePathTableString(dirOf("").c_str());
    ASSERT_NE(directory, nullptr);
    auto* whole = new FileOnDisk_c(directory, "Data\\Textures\\Stone.DDS", 0, 0);
    ASSERT_TRUE(FileRegister(whole));
    auto* bare = new FileOnDisk_c(directory, "Config.INI", 0, 0);
    ASSERT_TRUE(FileRegister(bare));
    const std::string far = std::string(300, 'x') + "\\config.ini";
    const std::string cutJustAfter = std::string(249, 'x') + "/Config.ini";  // 260 characters: the cut drops the 'i'
    const std::string cutJustWithin = std::string(248, 'x') + "/Config.ini";
    struct Case {
        std::string asked;
        File_c* found;   // FileFind
        File_c* opened;  // FileOpenByName
    };
    const Case cases[] = {
        {"config.ini", bare, bare},
        {"C:\\Games\\CONFIG.ini", bare, bare},
        {"a/b\\Config.Ini", bare, bare},
        {"DATA\\textures\\STONE.dds", nullptr, whole},
        {"data/textures/stone.dds", nullptr, nullptr},  // the whole text keeps its separators
        {"stone.dds", nullptr, nullptr},
        {far, nullptr, nullptr},
        {cutJustAfter, nullptr, nullptr},
        {cutJustWithin, bare, bare},
        {"", nullptr, nullptr},
        {"config.ini\\", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileFind(c.asked.c_str()), c.found) << c.asked;
        EXPECT_EQ(FileExists(c.asked.c_str()), c.found != nullptr) << c.asked;
        File_c* opened = FileOpenByName(c.asked.c_str());
        EXPECT_EQ(opened, c.opened) << c.asked;
        if (opened != nullptr) {
            EXPECT_EQ(content(opened), opened == whole ? "stone-bytes" : "a=1");
            FileClose(opened);
        }
    }
    FileRemoveAll();
}

// Names of every length around the word size, in any case, with separators
// anywhere (and bytes above ASCII, which are no letters): a look-up finds
// the file that lowering the text letter by letter and taking what follows
// its last separator names, as a plain reading of the rule gives it.
TEST_F(FileSystemTest, LookUpsOfMixedTextsAgreeWithALetterByLetterReading) {
    const char* directory = FilePathTableString(dirOf("").c_str());
    ASSERT_NE(directory, nullptr);
    const std::string alphabet = "abcXYZ./\\_0@[`{\xC1\xE1";
    std::uint32_t seed = 71;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const auto lowered = [](const std::string& text) {
        std::string out = text.substr(0, 259);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    const auto bare = [](const std::string& text) {
        const std::size_t slash = text.find_last_of("\\/");
        return slash == std::string::npos ? text : text.substr(slash + 1);
    };
    std::vector<std::string> asked;
    for (int i = 0; i < 600; ++i) {
        std::string text;
        const std::uint32_t n = next(40);
        for (std::uint32_t k = 0; k < n; ++k) text += alphabet[next(static_cast<std::uint32_t>(alphabet.size()))];
        asked.push_back(text);
    }
    // Every third text's bare name is registered (lower case, as registration keeps it).
    std::map<std::string, File_c*> registered;
    for (std::size_t i = 0; i < asked.size(); i += 3) {
        const std::string key = bare(lowered(asked[i]));
        if (key.empty() || key.size() >= File_c::kNameSize || registered.count(key) != 0) continue;
        auto* file = new FileOnDisk_c(directory, key.c_str(), 0, 0);
        ASSERT_TRUE(FileRegister(file)) << key;
        registered[key] = file;
    }
    for (const std::string& text : asked) {
        const auto it = registered.find(bare(lowered(text)));
        EXPECT_EQ(FileFind(text.c_str()), it != registered.end() ? it->second : nullptr) << text;
    }
    FileRemoveAll();
}

// A replacement leaves the registry as removing the registered file and
// registering the new one would: the same files in the same slot order,
// the old file released and destroyed, the new one found. Run twice over
// the same registrations, once each way, with removed slots on the probe
// sequences so that a new file may land before its old slot.
TEST_F(FileSystemTest, AReplacementLeavesTheRegistryAsARemovalAndARegistrationWould) {
    struct Step {
        int replaced;      // index of the registered file
        const char* name;  // the new file's name; null: the same name
    };
    const Step steps[] = {{4, nullptr}, {5, nullptr}, {7, nullptr}, {298, nullptr}, {13, "walk_other.txt"},
                          {100, nullptr}, {101, "walk_0.txt"}, {200, nullptr}};
    const auto run = [&](bool replacing) {
        FileRemoveAll();
        std::vector<File_c*> files;
        for (int i = 0; i < 300; ++i) {
            auto* file = new FileOnDisk_c(nullptr, ("walk_" + std::to_string(i * 37) + ".txt").c_str(), 0, 0);
            EXPECT_TRUE(FileRegister(file));
            files.push_back(file);
        }
        for (std::size_t i = 0; i < files.size(); i += 3) FileRemove(files[i]);
        Seen::released.clear();
        std::vector<bool> taken;
        for (const Step& step : steps) {
            File_c* old = files[static_cast<std::size_t>(step.replaced)];
            const std::string name = step.name != nullptr ? step.name : old->GetName();
            auto* fresh = new FileOnDisk_c(nullptr, name.c_str(), 0, 0);
            bool registered;
            if (replacing) {
                registered = FileReplace(old, fresh);
            } else {
                FileRemove(old);
                registered = FileRegister(fresh);
            }
            if (!registered) delete fresh;  // taken name: the caller's to destroy
            taken.push_back(registered);
            if (registered) {
                EXPECT_EQ(FileFind(name.c_str()), fresh) << name;
            }
        }
        std::vector<std::string> walk;
        for (std::uint32_t i = FileTableNextSlot(0); i < FileTableSlotCount(); i = FileTableNextSlot(i + 1))
            if (File_c* file = FileTableSlot(i)) walk.push_back(std::to_string(i) + ":" + file->GetName());
        // Each replaced file was released (once by name, once as destroyed).
        EXPECT_EQ(Seen::released.size(), 2 * std::size(steps));
        FileRemoveAll();
        return std::make_pair(walk, taken);
    };
    const auto removedAndRegistered = run(false);
    const auto replaced = run(true);
    EXPECT_EQ(replaced.first, removedAndRegistered.first);
    EXPECT_EQ(replaced.second, removedAndRegistered.second);
    // "walk_0.txt" was removed first, so its name is free again.
    EXPECT_EQ(replaced.second, (std::vector<bool>{true, true, true, true, true, true, true, true}));
}

// A replacement given the place an earlier look-up found leaves the registry
// as removing and registering would, also when the registry changed between
// the look-up and the replacement (the place is then checked again), and
// when the place is that of another file.
TEST_F(FileSystemTest, AReplacementAtAFoundPlaceLeavesTheRegistryAsARemovalAndARegistrationWould) {
    enum class Between { nothing, registerOther, reRegisterSame, removeOther, placeOfOther };
    struct Step {
        int replaced;      // index of the registered file
        const char* name;  // the new file's name; null: the same name
        Between between;   // what happens between the look-up and the replacement
    };
    const Step steps[] = {
        {4, nullptr, Between::nothing},           {5, nullptr, Between::registerOther},
        {8, nullptr, Between::reRegisterSame},    {296, nullptr, Between::removeOther},
        {13, "walk_other.txt", Between::nothing}, {100, nullptr, Between::placeOfOther},
        {101, "walk_0.txt", Between::nothing},    {200, nullptr, Between::nothing},
        {203, nullptr, Between::nothing},          {206, nullptr, Between::reRegisterSame},
    };
    const auto run = [&](bool replacing) {
        FileRemoveAll();
        std::vector<File_c*> files;
        for (int i = 0; i < 300; ++i) {
            auto* file = new FileOnDisk_c(nullptr, ("walk_" + std::to_string(i * 37) + ".txt").c_str(), 0, 0);
            EXPECT_TRUE(FileRegister(file));
            files.push_back(file);
        }
        for (std::size_t i = 0; i < files.size(); i += 3) {
            FileRemove(files[i]);
            files[i] = nullptr;
        }
        std::vector<bool> taken;
        int extra = 0;
        for (const Step& step : steps) {
            File_c* old = files[static_cast<std::size_t>(step.replaced)];
            const std::string name = step.name != nullptr ? step.name : old->GetName();
            FileRegistryPlace place;
            EXPECT_EQ(FileFind(old->GetName(), &place), old);
            File_c*& before = files[static_cast<std::size_t>(step.replaced - 1)];
            switch (step.between) {
            case Between::nothing:
                break;
            case Between::registerOther: {
                auto* other = new FileOnDisk_c(nullptr, ("extra_" + std::to_string(extra++) + ".txt").c_str(), 0, 0);
                EXPECT_TRUE(FileRegister(other));
                break;
            }
            case Between::reRegisterSame:
                // Out and in again: it comes back at the first free slot of
                // its sequence, which may no longer be the place found.
                FileRemove(before);
                before = nullptr;
                FileUnregister(old);
                EXPECT_TRUE(FileRegister(old));
                break;
            case Between::removeOther:
                FileRemove(before);
                before = nullptr;
                break;
            case Between::placeOfOther:
                EXPECT_NE(FileFind(files[static_cast<std::size_t>(step.replaced + 1)]->GetName(), &place), nullptr);
                break;
            }
            auto* fresh = new FileOnDisk_c(nullptr, name.c_str(), 0, 0);
            bool registered;
            if (replacing) {
                registered = FileReplace(old, fresh, place);
            } else {
                FileRemove(old);
                registered = FileRegister(fresh);
            }
            if (!registered) delete fresh;  // taken name: the caller's to destroy
            files[static_cast<std::size_t>(step.replaced)] = registered ? fresh : nullptr;
            taken.push_back(registered);
            if (registered) {
                EXPECT_EQ(FileFind(name.c_str()), fresh) << name;
            }
        }
        std::vector<std::string> walk;
        for (std::uint32_t i = FileTableNextSlot(0); i < FileTableSlotCount(); i = FileTableNextSlot(i + 1))
            if (File_c* file = FileTableSlot(i)) walk.push_back(std::to_string(i) + ":" + file->GetName());
        FileRemoveAll();
        return std::make_pair(walk, taken);
    };
    const auto removedAndRegistered = run(false);
    const auto replaced = run(true);
    EXPECT_EQ(replaced.first, removedAndRegistered.first);
    EXPECT_EQ(replaced.second, removedAndRegistered.second);
}

// A look-up that finds nothing gives no place; one that finds a file by its
// bare name gives the place of that file.
TEST_F(FileSystemTest, ALookUpGivesThePlaceOfTheFileItFinds) {
    FileRemoveAll();
    FileRegistryPlace place;
    place.slot = &place;  // an earlier value goes
    EXPECT_EQ(FileFind("absent.txt", &place), nullptr);
    EXPECT_EQ(place.slot, nullptr);
    auto* file = new FileOnDisk_c(nullptr, "present.txt", 0, 0);
    ASSERT_TRUE(FileRegister(file));
    EXPECT_EQ(FileFind("Folder\\PRESENT.txt", &place), file);
    ASSERT_NE(place.slot, nullptr);
    auto* fresh = new FileOnDisk_c(nullptr, "present.txt", 0, 0);
    EXPECT_TRUE(FileReplace(file, fresh, place));
    EXPECT_EQ(FileFind("present.txt"), fresh);
    FileRemoveAll();
}

// A whole read gives the bytes an open gives, and leaves the file loaded,
// held and counted as it was before, whoever listens to opens.
TEST_F(FileSystemTest, AWholeReadGivesTheBytesOfAnOpenAndLeavesTheFileAsItWas) {
    root.write("Data/Empty.txt", "");
    start();
    struct Case {
        const char* name;
        bool held;       // open before the read
        bool listening;  // an opened callback listed
        bool gone;       // deleted from disk after the scan
        const char* bytes;  // null: no bytes
    };
    const Case cases[] = {
        {"stone.dds", false, false, false, "stone-bytes"},
        {"stone.dds", false, true, false, "stone-bytes"},
        {"stone.dds", true, false, false, "stone-bytes"},
        {"stone.dds", true, true, false, "stone-bytes"},
        {"empty.txt", false, false, false, ""},
        {"empty.txt", false, true, false, ""},
        {"config.ini", false, false, true, nullptr},
        {"config.ini", false, true, true, nullptr},
    };
    std::vector<std::uint8_t> bytes{'x'};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.held ? " held" : "") + (c.listening ? " listening" : "") +
                     (c.gone ? " gone" : ""));
        File_c* f = FileFind(c.name);
        ASSERT_NE(f, nullptr);
        if (c.gone) std::filesystem::remove(root.path() + "/Config.INI");
        if (c.held) {
            ASSERT_TRUE(FileOpen(f));
        }
        if (!c.listening) FileOpenedCallbacks().Remove(&Seen::onOpened);
        Seen::clear();
        const std::uint32_t accesses = f->GetAccessCount();
        const bool read = FileReadWhole(f, bytes);
        if (!c.listening) FileOpenedCallbacks().Add(&Seen::onOpened);
        EXPECT_EQ(read, c.bytes != nullptr);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes != nullptr ? c.bytes : "");
        EXPECT_EQ(f->IsLoaded(), c.held);
        EXPECT_EQ(f->GetOpenCount(), c.held ? 1 : 0);
        EXPECT_EQ(f->GetAccessCount(), accesses + (c.held || c.gone ? 0u : 1u));
        EXPECT_EQ(Seen::opened, c.listening && !c.gone ? std::vector<File_c*>{f} : std::vector<File_c*>{});
        EXPECT_EQ(Seen::readErrors, std::vector<std::string>{});  // a file that does not open reads nothing
        if (c.held) FileClose(f);
        if (c.gone) root.write("Config.INI", "a=1");
    }
}

// The registry's stamp moves with every change of what is registered (a
// registration, a removal, a replacement, a folder or everything removed, a
// tracked file reported changed) and stays while files are only found,
// opened and closed, or a registration or replacement is refused.
TEST_F(FileSystemTest, RegistryStampMovesWithEveryChangeOfTheRegisteredFiles) {
    start();
    struct step_s {
        const char* what;
        std::function<void()> run;
        bool moves;
    };
    const std::vector<step_s> steps = {
        {"found, opened and closed",
         [] {
             File_c* file = FileOpenByName("stone.dds");
             ASSERT_NE(file, nullptr);
             FileClose(file);
             EXPECT_NE(FileFind("main.lua"), nullptr);
         },
         false},
        {"a file registered", [] { EXPECT_TRUE(FileRegister(new FileOnDisk_c(nullptr, "extra.txt", 0, 0))); }, true},
        {"a taken name refused",
         [] {
             auto* twin = new FileOnDisk_c(nullptr, "extra.txt", 0, 0);
             EXPECT_FALSE(FileRegister(twin));
             delete twin;
         },
         false},
        {"a file replaced",
         [] { EXPECT_TRUE(FileReplace(FileFind("extra.txt"), new FileOnDisk_c(nullptr, "extra.txt", 0, 0))); },
         true},
        {"a file replaced where a look-up found it",
         [] {
             FileRegistryPlace place;
             File_c* found = FileFind("extra.txt", &place);
             ASSERT_NE(found, nullptr);
             EXPECT_TRUE(FileReplace(found, new FileOnDisk_c(nullptr, "extra.txt", 0, 0), place));
         },
         true},
        {"a file removed", [] { FileRemove(FileFind("extra.txt")); }, true},
        {"a registered file added by path again",
         [this] { EXPECT_TRUE(FileAddOneFile((root.path() + "/Config.INI").c_str())); }, false},
        {"a new file added by path",
         [this] {
             root.write("Fresh.txt", "fresh");
             EXPECT_TRUE(FileAddOneFile((root.path() + "/Fresh.txt").c_str()));
         },
         true},
        {"a tracked file changed",
         [this] {
             Seen::changed.clear();
             FileTrackChanges(root.path().c_str());
             root.write("Data/Textures/Stone.DDS", "changed stone");
             FileTrackerPoll();
             FileTrackerStop();
             EXPECT_FALSE(Seen::changed.empty());
         },
         true},
        {"a folder removed", [this] { EXPECT_TRUE(FileRemovePath(dirOf("Data").c_str())); }, true},
        {"everything removed", [] { FileRemoveAll(); }, true},
    };
    for (const step_s& step : steps) {
        SCOPED_TRACE(step.what);
        const std::uint64_t before = FileRegistryStamp();
        step.run();
        EXPECT_EQ(FileRegistryStamp() != before, step.moves);
    }
}
