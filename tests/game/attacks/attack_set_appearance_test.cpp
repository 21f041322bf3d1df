// The "Attack" set's appearance functions called from Lua: straight moves
// with and without their client following, fades, removals, texture
// changes, attached units, falls and turns, teleport marks.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/arena/arena_engine_port.h"
#include "game/arena/arena_mutator_event.h"
#include "game/arena/chesscell.h"
#include "game/atoms/mutator.h"
#include "game/attacks/attack_appearance_events.h"
#include "game/attacks/attack_local_events.h"
#include "game/core/module_core.h"
#include "game/arena/arena_transform_event.h"
#include "tests/game/arena/effect_atom_fixture.h"
#include "tests/game/atoms/counting_attachment.h"
#include "tests/game/attacks/attack_set_fixture.h"

namespace {

namespace le = attack_local_events;

// An engine that loads every texture but "missing.dds".
class appearance_texture_port_c final : public arena_engine_port_c {
public:
    // The name is noted before the answer is given, so a refused texture is listed too and an
    // empty list means that no load was asked for.
    bool RenderLoadTexture(const char* name, std::uint32_t) override {
        asked.emplace_back(name);
        return std::string(name) != "missing.dds";
    }
    // Names in the order they were asked for, repeats included.
    std::vector<std::string> asked;
};

// Adds two ways of looking into the arena's queue and a way of running it by hand. It also puts
// back the global state that these tests change: the core flags and the engine port.
class AttackSetAppearanceTest : public settest::AttackSetFixture {
protected:
    void SetUp() override {
        AttackSetFixture::SetUp();
        // The list of recent texts outlives a test. Clearing it here means that a text found later
        // was reported by the running test.
        GAchtungRecentTexts().clear();
        // Saved because the attach test switches on developer mode in these shared flags.
        saved_flags_ = core->flags;
    }
    void TearDown() override {
        core->flags = saved_flags_;
        // The texture test installs a port that is a local of its own body. Clearing the pointer
        // keeps later code from calling an object that is gone.
        set_arena_engine_port(nullptr);
        AttackSetFixture::TearDown();
    }
    // The queued add-mutator events of the atom, in queue order.
    std::vector<const move_event_add_mutator_s*> mutator_events(const atom_c* atom) const {
        // The pointers are borrowed from the queue and dangle once it is cleared, by run_queue()
        // or directly.
        std::vector<const move_event_add_mutator_s*> out;
        for (const auto& e : arena->running_events)
            if (auto* add = dynamic_cast<const move_event_add_mutator_s*>(e.get()))
                if (add->target_atom() == atom) out.push_back(add);
        return out;
    }
    // Gathers the queued events of type T in queue order. As with mutator_events(), the pointers
    // last no longer than the events in the queue.
    template <typename T>
    std::vector<const T*> queued() const {
        std::vector<const T*> out;
        for (const auto& e : arena->running_events)
            if (auto* t = dynamic_cast<const T*>(e.get())) out.push_back(t);
        return out;
    }
    // Executes the events in queue order without looking at their start times, so an event set for
    // 1.5 runs here at once. Clearing the queue then destroys them, and pointers got earlier from
    // queued() or mutator_events() must not be used again.
    void run_queue() {
        for (auto& e : arena->running_events) e->execute(arena.get());
        arena->running_events.clear();
    }

