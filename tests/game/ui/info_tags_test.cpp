// Info containers and the tags forms answer themselves: the common texts,
// the army counts, the Lua text generator and its publishing lock; "var",
// "itm", "custom" and three-letter tags; control scripts answering first.
#include "tests/game/ui/ui_fixture.h"

#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/combat_values.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/arena_display_unit.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/qvt/world/devir_light.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/scenario/quest_info.h"
#include "game/ui/ui_info_containers.h"

#include <memory>
#include <string>

namespace uitest {

namespace {

// Asks info containers and forms for the text or picture of a tag and compares the answers, with
// small Lua scripts standing in for the game's own. The session belongs to the core; its registry
// owns the logic units and its Lua state runs the scripts. Publishing puts a text generator under
// "gen" in the UI, replacing the previous one unless publishing is locked. While a generator calls
// its function, gen_probe copies the records and arguments it finds into g_gen_seen for the test
// to check. Several tests destroy a unit or attack and ask again, since containers must notice
// that it is gone.
const char* const k_tags_scripts =
    "function greet(s) if s == nil then return 'no argument' end return 'hello ' .. s end\n"
    "function count_args(...) return tostring(select('#', ...)) end\n"
    "function fails(s) error('generator broke') end\n"
    "function ctl_empty(s) return '' end\n"
    "function ctl_answer(s) return 'from script' end\n";

class InfoTags : public UiTest {
protected:
    // Both files are added before the UI starts. The raw session pointer is taken before ownership
    // moves to the core, and Lua is initialised once the session is in place. The handlers text
    // holds lines of name and function, such as "ctl=ctl_empty".
    UI_Game_c& start_with_session(const char* handlers = "") {
        add("handlers.txt", handlers);
        add("tags_scripts.lua", k_tags_scripts);
        UI_Game_c& ui = start_ui();
        auto made = std::make_unique<script_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
        return ui;
    }
    // The registry owns the unit, so the pointer is good for as long as the session lives.
    logic_unit_c* make_unit(const char* name) {
        return session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, name));
    }
    // The variable is put in first, because set_str is called on whatever find returns and a new
    // unit need not have one of that name.
    static void set_text_var(logic_unit_c& unit, const char* name, const char* text) {
        unit.vars().put(std::make_unique<logic_var_c>(name, 4), name);
        unit.vars().find(name)->set_str(&unit, text);
    }
    // Copies by length into a standard string, which can be compared with a literal and outlives
    // the container's temporary.
    static std::u16string text_of(interface_info_container_c& c, const char* tag) {
        const servlib::storage_wstr_t t = c.text(tag);
        return std::u16string(t.c_str(), t.length());
    }
    // Borrowed from core->session, and null until a test has made its session.
    script_session_s* session = nullptr;
};

TEST_F(InfoTags, CommonTextsAndArmyCountsFollowTheHero) {
    UI_Game_c& ui = start_with_session();
    interface_info_container_c* cgi = ui.find_info_container("cgi");
    ASSERT_NE(cgi, nullptr);
    hui_informator_c hui;
    EXPECT_EQ(text_of(*cgi, "player"), u"Unknown");
    EXPECT_EQ(text_of(*cgi, "playerlv"), u"-1");
    EXPECT_EQ(text_of(hui, "cnt3"), u"");
    session->hero = make_unit("hero");
    EXPECT_EQ(text_of(*cgi, "playerlv"), u"-1");  // no level yet
    set_text_var(*session->hero, "name", "Brann");
    session->hero->set_var_int("level", 7);
    EXPECT_EQ(text_of(*cgi, "player"), u"Brann");
    EXPECT_EQ(text_of(*cgi, "playerlv"), u"7");
    // A tag the container does not know comes back as its own name and the tag between question
    // marks, which makes a wrong tag visible on screen.
    EXPECT_EQ(text_of(*cgi, "level"), u"?cgi?level?");
    EXPECT_EQ(text_of(hui, "cnt3"), u"");  // an empty slot
    EXPECT_EQ(text_of(hui, "total"), u"?hui?total?");
    {
        army_c army;
        // The army is edited on a copy attached to the hero and reaches the hero through
        // write_back. Slot 3 is then what "cnt3" reads, and "cnt4" stays empty.
        army.attach(session->hero);
        army.set_slot(3, "imp", 12, false);
        army.write_back();
    }
    EXPECT_EQ(text_of(hui, "cnt3"), u"12");
    EXPECT_EQ(text_of(hui, "cnt4"), u"");
}

