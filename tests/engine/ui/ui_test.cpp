/*
 * Exercises the UI manager and its dialogs: input routing, focus, tab order, closing, drawing, and
 * building dialogs from binary descriptions. Simulated devices are changed through the feed, and
 * the windows see the change on the next tick, which first refreshes the drivers and then runs the
 * timers. The probe windows append a text for what reaches them to one shared list, so comparing
 * that list checks both which calls came and in what order. It has to be cleared before an exact
 * comparison. Drawing is checked through the calls recorded by the null device.
 */
#include "tests/engine/hw3d/drawn_support.h"
#include "tests/engine/hw3d/font_records.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "engine/hw3d/font.h"
#include "engine/hw3d/manager.h"
#include "engine/input/manager.h"
#include "engine/ui/dialog.h"
#include "engine/ui/dialog_importer.h"
#include "engine/zv/stream.h"
#include "engine/ui/manager.h"
#include "platform/dinput/input_feed.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ui;
using platform::InputFeed;

namespace {

// Global, so that windows can still report their destruction after the test has lost its pointers
// to them.
std::vector<std::string> g_calls;

// Three significant digits keep the expected texts short and hide rounding: 120 of 800 pixels is
// written as 0.15.
std::string fmt(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3g", v);
    return b;
}

// A window that records what reaches it.
class Probe : public Window {
public:
    // By default a probe is visible and covers its whole area but is no tab stop, so it gets no
    // focus from Tab unless a test adds the flag.
    Probe(Window* parent, std::string name, std::uint32_t flags = VISIBLE, Rect rect = {0, 0, 1, 1})
        : Window(parent, flags), name_(std::move(name)) {
        setRect(rect);
    }
    ~Probe() override { g_calls.push_back(name_ + " destroyed"); }
    // The answer decides whether the key goes on to the dialog's own navigation; false, the
    // default, lets it through.
    bool onKey(const input::State&) override {
        g_calls.push_back(name_ + " key");
        return handlesKeys;
    }
    void onChar(char16_t c) override { g_calls.push_back(name_ + " char " + static_cast<char>(c)); }
    // Draws only when a font is set on the probe or inherited, which lets a test choose the one
    // window that leaves a row on the device.
    void onRender() override {
        g_calls.push_back(name_ + " render");
        if (hw3d::Font* f = getFont()) f->drawString(0, 0, u"x", nullptr);
    }
    void onFocusGained() override { g_calls.push_back(name_ + " focus"); }
    void onFocusLost() override { g_calls.push_back(name_ + " blur"); }
    void onMouseEnter(float, float) override { g_calls.push_back(name_ + " enter"); }
    void onMouseLeave(float, float) override { g_calls.push_back(name_ + " leave"); }
    void onMouseMove(float x, float y) override { g_calls.push_back(name_ + " move " + fmt(x) + "," + fmt(y)); }
    void onMouseDown(int b, float, float) override { g_calls.push_back(name_ + " down " + std::to_string(b)); }
    void onMouseUp(int b, float, float) override { g_calls.push_back(name_ + " up " + std::to_string(b)); }
    void onChildEscape(std::uint32_t code, Window*) override {
        g_calls.push_back(name_ + " escape " + std::to_string(code));
    }
    bool handlesKeys = false;

private:
    std::string name_;
};

class ProbeDialog : public Dialog {
public:
    ProbeDialog(std::string name, std::uint32_t kind, std::uint32_t flags = VISIBLE | POINTER, Window* parent = nullptr)
        : Dialog(parent, flags, kind), name_(std::move(name)) {}
    ~ProbeDialog() override { g_calls.push_back(name_ + " destroyed"); }
    // Records the call and still runs the base version, which passes the key to the focused child
    // and handles Tab, Escape and the console key. Without that call the navigation tests would
    // see nothing.
    bool onKey(const input::State& s) override {
        g_calls.push_back(name_ + " key");
        return Dialog::onKey(s);
    }
    void onRender() override { g_calls.push_back(name_ + " render"); }
    void onPrepareRender() override { g_calls.push_back(name_ + " prepare"); }
    void onActivate(bool active) override { g_calls.push_back(name_ + (active ? " active" : " inactive")); }
    void onConsoleKey() override { g_calls.push_back(name_ + " console"); }

private:
    std::string name_;
};

class UiTest : public ::testing::Test {
protected:
    // The devices are attached before the input manager starts. The list is cleared twice: first
    // of what the previous test left, such as destructions, then of what the first tick recorded.
    void SetUp() override {
        g_calls.clear();
        zv::setLogLevel(zv::LOG_DEBUG, nullptr);
        feed().reset();
        feed().addKeyboard();
        feed().addMouse();
        ASSERT_TRUE(input::Manager::init());
        ASSERT_TRUE(hw3d::Manager::init(800, 600));
        ASSERT_TRUE(Manager::init());
        tick();  // acquire the devices
        g_calls.clear();
    }
    // Takes the systems down in the reverse order of SetUp. Dialogs local to a test are already
    // gone by then, as its body has ended.
    void TearDown() override {
        Manager::shutdown();
        hw3d::Manager::term();
        input::Manager::shutdown();
        feed().reset();
    }
    static InputFeed& feed() { return InputFeed::instance(); }
    // One pass of the game's loop: drivers refresh, then the timer tick.
    static void tick() {
        zv::INewFrame::notifyAll();
        zv::ITimer::notifyAll(0.016f, 1.0f);
    }
    // Two ticks, one with the key down and one with it up, so a second press of the same key is
    // seen as a new one.
    static void press(unsigned dik) {
        feed().keyDown(dik);
        tick();
        feed().keyUp(dik);
        tick();
    }
    // Looks for the exact text anywhere since the last clear; it says nothing about order or
    // number.
    static bool called(const std::string& call) {
        return std::find(g_calls.begin(), g_calls.end(), call) != g_calls.end();
    }