    std::uint32_t saved_flags_ = 0;
};

// Asks Lua for the type of each field of Attack. A name that was never registered gives "nil"
// instead of "function", without the function having to be called.
TEST_F(AttackSetAppearanceTest, InitLeavesNoneOfTheseFunctionsWithoutABody) {
    const char* const names[] = {
        "act_animate", "act_animation_pause", "act_aseq", "act_attach", "act_attachment_pos", "act_fadeout",
        "act_falldown", "act_move", "act_nodraw", "act_remove", "act_rotate", "act_scale", "act_small",
        "act_set_armour", "act_set_diff_tex", "act_teleport", "act_transformto", "act_transparency",
        "act_attach_atom", "act_deattach_atom", "act_change_tag", "act_transform",
        "build_spell_attack", "cast_spell", "start_special_spell", "log", "arena_text", "hero_name",
        "hero_change_item_count", "loot_it", "is_short_spirit_seq", "get_boss", "get_caa", "prepare_pet",
        "prepare_pet_ani", "cp_remove", "is_pet_attack_selected", "set_visa_btn_visible", "show_visa_selector",
        "end_arena_gilford",
    };
    // Missing names are collected rather than checked one by one, so a single failure lists all of
    // them.
    std::string missing;
    for (const char* name : names) {
        lua(std::string("probe = type(Attack.") + name + ")");
        if (text("probe") != "function") missing += std::string(" ") + name;
    }
    EXPECT_EQ(missing, "");
}

// Without a last argument the move is one the client does not follow. The client is held in move
// state 0, and a separate refresh event is queued for after the move.
TEST_F(AttackSetAppearanceTest, AMoveToAPlaceHoldsTheClientUntilItsPlaceIsRefreshed) {
    const chesscell_c* to = cell(45);
    lua("r = Attack.act_move(0.5, 1.5, " + ref(acting) + ", {cell = 45})");
    EXPECT_EQ(text("r"), "true");
    const auto moves = mutator_events(acting.atom);
    ASSERT_EQ(moves.size(), 3u);
    // x, z, y of the cell's centre, each an eased move its client does not follow.
    const std::uint32_t channels[3] = {MUTATOR_POS_X, MUTATOR_POS_Z, MUTATOR_POS_Y};
    // The centre is stored as x, y, z, while the moves are queued as x, z, y, hence the indexes 0,
    // 2, 1.
    const float targets[3] = {to->centre[0], to->centre[2], to->centre[1]};
    for (int k = 0; k < 3; ++k) {
        auto* m = dynamic_cast<const mutator_move_to_noupd_c*>(moves[static_cast<std::size_t>(k)]->mutator.get());
        ASSERT_NE(m, nullptr) << k;
        EXPECT_EQ(m->channel, channels[k]);
        EXPECT_FLOAT_EQ(m->target(), targets[k]);
        // The length is end minus start: 1.5 - 0.5 = 1.0.
        EXPECT_FLOAT_EQ(m->remaining, 1.0f);
        EXPECT_FLOAT_EQ(moves[static_cast<std::size_t>(k)]->start, 0.5f);
    }
    const auto refresh = queued<move_event_update_client_pos_s>();
    ASSERT_EQ(refresh.size(), 1u);
    // The refresh comes 0.2 after the end of the move plus a further 0.001, which makes 1.701. The
    // latest event time is raised to that same moment.
    EXPECT_FLOAT_EQ(refresh[0]->start, 1.5f + 0.2f + 0.001f);
    // Executing the refresh event sets this back to 1, as the test of that event shows.
    EXPECT_EQ(acting.client->move_state, 0);
    EXPECT_FLOAT_EQ(record->latest_event_time, 1.701f);
    // Where the unit will stand once its queued moves are over.
    lua("after = Attack.cell_id(Attack.act_after_hit_cell(" + ref(acting) + "))");
    EXPECT_EQ(number("after"), 45.0);
}

// The trailing false asks for moves that the client follows, so its move state stays 1 and no
// refresh is needed. The latest event time is the end plus 0.2, here 2 + 0.2 = 2.2, without the
// extra 0.001.
TEST_F(AttackSetAppearanceTest, AMoveWithUpdatesQueuesNoRefreshAndEndsTwoTenthsLater) {
    lua("r = Attack.act_move(0, 2, " + ref(acting) + ", 1, 2, 3, false)");
    EXPECT_EQ(text("r"), "true");
    const auto moves = mutator_events(acting.atom);
    ASSERT_EQ(moves.size(), 3u);
    // Plain numbers are taken in the order in which the moves are queued, so 1, 2, 3 become the
    // three targets unchanged.
    const float targets[3] = {1.0f, 2.0f, 3.0f};
    for (int k = 0; k < 3; ++k) {
        auto* m = dynamic_cast<const mutator_move_to_c*>(moves[static_cast<std::size_t>(k)]->mutator.get());
        ASSERT_NE(m, nullptr) << k;
        EXPECT_FLOAT_EQ(m->target(), targets[k]);
    }
    EXPECT_TRUE(queued<move_event_update_client_pos_s>().empty());
    EXPECT_EQ(acting.client->move_state, 1);
    EXPECT_FLOAT_EQ(record->latest_event_time, 2.2f);
    // Nothing to move, and too few arguments.
    lua("none = Attack.act_move(0, 1, 999, 1, 2, 3) few = select('#', Attack.act_move(0, 1, 0))");
    EXPECT_EQ(text("none"), "false");
    EXPECT_EQ(number("few"), 0.0);
}

// Runs the refresh event by itself, outside the queue, to show what it copies from the atom to its
// client.
TEST_F(AttackSetAppearanceTest, TheRefreshTakesTheAtomsPlaceAndHeading) {
    const float where[3] = {4.0f, 1.0f, -2.0f};
    acting.atom->set_transform_parts(1 | 4, where, 1.0f, 0.75f, 0.0f, 0.0f);
    // Put into the held state first, so that the 1 checked at the end must come from the event.
    acting.client->set_move_state(0);
    move_event_update_client_pos_s refresh(0.0f, acting.client);
    refresh.execute(arena.get());
    EXPECT_FLOAT_EQ(acting.client->position[0], 4.0f);
    EXPECT_FLOAT_EQ(acting.client->position[1], 1.0f);
    EXPECT_FLOAT_EQ(acting.client->position[2], -2.0f);
    EXPECT_FLOAT_EQ(acting.client->angle, 0.75f);
    EXPECT_EQ(acting.client->move_state, 1);
}

// The arguments after the unit are start, end, target and beginning value, the last two optional.
// Each case gives the values expected in the queued event.
TEST_F(AttackSetAppearanceTest, FadesDefaultToOneTenthAndRemovalsAlwaysWait) {
    struct case_s {
        const char* args;
        float from, to;
    };
    // The default beginning is not one fixed value: it is 1.0 when no target is given but 0.8 for
    // a target of 0.3. A fourth argument replaces it.
    const case_s cases[] = {
        {"0.5, 2", 1.0f, 0.1f},
        {"0.5, 2, 0.3", 0.8f, 0.3f},
        {"0.5, 2, 0.3, 0.6", 0.6f, 0.3f},
    };
    for (const case_s& k : cases) {
        // Queue and latest time are reset so that each case is judged alone. Otherwise the second
        // case would find two fades.
        arena->running_events.clear();
        record->latest_event_time = 0.0f;
        lua("r = Attack.act_fadeout(" + ref(acting) + ", " + k.args + ")");
        EXPECT_EQ(text("r"), "true") << k.args;
        const auto fades = queued<le::act_fadeout::move_event_temp_s>();
        ASSERT_EQ(fades.size(), 1u) << k.args;
        EXPECT_FLOAT_EQ(fades[0]->from, k.from) << k.args;
        EXPECT_FLOAT_EQ(fades[0]->to, k.to) << k.args;
        // End minus start: 2 - 0.5 = 1.5.
        EXPECT_FLOAT_EQ(fades[0]->duration, 1.5f) << k.args;
        EXPECT_FLOAT_EQ(fades[0]->start, 0.5f);
        // The latest time is raised to the start of the fade, 0.5, not to its end at 2.
        EXPECT_FLOAT_EQ(record->latest_event_time, 0.5f);
    }
    arena->running_events.clear();
    // A removal at time 0 is still queued rather than carried out within the call. The unknown
    // unit 999 answers false and adds no event, which is why one removal is expected.
    lua("r = Attack.act_remove(" + ref(acting) + ", 0) gone = Attack.act_remove(999)");
    EXPECT_EQ(text("r"), "true");
    EXPECT_EQ(text("gone"), "false");
    const auto removals = queued<move_event_actor_remove_s>();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_FLOAT_EQ(removals[0]->start, 0.0f);
    EXPECT_EQ(removals[0]->unit.get<client_arena_actor_c>(), acting.client);
}

// The times 0.5, 0.7 and 0.9 rise from call to call, so a raised latest event time can be told
// from one left over by the call before.
TEST_F(AttackSetAppearanceTest, ATextureMustLoadUnlessItIsEmpty) {
    appearance_texture_port_c engine;
    set_arena_engine_port(&engine);
    lua("empty = Attack.act_set_diff_tex(" + ref(acting) + ", '', 0.5)");
    EXPECT_EQ(text("empty"), "true");
    // An empty name is accepted without asking the engine and is queued as it is.
    EXPECT_TRUE(engine.asked.empty());
    auto events = queued<le::act_set_diff_tex::move_event_temp_s>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->name, "");
    // Material and mesh are -1 when the call leaves them out.
    EXPECT_EQ(events[0]->material, -1);
    EXPECT_EQ(events[0]->mesh, -1);

