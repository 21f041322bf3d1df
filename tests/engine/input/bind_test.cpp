/*
 * Feeds hand-made State snapshots to Bind::process and checks the state and value that each bound
 * event then reports. A test assigns sequences to event numbers, calls process once per simulated
 * frame and reads the results with getState, getValue, wasPressed or wasReleased. Held, released
 * and axis movement depend on the snapshot processed before, so the order of the process calls is
 * part of what is expected. No driver runs here: blankState supplies the slot kinds that real
 * devices would report.
 */
#include "engine/input/bind.h"

#include "platform/dinput/dik.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

using namespace input;

namespace {

// A state in which keys, buttons, axes and analog slots have their kinds, as
// the drivers produce it.
State blankState() {
    // Slots not named below keep what clear() gives them. The test of a slot without a kind relies
    // on 144 being left out here.
    State s;
    s.clear();
    for (int i = SLOT_KEY_FIRST; i <= SLOT_KEY_LAST; ++i) s[i].kind = KIND_DIGITAL;
    for (int i = SLOT_MOUSE_LEFT; i <= SLOT_MOUSE_MIDDLE; ++i) s[i].kind = KIND_DIGITAL;
    s[SLOT_MOUSE_X].kind = s[SLOT_MOUSE_Y].kind = KIND_AXIS;
    s[SLOT_WHEEL_FORWARD].kind = s[SLOT_WHEEL_BACKWARD].kind = KIND_ANALOG;
    for (int i = 210; i <= 221; ++i) s[i].kind = KIND_ANALOG;
    return s;
}

State withKeys(std::initializer_list<unsigned> diks) {
    State s = blankState();
    for (unsigned d : diks) s[keySlot(d)].value = 1.0f;
    return s;
}

const int kTab = keySlot(platform::DIK_TAB);
const int kShift = keySlot(platform::DIK_LSHIFT);

TEST(Bind, ChordConsumesTheKeyOfTheShorterBinding) {
    Bind b;
    b.assign(2, REACTION_PRESS, Sequence(kTab));
    b.assign(3, REACTION_PRESS, Sequence(kShift, kTab, 0));
    EXPECT_EQ(b.entry(0).event, 3u);  // longest first

    b.process(withKeys({platform::DIK_LSHIFT}));
    EXPECT_EQ(b.getState(3), BIND_IDLE);
    // With both keys down, events 2 and 3 both match. The longer sequence stands first in the
    // table and uses up Tab, so event 2 finds no key left.
    b.process(withKeys({platform::DIK_LSHIFT, platform::DIK_TAB}));
    EXPECT_TRUE(b.wasPressed(3));
    EXPECT_EQ(b.getState(2), BIND_IDLE);
    b.process(withKeys({platform::DIK_LSHIFT, platform::DIK_TAB}));
    EXPECT_EQ(b.getState(3), BIND_HELD);
    EXPECT_FALSE(b.anyChanged());
    b.process(withKeys({}));
    EXPECT_TRUE(b.wasReleased(3));
    EXPECT_TRUE(b.anyChanged());
    // Tab without Shift leaves the chord incomplete, so the key reaches event 2. Event 3 moves on
    // from released to idle in the same call.
    b.process(withKeys({platform::DIK_TAB}));
    EXPECT_TRUE(b.wasPressed(2));
    EXPECT_EQ(b.getState(3), BIND_IDLE);
}

TEST(Bind, FirstOfTwoEventsOnOneKeyFiresAndTheExactRepeatIsIgnored) {
    testing_support::LogCapture log;
    Bind b;
    b.assign(7, REACTION_PRESS, Sequence(kTab));
    b.assign(7, REACTION_PRESS, Sequence(kTab));
    EXPECT_EQ(b.count(), 1);
    EXPECT_TRUE(log.records.empty());
    // A different event on the same sequence is still stored, after the earlier one; the warning
    // names the new event first. In the process call below, event 7 therefore takes the key.
    b.assign(8, REACTION_PRESS, Sequence(kTab));
    EXPECT_EQ(b.count(), 2);
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"INPUT", u"Event 8 and 7 are using the same shortcut sequence"));
    b.assign(9, REACTION_PRESS, Sequence(kTab, 1));  // inverted: another binding, no warning
    EXPECT_EQ(log.records.size(), 1u);
    b.process(withKeys({platform::DIK_TAB}));
    EXPECT_TRUE(b.wasPressed(7));
    EXPECT_EQ(b.getState(8), BIND_IDLE);
}

