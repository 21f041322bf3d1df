// The battle screen's rule-side record on a small battle: the pending
// code's precedence, the logic events it sends to the turn driver, the
// damage tally of an action and the spirits' rest counts at a round start.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/battle_fixture.h"

namespace {

// Records the logic events the battle's turn driver receives.
class event_port_c final : public arena_port_c {
public:
    // Nothing is forwarded or answered here, so an event leaves only its code behind and the tests
    // can compare exactly what was sent.
    void drive_turn(location_data_c* battle_data, std::int32_t code) override {
        (void)battle_data;
        codes.push_back(code);
    }
    // Codes pile up in sending order and are not cleared between the steps of a test, so each
    // expectation lists the whole history so far.
    std::vector<std::int32_t> codes;
};

// A battle of four one-attack units. Only the knight and the orc are queued, with the knight in
// front, so his attack is the one an ordinary action uses; the spirit and the pet stand on no cell
// and act only through the screen state.
class ScreenState : public battletest::battle_test_c {
protected:
    void SetUp() override {
        battle_test_c::SetUp();
        start_battle(port, "screen0");
        // The state is one object shared by the tests, so it is reset before each test as well as
        // after it; flags or pointers left by an earlier test would otherwise change the
        // precedence under test.
        arena_screen_state() = arena_screen_state_s{};
        knight = unit(1, 0);
        orc = unit(4, 7);
        spirit = unit(1, -1);
        pet = unit(1, -1);
        data->pet = pet;
        data->round_queue = {knight, orc};
    }
    // The order matters: the state, the queue and the unit list hold plain pointers to the
    // clients, and the clients point into the blocks. The holders are emptied first, so nothing is
    // left in them to follow once the blocks are freed.
    void TearDown() override {
        arena_screen_state() = arena_screen_state_s{};
        data->round_queue.clear();
        data->units.clear();
        blocks.clear();
        end_battle(owned);
    }
    // A chess piece of the side with one attack (standing on the cell unless
    // it is negative).
    client_arena_actor_c* unit(std::uint32_t side, int cell_id) {
        // The cast result is used unchecked, so this relies on a chess piece atom having a
        // client_arena_actor_c as its client.
        atom_c* atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, side);
        auto* client = dynamic_cast<client_arena_actor_c*>(atom->client());
        auto block = std::make_unique<arena_actor_logic_params_s>(client);
        block->attacks.push_back(std::make_unique<attacktest::probe_attack_c>(client, nullptr));
        block->current_attack = 0;
        // The client gets a plain pointer while the block itself moves into the fixture's list
        // below. Moving the unique_ptr leaves the block at the same address, so the pointer stays
        // valid until the blocks are cleared.
        client->logic_params = block.get();
        blocks.push_back(std::move(block));
        if (cell_id >= 0) cell(cell_id)->atom = atom;
        data->units.push_back(client);
        return client;
    }
    // Takes index 0 rather than current_attack, so an expectation does not depend on the selection
    // being tested.
    aa_attack_c* attack_of(client_arena_actor_c* u) { return u->logic_params->attacks[0].get(); }

    event_port_c port;
    // Owns what every client's logic_params points to; it must outlive any use of the units.
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    std::vector<std::unique_ptr<atom_c>> owned;
    client_arena_actor_c* knight = nullptr;
    client_arena_actor_c* orc = nullptr;
    client_arena_actor_c* spirit = nullptr;
    client_arena_actor_c* pet = nullptr;
};

