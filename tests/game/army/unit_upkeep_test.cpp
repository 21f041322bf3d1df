/*
 * Checks how a unit keeps up its stored item copies: drawing random ids, announcing counters to
 * listeners and Lua hooks, swapping a copy's template, writing texts and giving new copies their
 * map text. The item tests put entries into a unit's item folder, call a unit or item method and
 * read the stored entries or the recorded calls back. Templates come from SetUp, while the Lua
 * state is added by WithLua in the tests that need the hooks mana names. What the listener hears
 * gathers in a global list, so a test clears it before looking.
 */
#include "tests/game/army/item_fixture.h"

#include <map>

using itemtest::ItemFixture;
using servlib::storage_folder_c;
using servlib::storage_name_t;

namespace {

// The templates cover the cases the tests tell apart: mana has a limit and both hooks, rage has a
// limit and no hook, ring is living and so can hold morale, stone is not.
class UnitUpkeep : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        Load(R"(
mana {
limit=30
onchange=on_mana
onchest=on_chest
}
rage {
limit=5
}
ring {
category=o
propbits=living
use {
moral=9
}
}
stone {
category=o
}
)");
    }
    // The session's Lua state with the hooks the counters name.
    void WithLua() {
        // Until this runs the session has no Lua state, which the chest test uses to see the
        // failure path first.
        session->lua = std::make_unique<lua_funcset_c>();
        session->lua->OpenStdLibs();
        // on_mana appends to one string, so both the number of calls and their order can be
        // compared. on_chest returns halves, which makes the rounding of its results visible.
        luatest::Run(*session->lua, R"(
calls = ""
function on_mana(counter, old, new) calls = calls .. counter .. ":" .. old .. ">" .. new .. ";" end
function on_chest(count, limit) return count * 2 + 0.5, limit - 1.5 end
)");
    }
    // Gives an empty text when the global is missing or no string. The pop takes off what
    // lua_getglobal pushed, so the stack is level again after a read.
    std::string LuaText(const char* global) {
        lua_State* state = session->lua->GetLuaStateMachine();
        lua_getglobal(state, global);
        std::string text = lua_isstring(state, -1) ? lua_tostring(state, -1) : "";
        lua_pop(state, 1);
        return text;
    }
};

// A global because the listener is a plain function pointer and cannot carry a test object. It
// outlives a single test, hence the clear() before use.
std::vector<std::string> g_upkeep_heard;

// Writes one line per call, such as "mana 0 0>12 quiet": item name, counter number (0 count, 1
// limit), old and new value. The suffix tells a suppressed notification from a real change.
void unit_upkeep_listener(const item_builder_c* item, std::int32_t counter, std::int32_t old_value,
                          std::int32_t new_value) {
    g_upkeep_heard.push_back(std::string(item->name().c_str()) + " " + std::to_string(counter) + " " +
                             std::to_string(old_value) + ">" + std::to_string(new_value) +
                             (item_notify_suppressed() ? " quiet" : ""));
}

}  // namespace

TEST_F(UnitUpkeep, RandomIdsForCopies) {
    luatest::Warnings warnings;
    logic_unit_c* first = Unit("first");
    logic_unit_c* second = Unit("second");
    first->set_location("camp");
    // Of the four entries in the first unit this one alone gets a new id: it has no rndid yet, the
    // stone already has one, mana is a counter, and "gone" has no template.
    storage_folder_c* ring = Entry(first, "ring", {{"id", 4}, {"moral", 2}}, {{"slbody", "finger"}});
    storage_folder_c* kept = Entry(first, "stone", {{"id", 5}}, {{"lvars", "rndid/77"}});
    storage_folder_c* counter = Entry(first, "mana", {{"count", 3}});
    Entry(first, "gone", {{"id", 6}});
    storage_folder_c* other = Entry(second, "stone", {{"id", 1}});

    std::uint32_t seed = 0;
    // false keeps ids that exist. The seed is passed by pointer and moves on with a draw, so a
    // second draw for the kept stone would show up in its value.
    first->start_items(&seed, false);
    EXPECT_EQ(seed, 1013904223u);  // one copy drew an id
    EXPECT_EQ(ring->get_str("lvars"), "rndid/2546508574");
    EXPECT_EQ(ring->get_int("moral", 0), 2);
    EXPECT_EQ(ring->get_int("id", 0), 4);
    EXPECT_EQ(kept->get_str("lvars"), "rndid/77");
    // A counter must not even get an empty lvars entry, so the test looks for the item itself and
    // not for its text.
    EXPECT_EQ(counter->find_item("lvars"), nullptr);
    EXPECT_TRUE(warnings.contains("no more item <gone> (first, camp)"));
    // The next unit, the same seed variable: another id.
    second->start_items(&seed, false);
    EXPECT_EQ(seed, 1196435762u);
    EXPECT_EQ(other->get_str("lvars"), "rndid/1275535632");
    // Forced: every copy draws again.
    first->start_items(&seed, true);
    EXPECT_NE(kept->get_str("lvars"), "rndid/77");
    EXPECT_NE(ring->get_str("lvars"), "rndid/2546508574");
    // The item folder variable must not be left locked once the passes over it are done.
    EXPECT_EQ(first->vars().find(".items")->kind() & logic_var_c::kLocked, 0u);
}

