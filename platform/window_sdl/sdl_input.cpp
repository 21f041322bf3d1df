/*
 * Feeds SDL's keyboard, mouse and joystick events to the input feed and to the windows. An SDL
 * event watch does the work: SDL calls it as each event is queued, so input arrives without
 * waiting for the window backend to take the event out. Starting needs SDL's video to be running;
 * it registers the devices, copies the present state into the feed and only then adds the watch.
 * Stopping removes the watch before it closes the joysticks. The resolver, the open joysticks and
 * the running flag live in one shared static record.
 */
#include "platform/window_sdl/sdl_input.h"

#include "platform/dinput/input_feed.h"
#include "platform/win/system.h"
#include "platform/window/input_view.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <map>

namespace platform {

namespace {

// SDL scancode -> DirectInput scan code; both number the physical keys of a
// US layout, so the mapping does not depend on the active keyboard layout.
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> makeScancodeTable() {
    // Scancodes not named below stay 0, which the rest of the code reads as "no such key".
    std::array<std::uint8_t, SDL_NUM_SCANCODES> t{};
    const std::uint8_t letters[26] = {DIK_A, DIK_B, DIK_C, DIK_D, DIK_E, DIK_F, DIK_G, DIK_H, DIK_I,
                                      DIK_J, DIK_K, DIK_L, DIK_M, DIK_N, DIK_O, DIK_P, DIK_Q, DIK_R,
                                      DIK_S, DIK_T, DIK_U, DIK_V, DIK_W, DIK_X, DIK_Y, DIK_Z};
    // SDL numbers the letters in alphabetical order but DirectInput follows the rows of the
    // keyboard, so the letters need a list and not an offset.
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = letters[i];
    // Here both sides count upwards together: SDL_SCANCODE_1 + 3 is the 4 key and receives DIK_1 +
    // 3, which is DIK_4.
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = static_cast<std::uint8_t>(DIK_1 + i);
    t[SDL_SCANCODE_0] = DIK_0;
    t[SDL_SCANCODE_RETURN] = DIK_RETURN;
    t[SDL_SCANCODE_ESCAPE] = DIK_ESCAPE;
    t[SDL_SCANCODE_BACKSPACE] = DIK_BACK;
    t[SDL_SCANCODE_TAB] = DIK_TAB;
    t[SDL_SCANCODE_SPACE] = DIK_SPACE;
    t[SDL_SCANCODE_MINUS] = DIK_MINUS;
    t[SDL_SCANCODE_EQUALS] = DIK_EQUALS;
    t[SDL_SCANCODE_LEFTBRACKET] = DIK_LBRACKET;
    t[SDL_SCANCODE_RIGHTBRACKET] = DIK_RBRACKET;
    t[SDL_SCANCODE_BACKSLASH] = DIK_BACKSLASH;
    t[SDL_SCANCODE_NONUSHASH] = DIK_BACKSLASH;
    t[SDL_SCANCODE_SEMICOLON] = DIK_SEMICOLON;
    t[SDL_SCANCODE_APOSTROPHE] = DIK_APOSTROPHE;
    t[SDL_SCANCODE_GRAVE] = DIK_GRAVE;
    t[SDL_SCANCODE_COMMA] = DIK_COMMA;
    t[SDL_SCANCODE_PERIOD] = DIK_PERIOD;
    t[SDL_SCANCODE_SLASH] = DIK_SLASH;
    t[SDL_SCANCODE_CAPSLOCK] = DIK_CAPITAL;
    // DIK codes run on without a gap only from F1 to F10; F11 and later have codes elsewhere and
    // are set one by one.
    for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<std::uint8_t>(DIK_F1 + i);
    t[SDL_SCANCODE_F11] = DIK_F11;
    t[SDL_SCANCODE_F12] = DIK_F12;
    t[SDL_SCANCODE_F13] = DIK_F13;
    t[SDL_SCANCODE_F14] = DIK_F14;
    t[SDL_SCANCODE_F15] = DIK_F15;
    t[SDL_SCANCODE_PRINTSCREEN] = DIK_SYSRQ;
    t[SDL_SCANCODE_SCROLLLOCK] = DIK_SCROLL;
    t[SDL_SCANCODE_PAUSE] = DIK_PAUSE;
    t[SDL_SCANCODE_INSERT] = DIK_INSERT;
    t[SDL_SCANCODE_HOME] = DIK_HOME;
    t[SDL_SCANCODE_PAGEUP] = DIK_PRIOR;
    t[SDL_SCANCODE_DELETE] = DIK_DELETE;
    t[SDL_SCANCODE_END] = DIK_END;
    t[SDL_SCANCODE_PAGEDOWN] = DIK_NEXT;
    t[SDL_SCANCODE_RIGHT] = DIK_RIGHT;
    t[SDL_SCANCODE_LEFT] = DIK_LEFT;
    t[SDL_SCANCODE_DOWN] = DIK_DOWN;
    t[SDL_SCANCODE_UP] = DIK_UP;
    t[SDL_SCANCODE_NUMLOCKCLEAR] = DIK_NUMLOCK;
    t[SDL_SCANCODE_KP_DIVIDE] = DIK_DIVIDE;
    t[SDL_SCANCODE_KP_MULTIPLY] = DIK_MULTIPLY;
    t[SDL_SCANCODE_KP_MINUS] = DIK_SUBTRACT;
    t[SDL_SCANCODE_KP_PLUS] = DIK_ADD;
    t[SDL_SCANCODE_KP_ENTER] = DIK_NUMPADENTER;
    t[SDL_SCANCODE_KP_1] = DIK_NUMPAD1;
    t[SDL_SCANCODE_KP_2] = DIK_NUMPAD2;
    t[SDL_SCANCODE_KP_3] = DIK_NUMPAD3;
    t[SDL_SCANCODE_KP_4] = DIK_NUMPAD4;
    t[SDL_SCANCODE_KP_5] = DIK_NUMPAD5;
    t[SDL_SCANCODE_KP_6] = DIK_NUMPAD6;
    t[SDL_SCANCODE_KP_7] = DIK_NUMPAD7;
    t[SDL_SCANCODE_KP_8] = DIK_NUMPAD8;
    t[SDL_SCANCODE_KP_9] = DIK_NUMPAD9;
    t[SDL_SCANCODE_KP_0] = DIK_NUMPAD0;
    t[SDL_SCANCODE_KP_PERIOD] = DIK_DECIMAL;
    t[SDL_SCANCODE_KP_EQUALS] = DIK_NUMPADEQUALS;
    t[SDL_SCANCODE_KP_COMMA] = DIK_NUMPADCOMMA;
    t[SDL_SCANCODE_NONUSBACKSLASH] = DIK_OEM_102;
    t[SDL_SCANCODE_APPLICATION] = DIK_APPS;
    t[SDL_SCANCODE_POWER] = DIK_POWER;
    t[SDL_SCANCODE_STOP] = DIK_STOP;
    t[SDL_SCANCODE_MUTE] = DIK_MUTE;
    t[SDL_SCANCODE_VOLUMEUP] = DIK_VOLUMEUP;
    t[SDL_SCANCODE_VOLUMEDOWN] = DIK_VOLUMEDOWN;
    t[SDL_SCANCODE_INTERNATIONAL1] = DIK_ABNT_C1;
    t[SDL_SCANCODE_INTERNATIONAL2] = DIK_KANA;
    t[SDL_SCANCODE_INTERNATIONAL3] = DIK_YEN;
    t[SDL_SCANCODE_INTERNATIONAL4] = DIK_CONVERT;
    t[SDL_SCANCODE_INTERNATIONAL5] = DIK_NOCONVERT;
    t[SDL_SCANCODE_LANG1] = DIK_KANA;
    t[SDL_SCANCODE_LANG2] = DIK_KANJI;
    t[SDL_SCANCODE_LCTRL] = DIK_LCONTROL;
    t[SDL_SCANCODE_LSHIFT] = DIK_LSHIFT;
    t[SDL_SCANCODE_LALT] = DIK_LMENU;
    t[SDL_SCANCODE_LGUI] = DIK_LWIN;
    t[SDL_SCANCODE_RCTRL] = DIK_RCONTROL;
    t[SDL_SCANCODE_RSHIFT] = DIK_RSHIFT;
    t[SDL_SCANCODE_RALT] = DIK_RMENU;
    t[SDL_SCANCODE_RGUI] = DIK_RWIN;
    t[SDL_SCANCODE_AUDIONEXT] = DIK_NEXTTRACK;
    t[SDL_SCANCODE_AUDIOPREV] = DIK_PREVTRACK;
    t[SDL_SCANCODE_AUDIOSTOP] = DIK_MEDIASTOP;
    t[SDL_SCANCODE_AUDIOPLAY] = DIK_PLAYPAUSE;
    t[SDL_SCANCODE_MEDIASELECT] = DIK_MEDIASELECT;
    t[SDL_SCANCODE_MAIL] = DIK_MAIL;
    t[SDL_SCANCODE_CALCULATOR] = DIK_CALCULATOR;
    t[SDL_SCANCODE_COMPUTER] = DIK_MYCOMPUTER;
    t[SDL_SCANCODE_AC_SEARCH] = DIK_WEBSEARCH;
    t[SDL_SCANCODE_AC_HOME] = DIK_WEBHOME;
    t[SDL_SCANCODE_AC_BACK] = DIK_WEBBACK;
    t[SDL_SCANCODE_AC_FORWARD] = DIK_WEBFORWARD;
    t[SDL_SCANCODE_AC_STOP] = DIK_WEBSTOP;
    t[SDL_SCANCODE_AC_REFRESH] = DIK_WEBREFRESH;
    t[SDL_SCANCODE_AC_BOOKMARKS] = DIK_WEBFAVORITES;
    t[SDL_SCANCODE_SLEEP] = DIK_SLEEP;
    return t;
}

constexpr auto kScancodeToDik = makeScancodeTable();

struct Backend {
    bool running = false;
    SdlWindowResolver windowOf = nullptr;
    // True only when startSdlInput itself brought the joystick subsystem up, so that stopSdlInput
    // does not shut down one that somebody else started.
    bool startedJoystick = false;
    std::map<SDL_JoystickID, std::pair<SDL_Joystick*, int>> joysticks;  // id -> (handle, feed index)
};

Backend& backend() {
    static Backend b;
    return b;
}

void openJoystick(int deviceIndex) {
    SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
    if (!joystick) return;
    // Opening takes a device index, but later events name the joystick by its instance id, so that
    // id is the key of the map.
    SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    // A joystick can be met twice, in the start loop and again through SDL_JOYDEVICEADDED. SDL
    // counts the opens of a device, so this close drops only the extra one.
    if (backend().joysticks.count(id)) {
        SDL_JoystickClose(joystick);
        return;
    }
    JoystickDesc desc;
    const char* name = SDL_JoystickName(joystick);
    desc.name.clear();
    for (const char* c = name ? name : "Joystick"; *c; ++c) desc.name.push_back(static_cast<unsigned char>(*c));
    int axes = SDL_JoystickNumAxes(joystick);
    // The first six axes are plain axes and the next two become sliders. Eight axes give 6 and 2,
    // four give 4 and 0, and ten still give 6 and 2.
    desc.axes = std::min(axes, 6);
    desc.sliders = std::clamp(axes - 6, 0, 2);
    desc.buttons = std::min(SDL_JoystickNumButtons(joystick), 128);
    desc.povs = std::min(SDL_JoystickNumHats(joystick), 4);
    desc.gamepad = SDL_IsGameController(deviceIndex);
    int index = InputFeed::instance().addJoystick(desc);
    backend().joysticks[id] = {joystick, index};
}

// Directions are in hundredths of a degree clockwise from up, so right and down together are 135
// degrees, 13500. A centred hat gives 0xFFFFFFFF.
DWORD povFromHat(Uint8 hat) {
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return 0xFFFFFFFFu;
    }
}

// Answers -1 for a joystick that was not opened here; the watch then drops the event.
int joystickIndex(SDL_JoystickID id) {
    auto it = backend().joysticks.find(id);
    return it == backend().joysticks.end() ? -1 : it->second.second;
}

// The keyboard layout's language as Windows numbers it: Russian (0x0419) when
// the letter keys give Cyrillic characters, else US English.
DWORD layoutFromKeymap() {
    const SDL_Keycode q = SDL_GetKeyFromScancode(SDL_SCANCODE_Q);
    // On a Russian layout the Q key gives U+0439, inside the Cyrillic block, and the answer is
    // 0x0419. A Latin 'q' is 0x71 and gives 0x0409.
    return q >= 0x400 && q <= 0x4FF ? 0x0419 : 0x0409;
}

void warpCursor(LONG x, LONG y) {
    // The position is relative to a window: the one under the mouse, else the one with the
    // keyboard. With neither, the pointer stays where it is.
    if (SDL_Window* w = SDL_GetMouseFocus() ? SDL_GetMouseFocus() : SDL_GetKeyboardFocus())
        SDL_WarpMouseInWindow(w, static_cast<int>(x), static_cast<int>(y));
}

HWND windowOf(Uint32 windowId) {
    return backend().windowOf != nullptr ? backend().windowOf(windowId) : nullptr;
}

int watch(void*, SDL_Event* e) {
    auto& feed = InputFeed::instance();
    switch (e->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const std::uint8_t dik = dikFromSdlScancode(e->key.keysym.scancode);
        if (!dik) break;
        const HWND h = windowOf(e->key.windowID);
        // Presses that SDL marks as auto-repeat go to FeedKeyRepeat, so FeedKey sees just the
        // first press and the release of a held key.
        if (e->key.repeat && e->type == SDL_KEYDOWN)
            FeedKeyRepeat(h, dik);
        else if (!e->key.repeat)
            FeedKey(h, dik, e->type == SDL_KEYDOWN);
        break;
    }
    case SDL_TEXTINPUT: {
        const HWND h = windowOf(e->text.windowID);
        // SDL delivers UTF-8 and the windows take UTF-16 units, so a character above U+FFFF
        // arrives as two FeedChar calls.
        for (char16_t unit : toUtf16(e->text.text)) FeedChar(h, unit);
        break;
    }
    case SDL_MOUSEMOTION:
        // Motion that SDL makes up from a touch screen is left out.
        if (e->motion.which == SDL_TOUCH_MOUSEID) break;
        FeedMouseMove(windowOf(e->motion.windowID), e->motion.xrel, e->motion.yrel, e->motion.x, e->motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // The feed counts left, right, middle, while SDL puts the middle button second, hence the
        // explicit mapping. Other buttons stay at -1 and are dropped.
        int button = -1;
        switch (e->button.button) {
        case SDL_BUTTON_LEFT: button = 0; break;
        case SDL_BUTTON_RIGHT: button = 1; break;
        case SDL_BUTTON_MIDDLE: button = 2; break;
        case SDL_BUTTON_X1: button = 3; break;
        case SDL_BUTTON_X2: button = 4; break;
        default: break;
        }
        // SDL counts clicks in a row, and only the second is a double click; a third quick one
        // counts as a plain press.
        if (button >= 0)
            FeedMouseButton(windowOf(e->button.windowID), button, e->type == SDL_MOUSEBUTTONDOWN,
                            e->button.clicks == 2);
        break;
    }
    case SDL_MOUSEWHEEL: {
        LONG notches = e->wheel.y;
        // With a flipped wheel SDL reports the opposite sign, so it is turned back. A notch is 120
        // units: two notches down give -240.
        if (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        FeedMouseWheel(windowOf(e->wheel.windowID), static_cast<int>(notches * 120));
        break;
    }
    case SDL_JOYAXISMOTION: {
        int j = joystickIndex(e->jaxis.which);
        // SDL's signed range -32768 to 32767 is moved to 0 to 65535, which puts the centre at
        // 32768.
        if (j >= 0) feed.joystickAxis(j, e->jaxis.axis, static_cast<LONG>(e->jaxis.value) + 32768);
        break;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
        int j = joystickIndex(e->jbutton.which);
        if (j >= 0) feed.joystickButton(j, e->jbutton.button, e->type == SDL_JOYBUTTONDOWN);
        break;
    }
    case SDL_JOYHATMOTION: {
        int j = joystickIndex(e->jhat.which);
        if (j >= 0) feed.joystickPov(j, e->jhat.hat, povFromHat(e->jhat.value));
        break;
    }
    case SDL_KEYMAPCHANGED:
        feed.setKeyboardLayout(layoutFromKeymap());
        break;
    case SDL_JOYDEVICEADDED:
        // For this event alone, which holds a device index and not an instance id, as openJoystick
        // expects.
        openJoystick(e->jdevice.which);
        break;
    case SDL_WINDOWEVENT:
        // The window backend later takes the same event from the queue to post its messages; here
        // only the feed's foreground flag and client size are kept up.
        if (e->window.event == SDL_WINDOWEVENT_FOCUS_GAINED) feed.setForeground(true);
        if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) feed.setForeground(false);
        if (e->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) feed.setClientSize(e->window.data1, e->window.data2);
        break;
    default: break;
    }
    // SDL ignores what an event watch returns, so 0 does not keep the event from the queue.
    return 0;
}

}  // namespace

