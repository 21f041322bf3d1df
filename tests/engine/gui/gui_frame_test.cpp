// Gui frames and the control base: the z-order of scripts, message boxes and
// insertions, mouse events, the hover pass with its hint box, timed frames,
// removal at the next update, the control rectangle, attachment chains, the
// factory and the default tag text.
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "tests/engine/gui/gui_test_support.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace gui_frame_test {

using gui_test::box_c;
using gui_test::recording_frame_c;

// The head is the bottom of the z-order and the tail the top, so the last name in the result is
// the object on top.
std::vector<std::string> names_head_first(const Frame_c& f) {
    std::vector<std::string> out;
    for (FrameObject_c* o = f.head(); o != nullptr; o = o->next()) out.emplace_back(o->name());
    return out;
}

// A control whose end the test sees.
struct counted_c : box_c {
    // The counter is written when the control ends, so it has to outlive the control, whoever
    // deletes it.
    counted_c(const char* name, int* deaths) : box_c(name), deaths_(deaths) {}
    ~counted_c() override { ++*deaths_; }
    int* deaths_;
};

// Counts its own end in the same way, which lets a test see when a message box gives up or
// replaces a listener it was handed.
struct counted_listener_c : gui_listener_c {
    explicit counted_listener_c(int* deaths) : deaths_(deaths) {}
    ~counted_listener_c() override { ++*deaths_; }
    bool answer() override { return false; }
    int* deaths_;
};

// The description command of these tests: a box of the name at the head of
// the frame under construction.
class test_object_command_c : public ConsoleCommand_c {
public:
    test_object_command_c() : ConsoleCommand_c("gui_test_object", "s") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_frame_c* frame = gui_current_frame();
        // Outside the construction or life of a frame there is none to add to, and the command
        // does nothing.
        if (frame == nullptr) return;
        auto* box = new box_c(args.GetString(0));
        box->set_owner_frame(frame);
        // Adding at the head puts each object below those of earlier lines. The frame owns the box
        // from here on.
        frame->add_object(box, false);
    }
};

class GuiFrameTest : public gui_test::GuiInputTest {};

TEST_F(GuiFrameTest, ScriptObjectsEndInReverseOrderAndTheFrameIsNamedAfterItsFile) {
    // mkdtemp writes the final name over the X characters, so the buffer must be a writable
    // string.
    std::string pattern = testing::TempDir() + "gui_frame_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::ofstream(pattern + "/screen_a.txt") << "gui_test_object A\ngui_test_object B\ngui_test_object C\n";
    // The data root is set before the file module starts, so the frame's script name can be found
    // below it.
    FileSetDataRoot(pattern.c_str());
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    // The commands are static because the console still knows their addresses after this test.
    // Each is registered only when its name is not found yet, so a repeated run does not register
    // it twice.
    static test_object_command_c command;
    static ConCmdExec_c exec;
    if (ConsoleFindCommand("gui_test_object") == nullptr) ConsoleCommand_c::Register(&command, true);
    if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
    {
        // The constructor runs the script: A, B and C are each put at the head, giving C, B, A,
        // and the name loses its extension.
        gui_frame_c frame("screen_a.txt", false);
        EXPECT_STREQ(frame.name(), "screen_a");
        EXPECT_EQ(names_head_first(frame), (std::vector<std::string>{"C", "B", "A"}));
        EXPECT_STREQ(frame.top_object()->name(), "A");  // the first of the script is on top
        EXPECT_EQ(gui_current_frame(), &frame);
    }
    // The end of the frame clears the current frame, so no pointer to it is left behind.
    EXPECT_EQ(gui_current_frame(), nullptr);
    ModuleFile_c::Instance()->Shutdown();
    std::filesystem::remove_all(pattern);
}

TEST_F(GuiFrameTest, MessageBoxesMoveToTheTopNearestTheHeadTopMost) {
    gui_frame_c frame;
    auto* m1 = new gui_message_box_c(&frame, hint_descriptor_s{});
    auto* m2 = new gui_message_box_c(&frame, hint_descriptor_s{});
    m1->set_name("M1");
    m2->set_name("M2");
    frame.add_object(new box_c("X"), true);
    frame.add_object(m1, true);
    frame.add_object(m2, true);
    frame.add_object(new box_c("Y"), true);
    // Before this call the list is X, M1, M2, Y. Y lies above the boxes, so they are taken out and
    // put at the tail in reverse, which leaves the older M1 on top.
    frame.refresh_object_order();
    EXPECT_EQ(names_head_first(frame), (std::vector<std::string>{"X", "Y", "M2", "M1"}));
    EXPECT_EQ(frame.top_object(), m1);
    ASSERT_EQ(frame.message_boxes().size(), 2u);

    gui_frame_c plain;
    plain.add_object(new box_c("P"), true);
    plain.add_object(new box_c("Q"), true);
    // With no box in the frame the call must leave the order alone.
    plain.refresh_object_order();
    EXPECT_EQ(names_head_first(plain), (std::vector<std::string>{"P", "Q"}));
    EXPECT_STREQ(plain.top_object()->name(), "Q");
}

