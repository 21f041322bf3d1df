#include "engine/servlib/text/string_hash.h"

#include "engine/servlib/maths/random.h"

#include <gtest/gtest.h>

#include <cstring>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(StringHashKey, SignExtendsAndRotatesByPosition) {
    EXPECT_EQ(servlib::string_hash("A"), 0x41u);
    EXPECT_EQ(servlib::string_hash("AB"), 0x41u ^ 0x84u);
    EXPECT_EQ(servlib::string_hash("\xE9"), 0xFFFFFFE9u);
    // 0xE9 sign-extended and rotated left by one: 0xFFFFFFD3.
    EXPECT_EQ(servlib::string_hash("A\xE9"), 0x41u ^ 0xFFFFFFD3u);
    // Position 32 rotates by 0 again, so a 33rd 'a' cancels the first one.
    const std::string a32(32, 'a');
    const std::string a33(33, 'a');
    const std::string a1_32 = std::string(1, 'b') + std::string(31, 'a');
    EXPECT_EQ(servlib::string_hash(a33.c_str()), servlib::string_hash(a32.c_str()) ^ 0x61u);
    EXPECT_NE(servlib::string_hash(a33.c_str()), servlib::string_hash(a1_32.c_str()));
}

TEST(StringHashTable, ConstantsFollowSlotCount) {
    EXPECT_EQ((StringHash_T<32>().mask()), 31u);
    EXPECT_EQ((StringHash_T<32>().probe_limit()), 21);
    EXPECT_EQ((StringHash_T<256>().probe_limit()), 170);
    auto t1024 = std::make_unique<StringHash_T<1024>>();
    EXPECT_EQ(t1024->probe_limit(), 682);
    auto t16k = std::make_unique<StringHash_T<16384>>();
    EXPECT_EQ(t16k->mask(), 16383u);
    EXPECT_EQ(t16k->probe_limit(), 10922);
    auto big = std::make_unique<StringHash_T<196608>>();
    EXPECT_EQ(big->mask(), 0x2FFFFu);
    EXPECT_EQ(big->probe_limit(), 131072);
}

// Keys whose hash lands on the same slot of a table with the given mask.
std::vector<std::string> colliding_keys(std::uint32_t mask, std::uint32_t slot, std::size_t count) {
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; keys.size() < count; ++i) {
        std::string k;
        for (std::uint32_t n = i; k.empty() || n != 0; n /= 26) k += static_cast<char>('a' + n % 26);
        if ((servlib::string_hash(k.c_str()) & mask) == slot) keys.push_back(k);
    }
    return keys;
}

TEST(StringHashTable, InsertFindAndDuplicates) {
    StringHash_T<64> table;
    int a = 1, b = 2;
    EXPECT_EQ(table.insert(&a, "alpha"), 0);
    EXPECT_EQ(table.insert(&b, "alpha"), 1);
    auto* slot = table.find("alpha");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->value, &a);
    // An absent key gives the empty slot where the search ended.
    auto* missing = table.find("beta");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->key, nullptr);
    EXPECT_EQ(missing->value, nullptr);
    EXPECT_EQ(table.find(""), nullptr);
    EXPECT_EQ(table.find(nullptr), nullptr);
    EXPECT_EQ(table.insert(&a, ""), 2);
}

TEST(StringHashTable, CollisionsProbeBySteps) {
    StringHash_T<32> table;
    const auto keys = colliding_keys(31, 5, 3);
    int v[3] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(table.insert(&v[i], keys[i].c_str()), 0);
    // The k-th colliding key sits k steps of 117 further along.
    for (std::uint32_t i = 0; i < 3; ++i) {
        auto* s = table.find(keys[i].c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s - &table.slot(0), static_cast<long>((5 + 117 * i) & 31));
        EXPECT_EQ(s->value, &v[i]);
    }
}

