// Frame tests: the scripted input feed (a mouse and a keyboard) on the
// virtual clock, the console with "exec", a temporary data folder for
// description scripts, the frames module started on a 1024 x 768 full-screen
// mode, and a frame that records every call of its virtual operations.
#pragma once

#include "engine/display/render_mode.h"
#include "engine/qvt/frames/frame_kinds.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"

#include "platform/dinput/input_feed.h"
#include "platform/win/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace frames_test {

// Every call of the frame's operations, as "on_click btn" and the like.
class RecordingFrame_c : public Frame_c {
public:
    // The base class is built without a script here, so the name is given afterwards through
    // set_name.
    explicit RecordingFrame_c(const char* name, bool register_frame = true) : Frame_c(register_frame) {
        set_name(name);
    }
    // The unnamed int is unused and only tells this script constructor apart from the one taking a
    // name, as both begin with a const char* and a bool.
    RecordingFrame_c(const char* script, bool register_frame, int) : Frame_c(script, register_frame) {}

    bool on_click(const char* n) override { return note("on_click", n, click_answer); }
    bool on_right_click(const char* n) override { return note("on_right_click", n, false); }
    bool on_double_click(const char* n) override { return note("on_double_click", n, double_answer); }
    void on_left_release() override { calls.emplace_back("on_left_release"); }
    // The distance is cut to a whole number, so 1.9 is recorded as "on_wheel 1"; tests compare
    // short strings without six decimals.
    void on_wheel(float d) override { calls.push_back("on_wheel " + std::to_string(static_cast<int>(d))); }
    void on_activate() override { calls.emplace_back("on_activate"); }
    void on_deactivate() override { calls.emplace_back("on_deactivate"); }
    // Frame_c's own handling still runs after the recording, but its result is dropped and the
    // test's key_answer is returned. Code 28 pressed with no modifiers gives "on_key 28 down 0".
    bool on_key(std::uint8_t code, bool pressed, std::uint32_t mods) override {
        calls.push_back("on_key " + std::to_string(code) + (pressed ? " down" : " up") + " " + std::to_string(mods));
        Frame_c::on_key(code, pressed, mods);
        return key_answer;
    }
    bool on_drag_start(const char* n) override { return note("on_drag_start", n, drag_answer); }
    // Both names must be non-null, since they are joined into one string; dropping "a" on "b" is
    // recorded as "on_drop a b".
    bool on_drop(const char* d, const char* t) override {
        return note("on_drop", (std::string(d) + " " + t).c_str(), drop_answer);
    }
    bool on_drop_fallback(const char* d, const char* t) override {
        return note("on_drop_fallback", (std::string(d) + " " + t).c_str(), fallback_answer);
    }
    void on_drag_cancel(const char* n) override { note("on_drag_cancel", n, false); }

    // Records and passes the answer through, so that an override can do both in one return
    // statement. The name must not be null.
    bool note(const char* what, const char* n, bool answer) {
        calls.push_back(std::string(what) + " " + n);
        return answer;
    }
    // In the order of arrival. The class does not empty it, so a test interested only in its next
    // step clears it first.
    std::vector<std::string> calls;
    // drag_answer alone starts out true; a test sets the others to true where it wants the
    // operation answered with yes.
    bool click_answer = false, double_answer = false, key_answer = false, drag_answer = true, drop_answer = false,
         fallback_answer = false;
};

// A plain object at a rectangle, named.
inline FrameObject_c* add_box(Frame_c& f, const char* name, float x, float y, float w, float h,
                              std::uint32_t flags = 0) {
    // Position, size and flags are filled in before add_object, so the frame receives a complete
    // object. The pointer is returned for later changes by the test.
    auto* o = new FrameZone_c;
    o->set_name(name);
    o->x = x;
    o->y = y;
    o->set_size(w, h);
    o->set_flags(flags, true);
    f.add_object(o, false);
    return o;
}

// SetUp prepares input, console, video mode and an empty folder; a test then writes its scripts,
// calls start() and drives the frames with tick().
class FramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace platform;
        // The feed and the input module's state outlive a test, so both go back to their defaults
        // before the devices are added and the module starts.
        InputFeed::instance().reset();
        useVirtualClock(true);
        InputModuleState() = InputModuleState_s{};
        InputFeed::instance().addMouse(u"Mouse", 5);
        InputFeed::instance().addKeyboard();
        InputFeed::instance().setClientSize(1024, 768);
        ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
        // Static because the registration is kept after the test ends; the lookup stops the next
        // test from registering the command a second time.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        // The mode is shared by the whole process, so a copy is taken before the edits and
        // TearDown writes it back.
        saved_mode_ = *RenderGetVideoMode();
        RenderMode_t* m = RenderGetVideoMode();
        m->viewWidth = m->width = 1024;
        m->viewHeight = m->height = 768;
        m->windowed = 0;
        std::string pattern = testing::TempDir() + "frames_XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and root is taken
        // from it only after success.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        frame_tick_state() = FrameTickState_s{};
    }
    void TearDown() override {
        // gtest runs TearDown even when an ASSERT ended SetUp early, so modules are asked whether
        // they started before they are shut down.
        if (ModuleFrames_c::get()->IsInitialized()) ModuleFrames_c::get()->Shutdown();
        while (Frame_c* f = first_frame()) delete f;
        if (files_) ModuleFile_c::Instance()->Shutdown();
        set_object_factory(nullptr);
        set_frames_enabled(true);
        set_frames_callback(nullptr);
        SetFatalErrorHooks(FatalErrorHooks{});
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        *RenderGetVideoMode() = saved_mode_;
        platform::useVirtualClock(false);
        platform::InputFeed::instance().reset();
        std::filesystem::remove_all(root);
    }

    // Binary mode keeps line ends as given. The temporary stream closes at the end of the
    // statement, so the file is complete on return; a subfolder in the name must already exist.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(root + "/" + name, std::ios::binary) << text;
    }
    // Registers the folder's files and starts the frames module.
    void start() {
        FileSetDataRoot(root.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        // Set only once the file module is up, so TearDown never shuts down one that start() did
        // not bring up.
        files_ = true;
        ASSERT_TRUE(ModuleFrames_c::get()->Initialize());
        ModuleFrames_c::get()->refresh_screen_size();
    }
    // Fatal errors throw their text.
    static void throw_on_fatal() {
        // Lets a test catch a fatal error as std::runtime_error, which keeps its own copy of the
        // text. TearDown installs empty hooks again.
        FatalErrorHooks hooks;
        hooks.unwind = [](const char* text) { throw std::runtime_error(text); };
        SetFatalErrorHooks(hooks);
    }

    static platform::InputFeed& feed() { return platform::InputFeed::instance(); }
    static void pointer(int px, int py) { feed().setCursor(px, py); }
    static void press(int button) { feed().mouseButton(button, true); }
    static void release(int button) { feed().mouseButton(button, false); }
    // One tick: the devices read, then the frames pass.
    static void tick(double dt = 0.05) {
        // Input scripted before the call is read first and so is there for this frames pass; the
        // clock moves last, 0.05 s being 50,000,000 ns. dt must not be negative, as it is
        // converted to an unsigned count.
        InputUpdate();
        update_all_frames(dt);
        platform::advanceVirtualClock(static_cast<std::uint64_t>(dt * 1e9));
    }

    std::string root;
    bool files_ = false;
    RenderMode_t saved_mode_{};
};

}  // namespace frames_test
