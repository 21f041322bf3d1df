/*
 * Exercises the lists a logic unit keeps in its variables: per-item local variables in
 * slash-separated text, the spell book with its scrolls, and the garrison and shop unit counts.
 * Most tests build a unit without a registry, drive it through its public methods, and check both
 * the getters and the raw variable behind them, so the stored format is pinned along with the
 * behaviour. Within a test the calls build on each other's state, so their order matters.
 */
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

#include "game/core/achtung.h"

#include "engine/qvt/kernel/fatal_error.h"

#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using servlib::storage_folder_c;
using servlib::storage_name_t;

namespace {

// Walks the entries by position, so it needs the number of entries and not of charges: with axe 3,
// cure 4 and ice 5, false gives 3 and true gives 12, which would run past the last scroll.
std::vector<std::string> unit_items_scroll_names(const logic_unit_c& unit) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < unit.book_scroll_total(false); ++i)
        names.emplace_back(unit.serv_get_scroll_name(i).c_str());
    return names;
}

}  // namespace

// The text is a row of name/value pairs told apart only by position: even places hold names, odd
// places hold values.
TEST(ItemLocalVariables, GetAndSet) {
    struct {
        const char* before;
        const char* name;
        const char* value;
        const char* after;
        // Expected return of lvars_set: false when the name already holds that value, as when "a"
        // in "a/0" is set to "0".
        bool changed;
    } cases[] = {
        {"a/0/b/2", "a", "1", "a/1/b/2", true},
        {"a/0", "a", "0", "a/0", false},
        {"a/0/b/2", "c", "3", "a/0/b/2/c/3", true},
        {"", "map", "x", "map/x", true},
        {"a/1/map/x", "map", "y", "a/1/map/y", true},
        {"1/a/a/2", "a", "5", "1/a/a/5", true},  // names only at even places
        {"a", "a", "7", "a/7", true},           // a last name without a value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        storage_name_t vars(c.before);
        EXPECT_EQ(lvars_set(vars, c.name, c.value), c.changed);
        EXPECT_EQ(vars, c.after);
    }
    storage_name_t value;
    EXPECT_TRUE(lvars_get(storage_name_t("a/1/b/2"), "b", &value));
    EXPECT_EQ(value, "2");
    // "1" is in the text but at an odd place, so it is a value and must not be found as a name.
    EXPECT_FALSE(lvars_get(storage_name_t("a/1/b/2"), "1", &value));
    // A name with an empty value still counts as present.
    EXPECT_TRUE(lvars_has(storage_name_t("x/"), "x"));
    EXPECT_FALSE(lvars_has(storage_name_t(""), "x"));
}

// The key goes into the "lvars" text of each entry with the given name; entries of other names
// stay as they are.
TEST(ItemMapKey, EveryEntryOfTheNameGetsTheKey) {
    logic_unit_c unit(nullptr);
    unit.set_item_map_key("scroll", "x");  // no ".items": nothing made
    EXPECT_EQ(unit.vars().find(".items"), nullptr);
    // This creates the ".items" variable that set_item_map_key refused to make, so it must come
    // before the folder is asked for.
    unit.items_var();
    storage_folder_c* items = unit.items_folder();
    // Two entries share the name on purpose. The pointers are kept only to look at the entries
    // later; the test does not delete them after add.
    auto* bare = new storage_folder_c("scroll");
    auto* with_vars = new storage_folder_c("scroll");
    with_vars->add(new servlib::storage_str_c("lvars", storage_name_t("a/1/map/x")));
    auto* other = new storage_folder_c("sword");
    items->add(bare);
    items->add(with_vars);
    items->add(other);

    unit.set_item_map_key("scroll", "x");
    // The entry had no "lvars", so one is made holding just the new pair; the next entry already
    // has map/x and keeps its text.
    EXPECT_EQ(bare->get_str("lvars"), "map/x");
    EXPECT_EQ(with_vars->get_str("lvars"), "a/1/map/x");
    EXPECT_EQ(other->find_item("lvars"), nullptr);
    const servlib::storage_item_base_c* kept = bare->find_item("lvars");
    unit.set_item_map_key("scroll", "x");
    EXPECT_EQ(bare->find_item("lvars"), kept);  // unchanged: the same item
    unit.set_item_map_key("scroll", "y");
    EXPECT_EQ(with_vars->get_str("lvars"), "a/1/map/y");
    EXPECT_EQ(unit.vars().find(".items")->kind() & logic_var_c::kLocked, 0u);
}

