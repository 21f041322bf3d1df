// The "Attack" set's spell, log, hero and battle-state functions called
// from Lua: log lines and their keys, casting on cells by name, spell
// tables, resources and loot, the hero's name, the spirit's short sequence,
// the pets, the visa selector and the special arena's end.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_spirit.h"
#include "game/attacks/attack_appearance_events.h"
#include "game/attacks/attack_local_events.h"
#include "game/attacks/attack_lookups.h"
#include "game/attacks/attack_respawn.h"
#include "game/attacks/attack_spell.h"
#include "game/attacks/attack_throw.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/embryo_world_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "platform/win/report.h"
#include "tests/game/arena/item_templates_fixture.h"
#include "tests/game/attacks/attack_set_fixture.h"

namespace {

namespace le = attack_local_events;

// The battle screen as the scripts see it: its log, texts and visa button.
class battle_test_form_c final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    // Lines are kept in arrival order and not cleared between calls, so a test can check both the
    // count and the place of a line after several chunks.
    void log_line(const char16_t* text) override { lines.emplace_back(text); }
    void show_temp_info(const char16_t* text, float seconds) override {
        temp = text;
        temp_seconds = seconds;
    }
    void set_visa_button_visible(bool visible) override { visa.push_back(visible); }
    void refresh_actions() override { ++refreshes; }
    std::vector<std::u16string> lines;
    std::u16string temp;
    float temp_seconds = 0.0f;
    std::vector<bool> visa;
    int refreshes = 0;
};

// Stands in for the game's UI and keeps what the scripts ask of it. The two switches, with_form
// and current, are separate, so a test can claim that a screen is current while get_arena_form
// returns null.
class battle_test_ui_c final : public game_ui_port_c {
public:
    arena_form_port_c* get_arena_form() override { return with_form ? &form : nullptr; }
    current_form_e current_form() const override { return current; }
    void open_visa_form(location_arena_data_c* data) override {
        visa_data = data;
        ++visa_opened;
    }
    // Each box is kept as kind, colon and narrowed text, for example "taken:Gold: +120". The
    // listeners are not kept, so no button of a box is ever answered.
    void message_box(const char* kind, const char16_t* text, std::uint32_t, std::unique_ptr<gui_listener_c>,
                     std::unique_ptr<gui_listener_c>, const char*, bool, bool) override {
        boxes.push_back(std::string(kind) + ":" + servlib::str_c(servlib::wstr_c(text)).c_str());
    }
    battle_test_form_c form;
    bool with_form = true;
    current_form_e current = current_form_e::other;
    location_arena_data_c* visa_data = nullptr;
    int visa_opened = 0;
    std::vector<std::string> boxes;
};

// Resource counters kept in each entry's "count".
class battle_test_templates_c final : public item_template_if_c {
public:
    // The object registers itself as the global template source and the destructor sets that back
    // to null. A test must therefore create it before the first script call that looks up an item,
    // and keep just one alive at a time.
    battle_test_templates_c() { set_item_templates(this); }
    ~battle_test_templates_c() override { set_item_templates(nullptr); }
    item_use_ctx_s* make_use_context(void*, logic_unit_c*, std::uint32_t) override { return nullptr; }
    void free_use_context(item_use_ctx_s*) override {}
    // An unregistered name gives null, which is how the tests present an unknown spell such as
    // 'spell_none'.
    const item_builder_c* find(const char* name) const override {
        const auto it = known.find(name);
        return it != known.end() ? it->second.get() : nullptr;
    }
    const char* name(const item_builder_c* item) const override { return item->name().c_str(); }
    std::int32_t kind(const item_builder_c*) const override { return item_kind_counter; }
    bool has_counter(const item_builder_c*) const override { return true; }
    // Only index 0 is backed by the entry. An entry without "count" reads as 0, so a fresh one
    // from make_entry needs no starting value.
    std::int32_t get_counter(const item_builder_c*, const servlib::storage_folder_c& entry,
                             std::int32_t index) const override {
        return index == 0 ? entry.get_int("count", 0) : 0;
    }
    // The record is reset before the index check, so the caller gets an empty record even for an
    // index that is not stored.
    void set_counter(item_counter_change_s& record, logic_unit_c*, const item_builder_c*,
                     servlib::storage_folder_c& entry, std::int32_t value, std::int32_t index, bool) const override {
        record = item_counter_change_s{};
        if (index != 0) return;
        // The old value goes first, so that one "count" is left in the entry and get_counter
        // cannot read a stale one.
        entry.remove_all("count");
        entry.put(new servlib::storage_int_c("count", value));
    }
    // The new folder is returned as a raw pointer and not kept here, so freeing it is up to
    // whoever receives it.
    servlib::storage_folder_c* make_entry(const item_builder_c* item, logic_unit_c*, std::int32_t, bool) const override {
        return new servlib::storage_folder_c(item->name().c_str());
    }
    void add_counter(const char* name) {
        servlib::block_par_c block;
        known[name] = std::make_unique<item_builder_c>(name, &block);
    }
    // A healing spell whose battle attack is a respawn restoring 4.
    void add_heal(const char* name) {
        servlib::block_par_c definition;
        definition.set_par(u"category", u"spell");
        definition.set_par(u"class", u"respawn");
        // This value must equal the name of the block added next, because it is what ties the
        // spell to the settings of its attack.
        definition.set_par(u"attack", u"heal");
        servlib::block_par_c* attack = definition.add_block(u"heal");
        attack->set_par(u"cure", u"1");
        attack->set_par(u"rephits", u"4");
        known[name] = std::make_unique<item_builder_c>(name, &definition);
    }
    std::map<std::string, std::unique_ptr<item_builder_c>> known;
};

