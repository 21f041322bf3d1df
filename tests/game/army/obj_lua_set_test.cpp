// The "Obj" Lua functions on item use records: the category rules of each
// function, the copy's morale, variables and replacement, the property
// names, the troop a script adds to the hero's army, the guard, and a
// record selected by a script through Logic.item_query.
#include "tests/game/army/item_fixture.h"

#include "game/army/item_use.h"
#include "game/army/obj_lua_set.h"

#include "game/core/module_config.h"
#include "game/logic/army.h"
#include "game/logic/item_lua.h"
#include "game/logic/logic_lua_set.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/text/servlang.h"

#include "platform/win/report.h"

#include "tests/engine/zv/temp_folder.h"

#include <cstring>
#include <string>
#include <vector>

using itemtest::ItemFixture;

namespace {

// A function-local static gives the plain callback functions below a place to write, since they
// can't capture the fixture. The list outlives a single test, so SetUp() clears it.
std::vector<std::string>& obj_reports() {
    static std::vector<std::string> reports;
    return reports;
}
// Registered as a warning callback by SetUp() and removed by TearDown() through the same function
// pointer.
void obj_collect(const char* text) { obj_reports().push_back(text); }
std::vector<std::string>& obj_boxes() {
    static std::vector<std::string> boxes;
    return boxes;
}
// Keeps just the reports that start with the 13 characters "message box: " and stores the text
// after them, so the guard's box is compared as "Error: ..." without the prefix. Other reports are
// dropped here.
void obj_collect_box(int, const char* text, const char*, int, const char*) {
    if (std::strncmp(text, "message box: ", 13) == 0) obj_boxes().emplace_back(text + 13);
}

// Cuts each UTF-16 unit down to one char, which is exact for the ASCII labels of these tests and
// loses anything beyond. A null text gives an empty string.
std::string obj_narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
    return out;
}

// Records what the functions tell the player. A box is kept as "kind: text", so one comparison
// covers both the kind ("taken" or "warning") and the expanded label; the listeners are taken by
// value and destroyed unused.
struct ObjUi : itemtest::RecordingUi {
    void set_hero_changed() override { ++hero_changed; }
    void message_box(const char* kind, const char16_t* text, std::uint32_t, std::unique_ptr<gui_listener_c>,
                     std::unique_ptr<gui_listener_c>, const char*, bool, bool) override {
        boxes.push_back(std::string(kind) + ": " + obj_narrow(text));
    }
    int hero_changed = 0;
    std::vector<std::string> boxes;
};

// Leadership per creature of the test's troops.
std::int32_t obj_troop_leadership(const char* name) {
    // The figures are set against the hero's 50 leadership in the troop test: 6 knights need 60
    // and are short, while 2 archers need just 8.
    if (std::strcmp(name, "knight") == 0) return 10;
    if (std::strcmp(name, "archer") == 0) return 4;
    return 1;
}

// "lore" gives a crystal discount of 2 at level 2; "alchemist" 50 % of a cost.
const char* const kObjSkills =
    "0 {\n"
    "  alchemist {\n    levels {\n      1 {\n        pars=50\n      }\n    }\n  }\n"
    "  lore {\n    levels {\n      1 {\n        upgreb=1\n      }\n      2 {\n        upgreb=2\n      }\n    }\n  }\n"
    "}\n";

// Item templates for the whole fixture. Categories "o" and "s" are the object and the spell, and
// "money" has no category line. In the spell's "levels" the first number is the mana and the
// second the crystals: level 1 is "5,4", so spell_mana(1) gives 5 and spell_crystals(1) gives 4
// before discounts. Changing a number here changes the expected results in several tests.
const char* const kObjItems = R"(
leadership {
limit=0
nolimit=1
}
money {
}
charm {
category=o
propbits=living,b8,hand
race=elf
level=3
price=100
setref=charms
image=charm.png
params {
power=3
}
use {
moral=40
upgrade=charm2
}
mods {
attack=2,5,9
defense=1
}
}
bare {
category=o
propbits=b8
}
pet {
category=o
propbits=living
use {
moral=55
}
}
heap {
category=o
propbits=stackable
}
medal {
category=o
propbits=b3
params {
rank=7
}
}
fire {
category=s
school=3
profit=1
button_image=fire_button.png
levels {
1=5,4
2=-10,6
}
}
)";

