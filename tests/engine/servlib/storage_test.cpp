/*
 * Checks the storage tree, in which named values of several kinds hang in folders that are kept
 * either in order of arrival or sorted by name. The tests build small folders by handing new items
 * to add or put, which take ownership, then read them back through look-ups, typed getters, hashes
 * and save streams. Reports are observed through HookCapture objects, which have to exist before
 * the call that reports. The later tests cover the stamps that tell a caller whether a remembered
 * look-up still holds: one per folder for its children and flags, and a program-wide one for
 * renames. Global settings and hooks are shared by the tests in the process.
 */
#include "engine/servlib/storage/storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "platform/win/codepage.h"
#include "tests/engine/servlib/zip_fixture.h"

namespace {

using namespace servlib;
using servlib_test::HookCapture;

// Reads the children through get in index order, so a comparison with the result checks the order
// as well as the names. The text is copied, so the vector stays valid after the folder changes.
std::vector<std::string> names(const storage_folder_c& f) {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < f.count(); ++i) out.emplace_back(f.get(i)->name().c_str());
    return out;
}

// The folder is marked sorted while still empty, so each add has to find its own place instead of
// one sort at the end. The caller owns the returned folder.
storage_folder_c* sorted_of(std::initializer_list<const char*> ns) {
    auto* f = new storage_folder_c("s");
    f->sort(false);
    for (const char* n : ns) f->add(new storage_int_c(n, 0));
    return f;
}

TEST(StorageFolder, FindIndexAndInsertion) {
    storage_folder_c sorted;
    sorted.sort(false);
    // A failed look-up still tells where the name would go: the index with absent_bit set. In an
    // empty folder that is 0.
    EXPECT_EQ(sorted.find_index("a"), storage_folder_c::absent_bit | 0);

    storage_folder_c unsorted;
    for (const char* n : {"e", "d", "c", "b", "a"}) unsorted.add(new storage_int_c(n, 1));
    // An unsorted folder has no fitting place for a new name, so the position given is the end, 5
    // after five children. A name that is present gives its plain index.
    EXPECT_EQ(unsorted.find_index("x"), storage_folder_c::absent_bit | 5);
    EXPECT_EQ(unsorted.find_index("c"), 2u);

    std::unique_ptr<storage_folder_c> s(sorted_of({"m", "c", "x", "a"}));
    EXPECT_EQ(names(*s), (std::vector<std::string>{"a", "c", "m", "x"}));
    // Among a, c, m, x the name b belongs before c, at index 1, and z after all four, at index 4.
    EXPECT_EQ(s->find_index("b"), storage_folder_c::absent_bit | 1);
    EXPECT_EQ(s->find_index("z"), storage_folder_c::absent_bit | 4);
    // A second "c" lands next to the first; put replaces the one found.
    const std::uint32_t at = s->add(new storage_int_c("c", 2));
    // Both places keep the order, so the test leaves open which side of the equal name the new
    // item takes.
    EXPECT_TRUE(at == 1 || at == 2);
    EXPECT_EQ(names(*s), (std::vector<std::string>{"a", "c", "c", "m", "x"}));
    s->put(new storage_int_c("m", 9));
    // The count stays 5 because put found an m and replaced it. The next put finds no b and
    // inserts one in sorted position.
    EXPECT_EQ(s->count(), 5u);
    EXPECT_EQ(s->get_int("m", 0), 9);
    s->put(new storage_int_c("b", 3));
    EXPECT_EQ(names(*s), (std::vector<std::string>{"a", "b", "c", "c", "m", "x"}));
    // Bytes compare unsigned: 0xE9 sorts after 'z'.
    s->add(new storage_int_c("\xE9", 0));
    EXPECT_STREQ(s->get(s->count() - 1)->name().c_str(), "\xE9");
    s->remove_all("c");
    EXPECT_EQ(names(*s), (std::vector<std::string>{"a", "b", "m", "x", "\xE9"}));
    // The result tells whether anything was removed; with a single a in the folder, the second
    // call finds nothing.
    EXPECT_TRUE(s->remove("a"));
    EXPECT_FALSE(s->remove("a"));
    // Keeps the first two of b, m, x and the 0xE9 name. A length beyond the count, as in the next
    // call, leaves the folder as it is and doesn't grow it.
    s->truncate(2);
    EXPECT_EQ(names(*s), (std::vector<std::string>{"b", "m"}));
    s->truncate(9);
    EXPECT_EQ(s->count(), 2u);
}

