/*
 * Exercises the library's containers: pointer arrays that may own their elements, string arrays,
 * growing byte buffers, intrusive hook lists, and fixed, doubling and value arrays. The tests pin
 * exact capacities, deletion order and error texts, so a change of growth policy or wording shows
 * up here. Where bad input is expected, a local hook_capture_c is set up before the faulty calls
 * and its static errors() is compared afterwards. Elements either live on the stack and go into
 * arrays that do not own them, or come from new and write their names into a log when they die.
 */
#include "engine/servlib/memory/buf.h"
#include "engine/servlib/memory/hook.h"
#include "engine/servlib/memory/servarray.h"
#include "engine/servlib/text/str_array.h"

#include "tests/engine/servlib/hook_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using servlib_test::hook_capture_c;
using str8 = servlib::str_template_c<char>;
using str16 = servlib::str_template_c<char16_t>;

// An element that records its death in a shared log.
struct item_c {
    item_c(const char* n, std::vector<std::string>* log) : name_(n), log_(log) {}
    // Stack items pass a null log and die silently; with a log, the order of its entries is the
    // order of deletion.
    ~item_c() {
        if (log_ != nullptr) log_->push_back(name_.c_str());
    }
    const str8& name() const { return name_; }
    str8 name_;
    // Borrowed: the log must outlive the items that write to it.
    std::vector<std::string>* log_;
};

// The second template argument G is both the starting capacity and the slack added on growth.
TEST(ServArray, GrowthAndInsertion) {
    servlib::servarray_c<item_c, 4> a;
    EXPECT_EQ(a.capacity(), 4u);
    item_c x("x", nullptr);
    a.set_at(5, &x);
    EXPECT_EQ(a.count(), 6u);
    // Storing at index 5 needs 6 slots and adds G = 4 spare ones, giving 10. The skipped slots 0
    // to 4 read as null.
    EXPECT_EQ(a.capacity(), 10u);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(a.get(i), nullptr);
    EXPECT_EQ(a.get(5), &x);

    servlib::servarray_c<item_c, 4> b;
    item_c p("p", nullptr), q("q", nullptr), r("r", nullptr), s("s", nullptr);
    b.push(&p);
    b.push(&q);
    b.push(&r);
    EXPECT_EQ(b.capacity(), 4u);
    EXPECT_EQ(b.insert_at(0, &s), 0u);
    // Three elements fitted in 4 slots, yet the insertion grows the array: 3 + 1 + 4 = 8.
    EXPECT_EQ(b.capacity(), 8u);
    ASSERT_EQ(b.count(), 4u);
    EXPECT_EQ(b.get(0), &s);
    EXPECT_EQ(b.get(1), &p);
    EXPECT_EQ(b.get(3), &r);
    EXPECT_EQ(b.insert_at(9, &q), 9u);  // beyond the end: set_at
    EXPECT_EQ(b.count(), 10u);

    // Appending one by one grows to i + 1 + G slots.
    servlib::servarray_c<item_c, 16> c;
    // The slack peaks just after growth: the push at index 16 gives 16 + 1 + 16 = 33 slots for 17
    // elements, which is 16 to spare.
    for (int i = 0; i < 100; ++i) {
        c.push(&x);
        EXPECT_LE(c.capacity() - c.count(), 16u);
    }
}

TEST(ServArray, RangeErrorsAreReportedAndChangeNothing) {
    hook_capture_c capture;
    servlib::servarray_c<item_c, 4> a;
    item_c x("x", nullptr), y("y", nullptr);
    a.push(&x);
    a.push(&y);
    EXPECT_EQ(a.get(2), nullptr);
    // Index 2 equals the count, so it is the first one out of range; the calls use both this
    // boundary and indices further out.
    a.remove_slow(2);
    a.remove_fast(7);
    a.destroy_at(2);
    a.destroy_fast(3);
    EXPECT_EQ(a.count(), 2u);
    EXPECT_EQ(a.get(1), &y);
    const std::vector<std::string> expected = {"get: out of range of array", "remove_slow: out of range of array",
                                               "remove_fast: out of range of array", "destroy: out of range of array",
                                               "destroy: out of range of array"};
    // Reports are compared in call order. Both destroy calls give the same text, which does not
    // tell destroy_at from destroy_fast.
    EXPECT_EQ(hook_capture_c::errors(), expected);
}

