// The dynamic atom: requests and their queue, radius watches, time to live,
// the offline switch and its record.
#include <gtest/gtest.h>

#include <cmath>

#include "game/atoms/atom_dynamic.h"
#include "game/location/game_scene_objects.h"
#include "tests/game/atoms/map_kind_fixture.h"

namespace {

using namespace mapobj_test;
using request_t = atom_dynamic_c::anim_request_s;

// The tests build atoms from in-memory definitions, drive them with requests or fixed time steps,
// then read the atom's public state directly. The fixture adds one standard definition, a
// shorthand for requests and a text form of the queue, so that a whole queue can be compared as
// one string.
class AtomDynamicTest : public MapKindTest {
protected:
    // The atom is constructed before the caller gets to add anything through main_out. A key added
    // afterwards is therefore seen only by code that reads the definition later, such as start()
    // for "offline" or an explicit read_ttl() call. "opened" and "long" share one animation file.
    atom_dynamic_c* make(const char* name = "mill", servlib::storage_folder_c** main_out = nullptr) {
        servlib::storage_folder_c* definition =
            define(name, "dynamic",
                   {{"open", "open.bsa"}, {"close", "close.bsa"}, {"wave", "wave.bsa"}, {"opened", "long.bsa"},
                    {"long", "long.bsa"}},
                   main_out);
        return keep(new atom_dynamic_c(params(definition)), name);
    }
    static request_t req(const char* animation, const char* mode, std::int32_t priority) {
        return request_t{servlib::str_c(animation), servlib::str_c(mode), priority};
    }
    // Joins the requests front to back as "animation:priority" with single spaces, for example
    // "wave:1 close:1"; an empty queue gives "". The mode of a queued request is left out, so a
    // test that depends on it has to check it separately.
    static std::string queue(const atom_dynamic_c& atom) {
        std::string text;
        for (const request_t& r : atom.requests)
            text += std::string(text.empty() ? "" : " ") + r.animation.c_str() + ":" + std::to_string(r.priority);
        return text;
    }
};

TEST_F(AtomDynamicTest, RequestsPlayQueueOrDropByPriority) {
    struct case_s {
        const char* what;
        std::vector<request_t> requests;
        const char* playing;
        // The priority the atom holds after the last request, which is that of the playing request
        // and not of a queued one: "close:2" may wait behind an "open" that keeps 1.
        std::int32_t priority;
        const char* mode;
        const char* queue;
    };
    // A started atom loops "idle" at priority 0, and the expectations follow from there. In the
    // fifth case "open" plays at 1, "wave" (1) and "long" (0) queue up, then "close" (1) pushes
    // out the weaker "long" and lands behind "wave". In the last case "wave" (1) pushes out "long"
    // (-1), which leaves the queue empty; its mode "opened" is already the current one, so "wave"
    // is dropped as well.
    const case_s cases[] = {
        {"higher than the looping mode plays at once", {req("open", "opened", 1)}, "open", 1, "opened", ""},
        {"lower is only queued", {req("wave", "idle", -1)}, "idle", 0, "idle", "wave:-1"},
        {"equal with an empty queue while the mode loops plays", {req("wave", "idle2", 0)}, "wave", 0, "idle2", ""},
        {"equal ones queue in order behind a one-shot",
         {req("open", "opened", 1), req("wave", "w", 1), req("close", "c", 1)},
         "open", 1, "opened", "wave:1 close:1"},
        {"a lower one is dropped when an equal one follows",
         {req("open", "opened", 1), req("wave", "w", 1), req("long", "l", 0), req("close", "c", 1)},
         "open", 1, "opened", "wave:1 close:1"},
        {"higher with the current mode during a one-shot clears and is dropped",
         {req("open", "opened", 1), req("wave", "w", 1), req("close", "opened", 2)},
         "open", 1, "opened", ""},
        {"higher with another mode during a one-shot replaces the queue",
         {req("open", "opened", 1), req("wave", "w", 1), req("close", "c", 2)},
         "open", 1, "opened", "close:2"},
        {"a walk that empties the queue falls through to the mode test",
         {req("open", "opened", 1), req("long", "l", -1), req("wave", "opened", 1)},
         "open", 1, "opened", ""},
    };
    for (const case_s& c : cases) {
        // A fresh atom per case keeps the queue, mode and priority of one case out of the next.
        atom_dynamic_c* atom = make();
        atom->start(0);
        // Each request is judged against the state the earlier ones left behind, so the order
        // within a case is part of the test.
        for (const request_t& r : c.requests) atom->request_animation(r);
        EXPECT_EQ(playing(*atom), c.playing) << c.what;
        EXPECT_EQ(atom->priority, c.priority) << c.what;
        EXPECT_EQ(std::string(atom->mode.c_str()), c.mode) << c.what;
        EXPECT_EQ(queue(*atom), c.queue) << c.what;
    }
}

// Follows one atom through three states: a one-shot with a request waiting, that request playing
// after it, and then a mode that names no animation.
TEST_F(AtomDynamicTest, TheEndOfAOneShotTakesTheQueueThenLoopsTheMode) {
    atom_dynamic_c* atom = make();
    atom->start(0);
    atom->request_animation(req("open", "opened", 1));
    atom->request_animation(req("wave", "w", 1));
    steps(*atom, 2);  // "open" (5 frames) ends in the second step
    EXPECT_EQ(playing(*atom), "wave");
    EXPECT_EQ(std::string(atom->mode.c_str()), "w");
    EXPECT_EQ(queue(*atom), "");
    steps(*atom, 2);  // "w" has no animation: the mode plays nothing
    EXPECT_EQ(playing(*atom), "");
    // The mode now names an existing animation, but nothing is playing. Immediate play needs the
    // looping mode to be what is playing, so even priority 5, above the earlier 1, goes into the
    // queue.
    atom->mode = servlib::str_c("close");
    atom->request_animation(req("open", "idle", 5));  // nothing playing: not the mode, queued
    EXPECT_EQ(queue(*atom), "open:5");
}

// Covers the whole path of a radius watch: parsing, sampling the hero's distance in takt(), the
// check that sets "inside" and issues the "in" or "out" request, and the postponed check that
// update_info() carries out.
TEST_F(AtomDynamicTest, WatchesSampleTheHeroAndLookForCharactersAndArmies) {
    servlib::storage_folder_c* main = nullptr;
    servlib::storage_folder_c* definition = define("gate", "dynamic", {{"open", "open.bsa"}, {"close", "close.bsa"}}, &main);
    // Each child folder of "dynamic" describes one watch. The tree has to be complete before the
    // atom is constructed, because the constructor builds the watches from it.
    auto* dynamic = new servlib::storage_folder_c("dynamic");
    auto* watch = new servlib::storage_folder_c("0");
    watch->add(new servlib::storage_float_c("radius", 10.0f));
    // The text reads animation, mode, priority. The "out" text below leaves the third part away
    // and gets priority 0.
    watch->add(new servlib::storage_str_c("in", servlib::str_c("open,opened,2")));
    watch->add(new servlib::storage_str_c("out", servlib::str_c("close,idle")));
    dynamic->add(watch);
    dynamic->add(new servlib::storage_folder_c("1"));  // not a radius watch
    definition->add(dynamic);
    atom_dynamic_c* gate = keep(new atom_dynamic_c(params(definition)), "gate");
    ASSERT_EQ(gate->watches.size(), 1u);
    auto* radius = static_cast<atom_dynamic_c::watch_hero_in_radius_s*>(gate->watches[0].get());
    // The radius is kept squared, 10 * 10 = 100, so that it compares directly with the squared
    // hero distance.
    EXPECT_FLOAT_EQ(radius->radius_sq, 100.0f);
    EXPECT_EQ(radius->in_request.priority, 2);
    EXPECT_EQ(radius->out_request.priority, 0);
    gate->start(0);
    EXPECT_NE(gate->state_flags & ATOM_REASON_WATCHES, 0u);

    // The hero 29 away: the check runs at the first sample (0.177 s) and
    // finds nobody.
    core->hero_spot[0] = 29.0f;
    // With the gate at the origin the squared distance is 29 * 29 = 841, well above 100. Two steps
    // of 0.1 s are needed: 0.1 is still short of the sample time and 0.2 is past it.
    core->hero_spot[1] = 0.0f;
    core->frame_dt = 0.1;
    gate->takt(0.1f, true);
    EXPECT_FALSE(radius->pending);
    gate->takt(0.1f, true);
    EXPECT_FLOAT_EQ(radius->hero_dist_sq, 841.0f);
    // Still false because the check ran within the same takt(), unlike the later sample at 40,
    // which leaves it set.
    EXPECT_FALSE(radius->pending);
    EXPECT_FALSE(radius->inside);
    EXPECT_EQ(playing(*gate), "idle");

    // An army 5 away makes someone inside at the next sample.
    atom_create_params_s army_params;
    army_params.location = location.get();
    auto* army = new worldtest::test_atom_c(army_params, 3);
    // Element 12 is the x position. The squared distance is 25, within 100, so the army alone
    // makes the watch count as occupied while the hero stays at 29.
    army->matrix[12] = 5.0f;
    location->add_atom(army, nullptr);
    steps(*gate, 2);
    EXPECT_TRUE(radius->inside);
    EXPECT_EQ(playing(*gate), "open");

    // The hero 40 away: sampled but not checked; the check waits for
    // update_info. The army gone: "out" is requested there.
    core->hero_spot[0] = 40.0f;
    location->remove_atom(army, true);
    steps(*gate, 2);
    EXPECT_TRUE(radius->pending);
    // The army has already left, but "inside" keeps its old value until the pending check runs;
    // code that reads it between the two sees the previous answer.
    EXPECT_TRUE(radius->inside);
    gate->update_info();
    EXPECT_FALSE(radius->pending);
    EXPECT_FALSE(radius->inside);
    EXPECT_EQ(queue(*gate), "close:0");  // below the playing priority 2
}

// Calls check() directly on a watch of radius 3 with a character 1 away. The hero is far outside,
// so the character alone decides the result.
TEST_F(AtomDynamicTest, CharactersCountOnlyWithAnActiveShape) {
    servlib::storage_folder_c* definition = define("door", "dynamic", {{"open", "open.bsa"}});
    auto* dynamic = new servlib::storage_folder_c("dynamic");
    auto* watch = new servlib::storage_folder_c("0");
    watch->add(new servlib::storage_float_c("radius", 3.0f));
    watch->add(new servlib::storage_str_c("in", servlib::str_c("open,idle,1")));
    watch->add(new servlib::storage_str_c("out", servlib::str_c("close,idle,1")));
    dynamic->add(watch);
    definition->add(dynamic);
    atom_dynamic_c* door = keep(new atom_dynamic_c(params(definition)), "door");
    door->start(0);
    core->hero_spot[0] = 100.0f;
    atom_create_params_s npc_params;
    npc_params.location = location.get();
    auto* npc = new worldtest::test_atom_c(npc_params, 6);
    npc->matrix[12] = 1.0f;
    location->add_atom(npc, nullptr);
    auto* radius = static_cast<atom_dynamic_c::watch_hero_in_radius_s*>(door->watches[0].get());
    // No takt() runs here, so no sample fills in the distance. The value is written by hand to
    // match the hero at 100: 100 * 100 = 10000, against a squared radius of 9.
    radius->hero_dist_sq = 10000.0f;
    radius->check(*door);
    EXPECT_FALSE(radius->inside);
    // The one change between the two checks, which ties the different result to this flag.
    npc->flags |= COLSHAPE_ACTIVE;
    radius->check(*door);
    EXPECT_TRUE(radius->inside);
}

// A malformed text does not stop the watch from being built. "wave" without a comma keeps its
// animation, gets an empty mode and causes a warning that contains the atom's name. The folder has
// no "radius" either and still yields a radius watch.
TEST_F(AtomDynamicTest, AWatchTextWithoutModeIsReported) {
    servlib::storage_folder_c* definition = define("flag", "dynamic");
    auto* dynamic = new servlib::storage_folder_c("dynamic");
    auto* watch = new servlib::storage_folder_c("0");
    watch->add(new servlib::storage_str_c("in", servlib::str_c("wave")));
    watch->add(new servlib::storage_str_c("out", servlib::str_c("a,b,zz")));
    dynamic->add(watch);
    definition->add(dynamic);
    atom_dynamic_c* flag = keep(new atom_dynamic_c(params(definition)), "flag");
    auto* radius = static_cast<atom_dynamic_c::watch_hero_in_radius_s*>(flag->watches[0].get());
    EXPECT_TRUE(worldtest::world_warned_with("flag"));
    EXPECT_EQ(std::string(radius->in_request.animation.c_str()), "wave");
    EXPECT_EQ(radius->in_request.mode.length(), 0u);
    EXPECT_EQ(radius->out_request.priority, 0);  // "zz" is no number
}

// Two forms of "ttl": negative zero removes the atom when its animation ends, a positive value
// removes it after that many seconds.
TEST_F(AtomDynamicTest, TimeToLive) {
    SetGameUiExists(true);
    servlib::storage_folder_c* main = nullptr;
    atom_dynamic_c* once = make("once", &main);
    main->add(new servlib::storage_float_c("ttl", -0.0f));
    // Makes the first "idle" start at its first frame instead of a random one; otherwise the step
    // in which it ends would vary between runs.
    main->add(new servlib::storage_uint_c("norndframe", 1u));
    // The key was added after construction, so it has to be read again by hand.
    once->read_ttl(once->ttl, true);
    // Negative zero compares equal to zero, so the sign bit is the only thing that tells the two
    // apart. A parser or copy that loses it would turn this atom into one without the rule.
    ASSERT_TRUE(std::signbit(once->ttl));
    once->start(0);
    // No countdown is running, so the time-to-live reason stays unset; the end of the animation is
    // what removes the atom.
    EXPECT_EQ(once->state_flags & ATOM_REASON_TTL, 0u);
    steps(*once, 1);
    EXPECT_EQ(once->flags & ATOM_REMOVED, 0u);
    steps(*once, 1);  // "idle" ends: the atom leaves
    EXPECT_NE(once->flags & ATOM_REMOVED, 0u);

    atom_dynamic_c* timed = make("timed", &main);
    main->add(new servlib::storage_float_c("ttl", 2.0f));
    timed->read_ttl(timed->ttl, true);
    timed->start(0);
    EXPECT_NE(timed->state_flags & ATOM_REASON_TTL, 0u);
    core->frame_dt = 0.5;
    // Three steps of 0.5 s make 1.5, below the 2.0 allowed; the fourth reaches 2.0 and the atom
    // goes.
    steps(*timed, 3);
    EXPECT_EQ(timed->flags & ATOM_REMOVED, 0u);
    steps(*timed, 1);
    EXPECT_NE(timed->flags & ATOM_REMOVED, 0u);
}

TEST_F(AtomDynamicTest, OfflineAndBackRestoresTheShapeOnlyWhenItWasActive) {
    struct case_s {
        const char* what;
        bool ground;
        bool active;
        // Expected after returning online: true only if the shape was active before and the
        // definition has a ground shape.
        bool active_after;
    };
    const case_s cases[] = {
        {"active ground shape", true, true, true},
        {"inactive ground shape", true, false, false},
        {"no ground shape", false, true, false},
    };
    for (const case_s& c : cases) {
        servlib::storage_folder_c* definition = define(c.what, "dynamic");
        if (c.ground) {
            auto* collisions = new servlib::storage_folder_c("collisions");
            // Added before the atom is constructed, so that the ground shape is already part of
            // the definition it is built from.
            collisions->add(new servlib::storage_str_c("ground", servlib::str_c("1.5")));
            definition->add(collisions);
        }
        atom_dynamic_c* atom = keep(new atom_dynamic_c(params(definition)), c.what);
        // Forces the flag either way, so that the case does not depend on what construction left
        // there.
        atom->flags = c.active ? atom->flags | COLSHAPE_ACTIVE : atom->flags & ~COLSHAPE_ACTIVE;
        ASSERT_TRUE(atom->set_offline(true));
        EXPECT_TRUE(atom->is_offline()) << c.what;
        EXPECT_EQ(atom->flags & COLSHAPE_ACTIVE, 0u) << c.what;
        EXPECT_NE(atom->flags & ATOM_HIDDEN, 0u) << c.what;
        EXPECT_NE(atom->flags & ATOM_DYNAMIC_SHAPE_OFF, 0u) << c.what;
        // The earlier state is remembered even without a ground shape. The third case records "was
        // active" here and still comes back inactive, so the ground test belongs to the return.
        EXPECT_EQ((atom->flags & ATOM_DYNAMIC_WAS_ACTIVE) != 0, c.active) << c.what;
        steps(*atom, 1);  // offline: nothing plays
        EXPECT_EQ(playing(*atom), "") << c.what;
        ASSERT_TRUE(atom->set_offline(false));
        EXPECT_FALSE(atom->is_offline()) << c.what;
        EXPECT_EQ((atom->flags & COLSHAPE_ACTIVE) != 0, c.active_after) << c.what;
        EXPECT_EQ(atom->flags & (static_cast<std::uint32_t>(ATOM_HIDDEN) | ATOM_DYNAMIC_SHAPE_OFF), 0u) << c.what;
        EXPECT_TRUE(atom->set_offline(false)) << c.what;  // already on: nothing
    }
}

// Compares a saved record with the one its loaded copy writes, then loads records with wrong item
// kinds and with excess bits.
TEST_F(AtomDynamicTest, RecordsRoundTripAndWrongKindsReadAsAbsent) {
    atom_dynamic_c* atom = make("rec");
    atom->start(0);
    atom->mode = servlib::str_c("opened");
    // Has to precede set_offline(), which clears this flag and remembers it in
    // ATOM_DYNAMIC_WAS_ACTIVE; the expected "offsb" contains that bit.
    atom->flags |= COLSHAPE_ACTIVE;
    atom->set_offline(true);
    servlib::storage_folder_c first("a");
    ASSERT_TRUE(atom->save(nullptr, nullptr, first, 0));
    EXPECT_EQ(first.get_str("dyal"), servlib::str_c("opened"));
    EXPECT_EQ(first.get_uint("offsb"), ATOM_DYNAMIC_OFFLINE | ATOM_DYNAMIC_WAS_ACTIVE | ATOM_DYNAMIC_SHAPE_OFF);

    atom_dynamic_c* copy = make("rec");
    // With equal uids, a difference between the two records must come from the state being tested.
    copy->set_uid(atom->uid());
    copy->load(first);
    EXPECT_TRUE(copy->is_offline());
    EXPECT_NE(copy->flags & ATOM_HIDDEN, 0u);
    EXPECT_EQ(std::string(copy->mode.c_str()), "opened");
    servlib::storage_folder_c second("a");
    ASSERT_TRUE(copy->save(nullptr, nullptr, second, 0));
    EXPECT_EQ(worldtest::tree_bytes(first), worldtest::tree_bytes(second));

    // On: no "offsb". Wrong item kinds read as absent: mode "idle", online.
    servlib::storage_folder_c odd("a");
    odd.add(new servlib::storage_uint_c("dyal", 3u));
    // The digits are text under a key that is read as an unsigned number; they are not converted,
    // so the atom stays online.
    odd.add(new servlib::storage_str_c("offsb", servlib::str_c("134217728")));
    atom_dynamic_c* fresh = make("rec");
    fresh->load(odd);
    EXPECT_EQ(std::string(fresh->mode.c_str()), "idle");
    EXPECT_FALSE(fresh->is_offline());
    servlib::storage_folder_c online("a");
    fresh->save(nullptr, nullptr, online, 0);
    EXPECT_EQ(online.find_item("offsb"), nullptr);
    // "offsb" keeps only its three bits.
    servlib::storage_folder_c masked("a");
    masked.add(new servlib::storage_uint_c("offsb", 0xFFFFFFFFu));
    atom_dynamic_c* other = make("rec");
    const std::uint32_t before = other->flags;
    other->load(masked);
    // Looks at the bits that load() newly set, leaving ATOM_HIDDEN and the low four bits out of
    // the comparison. What remains must be exactly the saved bits that were not already set
    // before, although the record had all 32.
    EXPECT_EQ(other->flags & ~before & ~(ATOM_HIDDEN | 0xFu), ATOM_DYNAMIC_SAVED_BITS & ~before);
}

// Checks keys that shape the atom during construction ("camcol", "blend") and one that start()
// acts on ("offline").
TEST_F(AtomDynamicTest, DefinitionKeys) {
    servlib::storage_folder_c* main = nullptr;
    servlib::storage_folder_c* definition = define("cam", "dynamic", {}, &main);
    main->add(new servlib::storage_str_c("camcol", servlib::str_c("true")));
    main->add(new servlib::storage_float_c("blend", 0.5f));
    SetGameUiExists(true);
    atom_dynamic_c* cam = keep(new atom_dynamic_c(params(definition)), "cam");
    ASSERT_NE(cam->current(), nullptr);
    EXPECT_EQ(cam->current()->objectClass, SceneClassRegistry().GetClass("acamcoll"));
    // 0.5 * 255 = 127.5, cut down to 127 rather than rounded up.
    EXPECT_EQ(cam->get_alpha(), 127);
    EXPECT_EQ(std::string(cam->get_cursor_name().c_str()), "nopath");
    servlib::storage_folder_c* plain_definition = define("plain", "dynamic");
    SetGameUiExists(false);
    atom_dynamic_c* plain = keep(new atom_dynamic_c(params(plain_definition)), "plain");
    EXPECT_EQ(plain->current()->objectClass, SceneClassRegistry().GetClass("amesh"));
    // "norndframe" absent: the first idle starts at a random frame; "offline"
    // switches off in the running game unless the start flags say not to.
    servlib::storage_folder_c* main2 = nullptr;
    atom_dynamic_c* off = make("off", &main2);
    // Added after construction and still effective, because start() looks it up. The same atom is
    // started twice: with 0x10 it stays online, with 0 it goes offline.
    main2->add(new servlib::storage_uint_c("offline", 1u));
    SetGameUiExists(true);
    off->start(0x10);
    EXPECT_FALSE(off->is_offline());
    off->start(0);
    EXPECT_TRUE(off->is_offline());
}

}  // namespace