// The order a walk of the whole list makes: the other objects in their
// order, then the boxes in list order when they already all lie above every
// other object, else in reverse list order.
std::vector<std::string> reordered(const Frame_c& f) {
    std::vector<std::string> others, boxes;
    bool out_of_order = false;
    for (FrameObject_c* o = f.head(); o != nullptr; o = o->next()) {
        const bool box = dynamic_cast<gui_message_box_c*>(o) != nullptr;
        (box ? boxes : others).emplace_back(o->name());
        // Another object met after a box lies above that box, and one such case is enough to
        // reverse them all. X, M1, Y, M2 gives X, Y, M2, M1, while X, Y, M1, M2 stays as it is.
        if (!box && !boxes.empty()) out_of_order = true;
    }
    if (out_of_order) std::reverse(boxes.begin(), boxes.end());
    others.insert(others.end(), boxes.begin(), boxes.end());
    return others;
}

// Every way of linking, moving, unlinking and destroying objects keeps the
// frame's count of boxes right, and each reorder then gives what a walk of the
// whole list gives, the box array in list order.
TEST_F(GuiFrameTest, ReorderingAfterAnyChangeEqualsAWalkOfTheWholeList) {
    // The frames free what is linked in them. The objects vector holds bare pointers, used for
    // picking and for finding the unlinked ones at the end.
    gui_frame_c frame, other;
    std::vector<FrameObject_c*> objects;  // those alive, linked or not
    std::vector<std::unique_ptr<FrameObject_c>> loose;
    // A fixed seed gives the same steps in each run, so a failure can be repeated from the step
    // number in the trace.
    std::uint32_t seed = 12345u;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after very few
        // steps.
        return (seed >> 16) % n;
    };
    int made = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        FrameObject_c* some = objects.empty() ? nullptr : objects[next(static_cast<std::uint32_t>(objects.size()))];
        // Two of the eight values make an object and one destroys one, so the list tends to grow.
        // The value 7 changes nothing and checks that a further reorder is harmless.
        switch (next(8)) {
            case 0:
            case 1: {  // a new control or box at the tail or the head
                const bool box = next(3) == 0;
                // Each box is built for the first frame, even if a later step moves it to the
                // other one.
                FrameObject_c* o = box ? static_cast<FrameObject_c*>(new gui_message_box_c(&frame, hint_descriptor_s{}))
                                       : new box_c("c");
                o->set_name((std::string(box ? "M" : "C") + std::to_string(made++)).c_str());
                frame.add_object(o, next(2) == 0);
                objects.push_back(o);
                break;
            }
            case 2:  // linked again, at either end
                // The chosen object may be linked here, linked in the other frame or loose, and
                // the count has to come out right from all three.
                if (some != nullptr) frame.add_object(some, next(2) == 0);
                break;
            case 3:  // linked above another object of the list
                // The reference is the second object, or the head when it is alone, and may be the
                // chosen object itself.
                if (some != nullptr && frame.head() != nullptr) frame.link_after(some, frame.head()->next() != nullptr ? frame.head()->next() : frame.head());
                break;
            case 4:  // moved to another frame
                if (some != nullptr) other.add_object(some, true);
                break;
            case 5:  // unlinked and kept
                // At most one of the two frames holds the object, so at least one of these calls
                // meets an object that is not its own.
                if (some != nullptr) frame.detach_object(some), other.detach_object(some);
                break;
            case 6:  // destroyed wherever it is
                if (some != nullptr) {
                    // The pointer leaves the vector before the delete, or a later step could pick
                    // a dead object. The destructor has to unlink it from whichever frame holds
                    // it.
                    objects.erase(std::find(objects.begin(), objects.end(), some));
                    delete some;
                }
                break;
            default:
                break;
        }
        // The boxes are counted afresh by walking the list, independently of the count the frame
        // keeps.
        std::uint32_t boxes_here = 0;
        for (FrameObject_c* o = frame.head(); o != nullptr; o = o->next())
            boxes_here += dynamic_cast<gui_message_box_c*>(o) != nullptr ? 1u : 0u;
        ASSERT_EQ(frame.kept_on_top_count(), boxes_here);
        // The expected order depends on the list as it stands, so it must be worked out before the
        // reorder changes it.
        const std::vector<std::string> expected = reordered(frame);
        frame.refresh_object_order();
        ASSERT_EQ(names_head_first(frame), expected);
        ASSERT_EQ(frame.top_object(), frame.tail());
        std::vector<std::string> listed;
        for (gui_message_box_c* box : frame.message_boxes()) listed.emplace_back(box->name());
        // The expected list ends with its boxes, so its last boxes_here names are what the frame's
        // own array must hold, in the same order.
        const std::vector<std::string> tail_boxes(expected.end() - static_cast<std::ptrdiff_t>(boxes_here),
                                                  expected.end());
        ASSERT_EQ(listed, tail_boxes);
    }
    // Unlinked objects are the test's to free.
    for (FrameObject_c* o : objects)
        if (o->list_frame() == nullptr) loose.emplace_back(o);
}

