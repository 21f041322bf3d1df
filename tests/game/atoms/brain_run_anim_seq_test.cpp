// The run-animation-sequence brain over a real animated atom on an arena and
// a board double (a row of cells along the x axis): steps played one per
// ended animation, moves by mode between them, a death step whose dead
// operation replaces the chain, the damage record's wait, the save that
// ends the chain's.
#include "game/atoms/brain_run_anim_seq.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/brain_objects.h"
#include "game/atoms/client.h"
#include "game/location/game_location.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/game/atoms/animated_fixture.h"
#include "tests/game/atoms/atom_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A real animated atom with its clock taken out: takt drops the elapsed time and moves the
// animation one step per call, so tests count calls instead of seconds. The other two overrides do
// nothing.
class run_sequence_atom_c final : public atom_animated_c {
public:
    explicit run_sequence_atom_c(const atom_create_params_s& params) : atom_animated_c(params, false) { kind_ = 3; }
    void takt(float, bool held) override { step_animation(held); }
    void update_info() override {}
    void start(std::uint32_t) override {}
};

// Cells 0..9 at x = 2 * id, z = 0; direction 0 is +x, 3 is -x (no other
// directions lead anywhere). The unit stands on the cell nearest its x.
class run_sequence_board_c final : public arena_port_c {
public:
    // Each cell stores its own index, so a cell pointer handed out as void* can be cast back to
    // int* and read as the cell's id.
    run_sequence_board_c() {
        for (int i = 0; i < 10; ++i) cells[i] = i;
    }
    void* unit_cell(client_c* unit, bool second) override {
        if (unit == nullptr || second) return nullptr;
        // lround takes halves away from zero, so a unit at x = 5 (5 / 2 = 2.5) counts as standing
        // on cell 3, not 2.
        const int id = static_cast<int>(std::lround(unit->position[0] / 2.0f));
        return id >= 0 && id < 10 ? &cells[id] : nullptr;
    }
    void* cell_neighbour(game_location_c*, void* cell, int direction) override {
        // The 100 pushes the id out of range for directions other than 0 and 3, so the check below
        // returns null for them. It does the same at the ends of the row: cell 9 in direction 0
        // gives 10, hence null.
        const int id = *static_cast<int*>(cell) + (direction == 0 ? 1 : direction == 3 ? -1 : 100);
        return id >= 0 && id < 10 ? &cells[id] : nullptr;
    }
    void* cell_by_id(game_location_c*, std::int32_t id) override { return id >= 0 && id < 10 ? &cells[id] : nullptr; }
    void cell_center(const void* cell, float& x, float& z) const override {
        x = 2.0f * static_cast<float>(*static_cast<const int*>(cell));
        z = 0.0f;
    }
    void update_corpse_display(void* cell) override { corpses.push_back(*static_cast<int*>(cell)); }
    // Called while the brain is still handling its own event. With the switch set, the client's
    // chain is replaced under it, which is the case the death test needs.
    void unit_dies(client_c* unit) override {
        ++deaths;
        if (replace_chain_on_death) unit->set_brain(new brain_arena_actor_dead_c(), false);
    }
    // A null cell is logged as -1, which cannot be confused with a cell id.
    void release_atom_except(game_location_c*, atom_c*, void* cell) override {
        released.push_back(cell != nullptr ? *static_cast<int*>(cell) : -1);
    }
    // Sums signed seconds: a brain that adds its wait and later gives the same amount back leaves
    // the total at 0.
    void add_damage_wait(servlib::hook_target_c*, float seconds) override { waited += seconds; }

    int cells[10];
    std::vector<int> corpses;
    std::vector<int> released;
    int deaths = 0;
    bool replace_chain_on_death = false;
    float waited = 0.0f;
};