TEST(StringHashTable, RemovedSlotsAreSkippedAndReused) {
    StringHash_T<32> table;
    const auto keys = colliding_keys(31, 9, 3);
    int v[3] = {};
    ASSERT_EQ(table.insert(&v[0], keys[0].c_str()), 0);
    ASSERT_EQ(table.insert(&v[1], keys[1].c_str()), 0);
    auto* first = table.find(keys[0].c_str());
    table.remove(keys[0].c_str());
    EXPECT_EQ(first->removed, 1);
    EXPECT_EQ(first->value, nullptr);
    // The key behind the removed slot is still found.
    auto* second = table.find(keys[1].c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->value, &v[1]);
    // Inserting a key that is still stored further along does not store it twice.
    EXPECT_EQ(table.insert(&v[2], keys[1].c_str()), 1);
    // A new colliding key reuses the removed slot.
    EXPECT_EQ(table.insert(&v[2], keys[2].c_str()), 0);
    EXPECT_EQ(table.find(keys[2].c_str()), first);
    EXPECT_EQ(first->removed, 0);
    // The removed key is gone for good.
    auto* gone = table.find(keys[0].c_str());
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->value, nullptr);
}

TEST(StringHashTable, FullWithinProbeLimit) {
    StringHash_T<32> table;
    const auto keys = colliding_keys(31, 0, 22);
    int v = 0;
    for (int i = 0; i < 21; ++i) ASSERT_EQ(table.insert(&v, keys[i].c_str()), 0) << i;
    EXPECT_EQ(table.insert(&v, keys[21].c_str()), 2);
    EXPECT_EQ(table.find(keys[21].c_str()), nullptr);
    EXPECT_NE(table.find(keys[20].c_str()), nullptr);
}

struct counted_s {
    explicit counted_s(int* c) : deaths(c) {}
    ~counted_s() { ++*deaths; }
    int* deaths;
};

TEST(StringHashTable, OwningInsertCopiesKeyAndOwnsValue) {
    int deaths = 0;
    {
        StringHash_T<64, counted_s*> table;
        std::string key(200, 'x');
        const int index = table.insert_owned(key.c_str(), new counted_s(&deaths));
        ASSERT_GE(index, 0);
        key.assign(200, 'y');  // the table keeps its own copy
        const std::string prefix(127, 'x');
        auto* s = table.find(prefix.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s - &table.slot(0), index);
        EXPECT_EQ(std::strlen(s->key), 127u);
        // Replacing destroys the previous value and keeps the slot.
        EXPECT_EQ(table.insert_owned(prefix.c_str(), new counted_s(&deaths)), index);
        EXPECT_EQ(deaths, 1);
        table.insert_owned("other", new counted_s(&deaths));
        table.remove("other");
        EXPECT_EQ(deaths, 2);
        // A removed slot reused by another key takes that key.
        const auto keys = colliding_keys(63, 3, 2);
        table.insert_owned(keys[0].c_str(), new counted_s(&deaths));
        table.remove(keys[0].c_str());
        EXPECT_EQ(deaths, 3);
        const int reused = table.insert_owned(keys[1].c_str(), new counted_s(&deaths));
        EXPECT_STREQ(table.slot(reused).key, keys[1].c_str());
        auto* old = table.find(keys[0].c_str());
        ASSERT_NE(old, nullptr);
        EXPECT_EQ(old->value, nullptr);
    }
    EXPECT_EQ(deaths, 5);  // the table destroyed the two values it still held
}

// Random inserts and removals (many more than the table holds at once, so its
// side index is rebuilt along the way) agree with a plain map, and every key
// is found in the slot a probe walk from its hash would reach.
TEST(StringHashTable, AgreesWithAModelUnderChurn) {
    StringHash_T<256> table;
    std::map<std::string, int*> model;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("data/unit_" + std::to_string(i) + ".atom");
    std::vector<int> values(names.size());
    std::mt19937 rng(3);
    for (int round = 0; round < 20000; ++round) {
        const std::size_t k = rng() % names.size();
        const char* key = names[k].c_str();
        if (rng() % 3 == 0) {
            table.remove(key);
            model.erase(names[k]);
        } else {
            const int r = table.insert(&values[k], key);
            if (model.count(names[k])) {
                ASSERT_EQ(r, 1);
            } else if (r == 0) {
                model[names[k]] = &values[k];
            } else {
                ASSERT_EQ(r, 2);
            }
        }
        const std::string& probe = names[rng() % names.size()];
        auto* slot = table.find(probe.c_str());
        const bool stored = model.count(probe) != 0;
        ASSERT_EQ(slot != nullptr && slot->value != nullptr, stored) << probe;
        if (stored) {
            // The walk from the key's hash reaches this slot first.
            std::uint32_t index = servlib::string_hash(probe.c_str()) & table.mask();
            while (&table.slot(index) != slot) {
                const auto& s = table.slot(index);
                ASSERT_TRUE(s.removed || (s.key != nullptr && probe != s.key));
                index = (index + 117) & table.mask();
            }
        }
    }
}

