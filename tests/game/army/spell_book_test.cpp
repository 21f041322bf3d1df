/*
 * Checks a spell book against the unit it is bound to: sort order, writes that reach the unit, the
 * hand-over when a base book ends, and the crystal price of raising or learning spells. The
 * fixture first loads a skills file and an item table, which supply the school levels and costs. A
 * typical test changes one side and reads both, the book through Contents and the unit through its
 * own getters. Where school levels matter, recompute_schools runs after set_skill and before the
 * read. The last two tests work through Lua and install the function set before the state is made.
 */
#include "tests/game/army/item_fixture.h"

#include "game/logic/item_containers.h"
#include "game/logic/item_lua.h"
#include "game/logic/logic_lua_set.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/servlib.h"

#include "tests/engine/zv/log_capture.h"
#include "tests/engine/zv/temp_folder.h"

using itemtest::ItemFixture;
using servlib::storage_folder_c;

namespace {

// A school-2 skill whose levels open spell levels 1 and 2 of school 2 with
// crystal discounts 0 and 1, a school-4 skill of one level, and "alchemist"
// taking 10 % and 25 % of crystal costs (its third level unreadable).
const char* const kSpellBookSkills =
    "0 {\n"
    "  alchemist {\n"
    "    levels {\n"
    "      1 {\n"
    "        pars=10\n"
    "      }\n"
    "      2 {\n"
    "        pars=25\n"
    "      }\n"
    "      3 {\n"
    "        pars=x\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  lore {\n"
    "    levels {\n"
    "      1 {\n"
    "        msl=2,1\n"
    "      }\n"
    "      2 {\n"
    "        msl=2,2\n"
    "        upgreb=1\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  dark {\n"
    "    levels {\n"
    "      1 {\n"
    "        msl=4,3\n"
    "        upgreb=3\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

// Gives the book a form that counts refresh requests, so a test can see that a change asked for a
// redraw. The other form calls do nothing or return 0.
struct BookUi : itemtest::RecordingUi {
    struct form_s : arena_form_port_c {
        void set_info_hint(const char16_t*) override {}
        float spirit_rest(const char*) override { return 0.0f; }
        void book_refresh_request() override { ++refreshes; }
        // Grows through the whole test, so a check on a single step compares it with a copy taken
        // before that step.
        int refreshes = 0;
    };
    // The form is a member of this UI, so the pointer holds for as long as the UI object does.
    arena_form_port_c* get_arena_form() override { return &form; }
    form_s form;
};

class SpellBook : public ItemFixture {
protected:
    // The skills go through a file on disk because FileAddOneFile takes a path. If that fails, the
    // ASSERT ends the set-up and gtest skips the test body, so no test runs without its skills.
    void SetUp() override {
        ItemFixture::SetUp();
        book_ui = InstallUi<BookUi>();
        SetGameUiExists(true);
        folder.write("skills.txt", kSpellBookSkills);
        ASSERT_TRUE(FileAddOneFile(folder.at("skills.txt").c_str()));
        // The second number of a level is its crystal cost: fire costs 4, 6 and 9, stone 3, 5 and
        // 8, shadow 2. The profit value is the tier that sorts the book, and hide=1 keeps an item
        // out of it.
        Load(R"(
crystals {
count=0
}
fire {
category=s
school=3
profit=2
levels {
1=1,4
2=1,6
3=1,9
}
}
ice {
category=s
school=1
profit=2
}
air {
category=s
school=1
profit=2
}
stone {
category=s
school=2
profit=1
levels {
1=1,3
2=1,5
3=1,8
}
}
shadow {
category=s
school=4
profit=3
levels {
1=1,2
}
}
hidden {
category=s
school=1
hide=1
}
)");
    }
    // Drops the registered skills file before the base tears down, so it cannot reach the next
    // test. The folder member still exists at this point, as it ends with the fixture object.
    void TearDown() override {
        FileRemoveAll();
        ItemFixture::TearDown();
    }
    // The book as "name:level" then "name*count".
    static std::vector<std::string> Contents(const ic_book_c& book) {
        // Spells come first and scrolls after them, each in the book's own index order, so one
        // comparison checks both content and sorting. Fire at level 1 with three charges of ice
        // gives "fire:1", "ice*3".
        std::vector<std::string> out;
        const item_template_if_c* t = item_templates();
        for (std::int32_t i = 0; i < book.spell_count(); ++i)
            out.push_back(std::string(t->name(book.spell_at(i).item)) + ":" + std::to_string(book.spell_at(i).level));
        for (std::int32_t i = 0; i < book.scroll_count(); ++i)
            out.push_back(std::string(t->name(book.scroll_at(i).item)) + "*" + std::to_string(book.scroll_at(i).count));
        return out;
    }

