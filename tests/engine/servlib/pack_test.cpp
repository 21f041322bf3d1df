/*
 * Exercises a collection of zip packs on small archives written to a temporary folder. Each
 * archive holds "which.txt" with the archive's own name as content, so reading that file through
 * the collection tells which pack answered. Packs are added first, then opened together with
 * open_all(), and after that files are reached through handles that must be closed again. The
 * order of the packs decides which one serves a name they share.
 */
#include "engine/servlib/pack/pack.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "tests/engine/servlib/zip_fixture.h"

namespace {

using servlib::pack_collection_c;
using servlib::pack_invalid_handle;
using servlib_test::TempFolder;
using servlib_test::ZipBuilder;

// A pack holding "which.txt" with the pack's own name, set to a given mtime.
std::string make_pack(const TempFolder& dir, const std::string& name, long mtime,
                      const std::string& extra = "") {
    ZipBuilder zb;
    zb.add("which.txt", name);
    // The extra entry has its own name as content; it gives one pack a file that the others lack.
    if (!extra.empty()) zb.add(extra, extra);
    zb.write(dir.file(name));
    // The time is set after writing, since writing would change it again. Without fixed times,
    // packs made within the same moment could not be told apart by age.
    timeval times[2] = {{mtime, 0}, {mtime, 0}};
    EXPECT_EQ(::utimes(dir.file(name).c_str(), times), 0);
    return dir.file(name);
}

std::string read_which(pack_collection_c& packs) {
    auto h = packs.open_file("which.txt");
    // This text is returned when no pack has the file, which keeps that case apart from a file
    // with empty content.
    if (h == pack_invalid_handle) return "<none>";
    std::string s(packs.file_size(h), '\0');
    EXPECT_TRUE(packs.read(h, s.data(), static_cast<std::uint32_t>(s.size())));
    // Closing the handle here keeps the helper from leaving open handles behind in the collection.
    EXPECT_TRUE(packs.close_file(h));
    return s;
}

std::vector<std::string> order(const pack_collection_c& packs) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < packs.pack_count(); ++i) {
        std::string n = packs.pack(i)->name();
        // Pack names carry the folder, which differs between runs, so just the part after the last
        // slash is kept. Without a slash find_last_of() gives npos, and npos + 1 is 0, so the
        // whole name remains.
        names.push_back(n.substr(n.find_last_of('/') + 1));
    }
    return names;
}

TEST(PackCollection, OrdersByPriorityThenNewest) {
    TempFolder dir;
    const std::string older = make_pack(dir, "older.zip", 1000000);
    const std::string newer = make_pack(dir, "newer.zip", 2000000);
    // The packs with higher priority get the oldest times, so they can come first by priority
    // alone.
    const std::string mod = make_pack(dir, "mod_a.zip", 500);
    const std::string patch = make_pack(dir, "patch_a.zip", 100);
    const std::string same_time = make_pack(dir, "same.zip", 2000000);

    pack_collection_c packs;
    ASSERT_NE(packs.add_pack(older.c_str(), 0), nullptr);
    ASSERT_NE(packs.add_pack(newer.c_str(), 0), nullptr);
    ASSERT_NE(packs.add_pack(mod.c_str(), 1), nullptr);
    ASSERT_NE(packs.add_pack(same_time.c_str(), 0), nullptr);  // after newer: equal time keeps adding order
    ASSERT_NE(packs.add_pack(patch.c_str(), 2), nullptr);
    EXPECT_EQ(order(packs),
              (std::vector<std::string>{"patch_a.zip", "mod_a.zip", "newer.zip", "same.zip", "older.zip"}));

    // Adding the same file again returns the first pack, priority unchanged.
    servlib::pack_file_c* first = packs.pack(2);
    // The priority passed with a repeated add is ignored: 5 is given, but the pack stays at 0 and
    // in its place.
    EXPECT_EQ(packs.add_pack(newer.c_str(), 5), first);
    EXPECT_EQ(packs.pack_count(), 5u);
    EXPECT_EQ(first->priority(), 0);

    ASSERT_TRUE(packs.open_all());
    EXPECT_EQ(read_which(packs), "patch_a.zip");
    // With the first pack gone, the next in order answers for the same name, without another
    // open_all().
    packs.remove_pack(patch.c_str());
    EXPECT_EQ(read_which(packs), "mod_a.zip");
    // Removing an unknown name changes nothing.
    packs.remove_pack("not there");
    EXPECT_EQ(packs.pack_count(), 4u);

    // A file present in several packs is reported once per pack, in order.
    std::vector<std::string> seen;
    EXPECT_TRUE(packs.EnumAllFiles([&](const char* path, servlib::pack_file_c* pack) {
        seen.push_back(std::string(path) + "@" + pack->name().substr(pack->name().find_last_of('/') + 1));
        // Returning true lets the walk go on to the next file.
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"which.txt@mod_a.zip", "which.txt@newer.zip",
                                              "which.txt@same.zip", "which.txt@older.zip"}));
}