// Gives a test a hero, the templates above, a recording UI and a live Lua object. Much of what it
// sets up is reached through global functions rather than owned by the fixture, so a new global
// setting made by a test needs its reset in TearDown().
class ObjSet : public ItemFixture {
protected:
    // The two logs are emptied before the collectors are attached, so a test sees reports from its
    // own set-up onward. The function sets and item bodies are installed before the Lua object is
    // created and initialised.
    void SetUp() override {
        ItemFixture::SetUp();
        oui = InstallUi<ObjUi>();
        obj_reports().clear();
        obj_boxes().clear();
        WarningCallbacks().Add(&obj_collect);
        platform::setReportHook(&obj_collect_box);
        Load(kObjItems);
        hero = Unit("hero");
        session->hero = hero;
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        install_logic_lua_set();
        install_item_lua_bodies();
        session->lua = std::make_unique<lua_funcset_c>();
        session->lua->init();
    }
    // Contexts still on the stacks, for instance after a failed ASSERT left a test early, are
    // popped while the Lua object exists; then the object goes, and after it the function set. The
    // leadership source, config table, language, hooks and files are reset so that the next test
    // starts without them, and the base class is torn down last.
    void TearDown() override {
        while (session->lua->has_logic_context()) session->lua->pop_logic_context();
        while (session->lua->depth(lua_context_e::OBJ) > 0) session->lua->pop_context(lua_context_e::OBJ);
        session->lua.reset();
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        set_army_leadership_source(nullptr);
        // Tests add parameters to this shared table. Left in place, a race list or a "labels"
        // block would change the results of tests that expect none.
        game_config().config_table().clear();
        core->language.reset();
        platform::setReportHook(nullptr);
        WarningCallbacks().Remove(&obj_collect);
        FileRemoveAll();
        ItemFixture::TearDown();
    }
    lua_funcset_c& lua() { return *session->lua; }
    // Runs the call with the record on top of the Obj stack.
    std::string With(item_use_ctx_s& use, const std::string& call) {
        // The stack gets the address of the caller's record, not a copy, so what a function
        // writes, such as "changed", can be checked on the record afterwards. The scope object
        // lives until the results have been turned into text.
        lua().push_context_ptr(lua_context_e::OBJ, &use);
        lua_context_scope_c scope(lua(), lua_context_e::OBJ);
        return itemtest::LuaResults(lua(), call);
    }
    // Reads the value from the hero's own entry rather than through Lua, which shows what was
    // really stored. A missing entry or key gives "-", so it can't be mistaken for an empty value;
    // numbers come back as text, as in "60".
    std::string Stored(const char* name, const char* key) {
        const servlib::storage_folder_c* entry = hero->item_entry(name);
        const servlib::storage_item_base_c* item = entry != nullptr ? entry->find_item(key) : nullptr;
        return item != nullptr ? std::string(item->get_str().c_str()) : "-";
    }
    // Attaches a fresh army_c to the hero for each call, so the text shows what the hero holds and
    // not the state of an object used earlier. The form is "name|count" pairs joined by '|'.
    std::string Army() {
        army_c army;
        army.attach(hero);
        return army.to_string();
    }
    // Fills slots from 1 upward in list order. The changes are made on a local army_c, so
    // write_back() is needed to bring them to the hero. Slots past the end of the list are not set
    // by this loop.
    void SetArmy(std::initializer_list<std::pair<const char*, std::int32_t>> slots) {
        army_c army;
        army.attach(hero);
        int i = 1;
        for (const auto& [name, count] : slots) army.set_slot(i++, name, count, false);
        army.write_back();
    }

    // Kept with its own type so that tests can read the recorded boxes and the change counter.
    ObjUi* oui = nullptr;
    logic_unit_c* hero = nullptr;
};

}  // namespace