TEST_F(InfoTags, GeneratorTagsCallTheirFunctionAndFailuresAreReported) {
    UI_Game_c& ui = start_with_session();
    gen_text_c::publish_for_logic_unit(nullptr);
    interface_info_container_c* gen = ui.find_info_container("gen");
    ASSERT_NE(gen, nullptr);
    // A generator tag is a function name, optionally followed by a comma and one argument:
    // "greet,world" calls greet with "world".
    EXPECT_EQ(text_of(*gen, "greet,world"), u"hello world");
    EXPECT_EQ(text_of(*gen, "greet"), u"no argument");
    EXPECT_EQ(text_of(*gen, "count_args"), u"0");
    // The comma alone makes an argument, an empty one, so the count is 1 here and 0 without the
    // comma.
    EXPECT_EQ(text_of(*gen, "count_args,"), u"1");
    // The argument is cut to 255 characters, so 300 letters arrive as 255 after the greeting.
    EXPECT_EQ(text_of(*gen, ("greet," + std::string(300, 'p')).c_str()), u"hello " + std::u16string(255, u'p'));
    EXPECT_EQ(text_of(*gen, "fails,x"), u"");
    bool reported = false;
    // rfind with position 0 is a starts-with test, so the Lua message after the prefix may be
    // anything.
    for (const std::string& w : coretest::warnings())
        reported = reported || w.rfind("[text gen] LUA function execution failed: ", 0) == 0;
    EXPECT_TRUE(reported);
    // The generator's Logic record must be popped after a failed call too, or later scripts would
    // see a stale unit.
    EXPECT_EQ(session->lua.depth(lua_context_e::LOGIC), 0u);

    // While publishing is locked a new generator does not replace the old.
    logic_unit_c* unit = make_unit("bound");
    gen_text_c::lock_publishing();
    gen_text_c::publish_for_logic_unit(unit);
    EXPECT_EQ(ui.find_info_container("gen"), gen);
    gen_text_c::unlock_publishing();
    ui.publish_for_logic_unit(unit);
    auto* replaced = dynamic_cast<gen_text_c*>(ui.find_info_container("gen"));
    ASSERT_NE(replaced, nullptr);
    // The old pointer is compared as an address and not used, since replacing the generator may
    // have destroyed it.
    EXPECT_NE(replaced, gen);
    EXPECT_EQ(replaced->unit(), unit);
    EXPECT_EQ(make_image_left_tag("face.png"), u"<imgl=face.png>");
}

// A special attack with nothing to do but carry its counts.
class hint_attack_c final : public aa_attack_c {
public:
    // The tests use such an attack for its address and its count fields, so the overrides return
    // just false or zero.
    hint_attack_c() : aa_attack_c("scripted", nullptr, nullptr, false) {}
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s&) override { return 0; }
    bool v_execute(const attack_execute_params_s&) override { return false; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
};

// What a generator's script saw while it ran: the top Logic record (its
// unit and the generator fields it carries), the top Attack record and the
// arguments.
struct gen_seen_s {
    // Lets a test tell that the probe really ran, and ran once, rather than read an earlier
    // result.
    int runs = 0;
    logic_unit_c* current = nullptr;
    // Separates a call without generator fields from one whose fields hold their defaults.
    bool has_fields = false;
    // A copy, because the record's pointer is meant for the running call and is not kept after it.
    gen_text_skill_s fields;
    bool has_record = false;
    client_arena_actor_c* attacker = nullptr;
    aa_attack_c* attack = nullptr;
    chesscell_c* cell = nullptr;
    int arguments = 0;
    // True when argument 1 could be read as a battle unit, in which case handle holds it.
    bool first_is_handle = false;
    client_arena_actor_c* handle = nullptr;
    std::string last_text;
};
// Global because a Lua C function is a plain function pointer and cannot carry a reference to the
// test.
gen_seen_s g_gen_seen;