TEST_F(UnitUpkeep, CounterAnnouncementsReachTheHerosListenersOnly) {
    WithLua();
    SetGameUiExists(true);
    g_upkeep_heard.clear();
    // The watcher is tied to mana, so the hero's ring adds nothing to the expected list.
    table.add_watcher("mana", &unit_upkeep_listener);
    logic_unit_c* hero = Unit("hero");
    logic_unit_c* other = Unit("other");
    Entry(hero, "mana", {{"count", 12}, {"limit", 30}});
    Entry(hero, "ring", {{"id", 1}}, {{"slbody", "finger"}});
    Entry(other, "mana", {{"count", 1}, {"limit", 30}});
    hero->announce_counters();  // no hero yet
    // Announcing depends on the session's hero: the call above came before this and is silent, and
    // the other unit stays silent after it.
    session->hero = hero;
    other->announce_counters();
    EXPECT_TRUE(g_upkeep_heard.empty());
    hero->announce_counters();
    // An announcement reports the present value as a change from 0, once for the count and once
    // for the limit, with notifications marked as suppressed.
    EXPECT_EQ(g_upkeep_heard, (std::vector<std::string>{"mana 0 0>12 quiet", "mana 1 0>30 quiet"}));
    EXPECT_EQ(LuaText("calls"), "");  // announcements run no change script

    // A real change runs the script under the hero, and the listeners loudly.
    g_upkeep_heard.clear();
    // 12 + 3 = 15 stays below the limit of 30, so the full amount arrives and a single change is
    // reported.
    hero->item_add_amount_by_name("mana", 3);
    EXPECT_EQ(LuaText("calls"), "count:12>15;");
    EXPECT_EQ(g_upkeep_heard, (std::vector<std::string>{"mana 0 12>15"}));
    // Another unit's change is not reported.
    other->item_add_amount_by_name("mana", 3);
    EXPECT_EQ(LuaText("calls"), "count:12>15;");
}

TEST_F(UnitUpkeep, ChestHookReplacesCountAndLimit) {
    luatest::Warnings warnings;
    logic_unit_c* hero = Unit("hero");
    std::int32_t count = 4;
    std::int32_t limit = 10;
    // count and limit are passed by reference, so a failed hook has to leave the caller's values
    // as they were.
    Item("mana")->run_onchest(hero, count, limit);  // no Lua state: reported, unchanged
    EXPECT_EQ(count, 4);
    EXPECT_EQ(limit, 10);
    EXPECT_TRUE(warnings.contains("notify_change_item: LUA function execution failed: on_chest"));
    WithLua();
    Item("mana")->run_onchest(hero, count, limit);
    // 4 * 2 + 0.5 and 10 - 1.5 both give 8.5. Rounding halves up would yield 9 here.
    EXPECT_EQ(count, 8);   // 8.5 to even
    EXPECT_EQ(limit, 8);   // 8.5 to even
    Item("rage")->run_onchest(hero, count, limit);  // no hook: nothing
    EXPECT_EQ(count, 8);
    // Running the hook puts the unit on the logic stack. Depth 0 shows it was taken off again.
    EXPECT_EQ(session->lua->depth(lua_context_e::LOGIC), 0u);
}

