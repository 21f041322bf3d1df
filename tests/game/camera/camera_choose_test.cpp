/*
 * Tests how a camera cut is chosen for an attack: a weighted random draw, the rule filters, the
 * check that keeps the camera on its side of the line between the two units, and the frame event
 * that starts the tracker. The helpers recompute the draw by hand and can run it backwards to find
 * a seed for a wanted result. The attacker stands at the origin and the receiver at x = 10, so the
 * sign of z tells the side. Track files are added before the rules are loaded, because a rule
 * without its track is dropped.
 */
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "game/camera/camera_selector.h"
#include "game/camera/game_camera_install.h"
#include "game/camera/tracker.h"
#include "game/core/module_core.h"
#include "tests/game/camera/camera_fixture.h"

namespace {

// The draw, computed here independently: the seed's step, then the hash.
std::uint32_t choose_hash(std::uint32_t x) {
    std::uint64_t h = x;
    // Adding 0xFFFFFFFF ^ v adds the complement of v, which mod 2^32 is the same as subtracting v
    // and then 1. This step therefore equals h * (1 - 65536) - 1, the form seed_for_hash relies on
    // to undo it.
    h = (h + (0xFFFFFFFFull ^ ((h << 16) & 0xFFFFFFFFull))) & 0xFFFFFFFFull;
    h ^= h >> 5;
    h = (h * 9ull) & 0xFFFFFFFFull;
    h ^= h >> 13;
    h = (h + (0xFFFFFFFFull ^ ((h << 9) & 0xFFFFFFFFull))) & 0xFFFFFFFFull;
    h ^= h >> 17;
    return static_cast<std::uint32_t>(h);
}
std::uint32_t choose_step(std::uint32_t seed) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(seed) * 1664525ull + 1013904223ull) & 0xFFFFFFFFull);
}
std::uint32_t choose_inverse(std::uint32_t a) {  // a odd, mod 2^32
    // Newton's iteration: an odd a is its own inverse mod 8, so the start has 3 correct bits and a
    // round doubles them: 6, 12, 24, 48. Four rounds already cover 32 bits. An even a has no
    // inverse.
    std::uint32_t inv = a;
    for (int i = 0; i < 5; ++i) inv *= 2u - a * inv;
    return inv;
}
std::uint32_t unshift_right(std::uint32_t y, int s) {
    // The top s bits of y are already those of x, and a round settles s more. For s = 5 the loop
    // runs 32 / 5 + 1 = 7 times and settles 5 + 35 = 40 bits, enough for all 32.
    std::uint32_t x = y;
    for (int i = 0; i < 32 / s + 1; ++i) x = y ^ (x >> s);
    return x;
}
// The seed whose next draw hashes to h.
std::uint32_t seed_for_hash(std::uint32_t h) {
    // Undoes choose_hash from its last step to its first. A step of the form h * (1 - 2^n) - 1 is
    // undone by adding 1 and multiplying by the inverse of 1 - 2^n, which exists because that
    // factor is odd.
    h = unshift_right(h, 17);
    h = (h + 1u) * choose_inverse(1u - 512u);
    h = unshift_right(h, 13);
    h = h * choose_inverse(9u);
    h = unshift_right(h, 5);
    const std::uint32_t x = (h + 1u) * choose_inverse(1u - 65536u);
    return (x - 1013904223u) * choose_inverse(1664525u);
}

class CameraChooseTest : public camtest::CameraTest {
protected:
    void SetUp() override {
        camtest::CameraTest::SetUp();
        // The camera "default" behind the line on the -z side.
        auto* camera = new Camera_c("default");
        ASSERT_TRUE(CameraAdd(camera));
        place_camera(0, 5, -10);
        facts.atoms[attacker()] = {"Knight", 0, {0, 0, 0, 1}};
        facts.atoms[receiver()] = {"Orc", 1, {10, 0, 0, 1}};
        action.attacker = attacker();
        action.receiver = receiver();
        action.flags = camera_action_s::kAttackerPending | camera_action_s::kReceiverPending;
        action.attacker_animation = "attack";
        action.receiver_animation = "hit";
        action.damage_class = 0x04;
    }
    static void place_camera(float x, float y, float z) {
        Camera_c* camera = CameraFind("default");
        ASSERT_NE(camera, nullptr);
        camera->SetPosition(Vec4_t{x, y, z, 1}, 0.0);
        camera->SetDirection(Vec4_t{0, 0, 1, 0}, 0.0);  // axis-aligned: the inverse view is exact
        camera->SetUp(Vec4_t{0, 1, 0, 0}, 0.0);
        CameraRelease(camera);
    }
    // The addresses of two ints serve as unit handles; the test facts use them as map keys and
    // never read through them.
    atom_c* attacker() { return reinterpret_cast<atom_c*>(&slots_[0]); }
    atom_c* receiver() { return reinterpret_cast<atom_c*>(&slots_[1]); }
    // A track whose start lies at the offset from the acting unit.
    void track_at(const char* name, float x, float z) {
        camtest::key_s k;
        k.p[0] = x, k.p[2] = z;
        add(name, camtest::track_bytes(10, {k}));
    }
    void load(const std::string& text) {
        add("cam_tracks.txt", text);
        selector.load("cam_tracks.txt");
    }