    arena->running_events.clear();
    lua("bad = Attack.act_set_diff_tex(" + ref(acting) + ", 'missing.dds', 0.7)");
    EXPECT_EQ(text("bad"), "false");
    // A texture that fails to load queues nothing, so the unit keeps the one it has.
    EXPECT_TRUE(queued<le::act_set_diff_tex::move_event_temp_s>().empty());
    EXPECT_FLOAT_EQ(record->latest_event_time, 0.7f);  // raised all the same

    lua("good = Attack.act_set_diff_tex(" + ref(acting) + ", 'skin.dds', 0.9, 2.7, 1)");
    EXPECT_EQ(text("good"), "true");
    events = queued<le::act_set_diff_tex::move_event_temp_s>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->name, "skin.dds");
    EXPECT_EQ(events[0]->material, 2);  // truncated
    EXPECT_EQ(events[0]->mesh, 1);
    // The list is exact: the empty name never reached the engine, and the other two were asked for
    // once each.
    EXPECT_EQ(engine.asked, (std::vector<std::string>{"missing.dds", "skin.dds"}));
    lua("none = select('#', Attack.act_set_diff_tex(999, 'skin.dds'))");
    EXPECT_EQ(number("none"), 0.0);
}

// act_attach changes its meaning with the number of arguments. Three queue an attachment, two ask
// for an attached unit by index, and one asks for their count. Four give no result and queue
// nothing.
TEST_F(AttackSetAppearanceTest, AttachingNeedsArenaUnitsAndThreeArguments) {
    matest::unit_s carrier = animated("carrier", 1, 44);
    matest::unit_s rider = animated("rider", 1, 45);
    lua("n = select('#', Attack.act_attach(" + ref(carrier) + ", " + ref(rider) + ", 0.5, 1))");
    EXPECT_EQ(number("n"), 0.0);
    EXPECT_TRUE(queued<move_event_attach_s>().empty());

    lua("r = Attack.act_attach(" + ref(carrier) + ", " + ref(rider) + ", 0.5)");
    EXPECT_EQ(text("r"), "true");
    const auto attaches = queued<move_event_attach_s>();
    ASSERT_EQ(attaches.size(), 1u);
    EXPECT_FLOAT_EQ(attaches[0]->start, 0.5f);
    // The count is still 0 because the attachment is only queued. It takes effect when its event
    // is executed.
    lua("before = Attack.act_attach(" + ref(carrier) + ")");
    EXPECT_EQ(number("before"), 0.0);
    // This destroys the event behind attaches, so that list is not used below.
    run_queue();
    lua("after = Attack.act_attach(" + ref(carrier) + ") first = Attack.act_attach(" + ref(carrier) +
        ", 0) == Attack.act_attach(" + ref(rider) + ", 0) past = select('#', Attack.act_attach(" + ref(carrier) +
        ", 1))");
    EXPECT_EQ(number("after"), 1.0);
    // Indexes start at 0, so with one unit attached index 1 is past the end and gives no result.
    EXPECT_EQ(number("past"), 0.0);
    ASSERT_EQ(carrier.client->attached_units.size(), 1u);
    EXPECT_EQ(carrier.client->attached_units[0], rider.client);

    // A receiver that is no arena unit (a spawned atom's plain client), in
    // developer mode: reported, nothing queued.
    atom_c* plain = atoms.make(CELL_ATOM_BOX, 2);
    // A plain client_c is not an arena actor, which is the case the receiver check has to catch.
    plain->set_client(std::make_unique<client_c>(plain));
    auto spawned = std::make_unique<aseq_description_s>();
    // Lua finds the spawned atom by this id, so the call below can name it as 1000.
    spawned->id = 1000;
    spawned->plain_atom = servlib::hook_s(plain);
    record->aseq_descriptions.push_back(std::move(spawned));
    // TearDown() restores the flags, so the mode ends with this test.
    core->flags |= CORE_DEV_MODE;
    lua("dev = Attack.act_attach(1000, " + ref(rider) + ", 0.5)");
    EXPECT_EQ(text("dev"), "false");
    EXPECT_TRUE(GAchtungRecentTexts().contains("[attach_to] attach receiver is not a arena actor"));
    EXPECT_TRUE(queued<move_event_attach_s>().empty());
}