// A world whose loot rolls answer a fixed amount and note the names.
class battle_test_world_c final : public embryo_world_if_c {
public:
    void clear() override {}
    embryo_world_record_s* find(const char*) override { return nullptr; }
    std::uint32_t free_embryo_id() const override { return 1; }
    embryo_world_record_s* add_box_record(const char*, std::uint32_t, std::uint32_t,
                                          const servlib::storage_folder_c&) override {
        return nullptr;
    }
    bool can_hand_out(const embryo_world_record_s&, std::uint32_t) override { return false; }
    bool flush(embryo_world_record_s&, logic_unit_c*, std::uint32_t) override { return false; }
    servlib::storage_wstr_t reward_text(const embryo_world_record_s&, const char*) override { return {}; }
    // Besides the box name the difficulty is kept too, so a test can see that the arena's own
    // value reached the roll.
    std::int32_t roll_arena_loot(const char* box, std::uint32_t difficulty) override {
        rolled.emplace_back(box);
        difficulties.push_back(difficulty);
        return amount;
    }
    std::vector<std::string> rolled;
    std::vector<std::uint32_t> difficulties;
    // Public so that a test can change it between rolls. A negative value turns the loot into a
    // loss.
    std::int32_t amount = 120;
};

// Adds to the set fixture what these functions reach outside the battle: a UI, a language table, a
// hero and the arena screen state. The last of these is global, as is the switch that silences
// message boxes, so TearDown has to put both back for the tests that follow.
class AttackSetBattleTest : public settest::AttackSetFixture {
protected:
    void SetUp() override {
        AttackSetFixture::SetUp();
        attacks_install_throw_scripted();
        attacks_install_respawn_spell_spirit();
        SetGameUiExists(true);
        auto made = std::make_unique<battle_test_ui_c>();
        // The core owns the UI. This raw pointer is for the tests' checks and is valid until
        // TearDown resets core->ui.
        ui = made.get();
        core->ui = std::move(made);
        // The core's own table is set aside rather than changed, so labels set by a test vanish
        // with the temporary table.
        saved_language_ = std::move(core->language);
        core->language = std::make_unique<servlib::servlang_c>();
        saved_silenced_ = servlib::message_boxes_silenced;
        servlib::message_boxes_silenced = true;
        // The session gets the address of a member of this fixture, so TearDown must clear it
        // before the fixture is destroyed.
        session->hero = &hero;
        arena_screen_state() = arena_screen_state_s();
    }
    // The session, language and UI are undone before the base TearDown, while the core and session
    // they hang on are still there.
    void TearDown() override {
        arena_screen_state() = arena_screen_state_s();
        session->hero = nullptr;
        servlib::message_boxes_silenced = saved_silenced_;
        core->language = std::move(saved_language_);
        core->ui.reset();
        SetGameUiExists(false);
        AttackSetFixture::TearDown();
    }
    void label(const char16_t* name, const char16_t* text) {
        core->language->set_label(nullptr, name, servlib::lang_str_t(text));
    }
    std::vector<std::u16string>& lines() { return ui->form.lines; }

    battle_test_ui_c* ui = nullptr;
    logic_unit_c hero{nullptr, "hero"};
    std::unique_ptr<servlib::servlang_c> saved_language_;
    bool saved_silenced_ = false;
};