TEST_F(GuiFrameTest, InsertObjectBeforeLinksAboveTheReference) {
    struct case_s {
        const char* reference;  // "" absent
        std::vector<std::string> order;
    };
    // The list is A, B, C with C on top. The new object goes one place nearer the tail than its
    // reference, and since nothing lies beyond C, it wraps round to the head.
    const case_s cases[] = {
        {"C", {"x", "A", "B", "C"}},  // the top object: the very bottom
        {"A", {"A", "x", "B", "C"}},
        {"B", {"A", "B", "x", "C"}},
        {"", {"A", "B", "C"}},  // absent: unlinked
    };
    for (const case_s& c : cases) {
        gui_frame_c frame;
        box_c* refs[3];
        const char* names[3] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i) frame.add_object(refs[i] = new box_c(names[i]), true);
        gui_frameobject_c* reference = nullptr;
        for (box_c* r : refs)
            if (std::string(r->name()) == c.reference) reference = r;
        auto x = std::make_unique<box_c>("x");
        // The stranger stands for a reference that is not in the frame, used when no name matches.
        box_c stranger("s");
        frame.insert_object_before(x.get(), reference != nullptr ? reference : &stranger);
        EXPECT_EQ(names_head_first(frame), c.order) << c.reference;
        // The owner is set even when the reference is absent and the object stays unlinked.
        EXPECT_EQ(x->owner_frame(), &frame);
        // Once linked, the object belongs to the frame, so the unique_ptr must let go or it would
        // be deleted twice. Unlinked, it is still the test's to free.
        if (frame.holds(x.get())) x.release();
    }
    // An empty frame with a null reference behaves like an absent one: the owner is set and
    // nothing is linked, so a control on the stack is fine here.
    gui_frame_c empty;
    box_c lone("lone");
    empty.insert_object_before(&lone, nullptr);
    EXPECT_FALSE(empty.holds(&lone));
    EXPECT_EQ(lone.owner_frame(), &empty);
}

TEST_F(GuiFrameTest, MouseButtonsBecomeControlEvents) {
    recording_frame_c frame;
    auto* box = new box_c("btn", 100, 100, 50, 20);
    box->set_owner_frame(&frame);
    frame.add_object(box, true);
    // The list holds the event numbers that the controls of this frame take. An event not in it
    // counts as refused.
    frame.take = {6, 7, 8, 9, 10, 5, 4};
    pointer(120, 110);
    const std::pair<bool, int> presses[] = {{true, 1}, {false, 1}, {true, 2}, {false, 2},
                                            {true, 1000}, {false, 1000}, {true, 4}, {false, 4}};
    for (const auto& [down, button] : presses) EXPECT_TRUE(frame.on_mouse_button(down, button));
    // Button 1 gives 6 down and 7 up, and button 2 gives 8 and 9. Button 1000 gives 10 and button
    // 4 gives 4 when pressed, and both give 5 when released.
    EXPECT_EQ(frame.of("btn"), (std::vector<int>{6, 7, 8, 9, 10, 5, 4, 5}));
    EXPECT_EQ(frame.gui_frame_flags & gui_frame_c::kLeftHeld, 0u);

    frame.events.clear();
    pointer(500, 500);  // over nothing
    EXPECT_FALSE(frame.on_mouse_button(true, 1));
    // The held flag follows the button itself and is set even though no control was hit and the
    // call returned false.
    EXPECT_NE(frame.gui_frame_flags & gui_frame_c::kLeftHeld, 0u);
    ASSERT_EQ(frame.events.size(), 1u);
    // Event 20 with an empty name goes to the frame itself, once no control has taken the press.
    EXPECT_EQ(frame.events[0], std::make_pair(20, std::string()));

    // A control that does not take the event lets it fall to the ones below.
    frame.events.clear();
    // With nothing taken, the press is first offered to the button as 6 and then reaches the frame
    // as 20.
    frame.take = {};
    pointer(120, 110);
    EXPECT_FALSE(frame.on_mouse_button(true, 1));
    EXPECT_EQ(frame.events, (std::vector<std::pair<int, std::string>>{{6, "btn"}, {20, ""}}));
}