    camera_selector_c selector;
    camera_action_s action;
    int slots_[2] = {};
};

TEST_F(CameraChooseTest, TheSeededDrawPicksByWeight) {
    track_at("a.trk", 5, -3), track_at("b.trk", 5, -3), track_at("c.trk", 5, -3);
    load("baseactionturn=4\na.trk {\n priority=1\n}\nb.trk {\n priority=2\n}\nc.trk {\n priority=3\n}\n");
    ASSERT_EQ(selector.rules.size(), 3u);
    for (std::uint32_t seed : {0u, 7u, 99u, 123456u, 0xDEADBEEFu, 0xFFFFFFF0u}) {
        core->random_state = seed;
        selector.turn = 2;
        const std::uint32_t next = choose_step(seed);
        // The weights 1 + 2 + 3 total 6, and the hash is scaled to that range. The running sums 1,
        // 3 and 6 are the upper bounds of the three rules, so r = 2.5 picks b.trk.
        const float r = static_cast<float>(choose_hash(next)) * (1.0f / 4294967296.0f) * 6.0f;
        const char* want = r <= 1.0f ? "a.trk" : r <= 3.0f ? "b.trk" : "c.trk";
        const camera_selector_rule_s* rule = selector.choose(action, true);
        ASSERT_NE(rule, nullptr) << seed;
        EXPECT_EQ(rule->track_name, want) << seed;
        EXPECT_EQ(core->random_state, next);
        EXPECT_EQ(selector.turn, 4);  // a cut resets the turn
    }
}

TEST_F(CameraChooseTest, ADrawOnASharedBoundaryTakesTheEarlierRule) {
    track_at("a.trk", 5, -3), track_at("b.trk", 5, -3);
    load("a.trk {\n priority=1\n}\nb.trk {\n priority=1\n}\n");
    // Half the hash range: r is exactly 1 of a total of 2.
    core->random_state = seed_for_hash(0x80000000u);
    // The draw is tried on a copy, so the core still holds the wanted seed when choose runs.
    // 0x80000000 / 2^32 * 2 is exactly 1.0 in float, the first rule's upper bound.
    std::uint32_t probe = core->random_state;
    ASSERT_EQ(camera_selector_draw(probe, 2.0f), 1.0f);
    const camera_selector_rule_s* rule = selector.choose(action, true);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->track_name, "a.trk");
}

