// Animation sequences built from an animated atom's descriptions: steps in
// order, placeholders for linked steps, twofold animations, the hexagon
// turning rules and the timing queries.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/scene/animation.h"
#include "engine/servlib/maths/random.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_animated.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "tests/game/atoms/animated_fixture.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

// Single precision is enough here, since angles are compared with tolerances of 1e-5 or wider.
constexpr float kSeqPi = 3.14159265358979f;

// The least an atom needs to be created, so that the tests can reach the sequence methods
// inherited from atom_animated_c. The tests build sequences and inspect their steps; none of them
// plays one, so takt is never called from here.
class sequence_atom_c final : public atom_animated_c {
public:
    explicit sequence_atom_c(const atom_create_params_s& params) : atom_animated_c(params, false) { kind_ = 12; }
    void takt(float, bool held) override { step_animation(held); }
    void update_info() override {}
    void start(std::uint32_t) override {}
};

class AnimSequenceTest : public animatedtest::AnimatedSceneTest {
protected:
    // Atoms go first because each was created with a raw pointer to the location. The base
    // teardown comes last, as it ends the world and clears the scene classes and animation loaders
    // that were set up before the atoms.
    void TearDown() override {
        atoms.clear();
        location.reset();
        AnimatedSceneTest::TearDown();
    }
    // An atom whose descriptions are the given ones (every turn and action
    // 31 frames at 30 a second unless the text says otherwise).
    sequence_atom_c* make(const char* name, const animatedtest::animated_pairs_t& animations,
                          const animtest::anim_events_t& events = {}) {
        // The registry owns the definition and the atom is given only a raw pointer to it, so it
        // has to outlive the atom. It has one mesh, no "model" folder and no extra "main" keys.
        servlib::storage_folder_c* definition =
            animatedtest::add_definition(*core, name, "chesspiece", {{"one.cms"}, false, {}, animations, events});
        atom_create_params_s p;
        p.definition = definition;
        p.location = location.get();
        atoms.push_back(std::make_unique<sequence_atom_c>(p));
        atoms.back()->set_name(servlib::str_c(name));
        // The pointer stays valid until TearDown, even as more atoms are made: the vector may move
        // its unique_ptrs when it grows, but not the atoms they own.
        return atoms.back().get();
    }
    // Turns the steps into plain strings, so that a whole sequence is compared in one EXPECT_EQ
    // and a failure prints both lists. Every step must be non-null.
    static std::vector<std::string> names(const anim_sequence_s& sequence) {
        std::vector<std::string> out;
        for (const auto& step : sequence.steps) out.emplace_back(step->name.c_str());
        return out;
    }

    // Declared before the atoms, so that plain member destruction, which runs in reverse order,
    // would also drop the atoms before their location.
    std::unique_ptr<worldtest::test_location_c> location = std::make_unique<worldtest::test_location_c>();
    std::vector<std::unique_ptr<sequence_atom_c>> atoms;
};

// The test loader answers "t31.bsa" with 31 frames. These span 30 intervals, so at 30 frames a
// second the animation lasts exactly 1 s, which keeps the expected times below simple.
const char* const kTurn = "t31.bsa/fr:30";