TEST_F(GuiFrameTest, TheHintBoxFollowsTheHoverCandidate) {
    recording_frame_c frame;
    // The fractions are chosen so that truncating and rounding differ: 10.6 is 10 for the hit test
    // and 11 for the place of the hint box.
    frame.x = 10.6f;
    frame.y = 20.4f;
    frame.hint_x = 5;
    frame.hint_y = 7;
    auto* a = new box_c("a", 100, 100, 50, 50);
    auto* b = new box_c("b", 300, 100, 50, 50);
    auto* quiet = new box_c("quiet", 500, 100, 50, 50);
    for (box_c* c : {a, b, quiet}) {
        c->set_owner_frame(&frame);
        frame.add_object(c, false);
    }
    a->set_hint(u"hint of a");
    b->set_hint(u"hint of b");
    quiet->set_hint(u"own information");
    // This control has a hint text, but the flag keeps the frame from opening a box for it.
    quiet->gui_flags |= GUI_HINT_SUPPRESSED;

    // Control a covers 110 to 160 across and 120 to 170 down once the frame's position is counted,
    // so the pointer is well inside.
    pointer(120, 130);  // over a (the frame counts as (10, 20))
    EXPECT_TRUE(frame.update_hover());
    gui_message_box_c* box = frame.find_message_box(frame.hint_box());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->descriptor().x, 5 + 11);  // the frame position rounded
    EXPECT_EQ(box->descriptor().y, 7 + 20);
    EXPECT_EQ(box->descriptor().text, u"<label=hint_default>hint of a");  // the hint label prefix
    EXPECT_EQ(box->descriptor().flags, 8476u);
    EXPECT_EQ(box->descriptor().style, 0);
    EXPECT_FALSE(box->mouse_over(true));  // hints let the mouse pass
    EXPECT_EQ(frame.top_object(), box);
    const std::int32_t first = frame.hint_box();

    frame.x = 12.0f;  // the box stays where it is while a stays the candidate
    pointer(122, 130);
    frame.update_hover();
    EXPECT_EQ(frame.hint_box(), first);
    // A box made now would be placed at 5 + 12 = 17. The 16 shows that the existing box was left
    // in place rather than moved or rebuilt.
    EXPECT_EQ(frame.find_message_box(first)->descriptor().x, 16);

    // Control b starts at 310 on the screen. The change of candidate deletes the old box, and its
    // id no longer finds anything.
    pointer(320, 130);  // b: a new box
    frame.update_hover();
    EXPECT_NE(frame.hint_box(), first);
    EXPECT_EQ(frame.find_message_box(first), nullptr);
    ASSERT_NE(frame.find_message_box(frame.hint_box()), nullptr);
    EXPECT_EQ(frame.find_message_box(frame.hint_box())->descriptor().text, u"<label=hint_default>hint of b");

    pointer(520, 130);  // hint suppressed: no box
    frame.update_hover();
    // An id of -1 stands for no hint box, and the frame's list of boxes is empty as well.
    EXPECT_EQ(frame.hint_box(), -1);
    EXPECT_EQ(frame.message_boxes().size(), 0u);

    pointer(320, 130);
    frame.update_hover();
    ASSERT_NE(frame.hint_box(), -1);
    pointer(900, 700);  // nothing found
    EXPECT_FALSE(frame.update_hover());
    EXPECT_EQ(frame.hint_box(), -1);

    // A control that takes a click deletes the hint box.
    pointer(120, 130);
    frame.update_hover();
    ASSERT_NE(frame.hint_box(), -1);
    // Event 6 is now taken by a, so the press ends there, and the hint box has to be gone when the
    // call returns.
    frame.take = {6};
    EXPECT_TRUE(frame.on_mouse_button(true, 1));
    EXPECT_EQ(frame.hint_box(), -1);
    EXPECT_TRUE(frame.message_boxes().empty());
}

TEST_F(GuiFrameTest, FrigidAndInvisibleControlsAreNeverHovered) {
    recording_frame_c frame;
    auto* frigid = new box_c("frigid", 100, 100, 50, 50);
    auto* faded = new box_c("faded", 100, 100, 50, 50);
    auto* under = new box_c("under", 100, 100, 50, 50);
    frigid->gui_flags |= GUI_FRIGID;
    faded->set_alpha(0);
    // Adding at the tail in this order leaves frigid on top, faded under it and under at the
    // bottom, all on the same spot.
    for (box_c* c : {under, faded, frigid}) {  // frigid on top
        c->set_owner_frame(&frame);
        frame.add_object(c, true);
    }
    pointer(110, 110);
    EXPECT_TRUE(frame.update_hover());
    // In the hover pass 1 means hovered, 2 a frigid control with the pointer over it, and 3 not
    // under the pointer. The frigid control does not stop the search, and the faded one counts as
    // if the pointer were elsewhere, so under is the one hovered.
    EXPECT_EQ(frame.of("frigid"), std::vector<int>{2});
    EXPECT_EQ(frame.of("faded"), std::vector<int>{3});
    EXPECT_EQ(frame.of("under"), std::vector<int>{1});
    frame.events.clear();
    pointer(400, 400);
    EXPECT_FALSE(frame.update_hover());
    EXPECT_EQ(frame.of("frigid"), std::vector<int>{3});
    frame.events.clear();
    frigid->gui_flags &= ~GUI_FRIGID;
    frigid->gui_flags |= GUI_INPUT_LOCKED;  // locked acts as frigid
    pointer(110, 110);
    frame.update_hover();
    EXPECT_EQ(frame.of("frigid"), std::vector<int>{2});
    // Called directly, without the frame's search, a locked control still refuses the press.
    EXPECT_FALSE(frigid->mouse_button(true, 1));
}