// Each function by category: what objects, spells and counters answer.
TEST_F(ObjSet, FunctionsAnswerByTheItemsCategory) {
    // The number after the template is read by category: for the object it is the copy's id
    // (Obj.id() gives 4), for the spell its level (Obj.spell_level() gives 2 while Obj.id() gives
    // -1). The last argument given for the charm, 3, is what Obj.multiuse() returns.
    Entry(hero, "charm", {{"id", 4}, {"moral", 35}}, {{"slbody", "hand"}, {"lvars", "power/3"}});
    item_use_ctx_s charm(hero, Item("charm"), 4, true, 3);
    charm.where = 2;
    item_use_ctx_s fire(hero, Item("fire"), 2, false);
    item_use_ctx_s money(hero, Item("money"), 0, true);
    // Makes offprice() half of the price: 100 * 0.5 = 50.
    game_config().config_table().add_par(u"default_sell_coeff", u"0.5");
    // A result is written as the number of returned values, a colon, then each value with a type
    // letter: n for a number, s for a string, b for a boolean. "0:" means the function returned
    // nothing, which is not the same as "1: s", one empty string.
    const struct {
        item_use_ctx_s* use;
        const char* call;
        const char* results;
    } cases[] = {
        {&charm, "Obj.id()", "1: n4"},
        {&fire, "Obj.id()", "1: n-1"},
        {&charm, "Obj.name()", "1: scharm"},
        {&charm, "Obj.image()", "1: scharm.png"},
        {&fire, "Obj.image()", "1: sfire_button.png"},
        {&money, "Obj.image()", "1: sunknown_picture.png"},
        {&money, "Obj.image('fire')", "1: sfire_button.png"},
        {&charm, "Obj.onbody()", "1: btrue"},
        {&fire, "Obj.onbody()", "1: bfalse"},
        {&charm, "Obj.upg()", "1: scharm2"},
        {&fire, "Obj.upg()", "1: s"},
        {&charm, "Obj.setname()", "1: scharms"},
        {&fire, "Obj.setname()", "1: s"},
        {&fire, "Obj.setname('charm')", "1: scharms"},
        {&fire, "Obj.setname('nothing')", "1: s"},
        {&charm, "Obj.price()", "1: n100"},
        {&charm, "Obj.offprice()", "1: n50"},
        {&charm, "Obj.level()", "1: n3"},
        {&fire, "Obj.level()", "1: n0"},
        {&fire, "Obj.spell_school()", "1: n3"},
        {&charm, "Obj.spell_school()", "1: n-1"},
        {&fire, "Obj.spell_level()", "1: n2"},
        {&charm, "Obj.spell_level()", "1: n-1"},
        {&fire, "Obj.spell_mana(1)", "1: n5"},
        {&fire, "Obj.spell_mana()", "1: n-1"},
        {&charm, "Obj.spell_mana(1)", "1: n-1"},
        {&charm, "Obj.spell_crystals(1)", "1: n-1"},
        {&charm, "Obj.where()", "1: n2"},
        {&charm, "Obj.multiuse()", "1: n3"},
        {&fire, "Obj.multiuse()", "1: n1"},
        {&charm, "Obj.race()", "1: s"},  // no race list without config or UI
        {&fire, "Obj.race()", "1: s"},
        {&charm, "Obj.mods()", "1: n2"},
        {&charm, "Obj.mods(0)", "3: sattack s2 s5"},
        {&charm, "Obj.mods(1)", "3: sdefense s1 s"},
        {&charm, "Obj.mods(2)", "0:"},
        {&fire, "Obj.mods()", "1: n0"},
        {&charm, "Obj.param('charm', 'power')", "1: s3"},
        {&charm, "Obj.param('fire', 'power')", "1: s"},
        {&charm, "Obj.param('charm')", "1: s"},
        {&charm, "Obj.get_param('power')", "1: s3"},
        {&charm, "Obj.get_param()", "0:"},
        {&charm, "Obj.lvar('power')", "1: s3"},
        {&fire, "Obj.lvar('power')", "1: s"},
        {&charm, "Obj.lvar()", "1: s"},
        {&charm, "Obj.moral()", "1: n35"},
        {&fire, "Obj.moral()", "0:"},
    };
    // What a function gives for a category it doesn't serve differs: the spell numbers give -1,
    // texts an empty string, level() 0 and moral() nothing at all. For mods(i) the answer is the
    // name with the first two fields, so "attack=2,5,9" gives attack, 2 and 5, and an index past
    // the end returns nothing.
    for (const auto& c : cases) EXPECT_EQ(With(*c.use, c.call), c.results) << c.call;
    // The race list of config.txt names the object's race index (elf: 1).
    game_config().config_table().add_par(u"races", u"human, elf");
    // The same call gave an empty string in the table above, so the list is looked up again once
    // config has it. The blank after the comma in "human, elf" is not part of the name.
    EXPECT_EQ(With(charm, "Obj.race()"), "1: self");
}

