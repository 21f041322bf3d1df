// army_c::split_for_battle: a map army's stacks reshaped for a battle.
#include "game/logic/army.h"

#include "game/logic/battle_port.h"

#include "game/core/module_config.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One distinct unit of a half (or a piece cut from one).
struct split_entry_s {
    std::string name;
    std::int32_t count = 0;
    // Stays 1 when the unit type is unknown, and power() then equals the count.
    std::int32_t leadership = 1;
    std::int32_t level = 1;
    std::int32_t movetype = 0;
    // How often the entry was cut. It is raised before a piece is copied, so a shooter's pieces
    // count as already cut too.
    std::int32_t splits = 0;
    // Place within the half, 0 to 4, or -1 while split_search has not put the entry anywhere.
    std::int32_t position = -1;
    bool shooter = false;

    // Compared as an unsigned 32-bit product (wrapping).
    std::uint32_t power() const { return static_cast<std::uint32_t>(count) * static_cast<std::uint32_t>(leadership); }
};

void split_fill(split_entry_s& entry) {
    unit_type_data_s data;
    if (!logic_battle_port().unit_type_data(entry.name.c_str(), data)) {
        GAchtung("chesspiece not found: %s", entry.name.c_str());
        return;
    }
    entry.leadership = data.leadership;
    entry.level = data.level;
    // Three bits, the top one the sign.
    const std::int32_t bits = data.movetype & 7;
    // Extends the sign: 7 becomes -1 and 4 becomes -4, while 2 stays 2, the value split_step looks
    // for.
    entry.movetype = bits >= 4 ? bits - 8 : bits;
    entry.shooter = data.shooter;
}

// The entry gives a copy of itself with count / 2; it keeps the rest.
void split_halve(std::vector<split_entry_s>& entries, std::size_t i) {
    ++entries[i].splits;
    split_entry_s piece = entries[i];
    // The entry keeps the odd creature: 7 gives a piece of 3 and leaves 4.
    piece.count = entries[i].count / 2;
    entries[i].count -= piece.count;
    entries.push_back(piece);
}

// The entry is cut into k pieces: k - 1 copies of count / k (the current
// count and k each time), the rest stays.
void split_cut(std::vector<split_entry_s>& entries, std::size_t i, std::int32_t k) {
    ++entries[i].splits;
    for (; k > 1; --k) {
        split_entry_s piece = entries[i];
        // 10 cut in 3: a piece of 3 leaves 7, then with k at 2 another 3 leaves 4. The entry is
        // indexed afresh each round because push_back may move the vector's storage.
        piece.count = entries[i].count / k;
        entries[i].count -= piece.count;
        entries.push_back(piece);
    }
}

// The first entry of the largest power above 0 among those that pass.
template <class Pass>
std::ptrdiff_t split_largest(const std::vector<split_entry_s>& entries, Pass pass) {
    std::ptrdiff_t best = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const split_entry_s& e = entries[i];
        if (!pass(e) || e.power() == 0) continue;
        if (best < 0 || e.power() > entries[static_cast<std::size_t>(best)].power()) best = static_cast<std::ptrdiff_t>(i);
    }
    return best;
}

// One cut; false when nothing can be cut.
bool split_step(std::vector<split_entry_s>& entries, std::int32_t target) {
    // When every entry has movetype 2 this stays at the maximum, no power exceeds it, and the
    // first rule below picks nothing.
    std::uint32_t smallest = UINT32_MAX;
    for (const split_entry_s& e : entries)
        if (e.movetype != 2) smallest = std::min(smallest, e.power());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const split_entry_s& e = entries[i];
        if (e.movetype == 2 && e.power() > smallest && e.count > 1) {
            split_halve(entries, i);
            return true;
        }
    }
    // Second choice: halve the strongest entry, leaving out shooters that were cut before. Those
    // are touched only when nothing else can be cut, and then into up to three pieces at once.
    const std::ptrdiff_t plain =
        split_largest(entries, [](const split_entry_s& e) { return e.count > 1 && (!e.shooter || e.splits == 0); });
    if (plain >= 0) {
        split_halve(entries, static_cast<std::size_t>(plain));
        return true;
    }
    const std::ptrdiff_t shooter = split_largest(entries, [](const split_entry_s& e) { return e.count > 1 && e.shooter; });
    if (shooter >= 0) {
        const std::size_t i = static_cast<std::size_t>(shooter);
        // k pieces add k - 1 entries, so the half does not pass the target: with target 5 and 3
        // entries, k is at most 3. It is at least 2, as the caller cuts only below the target and
        // count is above 1.
        const std::int32_t k = std::min({target - static_cast<std::int32_t>(entries.size()) + 1, entries[i].count, 3});
        split_cut(entries, i, k);
        return true;
    }
    return false;
}