TEST(StringHashTable, SlotsWrittenFromOutsideAreFound) {
    StringHash_T<64> table;
    int v = 0;
    auto* empty = table.find("direct");
    ASSERT_NE(empty, nullptr);
    empty->key = "direct";
    empty->hash = servlib::string_hash("direct");
    empty->value = &v;
    EXPECT_EQ(table.find("direct"), empty);
    EXPECT_EQ(table.insert(&v, "direct"), 1);
}

}  // namespace

namespace {

// The slot a plain probe walk over the visible slots gives: the definition
// of find and find_for_insert, read through the const slot accessor.
template <class Table>
const void* walked_slot(const Table& t, const char* key, bool for_insert) {
    const std::uint32_t h = servlib::string_hash(key);
    std::uint32_t index = h & t.mask();
    const void* reusable = nullptr;
    for (std::int32_t probes = 0;;) {
        const auto& s = t.slot(index);
        if (s.removed) {
            if (for_insert && reusable == nullptr) reusable = &s;
        } else {
            if (s.key == nullptr) return reusable != nullptr ? reusable : &s;
            if (s.hash == h && std::strcmp(s.key, key) == 0) return &s;
        }
        if (++probes >= t.probe_limit()) return reusable;
        index = (index + 117) & t.mask();
    }
}

// Seeded inserts, owned inserts, removals, re-insertions and slots written
// from outside (a key put into the slot find answered, a slot emptied, the
// whole table cleared) on keys that crowd a few probe sequences. After every
// step, present and absent keys are found in the very slot the walk gives,
// through the const and the non-const look-up alike.
template <std::uint32_t N>
void churn_against_walk(std::uint32_t seed, std::uint32_t key_count) {
    SCOPED_TRACE("slots " + std::to_string(N) + ", seed " + std::to_string(seed));
    auto table = std::make_unique<StringHash_T<N, int*>>();
    const StringHash_T<N, int*>& view = *table;
    // Keys of one shape: numbered paths, whose hashes share most low bits.
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < key_count; ++i) keys.push_back("data/u" + std::to_string(i * 37) + ".atom");
    std::vector<std::string> absent;
    for (std::uint32_t i = 0; i < 64; ++i) absent.push_back("data/u" + std::to_string(i * 37) + ".atomx");
    std::vector<int> values(keys.size());
    std::vector<std::unique_ptr<char[]>> outside_keys;
    servlib::crt_random_c rng(seed);
    for (int step = 0; step < 3000; ++step) {
        const std::size_t k = static_cast<std::size_t>(rng.next()) % keys.size();
        const char* key = keys[k].c_str();
        switch (rng.next() % 10) {
        case 0: case 1: case 2: case 3:
            table->insert(&values[k], key);
            break;
        case 4: case 5: case 6:
            table->remove(key);
            break;
        case 7: {  // a caller stores a key of its own into the slot find gave
            auto* s = table->find(key);
            if (s != nullptr && s->key == nullptr && !s->removed) {
                auto copy = std::make_unique<char[]>(keys[k].size() + 1);
                std::memcpy(copy.get(), key, keys[k].size() + 1);
                s->key = copy.get();
                s->hash = servlib::string_hash(key);
                s->value = &values[k];
                outside_keys.push_back(std::move(copy));
            }
            break;
        }
        case 8: {  // a caller empties one slot, which may hide keys behind it
            if (rng.next() % 8 != 0) break;
            auto& s = table->slot(static_cast<std::uint32_t>(rng.next()) % N);
            if (s.owned == 0) s = {nullptr, nullptr, 0, 0, 0};
            break;
        }
        default:
            if (rng.next() % 30 == 0)  // a caller clears every slot, as the file registry does
                for (std::uint32_t i = 0; i < N; ++i) table->slot(i) = {nullptr, nullptr, 0, 0, 0};
            break;
        }
        for (int probe = 0; probe < 6; ++probe) {
            const std::string& name = probe % 2 == 0 ? keys[static_cast<std::size_t>(rng.next()) % keys.size()]
                                                     : absent[static_cast<std::size_t>(rng.next()) % absent.size()];
            const void* expected = walked_slot(view, name.c_str(), false);
            ASSERT_EQ(static_cast<const void*>(view.find(name.c_str())), expected) << "step " << step << " " << name;
            ASSERT_EQ(static_cast<const void*>(table->find(name.c_str())), expected) << "step " << step << " " << name;
            ASSERT_EQ(static_cast<const void*>(table->find_for_insert(name.c_str())), walked_slot(view, name.c_str(), true))
                << "step " << step << " " << name;
        }
    }
}