// Called from Lua by name. It fills a local record and stores it whole at the end, so nothing from
// the previous run remains except the run count, which it carries on. The returned 1 tells Lua
// that one value, the string "seen", is the result.
int gen_probe(lua_State* state) {
    gen_seen_s seen;
    seen.runs = g_gen_seen.runs + 1;
    const lua_funcset_c* set = lua_funcset_c::of(state);
    // Both record stacks may be empty, so each top is checked before it is read. The parameter is
    // taken to be the generator's skill fields, so the probe must be called by a generator and by
    // no other script.
    if (const lua_logic_record_s* top = set->top_logic()) {
        seen.current = top->current;
        if (top->param != nullptr) {
            seen.has_fields = true;
            seen.fields = *static_cast<const gen_text_skill_s*>(top->param);
        }
    }
    if (const auto* record = static_cast<const attack_context_s*>(set->top_ptr(lua_context_e::ATTACK))) {
        seen.has_record = true;
        seen.attacker = record->attacker;
        seen.attack = record->attack;
        // The first target cell stands for the target; with no targets the cell is null.
        seen.cell = record->targets.count > 0 ? record->targets.cells[0] : nullptr;
    }
    const LuaStack_c stack(state);
    seen.arguments = lua_gettop(state);
    seen.first_is_handle =
        seen.arguments > 0 && LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::FromStack(stack, 1, seen.handle);
    // The type is tested first because lua_tostring also accepts a number and turns it into a
    // string in place. A unit handle as the last argument leaves last_text empty.
    if (seen.arguments > 0 && lua_type(state, seen.arguments) == LUA_TSTRING) seen.last_text = lua_tostring(state, -1);
    g_gen_seen = seen;
    lua_pushstring(state, "seen");
    return 1;
}

class InfoGenerators : public InfoTags {
protected:
    // The probe is set as a Lua global so that a tag can name it like any script function.
    // Clearing g_gen_seen removes what an earlier test left there.
    UI_Game_c& start() {
        UI_Game_c& ui = start_with_session();
        lua_State* state = session->lua.GetLuaStateMachine();
        lua_pushcfunction(state, &gen_probe);
        lua_setglobal(state, "gen_probe");
        g_gen_seen = {};
        return ui;
    }
    // Looked up afresh on every call, since publishing replaces the generator. Null when there is
    // none or when "gen" is a container of another class.
    gen_text_c* generator() { return dynamic_cast<gen_text_c*>(core->ui->info_container("gen")); }
    // Runs the probe through the published generator.
    const gen_seen_s& probe(const char* tag) {
        // The result is a reference to g_gen_seen, so every earlier result changes with the next
        // probe. Finish checking one before asking for another.
        g_gen_seen.runs = 0;
        gen_text_c* gen = generator();
        EXPECT_NE(gen, nullptr);
        if (gen != nullptr) EXPECT_EQ(text_of(*gen, tag), u"seen") << tag;
        EXPECT_EQ(g_gen_seen.runs, 1) << tag;
        // Checked after every run: the generator has to leave both record stacks empty.
        EXPECT_EQ(session->lua.depth(lua_context_e::LOGIC), 0u);
        EXPECT_EQ(session->lua.depth(lua_context_e::ATTACK), 0u);
        return g_gen_seen;
    }
};

