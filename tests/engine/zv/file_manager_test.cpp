/*
 * Runs FileManager and its drives against real files in a temporary folder. The fixture points the
 * application's three standard folders at subfolders of that folder, turns on debug logging and
 * initialises the manager; TearDown shuts it down again. Tests reach a drive through
 * FileManager::getDrive(), which also rewrites the given path to its translated form, and then use
 * either the drive or the manager's own calls. Results are checked on disk through the TempFolder
 * and in the captured log records. The lifecycle test does without the fixture because it has to
 * start with the manager uninitialised.
 */
#include "engine/servlib/servlib.h"
#include "engine/zv/drive.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/library_log.h"
#include "engine/zv/memory.h"
#include "engine/zv/stream.h"
#include "engine/zv/stream_find.h"

#include "log_capture.h"
#include "temp_folder.h"
#include "test_app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace zv;
using zvtest::TempFolder;

namespace {

// Copies by explicit length, so a comparison covers the whole stored path.
std::u16string str(const FilePath& p) { return std::u16string(p.c_str(), p.length()); }

// Members are destroyed in reverse order: the log sink goes first, then the application, and the
// temporary folder last, after TearDown has stopped the manager.
class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders have to exist on disk, since tests write into them and one changes into
        // Docs.
        for (const char* sub : {"Exe", "Docs", "Settings"}) std::filesystem::create_directories(dir.at(sub));
        app.exeFolder.assign(dir.wide("Exe").c_str());
        app.documentsFolder.assign(dir.wide("Docs").c_str());
        app.localAppDataFolder.assign(dir.wide("Settings").c_str());
        // Lets reports of low severity reach the capture sink too. The level outlives the test, so
        // TearDown puts LOG_REPORT back.
        setLogLevel(LOG_DEBUG, nullptr);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(FileManager::_init());
    }
    void TearDown() override {
        FileManager::_shutdown();
        setLogLevel(LOG_REPORT, nullptr);
    }

    // The path after translation, or "<none>" when no drive serves it.
    std::u16string translated(const char16_t* path) {
        // getDrive() changes its argument in place, so it gets a local copy, and the path is read
        // back after the call.
        FilePath p(path);
        return FileManager::getDrive(p) != nullptr ? str(p) : u"<none>";
    }

    TempFolder dir;
    zvtest::TestApp app;
    zvtest::CaptureTracer log;
};

}  // namespace

TEST_F(FileManagerTest, PrefixesNameTheStandardFolders) {
    const std::u16string exe = dir.wide("Exe");
    // The prefix is replaced by the folder and the rest is kept as written, including the kind of
    // separator, as the "set:/" case shows.
    EXPECT_EQ(translated(u"exe:\\data\\x.txt"), exe + u"\\data\\x.txt");
    EXPECT_EQ(translated(u"exe:"), exe);
    EXPECT_EQ(translated(u"doc:\\save.sav"), dir.wide("Docs") + u"\\save.sav");
    EXPECT_EQ(translated(u"set:/app.ini"), dir.wide("Settings") + u"/app.ini");
    // The system's temporary path already ends in a separator, so the expected text adds just
    // "t.bin"; a second separator would fail the comparison.
    char16_t temp[260];
    platform::GetTempPathW(260, temp);
    EXPECT_EQ(translated(u"tmp:\\t.bin"), std::u16string(temp) + u"t.bin");
    // Prefixes are case-sensitive, and an unknown one is no path at all.
    EXPECT_EQ(translated(u"EXE:\\x.txt"), u"<none>");
    EXPECT_EQ(translated(u"abc:\\x.txt"), u"<none>");
    EXPECT_EQ(translated(u"exe:x"), u"<none>");  // the prefix must end the path or meet a separator

    dir.write("Exe/data/x.txt", "x");
    // FILE_NOT_FOUND means a drive was found but the file is missing; FILE_NO_DRIVE means that the
    // path could not be matched to a drive at all.
    EXPECT_EQ(FileManager::fileExists(u"exe:\\data\\x.txt"), FILE_OK);
    EXPECT_EQ(FileManager::fileExists(u"exe:\\data\\y.txt"), FILE_NOT_FOUND);
    EXPECT_EQ(FileManager::fileExists(u"EXE:\\data\\x.txt"), FILE_NO_DRIVE);

    // "cwd:" is the current directory, whatever separator follows it.
    char here[4096];
    // The current directory belongs to the whole process, so it is saved here and restored below.
    // The checks in between are EXPECTs, which lets the restoring call run even if one of them
    // fails.
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(dir.at("Docs").c_str()), 0);
    EXPECT_EQ(translated(u"cwd:\\notes.txt"), platform::toUtf16(dir.at("Docs")) + u"/notes.txt");
    // A relative path is joined to the current directory with '/', while the backslash inside it
    // stays: "sub\f.txt" ends up as "/sub\f.txt" after the Docs path.
    FilePath relative(u"sub\\f.txt");
    EXPECT_TRUE(FileManager::resolvePath(relative));
    EXPECT_EQ(str(relative), platform::toUtf16(dir.at("Docs")) + u"/sub\\f.txt");
    ASSERT_EQ(::chdir(here), 0);
    FilePath empty;
    // An empty path is not resolved to the current directory but refused.
    EXPECT_FALSE(FileManager::resolvePath(empty));
}