class BrainRunAnimSeqTest : public animatedtest::AnimatedSceneTest {
protected:
    // The arena flag and the board have to be in place before a unit is made, because brains reach
    // the cells through the installed port.
    void SetUp() override {
        AnimatedSceneTest::SetUp();
        location->flags |= LOCATION_ARENA;
        set_arena_port(&board);
        brain_run_anim_seq_install();
    }
    // The atom goes first, taking its client and brains along, while the location and the port
    // still exist: a brain may call the port from its destructor to give back a damage wait. The
    // port is cleared last, since the board is a member of this fixture.
    void TearDown() override {
        atom.reset();
        location.reset();
        set_arena_port(nullptr);
        AnimatedSceneTest::TearDown();
    }
    // A unit on cell `cell` facing +x, with "step" (5 frames), "death" and
    // "idle".
    void make_unit(int cell) {
        // The counter gives each definition a name of its own, because some tests make several
        // units on one core.
        const std::string name = "runner" + std::to_string(++units_);
        servlib::storage_folder_c* definition = animatedtest::add_definition(
            *core, name.c_str(), "army",
            {{"one.cms"}, false, {}, {{"step", "idle.bsa"}, {"death", "hit.bsa"}, {"idle", "idle.bsa"}}, {}});
        atom_create_params_s p;
        p.definition = definition;
        p.location = location.get();
        atom = std::make_unique<run_sequence_atom_c>(p);
        atom->set_name(servlib::str_c(name.c_str()));
        auto made = std::make_unique<client_c>(atom.get());
        // The atom owns the client. This pointer is borrowed and dangles after atom.reset() until
        // the next make_unit.
        client = made.get();
        atom->set_client(std::move(made));
        client->position[0] = 2.0f * static_cast<float>(cell);
        client->angle = facing(0);
    }
    float facing(int direction) const { return board.direction_to_angle(location.get(), direction); }
    // Steps of the named animation with the option word.
    std::unique_ptr<anim_sequence_s> steps(std::vector<std::pair<const char*, std::uint32_t>> list) {
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        for (const auto& [name, word] : list) {
            anim_options_s options;
            options.word = word;
            // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function
            // that returns a value.
            EXPECT_TRUE(atom->aseq_add_animation(*sequence, name, options)) << name;
        }
        return sequence;
    }
    // The client takes the brain over. The returned pointer is good for as long as the brain stays
    // on the client's chain.
    brain_run_anim_seq_c* start(std::unique_ptr<anim_sequence_s> sequence) {
        auto* brain = new brain_run_anim_seq_c(std::move(sequence));
        client->set_brain(brain, true);  // started by the client: the first step plays
        return brain;
    }
    // Steps the atom until its animation ends and the brain, told by the
    // atom, goes on; the number of frame steps it took.
    int end_step(const brain_run_anim_seq_c& brain) {
        const std::int32_t index = brain.step_index();
        int n = 0;
        // The last step ends by setting finished() and not by a new index, so both are watched.
        // The limit of 40 turns an animation that never ends into a failed count instead of a
        // hang.
        while (n < 40 && brain.step_index() == index && !brain.finished()) {
            atom->takt(0.1f, true);
            ++n;
        }
        return n;
    }
    std::string playing() const { return atom->animation().c_str(); }
    // Reads the client's x, not the atom's. The atom's own position is checked separately where it
    // matters.
    int cell_of_unit() const { return static_cast<int>(std::lround(client->position[0] / 2.0f)); }

    run_sequence_board_c board;
    std::unique_ptr<worldtest::test_location_c> location = std::make_unique<worldtest::test_location_c>();
    std::unique_ptr<run_sequence_atom_c> atom;
    client_c* client = nullptr;
    int units_ = 0;
};

// The move mode sits in the option word from bit 8 up, so mode 1 is 1 << 8 = 256 and leaves the
// low bits free for the turn.
constexpr std::uint32_t kMode1 = 1u << 8;

TEST_F(BrainRunAnimSeqTest, TwoStepsMoveTwoCellsOnePerEndedAnimation) {
    make_unit(2);
    brain_run_anim_seq_c* brain = start(steps({{"step", kMode1}, {"step", kMode1}}));
    EXPECT_EQ(brain->step_index(), 0);
    EXPECT_EQ(playing(), "step");
    EXPECT_EQ(cell_of_unit(), 2) << "nothing moves before the first step ends";

    // The brain starts its second step within the takt that ends the first, so the index is
    // already 1 here and the unit has gone from x = 4 to x = 6.
    EXPECT_EQ(end_step(*brain), 2) << "a 5-frame step ends after two frame steps";
    EXPECT_EQ(cell_of_unit(), 3);
    EXPECT_EQ(brain->step_index(), 1);
    float position[4] = {};
    atom->get_position(position);
    EXPECT_FLOAT_EQ(position[0], 6.0f) << "the atom follows the client";

    EXPECT_EQ(end_step(*brain), 2);
    EXPECT_EQ(cell_of_unit(), 4);
    EXPECT_TRUE(brain->finished());
    EXPECT_EQ(playing(), "step") << "no battle piece: no idle unless its client asks for it";

    // A client with flag 0x4000 idles at the end.
    client->flags |= 0x4000;
    brain = start(steps({{"step", kMode1}}));
    // Hands the brain the event directly instead of playing frames. The unit stood on cell 4 after
    // the first sequence, so this single step ends on cell 5.
    brain->on_event(BRAIN_EVENT_ACT, -1);
    EXPECT_EQ(cell_of_unit(), 5);
    EXPECT_EQ(playing(), "idle");
}