std::uint8_t dikFromSdlScancode(int scancode) {
    // The range test comes before the lookup, so any int may be passed; one outside the table
    // answers 0, like an unmapped key.
    return scancode >= 0 && scancode < SDL_NUM_SCANCODES ? kScancodeToDik[static_cast<std::size_t>(scancode)] : 0;
}

bool startSdlInput(SdlWindowResolver windowOf) {
    auto& b = backend();
    // A second start changes nothing and keeps the first resolver.
    if (b.running) return true;
    b.windowOf = windowOf;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    auto& feed = InputFeed::instance();
    feed.reset();
    feed.addKeyboard(u"Keyboard");
    // Five buttons, matching the numbers 0 to 4 that the watch sends.
    feed.addMouse(u"Mouse", 5);
    // A failed joystick start is not fatal: the keyboard and mouse still work and the function
    // answers true.
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) b.startedJoystick = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    // The watch is not in place yet and misses the events for joysticks already plugged in, so
    // those are opened here.
    if (SDL_WasInit(SDL_INIT_JOYSTICK))
        for (int i = 0; i < SDL_NumJoysticks(); ++i) openJoystick(i);
    // Start from the keys and buttons SDL already knows to be down.
    int count = 0;
    // The array is indexed by scancode. A key held since before the start sends no new first
    // press, so it has to be entered from this snapshot.
    const Uint8* keys = SDL_GetKeyboardState(&count);
    for (int s = 0; s < count; ++s)
        if (keys[s] && dikFromSdlScancode(s)) feed.keyDown(dikFromSdlScancode(s));
    // Focus and size events come only on a change, so the present values are read once here.
    feed.setForeground(SDL_GetKeyboardFocus() != nullptr || SDL_GetMouseFocus() != nullptr);
    if (SDL_Window* w = SDL_GetKeyboardFocus() ? SDL_GetKeyboardFocus() : SDL_GetMouseFocus()) {
        int width = 0, height = 0;
        SDL_GetWindowSize(w, &width, &height);
        feed.setClientSize(width, height);
    }
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    feed.setCursor(x, y);
    feed.setCursorMover(warpCursor);
    feed.setKeyboardLayout(layoutFromKeymap());
    // Added after the state above is set, so that live events build on the snapshot and are not
    // overwritten by it.
    SDL_AddEventWatch(watch, nullptr);
    b.running = true;
    return true;
}

void stopSdlInput() {
    auto& b = backend();
    if (!b.running) return;
    // The watch goes first, so no new event looks up a joystick or a window while these are being
    // cleared.
    SDL_DelEventWatch(watch, nullptr);
    InputFeed::instance().setCursorMover(nullptr);
    // The handles are closed while the joystick subsystem is still up, before the quit below.
    for (auto& [id, j] : b.joysticks) SDL_JoystickClose(j.first);
    b.joysticks.clear();
    if (b.startedJoystick) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    b.startedJoystick = false;
    b.windowOf = nullptr;
    b.running = false;
}

}  // namespace platform