TEST_F(FileManagerTest, DrivesByLetter) {
    FilePath root(u"C:\\");
    // The cast gives access to letter() and type(), and checks that a letter path is served by
    // this family of drives.
    auto* c = dynamic_cast<DriveWin32Common*>(FileManager::getDrive(root));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->letter(), u'C');
    EXPECT_EQ(c->type(), platform::DRIVE_FIXED);
    EXPECT_EQ(str(FilePath(c->getRootPath().c_str())), u"C:\\");
    std::uint64_t total = 0, free = 0;
    EXPECT_EQ(c->getTotalSpace(total), FILE_OK);
    EXPECT_EQ(c->getFreeSpace(free), FILE_OK);
    EXPECT_GT(total, 0u);
    // Real disk figures vary, so just their relation is checked.
    EXPECT_LE(free, total);
    EXPECT_EQ(c->sendCommand(DRIVE_ACTION_EJECT), FILE_UNSUPPORTED);  // a fixed disk
    EXPECT_EQ(c->sendCommand(9), FILE_UNSUPPORTED);

    // A letter with no volume is served by no drive, though its drive exists.
    EXPECT_EQ(FileManager::fileExists(u"E:\\x"), FILE_NO_DRIVE);
    FilePath unc(u"\\\\server\\share\\x");
    EXPECT_NE(dynamic_cast<DriveWin32Unc*>(FileManager::getDrive(unc)), nullptr);
    // Without a path after the share name no drive is returned, unlike the longer path above.
    FilePath shareOnly(u"\\\\server\\share");
    EXPECT_EQ(FileManager::getDrive(shareOnly), nullptr);
}

// Feeds device messages to the window dispatcher as the system would, and watches drive E change
// from unserved to mounted and back.
TEST_F(FileManagerTest, VolumesComeAndGo) {
    // The unit mask has one bit for each letter, starting with A at bit 0, so 1u << 4 stands for
    // E.
    DEV_BROADCAST_VOLUME volume{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, 1u << 4, 0};
    // The creation message is dispatched before any device message, the order in which a real
    // window receives them.
    WindowMessage create{nullptr, platform::WM_CREATE, 0, 0};
    platform::LRESULT result = 0;
    IWindowMsg::dispatch(&create, &result);
    // The message carries the address of the volume structure, so that structure must stay alive
    // through both the arrival and the removal.
    WindowMessage arrival{nullptr, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<platform::LPARAM>(&volume)};
    IWindowMsg::dispatch(&arrival, &result);
    // Mounted (the letter has no root folder here, so its files are missing).
    EXPECT_EQ(FileManager::fileExists(u"E:\\x"), FILE_NOT_FOUND);
    EXPECT_EQ(log.count(u"mountDrive: no root dir for drive E:\\"), 1);
    WindowMessage removal{nullptr, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                          reinterpret_cast<platform::LPARAM>(&volume)};
    IWindowMsg::dispatch(&removal, &result);
    EXPECT_EQ(FileManager::fileExists(u"E:\\x"), FILE_NO_DRIVE);
    // Removing E must leave the other drives mounted.
    EXPECT_EQ(FileManager::fileExists(u"C:\\"), FILE_OK);
}