    testing_support::LogCapture log;
};

// Runs without the fixture, on a manager of its own, so there is neither a stub dialog nor a
// device behind it. Ticking and rendering have to cope with an empty dialog list.
TEST(UiManager, TickWithoutDialogsOnlyProcessesTheBinding) {
    InputFeed::instance().reset();
    ManagerImpl manager;  // without the stub dialog
    ASSERT_TRUE(Dialog::all().empty());
    manager.onTimer(0.016f, 1.0f);
    manager.render();
    EXPECT_EQ(manager.bind().count(), 21);
    EXPECT_EQ(Dialog::getActive(), nullptr);
}

TEST_F(UiTest, ForwarderWithoutPointerProcessingGetsEveryTicksInput) {
    ProbeDialog forwarder("fwd", Dialog::KIND_SCREEN, Window::VISIBLE | Window::NO_POINTER | Window::POINTER);
    EXPECT_EQ(Dialog::getActive(), &forwarder);
    feed().mouseButton(0, true);
    tick();
    tick();
    // Two ticks with the button held give two key calls. For a dialog that processes the pointer,
    // the press would have taken the place of the key step, as the next test shows.
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "fwd key"), 2);
    feed().mouseButton(0, false);
}

TEST_F(UiTest, LeftPressFocusesTheChildAndSkipsTheKeyStep) {
    ProbeDialog dialog("dlg", Dialog::KIND_SCREEN);
    auto* a = new Probe(&dialog, "a", Window::VISIBLE | Window::TAB_STOP, {0, 0, 0.5f, 1});
    auto* b = new Probe(&dialog, "b", Window::VISIBLE | Window::TAB_STOP, {0.5f, 0, 1, 1});
    // The first tab stop added becomes the focus by itself, but its focus handler is not called.
    EXPECT_EQ(dialog.getFocus(), a);  // the first tab stop, without focus calls
    EXPECT_FALSE(called("a focus"));

    // On the 800 by 600 screen this is 0.75 and 0.5, inside the right half, which belongs to b.
    feed().setCursor(600, 300);
    tick();
    EXPECT_TRUE(called("b enter"));
    EXPECT_TRUE(called("b move 0.75,0.5"));
    g_calls.clear();
    feed().mouseButton(0, true);
    tick();
    // The whole tick in order: the movement first, then the old focus is told before the new one,
    // and the press last. There is no "dlg key", since the press replaces the key step. Button 0
    // of the feed arrives as 8.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b move 0.75,0.5", "a blur", "b focus", "b down 8"}));
    EXPECT_EQ(dialog.getFocus(), b);
    EXPECT_TRUE(b->getFlags() & Window::FOCUSED);
    EXPECT_FALSE(a->getFlags() & Window::FOCUSED);
    g_calls.clear();
    feed().mouseButton(0, false);
    tick();
    EXPECT_TRUE(called("b up 8"));
    EXPECT_FALSE(called("dlg key"));

    g_calls.clear();
    feed().setCursor(100, 300);
    tick();
    // The window left is told before the one entered; 100 of 800 pixels is 0.125. With no button
    // change the key step runs again, and the key goes to b, which keeps the focus while the
    // pointer is over a.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b leave", "a enter", "a move 0.125,0.5", "dlg key", "b key"}));

    // A capture window gets the movement wherever the pointer is.
    setCaptureWindow(b);
    g_calls.clear();
    feed().setCursor(120, 300);
    tick();
    EXPECT_TRUE(called("a leave"));
    // The pointer is in a's half at 120 of 800, yet the movement goes to b, and a is told that the
    // pointer left.
    EXPECT_TRUE(called("b move 0.15,0.5"));
    // The capture is held outside the dialog, and b is destroyed with the dialog at the end of the
    // test, so it is given up first.
    Manager::releaseCapture();
}