// The line-up's score: the mirrored pairs (0, 4) and (1, 3).
std::int32_t split_score(const std::vector<split_entry_s>& entries, const std::int32_t (&at)[5]) {
    std::int32_t score = 0;
    // Position 2 has no partner and scores nothing. Stacks of 4 and 3 of one unit at 0 and 4, with
    // another unit in the middle, give 999 for that pair and 1000 for the empty one, 1999 in all.
    for (const auto& [a, b] : {std::pair{0, 4}, std::pair{1, 3}}) {
        const std::int32_t ea = at[a];
        const std::int32_t eb = at[b];
        if (ea < 0 && eb < 0) {
            score += 1000;
        } else if (ea < 0 || eb < 0) {
            score -= 1000;
        } else {
            const split_entry_s& x = entries[static_cast<std::size_t>(ea)];
            const split_entry_s& y = entries[static_cast<std::size_t>(eb)];
            if (x.name != y.name)
                score -= 999;
            else
                score += 1000 - std::abs(x.count - y.count);
        }
    }
    return score;
}

// Depth first over every injective assignment, entries in order, free
// positions ascending; the first assignment above the best so far wins.
void split_search(std::vector<split_entry_s>& entries, std::size_t next, std::int32_t (&at)[5], std::int32_t& best,
                  std::vector<std::int32_t>& best_positions) {
    if (next == entries.size()) {
        const std::int32_t score = split_score(entries, at);
        if (score > best) {
            best = score;
            // Copied out now, because the calling levels reset position as they unwind.
            for (std::size_t i = 0; i < entries.size(); ++i) best_positions[i] = entries[i].position;
        }
        return;
    }
    for (std::int32_t p = 0; p < 5; ++p) {
        if (at[p] >= 0) continue;
        at[p] = static_cast<std::int32_t>(next);
        entries[next].position = p;
        split_search(entries, next + 1, at, best, best_positions);
        // Both records of the placement are undone before the next position is tried, or later
        // assignments would find the place taken.
        entries[next].position = -1;
        at[p] = -1;
    }
}