TEST_F(InfoGenerators, AListsTextCountAndTriplesAreWhatTheScriptsReadAsTheSkillFields) {
    start();
    session->hero = make_unit("hero");
    // Ascending numbers show a swapped row or column at once. All seven rows are passed in, and
    // the check goes over the kRows rows that the fields hold.
    const std::int32_t triples[7][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18},
                                        {99, 99, 99}};
    gen_text_c::publish_for_list("runes", 4, triples, 7);
    const gen_seen_s& seen = probe("gen_probe");
    ASSERT_TRUE(seen.has_fields);
    EXPECT_EQ(seen.fields.skill, "runes");
    EXPECT_EQ(seen.fields.number, 4);
    for (int row = 0; row < gen_text_skill_s::kRows; ++row)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(seen.fields.costs[row][k], triples[row][k]) << row << "," << k;
    EXPECT_EQ(seen.fields.attack, nullptr);
    // The generator was given no unit, so the session's hero becomes the current one.
    EXPECT_EQ(seen.current, session->hero);  // nothing bound: the hero
    EXPECT_FALSE(seen.has_record);           // no battle unit: no Attack record
    EXPECT_EQ(seen.arguments, 0);
    const gen_seen_s& with_parameter = probe("gen_probe,abc");
    EXPECT_EQ(with_parameter.arguments, 1);
    EXPECT_EQ(with_parameter.last_text, "abc");

    // Two rows given: the rest stay as a fresh generator has them.
    gen_text_c::publish_for_list("two", 2, triples, 2);
    // The second row is there, ending in 6, but the third starts with 0 and not with the 7 of the
    // list published before.
    const gen_seen_s& two = probe("gen_probe");
    EXPECT_EQ(two.fields.costs[1][2], 6);
    EXPECT_EQ(two.fields.costs[2][0], 0);
}

TEST_F(InfoGenerators, ABoundBattleUnitIsTheFirstArgumentAndTheAttacker) {
    start();
    auto attacker = std::make_unique<client_arena_actor_c>(nullptr);
    // Gives the attacker a side of its own; the target keeps the default.
    attacker->side = 2;
    auto target = std::make_unique<client_arena_actor_c>(nullptr);
    auto attack = std::make_unique<hint_attack_c>();
    chesscell_c cell(5, 0, 0.0f, nullptr);

    // Binds the attacker, the attack, the target and its cell. They remain the test's own objects,
    // which is what allows it to destroy them one by one below.
    gen_text_c::publish_for_attack(attacker.get(), attack.get(), target.get(), &cell);
    gen_text_c* gen = generator();
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(gen->target(), target.get());
    // Run with and without a parameter, to show that the unit stays first and the text follows it.
    for (const char* tag : {"gen_probe", "gen_probe,p"}) {
        const gen_seen_s& seen = probe(tag);
        EXPECT_TRUE(seen.has_record) << tag;
        EXPECT_EQ(seen.attacker, attacker.get()) << tag;
        EXPECT_EQ(seen.attack, attack.get()) << tag;
        EXPECT_EQ(seen.cell, &cell) << tag;
        EXPECT_EQ(seen.fields.attack, attack.get()) << tag;  // attack_params reads this one
        EXPECT_TRUE(seen.first_is_handle) << tag;
        EXPECT_EQ(seen.handle, attacker.get()) << tag;
        // "gen_probe" has nine characters, so tag[9] is either the comma or the end of the string:
        // two arguments with the comma, one without.
        EXPECT_EQ(seen.arguments, tag[9] == ',' ? 2 : 1) << tag;
        if (tag[9] == ',') EXPECT_EQ(seen.last_text, "p");
        EXPECT_NE(seen.current, nullptr) << tag;  // no hero: a unit made for the call
    }
    // The attack and the target die: the script sees no attack, the
    // generator no target.
    attack.reset();
    // The generator is not published again. The same one must notice by itself that both objects
    // are gone, while the attacker still arrives.
    target.reset();
    EXPECT_EQ(gen->target(), nullptr);
    const gen_seen_s& later = probe("gen_probe");
    EXPECT_EQ(later.attack, nullptr);
    EXPECT_EQ(later.fields.attack, nullptr);
    EXPECT_EQ(later.attacker, attacker.get());

    // A client, a number and a name.
    gen_text_c::publish_for_client_and_name(attacker.get(), 9, "fire");
    const gen_seen_s& named = probe("gen_probe");
    EXPECT_EQ(named.fields.skill, "fire");
    EXPECT_EQ(named.fields.number, 9);
    EXPECT_EQ(named.handle, attacker.get());
    // This way of publishing gives no cell, so nothing remains of the one published before.
    EXPECT_EQ(named.cell, nullptr);

    // A failing script with every record pushed leaves every stack as it was.
    EXPECT_EQ(text_of(*generator(), "fails,x"), u"");
    // The error is raised with a Logic and an Attack record in place, and both must be popped.
    EXPECT_EQ(session->lua.depth(lua_context_e::LOGIC), 0u);
    EXPECT_EQ(session->lua.depth(lua_context_e::ATTACK), 0u);

    // The bound unit dies: the generator runs as an unbound one.
    gen_text_c::publish_for_client(attacker.get());
    EXPECT_EQ(generator()->client(), attacker.get());
    // From here the generator has no unit, so it pushes no Attack record and passes no handle: "q"
    // is now the first and only argument.
    attacker.reset();
    EXPECT_EQ(generator()->client(), nullptr);
    const gen_seen_s& gone = probe("gen_probe,q");
    EXPECT_FALSE(gone.has_record);
    EXPECT_EQ(gone.arguments, 1);
    EXPECT_EQ(gone.last_text, "q");
}

