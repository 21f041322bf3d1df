// The per-tick pass through the scripted input feed on the virtual clock:
// clicks reaching every object under the mouse and no frame behind, double
// clicks, the keys of the default on_key and key blocking, the wheel claimed
// by a mouse-opaque object, blinking, tooltips, hints, switched-off and
// disabled frames, and drag and drop.
#include "tests/engine/qvt/frames/frames_test_support.h"

#include "engine/qvt/frames/frame_mesh.h"

namespace frame_input_test {

using frames_test::add_box;
using frames_test::FramesTest;
using frames_test::RecordingFrame_c;

// Feeds scripted mouse, wheel and key events into live frames and compares the callbacks each
// frame records, as strings in order, with the expected list. Events are queued first and take
// effect when tick() moves the virtual clock and runs the input pass, so each test goes: place the
// pointer, press or release, tick, compare. Frames activated later stand in front and get their
// input first, which makes the order of the activate() calls part of most set-ups. Pointer
// positions are pixels of a 1024 x 768 screen while objects are placed in fractions of it, so
// pixel 384 is x 0.375. The drag tests share a fixture that begins with an object already held by
// the mouse.
constexpr unsigned kEscape = 1, kEnter = 28, kPadEnter = 156, kLeftShift = 0x2A, kLeftCtrl = 0x1D, kLeftAlt = 0x38;

class FrameInputTest : public FramesTest {
protected:
    void SetUp() override {
        FramesTest::SetUp();
        start();
    }
    // A frame switched on, its skipped first input pass behind it.
    static void activate(RecordingFrame_c& f) {
        f.set_active(true);
        // Uses up the pass that follows switching on, in which a frame takes no input. Without it
        // the first press of a test would go unnoticed.
        tick();
        // Drops whatever switching on recorded, so that the lists compared later hold only the
        // calls the test caused.
        f.calls.clear();
    }
};

// Boxes a (0 to 0.5) and b (0.25 to 0.75) overlap at the pointer, while c lies at 0.9 and must
// stay silent. Handling the click on b does not keep it from a: consuming the mouse works between
// frames, not between the objects of one frame.
TEST_F(FrameInputTest, OnePressReachesEveryObjectUnderTheMouseAndNoFrameBehind) {
    RecordingFrame_c back("back");
    add_box(back, "under", 0.0f, 0.0f, 1.0f, 1.0f);
    RecordingFrame_c front("front");
    add_box(front, "a", 0.0f, 0.0f, 0.5f, 0.5f);
    add_box(front, "b", 0.25f, 0.25f, 0.5f, 0.5f);
    add_box(front, "c", 0.9f, 0.9f, 0.05f, 0.05f);
    activate(back);
    activate(front);
    front.click_answer = true;
    pointer(384, 288);  // (0.375, 0.375): over a and b
    press(0);
    tick();
    EXPECT_EQ(front.calls, (std::vector<std::string>{"on_click b", "on_click a"}));  // head to tail
    EXPECT_TRUE(back.calls.empty());  // the mouse was consumed
    back.calls.clear();
    front.calls.clear();
    release(0);
    tick();
    EXPECT_EQ(front.calls, (std::vector<std::string>{"on_left_release"}));
    // A release is not held back like a press: the frame behind hears it although it never saw the
    // click.
    EXPECT_EQ(back.calls, (std::vector<std::string>{"on_left_release"}));
}

// Runs the same press twice and changes only the answer of the front frame. With true the mouse is
// consumed and the frame behind sees nothing; with false the click goes on to "under". That frame
// does not claim it either, so ui_has_mouse() equals the front frame's answer in both rounds.
TEST_F(FrameInputTest, AHandledPressConsumesTheMouseForFramesBehind) {
    RecordingFrame_c back("back");
    add_box(back, "under", 0.0f, 0.0f, 1.0f, 1.0f);
    RecordingFrame_c front("front");
    add_box(front, "button", 0.0f, 0.0f, 0.5f, 0.5f);
    activate(back);
    activate(front);
    pointer(100, 100);
    const struct {
        bool answer;
        bool behind_clicked;
    } cases[] = {{true, false}, {false, true}};
    for (const auto& c : cases) {
        front.click_answer = c.answer;
        back.calls.clear();
        press(0);
        tick();
        EXPECT_EQ(!back.calls.empty() && back.calls[0] == "on_click under", c.behind_clicked) << c.answer;
        EXPECT_EQ(ui_has_mouse(), c.answer);
        release(0);
        // Half a second separates the rounds, so the next press counts as a fresh click and not as
        // the second half of a double click.
        tick(0.5);  // past the double-click time
        EXPECT_FALSE(ui_has_mouse());
    }
}

// The presses of a round are about 0.2 s apart, inside the 0.3 s limit. A double click that is
// answered with true ends there; answered with false, the same press is offered again as a plain
// on_click. The first press of a round gives an ordinary click in both cases.
TEST_F(FrameInputTest, ASecondPressWithinAThirdOfASecondIsADoubleClick) {
    RecordingFrame_c f("f");
    add_box(f, "o", 0.0f, 0.0f, 1.0f, 1.0f);
    activate(f);
    pointer(10, 10);
    const struct {
        bool answer;
        std::vector<std::string> second;
    } cases[] = {{true, {"on_double_click o"}}, {false, {"on_double_click o", "on_click o"}}};
    for (const auto& c : cases) {
        f.double_answer = c.answer;
        f.calls.clear();
        press(0);
        tick(0.1);
        release(0);
        tick(0.1);
        press(0);
        tick(0.05);
        std::vector<std::string> expected{"on_click o", "on_left_release"};
        expected.insert(expected.end(), c.second.begin(), c.second.end());
        EXPECT_EQ(f.calls, expected) << c.answer;
        release(0);
        // A long pause, so that the first press of the next round cannot pair with the last press
        // of this one.
        tick(1.0);
    }
    // Slower than 0.3 s: two clicks.
    f.calls.clear();
    press(0);
    tick(0.1);
    release(0);
    // Together with the 0.1 s for which the button was held, this puts 0.4 s between the two
    // presses, beyond the 0.3 s limit.
    tick(0.3);
    press(0);
    tick(0.05);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"on_click o", "on_left_release", "on_click o"}));
    release(0);
    tick();
}