TEST_F(UiTest, TabOrderWrapsAndSkipsHiddenAndDisabledChildren) {
    ProbeDialog dialog("dlg", Dialog::KIND_SCREEN, Window::VISIBLE);
    // Of the five children only a and c can take the focus: the label is no tab stop, one child is
    // not visible and one is disabled.
    auto* a = new Probe(&dialog, "a", Window::VISIBLE | Window::TAB_STOP);
    new Probe(&dialog, "label", Window::VISIBLE);
    auto* hidden = new Probe(&dialog, "hidden", Window::TAB_STOP);
    auto* off = new Probe(&dialog, "off", Window::VISIBLE | Window::TAB_STOP);
    off->disable();
    auto* c = new Probe(&dialog, "c", Window::VISIBLE | Window::TAB_STOP);
    (void)hidden;
    ASSERT_EQ(dialog.getFocus(), a);
    press(platform::DIK_TAB);
    EXPECT_EQ(dialog.getFocus(), c);
    press(platform::DIK_TAB);
    EXPECT_EQ(dialog.getFocus(), a);  // wraps

    // Shift+Tab goes back and does not count as Tab as well.
    feed().keyDown(platform::DIK_LSHIFT);
    press(platform::DIK_TAB);
    feed().keyUp(platform::DIK_LSHIFT);
    // One step back from a wraps to c. If Tab counted as well, the step forward would lead from c
    // to a again, so c shows that just one step was made.
    EXPECT_EQ(dialog.getFocus(), c);

    // Created last, it becomes the active dialog and gets the keys from here on. Its only tab stop
    // keeps the focus when Tab wraps around.
    ProbeDialog single("single", Dialog::KIND_SCREEN, Window::VISIBLE);
    auto* only = new Probe(&single, "only", Window::VISIBLE | Window::TAB_STOP);
    press(platform::DIK_TAB);
    EXPECT_EQ(single.getFocus(), only);

    // A focused child that handles the key keeps it from navigation.
    only->handlesKeys = true;
    // Gives Tab somewhere to go. With a single tab stop the focus would stay put whether or not
    // the child handled the key.
    new Probe(&single, "other", Window::VISIBLE | Window::TAB_STOP);
    press(platform::DIK_TAB);
    EXPECT_EQ(single.getFocus(), only);
}

TEST_F(UiTest, EscapeTellsTheParentAndTheConsoleKeyTheDialog) {
    Probe parent(nullptr, "parent");
    // Created with new because the parent destroys it; on the stack it would be destroyed twice.
    auto* dialog = new ProbeDialog("dlg", Dialog::KIND_OVERLAY, Window::VISIBLE, &parent);
    press(platform::DIK_ESCAPE);
    EXPECT_TRUE(called("parent escape 0"));
    press(platform::DIK_GRAVE);
    EXPECT_TRUE(called("dlg console"));
    (void)dialog;  // destroyed with its parent
}