// Follows a few entries through their whole life on one drive. The steps build on each other, so
// their order matters: the big file is shrunk, made read-only, made writable again, dated, moved
// and finally deleted.
TEST_F(FileManagerTest, FoldersSizesAttributesTimes) {
    // With false a missing parent makes the call fail; with true the whole chain a, b, c is
    // created.
    EXPECT_EQ(FileManager::createDirectory(u"exe:\\a\\b\\c", false), FILE_REFUSED);
    EXPECT_EQ(FileManager::createDirectory(u"exe:\\a\\b\\c", true), FILE_OK);
    EXPECT_TRUE(std::filesystem::is_directory(dir.at("Exe/a/b/c")));
    // "A" finds the existing folder "a", because names are matched without regard to case.
    EXPECT_EQ(FileManager::createDirectory(u"exe:\\A\\b", false), FILE_OK);  // already there
    EXPECT_EQ(FileManager::createDirectory(u"", true), FILE_NO_DRIVE);

    FilePath folder(dir.wide("Exe").c_str());
    Drive* d = FileManager::getDrive(folder);
    ASSERT_NE(d, nullptr);
    std::uint32_t size = 0;
    // A folder has no file size and gives FILE_NOT_FOUND, while a missing file further down gives
    // FILE_REFUSED; callers that tell the codes apart depend on this.
    EXPECT_EQ(d->getFileSize(folder.c_str(), size), FILE_NOT_FOUND);
    std::uint32_t flags = 0;
    ASSERT_EQ(d->getAttributes(folder.c_str(), flags), FILE_OK);
    EXPECT_EQ(flags, FILE_ATTR_DIRECTORY);

    // A sparse 5 GiB file: too large for 32 bits only.
    const std::string big = dir.at("Exe/big.bin");
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 5LL << 30 is 5368709120, above the 32-bit maximum of 4294967295. The file has no data blocks
    // written, so it costs next to no disk space.
    ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
    ::close(fd);
    // The file was created as "big.bin"; the different case here is intended and makes each later
    // call look the name up.
    const std::u16string bigPath = dir.wide("Exe/BIG.bin");
    EXPECT_EQ(d->getFileSize(bigPath.c_str(), size), FILE_TOO_LARGE);
    std::uint64_t size64 = 0;
    EXPECT_EQ(d->getFileSize64(bigPath.c_str(), size64), FILE_OK);
    EXPECT_EQ(size64, 5ull << 30);
    // Cutting the file to 12 bytes brings it back into the range of the 32-bit call, which now
    // succeeds.
    EXPECT_EQ(d->setFileSize(bigPath.c_str(), 12), FILE_OK);
    EXPECT_EQ(d->getFileSize(bigPath.c_str(), size), FILE_OK);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(d->getFileSize(dir.wide("Exe/none").c_str(), size), FILE_REFUSED);

    EXPECT_EQ(d->setAttributes(bigPath.c_str(), FILE_ATTR_READONLY), FILE_OK);
    ASSERT_EQ(d->getAttributes(bigPath.c_str(), flags), FILE_OK);
    // The archive flag was not set above, yet it is reported along with the read-only one.
    EXPECT_EQ(flags, FILE_ATTR_READONLY | FILE_ATTR_ARCHIVE);
    EXPECT_EQ(d->deleteFile(bigPath.c_str()), FILE_REFUSED);
    // The read-only flag has to go before the later steps, which change, move and delete the file.
    EXPECT_EQ(d->setAttributes(bigPath.c_str(), 0), FILE_OK);

    // 13:45:30.250 on 24 December 2010. The odd 250 milliseconds show whether fractions of a
    // second survive the round trip.
    const DateTime when{250, 30, 45, 13, 24, 12, 2010};
    EXPECT_EQ(d->setFileTime(bigPath.c_str(), 1, when), FILE_OK);
    DateTime back{};
    ASSERT_EQ(d->getFileTime(bigPath.c_str(), 1, back), FILE_OK);
    EXPECT_EQ(back.year, when.year);
    EXPECT_EQ(back.month, when.month);
    EXPECT_EQ(back.day, when.day);
    EXPECT_EQ(back.hour, when.hour);
    EXPECT_EQ(back.minute, when.minute);
    EXPECT_EQ(back.second, when.second);
    EXPECT_EQ(back.milliseconds, when.milliseconds);
    // An unknown time selector is refused with different codes for reading and writing.
    EXPECT_EQ(d->getFileTime(bigPath.c_str(), 7, back), FILE_REFUSED);
    EXPECT_EQ(d->setFileTime(bigPath.c_str(), 7, when), FILE_UNSUPPORTED);
    EXPECT_EQ(d->getFileTime(dir.wide("Exe/none").c_str(), 1, back), FILE_NOT_FOUND);

    EXPECT_EQ(d->moveFile(bigPath.c_str(), dir.wide("Exe/moved.bin").c_str()), FILE_OK);
    EXPECT_EQ(d->exists(dir.wide("Exe/moved.bin").c_str()), FILE_OK);
    EXPECT_EQ(d->deleteFile(dir.wide("Exe/moved.bin").c_str()), FILE_OK);
    EXPECT_EQ(d->removeDirectory(dir.wide("Exe/a/b/c").c_str()), FILE_OK);
    // Folder "a" still contains "b", and a folder that is not empty is not removed.
    EXPECT_EQ(d->removeDirectory(dir.wide("Exe/a").c_str()), FILE_REFUSED);
}

