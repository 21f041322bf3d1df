/*
 * Exercises the console window together with the manager that keeps its log lines and command
 * history. The fixture starts a fresh ConsoleManager for each test, and the tests either call it
 * directly or look at it through a Console, which shares those lines and that history. Keys reach
 * the window as input states and text as single characters. The drawing tests render on a null
 * device inside an open frame and read the rows back from what was recorded.
 */
#include "tests/engine/hw3d/drawn_support.h"
#include "tests/engine/hw3d/font_records.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "engine/hw3d/font.h"
#include "engine/hw3d/manager.h"
#include "engine/input/state.h"
#include "engine/ui/console.h"
#include "engine/ui/dialog.h"
#include "engine/ui/manager.h"
#include "platform/dinput/dik.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ui;
using namespace platform;

namespace {

// Root window that stores what its child reports, so a test can check both the event code and the
// sender. The consoles are created with new and handed to it; they are destroyed with it, so no
// test deletes one.
class Parent : public Window {
public:
    Parent() : Window(nullptr, VISIBLE) {}
    ~Parent() override = default;
    void onChildEvent(std::uint32_t code, Window* child) override { events.push_back({code, child}); }
    std::vector<std::pair<std::uint32_t, Window*>> events;
};

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ConsoleManager::init());
        state_.clear();
    }
    // Only the drawing tests start the graphics manager, so both of its steps are conditional. An
    // open frame has to end before the manager is terminated. The console manager may already be
    // down here, as one test shuts it down through the UI manager.
    void TearDown() override {
        if (hw3d::ManagerImpWinDx9* m = hw3d::ManagerImpWinDx9::instance(); m && m->inFrame) m->endRender();
        if (hw3d::Manager::instance()) hw3d::Manager::term();
        ConsoleManager::shutdown();
    }
    // A press and release of a key through the console's binding; answers
    // whether the press was handled.
    bool press(Console& c, unsigned dik) {
        // The answer is taken from the press alone. The second call delivers the release, so that
        // the next press of the same key starts from a key that is up.
        state_[input::keySlot(dik)] = {input::KIND_DIGITAL, 1.0f};
        const bool handled = c.onKey(state_);
        state_[input::keySlot(dik)] = {input::KIND_DIGITAL, 0.0f};
        c.onKey(state_);
        return handled;
    }
    static void type(Console& c, const std::u16string& text) {
        for (char16_t ch : text) c.onChar(ch);
    }
    static ConsoleManager& manager() { return *ConsoleManager::get(); }
    // A stand-alone manager on the null device, inside a frame, and a
    // monospace font whose page is its white texture.
    static hw3d::ManagerImpWinDx9* startDrawing() {
        hw3d::ManagerImpWinDx9* m = hw3d_test::startStandalone(640, 480);
        if (m) m->beginRender();
        return m;
    }
    // Cells of 10 by 20 pixels let the tests work out widths and row positions by hand: 24
    // characters are 240 pixels wide. The name only has to tell one test's font from another's.
    static std::unique_ptr<hw3d::Font> monospace(const char* name) {
        return hw3d_test::importFont(hw3d_test::monospaceSpec(name, 10, 20), [](std::uint32_t) {
            return const_cast<hw3d::TextureDx*>(hw3d::Manager::getWhiteTexture());
        });
    }

    input::State state_;
};

TEST_F(ConsoleTest, LogSinkKeepsTheNewest200LinesColouredByLevel) {
    ASSERT_TRUE(ConsoleManager::init());  // a second start only warns
    zv::emitLogRecord(u"f.cpp", 1, u"fn", u"first", u"T", zv::LOG_ERROR);
    zv::emitLogRecord(u"f.cpp", 2, u"fn", u"second", u"T", zv::LOG_DEBUG);
    ConsoleLine line;
    auto& lines = manager().lines();
    // The second start's warning may stand in the queue as well, so the two records are looked up
    // from the newest end and not by a fixed index.
    ASSERT_GE(lines.count(), 2u);
    ASSERT_TRUE(lines.line(lines.count() - 2, line));
    EXPECT_EQ(std::u16string(line.text), u"first");
    EXPECT_EQ(line.colour, 0xFF1B1BD8u);
    // The length is 255 although the text has five characters, so it must not be read as the
    // number of characters in a logged line.
    EXPECT_EQ(line.length, 255u);
    ASSERT_TRUE(lines.line(lines.count() - 1, line));
    EXPECT_EQ(line.colour, 0xFF4AB05Bu);
    for (std::int32_t level : {0, 2, 3, 7}) EXPECT_NE(ConsoleManager::colourOfLevel(level), 0u);
    EXPECT_EQ(ConsoleManager::colourOfLevel(7), 0xFFFFFFFFu);

    lines.clear();
    for (int i = 0; i < 201; ++i) manager().addLine(0, (u"line " + std::u16string(1, u'0' + i % 10)).c_str());
    EXPECT_EQ(lines.count(), 200u);
    ASSERT_TRUE(lines.line(0, line));
    EXPECT_EQ(std::u16string(line.text), u"line 1");  // line 0 was dropped
    const std::u16string longText(300, u'x');
    // The queue is full, so this line takes index 199 again. Of its 300 characters the first 255
    // are kept.
    manager().addLine(0, longText.c_str());
    ASSERT_TRUE(lines.line(199, line));
    EXPECT_EQ(std::u16string(line.text), longText.substr(0, 255));
}

