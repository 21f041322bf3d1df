/*
 * Checks how a pawn unit lives through a battle: what it reads from its definition, when its Lua
 * hooks let it act, how it becomes boss, how it dies and how its trap scripts run. Most tests
 * build pawns through the fixture, which turns short key lists into a definition folder, puts a
 * figure on a cell and gives the pawn one probe attack that counts what reaches it. The tests then
 * call the pawn, the battle data or the arena port directly and compare flags, queues and
 * counters. Scripts run in the session's one Lua state, so globals set by a script stay until
 * something overwrites them. Raw pointers join pawns, cells, the unit list and logic units, so a
 * test that removes a pawn early must unlink it itself.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/arena_turns.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/brain_run_anim_seq.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/brain.h"
#include "game/army/item_builder.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/msg_inpool.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/battle_fixture.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "game/atoms/arena_port.h"

namespace {

// Supplies the two difficulty factors for a boss. Both start at 1, which leaves health and attack
// as they are, so a test has to raise them to see any scaling.
class PawnUi final : public game_ui_port_c {
public:
    float boss_hp_coefficient() const override { return hp; }
    float boss_attack_coefficient() const override { return atk; }
    float hp = 1.0f;
    float atk = 1.0f;
};

// A pawn figure: an animated atom whose "dead" animation exists when told.
class pawn_figure_c final : public atom_animated_c {
public:
    // The kind is set after the base constructor has run. It matters to code that treats atoms by
    // kind: the sequence test changes it through set_kind and the same event then drops its
    // sequence.
    explicit pawn_figure_c(const atom_create_params_s& params) : atom_animated_c(params, false) { kind_ = 13; }
    // The frame, info and start handlers are empty, so the figure changes by what a test calls and
    // not by passing frames.
    void takt(float, bool) override {}
    void update_info() override {}
    void start(std::uint32_t) override {}
    // Each request is recorded, refused ones too. The answer is true just for "dead" with has_dead
    // set, and that answer is what makes a death wait for its animation or end at once.
    bool play_animation(const char* name, bool, bool) override {
        played.emplace_back(name);
        return has_dead && std::strcmp(name, "dead") == 0;
    }
    void set_kind(std::uint32_t kind) { kind_ = kind; }
    bool has_dead = false;
    std::vector<std::string> played;
};

// The lists fill in the order scripts, main, params, so {{}, {{"isboss", "1"}}, {}} is a pawn with
// one key in "main". The third list becomes the folder "arena_params".
struct pawn_def_s {
    std::vector<std::pair<const char*, const char*>> scripts;
    std::vector<std::pair<const char*, const char*>> main;
    std::vector<std::pair<const char*, const char*>> params;
};

// Owns the figures and their definitions for the length of a test. Each figure owns its client, so
// the client pointers that pawn() returns are good as long as the figure is.
class PawnClient : public battletest::battle_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        start_battle(arena_effects_port(), "p0");
        // The core takes ownership; the plain pointer kept in ui lets a test change the factors
        // and is valid until TearDown resets core->ui.
        auto ui_made = std::make_unique<PawnUi>();
        ui = ui_made.get();
        core->ui = std::move(ui_made);
        SetGameUiExists(true);
        GAchtungEnable(true);
        // The recent texts are shared by the whole process, so they are emptied here to keep a
        // warning from an earlier test out of this one's checks.
        GAchtungRecentTexts().clear();
    }
    void TearDown() override {
        SetGameUiExists(false);
        core->ui.reset();
        // The figures go through end_battle before the definitions are cleared, because the atoms
        // were created from plain pointers to those definitions.
        end_battle(figures_);
        definitions_.clear();
    }

    // A pawn on the cell with its definition; its block has one probe attack.
    client_pawn_c* pawn(const pawn_def_s& def, int cell_id, bool init = true) {
        // All three folders are made even when their lists are empty, since init ends in a fatal
        // error without "arena_params".
        auto definition = std::make_unique<servlib::storage_folder_c>("def");
        for (auto [name, list] : {std::pair{"scripts", &def.scripts}, std::pair{"main", &def.main},
                                  std::pair{"arena_params", &def.params}}) {
            auto* folder = new servlib::storage_folder_c(name);
            for (const auto& [k, v] : *list) folder->add(new servlib::storage_str_c(k, v));
            definition->add(folder);
        }
        atom_create_params_s p;
        // Numbers follow the count of figures held: the first pawn gets 100, the next 101. A
        // number comes up again once a figure has been popped from the list.
        p.uid = static_cast<std::uint32_t>(100 + figures_.size());
        p.definition = definition.get();
        auto figure = std::make_unique<pawn_figure_c>(p);
        // The client is built on the figure and then handed to it, so the plain pointer c is taken
        // before the move.
        auto client = std::make_unique<client_pawn_c>(figure.get());
        client_pawn_c* c = client.get();
        figure->set_client(std::move(client));
        figure->set_name(servlib::str_c("trap"));
        figure->set_location(arena.get());
        figure->flags |= ATOM_ON_BOARD;
        // An identity matrix whose elements 12 and 14 carry the x and z of the cell's centre;
        // element 13, the height, stays 0.
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        m[12] = cell(cell_id)->centre[0];
        m[14] = cell(cell_id)->centre[2];
        figure->set_transform_matrix(m);
        // The cell is linked by hand and does not own the atom. A test that destroys the figure
        // early has to clear this pointer as well.
        cell(cell_id)->atom = figure.get();
        if (init) c->init(definition.get());
        // Covers a pawn that still has no parameter block at this point, so the lines below can
        // rely on one.
        if (!c->logic_params) {
            c->owned_params = std::make_unique<arena_actor_logic_params_s>(c);
            c->logic_params = c->owned_params.get();
        }
        auto attack = std::make_unique<attacktest::probe_attack_c>(c, nullptr);
        attack->acts = true;
        // Whatever attacks the block had are dropped, so the probe is at index 0 and
        // current_attack 0 selects it. The count of 3 matters too: at 0 an ordinary attack is not
        // carried out.
        c->logic_params->attacks.clear();
        c->logic_params->attacks.push_back(std::move(attack));
        c->logic_params->current_attack = 0;
        c->logic_params->count = 3;
        data->units.push_back(c);
        figures_.push_back(std::move(figure));
        definitions_.push_back(std::move(definition));
        return c;
    }
    // The cast is unchecked and relies on pawn() having put the probe at index 0.
    attacktest::probe_attack_c* probe(client_pawn_c* c) {
        return static_cast<attacktest::probe_attack_c*>(c->logic_params->attacks[0].get());
    }
    pawn_figure_c* figure(client_pawn_c* c) { return static_cast<pawn_figure_c*>(c->atom); }
    // A failed ASSERT leaves just this helper: the test is marked as failed but its body runs on,
    // with the script's functions possibly undefined.
    void script(const std::string& source) {
        ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), source.c_str()), 0) << source;
    }

    PawnUi* ui = nullptr;
    std::vector<std::unique_ptr<pawn_figure_c>> figures_;
    std::vector<std::unique_ptr<servlib::storage_folder_c>> definitions_;
};

}  // namespace

// A hook that answers false stops the action, while one that raises an error is reported and the
// pawn acts all the same. The counter in Lua tells a hook that was not asked from one that agreed.
TEST_F(PawnClient, HooksDecideWhetherThePawnActsWithItsCurrentAttack) {
    script("calls = 0\n"
           "function says_yes() calls = calls + 1 return true end\n"
           "function says_no() calls = calls + 1 return false end\n"
           "function broken() calls = calls + 1 error('trap jammed') end\n");
    struct case_s {
        const char* what;
        std::vector<std::pair<const char*, const char*>> scripts;
        bool enemy;
        bool after_move;
        bool attack;
        std::int32_t count;
        bool deadonly;
        int executed;   // move commands that reached the attack
        int calls;      // hook calls
        bool warned;
    };
    const case_s cases[] = {
        {"no hooks", {}, false, false, true, 3, false, 1, 0, false},
        {"enemy, no hooks", {}, true, false, true, 3, false, 1, 0, false},
        {"no current attack", {}, false, false, false, 3, false, 0, 0, false},
        {"change attack says no", {{"pawn_change_attack", "says_no"}}, false, false, true, 3, false, 0, 1, false},
        {"change attack says yes", {{"pawn_change_attack", "says_yes"}}, false, false, true, 3, false, 1, 1, false},
        {"after move hook only after a move", {{"pl_aftermove", "says_no"}}, false, false, true, 3, false, 1, 0, false},
        {"after move says no", {{"pl_aftermove", "says_no"}}, false, true, true, 3, false, 0, 1, false},
        {"failing hook", {{"pawn_change_attack", "broken"}}, false, false, true, 3, false, 1, 1, true},
        {"count 0", {}, false, false, true, 0, false, 0, 0, false},
        {"count 0 with a deadonly attack", {}, false, false, true, 0, true, 1, 0, false},
    };
    int cell_id = 0;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the counter in the shared Lua state; otherwise the calls of earlier rows would
        // add up.
        script("calls = 0");
        GAchtungRecentTexts().clear();
        pawn_def_s def;
        def.scripts = c.scripts;
        if (c.enemy) def.params.emplace_back("isenemy", "1");
        // Each row takes a fresh cell and a fresh pawn, so the acted bit of one row cannot spare
        // the next its hook call.
        client_pawn_c* p = pawn(def, cell_id++);
        EXPECT_EQ(p->get_belligerent(), c.enemy ? 4u : 0u);
        // The block holds one attack, so index 5 is past the end and means there is no current
        // attack.
        if (!c.attack) p->logic_params->current_attack = 5;
        p->logic_params->count = c.count;
        if (c.deadonly) probe(p)->flags |= ATTACK_DEADONLY;
        lua_State* L = session->lua.GetLuaStateMachine();
        // The stack height is compared after the turn in every row, so a hook that leaves its
        // result or its error message behind is caught.
        const int height = lua_gettop(L);
        p->take_turn(c.after_move);
        EXPECT_EQ(lua_gettop(L), height);
        EXPECT_EQ(probe(p)->executed, c.executed);
        // The move command carries the pawn's own side: 4 for an enemy pawn, 0 for a plain one,
        // the same values get_belligerent gave above.
        if (c.executed != 0) EXPECT_EQ(probe(p)->last_params.side, c.enemy ? 4u : 0u);
        EXPECT_EQ(lua_int("calls"), c.calls);
        EXPECT_EQ(GAchtungRecentTexts().contains("LUA function execution failed: pawn_change_attack"), c.warned);
        // Once acted, the pawn acts again without asking until its turn ends.
        if (c.executed != 0 && c.calls != 0) {
            // Reached by the rows whose hook agreed or failed, with calls at 1. A second turn that
            // asked again would make it 2.
            p->take_turn(c.after_move);
            EXPECT_EQ(lua_int("calls"), c.calls);
            p->end_turn(false, false, true);
            EXPECT_EQ(p->flags & CLIENT_FLAG_ACTED, 0u);
        }
    }
}

// The rows show that "1" and "7" make an enemy while "0" and "x" do not, and that the must-die key
// takes "true", "enable" and "1" but not "maybe".
TEST_F(PawnClient, InitReadsTheEnemyAndMustDieBits) {
    const struct {
        const char* isenemy;
        const char* mustdie;
        bool enemy, must_die;
    } cases[] = {{"1", "true", true, true}, {"0", "enable", false, true}, {"x", "maybe", false, false},
                 {"7", "1", true, true}};
    int cell_id = 0;
    for (const auto& c : cases) {
        pawn_def_s def;
        def.params = {{"isenemy", c.isenemy}};
        def.main = {{"mustdieforwin", c.mustdie}};
        client_pawn_c* p = pawn(def, cell_id++);
        EXPECT_EQ((p->flags & CLIENT_FLAG_ENEMY) != 0, c.enemy) << c.isenemy;
        EXPECT_EQ((p->flags & CLIENT_FLAG_MUST_DIE) != 0, c.must_die) << c.mustdie;
        EXPECT_NE(p->flags & CLIENT_FLAG_PAWN, 0u);
    }
    // Without "arena_params" the definition is unusable.
    atom_create_params_s params;
    // Built by hand because pawn() adds the "arena_params" folder to every definition it makes.
    servlib::storage_folder_c bare("def");
    params.definition = &bare;
    pawn_figure_c lone(params);
    client_pawn_c client(&lone);
    fataltest::expect_fatal("no arena_params", [&] { client.init(&bare); }, "Folder not found");
}

TEST_F(PawnClient, TheFirstBossIsRaisedByTheDifficultyAndASecondStaysPlain) {
    ui->hp = 1.5f;
    ui->atk = 2.0f;
    client_pawn_c* boss = pawn({{}, {{"isboss", "1"}}, {}}, 0);
    // The bases are set before setup, which is where the factors are applied. 101 is odd on
    // purpose of the check: times 1.5 it gives a fraction, so rounding and truncation would
    // differ.
    boss->logic_params->params[PARAM_HEALTH].base = 101;
    boss->logic_params->params[PARAM_ATTACK].base = 10;
    boss->logic_params->add_modificator(PARAM_ATTACK, param_modificator_desc_s::from_value(3));
    boss->setup(data.get());
    EXPECT_EQ(data->boss, boss);
    EXPECT_NE(boss->flags & CLIENT_FLAG_BOSS, 0u);
    EXPECT_EQ(boss->get_belligerent(), 4u);
    EXPECT_EQ(boss->logic_params->params[PARAM_HEALTH].base, 151);  // 151.5 truncated
    EXPECT_EQ(boss->logic_params->top_health, 151);
    // The modificator is folded in before the factor. Scaling the base alone and adding 3
    // afterwards would give 23 instead of 26.
    EXPECT_EQ(boss->logic_params->params[PARAM_ATTACK].base, 26);  // (10 + 3) x 2

    client_pawn_c* second = pawn({{}, {{"isboss", "true"}}, {}}, 1);
    // The same 101 as the first boss had, with the factor still 1.5: a result of 101 shows that
    // setup skipped the scaling because the battle already had its boss.
    second->logic_params->params[PARAM_HEALTH].base = 101;
    second->setup(data.get());
    EXPECT_EQ(data->boss, boss);
    EXPECT_EQ(second->flags & CLIENT_FLAG_BOSS, 0u);
    EXPECT_EQ(second->logic_params->params[PARAM_HEALTH].base, 101);

    // Dropping the boss frees the battle for another.
    boss->drop_boss();
    // Both sides of the link have to go: the battle's pointer and the pawn's own bit.
    EXPECT_EQ(data->boss, nullptr);
    EXPECT_EQ(boss->flags & CLIENT_FLAG_BOSS, 0u);
}

TEST_F(PawnClient, BossCellHooksAnswerForTheBodyAndFailuresLeaveTheStacks) {
    script("function reach(cell, part) return part == 2 end\n"
           "function hit(cell, part) error('no') end\n");
    client_pawn_c* boss = pawn({{{"boss_attack_cell", "reach"}, {"cell_attack_boss", "hit"}}, {{"isboss", "1"}}, {}}, 0);
    chesscell_c* body = cell(1);
    // Stores part number 2 in the boss bits of the cell's properties. The hook receives it as its
    // second argument, so "reach" is true here and false for cell 2, where no part was set.
    body->props |= 2u << CELL_PROP_BOSS_SHIFT;
    // Not the boss yet: no.
    EXPECT_FALSE(boss->boss_attack_cell(nullptr, nullptr, body));
    boss->setup(data.get());
    lua_State* L = session->lua.GetLuaStateMachine();
    const int height = lua_gettop(L);
    EXPECT_TRUE(boss->boss_attack_cell(nullptr, nullptr, body));
    EXPECT_FALSE(boss->boss_attack_cell(nullptr, nullptr, cell(2)));
    // Both context depths are noted before the failing call, because an error in the script must
    // still unwind what was entered for it.
    const std::size_t logic_depth = session->lua.depth(lua_context_e::LOGIC);
    const std::size_t attack_depth = session->lua.depth(lua_context_e::ATTACK);
    // A failing hook means no here, unlike in take_turn, where the pawn goes on to act.
    EXPECT_FALSE(boss->cell_attack_boss(nullptr, nullptr, body));
    EXPECT_TRUE(GAchtungRecentTexts().contains("LUA function execution failed: cell_attack_boss"));
    EXPECT_EQ(lua_gettop(L), height);
    EXPECT_EQ(session->lua.depth(lua_context_e::LOGIC), logic_depth);
    EXPECT_EQ(session->lua.depth(lua_context_e::ATTACK), attack_depth);
}

// The messages queued on the logic server, "name>target" each.
std::vector<std::string> pawn_queued_messages() {
    // Reads the queue by saving it into a storage folder. The messages stay queued, so a second
    // call returns the earlier ones again; the death test relies on that.
    msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
    servlib::storage_folder_c queue("queue");
    pool.save_queue(pool.current(), queue);
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < queue.count(); ++i) {
        const auto& message = static_cast<const servlib::storage_folder_c&>(*queue.get(i));
        out.push_back(std::string(message.get_str("msg").c_str()) + ">" + message.get_str("tlu").c_str());
    }
    return out;
}

TEST_F(PawnClient, DeathWithAndWithoutADeadAnimation) {
    lu_storage_c registry;
    // The registry is local to the test and owns both units, while the pawns outlive it until
    // TearDown. Each pawn's unit pointer is therefore set back to null before the test ends.
    logic_unit_c* slow_unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "slow_lu"));
    logic_unit_c* fast_unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "fast_lu"));
    // Starts from an empty queue, since the checks below compare its whole content.
    ModuleLogicServer_c::instance()->clear_messages();

    // With "dead": dying, its cell freed, the end waits for the animation;
    // its unit is told.
    client_pawn_c* slow = pawn({{}, {{"mustdieforwin", "1"}}, {}}, 0);
    slow->unit = slow_unit;
    figure(slow)->has_dead = true;
    // True means that the death is still in progress; false, as for the pawn without the
    // animation, means that it is already finished.
    EXPECT_TRUE(slow->on_dead());
    EXPECT_NE(slow->flags & CLIENT_FLAG_DYING, 0u);
    EXPECT_EQ(slow->flags & CLIENT_FLAG_DEAD, 0u);
    EXPECT_EQ(cell(0)->atom, nullptr);
    EXPECT_EQ(pawn_queued_messages(), std::vector<std::string>{"ONDEAD>slow_lu"});
    slow->unit = nullptr;

    // Without: the end at once, a dead unit that skips its turns; nothing
    // is told.
    client_pawn_c* fast = pawn({{}, {{"mustdieforwin", "1"}}, {}}, 1);
    fast->unit = fast_unit;
    fast->logic_params->add_modificator(PARAM_ATTACK, param_modificator_desc_s::from_value(1));
    // A spell with its own modificator: both go with the death.
    servlib::block_par_c haste_definition;
    // The type "bonus" is what makes the spell count in bonus_spells, which has to return to 0
    // when death removes the spell.
    haste_definition.add_block(u"params")->set_par(u"type", u"bonus");
    item_builder_c haste("haste", &haste_definition);
    fast->logic_params->add_spell(&haste, 3, 0);
    param_modificator_desc_s haste_speed = param_modificator_desc_s::from_value(2);
    // The name begins with the spell's own name, "haste", and this modificator is expected to go
    // along with the spell.
    haste_speed.set_name("haste@par@speed");
    fast->logic_params->add_modificator(PARAM_SPEED, haste_speed);
    const std::int32_t speed_with_haste = fast->logic_params->params[PARAM_SPEED].effective();
    ASSERT_EQ(fast->logic_params->spells.size(), 1u);
    ASSERT_TRUE(fast->logic_params->has_modificator("haste@par@speed"));
    ASSERT_EQ(fast->bonus_spells, 1);
    EXPECT_FALSE(fast->on_dead());
    EXPECT_TRUE(fast->logic_params->spells.empty());
    EXPECT_FALSE(fast->logic_params->has_modificator("haste@par@speed"));
    // Compared with the value before the death less the 2 that haste gave, so the check holds
    // whatever the pawn's base speed is.
    EXPECT_EQ(fast->logic_params->params[PARAM_SPEED].effective(), speed_with_haste - 2);
    EXPECT_EQ(fast->bonus_spells, 0);
    // Still the one message from the first pawn, although this pawn had a unit too.
    EXPECT_EQ(pawn_queued_messages(), std::vector<std::string>{"ONDEAD>slow_lu"});
    fast->unit = nullptr;
    ModuleLogicServer_c::instance()->clear_messages();
    EXPECT_EQ(fast->flags & CLIENT_FLAG_DYING, 0u);
    EXPECT_NE(fast->flags & CLIENT_FLAG_DEAD, 0u);
    EXPECT_EQ(fast->flags & CLIENT_FLAG_MUST_DIE, 0u);
    EXPECT_EQ(fast->logic_params->params[PARAM_SKIPMOVE].base, -100);
    EXPECT_EQ(fast->logic_params->unit_flags & UNIT_FLAG_TAKEDMG, 0u);
    ASSERT_NE(fast->brains, nullptr);
    // The dead brain is expected at the head of the list, so it is the first one found there.
    EXPECT_EQ(fast->brains->type, static_cast<std::uint32_t>(BRAIN_ARENA_DEAD));

    // "realdeath": the atom leaves the location; nothing of it is touched
    // after (the location frees it).
    client_pawn_c* gone = pawn({{}, {}, {}}, 2);
    gone->logic_params->unit_flags |= UNIT_FLAG_REALDEATH;
    pawn_figure_c* atom = figure(gone);
    // The pawn was added last, so this removes its plain pointer before die() takes the atom off
    // the board.
    data->units.pop_back();
    gone->die();
    EXPECT_NE(atom->flags & ATOM_REMOVED, 0u);
    EXPECT_EQ(atom->location(), nullptr);
    // release() gives up ownership without deleting; popping an owning pointer would free the atom
    // here and flush_dead_atoms would then free it a second time.
    figures_.back().release();  // the location's to free now
    figures_.pop_back();
    arena->flush_dead_atoms();
}

// A pawn that must die for the win and was the last enemy decides the
// battle when it dies, whether it stays as a dead unit or leaves the board;
// while another such pawn stands, or while its dying animation plays,
// nothing is decided.
TEST_F(PawnClient, TheDeathOfTheLastEnemyPawnEndsTheBattle) {
    struct case_s {
        const char* what;
        bool dead_animation;
        bool realdeath;
        bool second_enemy;
        bool over;
    };
    const case_s cases[] = {
        {"stays as a dead unit", false, false, false, true},
        {"leaves the board", false, true, false, true},
        {"another enemy pawn stands", false, false, true, false},
        {"the dying animation plays first", true, false, false, false},
    };
    int next_cell = 0;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        // The screen state, the outcome and the unit list outlast a row. Without these resets a
        // victory from one row, or its pawns, would count in the next.
        arena_screen_state() = arena_screen_state_s{};
        data->battle_over = 0;
        data->outcome = ARENA_OUTCOME_UNDECIDED;
        data->units.clear();
        // A stack of the player's side stands.
        atom_create_params_s params;
        // Numbers from 900 up keep the stack apart from the pawns, which count from 100.
        params.uid = 900 + static_cast<std::uint32_t>(next_cell);
        auto friend_atom = std::make_unique<pawn_figure_c>(params);
        friend_atom->set_kind(CELL_ATOM_CHESSPIECE);
        auto friend_client = std::make_unique<client_chesspiece_c>(friend_atom.get());
        client_chesspiece_c* knight = friend_client.get();
        friend_atom->set_client(std::move(friend_client));
        knight->set_belligerent(1);
        knight->owned_params = std::make_unique<arena_actor_logic_params_s>(knight);
        knight->logic_params = knight->owned_params.get();
        // The pawns and this stack get a top health above 0 so that they count as standing.
        knight->logic_params->top_health = 10;
        data->units.push_back(knight);
        figures_.push_back(std::move(friend_atom));

        client_pawn_c* last = pawn({{}, {{"mustdieforwin", "1"}}, {}}, next_cell++);
        last->logic_params->top_health = 10;
        figure(last)->has_dead = c.dead_animation;
        if (c.realdeath) last->logic_params->unit_flags |= UNIT_FLAG_REALDEATH;
        if (c.second_enemy) pawn({{}, {{"mustdieforwin", "1"}}, {}}, next_cell++)->logic_params->top_health = 10;
        // Confirms the starting point: without it, a row could pass because the pawn was not
        // counted as an enemy at all.
        ASSERT_EQ(data->count_enemies(), c.second_enemy ? 2 : 1);
        if (c.realdeath) {
            // The location frees the atom once it has left.
            ASSERT_EQ(figures_.back().get(), figure(last));
            figures_.back().release();
            figures_.pop_back();
        }
        // With the animation on_dead answers true and the battle stays undecided, though no other
        // enemy is left; the decision belongs to the end of the dying.
        EXPECT_EQ(last->on_dead(), c.dead_animation);
        EXPECT_EQ(data->battle_over, c.over ? 1 : 0);
        EXPECT_EQ(data->outcome, c.over ? ARENA_OUTCOME_VICTORY : ARENA_OUTCOME_UNDECIDED);
        if (c.realdeath) arena->flush_dead_atoms();
        // Drops the timers a row may have left so that they do not reach the next one.
        core->log_timers.clear();
    }
    arena_screen_state() = arena_screen_state_s{};
}

TEST_F(PawnClient, ARunSequenceEventGivesTheUnitOneSequenceBrain) {
    client_pawn_c* trap = pawn({{}, {}, {}}, 0);
    auto count_sequence_brains = [&] {
        // Walks the pawn's brains along their next pointers and counts those of the sequence type,
        // so a second one anywhere in the list would show.
        int n = 0;
        for (brain_c* b = trap->brains; b != nullptr; b = b->next) n += b->type == BRAIN_RUN_ANIM_SEQ;
        return n;
    };
    auto first = std::make_unique<anim_sequence_s>();
    // The events here are locals executed directly, without the arena's queue, so nothing else
    // runs between the steps.
    move_event_run_sequence_s one(0.0f, trap, std::move(first));
    one.execute(arena.get());
    ASSERT_EQ(count_sequence_brains(), 1);
    auto second = std::make_unique<anim_sequence_s>();
    // The address is noted before the move; comparing it later proves that the brain runs the new
    // sequence and not the old one.
    const anim_sequence_s* second_seen = second.get();
    move_event_run_sequence_s two(0.0f, trap, std::move(second));
    two.execute(arena.get());
    EXPECT_EQ(count_sequence_brains(), 1);  // the running one was replaced
    EXPECT_EQ(static_cast<brain_run_anim_seq_c*>(trap->brains)->sequence(), second_seen);

    // No sequence: reported, nothing changes.
    DAchtungRecentTexts().clear();
    // This report goes to a different text list from the one SetUp empties, which is why it is
    // cleared just above.
    move_event_run_sequence_s empty(0.0f, trap, nullptr);
    empty.execute(arena.get());
    EXPECT_TRUE(DAchtungRecentTexts().contains("something bad!"));
    EXPECT_EQ(static_cast<brain_run_anim_seq_c*>(trap->brains)->sequence(), second_seen);

    // An atom of another kind drops its sequence.
    client_pawn_c* box = pawn({{}, {}, {}}, 1);
    figure(box)->set_kind(4);
    move_event_run_sequence_s dropped(0.0f, box, std::make_unique<anim_sequence_s>());
    dropped.execute(arena.get());
    // The event let go of its sequence even though no brain took it.
    EXPECT_EQ(dropped.sequence, nullptr);
    EXPECT_EQ(box->brains, nullptr);

    // The unit gone before the event runs: nothing happens (held weakly).
    client_pawn_c* doomed = pawn({{}, {}, {}}, 2);
    move_event_run_sequence_s late(0.0f, doomed, std::make_unique<anim_sequence_s>());
    // The pawn is taken out by hand, from the unit list, the cell and the location, before its
    // figure is destroyed, so none of them keeps a pointer to it.
    data->units.pop_back();
    cell(2)->atom = nullptr;
    figures_.back()->set_location(nullptr);
    figures_.pop_back();  // the atom and its client are destroyed
    late.execute(arena.get());
    // The sequence is still in the event, unlike in the case of the other atom kind: the event
    // stopped before touching it.
    EXPECT_NE(late.sequence, nullptr);
}

// The pawn atom's trap entries, through the installed arena port: the trap
// test asks its script about the unit stepping on the cell (a failed or
// missing script refuses); the trap runs its script without arguments and
// answers when the events it recorded end. The Lua stack is as before.
TEST_F(PawnClient, TrapScriptsRunThroughTheArenaPort) {
    // The trap test returns the global trap_ok, read at the time of the call, so each row sets its
    // answer from C++. It also notes in "seen" whether it was given a unit.
    script("function can_trap(u) seen = (u ~= nil) and 1 or 0 return trap_ok end\n"
           "function bad_can(u) error('no') end\n"
           "function springs(...) sprung = (sprung or 0) + 1 args = select('#', ...) return true end\n");
    client_pawn_c* trap = pawn({}, 0);
    client_pawn_c* mover = pawn({}, 1);
    lua_State* L = session->lua.GetLuaStateMachine();
    const int height = lua_gettop(L);
    struct case_s {
        const char* function;
        bool trap_ok;
        bool answer;
    } cases[] = {{"can_trap", true, true}, {"can_trap", false, false}, {"bad_can", true, false}, {"absent", true, false}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.function);
        lua_pushboolean(L, c.trap_ok ? 1 : 0);
        lua_setglobal(L, "trap_ok");
        // "absent" names a function that no script defines; it refuses just as the failing one
        // does, even with trap_ok true.
        EXPECT_EQ(arena_port().call_unit_predicate(arena.get(), c.function, mover), c.answer);
        EXPECT_EQ(lua_gettop(L), height);
    }
    EXPECT_EQ(lua_int("seen"), 1);
    // The trap: nothing struck, so its events end at once.
    EXPECT_EQ(arena_port().run_trap_script(arena.get(), trap, "springs"), 0.0f);
    EXPECT_EQ(lua_int("sprung"), 1);
    // select('#', ...) counts nil arguments too, so 0 means that nothing at all was passed.
    EXPECT_EQ(lua_int("args"), 0);
    EXPECT_EQ(lua_gettop(L), height);
    // Not a pawn: fatal.
    client_c plain;
    fataltest::expect_fatal("not a pawn", [&] { arena_port().run_trap_script(arena.get(), &plain, "springs"); });
}

// After an action, a trap pawn with an after-move hook lying on a cell is
// queued to act when an arena unit stands on that cell and its trap test
// takes the unit; a dying one always is.
TEST_F(PawnClient, ATrapWhoseCellANewcomerHoldsActsAfterTheAction) {
    script("function takes(u) return trap_ok end\n"
           "function after() return true end\n");
    // The hook and the trap test side by side in the definition's scripts.
    servlib::storage_folder_c definition("spikes");
    auto* hooks = new servlib::storage_folder_c("scripts");
    hooks->add(new servlib::storage_str_c("pl_aftermove", "after"));
    hooks->add(new servlib::storage_str_c("pl_can_trap", "takes"));
    definition.add(hooks);
    definition.add(new servlib::storage_folder_c("main"));
    auto* params = new servlib::storage_folder_c("arena_params");
    params->add(new servlib::storage_str_c("hitpoint", "1"));
    definition.add(params);
    atom_create_params_s p;
    p.uid = 90;
    p.definition = &definition;
    // A real pawn atom, not the test figure: it makes its own client, and the after-move bit is
    // already set before init is called.
    auto spikes = std::make_unique<atom_pawn_c>(p);
    auto* trap = dynamic_cast<client_pawn_c*>(spikes->client());
    ASSERT_NE(trap, nullptr);
    // Checked first because without this bit the rows below would say nothing about the trap test.
    ASSERT_NE(trap->flags & CLIENT_FLAG_AFTERMOVE, 0u);
    trap->init(&definition);
    spikes->set_location(arena.get());
    data->units.push_back(trap);
    client_pawn_c* walker = pawn({}, 9);
    const auto queued = [&] {
        return std::find(data->action_queue.begin(), data->action_queue.end(), trap) != data->action_queue.end();
    };
    lua_State* L = session->lua.GetLuaStateMachine();
    struct case_s {
        const char* what;
        bool laid;         // the trap lies on the walker's cell
        bool stands;       // the walker stands there
        bool trap_ok;      // the trap test's answer
        std::int32_t top;  // the trap's top health
        bool acts;
    } cases[] = {
        {"sprung", true, true, true, 1, true},
        {"refused by its test", true, true, false, 1, false},
        {"nobody on the cell", true, false, true, 1, false},
        {"not laid", false, true, true, 1, false},
        {"dying, laid nowhere", false, false, false, 0, true},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        data->action_queue.clear();
        // The trap and the walker are separate links of the cell, so a row can set either one
        // without the other.
        cell(9)->trap = c.laid ? spikes.get() : nullptr;
        cell(9)->atom = c.stands ? walker->atom : nullptr;
        // Top health 0 makes the trap a dying one. That row leaves it off the board and has its
        // test refuse, and it is queued all the same.
        trap->logic_params->top_health = c.top;
        lua_pushboolean(L, c.trap_ok ? 1 : 0);
        lua_setglobal(L, "trap_ok");
        data->after_action();
        EXPECT_EQ(queued(), c.acts);
        // Once queued, it is not queued again.
        data->after_action();
        EXPECT_EQ(std::count(data->action_queue.begin(), data->action_queue.end(), trap), c.acts ? 1 : 0);
    }
    data->action_queue.clear();
    cell(9)->trap = nullptr;
    // The trap's atom is local and is destroyed before TearDown runs, so the unit list, the cell
    // and the location must let go of it here.
    std::erase(data->units, trap);
    spikes->set_location(nullptr);
}

namespace {

// Pawn hooks and the pawn atom's trap scripts are read from one place: the
// "scripts" folder beside "main" in the definition; a "scripts" folder
// inside "main" names nothing.
TEST_F(PawnClient, HooksAndTrapScriptsAreReadFromTheDefinitionsScriptsFolder) {
    // Both rounds use the same keys and differ just in which folder holds "scripts", so the place
    // alone decides the result.
    for (const bool under_main : {false, true}) {
        SCOPED_TRACE(under_main ? "under main" : "beside main");
        servlib::storage_folder_c definition("spikes");
        auto* main = new servlib::storage_folder_c("main");
        definition.add(main);
        auto* scripts = new servlib::storage_folder_c("scripts");
        scripts->add(new servlib::storage_str_c("pl_aftermove", "after"));
        scripts->add(new servlib::storage_str_c("pl_trap", "spring"));
        (under_main ? main : &definition)->add(scripts);
        atom_create_params_s p;
        p.definition = &definition;
        atom_pawn_c spikes(p);
        // A script that is not found reads as an empty name, not as an error.
        EXPECT_STREQ(spikes.script_name("pl_trap").c_str(), under_main ? "" : "spring");
        auto* pawn = dynamic_cast<client_pawn_c*>(spikes.client());
        ASSERT_NE(pawn, nullptr);
        // init is not called here: the bit comes from building the atom with its definition.
        EXPECT_EQ((pawn->flags & CLIENT_FLAG_AFTERMOVE) != 0, !under_main);
    }
}

}  // namespace