TEST_F(FileManagerTest, EnumeratesEntries) {
    dir.write("Exe/one.txt", "1");
    dir.write("Exe/Two.TXT", "22");
    dir.write("Exe/three.dat", "333");
    // Both the folder name and the pattern differ in case from what is on disk, so "Two.TXT" must
    // match "*.txt".
    FilePath pattern(dir.wide("exe/*.txt").c_str());
    Drive* d = FileManager::getDrive(pattern);
    ASSERT_NE(d, nullptr);
    std::unique_ptr<FindFile> find = d->findFirst(pattern.c_str());
    ASSERT_TRUE(find);
    // next() returns true when the entries have run out, not when it found one. It has to be
    // called once before the first entry is read.
    EXPECT_FALSE(find->next());
    EXPECT_EQ(str(FilePath(find->getName().c_str())), u"one.txt");
    EXPECT_EQ(find->getFileSize(), 1);
    EXPECT_EQ(find->getAttributes(), FILE_ATTR_ARCHIVE);
    EXPECT_GE(find->getTime(1).year, 2020);
    EXPECT_FALSE(find->next());
    // The expected order ignores case; by plain character codes 'T' would sort before 'o' and this
    // entry would come first.
    EXPECT_EQ(str(FilePath(find->getName().c_str())), u"Two.TXT");
    EXPECT_EQ(find->getFileSize64(), 2u);
    EXPECT_TRUE(find->next());
    // No match yields a null pointer rather than an enumeration that ends at once.
    EXPECT_FALSE(d->findFirst(dir.wide("Exe/*.none").c_str()));
}

