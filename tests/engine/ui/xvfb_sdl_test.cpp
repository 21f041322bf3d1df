// Both input layers and the window layer on the SDL2 backend, fed by real X
// input events: an Xvfb server of the test's own, an SDL window on it, and
// XTest to press keys, click and turn the wheel.
#include "engine/hw3d/manager.h"
#include "engine/input/bind.h"
#include "engine/input/manager.h"
#include "engine/qvt/input/input_module.h"
#include "engine/ui/dialog.h"
#include "engine/ui/manager.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/window.h"
#include "platform/window_sdl/sdl_input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "tests/platform/xvfb_server.h"
// After gtest: X's macros (None, Bool, ...) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// SDL's X11 start-up keeps a D-Bus connection buffer for the process's life.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

class Clicks : public ui::Window {
public:
    explicit Clicks(ui::Window* parent) : Window(parent, VISIBLE | TAB_STOP) { setRect({0.5f, 0, 1, 1}); }
    ~Clicks() override = default;
    void onMouseDown(int button, float x, float) override {
        lastButton = button;
        lastX = x;
    }
    int lastButton = -1;
    float lastX = -1;
};

class XvfbSdlTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* xvfb = xvfbtest::XvfbServer::find();
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        std::string failure;
        ASSERT_TRUE(server_.start(xvfb, 90, "1024x768x24", &failure)) << failure;
        x_ = server_.connection();
        display_ = server_.display();
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // SDL drops a click that comes within 10 ms of a focus event (the
        // click that focuses a window); on a loaded machine the focus this
        // set-up asks for can be handled just before the test's click.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("ulmgard", 0, 0, 800, 600, SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        // Pointer into the window, so that the focus follows it.
        XTestFakeMotionEvent(x_, -1, 400, 300, 0);
        XSync(x_, False);
        SDL_RaiseWindow(window_);
        SDL_SetWindowInputFocus(window_);
        ASSERT_TRUE(pumpUntil([&] { return SDL_GetKeyboardFocus() == window_; })) << "no keyboard focus";
        ASSERT_TRUE(platform::startSdlInput());
        platform::InputFeed::instance().setClientSize(800, 600);
    }

    void TearDown() override {
        ui::Manager::shutdown();
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        input::Manager::shutdown();
        hw3d::Manager::term();
        platform::stopSdlInput();
        platform::InputFeed::instance().reset();
        // With no window backend the input source posted thread messages.
        platform::MSG drained;
        while (platform::PeekMessageW(&drained, nullptr, 0, 0, platform::PM_REMOVE)) {
        }
        if (window_) SDL_DestroyWindow(window_);
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_Quit();
    }

    // Pumps SDL's queue (as the window layer does) until the condition holds,
    // for at most about thirty seconds: generous, since a loaded machine
    // delivers X events late; a condition that holds returns at once.
    bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 3000; ++i) {
            SDL_PumpEvents();
            SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
            if (done()) return true;
            usleep(10000);
        }
        return false;
    }

    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, sym), down ? True : False, 0);
        XSync(x_, False);
    }
    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(x_, b, down ? True : False, 0);
        XSync(x_, False);
    }

    // One pass of the game's loop for the base input layer and the UI.
    static const input::State& pass() {
        zv::INewFrame::notifyAll();
        zv::ITimer::notifyAll(0.016f, 1.0f);
        return input::Manager::getState();
    }

    std::string display_;
    xvfbtest::XvfbServer server_;
    Display* x_ = nullptr;  // the server's connection
    SDL_Window* window_ = nullptr;
};

TEST_F(XvfbSdlTest, RealKeysPointerAndWheelReachBothLayersAndTheDialog) {
    ASSERT_TRUE(hw3d::Manager::init(800, 600));
    ASSERT_TRUE(input::Manager::init());
    ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
    ASSERT_TRUE(ui::Manager::init());
    ui::Dialog dialog(ui::Dialog::KIND_SCREEN);
    auto* target = new Clicks(&dialog);
    pass();
    InputUpdate();  // both layers acquire their devices

    auto& feed = platform::InputFeed::instance();
    const int slotA = input::keySlot(platform::DIK_A);

    // A key: the merged state while it is down, the text of the 3D layer.
    key(XK_a, true);
    ASSERT_TRUE(pumpUntil([&] { return feed.isKeyDown(platform::DIK_A); }));
    EXPECT_EQ(pass()[slotA].value, 1.0f);
    InputUpdate();
    EXPECT_STREQ(InputGetKeyboard()->GetText(), "a");
    key(XK_a, false);
    ASSERT_TRUE(pumpUntil([&] { return !feed.isKeyDown(platform::DIK_A); }));
    EXPECT_EQ(pass()[slotA].value, 0.0f);

    // A chord: Shift+Tab fires its binding and not the one of Tab alone.
    input::Bind bind;
    bind.assign(1, input::REACTION_PRESS, input::Sequence(input::keySlot(platform::DIK_TAB)));
    bind.assign(2, input::REACTION_PRESS,
                input::Sequence(input::keySlot(platform::DIK_LSHIFT), input::keySlot(platform::DIK_TAB), 0));
    key(XK_Shift_L, true);
    key(XK_Tab, true);
    ASSERT_TRUE(pumpUntil([&] { return feed.isKeyDown(platform::DIK_TAB); }));
    bind.process(pass());
    EXPECT_TRUE(bind.wasPressed(2));
    EXPECT_EQ(bind.getState(1), input::BIND_IDLE);
    InputUpdate();
    key(XK_Tab, false);
    key(XK_Shift_L, false);
    ASSERT_TRUE(pumpUntil([&] { return !feed.isKeyDown(platform::DIK_LSHIFT); }));
    pass();
    InputUpdate();

    // Pointer movement and a click: the dialog's child gets the press.
    XTestFakeMotionEvent(x_, -1, 600, 300, 0);
    XSync(x_, False);
    ASSERT_TRUE(pumpUntil([&] { return feed.cursor().x == 600; }));
    pass();
    InputUpdate();
    EXPECT_EQ(InputGetMouse()->GetPosition().x, 600);
    button(1, true);
    ASSERT_TRUE(pumpUntil([&] { return pass()[input::SLOT_MOUSE_LEFT].value == 1.0f; }));
    EXPECT_EQ(target->lastButton, ui::ACTION_LEFT_BUTTON);
    EXPECT_FLOAT_EQ(target->lastX, 0.75f);
    EXPECT_EQ(dialog.getFocus(), target);
    button(1, false);

    // Three wheel notches forward within one frame.
    for (int i = 0; i < 3; ++i) {
        button(4, true);
        button(4, false);
    }
    float wheel = 0;
    ASSERT_TRUE(pumpUntil([&] {
        wheel += pass()[input::SLOT_WHEEL_FORWARD].value;
        return wheel > 0.29f;
    }));
    EXPECT_NEAR(wheel, 0.3f, 1e-5);
    EXPECT_EQ(pass()[input::SLOT_WHEEL_FORWARD].value, 0.0f);
    InputUpdate();
    EXPECT_GE(InputGetMouse()->GetWheel(), 360.0f);
}

}  // namespace
