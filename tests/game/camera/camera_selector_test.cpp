/*
 * Tests the steps behind picking an action camera: sorting a loss into damage bits, drawing a
 * repeatable number from a seed, and loading rules from a track list. The rule test registers its
 * tracks before it loads the list, because a block whose track cannot be found yields no rule. It
 * then runs the turn counter set by that load, and ends by loading an absent list over the filled
 * selector.
 */
#include "game/camera/camera_selector.h"

#include "tests/game/camera/camera_fixture.h"

#include <climits>

namespace {

using camtest::key_s;
using camtest::track_bytes;
using CameraSelectorTest = camtest::CameraTest;

// The class follows the share lost: 100 to 60 is 40 % and gives 0x04, 100 to 59 is 41 % and gives
// 0x08, 100 to 39 is 61 % and gives 0x10. The army flag adds 0x40 and the critical flag 0x80, so
// 10 to 9 with army is 0x02 + 0x40 = 0x42. A count that grows has no class and keeps only the flag
// bits.
TEST(CameraSelectorDamage, ClassesFollowTheShareLost) {
    struct row_s {
        std::int32_t before, after;
        bool army, crit;
        std::uint32_t bits;
    } rows[] = {
        {10, 0, false, false, 0x20},  {10, -3, false, false, 0x20}, {10, 10, false, false, 0x01},
        {10, 9, false, false, 0x02},  {10, 3, false, false, 0x10},  {10, 4, false, false, 0x08},
        {10, 5, false, false, 0x08},  {10, 6, false, false, 0x04},  {100, 40, false, false, 0x08},
        {100, 39, false, false, 0x10}, {100, 60, false, false, 0x04}, {100, 59, false, false, 0x08},
        {10, 12, false, false, 0x00}, {10, 9, true, false, 0x42},   {10, 0, false, true, 0xA0},
        {5, 7, true, true, 0xC0},
    };
    for (const row_s& r : rows)
        EXPECT_EQ(classify_damage(r.before, r.after, r.army, r.crit), r.bits) << r.before << " -> " << r.after;
}

TEST(CameraSelectorDraw, LinearCongruentialStepThenHash) {
    // Computed here independently of the code under test.
    const auto expected = [](std::uint32_t seed, float total, std::uint32_t& next) {
        // Worked in 64 bits and masked, so the 32-bit wrap is spelled out instead of being left to
        // the type.
        const std::uint64_t x64 = (static_cast<std::uint64_t>(seed) * 1664525ull + 1013904223ull) & 0xFFFFFFFFull;
        std::uint32_t x = static_cast<std::uint32_t>(x64);
        // The new seed is the value before hashing; the hash shapes only the returned number.
        next = x;
        // The exclusive-or with all ones is a bitwise complement, so this step equals x - (x <<
        // 16) - 1 modulo 2^32.
        std::uint32_t h = x + (0xFFFFFFFFu ^ static_cast<std::uint32_t>((x64 << 16) & 0xFFFFFFFFull));
        h ^= h >> 5;
        h = static_cast<std::uint32_t>((static_cast<std::uint64_t>(h) * 9ull) & 0xFFFFFFFFull);
        h ^= h >> 13;
        h += 0xFFFFFFFFu ^ static_cast<std::uint32_t>((static_cast<std::uint64_t>(h) << 9) & 0xFFFFFFFFull);
        h ^= h >> 17;
        // Dividing by 2^32 in double keeps the fraction below 1. A hash of 0x80000000 would give
        // 0.5, thus 35 for a total of 70.
        return static_cast<float>(static_cast<double>(h) / 4294967296.0) * total;
    };
    for (std::uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu, 0x80000000u}) {
        std::uint32_t s = seed, next = 0;
        const float want = expected(seed, 70.0f, next);
        EXPECT_FLOAT_EQ(camera_selector_draw(s, 70.0f), want) << seed;
        EXPECT_EQ(s, next);
        EXPECT_GE(want, 0.0f);
        EXPECT_LT(want, 70.0f);
    }
}