TEST_F(UnitUpkeep, ChangingACopysTemplate) {
    logic_unit_c* unit = Unit("u");
    // Holds two name/value pairs, rndid = 77 and x = 1. The id has to survive the change of
    // template.
    Entry(unit, "stone", {{"count", 1}, {"id", 3}}, {{"slruck", "0,1"}, {"lvars", "rndid/77/x/1"}});
    Entry(unit, "stone", {{"count", 1}, {"id", 4}}, {{"slruck", "1,1"}});
    // The rows build on each other: the first turns stone 3 into a ring, the second turns that
    // ring back, and the third asks for an id 9 that no copy has.
    struct {
        const char* into;
        std::int32_t id;
        std::int32_t morale;
        bool changed;
        std::int32_t stored_morale;  // -1000: none stored
    } cases[] = {
        {"ring", 3, 150, true, 100},  // a living template takes the morale, clamped
        {"stone", 3, 50, true, -1000},
        {"ring", 9, 5, false, -1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.into) + " " + std::to_string(c.id));
        // The source template is the opposite of the target, matching what the previous row left
        // in the folder.
        const item_builder_c* from = Item(c.into == std::string("ring") ? "stone" : "ring");
        EXPECT_EQ(unit->change_item_template(from, c.id, Item(c.into), c.morale), c.changed);
        if (!c.changed) continue;
        storage_folder_c* entry = nullptr;
        // Names repeat within the folder, so the copy is picked by its id. The callback answers
        // false once it has a match.
        unit->items_folder()->for_each_named(c.into, [&](servlib::storage_item_base_c* child) {
            if (static_cast<storage_folder_c*>(child)->get_int("id", 0) == c.id) entry = static_cast<storage_folder_c*>(child);
            return entry == nullptr;
        });
        ASSERT_NE(entry, nullptr);
        storage_name_t rndid;
        EXPECT_TRUE(lvars_get(entry->get_str("lvars"), "rndid", &rndid));
        EXPECT_EQ(rndid, storage_name_t("77"));  // the copy keeps its random id
        EXPECT_EQ(entry->get_str("slruck"), storage_name_t("0,1"));
        // The second row passes 50 and the copy held 100 from the first, yet nothing may remain
        // stored, since stone is not living.
        EXPECT_EQ(entry->get_int("moral", -1000), c.stored_morale);
    }
    // The folder stays in name order.
    EXPECT_EQ(unit->items_folder()->find_folder("stone") != nullptr, true);
    EXPECT_EQ(unit->items_folder()->count(), 2u);
}

TEST_F(UnitUpkeep, TextsAndWornStates) {
    logic_unit_c* unit = Unit("u");
    Entry(unit, "stone", {{"count", 1}, {"id", 3}}, {{"slbody", "hand"}});
    Entry(unit, "stone", {{"count", 1}, {"id", 4}}, {{"slruck", "1,1"}});
    Entry(unit, "ring", {{"count", 1}, {"id", 5}, {"moral", 40}}, {{"slbody", "finger"}});
    // The last argument is the copy's id. Two stones exist, so the loop at the end makes sure the
    // text went to id 4, while id 8 matches none and gives false.
    EXPECT_TRUE(unit->set_item_lvars(Item("stone"), "a/1", 4));
    EXPECT_FALSE(unit->set_item_text(Item("stone"), "lvars", "b/2", 8));
    EXPECT_FALSE(unit->set_item_text(Item("mana"), "x", "y", 0));  // no entry
    std::vector<item_state_s> worn;
    unit->collect_items(worn, false);
    // Copies with a body slot count as worn: ring 5 and stone 3. Stone 4 lies in the ruck and is
    // left out. The ring comes first although it was added last.
    ASSERT_EQ(worn.size(), 2u);
    EXPECT_EQ(worn[0].item, Item("ring"));
    EXPECT_EQ(worn[0].moral, 40);
    EXPECT_EQ(worn[1].id, 3);
    std::vector<item_state_s> effects;
    unit->collect_items(effects, true);
    EXPECT_TRUE(effects.empty());
    bool found = false;
    unit->items_folder()->for_each_named("stone", [&](servlib::storage_item_base_c* child) {
        auto* entry = static_cast<storage_folder_c*>(child);
        if (entry->get_int("id", 0) == 4) found = entry->get_str("lvars") == storage_name_t("a/1");
        return true;
    });
    EXPECT_TRUE(found);
}