// The remove calls take a pointer out without deleting it, while the destroy calls and truncate
// delete. The fast forms fill the gap with the last element and so change the order; the slow
// removal and destroy_at shift the rest down.
TEST(ServArray, RemovalAndOwnership) {
    std::vector<std::string> log;
    {
        servlib::servarray_c<item_c, 4, true> a;
        for (const char* n : {"a", "b", "c", "d", "e"}) a.push(new item_c(n, &log));
        // The pointer is kept before removal because the test, no longer the array, must delete
        // the item.
        item_c* first = a.get(0);
        a.remove_fast(0);  // e moves into slot 0
        delete first;
        EXPECT_EQ(a.get(0)->name_, "e");
        // The slot that the last element left is set to null, although it now lies past the count.
        EXPECT_EQ(a.data()[4], nullptr);
        item_c* b = a.get(1);
        a.remove_slow(1);
        EXPECT_EQ(a.get(1)->name_, "c");
        delete b;
        // From here the content goes c d, then c d f g, then c d f after the truncation, and f d
        // after destroy_fast.
        a.destroy_at(0);  // e
        EXPECT_EQ(a.count(), 2u);
        EXPECT_EQ(a.data()[2], nullptr);
        a.push(new item_c("f", &log));
        a.push(new item_c("g", &log));
        a.truncate(3);  // g
        a.destroy_fast(0);  // c; f moves in
        EXPECT_EQ(a.get(0)->name_, "f");
        EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "e", "g", "c"}));
        log.clear();
        a.push(new item_c("h", &log));
    }
    // The owning array deletes what is left, last first.
    EXPECT_EQ(log, (std::vector<std::string>{"h", "d", "f"}));
}

// Clearing an owning array deletes from the last element to the first, and goes back to the
// initial capacity if the array had grown.
TEST(ServArray, ClearAndReset) {
    std::vector<std::string> log;
    servlib::servarray_c<item_c, 16, true> a;
    item_c** first = a.data();
    for (int i = 0; i < 3; ++i) a.push(new item_c(std::to_string(i).c_str(), &log));
    a.clear_owned();
    EXPECT_EQ(log, (std::vector<std::string>{"2", "1", "0"}));
    EXPECT_EQ(a.data(), first);  // capacity 16: the buffer stays
    EXPECT_EQ(a.count(), 0u);
    for (int i = 0; i < 20; ++i) a.push(new item_c("z", &log));
    // The 17th push, at index 16, outgrows the first buffer: 16 + 1 + 16 = 33, enough for all 20.
    EXPECT_EQ(a.capacity(), 33u);
    a.clear_owned();
    EXPECT_EQ(a.capacity(), 16u);
    EXPECT_EQ(a.count(), 0u);

    servlib::servarray_c<item_c, 2> plain;
    item_c x("x", nullptr);
    // The third push grows 2 slots to 2 + 1 + 2 = 5. This array does not own its elements, so the
    // same stack item may be stored five times and survives the reset.
    for (int i = 0; i < 5; ++i) plain.push(&x);
    plain.reset();
    EXPECT_EQ(plain.capacity(), 2u);
    EXPECT_EQ(plain.count(), 0u);
}