TEST(StorageFolder, TypedGettersAndConversions) {
    storage_folder_c f;
    f.add(new storage_str_c("hex", storage_name_t("0x10")));
    f.add(new storage_str_c("abc", storage_name_t("xyz")));
    f.add(new storage_folder_c("folder"));
    f.add(new storage_float_c("f25", 2.5f));
    f.add(new storage_float_c("f35", 3.5f));
    f.add(new storage_double_c("d", -2.5));
    f.add(new storage_int_c("neg", -5));
    f.add(new storage_uint_c("big", 0xFFFFFFFFu));
    f.add(new storage_str_c("num", storage_name_t("a1b.5-")));
    f.add(new storage_str_c("flt", storage_name_t("-12.25")));

    EXPECT_EQ(f.get_int("hex", 7), 16);
    // The given default, 7, comes back alike for text without a number, for a missing name and for
    // a folder, which has no value to convert. A caller can't tell these cases apart from the
    // result.
    EXPECT_EQ(f.get_int("abc", 7), 7);
    EXPECT_EQ(f.get_int("absent", 7), 7);
    EXPECT_EQ(f.get_int("folder", 7), 7);
    EXPECT_EQ(f.get_int("f25", 0), 2);  // ties to even
    // 3.5 goes up to 4 while 2.5 goes down to 2, so the conversion neither truncates nor rounds
    // every half the same way.
    EXPECT_EQ(f.get_int("f35", 0), 4);
    EXPECT_EQ(f.get_int("d", 0), -2);
    EXPECT_EQ(f.get_uint("neg"), 0xFFFFFFFBu);
    EXPECT_EQ(f.get_int("big", 0), -1);
    EXPECT_EQ(f.get_uint("absent", 12), 12u);
    // Letters are passed over, leaving 1, the point and 5, and the minus counts even at the end:
    // "a1b.5-" gives -1.5.
    EXPECT_DOUBLE_EQ(f.find_item("num")->get_double(), -1.5);
    EXPECT_FLOAT_EQ(f.get_float("flt", 0.0f), -12.25f);
    EXPECT_FLOAT_EQ(f.get_float("absent", 1.5f), 1.5f);
    EXPECT_STREQ(f.get_str("neg").c_str(), "-5");
    EXPECT_STREQ(f.get_str("f25").c_str(), "2.5");
    EXPECT_STREQ(f.get_str("big").c_str(), "4294967295");
    EXPECT_STREQ(f.get_str("absent").c_str(), "");
    EXPECT_STREQ(f.get_str_or("absent", storage_name_t("dflt")).c_str(), "dflt");
    EXPECT_EQ(std::u16string(f.get_wstr("neg").c_str()), u"-5");
    EXPECT_EQ(f.get_folder("folder"), f.find_folder("folder"));
    // An item of that name exists but isn't a folder, so the answer is null, as for a missing one.
    EXPECT_EQ(f.find_folder("abc"), nullptr);

    HookCapture hooks;
    EXPECT_EQ(f.get_folder("nope"), nullptr);
    EXPECT_TRUE(hooks.saw("Folder not found: nope"));
}

// A child is read by its index within the count, and past it (also in an
// empty folder) the answer is null with a report.
TEST(StorageFolder, AChildPastTheEndIsNullAndReported) {
    storage_folder_c empty("e");
    storage_folder_c f("f");
    f.add(new storage_int_c("a", 1));
    f.add(new storage_int_c("b", 2));
    EXPECT_STREQ(f.get(0)->name().c_str(), "a");
    EXPECT_STREQ(f.get(1)->name().c_str(), "b");
    struct Case {
        const storage_folder_c* folder;
        std::uint32_t index;
    };
    // The indexes are the first one past two children, the largest possible one, and 0 in an empty
    // folder. Each case gets its own capture, so a report from an earlier case can't satisfy a
    // later one.
    for (const Case& c : {Case{&f, 2}, Case{&f, 0xFFFFFFFFu}, Case{&empty, 0}}) {
        HookCapture hooks;
        EXPECT_EQ(c.folder->get(c.index), nullptr) << c.index;
        EXPECT_TRUE(hooks.saw("get: out of range of array")) << c.index;
    }
}