TEST_F(GuiFrameTest, APictureWithoutImageIsHoveredButHidesNothing) {
    recording_frame_c frame;
    auto* under = new box_c("under", 100, 100, 50, 50);
    under->set_owner_frame(&frame);
    frame.add_object(under, true);
    auto* picture = new gui_picture_c(false);
    picture->set_name("empty");
    // The picture covers 90 to 170 in both directions and is added last, so it lies over the whole
    // of the control below.
    picture->set_position(90, 90);
    picture->set_size(80, 80);
    picture->set_owner_frame(&frame);
    frame.add_object(picture, true);
    pointer(110, 110);
    frame.update_hover();
    EXPECT_EQ(frame.of("empty"), std::vector<int>{1});
    // Both get the hover event in one pass, since a picture without an image does not end the
    // search.
    EXPECT_EQ(frame.of("under"), std::vector<int>{1});
}

TEST_F(GuiFrameTest, ATimedFrameReportsEveryUpdateAfterItsLifetime) {
    recording_frame_c frame(nullptr, 0.5f);
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) {
        frame.update_objects(0.2f, 0);
        seen.push_back(frame.expired);
    }
    // The lifetime of 0.5 is passed in the third step, at 0.6. From then on each update reports
    // again, so a handler has to cope with repeated calls.
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 2, 3}));

    gui_frame_c untimed;
    auto* box = new box_c("b");
    untimed.add_object(box, true);
    untimed.update_objects(0.2f, 0);
    EXPECT_EQ(box->takts, 1);
}

TEST_F(GuiFrameTest, ObjectsFlaggedForRemovalGoAtTheNextUpdate) {
    // Declared before the frame because the frame's end destroys the control that is left, which
    // still adds to the counter.
    int deaths = 0;
    gui_frame_c frame;
    auto* keep = new counted_c("keep", &deaths);
    auto* gone = new counted_c("gone", &deaths);
    frame.add_object(keep, true);
    frame.add_object(gone, true);
    // Setting the flag deletes nothing yet. The pointer stays valid until the next update, which
    // unlinks and deletes the control.
    gone->set_flags(GUI_STATE_REMOVE, true);
    EXPECT_EQ(deaths, 0);
    frame.update(0.016f);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(names_head_first(frame), std::vector<std::string>{"keep"});
    // The removed control was on top, so the frame has to name the next one below it afterwards.
    EXPECT_EQ(frame.top_object(), keep);
}

TEST_F(GuiFrameTest, TheRectangleCountsTheFramePositionTruncated) {
    gui_frame_c frame;
    frame.x = 300.7f;
    frame.y = 200.2f;
    box_c c("c", 10, 20, 100, 50);
    c.set_owner_frame(&frame);
    struct case_s {
        float x, y;
        bool inside;
    };
    // The frame counts as (300, 200), so the control covers 310 to 410 and 220 to 270 with both
    // ends inside. With the fraction kept, 310 would lie left of 310.7 and miss.
    for (const case_s& p : {case_s{310, 220, true}, {410, 270, true}, {411, 270, false}, {309, 220, false},
                            {310, 271, false}})
        EXPECT_EQ(c.contains_point(p.x, p.y), p.inside) << p.x << ", " << p.y;
    gui_frameobject_c plain;
    plain.set_owner_frame(&frame);
    // The size covers the pointer by far, so the false result below comes from the control's class
    // and not from its place.
    plain.set_size(1000, 1000);
    pointer(350, 250);
    EXPECT_FALSE(plain.is_mouse_over());  // a plain control's hit test is false
}

TEST_F(GuiFrameTest, ChainsFollowTheirHost) {
    int deaths = 0;
    auto* host = new counted_c("host", &deaths);
    host->set_position(40, 50);
    // The two numbers are an offset from the host, giving 40 + 3 and 50 + 4. The last argument
    // says whether the control stays alive when its host is destroyed.
    auto* owned1 = new counted_c("owned1", &deaths);
    auto* loose = new counted_c("loose", &deaths);
    auto* owned2 = new counted_c("owned2", &deaths);
    host->attach_object(owned1, 3, 4, false);
    host->attach_object(loose, -1, 0, true);
    host->attach_object(owned2, 0, 0, false);
    EXPECT_EQ(owned1->x, 43.0f);
    EXPECT_EQ(owned1->y, 54.0f);
    // Controls join at the end of the chain, which now runs from the host through owned1 and loose
    // to owned2.
    EXPECT_EQ(host->next_attached_control(), owned1);
    EXPECT_EQ(owned1->next_attached, loose);
    EXPECT_EQ(loose->prev_attached, owned1);

    // Hiding runs down the whole chain, including the loose control, which is tied to the host for
    // display but not for its lifetime.
    host->hide();
    for (gui_frameobject_c* c : {static_cast<gui_frameobject_c*>(host), static_cast<gui_frameobject_c*>(owned1),
                                 static_cast<gui_frameobject_c*>(loose), static_cast<gui_frameobject_c*>(owned2)}) {
        EXPECT_FALSE(c->visible()) << c->name();
        EXPECT_EQ(c->alpha(), 0) << c->name();
    }
    host->show();
    EXPECT_TRUE(owned2->visible());
    EXPECT_EQ(owned2->alpha(), 255);

    gui_frame_c frame;  // destroy unlinks the host from its frame
    host->set_owner_frame(&frame);
    frame.add_object(host, true);
    host->destroy();
    EXPECT_EQ(deaths, 3);  // host, owned1, owned2
    EXPECT_EQ(frame.object_count(), 0u);
    // Both links of the loose control must be cleared, since its neighbours are gone and its own
    // destructor runs later.
    EXPECT_EQ(loose->prev_attached, nullptr);
    EXPECT_EQ(loose->next_attached, nullptr);
    // The loose control outlived its host and belongs to the test.
    delete loose;

    // Destroying a member keeps the chain before it and ends it there.
    deaths = 0;
    counted_c first("first", &deaths);
    auto* middle = new counted_c("middle", &deaths);
    auto* last = new counted_c("last", &deaths);
    first.attach_object(middle, 0, 0, false);
    first.attach_object(last, 0, 0, false);
    // The owned control after middle goes with it, hence two deaths, and first must be left with
    // no pointer to either.
    delete middle;
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(first.next_attached, nullptr);
}

