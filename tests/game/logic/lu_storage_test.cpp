/*
 * Checks the unit registry lu_storage_c as a running game would use it: sorted names, lookups by
 * name, portal and map object, links between units, text references, watches on variables and the
 * moving of a spell book. The tests fill a registry through small helpers, then query it. Aliases,
 * recent warning texts and the global registry are process-wide, so the fixture resets them around
 * each test. Unit pointers stay owned by the registry and are valid only until the unit is
 * removed.
 */
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "game/core/achtung.h"

#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/game/logic/item_templates_double.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using servlib::storage_folder_c;
using servlib::storage_name_t;

logic_unit_c* add_unit(lu_storage_c& registry, const char* name, std::uint32_t flags = logic_unit_c::kRuntime) {
    auto unit = std::make_unique<logic_unit_c>(&registry, name);
    unit->set_flags(flags);
    // The registry takes the unit over and returns a plain pointer to it, or null when the name is
    // already taken.
    return registry.insert_unit(std::move(unit));
}

void set_int(logic_unit_c* unit, const char* var, std::int32_t value) {
    // The value is set before the move, because made is empty once the unit owns the variable.
    auto made = std::make_unique<logic_var_c>(var, 0);
    made->set_int(unit, value);
    unit->vars().add(std::move(made));
}

// Builds the shape in which a unit keeps its items: a folder per item with a "count" inside.
// Giving "sword" and 3 makes .items hold sword, which holds count = 3.
void give_item(logic_unit_c* unit, const char* item, std::int32_t count) {
    // Held by the base type because set_item is given it in that form; this is why the add below
    // needs a cast.
    std::unique_ptr<servlib::storage_item_base_c> items(new storage_folder_c());
    auto* entry = new storage_folder_c(item);
    entry->add(new servlib::storage_int_c("count", count));
    static_cast<storage_folder_c*>(items.get())->add(entry);
    auto var = std::make_unique<logic_var_c>(".items", logic_var_c::kUnitData);
    var->set_item(unit, items);
    unit->vars().add(std::move(var));
}

// Puts a space after each name, so expected strings end in a space and an empty registry gives an
// empty string.
std::string names(const lu_storage_c& registry) {
    std::string out;
    for (std::uint32_t i = 0; i < registry.count(); ++i) out += std::string(registry.at(i)->name().c_str()) + " ";
    return out;
}

// Gives each test an empty registry and a clean process-wide state. The global registry is a plain
// pointer to an object local to a test, so it is set back to null afterwards.
class Registry : public testing::Test {
protected:
    void SetUp() override {
        logic_aliases().clear();
        DAchtungRecentTexts().clear();
    }
    void TearDown() override {
        logic_aliases().clear();
        lu_storage_c::set_global(nullptr);
    }
    lu_storage_c registry;
};

TEST_F(Registry, NamesSortByBytesAndLookupsSkipTemplates) {
    for (const char* name : {"army@2", "army@12", "army@100", "army"}) add_unit(registry, name);
    // Order goes by characters, not by number: "army@100" comes before "army@12" because '0' is
    // less than '2', and "army" leads as the prefix of the rest.
    EXPECT_EQ(names(registry), "army army@100 army@12 army@2 ");
    EXPECT_EQ(add_unit(registry, "army@12"), nullptr);  // a taken name
    EXPECT_EQ(registry.count(), 4u);

    std::uint32_t index = 0;
    // A limit of -1 searches the whole list. With a limit of 2 only the entries at 0 and 1 count,
    // so "army@2" at 3 is not found.
    EXPECT_TRUE(registry.find_index("army@12", -1, &index));
    EXPECT_EQ(index, 2u);
    EXPECT_FALSE(registry.find_index("army@11", -1, &index));
    // After the miss the index reads 2, which is also where "army@11" would belong, between
    // "army@100" at 1 and "army@12" at 2.
    EXPECT_EQ(index, 2u);
    EXPECT_FALSE(registry.find_index("army@2", 2, &index));  // beyond the limit
    EXPECT_EQ(index, 2u);

    // With true as second argument find_by_id passes over templates, with false it returns them as
    // well.
    registry.at(0)->set_flags(logic_unit_c::kTemplate);
    EXPECT_EQ(registry.find_by_id("army", false), registry.at(0));
    EXPECT_EQ(registry.find_by_id("army", true), nullptr);
    registry.remove_unit(registry.at(1));
    EXPECT_EQ(names(registry), "army army@12 army@2 ");
}

