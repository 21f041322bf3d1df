/*
 * Turns one army_choice_s into unit stacks whose leadership adds up to roughly a randomly drawn
 * budget. generate first resolves the troop entries to candidates, each tied to one concrete unit,
 * then draws the budget and runs the filling passes. The passes are one loop, fill_loop, under
 * different rules; they share the spent total, the candidate list and the record, so each starts
 * from what the one before left. The draws advance the single state that generation_state returns,
 * so adding, dropping or reordering one changes the armies that follow from the same seed.
 */
#include "game/army/army_generation.h"

#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/battle_port.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/nameset.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Null is the switch the functions below go by: tables then come from the configuration, the
// dispersion is 0, the factor 1, and picks are not balanced.
game_ui_port_c* generation_ui() {
    return GameUiExists() && g_core != nullptr && g_core->ui ? g_core->ui.get() : nullptr;
}

std::uint32_t* generation_state() {
    // Static, so that successive draws without a current generation state still move on instead of
    // repeating the first number.
    static std::uint32_t fallback = 0;
    std::uint32_t* state = embryo_rng_state();
    return state != nullptr ? state : &fallback;
}

std::string generation_trim(const std::u16string& piece) {
    std::size_t a = 0;
    std::size_t b = piece.size();
    while (a < b && (piece[a] == u' ' || piece[a] == u'\t')) ++a;
    while (b > a && (piece[b - 1] == u' ' || piece[b - 1] == u'\t')) --b;
    std::string narrow;
    // Each code unit outside ASCII becomes one '?', so the result is plain ASCII of the same
    // length as the trimmed piece.
    for (std::size_t i = a; i < b; ++i) narrow.push_back(piece[i] < 0x80 ? static_cast<char>(piece[i]) : '?');
    return narrow;
}