// The frame holds no boxes, so a recorded click on btn_ok or btn_cancel can only come from the key
// handling and not from a hit under the mouse. The on_key call is expected first and the click
// after it, on the key's way down only.
TEST_F(FrameInputTest, EnterAndEscapeClickOkAndCancelOnlyWithoutModifiersAndOnlyWhenPressed) {
    RecordingFrame_c f("f");
    activate(f);
    const struct {
        unsigned key;
        unsigned modifier;  // 0: none
        const char* click;  // null: none
    } cases[] = {
        {kEnter, 0, "on_click btn_ok"},        {kPadEnter, 0, "on_click btn_ok"},
        {kEscape, 0, "on_click btn_cancel"},   {kEnter, kLeftCtrl, nullptr},
        {kEscape, kLeftShift, nullptr},        {kPadEnter, kLeftAlt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        if (c.modifier != 0) {
            feed().keyDown(c.modifier);
            // The modifier gets a tick of its own before the list is cleared, which keeps its own
            // on_key call out of the comparison.
            tick();
        }
        f.calls.clear();
        feed().keyDown(c.key);
        tick();
        const std::vector<std::string> down = f.calls;
        f.calls.clear();
        feed().keyUp(c.key);
        tick();
        // The modifier bits expected in on_key: 1 for Ctrl, 2 for Shift, 4 for Alt. Enter with
        // Ctrl held is therefore recorded as "on_key 28 down 1" and, as Ctrl is let go only after
        // it, "on_key 28 up 1".
        const std::uint32_t mods = c.modifier == kLeftCtrl ? 1u : c.modifier == kLeftShift ? 2u : c.modifier ? 4u : 0u;
        std::vector<std::string> expected{"on_key " + std::to_string(c.key) + " down " + std::to_string(mods)};
        if (c.click != nullptr) expected.emplace_back(c.click);
        EXPECT_EQ(down, expected);
        EXPECT_EQ(f.calls, (std::vector<std::string>{"on_key " + std::to_string(c.key) + " up " + std::to_string(mods)}));
        if (c.modifier != 0) {
            feed().keyUp(c.modifier);
            tick();
        }
    }
}

// For keys the answer true lets the event go on to the frames behind and false stops it, unless
// the refusing frame is key-transparent. This is the reverse of on_char, where true means that the
// character was taken.
TEST_F(FrameInputTest, AFrameRefusingAKeyBlocksTheTickForFramesBehindUnlessKeyTransparent) {
    RecordingFrame_c back("back");
    RecordingFrame_c front("front");
    activate(back);
    activate(front);
    const struct {
        bool answer, transparent, behind_sees;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    for (const auto& c : cases) {
        front.key_answer = c.answer;
        front.set_key_transparent(c.transparent);
        back.calls.clear();
        // Down and up are queued for one tick, so the frame behind sees two calls or none: a
        // refusal holds back both events.
        feed().keyDown(0x10);
        feed().keyUp(0x10);
        tick();
        EXPECT_EQ(back.calls.size(), c.behind_sees ? 2u : 0u) << c.answer << c.transparent;
    }
}

// The pass runs from front to back and the claim is made when it reaches the panel in mid. The
// front frame has been passed by then and hears nothing, while mid and the frames after it get the
// wheel. The wheel goes to frames and not to objects, so back receives it without holding a single
// box.
TEST_F(FrameInputTest, AMouseOpaqueObjectClaimsTheWheelForEveryFrameBehind) {
    RecordingFrame_c back("back");
    RecordingFrame_c mid("mid");
    add_box(mid, "panel", 0.0f, 0.0f, 0.5f, 0.5f, FRAME_STATE_MOUSE_OPAQUE);
    RecordingFrame_c front("front");
    activate(back);
    activate(mid);
    activate(front);
    pointer(100, 100);
    feed().mouseWheel(120);
    tick();
    EXPECT_TRUE(front.calls.empty());  // in front of the opaque object
    EXPECT_EQ(mid.calls, (std::vector<std::string>{"on_wheel 120"}));
    EXPECT_EQ(back.calls, (std::vector<std::string>{"on_wheel 120"}));
    EXPECT_TRUE(mouse_over_ui());
    EXPECT_TRUE(ui_has_mouse());
    mid.calls.clear();
    back.calls.clear();
    // The pixel is about (0.88, 0.91), well outside the panel, which ends at 0.5.
    pointer(900, 700);  // away from it: nobody claims the wheel
    feed().mouseWheel(120);
    tick();
    EXPECT_TRUE(mid.calls.empty());
    EXPECT_TRUE(back.calls.empty());
    EXPECT_FALSE(mouse_over_ui());
}

TEST_F(FrameInputTest, BlinkingObjectsAreOnForSixTenthsOfEverySecond) {
    RecordingFrame_c f("f");
    FrameObject_c* o = add_box(f, "blink", 0.9f, 0.9f, 0.05f, 0.05f, FRAME_STATE_BLINK);
    // Without fading, the object switches at once, so is_on() can be compared with the clock of
    // the same tick.
    o->set_fade_times(0.0f, 0.0f);
    FrameObject_c* always = add_box(f, "always", 0.8f, 0.8f, 0.05f, 0.05f, FRAME_STATE_ALWAYS_ON);
    activate(f);
    // Keeps the mouse off both boxes, so hovering plays no part in their state.
    pointer(0, 0);
    int on = 0;
    // Forty steps of 0.05 s cover two seconds of blinking.
    for (int i = 0; i < 40; ++i) {
        tick(0.05);
        // The blink clock wraps to 0 once it passes 1.0.
        const double clock = frame_tick_state().blink_clock;
        EXPECT_LE(clock, 1.0);
        EXPECT_EQ(o->is_on(), clock <= 0.6) << clock;
        on += o->is_on() ? 1 : 0;
        EXPECT_TRUE(always->is_on());
    }
    // At 0.05 s a step, 0.6 s is about 12 readings, so 24 in two seconds. The margin of 2 allows
    // for the phase at the start and for readings that fall on the edges.
    EXPECT_NEAR(on, 24, 2);  // 0.6 s of each of two seconds
}

// The delay belongs to the tooltip record and not to the object. Objects a and b share "tip" with
// 0.5 s, c has "other" with 0.2 s, and d names a record that was never added, which leaves it with
// no tooltip at all.
TEST_F(FrameInputTest, TheTooltipIsAnsweredAfterItsDelayAndKeptAcrossObjectsOfOneRecord) {
    FrameTooltip_s* tip = ModuleFrames_c::get()->add_tooltip("tip");
    ASSERT_NE(tip, nullptr);
    tip->delay = 0.5;
    FrameTooltip_s* other = ModuleFrames_c::get()->add_tooltip("other");
    other->delay = 0.2;
    RecordingFrame_c f("f");
    add_box(f, "a", 0.0f, 0.0f, 0.1f, 0.1f)->set_tooltip("tip");
    add_box(f, "b", 0.2f, 0.0f, 0.1f, 0.1f)->set_tooltip("tip");
    add_box(f, "c", 0.4f, 0.0f, 0.1f, 0.1f)->set_tooltip("other");
    add_box(f, "d", 0.6f, 0.0f, 0.1f, 0.1f)->set_tooltip("missing");
    EXPECT_EQ(f.find_object("d", true)->tooltip(), nullptr);
    activate(f);
    pointer(50, 30);
    tick(0.2);
    tick(0.2);
    EXPECT_EQ(current_tooltip(), nullptr);
    pointer(250, 30);  // the same record: the timer goes on
    tick(0.2);
    EXPECT_EQ(current_tooltip(), nullptr);
    tick(0.2);
    // Only 0.4 s were spent over b, less than the delay of 0.5 s. The tooltip can be there only
    // because the time spent over a still counts.
    EXPECT_EQ(current_tooltip(), tip);
    pointer(450, 30);  // another record: its own delay
    tick(0.1);
    EXPECT_EQ(current_tooltip(), nullptr);
    tick(0.1);
    tick(0.1);
    EXPECT_EQ(current_tooltip(), other);
    pointer(900, 700);
    tick();
    EXPECT_EQ(current_tooltip(), nullptr);
}

// A frame whose wish for a hint the test can switch: a negative id means that it asks for none,
// and 0 or more is handed out as the hint's id.
class HintFrame_c : public RecordingFrame_c {
public:
    HintFrame_c() : RecordingFrame_c("hint") {}
    bool get_hint(FrameHint_s* hint) override {
        hint->id = id;
        return id >= 0;
    }
    std::int32_t id = -1;
};

// The frame is asked during the tick, and the request then waits for take_hint(). A tick with id
// -1 leaves nothing to take; after a tick with 42 the taken hint carries that id.
TEST_F(FrameInputTest, AHintRequestIsTakenOnce) {
    HintFrame_c f;
    activate(f);
    FrameHint_s out;
    tick();
    EXPECT_FALSE(take_hint(&out));
    f.id = 42;
    tick();
    ASSERT_TRUE(take_hint(&out));
    EXPECT_EQ(out.id, 42);
}

// Walks one frame through three states: never switched on, just switched on, and on while all
// frames are disabled. The mouse is over the object throughout, so the silence comes from the
// state and not from a miss.
TEST_F(FrameInputTest, OffFramesAndDisabledFramesTakeNothingButTheCallbackRuns) {
    RecordingFrame_c f("f");
    FrameObject_c* o = add_box(f, "o", 0.0f, 0.0f, 1.0f, 1.0f);
    pointer(10, 10);
    press(0);
    tick();  // flags 0: neither drawn nor given input
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(o->state(), FrameActivator_c::STATE_OFF);
    release(0);
    tick();
    f.set_active(true);
    f.calls.clear();
    press(0);
    tick();  // the pass after switching on is skipped
    EXPECT_TRUE(f.calls.empty());
    release(0);
    tick();
    // The press made during the skipped pass is not delivered late: the next pass brings only the
    // release.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"on_left_release"}));

    // Static because the lambda captures nothing and could not reach an ordinary local. The
    // assignment below starts the count afresh if the test runs more than once in a process.
    static int callbacks = 0;
    callbacks = 0;
    set_frames_callback([](double) { ++callbacks; });
    set_frames_enabled(false);
    f.calls.clear();
    press(0);
    tick();
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(callbacks, 1);
    release(0);
    tick();
    EXPECT_EQ(callbacks, 2);
}

// The front frame first stops 'a', so the field behind never records it. Once that frame is
// key-transparent, 'b' reaches the field and is taken. 'c' reaches it too and is recorded, but is
// refused, so dispatch_char() returns false and the text ends as "bc".
TEST_F(FrameInputTest, CharactersGoFrontToBackUntilOneTakesThem) {
    class Typing_c : public FrameZone_c {
    public:
        bool on_char(std::uint32_t ch) override {
            got.push_back(static_cast<char>(ch));
            return take;
        }
        std::string got;
        bool take = true;
    };
    RecordingFrame_c back("back");
    auto* field = new Typing_c;
    back.add_object(field, true);
    RecordingFrame_c front("front");
    back.set_active(true);
    front.set_active(true);
    EXPECT_FALSE(dispatch_char('a'));  // front takes nothing and is not key-transparent
    front.set_key_transparent(true);
    EXPECT_TRUE(dispatch_char('b'));
    field->take = false;
    EXPECT_FALSE(dispatch_char('c'));
    EXPECT_EQ(field->got, "bc");
}

// ---- drag and drop ----------------------------------------------------------------------

class DragTest : public FrameInputTest {
protected:
    // Leaves every drag test with the item held: the pointer is at (0.125, 0.125), inside the
    // item's 0.1 to 0.2, and the press has been through one tick. The target is activated last and
    // so stands in front of the source. The lists are cleared, so that the tests see only what
    // follows the grab.
    void SetUp() override {
        FrameInputTest::SetUp();
        source = std::make_unique<RecordingFrame_c>("source");
        item = add_box(*source, "item", 0.1f, 0.1f, 0.1f, 0.1f, FRAME_STATE_DRAGGABLE);
        target = std::make_unique<RecordingFrame_c>("target");
        slot = add_box(*target, "slot", 0.5f, 0.5f, 0.2f, 0.2f);
        activate(*source);
        activate(*target);
        pointer(128, 96);  // on the item
        press(0);
        tick();
        ASSERT_EQ(source->dragged(), item);
        source->calls.clear();
        target->calls.clear();
    }
    // The frames are members and would otherwise live on until the fixture is destroyed, after the
    // base TearDown() has run. They are deleted here so that they go first.
    void TearDown() override {
        target.reset();
        source.reset();
        FrameInputTest::TearDown();
    }
    std::unique_ptr<RecordingFrame_c> source, target;
    FrameObject_c* item = nullptr;
    FrameObject_c* slot = nullptr;
};

TEST_F(FrameInputTest, ADraggedMeshGetsItsDepthBackWhenTheDragEnds) {
    RecordingFrame_c source("meshes");
    auto* mesh = new FrameMesh_c;
    mesh->set_name("mesh");
    mesh->x = mesh->y = 0.1f;
    mesh->set_size(0.1f, 0.1f);
    mesh->set_flags(FRAME_STATE_DRAGGABLE, true);
    mesh->set_z(2.0f);
    source.add_object(mesh, false);
    activate(source);
    pointer(128, 96);
    press(0);
    tick();
    // The drag has begun with the mesh at depth 2, so the depth set next is a change made during
    // the drag, which its end must undo.
    ASSERT_EQ(source.dragged(), mesh);
    mesh->set_z(7.0f);  // the dragging screen moves it forward
    pointer(1000, 10);
    release(0);
    tick();
    EXPECT_EQ(source.dragged(), nullptr);
    EXPECT_FLOAT_EQ(mesh->z(), 2.0f);
}

TEST_F(DragTest, ADropOnAnAcceptingFrameRunsOnlyItsOnDrop) {
    target->drop_answer = true;
    // The offset runs from the pointer to the object's corner: 0.1 - 0.125 = -0.025.
    EXPECT_FLOAT_EQ(source->drag_offset().x, 0.1f - 0.125f);
    item->x = 0.6f;  // wherever it went, it returns home
    // About (0.6, 0.6), inside the slot, which spans 0.5 to 0.7 on both axes.
    pointer(614, 460);
    release(0);
    tick();
    // The target stands in front: its own input pass comes first.
    EXPECT_EQ(target->calls, (std::vector<std::string>{"on_left_release", "on_drop item slot"}));
    EXPECT_EQ(source->calls, (std::vector<std::string>{"on_left_release"}));
    EXPECT_EQ(source->dragged(), nullptr);
    EXPECT_FLOAT_EQ(item->x, 0.1f);
}

// The drop is offered twice: on_drop is refused first, then on_drop_fallback accepts. Because the
// fallback accepts, the source hears no on_drag_cancel.
TEST_F(DragTest, WithoutAnAcceptingDropTheFallbackPassThenTheCancel) {
    pointer(614, 460);
    target->fallback_answer = true;
    release(0);
    tick();
    EXPECT_EQ(target->calls,
              (std::vector<std::string>{"on_left_release", "on_drop item slot", "on_drop_fallback item slot"}));
    EXPECT_EQ(source->calls, (std::vector<std::string>{"on_left_release"}));
}

TEST_F(DragTest, ReleasedOverNothingTheObjectGoesHomeAndTheSourceCancels) {
    pointer(1000, 10);
    release(0);
    tick();
    // The cancel comes ahead of the source's own on_left_release. The target gets no on_drop at
    // all, as the pointer is over none of its objects.
    EXPECT_EQ(source->calls, (std::vector<std::string>{"on_drag_cancel item", "on_left_release"}));
    EXPECT_EQ(target->calls, (std::vector<std::string>{"on_left_release"}));
    EXPECT_EQ(source->dragged(), nullptr);
    EXPECT_FLOAT_EQ(item->x, 0.1f);
}

// Switching off ends the drag on the spot and puts the item back at 0.1 before any tick. The later
// release over the slot finds nothing held, so no drop is offered, and the source, now off, does
// not hear the release either.
TEST_F(DragTest, SwitchingTheFrameOffMidDragReturnsHomeWithoutDropCallbacks) {
    item->x = 0.7f;
    source->set_active(false);
    EXPECT_EQ(source->dragged(), nullptr);
    EXPECT_FLOAT_EQ(item->x, 0.1f);
    pointer(614, 460);
    release(0);
    tick();
    EXPECT_EQ(source->calls, (std::vector<std::string>{"on_deactivate"}));
    EXPECT_EQ(target->calls, (std::vector<std::string>{"on_left_release"}));
}

TEST_F(DragTest, TheDropHitTestIgnoresTheFrameOrigin) {
    target->drop_answer = true;
    const float origin[2] = {0.2f, 0.0f};
    target->set_position(origin);
    // On screen the slot spans x 0.7..0.9; the drop test looks at 0.5..0.7.
    pointer(563, 460);  // x 0.55: only where the slot is stored
    release(0);
    tick();
    EXPECT_EQ(target->calls, (std::vector<std::string>{"on_left_release", "on_drop item slot"}));
}

// Counterpart of the test before it, with the same frame origin but the pointer inside the drawn
// span of 0.7 to 0.9. No slot is found, so the drag ends as a cancel.
TEST_F(DragTest, TheDropHitTestMissesWhereTheSlotIsDrawn) {
    target->drop_answer = true;
    const float origin[2] = {0.2f, 0.0f};
    target->set_position(origin);
    pointer(850, 460);  // x 0.83: on the drawn slot, outside the stored one
    release(0);
    tick();
    EXPECT_EQ(source->calls.front(), "on_drag_cancel item");
}

}  // namespace frame_input_test