TEST(StringHashTable, LookUpsAgreeWithTheWalkUnderChurn) {
    churn_against_walk<64>(1, 50);
    churn_against_walk<256>(57, 200);
    churn_against_walk<1024>(4242, 700);
    churn_against_walk<96>(7, 70);  // not a power of two: no forest, the walk answers absent keys
}

// Not powers of two, but each probe sequence keeps the higher bits of its
// slot and cycles through the lower ones: one forest per cycle.
// The table's own key copies are compared as words: keys of every length up
// to the cut, keys that are prefixes of one another and keys that differ in
// one byte anywhere are found exactly where the walk finds them, while owned
// keys are stored, removed and stored again under reused copies.
TEST(StringHashTable, OwnedKeysOfEveryLengthAreToldApartWordByWord) {
    int deaths = 0;
    auto table = std::make_unique<StringHash_T<1024, counted_s*>>();
    const auto& view = *table;
    std::vector<std::string> keys;
    for (std::size_t n = 1; n <= 140; ++n) {
        std::string key;
        for (std::size_t i = 0; i < n; ++i) key += static_cast<char>('a' + (i * 7) % 26);
        keys.push_back(key);
    }
    std::vector<std::string> probes = keys;
    for (const std::string& key : keys)
        for (std::size_t at : {std::size_t{0}, key.size() / 2, key.size() - 1}) {
            std::string other = key;
            other[at] = static_cast<char>(other[at] ^ 0x20);  // the same byte in the other case
            probes.push_back(other);
        }
    probes.push_back("\xC0\xFF");  // bytes that the hash sign-extends
    std::mt19937 rng(71);
    for (int step = 0; step < 4000; ++step) {
        const std::string& key = keys[rng() % keys.size()];
        if (rng() % 3 == 0)
            table->remove(key.c_str());
        else
            table->insert_owned(key.c_str(), new counted_s(&deaths));
        for (int p = 0; p < 4; ++p) {
            const std::string& probe = probes[rng() % probes.size()];
            const void* expected = walked_slot(view, probe.c_str(), false);
            ASSERT_EQ(static_cast<const void*>(view.find(probe.c_str())), expected) << "step " << step << " " << probe;
            ASSERT_EQ(static_cast<const void*>(table->find(probe.c_str())), expected) << "step " << step << " " << probe;
        }
    }
}

TEST(StringHashTable, LookUpsAgreeWithTheWalkUnderChurnOnCycleClasses) {
    churn_against_walk<384>(11, 250);
    churn_against_walk<3072>(12, 1500);
}

// The walk over filled slots visits exactly the slots in use or removed, in
// order.
template <class Table>
void expect_filled_walk(Table& table) {
    std::vector<std::uint32_t> seen;
    table.for_each_filled([&seen](std::uint32_t i) { seen.push_back(i); });
    std::vector<std::uint32_t> wanted;
    const Table& view = table;
    for (std::uint32_t i = 0; i < Table::slot_count; ++i)
        if (view.slot(i).key != nullptr || view.slot(i).removed) wanted.push_back(i);
    EXPECT_EQ(seen, wanted);
    // The same slots, stepping from one filled slot to the next.
    std::vector<std::uint32_t> stepped;
    for (std::uint32_t i = table.next_filled(0); i < Table::slot_count; i = table.next_filled(i + 1)) stepped.push_back(i);
    EXPECT_EQ(stepped, wanted);
}

