// The input-action manager and the forwarder of the browser-page frames.
#include "game/ui/ui_forwarder.h"

#include "engine/input/manager.h"
#include "platform/dinput/dik.h"
#include "platform/window/window.h"

#include <cmath>
#include <memory>

namespace gameui {

namespace {

constexpr platform::UINT kImeChar = 0x0286;  // WM_IME_CHAR
constexpr platform::UINT kSysChar = 0x0106;  // WM_SYSCHAR
// The loop in forward_input reads actions 0 to 4 as buttons. The bound has to stay at or below
// kPointerX, which is 5, or the pointer's own binding would be read as a button.
constexpr std::int32_t kButtons = 5;

// The slot is built on first use and holds null until create() fills it, so instance() can return
// null both before create() and after destroy().
std::unique_ptr<UIManager>& the_manager() {
    static std::unique_ptr<UIManager> manager;
    return manager;
}

}  // namespace

UIManager::UIManager() {
    using namespace input;
    // In this order; no binding conflicts with another.
    bindings_.assign(kButton0, REACTION_PRESS, Sequence(SLOT_MOUSE_LEFT));
    bindings_.assign(kButton1, REACTION_PRESS, Sequence(SLOT_MOUSE_RIGHT));
    bindings_.assign(kButton2, REACTION_PRESS, Sequence(SLOT_MOUSE_MIDDLE));
    bindings_.assign(kPointerX, REACTION_SCALED, Sequence(SLOT_MOUSE_X));
    bindings_.assign(kPointerY, REACTION_SCALED, Sequence(SLOT_MOUSE_Y));
    // Each wheel direction has its own action; forward_input folds the two into one signed value.
    bindings_.assign(kWheelUp, REACTION_VALUE, Sequence(SLOT_WHEEL_FORWARD));
    bindings_.assign(kWheelDown, REACTION_VALUE, Sequence(SLOT_WHEEL_BACKWARD));
    // Keys nothing reads yet, kept in the table.
    static constexpr struct {
        std::uint32_t action;
        unsigned dik;
    } kKeys[] = {{9, platform::DIK_F1},     {10, platform::DIK_F2},      {15, platform::DIK_F3},
                 {13, platform::DIK_F6},    {14, platform::DIK_F8},      {11, platform::DIK_ADD},
                 {12, platform::DIK_SUBTRACT}, {16, platform::DIK_RETURN}, {20, platform::DIK_LEFT},
                 {18, platform::DIK_RIGHT}, {19, platform::DIK_DOWN},    {21, platform::DIK_UP}};
    // The numbers in this table start at 9, above kWheelDown (8), so no key shares an action with
    // the mouse.
    for (const auto& k : kKeys) bindings_.assign(k.action, REACTION_SCALED, Sequence(keySlot(k.dik)));
}

bool UIManager::create() {
    if (!the_manager()) the_manager().reset(new UIManager());  // private constructor
    return true;
}

void UIManager::destroy() { the_manager().reset(); }

UIManager* UIManager::instance() { return the_manager().get(); }

// Reduces the window message to a kind plus the system and IME marks, and passes wParam and lParam
// on unchanged. The result pointer is never written.
int UIManager::onMessage(zv::WindowMessage* message, platform::LRESULT*) {
    if (message == nullptr) return 0;
    std::int32_t kind = 0;
    bool system = false, ime = false;
    switch (message->message) {
    case platform::WM_KEYDOWN: kind = 1; break;
    case platform::WM_SYSKEYDOWN: kind = 1, system = true; break;
    case platform::WM_KEYUP: kind = 0; break;
    case platform::WM_SYSKEYUP: kind = 0, system = true; break;
    case platform::WM_CHAR: kind = 2; break;
    case kSysChar: kind = 2, system = true; break;
    case kImeChar: kind = 2, ime = true; break;
    default: return 0;  // dead characters included
    }
    // The answers of the frames are ignored here: one that handled the key does not keep it from
    // the others.
    IFrame::forEach([&](IFrame* frame) { frame->on_key_message(kind, system, ime, message->wParam, message->lParam); });
    return 0;
}

// The bindings are processed first, since each value and button state below is read from them.
// Each frame under the pointer then gets buttons, movement and wheel, in that order.
bool UIManager::forward_input(const input::State& state) {
    bindings_.process(state);
    const float x = bindings_.getValue(kPointerX), y = bindings_.getValue(kPointerY);
    float wheel = bindings_.getValue(kWheelUp);
    // A downward turn wins if both directions carry a value: up 1 and down 1 give -1.
    if (const float down = bindings_.getValue(kWheelDown); down != 0.0f) wheel = -down;
    bool pressed = false, released = false;
    IFrame::forEach([&](IFrame* frame) {
        float point[2] = {0.0f, 0.0f};
        frame->to_frame_point(point, x, y);
        // The test takes screen coordinates, while the handlers below get the converted point. A
        // frame that fails it receives nothing from this state, button releases included.
        if (!frame->hit_test(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))) return;
        const auto fx = static_cast<std::int32_t>(point[0]), fy = static_cast<std::int32_t>(point[1]);
        for (std::int32_t button = 0; button < kButtons; ++button) {
            // Actions 3 and 4 have no binding: never active.
            const std::int32_t s = bindings_.getState(static_cast<std::uint32_t>(button));
            // Both flags outlive the single frame and button: once a press is handled, no further
            // press is offered during this call, to this frame or a later one. Releases are
            // tracked apart, so a handled press does not hold them back.
            if (s == input::BIND_PRESSED && !pressed) pressed = frame->on_button_down(button, fx, fy);
            if (s == input::BIND_RELEASED && !released) released = frame->on_button_up(button, fx, fy);
        }
        frame->on_mouse_move(point[0], point[1]);
        // One wheel step counts 120, as in Windows messages: 1.0 gives 120, -0.5 gives -60, and a
        // fraction left after scaling is cut towards zero.
        if (wheel != 0.0f) frame->on_wheel(point[0], point[1], 0, static_cast<std::int32_t>(std::trunc(wheel * 120.0f)));
    });
    // Movement and wheel do not count as handled, so onKey still hands such a state to the dialog
    // and the listeners.
    return pressed || released;
}

UIForwarder::UIForwarder() : ui::Dialog(nullptr, 0x501u, 1u) {}

UIForwarder::~UIForwarder() = default;

bool UIForwarder::onKey(const input::State& state) {
    if (UIManager* manager = UIManager::instance(); manager != nullptr && manager->forward_input(state)) return true;
    ui::Dialog::onKey(state);
    input::Manager::dispatch(state, -1);
    return false;
}

}  // namespace gameui