TEST_F(ConsoleTest, LineQueueRingOperations) {
    ConsoleLineQueue q(3);
    ConsoleLine l;
    EXPECT_FALSE(q.popOldest());
    EXPECT_FALSE(q.takeNewest(l));
    for (char16_t c : std::u16string(u"abc")) {
        ConsoleLine in;
        in.text[0] = c;
        in.length = 1;
        EXPECT_TRUE(q.push(in));
    }
    EXPECT_TRUE(q.full());
    // A plain push refuses a line when the ring is full, unlike the manager's addLine, which gives
    // up the oldest line to make room.
    EXPECT_FALSE(q.push(ConsoleLine{}));
    // Taking "a" leaves b and c and frees one place for "d". Once "d" is taken from the newest
    // end, b is index 0 and two lines remain.
    ASSERT_TRUE(q.takeOldest(l));
    EXPECT_EQ(l.text[0], u'a');
    q.add(0, u"d");  // wraps around the end of the buffer
    ASSERT_TRUE(q.takeNewest(l));
    EXPECT_EQ(l.text[0], u'd');
    ASSERT_TRUE(q.line(0, l));
    EXPECT_EQ(l.text[0], u'b');
    EXPECT_EQ(q.count(), 2u);
}

TEST_F(ConsoleTest, CommandLinesAreJoinedIntoTheHistory) {
    struct Case {
        const char16_t* input;
        std::u16string expected;
    };
    // Each argument is followed by a blank, the last one too. An argument with a blank inside gets
    // its quotes back, as it would otherwise split in two when the line is parsed again.
    const Case cases[] = {
        {u"exec a b", u"exec a b "},
        {u"load \"c:/my files/x.txt\"", u"load \"c:/my files/x.txt\" "},
        {u"", u""},
    };
    for (const auto& c : cases) {
        zv::ArgList args(c.input, 0);
        char16_t out[256];
        ConsoleManager::_restoreCommandLine(args, out);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    // An argument that no longer fits ends the line with a warning.
    testing_support::LogCapture log;
    // "x " and the first long argument with its blank take 203 characters. The second would need
    // 201 more, beyond the 256 of the buffer, and is left out whole instead of being cut.
    const std::u16string big(200, u'a');
    zv::ArgList args((u"x " + big + u" " + big).c_str(), 0);
    char16_t out[256];
    ConsoleManager::_restoreCommandLine(args, out);
    EXPECT_EQ(std::u16string(out), u"x " + big + u" ");
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"ui", u"command line string is to long"));

    // Runs cmda to cmdu, 21 commands for 20 history places, so cmda is dropped. The command
    // answers false here, yet its line is still recorded.
    for (int i = 0; i < 21; ++i) {
        zv::ArgList cmd((u"cmd" + std::u16string(1, u'a' + i)).c_str(), 0);
        EXPECT_FALSE(manager().command(cmd));
    }
    // An empty command must leave the history alone. Had it been added, cmdb would have been
    // pushed out and entry 0 would be cmdc.
    zv::ArgList none(u"", 0);
    EXPECT_FALSE(manager().command(none));
    auto& h = manager().history();
    EXPECT_EQ(h.count(), 20u);
    EXPECT_EQ(std::u16string(h.entry(0).text), u"cmdb ");
    // After a new command the recall position stands behind the newest entry, so there is nothing
    // newer to step to, only older ones.
    EXPECT_EQ(h.newer(), nullptr);
    ASSERT_NE(h.older(), nullptr);
    EXPECT_EQ(std::u16string(h.entry(19).text), u"cmdu ");
}