TEST(ServArray, SortByNameAndNumber) {
    // A fixed seed makes each run sort the same names.
    std::mt19937 rng(42);
    std::vector<item_c> items;
    std::vector<std::string> names;
    items.reserve(500);
    for (int i = 0; i < 500; ++i) {
        std::string n = std::to_string(rng() % 1000);
        if (i % 7 == 0) n = "\xE9" + n;  // high bytes sort after ASCII
        names.push_back(n);
        items.emplace_back(n.c_str(), nullptr);
    }
    servlib::servarray_c<item_c, 8> a;
    for (auto& it : items) a.push(&it);
    a.sort(0, -1);
    // strcmp compares bytes as unsigned, which gives the expected order for the names starting
    // with 0xE9. Names are compared rather than pointers, so the order among equal names does not
    // matter.
    std::sort(names.begin(), names.end(),
              [](const std::string& x, const std::string& y) { return std::strcmp(x.c_str(), y.c_str()) < 0; });
    for (std::uint32_t i = 0; i < a.count(); ++i) ASSERT_EQ(std::string(a.get(i)->name_.c_str()), names[i]) << i;
    // The lookup by name relies on the sort just done. Names can repeat, so the test asks for some
    // match and not for a particular item.
    EXPECT_NE(a.find_sorted_by_name(names[250].c_str()), nullptr);
    EXPECT_EQ(a.find_sorted_by_name("nope"), nullptr);

    item_c n10("10", nullptr), n9("9", nullptr), n100("100", nullptr), bad("x", nullptr);
    servlib::servarray_c<item_c, 4> numbers;
    for (item_c* p : {&n100, &n9, &bad, &n10}) numbers.push(p);
    // By value the order is 0, 9, 10, 100; by name it would be "10", "100", "9", "x".
    numbers.sort_numeric(0, -1);
    EXPECT_EQ(numbers.get(0), &bad);  // no number counts as 0
    EXPECT_EQ(numbers.get(1), &n9);
    EXPECT_EQ(numbers.get(2), &n10);
    EXPECT_EQ(numbers.get(3), &n100);

    // A part of the array, with positions from the end.
    servlib::servarray_c<item_c, 4> part;
    // The last item is named "a" so that it would move to the front if the sort reached beyond its
    // range.
    item_c d("d", nullptr), c("c", nullptr), b("b", nullptr), z("a", nullptr);
    for (item_c* p : {&d, &c, &b, &z}) part.push(p);
    // Position -2 is the last but one and is included, so indices 1 and 2 are sorted while "d" and
    // "a" stay at the ends.
    part.sort(1, -2);
    EXPECT_EQ(part.get(0), &d);
    EXPECT_EQ(part.get(1), &b);
    EXPECT_EQ(part.get(2), &c);
    EXPECT_EQ(part.get(3), &z);

    hook_capture_c capture;
    // A start after the end is reported once.
    part.sort(3, 1);
    ASSERT_EQ(hook_capture_c::errors().size(), 1u);
    EXPECT_EQ(hook_capture_c::errors()[0], "incorrect range for servarray_c::sort");
}