// find_by_name accepts only templates, first from this registry and then from the global one. The
// local "boss" is no template, so the search goes on to the library's; "plain" is found in neither
// as a template and gives null.
TEST_F(Registry, FindByNameFallsBackToTheGlobalRegistry) {
    lu_storage_c library;
    add_unit(library, "boss", logic_unit_c::kTemplate);
    add_unit(library, "plain", 0);
    add_unit(registry, "boss", 0);  // not a template here
    add_unit(registry, "local", logic_unit_c::kTemplate);
    lu_storage_c::set_global(&library);
    EXPECT_EQ(registry.find_by_name("local"), registry.find_by_id("local", false));
    EXPECT_EQ(registry.find_by_name("boss"), library.find_by_id("boss", false));
    EXPECT_EQ(registry.find_by_name("plain"), nullptr);
    EXPECT_EQ(registry.find_by_name("nowhere"), nullptr);
    lu_storage_c::set_global(nullptr);
    EXPECT_EQ(registry.find_by_name("boss"), nullptr);
}

// A map object is matched by location and stored uid together, and the unit must also carry flag 1
// or 16. All three units share uid 7, so location and flags alone decide between them.
TEST_F(Registry, PortalsAndMapObjects) {
    logic_unit_c* a = add_unit(registry, "a", 1 | logic_unit_c::kClientUid);
    logic_unit_c* b = add_unit(registry, "b", 16 | logic_unit_c::kClientUid);
    logic_unit_c* c = add_unit(registry, "c", logic_unit_c::kClientUid);  // neither 1 nor 16
    logic_unit_c* t = add_unit(registry, "t", logic_unit_c::kTemplate);
    for (logic_unit_c* u : {a, b, c}) u->set_stored_uid(7);
    a->set_location("dungeon");
    b->set_location("town");
    c->set_location("town");
    for (auto [unit, portal] : {std::pair{b, "north"}, std::pair{c, "south"}, std::pair{t, "south"}}) {
        auto var = std::make_unique<logic_var_c>(".portal", 0);
        var->set_str(unit, portal);
        unit->vars().add(std::move(var));
    }
    EXPECT_EQ(registry.find_by_portal("south"), c);  // the template is skipped
    EXPECT_EQ(registry.find_by_portal("west"), nullptr);
    // Unit a has no .portal variable, so b is the first by name that has one.
    EXPECT_EQ(registry.first_portal_unit(), b);
    // Unit c is also in town with uid 7 but carries neither flag, which leaves b.
    EXPECT_EQ(registry.find_for_map_object("town", 7), b);
    EXPECT_EQ(registry.find_for_map_object("dungeon", 7), a);
    EXPECT_EQ(registry.find_for_map_object("town", 8), nullptr);
    // The location has to match as a whole; a leading part such as "tow" is not enough.
    EXPECT_EQ(registry.find_for_map_object("tow", 7), nullptr);
}

TEST_F(Registry, ActivityFollowsFlagsAndLocation) {
    struct Case {
        std::uint32_t flags;
        const char* location;
        bool active;
    };
    // A unit without a location is active, and one with a location needs kAlwaysActive. kRemoved
    // and kTemplate win over both: the last row is inactive in spite of kAlwaysActive and an empty
    // location.
    const Case cases[] = {
        {0, "", true},
        {0, "town", false},
        {logic_unit_c::kAlwaysActive, "town", true},
        {logic_unit_c::kRemoved, "", false},
        {logic_unit_c::kTemplate | logic_unit_c::kAlwaysActive, "", false},
    };
    for (const Case& c : cases) {
        logic_unit_c unit(nullptr, "u");
        unit.set_flags(c.flags);
        unit.set_location(c.location);
        EXPECT_EQ(unit.is_active(), c.active) << c.flags << " " << c.location;
    }
}