// Spells and scrolls are each kept in name order, so a position is good only until the next insert
// or removal: "bless" is added after "fire" but takes position 0 and moves "fire" to 1.
TEST(SpellBook, SpellsAndScrolls) {
    logic_unit_c unit(nullptr);
    EXPECT_EQ(unit.book_spell_count(), 0);
    EXPECT_EQ(unit.book_scroll_total(true), 0);
    EXPECT_EQ(unit.book_spell_index("fire"), -1);

    unit.book_set_spell("fire", 2);
    unit.book_set_spell("fire", 1);  // replaces
    unit.book_set_spell("bless", 3);
    EXPECT_EQ(unit.book_spell_count(), 2);
    EXPECT_EQ(unit.book_spell_index("fire"), 1);
    EXPECT_EQ(std::string(unit.serv_get_mag_name(0).c_str()), "bless");
    EXPECT_EQ(unit.book_spell_level_at(1), 1);
    unit.book_set_spell_at(1, 3);
    EXPECT_EQ(unit.book_spell_level_at(1), 3);

    unit.book_add_scroll("ice", 1, true);
    unit.book_add_scroll("ice", 1, true);  // adds up
    EXPECT_EQ(unit.book_scroll_charges("ice"), 2);
    unit.book_add_scroll("ice", 5, false);  // replaces
    EXPECT_EQ(unit.book_scroll_charges("ice"), 5);
    unit.book_add_scroll("axe", 3, true);
    unit.book_set_scroll("cure", 4);
    EXPECT_EQ(unit_items_scroll_names(unit), (std::vector<std::string>{"axe", "cure", "ice"}));
    EXPECT_EQ(unit.book_scroll_total(false), 3);
    // The sum of charges: axe 3, cure 4 and ice 5.
    EXPECT_EQ(unit.book_scroll_total(true), 12);

    // The rows run in order on one book. "cure" goes from 4 to 3 and is then removed; "ice" goes
    // from 5 to 1, and its last charge removes it. No scroll is left afterwards.
    struct {
        const char* scroll;
        std::int32_t used;
        std::int32_t left;  // -1: the entry is gone
    } uses[] = {
        {"cure", 1, 3},
        {"axe", 5, -1},   // more than it has
        {"cure", -1, -1}, // negative: gone whatever its charges
        {"ice", 4, 1},
        {"ice", 1, -1},   // none left
    };
    for (const auto& u : uses) {
        SCOPED_TRACE(std::string(u.scroll) + " " + std::to_string(u.used));
        // The index is looked up anew for each row because a removal shifts the scrolls behind it.
        unit.book_use_scroll_at(unit.book_scroll_index(u.scroll), u.used);
        EXPECT_EQ(unit.book_scroll_index(u.scroll) >= 0 ? unit.book_scroll_charges(u.scroll) : -1, u.left);
    }
    unit.book_add_scroll("axe", 1, true);
    // "axe" is the only scroll now, hence position 0. 1 - 3 is stored as -2, where using three
    // charges would have removed the entry.
    unit.book_change_scroll_at(0, -3);  // changes never remove
    EXPECT_EQ(unit.book_scroll_charges_at(0), -2);
    // Positions out of range read empty and change nothing.
    EXPECT_EQ(unit.serv_get_scroll_name(5), "");
    EXPECT_EQ(unit.book_spell_level_at(-1), 0);
    unit.book_use_scroll_at(7, 1);
    unit.book_set_spell_at(9, 1);
    EXPECT_EQ(unit.book_scroll_total(false), 1);
    EXPECT_EQ(unit.vars().find(".spells")->kind() & logic_var_c::kLocked, 0u);
}

// The move takes the spells out of the source book, while the scrolls stay behind with their
// charges.
TEST(SpellBook, SwappingMovesKnownSpellsOnly) {
    logic_unit_c unit(nullptr);
    unit.book_set_spell("fire", 1);
    unit.book_add_scroll("ice", 2, true);
    logic_unit_c::move_spell_book(&unit, logic_unit_c::kSpellsVar, logic_unit_c::kBackupSpellVar);
    EXPECT_EQ(unit.book_spell_count(), 0);
    EXPECT_EQ(unit.book_scroll_charges("ice"), 2);
    // The backup is read as a raw folder: "m" maps spell names to levels, and "s" exists but stays
    // empty because no scroll was moved.
    const auto* backup = static_cast<const storage_folder_c*>(unit.vars().find(".backup_spell")->value());
    EXPECT_EQ(backup->find_folder("m")->get_int("fire", 0), 1);
    EXPECT_EQ(backup->find_folder("s")->count(), 0u);
}

// A position out of range in an existing book reads as an empty name, but asking for a name before
// any book was made ends the process, with the asked position in the message.
TEST(SpellBookDeathTest, NamesOfABooklessUnitAreAFault) {
    logic_unit_c unit(nullptr);
    EXPECT_DEATH(unit.serv_get_mag_name(0), "\\[serv_get_mag_name:0\\] bad call");
    EXPECT_DEATH(unit.serv_get_scroll_name(2), "\\[serv_get_scroll_name:2\\] bad call");
}