// For a single separator, n separators give n + 1 pieces, empty ones included, but an empty text
// gives no piece at all.
TEST(StrArray, SplitJoinFind) {
    struct case_s {
        const char* text;
        std::vector<std::string> pieces;
    };
    const case_s cases[] = {{"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}}, {"", {}}, {"abc", {"abc"}}, {",", {"", ""}}};
    for (const auto& c : cases) {
        servlib::str_array_c a(str8(c.text), ',');
        std::vector<std::string> got;
        for (std::uint32_t i = 0; i < a.count(); ++i) got.emplace_back(a.get(i).c_str());
        EXPECT_EQ(got, c.pieces) << c.text;
    }
    servlib::str_array_c abc(str8("a,b,c"), ',');
    EXPECT_EQ(abc.join(',', 0, -1), "a,b,c");
    // A non-negative end is exclusive, so 2 to 2 is empty and 1 to 3 joins indices 1 and 2; -1 as
    // the end takes in the last piece.
    EXPECT_EQ(abc.join(',', 2, 2), "");
    EXPECT_EQ(abc.join('+', 1, 3), "b+c");
    EXPECT_EQ(abc.find("b"), 1);
    EXPECT_EQ(abc.find(str8("c")), 2);
    EXPECT_EQ(abc.find("d"), -1);
    // split replaces the content.
    abc.split(str8("x y"), ' ');
    EXPECT_EQ(abc.count(), 2u);

    servlib::wstr_array_c w;
    w.split(str16(u"one<>two<><>three"), u"<>");
    ASSERT_EQ(w.count(), 4u);
    EXPECT_EQ(w.get(2), u"");
    EXPECT_EQ(w.get(3), u"three");
    // Unlike the split by one character above, this one keeps the old content: 4 pieces plus
    // "tail" and "" make 6.
    w.split(str16(u"tail<>"), u"<>");  // appends; the empty last piece counts
    EXPECT_EQ(w.count(), 6u);
    EXPECT_EQ(w.get(5), u"");

    servlib::str_array_c t(str8(" a ,\tb\r\n, c"), ',');
    t.trim_all();
    EXPECT_EQ(t.join('|', 0, -1), "a|b|c");
    // Growing from 3 to 6 strings leaves empty ones at indices 3 and 4, seen as the run of bars in
    // the join.
    t.get_grow(5) = "f";
    EXPECT_EQ(t.count(), 6u);
    EXPECT_EQ(t.join('|', 0, -1), "a|b|c|||f");
    str8 shared("shared");
    t.set_str(0, shared);
    // The stored string uses the same character block as its source instead of a copy of the text.
    EXPECT_TRUE(t.get(0).shares_block_with(shared));
    EXPECT_EQ(t.add(shared), 6u);
    t.remove_at(1);
    EXPECT_EQ(t.join('|', 0, -1), "shared|c|||f|shared");
    t.truncate(2);
    EXPECT_EQ(t.count(), 2u);
}

// Each case checks a round trip: the pieces and the separators met, in order, must rebuild the
// text. Here an empty text gives one empty piece, unlike the split by one character.
TEST(StrArray, SplitAnyOfKeepsTheSeparatorsMetAndJoinWithPutsThemBack) {
    struct case_s {
        const char16_t* text;
        std::vector<std::u16string> pieces;
        std::u16string met;
    };
    // A set of ASCII and CJK punctuation; a surrogate pair is no member.
    const char16_t* set = u",:\u3001\uFF0C";
    const case_s cases[] = {
        {u"", {u""}, u""},
        {u"abc", {u"abc"}, u""},
        {u"a,b:c", {u"a", u"b", u"c"}, u",:"},
        {u",,", {u"", u"", u""}, u",,"},
        {u"\u706B\u3001\u6C34\uFF0C", {u"\u706B", u"\u6C34", u""}, u"\u3001\uFF0C"},
        {u"\U0001F600,x", {u"\U0001F600", u"x"}, u","},
    };
    for (const auto& c : cases) {
        servlib::wstr_array_c a;
        str16 met;
        a.split_any_of(str16(c.text), set, met);
        std::vector<std::u16string> got;
        for (std::uint32_t i = 0; i < a.count(); ++i) got.emplace_back(a.get(i).c_str());
        EXPECT_EQ(got, c.pieces);
        EXPECT_EQ(std::u16string(met.c_str()), c.met);
        EXPECT_EQ(std::u16string(a.join_with(met).c_str()), std::u16string(c.text));
    }
    // No set: the whole text is one piece; fewer separators than gaps
    // join the rest without one.
    servlib::wstr_array_c whole;
    str16 none;
    whole.split_any_of(str16(u"a,b"), nullptr, none);
    ASSERT_EQ(whole.count(), 1u);
    EXPECT_EQ(whole.get(0), u"a,b");
    servlib::wstr_array_c three(str16(u"x y z"), u' ');
    EXPECT_EQ(three.join_with(str16(u"-")), u"x-yz");
}

TEST(StrArray, BadIndexNamesTheContent) {
    hook_capture_c capture;
    servlib::wstr_array_c w(str16(u"x,\u0416"), u',');
    // Index 2 is one past the end; the call still returns an empty string that can be used.
    EXPECT_TRUE(w.get(2).empty());
    // The string array reports first, with its content joined by bars, then the array beneath it.
    // U+0416 appears as the single byte 0xC6, its Windows-1251 code.
    const std::vector<std::string> expected = {"get: out of range of string array <x|\xC6>", "get: out of range of array"};
    EXPECT_EQ(hook_capture_c::errors(), expected);
}

TEST(BufGranula, AppendAndCopy) {
    servlib::buf_granula_c b;
    EXPECT_TRUE(b.append("0123456789", 10));
    EXPECT_EQ(b.size(), 10u);
    // The first append of 10 bytes reserves 1024 more than it needs: 10 + 1024 = 1034.
    EXPECT_EQ(b.capacity(), 1034u);
    const std::uint8_t* before = b.bytes();
    b.append("ab", 2);
    EXPECT_EQ(b.bytes(), before);  // within capacity: no move
    b.append(b.bytes(), 3);        // from its own content
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.bytes()), b.size()), "0123456789ab012");

    servlib::buf_granula_c ten;
    ten.append("0123456789", 10);
    servlib::buf_granula_c copy(ten);
    EXPECT_EQ(copy.size(), 10u);
    // A copy takes the size of the content and not the spare room, so a source that is merely
    // reserved copies to no buffer at all. Assignment does the same: 15 bytes, not 1034.
    EXPECT_EQ(copy.capacity(), 10u);
    EXPECT_EQ(std::memcmp(copy.bytes(), "0123456789", 10), 0);
    servlib::buf_granula_c empty_source;
    empty_source.reserve(50);
    servlib::buf_granula_c empty_copy(empty_source);
    EXPECT_EQ(empty_copy.bytes(), nullptr);
    EXPECT_EQ(empty_copy.capacity(), 0u);
    copy = b;
    EXPECT_EQ(copy.size(), 15u);
    EXPECT_EQ(copy.capacity(), 15u);
}