// The pieces of a comma-separated parameter of "config.txt", trimmed.
std::vector<std::string> generation_config_list(const char16_t* key) {
    std::vector<std::string> pieces;
    const servlib::bp_str_t* text = game_config().config_table().get_par(key);
    if (text == nullptr || text->length() == 0) return pieces;
    std::u16string piece;
    // Runs one step past the end, where a made-up comma flushes the last piece. "a, b" gives "a"
    // and "b"; "a,,b" has an empty piece in the middle, and "a," one at the end.
    for (std::uint32_t i = 0; i <= text->length(); ++i) {
        const char16_t c = i < text->length() ? (*text)[i] : u',';
        if (c == u',') {
            pieces.push_back(generation_trim(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    return pieces;
}

// Nearest whole number, halves to even.
std::int64_t generation_nearest(double value) { return static_cast<std::int64_t>(std::nearbyint(value)); }

// The name of the record being generated up to its first '.'.
std::string generation_location_part() {
    const char* name = embryo_current_name();
    const char* dot = std::strchr(name, '.');
    // A name without a dot is taken whole.
    return dot != nullptr ? std::string(name, dot) : std::string(name);
}

// The pass decides who may be picked, whether the percentage count is capped, whether reaching the
// budget ends the loop and whether a used candidate stays.
enum class fill_pass_e { first, budget, repeat };

// The budget pass accepts every candidate it has not marked yet, "fillt" 1 and 2 included. The
// repeat pass ignores that mark, which is what lets it pick the same candidate again.
bool fill_eligible(fill_pass_e pass, const army_candidate_s& c) {
    switch (pass) {
        case fill_pass_e::first: return (c.flags & army_candidate_s::kFillFirst) != 0;
        case fill_pass_e::budget: return (c.flags & army_candidate_s::kUsedByBudget) == 0;
        case fill_pass_e::repeat: return (c.flags & army_candidate_s::kFillRepeat) != 0;
    }
    return false;
}

// Each round draws one candidate by weight, works out a count, adds it to a stack and then keeps
// or drops the candidate. The loop ends because candidates leave, get marked or, in the repeat
// pass, push spent towards the budget.
void fill_loop(fill_pass_e pass, std::int64_t budget, std::int64_t& spent, embpg_army_stack_s& record,
               std::vector<army_candidate_s>& candidates) {
    std::uint32_t* state = generation_state();
    const bool first = pass == fill_pass_e::first;
    while (!candidates.empty()) {
        // Summed anew each round, since the previous one may have removed or marked candidates.
        std::uint64_t total = 0;
        for (const army_candidate_s& c : candidates)
            if (fill_eligible(pass, c)) total += static_cast<std::uint32_t>(c.troop->prob);
        // Zero means nobody is eligible or those left have weight 0. Candidates of weight 0 are
        // never drawn and so stay in the list, which army_fill_rest looks for.
        if (total == 0) return;
        const std::uint64_t r = servlib::rand_below(state, total);
        std::size_t chosen = candidates.size();
        std::uint64_t running = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!fill_eligible(pass, candidates[i])) continue;
            const std::uint64_t w = static_cast<std::uint32_t>(candidates[i].troop->prob);
            // Each candidate owns an interval as long as its weight. Weights 3, 0 and 5 total 8: r
            // from 0 to 2 takes the first, 3 to 7 the third, and the second has an empty interval.
            if (r >= running && r < running + w) {
                chosen = i;
                break;
            }
            running += w;
        }
        if (chosen == candidates.size()) return;
        army_candidate_s& c = candidates[chosen];
        const std::int64_t lead = c.leadership;

        std::int64_t n = generation_nearest(
            servlib::random_float_from_spec(state, servlib::str_c(c.troop->kolvo.c_str()), 0.0f));
        // A count from kolvo has precedence; one that rounds to 0, as 0.5 does, hands over to the
        // percentage in perc.
        const bool from_percent = n == 0;
        if (from_percent) {
            const std::int64_t pct = generation_nearest(
                servlib::random_float_from_spec(state, servlib::str_c(c.troop->perc.c_str()), 100.0f));
            if (lead == 0) {
                DAchtung("Embryo generation. Leadership is zero! [%s]", c.unit.c_str());
                n = 1;
            } else {
                // Whole-number steps, rounding down: 40 percent of a budget of 1000 is 400, which
                // at leadership 30 buys 13.
                n = pct * budget / 100 / lead;
                // Later passes may not go beyond what is left: with 900 of 1000 spent, the 13
                // shrink to 100 / 30 = 3. The first pass is not capped, so its entries get their
                // full share.
                if (!first) n = std::min(n, (budget - spent) / lead);
                // At least one creature, so that no empty stack is added and each pick makes
                // progress.
                if (n == 0) n = 1;
            }
        }
        spent += lead * n;
        // Closes a gap of at most one creature by going over. In the example 3 creatures bring
        // spent to 990; one more would reach 1000, so the count becomes 4 and spent 1020. Fixed
        // counts are left as given.
        if (from_percent && spent < budget && spent + lead >= budget) {
            ++n;
            spent += lead;
        }

        const std::uint32_t key = c.strength_key();
        // The troop entry's index is part of the match, so two entries that resolved to the same
        // unit keep separate stacks, while repeated picks of one entry grow a single stack.
        const auto same = std::find_if(record.stacks.begin(), record.stacks.end(), [&](const auto& s) {
            return s.unit == c.unit && s.flags == key && s.extra == c.index;
        });
        if (same != record.stacks.end()) {
            same->count = static_cast<std::int32_t>(same->count + n);
        } else {
            record.stacks.push_back({c.unit, static_cast<std::int32_t>(n), key, c.index});
            // Ends the pass at once, before the used candidate is marked or removed.
            if (record.stacks.size() >= 5) return;
        }

        // The used candidate: kept (marked) or removed as the pass says; one
        // of no leadership always goes, since it never adds to the spent.
        const std::int32_t ext = c.troop->ext;
        bool keep = false;
        if (pass == fill_pass_e::repeat) keep = true;
        // Keeping "fillt" 2 entries here is what leaves the repeat pass something to pick. After a
        // pick in the first pass, keep stays false and the candidate goes.
        if (pass == fill_pass_e::budget) keep = (c.flags & army_candidate_s::kFillRepeat) != 0;
        if (lead == 0) keep = false;
        if (keep)
            c.flags |= army_candidate_s::kUsedByBudget;
        else
            candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(chosen));
        // Entries sharing an ext of 0 or more exclude each other: one pick removes the whole
        // group, the chosen candidate included even if it was just kept.
        if (ext >= 0)
            std::erase_if(candidates, [ext](const army_candidate_s& other) { return other.troop->ext == ext; });
        // The first pass has no such stop: it goes on until its eligible candidates run out or the
        // fifth stack is added, even past the budget.
        if (!first && spent >= budget) return;
    }
}

}  // namespace