TEST_F(ObjSet, MoraleOnlyForLivingObjectsAndStoredByTheUnit) {
    // "charm" has the "living" property and "bare" has not; that difference decides whether the
    // calls below get an answer.
    Entry(hero, "charm", {{"id", 4}, {"moral", 35}});
    Entry(hero, "bare", {{"id", 5}});
    item_use_ctx_s charm(hero, Item("charm"), 4, true);
    item_use_ctx_s bare(hero, Item("bare"), 5, true);
    EXPECT_EQ(With(bare, "Obj.moral()"), "0:") << "no property bit 16: nothing";
    // Setting returns nothing here, not false, so a script can't tell the refusal from a read
    // without an answer.
    EXPECT_EQ(With(bare, "Obj.moral(5)"), "0:");
    EXPECT_EQ(With(charm, "Obj.moral(60.5)"), "1: btrue");
    EXPECT_EQ(Stored("charm", "moral"), "60") << "ties round to even";
    // Set through the record's address on the Lua stack, so the caller can see that the copy was
    // altered.
    EXPECT_TRUE(charm.changed);
    EXPECT_EQ(With(charm, "Obj.moral()"), "1: n60");
    // A copy without a stored morale reads the template's.
    Entry(hero, "pet", {{"id", 6}});
    // The entry has an id but no "moral" key, so the value comes from "moral=55" in the template's
    // "use" block.
    item_use_ctx_s pet(hero, Item("pet"), 6, true);
    EXPECT_EQ(With(pet, "Obj.moral()"), "1: n55");
}

TEST_F(ObjSet, VariablesOfCopiesAndMedals) {
    // "lvars" is one flat string of names and values in turn, all separated by '/'. Setting "seen"
    // to 2 appends a pair and gives "power/3/seen/2".
    Entry(hero, "charm", {{"id", 4}}, {{"lvars", "power/3"}});
    Entry(hero, "medal", {{"id", 5}});
    item_use_ctx_s charm(hero, Item("charm"), 4, true);
    item_use_ctx_s medal(hero, Item("medal"), 5, true);
    EXPECT_EQ(With(charm, "Obj.lvar('seen', 2)"), "1: btrue");
    EXPECT_EQ(Stored("charm", "lvars"), "power/3/seen/2");
    EXPECT_EQ(With(charm, "Obj.lvar('seen')"), "1: s2");
    // Stored as it is, "a/b" with 1 would add three parts instead of two, and the names and values
    // after it would swap places.
    EXPECT_EQ(With(charm, "Obj.lvar('a/b', 1)"), "1: bfalse") << "a '/' would shift the pairs";
    // The refused write leaves no trace: the read that follows still gives the 7 of the template's
    // "params" and not 9.
    EXPECT_EQ(With(medal, "Obj.lvar('rank', 9)"), "1: bfalse");
    EXPECT_EQ(With(medal, "Obj.lvar('rank')"), "1: s7") << "a medal's variables are its template's";
    EXPECT_EQ(With(medal, "Obj.get_param('rank')"), "1: s7");
}