// Most rows set a winner together with something it must outrank, such as wait with end move,
// where wait wins. The last row sets none of them and falls through to the ordinary unit action.
TEST_F(ScreenState, PendingCodeFollowsItsPrecedence) {
    struct case_s {
        const char* name;
        bool spirit;
        std::uint32_t flags;
        std::int32_t code;
        // Zero in every row: taking the action drops the wait and end-move bits even when a higher
        // choice won, so an outranked wait cannot surface on a later turn.
        std::uint32_t left;  // of the wait and end-move bits
    };
    const case_s cases[] = {
        {"spirit before the spell mode", true, ARENA_SCREEN_SPELL_MODE, ARENA_ACTION_SPIRIT, 0},
        {"spell mode", false, ARENA_SCREEN_SPELL_MODE | ARENA_SCREEN_WAIT, ARENA_ACTION_SPELL, 0},
        {"pet mode", false, ARENA_SCREEN_PET_MODE | ARENA_SCREEN_END_MOVE, ARENA_ACTION_PET, 0},
        {"wait", false, ARENA_SCREEN_WAIT | ARENA_SCREEN_END_MOVE, ARENA_ACTION_WAIT, 0},
        {"end move", false, ARENA_SCREEN_END_MOVE, ARENA_ACTION_DEFEND, 0},
        {"move or attack", false, 0, ARENA_ACTION_UNIT, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        arena_screen_state_s& state = arena_screen_state();
        state = arena_screen_state_s{};
        hero_spell_s spell;
        // The spell mode needs an attack behind it, because a committed action whose attack is
        // null yields ARENA_ACTION_NONE instead of a code.
        spell.attack = std::make_unique<attacktest::probe_attack_c>(nullptr, nullptr);
        state.hud_attacks.push_back(std::move(spell));
        state.hud_attack_index = 0;
        state.spirit_action = c.spirit ? spirit : nullptr;
        state.flags = c.flags | ARENA_SCREEN_ACTION_PENDING;
        state.pending_action = attack_selection_s(cell(7), 3);
        attack_selection_s out;
        EXPECT_EQ(state.take_pending_action(data.get(), out), c.code);
        EXPECT_EQ(state.flags & (ARENA_SCREEN_WAIT | ARENA_SCREEN_END_MOVE), c.left);
        EXPECT_EQ(state.flags & ARENA_SCREEN_ACTION_PENDING, 0u);
        EXPECT_EQ(out.cells[0], cell(7));
        EXPECT_EQ(out.direction, 3);
        EXPECT_EQ(state.take_pending_action(data.get(), out), ARENA_ACTION_NONE);  // taken once
    }
}

// Each step adds a stronger source and leaves the weaker ones set, so the checks climb the
// ranking: the queued unit, the hero spell, the spirit, the pet and, above them all, the special
// spell.
TEST_F(ScreenState, TheAttackOfTheActionFollowsTheModes) {
    arena_screen_state_s& state = arena_screen_state();
    EXPECT_EQ(state.get_action_attack(data.get()), attack_of(knight));
    hero_spell_s spell;
    spell.attack = std::make_unique<attacktest::probe_attack_c>(nullptr, nullptr);
    // Taken before the spell moves into the list; the attack object keeps its address, so the
    // pointer can still be compared afterwards.
    aa_attack_c* spell_attack = spell.attack.get();
    state.hud_attacks.push_back(std::move(spell));
    state.hud_attack_index = 0;
    state.flags |= ARENA_SCREEN_SPELL_MODE;
    EXPECT_EQ(state.get_action_attack(data.get()), spell_attack);
    // The list holds one spell, so index 3 selects nothing. The answer is null and does not fall
    // back to the knight's attack while the spell mode is on.
    state.hud_attack_index = 3;  // out of the list
    EXPECT_EQ(state.get_action_attack(data.get()), nullptr);
    state.spirit_action = spirit;
    EXPECT_EQ(state.get_action_attack(data.get()), attack_of(spirit));
    state.flags |= ARENA_SCREEN_PET_MODE;
    EXPECT_EQ(state.get_action_attack(data.get()), attack_of(pet));
    state.special_spell = std::make_unique<attacktest::probe_attack_c>(nullptr, nullptr);
    EXPECT_EQ(state.get_action_attack(data.get()), state.special_spell.get());
}

TEST_F(ScreenState, ACommitWithoutAnAttackIsReportedAndStaysCommitted) {
    knight->logic_params->current_attack = 5;  // past the list
    arena_screen_state_s& state = arena_screen_state();
    state.flags = ARENA_SCREEN_ACTION_PENDING;
    // The recent texts outlive a single test, so an older message could otherwise satisfy the
    // check below.
    DAchtungRecentTexts().clear();
    attack_selection_s out;
    EXPECT_EQ(state.take_pending_action(data.get(), out), ARENA_ACTION_NONE);
    EXPECT_TRUE(DAchtungRecentTexts().contains("current attack NULL when move ready"));
    EXPECT_NE(state.flags & ARENA_SCREEN_ACTION_PENDING, 0u);
}

TEST_F(ScreenState, LogicEventsLeaveTheModes) {
    arena_screen_state_s& state = arena_screen_state();
    // Nothing to leave: no event.
    EXPECT_FALSE(state.send_logic_event(data.get()));
    state.cancel_special_action(data.get());
    EXPECT_TRUE(port.codes.empty());
    // The special spell reports to the battle and keeps the spell mode.
    state.special_spell = std::make_unique<attacktest::probe_attack_c>(nullptr, nullptr);
    state.flags |= ARENA_SCREEN_SPELL_MODE;
    data->available_cells.push_back(cell(3));
    // False although code 4 was sent: the result is true below only when the spell mode was really
    // left, so it can't be read as "an event was sent".
    EXPECT_FALSE(state.send_logic_event(data.get()));
    EXPECT_EQ(port.codes, std::vector<std::int32_t>{4});
    EXPECT_NE(state.flags & ARENA_SCREEN_SPELL_MODE, 0u);
    EXPECT_TRUE(data->available_cells.empty());
    // The spell mode is left with code 5.
    state.special_spell.reset();
    EXPECT_TRUE(state.send_logic_event(data.get()));
    EXPECT_EQ(port.codes, (std::vector<std::int32_t>{4, 5}));
    EXPECT_EQ(state.flags & ARENA_SCREEN_SPELL_MODE, 0u);
    // A pet action is cancelled with code 5, the spirit is only forgotten.
    state.flags |= ARENA_SCREEN_PET_MODE;
    state.spirit_action = spirit;
    state.cancel_special_action(data.get());
    // Only one more 5 for both cancellations: it comes from the pet mode, and dropping the spirit
    // sends nothing.
    EXPECT_EQ(port.codes, (std::vector<std::int32_t>{4, 5, 5}));
    EXPECT_EQ(state.flags & ARENA_SCREEN_PET_MODE, 0u);
    EXPECT_EQ(state.spirit_action, nullptr);
    EXPECT_NE(spirit->logic_params, nullptr);  // not deleted
}

// Records are keyed by client and kind together: the orc's 5 and 7 of kind 0 become one record of
// 12, while his 2 of kind 1 opens a second one.
TEST_F(ScreenState, DamageOfOneClientAndKindIsSummedInOneRecord) {
    arena_screen_state_s& state = arena_screen_state();
    state.add_damage(orc, 5, 0, false);
    state.add_damage(orc, 7, 0, false);
    state.add_damage(orc, 2, 1, false);
    state.add_damage(knight, 9, 1, true);  // overlays hidden: not counted
    ASSERT_EQ(state.damage_tally.size(), 2u);
    EXPECT_EQ(state.damage_tally[0].client.target, orc);
    EXPECT_EQ(state.damage_tally[0].amount, 12);
    EXPECT_EQ(state.damage_tally[1].amount, 2);
    EXPECT_EQ(state.damage_tally[1].kind, 1);
    state.damage_tally_clear();
    EXPECT_TRUE(state.damage_tally.empty());
    // A record lets go of a client that dies.
    {
        auto gone = std::make_unique<client_chesspiece_c>(nullptr);
        state.add_damage(gone.get(), 3, 0, false);
    }
    // The record itself stays when its client is destroyed and only the target turns null, so a
    // reader of the tally has to check the target first.
    ASSERT_EQ(state.damage_tally.size(), 1u);
    EXPECT_EQ(state.damage_tally[0].client.target, nullptr);
}

// The bear goes from 2 to 1 and stays listed. The owl goes from 1 to 0 and its item is removed, so
// spirit_rest must answer 0 for a name that is not in the list.
TEST_F(ScreenState, ARoundStartCountsTheSpiritsRestDown) {
    arena_screen_state_s& state = arena_screen_state();
    state.countdowns->add(new servlib::storage_int_c("bear", 2));
    state.countdowns->add(new servlib::storage_int_c("owl", 1));
    state.casket_blocked = 1;
    EXPECT_FALSE(state.can_use_casket(data.get()));
    state.on_round_start();
    EXPECT_EQ(state.spirit_rest("bear"), 1);
    EXPECT_EQ(state.spirit_rest("owl"), 0);
    EXPECT_EQ(state.countdowns->find_item("owl"), nullptr);
    EXPECT_EQ(state.casket_blocked, 0);
    EXPECT_TRUE(state.can_use_casket(data.get()));
    // The casket counter is already 0 here, so the boss flag alone is what refuses the casket.
    data->flags |= location_arena_data_c::kBossFlag;
    EXPECT_FALSE(state.can_use_casket(data.get()));
}

}  // namespace