// A caller walks every slot through the writable accessor (more slots than
// the table checks one by one) and, on the way, stores keys into the slots
// find gave them, or removes the keys it meets: the look-ups after each walk
// still agree with the probe walk, present and absent keys alike.
template <std::uint32_t N>
void walk_and_write(std::uint32_t key_count) {
    SCOPED_TRACE("slots " + std::to_string(N));
    auto table = std::make_unique<StringHash_T<N, int*>>();
    const StringHash_T<N, int*>& view = *table;
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < key_count; ++i) keys.push_back("maps/m" + std::to_string(i * 53) + ".atom");
    std::vector<int> values(keys.size());
    const auto check = [&](const char* when) {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::string absent = keys[k] + "x";
            for (const std::string* name : {static_cast<const std::string*>(&keys[k]), &absent}) {
                const void* expected = walked_slot(view, name->c_str(), false);
                ASSERT_EQ(static_cast<const void*>(view.find(name->c_str())), expected) << when << " " << *name;
                ASSERT_EQ(static_cast<const void*>(table->find(name->c_str())), expected) << when << " " << *name;
            }
        }
    };
    // Every other key stored by the table, the rest by the walking caller.
    for (std::size_t k = 0; k < keys.size(); k += 2) ASSERT_EQ(table->insert(&values[k], keys[k].c_str()), 0);
    std::vector<std::uint32_t> wanted(N, UINT32_MAX);  // slot -> key the caller stores there
    for (std::size_t k = 1; k < keys.size(); k += 2) {
        const auto* s = view.find(keys[k].c_str());
        if (s == nullptr) continue;
        const auto at = static_cast<std::uint32_t>(s - &view.slot(0));
        if (s->key == nullptr && wanted[at] == UINT32_MAX) wanted[at] = static_cast<std::uint32_t>(k);
    }
    for (std::uint32_t i = 0; i < N; ++i) {
        auto& s = table->slot(i);
        if (wanted[i] == UINT32_MAX) continue;
        const std::string& key = keys[wanted[i]];
        s.key = key.c_str();
        s.hash = servlib::string_hash(key.c_str());
        s.value = &values[wanted[i]];
    }
    check("after the writing walk");
    expect_filled_walk(*table);
    // A walk that removes what it meets, as a table is emptied.
    for (std::uint32_t i = 0; i < N; ++i) {
        const auto& s = table->slot(i);
        if (s.key != nullptr && !s.removed && s.value != nullptr && (i % 3) != 0) table->remove(s.key);
    }
    check("after the removing walk");
    expect_filled_walk(*table);
    // A slot emptied from outside leaves the walk over filled slots too.
    for (std::uint32_t i = 0; i < N; ++i)
        if (view.slot(i).key != nullptr) {
            table->slot(i) = {nullptr, nullptr, 0, 0, 0};
            break;
        }
    expect_filled_walk(*table);
    // Emptied whole, with a key written from outside not yet taken in: every
    // slot is empty and the look-ups agree with the walk again, also after
    // new keys went in.
    if (auto* s = table->find(keys[0].c_str()); s != nullptr && s->key == nullptr) {
        s->key = keys[0].c_str();
        s->hash = servlib::string_hash(keys[0].c_str());
        s->value = &values[0];
    }
    table->clear_slots();
    for (std::uint32_t i = 0; i < N; ++i) {
        const auto& s = view.slot(i);
        ASSERT_TRUE(s.key == nullptr && s.value == nullptr && s.removed == 0) << "slot " << i;
    }
    check("after clearing");
    expect_filled_walk(*table);
    for (std::size_t k = 0; k < keys.size(); k += 3) table->insert(&values[k], keys[k].c_str());
    check("after clearing and inserting");
    // Keys registered late, after the table was emptied, are walked too (the
    // walk is how owners free what they registered).
    expect_filled_walk(*table);
}

TEST(StringHashTable, SlotsWrittenByACallerWalkingTheTableAreFound) {
    walk_and_write<1024>(500);
    walk_and_write<3072>(1500);
    walk_and_write<96>(60);
}

