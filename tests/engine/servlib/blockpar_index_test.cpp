// The name index of a parameter block against a plain model: a list of
// entries in order, where a run is simply "the earlier entries of the same
// name". Thousands of seeded changes (adds, sets, removals, re-insertions,
// moves between blocks, parsed lines) must leave every look-up, run
// position and run length where the model puts them.
#include "engine/servlib/storage/blockpar.h"

#include "engine/servlib/maths/random.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace servlib;

namespace {

// Drives a parameter block and a simple model through the same random changes and compares them.
// In the first test the model is a flat vector of these entries, searched from the front; after
// each step the whole block is walked beside it and the look-ups are repeated for a fixed list of
// names. The second test has thousands of names, so it uses a map from name to values and compares
// once a round. Both sides must be changed in step, and the seeds make a failing run repeatable.
// Block pointers in the model are borrowed from the tested block.
struct bp_model_entry_s {
    std::u16string name;
    std::uint32_t kind = bp_kind_par;
    std::u16string value;           // parameters
    block_par_c* block = nullptr;   // sub-blocks
};
using bp_model_t = std::vector<bp_model_entry_s>;

// Names that share prefixes, differ in case only, and the empty name of
// comment lines and unnamed values.
const std::vector<std::u16string> kBpIndexNames = {u"", u"a", u"ab", u"abc", u"b", u"B", u"ba", u"x y", u"\u0416"};

std::u16string bp_str16(const bp_str_t* s) { return s != nullptr ? std::u16string(s->c_str(), s->length()) : u"<null>"; }

// Positions count entries of the name of whatever kind, and the answer is the first parameter at
// position k or later. With a=1, a sub-block a and a=2, k = 1 lands on the sub-block and gives 2,
// k = 2 gives 2 as well, and k = 3 gives null. A negative k acts as 0.
const bp_model_entry_s* bp_model_par(const bp_model_t& model, const std::u16string& name, int k) {
    int position = 0;
    for (const auto& e : model) {
        if (e.name != name) continue;
        if (position++ >= k && e.kind == bp_kind_par) return &e;
    }
    return nullptr;
}

block_par_c* bp_model_block(const bp_model_t& model, const std::u16string& name) {
    for (const auto& e : model)
        if (e.name == name && e.kind == bp_kind_block) return e.block;
    return nullptr;
}

// Takes out one entry at most; the name's later entries then move up a position, and nothing
// happens when there is no match.
void bp_model_remove_first(bp_model_t& model, const std::u16string& name, std::uint32_t kind) {
    for (auto it = model.begin(); it != model.end(); ++it)
        if (it->name == name && it->kind == kind) {
            model.erase(it);
            return;
        }
}

// Walks the linked entries and the model side by side, then asks the index the same questions by
// name. A failed ASSERT leaves just this function, so the caller has to look for failures itself.
void bp_expect_same_as_model(const block_par_c& block, const bp_model_t& model, int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_EQ(block.entry_count(), model.size());
    std::map<std::u16string, std::uint32_t> totals, seen;
    for (const auto& m : model) ++totals[m.name];
    std::uint32_t pars = 0, blocks = 0;
    std::size_t i = 0;
    for (const block_par_entry_c* e = block.first_entry(); e != nullptr; e = e->next(), ++i) {
        ASSERT_LT(i, model.size());
        const bp_model_entry_s& m = model[i];
        ASSERT_EQ(std::u16string(e->name().c_str(), e->name().length()), m.name);
        ASSERT_EQ(e->kind(), m.kind);
        EXPECT_EQ(e->owner(), &block);
        if (m.kind == bp_kind_par) {
            ++pars;
            EXPECT_EQ(bp_str16(e->value()), m.value);
        } else {
            EXPECT_EQ(e->value(), nullptr);  // only parameters have a value
        }
        if (m.kind == bp_kind_block) {
            ++blocks;
            EXPECT_EQ(e->block(), m.block);
            EXPECT_EQ(e->block()->parent(), &block);
        }
        // The count before the increment is the number of earlier entries with this name, which is
        // the position expected: 0 for the first, 1 for the second.
        const std::uint32_t before = seen[m.name]++;
        EXPECT_EQ(e->run_position(), before);
        if (before == 0) {
            EXPECT_EQ(e->run_length(), totals[m.name]);
        }
    }
    EXPECT_EQ(i, model.size());
    EXPECT_EQ(block.par_count(), pars);
    EXPECT_EQ(block.block_count(), blocks);
    for (const auto& name : kBpIndexNames) {
        for (int k = -1; k <= 3; ++k) {
            const bp_model_entry_s* m = bp_model_par(model, name, k);
            EXPECT_EQ(bp_str16(block.get_par(name.c_str(), static_cast<std::uint32_t>(name.size()), k)),
                      m != nullptr ? m->value : u"<null>");
        }
        EXPECT_EQ(block.get_block(name.c_str(), static_cast<std::uint32_t>(name.size())), bp_model_block(model, name));
    }
}

// Adds a few random parameters and sub-blocks to a block and its model.
void bp_fill_random(block_par_c& block, bp_model_t& model, crt_random_c& rng, int& serial) {
    const int n = rng.next() % 6;
    for (int i = 0; i < n; ++i) {
        const std::u16string& name = kBpIndexNames[static_cast<std::size_t>(rng.next()) % kBpIndexNames.size()];
        if (rng.next() % 3 == 0) {
            // add_block gives back the new sub-block, and the model keeps that pointer so that
            // later moves can be checked to carry the same object rather than a copy.
            model.push_back({name, bp_kind_block, u"", block.add_block(name.c_str())});
        } else {
            // The letter repeats after 26 values and the last character after 200, so a whole text
            // comes back only after 2600 of them. Serial 27 gives v, B and U+041B.
            const std::u16string value = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + serial % 26)) +
                                         std::u16string(1, static_cast<char16_t>(0x400 + serial % 200));
            ++serial;
            block.add_par(name.c_str(), value.c_str());
            model.push_back({name, bp_kind_par, value, nullptr});
        }
    }
}

}  // namespace