TEST_F(ObjSet, ReplaceTurnsTheCopyIntoAnotherItem) {
    Entry(hero, "bare", {{"id", 4}}, {{"slruck", "0,1"}});
    item_use_ctx_s use(hero, Item("bare"), 4, true);
    // The rows depend on their order, because they all work on one copy of the hero's. The first
    // four are refused and must leave "bare" in place; each later row replaces the item the row
    // before it made.
    const struct {
        const char* call;
        const char* results;
        const char* item;  // the template the copy has after the call
        const char* moral;
    } cases[] = {
        {"Obj.replace('heap')", "1: bfalse", "bare", "-"},  // stackable
        {"Obj.replace('fire')", "1: bfalse", "bare", "-"},  // no object
        {"Obj.replace('nothing')", "1: bfalse", "bare", "-"},
        {"Obj.replace()", "1: bfalse", "bare", "-"},
        {"Obj.replace('pet')", "1: btrue", "pet", "55"},  // its default morale
        {"Obj.replace('charm', 12.5)", "1: btrue", "charm", "12"},
        {"Obj.replace('bare', 70)", "1: btrue", "bare", "-"},  // not living: 100, not stored
    };
    for (const auto& c : cases) {
        EXPECT_EQ(With(use, c.call), c.results) << c.call;
        // An ASSERT, since the rows after this one would start from the wrong item if the entry
        // were missing.
        ASSERT_NE(hero->item_entry(c.item), nullptr) << c.call;
        // Points the record at the template the copy now has, so the next row's call starts from
        // matching data.
        use.item = Item(c.item);
        EXPECT_EQ(Stored(c.item, "moral"), c.moral) << c.call;
    }
    EXPECT_TRUE(use.changed) << "the containers are bound again after the script";
}

TEST_F(ObjSet, PropsNamesTheItemsBits) {
    // Without a game UI the names come from config.txt's "propbits".
    servlib::block_par_c& config = game_config().config_table();
    servlib::block_par_c* bits = config.add_block(u"propbits");
    // Values may be hexadecimal or decimal: 256 is 0x100, the bit that the template's "b8" stands
    // for.
    bits->add_par(u"living", u"0x10");
    bits->add_par(u"usable", u"256");
    bits->add_par(u"hand", u"0x20000");
    bits->add_par(u"head", u"0x10000");
    Entry(hero, "charm", {{"id", 4}});
    item_use_ctx_s charm(hero, Item("charm"), 4, true);  // bits 0x10, 0x100, 0x20000
    item_use_ctx_s fire(hero, Item("fire"), 1, false);
    // Names run from the highest bit down: 0x20000, 0x100, 0x10 give "hand,usable,living", and
    // index 0 is "hand". A list of names is true when one of them fits: "head,usable" passes
    // through "usable" alone. An index past the last name gives an empty string, an unknown name
    // false.
    const struct {
        item_use_ctx_s* use;
        const char* call;
        const char* results;
    } cases[] = {
        {&charm, "Obj.props(0)", "1: shand"},
        {&charm, "Obj.props()", "1: shand,usable,living"},
        {&charm, "Obj.props('head,usable')", "1: btrue"},
        {&charm, "Obj.props('head')", "1: bfalse"},
        {&charm, "Obj.props('unknown')", "1: bfalse"},
        {&charm, "Obj.props(3)", "1: s"},
        {&fire, "Obj.props()", "1: s"},
    };
    for (const auto& c : cases) EXPECT_EQ(With(*c.use, c.call), c.results) << c.call;
}

TEST_F(ObjSet, PropertyNamesFromConfigByLowestBit) {
    // Each name goes to the index of the lowest set bit of its value: 0x30 has bits 4 and 5, so "
    // living " lands at 4 with its blanks trimmed. A value of 0 or one that isn't a number takes
    // no place.
    servlib::block_par_c* bits = game_config().config_table().add_block(u"propbits");
    bits->add_par(u"wife", u"1");
    bits->add_par(u"zero", u"0");
    bits->add_par(u"bad", u"many");
    bits->add_par(u" living ", u"0x30");  // lowest bit 4
    bits->add_par(u"hand", u"0x20000");
    bits->add_par(u"arm", u"0x20000");  // replaces "hand"
    servlib::str_array_c names;
    item_prop_names_load(names);
    // The highest bit in use is 17, from 0x20000, so the list has 17 + 1 places.
    ASSERT_EQ(names.count(), 18u);
    EXPECT_STREQ(names.get(0).c_str(), "wife");
    EXPECT_STREQ(names.get(4).c_str(), "living");
    EXPECT_STREQ(names.get(17).c_str(), "arm");
    // Places between the used bits exist and hold empty strings, so a bit number can be used
    // directly as the index.
    for (std::uint32_t i : {1u, 2u, 3u, 5u, 16u}) EXPECT_STREQ(names.get(i).c_str(), "") << i;
    // With a game UI the UI's own list is used: nothing is loaded.
    SetGameUiExists(true);
    // The same array still held 18 names, so the count of 0 shows that the call empties it and
    // doesn't just leave it alone.
    item_prop_names_load(names);
    EXPECT_EQ(names.count(), 0u);
}