TEST_F(FileManagerTest, LoadsWholeFilesWithinTheirBuffers) {
    dir.write("Exe/empty.bin", "");
    dir.write("Exe/data.bin", "0123456789");
    // Starts at a wrong value, so that the zero checked below must have been written by the call.
    std::uint32_t size = 99;
    // An empty file still gives a buffer, which the caller has to release. Size is 0 on failure as
    // well, so the pointer alone tells the two apart.
    void* empty = FileManager::loadFileMem(u"exe:\\empty.bin", &size);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(size, 0u);
    virtualFree(empty);
    void* data = FileManager::loadFileMem(u"exe:\\DATA.bin", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::memcmp(data, "0123456789", 10), 0);
    virtualFree(data);
    EXPECT_EQ(FileManager::loadFileMem(u"exe:\\none.bin", &size), nullptr);
    EXPECT_EQ(size, 0u);
    // The report names the translated path, not the "exe:" form that was passed in.
    EXPECT_EQ(log.count(u"Can't request file information: " + dir.wide("Exe") + u"\\none.bin"), 1);

    FilePath path(dir.wide("Exe/data.bin").c_str());
    Drive* d = FileManager::getDrive(path);
    char small[4];
    // On entry size is the capacity of the buffer, on success it is the number of bytes loaded.
    // Four bytes cannot hold the ten of the file, so the load is refused instead of cut short.
    size = sizeof small;
    EXPECT_FALSE(d->loadFileMemInto(path.c_str(), small, size));
    EXPECT_EQ(log.count(u"Buffer size is less than file size " + str(path)), 1);
    // A buffer of exactly the file's size is enough; no room for a terminator is needed.
    char exact[10];
    size = sizeof exact;
    EXPECT_TRUE(d->loadFileMemInto(path.c_str(), exact, size));
    EXPECT_EQ(size, 10u);

    // A file that grows after it was measured is read only as far as the
    // measured size: the buffer is never overrun. This drive has no 64-bit
    // streams, so it measures by path before it opens.
    class StaleSizeDrive final : public DriveWin32Common {
    public:
        StaleSizeDrive() : DriveWin32Common(u'C', true) {}
        // Claims 4 bytes for a file of 10, as if six more had been added since it was measured.
        std::int32_t getFileSize(const char16_t*, std::uint32_t& s) override {
            s = 4;
            return FILE_OK;
        }
        std::unique_ptr<StreamRead64> openRead64(const char16_t*, std::uint32_t, std::uint32_t) override {
            return nullptr;
        }
    };
    auto* stale = new StaleSizeDrive();  // the drive list owns it from here
    // Called on this object directly, since looking the drive up again could return the regular
    // one for C.
    void* cut = stale->loadFileMem(path.c_str(), size);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(cut, "0123", 4), 0);
    virtualFree(cut);
    char four[4];
    size = sizeof four;
    EXPECT_TRUE(stale->loadFileMemInto(path.c_str(), four, size));
    EXPECT_EQ(size, 4u);
}

TEST_F(FileManagerTest, CopiesFiles) {
    dir.write("Exe/src.txt", "source");
    dir.write("Exe/dst.txt", "old");
    std::filesystem::create_directories(dir.at("Exe/folder"));
    const std::u16string src = dir.wide("Exe/src.txt");
    FilePath dst(dir.wide("Exe/dst.txt").c_str());
    // A read-only target must not stop the copy: the file is replaced even though deleting such a
    // file is refused.
    FileManager::getDrive(dst)->setAttributes(dst.c_str(), FILE_ATTR_READONLY);
    EXPECT_EQ(FileManager::copyFile(src.c_str(), dst.c_str(), false), FILE_OK);
    EXPECT_EQ(dir.read("Exe/dst.txt"), "source");
    EXPECT_EQ(FileManager::copyFile(src.c_str(), dir.wide("Exe/folder").c_str(), false), FILE_IS_FOLDER);
    // The last argument asks for missing folders, here "new" and "deep", to be created first.
    EXPECT_EQ(FileManager::copyFile(src.c_str(), u"exe:\\new\\deep\\copy.txt", true), FILE_OK);
    EXPECT_EQ(dir.read("Exe/new/deep/copy.txt"), "source");
    EXPECT_EQ(FileManager::copyFile(dir.wide("Exe/none").c_str(), u"exe:\\x.txt", false), FILE_NOT_FOUND);
    // 2 is the Windows error code for a file that was not found.
    EXPECT_EQ(log.count(u"CopyFile() failed with error 2"), 1);
}