TEST(BufGranula, SortIntegers) {
    std::mt19937 rng(7);
    std::vector<std::int32_t> values;
    servlib::buf_granula_c b;
    for (int i = 0; i < 1000; ++i) {
        // The cast turns large unsigned draws into negative numbers, so the test also covers
        // signed order.
        const auto v = static_cast<std::int32_t>(rng());
        values.push_back(v);
        b.append(&v, 4);
    }
    b.sort(0, -1);
    std::sort(values.begin(), values.end());
    for (std::uint32_t i = 0; i < b.int_count(); ++i) ASSERT_EQ(b.int_at(i), values[i]);

    hook_capture_c capture;
    b.sort(5, 2);
    ASSERT_EQ(hook_capture_c::errors().size(), 1u);
    EXPECT_EQ(hook_capture_c::errors()[0], "incorrect range for buf_granula_c::sort");
}

// The text is read as comma-separated integers and sorted ascending. Pieces that are empty or no
// number count as 0, so "30, 10,x,,20" gives 0, 0, 10, 20, 30; 0x10 is read as hexadecimal 16.
TEST(BufGranula, LevelTable) {
    struct case_s {
        const char16_t* text;
        std::vector<std::int32_t> values;
    };
    const case_s cases[] = {{u"30, 10,x,,20", {0, 0, 10, 20, 30}}, {u"", {}},       {u"5,", {0, 5}},
                            {u"-3, 0x10 ,2", {-3, 2, 16}},          {u"7", {7}}};
    for (const auto& c : cases) {
        servlib::buf_granula_c b;
        // Earlier content must be replaced: the size checked below has no room for these 4 bytes,
        // and is 0 for an empty text.
        b.append("junk", 4);
        b.read_level_table(str16(c.text));
        std::vector<std::int32_t> got;
        for (std::uint32_t i = 0; i < b.int_count(); ++i) got.push_back(b.int_at(i));
        EXPECT_EQ(got, c.values);
        EXPECT_EQ(b.size(), 4 * c.values.size());
    }
}

struct target_c : servlib::hook_target_c {};