TEST_F(UnitUpkeep, SmallAccessors) {
    logic_unit_c* unit = Unit("u");
    EXPECT_EQ(unit->get_temp_value("x"), nullptr);  // nothing is made by a read
    EXPECT_EQ(unit->vars().find(".temp"), nullptr);
    // Unlike the reads above, this call creates the folder when the variable is missing.
    storage_folder_c* temp = unit->temp_folder();
    ASSERT_NE(temp, nullptr);
    temp->add(new servlib::storage_int_c("n", 4));
    temp->add(new storage_folder_c("sub"));
    EXPECT_EQ(unit->get_temp_value("n")->get_int(0), 4);
    // "n" exists but is an integer, so asking for it as a folder gives null, the same as an
    // unknown name.
    EXPECT_EQ(unit->get_temp_folder("n"), nullptr);
    EXPECT_NE(unit->get_temp_folder("sub"), nullptr);
    EXPECT_EQ(unit->get_temp_folder("none"), nullptr);
    unit->vars().find(".temp")->set_str(unit, "text");
    // A variable that already holds text is not turned back into a folder, so reads through it
    // give null too.
    EXPECT_EQ(unit->temp_folder(), nullptr);
    EXPECT_EQ(unit->get_temp_value("n"), nullptr);

    EXPECT_EQ(unit->get_var_int("count"), 0);
    unit->set_var_int("count", -12);
    EXPECT_EQ(unit->get_var_int("count"), -12);
    EXPECT_EQ(unit->vars().find("count")->kind(), 0u);
    unit->vars().find("count")->set_str(unit, "many");
    // Text that is no number reads as 0, just like a missing variable.
    EXPECT_EQ(unit->get_var_int("count"), 0);
}

namespace {

// Session data holding a map-item registry and recording who waits.
class MapItemData final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
    std::uint32_t* item_id_seed() override { return &seed; }
    // Leaves the value untouched when the key is unknown and reports that through the result.
    bool map_init_text(const char* key, std::string* value) const override {
        const auto found = texts.find(key);
        if (found == texts.end()) return false;
        *value = found->second;
        return true;
    }
    void wait_map_init(const char* key, logic_unit_c* unit) override {
        waits.push_back(std::string(key) + " " + unit->name().c_str());
    }
    std::map<std::string, std::string> texts;
    std::vector<std::string> waits;
    std::uint32_t seed = 0;
};

std::string upkeep_lvar(const storage_folder_c& entry, const char* name) {
    storage_name_t value;
    if (!lvars_get(entry.get_str("lvars"), name, &value)) return "<none>";
    return value.c_str();
}

}  // namespace

TEST_F(UnitUpkeep, NewCopiesTakeTheRegisteredMapTextOrWaitForIt) {
    Load(R"(
dig_site {
category=o
params {
x=1
}
}
chart {
category=o
params {
map=
}
}
sealed {
category=o
params {
map=old
}
}
stone {
category=o
}
)");
    // Has to come before start_server, because the cast below relies on the session data being
    // made by this factory.
    ModuleLogicServer_c::set_session_data_factory(
        []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<MapItemData>(); });
    ModuleLogicServer_c::instance()->start_server(nullptr, true);
    auto* data = static_cast<MapItemData*>(ModuleLogicServer_c::instance()->session_data());
    ASSERT_NE(data, nullptr);
    data->texts["dig_site"] = "ruins";
    data->texts["sealed"] = "cave";
    logic_unit_c* unit = Unit("digger");

    // Without the game UI the registry is not asked.
    std::unique_ptr<storage_folder_c> entry(Item("dig_site")->make_entry(unit, 1, false));
    EXPECT_EQ(upkeep_lvar(*entry, "map"), "<none>");
    entry.reset(Item("chart")->make_entry(unit, 1, false));
    EXPECT_TRUE(data->waits.empty());

    SetGameUiExists(true);
    // The waits are never cleared between rows, so the stone row still expects the entry chart
    // left behind, and no second one.
    struct case_s {
        const char* item;
        const char* map;
        std::vector<std::string> waits;
    } cases[] = {
        {"dig_site", "ruins", {}},                // registered: the text, whatever the params
        {"sealed", "cave", {}},                   // registered text over the template's own
        {"chart", "", {"chart digger"}},          // a "map" without text: the unit waits
        {"stone", "<none>", {"chart digger"}},    // neither: nothing
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.item);
        entry.reset(Item(c.item)->make_entry(unit, 1, false));
        EXPECT_EQ(upkeep_lvar(*entry, "map"), c.map);
        EXPECT_EQ(data->waits, c.waits);
    }
    // The factory is global state. Putting it back keeps later tests from getting this session
    // data.
    ModuleLogicServer_c::set_session_data_factory(nullptr);
}