TEST(StorageFolder, UnmappedBytesBecomeReplacementCharacters) {
    // Narrow text is converted by the active code page, so it has to be set before the conversions
    // below. In Windows-1251 the byte 0xC0 is U+0410.
    ASSERT_TRUE(platform::SetACP(platform::CP_1251));
    // 0x98 has no character in Windows-1251; the conversion neither stops the
    // program nor leaves the result undefined.
    storage_str_c s("s", storage_name_t("a\x98z\xC0"));
    EXPECT_EQ(std::u16string(s.get_wstr().c_str()), u"a\xFFFDz\x0410");
    storage_wstr_c w("w", storage_wstr_t(u"\u0410b"));
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_STREQ(w.get_str().c_str(), "\xC0" "b");
}

TEST(StorageFolder, Binary16ForEachNamedAndOwnership) {
    storage_folder_c f;
    const std::uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    f.add_binary16("guid", id);
    // One byte short of 16: get_binary16 must refuse an entry of the wrong length just as it
    // refuses a missing one.
    f.add(new storage_file_c("short", id, 15));
    std::uint8_t out[16] = {};
    EXPECT_TRUE(f.get_binary16("guid", out));
    EXPECT_EQ(std::memcmp(out, id, 16), 0);
    EXPECT_FALSE(f.get_binary16("short", out));
    EXPECT_FALSE(f.get_binary16("absent", out));

    std::unique_ptr<storage_folder_c> s(sorted_of({"a", "b", "b", "b", "c"}));
    std::vector<const storage_item_base_c*> seen;
    // std::as_const selects the overload that hands out const items. The three pointers are
    // compared below to show that each of the equal names was visited, not one of them three
    // times.
    EXPECT_TRUE(std::as_const(*s).for_each_named("b", [&](const storage_item_base_c* item) {
        seen.push_back(item);
        return true;
    }));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_NE(seen[0], seen[2]);
    int calls = 0;
    // A callback that returns false ends the walk and makes the whole call false. Here the first
    // call returns 1 < 2, the second 2 < 2, so the third b is never reached.
    EXPECT_FALSE(s->for_each_named("b", [&](storage_item_base_c*) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);

    HookCapture hooks;
    // A sorted folder finds its children by the order of their names, so changing a name during
    // the walk would break later look-ups; the folder reports it.
    s->for_each_named("c", [](storage_item_base_c* item) {
        item->set_name("renamed");
        return true;
    });
    EXPECT_TRUE(hooks.saw("Please do not change name of sorted-folder item"));

    // remove_item takes the child out without destroying it and passes ownership to the caller.
    // Five children become four.
    storage_item_base_c* taken = s->remove_item(s->get(0));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(s->count(), 4u);
    EXPECT_STREQ(taken->name().c_str(), "a");  // alive, and now ours
    delete taken;
}

TEST(StorageFolder, EqualsHashCloneMergeAndSort) {
    storage_folder_c a, b;
    a.add(new storage_int_c("x", 1));
    b.add(new storage_int_c("y", 1));
    EXPECT_TRUE(a.equals(b));  // names are not compared
    // The hash does cover names, so folders that are equal by equals can still have different
    // hashes. The one can't stand in for the other.
    EXPECT_NE(a.hash(true), b.hash(true));
    b.add(new storage_int_c("z", 2));
    EXPECT_FALSE(a.equals(b));
    storage_float_c f("f", 1.0f);
    storage_int_c i("f", 1);
    // Name and number agree here, yet the items differ in kind, and that is enough to make them
    // unequal.
    EXPECT_FALSE(f.equals(i));

    // hash: CRC of {flags, name hash, child hashes}.
    storage_folder_c h("h");
    storage_int_c* child = new storage_int_c("c", 5);
    h.add(child);
    const std::uint32_t child_hash = child->hash(true);
    // The first word is 0 because this folder has no flags set. Three words of four bytes make the
    // 12 bytes hashed below.
    const std::uint32_t words[3] = {0, calc_crc("h", 1), child_hash};
    EXPECT_EQ(h.hash(true), calc_crc(words, 12));
    std::int32_t five = 5;
    // A plain value hashes two words: the CRC of its name and the CRC of its four value bytes, 8
    // bytes in all.
    const std::uint32_t pair[2] = {calc_crc("c", 1), calc_crc(&five, 4)};
    EXPECT_EQ(child_hash, calc_crc(pair, 8));

    storage_folder_c tree;
    auto* sub = new storage_folder_c("sub");
    sub->add(new storage_str_c("keep", storage_name_t("k")));
    sub->add(new storage_str_c("over", storage_name_t("old")));
    tree.add(sub);
    tree.add(new storage_int_c("n", 1));
    storage_folder_c overlay;
    auto* osub = new storage_folder_c("sub");
    osub->add(new storage_str_c("over", storage_name_t("new")));
    osub->add(new storage_str_c("added", storage_name_t("a")));
    overlay.add(osub);
    overlay.add(new storage_int_c("n", 2));
    overlay.add(new storage_int_c("m", 3));
    // A folder found on both sides is merged child by child, so keep survives in sub, over is
    // replaced in place and added goes to the end. At the top level n takes the value 2 where it
    // stands and m is appended.
    tree.merge(overlay);
    EXPECT_EQ(names(tree), (std::vector<std::string>{"sub", "n", "m"}));
    EXPECT_EQ(names(*tree.find_folder("sub")), (std::vector<std::string>{"keep", "over", "added"}));
    EXPECT_STREQ(tree.find_folder("sub")->get_str("over").c_str(), "new");
    EXPECT_EQ(tree.get_int("n", 0), 2);

    std::unique_ptr<storage_item_base_c> copy(tree.clone());
    EXPECT_TRUE(copy->equals(tree));
    EXPECT_EQ(copy->hash(true), tree.hash(true));
    // With true the sort reaches subfolders as well, which the check on sub below confirms.
    tree.sort(true);
    EXPECT_TRUE(tree.is_sorted());
    EXPECT_TRUE(tree.find_folder("sub")->is_sorted());
    EXPECT_EQ(names(tree), (std::vector<std::string>{"m", "n", "sub"}));
    // Gives the index of the first child whose name starts with the text: sub is at 2 in m, n,
    // sub. No match gives -1, and an empty prefix matches the first child.
    EXPECT_EQ(tree.find_prefix("su"), 2);
    EXPECT_EQ(tree.find_prefix("q"), -1);
    EXPECT_EQ(tree.find_prefix(""), 0);

    storage_folder_c numeric;
    for (const char* n : {"10", "9", "x", "100", "0x2"}) numeric.add(new storage_int_c(n, 0));
    // By bytes 10 and 100 come before 9; by number 9 comes first. After sort_numeric the names are
    // no longer in byte order, so the sorted flag has to go, or look-ups by name would search
    // wrongly. The names x and 0x2 fill places 0 and 1, in an order the test leaves open.
    numeric.sort(false);
    numeric.sort_numeric();
    EXPECT_FALSE(numeric.is_sorted());
    EXPECT_EQ(names(numeric)[3], "10");
    EXPECT_EQ(names(numeric)[4], "100");
    EXPECT_EQ(names(numeric)[2], "9");
}

TEST(StorageFolder, FactoryAndHook) {
    for (std::uint32_t k = 0; k < 8; ++k) {
        std::unique_ptr<storage_item_base_c> item(storage_item_base_c::create(k));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->kind(), k);
        EXPECT_STREQ(item->name().c_str(), "");
    }
    // The setting is global, so its old value is kept and put back at the end for the tests that
    // follow.
    const bool silenced = message_boxes_silenced;
    message_boxes_silenced = true;
    EXPECT_EQ(storage_item_base_c::create(128), nullptr);
    // The same kind, 128, gave null just before; now the hook supplies the item. Null from the
    // hook, as for 129, is passed on to the caller.
    storage_create_hook = [](std::uint32_t kind) -> storage_item_base_c* {
        return kind == 128 ? new storage_int_c("hooked", 1) : nullptr;
    };
    std::unique_ptr<storage_item_base_c> hooked(storage_item_base_c::create(128));
    EXPECT_NE(hooked, nullptr);
    EXPECT_EQ(storage_item_base_c::create(129), nullptr);
    // The hook is global too and would otherwise go on answering for later tests.
    storage_create_hook = nullptr;
    message_boxes_silenced = silenced;
}

}  // namespace