TEST_F(ConsoleTest, EditingTheCommandLine) {
    Parent parent;
    auto* console = new Console(&parent, Window::VISIBLE);
    EXPECT_EQ(console->getWindowType(), Window::TYPE_CONSOLE);
    // The cursor goes from 4 to 3, between "l" and "o"; the inserted "l" makes "hello" and moves
    // it back to 4. Delete then removes the "o" after the cursor.
    type(*console, u"helo");
    EXPECT_TRUE(press(*console, DIK_LEFT));
    type(*console, u"l");
    EXPECT_EQ(std::u16string(console->getCommandLine()), u"hello");
    EXPECT_EQ(console->getCursor(), 4);
    console->onChar(u'\t');  // control characters are ignored
    EXPECT_TRUE(press(*console, DIK_DELETE));
    EXPECT_EQ(std::u16string(console->getCommandLine()), u"hell");
    EXPECT_TRUE(press(*console, DIK_DELETE));  // at the end: nothing
    EXPECT_EQ(console->getCommandLength(), 4u);
    for (int i = 0; i < 6; ++i) press(*console, DIK_LEFT);
    EXPECT_EQ(console->getCursor(), 0);
    EXPECT_TRUE(press(*console, DIK_BACK));  // at 0: nothing
    EXPECT_EQ(console->getCommandLength(), 4u);
    // From 0 the cursor moves to 1, and Back removes the character before it, the "h".
    press(*console, DIK_RIGHT);
    press(*console, DIK_BACK);
    EXPECT_EQ(std::u16string(console->getCommandLine()), u"ell");

    EXPECT_TRUE(press(*console, DIK_RETURN));
    // One event for a press and a release: neither the release nor the editing keys before it
    // notify the parent.
    ASSERT_EQ(parent.events.size(), 1u);
    EXPECT_EQ(parent.events[0].first, CONSOLE_EVENT_ENTER);
    EXPECT_EQ(parent.events[0].second, console);
    EXPECT_EQ(std::u16string(console->getCommandLine()), u"ell");  // the parent runs and clears it

    EXPECT_TRUE(press(*console, DIK_ESCAPE));
    EXPECT_EQ(console->getCommandLength(), 0u);
    type(*console, std::u16string(300, u'z'));
    EXPECT_EQ(console->getCommandLength(), 255u);
    press(*console, DIK_LEFT);
    console->onChar(u'y');  // a full line accepts nothing, the cursor stays
    EXPECT_EQ(console->getCursor(), 254);
    // A letter key is left unhandled, since its text arrives through onChar.
    EXPECT_FALSE(press(*console, DIK_A));

    console->hide();
    EXPECT_FALSE(press(*console, DIK_ESCAPE));
}

TEST_F(ConsoleTest, HistoryRecallFromTheKeys) {
    Parent parent;
    auto* console = new Console(&parent, Window::VISIBLE);
    for (const char16_t* line : {u"one", u"two"}) {
        zv::ArgList args(line, 0);
        manager().command(args);
    }
    press(*console, DIK_UP);
    EXPECT_EQ(std::u16string(console->getCommandLine()), u"two ");
    // The recalled line carries the blank added when the arguments were joined, so the cursor at
    // its end is 4 and not 3.
    EXPECT_EQ(console->getCursor(), 4);
    press(*console, DIK_UP);
    press(*console, DIK_UP);  // no older one: the line stays
    EXPECT_EQ(std::u16string(console->getCommandLine()), u"one ");
    press(*console, DIK_DOWN);
    EXPECT_EQ(std::u16string(console->getCommandLine()), u"two ");
}

TEST_F(ConsoleTest, CaretBlinksEveryFourTenths) {
    Parent parent;
    auto* console = new Console(&parent, Window::VISIBLE);
    EXPECT_FALSE(console->isCaretVisible());
    // The steps are 0.3, then 0.45, which passes 0.4 and shows the caret. Another 0.3 is not
    // enough for the next change; the last 0.1 is.
    console->onUpdate(0.3f, 0);
    EXPECT_FALSE(console->isCaretVisible());
    console->onUpdate(0.15f, 0);
    EXPECT_TRUE(console->isCaretVisible());
    console->onUpdate(0.3f, 0);
    EXPECT_TRUE(console->isCaretVisible());
    console->onUpdate(0.1f, 0);
    EXPECT_FALSE(console->isCaretVisible());
}