// ---- tables ----------------------------------------------------------------------------------

std::vector<std::int32_t> army_lead_table_load() {
    std::vector<std::int32_t> table;
    if (generation_ui() != nullptr) return table;
    for (const std::string& piece : generation_config_list(u"leadtable")) {
        std::int32_t value = 0;
        table.push_back(servlib::str_to_int(piece.c_str(), value) ? value : 0);
    }
    // The order matters: army_generation_budget uses a leadership level as a position in this
    // table, so level 1 must find the smallest value.
    std::sort(table.begin(), table.end());
    return table;
}

std::vector<std::string> load_race_names() {
    if (generation_ui() != nullptr) return {};
    return generation_config_list(u"races");
}

std::vector<std::string> army_race_names() {
    std::vector<std::string> names = load_race_names();
    // load_race_names returns nothing whenever a game UI exists, so this is the normal path in
    // that case, not just a fallback for a missing parameter.
    if (names.empty() && g_core != nullptr && g_core->ui) {
        const std::span<const std::string> list = g_core->ui->race_names();
        names.assign(list.begin(), list.end());
    }
    return names;
}

// ---- units -------------------------------------------------------------------------------------

void army_troop_s::pick_unit(std::string& unit, bool balance) const {
    // Left empty when nothing matches, which resolve takes as a failure.
    unit.clear();
    std::vector<std::string> options;
    game_ui_port_c* ui = generation_ui();
    if (!races.empty() && g_core != nullptr) {
        const bool all = std::find(races.begin(), races.end(), "*") != races.end();
        // Declared out here because names only views it and is still read after the branch ends.
        std::vector<std::string> loaded;
        std::span<const std::string> names;
        if (ui != nullptr) {
            names = ui->race_names();
        } else {
            loaded = load_race_names();
            names = loaded;
        }
        // Indexed by position in names, which the units' race_index is checked against. A race of
        // the entry that is not in names marks nothing.
        std::vector<bool> mask(names.size(), false);
        for (const std::string& race : races)
            for (std::size_t k = 0; k < names.size(); ++k)
                if (names[k] == race) mask[k] = true;
        const servlib::str_array_c& list = g_core->chesspiece_names;
        for (std::uint32_t i = 0; i < list.count(); ++i) {
            unit_type_data_s data;
            if (!logic_battle_port().unit_type_data(list.get(i).c_str(), data)) continue;
            // With "*" the race index is not looked at, so units with an index outside the list
            // qualify too.
            const bool in_race = all || (data.race_index >= 0 && static_cast<std::size_t>(data.race_index) < mask.size() &&
                                         mask[static_cast<std::size_t>(data.race_index)]);
            if (in_race && servlib::float_matches_spec(level.c_str(), static_cast<float>(data.level), 0.1f))
                options.emplace_back(list.get(i).c_str());
        }
    }
    // Listed units join whatever their race and level. One that was also found by race stands in
    // the list twice and is twice as likely.
    options.insert(options.end(), units.begin(), units.end());
    if (options.empty()) return;
    // A sole option uses no random draw and leaves the pick counters alone.
    if (options.size() == 1) {
        unit = options.front();
        return;
    }
    std::uint32_t* state = generation_state();
    if (ui != nullptr && balance) {
        std::map<std::string, std::int32_t>& counters = ui->unit_pick_counters();
        // Counters are kept per unit and location part, so picks in one location do not affect the
        // balance of another.
        const std::string suffix = "." + generation_location_part();
        std::vector<std::int32_t> counts;
        std::int32_t largest = 0;
        for (const std::string& option : options) {
            const auto found = counters.find(option + suffix);
            counts.push_back(found != counters.end() ? found->second : 0);
            largest = std::max(largest, counts.back());
        }
        std::vector<std::uint32_t> weights;
        // Rarely picked units weigh more: counts 3, 1 and 0 give weights 1, 3 and 4. The added 1
        // keeps the most picked unit possible.
        for (std::int32_t c : counts) weights.push_back(static_cast<std::uint32_t>(largest + 1 - c));
        const std::int32_t k = embryo_weighted_pick(state, weights);
        if (k < 0) return;
        unit = options[static_cast<std::size_t>(k)];
        // A unit without a counter yet gets one here, starting from 0.
        ++counters[unit + suffix];
        return;
    }
    unit = options[servlib::rand_below(state, options.size())];
}

