/*
 * Checks how a path text is split into its parts, and how the raw file functions open, position,
 * read, write and truncate. The path tests work on text alone, while the file tests use a
 * temporary folder and pass one handle from open to close, with 0 meaning no file. The file's
 * content is read back after closing, so the tests judge what reached the disk.
 */
#include "engine/qvt/kernel/files/path.h"

#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

TEST(Path, Parts) {
    struct Case {
        const char* path;
        const char* drive;
        const char* directory;
        const char* fileName;
        const char* name;
        const char* ext;
    } cases[] = {
        {"c:\\data\\stone.dds", "c:", "\\data\\", "stone.dds", "stone", ".dds"},
        {"data\\readme", "", "data\\", "readme", "readme", ""},
        {"data.dir\\readme", "", "data.dir\\", "readme", "readme", ""},
        {"a/b.tar.gz", "", "a/", "b.tar.gz", "b.tar", ".gz"},
        {"plain.txt", "", "", "plain.txt", "plain", ".txt"},
        {"d:name", "d:", "", "d:name", "d:name", ""},
        {"", "", "", "", "", ""},
    };
    // The last dot behind the last separator starts the extension, so "data.dir\readme" has none
    // and "b.tar.gz" gives ".gz". Without a separator, as in "d:name", the file name keeps the
    // drive.
    for (const Case& c : cases) {
        Path_c p(c.path);
        char out[FixedString_c::kSize];
        EXPECT_STREQ(p.GetDrive(out), c.drive) << c.path;
        EXPECT_STREQ(p.GetDirectory(out), c.directory) << c.path;
        EXPECT_STREQ(p.GetFileName(out), c.fileName) << c.path;
        EXPECT_STREQ(p.GetName(out), c.name) << c.path;
        EXPECT_STREQ(p.GetExt(out), c.ext) << c.path;
    }
}

TEST(Path, SetClearStartsWith) {
    Path_c p("Data\\X");
    // A null text is ignored and leaves the old path in place.
    p.Set(nullptr);
    EXPECT_STREQ(p.Get(), "Data\\X");
    EXPECT_TRUE(p.StartsWith("Data"));
    EXPECT_FALSE(p.StartsWith("data"));
    EXPECT_FALSE(p.StartsWith("Data\\X\\Y"));
    EXPECT_FALSE(p.StartsWith(nullptr));
    EXPECT_TRUE(p.StartsWith(""));
    p.ToLower();
    EXPECT_STREQ(p.Get(), "data\\x");
    const std::string longText(400, 'a');
    p.Set(longText.c_str());
    // The 400 characters are cut to 259.
    EXPECT_EQ(p.Length(), 259u);
    p.Clear();
    EXPECT_EQ(p.Length(), 0u);
}

TEST(RawFiles, OpenModesAndPositions) {
    zvtest::TempFolder dir;
    const std::string missing = dir.at("Missing.txt");
    EXPECT_EQ(fsOpen(missing.c_str(), 0), 0);
    FsHandle f = fsOpen(dir.at("missing.TXT").c_str(), 2);  // created; writing starts at 0
    ASSERT_NE(f, 0);
    EXPECT_EQ(fsTell(f), 0);
    EXPECT_NE(fsPuts("hello", f), 0);
    EXPECT_EQ(fsClose(f), 0);
    EXPECT_EQ(dir.read("missing.TXT"), "hello");

    f = fsOpen(dir.at("MISSING.txt").c_str(), 2);  // the same file, found ignoring case; at its end
    ASSERT_NE(f, 0);
    EXPECT_EQ(fsTell(f), 5);
    EXPECT_NE(fsPutc('!', f), 0);
    // Returns elements, not bytes: three elements of two bytes add "abcdef", and the file is now
    // "hello!abcdef", 12 bytes long.
    EXPECT_EQ(fsWrite("abcdef", 2, 3, f), 3u);
    EXPECT_EQ(fsWrite("abc", 0, 3, f), 0u);
    EXPECT_EQ(fsSeek(f, 2, 0), 0);
    char buf[16] = {};
    EXPECT_EQ(fsRead(buf, 1, 3, f), 3u);
    EXPECT_EQ(std::string(buf, 3), "llo");
    EXPECT_EQ(fsSeek(f, -2, 2), 0);
    // Asks for 8 bytes from offset 10 of 12 and gets the last 2. Here the result counts bytes,
    // unlike that of fsWrite.
    EXPECT_EQ(fsRead(buf, 4, 2, f), 2u);  // bytes, not elements
    EXPECT_EQ(fsSeek(f, -3, 1), 0);
    EXPECT_EQ(fsTell(f), 9);
    // Cuts the file at the current position, 12 - 3 = 9, which leaves "hello!abc". Success is
    // non-zero here but 0 for fsFlush, fsSeek and fsClose.
    EXPECT_NE(fsTruncate(f), 0);
    EXPECT_EQ(fsFlush(f), 0);
    EXPECT_NE(fsSeek(f, -100, 0), 0);
    EXPECT_EQ(fsClose(f), 0);
    EXPECT_EQ(dir.read("missing.TXT"), "hello!abc");

    f = fsOpen(dir.at("missing.txt").c_str(), 1);  // a new empty file
    ASSERT_NE(f, 0);
    EXPECT_EQ(fsClose(f), 0);
    EXPECT_EQ(dir.read("missing.TXT"), "");
    // Handle 0 is refused in each function's own way: -1 from fsClose and fsTell, 0 from fsPuts.
    EXPECT_EQ(fsClose(0), -1);
    EXPECT_EQ(fsTell(0), -1);
    EXPECT_EQ(fsPuts("x", 0), 0);
}

TEST(RawFiles, PrintfWritesCarriageReturns) {
    zvtest::TempFolder dir;
    FsHandle f = fsOpen(dir.at("out.cfg").c_str(), 1);
    ASSERT_NE(f, 0);
    EXPECT_NE(fsPrintf(f, "setf %s %d\n", "speed", 3), 0);
    // A line end that already has its carriage return is kept as it is, not doubled.
    EXPECT_NE(fsPrintf(f, "kept\r\nline\n\n"), 0);
    const std::string longLine(5000, 'x');
    EXPECT_NE(fsPrintf(f, "%s", longLine.c_str()), 0);
    EXPECT_EQ(fsClose(f), 0);
    const std::string text = dir.read("out.cfg");
    // The converted lines take 14 + 6 + 6 + 2 = 28 characters, so the first 35 include seven of
    // the long line.
    EXPECT_EQ(text.substr(0, 35), "setf speed 3\r\nkept\r\nline\r\n\r\n" + std::string(7, 'x'));
    EXPECT_EQ(text.size(), 28u + 4095u);  // a formatted text is cut at 4,096 characters
}