TEST_F(CameraSelectorTest, RulesComeFromCamTracksWithTheirDefaultsAndClamps) {
    add("a.trk", track_bytes(10, {key_s{}}));
    add("b.trk", track_bytes(10, {key_s{}}));
    add("c.trk", track_bytes(10, {key_s{}}));
    add("d.trk", track_bytes(10, {key_s{}}));
    // An empty key and an absent key differ. "damage=" in a.trk gives the full mask 0xFF, while
    // d.trk without the key gets 0; "actionturn=" in c.trk gives 0, while d.trk gets 10.
    add("cam_tracks.txt",
        "baseactionturn=7\n"
        "a.trk {\n priority=0\n type=7\n camlevel=3\n damage=\n sideattack=any, player\n attacker= Knight , Archer\n"
        " showdamage=true\n lifetime=2.5\n}\n"
        "missing.trk {\n priority=9\n}\n"
        "b.trk {\n priority=70000\n type=-1\n camlevel=2:5\n damage=few, crit\n sidereceive=computer,neutral\n"
        " actionturn=3\n arshape=4\n}\n"
        "c.trk {\n camlevel=1:2:3\n priority=x\n actionturn=\n}\n"
        "d.trk {\n}\n");
    camera_selector_c selector;
    selector.load("cam_tracks.txt");
    EXPECT_EQ(selector.base_turn, 7);
    EXPECT_EQ(selector.turn, 7);
    ASSERT_EQ(selector.rules.size(), 4u);  // the block of an unknown track is skipped
    const camera_selector_rule_s& a = *selector.rules[0];
    EXPECT_EQ(a.track_name, "a.trk");
    // Priority is held between 1 and 65535 and type between 0 and 2, so 0 rises to 1 here and
    // 70000 drops to 65535 in b.trk.
    EXPECT_EQ(a.priority, 1);
    EXPECT_EQ(a.type, 2);
    EXPECT_EQ(a.camlevel_min, 3);
    EXPECT_EQ(a.camlevel_max, 3);
    EXPECT_EQ(a.damage_mask, 0xFFu);
    // "any" leaves the mask at 0 even with "player" listed after it.
    EXPECT_EQ(a.side_attack_mask, 0u);
    EXPECT_EQ(a.attackers, (std::vector<std::string>{"Knight", "Archer"}));
    EXPECT_TRUE(a.show_damage);
    EXPECT_FLOAT_EQ(a.lifetime, 2.5f);
    const camera_selector_rule_s& b = *selector.rules[1];
    EXPECT_EQ(b.track_name, "b.trk");
    EXPECT_EQ(b.priority, 65535);
    EXPECT_EQ(b.type, 0);
    EXPECT_EQ(b.camlevel_min, 2);
    EXPECT_EQ(b.camlevel_max, 5);
    // few is 0x04 and crit is 0x80, the same bits that classify_damage returns.
    EXPECT_EQ(b.damage_mask, 0x84u);
    EXPECT_EQ(b.side_receive_mask, 6u);
    EXPECT_EQ(b.action_turn, 3u);
    EXPECT_EQ(b.arena_shape, 4);
    const camera_selector_rule_s& c = *selector.rules[2];
    // One number sets both ends and two set a range, but the three parts of "1:2:3" leave the
    // level unbounded.
    EXPECT_EQ(c.camlevel_min, INT_MIN);
    EXPECT_EQ(c.camlevel_max, INT_MAX);
    // Text that is no number ends at the lower limit 1, not at the default 5 that a missing key
    // gets.
    EXPECT_EQ(c.priority, 1);
    EXPECT_EQ(c.action_turn, 0u);
    const camera_selector_rule_s& d = *selector.rules[3];
    EXPECT_EQ(d.priority, 5);
    EXPECT_EQ(d.action_turn, 10u);
    EXPECT_EQ(d.damage_mask, 0u);
    EXPECT_FALSE(d.show_damage);
    EXPECT_TRUE(d.attackers.empty());

    selector.count_down();
    EXPECT_EQ(selector.turn, 6);
    selector.reset_count();
    EXPECT_EQ(selector.turn, 7);
    // Counting down stops at zero instead of going negative.
    selector.turn = 0;
    selector.count_down();
    EXPECT_EQ(selector.turn, 0);
    // A missing file leaves no rules and no turn.
    selector.load("absent.txt");
    EXPECT_TRUE(selector.rules.empty());
    EXPECT_EQ(selector.base_turn, 0);
}

}  // namespace