TEST_F(InfoGenerators, WhilePublishingIsLockedNoOperationReplacesTheGenerator) {
    UI_Game_c& ui = start();
    gen_text_c::publish_for_logic_unit(nullptr);
    interface_info_container_c* before = ui.find_info_container("gen");
    ASSERT_NE(before, nullptr);
    client_arena_actor_c unit(nullptr);
    const std::int32_t triple[1][3] = {{1, 2, 3}};
    // The lambdas capture nothing and so convert to plain function pointers. They share one
    // signature, and each ignores the parameter it does not need.
    const struct {
        const char* name;
        void (*publish)(client_arena_actor_c*, const std::int32_t (*)[3]);
    } operations[] = {
        {"client", [](client_arena_actor_c* u, const std::int32_t(*)[3]) { gen_text_c::publish_for_client(u); }},
        {"attack", [](client_arena_actor_c* u, const std::int32_t(*)[3]) {
             gen_text_c::publish_for_attack(u, nullptr, nullptr, nullptr);
         }},
        {"client_and_name",
         [](client_arena_actor_c* u, const std::int32_t(*)[3]) { gen_text_c::publish_for_client_and_name(u, 1, "n"); }},
        {"list", [](client_arena_actor_c*, const std::int32_t (*t)[3]) { gen_text_c::publish_for_list("l", 1, t, 1); }},
        {"entry", [](client_arena_actor_c*, const std::int32_t(*)[3]) {
             gen_text_c::publish_for_entry(4, nullptr, 1, nullptr);
         }},
    };
    // Each operation runs twice, first locked, where the generator must stay the same, then
    // unlocked, where it must change. The second run shows that the first was stopped by the lock
    // and not by the operation doing nothing.
    for (const auto& op : operations) {
        gen_text_c::lock_publishing();
        op.publish(&unit, triple);
        EXPECT_EQ(ui.find_info_container("gen"), before) << op.name;
        gen_text_c::unlock_publishing();
        op.publish(&unit, triple);
        EXPECT_NE(ui.find_info_container("gen"), before) << op.name;
        // The new generator becomes the one the next operation is measured against.
        before = ui.find_info_container("gen");
    }
}

