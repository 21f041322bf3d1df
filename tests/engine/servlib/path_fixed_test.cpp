/*
 * Tables of inputs and exact outputs pin down the functions that build and cut FilePath values, a
 * path type holding at most 259 UTF-16 units. The first tests cover parents, joining, normalizing
 * and extensions with both kinds of separator and with quoted paths. The last test works at the
 * length limit and swaps servlib::error_hook for one that collects the reports, so it must put the
 * old hook back.
 */
#include "engine/servlib/files/path_fixed.h"
#include "engine/servlib/servlib.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace zv;

namespace {

// Copies length() units and does not stop at a terminator, so a wrong stored length shows up as a
// mismatch.
std::u16string str(const FilePath& p) { return std::u16string(p.c_str(), p.length()); }

struct Pair {
    const char16_t* in;
    const char16_t* out;
};

}  // namespace

// A trailing separator, "." and ".." are resolved before the last part is cut: "data\maps\.."
// means data, whose parent is c:\game. A root keeps its separator, a quoted path keeps both
// quotes, and a bare name has an empty parent.
TEST(FilePaths, ParentPath) {
    const Pair cases[] = {
        {u"", u""},
        {u"c:\\game", u"c:\\"},
        {u"c:\\game\\data", u"c:\\game"},
        {u"c:\\game\\data\\", u"c:\\game"},
        {u"c:\\game\\data\\.", u"c:\\game"},
        {u"c:\\game\\data\\maps\\..", u"c:\\game"},
        {u"c:/game/data", u"c:/game"},
        {u"c:\\game/data", u"c:\\game"},
        {u"\"c:\\my game\\data\"", u"\"c:\\my game\""},
        {u"/home/me", u"/home"},
        {u"/home", u"/"},
        {u"name", u""},
    };
    for (const Pair& c : cases) EXPECT_EQ(str(parentPath(c.in)), c.out);
}