namespace {

// Records the statistics counters the battle's steps set.
class stat_ui_c final : public game_ui_port_c {
public:
    void stat_set(const char* name, std::int32_t value) override {
        // Kept as "name=value" in call order and compared as a whole list, so an extra, missing or
        // reordered counter fails the case.
        set.push_back(std::string(name) + "=" + std::to_string(value));
    }
    std::vector<std::string> set;
};

}  // namespace

// The human side's step with a committed hero spell, spirit ability or pet
// action: the chosen attack acts on the committed target for side 1, and
// the step's statistics counters are cleared.
TEST_F(ScreenState, TheHumanStepRunsTheCommittedSpellSpiritOrPetAction) {
    auto made = std::make_unique<stat_ui_c>();
    stat_ui_c* ui = made.get();
    // The core takes ownership, so the plain pointer above is good only until core->ui is reset at
    // the end. The port is installed before the UI is announced, and withdrawn in the opposite
    // order.
    core->ui = std::move(made);
    SetGameUiExists(true);
    struct case_s {
        const char* name;
        std::uint32_t flags;
        bool spirit;
        int acting;  // 0 the spell, 1 the spirit's attack, 2 the pet's attack
        // The spirit row expects no counters even though its spell mode flag is on: the spirit
        // outranks the spell, so the spell's two counters must stay untouched.
        std::vector<std::string> stats;
    } cases[] = {
        {"spell", ARENA_SCREEN_SPELL_MODE, false, 0, {"ma_mage_commander_can_add=0", "ma_almost_sacred_can_add=0"}},
        {"spirit", ARENA_SCREEN_SPELL_MODE, true, 1, {}},
        {"pet", ARENA_SCREEN_PET_MODE, false, 2, {"ma_true_warrior_can_add=0"}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        arena_screen_state_s& state = arena_screen_state();
        // This also destroys the previous case's spell, so pointers to a spell attack are valid
        // only within one pass of the loop.
        state = arena_screen_state_s{};
        hero_spell_s spell;
        spell.attack = std::make_unique<attacktest::probe_attack_c>(nullptr, nullptr);
        auto* spell_attack = static_cast<attacktest::probe_attack_c*>(spell.attack.get());
        spell_attack->acts = true;
        spell_attack->log_label = u"null";  // a test attack, no spell to name in the log
        state.hud_attacks.push_back(std::move(spell));
        state.hud_attack_index = 0;
        state.spirit_action = c.spirit ? spirit : nullptr;
        state.flags = c.flags | ARENA_SCREEN_ACTION_PENDING;
        state.pending_action = attack_selection_s(cell(7), 2);
        attacktest::probe_attack_c* acting[] = {spell_attack, static_cast<attacktest::probe_attack_c*>(attack_of(spirit)),
                                                static_cast<attacktest::probe_attack_c*>(attack_of(pet))};
        // The spirit's and the pet's attacks live through all the cases and keep their counts, so
        // the check compares differences: exactly one for the chosen attack and none for the other
        // two.
        const int before[] = {acting[0]->executed, acting[1]->executed, acting[2]->executed};
        ui->set.clear();
        // Refilled for every case, so the knight is at the front whatever the previous step did to
        // the queue.
        data->round_queue = {knight, orc};
        knight->logic_params->top_health = 5;  // a living stack's turn
        knight->logic_params->params[PARAM_AUTOFIGHT].base = 0;  // played by the human side
        data->get_belligerent(1)->step(0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(acting[i]->executed - before[i], i == c.acting ? 1 : 0) << i;
        const attack_execute_params_s& params = acting[c.acting]->last_params;
        EXPECT_EQ(params.side, 1u);
        EXPECT_EQ(params.selection.cells[0], cell(7));
        EXPECT_EQ(params.selection.direction, 2);
        EXPECT_EQ(ui->set, c.stats);
    }
    SetGameUiExists(false);
    core->ui.reset();
}