// "cpi": a battle unit answers its own texts while it lives; a unit named
// with its army index answers from the container's block; pictures by tag.
TEST_F(InfoTags, UnitInfoAnswersForItsBattleUnitOrItsNamedArmyUnit) {
    // The small morale block has pictures for -6 and 0, and the races block has one for "elf"
    // alone; the gaps are used below to reach the fallback pictures.
    UI_Game_c& ui = start_ui(config("", "unitos_morales {\nsmall {\n-6=m_special.png\n0=m_zero.png\n}\n}\n"
                                        "races {\nelf=race_elf.png\n}\n"));
    // Makes the session by hand and leaves its Lua state alone, as no script runs in this test.
    auto made = std::make_unique<script_session_s>();
    session = made.get();
    core->session = std::move(made);
    // A unit's race is an index into this list, so 1 means "elf" and 5 lies past its end.
    ui.rules.races = {"human", "elf"};

    // Nothing to show: empty texts, the unknown face, no morale.
    arena_actor_info_c none(-1);
    EXPECT_EQ(text_of(none, "name"), u"");
    EXPECT_EQ(none.picture("face"), "unknown_picture.png");
    EXPECT_EQ(none.picture("morales"), "");

    // A named army unit.
    arena_actor_info_c named(7);
    named.set_unit_name("bowman");
    named.params().race = 1;
    EXPECT_EQ(text_of(named, "name"), u"<label=cpn_bowman>");
    // Compared with the shared text function and not with a literal, so the test holds the two
    // together without fixing the format.
    const std::u16string number = get_tag_text(named.params(), u"number", false, "bowman", nullptr);
    EXPECT_EQ(text_of(named, "number"), number);
    // Hiding the number empties the text while the parameters stay as they were.
    named.hide_number = true;
    EXPECT_EQ(text_of(named, "number"), u"");
    // "_spell_1" is a valid tag with nothing to show and gives an empty name, while "_spell_x" has
    // no number and gives the unknown picture, as does a tag that is not known.
    const struct {
        const char* tag;
        const char* picture;
    } pictures[] = {{"face", "bowman.png"}, {"race", "race_elf.png"}, {"_spell_1", ""}, {"_spell_x", "unknown_picture.png"},
                    {"morales", ""} /* index 7: beyond the cached slots */, {"portrait", "unknown_picture.png"}};
    for (const auto& c : pictures) EXPECT_EQ(named.picture(c.tag), c.picture) << c.tag;
    named.params().race = 0;  // "human" has no picture
    EXPECT_EQ(named.picture("race"), "unknown_picture.png");
    named.params().race = 5;  // past the race list
    EXPECT_EQ(named.picture("race"), "unknown_picture.png");

    // Army index 0 reads the game UI's army cache: empty slot, no picture;
    // a filled slot the cached morale's picture.
    session->hero = make_unit("hero");
    arena_actor_info_c first(0);
    first.set_unit_name("imp");
    // Asks for the army cache to be brought up to date before it is read. The same request is made
    // again after write_back, since the cache would otherwise still describe the empty slot.
    ui.requests |= UI_Game_c::kRequestArmy;
    EXPECT_EQ(first.picture("morales"), "");
    {
        army_c army;
        army.attach(session->hero);
        // Slots count from one and the container's index from zero, so slot 1 is the army unit
        // with index 0.
        army.set_slot(1, "imp", 12, false);
        army.write_back();
    }
    ui.requests |= UI_Game_c::kRequestArmy;
    bool special = false;
    std::int32_t morale = 0;
    // Read before the test asks the UI for the morale itself, so the picture owes nothing to that
    // later call.
    const std::string cached = first.picture("morales");
    ASSERT_TRUE(ui.get_army_morale(0, special, morale));
    EXPECT_EQ(cached, ui.get_morale_picture(special, false, morale));
    EXPECT_FALSE(cached.empty());

    // A battle unit: its own texts and morale while it lives; once it is
    // gone, a container without a name shows nothing.
    arena_actor_logic_params_s block;
    block.race = 1;
    // The piece is built on a pointer to the block, and the changes made to the block below show
    // through it. The block therefore has to outlive the piece.
    std::unique_ptr<client_arena_actor_c> piece = make_display_arena_unit(&block, "orc");
    auto* battle = new arena_actor_info_c(piece.get());
    EXPECT_EQ(battle->unit(), piece.get());
    EXPECT_EQ(text_of(*battle, "name"), unit_tag_text(*piece, u"name", nullptr));
    EXPECT_EQ(text_of(*battle, "number"), unit_tag_text(*piece, u"number", nullptr));
    EXPECT_EQ(battle->picture("race"), "race_elf.png");
    // The flag selects the special picture, the one listed under -6. It is cleared again so that
    // the next case is decided by the other flag.
    block.state_flags |= STATE_LEADERSHIP_EXCEEDED;
    EXPECT_EQ(battle->picture("morales"), "m_special.png");
    block.state_flags &= ~STATE_LEADERSHIP_EXCEEDED;
    block.unit_flags |= UNIT_FLAG_OUT_OF_ARMY;  // morale 0
    EXPECT_EQ(battle->picture("morales"), "m_zero.png");
    ui.register_info_container("cpi", battle);
    // Gives up the reference from new. The pointer stays usable below because the registry holds
    // its own.
    battle->release();  // the registry keeps it
    EXPECT_EQ(ui.find_info_container("cpi"), battle);
    // The container stays registered and must see that its unit has died. It was never given a
    // name to fall back on, so its name is empty and its face unknown.
    piece.reset();
    EXPECT_EQ(battle->unit(), nullptr);
    EXPECT_EQ(text_of(*battle, "name"), u"");
    EXPECT_EQ(battle->picture("face"), "unknown_picture.png");
}