TEST(PackCollection, RefusesNonZipsAndDropsBrokenPacks) {
    TempFolder dir;
    const std::string a = make_pack(dir, "a.zip", 10);
    const std::string c = make_pack(dir, "c.zip", 30);
    // The file starts with the signature of a zip entry, which is enough for add_pack() to accept
    // it; the damage comes to light in open_all().
    dir.write("broken.zip", "PK\x03\x04 but nothing of a zip after it");
    dir.write("text.zip", "hello");

    pack_collection_c packs;
    EXPECT_EQ(packs.add_pack(dir.file("text.zip").c_str(), 0), nullptr);
    EXPECT_EQ(packs.add_pack(dir.file("missing.zip").c_str(), 0), nullptr);
    ASSERT_NE(packs.add_pack(a.c_str(), 0), nullptr);
    ASSERT_NE(packs.add_pack(dir.file("broken.zip").c_str(), 0), nullptr);
    ASSERT_NE(packs.add_pack(c.c_str(), 0), nullptr);
    EXPECT_EQ(packs.pack_count(), 3u);
    // One broken pack does not fail the call: it is dropped and the others stay, with c.zip first
    // as the newer one.
    EXPECT_TRUE(packs.open_all());
    EXPECT_EQ(order(packs), (std::vector<std::string>{"c.zip", "a.zip"}));

    pack_collection_c empty;
    ASSERT_NE(empty.add_pack(dir.file("broken.zip").c_str(), 0), nullptr);
    // When no pack is left after dropping the broken one, the call fails.
    EXPECT_FALSE(empty.open_all());
    EXPECT_EQ(empty.pack_count(), 0u);
}

TEST(PackCollection, HandlesOpenReadSeekClose) {
    TempFolder dir;
    const std::string a = make_pack(dir, "a.zip", 10, "only_a.txt");
    const std::string b = make_pack(dir, "b.zip", 20);
    pack_collection_c packs;
    packs.add_pack(a.c_str(), 0);
    packs.add_pack(b.c_str(), 0);
    ASSERT_TRUE(packs.open_all());

    EXPECT_EQ(packs.open_file("nope.txt"), pack_invalid_handle);
    EXPECT_EQ(packs.open_file_in_pack("nope.zip", "which.txt"), pack_invalid_handle);
    // A search in a named pack does not go on to the others, although a.zip has this file.
    EXPECT_EQ(packs.open_file_in_pack(b.c_str(), "only_a.txt"), pack_invalid_handle);

    // b.zip is newer and would answer a plain open_file(), so naming a.zip must bypass the usual
    // order.
    auto h = packs.open_file_in_pack(a.c_str(), "which.txt");
    ASSERT_NE(h, pack_invalid_handle);
    auto h2 = packs.open_file("only_a.txt");
    ASSERT_NE(h2, pack_invalid_handle);
    EXPECT_EQ(packs.open_handle_count(), 2u);
    EXPECT_EQ(packs.file_size(h), 5u);
    // Origin 2 counts from the end, as SEEK_END does: 5 - 1 puts the position at index 4, the last
    // character.
    EXPECT_TRUE(packs.seek(h, -1, 2));
    char c = 0;
    EXPECT_TRUE(packs.read(h, &c, 1));
    EXPECT_EQ(c, 'p');  // "a.zip"

    EXPECT_TRUE(packs.close_file(h));
    EXPECT_FALSE(packs.close_file(h));  // the second close is refused
    EXPECT_EQ(packs.open_handle_count(), 1u);
    // Handles that are not in the table are refused, not followed.
    EXPECT_FALSE(packs.read(h, &c, 1));
    EXPECT_FALSE(packs.seek(12345, 0, 0));
    // An invalid handle reads as size 0, so callers who must tell it from an empty file have to
    // check the handle itself.
    EXPECT_EQ(packs.file_size(pack_invalid_handle), 0u);
    EXPECT_TRUE(packs.close_file(h2));
}

TEST(PackCollection, StoppedWalkEndsEnumeration) {
    TempFolder dir;
    pack_collection_c packs;
    // a.zip holds two files and b.zip one, so a walk that ignored the callback's answer would make
    // more than one call.
    packs.add_pack(make_pack(dir, "a.zip", 10, "x.txt").c_str(), 0);
    packs.add_pack(make_pack(dir, "b.zip", 20).c_str(), 0);
    ASSERT_TRUE(packs.open_all());
    int calls = 0;
    servlib_test::HookCapture hooks;
    EXPECT_FALSE(packs.EnumAllFiles([&](const char*, servlib::pack_file_c*) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);
    // A walk ended by the callback is also reported as an invalid pack file, besides the false
    // result.
    EXPECT_TRUE(hooks.saw("invalid pack file"));
}

}  // namespace
