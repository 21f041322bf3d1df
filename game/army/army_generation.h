// Army generation by leadership: a priority slot of an army embryo becomes
// stacks. The slot's leadership range, the game's leadership table, the
// dispersion and the difficulty's factor give a budget; up to five troop
// entries become candidates, each resolved to one concrete unit; three
// filling passes pick candidates by weight and add stacks until the budget
// is spent, the candidates are used up or five stacks stand.
//
// Every number is drawn from the current generation state (embryo.h). The
// game UI holds the tables (leadership table, dispersion, "alead" factor,
// races) and the pick counters; without it the leadership table and the
// race list are read from "config.txt" and the rest takes its defaults
// (no balancing).
//
// Budgets, percentages of them and spent leadership are 64-bit. A unit
// whose leadership is 0 is counted as one creature when its count comes
// from the percentage (nothing to divide by) and leaves the candidates after
// its use, so that a pass cannot repeat it without end.
#pragma once

#include "game/army/embryo_army.h"

#include <cstdint>
#include <string>
#include <vector>

struct army_candidate_s {
    static constexpr std::uint32_t kFillFirst = 0x1;   // "fillt" 1
    static constexpr std::uint32_t kFillRepeat = 0x2;  // "fillt" 2
    static constexpr std::uint32_t kResolved = 0x4;
    static constexpr std::uint32_t kUsedByBudget = 0x8;
    static constexpr std::uint32_t kNoDisplay = 0x10;  // the slot's "disp" is 0

    std::string unit;
    std::int32_t leadership = 0;
    std::int32_t level = 0;
    std::int32_t rating = 0;
    const army_troop_s* troop = nullptr;
    std::uint32_t flags = 0;
    std::int32_t index = 0;

    // Picks the unit and reads its data; kResolved when it has some.
    void resolve();
    // (level << 24) | (leadership << 10) | rating, each part shifted in
    // unmasked.
    std::uint32_t strength_key() const;
};

// The leadership table of "config.txt" ("leadtable": trimmed numbers, 0 for
// text that is none, ascending) when no game UI exists; empty otherwise
// (the UI's copy is used).
std::vector<std::int32_t> army_lead_table_load();
// The race list of "config.txt" ("races", split at ',' and trimmed) when no
// game UI exists; empty otherwise.
std::vector<std::string> load_race_names();
// The race list in use: the game UI's, or (without one) that of "config.txt".
std::vector<std::string> army_race_names();

// The slot's budget: its leadership range (levels of the table when both
// ends are within its length + 1, else amounts), the dispersion and the
// difficulty factor; a number within the range drawn.
std::int64_t army_generation_budget(const army_choice_s& choice);
// The candidates of the slot's troop entries (at most five resolved ones).
std::vector<army_candidate_s> army_make_candidates(const army_choice_s& choice);

// The three filling passes over the candidates (used ones leave as each
// pass says), adding stacks to the record.
void army_fill_first(std::int64_t budget, std::int64_t& spent, embpg_army_stack_s& record,
                     std::vector<army_candidate_s>& candidates);
void army_fill_budget(std::int64_t budget, std::int64_t& spent, embpg_army_stack_s& record,
                      std::vector<army_candidate_s>& candidates);
void army_fill_repeat(std::int64_t budget, std::int64_t& spent, embpg_army_stack_s& record,
                      std::vector<army_candidate_s>& candidates);
// The passes after the first one as generate runs them: the budget pass,
// then, in developer mode, the zero-weight check (a candidate of weight 0
// left is reported and ends the generation), then the repeat pass.
void army_fill_rest(std::int64_t budget, std::int64_t& spent, embpg_army_stack_s& record,
                    std::vector<army_candidate_s>& candidates);