// The library's message boxes, as the headless box reports them.
std::vector<std::string>& battle_reports() {
    // The report hook is a plain function pointer and cannot capture a test's variables, so the
    // reports are gathered in a static list. It outlives a test and has to be cleared before use.
    static std::vector<std::string> kept;
    return kept;
}
void battle_collect_report(int, const char* text, const char*, int, const char*) {
    // The prefix is 13 characters long. Other reports are ignored, and the text after the prefix
    // is what gets stored.
    if (std::strncmp(text, "message box: ", 13) == 0) battle_reports().emplace_back(text + 13);
}

// Keys and values come in pairs after the label name. Both places of the key who are filled from
// its single pair, which gives "Ann hits Bo, Ann wins".
TEST_F(AttackSetBattleTest, ALogLineTakesItsKeysAndWaitsForItsDelay) {
    label(u"blog_hit", u"<who> hits <whom>, <who> wins");
    lua("Attack.log('blog_hit', 'who', 'Ann', 'whom', 'Bo')");
    ASSERT_EQ(lines().size(), 1u);  // delay 0: added before log returned
    EXPECT_EQ(lines()[0], u"Ann hits Bo, Ann wins");
    // An odd last key has no value; a value is data, never searched again.
    lua("Attack.log('blog_hit', 'who', '<whom>', 'whom')");
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1], u"<whom> hits <whom>, <whom> wins");
    // An unknown label gives an empty line, and the language table says so.
    battle_reports().clear();
    // Boxes are let through for this one call, because the hook is meant to see the language
    // table's complaint. Hook and switch go back straight afterwards, before the checks that could
    // end the test early.
    servlib::message_boxes_silenced = false;
    platform::setReportHook(&battle_collect_report);
    lua("Attack.log('blog_nothing')");
    platform::setReportHook(nullptr);
    servlib::message_boxes_silenced = true;
    ASSERT_EQ(lines().size(), 3u);
    EXPECT_EQ(lines()[2], u"");
    EXPECT_EQ(battle_reports(), std::vector<std::string>{"sux: Label not found: blog_nothing"});
    // Without arguments nothing at all.
    lua("Attack.log()");
    EXPECT_EQ(lines().size(), 3u);
}

TEST_F(AttackSetBattleTest, ALineOfADeadSubjectIsDroppedWhenItsTimeComes) {
    label(u"blog_fall", u"<n> falls");
    matest::unit_s alive = unit(1, 44);
    matest::unit_s dying = unit(4, 45);
    lua_State* L = session->lua.GetLuaStateMachine();
    LuaStack_c stack(L);
    // The units are passed as typed objects, not as list numbers, because log reads a leading
    // number as its delay.
    LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::PushValue(stack, dying.client);
    lua_setglobal(L, "dying");
    LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::PushValue(stack, alive.client);
    lua_setglobal(L, "alive");
    lua("Attack.log(dying, 1, 'blog_fall', 'n', 'X') Attack.log(alive, 1, 'blog_fall', 'n', 'Y')");
    // With a delay of 1 both lines are only queued. Neither reaches the form until its event is
    // executed.
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(arena->running_events.size(), 2u);
    EXPECT_FLOAT_EQ(record->latest_event_time, 1.0f);
    // The unit dies after its line was queued. This shows that the health is looked at when the
    // event runs, not when log is called.
    dying.block->top_health = 0;
    // The events are run by hand, without any clock, so their start times play no part here.
    for (auto& e : arena->running_events) e->execute(arena.get());
    arena->running_events.clear();
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], u"Y falls");
    // A number first is a delay: a unit's place in the list names no subject.
    lua("Attack.log(2, 'blog_fall', 'n', 'Z')");
    ASSERT_EQ(arena->running_events.size(), 1u);
    auto* line = dynamic_cast<le::log::move_event_temp_s*>(arena->running_events[0].get());
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->has_unit);
    EXPECT_FLOAT_EQ(line->start, 2.0f);
    EXPECT_EQ(line->wide, u"Z falls");
    // Lets go of the globals before the units they refer to are torn down.
    lua("dying = nil alive = nil");
}