// show() and hide() leave a control already shown (hidden) at rest exactly
// as it is, and from any other state do what setting the alpha and the
// hidden flag down the chain does: each state below, made twice, must come
// out of show() (hide()) as its twin comes out of those two, field for
// field, the host's and its attached control's.
TEST_F(GuiFrameTest, ShowAndHideEqualSettingTheAlphaAndTheFlagFromEveryState) {
    using make_f = void (*)(gui_frameobject_c& host, gui_frameobject_c& attached);
    struct case_s {
        const char* state;
        make_f make;
    };
    const case_s cases[] = {
        {"shown at rest", [](gui_frameobject_c&, gui_frameobject_c&) {}},
        {"hidden at rest",
         [](gui_frameobject_c& h, gui_frameobject_c& a) {
             for (gui_frameobject_c* c : {&h, &a}) {
                 c->set_alpha(0);
                 c->gui_flags |= GUI_HIDDEN;
             }
         }},
        {"the hidden flag alone", [](gui_frameobject_c& h, gui_frameobject_c&) { h.gui_flags |= GUI_HIDDEN; }},
        {"alpha 0, not hidden", [](gui_frameobject_c& h, gui_frameobject_c&) { h.set_alpha(0); }},
        {"a lower alpha", [](gui_frameobject_c& h, gui_frameobject_c&) { h.set_alpha(100); }},
        {"another colour alpha", [](gui_frameobject_c& h, gui_frameobject_c&) { h.set_colour(0x40FFFFFFu); }},
        {"another colour alpha, hidden",
         [](gui_frameobject_c& h, gui_frameobject_c&) {
             h.set_alpha(0);
             h.gui_flags |= GUI_HIDDEN;
             // Setting the colour last gives it an alpha byte of 0x40 that disagrees with the
             // alpha of 0, so a check of the alpha and the hidden flag alone would take this state
             // for hidden at rest.
             h.set_colour(0x40FFFFFFu);
         }},
        {"a fade running",
         [](gui_frameobject_c& h, gui_frameobject_c&) { h.set_state(FrameActivator_c::STATE_SWITCHING_OFF); }},
        {"a fade running, alpha 0 and hidden",
         [](gui_frameobject_c& h, gui_frameobject_c&) {
             // The fade keeps running while the alpha drops to its target.
             h.set_flags(FRAME_STATE_FADE_COLOUR, true);
             h.set_state(FrameActivator_c::STATE_SWITCHING_OFF);
             h.set_alpha(0);
             // Once the flag is cleared, the control has alpha 0 and is hidden, and what sets it
             // apart from one at rest is the fade still running. hide() has to notice that and not
             // return early.
             h.set_flags(FRAME_STATE_FADE_COLOUR, false);
             h.set_colour(0x00FFFFFFu);
             h.gui_flags |= GUI_HIDDEN;
         }},
        {"a fade-driven colour, on",
         [](gui_frameobject_c& h, gui_frameobject_c&) {
             h.set_flags(FRAME_STATE_FADE_COLOUR, true);
             h.set_state(FrameActivator_c::STATE_ON);
         }},
        {"a fade-driven colour, off",
         [](gui_frameobject_c& h, gui_frameobject_c&) {
             h.set_flags(FRAME_STATE_FADE_COLOUR, true);
             h.set_state(FrameActivator_c::STATE_OFF);
         }},
        {"a fade-driven colour, off and hidden",
         [](gui_frameobject_c& h, gui_frameobject_c&) {
             h.set_flags(FRAME_STATE_FADE_COLOUR, true);
             h.set_state(FrameActivator_c::STATE_OFF);
             h.set_alpha(0);
             h.gui_flags |= GUI_HIDDEN;
         }},
        {"a fade-driven colour switching off",
         [](gui_frameobject_c& h, gui_frameobject_c&) {
             h.set_flags(FRAME_STATE_FADE_COLOUR, true);
             h.set_state(FrameActivator_c::STATE_SWITCHING_OFF);
         }},
        {"a fade-driven colour switching on",
         [](gui_frameobject_c& h, gui_frameobject_c&) {
             h.set_flags(FRAME_STATE_FADE_COLOUR, true);
             h.set_state(FrameActivator_c::STATE_SWITCHING_OFF);
             // Switching on straight after switching off turns a fade round that has just begun.
             h.set_state(FrameActivator_c::STATE_SWITCHING_ON);
         }},
        {"the attached control hidden", [](gui_frameobject_c&, gui_frameobject_c& a) {
             a.set_alpha(0);
             a.gui_flags |= GUI_HIDDEN;
         }},
        {"the attached control with a lower alpha",
         [](gui_frameobject_c&, gui_frameobject_c& a) { a.set_alpha(100); }},
    };
    // These are the values show() and hide() can affect. The defaulted comparison is exact, floats
    // included, so the two ways must end in the same values and not just close ones.
    struct fields_s {
        std::int32_t alpha;
        std::uint32_t colour, gui_flags, flags, state;
        float value, rate, target;
        double remaining;
        bool operator==(const fields_s&) const = default;
    };
    const auto fields = [](const gui_frameobject_c& c) {
        const ValueFader& f = c.fader();
        return fields_s{c.alpha(), c.colour(), c.gui_flags, c.flags(), c.state(),
                        f.value,   f.rate,     f.target,    f.remaining};
    };
    for (const case_s& c : cases) {
        for (const bool show : {true, false}) {
            SCOPED_TRACE(std::string(c.state) + (show ? ", show()" : ", hide()"));
            box_c host("host"), twin("twin");
            auto* attached = new box_c("attached");
            auto* twin_attached = new box_c("twin_attached");
            // Both controls are attached as owned, so they go with their hosts on the stack and
            // the test deletes neither.
            host.attach_object(attached, 0, 0, false);
            twin.attach_object(twin_attached, 0, 0, false);
            // The same function puts both pairs in the same state, so any later difference comes
            // from the two ways of showing or hiding.
            c.make(host, *attached);
            c.make(twin, *twin_attached);
            show ? host.show() : host.hide();
            for (gui_frameobject_c* o : {static_cast<gui_frameobject_c*>(&twin), static_cast<gui_frameobject_c*>(twin_attached)}) {
                // The alpha is set before the hidden flag, and the attached control gets the same
                // treatment as its host, as show() and hide() work down the chain.
                o->set_alpha(show ? 255 : 0);
                o->gui_flags = show ? o->gui_flags & ~GUI_HIDDEN : o->gui_flags | GUI_HIDDEN;
            }
            EXPECT_TRUE(fields(host) == fields(twin));
            EXPECT_TRUE(fields(*attached) == fields(*twin_attached));
            EXPECT_EQ(host.visible(), show);
        }
    }
}