TEST_F(InfoTags, SpecialAttackHintsFollowTheAttackWhileItLives) {
    start_with_session();
    auto attack = std::make_unique<hint_attack_c>();
    // Four different sources of counts, so that a mix-up shows: "moves" must give the 2 moves left
    // and not the full 3, and "reload" the countdown of 1 and not the total of 4.
    attack->moves_left = 2;
    attack->moves = 3;
    attack->reload_countdown = 1;
    attack->reload = 4;
    auto* hnt = new sattack_info_c(attack.get());
    const struct {
        const char* tag;
        std::u16string text;
    } cases[] = {{"hide_moves", u"0"}, {"moves", u"2"}, {"reload", u"1"}, {"reloadtotal", u"4"},
                 {"cycle", u"?hnt?cycle?"}};
    for (const auto& c : cases) EXPECT_EQ(text_of(*hnt, c.tag), c.text) << c.tag;
    // Changed on the attack after the container was made, so the texts must be read live and not
    // kept from construction.
    attack->hide_moves = 1;
    attack->reload_countdown = 0;
    EXPECT_EQ(text_of(*hnt, "hide_moves"), u"1");
    EXPECT_EQ(text_of(*hnt, "reload"), u"0");
    // Through a form's three-letter tag once registered.
    core->ui->register_info_container("hnt", hnt);
    std::u16string text;
    // Takes the path of a form: the three letters name the container and the rest is the tag asked
    // of it.
    EXPECT_TRUE(game_form_c::resolve_builtin_tag(text, "form", "", "c", u"hnt", u"reloadtotal"));
    EXPECT_EQ(text, u"4");
    // The attack goes; the hint shows nothing rather than a dead attack's counts.
    attack.reset();
    EXPECT_EQ(hnt->attack(), nullptr);
    for (const char* tag : {"hide_moves", "moves", "reload", "reloadtotal"}) EXPECT_EQ(text_of(*hnt, tag), u"") << tag;
    // The test's own reference is held until here, so the container can be questioned safely after
    // the attack is gone.
    hnt->release();
}

