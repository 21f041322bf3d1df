/*
 * Exercises the Windows-style file calls on a real POSIX file system: path conversion, opening,
 * reading, attributes, copying, times, searching and change notices. Many tests build a temporary
 * folder with exact spellings through the standard library, then reach it through the platform
 * calls in another letter case, and check the outcome on disk again. That needs a file system that
 * tells letter cases apart. The last error is process state read right after the call it belongs
 * to, and the current folder is shared too, so the test that changes it goes back.
 */
#include "platform/win/file_io.h"
#include "platform/win/find_file.h"
#include "platform/win/system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// A fresh folder under the test's temporary directory.
class TempFolder {
public:
    // mkdtemp replaces the six X's in place, so after the call the template string itself is the
    // path of the new folder.
    TempFolder() {
        std::string tmpl = testing::TempDir() + "fileio_XXXXXX";
        char* made = ::mkdtemp(tmpl.data());
        EXPECT_NE(made, nullptr);
        path_ = tmpl;
    }
    // Tests may leave entries read-only, so permissions come back before the removal: a folder
    // without write permission would keep its entries. The calls given `ec` report failures there
    // instead of throwing from the destructor.
    ~TempFolder() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& e : fs::recursive_directory_iterator(path_, ec))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // The folder itself when no name is given. Only the separator '/' is added; tests that want
    // backslashes add them or use backslashed.
    std::u16string wide(const std::string& relative = {}) const {
        return toUtf16(relative.empty() ? path_ : path_ + "/" + relative);
    }
    // Takes the exact spelling, with no case matching, makes missing parent folders and replaces
    // old content. The stream is a temporary that closes at the end of the statement, so the bytes
    // are in the file before the next call looks.
    void write(const std::string& relative, const std::string& bytes) const {
        fs::create_directories(fs::path(path_ + "/" + relative).parent_path());
        std::ofstream(path_ + "/" + relative, std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, the same as an empty one, so tests that care about
    // the difference also ask fs::exists.
    std::string read(const std::string& relative) const {
        std::ifstream in(path_ + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

// An empty string stands for failure.
std::string cwd() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

std::u16string backslashed(std::u16string s) {
    for (char16_t& c : s)
        if (c == u'/') c = u'\\';
    return s;
}

}  // namespace

TEST(FileIoPaths, SpellingsOfOnePathConvertToPosix) {
    const std::string here = cwd();
    // In "c:/nonexistent_q7/./x/../b/" the "." is dropped, ".." takes back "x" and the last
    // separator goes, leaving "/nonexistent_q7/b". A drive with no separator after the colon is
    // relative to the current folder, and ".." at the root stays there.
    struct Case {
        const char16_t* in;
        std::string out;
    } cases[] = {
        {u"C:\\nonexistent_q7\\b", "/nonexistent_q7/b"},
        {u"c:/nonexistent_q7/./x/../b/", "/nonexistent_q7/b"},
        {u"\\nonexistent_q7\\b", "/nonexistent_q7/b"},
        {u"/nonexistent_q7//b", "/nonexistent_q7/b"},
        {u"/..", "/"},
        {u"C:\\", "/"},
        {u"nonexistent_q7\\b", here + "/nonexistent_q7/b"},
        {u"C:nonexistent_q7", here + "/nonexistent_q7"},
        {u"C:", here},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(resolveOnDisk(c.in, out)) << toUtf8(c.in);
        EXPECT_EQ(out, c.out) << toUtf8(c.in);
    }
    // An empty path, a drive other than C: and network paths in either separator have no place on
    // disk. The error is cleared before each call so that it must come from that call.
    for (const char16_t* none : {u"", u"D:\\x", u"\\\\server\\share\\x", u"//server/share"}) {
        std::string out;
        SetLastError(0);
        EXPECT_FALSE(resolveOnDisk(none, out)) << toUtf8(none);
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    }
}

// The conversion spelled out the long way: the whole text in UTF-8, split
// at either separator into a list of components, "." dropped and ".."
// taking back the last one.
std::string referencePosix(std::u16string_view path) {
    std::u16string_view rest = path;
    bool rooted = false;
    // The drive letter itself is not looked at. "C:x" keeps `rooted` false and so counts from the
    // current folder, while "C:/x" is rooted.
    if (path.size() >= 2 && path[1] == u':') {
        rest = path.substr(2);
        rooted = !rest.empty() && (rest[0] == u'/' || rest[0] == u'\\');
    } else {
        // Needs a path that isn't empty; the caller skips empty ones.
        rooted = path[0] == u'/' || path[0] == u'\\';
    }
    std::string text = toUtf8(rest);
    if (!rooted) text = cwd() + "/" + text;
    std::vector<std::string> parts;
    std::string part;
    // Runs one step past the end so that the last component, which has no separator after it, is
    // handled too. For "/q7zz/../x y" the list goes from q7zz to empty to "x y", and the answer is
    // "/x y".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/' && text[i] != '\\') {
            part += text[i];
            continue;
        }
        if (part == "..") {
            // With nothing left to take back, ".." is ignored, which keeps the path at the root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

TEST(FileIoPaths, ConversionAgreesWithTheComponentListOnRandomPaths) {
    // Names that exist nowhere keep their spelling, so the answer is the
    // conversion alone. Prefixes: rooted, drive-rooted, drive-relative,
    // relative (below the current folder, whose names are exact).
    const std::u16string names[] = {u"q7zz", u"Q7Zz.b", u"\u00fcq7", u"\u041cq7", u".", u"..", u"", u"x y"};
    const std::u16string prefixes[] = {u"/", u"\\", u"C:\\", u"c:/", u"C:", u"", u"/q7zz"};
    // A fixed seed gives the same paths in every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // Uses the upper half of the state, because the low bits of such a generator repeat after
        // a short cycle.
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 2000; ++round) {
        std::u16string path = prefixes[next(std::size(prefixes))];
        const std::uint32_t count = next(7);
        for (std::uint32_t k = 0; k < count; ++k) {
            // The first name after an empty prefix gets no separator, which keeps the path
            // relative. Empty names later on leave doubled separators inside the path, which the
            // conversion has to fold.
            if (k != 0 || !path.empty()) path += next(2) != 0 ? u'/' : u'\\';
            path += names[next(std::size(names))];
        }
        // Two leading separators name a network path, which is refused.
        if (path.empty() || (path.size() >= 2 && (path[0] == u'/' || path[0] == u'\\') &&
                             (path[1] == u'/' || path[1] == u'\\')))
            continue;
        std::string out;
        ASSERT_TRUE(resolveOnDisk(path.c_str(), out)) << toUtf8(path);
        const std::string expected = referencePosix(path);
        // A path that climbs out of the made-up names may end in a real
        // folder's entries: only answers that hold a made-up name (or the
        // current folder, spelled exactly) compare.
        if (expected.find("q7") != std::string::npos || expected == cwd()) {
            EXPECT_EQ(out, expected) << toUtf8(path);
        }
    }
}

TEST(FileIoPaths, ExistingComponentsMatchIgnoringCase) {
    TempFolder t;
    // These are the spellings on disk; each look-up below asks in another one and must get these
    // back.
    t.write("Data/Sub Folder/File.TXT", "abc");
    t.write("Data/\xD0\x9C\xD0\xB8\xD1\x80.txt", "cyr");  // "Мир.txt"
    std::string out;
    ASSERT_TRUE(resolveOnDisk((t.wide() + u"\\data\\SUB FOLDER\\file.txt").c_str(), out));
    EXPECT_EQ(out, t.path() + "/Data/Sub Folder/File.TXT");
    // Cyrillic letters are matched without regard to case as well, not just ASCII ones.
    ASSERT_TRUE(resolveOnDisk((t.wide() + u"/DATA/\u043c\u0418\u0420.TXT").c_str(), out));
    EXPECT_EQ(out, t.path() + "/Data/\xD0\x9C\xD0\xB8\xD1\x80.txt");
    // A missing tail keeps its spelling below the matched folders.
    ASSERT_TRUE(resolveOnDisk((t.wide() + u"/data/New/Name.bin").c_str(), out));
    EXPECT_EQ(out, t.path() + "/Data/New/Name.bin");
    // The 8-bit form reads the engine's code page (Windows-1251 here).
    ASSERT_TRUE(resolveOnDiskA((toUtf8(t.wide()) + "\\data\\\xEC\xE8\xF0.txt").c_str(), out));
    EXPECT_EQ(out, t.path() + "/Data/\xD0\x9C\xD0\xB8\xD1\x80.txt");
}

TEST(FileIoPaths, ExactSpellingWinsAndNewEntriesAreSeen) {
    TempFolder t;
    // Two files whose names differ only in case: an exact match must win over the other, whichever
    // is listed first.
    t.write("abc", "lower");
    t.write("ABC", "upper");
    std::string out;
    ASSERT_TRUE(resolveOnDisk((t.wide() + u"/ABC").c_str(), out));
    EXPECT_EQ(out, t.path() + "/ABC");
    ASSERT_TRUE(resolveOnDisk((t.wide() + u"/abc").c_str(), out));
    EXPECT_EQ(out, t.path() + "/abc");
    // Asking for a name that is not there lists the folder; an entry made
    // right after must still be found.
    ASSERT_TRUE(resolveOnDisk((t.wide() + u"/later.txt").c_str(), out));
    // The look-up above found nothing and kept the asked spelling; now the same question must
    // answer with the spelling on disk.
    t.write("Later.TXT", "x");
    ASSERT_TRUE(resolveOnDisk((t.wide() + u"/later.txt").c_str(), out));
    EXPECT_EQ(out, t.path() + "/Later.TXT");
}

TEST(FileIo, OpensPickTheSpellingAResolveWould) {
    TempFolder t;
    t.write("Dir/abc", "lower");
    t.write("Dir/ABC", "upper");
    t.write("Dir/Mixed.Txt", "mixed");
    // Gives the content, or the error number as text, so that one string comparison covers both
    // outcomes.
    const auto readAll = [](const std::u16string& path) -> std::string {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
        char buf[32];
        DWORD n = 0;
        const bool ok = ReadFile(h, buf, sizeof buf, &n, nullptr);
        CloseHandle(h);
        return ok ? std::string(buf, n) : "<read failed>";
    };
    // For "Dir/aBc" both files match only by ignoring case; 'A' (0x41) sorts before 'a' (0x61), so
    // ABC is read. Error 2 is ERROR_FILE_NOT_FOUND.
    struct Case {
        const char* asked;
        const char* read;
    } cases[] = {
        {"dir/ABC", "upper"}, {"DIR/abc", "lower"},
        {"Dir/aBc", "upper"},  // neither exact: the smallest spelling in byte order
        {"dir/MIXED.txt", "mixed"}, {"dir/none.txt", "<error 2>"},
    };
    // Three rounds: a folder first met, then known, then known with every
    // name listed.
    for (int round = 0; round < 3; ++round)
        for (const Case& c : cases) {
            const std::u16string asked = t.wide(c.asked);
            EXPECT_EQ(readAll(asked), c.read) << c.asked << " round " << round;
            std::string resolved;
            ASSERT_TRUE(resolveOnDisk(asked.c_str(), resolved));
            if (std::strcmp(c.read, "<error 2>") != 0) {
                // Cuts the temporary folder and the slash after it, because read wants a relative
                // name. A missing file still resolves but has no content to compare, so it is left
                // out.
                EXPECT_EQ(t.read(resolved.substr(t.path().size() + 1)), c.read) << c.asked;
            }
        }
}

TEST(FileIo, CreateReadWriteSeekAndTruncate) {
    TempFolder t;
    const std::u16string path = backslashed(t.wide("Out.bin"));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    LARGE_INTEGER pos{}, dist{};
    // Four back from the end of ten bytes is offset 6. The read then asks for 16 bytes and gets
    // the last four, and the next one, at the end, succeeds with 0.
    dist.QuadPart = -4;
    ASSERT_TRUE(SetFilePointerEx(h, dist, &pos, FILE_END));
    EXPECT_EQ(pos.QuadPart, 6);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 4u);  // a short read at the end is success
    EXPECT_EQ(std::string(buf, 4), "6789");
    ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
    dist.QuadPart = -1;
    // A target before the start of the file is refused. The next seek counts from the beginning,
    // so it doesn't depend on where this one left the position.
    EXPECT_FALSE(SetFilePointerEx(h, dist, &pos, FILE_BEGIN));
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
    // Cuts the file at the current position, 3, so "012" remains.
    ASSERT_TRUE(SetEndOfFile(h));
    // Starts at 7 so that the 0 checked below must have been stored by the call.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 3u);
    EXPECT_EQ(high, 0u);
    EXPECT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
    EXPECT_EQ(t.read("Out.bin"), "012");
}

TEST(FileIo, DispositionsAndTheirErrors) {
    TempFolder t;
    t.write("Here.txt", "old content");
    const std::u16string here = t.wide("here.txt");
    // The error is checked on success too: OPEN_ALWAYS opens the file and reports that it was
    // already there, while OPEN_EXISTING clears the error. Truncating with only read access is
    // refused. None of these rows may change the content.
    struct Case {
        DWORD disposition;
        DWORD access;
        bool opens;
        DWORD error;
    } cases[] = {
        {CREATE_NEW, GENERIC_WRITE, false, ERROR_FILE_EXISTS},
        {OPEN_EXISTING, GENERIC_READ, true, ERROR_SUCCESS},
        {OPEN_ALWAYS, GENERIC_READ, true, ERROR_ALREADY_EXISTS},
        {TRUNCATE_EXISTING, GENERIC_READ, false, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // A marker value: each row's expected error, ERROR_SUCCESS included, must be set by the
        // call itself.
        SetLastError(12345);
        HANDLE h = CreateFileW(here.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition;
        EXPECT_EQ(GetLastError(), c.error) << c.disposition;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    HANDLE h = CreateFileW(here.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    EXPECT_EQ(t.read("Here.txt"), "");  // replaced the real file, not a second one
    EXPECT_FALSE(fs::exists(t.path() + "/here.txt"));

    // A missing name in a folder that exists and a missing folder on the way give different
    // errors, even when the disposition would create the file.
    EXPECT_EQ(CreateFileW(t.wide("missing.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileW(t.wide("no/such/missing.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A folder opens only with backup semantics.
    EXPECT_EQ(CreateFileW(t.wide().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    HANDLE dir = CreateFileW(t.wide().c_str(), FILE_LIST_DIRECTORY, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(dir, INVALID_HANDLE_VALUE);
    CloseHandle(dir);
    // A read-only file is not opened for writing.
    ASSERT_TRUE(SetFileAttributesW(here.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(CreateFileW(here.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // An invalid handle is refused by every call.
    DWORD n = 5;
    char b[1];
    // The count is set to 0 although the read fails, so a caller that looks only at the count
    // doesn't use stale bytes.
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, b, 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetFileSize(nullptr, nullptr), INVALID_FILE_SIZE);
}

TEST(FileIo, AttributesDeleteCopyMove) {
    TempFolder t;
    t.write("Dir/A.txt", "aaa");
    t.write(".hidden", "h");
    // A folder reports the directory bit alone; ordinary files report the archive bit.
    EXPECT_EQ(GetFileAttributesW(t.wide("dir").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(t.wide("dir/a.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    // A name that starts with a dot counts as hidden.
    EXPECT_EQ(GetFileAttributesW(t.wide(".HIDDEN").c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(GetFileAttributesW(t.wide("nothing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    const std::u16string a = t.wide("DIR/a.TXT");
    ASSERT_TRUE(SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(a.c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    // On POSIX, deleting depends on the permissions of the folder and not of the file, so the
    // refusal has to come from the file's read-only attribute.
    EXPECT_FALSE(DeleteFileW(a.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    WIN32_FILE_ATTRIBUTE_DATA info{};
    ASSERT_TRUE(GetFileAttributesExW(a.c_str(), GetFileExInfoStandard, &info));
    EXPECT_EQ(info.nFileSizeLow, 3u);
    EXPECT_EQ(info.nFileSizeHigh, 0u);

    // Copying onto a read-only file is refused until the attribute goes.
    t.write("b.txt", "bbbb");
    EXPECT_FALSE(CopyFileW(t.wide("B.TXT").c_str(), a.c_str(), FALSE));
    // With the last argument TRUE an existing target is the error that gets reported, even though
    // it is read-only too.
    EXPECT_FALSE(CopyFileW(t.wide("B.TXT").c_str(), a.c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    ASSERT_TRUE(SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(CopyFileW(t.wide("B.TXT").c_str(), a.c_str(), FALSE));
    EXPECT_EQ(t.read("Dir/A.txt"), "bbbb");

    // A plain move doesn't replace an existing target; the call below may, through its flag. Its
    // target doesn't exist yet, so the new entry takes the spelling asked for, inside the folder
    // matched as Dir.
    EXPECT_FALSE(MoveFileW(t.wide("b.txt").c_str(), a.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(MoveFileExW(t.wide("b.txt").c_str(), t.wide("dir/c.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(t.read("Dir/c.txt"), "bbbb");
    EXPECT_FALSE(fs::exists(t.path() + "/b.txt"));

    ASSERT_TRUE(DeleteFileW(t.wide("dir/C.txt").c_str()));
    EXPECT_FALSE(fs::exists(t.path() + "/Dir/c.txt"));
    // Deleting files doesn't extend to folders.
    EXPECT_FALSE(DeleteFileW(t.wide("dir").c_str()));
}

// Reads by another spelling while the folder's entries change between the
// calls: the open and the attribute calls must see the folder as it is now,
// never a name the look-up remembered, and follow a final link for its
// target's facts.
TEST(FileIo, ReadsAndAttributesSeeTheFolderAsItIsNow) {
    TempFolder t;
    // One spelling is asked for throughout, and it is not the one on disk in the steps that write
    // or rename the file.
    const std::u16string asked = t.wide("DATA/name.TXT");
    auto readAll = [&]() -> std::string {
        HANDLE h = CreateFileW(asked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
        char buf[32];
        DWORD n = 0;
        const bool ok = ReadFile(h, buf, sizeof buf, &n, nullptr);
        CloseHandle(h);
        return ok ? std::string(buf, n) : "<read failed>";
    };
    // Packs three outcomes into one number: the size, 1000 for a folder, or the error negated, so
    // -2 is a file not found. The sizes used here stay far below 1000.
    auto sizeOf = [&]() -> long {
        WIN32_FILE_ATTRIBUTE_DATA info{};
        if (!GetFileAttributesExW(asked.c_str(), GetFileExInfoStandard, &info))
            return -static_cast<long>(GetLastError());
        return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1000 : static_cast<long>(info.nFileSizeLow);
    };
    const std::string target = t.path() + "/Target.bin";
    t.write("Target.bin", "0123456789");
    fs::create_directories(t.path() + "/Folder");
    // The steps build on each other: each change expects the entry the step before it left, so
    // their order matters.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::string read;
        long size;
    } steps[] = {
        {"first spelling", [&] { t.write("Data/Name.txt", "one"); }, "one", 3},
        {"renamed in case", [&] { fs::rename(t.path() + "/Data/Name.txt", t.path() + "/Data/NAME.txt"); }, "one", 3},
        {"removed", [&] { fs::remove(t.path() + "/Data/NAME.txt"); }, "<error 2>", -2},
        {"made again", [&] { t.write("Data/nAmE.txt", "three"); }, "three", 5},
        {"link to a file",
         [&] {
             fs::remove(t.path() + "/Data/nAmE.txt");
             fs::create_symlink(target, t.path() + "/Data/Name.Txt");
         },
         "0123456789", 10},
        {"link to a folder",
         [&] {
             // The old link goes first, so that the new one is the only entry matching the asked
             // name. The open then meets a folder without backup semantics and is denied (error
             // 5), while the attribute call reports the target as a folder.
             fs::remove(t.path() + "/Data/Name.Txt");
             fs::create_symlink(t.path() + "/Folder", t.path() + "/Data/name.txt");
         },
         "<error 5>", 1000},
        {"dangling link",
         [&] {
             // The entry is in the listing but its target isn't there, so both calls must answer
             // as for a missing file.
             fs::remove(t.path() + "/Data/name.txt");
             fs::create_symlink(t.path() + "/Gone.bin", t.path() + "/Data/NAME.TXT");
         },
         "<error 2>", -2},
    };
    for (const Step& s : steps) {
        s.change();
        // Twice: the second call meets what the first one remembered.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(readAll(), s.read) << s.what << " pass " << pass;
            EXPECT_EQ(sizeOf(), s.size) << s.what << " pass " << pass;
        }
    }
}

TEST(FileIo, DirectoriesAndCurrentFolder) {
    TempFolder t;
    // Only the last folder of a path is created; a missing parent is an error.
    EXPECT_FALSE(CreateDirectoryW(t.wide("x/y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(CreateDirectoryW(t.wide("X").c_str(), nullptr));
    // "x" matches the existing "X", so no second folder that differs only in case appears.
    EXPECT_FALSE(CreateDirectoryW(t.wide("x").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryW(t.wide("x/Y").c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(t.path() + "/X/Y"));
    EXPECT_FALSE(RemoveDirectoryW(t.wide("x").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    ASSERT_TRUE(RemoveDirectoryW(t.wide("x/y").c_str()));

    // The current folder belongs to the whole process. It is kept here and restored further down,
    // before the temporary folder is removed.
    const std::string before = cwd();
    ASSERT_TRUE(SetCurrentDirectoryW(t.wide("x").c_str()));
    char16_t buf[4096];
    const DWORD n = GetCurrentDirectoryW(4096, buf);
    // The folder was entered as "x", but the answer has the spelling on disk.
    EXPECT_EQ(std::u16string(buf, n), t.wide("X"));
    // On success the answer leaves out the terminator; when the buffer is too small it is the room
    // needed with the terminator, hence n + 1.
    EXPECT_EQ(GetCurrentDirectoryW(3, buf), n + 1);  // too small: the size needed
    // No folder "a" exists: "a\\.." is folded in the text alone, and the rest is joined to the
    // current folder.
    EXPECT_GT(GetFullPathNameW(u"a\\..\\b.txt", 4096, buf, nullptr), 0u);
    EXPECT_EQ(std::u16string(buf), t.wide("X/b.txt"));
    ASSERT_EQ(::chdir(before.c_str()), 0);

    const DWORD len = GetTempPathW(4096, buf);
    ASSERT_GT(len, 0u);
    EXPECT_EQ(buf[len - 1], u'/');
}

TEST(FileIo, FileTimesConvertBothWays) {
    // Times are counted in units of 100 ns since the start of 1601, so the first row is 0 and the
    // second is the Unix epoch, 11644473600 seconds later. In the third, the 789 ms are the final
    // 7890000 units of a leap day. The third field of SYSTEMTIME is the day of the week, before
    // the day of the month.
    struct Case {
        SYSTEMTIME st;
        std::uint64_t ft;
    } cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},
        {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ULL},
    };
    for (const Case& c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
        EXPECT_EQ(fileTimeValue(ft), c.ft);
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wMinute, c.st.wMinute);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    }
    // A date that isn't in the calendar is refused, not carried over into March.
    const SYSTEMTIME feb30{2001, 2, 0, 30, 0, 0, 0, 0};
    FILETIME ft;
    EXPECT_FALSE(SystemTimeToFileTime(&feb30, &ft));
    FILETIME local{}, utc{};
    const FILETIME t0 = makeFileTime(132000000000000000ULL);
    ASSERT_TRUE(FileTimeToLocalFileTime(&t0, &local));
    // Going to local time and back must give the same value in whichever time zone the test runs.
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(fileTimeValue(utc), fileTimeValue(t0));

    TempFolder t;
    t.write("f", "x");
    HANDLE h = CreateFileW(t.wide("F").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The final 1234500 units are 123.45 ms, so a time cut to whole seconds or milliseconds would
    // fail the comparison.
    const FILETIME when = makeFileTime(130000000001234500ULL);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
    FILETIME c{}, a{}, w{};
    ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
    EXPECT_EQ(fileTimeValue(w), fileTimeValue(when));
    // Only the last-write time was passed in, yet the creation time must answer with the same
    // value.
    EXPECT_EQ(fileTimeValue(c), fileTimeValue(when));
    CloseHandle(h);
}

TEST(FileIo, OnlyTheRootDriveExists) {
    // Bit 0 stands for A:, so C: alone is bit 2.
    EXPECT_EQ(GetLogicalDrives(), 1u << 2);
    EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"c:"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"/"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_NO_ROOT_DIR);
    DWORD spc = 0, bps = 0, freeC = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &spc, &bps, &freeC, &total));
    // Widened to 64 bits before multiplying, since the size of a disk in bytes can overflow 32
    // bits.
    EXPECT_GT(std::uint64_t{spc} * bps * total, 0u);
    EXPECT_LE(freeC, total);
    EXPECT_FALSE(GetDiskFreeSpaceW(u"E:\\", &spc, &bps, &freeC, &total));
    DWORD returned = 1;
    // The answer is that the request isn't supported, even though the handle is null.
    EXPECT_FALSE(DeviceIoControl(nullptr, 0x2D4808, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(FindFile, PatternsMatchIgnoringCaseInAFixedOrder) {
    TempFolder t;
    t.write("Sub/b.TXT", "12345");
    t.write("Sub/a.txt", "1");
    t.write("Sub/c.dat", "");
    fs::create_directory(t.path() + "/Sub/Inner");
    // Collects the names in the order they are found. A search that finds nothing gives an empty
    // list; a finished one must end because there are no more files and not through another error.
    const auto names = [&](const std::u16string& pattern) {
        std::vector<std::u16string> out;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return out;
        // The first entry arrives with the opening call, so it is stored before the next one is
        // asked for.
        do out.push_back(data.cFileName);
        while (FindNextFileW(h, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        FindClose(h);
        return out;
    };
    using V = std::vector<std::u16string>;
    // The order ignores case and creation: b.TXT was made first, and by plain bytes "Inner" would
    // come before "a.txt".
    EXPECT_EQ(names(t.wide("sub\\*")), (V{u".", u"..", u"a.txt", u"b.TXT", u"c.dat", u"Inner"}));
    // "*.*" also takes names without a dot, so Inner counts among the six: the two dot entries,
    // three files and one folder.
    EXPECT_EQ(names(t.wide("SUB\\*.*")).size(), 6u);
    EXPECT_EQ(names(t.wide("sub/*.txt")), (V{u"a.txt", u"b.TXT"}));
    EXPECT_EQ(names(t.wide("sub/?.DAT")), (V{u"c.dat"}));
    // A pattern without wildcards finds the one entry and reports its spelling on disk.
    EXPECT_EQ(names(t.wide("sub/B.txt")), (V{u"b.TXT"}));

    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(t.wide("sub/b.txt").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    FindClose(h);
    h = FindFirstFileW(t.wide("sub/inner").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);

    // The folder is there but nothing in it matches; the search below fails earlier, on the folder
    // itself, and gets the other error.
    EXPECT_EQ(FindFirstFileW(t.wide("sub/*.none").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(t.wide("nowhere/*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FindFile, EightBitNamesUseTheCodePage) {
    TempFolder t;
    t.write("\xD0\x9C\xD0\xB8\xD1\x80.txt", "x");  // "Мир.txt"
    t.write("\xE4\xB8\xAD.txt", "x");               // a character Windows-1251 lacks
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((toUtf8(t.wide()) + "\\*.txt").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::string> seen{data.cFileName};
    while (FindNextFileA(h, &data)) seen.push_back(data.cFileName);
    FindClose(h);
    // The Cyrillic name comes back as its three Windows-1251 bytes, and the character the page
    // lacks as a single '?'; the file is still listed.
    EXPECT_EQ(seen, (std::vector<std::string>{"\xCC\xE8\xF0.txt", "?.txt"}));
}

TEST(FileWatch, ReportsChangesBelowTheFolder) {
    TempFolder t;
    t.write("Sub/Watched.txt", "1");
    t.write("other.txt", "1");
    // Opening a folder takes backup semantics, and the overlapped flag lets the request below stay
    // pending while the test goes on to make changes.
    HANDLE dir = CreateFileW(t.wide().c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(dir, INVALID_HANDLE_VALUE);
    // The records begin with 32-bit fields and are read in place through a cast, hence the
    // alignment.
    alignas(4) unsigned char buffer[4096];
    OVERLAPPED ov{};
    ASSERT_TRUE(ReadDirectoryChangesW(dir, buffer, 4094, TRUE, FILE_NOTIFY_CHANGE_LAST_WRITE, nullptr, &ov,
                                      nullptr));
    DWORD bytes = 0;
    // Nothing has changed since the request, and the writes made before it don't count, so asking
    // without waiting finds it incomplete.
    EXPECT_FALSE(GetOverlappedResult(dir, &ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    t.write("Sub/Watched.txt", "22");
    t.write("new.txt", "3");  // its creation is not asked for; its write is
    // TRUE waits until the request completes with at least one change.
    ASSERT_TRUE(GetOverlappedResult(dir, &ov, &bytes, TRUE));
    ASSERT_GT(bytes, 0u);
    std::vector<std::pair<DWORD, std::u16string>> changes;
    // Each record gives the distance to the next one from its own start, and 0 marks the last.
    for (DWORD off = 0;;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + off);
        // The name's length is in bytes and it has no terminator, so half of it is the number of
        // UTF-16 units.
        changes.emplace_back(info->Action, std::u16string(info->FileName, info->FileNameLength / 2));
        if (info->NextEntryOffset == 0) break;
        off += info->NextEntryOffset;
    }
    ASSERT_FALSE(changes.empty());
    // The first write is the first change reported, relative to the watched folder and with a
    // backslash. The number of records isn't checked, only that each one is a modification;
    // creating new.txt must not show up as an addition.
    EXPECT_EQ(changes.front(), (std::pair<DWORD, std::u16string>{FILE_ACTION_MODIFIED, u"Sub\\Watched.txt"}));
    for (const auto& c : changes) EXPECT_EQ(c.first, FILE_ACTION_MODIFIED);
    CloseHandle(dir);
}