// A control that counts its refreshes.
struct refreshing_c : box_c {
    using box_c::box_c;
    void refresh() override { ++refreshes; }
    int refreshes = 0;
};

TEST_F(GuiFrameTest, ControlsByName) {
    gui_frame_c frame;
    auto* a1 = new refreshing_c("a");
    auto* a2 = new refreshing_c("a");
    auto* b = new refreshing_c("b");
    for (box_c* c : {static_cast<box_c*>(a1), static_cast<box_c*>(a2), static_cast<box_c*>(b)}) frame.add_object(c, true);
    frame.refresh_objects("a");
    // A refresh of b counts tenfold, so a sum of 2 means that b was left out.
    EXPECT_EQ(a1->refreshes + a2->refreshes + b->refreshes * 10, 2);
    // An empty name and a null name both stand for all objects, so b is refreshed twice here.
    frame.refresh_objects("");
    frame.refresh_objects(nullptr);
    EXPECT_EQ(b->refreshes, 2);
    // The result says whether the name was found, and the change reaches every control of that
    // name, not just the first.
    EXPECT_TRUE(frame.show_object("a", false));
    EXPECT_FALSE(a1->visible());
    EXPECT_FALSE(a2->visible());
    EXPECT_TRUE(b->visible());
    EXPECT_FALSE(frame.show_object("none", false));
    EXPECT_TRUE(frame.show_object("a", true));
    EXPECT_TRUE(a2->visible());

    gui_frameobject_c* out = nullptr;
    EXPECT_EQ(gui_frameobject_c::find_child(&frame, "b", false, &out), b);
    EXPECT_EQ(out, b);
    // A frame may also hold objects that are not gui controls. Looking one up by name gives null
    // and clears the output, which still held b.
    FrameObject_c* plain = new FrameObject_c;
    plain->set_name("plain");
    frame.add_object(plain, true);
    EXPECT_EQ(gui_frameobject_c::find_child(&frame, "plain", false, &out), nullptr);  // not a gui control
    EXPECT_EQ(out, nullptr);

    box_c outsider("o");
    // The outsider lives on the stack, so a call that deleted it without checking membership would
    // be fatal.
    frame.remove_object(&outsider);  // not here: nothing happens
    frame.detach_object_if_member(&outsider);
    EXPECT_EQ(frame.object_count(), 4u);
    // Detaching returns the control to the caller, in contrast to remove_object, so the test
    // deletes it.
    frame.detach_object_if_member(b);
    EXPECT_FALSE(frame.holds(b));
    delete b;
}