TEST_F(UiTest, ClosingADialogClosesTheLaterOnesButNotTopLayers) {
    auto* first = new ProbeDialog("first", Dialog::KIND_SCREEN);
    auto* top = new ProbeDialog("top", Dialog::KIND_TOP);
    new ProbeDialog("second", Dialog::KIND_SCREEN);
    new ProbeDialog("third", Dialog::KIND_OVERLAY);
    EXPECT_EQ(Dialog::getActive()->getKind(), Dialog::KIND_OVERLAY);  // the top layer is never active
    g_calls.clear();
    // Also destroys the second and third dialogs, which were opened later, so the test keeps no
    // pointers to them.
    delete first;
    EXPECT_TRUE(called("first destroyed"));
    EXPECT_TRUE(called("second destroyed"));
    EXPECT_TRUE(called("third destroyed"));
    EXPECT_FALSE(called("top destroyed"));
    EXPECT_EQ(Dialog::all().size(), 2u);  // the stub and the top layer
    // With the others closed, the stub is active again and not the remaining top layer.
    EXPECT_EQ(Dialog::getActive(), Manager::get()->stub());

    // Marked dialogs go at the end of the tick; marked plain windows do not.
    auto* later = new ProbeDialog("later", Dialog::KIND_OVERLAY);
    auto* child = new Probe(later, "child");
    EXPECT_EQ(Dialog::getActive(), later);
    // Opening a dialog above another deactivates the lower one, and closing it activates that one
    // again.
    auto* cover = new ProbeDialog("cover", Dialog::KIND_OVERLAY);
    EXPECT_TRUE(called("later inactive"));
    delete cover;
    EXPECT_TRUE(called("later active"));
    // The request is accepted for a plain window too, but the tick does not delete it; the child
    // goes only when its dialog does.
    EXPECT_TRUE(Manager::get()->postDelete(child));
    tick();
    EXPECT_FALSE(called("child destroyed"));
    EXPECT_TRUE(Manager::get()->postDelete(later));
    tick();
    EXPECT_TRUE(called("later destroyed"));
    EXPECT_TRUE(called("child destroyed"));
    EXPECT_FALSE(Manager::get()->postDelete(nullptr));
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"ui", u"window can't be NULL"));
    // Closing the other dialogs never reached the top layer, so the test has to delete it itself.
    delete top;
}

TEST_F(UiTest, DrawsFromTheNewestScreenWithTopLayersLast) {
    // Drawn on a stand-alone manager on the null device, inside a frame.
    hw3d::Manager::term();
    // Takes the place of the graphics manager started by the fixture, which was ended just before;
    // TearDown then ends this one.
    hw3d::ManagerImpWinDx9* m = hw3d_test::startStandalone(800, 600);
    ASSERT_NE(m, nullptr);
    m->beginRender();
    auto uiFont = hw3d_test::importFont(hw3d_test::monospaceSpec("ui", 4, 8), [](std::uint32_t) {
        return const_cast<hw3d::TextureDx*>(hw3d::Manager::getWhiteTexture());
    });
    ASSERT_NE(uiFont, nullptr);
    hw3d::Font& font = *uiFont;
    Manager::get()->setClearColor(0xFF000010);
    Manager::get()->setClearFlags(hw3d::CLEAR_COLOUR);
    // Lies below the newer screen dialog and so must be neither drawn nor prepared. The top layer
    // is created before that screen and still has to come last.
    auto* base = new ProbeDialog("base", Dialog::KIND_SCREEN);
    auto* top = new ProbeDialog("top", Dialog::KIND_TOP);
    auto* screen = new ProbeDialog("screen", Dialog::KIND_SCREEN);
    auto* shown = new Probe(screen, "shown");
    shown->setFont(&font);
    new Probe(screen, "hiddenChild", 0);
    new ProbeDialog("overlay", Dialog::KIND_OVERLAY);
    new ProbeDialog("hiddenOverlay", Dialog::KIND_OVERLAY, 0);
    g_calls.clear();
    platform::d3d9null::call_log().clear();
    Manager::get()->render();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"screen render", "shown render", "overlay render", "top render"}));
    // One colour clear (red in the record's low byte, on top of the device's
    // word) after one selection of the target, then the shown probe's "x".
    EXPECT_EQ(platform::d3d9null::count_calls("SetRenderTarget(0"), 1);
    EXPECT_EQ(platform::d3d9null::count_calls("Clear("), 1);
    // The red value 0x10 moves from the lowest byte to bits 16 to 23, so 0xFF000010 reaches the
    // device as 0xff100000.
    EXPECT_EQ(platform::d3d9null::count_calls("Clear(1, 0x1, 0xff100000)"), 1);
    const auto rows = hw3d_test::drawnRows(*m, 4, 8);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, u"x");
    EXPECT_EQ(rows[0].x, 0);

    g_calls.clear();
    // The list holds renderers of other kinds as well, so the cast picks out the UI's prepare
    // step. Going through a snapshot keeps the walk valid if the list changes on the way.
    for (auto* s : hw3d::IRender::list().snapshot())
        if (dynamic_cast<PrepareRender*>(static_cast<hw3d::IRender*>(s))) static_cast<hw3d::IRender*>(s)->render();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"screen prepare", "overlay prepare", "top prepare"}));
    // Deleting base closes the later dialogs but leaves top layers, hence two deletes for five
    // dialogs. Both come before the font goes out of scope, as a child still points to it.
    delete top;
    delete base;
    // Unlike the console fixture, this one's TearDown does not end an open frame, so it has to be
    // ended here.
    m->endRender();
}