// Unlike moves and fades, falls and turns do not raise the latest event time: it stays 0 although
// the fall ends at 1.5.
TEST_F(AttackSetAppearanceTest, FallsAndTurnsLeaveTheLatestTimeAlone) {
    const chesscell_c* from = cell(33);
    const chesscell_c* to = cell(45);
    // The turn is measured from the client's position, so it is set to a known cell centre before
    // the call.
    std::copy(from->centre, from->centre + 4, acting.client->position);
    lua("f = Attack.act_falldown(0.5, 1.5, " + ref(acting) + ", -2) r = Attack.act_rotate(0.25, 1, " + ref(acting) +
        ", {cell = 45}) a = Attack.act_rotate(0, 1, " + ref(acting) + ", 7)");
    EXPECT_EQ(text("f"), "true");
    EXPECT_EQ(text("r"), "true");
    EXPECT_EQ(text("a"), "true");
    EXPECT_FLOAT_EQ(record->latest_event_time, 0.0f);
    const auto events = mutator_events(acting.atom);
    // The three calls were made in one script, and their events stand in call order: fall, turn to
    // a cell, turn to an angle.
    ASSERT_EQ(events.size(), 3u);
    auto* fall = dynamic_cast<const mutator_falldown_c*>(events[0]->mutator.get());
    ASSERT_NE(fall, nullptr);
    EXPECT_FLOAT_EQ(fall->target(), -2.0f);
    EXPECT_FLOAT_EQ(events[0]->start, 0.5f);
    auto* turn = dynamic_cast<const mutator_rotate_to_c*>(events[1]->mutator.get());
    ASSERT_NE(turn, nullptr);
    // The heading is atan2(dx, dz) plus half a turn. For dx = 1, dz = 0 that is 1.571 + 3.142 =
    // 4.712, which is above pi, so a full turn is taken off and -1.571 remains.
    double expected = std::atan2(double{to->centre[0]} - from->centre[0], double{to->centre[2]} - from->centre[2]) +
                      3.14159265358979;
    if (expected > 3.14159265358979) expected -= 2.0 * 3.14159265358979;
    EXPECT_NEAR(turn->target(), expected, 1e-5);
    // The bounds lie just outside pi to leave room for float rounding.
    EXPECT_GE(turn->target(), -3.1416f);
    EXPECT_LE(turn->target(), 3.1416f);
    EXPECT_FLOAT_EQ(events[1]->start, 0.25f);
    auto* angle = dynamic_cast<const mutator_rotate_to_c*>(events[2]->mutator.get());
    ASSERT_NE(angle, nullptr);
    // 7 is more than a full turn, yet it is not brought into the range used for a turn towards a
    // cell.
    EXPECT_FLOAT_EQ(angle->target(), 7.0f);  // an angle is taken as given
    // The two functions differ for an unknown unit: a fall answers false, a turn returns nothing.
    lua("nf = Attack.act_falldown(0, 1, 999, 0) nr = select('#', Attack.act_rotate(0, 1, 999, 1.5))");
    EXPECT_EQ(text("nf"), "false");
    EXPECT_EQ(number("nr"), 0.0);
}