    BookUi* book_ui = nullptr;
    zvtest::TempFolder folder;
};

}  // namespace

// Follows one book through adds, a raise and scroll use, and checks after the steps that the
// unit's stored levels and charges agree with it.
TEST_F(SpellBook, OrderAndWritesThroughToTheUnit) {
    logic_unit_c* hero = Unit("hero");
    ic_book_c book;
    hero->bind_spell_book(&book);
    ASSERT_TRUE(book.is_base());
    // Start values other than 0, so the zeros expected below show that adding spells sends the
    // open book back to its first tab and page.
    book_ui->book_school_tab = 3;
    book_ui->book_page = 2;
    book.add_spell(Item("fire"), 1, true);
    book.add_spell(Item("ice"), 2, true);
    book.add_spell(Item("air"), 1, true);
    book.add_spell(Item("stone"), 1, true);
    // Tier first, then school, then name.
    EXPECT_EQ(Contents(book), (std::vector<std::string>{"stone:1", "air:1", "ice:2", "fire:1"}));
    EXPECT_EQ(book_ui->book_school_tab, 0);
    EXPECT_EQ(book_ui->book_page, 0);
    EXPECT_GT(book_ui->form.refreshes, 0);
    // A known spell takes the new level; a hidden one and no charges change nothing.
    book.add_spell(Item("fire"), 3, true);
    book.add_spell(Item("hidden"), 1, true);
    book.add_scroll(Item("ice"), 0, true);
    book.add_scroll(Item("hidden"), 2, true);
    EXPECT_EQ(Contents(book), (std::vector<std::string>{"stone:1", "air:1", "ice:2", "fire:3"}));
    EXPECT_EQ(hero->book_spell_level_at(hero->book_spell_index("fire")), 3);
    // -1 means that the unit has no such spell: the hidden item did not reach the unit either, and
    // was not just left out of the book's view.
    EXPECT_EQ(hero->book_spell_index("hidden"), -1);
    EXPECT_EQ(hero->book_scroll_total(false), 0);
    // Scrolls: charges add up; the unit stores the new count.
    book.add_scroll(Item("ice"), 2, true);
    book.add_scroll(Item("ice"), 3, true);
    book.add_scroll(Item("stone"), 1, true);
    // Scrolls are sorted as spells are. Stone came later but has the lower tier, so it takes index
    // 0 and moves ice to 1.
    EXPECT_EQ(book.find_scroll(Item("ice")), 1);
    EXPECT_EQ(hero->book_scroll_charges("ice"), 5);
    EXPECT_EQ(book.scroll_total(), 6);
    // The flag chooses between charges and kinds: ice is the one scroll of school 1, and it holds
    // five charges.
    EXPECT_EQ(book.scrolls_of_school(1, true), 5);
    EXPECT_EQ(book.scrolls_of_school(1, false), 1);
    EXPECT_EQ(book.spells_of_school(1), 2);

    struct case_s {
        std::int32_t used;
        bool removed;
        std::int32_t left;  // the unit's charges, 0 when gone
    };
    // Each row starts from what the row before left, so their order matters: 5 - 1 is 4, then 4 -
    // 3 is 1. A use of -1 removes the scroll.
    const case_s cases[] = {{1, false, 4}, {3, false, 1}, {-1, true, 0}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.used);
        EXPECT_EQ(book.use_scroll(book.find_scroll(Item("ice")), c.used), c.removed);
        EXPECT_EQ(hero->book_scroll_charges("ice"), c.left);
        EXPECT_EQ(book.has_scroll(Item("ice")), !c.removed);
    }
    // With ice gone, stone has moved to index 0. Using more charges than are left removes the
    // scroll and leaves no negative count behind.
    EXPECT_TRUE(book.use_scroll(0, 5));  // 5 of 1
    EXPECT_EQ(book.scroll_count(), 0);
    EXPECT_EQ(hero->book_scroll_total(false), 0);
}