TEST(Hooks, LinkUnlinkAndTargetDeath) {
    // On the heap, so that the target can die in the middle of the test while its hooks live on.
    auto* t = new target_c;
    servlib::hook_s a(t), b(t), c(t);
    // Newest first: c, b, a.
    EXPECT_EQ(t->hook_head, &c);
    EXPECT_EQ(c.next, &b);
    EXPECT_EQ(b.next, &a);
    // Unlinking clears the hook's own fields and joins its neighbours c and a to each other.
    servlib::hook_list_c::unlink(t->hook_head, &b);
    EXPECT_EQ(b.target, nullptr);
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(c.next, &a);
    EXPECT_EQ(a.previous, &c);
    EXPECT_EQ(a.get<target_c>(), t);

    // Retargeting moves a hook between lists.
    target_c other;
    // Setting a target leaves the old list first, which is why c ends up alone. At the end of the
    // test other, declared after a, dies before it with a still linked.
    a.set_target(&other);
    EXPECT_EQ(other.hook_head, &a);
    EXPECT_EQ(c.next, nullptr);

    // Hooks still on the list lose their target and links instead of pointing at freed memory; a
    // has moved to other and is not affected.
    delete t;  // the remaining hook is cleared
    EXPECT_EQ(c.target, nullptr);
    EXPECT_EQ(c.previous, nullptr);
    EXPECT_EQ(c.next, nullptr);
    EXPECT_EQ(a.target, &other);

    {
        servlib::hook_s temporary(&other);
        EXPECT_EQ(other.hook_head, &temporary);
    }
    EXPECT_EQ(other.hook_head, &a);  // a dying hook leaves the list
    EXPECT_EQ(a.previous, nullptr);
    servlib::hook_s empty(nullptr);
    EXPECT_EQ(empty.target, nullptr);
}

TEST(Hooks, ForeignHookIsReportedAndListsStayIntact) {
    hook_capture_c capture;
    target_c one, two;
    servlib::hook_s a(&one), b(&two), c(&two);
    // Hook c hangs on two, but the head given is that of one. The mismatch is reported and neither
    // list is changed.
    servlib::hook_list_c::unlink(one.hook_head, &c);
    ASSERT_EQ(hook_capture_c::errors().size(), 1u);
    EXPECT_EQ(hook_capture_c::errors()[0], "foreigner hook!!!");
    EXPECT_EQ(one.hook_head, &a);
    EXPECT_EQ(two.hook_head, &c);
    EXPECT_EQ(c.next, &b);
    EXPECT_EQ(c.target, &two);
}

TEST(ServArray, OwnedHooksUnlinkWhenDeleted) {
    target_c t;
    {
        servlib::servarray_c<servlib::hook_s, 4, true> hooks;
        for (int i = 0; i < 3; ++i) hooks.push(new servlib::hook_s(&t));
        // Deleting a hook takes it off its target's list, so the head becomes null. The array can
        // be filled again, and its destructor does the same for the last hook.
        hooks.delete_hooks();
        EXPECT_EQ(t.hook_head, nullptr);
        hooks.push(new servlib::hook_s(&t));
    }
    EXPECT_EQ(t.hook_head, nullptr);
}

struct rec_s {
    std::int32_t a, b;
};

TEST(OtherArrays, FixedCountArray) {
    hook_capture_c capture;
    // A count of 0 makes alloc do nothing, so the array stays unallocated.
    servlib::fixed_array_T<rec_s> none(0);
    none.alloc();
    EXPECT_FALSE(none.allocated());
    servlib::fixed_array_T<rec_s> three(3);
    three.alloc();
    ASSERT_TRUE(three.allocated());
    // Fresh elements start at zero.
    EXPECT_EQ(three[2].b, 0);
    three[1].a = 5;
    rec_s* where = &three[0];
    three.alloc();  // a second time keeps the buffer and its elements
    EXPECT_EQ(&three[0], where);
    EXPECT_EQ(three[1].a, 5);
    three[3].a = 9;  // reported; the buffer is not touched
    three.at(-1).b = 9;
    // The reports come in call order, operator [] first and at() second, and differ in the number
    // after the header's name.
    EXPECT_EQ(hook_capture_c::errors(), (std::vector<std::string>{"assertion: engine/servlib/memory/servarray.h(976)",
                                                                  "assertion: engine/servlib/memory/servarray.h(970)"}));
    // The elements at both ends are still zero, so neither stray write landed in the buffer.
    EXPECT_EQ(three[0].b, 0);
    EXPECT_EQ(three[2].a, 0);
}