// A "config.txt" number: absent gives the default, present but not a number
// (or empty) 0.
std::int32_t split_config(const char16_t* key, std::int32_t fallback) {
    const servlib::bp_str_t* text = game_config().config_table().get_par(key);
    if (text == nullptr) return fallback;
    std::string narrow;
    for (std::uint32_t i = 0; i < text->length(); ++i) {
        const char16_t c = (*text)[i];
        // A bare cast would keep only the low byte and turn U+0131 into the digit 1; '?' ends the
        // number instead.
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    const char* begin = narrow.c_str();
    char* end = nullptr;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin) return 0;
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

bool army_c::split_for_battle(std::uint32_t* seed, std::int32_t min_stacks, bool reserve_split) {
    if (!nrs_) return tdf_;
    if (!script_.empty() && !parsed_) ensure_parsed(true);
    // Without a caller's seed the draws start from 0 on every call, so they repeat.
    std::uint32_t scratch = 0;
    if (seed == nullptr) seed = &scratch;

    for (int half = 0; half < 2; ++half) {
        const int first = half * kHeroSlots + 1;
        std::vector<split_entry_s> entries;
        for (int i = first; i < first + kHeroSlots; ++i) {
            const slot_s& s = slot(i);
            if (s.count == 0 || s.name.empty()) continue;
            auto same = std::find_if(entries.begin(), entries.end(), [&](const split_entry_s& e) { return e.name == s.name; });
            if (same != entries.end()) {
                // Only the entries merge: stacks of 40 and 20 count as one unit with 60, while the
                // slots keep their layout unless the half is rebuilt below.
                same->count += s.count;
            } else {
                split_entry_s entry;
                entry.name = s.name;
                entry.count = s.count;
                entries.push_back(entry);
            }
        }
        if (entries.empty()) continue;
        const std::int32_t target =
            std::max(min_stacks, 3 + static_cast<std::int32_t>(servlib::rand_below(seed, 3)));
        // The target is already drawn here, so the seed moves on even for a half that is left
        // alone.
        if (static_cast<std::int32_t>(entries.size()) >= target) continue;
        for (split_entry_s& entry : entries) split_fill(entry);
        // Can stop short of the target, for example when every count is down to 1.
        while (static_cast<std::int32_t>(entries.size()) < target && split_step(entries, target)) {
        }

        std::int32_t at[5] = {-1, -1, -1, -1, -1};
        std::int32_t best = -10000;
        std::vector<std::int32_t> positions(entries.size(), -1);
        // A half holds at most five entries (the target is at most 5), so
        // every entry finds a position.
        if (entries.size() <= 5) split_search(entries, 0, at, best, positions);
        for (int i = first; i < first + kHeroSlots; ++i) slot(i) = slot_s{};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (positions[i] < 0) continue;
            slot_s& s = slot(first + positions[i]);
            s.name = entries[i].name;
            s.count = entries[i].count;
        }
    }

    if (!reserve_split) return tdf_;
    for (int i = kHeroSlots + 1; i <= kSlots; ++i)
        if (slot(i).count > 0) return tdf_;

    auto active_stacks_of = [&](const std::string& name) {
        int n = 0;
        for (int i = 1; i <= kHeroSlots; ++i)
            if (slot(i).count >= 2 && slot(i).name == name) ++n;
        return n;
    };
    std::vector<int> candidates;
    for (int i = 1; i <= kHeroSlots; ++i) {
        const slot_s& s = slot(i);
        // A stack needs two creatures so that one can move and one stay; a unit already standing
        // in three such stacks is left out.
        if (s.count >= 2 && !s.name.empty() && active_stacks_of(s.name) < 3) candidates.push_back(i);
    }
    const std::int32_t probability = split_config(u"split_probability", 30);
    const std::int32_t percent_min = split_config(u"split_percent_min", 25);
    const std::int32_t percent_max = split_config(u"split_percent_max", 75);

    std::size_t moves = 0;
    while (moves < candidates.size()) {
        // A draw above the value adds a move and the first one at or below it ends the count, so
        // with 30 the draws 0 to 30 stop it.
        if (static_cast<std::int32_t>(servlib::rand_below(seed, 100)) <= probability) break;
        ++moves;
    }
    int reserve = kHeroSlots + 1;
    while (moves > 0 && !candidates.empty() && reserve <= kSlots) {
        // Drawn before the pick; swapping the two draws would change the outcome for a given seed.
        const std::uint32_t x = servlib::mix_next(seed);
        const std::size_t pick = servlib::rand_below(seed, candidates.size());
        const int from = candidates[pick];
        const std::int32_t c = slot(from).count;
        // floor(x * d / 2^32), formed exactly and shifted arithmetically.
        const std::int64_t d = static_cast<std::int64_t>(percent_max) - percent_min;
        // With 25 and 75, d is 50, and x = 0x80000000 gives 25 + 25 = 50 percent.
        const std::int64_t percent = percent_min + ((static_cast<std::int64_t>(x) * d) >> 32);
        std::int64_t amount = percent * c / 100;
        // These two limits leave a creature on both sides: 25 percent of 2 comes to 0, is raised
        // to 1 and leaves 1.
        if (amount < 1) amount = 1;
        if (amount >= c) amount = c - 1;
        const std::string name = slot(from).name;
        slot(reserve).name = name;
        slot(reserve).count = static_cast<std::int32_t>(amount);
        ++reserve;
        slot(from).count = c - static_cast<std::int32_t>(amount);
        // Every stack of that unit leaves the list, so a unit is drawn from only once. Candidates
        // can thus run out before moves does, hence the empty test in the loop.
        std::erase_if(candidates, [&](int i) { return slot(i).name == name; });
        --moves;
    }
    return tdf_;
}