// Movement is the difference from the previous coordinate divided by 100: 300 from nothing gives
// 3.0, 350 after 300 gives 0.5, and 330 after 350 gives 0.2 on the binding for the opposite
// direction.
TEST(Bind, MouseAxisMovementByDirection) {
    Bind b;
    b.assign(1, REACTION_VALUE, Sequence(SLOT_MOUSE_X, 0));
    b.assign(2, REACTION_VALUE, Sequence(SLOT_MOUSE_X, 1));
    State s = blankState();
    s[SLOT_MOUSE_X].value = 300;  // first process: the whole coordinate counts
    b.process(s);
    EXPECT_FLOAT_EQ(b.getValue(1), 3.0f);
    EXPECT_EQ(b.getState(2), BIND_IDLE);
    s[SLOT_MOUSE_X].value = 350;
    b.process(s);
    EXPECT_FLOAT_EQ(b.getValue(1), 0.5f);
    EXPECT_EQ(b.getState(1), BIND_HELD);  // axes are never consumed
    s[SLOT_MOUSE_X].value = 330;
    b.process(s);
    EXPECT_TRUE(b.wasReleased(1));
    EXPECT_TRUE(b.wasPressed(2));
    EXPECT_NEAR(b.getValue(2), 0.2f, 1e-5);
}

TEST(Bind, ReactionTable) {
    struct Case {
        const char* what;
        std::uint32_t reaction;
        int slot;
        // The three vectors run in parallel, one element per process call. In the first case 0.65
        // releases and 0.66 presses, which pins the threshold between them. The scaled reaction
        // turns 1 into 10 and 0.5 into 5, but passes an axis coordinate such as 42 through
        // unchanged.
        std::vector<float> values;    // one process per value
        std::vector<int> states;      // expected state after each
        std::vector<float> results;   // expected value after each
    } cases[] = {
        {"analog press threshold", REACTION_PRESS, SLOT_JOY_X_POS, {0.6f, 0.66f, 0.9f, 0.65f},
         {BIND_IDLE, BIND_PRESSED, BIND_HELD, BIND_RELEASED}, {0, 1, 1, 0}},
        {"wheel notch", REACTION_VALUE, SLOT_WHEEL_FORWARD, {0.1f, 0.0f}, {BIND_PRESSED, BIND_RELEASED}, {0.1f, 0}},
        {"held key scaled", REACTION_SCALED, keySlot(platform::DIK_A), {1, 1}, {BIND_PRESSED, BIND_HELD}, {10, 10}},
        {"analog scaled", REACTION_SCALED, SLOT_JOY_X_POS, {0.5f}, {BIND_PRESSED}, {5}},
        {"axis position", REACTION_SCALED, SLOT_MOUSE_X, {0, 42, 42}, {BIND_IDLE, BIND_PRESSED, BIND_HELD},
         {0, 42, 42}},
        {"axis steps", REACTION_PRESS, SLOT_MOUSE_X, {5, 11, 15, 22}, {BIND_IDLE, BIND_PRESSED, BIND_RELEASED, BIND_PRESSED},
         {0, 1, 0, 1}},
        {"digital with reaction 3", REACTION_PRESS2, keySlot(platform::DIK_B), {1, 0}, {BIND_PRESSED, BIND_RELEASED},
         {1, 0}},
    };
    for (const auto& c : cases) {
        // A new Bind for each case keeps held states and the last axis coordinate from leaking
        // into the next one.
        Bind b;
        b.assign(5, c.reaction, Sequence(c.slot));
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            State s = blankState();
            s[c.slot].value = c.values[i];
            b.process(s);
            EXPECT_EQ(b.getState(5), c.states[i]) << c.what << " step " << i;
            EXPECT_NEAR(b.getValue(5), c.results[i], 1e-5) << c.what << " step " << i;
        }
    }
}

TEST(Bind, NoKindNeverActivatesAndTheTableStopsAt255) {
    Bind b(4);
    EXPECT_EQ(b.capacity(), 4);
    b.assign(1, REACTION_VALUE, Sequence(144));  // slot 144 is never produced
    State s = blankState();
    s[144].value = 1.0f;
    b.process(s);
    EXPECT_EQ(b.getState(1), BIND_IDLE);

    Bind full;
    // From i = 144 on the slots repeat, but under new event numbers, so they are not exact repeats
    // and still take an entry. That is what fills the table up to its limit.
    for (int i = 0; i < 300; ++i) full.assign(static_cast<std::uint32_t>(i), REACTION_PRESS, Sequence(i % 144));
    EXPECT_EQ(full.count(), Bind::MAX_ENTRIES);
    Bind copy = full;
    EXPECT_EQ(copy.count(), Bind::MAX_ENTRIES);
    copy.resize(2, Bind::Entry{});
    EXPECT_EQ(copy.count(), 2);
}

}  // namespace