TEST_F(UiTest, CharactersReachTheFocusedWindowOfTheActiveDialog) {
    ProbeDialog dialog("dlg", Dialog::KIND_SCREEN);
    new Probe(&dialog, "field", Window::VISIBLE | Window::TAB_STOP);
    // Delivered at once, without a tick, and only to the focused child: the dialog itself records
    // nothing.
    input::publishChar('q');
    EXPECT_EQ(g_calls, (std::vector<std::string>{"field char q"}));
}

TEST_F(UiTest, WindowsByIdTypeFontAndDescription) {
    auto boldFont = hw3d_test::importFont(hw3d_test::monospaceSpec("bold", 6, 12));
    ASSERT_NE(boldFont, nullptr);
    hw3d::Font& font = *boldFont;
    ProbeDialog dialog("dlg", Dialog::KIND_SCREEN);
    auto* w = new Probe(&dialog, "w");
    w->setId(7);
    EXPECT_EQ(dialog.getCtrlById(7), w);
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"ui", u"Window type is undefined. This can lead to wrong type casts"));
    EXPECT_EQ(dialog.getCtrlById(8), nullptr);
    EXPECT_EQ(dialog.getWindowType(), Window::TYPE_DIALOG);
    dialog.setFont(&font);
    // The child has no font of its own and answers with its dialog's.
    EXPECT_EQ(w->getFont(), &font);
    w->moveTo(0.25f, 0.5f);
    w->resizeTo(0.5f, 0.25f);
    // Moving sets the left edge to 0.25, and resizing keeps it and adds the width 0.5. These
    // fractions are exact in binary, so plain equality works.
    EXPECT_EQ(w->getRect().right, 0.75f);
    EXPECT_EQ(w->getRect().bottom, 0.75f);
    // The right edge itself still belongs to the window.
    EXPECT_TRUE(w->hitTest(0.75f, 0.5f));
    EXPECT_FALSE(w->hitTest(0.76f, 0.5f));

    Probe orphan(nullptr, "orphan");
    // The cast chooses the constructor that takes a description. A null description is logged as
    // an error, and the object is left as a window without a parent.
    struct Null : Window {
        Null() : Window(nullptr, static_cast<const ItemDescription*>(nullptr)) {}
        ~Null() override = default;
    } null;
    EXPECT_EQ(null.getParent(), nullptr);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"ui", u"Paremeter 'itemDescr' can't be NULL. Window creation aborted"));
}

// A creator of one class; two instances answer yes together.
struct ButtonCreator : IControlCreator {
    bool canCreate(const ItemDescription& item) override { return item.className == u"button"; }
    // Takes only the id from the description; the rectangle and flags stay the probe's defaults.
    Window* create(Window* parent, const ItemDescription& item) override {
        auto* w = new Probe(parent, "button");
        w->setId(item.id);
        return w;
    }
};