TEST(OtherArrays, DoublingAndThreeDArrays) {
    servlib::doubling_array_T<int> d;
    int v[10];
    std::vector<std::uint32_t> capacities;
    for (int& x : v) {
        d.push_back(&x);
        capacities.push_back(d.capacity());
    }
    // Capacity doubles when a push finds the array full: the 5th push goes from 4 to 8 and the 9th
    // from 8 to 16.
    EXPECT_EQ(capacities, (std::vector<std::uint32_t>{1, 2, 4, 4, 8, 8, 8, 8, 16, 16}));
    EXPECT_EQ(d[9], &v[9]);

    Array_T<rec_s> arr;
    ASSERT_TRUE(arr.Reserve(4));
    // Reserve makes room without counting, so the test stores the elements and raises the count
    // itself.
    for (int i = 0; i < 4; ++i) arr.data[arr.count++] = rec_s{i, -i};
    ASSERT_TRUE(arr.Reserve(8));
    EXPECT_EQ(arr.capacity, 8);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(arr.data) % 16, 0u);
    EXPECT_EQ(arr.data[3].b, -3);
    EXPECT_TRUE(arr.Reserve(2));  // never shrinks
    EXPECT_EQ(arr.capacity, 8);
    // At 8 bytes an element this would need 0x3FFFFFFF8 bytes. The refusal leaves capacity and
    // content as they were.
    EXPECT_FALSE(arr.Reserve(0x7FFFFFFF));  // beyond 32 bits of bytes
    EXPECT_EQ(arr.capacity, 8);
    EXPECT_EQ(arr.data[0].a, 0);
}

TEST(OtherArrays, ValueArrayResizeKeepsFillsAndRefusesTooLarge) {
    struct pair_s {
        const void* first;
        const void* second;
    };
    hook_capture_c capture;
    servlib::servarray_values_c<pair_s> a;
    int x = 0, y = 0;
    ASSERT_TRUE(a.resize(3, pair_s{nullptr, nullptr}));
    EXPECT_EQ(a.count(), 3u);
    EXPECT_EQ(a.capacity(), 3u);
    a[1] = pair_s{&x, &y};
    // The fill value goes to the new entries 3 to 5 alone; growth here is exact, with no spare
    // room.
    ASSERT_TRUE(a.resize(6, pair_s{&y, &x}));  // grows keeping the three
    EXPECT_EQ(a.capacity(), 6u);
    EXPECT_EQ(a[0].first, nullptr);
    EXPECT_EQ(a[1].first, &x);
    EXPECT_EQ(a[1].second, &y);
    for (std::uint32_t i = 3; i < 6; ++i) EXPECT_EQ(a[i].first, &y) << i;
    ASSERT_TRUE(a.resize(2, pair_s{nullptr, nullptr}));  // shorter: the storage stays
    EXPECT_EQ(a.count(), 2u);
    EXPECT_EQ(a.capacity(), 6u);
    // Slot 3 still held &y from the earlier growth; reading null there shows that it was filled
    // afresh and not merely uncovered.
    ASSERT_TRUE(a.resize(4, pair_s{nullptr, &x}));  // entries past the count are filled again
    EXPECT_EQ(a[1].first, &x);
    EXPECT_EQ(a[2].second, &x);
    EXPECT_EQ(a[3].first, nullptr);
    EXPECT_TRUE(hook_capture_c::errors().empty());
    // Even with 4-byte pointers an entry takes 8 bytes, and 0x20000000 * 8 is exactly 2^32, one
    // more than 32 bits can hold.
    EXPECT_FALSE(a.resize(0x20000000u, pair_s{}));  // past 32 bits of bytes
    EXPECT_EQ(a.count(), 4u);
    EXPECT_EQ(a[1].first, &x);
    EXPECT_EQ(hook_capture_c::errors(), (std::vector<std::string>{"resize: array too large"}));
}

}  // namespace