// Fills the unit before it has a book, so binding must read the stored data, then follows two
// books on one unit until the first one ends.
TEST_F(SpellBook, BindingForwardingAndHandOver) {
    logic_unit_c* hero = Unit("hero");
    hero->book_set_spell("ice", 2);
    // No item has this name, so binding leaves it out of the book and reports it.
    hero->book_set_spell("ghost", 1);
    hero->book_add_scroll("fire", 3, false);
    // Held by pointer so that the test can end the base book while the second one still lives.
    auto first = std::make_unique<ic_book_c>();
    // Must exist before the bind, because the message is written during it.
    zvtest::CaptureTracer log;
    hero->bind_spell_book(first.get());
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records.back().text, u"Spell [ghost] not found");
    EXPECT_EQ(Contents(*first), (std::vector<std::string>{"ice:2", "fire*3"}));
    // A second book forwards to the base; the base's end hands everything on.
    ic_book_c second;
    const int refreshes = book_ui->form.refreshes;
    hero->bind_spell_book(&second);
    EXPECT_FALSE(second.is_base());
    EXPECT_EQ(book_ui->form.refreshes, refreshes + 1);
    second.add_spell(Item("air"), 1, true);
    EXPECT_EQ(Contents(*first), (std::vector<std::string>{"air:1", "ice:2", "fire*3"}));
    // Gives the base a school level and a discount before it ends, so that the hand-over has more
    // to carry than spells and scrolls.
    hero->set_skill("lore", 2);
    ic_book_c::recompute_schools();
    first.reset();
    EXPECT_TRUE(second.is_base());
    EXPECT_EQ(Contents(second), (std::vector<std::string>{"air:1", "ice:2", "fire*3"}));
    EXPECT_EQ(second.school_level(2), 2);
    EXPECT_EQ(second.discount(), 1);
    // A script changed ".spells" directly: the base is bound again.
    hero->book_set_spell("stone", 1);
    ic_book_c::reload_owner(hero);
    EXPECT_EQ(Contents(second), (std::vector<std::string>{"stone:1", "air:1", "ice:2", "fire*3"}));
    // Without a base, a write is reported and kept to the instance.
    ic_book_c loose;
    // Cleared first, so that the text found below can only come from this add.
    DAchtungRecentTexts().clear();
    loose.add_spell(Item("fire"), 1, true);
    EXPECT_TRUE(DAchtungRecentTexts().contains("cant find base book (write)"));
}

// A skill level's msl pair is read as school and spell level, and upgreb as the crystal discount:
// lore at 2 has msl=2,2 and upgreb=1, which opens school 2 up to level 2 with discount 1.
TEST_F(SpellBook, SchoolsFromSkills) {
    logic_unit_c* hero = Unit("hero");
    ic_book_c book;
    hero->bind_spell_book(&book);
    // Three inputs that do not fit the skills file: the unset value, 7 for a skill of two levels,
    // and a skill that the file does not define.
    hero->set_skill("dark", 255);
    hero->set_skill("lore", 7);
    hero->set_skill("unknown", 2);
    ic_book_c::recompute_schools();
    // 255 is "unset": -1, skipped; above the skill's levels: lowered.
    EXPECT_EQ(hero->skill_level("dark"), -1);
    EXPECT_EQ(hero->skill_level("lore"), 2);
    EXPECT_EQ(book.school_level(2), 2);
    EXPECT_EQ(book.school_level(4), 0);
    EXPECT_EQ(book.discount(), 1);
    hero->set_skill("dark", 1);
    hero->set_skill("lore", 1);
    ic_book_c::recompute_schools();
    // School levels can fall, unlike the discount: lore went from 2 to 1 and takes school 2 down
    // with it.
    EXPECT_EQ(book.school_level(2), 1);
    EXPECT_EQ(book.school_level(4), 3);
    EXPECT_EQ(book.discount(), 3);  // the discount is never lowered
    // Schools that no skill opens read as 0.
    EXPECT_EQ(book.school_level(0), 0);
    EXPECT_EQ(book.school_level(6), 0);
}