// A table filled with keys of one probe sequence up to its probe limit (the
// side index grows many times on the way) refuses the next key; after a few
// or many of them are removed, each new key of the sequence takes the first
// removed slot the walk meets, and once those are used up the table refuses
// again. `room` is what the sequence holds: the probe limit, or the length
// of its cycle when that is shorter.
template <std::uint32_t N>
void fill_to_the_limit(std::uint32_t start, std::size_t room) {
    const std::vector<std::uint32_t> removal_counts = {0, 1, 3, 8, 9, 19};
    const auto keys = colliding_keys(N - 1, start, room + 1 + removal_counts.back());
    std::vector<int> values(keys.size());
    for (const std::uint32_t removals : removal_counts) {
        SCOPED_TRACE("slots " + std::to_string(N) + ", removals " + std::to_string(removals));
        auto table = std::make_unique<StringHash_T<N, int*>>();
        const StringHash_T<N, int*>& view = *table;
        for (std::size_t k = 0; k < room; ++k) ASSERT_EQ(table->insert(&values[k], keys[k].c_str()), 0) << k;
        EXPECT_EQ(table->insert(&values[room], keys[room].c_str()), 2);
        EXPECT_EQ(table->find(keys[room].c_str()), nullptr);
        for (std::size_t k = 0; k < room; ++k) ASSERT_EQ(view.find(keys[k].c_str())->value, &values[k]) << k;
        // Removed out of sequence order (13 shares no factor with the rooms).
        for (std::uint32_t r = 0; r < removals; ++r) {
            const std::size_t k = (r * 13 + 5) % room;
            table->remove(keys[k].c_str());
        }
        for (std::uint32_t r = 0; r < removals; ++r) {
            const char* key = keys[room + 1 + r].c_str();
            const void* expected = walked_slot(view, key, true);
            ASSERT_NE(expected, nullptr);
            ASSERT_EQ(static_cast<const void*>(table->find_for_insert(key)), expected) << r;
            ASSERT_EQ(table->insert(&values[room], key), 0) << r;
            ASSERT_EQ(static_cast<const void*>(view.find(key)), expected) << r;
        }
        EXPECT_EQ(table->insert(&values[room], keys[room].c_str()), 2);
    }
}

// A replacement in place (the same text under another pointer, another
// value) must leave the table exactly as a removal and an insert would:
// every slot's key text, value and removed mark, and the slot order walks
// see. Two tables take the same seeded steps, one replacing where it may,
// on keys that crowd a few probe sequences so removed slots lie on them.
template <std::uint32_t N>
void replace_against_remove_and_insert(std::uint32_t seed, std::uint32_t key_count) {
    SCOPED_TRACE("slots " + std::to_string(N) + ", seed " + std::to_string(seed));
    auto replaced = std::make_unique<StringHash_T<N, int*>>();
    auto plain = std::make_unique<StringHash_T<N, int*>>();
    // Two copies of every key text: a replacement brings the other pointer.
    std::vector<std::string> copies[2];
    for (std::uint32_t i = 0; i < key_count; ++i)
        for (auto& c : copies) c.push_back("data/u" + std::to_string(i * 37) + ".atom");
    std::vector<int> values(2 * key_count);
    std::vector<int> copy_in_use(key_count, 0);
    servlib::crt_random_c rng(seed);
    int in_place = 0;
    int fell_back = 0;
    for (int step = 0; step < 4000; ++step) {
        const std::size_t k = static_cast<std::size_t>(rng.next()) % key_count;
        const int now = copy_in_use[k];
        const char* key = copies[now][k].c_str();
        switch (rng.next() % 4) {
        case 0:
            replaced->insert(&values[2 * k + now], key);
            plain->insert(&values[2 * k + now], key);
            break;
        case 1:
            replaced->remove(key);
            plain->remove(key);
            break;
        default: {
            auto* slot = std::as_const(*plain).find(key);
            if (slot == nullptr || slot->key == nullptr || slot->removed) break;
            int* const old_value = slot->value;
            const int next = 1 - now;
            const char* new_key = copies[next][k].c_str();
            int* const new_value = &values[2 * k + next];
            if (replaced->replace(key, old_value, new_value, new_key)) {
                ++in_place;
            } else {
                ++fell_back;
                replaced->remove(key);
                replaced->insert(new_value, new_key);
            }
            plain->remove(key);
            plain->insert(new_value, new_key);
            copy_in_use[k] = next;
            break;
        }
        }
        for (std::uint32_t i = 0; i < N; ++i) {
            const auto& a = std::as_const(*replaced).slot(i);
            const auto& b = std::as_const(*plain).slot(i);
            ASSERT_EQ(a.value, b.value) << "step " << step << " slot " << i;
            ASSERT_EQ(a.key, b.key) << "step " << step << " slot " << i;
            ASSERT_EQ(a.removed, b.removed) << "step " << step << " slot " << i;
        }
        const std::string& probe = copies[0][static_cast<std::size_t>(rng.next()) % key_count];
        const auto place = [&probe](const StringHash_T<N, int*>& t) -> std::int64_t {
            const auto* slot = t.find(probe.c_str());
            return slot == nullptr ? -1 : slot - &t.slot(0);
        };
        ASSERT_EQ(place(*replaced), place(*plain)) << "step " << step << " " << probe;
    }
    // Both roads were taken: in place, and (a removed slot on the way) the fallback.
    EXPECT_GT(in_place, 0);
    EXPECT_GT(fell_back, 0);
}