// Controls are read with 16-byte vector loads: the heap, arrays and members
// must place them on 16-byte boundaries (malloc alone promises that only on
// some platforms).
static_assert(alignof(gui_frameobject_c) >= 16 && alignof(gui_picture_c) >= 16);

TEST_F(GuiFrameTest, FactoryHintsTagsAndBoxes) {
    // Type names are compared with their case, and an unknown one gives null rather than a default
    // object.
    EXPECT_EQ(gui_create_object("Picture"), nullptr);
    std::unique_ptr<FrameObject_c> picture(gui_create_object("picture"));
    ASSERT_NE(dynamic_cast<gui_picture_c*>(picture.get()), nullptr);
    EXPECT_EQ(picture->kind(), 1);
    EXPECT_EQ(gui_create_object("nothing"), nullptr);
    gui_set_object_factory([](const char*) -> FrameObject_c* { return nullptr; });
    EXPECT_NE(gui_object_factory(), &gui_create_object);
    // Null puts the built-in factory back, which also keeps the replacement from leaking into
    // other tests.
    gui_set_object_factory(nullptr);
    EXPECT_EQ(gui_object_factory(), &gui_create_object);

    gui_frame_c frame;
    std::u16string text;
    // The default text is made from the tag's name and value in braces.
    frame.resolve_tag_text(text, "label", u"gold", u"12");
    EXPECT_EQ(text, u"{gold=12}");
    std::string tag_picture;
    frame.resolve_tag_picture(tag_picture, "x");
    EXPECT_EQ(tag_picture, "unknown_picture.png");

    box_c c("c");
    c.set_hint_str(u"hello");
    EXPECT_NE(c.gui_flags & GUI_HAS_HINT, 0u);
    // Setting an empty hint also clears the flag, so the flag and the text agree.
    c.set_hint_str(u"");
    EXPECT_EQ(c.gui_flags & GUI_HAS_HINT, 0u);
    EXPECT_TRUE(c.hint().empty());

    // Boxes are known by id; a stale id answers -1 and hands no object on.
    hint_descriptor_s both;
    both.flags = hint_descriptor_s::kOkCancel;
    // An id of -1 asks for a new box. The id of a living box is given back unchanged, as checked
    // further down, and that of a deleted box gives -1.
    const std::int32_t id = frame.show_message_box(-1, both, false);
    gui_message_box_c* box = frame.find_message_box(id);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->close_delay(), 200);
    // This counter is declared after the frame and so ends before it. The listeners that use it
    // must all be gone by the end of the test, which deleting the boxes below ensures.
    int deaths = 0;
    {
        // The request's listeners go to the parts its buttons ask for.
        hint_descriptor_s one;
        one.flags = hint_descriptor_s::kOk;
        one.ok_listener = std::make_unique<counted_listener_c>(&deaths);
        one.cancel_listener = std::make_unique<counted_listener_c>(&deaths);
        // The bare pointer is taken before the request is moved away, to show later that the box
        // holds this very listener.
        gui_listener_c* ok = one.ok_listener.get();
        // A listener has one owner, so a copied request comes without it while the original keeps
        // its own.
        const hint_descriptor_s copy = one;
        EXPECT_EQ(copy.ok_listener, nullptr);
        const std::int32_t ok_box = frame.show_message_box(-1, std::move(one), true);
        EXPECT_EQ(deaths, 1);  // the Cancel listener had no part
        EXPECT_EQ(frame.find_message_box(ok_box)->part_object(true), ok);
        EXPECT_EQ(frame.find_message_box(ok_box)->part_object(false), nullptr);
        // Removing the box deletes the listener it holds, which brings the count to 2.
        frame.remove_object(frame.find_message_box(ok_box));
        EXPECT_EQ(deaths, 2);
        deaths = 0;
    }
    frame.set_message_box_part_object(id, true, std::make_unique<counted_listener_c>(&deaths));
    frame.set_message_box_part_object(id, true, std::make_unique<counted_listener_c>(&deaths));
    EXPECT_EQ(deaths, 1);  // the replaced one
    // This box has no buttons, so a listener passed to it is deleted at once instead of being
    // kept.
    const std::int32_t bare = frame.show_message_box(-1, hint_descriptor_s{}, true);
    frame.set_message_box_part_object(bare, true, std::make_unique<counted_listener_c>(&deaths));
    EXPECT_EQ(deaths, 2);  // a box without buttons has no part to hold it
    frame.remove_object(frame.find_message_box(bare));
    // Set back to 1 so that the next end counted is that of the listener still held by the first
    // box.
    deaths = 1;
    EXPECT_EQ(frame.show_message_box(id, hint_descriptor_s{}, true), id);
    frame.delete_message_boxes();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(frame.show_message_box(id, hint_descriptor_s{}, true), -1);
    // Ownership passes with the call even if the id is stale, so the listener is deleted there and
    // the caller has nothing to free.
    frame.set_message_box_part_object(id, false, std::make_unique<counted_listener_c>(&deaths));
    EXPECT_EQ(deaths, 3);  // nowhere to go: deleted
}

}  // namespace gui_frame_test