TEST_F(CameraChooseTest, NoCandidateLowersTheTurnAndRulesFilterByPhaseAndFacts) {
    track_at("a.trk", 5, -3), track_at("r.trk", 5, -3);
    load("baseactionturn=3\na.trk {\n actionturn=2\n type=1\n attacker=Knight\n damage=few\n sideattack=player\n}\n"
         "r.trk {\n actionturn=2\n type=2\n animation=hit\n camlevel=1:2\n}\n");
    EXPECT_EQ(selector.choose(action, true), nullptr);  // actionturn 2 < turn 3
    EXPECT_EQ(selector.turn, 2);
    const camera_selector_rule_s* rule = selector.choose(action, true);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->track_name, "a.trk");
    EXPECT_EQ(selector.turn, 3);
    // Each filter alone turns the attacker's rule away.
    struct Case {
        const char* what;
        std::function<void(camera_action_s&, camtest::test_facts_c&)> change;
    };
    const Case cases[] = {
        {"name", [this](camera_action_s&, camtest::test_facts_c& f) { f.atoms[attacker()].name = "Archer"; }},
        {"damage", [](camera_action_s& a, camtest::test_facts_c&) { a.damage_class = 0x10; }},
        {"side", [this](camera_action_s&, camtest::test_facts_c& f) { f.atoms[attacker()].side = 1; }},
        {"line", [](camera_action_s&, camtest::test_facts_c&) { place_camera(0, 5, 10); }},
    };
    for (const Case& c : cases) {
        camera_action_s changed = action;
        const auto saved = facts.atoms;
        c.change(changed, facts);
        // At turn 0 an actionturn of 2 cannot be what refuses the rule, so a null result comes
        // from the changed fact.
        selector.turn = 0;
        EXPECT_EQ(selector.choose(changed, true), nullptr) << c.what;
        facts.atoms = saved;
        // The camera's place is held neither in the facts nor in the action, so it has to be put
        // back separately.
        place_camera(0, 5, -10);
    }
    // The receiver's phase: type 2, its animation and the camera level.
    selector.turn = 0;
    action.camlevel = 2;
    // Acting from the receiver the line runs the other way, and the start
    // (15, 0, -3) still lies on the camera's side of it.
    rule = selector.choose(action, false);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->track_name, "r.trk");
    action.camlevel = 3;
    // The successful choice put the turn back to 3, which alone would refuse an actionturn of 2.
    // At 0 only the camera level can do so, 3 being outside 1:2.
    selector.turn = 0;
    EXPECT_EQ(selector.choose(action, false), nullptr);
}

TEST_F(CameraChooseTest, AStartOnTheLineFitsOnlyWithTheCameraOnItToo) {
    track_at("on.trk", 5, 0);
    track_at("off.trk", 5, -3);
    EXPECT_FALSE(CameraTrackKeepsSide("on.trk", attacker(), receiver()));
    EXPECT_TRUE(CameraTrackKeepsSide("off.trk", attacker(), receiver()));
    EXPECT_FALSE(CameraTrackKeepsSide("absent.trk", attacker(), receiver()));
    // Height plays no part: the camera is 5 units up, yet counts as on the line because its z is
    // 0.
    place_camera(20, 5, 0);  // on the line
    EXPECT_TRUE(CameraTrackKeepsSide("on.trk", attacker(), receiver()));
    EXPECT_FALSE(CameraTrackKeepsSide("off.trk", attacker(), receiver()));
    place_camera(3, 5, 8);  // the other side
    EXPECT_FALSE(CameraTrackKeepsSide("off.trk", attacker(), receiver()));
}

TEST_F(CameraChooseTest, AFrameEventStartsTheTrackerOnceAndMarksBothUnits) {
    track_at("a.trk", 5, -3);
    load("a.trk {\n type=1\n lifetime=2.5\n showdamage=1\n}\n");
    action.on_frame_event(attacker(), selector);
    EXPECT_EQ(active_name(), kTrackerCameraName);
    CamCtl_Tracker_c* tracker = GameCameraActiveTracker();
    ASSERT_NE(tracker, nullptr);
    EXPECT_FLOAT_EQ(tracker->track.lifetime, 2.5f);
    EXPECT_TRUE(tracker->track.show_flying_numbers);
    EXPECT_EQ(action.flags & camera_action_s::kAttackerPending, 0u);
    EXPECT_EQ(facts.atoms[attacker()].marks, 1);
    EXPECT_EQ(facts.atoms[receiver()].marks, 1);
    // Done once: the same event again starts nothing and marks nothing.
    action.on_frame_event(attacker(), selector);
    EXPECT_EQ(facts.atoms[attacker()].marks, 1);
    // The receiver's phase finds no rule of its type, but is done too.
    action.on_frame_event(receiver(), selector);
    // Both pending bits are gone although no cut was started for the receiver: a cleared bit means
    // the phase was handled, not that a rule was found.
    EXPECT_EQ(action.flags, 0u);
    EXPECT_EQ(facts.atoms[receiver()].marks, 2);
}

TEST_F(CameraChooseTest, TheCoreLoadsTheRulesAtItsStartOnceInstalled) {
    track_at("a.trk", 5, -3);
    add("cam_tracks.txt", "baseactionturn=2\na.trk {\n}\nmissing.trk {\n}\n");
    // The install and the rule text must both be in place before Initialize, which is when the
    // rules are read.
    game_camera_install();
    ASSERT_TRUE(core->Initialize());
    camera_selector_c* loaded = game_camera_selector();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->base_turn, 2);
    ASSERT_EQ(loaded->rules.size(), 1u);
    core->Shutdown();
    game_camera_uninstall();
}

}  // namespace