// Builds a dialog chunk in memory: 8 bytes of header, the dialog's item, one item for each class,
// an array of item offsets, the name in UTF-16, and a closing record of 32 bytes that points to
// the rest. Offsets count from the start of the chunk. An item takes 696 bytes, with the class
// name at 0, its length at 64, the id at 68, the rectangle at 664 and the flags at 680.
std::vector<std::uint8_t> buildChunk(const std::u16string& name, const std::vector<std::u16string>& classes) {
    std::vector<std::uint8_t> c(8, 0);
    // Writes the lowest byte first whatever the host's order: 696, or 0x2B8, becomes B8 02 00 00.
    // The four bytes must already exist, so each caller resizes first.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) c[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto item = [&](const std::u16string& cls, std::int32_t id, std::uint32_t flags) {
        // Taken before the resize, so it is the offset at which the new item starts; the dialog's
        // own item gets 8, right behind the header.
        const std::size_t at = c.size();
        c.resize(at + 696, 0);
        // Only the low byte of each character is stored, which is enough for plain ASCII names.
        // The name has 64 bytes, so more than 32 characters would run into the length field.
        for (std::size_t i = 0; i < cls.size(); ++i) {
            c[at + 2 * i] = static_cast<std::uint8_t>(cls[i]);
        }
        put32(at + 64, static_cast<std::uint32_t>(cls.size()));
        put32(at + 68, static_cast<std::uint32_t>(id));
        const float rect[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        for (int i = 0; i < 4; ++i) {
            std::uint32_t bits;
            // Copies the bits of the float, where a cast would convert 0.1 to 0.
            std::memcpy(&bits, &rect[i], 4);
            put32(at + 664 + 4 * static_cast<std::size_t>(i), bits);
        }
        put32(at + 680, flags);
        return static_cast<std::uint32_t>(at);
    };
    const std::uint32_t dialogItem = item(u"dialog", 1, Window::VISIBLE | Window::POINTER);
    std::vector<std::uint32_t> items;
    for (std::size_t i = 0; i < classes.size(); ++i)
        items.push_back(item(classes[i], static_cast<std::int32_t>(10 + i), Window::VISIBLE));
    const std::uint32_t array = static_cast<std::uint32_t>(c.size());
    c.resize(c.size() + 4 * items.size());
    for (std::size_t i = 0; i < items.size(); ++i) put32(array + 4 * i, items[i]);
    const std::uint32_t nameAt = static_cast<std::uint32_t>(c.size());
    for (char16_t u : name) {
        c.push_back(static_cast<std::uint8_t>(u));
        c.push_back(0);
    }
    // Two zero bytes make the UTF-16 terminator, which the name needs because its length is not
    // stored.
    c.push_back(0);
    c.push_back(0);
    // The record stands last, so tests can find it 32 bytes before the end. After the name
    // "recorded" it starts at 8 + 696 + 18 = 722, not a multiple of four, so a reader cannot count
    // on alignment.
    const std::uint32_t record = static_cast<std::uint32_t>(c.size());
    c.resize(c.size() + 32, 0);
    put32(record + 16, dialogItem);
    put32(record + 20, static_cast<std::uint32_t>(items.size()));
    put32(record + 24, array);
    put32(record + 28, nameAt);
    put32(4, record);  // the reader stands at offset 4
    return c;
}