void army_candidate_s::resolve() {
    // Reads the flags, so kFillFirst and kNoDisplay must be set before resolve is called. Balanced
    // picking needs both.
    troop->pick_unit(unit, (flags & kFillFirst) != 0 && (flags & kNoDisplay) != 0);
    unit_type_data_s data;
    if (!unit.empty() && logic_battle_port().unit_type_data(unit.c_str(), data)) {
        leadership = data.leadership;
        level = data.level;
        rating = data.health;
        flags |= kResolved;
        return;
    }
    leadership = level = rating = 100000000;
    // pick_unit may have chosen a name that has no unit data. It is cleared here, and kResolved
    // stays unset, so army_make_candidates drops the candidate.
    unit.clear();
}

std::uint32_t army_candidate_s::strength_key() const {
    // Level 2, leadership 20 and rating 50 give 33554432 + 20480 + 50 = 33574962. The parts stay
    // apart while rating is below 1024 and leadership below 16384.
    return static_cast<std::uint32_t>(level) << 24 | static_cast<std::uint32_t>(leadership) << 10 |
           static_cast<std::uint32_t>(rating);
}

// ---- generation ----------------------------------------------------------------------------------

std::int64_t army_generation_budget(const army_choice_s& choice) {
    game_ui_port_c* ui = generation_ui();
    std::vector<std::int32_t> loaded;
    std::span<const std::int32_t> table;
    if (ui != nullptr) {
        table = ui->leadership_table();
    } else {
        loaded = army_lead_table_load();
        table = loaded;
    }
    const std::int64_t p = ui != nullptr ? ui->lead_dispersion() : 0;
    const float k = ui != nullptr ? ui->lead_difficulty_factor() : 1.0f;
    const std::int64_t n = static_cast<std::int64_t>(table.size());
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    // Both ends must qualify, or both are read as amounts. With a table of 10 values, 11 still
    // counts as a level and 12 does not.
    if (n >= 1 && choice.lead1 <= n + 1 && choice.lead2 <= n + 1) {
        const auto at = [&](std::int32_t lead) {
            // Clamped to the table: of 10 values, levels 0 and 1 both read the first and level 11
            // reads the last.
            return std::int64_t{table[static_cast<std::size_t>(std::min<std::int64_t>(std::max(lead - 1, 0), n - 1))]};
        };
        const std::int64_t t1 = at(choice.lead1);
        const std::int64_t t2 = at(choice.lead2);
        // The dispersion widens the range at both ends. Table values 100 and 200 with p = 10 give
        // 90 and 220, so with a factor of 1 the budget lies between 450 and 1100.
        const std::int64_t low = t1 - p * t1 / 100;
        const std::int64_t high = t2 + p * t2 / 100;
        lo = generation_nearest(static_cast<double>(static_cast<float>(5 * low) * k));
        hi = generation_nearest(static_cast<double>(static_cast<float>(5 * high) * k));
    } else {
        // Amounts get no dispersion and are cut, not rounded: 300 with a factor of 1.5 gives 2250.
        lo = static_cast<std::int64_t>(std::trunc(static_cast<float>(5 * std::int64_t{choice.lead1}) * k));
        hi = static_cast<std::int64_t>(std::trunc(static_cast<float>(5 * std::int64_t{choice.lead2}) * k));
    }
    // The ends may come in either order and both can be drawn: lo 10 and hi 4 give a span of 7,
    // hence 4 to 10.
    const std::uint64_t span = static_cast<std::uint64_t>(hi > lo ? hi - lo : lo - hi) + 1;
    return std::min(lo, hi) + servlib::rand_below(generation_state(), span);
}