// The teleport is checked through marks in the unit's description in the record: target cell, time
// and the heading the client had at the call.
TEST_F(AttackSetAppearanceTest, ATeleportNeedsACellAndMarksTheUnitsDescription) {
    matest::unit_s jumper = animated("jumper", 1, 44);
    // A unit made with cell -1 stands on no cell, so its teleport is refused.
    matest::unit_s away = animated("away", 1, -1);
    lua("off = Attack.act_teleport(" + ref(away) + ", {cell = 50})");
    EXPECT_EQ(text("off"), "false");
    jumper.client->angle = 1.25f;
    lua("r = Attack.act_teleport(" + ref(jumper) + ", {cell = 50}, 0.4)");
    EXPECT_EQ(text("r"), "true");
    // The description is looked up after the call, and the test for null must come before its
    // fields are read.
    aseq_description_s* d = record->get_unit_aseq_description(jumper.client, false, false);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->teleport.cell, cell(50));
    EXPECT_FLOAT_EQ(d->teleport.start, 0.4f);
    EXPECT_FLOAT_EQ(d->teleport.angle, 1.25f);
    // The client is held here as it is during a move it does not follow.
    EXPECT_EQ(jumper.client->move_state, 0);
    // Shrinking and growing are marks of the same description.
    lua("Attack.act_small(" + ref(jumper) + ", 0.3) Attack.act_small(" + ref(jumper) + ", 0.9, false)");
    EXPECT_TRUE(d->shrink.set);
    EXPECT_FLOAT_EQ(d->shrink.time, 0.3f);
    EXPECT_TRUE(d->enlarge.set);
    EXPECT_FLOAT_EQ(d->enlarge.time, 0.9f);
}