TEST_F(Registry, UnitLinksRoundTrip) {
    logic_unit_c* hero = add_unit(registry, "hero");
    logic_unit_c* guard = add_unit(registry, "guard");
    logic_unit_c* imp = add_unit(registry, "imp");
    add_unit(registry, "tmpl", logic_unit_c::kTemplate);
    guard->master().set_target(hero);
    imp->spawner().set_target(guard);
    storage_folder_c saved("save");
    // Links are saved by name, with the dependent unit as key and its target as value: guard's
    // master is written as guard = hero in "slavedeps", imp's spawner as imp = guard in
    // "spawndeps".
    registry.save_deps(saved);
    ASSERT_NE(saved.find_folder("slavedeps"), nullptr);
    EXPECT_EQ(saved.find_folder("slavedeps")->get_str("guard"), "hero");
    EXPECT_EQ(saved.find_folder("spawndeps")->get_str("imp"), "guard");

    // Both links are emptied first, so that only the loading below can bring them back.
    guard->master().clear();
    imp->spawner().clear();
    // Works on a copy of the saved folder, with two entries added that cannot be linked; neither
    // may disturb the valid guard entry.
    storage_folder_c extra("slavedeps");
    extra.copy_from(*saved.find_folder("slavedeps"));
    extra.add(new servlib::storage_str_c("imp", storage_name_t("tmpl")));     // a template: skipped
    extra.add(new servlib::storage_str_c("ghost", storage_name_t("hero")));   // missing: skipped
    registry.load_slavedeps(extra);
    registry.load_spawndeps(*saved.find_folder("spawndeps"));
    EXPECT_EQ(guard->master_unit(), hero);
    EXPECT_EQ(imp->master_unit(), nullptr);
    EXPECT_EQ(imp->spawner_unit(), guard);
    // A destroyed target leaves an empty link.
    registry.remove_unit(hero);
    EXPECT_EQ(guard->master_unit(), nullptr);
}