// Raising charges the new level's cost and learning a scroll charges the cost of level 1, both
// less the book's discount. Each action is checked next to the question that foretells it.
TEST_F(SpellBook, RaisingAndLearningCostCrystals) {
    logic_unit_c* hero = Unit("hero");
    ic_book_c book;
    hero->bind_spell_book(&book);
    hero->set_skill("lore", 2);  // school 2 up to level 2, discount 1
    ic_book_c::recompute_schools();
    book.add_spell(Item("stone"), 1, true);
    // Level 2 costs 5 - 1 crystals.
    struct case_s {
        std::int32_t crystals;
        bool can;
    };
    // One crystal short of the price and then the exact price, which shows that having just enough
    // is accepted.
    for (const case_s& c : {case_s{3, false}, case_s{4, true}}) {
        SCOPED_TRACE(c.crystals);
        hero->item_counter_set(Item("crystals"), c.crystals, 0, true);
        EXPECT_EQ(book.can_upgrade(0, hero), c.can);
    }
    // Spends the four crystals left by the loop's last row, so the order of those rows matters.
    ASSERT_TRUE(book.upgrade(0, hero));
    EXPECT_EQ(book.spell_at(0).level, 2);
    EXPECT_EQ(hero->book_spell_level_at(hero->book_spell_index("stone")), 2);
    EXPECT_EQ(hero->item_count_by_name("crystals"), 0);
    // The school's level is the ceiling.
    hero->item_counter_set(Item("crystals"), 100, 0, true);
    EXPECT_FALSE(book.can_upgrade(0, hero));
    EXPECT_FALSE(book.upgrade(0, hero));
    // A scroll's spell is learnt at level 1 for its crystals; a closed
    // school or a known spell refuse.
    book.add_scroll(Item("shadow"), 1, true);
    book.add_scroll(Item("stone"), 2, true);
    // Taken once both scrolls are in, as adding one can shift the others. It stays right until
    // learn_scroll, because the refused attempts between change nothing.
    const std::int32_t shadow = book.find_scroll(Item("shadow"));
    EXPECT_FALSE(book.can_learn(shadow, hero));
    EXPECT_FALSE(book.learn_scroll(shadow, hero));
    EXPECT_FALSE(book.can_learn(book.find_scroll(Item("stone")), hero));
    // Opens school 4 up to level 3, and its upgreb raises the discount from 1 to 3.
    hero->set_skill("dark", 1);
    ic_book_c::recompute_schools();
    ASSERT_TRUE(book.can_learn(shadow, hero));
    ASSERT_TRUE(book.learn_scroll(shadow, hero));
    // Learning used up the only charge, so the scroll leaves both the book and the unit.
    EXPECT_FALSE(book.has_scroll(Item("shadow")));
    EXPECT_EQ(hero->book_scroll_charges("shadow"), 0);
    EXPECT_EQ(hero->book_spell_level_at(hero->book_spell_index("shadow")), 1);
    EXPECT_EQ(hero->item_count_by_name("crystals"), 99);  // 2 - 3 is never below 1
    // A book without an owner raises without charging.
    ic_book_c loose;
    loose.add_spell(Item("fire"), 1, false);
    EXPECT_FALSE(loose.upgrade(0, hero));  // no school levels
}

TEST_F(SpellBook, AlchemistTakesAShareOfTheCrystals) {
    logic_unit_c* hero = Unit("hero");
    struct case_s {
        std::int32_t alchemist;  // the hero's level of the skill
        const char* spell;
        std::int32_t level;
        std::int32_t discount;  // the book's
        std::int32_t crystals;
    };
    // Shares are rounded to the nearest whole number. 25 % of 6 is 1.5 and takes 2, while 25 % of
    // 2 is 0.5 and takes 0, which tells ties to even from rounding halves up.
    const case_s cases[] = {
        {0, "fire", 2, 0, 6},   // no skill
        {1, "fire", 2, 0, 5},   // 10 % of 6 is 0.6: 1
        {1, "fire", 1, 0, 4},   // 0.4: 0
        {2, "fire", 1, 0, 3},   // 25 % of 4
        {2, "fire", 2, 0, 4},   // 1.5: ties to even, 2
        {2, "fire", 3, 0, 7},   // 2.25: 2
        {2, "fire", 3, 1, 6},   // with the book's discount
        {2, "shadow", 1, 0, 2}, // 0.5: 0
        {2, "shadow", 1, 5, 1}, // never below 1
        {3, "fire", 3, 0, 9},   // "x" is no percent
        {4, "fire", 3, 0, 9},   // no such level
    };
    for (const case_s& c : cases) {
        // The cost reads the hero's skill at the call, so no recompute_schools is needed between
        // rows.
        hero->set_skill("alchemist", c.alchemist);
        EXPECT_EQ(Item(c.spell)->get_crystal_cost(c.level, c.discount, hero), c.crystals)
            << c.alchemist << " " << c.spell << " " << c.level << " " << c.discount;
        // The item's own method and the template table are two ways to the same price and must
        // agree.
        EXPECT_EQ(item_templates()->crystal_cost(Item(c.spell), c.level, c.discount, hero), c.crystals);
    }
    // Without a hero nobody's skill counts.
    EXPECT_EQ(Item("fire")->get_crystal_cost(2, 0, nullptr), 6);
    // The book charges what the hero's skill leaves.
    ic_book_c book;
    hero->bind_spell_book(&book);
    // Each skill takes one crystal off stone's level 2: lore through the book's discount,
    // alchemist through its rounded quarter.
    hero->set_skill("lore", 2);
    hero->set_skill("alchemist", 2);
    ic_book_c::recompute_schools();
    book.add_spell(Item("stone"), 1, true);
    hero->item_counter_set(Item("crystals"), 3, 0, true);  // 5 - 1 - 1
    ASSERT_TRUE(book.can_upgrade(0, hero));
    ASSERT_TRUE(book.upgrade(0, hero));
    EXPECT_EQ(hero->item_count_by_name("crystals"), 0);
}