TEST(StringHashTable, AReplacementInPlaceLeavesTheSlotsAsARemovalAndAnInsertWould) {
    replace_against_remove_and_insert<64>(5, 40);
    replace_against_remove_and_insert<256>(77, 160);
    replace_against_remove_and_insert<96>(8, 60);    // not a power of two: no forest
    replace_against_remove_and_insert<384>(21, 250);  // cycle classes
}

// A replacement at a slot found earlier must leave the table as a removal
// and an insert would, whatever happened to the table since the find: other
// keys inserted or removed, the key itself removed or moved, a slot emptied
// from outside (a hole before the found slot). Two tables take the same
// seeded steps; a refused replacement is done as the removal and the insert.
template <std::uint32_t N>
void replace_at_against_remove_and_insert(std::uint32_t seed, std::uint32_t key_count) {
    SCOPED_TRACE("slots " + std::to_string(N) + ", seed " + std::to_string(seed));
    auto replaced = std::make_unique<StringHash_T<N, int*>>();
    auto plain = std::make_unique<StringHash_T<N, int*>>();
    std::vector<std::string> copies[2];
    for (std::uint32_t i = 0; i < key_count; ++i)
        for (auto& c : copies) c.push_back("data/u" + std::to_string(i * 37) + ".atom");
    std::vector<int> values(2 * key_count);
    std::vector<int> copy_in_use(key_count, 0);
    servlib::crt_random_c rng(seed);
    const auto both = [&](auto&& step) {
        step(*replaced);
        step(*plain);
    };
    for (std::uint32_t k = 0; k < key_count; ++k)
        both([&](auto& t) { t.insert(&values[2 * k], copies[0][k].c_str()); });
    int in_place = 0;
    int refused = 0;
    for (int step = 0; step < 3000; ++step) {
        const std::size_t k = static_cast<std::size_t>(rng.next()) % key_count;
        const char* key = copies[copy_in_use[k]][k].c_str();
        const auto* found = std::as_const(*replaced).find(key);
        if (found == nullptr || found->key == nullptr || found->removed) {
            both([&](auto& t) { t.insert(&values[2 * k + copy_in_use[k]], key); });
            continue;
        }
        int* const old_value = found->value;
        // What happens between the find and the replacement.
        const std::size_t other = static_cast<std::size_t>(rng.next()) % key_count;
        const char* other_key = copies[copy_in_use[other]][other].c_str();
        switch (rng.next() % 6) {
        case 0:
            both([&](auto& t) { t.remove(other_key); });
            break;
        case 1:
            both([&](auto& t) { t.insert(&values[2 * other + copy_in_use[other]], other_key); });
            break;
        case 2:  // the key out and in again: it may land on an earlier removed slot
            both([&](auto& t) {
                t.remove(other_key);
                t.remove(key);
                t.insert(old_value, key);
            });
            break;
        case 3: {  // a slot emptied from outside
            const std::uint32_t i = static_cast<std::uint32_t>(rng.next()) % N;
            both([&](auto& t) { t.slot(i) = {}; });
            break;
        }
        default:
            break;
        }
        const int next = 1 - copy_in_use[k];
        const char* new_key = copies[next][k].c_str();
        int* const new_value = &values[2 * k + next];
        if (replaced->replace_at(found, old_value, new_value, new_key)) {
            ++in_place;
        } else {
            ++refused;
            replaced->remove(key);
            replaced->insert(new_value, new_key);
        }
        plain->remove(key);
        plain->insert(new_value, new_key);
        copy_in_use[k] = next;
        for (std::uint32_t i = 0; i < N; ++i) {
            const auto& a = std::as_const(*replaced).slot(i);
            const auto& b = std::as_const(*plain).slot(i);
            ASSERT_EQ(a.value, b.value) << "step " << step << " slot " << i;
            ASSERT_EQ(a.key, b.key) << "step " << step << " slot " << i;
            ASSERT_EQ(a.removed, b.removed) << "step " << step << " slot " << i;
        }
        // A slot of another table is no slot of this one.
        const auto* elsewhere = std::as_const(*plain).find(new_key);
        ASSERT_NE(elsewhere, nullptr);
        EXPECT_FALSE(replaced->replace_at(elsewhere, new_value, new_value, new_key));
    }
    EXPECT_GT(in_place, 0);
    EXPECT_GT(refused, 0);
}