TEST_F(AttackSetBattleTest, CastingOnCellsByNameHealsThere) {
    battle_test_templates_c items;
    items.add_heal("spell_heal");
    matest::unit_s hurt = unit(1, 44);
    // A health of 3 plus the spell's 4 makes the 7 expected after the cast.
    hurt.block->top_health = 3;
    lua("Attack.cast_spell('spell_heal', 1, 1, nil, {cell = 44}, 0.5)");
    // These pointers look into running_events, which still owns the events. They stay usable
    // because the list is not cleared before the last use.
    std::vector<le::cast_spell::move_event_temp_s*> casts;
    for (auto& e : arena->running_events)
        if (auto* c = dynamic_cast<le::cast_spell::move_event_temp_s*>(e.get())) casts.push_back(c);
    ASSERT_EQ(casts.size(), 1u);
    // The nil in the script's fourth argument becomes -1, the mark for a cell not given. The table
    // with cell 44 fills the second place.
    EXPECT_EQ(casts[0]->first_cell, -1);
    EXPECT_EQ(casts[0]->second_cell, 44);
    EXPECT_EQ(casts[0]->spell, "spell_heal");
    EXPECT_EQ(casts[0]->side, 1u);
    EXPECT_FLOAT_EQ(record->latest_event_time, 0.5f);
    // The script names no caster. It is taken from the run record's acting unit.
    EXPECT_EQ(casts[0]->caster.get<client_arena_actor_c>(), acting.client);
    // Too few arguments: nothing.
    lua("Attack.cast_spell('spell_heal', 1, 1)");
    EXPECT_EQ(arena->running_events.size(), 1u);

    const std::size_t made_before = data->executed_attacks.size();
    // Up to here the spell was only queued. Executing the event builds the attack, adds it to
    // executed_attacks and applies it, all before execute returns.
    casts[0]->execute(arena.get());
    EXPECT_EQ(data->executed_attacks.size(), made_before + 1);  // the battle owns the attack
    EXPECT_EQ(hurt.block->top_health, 7);
    // An unknown spell casts nothing.
    scripted_attack_framework_s::cast_spell_now("spell_none", 1, 1, 44, -1, acting.client);
    EXPECT_EQ(data->executed_attacks.size(), made_before + 1);
}

TEST_F(AttackSetBattleTest, ABuiltSpellAttackIsATableTheBattleOwns) {
    battle_test_templates_c items;
    items.add_heal("spell_heal");
    // Counting with select tells a call that returns nothing from one that returns nil: the first
    // gives 0, the second would give 1.
    lua("unknown = select('#', Attack.build_spell_attack('spell_none', 1)) "
        "few = select('#', Attack.build_spell_attack('spell_heal')) "
        "t = Attack.build_spell_attack('spell_heal', 2.9) kinds = type(t.avcells) .. ',' .. type(t.applicable)");
    EXPECT_EQ(number("unknown"), 0.0);
    EXPECT_EQ(number("few"), 0.0);
    EXPECT_EQ(text("kinds"), "function,function");
    ASSERT_FALSE(data->executed_attacks.empty());
    // The newest attack is the last in the list. The list holds the owning pointer, so this raw
    // one is only borrowed.
    const aa_attack_c* made = data->executed_attacks.back().get();
    EXPECT_EQ(made->owner, acting.client);
    EXPECT_NE(dynamic_cast<const aa_attack_respawn_c*>(made), nullptr);
    // Dropping the table releases Lua's side only. The attack itself stays in executed_attacks.
    lua("t = nil");
}

TEST_F(AttackSetBattleTest, ResourcesAndLootGoToTheHeroAtOnce) {
    battle_test_templates_c items;
    items.add_counter("money");
    // The running sum is 500 - 100 = 400, then 400 + 120 = 520 and 520 - 30 = 490. The queued gain
    // of 50 is never executed in this test, so it appears in none of these figures.
    hero.item_add_amount_by_name("money", 500);
    lua("Attack.hero_change_item_count('money', -100)");
    EXPECT_EQ(hero.item_count_by_name("money"), 400);
    lua("Attack.hero_change_item_count('money', 50, 2)");
    EXPECT_EQ(hero.item_count_by_name("money"), 400);  // queued
    EXPECT_FLOAT_EQ(record->latest_event_time, 2.0f);

    // An existing server would keep the world it already has. It is destroyed first, so that the
    // next call of instance builds one with the factory set below.
    ModuleLogicServer_c::destroy();
    ModuleLogicServer_c::set_embryo_world_factory(
        []() -> std::unique_ptr<embryo_world_if_c> { return std::make_unique<battle_test_world_c>(); });
    auto* world = dynamic_cast<battle_test_world_c*>(ModuleLogicServer_c::instance()->embryo_world());
    ASSERT_NE(world, nullptr);
    label(u"gold_found", u"Gold: <money>");
    arena->difficulty = 2;
    lua("Attack.loot_it()");
    EXPECT_EQ(world->difficulties, std::vector<std::uint32_t>{2});
    // Without arguments the function supplies this box name itself.
    EXPECT_EQ(world->rolled, std::vector<std::string>{"*7"});
    EXPECT_EQ(hero.item_count_by_name("money"), 520);
    EXPECT_EQ(ui->boxes, std::vector<std::string>{"taken:Gold: +120"});
    // A loss goes the same way as a gain: same kind of box, the sign written into the text, and
    // the amount taken from the hero.
    world->amount = -30;
    lua("Attack.loot_it(0, '')");
    EXPECT_EQ(world->rolled.back(), "");
    EXPECT_EQ(ui->boxes.back(), "taken:Gold: -30");
    EXPECT_EQ(hero.item_count_by_name("money"), 490);
    // The server goes before the factory is cleared, so the test's world does not live on into
    // later tests.
    ModuleLogicServer_c::destroy();
    ModuleLogicServer_c::set_embryo_world_factory(nullptr);
}