// The function gives Lua no result even when it queues its event, so success has to be read from
// the queue.
TEST_F(AttackSetAppearanceTest, TransparencyWaitsForItsDelay) {
    lua("n = select('#', Attack.act_transparency(" + ref(acting) + ", 0.4, 0.5)) Attack.act_transparency(999, 0.2, 1)");
    EXPECT_EQ(number("n"), 0.0);
    const auto events = queued<le::act_transparency::move_event_temp_s>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FLOAT_EQ(events[0]->value, 0.4f);
    EXPECT_FLOAT_EQ(events[0]->start, 0.5f);
    EXPECT_EQ(events[0]->unit.get<client_arena_actor_c>(), acting.client);
    // The call for unit 999 asked for time 1. The latest time stays at 0.5, so an unknown unit
    // neither queues an event nor raises the time.
    EXPECT_FLOAT_EQ(record->latest_event_time, 0.5f);
    run_queue();  // a unit without a model: nothing to change, nothing broken
}

// Compares the Lua answer with find_attach_point() on the same atom, so the test does not depend
// on how the point's own offset is worked out.
TEST_F(AttackSetAppearanceTest, AnAttachPointIsAnsweredAsXZY) {
    counting_attachment::scope_c kind;
    matest::unit_s u = animated("holder", 1, 44);
    servlib::storage_folder_c definition("holder");
    counting_attachment::add_tagged_point(definition, "hand");
    u.atom->build_attach_points(*definition.find_folder("attachments"));
    // No rotation and a shift of 10, 20, 30. The shift sits in elements 12 to 14, where the place
    // of the point is read below.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    u.atom->set_transform_matrix(m);
    float expected[16];
    ASSERT_TRUE(u.atom->find_attach_point(servlib::str_c("hand"), expected, nullptr));
    lua("x, z, y = Attack.act_attachment_pos(" + ref(u) + ", 'hand') "
        "none = select('#', Attack.act_attachment_pos(" + ref(u) + ", 'foot')) "
        "few = select('#', Attack.act_attachment_pos(" + ref(u) + "))");
    // Lua gets x, z, y, so the second result is element 14 and the third is element 13.
    EXPECT_FLOAT_EQ(static_cast<float>(number("x")), expected[12]);
    EXPECT_FLOAT_EQ(static_cast<float>(number("z")), expected[14]);
    EXPECT_FLOAT_EQ(static_cast<float>(number("y")), expected[13]);
    EXPECT_NE(expected[13], expected[14]);  // the order shows
    // A tag the atom does not have and a missing tag both give no results, rather than zeros that
    // could be taken for a place.
    EXPECT_EQ(number("none"), 0.0);
    EXPECT_EQ(number("few"), 0.0);
}