TEST_F(ObjSet, SpellCrystalsLessTheSkillsDiscountNeverBelowZero) {
    zvtest::TempFolder folder;
    // Writes a real file and registers it by path, as the skills are read through the file system;
    // TearDown() drops the registration with FileRemoveAll().
    folder.write("skills.txt", kObjSkills);
    ASSERT_TRUE(FileAddOneFile(folder.at("skills.txt").c_str()));
    item_use_ctx_s fire(hero, Item("fire"), 1, false);
    // The percentage is taken first and the flat discount after it. For level 2 with both skills,
    // 6 less 50 % is 3, less 2 is 1; the other way round it would be (6 - 2) / 2 = 2, and the row
    // would fail.
    const struct {
        std::int32_t lore;
        std::int32_t alchemist;
        const char* level;
        const char* results;
    } cases[] = {
        {0, 0, "1", "1: n4"},
        {0, 0, "2", "1: n6"},
        {1, 0, "2", "1: n5"},
        {2, 0, "2", "1: n4"},
        {2, 1, "2", "1: n1"},   // 6 - 3 = 3, less 2
        {2, 1, "1", "1: n0"},   // 4 - 2 = 2, less 2
        {2, 0, "3", "1: n0"},   // no level 3: cost 1, less 2, not below 0
        {0, 0, "", "1: n-1"},
    };
    // Both skills are set for each row, zeros included, so no discount is carried over from the
    // row before.
    for (const auto& c : cases) {
        hero->set_skill("lore", c.lore);
        hero->set_skill("alchemist", c.alchemist);
        // The empty level makes the call "Obj.spell_crystals()", which has no level to look up and
        // gives -1.
        EXPECT_EQ(With(fire, std::string("Obj.spell_crystals(") + c.level + ")"), c.results)
            << c.lore << " " << c.alchemist << " " << c.level;
    }
}

