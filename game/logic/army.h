// army_c: the working copy of one logic unit's army: ten slots {unit name,
// count} and an optional army script that makes the slots on demand, read
// from the unit's ".army" variable and written back into it. Any number of
// armies may be bound to one unit at a time (dialogs, panels, battle set-up,
// logic actions each make their own, often a temporary one); every army sits
// on one process-wide list, so that a mutation made through one of them is
// passed on to the others bound to the same unit ("propagate").
//
// Slots are numbered 1 to 10; 1 to 5 are the active stacks (the hero's army
// uses only those), 6 to 10 the reserve.
//
// The ".army" folder: "stack" (the stack text) or "script" (the script
// text), then "nrs" = 1 and "tdf" = 1 when set. A scripted army keeps the
// slots its script made in ".temp" as "army" (the script cache).
//
// Stack text: per slot name "|" count "|" (a count below 1 as empty text),
// trailing "|" removed; empty when no slot has a name and a count of at
// least 1. Definition text (set_definition, to_string): a stack text, "??"
// (no script, all slots empty) or "?function?arg1?...?arg4" (a script).
//
// (Other places call set_unit_total set_unit_count.)
#pragma once

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class logic_unit_c;

class army_c {
public:
    static constexpr int kSlots = 10;
    static constexpr int kHeroSlots = 5;

    // Empty, unbound, on the global list.
    army_c();
    ~army_c();
    army_c(const army_c&) = delete;
    army_c& operator=(const army_c&) = delete;

    // ---- binding and persistence -----------------------------------------------------
    // Binds to the unit and reads its ".army" (a missing or non-folder
    // variable gives an empty army; a locked one is reported and read).
    void attach(logic_unit_c* unit);
    // Unbinds and empties (script cleared, parsed set, flags cleared);
    // writes nothing.
    void detach();
    logic_unit_c* unit() const;
    // Writes the army into its unit's ".army" (and the script cache); the
    // variable's watchers hear of it.
    void write_back();
    // With a script: makes the slots from the ".temp" cache or a fresh run.
    void ensure_parsed(bool use_cache);
    // The script text when there is one, else the stack text of the slots.
    std::string to_string() const;
    // The stack text after ensure_parsed (with the cache).
    std::string stack_string();

    const std::string& script() const { return script_; }
    bool parsed() const { return parsed_; }
    bool nrs() const { return nrs_; }
    bool tdf() const { return tdf_; }

    // ---- queries (a scripted army is parsed first, from the cache) -----------------------
    void get_slot(int i, std::string* name, std::int32_t* count);
    std::int32_t get_count(int i);
    int count_filled_slots(int n);
    int count_empty_slots(int n);
    // The slot number of the (k+1)-th filled slot, or -1.
    int nth_filled_slot(int k);
    // n of 0 or less: all ten slots.
    std::int32_t count_unit(const char* name, int n);
    std::int32_t total_count(int n);
    // Over slots 1..5 with a name: count times the unit's leadership (the
    // leadership source the battle side installs; 0 without it).
    std::int32_t leadership_total();
    // Adds every filled slot's count to the map under its name (slots 1..5
    // for the hero's unit when hero_only, else all ten).
    void collect_unit_counts(std::map<std::string, std::int32_t>& counts, bool hero_only);

