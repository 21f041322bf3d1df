/*
 * Checks zip_file_c against archives written to a temporary folder, either by the zip command or
 * by ZipBuilder when the entry must be odd. The tests cover which entries get indexed, how paths
 * are spelled and split, how handles read and seek, and how damaged input is turned down. Each one
 * finishes its archive before opening it, then looks through the entries by enumeration or by
 * name. The zip command must be installed, with bzip2 support.
 */
#include "engine/servlib/pack/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/engine/servlib/zip_fixture.h"

namespace {

using servlib::pack_invalid_handle;
using servlib::zip_file_c;
using servlib_test::TempFolder;
using servlib_test::ZipBuilder;

// Lists the paths in the order the pack reports them. Returning true lets the enumeration go on,
// and each call must name this very pack as the owner.
std::vector<std::string> all_paths(zip_file_c& zip) {
    std::vector<std::string> out;
    zip.enum_all([&](const char* path, servlib::pack_file_c* pack) {
        EXPECT_EQ(pack, &zip);
        out.push_back(path);
        return true;
    });
    return out;
}

// Opens, reads and closes in one go, leaving the open count as it was. "<missing>" tells a failed
// open from an empty entry, which gives "" and whose 0-byte read must still succeed.
std::string read_all(zip_file_c& zip, const char* path) {
    auto h = zip.open_file(path);
    if (h == pack_invalid_handle) return "<missing>";
    std::string data(zip.size(h), '\0');
    EXPECT_TRUE(zip.read(h, data.data(), static_cast<std::uint32_t>(data.size())));
    zip.close_file(h);
    return data;
}

// Packs made by Info-ZIP: stored and deflated entries, folder records, and a
// bzip2 entry that the index must skip.
TEST(ZipFile, InfoZipPackIndexesAndReadsByteIdentical) {
    TempFolder dir;
    std::map<std::string, std::string> files = {
        {"top.txt", "top level\n"},
        {"textures/a.dds", servlib_test::pseudo_random_bytes(70000, 1)},
        {"textures/deep/b.bin", servlib_test::pseudo_random_bytes(3, 2)},
        {"sounds/empty.wav", ""},
        {"sounds/text.txt", std::string(50000, 'x')},  // deflates well
    };
    for (const auto& [name, content] : files) dir.write(name, content);
    std::filesystem::create_directories(dir.path() / "empty_folder");
    // With -r the zip command also writes folder records, among them one for empty_folder, which
    // holds no file.
    ASSERT_EQ(dir.run("zip -q -r pack.zip top.txt textures sounds empty_folder"), 0);
    // With -0 the entries are stored uncompressed, which covers the other read path.
    ASSERT_EQ(dir.run("zip -q -0 stored.zip top.txt textures/a.dds"), 0);
    dir.write("big.txt", std::string(40000, 'q') + "tail");
    ASSERT_EQ(dir.run("zip -q -Z bzip2 pack.zip big.txt"), 0);

    zip_file_c zip(dir.file("pack.zip").c_str(), 0);
    ASSERT_TRUE(zip.open());
    EXPECT_TRUE(zip.open());  // already open
    auto paths = all_paths(zip);
    // The equal count together with the search for each name below shows that nothing extra was
    // indexed, neither folder records nor duplicates.
    EXPECT_EQ(paths.size(), files.size());
    for (const auto& [name, content] : files) {
        std::string backslashed = name;
        for (char& c : backslashed)
            if (c == '/') c = '\\';
        // Paths are reported with backslashes although the archive holds slashes, while lookups
        // accept either spelling.
        EXPECT_NE(std::find(paths.begin(), paths.end(), backslashed), paths.end()) << name;
        EXPECT_EQ(read_all(zip, name.c_str()), content) << name;
        EXPECT_EQ(read_all(zip, backslashed.c_str()), content) << name;
    }
    EXPECT_FALSE(zip.find("big.txt"));  // bzip2: skipped
    EXPECT_FALSE(zip.find("empty_folder"));
    EXPECT_EQ(zip.root().find_folder("empty_folder"), nullptr);  // folder records add nothing

    zip_file_c stored(dir.file("stored.zip").c_str(), 0);
    ASSERT_TRUE(stored.open());
    EXPECT_EQ(read_all(stored, "textures/a.dds"), files["textures/a.dds"]);
    EXPECT_TRUE(stored.close());
    EXPECT_FALSE(stored.close());
}

TEST(ZipFile, FolderRecordsAndMixedSeparators) {
    TempFolder dir;
    ZipBuilder zb;
    zb.add("textures/", "");
    zb.add("textures/a.dds", "A");
    zb.add("a/b\\c", "C");
    zb.add("x\\y/z", "Z");
    zb.write(dir.file("m.zip"));

    zip_file_c zip(dir.file("m.zip").c_str(), 0);
    ASSERT_TRUE(zip.open());
    EXPECT_EQ(all_paths(zip), (std::vector<std::string>{"textures\\a.dds", "a/b\\c", "x\\y\\z"}));
    // The three are "textures", "a/b" and "x". "a/b\c" splits at its backslash, so "a/b" stays one
    // folder name.
    ASSERT_EQ(zip.root().folders.size(), 3u);
    EXPECT_EQ(zip.root().folders[0]->name(), "textures");
    EXPECT_TRUE(zip.find("a/b\\c"));
    EXPECT_FALSE(zip.find("a\\b\\c"));  // backslashes split first: the folder is "a/b"
    EXPECT_TRUE(zip.find("x\\y/z"));
    EXPECT_TRUE(zip.find("x\\y\\z"));  // x, then y/z splits at '/'
    // Splits at the backslash into folder "x/y" and file "z", and the root has no folder of that
    // name.
    EXPECT_FALSE(zip.find("x/y\\z"));

    std::vector<std::string> in_folder;
    auto collect = [&](const char* p, servlib::pack_file_c*) {
        in_folder.push_back(p);
        return true;
    };
    zip.enum_folder("textures", collect);
    zip.enum_folder("textures/", collect);
    zip.enum_folder("\\textures\\\\", collect);  // one separator dropped per level
    zip.enum_folder("nope", collect);
    // The caller's spelling of the folder is kept as the prefix, and a backslash is added only
    // where no separator ends it. The unknown folder adds nothing.
    EXPECT_EQ(in_folder, (std::vector<std::string>{"textures\\a.dds", "textures/a.dds", "\\textures\\\\a.dds"}));
}

TEST(ZipFile, EntriesLeavingThePackAreRefused) {
    TempFolder dir;
    ZipBuilder zb;
    // These cover climbing out at the start and midway, absolute paths with either separator, and
    // a drive letter. "ok/..\x.txt" would end up inside the pack, yet its ".." part is enough to
    // refuse it.
    for (const char* bad : {"../evil.txt", "data/../../evil.txt", "/etc/abs.txt", "\\abs.txt",
                            "C:\\win.txt", "ok/..\\x.txt"})
        zb.add(bad, "bad");
    // Two dots inside a longer name are not a parent step, so this one must stay.
    zb.add("data/fine..name.txt", "good");
    zb.write(dir.file("evil.zip"));

    // Must exist before open(), because the refusals are reported while the index is built.
    servlib_test::HookCapture hooks;
    zip_file_c zip(dir.file("evil.zip").c_str(), 0);
    ASSERT_TRUE(zip.open());
    EXPECT_TRUE(hooks.saw("entry \"../evil.txt\" refused: its path leaves the pack"));
    EXPECT_EQ(all_paths(zip), std::vector<std::string>{"data\\fine..name.txt"});
    EXPECT_EQ(zip.open_file("../evil.txt"), pack_invalid_handle);
}

TEST(ZipFile, OtherMethodsAndLyingSizesAreSkipped) {
    TempFolder dir;
    ZipBuilder zb;
    zb.add("keep.txt", "keep");
    zb.add("method12.bin", "xxxx", 12);
    // The last add() in this test, so the reference is still good when the size is changed.
    ZipBuilder::Entry& liar = zb.add("liar.bin", "abc");
    liar.claimed_size = 0xFFFFFF00u;  // stored, yet claims 4 GiB of content
    zb.write(dir.file("m.zip"));
    zip_file_c zip(dir.file("m.zip").c_str(), 0);
    ASSERT_TRUE(zip.open());
    EXPECT_EQ(all_paths(zip), std::vector<std::string>{"keep.txt"});
}

TEST(ZipFile, ReadSeekTellAndOpenCounts) {
    TempFolder dir;
    ZipBuilder zb;
    zb.add("f.bin", "0123456789");
    zb.write(dir.file("r.zip"));
    zip_file_c zip(dir.file("r.zip").c_str(), 0);
    ASSERT_TRUE(zip.open());

    auto h = zip.open_file("f.bin");
    ASSERT_NE(h, pack_invalid_handle);
    char buf[16] = {};
    EXPECT_TRUE(zip.read(h, buf, 4));
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_FALSE(zip.read(h, buf, 10));  // 6 left: copies them, reports short
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(zip.tell(h), 10u);

    // The third argument picks the base: 0 is the start, 1 the current position, 2 the end. With
    // 10 bytes, -3 from the end gives 7, and 2 further on gives 9.
    EXPECT_TRUE(zip.seek(h, 0, 2));  // end
    EXPECT_EQ(zip.tell(h), 10u);
    EXPECT_FALSE(zip.read(h, buf, 1));
    EXPECT_TRUE(zip.seek(h, -3, 2));
    EXPECT_EQ(zip.tell(h), 7u);
    EXPECT_TRUE(zip.seek(h, 2, 1));
    EXPECT_EQ(zip.tell(h), 9u);
    // 9 + 2 = 11 lies beyond the size of 10. A refused seek leaves the position alone, which the
    // tell() after the next line confirms at 9.
    EXPECT_FALSE(zip.seek(h, 2, 1));  // past the end
    EXPECT_FALSE(zip.seek(h, -1, 0));
    EXPECT_EQ(zip.tell(h), 9u);
    EXPECT_EQ(zip.size(h), 10u);

    // Opened twice, closed once: the data stays; the second close frees it.
    auto h2 = zip.open_file("f.bin");
    // Both opens give the same handle, so closing h twice below balances both.
    ASSERT_EQ(h2, h);
    zip.close_file(h);
    EXPECT_TRUE(zip.read(h, buf, 1));
    zip.close_file(h);
    EXPECT_FALSE(zip.seek(h, 0, 0));

    // A miss changes neither the current name nor the cached entry.
    EXPECT_EQ(zip.open_file("missing"), pack_invalid_handle);
    auto h3 = zip.open_file("f.bin");
    EXPECT_EQ(h3, h);
    zip.close_file(h3);
}

TEST(ZipFile, TruncatedOrDamagedArchivesFailCleanly) {
    TempFolder dir;
    dir.write("a.bin", servlib_test::pseudo_random_bytes(5000, 3));
    dir.write("b.txt", std::string(20000, 'b'));
    ASSERT_EQ(dir.run("zip -q whole.zip a.bin b.txt"), 0);
    std::string whole = dir.read("whole.zip");

    // Every truncation: open fails, or the entries that remain fail to read;
    // never a crash, never wrong bytes.
    for (std::size_t cut = 0; cut < whole.size(); cut += 97) {
        dir.write("cut.zip", whole.substr(0, cut));
        zip_file_c zip(dir.file("cut.zip").c_str(), 0);
        if (!zip.open()) continue;
        for (const char* name : {"a.bin", "b.txt"}) {
            std::string got = read_all(zip, name);
            // A refused entry is fine here, but one that opens must match the source file exactly.
            if (got != "<missing>") {
                EXPECT_EQ(got, dir.read(name)) << cut;
            }
        }
    }

    // A flipped byte inside deflated data: the CRC check refuses the entry.
    std::string damaged = whole;
    // Reads a little-endian 16-bit field. The unsigned char casts keep bytes of 0x80 and above
    // from being sign-extended.
    auto le16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(whole[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(whole[at + 1])) << 8;
    };
    // A local header has 30 fixed bytes, with the name length at 26 and the extra field length at
    // 28. a.bin is the first entry, so its data starts at 30 + 5 + the extra length, and the flip
    // lands 100 bytes in.
    std::size_t at = 30 + le16(26) + le16(28) + 100;  // inside a.bin's data
    damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
    dir.write("damaged.zip", damaged);
    zip_file_c zip(dir.file("damaged.zip").c_str(), 0);
    ASSERT_TRUE(zip.open());
    EXPECT_EQ(zip.open_file("a.bin"), pack_invalid_handle);
    // The damage stays confined to its own entry; the rest of the pack still reads.
    EXPECT_EQ(read_all(zip, "b.txt"), dir.read("b.txt"));

    // Starts with "PK" but has no zip structure behind it, so open() must look further than those
    // two letters.
    dir.write("junk.zip", "PK this is not an archive at all");
    servlib_test::HookCapture hooks;
    zip_file_c junk(dir.file("junk.zip").c_str(), 0);
    EXPECT_FALSE(junk.open());
    EXPECT_TRUE(hooks.saw("junk.zip: is not a readable zip archive"));
    zip_file_c absent(dir.file("absent.zip").c_str(), 0);
    EXPECT_FALSE(absent.open());
}

TEST(ZipFile, IsZipFileChecksTheSignature) {
    TempFolder dir;
    // The hex escape ends at the "r" because that is no hex digit; a letter from a to f there
    // would be taken into the byte.
    dir.write("yes.zip", "PK\x03\x04rest");
    dir.write("no.zip", "ZIP");
    // One byte, fewer than the signature needs, so the check must cope with a short read.
    dir.write("short.zip", "P");
    using namespace platform;
    struct Case {
        const char* name;
        bool zip;
    };
    for (Case c : {Case{"yes.zip", true}, Case{"no.zip", false}, Case{"short.zip", false}}) {
        HANDLE h = CreateFileA(dir.file(c.name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Starts at zero, so a non-zero value afterwards shows that is_zip_file filled it in. The
        // time is checked only for the file that is a zip.
        FILETIME t{};
        EXPECT_EQ(servlib::is_zip_file(h, &t), c.zip) << c.name;
        if (c.zip) {
            EXPECT_NE(fileTimeValue(t), 0u);
        }
        CloseHandle(h);
    }
}

}  // namespace