TEST_F(BrainRunAnimSeqTest, MovesByModeTurnsAndPlacements) {
    struct Case {
        const char* what;
        int from;
        std::uint32_t word;
        std::uint16_t cell;
        float x;        // the client's x after the step
        int direction;  // and its facing
    };
    // Cells are 2 apart, so half a cell from cell 2 (x = 4) ends at x = 5 and one and a half at x
    // = 7. The turn case faces direction 3 first, so its one cell leads from 5 down to 4, x = 8.
    const Case cases[] = {
        {"three on", 2, 3u << 8, 0, 10.0f, 0},
        {"three back", 5, 5u << 8, 0, 4.0f, 0},
        {"half a cell", 2, 2u << 8, 0, 5.0f, 0},
        {"one and a half", 2, 4u << 8, 0, 7.0f, 0},
        {"turn three, then one on", 5, kMode1 | 3u, 0, 8.0f, 3},
        {"placed on cell 7", 2, brain_run_anim_seq_c::kPlaceOnCell, 7, 14.0f, 0},
        {"past the edge: no move", 9, kMode1, 0, 18.0f, 0},
        {"the step's own angle", 4, brain_run_anim_seq_c::kTakeAngle, 0, 8.0f, 2},
    };
    for (const Case& c : cases) {
        make_unit(c.from);
        std::unique_ptr<anim_sequence_s> sequence = steps({{"step", c.word}});
        // Cell and heading are filled in for every case, but they count only under their flags:
        // the cases without kTakeAngle must not end up facing direction 2.
        sequence->steps[0]->cell = c.cell;
        sequence->steps[0]->options.heading_to = facing(2);
        brain_run_anim_seq_c* brain = start(std::move(sequence));
        // Cleared after the start, so the list holds just what the end of the step reports.
        board.corpses.clear();
        brain->on_event(BRAIN_EVENT_ACT, -1);
        EXPECT_FLOAT_EQ(client->position[0], c.x) << c.what;
        EXPECT_NEAR(client->angle, facing(c.direction), 1e-5f) << c.what;
        if ((c.word & brain_run_anim_seq_c::kPlaceOnCell) != 0) {
            EXPECT_EQ(board.corpses, std::vector<int>{c.from}) << "the old cell's corpses first";
        }
        // Empties the chain and drops the atom before the next case makes its own unit.
        client->set_brain(nullptr, false);
        atom.reset();
    }
}

TEST_F(BrainRunAnimSeqTest, ADeathStepWhoseDeadOperationReplacesTheChainStops) {
    for (const bool replaced : {false, true}) {
        make_unit(3);
        board.deaths = 0;
        // Cleared before the start, because the release happens as the death step begins and is
        // checked before its end is signalled.
        board.released.clear();
        board.replace_chain_on_death = replaced;
        brain_run_anim_seq_c* brain =
            start(steps({{"death", brain_run_anim_seq_c::kDeathStep}, {"step", kMode1}}));
        EXPECT_EQ(board.released, std::vector<int>{3}) << "a death step keeps the unit on its own cell only";
        brain->on_event(BRAIN_EVENT_ACT, -1);
        EXPECT_EQ(board.deaths, 1);
        // After a replacement the old brain has left the chain, so this branch looks at the client
        // alone and does not touch the brain pointer.
        if (replaced) {
            ASSERT_NE(client->brains, nullptr);
            EXPECT_EQ(client->brains->type, static_cast<std::uint32_t>(BRAIN_ARENA_DEAD));
            EXPECT_EQ(playing(), "death") << "the sequence stops where the chain changed";
        } else {
            EXPECT_EQ(brain->step_index(), 1);
            EXPECT_EQ(playing(), "step");
            EXPECT_EQ(cell_of_unit(), 3) << "a death step does not move";
        }
        client->set_brain(nullptr, false);
        atom.reset();
    }
}

TEST_F(BrainRunAnimSeqTest, DamageWaitSaveAndFactory) {
    make_unit(1);
    servlib::hook_target_c record;
    {
        auto brain = std::make_unique<brain_run_anim_seq_c>(nullptr);
        brain->link_damage_record(&record);
        EXPECT_FLOAT_EQ(board.waited, 5.0f);
    }
    EXPECT_FLOAT_EQ(board.waited, 0.0f) << "given back when the brain goes";
    {
        auto gone = std::make_unique<servlib::hook_target_c>();
        auto brain = std::make_unique<brain_run_anim_seq_c>(nullptr);
        brain->link_damage_record(gone.get());
        gone.reset();
        // Zeroed while the brain is still linked, so that only its destructor can change the sum.
        // Giving the wait back here would leave -5.
        board.waited = 0.0f;
    }
    EXPECT_FLOAT_EQ(board.waited, 0.0f) << "nothing given back to a record that is gone";

    luatest::Warnings warnings;
    warnings.forgetRecent();
    brain_run_anim_seq_c brain(nullptr);
    // A null result is the expected answer, and the one warning with the class name goes with it.
    EXPECT_EQ(brain.save(), nullptr);
    EXPECT_EQ(luatest::Warnings::texts(), std::vector<std::string>{"no savegame: brain_run_anim_seq_c"});

    servlib::storage_folder_c folder("ra");
    std::unique_ptr<brain_c> rebuilt(brain_c::create_from_storage(folder));
    ASSERT_NE(rebuilt, nullptr);
    // The rebuilt brain comes back without a sequence, as nothing about one was in the folder.
    EXPECT_EQ(static_cast<brain_run_anim_seq_c*>(rebuilt.get())->sequence(), nullptr);
}

}  // namespace