TEST_F(InfoTags, BuiltInTagsOfForms) {
    start_with_session();
    logic_unit_c* knight = make_unit("knight");
    set_text_var(*knight, "title", "Sir");
    // Registered first and released second, so there is always one holder. The quest number 77
    // returns in the answer to its tag below.
    auto* quest = new quest_info_c(77);
    core->ui->register_info_container("qst", quest);
    quest->release();
    logic_unit_c* other = make_unit("other");
    set_text_var(*other, "title", "Lady");
    struct case_s {
        const char* control;
        std::u16string tag, argument, text;
        bool resolved;
    };
    // The form parameter is "knight" for every row, so a bare "title" means that unit's variable,
    // while "other?title" names the unit before the question mark.
    const case_s cases[] = {
        {"c", u"var", u"title", u"Sir", true},          // the form parameter's unit
        {"c", u"var", u"other?title", u"Lady", true},   // a named unit
        {nullptr, u"var", u"title", u"", false},        // without a control
        {"c", u"lab", u"title", u"<label=Sir>", true},
        {"c", u"itm", u"sword", u"", true},             // no '.': logged, empty
        {"c", u"itm", u"other:sword.count", u"", true},  // queried, shown empty
        {nullptr, u"itm", u"sword.count", u"", false},
        {"c", u"zzz", u"x", u"", true},                 // a three-letter tag without container
        {"c", u"qst", u"reward", u"?qst?reward?77?", true},  // a quest no pool knows
        {"c", u"custom", u"other", u"", false},
        {"c", u"gold", u"1", u"", false},
    };
    for (const case_s& c : cases) {
        // A starting value no answer has, so a resolved tag that should give an empty text must
        // really have cleared it.
        std::u16string text = u"untouched";
        const bool resolved = game_form_c::resolve_builtin_tag(text, "form", "knight", c.control, c.tag, c.argument);
        EXPECT_EQ(resolved, c.resolved) << std::string(c.tag.begin(), c.tag.end());
        // The text is compared for resolved tags alone; for the others the table's empty text is
        // just a filler.
        if (c.resolved) EXPECT_EQ(text, c.text) << std::string(c.argument.begin(), c.argument.end());
    }
    EXPECT_TRUE(warned("get item format incorrect: sword"));

    // Hours as a fraction, with the minutes cut and not rounded: 0.999 of an hour is 59.94
    // minutes, so 13.999 shows 13:59. A negative time shows nothing.
    const struct {
        float hour;
        std::u16string shown;
    } clock[] = {{7.5f, u"07:30"}, {13.999f, u"13:59"}, {0.0f, u"00:00"}, {-1.0f, u""}};
    DevirTimeState_t* time = DevirGetTimeState();
    // The time state is global, so the hour is kept and put back after the loop for the tests that
    // follow.
    const float saved = time->fTime;
    for (const auto& c : clock) {
        time->fTime = c.hour;
        std::u16string text = u"untouched";
        EXPECT_TRUE(game_form_c::resolve_builtin_tag(text, "form", "", nullptr, u"custom", u"gametime"));
        EXPECT_EQ(text, c.shown) << c.hour;
    }
    time->fTime = saved;
}

TEST_F(InfoTags, ControlScriptsAnswerFirstAndAnEmptyAnswerFallsBack) {
    UI_Game_c& ui = start_with_session("ctl=ctl_empty\n");
    game_form_c::super_frame_c* frame = open_with_frame(ui, "map");
    ASSERT_NE(frame, nullptr);
    // The parameter names the unit whose variables "var" reads, so the form can answer "title"
    // with "Sir" when the script gives nothing.
    frame->form->param = "knight";
    logic_unit_c* knight = make_unit("knight");
    set_text_var(*knight, "title", "Sir");
    ASSERT_TRUE(ui.set_form_control_script("map", "caption", "binding"));
    std::u16string text;
    frame->resolve_tag_text(text, "caption", u"var", u"title");
    EXPECT_EQ(text, u"Sir");  // the script answered empty
    frame->resolve_tag_text(text, "caption", u"gold", u"1");
    // Neither the script nor the built-in tags know "gold", so the form echoes it in the question
    // mark style of the containers.
    EXPECT_EQ(text, u"?tag?gold?");  // the form's own answer
    // The handlers table is fetched before its entry is changed. The control keeps its binding,
    // and the next tag is already answered by the new function.
    ui.get_handlers_table();
    game_config().handlers.set_par(u"ctl", u"ctl_answer");
    frame->resolve_tag_text(text, "caption", u"var", u"title");
    EXPECT_EQ(text, u"from script");
    std::string picture;
    // Pictures go through the same control script, and its answer is taken as the picture's name.
    // A control without a script falls back to the unknown picture.
    frame->resolve_tag_picture(picture, "caption");
    EXPECT_EQ(picture, "from script");
    frame->resolve_tag_picture(picture, "unbound");
    EXPECT_EQ(picture, "unknown_picture.png");
}

}  // namespace

}  // namespace uitest