// The name comes back as label tags, not as finished words. The pawn's own tag is built from
// "cpn_" and the atom's name, here "ogre".
TEST_F(AttackSetBattleTest, AnActingPawnIsNamedAsTheEnemysUnit) {
    atom_c* pawn_atom = atoms.make(CELL_ATOM_PAWN, 2, 4, UNIT_FLAG_TAKEDMG);
    pawn_atom->set_name(servlib::str_c("ogre"));
    auto* pawn = dynamic_cast<client_arena_actor_c*>(pawn_atom->client());
    ASSERT_NE(pawn, nullptr);
    pawn->flags |= CLIENT_FLAG_PAWN;
    record->attacker = pawn;
    lua("n = Attack.hero_name()");
    EXPECT_EQ(text("n"), "<label=blog_enemy_unit><label=cpn_ogre></color>");
    // With a chess piece acting, the name no longer depends on the unit but on the leader of its
    // side, here side 1.
    record->attacker = acting.client;
    lua("n = Attack.hero_name()");
    EXPECT_EQ(text("n"), servlib::str_c(servlib::wstr_c(get_side_leader_label(1).c_str())).c_str());
}

TEST_F(AttackSetBattleTest, TheShortSpiritSequenceCountsItsSummonings) {
    atom_create_params_s params;
    auto spirit_atom = std::make_unique<matest::animated_piece_c>(params);
    spirit_atom->set_name(servlib::str_c("sp"));
    spirit_atom->set_client(std::make_unique<client_spirit_c>(spirit_atom.get()));
    auto* spirit = static_cast<client_spirit_c*>(spirit_atom->client());
    spirit->long_seq_interval = 5;
    record->attacker = spirit;
    // The key contains the atom's name, "sp", so each spirit name has its own count in the UI's
    // stats.
    const char* counter = "spirit_sp_have_ever_summoned";
    // The counter starts at 0, which gives the full sequence and leaves 1. The next call finds 1,
    // gives the short one and leaves 2.
    lua("a = Attack.is_short_spirit_seq()");
    EXPECT_EQ(text("a"), "false");
    EXPECT_EQ(ui->stat_get(counter), 1);
    lua("b = Attack.is_short_spirit_seq()");
    EXPECT_EQ(text("b"), "true");
    EXPECT_EQ(ui->stat_get(counter), 2);
    // At its own interval the full sequence plays again.
    ui->stat_set(counter, 5);
    lua("c = Attack.is_short_spirit_seq()");
    EXPECT_EQ(text("c"), "false");
    EXPECT_EQ(ui->stat_get(counter), 1);
    // No enemy left after the first round: full, the counter kept.
    ui->stat_set(counter, 3);
    data->round = 2;
    lua("d = Attack.is_short_spirit_seq()");
    EXPECT_EQ(text("d"), "false");
    EXPECT_EQ(ui->stat_get(counter), 3);
    // Only the enemy is new. In the same round and with the same counter of 3, the answer turns to
    // short and the count moves to 4.
    matest::unit_s enemy = unit(4, 50);
    (void)enemy;
    lua("e = Attack.is_short_spirit_seq()");
    EXPECT_EQ(text("e"), "true");
    EXPECT_EQ(ui->stat_get(counter), 4);
    // The spirit's atom is local to this test, so the record must stop pointing at its client
    // before both are gone.
    record->attacker = acting.client;
    spirit_atom->set_client(nullptr);
}