TEST(BlockParIndex, SeededChangesAgreeWithAPlainModel) {
    for (std::uint32_t seed : {1u, 57u, 4242u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        crt_random_c rng(seed);
        block_par_c block;
        bp_model_t model;
        int serial = 0;
        for (int step = 0; step < 3000; ++step) {
            const std::u16string& name = kBpIndexNames[static_cast<std::size_t>(rng.next()) % kBpIndexNames.size()];
            const std::u16string value = u"s" + std::u16string(1, static_cast<char16_t>(u'a' + serial % 26)) +
                                         std::u16string(1, static_cast<char16_t>(0x430 + serial % 32));
            ++serial;
            switch (rng.next() % 12) {
            case 0:
            case 1:
                block.add_par(name.c_str(), value.c_str());
                model.push_back({name, bp_kind_par, value, nullptr});
                break;
            case 2: {
                // set_par overwrites the first parameter of the name, or appends one if there is
                // none; a sub-block of that name does not count.
                block.set_par(name.c_str(), value.c_str());
                bp_model_entry_s* first = nullptr;
                for (auto& e : model)
                    if (e.name == name && e.kind == bp_kind_par) {
                        first = &e;
                        break;
                    }
                if (first != nullptr)
                    first->value = value;
                else
                    model.push_back({name, bp_kind_par, value, nullptr});
                break;
            }
            case 3:
                model.push_back({name, bp_kind_block, u"", block.add_block(name.c_str())});
                break;
            case 4:
            case 5: {
                // Read before the removal, because the model still has the old state here. A run
                // made of sub-blocks alone counts as having no parameter.
                const bool had = bp_model_par(model, name, 0) != nullptr;
                EXPECT_EQ(block.remove_par(name.c_str()), had);
                bp_model_remove_first(model, name, bp_kind_par);
                break;
            }
            case 6: {
                const bool had = bp_model_block(model, name) != nullptr;
                EXPECT_EQ(block.remove_block(name.c_str()), had);
                bp_model_remove_first(model, name, bp_kind_block);
                break;
            }
            case 7: {  // parsed lines: a comment line (empty name) and an unnamed value
                // The first line has no content before its comment and becomes a blank entry; the
                // second has no = and becomes a parameter with an empty name. Both join the run of
                // the empty name, in this order.
                const std::u16string text = u"  // note\r\n" + value + u"\r\n";
                block.parse_wide(text.data(), static_cast<std::uint32_t>(text.size()), false, false, false, true);
                model.push_back({u"", bp_kind_blank, u"", nullptr});
                model.push_back({u"", bp_kind_par, value, nullptr});
                break;
            }
            case 8:
            case 9: {  // entries of another block move here, replacing or not
                block_par_c other;
                bp_model_t other_model;
                bp_fill_random(other, other_model, rng, serial);
                const bool replace = rng.next() % 2 == 0;
                block.append_from(other, replace);
                for (auto& e : other_model) {
                    // Each incoming entry removes the first one of its name and kind before it is
                    // appended, so incoming entries can also replace each other: a=1 met by a=2
                    // and a=3 ends as a=3 alone.
                    if (replace) bp_model_remove_first(model, e.name, e.kind);
                    model.push_back(e);
                }
                EXPECT_EQ(other.entry_count(), 0u);
                EXPECT_EQ(other.get_par(name.c_str()), nullptr);
                break;
            }
            case 10: {  // the whole block moves away and back
                // The sub-block pointers in the model must survive both moves, and the check after
                // the switch wants block as their parent again.
                block_par_c holder;
                holder.take_over(block);
                EXPECT_EQ(block.entry_count(), 0u);
                EXPECT_EQ(block.get_par(name.c_str()), nullptr);
                block.take_over(holder);
                break;
            }
            default:
                // A clear comes about once in 480 steps, so runs have time to grow in between.
                if (rng.next() % 40 == 0) {
                    block.clear();
                    model.clear();
                }
                break;
            }
            bp_expect_same_as_model(block, model, step);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A large table: thousands of distinct names, so removals shift long probe
// sequences (wrapping at the table's end) and the table grows under them.
// The model holds each name's parameter values in insertion order; every
// name ever used, and names never used, must answer as the model says.
TEST(BlockParIndex, ManyNamesRemovedAndReaddedAgreeWithAMap) {
    for (std::uint32_t seed : {7u, 2026u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        crt_random_c rng(seed);
        block_par_c block;
        std::map<std::u16string, std::vector<std::u16string>> model;
        auto name_of = [](int n) {
            std::u16string s = u"n";
            for (char c : std::to_string(n)) s += static_cast<char16_t>(c);
            return s;
        };
        constexpr int kNames = 3000;
        for (int round = 0; round < 6; ++round) {
            for (int step = 0; step < 4000; ++step) {
                const std::u16string name = name_of(rng.next() % kNames);
                // Two adds to one removal on average, so the table fills up while entries leave
                // it, and the contents carry over from round to round.
                if (rng.next() % 3 != 0) {
                    const std::u16string value = u"v" + name_of(step);
                    block.add_par(name.c_str(), value.c_str());
                    model[name].push_back(value);
                } else {
                    auto it = model.find(name);
                    EXPECT_EQ(block.remove_par(name.c_str()), it != model.end());
                    if (it != model.end()) {
                        // remove_par takes the oldest value, hence the front. A name whose list
                        // runs empty leaves the map, so being in the map means having a parameter.
                        it->second.erase(it->second.begin());
                        if (it->second.empty()) model.erase(it);
                    }
                }
            }
            SCOPED_TRACE("round " + std::to_string(round));
            std::size_t pars = 0;
            // The 50 numbers from 3000 on are names that were never added and must not be found.
            for (int n = 0; n < kNames + 50; ++n) {
                const std::u16string name = name_of(n);
                const auto it = model.find(name);
                const bp_str_t* first = block.get_par(name.c_str());
                ASSERT_EQ(first != nullptr, it != model.end()) << "name n" << n;
                if (it == model.end()) continue;
                pars += it->second.size();
                EXPECT_EQ(bp_str16(first), it->second.front());
                // There are no sub-blocks here, so run positions equal list indexes: with three
                // values, 2 is the last and 3 gives null.
                EXPECT_EQ(bp_str16(block.get_par(name.c_str(), static_cast<std::int32_t>(it->second.size() - 1))),
                          it->second.back());
                EXPECT_EQ(block.get_par(name.c_str(), static_cast<std::int32_t>(it->second.size())), nullptr);
            }
            EXPECT_EQ(block.par_count(), pars);
            if (::testing::Test::HasFailure()) return;
        }
    }
}
