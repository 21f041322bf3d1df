/*
 * Walks the battle data through its turn history: a snapshot writes the queues and the listed
 * units' state into a ring of records, and a step moves the head one record back or forward and
 * restores what it finds there. The fixture starts the battle in developer mode, which the records
 * need, and puts pieces with hand-made parameter blocks on cells. The tests then change queues and
 * units directly, snapshot after each change and compare what a step brings back. The others cover
 * state close to it: a unit rejoining the battle, target cells, queue debug lines and the fade of
 * a piece.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/screen_info.h"
#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/battle_fixture.h"

namespace {

// Every "arenaselect" entry exists, so cells keep their highlights.
class HistoryPort final : public arena_port_c {
public:
    bool get_arenaselect_entry(const char* name, servlib::str_c& effect, float& height) override {
        effect = servlib::str_c(name);
        height = 0.0f;
        return true;
    }
    // Handles are the running numbers 1, 2, 3 and so on cast to pointers: distinct and non-null,
    // which is what highlighted() looks for. They point at nothing and must not be dereferenced.
    void* spawn_scene_fx(const char*, const float*, bool, bool) override {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(++next));
    }
    void stop_scene_fx(void*) override {}
    int next = 0;
};

// Chess pieces standing on a 4 x 6 board in a battle of sides 1 and 4.
class TurnHistory : public battletest::battle_test_c {
protected:
    // Calls the board fixture's SetUp directly and starts the battle here, so that it runs with
    // this class's port. The recent messages are emptied so that a text found later comes from the
    // test itself.
    void SetUp() override {
        board_test_c::SetUp();
        start_battle(port, "h0");
        arena_screen_state() = arena_screen_state_s{};
        DAchtungRecentTexts().clear();
        set_developer_mode(true);
    }
    // The atoms go before the blocks, because their clients hold plain pointers into blocks_. By
    // the time end_battle gets the list it is empty.
    void TearDown() override {
        set_developer_mode(false);
        arena_screen_state() = arena_screen_state_s{};
        for (auto& a : atoms_) a->set_location(nullptr);
        atoms_.clear();
        blocks_.clear();
        end_battle(atoms_);
    }

    // A piece of the side on the cell, listed in the battle unless told.
    client_chesspiece_c* piece(std::uint32_t uid, std::uint32_t side, int cell_id, bool listed = true) {
        atom_create_params_s p;
        p.uid = uid;
        auto atom = std::make_unique<worldtest::test_atom_c>(p, CELL_ATOM_CHESSPIECE);
        auto client = std::make_unique<client_chesspiece_c>(atom.get());
        // The atom takes the client over on the next line; this plain pointer stays valid as long
        // as atoms_ holds the atom.
        client_chesspiece_c* c = client.get();
        atom->set_client(std::move(client));
        atom->set_name(servlib::str_c(("u" + std::to_string(uid)).c_str()));
        atom->set_location(arena.get());
        c->set_belligerent(side);
        auto block = std::make_unique<arena_actor_logic_params_s>(c);
        for (std::int32_t i : {PARAM_SKIPMOVE, PARAM_AUTOFIGHT, PARAM_DISSPEC}) block->params[i].base = 0;
        // The initiative equals the uid, so the sort order of pieces can be read from their
        // numbers: uid 3 goes before uid 2.
        block->params[PARAM_INITIATIVE].base = static_cast<std::int32_t>(uid);
        block->count = 1;
        block->movement_left = 4;
        block->attacks.push_back(std::make_unique<attacktest::probe_attack_c>(c, nullptr));
        c->logic_params = block.get();
        blocks_.push_back(std::move(block));
        cell(cell_id)->atom = atom.get();
        std::memcpy(c->position, cell(cell_id)->centre, sizeof c->position);
        atoms_.push_back(std::move(atom));
        // An unlisted piece still stands on its cell and knows its side number, but no list of the
        // battle names it. A listed one needs a side with a record, here 1 or 4, since the lookup
        // is dereferenced.
        if (listed) {
            data->units.push_back(c);
            data->get_belligerent(side)->add_unit(c);
        }
        return c;
    }
    // Counts entries instead of asking for presence, so a unit added twice shows up as 2.
    std::size_t in_side(std::uint32_t side, const client_arena_actor_c* unit) {
        const auto& list = data->get_belligerent(side)->units;
        return static_cast<std::size_t>(std::count(list.begin(), list.end(), unit));
    }
    // Counts cells, not effects: a cell with both highlight slots in use adds one.
    std::size_t highlighted() {
        std::size_t n = 0;
        for (const auto& c : arena->board->cells) n += c->highlight_fx[0] != nullptr || c->highlight_fx[1] != nullptr;
        return n;
    }

    HistoryPort port;
    // Declared before atoms_, so that on destruction the atoms and their clients go first and the
    // blocks they point to afterwards.
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks_;
    std::vector<std::unique_ptr<atom_c>> atoms_;
};

using unit_list = std::vector<client_arena_actor_c*>;

}  // namespace

// Only a unit that has the immove flag and movement left goes to the reentry pool, and only then
// is its hit counter reset from 5 to 0. The other two cases rejoin the lists and keep the 5.
TEST_F(TurnHistory, ARevivedUnitRejoinsItsSideAndTheUnitsOnce) {
    struct case_s {
        const char* what;
        bool immove;
        std::int32_t movement;
        bool pooled;
    };
    const case_s cases[] = {
        {"plain", false, 3, false},
        {"immove with movement left", true, 3, true},
        {"immove without movement", true, 0, false},
    };
    // The uid doubles as the cell number, so the three cases stand on cells 1, 2 and 3 and do not
    // displace each other.
    std::uint32_t uid = 1;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        data->reentry_pool.clear();
        client_chesspiece_c* p = piece(uid, 1, static_cast<int>(uid), false);
        ++uid;
        p->logic_params->hit_counter = 5;
        p->logic_params->movement_left = c.movement;
        if (c.immove) p->logic_params->unit_flags |= UNIT_FLAG_IMMOVE;
        data->rejoin_unit(p);
        data->rejoin_unit(p);  // a second call adds nothing
        EXPECT_EQ(in_side(1, p), 1u);
        EXPECT_EQ(std::count(data->units.begin(), data->units.end(), p), 1);
        // The pool was emptied at the start of the case, so equality with a list of just this unit
        // also shows that the second call did not pool it again.
        EXPECT_EQ(data->reentry_pool == unit_list{p}, c.pooled);
        EXPECT_EQ(p->logic_params->hit_counter, c.pooled ? 0 : 5);
    }
    // A side the battle has no record for is reported; the unit still
    // stands among the living.
    client_chesspiece_c* stray = piece(20, 2, 20, false);
    // The battle has sides 1 and 4 only, so the lookup of side 2 finds no record.
    data->rejoin_unit(stray);
    EXPECT_TRUE(DAchtungRecentTexts().contains("rejoin_unit: no side record 2 for unit u20"));
    EXPECT_EQ(data->units.back(), stray);
}

// Cell 5 is highlighted but stands in neither list, and it uses the other highlight slot than cell
// 1. Clearing therefore has to go over the whole board, not just over the listed cells.
TEST_F(TurnHistory, ClearingTargetCellsEmptiesBothListsAndEveryHighlight) {
    data->available_cells.push_back(cell(1));
    data->available_cells.push_back(cell(2));
    data->avlast_cells.push_back(cell(3));
    cell(1)->set_highlight(u"avcell", 0);
    cell(5)->set_highlight(u"avlast", 1);
    ASSERT_EQ(highlighted(), 2u);
    data->clear_target_cells();
    EXPECT_EQ(data->available_cells.size(), 0u);
    EXPECT_EQ(data->avlast_cells.size(), 0u);
    EXPECT_EQ(highlighted(), 0u);
}

TEST_F(TurnHistory, AStepBackRestoresQueuesAndPiecesAndMergesTheReentryPool) {
    client_chesspiece_c* a = piece(1, 1, 0);
    client_chesspiece_c* b = piece(2, 4, 7);
    client_chesspiece_c* c = piece(3, 1, 9);
    data->round_queue = {a, b};  // c has acted this round
    // The head starts at 0 and moves on before the record is written, so the first snapshot lands
    // in slot 1.
    data->snapshot_turn_history();
    EXPECT_EQ(data->history_head, 1);

    // The next action: a moves to cell 2 and spends its movement, the
    // queues change, b takes a modificator.
    cell(0)->atom = nullptr;
    cell(2)->atom = a->atom;
    std::memcpy(a->position, cell(2)->centre, sizeof a->position);
    a->logic_params->movement_left = 0;
    // Raises the effective speed of b from 2 to 7. Record 1 was taken before and record 2 is taken
    // after, so the value tells which record is in force.
    b->logic_params->add_modificator(PARAM_SPEED, param_modificator_desc_s::from_value(5));
    data->round_queue = {b};
    data->wait_queue = {c};
    data->snapshot_turn_history();
    EXPECT_EQ(data->history_head, 2);

    // Stepping back restores record 1; the pool merges behind the head.
    cell(2)->atom = nullptr;  // the cell a held then is free again
    cell(0)->atom = a->atom;
    // Record 1 knows nothing of c in a queue; after the step c can only have come from this pool.
    data->reentry_pool = {c};
    cell(4)->set_highlight(u"avcell", 0);
    ASSERT_EQ(highlighted(), 1u);
    ASSERT_TRUE(data->step_turn_history(true));
    EXPECT_EQ(data->history_head, 1);
    EXPECT_TRUE(data->wait_queue.empty());
    EXPECT_TRUE(data->reentry_pool.empty());
    // The pool's unit is sorted in behind the head (higher initiative first).
    EXPECT_EQ(data->round_queue, (unit_list{a, c, b}));
    EXPECT_EQ(a->logic_params->movement_left, 4);
    EXPECT_EQ(a->position[0], cell(0)->centre[0]);
    EXPECT_EQ(b->logic_params->params[PARAM_SPEED].effective(), 2);
    EXPECT_EQ(highlighted(), 0u);
    EXPECT_EQ(a->order_number, 1);

    // Back at the oldest record: nothing changes. Forward to record 2 and
    // no further.
    EXPECT_FALSE(data->step_turn_history(true));
    EXPECT_EQ(data->history_head, 1);
    data->round_queue.clear();
    ASSERT_TRUE(data->step_turn_history(false));
    EXPECT_EQ(data->history_head, 2);
    EXPECT_EQ(data->wait_queue, unit_list{c});
    EXPECT_EQ(a->logic_params->movement_left, 0);
    EXPECT_EQ(b->logic_params->params[PARAM_SPEED].effective(), 7);
    // A copy, so that the refused step below can be shown to leave the queue as it was.
    const unit_list round = data->round_queue;
    EXPECT_FALSE(data->step_turn_history(false));
    EXPECT_EQ(data->history_head, 2);
    EXPECT_EQ(data->round_queue, round);
}

TEST_F(TurnHistory, AFullRingStopsAtBothEndsAndARecordMissingAUnitIsIgnored) {
    client_chesspiece_c* a = piece(1, 1, 0);
    client_chesspiece_c* b = piece(2, 4, 7);
    for (int i = 0; i < 12; ++i) {
        a->logic_params->movement_left = i;
        data->snapshot_turn_history();
    }
    // The ring has ten slots. Twelve snapshots from head 0 end in slot 12 - 10 = 2, and the oldest
    // record left is in slot 3. The newest holds movement 11, the oldest movement 2, because the
    // first two were overwritten.
    EXPECT_EQ(data->history_head, 2);
    EXPECT_EQ(data->history_tail, 3);
    // Forward from the newest would land on the oldest.
    EXPECT_FALSE(data->step_turn_history(false));
    EXPECT_EQ(a->logic_params->movement_left, 11);
    int steps = 0;
    while (data->step_turn_history(true)) ++steps;
    // Ten records allow nine steps, from movement 11 down to 2.
    EXPECT_EQ(steps, 9);
    EXPECT_EQ(data->history_head, data->history_tail);
    EXPECT_EQ(a->logic_params->movement_left, 2);

    // b dies: every record still names it, so none of them is taken.
    data->units.erase(std::find(data->units.begin(), data->units.end(), b));
    // The head stands on the oldest record, so the ring itself would allow a step forward; the
    // refusal comes from the missing unit alone.
    EXPECT_FALSE(data->step_turn_history(false));
    EXPECT_EQ(data->history_head, data->history_tail);
    EXPECT_EQ(a->logic_params->movement_left, 2);
    // A stranger of the same count does not match either.
    data->units.push_back(piece(3, 4, 11, false));
    // There are two units again, as in the records, but one of them is another unit: the match
    // goes by identity, not by number.
    EXPECT_FALSE(data->step_turn_history(false));
    EXPECT_EQ(a->logic_params->movement_left, 2);
}

// Slot 1, where a first snapshot would go, stays unwritten both in the battle's ring and in the
// unit's own, and with no record there is nothing to step to.
TEST_F(TurnHistory, WithoutDeveloperModeNoRecordIsWritten) {
    client_chesspiece_c* a = piece(1, 1, 0);
    set_developer_mode(false);
    data->snapshot_turn_history();
    EXPECT_EQ(data->history_head, 0);
    EXPECT_FALSE(data->history[1].written);
    EXPECT_FALSE(a->turn_snapshots[1].written);
    EXPECT_FALSE(data->step_turn_history(false));
}

// The developer's view of the queues: each from its head as "name.uid ",
// two green lines for half a second; nothing outside developer mode.
TEST_F(TurnHistory, TheQueueDebugLinesListBothQueuesFromTheirHeads) {
    client_chesspiece_c* a = piece(1, 1, 0);
    client_chesspiece_c* b = piece(2, 4, 1);
    client_chesspiece_c* c = piece(3, 1, 2);
    // The names were fixed as u1, u2 and u3 when the pieces were made. Giving the clients other
    // uids shows that a line takes the name from the atom and the number from the client.
    a->uid = 11;
    b->uid = 12;
    c->uid = 13;
    data->round_queue = {b, a};
    data->wait_queue = {c, a};
    // Reads the core's helper list anew at each call and keeps only the text lines among the
    // helpers.
    const auto lines = [] {
        std::vector<helper_screen_info_text_c*> out;
        for (core_helper_c* h = g_core->helpers; h != nullptr; h = h->next())
            if (auto* line = dynamic_cast<helper_screen_info_text_c*>(h)) out.push_back(line);
        return out;
    };
    set_developer_mode(false);
    data->show_queue_debug();
    EXPECT_TRUE(lines().empty());
    set_developer_mode(true);
    data->show_queue_debug();
    const std::vector<helper_screen_info_text_c*> shown = lines();
    ASSERT_EQ(shown.size(), 2u);
    struct line_s {
        const char* label;
        const char* text;
    };
    const line_s expected[] = {{"1st move...", "u2.12 u1.11 "}, {"2nd move...", "u3.13 u1.11 "}};
    for (const line_s& e : expected) {
        SCOPED_TRACE(e.label);
        // Looked up by label, so the order of the helpers in the core's list does not matter.
        const auto it = std::find_if(shown.begin(), shown.end(),
                                     [&](helper_screen_info_text_c* l) { return l->label == servlib::str_c(e.label); });
        ASSERT_NE(it, shown.end());
        EXPECT_STREQ((*it)->text.c_str(), e.text);
        EXPECT_EQ((*it)->colour, 0xFF00FF00u);
        EXPECT_FLOAT_EQ((*it)->remaining, 0.5f);
    }
    // A second call updates the two lines instead of adding more.
    data->round_queue = {a};
    data->show_queue_debug();
    std::size_t live = 0;
    for (helper_screen_info_text_c* l : lines()) live += l->shown() ? 1 : 0;
    EXPECT_EQ(live, 2u);
    while (g_core->helpers != nullptr) delete g_core->helpers;
}

// A piece whose atom shows no model is fully opaque.
TEST_F(TurnHistory, APieceWithoutAModelIsOpaque) {
    client_chesspiece_c* a = piece(1, 1, 0);
    EXPECT_FLOAT_EQ(a->model_fade(), 1.0f);
    // This client has no atom at all, so the fade must not reach for one.
    client_chesspiece_c detached(nullptr);
    EXPECT_FLOAT_EQ(detached.model_fade(), 1.0f);
}