TEST(StringHashTable, AReplacementAtAFoundSlotLeavesTheSlotsAsARemovalAndAnInsertWould) {
    replace_at_against_remove_and_insert<64>(3, 40);
    replace_at_against_remove_and_insert<256>(41, 160);
    replace_at_against_remove_and_insert<96>(9, 60);    // not a power of two: no forest
    replace_at_against_remove_and_insert<384>(17, 250);  // cycle classes
}

// A replacement takes the slot only for the same text under another pointer:
// a new key that differs anywhere (a letter, its length, its case, past a
// shared beginning) is refused by both forms and leaves the slot as it was.
TEST(StringHashTable, AReplacementRefusesAKeyOfAnotherText) {
    struct Case {
        const char* stored;
        const char* offered;
        bool taken;
    };
    const Case cases[] = {
        {"data/u37.atom", "data/u37.atom", true},
        {"x", "x", true},
        {"a-rather-long-name-of-forty-one-letters.x", "a-rather-long-name-of-forty-one-letters.x", true},
        {"data/u37.atom", "data/u38.atom", false},
        {"data/u37.atom", "data/u37.ato", false},
        {"data/u37.atom", "data/u37.atoms", false},
        {"data/u37.atom", "Data/u37.atom", false},
        {"x", "y", false},
        {"a-rather-long-name-of-forty-one-letters.x", "a-rather-long-name-of-forty-one-letters.y", false},
    };
    for (const Case& c : cases) {
        for (const bool at_slot : {false, true}) {
            SCOPED_TRACE(std::string(c.stored) + " / " + c.offered + (at_slot ? " at its slot" : " by key"));
            auto table = std::make_unique<StringHash_T<64, int*>>();
            int old_value = 1, new_value = 2;
            const std::string stored = c.stored;  // its own pointer
            const std::string offered = c.offered;
            table->insert(&old_value, stored.c_str());
            const auto* found = std::as_const(*table).find(stored.c_str());
            ASSERT_NE(found, nullptr);
            const bool taken = at_slot ? table->replace_at(found, &old_value, &new_value, offered.c_str())
                                       : table->replace(stored.c_str(), &old_value, &new_value, offered.c_str());
            EXPECT_EQ(taken, c.taken);
            EXPECT_EQ(found->value, c.taken ? &new_value : &old_value);
            EXPECT_EQ(found->key, c.taken ? offered.c_str() : stored.c_str());
        }
    }
}

TEST(StringHashTable, FilledToTheProbeLimitItRefusesTheNextKeyAlsoAfterRemovals) {
    fill_to_the_limit<64>(7, 42);
    fill_to_the_limit<1024>(100, 682);
    fill_to_the_limit<384>(300, 128);  // cycle classes of 128 slots: the cycle is full first
}

}  // namespace
