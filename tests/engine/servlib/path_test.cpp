/*
 * Path strings are checked first as plain text and then against real folders in a temporary
 * directory. InFolder moves the process into such a folder so that relative names have a known
 * base, and canonical() builds the spelling expected for it. The directory tests create files and
 * folders, call the listing and creating functions, and look at the outcome on disk.
 */
#include "engine/servlib/files/directory.h"
#include "engine/servlib/files/path.h"

#include "platform/win/file_io.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

using namespace servlib;

namespace {

std::string s8(const str_c& s) { return std::string(s.c_str(), s.length()); }
std::u16string s16(const wstr_c& s) { return std::u16string(s.c_str(), s.length()); }

// Runs with the current directory set to a folder, and restores it.
class InFolder {
public:
    explicit InFolder(const std::string& folder) {
        // An empty string marks that the old directory is unknown, and the destructor then does
        // not try to return. In the tests this object is declared after the temporary folder, so
        // the process leaves that folder before it is destroyed.
        if (::getcwd(before_, sizeof before_) == nullptr) before_[0] = 0;
        EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    ~InFolder() {
        if (before_[0] != 0) {
            EXPECT_EQ(::chdir(before_), 0);
        }
    }

private:
    char before_[4096];
};

// The canonical spelling of a POSIX folder: backslashes, ASCII lower case.
std::u16string canonical(const std::string& posix) {
    // For example "/tmp/Game" becomes "\tmp\game"; letters beyond ASCII keep their case.
    std::u16string w = platform::toUtf16(posix);
    for (char16_t& c : w) {
        if (c == u'/') c = u'\\';
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    }
    return w;
}

}  // namespace

TEST(Path, Pieces) {
    EXPECT_EQ(s8(path_stem("data\\maps\\arena.map.loc")), "arena.map");
    EXPECT_EQ(s8(path_stem("data.dir\\readme")), "readme");
    EXPECT_EQ(s8(path_stem("a/b.c")), "b");
    // Both start with text, so the second split must really clear the extension, since "file" has
    // none.
    str_c stem("old"), ext("old");
    path_split_ext("c:\\x\\file.txt", stem, ext);
    EXPECT_EQ(s8(stem), "file");
    EXPECT_EQ(s8(ext), "txt");
    path_split_ext("c:\\x\\file", stem, ext);
    EXPECT_EQ(s8(stem), "file");
    EXPECT_EQ(s8(ext), "");
    EXPECT_EQ(s16(path_dir_w(u"c:\\x/file.txt")), u"c:\\x/");
    const wstr_c bare(u"file.txt");
    const wstr_c dir = path_dir_w(bare);
    // With no separator in the path the input string itself comes back, sharing its storage; no
    // new block is made.
    EXPECT_TRUE(dir.shares_block_with(bare));

    EXPECT_EQ(s8(path_join(str_c("a\\"), str_c("\\b"))), "a\\b");
    EXPECT_EQ(s8(path_join(str_c("a"), str_c("b"))), "a\\b");
    // An empty left side still gets a separator, unlike combinePath, which returns the other side
    // alone.
    EXPECT_EQ(s8(path_join(str_c(""), "b")), "\\b");
    EXPECT_EQ(s8(path_join(str_c("a"), "/b")), "a/b");
    EXPECT_EQ(s16(path_join(wstr_c(u"a/"), wstr_c(u"b"))), u"a/b");
}

TEST(Path, FullPathsAreCanonical) {
    zvtest::TempFolder t;
    std::filesystem::create_directories(t.at("Game"));
    InFolder in(t.at("Game"));
    const std::u16string game = canonical(t.at("Game"));
    EXPECT_EQ(s16(get_full_path_w(u"Data/Maps", false)), game + u"\\data\\maps");
    EXPECT_EQ(s16(get_full_path_w(u"Data\\..\\Maps", false)), game + u"\\maps");
    // A path with a drive is taken as absolute and does not get the current directory in front.
    EXPECT_EQ(s16(get_full_path_w(u"C:\\Other\\.\\X", false)), u"c:\\other\\x");
    EXPECT_EQ(s16(get_full_path_w(u"/Other/X/", false)), u"\\other\\x\\");
    // Beyond ASCII only with the flag.
    EXPECT_EQ(s16(get_full_path_w(u"\\\u0416", false)), u"\\\u0416");
    EXPECT_EQ(s16(get_full_path_w(u"\\\u0416", true)), u"\\\u0436");
    EXPECT_EQ(s8(get_full_path("Sub", false)), platform::toUtf8(game) + "\\sub");
    // The trailing separator goes away here, while get_full_path_w above keeps it.
    EXPECT_EQ(s8(normalize_path("Sub\\Deep\\", false)), platform::toUtf8(game) + "\\sub\\deep");
    EXPECT_EQ(s8(normalize_path("C:\\a\\b\\..", false)), "c:\\a");
    // The current directory keeps its letter case and its slashes; only the closing backslash is
    // added.
    EXPECT_EQ(s16(current_directory_w()), platform::toUtf16(t.at("Game")) + u"\\");
}

TEST(Directory, ListsByPatternAndMask) {
    zvtest::TempFolder t;
    t.write("List/a.txt", "a");
    t.write("List/B.TXT", "b");
    t.write("List/c.dat", "c");
    std::filesystem::create_directories(t.at("List/Sub"));
    str_array_c names;
    // Present beforehand to show that list_files appends and does not clear the array.
    names.add("keep");
    // Both the folder "list" and the pattern match without regard to case. The order ignores case
    // too: by byte value "B.TXT" would come before "a.txt".
    ASSERT_TRUE(list_files((t.at("list") + "\\*.txt").c_str(), names, 0xFFFFFFFFu, 0));
    ASSERT_EQ(names.count(), 3u);
    EXPECT_EQ(s8(names[0]), "keep");
    EXPECT_EQ(s8(names[1]), "a.txt");
    EXPECT_EQ(s8(names[2]), "B.TXT");
    // Folders only: "." and ".." count like any other entry.
    wstr_array_c folders;
    ASSERT_TRUE(list_files(platform::toUtf16(t.at("List") + "/*").c_str(), folders,
                           platform::FILE_ATTRIBUTE_DIRECTORY, 0));
    ASSERT_EQ(folders.count(), 3u);
    EXPECT_EQ(s16(folders[0]), u".");
    EXPECT_EQ(s16(folders[1]), u"..");
    EXPECT_EQ(s16(folders[2]), u"Sub");
    // Files but not folders.
    wstr_array_c files;
    // The last argument excludes: entries with that attribute are dropped, which removes ".", ".."
    // and "Sub" and leaves the three files.
    ASSERT_TRUE(list_files(platform::toUtf16(t.at("List") + "/*").c_str(), files, 0xFFFFFFFFu,
                           platform::FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(files.count(), 3u);
    str_array_c none;
    EXPECT_FALSE(list_files((t.at("List") + "/*.none").c_str(), none, 0xFFFFFFFFu, 0));
    // A zero mask selects nothing, so the call fails although the folder has entries.
    EXPECT_FALSE(list_files((t.at("List") + "/*").c_str(), none, 0, 0));
    EXPECT_EQ(none.count(), 0u);
}

TEST(Directory, CreatesEveryMissingFolder) {
    zvtest::TempFolder t;
    std::filesystem::create_directories(t.at("Base"));
    InFolder in(t.path());
    // The ".." is resolved before anything is created, so "two" never appears on disk.
    create_directories(u"base\\One\\.\\Two\\..\\Three\\", false);
    // Existing folders are matched whatever their case; new ones are made in
    // the canonical lower case.
    EXPECT_TRUE(std::filesystem::is_directory(t.at("Base/one/three")));
    EXPECT_FALSE(std::filesystem::exists(t.at("Base/one/two")));
    // A file in the way stops the chain silently.
    t.write("Base/file", "x");
    create_directories(platform::toUtf16(t.at("Base/file/x/y")).c_str(), false);
    EXPECT_FALSE(std::filesystem::exists(t.at("Base/file/x")));
}