// Executes attach events directly, without the queue, to check the lists of attached units they
// leave behind.
TEST_F(AttackSetAppearanceTest, AUnitIsAttachedOnceAndMovesToItsNewCarrier) {
    matest::unit_s carrier = animated("carrier", 1, 44);
    matest::unit_s rider = animated("rider", 1, 45);
    matest::unit_s raft = animated("raft", 1, 46);
    move_event_attach_s attach(0.0f, carrier.client, rider.client);
    attach.execute(arena.get());
    attach.execute(arena.get());  // once only
    ASSERT_EQ(carrier.client->attached_units.size(), 1u);
    lua("n = Attack.act_attach(" + ref(carrier) + ")");
    EXPECT_EQ(number("n"), 1.0);
    // The rider is still attached to the carrier here. Attaching it to the raft must also take it
    // off the carrier's list, so that it is never carried twice.
    move_event_attach_s(0.0f, raft.client, rider.client).execute(arena.get());
    lua("n = Attack.act_attach(" + ref(carrier) + ") m = Attack.act_attach(" + ref(raft) + ")");
    EXPECT_EQ(number("n"), 0.0);
    EXPECT_EQ(number("m"), 1.0);
}

}  // namespace

// The same pair of functions shows both ways of working: without a time the effect is attached
// within the call, and with a time the change waits in the queue.
TEST_F(AttackSetAppearanceTest, EffectAtomsStartAtOnceOrWhenTheirEventRuns) {
    effecttest::effect_kind_scope_c effects;
    effecttest::effect_kind_scope_c::define("flames");
    matest::unit_s bearer = animated("bearer", 1, 40);
    const std::string who = ref(bearer);
    lua("a = Attack.act_attach_atom(" + who + ", 'flames')");
    EXPECT_EQ(text("a"), "true");
    ASSERT_EQ(bearer.client->attached_atoms.size(), 1u);
    EXPECT_EQ(effecttest::played(), (std::vector<std::string>{"flames:start"}));
    // The start was already played during the call, so no event is left to run.
    EXPECT_TRUE(arena->running_events.empty());

    lua("d = Attack.act_deattach_atom(" + who + ", 'flames', 1.5)");
    EXPECT_EQ(text("d"), "true");
    const auto queued_finish = queued<le::act_deattach_atom::move_event_temp_s>();
    ASSERT_EQ(queued_finish.size(), 1u);
    EXPECT_FLOAT_EQ(queued_finish[0]->start, 1.5f);
    EXPECT_EQ(queued_finish[0]->name, "flames");
    // The full nested scope is part of the class name, so a lookup by name has to use this whole
    // text.
    EXPECT_STREQ(queued_finish[0]->class_name(),
                 "move_event_s in scripted_attack_framework_s::LUAFN_act_deattach_atom::move_event_temp_s::dtag");
    EXPECT_FLOAT_EQ(record->latest_event_time, 1.5f);
    EXPECT_EQ(bearer.client->attached_atoms.size(), 1u);  // not before its time
    // Runs the finish now although it is set for 1.5, and destroys the event that queued_finish
    // points to.
    run_queue();
    EXPECT_TRUE(bearer.client->attached_atoms.empty());
    EXPECT_EQ(effecttest::played().back(), "flames:finish");

    // No unit, or too few arguments: no result and nothing made.
    lua("n1 = select('#', Attack.act_attach_atom(999, 'flames')) n2 = select('#', Attack.act_deattach_atom(" + who +
        "))");
    EXPECT_EQ(number("n1"), 0.0);
    EXPECT_EQ(number("n2"), 0.0);
    EXPECT_TRUE(arena->running_events.empty());
    // The arena's atoms of kind "dynamic" are removed while the effects scope is still alive,
    // since that local ends with the test body.
    arena->remove_atoms_of_kind(static_cast<std::uint32_t>(atom_kind_index("dynamic")));
}