TEST_F(AnimSequenceTest, TurnsTheShortWay) {
    using steps_t = std::vector<std::string>;
    // The two flags choose which optional animations the atom gets on top of "clock" and "contra",
    // so the same turn can be tried with and without them.
    struct Case {
        std::int32_t from;
        std::int32_t to;
        bool doubles;
        bool slew;
        steps_t expected;
    };
    // The difference wraps round six directions: 5 to 0 is -5, which becomes +1 and gives one
    // "clock", while 0 to 5 becomes -1 and gives "contra". Two steps use the double animation if
    // the atom has it and two single ones otherwise. Equal directions add nothing, whatever
    // animations exist.
    const Case cases[] = {
        {5, 0, false, false, {"clock"}},
        {0, 5, false, false, {"contra"}},
        {3, 3, true, true, {}},
        {0, 2, true, false, {"clock2"}},
        {0, 2, false, false, {"clock", "clock"}},
        {4, 2, true, false, {"contra2"}},
        {2, 0, false, false, {"contra", "contra"}},
        {1, 4, false, true, {"slew"}},
        {4, 1, false, true, {"slew"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        animatedtest::animated_pairs_t animations{{"clock", kTurn}, {"contra", kTurn}};
        if (c.doubles) animations.insert(animations.end(), {{"clock2", kTurn}, {"contra2", kTurn}});
        if (c.slew) animations.push_back({"slew", kTurn});
        // The definitions stay in the core's registry until TearDown, so each case takes a new
        // name from the counter rather than registering one twice.
        sequence_atom_c* atom = make(("turner" + std::to_string(n++)).c_str(), animations);
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        // A new sequence starts at -1, the same value that adding an animation of another name
        // brings back in a later test.
        EXPECT_EQ(sequence->status, -1);
        atom->aseq_turn(*sequence, c.from, c.to);
        EXPECT_EQ(names(*sequence), c.expected);
    }
}

TEST_F(AnimSequenceTest, HalfTurnWithoutSlewGoesThreeStepsAtRandom) {
    sequence_atom_c* atom = make("noslew", {{"clock", kTurn}, {"contra", kTurn}});
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        // Seeded right before the turn, so that draws made while the atom was being built cannot
        // shift the result.
        core->random_state = seed;
        std::uint32_t draw = seed;
        // Repeats the expected draw on a copy of the seed. This ties the test to how aseq_turn
        // draws: its first number from core->random_state, in the range 0 to 1, with values below
        // 0.5 meaning clockwise. Another draw taken before it would break the match.
        const bool clockwise = servlib::rand_range_f(&draw, 0.0f, 1.0f) < 0.5f;
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        atom->aseq_turn(*sequence, 1, 4);
        const std::string way = clockwise ? "clock" : "contra";
        // One draw decides the way for all three steps. A draw for each step could mix the
        // directions and miss the goal.
        EXPECT_EQ(names(*sequence), (std::vector<std::string>{way, way, way}));
        // The sign of turn() gives the way: positive for "clock", negative for "contra".
        EXPECT_EQ(sequence->steps[0]->options.turn(), clockwise ? 1 : -1);
    }
}

TEST_F(AnimSequenceTest, AddingStepsPlaceholdersAndTwofoldAnimations) {
    sequence_atom_c* atom = make("actor", {{"attack", kTurn}, {"hit", kTurn}, {"clock2", "t31.bsa/fr:30/twofold"}});
    std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();

    // Missing: false; nothing unless linked, then one placeholder.
    EXPECT_FALSE(atom->aseq_add_animation(*sequence, "dance", anim_options_s::turning(0, 0)));
    EXPECT_TRUE(sequence->steps.empty());
    // The result is still false although a step is added, so a caller cannot tell from it whether
    // the sequence has grown.
    EXPECT_FALSE(atom->aseq_add_animation(*sequence, "dance", anim_options_s::flagged(true, false)));
    ASSERT_EQ(sequence->steps.size(), 1u);
    // A placeholder is a real step object with a null animation, so code that walks the steps has
    // to check the animation before using it.
    EXPECT_EQ(sequence->steps[0]->animation, nullptr);
    EXPECT_EQ(sequence->steps[0]->options.word, static_cast<std::uint32_t>(ANIM_OPTION_LINKED));
    sequence->clear_steps();

    // The second argument of turning() is stored from bit 8 of the option word upwards: 5 becomes
    // 5 << 8 = 1280, which is read back through the value mask below.
    ASSERT_TRUE(atom->aseq_add_animation(*sequence, "attack", anim_options_s::turning(0, 5)));
    // Set by hand to a value other than -1, so that the next two calls show which of them resets
    // it.
    sequence->status = 0;
    ASSERT_TRUE(atom->aseq_add_animation(*sequence, "attack", anim_options_s::turning(0, 5)));
    EXPECT_EQ(sequence->status, 0);  // same name: kept
    ASSERT_TRUE(atom->aseq_add_animation(*sequence, "hit", anim_options_s::flagged(false, true)));
    // "hit" differs from the "attack" before it, so adding it puts the status back to -1.
    EXPECT_EQ(sequence->status, -1);
    ASSERT_EQ(sequence->steps.size(), 3u);
    const anim_step_s& first = *sequence->steps[0];
    EXPECT_NE(first.animation, nullptr);
    EXPECT_STREQ(first.variant.c_str(), "attack");
    EXPECT_EQ(first.model, 0);
    EXPECT_EQ(first.options.word & ANIM_OPTION_VALUE_MASK, 5u << 8);
    EXPECT_EQ(sequence->steps[2]->options.word & ANIM_OPTION_SECOND, static_cast<std::uint32_t>(ANIM_OPTION_SECOND));

    // A twofold double turn: two steps of one direction each.
    std::unique_ptr<anim_sequence_s> turn = atom_animated_c::aseq_create();
    // One call adds both steps. The requested turn of 2 is split between them, 2 / 2 = 1 each, so
    // the total stays the same.
    ASSERT_TRUE(atom->aseq_add_animation(*turn, "clock2", anim_options_s::turning(2, 0)));
    ASSERT_EQ(turn->steps.size(), 2u);
    EXPECT_EQ(turn->steps[0]->options.turn(), 1);
    EXPECT_EQ(turn->steps[1]->options.turn(), 1);
    // The two halves must not share one animation object.
    EXPECT_NE(turn->steps[0]->animation, turn->steps[1]->animation);
}

TEST_F(AnimSequenceTest, LengthsEventTimesAndFramePositions) {
    // In an event key the part before "?" is a frame and the part after it the label: "20?hit" is
    // "hit" at 20/30 s. "hit" occurs in both "swing" and the animation "hit", "go" only in
    // "swing", and "idle" has no events at all, which the cases below rely on.
    sequence_atom_c* atom = make("timed", {{"swing", kTurn}, {"hit", kTurn}, {"idle", "/mo/r:0:30/fr:30"}},
                                 {{"swing", {{"20?hit", "plain"}, {"3?go", "plain"}}}, {"hit", {{"5?hit", "plain"}}}});
    std::unique_ptr<anim_sequence_s> two = atom_animated_c::aseq_create();
    ASSERT_TRUE(atom->aseq_add_animation(*two, "swing", anim_options_s::turning(0, 0)));
    ASSERT_TRUE(atom->aseq_add_animation(*two, "hit", anim_options_s::turning(0, 0)));
    // Two steps of 30 intervals at 30 frames a second make 1 s each.
    EXPECT_FLOAT_EQ(atom_animated_c::aseq_length(*two), 2.0f);
    struct Case {
        float position;
        float seconds;
    };
    // Positions count all 31 frames of a step, while its time counts the 30 intervals between
    // them. Position 31 is therefore the first frame of the second step, at 1.0 s, and 46 is 15
    // frames into it, at 1.5 s. The last valid position is 31 + 30 = 61; 62 lies past the end and
    // gives -1.
    for (const Case c : {Case{0.0f, 0.0f}, Case{15.0f, 0.5f}, Case{31.0f, 1.0f}, Case{46.0f, 1.5f},
                         Case{61.0f, 2.0f}, Case{62.0f, -1.0f}})
        EXPECT_FLOAT_EQ(atom_animated_c::aseq_time_at_frame(*two, c.position), c.seconds) << c.position;
    // The later step's event wins; an event of the first step alone keeps its time.
    EXPECT_FLOAT_EQ(atom_animated_c::aseq_event_time(*two, "hit"), 1.0f + 5.0f / 30.0f);
    EXPECT_FLOAT_EQ(atom_animated_c::aseq_event_time(*two, "go"), 0.1f);
    // An unknown label gives 0, the same answer as an event on the very first frame.
    EXPECT_FLOAT_EQ(atom_animated_c::aseq_event_time(*two, "none"), 0.0f);

    // A placeholder counts nothing.
    atom->aseq_add_animation(*two, "missing", anim_options_s::flagged(true, false));
    EXPECT_FLOAT_EQ(atom_animated_c::aseq_length(*two), 2.0f);

    // The attacker's "hit" at 20/30 s, the target's at 5/30 s: those two
    // times (the target, started 0.5 s after the attacker, meets its hit).
    std::unique_ptr<anim_sequence_s> attacker = atom_animated_c::aseq_create();
    std::unique_ptr<anim_sequence_s> target = atom_animated_c::aseq_create();
    ASSERT_TRUE(atom->aseq_add_animation(*attacker, "swing", anim_options_s::turning(0, 0)));
    ASSERT_TRUE(atom->aseq_add_animation(*target, "hit", anim_options_s::turning(0, 0)));
    // Both start at a value that no event time can have, so a call that left them unwritten would
    // fail the checks.
    float attacker_delay = -1.0f, target_delay = -1.0f;
    atom_animated_c::sync_attack_times(*attacker, *target, attacker_delay, target_delay);
    EXPECT_NEAR(attacker_delay, 20.0f / 30.0f, 1e-5f);
    EXPECT_NEAR(target_delay, 5.0f / 30.0f, 1e-5f);
    EXPECT_NEAR(attacker_delay - target_delay, 0.5f, 1e-5f);
    // With the roles swapped the two times swap as well: each output belongs to the sequence in
    // the same place of the argument list.
    atom_animated_c::sync_attack_times(*target, *attacker, attacker_delay, target_delay);
    EXPECT_NEAR(attacker_delay, 5.0f / 30.0f, 1e-5f);
    EXPECT_NEAR(target_delay, 20.0f / 30.0f, 1e-5f);
    // The first shared label of the attacker's decides: "hit" in the second
    // step of a two-step attacker counts the first step's seconds.
    atom_animated_c::sync_attack_times(*two, *target, attacker_delay, target_delay);
    // The result is the "hit" at frame 20 of the first step. For this same sequence
    // aseq_event_time returned 1 + 5/30 s, the later "hit", so the two functions choose
    // differently when a label repeats.
    EXPECT_NEAR(attacker_delay, 20.0f / 30.0f, 1e-5f);
    EXPECT_NEAR(target_delay, 5.0f / 30.0f, 1e-5f);
    // No shared event: both 0.
    std::unique_ptr<anim_sequence_s> quiet = atom_animated_c::aseq_create();
    ASSERT_TRUE(atom->aseq_add_animation(*quiet, "idle", anim_options_s::turning(0, 0)));
    // The outputs still hold the times of the call before, so zeros here show that they are
    // written even when no label is shared.
    atom_animated_c::sync_attack_times(*attacker, *quiet, attacker_delay, target_delay);
    EXPECT_FLOAT_EQ(attacker_delay, 0.0f);
    EXPECT_FLOAT_EQ(target_delay, 0.0f);
}

TEST_F(AnimSequenceTest, BoardDirectionsAndFineTurns) {
    // Direction d looks at 60 d - 150 degrees on an unrotated board.
    const arena_port_c& board = arena_port();
    for (int d = 0; d < 6; ++d) {
        const float angle = board.direction_to_angle(nullptr, d);
        // The remainder by a full turn lets an angle that differs by 360 degrees still count as
        // equal.
        EXPECT_NEAR(std::remainder(angle - (60.0f * d - 150.0f) * kSeqPi / 180.0f, 2.0f * kSeqPi), 0.0f, 1e-5f) << d;
        // Each direction covers 30 degrees, about 0.52 radians, to either side, so 0.3 off on both
        // sides must still round to the same direction.
        EXPECT_EQ(board.direction_from_angle(nullptr, angle + 0.3f), d);
        EXPECT_EQ(board.direction_from_angle(nullptr, angle - 0.3f), d);
        // Directions repeat every six, and the angle must be exactly the same, not merely equal
        // after wrapping.
        EXPECT_EQ(board.direction_to_angle(nullptr, d + 6), angle);
    }
    sequence_atom_c* atom = make("fine", {{"clock", kTurn}, {"contra", kTurn}, {"strike", kTurn}});
    // Direction 2 is 60 * 2 - 150 = -30 degrees. The headings below lie near it, so each rounds to
    // direction 2 and the turn to 3 always needs one more "clock".
    const float two = board.direction_to_angle(nullptr, 2);
    struct Case {
        float heading;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {two + 0.5f * 0.017453292f, {"clock"}},            // within a degree: no alignment, then 2 -> 3
        {two + 0.2f, {"contra", "clock"}},                 // aligned back first
        {two - 0.2f, {"clock", "clock"}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        atom->aseq_turn_to_angle(*sequence, c.heading, 3);
        EXPECT_EQ(names(*sequence), c.expected) << c.heading;
        // Only the cases with an alignment have two steps. That step carries its start and end
        // headings, and its turn() is 0 because it does not change the direction on the board.
        if (c.expected.size() == 2) {
            const anim_options_s& o = sequence->steps[0]->options;
            EXPECT_EQ(o.word & ANIM_OPTION_HEADINGS, static_cast<std::uint32_t>(ANIM_OPTION_HEADINGS));
            EXPECT_FLOAT_EQ(o.heading_from, c.heading);
            EXPECT_FLOAT_EQ(o.heading_to, two);
            EXPECT_EQ(sequence->steps[0]->options.turn(), 0);
        }
    }

    // Turn one step and a fine 0.1 on, strike, and turn the fine part back.
    std::unique_ptr<anim_sequence_s> act = atom_animated_c::aseq_create();
    // The return value is the heading at which the action happens. The last argument is 0 here, so
    // the action is unlinked and the fine turn is undone by the closing "contra"; with 1, as
    // below, the action is linked and the atom stays at the fine heading.
    const float t = atom->aseq_turn_and_act(*act, 0, 1, 0.1f, "strike", 0);
    EXPECT_EQ(names(*act), (std::vector<std::string>{"clock", "clock", "strike", "contra"}));
    const float one = board.direction_to_angle(nullptr, 1);
    EXPECT_NEAR(t, one + 0.1f, 1e-5f);
    EXPECT_NEAR(act->steps[1]->options.heading_to, one + 0.1f, 1e-5f);
    EXPECT_NEAR(act->steps[3]->options.heading_to, one, 1e-5f);
    // A negative offset folds a whole step into the fine turn; linked action,
    // nothing undone.
    std::unique_ptr<anim_sequence_s> folded = atom_animated_c::aseq_create();
    // Going from 0 to 2 with -0.1 takes one whole step to direction 1 and then a fine turn of 60
    // degrees less 0.1 radians, which ends just short of direction 2.
    const float u = atom->aseq_turn_and_act(*folded, 0, 2, -0.1f, "strike", 1);
    EXPECT_EQ(names(*folded), (std::vector<std::string>{"clock", "clock", "strike"}));
    EXPECT_NEAR(u, board.direction_to_angle(nullptr, 2) - 0.1f, 1e-5f);
    EXPECT_NE(folded->steps[2]->options.word & ANIM_OPTION_LINKED, 0u);
}

TEST_F(AnimSequenceTest, FastChoiceFollowsTheSettingAndHalfTurnsHalveToOneStep) {
    sequence_atom_c* atom = make("quick", {{"hit", kTurn}, {"slew", kTurn}, {"twice", "t31.bsa/fr:30/twofold"}});
    game_config_c* config = &game_config();
    // The setting is changed through this pointer, so it has to be the same object that the global
    // accessor hands out.
    ASSERT_EQ(g_game_config(), config);
    // The configuration is shared beyond this test, so the old value is put back after the loop.
    const std::int32_t saved = config->r_anim_speed;
    // Bit 15 mirrors "r_anim_speed", whatever the caller passed.
    for (const std::int32_t speed : {0, 1, 2}) {
        config->r_anim_speed = speed;
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        anim_options_s options = anim_options_s::turning(0, 0);
        // The caller's bit is set to the opposite of what the setting asks for: on at speed 0, off
        // at 1 and 2. The check can therefore pass only if the bit is overwritten in both
        // directions.
        options.word |= speed == 0 ? ANIM_OPTION_FAST : 0u;
        ASSERT_TRUE(atom->aseq_add_animation(*sequence, "hit", options));
        EXPECT_EQ((sequence->steps[0]->options.word & ANIM_OPTION_FAST) != 0, speed != 0) << speed;
    }
    config->r_anim_speed = saved;
    // A continuing half turn: two steps of turn 3 / 2 = 1 each.
    std::unique_ptr<anim_sequence_s> twice = atom_animated_c::aseq_create();
    ASSERT_TRUE(atom->aseq_add_animation(*twice, "twice", anim_options_s::turning(3, 0)));
    ASSERT_EQ(twice->steps.size(), 2u);
    EXPECT_EQ(twice->steps[0]->options.turn(), 1);
    EXPECT_EQ(twice->steps[1]->options.turn(), 1);
    // With "slew" a half turn is one step of turn 3.
    std::unique_ptr<anim_sequence_s> half = atom_animated_c::aseq_create();
    atom->aseq_turn(*half, 1, 4);
    ASSERT_EQ(names(*half), (std::vector<std::string>{"slew"}));
    EXPECT_EQ(half->steps[0]->options.turn(), 3);
}

TEST_F(AnimSequenceTest, TurnAndActWithANegativeOffsetUndoesItsFineTurn) {
    sequence_atom_c* atom = make("striker", {{"clock", kTurn}, {"contra", kTurn}, {"strike", kTurn}});
    const arena_port_c& board = arena_port();
    std::unique_ptr<anim_sequence_s> act = atom_animated_c::aseq_create();
    const float t = atom->aseq_turn_and_act(*act, 0, 2, -0.1f, "strike", 0);
    EXPECT_EQ(names(*act), (std::vector<std::string>{"clock", "clock", "strike", "contra"}));
    // Direction 2 is at -30 degrees, and 0.1 radians less is about -35.7.
    const float target = board.direction_to_angle(nullptr, 2) - 0.1f;
    EXPECT_NEAR(t, target, 1e-5f);
    // The whole step, then the fine one with its headings, the action
    // unlinked, the fine turn back.
    EXPECT_EQ(act->steps[0]->options.word & ANIM_OPTION_HEADINGS, 0u);
    EXPECT_EQ(act->steps[0]->options.turn(), 1);
    const anim_options_s& fine = act->steps[1]->options;
    EXPECT_NE(fine.word & ANIM_OPTION_HEADINGS, 0u);
    EXPECT_NEAR(fine.heading_from, board.direction_to_angle(nullptr, 1), 1e-5f);
    EXPECT_NEAR(fine.heading_to, target, 1e-5f);
    // The via heading lies a full sixth before the target, at about -95.7 degrees. That is 0.1
    // radians behind the real start at direction 1, which is -90, so the fine turn covers only
    // about 54.3 of its 60 degrees.
    EXPECT_NEAR(fine.heading_via, target - kSeqPi / 3.0f, 1e-5f);
    EXPECT_EQ(act->steps[2]->options.word & ANIM_OPTION_LINKED, 0u);
    const anim_options_s& back = act->steps[3]->options;
    EXPECT_NE(back.word & ANIM_OPTION_HEADINGS, 0u);
    EXPECT_NEAR(back.heading_from, target, 1e-5f);
    // Undoing reverses the whole fine turn, so the atom ends at direction 1, where that turn
    // began, and not at the requested direction 2.
    EXPECT_NEAR(back.heading_to, board.direction_to_angle(nullptr, 1), 1e-5f);
}

TEST_F(AnimSequenceTest, TurnAndActFoldsAHalfTurnIntoItsFineOffset) {
    // Two atoms that differ only in "slew", so that a change in the steps can come only from
    // having that animation.
    sequence_atom_c* plain = make("plainturner", {{"clock", kTurn}, {"contra", kTurn}, {"strike", kTurn}});
    sequence_atom_c* slewing =
        make("slewturner", {{"clock", kTurn}, {"contra", kTurn}, {"slew", kTurn}, {"strike", kTurn}});
    const arena_port_c& board = arena_port();
    using steps_t = std::vector<std::string>;
    struct Case {
        sequence_atom_c* atom;
        std::int32_t from, to;
        float offset;
        steps_t expected;
        std::int32_t end_direction;  // the result: this direction's angle plus end_offset
        float end_offset;
    };
    // In the first case two steps lead from 0 to direction 2 at -30 degrees, and the fine turn
    // goes on to 30 degrees less 0.1 radians, about 24.3. With +0.1 the way is 0, 5, 4, and the
    // fine turn runs down from 90 to about 35.7 degrees. Either way it stays shorter than a sixth.
    const Case cases[] = {
        // A half turn with a negative offset: two whole steps clockwise, the
        // rest of the sixth as the fine turn, undone after the action.
        {plain, 0, 3, -0.1f, {"clock", "clock", "clock", "strike", "contra"}, 3, -0.1f},
        // A positive offset makes it a half turn the other way round.
        {plain, 0, 3, 0.1f, {"contra", "contra", "contra", "strike", "clock"}, 3, 0.1f},
        // From 3 back to 0 (d = -3), a negative offset turns it clockwise.
        {plain, 3, 0, -0.1f, {"clock", "clock", "clock", "strike", "contra"}, 0, -0.1f},
        // No offset: the half turn itself, no fine turn to undo.
        {slewing, 0, 3, 0.0f, {"slew", "strike"}, 3, 0.0f},
        // With an offset "slew" is never tried, even where the atom has it.
        {slewing, 0, 3, -0.1f, {"clock", "clock", "clock", "strike", "contra"}, 3, -0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " " + std::to_string(c.offset));
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        const float t = c.atom->aseq_turn_and_act(*sequence, c.from, c.to, c.offset, "strike", 0);
        EXPECT_EQ(names(*sequence), c.expected);
        const float expected = board.direction_to_angle(nullptr, c.end_direction) + c.end_offset;
        // Compared modulo a full turn; the two checks after it pin down the range of the returned
        // angle. From 3 to 0 the fine turn starts at 150 degrees and runs on to about 204.3, which
        // has to come back wrapped as -155.7.
        EXPECT_NEAR(std::remainder(t - expected, 2.0f * kSeqPi), 0.0f, 1e-5f);
        EXPECT_GT(t, -kSeqPi - 1e-5f);
        EXPECT_LE(t, kSeqPi + 1e-5f);
        // Five steps are two whole turns, the fine turn at index 2, the action, and the turn back
        // at index 4. The "slew" case has only two steps, so these indexes would not exist there.
        if (c.expected.size() == 5) {
            // The fine turn ends at the result and the one back starts there.
            const anim_options_s& fine = sequence->steps[2]->options;
            EXPECT_NE(fine.word & ANIM_OPTION_HEADINGS, 0u);
            EXPECT_FLOAT_EQ(fine.heading_to, t);
            EXPECT_FLOAT_EQ(sequence->steps[4]->options.heading_from, t);
            EXPECT_EQ(sequence->steps[0]->options.turn(), c.expected[0] == "clock" ? 1 : -1);
        }
    }
}

}  // namespace
