// Input for the screens that show a browser page: every such frame is a
// gameui::IFrame on one global list; the input-action manager (UIManager)
// hands them the keyboard messages of the main window and, through its
// table of default bindings, the mouse buttons, pointer and wheel of each
// input state; the forwarder (UIForwarder) is the engine dialog that offers
// each input state to those frames first, then to the dialog handling and
// the input listeners (among them a running video player).
#pragma once

#include "engine/input/bind.h"
#include "engine/ui/dialog.h"
#include "engine/zv/application.h"
#include "engine/zv/auto_list.h"

#include <cstdint>

namespace gameui {

class IFrame : public zv::AutoListNodeOf<IFrame> {
public:
    IFrame() = default;
    ~IFrame() override = default;
    // Buttons 0 to 4; points in the frame's own units. True: handled.
    virtual bool on_button_down(std::int32_t button, std::int32_t x, std::int32_t y) {
        (void)button, (void)x, (void)y;
        return false;
    }
    virtual bool on_button_up(std::int32_t button, std::int32_t x, std::int32_t y) {
        (void)button, (void)x, (void)y;
        return false;
    }
    virtual bool on_mouse_move(float x, float y) {
        (void)x, (void)y;
        return false;
    }
    virtual bool on_wheel(float x, float y, std::int32_t zero, std::int32_t delta) {
        (void)x, (void)y, (void)zero, (void)delta;
        return false;
    }
    // kind 1 key down, 0 key up, 2 character.
    virtual bool on_key_message(std::int32_t kind, bool system, bool ime, platform::WPARAM w, platform::LPARAM l) {
        (void)kind, (void)system, (void)ime, (void)w, (void)l;
        return false;
    }
    virtual bool hit_test(std::int32_t screen_x, std::int32_t screen_y) = 0;
    virtual void to_frame_point(float (&out)[2], float screen_x, float screen_y) = 0;
};

class UIManager final : public zv::IWindowMsg {
public:
    // The actions of the default table.
    enum : std::uint32_t {
        kButton0 = 0,
        kButton1 = 1,
        kButton2 = 2,
        kPointerX = 5,
        kPointerY = 6,
        kWheelUp = 7,
        kWheelDown = 8,
    };

    // Makes the one manager with its default bindings unless there is one;
    // always true.
    static bool create();
    static void destroy();
    static UIManager* instance();

    // Key, character and IME character messages go to every frame; the
    // answer is always 0 (never consumed).
    int onMessage(zv::WindowMessage* message, platform::LRESULT* result) override;
    // True when a frame handled a button press or release.
    bool forward_input(const input::State& state);

    const input::Bind& bindings() const { return bindings_; }

private:
    UIManager();
    input::Bind bindings_{0};
};

class UIForwarder final : public ui::Dialog {
public:
    UIForwarder();
    ~UIForwarder() override;
    // The manager's frames first (true when one handled a button); else the
    // dialog handling, then every input listener, and false.
    bool onKey(const input::State& state) override;
    void onActivate(bool active) override { (void)active; }
    void onConsoleKey() override {}
};

}  // namespace gameui