// Runs script calls one after another and compares the bound book after each. The rows build on
// each other, so one moved or removed row changes what the later ones must expect.
TEST_F(SpellBook, ScriptFunctionsReloadTheBook) {
    // Starts from an empty set, then installs the functions and their bodies. All this comes
    // before init, which makes the state that the calls run in.
    lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
    install_logic_lua_set();
    install_item_lua_bodies();
    logic_unit_c* hero = Unit("hero");
    session->hero = hero;
    session->lua = std::make_unique<lua_funcset_c>();
    session->lua->init();
    session->lua->push_logic_context(hero);
    ic_book_c book;
    hero->bind_spell_book(&book);
    auto run = [&](const std::string& call) { return itemtest::LuaResults(*session->lua, call); };
    struct case_s {
        const char* call;
        std::vector<std::string> book;
    };
    // Levels are rounded, so 3.4 gives 3. Level 0 adds scroll charges instead, as many as the
    // third argument says or one without it: 2 + 1 is 3.
    const case_s cases[] = {
        {"Logic.hero_add_spell('ice', 2)", {"ice:2"}},
        {"Logic.hero_add_spell('ice', 3.4)", {"ice:3"}},
        {"Logic.hero_add_spell('fire', 0, 2)", {"ice:3", "fire*2"}},
        {"Logic.hero_add_spell('fire', 0)", {"ice:3", "fire*3"}},
        {"Logic.hero_add_spell('stone')", {"ice:3", "fire*3"}},             // one argument: nothing
        {"Logic.hero_add_spell('stone', 'x')", {"ice:3", "fire*3"}},        // no level: nothing
        {"Logic.hero_swap_spellbook(0, 1)", {"fire*3"}},                    // spells to the backup
        {"Logic.hero_swap_spellbook(1, 1)", {"fire*3"}},
        {"Logic.hero_swap_spellbook(0, 2)", {"fire*3"}},
        {"Logic.hero_swap_spellbook(1)", {"fire*3"}},
        {"Logic.hero_swap_spellbook(1, 0)", {"ice:3", "fire*3"}},           // and back
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.call);
        // The text starts with the number of results, so "0:" means that the call returned
        // nothing.
        EXPECT_EQ(run(c.call), "0:");
        EXPECT_EQ(Contents(book), c.book);
    }
    // The context comes off while the state that holds it still exists.
    session->lua->pop_logic_context();
    session->lua.reset();
}

// A spell's action names a Lua function, and its result decides: true succeeds, a number fails
// quietly, and a raised error or an undefined function fails with a report.
TEST_F(SpellBook, AdventureMapSpells) {
    lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
    install_logic_lua_set();
    Load(R"(
portal {
category=s
school=5
action=on_portal
}
broken {
category=s
school=5
action=on_broken
}
quiet {
category=s
school=5
action=on_quiet
}
missing {
category=s
school=5
action=on_missing
}
)");
    session->lua = std::make_unique<lua_funcset_c>();
    session->lua->init();
    // on_portal keeps the caster's name in a global. Reading it at the end shows that the unit was
    // the current one during the call. on_missing is left undefined here.
    luatest::Run(*session->lua,
                 "function on_portal() caster = Logic.cur_lu_name() return true end "
                 "function on_broken() error('no') end "
                 "function on_quiet() return 1 end");
    logic_unit_c* mage = Unit("mage");
    struct case_s {
        const char* spell;
        bool result;
        bool reported;
    };
    const case_s cases[] = {
        {"portal", true, false},
        {"broken", false, true},
        {"quiet", false, false},  // no boolean: false, nothing to report
        {"missing", false, true},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.spell);
        DAchtungRecentTexts().clear();
        EXPECT_EQ(Item(c.spell)->execute_advspell_action(mage), c.result);
        EXPECT_EQ(DAchtungRecentTexts().contains(
                      (std::string("execute_advspell_action: LUA function execution failed: on_") + (c.spell)).c_str()),
                  c.reported);
        // The context pushed for the call must come off after an error too, or it would still be
        // there for the next row.
        EXPECT_FALSE(session->lua->has_logic_context());
    }
    EXPECT_EQ(luatest::GlobalText(*session->lua, "caster"), "mage");
    session->lua.reset();
}
