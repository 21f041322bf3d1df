// The throwable atom: the flight along its arc, life time and arrival, the
// animation sequence and its step effects, negative-zero life times, the
// transform of a throwable without a model, and its start.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/atoms/atom_throwable.h"
#include "game/core/game_math.h"
#include "tests/game/atoms/arena_atom_fixture.h"

namespace {

// Drives throwable atoms built from small in-memory definitions and compares position, heading,
// flags and playing animation with values worked out by hand. A test builds an atom through one of
// the fixture's factories, launches it with start_throw or begins its animations with start, and
// then advances it by timed steps or by calling on_animation_end directly. The board and location
// come from the base fixture and are shared by the atoms of one test, so a location flag changed
// for one atom also applies to the others.
constexpr float kPi = 3.14159265358979323846f;

class AtomThrowableTest : public arenatest::ArenaAtomTest {
protected:
    // A missile with a model; main "speed" and "ttl" when given.
    atom_throwable_c* make(float speed_value, const float* ttl_value = nullptr) {
        // define hands back the "main" folder through this pointer. Speed and ttl have to be added
        // to it before the constructor runs, because the atom takes them from the definition.
        servlib::storage_folder_c* main = nullptr;
        servlib::storage_folder_c* definition = define(
            "arrow", "throwable", {{"a", "open.bsa"}, {"b", "close.bsa"}, {"c", "wave.bsa"}, {"finish", "open.bsa"}},
            &main);
        main->add(new servlib::storage_float_c("speed", speed_value));
        if (ttl_value != nullptr) main->add(new servlib::storage_float_c("ttl", *ttl_value));
        return keep(new atom_throwable_c(params(definition)), "arrow");
    }
    // A throwable without a model of its own.
    atom_throwable_c* make_bodiless() {
        // This definition gets its "main" folder by hand, with only the class in it. It names no
        // speed or ttl, so a test that wants flight sets the speed field itself.
        servlib::storage_folder_c* definition = animtest::add_animated_atom(*core, "spark", {{"idle", "idle.bsa"}});
        auto* main = new servlib::storage_folder_c("main");
        main->add(new servlib::storage_str_c("class", servlib::str_c("throwable")));
        definition->add(main);
        return keep(new atom_throwable_c(params(definition)), "spark");
    }
    // Builds a sequence through the atom it is meant for, since the atom looks up each animation
    // name. A name that is refused fails the test but does not stop the loop, so the later steps
    // are still added.
    static std::unique_ptr<anim_sequence_s> sequence_of(atom_throwable_c& atom,
                                                        std::initializer_list<std::pair<const char*, anim_options_s>> steps) {
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        for (const auto& [name, options] : steps) EXPECT_TRUE(atom.aseq_add_animation(*sequence, name, options)) << name;
        return sequence;
    }
    static std::array<float, 4> where(atom_throwable_c& atom) {
        std::array<float, 4> p{};
        atom.get_position(p.data());
        return p;
    }
    // Removal shows as a flag on an object that is still there. The tests read it through the same
    // pointer after the step that removed the atom.
    bool removed(const atom_c& atom) const { return (atom.flags & ATOM_REMOVED) != 0; }
};

TEST_F(AtomThrowableTest, FliesAlongItsArcAndArrives) {
    atom_throwable_c* arrow = make(10.0f);
    const float start[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const float target[4] = {10.0f, 1.0f, 0.0f, 1.0f};
    // The distance is 10, so remaining starts at 10 and inverse_distance at 1/10. With speed 10
    // and steps of 0.1, ten steps cover the flight.
    arrow->start_throw(start, target, 4.0f, 2.0f);
    EXPECT_TRUE(arrow->flying());
    EXPECT_FLOAT_EQ(arrow->remaining, 10.0f);
    EXPECT_FLOAT_EQ(arrow->inverse_distance, 0.1f);
    EXPECT_NEAR(arrow->angle_z(), wrap_angle_pi(1.0f, 0.0f), 1e-6f);
    EXPECT_FLOAT_EQ(where(*arrow)[0], 0.0f);
    steps(*arrow, 2, false);  // no flight outside a full update
    EXPECT_FLOAT_EQ(arrow->remaining, 10.0f);
    steps(*arrow, 5);  // 1 unit a step: half way
    const std::array<float, 4> mid = where(*arrow);
    EXPECT_NEAR(mid[0], 5.0f, 1e-4f);
    // Start and target are both at height 1 and the arc is 4, so the middle of the flight is at 1
    // + 4 = 5.
    EXPECT_NEAR(mid[1], 5.0f, 1e-4f);  // raised by the whole arc
    EXPECT_NEAR(mid[2], 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(arrow->scale(), 2.0f);  // the launch scale stays in flight
    EXPECT_NEAR(arrow->angle_z(), -kPi / 2.0f, 1e-5f);
    steps(*arrow, 5);
    // Ten steps bring the missile onto the target, back at height 1, but do not remove it yet.
    // That takes one more step.
    EXPECT_FALSE(removed(*arrow));
    EXPECT_NEAR(where(*arrow)[0], 10.0f, 1e-4f);
    EXPECT_NEAR(where(*arrow)[1], 1.0f, 1e-4f);
    steps(*arrow, 1);  // past the target
    EXPECT_TRUE(removed(*arrow));
}

TEST_F(AtomThrowableTest, StillMissilesWaitForTheirLifeTime) {
    struct case_s {
        const char* what;
        float speed;
        float target_x;
        int steps_alive;  // full steps it survives (-1: it outlives the test)
    };
    // With steps of 0.1, three steps leave 0.05 of the life time and the fourth uses it up, hence
    // 3 steps alive in the cases with speed 0.
    const float ttl_value = 0.35f;
    const case_s cases[] = {
        {"speed 0 hangs until its life ends", 0.0f, 10.0f, 3},
        {"start = target, speed 0: stays put until its life ends", 0.0f, 0.0f, 3},
        {"start = target with a speed arrives at once", 5.0f, 0.0f, 0},
    };
    for (const case_s& c : cases) {
        atom_throwable_c* arrow = make(c.speed, &ttl_value);
        EXPECT_FLOAT_EQ(arrow->ttl, 0.35f) << c.what;
        const float start[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const float target[4] = {c.target_x, 0.0f, 0.0f, 1.0f};
        arrow->start_throw(start, target, 3.0f, 1.0f);
        for (int i = 0; i < c.steps_alive; ++i) {
            arrow->takt(0.1f, true);
            ASSERT_FALSE(removed(*arrow)) << c.what << " step " << i;
            const std::array<float, 4> p = where(*arrow);
            EXPECT_NEAR(p[0], 0.0f, 1e-5f) << c.what;
            EXPECT_NEAR(p[1], 0.0f, 1e-5f) << c.what;
            // With start equal to target the distance is zero, so a direction or inverse distance
            // computed without a guard would turn the heading into NaN.
            EXPECT_FALSE(std::isnan(arrow->angle_z())) << c.what;
        }
        arrow->takt(0.1f, true);
        EXPECT_TRUE(removed(*arrow)) << c.what;
    }
}

TEST_F(AtomThrowableTest, ASequencePlaysItsStepsOnTheAnimationEnds) {
    atom_throwable_c* arrow = make(0.0f);
    arrow->set_sequence(sequence_of(*arrow, {{"a", {}}, {"b", {}}, {"c", {}}}));
    arrow->start(0);
    EXPECT_EQ(playing(*arrow), "a");
    EXPECT_EQ(arrow->sequence_index(), 0);
    EXPECT_TRUE(arrow->on_animation_end());
    EXPECT_EQ(playing(*arrow), "b");
    EXPECT_TRUE(arrow->on_animation_end());
    EXPECT_EQ(playing(*arrow), "c");
    // True means that a further step was started. The end of the last step answers false, however
    // often it is reported, and leaves the atom in place.
    EXPECT_FALSE(arrow->on_animation_end());
    EXPECT_FALSE(arrow->on_animation_end());  // past its end: nothing more
    EXPECT_FALSE(removed(*arrow));
    // Without a sequence the start plays "idle"; a new sequence replaces it.
    atom_throwable_c* plain = make(0.0f);
    plain->start(0x80);
    EXPECT_EQ(playing(*plain), "idle");
    EXPECT_FALSE(plain->on_animation_end());
    plain->set_sequence(sequence_of(*plain, {{"b", {}}}));
    // Passing null drops the sequence set just before, and sequence() then answers null.
    plain->set_sequence(nullptr);
    EXPECT_EQ(plain->sequence(), nullptr);
}

// The option word holds a signed turn in sixths in its low byte and the placement kind above it.
// From direction 1, a turn of 2 gives direction 3, and 0xFF counts as -1 and gives direction 0.
TEST_F(AtomThrowableTest, StepsTurnPlaceOrFinish) {
    const float h0 = board_direction_to_angle(1);
    const game_vec4_s forward = direction_from_angle(h0);
    struct case_s {
        const char* what;
        std::uint32_t word;
        float heading_to;
        float along;  // cell distances moved
        float heading;
        bool removed;
    };
    const float dist = board.dist;
    const case_s cases[] = {
        {"plain", 0, 0.0f, 0.0f, h0, false},
        {"turn by two sixths", 2, 0.0f, 0.0f, board_direction_to_angle(3), false},
        {"turn back by one", 0xFF, 0.0f, 0.0f, board_direction_to_angle(0), false},
        {"placement 1", 1u << 8, 0.0f, 1.0f, h0, false},
        {"placement 2", 2u << 8, 0.0f, 0.5f, h0, false},
        {"placement 3 before a turn", (3u << 8) | 1, 0.0f, 3.0f, board_direction_to_angle(2), false},
        {"placement 4", 4u << 8, 0.0f, 1.5f, h0, false},
        {"placement 5 places nothing", 5u << 8, 0.0f, 0.0f, h0, false},
        {"heading from the step", ANIM_OPTION_HEADINGS, 0.75f, 0.0f, 0.75f, false},
        {"finishing step", ANIM_STEP_FINISH, 0.0f, 0.0f, h0, true},
    };
    for (const case_s& c : cases) {
        atom_throwable_c* arrow = make(0.0f);
        const float at[3] = {1.0f, 0.0f, 2.0f};
        arrow->set_transform_parts(0x5, at, 1.0f, h0, 0.0f, 0.0f);
        anim_options_s options;
        options.word = c.word;
        options.heading_to = c.heading_to;
        arrow->set_sequence(sequence_of(*arrow, {{"a", options}, {"b", {}}}));
        arrow->start(0);
        const bool started = arrow->on_animation_end();
        EXPECT_EQ(removed(*arrow), c.removed) << c.what;
        EXPECT_TRUE(started) << c.what;
        // A finishing step still answers true but marks the atom removed, so the checks on "b",
        // position and heading apply only to the other cases.
        if (c.removed) continue;
        EXPECT_EQ(playing(*arrow), "b") << c.what;
        const std::array<float, 4> p = where(*arrow);
        // The move is measured along the heading held before the step. In the case of placement 3
        // with a turn, the atom goes three cells along direction 1 and only then faces direction
        // 2.
        EXPECT_NEAR(p[0], 1.0f + c.along * dist * forward.x, 1e-4f) << c.what;
        EXPECT_NEAR(p[2], 2.0f + c.along * dist * forward.z, 1e-4f) << c.what;
        EXPECT_NEAR(arrow->angle_z(), c.heading, 1e-5f) << c.what;
    }
    atom_throwable_c* arrow = make(0.0f);
    arrow->set_sequence(sequence_of(*arrow, {{"a", anim_options_s::turning(0, 1)}, {"b", {}}}));
    arrow->start(0);
    // The flag is cleared after start, so the fatal error has to come from the placement made when
    // "a" ends.
    location->flags &= ~LOCATION_ARENA;
    expect_fatal("a placement off the arena", [&] { arrow->on_animation_end(); });
}

TEST_F(AtomThrowableTest, NegativeZeroLifeTimeEndsWithTheAnimation) {
    struct case_s {
        const char* what;
        float ttl;
        bool full;
        bool removed;
    };
    const case_s cases[] = {
        {"-0.0 outside a full update", -0.0f, false, true},
        {"-0.0 in a full update", -0.0f, true, true},
        {"+0.0 outside a full update", 0.0f, false, false},
        {"+0.0 in a full update", 0.0f, true, false},
    };
    for (const case_s& c : cases) {
        atom_throwable_c* arrow = make(0.0f, &c.ttl);
        // -0.0f == 0.0f is true, so a plain comparison could not tell the two life times apart.
        // Only the sign bit can.
        EXPECT_EQ(std::signbit(arrow->ttl), std::signbit(c.ttl)) << c.what;  // kept from the definition
        arrow->play_animation("a", false, false);
        steps(*arrow, 3, c.full);  // "a" has 5 frames: it ends in the second step
        EXPECT_EQ(removed(*arrow), c.removed) << c.what;
    }
    // "finish" ends the atom, "turnoff" hides it.
    atom_throwable_c* arrow = make(0.0f);
    arrow->play_animation("finish", false, false);
    EXPECT_TRUE(arrow->on_animation_end());
    EXPECT_TRUE(removed(*arrow));
    atom_throwable_c* other = make(0.0f);
    // While the location is being destroyed, "finish" still answers true but no longer marks the
    // atom removed.
    location->flags |= LOCATION_DESTROYING;
    other->play_animation("finish", false, false);
    EXPECT_TRUE(other->on_animation_end());
    EXPECT_FALSE(removed(*other));
    location->flags &= ~LOCATION_DESTROYING;
}

TEST_F(AtomThrowableTest, WithoutAModelItKeepsItsOwnMatrix) {
    atom_throwable_c* spark = make_bodiless();
    ASSERT_TRUE(spark->bodiless());
    const float start[4] = {2.0f, 3.0f, 4.0f, 1.0f};
    const float target[4] = {2.0f, 3.0f, 8.0f, 1.0f};
    spark->start_throw(start, target, 0.0f, 1.0f);
    std::array<float, 4> p = where(*spark);
    EXPECT_FLOAT_EQ(p[0], 2.0f);
    EXPECT_FLOAT_EQ(p[1], 3.0f);
    EXPECT_FLOAT_EQ(p[2], 4.0f);
    EXPECT_EQ(spark->get_matrix()[14], 4.0f);
    float box[8];
    spark->get_bbox(box);
    // The box reaches half a unit out from the position: 2 - 0.5 = 1.5.
    EXPECT_FLOAT_EQ(box[0], 1.5f);
    EXPECT_FLOAT_EQ(box[4], 3.5f);
    // The arguments are added to the position: x goes from 2 to 3 and z from 4 to 3.
    spark->update_view(1.0f, 0.0f, -1.0f);
    p = where(*spark);
    EXPECT_FLOAT_EQ(p[0], 3.0f);
    EXPECT_FLOAT_EQ(p[2], 3.0f);
    spark->start(0);
    EXPECT_EQ(spark->state_flags & 0x8u, 0u);  // no model
    EXPECT_NE(spark->state_flags & ATOM_STATE_ANIM_CHANGED, 0u);
    spark->speed = 1.0f;
    // The second launch puts the atom back at z = 4, undoing the shift above. Two steps of 0.1 at
    // speed 1 then give 4.2.
    spark->start_throw(start, target, 0.0f, 1.0f);
    steps(*spark, 2);
    EXPECT_NEAR(where(*spark)[2], 4.2f, 1e-5f);
}

TEST_F(AtomThrowableTest, StartSetsItsReasonsAndJoinsTheActiveList) {
    const float ttl_value = 2.0f;
    atom_throwable_c* arrow = make(3.0f, &ttl_value);
    arrow->start(0);
    // The mask keeps bits 1 to 5, so other state bits do not matter here. 0x38 is 0x08 + 0x10 +
    // 0x20, one bit for each of the three reasons.
    EXPECT_EQ(arrow->state_flags & 0x3Eu, 0x38u);  // model, life time, speed; no attach points
    EXPECT_EQ(location->active_head(), arrow);
    atom_throwable_c* idle = make(0.0f);
    const float none = -1.0f;
    // A negative ttl counts as no life time. It is written before start, which works out the
    // reasons, and with speed 0 as well only the model's bit 0x8 is left.
    idle->ttl = none;
    idle->start(0);
    EXPECT_EQ(idle->state_flags & 0x3Eu, 0x8u);
}

}  // namespace