// An empty name leaves the item unnamed both when another holder shares its
// name (which keeps its text; this item's name becomes null) and when the
// item is its only holder (the buffer stays, at length 0). A name the item
// alone holds is rewritten in its own buffer.
TEST(StorageItemName, AnEmptyNameEmptiesSharedAndOwnNames) {
    servlib::storage_uint_c shared_item("shared", 1);
    // Copying the name shares its buffer instead of duplicating the text, hence the count of 2.
    const servlib::storage_name_t kept = shared_item.name();
    ASSERT_EQ(kept.ref_count(), 2);
    shared_item.set_name("");
    EXPECT_EQ(shared_item.name().length(), 0u);
    EXPECT_EQ(shared_item.name().capacity(), 0u);  // null
    EXPECT_EQ(shared_item.saved_size(), 8u + 4u);  // the name part of a null name, then the value
    EXPECT_STREQ(kept.c_str(), "shared");  // the other holder keeps its text
    EXPECT_EQ(kept.ref_count(), 1);

    servlib::storage_uint_c own_item("own", 2);
    ASSERT_EQ(own_item.name().ref_count(), 1);
    const char* const buffer = own_item.name().c_str();
    // The new name is as long as the old one, so it is sure to fit the buffer. Comparing addresses
    // then shows whether the text was rewritten in place.
    own_item.set_name("two");
    EXPECT_EQ(own_item.name().c_str(), buffer);  // reused, not copied
    const std::uint32_t capacity = own_item.name().capacity();
    own_item.set_name("");
    EXPECT_EQ(own_item.name().length(), 0u);
    EXPECT_STREQ(own_item.name().c_str(), "");
    EXPECT_EQ(own_item.name().c_str(), buffer);  // kept with its terminator first
    EXPECT_EQ(own_item.name().capacity(), capacity);
    EXPECT_EQ(own_item.saved_size(), capacity + 20 + 4);  // the kept buffer still counts
    // A null pointer is accepted and treated as an empty name. The item stays usable and takes a
    // new name afterwards.
    own_item.set_name(static_cast<const char*>(nullptr));
    EXPECT_EQ(own_item.name().length(), 0u);
    own_item.set_name("again");
    EXPECT_STREQ(own_item.name().c_str(), "again");
}