TEST_F(ObjSet, AddTroopJoinsTheHerosArmyAndTellsHow) {
    // Leadership needed is the troop's count times this function's figure; what the hero has is
    // the count of his "leadership" entry, 50.
    set_army_leadership_source(&obj_troop_leadership);
    Entry(hero, "leadership", {{"count", 50}});
    core->language = std::make_unique<servlib::servlang_c>();
    core->language->set_label(nullptr, u"troop_joined", servlib::lang_str_t(u"Joined"));
    // One text for each outcome: joined, joined but short of leadership, the same two for the
    // reserve, and no room. The tags in them are filled in before the box is shown, and
    // "<label=troop_joined>" is looked up in the language set up above.
    servlib::block_par_c* labels = game_config().config_table().add_block(u"labels");
    labels->add_par(u"at_ok", u"<label=troop_joined> <count> <image>");
    labels->add_par(u"at_nol", u"short <lead>/<needlead>");
    labels->add_par(u"at_res", u"reserve <count>");
    labels->add_par(u"at_res_nol", u"reserve short <needlead>");
    labels->add_par(u"at_no_place", u"no place");
    Entry(hero, "bare", {{"id", 1}});
    item_use_ctx_s use(hero, Item("bare"), 1, true);

    SetGameUiExists(true);
    EXPECT_EQ(With(use, "Obj.add_troop('archer', 2)"), "1: btrue");
    // Without a count one creature joins. It goes to the archers already there, making 3, while
    // the box reports just the 1 added.
    EXPECT_EQ(With(use, "Obj.add_troop('archer')"), "1: btrue");
    EXPECT_EQ(With(use, "Obj.add_troop('knight', 6)"), "1: btrue") << "short of leadership, still added";
    EXPECT_EQ(With(use, "Obj.add_troop()"), "1: bfalse");
    EXPECT_EQ(Army(), "archer|3|knight|6");
    // The last box shows 60 needed, 6 knights at 10 each: the archers already in the army are not
    // counted in. The call without a name shows no box.
    EXPECT_EQ(oui->boxes, (std::vector<std::string>{"taken: Joined 2 <imu=archer.png>", "taken: Joined 1 <imu=archer.png>",
                                                    "taken: short 50/60"}));
    // One notice for each of the three joins and none for the refused call.
    EXPECT_EQ(oui->hero_changed, 3);

    // Five stacks fill the active slots: the next goes to the reserve.
    oui->boxes.clear();
    SetArmy({{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}});
    EXPECT_EQ(With(use, "Obj.add_troop('archer', 2)"), "1: btrue");
    EXPECT_EQ(With(use, "Obj.add_troop('knight', 9)"), "1: btrue");
    // Slots 1 to 5 are the active ones, so the archers land in slot 6 and the knights in slot 7,
    // the last one.
    EXPECT_EQ(Army(), "a|1|b|1|c|1|d|1|e|1|archer|2|knight|9");
    // Two archers need 8 of 50 and nine knights 90, so one reserve text is the plain one and the
    // other the short one.
    EXPECT_EQ(oui->boxes, (std::vector<std::string>{"taken: reserve 2", "taken: reserve short 90"}));
    EXPECT_EQ(oui->hero_changed, 5);
    // Seven slots taken: no place.
    EXPECT_EQ(With(use, "Obj.add_troop('pike', 1)"), "1: bfalse");
    // A refusal uses the "warning" kind where the joins use "taken", and the hero's change counter
    // stays at 5.
    EXPECT_EQ(oui->boxes.back(), "warning: no place");
    EXPECT_EQ(Army(), "a|1|b|1|c|1|d|1|e|1|archer|2|knight|9");
    EXPECT_EQ(oui->hero_changed, 5);
    // Without a game UI the troop joins all the same, with no box.
    SetGameUiExists(false);
    oui->boxes.clear();
    // All seven slots are still taken, yet this succeeds where "pike" failed, because the knights
    // already have a stack to grow: 9 + 1 = 10.
    EXPECT_EQ(With(use, "Obj.add_troop('knight', 1)"), "1: btrue");
    EXPECT_EQ(Army(), "a|1|b|1|c|1|d|1|e|1|archer|2|knight|10");
    EXPECT_TRUE(oui->boxes.empty());
    EXPECT_EQ(oui->hero_changed, 5);
}

TEST_F(ObjSet, AddTroopWithoutItsLabelsShowsNoBox) {
    set_army_leadership_source(&obj_troop_leadership);
    SetGameUiExists(true);
    // Calls the C++ function directly, without a record. The missing "labels" block costs the
    // player the box and gives a report, but the troop is still added and the result is true.
    EXPECT_TRUE(add_troop("archer", 1));
    EXPECT_TRUE(oui->boxes.empty());
    EXPECT_EQ(obj_reports(), (std::vector<std::string>{"labels configuration not found"}));
    servlib::block_par_c* labels = game_config().config_table().add_block(u"labels");
    labels->add_par(u"at_res", u"unused");
    EXPECT_TRUE(add_troop("archer", 1));
    // The hero is given no leadership in this test, so the text looked for is the one for being
    // short of it; "at_res" is there but belongs to another outcome.
    EXPECT_EQ(obj_reports().back(), "<at_no_lead> label not found");
    // Seven stacks, none of them archers, leave neither a free slot nor a stack to join, so the
    // call fails before its missing label is reported.
    SetArmy({{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}, {"g", 1}});
    EXPECT_FALSE(add_troop("archer", 1));
    EXPECT_EQ(obj_reports().back(), "<at_no_place> label not found");
    EXPECT_TRUE(oui->boxes.empty());
    session->hero = nullptr;
    EXPECT_FALSE(add_troop("archer", 1)) << "no hero, no army";
}