TEST_F(Registry, ReferencesResolveAgainstContextAndRegistry) {
    luatest::Warnings warnings;
    // Makes "sword" a known item for the length of the test, since an item count is read through
    // its template.
    itemdouble::PlainCounters items({"sword"});
    logic_unit_c* boss = add_unit(registry, "army@3");
    set_int(boss, "x", 42);
    give_item(boss, "sword", 3);
    add_unit(registry, "tmpl", logic_unit_c::kTemplate);
    logic_add_alias("@boss", "army@3");
    struct Case {
        bool with_context;
        const char* text;
        const char* expected;
    };
    // Without a unit in the text the context unit is read, and if there is none the text comes
    // back unchanged. A name before '?' picks the unit itself, after aliases:
    // "itm=@boss?sword.count" goes to army@3, then to its sword, and gives "3". A missing variable
    // gives its name between question marks, a missing unit gives an empty text. "itm=gold" has no
    // '.' between item and field, so it warns.
    const Case cases[] = {
        {false, "var=x", "var=x"},
        {true, "var=x", "42"},
        {true, "var=y", "?y?"},
        {true, "var=?x", ""},  // the unit with the empty name
        {false, "var=@boss?x", "42"},
        {false, "var=army@3?y", "?y?"},
        {false, "var=tmpl?x", ""},  // templates count as absent
        {false, "itm=@boss?sword.count", "3"},
        {false, "itm=@boss?shield.count", "0"},
        {true, "itm=sword.count", "3"},
        {false, "itm=sword.count", "itm=sword.count"},
        {false, "itm=gold", ""},
        {true, "plain text", "plain text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(registry.resolve_reference(c.with_context ? boss : nullptr, c.text).c_str()), c.expected) << c.text;
    EXPECT_TRUE(warnings.contains("get item format incorrect: itm=gold"));
}

TEST_F(Registry, WatchRequestsWaitForTheirUnit) {
    logic_unit_c* hero = add_unit(registry, "hero");
    set_int(hero, "gold", 5);
    // For a unit that exists the current value is returned at once and the watcher is attached to
    // the variable.
    EXPECT_EQ(registry.watch_var("hero", "gold", "panel", "g"), u"5");
    EXPECT_EQ(hero->vars().find("gold")->watchers().size(), 1u);
    EXPECT_EQ(registry.watch_var("hero", "mana", "panel", "m"), u"?mana?");

    // No unit answers to "@boss" yet, so the request is queued and an empty text returned. Five
    // such requests leave four in the queue, because the repeated one is dropped.
    EXPECT_EQ(registry.watch_var("@boss", "hp", "hud", "a"), u"");
    EXPECT_EQ(registry.watch_var("@boss", "hp", "hud", "a"), u"");  // the same request once
    EXPECT_EQ(registry.watch_var("@boss", "hp", "hud", "b"), u"");
    EXPECT_EQ(registry.watch_items("@boss", "sword", "count", "hud", "i"), u"");
    EXPECT_EQ(registry.watch_items("@other", "sword", "count", "hud", "i"), u"");
    EXPECT_EQ(registry.pending_watches().size(), 4u);

    logic_unit_c* boss = add_unit(registry, "army@7");
    set_int(boss, "hp", 9);
    logic_add_alias("@boss", "army@7");
    // The queue is matched by the name used in the request, here the alias, not the unit's own
    // name. Three entries move to the unit: two onto hp, one onto .items. The one for "@other"
    // keeps waiting.
    registry.apply_pending_watches("@boss", boss);
    ASSERT_EQ(registry.pending_watches().size(), 1u);
    EXPECT_EQ(registry.pending_watches()[0].unit, "@other");
    EXPECT_EQ(boss->vars().find("hp")->watchers().size(), 2u);
    const logic_var_c* items = boss->vars().find(".items");
    ASSERT_NE(items, nullptr);  // made for the item watch
    EXPECT_EQ(items->kind(), logic_var_c::kUnitData);
    ASSERT_EQ(items->watchers().size(), 1u);
    EXPECT_EQ(items->watchers()[0].tag, "i");
    EXPECT_EQ(registry.watch_items("@boss", "sword", "count", "hud", "j"), u"0");
    EXPECT_EQ(items->watchers().size(), 1u);  // no template: read as 0, not watched
    itemdouble::PlainCounters templates({"sword"});
    // The count is still 0 because the unit has no sword, but with a template in place the watcher
    // is now added and the total goes from 1 to 2.
    EXPECT_EQ(registry.watch_items("@boss", "sword", "count", "hud", "j"), u"0");
    EXPECT_EQ(items->watchers().size(), 2u);
}

TEST_F(Registry, SpellBookMovesIntoANewBackup) {
    logic_unit_c* hero = add_unit(registry, "hero");
    // The book is a folder with two parts, "m" and "s". Only the entries of "m" are expected to
    // move.
    std::unique_ptr<servlib::storage_item_base_c> book(new storage_folder_c());
    auto* spells = new storage_folder_c("m");
    spells->add(new servlib::storage_int_c("fire", 2));
    spells->add(new servlib::storage_int_c("ice", 1));
    auto* scrolls = new storage_folder_c("s");
    scrolls->add(new servlib::storage_int_c("heal", 4));
    static_cast<storage_folder_c*>(book.get())->add(spells);
    static_cast<storage_folder_c*>(book.get())->add(scrolls);
    auto var = std::make_unique<logic_var_c>(".spells", logic_var_c::kUnitData);
    var->set_item(hero, book);
    hero->vars().add(std::move(var));

    logic_unit_c::move_spell_book(hero, logic_unit_c::kSpellsVar, logic_unit_c::kBackupSpellVar);
    const logic_var_c* backup = hero->vars().find(".backup_spell");
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(backup->kind(), logic_var_c::kUnitData);
    const auto* backup_book = static_cast<const storage_folder_c*>(backup->value());
    EXPECT_TRUE(backup_book->is_sorted());
    // The new backup gets both parts, with "s" left empty, so it has the same shape as the book.
    ASSERT_NE(backup_book->find_folder("s"), nullptr);
    EXPECT_EQ(backup_book->find_folder("s")->count(), 0u);
    const storage_folder_c* moved = backup_book->find_folder("m");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->get_int("fire", 0), 2);
    EXPECT_EQ(moved->get_int("ice", 0), 1);
    const auto* source = static_cast<const storage_folder_c*>(hero->vars().find(".spells")->value());
    EXPECT_EQ(source->find_folder("m")->count(), 0u);
    EXPECT_EQ(source->find_folder("s")->get_int("heal", 0), 4);  // scrolls stay
    // Neither variable may stay locked once the move is over.
    EXPECT_EQ(hero->vars().find(".spells")->kind() & logic_var_c::kLocked, 0u);
    EXPECT_EQ(backup->kind() & logic_var_c::kLocked, 0u);

    // And back: the backup's spells replace what the book has.
    logic_unit_c::move_spell_book(hero, logic_unit_c::kBackupSpellVar, logic_unit_c::kSpellsVar);
    EXPECT_EQ(source->find_folder("m")->get_int("fire", 0), 2);
    EXPECT_EQ(moved->count(), 0u);
}

}  // namespace