TEST_F(FileManagerTest, AliasesAndWriteFailures) {
    FileManagerImpl* impl = FileManager::impl();
    ASSERT_NE(impl, nullptr);
    // command() returns whether the word was its own, not whether it succeeded, so incomplete
    // arguments still give true but add no alias.
    EXPECT_FALSE(impl->command(ArgList(u"Other x y", 0)));
    EXPECT_TRUE(impl->command(ArgList(u"fsalias two", 0)));  // recognised, but needs both arguments
    EXPECT_EQ(impl->aliasCount(), 0u);
    // The command word is matched without regard to case.
    EXPECT_TRUE(impl->command(ArgList(u"FSAlias docs doc:", 0)));
    ASSERT_EQ(impl->aliasCount(), 1u);
    EXPECT_EQ(str(FilePath(impl->alias(0)->name.c_str())), u"docs");
    // The folder is stored translated, so the alias holds the real Docs path instead of "doc:".
    EXPECT_EQ(str(impl->alias(0)->folder), dir.wide("Docs"));
    const std::u16string longName(40, u'n');
    // 40 characters exceed the limit of 31. The alias is still added under the shortened name,
    // while the report quotes the full one.
    impl->addAlias(longName.c_str(), u"exe:");
    ASSERT_EQ(impl->aliasCount(), 2u);
    EXPECT_EQ(impl->alias(1)->name.length(), 31u);
    EXPECT_EQ(log.count(u"Alias name: " + longName + u" too long. Max 31characters allowed"), 1);

    // No volume has been mounted for Q, so opening fails before any file is touched.
    EXPECT_FALSE(FileManager::openFileWrite(u"Q:\\nowhere.txt", SHARE_READING, OPEN_FLAG_CREATE_ALWAYS));
    EXPECT_EQ(log.count(u"Cannot open file for writing: unable to find drive - Q:\\nowhere.txt"), 1);
}

TEST_F(FileManagerTest, LogFileWritesThroughTheStreams) {
    {
        // The last pattern applies to records without a channel, which both records below are. The
        // scope closes the file before it is read back.
        LogTracerFile file(u"doc:\\Game.log", nullptr, u"%e: %m");
        ASSERT_TRUE(file.isOpen());
        emitLogRecord(u"F", 1, u"fn", u"first", nullptr, LOG_ERROR);
        emitLogRecord(u"F", 2, u"fn", u"second \u0416", nullptr, LOG_WARNING);
        file.flush();
    }
    const std::string bytes = dir.read("Docs/Game.log");
    std::u16string text;
    // Joins two bytes into one unit, low byte first: 0x16 and 0x04 give U+0416. The casts to
    // unsigned char stop bytes above 0x7F from being sign-extended.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    // The byte order mark is written once at the start, and each record ends in CR LF.
    EXPECT_EQ(text, u"\uFEFFError: first\r\nWarning: second \u0416\r\n");
    LogTracerFile nowhere(u"Q:\\game.log");
    EXPECT_FALSE(nowhere.isOpen());
}

// Shows that calls made before initialisation or after shutdown fail with plain results instead of
// crashing.
TEST(FileManagerLifecycle, NothingWorksUntilInitialised) {
    EXPECT_FALSE(FileManager::isInitialized());
    EXPECT_EQ(FileManager::fileExists(u"C:\\"), FILE_NO_DRIVE);
    EXPECT_EQ(FileManager::openFileRead(u"C:\\x", SHARE_READING, OPEN_FLAG_EXISTING), nullptr);
    zvtest::TestApp app;
    ASSERT_TRUE(FileManager::_init());
    EXPECT_TRUE(FileManager::_init());  // once is enough
    EXPECT_EQ(FileManager::fileExists(u"C:\\"), FILE_OK);
    FileManager::_shutdown();
    EXPECT_EQ(FileManager::fileExists(u"C:\\"), FILE_NO_DRIVE);
    // Shutdown must also empty the global lists, or drives of one run would show up in the next.
    EXPECT_EQ(AutoListNodeOf<Drive>::list().count(), 0u);
    EXPECT_EQ(AutoListNodeOf<DriveTranslate>::list().count(), 0u);
}