TEST_F(AttackSetBattleTest, ACounterForAUnitThatIsNoSpiritIsFatal) {
    // The count of 2 stands for earlier summonings, so the call goes on to treat the acting unit
    // as a spirit. It is a chess piece, and the failed conversion is fatal.
    ui->stat_set((std::string("spirit_") + acting.atom->name().c_str() + "_have_ever_summoned").c_str(), 2);
    EXPECT_DEATH(lua("Attack.is_short_spirit_seq()"), "NULL pointer conversion");
}

TEST_F(AttackSetBattleTest, TheVisaButtonAndSelectorAndTheSpecialArenasEnd) {
    // The argument is handed back unchanged, false as false and 7 as 7, while the form gets it as
    // a truth value. The call without arguments returns nothing and does not touch the button.
    lua("v = Attack.set_visa_btn_visible(false) w = Attack.set_visa_btn_visible(7) "
        "n = select('#', Attack.set_visa_btn_visible())");
    EXPECT_EQ(text("v"), "false");
    EXPECT_EQ(number("w"), 7.0);
    EXPECT_EQ(number("n"), 0.0);
    EXPECT_EQ(ui->form.visa, (std::vector<bool>{false, true}));

    ui->pause_flags = 0x1000u;  // another pause stays
    lua("Attack.show_visa_selector()");
    // The selector adds its own bit, 0x100, to the 0x1000 already set, and does not overwrite the
    // flags.
    EXPECT_EQ(ui->pause_flags, 0x1100u);
    EXPECT_EQ(ui->visa_opened, 1);
    EXPECT_EQ(ui->visa_data, arena->battle_data());

    lua("g = Attack.end_arena_gilford()");
    EXPECT_EQ(number("g"), 0.0);
    // The same call is repeated with no current arena, to show that it still answers 0. The arena
    // is put back right after.
    game_location_arena_c::set_current(nullptr);
    lua("h = Attack.end_arena_gilford()");
    EXPECT_EQ(number("h"), 0.0);
    game_location_arena_c::set_current(arena.get());

    lua("Attack.arena_text('Hold!')");
    EXPECT_EQ(ui->form.temp, u"Hold!");
    // The script passes only the text. The 4 seconds come from the function.
    EXPECT_FLOAT_EQ(ui->form.temp_seconds, 4.0f);
}

TEST_F(AttackSetBattleTest, PetsMustBePawnsAndTheCaaTableNamesTheCell) {
    // EXPECT_DEATH runs the call in a child process, so the abort leaves this test's battle as it
    // was.
    EXPECT_DEATH(lua("Attack.prepare_pet(" + ref(acting) + ")"), "NULL pointer conversion");
    lua("Attack.prepare_pet(999)");  // no unit: nothing
    EXPECT_EQ(data->pet, nullptr);

    // Only a second argument of true asks for the table. With false or nothing the result is a
    // userdata, and an unknown unit gives no result in either form.
    lua("u = type(Attack.get_caa(" + ref(acting) + ")) .. type(Attack.get_caa(" + ref(acting) +
        ", false)) t = Attack.get_caa({cell = 33}, true) none = select('#', Attack.get_caa(999, true))");
    EXPECT_EQ(text("u"), "userdatauserdata");
    lua("cell = t.cell name = t.name units = t.units");
    EXPECT_EQ(number("cell"), 33.0);
    EXPECT_EQ(text("name"), acting.atom->name().c_str());
    EXPECT_EQ(number("units"), 10.0);
    EXPECT_EQ(number("none"), 0.0);
    lua("t = nil");

    lua("b = select('#', Attack.get_boss())");
    EXPECT_EQ(number("b"), 0.0);
}

TEST_F(AttackSetBattleTest, ThePetAttackBitNeedsTheBattleScreen) {
    ui->current = game_ui_port_c::current_form_e::none;
    lua("a = Attack.is_pet_attack_selected()");
    EXPECT_EQ(text("a"), "false");
    ui->current = game_ui_port_c::current_form_e::other;
    arena_screen_state().flags |= ARENA_SCREEN_PET_MODE;
    lua("b = Attack.is_pet_attack_selected()");
    EXPECT_EQ(text("b"), "true");
    // A current screen without a form is not treated as "not selected". The missing form is fatal,
    // unlike the case above where no screen is current.
    ui->with_form = false;
    EXPECT_DEATH(lua("Attack.is_pet_attack_selected()"), "NULL pointer conversion");
}

}  // namespace