// With the stack empty every function but "obmoral" and "param" shows the
// guard's box and answers nothing.
TEST_F(ObjSet, AnEmptyStackReadsNoRecord) {
    // The copy is worn, in "wife1", which Obj.obmoral() needs to find it.
    Entry(hero, "pet", {{"id", 3}, {"moral", 44}}, {{"slbody", "wife1"}});
    // The loop adds up how many values each call returns, so n stays 0 only if all seven return
    // nothing. The three calls after it are checked on their own.
    luatest::Run(lua(), "n = 0 for _, f in ipairs({'id', 'name', 'moral', 'lvar', 'props', 'multiuse', 'add_troop'}) do"
                        " n = n + select('#', Obj[f]('x')) end"
                        " m = Obj.obmoral('pet') p = Obj.param('charm', 'power') g = select('#', Obj.get_param())");
    EXPECT_EQ(luatest::Global(lua(), "n"), 0.0);
    // Seven boxes for the seven calls in the loop: Obj.get_param() without a name returned nothing
    // and showed no box either.
    EXPECT_EQ(obj_boxes(), std::vector<std::string>(7, "Error: Can't use \"Obj\" function set"));
    EXPECT_EQ(luatest::Global(lua(), "m"), 44.0) << "the hero's worn living copy";
    EXPECT_EQ(luatest::GlobalText(lua(), "p"), "3");
    EXPECT_EQ(luatest::Global(lua(), "g"), 0.0);
    // The hero has no entry of this name, so nothing is returned; the count of boxes stays at 7
    // because this function works without a record.
    EXPECT_EQ(itemtest::LuaResults(lua(), "Obj.obmoral('charm')"), "0:") << "not worn";
    EXPECT_EQ(obj_boxes().size(), 7u);
}

// In the program a script selects the copy itself: Logic.item_query leaves
// the record that the Obj functions read.
TEST_F(ObjSet, AScriptSelectsACopyThroughTheLogicItemQuery) {
    // Two copies that differ in name, variables, morale and id, so reading from the wrong one
    // would show in the script's text.
    Entry(hero, "pet", {{"id", 2}, {"moral", 30}}, {{"slruck", "0,1"}, {"lvars", "name/rex"}});
    Entry(hero, "charm", {{"id", 7}, {"moral", 80}}, {{"slruck", "1,1"}, {"lvars", "power/3"}});
    // Makes the hero the current unit of the Logic functions, from which the script gets its
    // query.
    lua().push_logic_context(hero);
    // Logic.item_query(q) gives the number of copies; with an index it selects one, and Obj calls
    // then refer to that copy until another is selected. The morale is read into the text before
    // it is set, so the result shows the old 80 and the entry the new 65.
    luatest::Run(lua(), R"(
function pick()
  local q = Logic.cur_lu_item_query(2)
  local out = ''
  for i = 0, Logic.item_query(q) - 1 do
    if Logic.item_query(q, i) and Obj.name() == 'charm' then
      out = Obj.name() .. ' ' .. Obj.lvar('power') .. ' ' .. Obj.moral() .. ' ' .. Obj.id()
      Obj.moral(65)
    end
  end
  return out
end
r = pick()
)");
    EXPECT_EQ(luatest::GlobalText(lua(), "r"), "charm 3 80 7");
    EXPECT_EQ(Stored("charm", "moral"), "65");
    // The other copy was selected during the same loop, but the write reached just the one
    // selected at that moment.
    EXPECT_EQ(Stored("pet", "moral"), "30");
    lua().pop_logic_context();
    // The script never removes the selected record itself; by the time the logic context has been
    // popped, none is left on the Obj stack.
    EXPECT_EQ(lua().depth(lua_context_e::OBJ), 0u);
}

// Every name of the set has its body after init.
TEST_F(ObjSet, EveryNameOfTheSetIsCallable) {
    const lua_set_names_s& names = lua_set_table[static_cast<int>(lua_set_e::OBJ)];
    // Pins the size of the set: adding or removing a name means changing this number too.
    ASSERT_EQ(names.count, 25u);
    for (std::size_t i = 0; i < names.count; ++i) {
        // A name without a body would give "nil" here instead of "function".
        luatest::Run(lua(), (std::string("t = type(Obj.") + names.functions[i] + ")").c_str());
        EXPECT_EQ(luatest::GlobalText(lua(), "t"), "function") << names.functions[i];
    }
}