    // ---- mutations (propagate: every other army of the unit changes too, then
    // this one writes back once; a scripted army runs its script first and
    // reports the change) ------------------------------------------------------------
    void set_slot(int i, const char* name, std::int32_t count, bool propagate);
    // A count of exactly 0 also empties the name.
    void set_count(int i, std::int32_t count, bool propagate);
    // A result below 1 empties the slot.
    void add_count(int i, std::int32_t delta, bool propagate);
    void clear_slot(int i, bool propagate);
    void move_slot(int from, int to, bool propagate);
    void split_to_slot(int from, int to, std::int32_t count, bool propagate);
    // Makes the total of the name over slots 1..n equal total (a negative
    // total does nothing; no room for more: nothing, nothing written).
    void set_unit_total(const char* name, std::int32_t total, int n, bool propagate);
    // All slots emptied; script and flags kept; nothing written.
    void clear();
    // tdf set, all slots emptied; nothing written.
    void reset(bool tdf);
    // Stacks of one unit merged and packed within 1..5 and within 6..10.
    void merge_stacks();
    // Adds (name, count) pairs ("name", "count", ...; a count that is not a
    // number is 0) into slots 1..n: onto the slot of that name, else the
    // first empty one, else the pair is skipped. For the hero's army each
    // slot is marked on the panel and the units count as bought
    // ("units_kupleno"). Answers the highest slot position (0-based) chosen,
    // or -1; a dry run changes nothing.
    int add_units(bool dry_run, const std::vector<std::string>& pairs, int n, bool propagate);
    // Whether every pair finds a slot among 1..n (its name's, or an empty
    // one), each slot taken once in this check.
    bool can_fit_units(const std::vector<std::string>& pairs, int n);
    void set_nrs() { nrs_ = true; }
    // Script cleared; slots 1..k from the first k = min(5, entries) texts
    // "name|count" (a count that is no number is 0; an entry without '|'
    // keeps the previous entry's count text); the rest emptied. Nothing
    // written.
    void set_from_entries(const std::vector<std::string>& entries);
    // Rewrites this copy (never written back) as the player may see it by
    // the hero's "explorer" level: 0, any filled slot makes slot 1
    // "unknown_troop" with 0 and empties the rest; 1, every count 0; 2,
    // every count negated; 3 or more (or no hero), unchanged.
    void apply_explorer_view();
    // Reshapes the working copy for a battle against the hero and answers
    // the tdf flag; never written back (army_split.cpp). An army without
    // nrs stays as it is. Each half (1..5, then 6..10) with fewer distinct
    // units than a drawn target (max(min_stacks, 3..5)) has its big stacks
    // halved or cut until it has that many, then stands in the line-up
    // that mirrors equal units best; with reserve_split and an empty
    // reserve, parts of some active stacks move into the reserve. seed is
    // the caller's random state (servlib::mix_next steps); min_stacks the
    // hero's filled active slots.
    bool split_for_battle(std::uint32_t* seed, std::int32_t min_stacks, bool reserve_split);
    // Replaces the whole army from a definition text; run_now runs a script
    // at once (without the cache).
    void set_definition(const char* text, bool run_now, bool tdf, bool propagate);

private:
    struct slot_s {
        std::string name;
        std::int32_t count = 0;
    };

    bool valid(int i) const { return i >= 1 && i <= kSlots; }
    slot_s& slot(int i) { return slots_[i - 1]; }
    void parse_for_query();
    // The prelude of the script-touching mutations: a fresh run when not
    // parsed yet, and the report of a scripted change.
    void prepare_mutation();
    // Applies op to this army and, with propagate, to every other army of
    // the unit, then writes back once.
    template <class Op>
    void mutate(bool propagate, Op op);
    // The other armies bound to this one's unit, in list order (a script
    // run while they are changed may make or drop armies: each is checked
    // to be alive before its turn, is_alive).
    std::vector<army_c*> siblings() const;
    static bool is_alive(const army_c* army);
    // For the hero's unit: every slot with a count above 0 counts as bought
    // ("units_kupleno") and a medal check is asked for.
    void count_as_bought() const;
    void parse_stack(const std::string& text);
    std::string slots_text() const;

    army_c* prev_ = nullptr;
    army_c* next_ = nullptr;
    servlib::hook_s unit_;
    std::string script_;
    bool parsed_ = false;
    bool nrs_ = false;
    bool tdf_ = false;
    slot_s slots_[kSlots];
};

// Runs an army script ("?function?a1?a2?a3?a4") with the unit as the Logic
// set's current unit; the function's string result (at most 255
// characters), or empty.
std::string army_run_script(logic_unit_c* unit, const std::string& script);
// Every piece between separators (empty pieces kept; an empty text has
// none), and a count piece's number (0 when it is not one).
std::vector<std::string> army_split(const std::string& text, char separator);
std::int32_t army_count_of(const std::string& text);
// Moves the stacks of a stack text ("name/count/name/count...") into slots
// 1..n of the army when all of them fit; the number of stacks moved (0 when
// they do not fit or the text holds none).
std::int32_t army_take_stacks(army_c& destination, const std::string& text, int n);
// Slot i of a stack text: name and count; a slot whose count piece is
// missing gives an empty name and 0, an empty name gives count 0.
void army_stack_string_get_slot(const std::string& text, int i, std::string* name, std::int32_t* count);

// The leadership cost of one creature of a unit name; the battle side
// (which owns the unit parameter records) installs it. Null: 0.
using army_leadership_fn = std::int32_t (*)(const char* unit_name);
void set_army_leadership_source(army_leadership_fn source);
std::int32_t army_unit_leadership(const char* unit_name);