namespace {

// The text is set before the variable is handed over, since the unit owns it after the move.
void unit_items_set_text(logic_unit_c& unit, const char* variable, const char* text) {
    auto var = std::make_unique<logic_var_c>(storage_name_t(variable), 3);
    var->set_str(&unit, storage_name_t(text));
    unit.vars().add(std::move(var));
}

std::string unit_items_text(const logic_unit_c& unit, const char* variable) {
    const logic_var_c* var = unit.vars().find(variable);
    return var != nullptr ? std::string(var->get_str_value().c_str()) : std::string("<none>");
}

}  // namespace

// Two lookups differ here: garrison_count_of succeeds only for a listed name, while garrison_count
// also succeeds with 0 for a new name as long as fewer than three types are listed.
TEST(Garrison, PairsAndRoom) {
    logic_unit_c unit(nullptr);
    std::int32_t count = -1;
    EXPECT_EQ(unit.garrison_pair_count(), 0);
    EXPECT_FALSE(unit.garrison_count_of("A", &count));
    EXPECT_FALSE(unit.garrison_pair(0, nullptr, &count));
    unit_items_set_text(unit, ".garrison", "A/5/B/3/C/1");
    struct {
        const char* name;
        bool found;
        std::int32_t count;
    } full[] = {{"D", false, -1}, {"B", true, 3}, {"C", true, 1}};
    for (const auto& c : full) {
        // Reset for each row, so the -1 expected for "D" shows that a failed lookup leaves the
        // count alone.
        count = -1;
        EXPECT_EQ(unit.garrison_count(c.name, &count), c.found) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
    }
    storage_name_t name;
    EXPECT_TRUE(unit.garrison_pair(2, &name, &count));
    EXPECT_EQ(name, "C");
    EXPECT_FALSE(unit.garrison_pair(3, &name, &count));
    EXPECT_FALSE(unit.garrison_pair(-1, &name, &count));

    unit.set_garrison_count("C", 0);  // the pair goes
    EXPECT_EQ(unit_items_text(unit, ".garrison"), "A/5/B/3");
    count = -1;
    EXPECT_TRUE(unit.garrison_count("D", &count));  // room for a third type
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(unit.garrison_count_of("D", &count));
    // "B" is changed in its place, and "D" goes to the end, into the room "C" left.
    unit.set_garrison_count("B", 7);
    unit.set_garrison_count("D", 2);
    EXPECT_EQ(unit_items_text(unit, ".garrison"), "A/5/B/7/D/2");

    // A dangling name or a count that is no number.
    logic_unit_c odd(nullptr);
    unit_items_set_text(odd, ".garrison", "A/x/B");
    // Three parts make one whole pair. The dangling "B" is not counted or reachable by position,
    // yet the lookup by name below finds it with 0.
    EXPECT_EQ(odd.garrison_pair_count(), 1);
    EXPECT_TRUE(odd.garrison_pair(0, &name, &count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(odd.garrison_pair(1, &name, &count));
    EXPECT_TRUE(odd.garrison_count_of("B", &count));
    EXPECT_EQ(count, 0);
}

// shop_units_change takes a difference, not a new total: "A" at 5 changed by -2 becomes 3.
TEST(ShopUnits, ChangesKeepTheList) {
    logic_unit_c unit(nullptr);
    unit.shop_units_change("A", 0);  // made empty, nothing added
    EXPECT_EQ(unit_items_text(unit, ".shopunits"), "");
    EXPECT_EQ(unit.vars().find(".shopunits")->kind(), 3u);
    unit.shop_units_change("A", 5);
    EXPECT_EQ(unit_items_text(unit, ".shopunits"), "A/5");
    // A zero change for an unlisted name must not leave a "B/0" pair behind.
    unit.shop_units_change("B", 0);
    EXPECT_EQ(unit_items_text(unit, ".shopunits"), "A/5");
    unit.shop_units_change("B", 2);
    unit.shop_units_change("A", -2);
    EXPECT_EQ(unit_items_text(unit, ".shopunits"), "A/3/B/2");
    EXPECT_EQ(unit.shop_unit_count(), 2);
    storage_name_t name;
    std::int32_t count = 0;
    EXPECT_TRUE(unit.shop_unit_pair(1, &name, &count));
    EXPECT_EQ(name, "B");
    EXPECT_EQ(count, 2);
    unit.shop_units_change("B", -2);
    // 3 - 5 would be -2, but the pair is dropped instead of kept below zero; the emptied variable
    // itself stays.
    unit.shop_units_change("A", -5);  // more than there is
    EXPECT_EQ(unit_items_text(unit, ".shopunits"), "");
    EXPECT_EQ(unit.shop_unit_count(), 0);
}