// Both calls answer true and queue an event. For the pawn, which is no stack, the event holds no
// piece, yet its time still raises the latest event time to 3.
TEST_F(AttackSetAppearanceTest, ANewTagIsQueuedForAStackAndEmptyForAnyOtherUnit) {
    matest::unit_s pawn = unit(4, 20, 5, CELL_ATOM_PAWN);
    lua("s = Attack.act_change_tag(" + ref(acting) + ", 'dragon', 2) p = Attack.act_change_tag(" + ref(pawn) +
        ", 'dragon', 3)");
    EXPECT_EQ(text("s"), "true");
    EXPECT_EQ(text("p"), "true");
    const auto events = queued<le::act_change_tag::move_event_temp_s>();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->piece.get<client_arena_actor_c>(), acting.client);
    EXPECT_EQ(events[0]->tag, "dragon");
    EXPECT_FLOAT_EQ(events[0]->start, 2.0f);
    EXPECT_EQ(events[1]->piece.get<client_arena_actor_c>(), nullptr);
    EXPECT_FLOAT_EQ(record->latest_event_time, 3.0f);
    // The pawn's event has nothing to change.
    atom_c* before = pawn.atom;
    // Executes the pawn's event alone, being the last one queued. With no piece in it the event
    // must do nothing, so the pawn's client keeps the same atom.
    arena->running_events.back()->execute(arena.get());
    EXPECT_EQ(pawn.client->atom, before);
}

// Like a change of tag, a transform is queued for a unit that is no stack, but without the unit.
// It returns no result to Lua, so the queue is the evidence.
TEST_F(AttackSetAppearanceTest, ATransformIsQueuedAtItsTimeWithItsAnimation) {
    matest::unit_s pawn = unit(4, 20, 5, CELL_ATOM_PAWN);
    lua("n = select('#', Attack.act_transform(" + ref(acting) + ", 0, 'death'))");
    EXPECT_EQ(number("n"), 0.0);
    lua("Attack.act_transform(" + ref(pawn) + ", 2.5) Attack.act_transform(999, 4)");
    const auto events = queued<move_event_maketransform_s>();
    ASSERT_EQ(events.size(), 2u);
    // Queued even at time 0; a unit that is no stack gets an event without one.
    EXPECT_FLOAT_EQ(events[0]->start, 0.0f);
    EXPECT_EQ(events[0]->unit.get<client_arena_actor_c>(), acting.client);
    EXPECT_EQ(events[0]->animation, "death");
    EXPECT_FLOAT_EQ(events[1]->start, 2.5f);
    EXPECT_EQ(events[1]->unit.get<client_arena_actor_c>(), nullptr);
    // No animation was named in the pawn's call, so the event carries an empty name.
    EXPECT_EQ(events[1]->animation, "");
    // The call for unit 999 gave time 4. It adds no event and does not raise the latest time above
    // the pawn's 2.5.
    EXPECT_FLOAT_EQ(record->latest_event_time, 2.5f);
}