std::vector<army_candidate_s> army_make_candidates(const army_choice_s& choice) {
    std::vector<army_candidate_s> candidates;
    // The limit counts resolved candidates, so unusable or unresolved entries do not take up one
    // of the five places.
    for (std::size_t i = 0; i < choice.troops.size() && candidates.size() < 5; ++i) {
        const army_troop_s& troop = choice.troops[i];
        if (!troop.usable()) continue;
        army_candidate_s c;
        // Points into choice.troops, so the choice must outlive the candidates and its troop list
        // must not change meanwhile.
        c.troop = &troop;
        // The position in choice.troops, not among the candidates; fill_loop stores it in the
        // stack's extra.
        c.index = static_cast<std::int32_t>(i);
        if (troop.fillt == 1) c.flags |= army_candidate_s::kFillFirst;
        if (troop.fillt == 2) c.flags |= army_candidate_s::kFillRepeat;
        if (choice.disp == 0) c.flags |= army_candidate_s::kNoDisplay;
        c.resolve();
        if ((c.flags & army_candidate_s::kResolved) != 0) candidates.push_back(std::move(c));
    }
    return candidates;
}

void army_fill_first(std::int64_t budget, std::int64_t& spent, embpg_army_stack_s& record,
                     std::vector<army_candidate_s>& candidates) {
    fill_loop(fill_pass_e::first, budget, spent, record, candidates);
}

void army_fill_budget(std::int64_t budget, std::int64_t& spent, embpg_army_stack_s& record,
                      std::vector<army_candidate_s>& candidates) {
    fill_loop(fill_pass_e::budget, budget, spent, record, candidates);
}

void army_fill_repeat(std::int64_t budget, std::int64_t& spent, embpg_army_stack_s& record,
                      std::vector<army_candidate_s>& candidates) {
    fill_loop(fill_pass_e::repeat, budget, spent, record, candidates);
}

void army_fill_rest(std::int64_t budget, std::int64_t& spent, embpg_army_stack_s& record,
                    std::vector<army_candidate_s>& candidates) {
    if (spent < budget && !candidates.empty()) army_fill_budget(budget, spent, record, candidates);
    // Tested again because the budget pass may have changed both. Only a shortfall with candidates
    // left goes on to the repeat pass.
    if (spent >= budget || candidates.empty()) return;
    if (developer_mode()) {
        // Stopping waits until the loop is done, so that each candidate of weight 0 gets its own
        // report. Outside developer mode the repeat pass runs regardless and never draws them.
        bool reported = false;
        for (const army_candidate_s& c : candidates) {
            if (c.troop->prob != 0) continue;
            const char* name = embryo_current_name();
            GAchtung("Zero priority slot detected. Embryo: %s", *name != 0 ? name : "hz");
            reported = true;
        }
        if (reported) return;
    }
    army_fill_repeat(budget, spent, record, candidates);
}

void army_choice_s::generate(embpg_army_stack_s& record) const {
    std::vector<army_candidate_s> candidates = army_make_candidates(*this);
    // Taken before the passes, which remove candidates. It names the first resolved entry's unit,
    // whether or not that one ends up in a stack.
    if (!candidates.empty()) record.formation = candidates.front().unit;
    // Drawn after the candidates were resolved, and also when there are none, so the random state
    // advances either way.
    const std::int64_t budget = army_generation_budget(*this);
    std::int64_t spent = 0;
    army_fill_first(budget, spent, record, candidates);
    army_fill_rest(budget, spent, record, candidates);
}