// A path of 259 units after translation opens for writing and reading; one
// unit more is refused with one report and writes nothing (cut to 259 units
// it would name the file written first).
TEST_F(FileManagerTest, PathsOfMoreThan259UnitsAreRefusedWhole) {
    // The hooks are global to the process. They are saved before being replaced, so that later
    // tests find the earlier ones again.
    const servlib::text_hook_t savedError = servlib::error_hook;
    const servlib::text_hook_t savedWarning = servlib::warning_hook;
    const servlib::text_hook_t savedDebug = servlib::debug_print_hook;
    installLibraryLogHooks();

    const std::u16string docs = dir.wide("Docs");
    const std::u16string folder(100, u'f');
    // Leaves at least 10 units for the file name, so the subtraction below cannot wrap around.
    ASSERT_LT(docs.size() + 1 + folder.size() + 1, 250u);
    std::filesystem::create_directories(dir.at("Docs/" + platform::toUtf8(folder)));
    // With a Docs path of 40 units the name gets 259 - 40 - 1 - 100 - 1 = 117 units.
    const std::u16string name(259 - docs.size() - 1 - folder.size() - 1, u'n');
    const std::u16string fits = u"doc:\\" + folder + u"\\" + name;
    const std::u16string tooLong = fits + u"x";
    // The limit applies to the translated path, so that is the length to verify.
    ASSERT_EQ(translated(fits.c_str()).size(), 259u);

    // Counts afresh on each call, so each check sees the running total of errors.
    auto errors = [&] {
        int n = 0;
        for (const zvtest::Captured& c : log.records) n += c.level == LOG_ERROR;
        return n;
    };
    {
        // The scope closes the stream, so the data is on disk before the file is opened for
        // reading.
        std::unique_ptr<StreamWrite> out =
            FileManager::openFileWrite(fits.c_str(), SHARE_READING, OPEN_FLAG_CREATE_ALWAYS);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->write("first", 1, 5));
    }
    EXPECT_EQ(errors(), 0);
    EXPECT_TRUE(FileManager::openFileRead(fits.c_str(), SHARE_READING, OPEN_FLAG_EXISTING));

    EXPECT_FALSE(FileManager::openFileWrite(tooLong.c_str(), SHARE_READING, OPEN_FLAG_CREATE_ALWAYS));
    // Exactly one more error: the refusal must not be reported again by another layer.
    EXPECT_EQ(errors(), 1);
    EXPECT_FALSE(FileManager::openFileRead(tooLong.c_str(), SHARE_READING, OPEN_FLAG_EXISTING));
    EXPECT_EQ(errors(), 2);
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records.back().channel, kLibraryLogChannel);
    // rfind() with position 0 tests for a prefix; the offending path that follows is left
    // unchecked. 260 is the 259 that fit plus the added "x".
    EXPECT_EQ(log.records.back().text.rfind(u"path too long (260 units, at most 259): ", 0), 0u);
    // A path too long before translation is refused the same way.
    const std::u16string raw(300, u'r');
    EXPECT_FALSE(FileManager::openFileWrite(raw.c_str(), SHARE_READING, OPEN_FLAG_CREATE_ALWAYS));
    EXPECT_EQ(errors(), 3);

    // Had the long path been cut, CREATE_ALWAYS would have emptied this very file.
    EXPECT_EQ(dir.read("Docs/" + platform::toUtf8(folder) + "/" + platform::toUtf8(name)), "first");
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.at("Docs/" + platform::toUtf8(folder))))
        entries += e.is_regular_file();
    // A second file would mean that a refused path had been created under some other name.
    EXPECT_EQ(entries, 1u);

    servlib::error_hook = savedError;
    servlib::warning_hook = savedWarning;
    servlib::debug_print_hook = savedDebug;
}