TEST_F(ConsoleTest, DrawsTheNewestLinesThatFitAndScrolls) {
    hw3d::ManagerImpWinDx9* m = startDrawing();
    ASSERT_NE(m, nullptr);
    auto testFont = monospace("console-test");
    ASSERT_NE(testFont, nullptr);
    hw3d::Font& font = *testFont;
    // Declared after the font, so it is destroyed first: the windows hold a bare pointer to the
    // font.
    Parent parent;
    parent.setFont(&font);
    auto* console = new Console(&parent, Window::VISIBLE);
    console->setRect({0, 0, 1, 0.5f});  // 240 pixels: the input line 19, 11 lines of 20
    // The input line takes 0.04 of 480, about 19 pixels. That leaves about 221 for the text, room
    // for eleven rows of 20.
    EXPECT_NEAR(console->getInputRect().top, 0.46f, 1e-5);
    EXPECT_NEAR(console->getInputRect().left, 0.008f, 1e-5);
    // Lines logged while the device and font were set up would upset the exact counts below.
    manager().lines().clear();
    for (int i = 0; i < 5; ++i) console->printLine((u"l" + std::u16string(1, u'0' + i)).c_str());
    platform::d3d9null::call_log().clear();
    console->onRender();
    EXPECT_EQ(console->getDrawnLines(), 5);
    // The background: one sprite of the console's height, tinted by its
    // colour (red in the material's first component).
    const auto sprites = hw3d_test::drawnStrips(*m);
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].y1 - sprites[0].y0, 240.0f);
    const float* tint = platform::d3d9null::shader_constants(m->device(), true);
    EXPECT_FLOAT_EQ(tint[0], static_cast<float>((CONSOLE_BACKGROUND_COLOUR >> 16) & 0xFF) / 255.0f);
    EXPECT_FLOAT_EQ(tint[3], static_cast<float>(CONSOLE_BACKGROUND_COLOUR >> 24) / 255.0f);
    const auto rows = hw3d_test::drawnRows(*m, 10, 20);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].text, u"l4");  // the newest first, lowest
    EXPECT_GT(rows[0].y, rows[1].y);
    EXPECT_TRUE(press(*console, DIK_PRIOR));  // everything is in view: no scrolling
    EXPECT_EQ(console->getScrollOffset(), 0);
    press(*console, DIK_NEXT);
    EXPECT_EQ(console->getScrollOffset(), 0);

    for (int i = 0; i < 30; ++i) console->printLine(u"more");
    console->onRender();
    EXPECT_EQ(console->getDrawnLines(), 11);
    // A page is the number of lines drawn in the last frame.
    const int expected[] = {11, 22, 33, 33};
    for (int offset : expected) {
        press(*console, DIK_PRIOR);
        EXPECT_EQ(console->getScrollOffset(), offset);
        // The next press takes its page size from this frame, so rendering has to come between the
        // presses.
        console->onRender();
    }
    EXPECT_EQ(console->getDrawnLines(), 2);  // the two oldest lines
    press(*console, DIK_NEXT);  // the page does not fit: 20 lines down
    EXPECT_EQ(console->getScrollOffset(), 13);
}

TEST_F(ConsoleTest, LongLinesWrapAtTheConsolesWidth) {
    hw3d::ManagerImpWinDx9* m = startDrawing();
    ASSERT_NE(m, nullptr);
    auto testFont = monospace("console-wrap");
    ASSERT_NE(testFont, nullptr);
    Parent parent;
    parent.setFont(testFont.get());
    auto* console = new Console(&parent, Window::VISIBLE);
    console->setRect({0, 0, 0.25f, 0.5f});  // 160 pixels wide
    manager().lines().clear();
    console->printLine(u"short");
    console->printLine(u"aaaa bbbb cccc dddd eeee");  // 240 pixels: two rows
    console->onRender();
    // Counts queue lines and not rows on the screen: two lines here, though three rows are drawn.
    EXPECT_EQ(console->getDrawnLines(), 2);
    const auto rows = hw3d_test::drawnRows(*m, 10, 20);
    ASSERT_EQ(rows.size(), 3u);
    // The newest line is drawn first, its two rows one line height apart;
    // the row ends at the blank it was cut at.
    EXPECT_EQ(rows[0].text, u"aaaa bbbb cccc");
    // Fourteen characters of 10 pixels. With the next word it would be 19, that is 190 pixels in a
    // console 160 wide.
    EXPECT_EQ(rows[0].width, 140);
    EXPECT_EQ(rows[1].text, u"dddd eeee");
    EXPECT_EQ(rows[1].y, rows[0].y + 20);
    EXPECT_EQ(rows[2].text, u"short");
    EXPECT_EQ(rows[2].y, rows[0].y - 20);  // above the wrapped line, no overlap
}

TEST_F(ConsoleTest, TheUiManagerStartsTheConsoleAndCreatesItsWindows) {
    // The fixture has already started the console manager; it is ended first, so that finding one
    // below proves the UI manager started it.
    ConsoleManager::shutdown();
    ASSERT_TRUE(Manager::init());
    ASSERT_NE(ConsoleManager::get(), nullptr);
    Parent parent;
    ItemDescription item;
    item.className = u"console";
    item.flags = Window::VISIBLE;
    Window* w = IControlCreator::callOnCreateControl(&parent, item);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getWindowType(), Window::TYPE_CONSOLE);
    EXPECT_EQ(w->getParent(), &parent);
    // The console window is still alive here and goes with its parent at the end of the test, so
    // its destruction has to work without the console manager.
    Manager::shutdown();
    EXPECT_EQ(ConsoleManager::get(), nullptr);
}

}  // namespace
