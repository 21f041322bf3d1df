// Input for browser-page frames: key messages to every frame (dead
// characters to none), button presses and releases offered to the hit
// frames until one takes them while every hit frame still gets the move
// and the wheel, the wheel's sign, the default bindings, and the
// forwarder falling through to the input listeners.
#include "game/ui/ui_forwarder.h"

#include "engine/input/manager.h"
#include "platform/window/window.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui_forwarder_test {

// A frame over the screen rectangle [x0, x1) x [y0, y1) whose own points
// are the screen's minus its corner; it logs what it is given.
class probe_frame_c final : public gameui::IFrame {
public:
    probe_frame_c(std::string name, int x0, int y0, int x1, int y1, bool takes)
        : name_(std::move(name)), x0_(x0), y0_(y0), x1_(x1), y1_(y1), takes_(takes) {}
    // The answer decides whether the next hit frame is offered the same press. The logged point is
    // already the frame's own, not the screen's.
    bool on_button_down(std::int32_t b, std::int32_t x, std::int32_t y) override {
        log.push_back(name_ + " down " + std::to_string(b) + " " + std::to_string(x) + "," + std::to_string(y));
        return takes_;
    }
    bool on_button_up(std::int32_t b, std::int32_t, std::int32_t) override {
        log.push_back(name_ + " up " + std::to_string(b));
        return takes_;
    }
    // The casts drop the fraction so that the expected log lines hold whole numbers.
    bool on_mouse_move(float x, float y) override {
        log.push_back(name_ + " move " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
        return false;
    }
    bool on_wheel(float, float, std::int32_t zero, std::int32_t delta) override {
        log.push_back(name_ + " wheel " + std::to_string(zero) + " " + std::to_string(delta));
        return false;
    }
    // Answers true even so, to show that a key message still goes on to the next frame.
    bool on_key_message(std::int32_t kind, bool system, bool ime, platform::WPARAM w, platform::LPARAM) override {
        log.push_back(name_ + " key " + std::to_string(kind) + (system ? " sys" : "") + (ime ? " ime" : "") + " " +
                      std::to_string(static_cast<long>(w)));
        return true;
    }
    // The right and bottom edges are outside: a frame from 0 to 100 is hit at 99 but not at 100.
    bool hit_test(std::int32_t x, std::int32_t y) override { return x >= x0_ && x < x1_ && y >= y0_ && y < y1_; }
    // For a frame whose corner is (50, 50), the screen point (60, 70) becomes (10, 20).
    void to_frame_point(float (&out)[2], float x, float y) override {
        out[0] = x - static_cast<float>(x0_);
        out[1] = y - static_cast<float>(y0_);
    }
    // One log for all frames, so that it also shows the order in which different frames were
    // called. SetUp empties it because it outlives each test.
    static std::vector<std::string> log;

private:
    std::string name_;
    int x0_, y0_, x1_, y1_;
    bool takes_;
};
std::vector<std::string> probe_frame_c::log;

// Stands in for a player's input listener; the size of slots tells how many times input got past
// the frames.
class listener_c final : public input::IInput {
public:
    void onInput(const input::State&, int slot) override { slots.push_back(slot); }
    std::vector<int> slots;
};

// Makes a new manager for each test before the test builds its frames. The input state is a
// member, so successive feeds change the same slots and a release can follow a press.
class Forwarding : public testing::Test {
protected:
    void SetUp() override {
        probe_frame_c::log.clear();
        gameui::UIManager::create();
        state.clear();
        // The kinds are set once here; feed() changes only the values.
        state[input::SLOT_MOUSE_LEFT] = {input::KIND_DIGITAL, 0.0f};
        state[input::SLOT_MOUSE_X] = {input::KIND_AXIS, 0.0f};
        state[input::SLOT_MOUSE_Y] = {input::KIND_AXIS, 0.0f};
        state[input::SLOT_WHEEL_FORWARD] = {input::KIND_ANALOG, 0.0f};
        state[input::SLOT_WHEEL_BACKWARD] = {input::KIND_ANALOG, 0.0f};
    }
    void TearDown() override { gameui::UIManager::destroy(); }
    // One input state with the pointer at (x, y).
    bool feed(float x, float y, bool left, float up = 0.0f, float down = 0.0f) {
        state[input::SLOT_MOUSE_X].value = x;
        state[input::SLOT_MOUSE_Y].value = y;
        state[input::SLOT_MOUSE_LEFT].value = left ? 1.0f : 0.0f;
        state[input::SLOT_WHEEL_FORWARD].value = up;
        state[input::SLOT_WHEEL_BACKWARD].value = down;
        // True when a frame took a press or release; moves and wheel turns alone give false.
        return gameui::UIManager::instance()->forward_input(state);
    }
    static int message(platform::UINT id, platform::WPARAM w) {
        zv::WindowMessage m{nullptr, id, w, 0};
        platform::LRESULT result = 0;
        return gameui::UIManager::instance()->onMessage(&m, &result);
    }
    input::State state{};
};

TEST_F(Forwarding, KeyMessagesReachEveryFrameButDeadCharactersNone) {
    probe_frame_c a("a", 0, 0, 10, 10, false), b("b", 0, 0, 10, 10, false);
    // Key down arrives as kind 1, key up as 0 and characters as 2, with the system and ime marks
    // set apart. The dead character and the mouse move leave no log line, and onMessage answers 0
    // for all six.
    for (platform::UINT id : {platform::WM_KEYDOWN, platform::WM_SYSKEYUP, platform::WM_CHAR, platform::WM_DEADCHAR,
                              platform::UINT{0x0286}, platform::WM_MOUSEMOVE})
        EXPECT_EQ(message(id, 65), 0) << id;
    EXPECT_EQ(probe_frame_c::log, std::vector<std::string>({"a key 1 65", "b key 1 65", "a key 0 sys 65", "b key 0 sys 65",
                                                            "a key 2 65", "b key 2 65", "a key 2 ime 65", "b key 2 ime 65"}));
}

TEST_F(Forwarding, APressTakenByTheFirstHitFrameIsNotOfferedToTheSecond) {
    // The first two frames overlap from 50 to 100, and both would take a press, so a missing
    // "second down" can only mean that the offer stopped at the first. The third is never under
    // the pointer.
    probe_frame_c first("first", 0, 0, 100, 100, true), second("second", 50, 50, 200, 200, true),
        away("away", 500, 500, 600, 600, true);
    EXPECT_TRUE(feed(60, 70, true));
    EXPECT_EQ(probe_frame_c::log, std::vector<std::string>({"first down 0 60,70", "first move 60,70", "second move 10,20"}));
    probe_frame_c::log.clear();
    EXPECT_TRUE(feed(61, 71, false));  // the release, likewise
    EXPECT_EQ(probe_frame_c::log, std::vector<std::string>({"first up 0", "first move 61,71", "second move 11,21"}));
    probe_frame_c::log.clear();
    // The button was already up in the previous feed, so there is no release to offer and the
    // result is false, although both frames get the move and the wheel. A wheel value of 1.0 is
    // passed on as 120.
    EXPECT_FALSE(feed(62, 72, false, 1.0f, 0.0f));  // nothing pressed
    EXPECT_EQ(probe_frame_c::log, std::vector<std::string>({"first move 62,72", "first wheel 0 120", "second move 12,22",
                                                            "second wheel 0 120"}));
    probe_frame_c::log.clear();
    // The forward value is ignored once the backward one is set: 0.5 gives -60. Entry 0 is the
    // first frame's move, so its wheel is entry 1.
    feed(63, 73, false, 1.0f, 0.5f);  // both: minus the wheel-down value
    EXPECT_EQ(probe_frame_c::log[1], "first wheel 0 -60");
}

TEST_F(Forwarding, AnUntakenPressGoesOnToTheNextHitFrame) {
    // Each frame gets its press and then its move before the next frame's turn, which puts the
    // second press at entry 2, after "first move".
    probe_frame_c first("first", 0, 0, 100, 100, false), second("second", 0, 0, 100, 100, true);
    EXPECT_TRUE(feed(5, 5, true));
    EXPECT_EQ(probe_frame_c::log[0], "first down 0 5,5");
    EXPECT_EQ(probe_frame_c::log[2], "second down 0 5,5");
}

TEST_F(Forwarding, TheDefaultBindingsAssignWithoutConflict) {
    // SetUp has already made a manager; it is made again here so that the capture is in place
    // while the bindings are assigned.
    gameui::UIManager::destroy();
    testing_support::LogCapture log;
    gameui::UIManager::create();
    EXPECT_EQ(gameui::UIManager::instance()->bindings().count(), 19);
    EXPECT_TRUE(log.records.empty());
}

TEST_F(Forwarding, WithoutAFrameTheForwarderFallsThroughToTheListeners) {
    listener_c player;
    input::Manager::setInput(&player, 3);
    auto* forwarder = new gameui::UIForwarder();  // the dialog list owns it
    EXPECT_FALSE(forwarder->onKey(state));
    EXPECT_EQ(player.slots.size(), 1u);  // every listener, in slot order
    probe_frame_c frame("f", 0, 0, 100, 100, true);
    // The pointer's y is still 0 from SetUp, which is inside the frame. The left button was up in
    // the previous call, so this one counts as a press.
    state[input::SLOT_MOUSE_X] = {input::KIND_AXIS, 5.0f};
    state[input::SLOT_MOUSE_LEFT] = {input::KIND_DIGITAL, 1.0f};
    EXPECT_TRUE(forwarder->onKey(state));  // the frame took the press
    // Still one call: input that a frame took does not reach the listeners.
    EXPECT_EQ(player.slots.size(), 1u);
    // The listener is a local of this test, so its slot is emptied before it goes out of scope.
    input::Manager::setInput(nullptr, 3);
    delete forwarder;
}

}  // namespace ui_forwarder_test