// The joint gets exactly one separator, whichever side brings it. If neither does, its kind
// follows the base, then the relative part, and is a backslash when both have none: "a" with "b/c"
// gives "a/b/c", but "a" with "b" gives "a\b". Quotes on either side end up around the whole
// result.
TEST(FilePaths, CombinePath) {
    struct Case {
        const char16_t* base;
        const char16_t* rel;
        const char16_t* out;
    } cases[] = {
        {u"", u"x", u"x"},
        {u"c:\\a", u"", u"c:\\a"},
        {u"c:\\a\\", u"\\b", u"c:\\a\\b"},
        {u"c:\\a", u"b", u"c:\\a\\b"},
        {u"c:/a", u"b", u"c:/a/b"},
        {u"a", u"b/c", u"a/b/c"},
        {u"a", u"b", u"a\\b"},
        {u"c:\\a", u"\\b", u"c:\\a\\b"},
        {u"c:\\a\\b", u".\\x", u"c:\\a\\b\\x"},
        {u"c:\\a\\b", u"..\\x", u"c:\\a\\x"},
        {u"c:\\a\\b\\", u"..\\x", u"c:\\a\\x"},
        // Only the first ".." steps out; the rest stays for the system to resolve.
        {u"c:\\a\\b\\", u"..\\..\\x", u"c:\\a\\..\\x"},
        {u"/home/me", u"../you/f.txt", u"/home/you/f.txt"},
        {u"\"c:\\my game\"", u"data", u"\"c:\\my game\\data\""},
        {u"c:\\a", u"\"b c\"", u"\"c:\\a\\b c\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(combinePath(c.base, c.rel)), c.out);
}

TEST(FilePaths, NormalizePath) {
    struct Case {
        const char16_t* in;
        // Bits that the cases combine. Alone, 0x01 resolves "..", 0x20 adds quotes, 0x40 strips
        // them and 0x80 appends ";1" while dropping quotes; neither quotes nor ";1" are added
        // twice. At a root a ".." with nothing to remove just disappears, and a name like "..name"
        // is no step up. Lower-casing leaves the Cyrillic letter alone.
        std::uint32_t flags;
        const char16_t* out;
    } cases[] = {
        {u"C:/Game/Data/../Maps", 0x01 | 0x04 | 0x08, u"c:\\game\\maps"},
        {u"C:\\Game\\.\\Data\\", NORMALIZE_CANONICAL, u"c:\\game\\data\\"},
        {u"c:\\a\\..\\b", 0x01, u"c:\\b"},
        {u"/home/me/../you", 0x01, u"/home/you"},
        {u"/a/../b", 0x01, u"/b"},
        {u"\\..\\x", 0x01, u"\\x"},
        {u"Data\\..\\Maps", 0x01, u"Maps"},
        {u"a\\b\\..\\..\\c", 0x01, u"c"},
        {u"c:\\..name\\x", 0x01, u"c:\\..name\\x"},
        {u"c:\\a\\b", 0x02 | 0x10, u"C:/A/B"},
        {u"c:\\a\\b", 0x02 | 0x04, u"c:/a/b"},
        {u"\"c:\\a b\"", 0x40, u"c:\\a b"},
        {u"c:\\a b", 0x20, u"\"c:\\a b\""},
        {u"\"c:\\a b\"", 0x20, u"\"c:\\a b\""},
        {u"\"d:\\file.txt\"", 0x80, u"d:\\file.txt;1"},
        {u"d:\\file.txt;1", 0x80, u"d:\\file.txt;1"},
        {u"\u0416/Data", 0x08 | 0x04, u"\u0416\\data"},
    };
    for (const auto& c : cases) {
        FilePath out;
        normalizePath(out, c.in, c.flags);
        EXPECT_EQ(str(out), c.out) << c.flags;
    }
}

TEST(FilePaths, SmallOperations) {
    EXPECT_EQ(str(fileNameOf(u"c:\\a/b\\file.txt")), u"file.txt");
    EXPECT_EQ(str(fileNameOf(u"file.txt")), u"file.txt");
    // The dot belongs to a folder name, so there is no extension to remove.
    EXPECT_EQ(str(removeExtension(u"c:\\a.dir\\file")), u"c:\\a.dir\\file");
    EXPECT_EQ(str(removeExtension(u"c:\\a\\file.tar.gz")), u"c:\\a\\file.tar");
    EXPECT_EQ(str(replaceExtension(u"c:\\a\\file.txt", u".bin")), u"c:\\a\\file.bin");
    // The dot is supplied when the new extension lacks it.
    EXPECT_EQ(str(replaceExtension(u"c:\\a\\file", u"bin")), u"c:\\a\\file.bin");
    EXPECT_TRUE(startsWith(u"exe:\\x", u"exe:"));
    EXPECT_FALSE(startsWith(u"EXE:\\x", u"exe:"));
    EXPECT_FALSE(startsWith(u"ex", u"exe:"));
    // An empty prefix counts as no match, unlike in the standard string classes; endsWith agrees
    // below.
    EXPECT_FALSE(startsWith(u"exe", u""));
    EXPECT_TRUE(endsWith(u"a.txt", u".txt"));
    EXPECT_FALSE(endsWith(u"a.txt", u""));
    EXPECT_EQ(firstSeparator(u"a/b\\c"), u'/');
    EXPECT_EQ(firstSeparator(u"abc"), 0);
    EXPECT_EQ(str(assignPart(u"abcdef", 3)), u"abc");
    EXPECT_EQ(str(prependChar(u'"', u"ab")), u"\"ab");
    EXPECT_EQ(str(appendChar(u"ab", u'\\')), u"ab\\");
    EXPECT_EQ(str(concatPath(u"ab", u"cd")), u"abcd");
}

// One dot between path and extension, whichever side brings it; the old
// extension stays (unlike replaceExtension).
TEST(FilePaths, AddExtension) {
    struct Case {
        const char16_t* path;
        const char16_t* extension;
        const char16_t* out;
    };
    // When both sides bring the dot, one is dropped. An empty extension adds nothing, not even a
    // dot, while an empty path still gets one.
    const Case cases[] = {
        {u"c:\\dumps\\1234", u"dmp", u"c:\\dumps\\1234.dmp"},
        {u"c:\\dumps\\1234", u".dmp", u"c:\\dumps\\1234.dmp"},
        {u"c:\\dumps\\1234.", u"dmp", u"c:\\dumps\\1234.dmp"},
        {u"c:\\dumps\\1234.", u".dmp", u"c:\\dumps\\1234.dmp"},
        {u"c:\\dumps\\1234.dmp", u".extra", u"c:\\dumps\\1234.dmp.extra"},
        {u"c:\\a.dir\\name", u"txt", u"c:\\a.dir\\name.txt"},
        {u"name", u"", u"name"},
        {u"", u"dmp", u".dmp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(addExtension(c.path, c.extension)), c.out)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
}

// Every operation whose result would pass 259 units gives an empty path and
// one report; a result of exactly 259 units is whole.
TEST(FilePaths, ResultsThatDoNotFitAreRefusedNeverCut) {
    std::vector<std::string> reports;
    // The hook captures nothing, so it reaches the local list through this static pointer, which
    // is set anew on every run.
    static std::vector<std::string>* sink = nullptr;
    sink = &reports;
    // Restored at the end; otherwise a later report would write into a vector that no longer
    // exists.
    const servlib::text_hook_t saved = servlib::error_hook;
    servlib::error_hook = [](const char* text) { sink->emplace_back(text); };

    const std::u16string folder = u"c:\\" + std::u16string(240, u'd');  // 243 units
    const std::u16string name15 = u"saves\\slot1.sav";                 // 15 units: 243 + 1 + 15 = 259
    const std::u16string name16 = u"saves\\slot01.sav";                // 16 units: one too many
    const std::u16string x258(258, u'x'), x259(259, u'x'), x260(260, u'x');
    struct Case {
        const char* what;
        // Stored as a function so that the operation runs inside the loop, after the reports of
        // the previous case are cleared.
        std::function<FilePath()> op;
        std::u16string whole;  // the result when it fits
        bool fits;
    };
    // The limit applies to the result and not to the input: a file name taken from a path of 266
    // units fits, while the parent of a similar path, 260 units long, is refused. In the same way
    // 258 units plus "." make 259 and pass, but adding "a" needs a dot as well and makes 260.
    const Case cases[] = {
        {"combine 259", [&] { return combinePath(folder.c_str(), name15.c_str()); }, folder + u"\\" + name15, true},
        {"combine 260", [&] { return combinePath(folder.c_str(), name16.c_str()); }, u"", false},
        {"concat 259", [&] { return concatPath(x258.c_str(), u"y"); }, x258 + u"y", true},
        {"concat 260", [&] { return concatPath(x259.c_str(), u"y"); }, u"", false},
        {"append 260", [&] { return appendChar(x259.c_str(), u'\\'); }, u"", false},
        {"prepend 260", [&] { return prependChar(u'"', x259.c_str()); }, u"", false},
        {"part of a long text", [&] { return assignPart(x260.c_str(), 259); }, x259, true},
        {"part too long", [&] { return assignPart(x260.c_str(), 300); }, u"", false},
        {"name of a long path", [&] { return fileNameOf((x260 + u"\\a.txt").c_str()); }, u"a.txt", true},
        {"extension 260", [&] { return replaceExtension((x258 + u".a").c_str(), u"bb"); }, u"", false},
        {"added extension 259", [&] { return addExtension(x258.c_str(), u"."); }, x258 + u".", true},
        {"added extension 260", [&] { return addExtension(x258.c_str(), u"a"); }, u"", false},
        {"parent of a long path", [&] { return parentPath((x260 + u"\\a").c_str()); }, u"", false},
        {"normalized 260", [&] {
             // Starts with content, so a refusal that merely left the old path in place would be
             // noticed.
             FilePath out(u"old");
             normalizePath(out, x260.c_str(), NORMALIZE_CANONICAL);
             return out;
         }, u"", false},
    };
    for (const Case& c : cases) {
        reports.clear();
        const FilePath out = c.op();
        EXPECT_EQ(str(out), c.whole) << c.what;
        EXPECT_EQ(reports.size(), c.fits ? 0u : 1u) << c.what;
        if (!c.fits && !reports.empty()) {
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(reports[0].rfind("path too long (", 0), 0u) << reports[0];
        }
    }
    // A refused assignment returns false and empties the target, which remains usable: 259 units
    // go in next. The single report comes from the refusal.
    FilePath taken(u"old");
    reports.clear();
    EXPECT_FALSE(assignPath(taken, x260.c_str()));
    EXPECT_TRUE(taken.empty());
    EXPECT_TRUE(assignPath(taken, x259.c_str()));
    EXPECT_EQ(str(taken), x259);
    EXPECT_EQ(reports.size(), 1u);
    servlib::error_hook = saved;
}