TEST_F(UiTest, DialogsFromImportedDescriptionsAndControlCreators) {
    auto chunk = buildChunk(u"options", {u"button", u"slider"});
    auto description = parseDialogChunk(chunk, 4);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->name, u"options");
    ASSERT_EQ(description->items.size(), 2u);
    EXPECT_EQ(description->items[1].className, u"slider");
    EXPECT_EQ(description->items[0].id, 10);
    EXPECT_FLOAT_EQ(description->dialog.rect.bottom, 0.4f);

    // Damaged chunks: cut short, an item offset past the end, no name terminator.
    EXPECT_EQ(parseDialogChunk(std::span(chunk).first(chunk.size() - 1), 4), nullptr);
    auto bad = chunk;
    // Byte 16 of the closing record begins the offset of the dialog's item. Setting the two low
    // bytes turns 8 into 65535, far beyond this chunk of 2152 bytes.
    bad[bad.size() - 32 + 16] = 0xFF;
    bad[bad.size() - 32 + 17] = 0xFF;
    EXPECT_EQ(parseDialogChunk(bad, 4), nullptr);
    // Reading starts at the very end, where no record offset is left to read.
    EXPECT_EQ(parseDialogChunk(chunk, chunk.size()), nullptr);

    registerDialogDescription(description);
    ButtonCreator buttons;
    {
        ProbeDialog* none = nullptr;
        (void)none;
        // Looks the description up by name, takes the id and rectangle from the dialog's item and
        // asks the creators for each child. No creator knows "slider", so that child is skipped
        // with a warning and one remains.
        Dialog dialog(nullptr, u"options", Dialog::KIND_OVERLAY);
        EXPECT_EQ(dialog.getId(), 1);
        EXPECT_FLOAT_EQ(dialog.getLeft(), 0.1f);
        ASSERT_EQ(dialog.childCount(), 1);
        EXPECT_EQ(dialog.firstChild()->getId(), 10);
        EXPECT_TRUE(log.has(zv::LOG_WARNING, u"ui", u"Can't find creator for class 'slider'"));

        // Now two creators accept "button". Instead of picking one, the call creates nothing and
        // logs an error.
        ButtonCreator again;
        EXPECT_EQ(IControlCreator::callOnCreateControl(&dialog, description->items[0]), nullptr);
        EXPECT_TRUE(log.has(zv::LOG_ERROR, u"ui", u"Multiple class creator found"));
    }
    // Through the manager's importer: the chunk from its start holds the
    // record offset; the description goes when the importer does.
    {
        DialogImporter importer;
        EXPECT_EQ(importer.version(), 0x10002u);
        auto imported = buildChunk(u"imported", {});
        // onImport reads the record offset at byte 0, while buildChunk writes it at byte 4.
        std::copy_n(imported.begin() + 4, 4, imported.begin());  // the record offset at the start
        EXPECT_TRUE(importer.onImport(imported.data(), static_cast<unsigned>(imported.size())));
        auto damaged = imported;
        // Byte 3 is the highest of the offset, so 722 becomes 0x7F0002D2.
        damaged[3] = 0x7F;  // a record offset far past the end
        EXPECT_FALSE(importer.onImport(damaged.data(), static_cast<unsigned>(damaged.size())));
        // The failed import of the damaged copy did not take away the description imported before
        // it.
        EXPECT_NE(_findDialogByName(u"imported"), nullptr);
        // A record offset of zero is accepted and brings in no description.
        const std::uint8_t none[4] = {0, 0, 0, 0};
        EXPECT_TRUE(importer.onImport(none, 4));

        // A database record: the offset at the stream's position (4 here);
        // the import moves past it, the release takes the description back.
        auto second = buildChunk(u"recorded", {});
        // The stream reads the vector's memory without owning it, so the vector has to outlive it
        // and must not be resized meanwhile.
        zv::StreamReadMemory record(second.data(), static_cast<std::int32_t>(second.size()), zv::MEMORY_NOT_OWNED);
        zv::StreamReadMemory nothing(nullptr, 0, zv::MEMORY_NOT_OWNED);
        record.seek(4, zv::STREAM_FROM_START);
        ASSERT_TRUE(importer.onImportRecord(record, nothing));
        // Just the four bytes of the offset are consumed; the description itself is read without
        // moving the stream.
        EXPECT_EQ(record.tell(), 8);
        EXPECT_NE(_findDialogByName(u"recorded"), nullptr);
        record.seek(0, zv::STREAM_FROM_START);
        importer.onRelease(record);  // no description was imported here: nothing goes
        EXPECT_NE(_findDialogByName(u"recorded"), nullptr);
        record.seek(4, zv::STREAM_FROM_START);
        importer.onRelease(record);
        EXPECT_EQ(_findDialogByName(u"recorded"), nullptr);
        // Leaves two bytes, too few for an offset. The import fails and the position must stay
        // where it was.
        record.seek(static_cast<std::int32_t>(second.size()) - 2, zv::STREAM_FROM_START);
        // Earlier damaged imports may have logged the same error; dropping them ties the check
        // below to the imports from here on.
        log.records.clear();
        EXPECT_FALSE(importer.onImportRecord(record, nothing));  // the offset would run past the end
        EXPECT_EQ(record.tell(), static_cast<std::int32_t>(second.size()) - 2);
        auto damagedRecord = second;
        damagedRecord[7] = 0x7F;
        zv::StreamReadMemory bad(damagedRecord.data(), static_cast<std::int32_t>(damagedRecord.size()),
                                 zv::MEMORY_NOT_OWNED);
        bad.seek(4, zv::STREAM_FROM_START);
        EXPECT_FALSE(importer.onImportRecord(bad, nothing));
        EXPECT_TRUE(log.has(zv::LOG_ERROR, u"ui", u"Dialog chunk damaged: its description does not fit in it"));
    }
    // The importer has gone out of scope and taken "imported" with it. The dialog is still
    // constructed, but without children, and the missing name is logged.
    Dialog missing(nullptr, u"imported", Dialog::KIND_OVERLAY);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"ui", u"Can't find dialog description with name: 'imported'"));
    EXPECT_EQ(missing.childCount(), 0);
    // This description was registered by the test and not by an importer, so the test has to take
    // it back, or later tests would still find it.
    unregisterDialogDescription(description.get());
}

}  // namespace