namespace {

using namespace servlib;

// Callers keep what a look-up found while a folder's stamp holds: every
// change of its children or flags must move it, in sorted and unsorted
// folders alike, and reads must leave it.
TEST(StorageStamp, EveryChangeOfAFolderMovesItsStamp) {
    const float matrix[16] = {};
    const unsigned char block[16] = {};
    stream_output_memory_c<512> saved;
    {
        storage_folder_c source("saved");
        source.add(new storage_int_c("a", 1));
        ASSERT_TRUE(source.save(saved, 0));
    }
    // Shares b with the folder under test and brings q as a new name, so merge has one child to
    // replace and one to add.
    storage_folder_c other;
    other.add(new storage_int_c("b", 5));
    other.add(new storage_int_c("q", 6));
    // Each change runs on a new folder with the children c, b, d, c, once unsorted and once
    // sorted. The indexes and names used in the table are present in both.
    struct {
        const char* what;
        std::function<void(storage_folder_c&)> change;
    } cases[] = {
        {"add", [](storage_folder_c& f) { f.add(new storage_int_c("k", 1)); }},
        {"put new", [](storage_folder_c& f) { f.put(new storage_int_c("k", 1)); }},
        {"put over", [](storage_folder_c& f) { f.put(new storage_int_c("b", 9)); }},
        {"remove", [](storage_folder_c& f) { EXPECT_TRUE(f.remove("b")); }},
        {"remove_all", [](storage_folder_c& f) { f.remove_all("c"); }},
        {"remove_at", [](storage_folder_c& f) { f.remove_at(0); }},
        {"delete_item", [](storage_folder_c& f) { f.delete_item(f.get(1)); }},
        {"remove_item", [](storage_folder_c& f) { delete f.remove_item(f.get(2)); }},
        {"detach_all",
         [](storage_folder_c& f) {
             // detach_all lets go of the children without destroying them, so their pointers are
             // gathered first and deleted here afterwards.
             std::vector<storage_item_base_c*> taken;
             for (std::uint32_t i = 0; i < f.count(); ++i) taken.push_back(f.get(i));
             f.detach_all();
             for (storage_item_base_c* item : taken) delete item;
         }},
        {"clear", [](storage_folder_c& f) { f.clear(); }},
        {"copy_from", [&](storage_folder_c& f) { f.copy_from(other); }},
        {"merge", [&](storage_folder_c& f) { f.merge(other); }},
        {"sort", [](storage_folder_c& f) { f.sort(false); }},
        {"sort_numeric", [](storage_folder_c& f) { f.sort_numeric(); }},
        {"truncate", [](storage_folder_c& f) { f.truncate(1); }},
        {"add_binary16", [&](storage_folder_c& f) { f.add_binary16("m", block); }},
        {"add_block64", [&](storage_folder_c& f) { f.add_block64("m", matrix); }},
        {"load",
         [&](storage_folder_c& f) {
             // A new input stream for each run starts at the first saved byte, so the same bytes
             // serve the unsorted and the sorted pass.
             stream_input_memory_c in(saved.data(), static_cast<std::uint32_t>(saved.size()));
             EXPECT_TRUE(f.load(in, 0));
         }},
    };
    for (const bool sorted : {false, true}) {
        for (const auto& c : cases) {
            if (sorted && std::strcmp(c.what, "sort") == 0) continue;  // sorting a sorted folder changes nothing
            SCOPED_TRACE(std::string(c.what) + (sorted ? " sorted" : " unsorted"));
            storage_folder_c f("f");
            for (const char* n : {"c", "b", "d", "c"}) f.add(new storage_int_c(n, 2));
            if (sorted) f.sort(false);
            // Taken after the adds and the sort, so that only the change under test can account
            // for a different stamp.
            const std::uint64_t before = f.stamp();
            c.change(f);
            EXPECT_NE(f.stamp(), before);
        }
    }
    // Reads, and changes of a child's value, leave it.
    storage_folder_c f("f");
    f.add(new storage_int_c("a", 1));
    const std::uint64_t before = f.stamp();
    EXPECT_EQ(f.get_int("a", 0), 1);
    EXPECT_NE(f.find_item("a"), nullptr);
    static_cast<storage_int_c*>(f.get(0))->set_value(3);
    stream_output_memory_c<512> out;
    EXPECT_TRUE(f.save(out, 0));
    EXPECT_EQ(f.stamp(), before);
}

TEST(StorageStamp, StampsNeverRepeatAcrossFoldersAndThreads) {
    std::vector<std::uint64_t> seen;
    {
        auto first = std::make_unique<storage_folder_c>("x");
        seen.push_back(first->stamp());
        first->add(new storage_int_c("a", 1));
        seen.push_back(first->stamp());
        storage_folder_c copy(*first);  // a copy is a folder of its own
        seen.push_back(copy.stamp());
        // Destroyed before the second folder is made, so its memory may be used again. A folder at
        // the same address with the same name must still get another stamp, or a remembered
        // look-up could pass for current.
        first.reset();
        auto second = std::make_unique<storage_folder_c>("x");  // maybe where the first was
        seen.push_back(second->stamp());
    }
    // Each thread fills a vector of its own, so the stamp source is the only thing they share. The
    // join below has to come before this one is read.
    std::vector<std::uint64_t> theirs;
    std::thread other([&] {
        for (int i = 0; i < 5000; ++i) theirs.push_back(storage_next_stamp());
    });
    for (int i = 0; i < 5000; ++i) seen.push_back(storage_next_stamp());
    other.join();
    seen.insert(seen.end(), theirs.begin(), theirs.end());
    // Zero must not occur among the 10004 stamps: 4 from folders and 5000 from each thread.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0u), 0);
    std::sort(seen.begin(), seen.end());
    // Sorting has put equal stamps side by side, so looking at neighbours finds a repeat from
    // either thread or from a folder.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

// A name is read in place by the folder holding it, which is not told of a
// rename: every way an item's name changes moves the rename stamp.
TEST(StorageStamp, EveryRenameMovesTheRenameStamp) {
    stream_output_memory_c<512> saved;
    // Its name differs from those the item has before the load case, so loading really changes the
    // name.
    storage_int_c source("named", 4);
    ASSERT_TRUE(source.save(saved, 0));
    storage_folder_c holder("h");
    auto* item = new storage_int_c("a", 1);
    holder.add(item);
    // The cases build on each other: the item goes from a to b, to c, to empty and then to named,
    // and last the folder itself is renamed.
    struct {
        const char* what;
        std::function<void()> rename;
    } cases[] = {
        {"set_name text", [&] { item->set_name("b"); }},
        {"set_name name", [&] { item->set_name(storage_name_t("c")); }},
        {"set_name empty", [&] { item->set_name(""); }},
        {"load",
         [&] {
             stream_input_memory_c in(saved.data(), static_cast<std::uint32_t>(saved.size()));
             EXPECT_TRUE(item->load(in, 0));
             EXPECT_STREQ(item->name().c_str(), "named");
         }},
        {"folder set_name", [&] { holder.set_name("g"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The stamp belongs to no single item or folder. Reading it anew for each case makes every
        // way of renaming move it by itself.
        const std::uint64_t before = storage_rename_stamp();
        c.rename();
        EXPECT_NE(storage_rename_stamp(), before);
    }
}

}  // namespace
