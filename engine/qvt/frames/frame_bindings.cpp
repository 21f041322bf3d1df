// The list-and-scroll-bar and spin-field bindings of frame objects.
#include "engine/qvt/frames/frame_bindings.h"

#include "engine/qvt/frames/frame_kinds.h"
#include "engine/qvt/frames/frame_text.h"
#include "engine/qvt/input/input_module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool named(FrameObject_c* const (&objects)[3], const char* name) {
    if (name == nullptr) return false;
    return std::any_of(std::begin(objects), std::end(objects),
                       [&](FrameObject_c* o) { return o != nullptr && std::strcmp(o->name(), name) == 0; });
}

void set_flag_all(FrameObject_c* const (&objects)[3], bool set) {
    for (FrameObject_c* o : objects)
        if (o != nullptr) o->set_flags(FRAME_STATE_HIDDEN, set);
}

bool any_on(FrameObject_c* const (&objects)[3]) {
    return std::any_of(std::begin(objects), std::end(objects), [](FrameObject_c* o) { return o != nullptr && o->is_on(); });
}

// The keypad ranges step over 74 and 78, which are kKeypadMinus and kKeypadPlus, so those two keys
// spin the number and do not count as digits.
bool is_digit_key(std::uint32_t key) {
    return (key >= 2 && key <= 11) || (key >= 71 && key <= 73) || (key >= 75 && key <= 77) || (key >= 79 && key <= 82);
}

}  // namespace

// ---- list and scroll bar ----------------------------------------------------------------

void ListScrollBinding::set_targets(FrameSlider_c* bar, FrameTextList_c* text_list) {
    slider = bar;
    list = text_list;
}

void ListScrollBinding::set_up_buttons(FrameObject_c* a, FrameObject_c* b, FrameObject_c* c) {
    up_buttons[0] = a, up_buttons[1] = b, up_buttons[2] = c;
}

void ListScrollBinding::set_down_buttons(FrameObject_c* a, FrameObject_c* b, FrameObject_c* c) {
    down_buttons[0] = a, down_buttons[1] = b, down_buttons[2] = c;
}

// Moves the slider alone; the list follows in the next update(), which finds the slider away from
// last_value. If the list has moved by then as well, its position wins and the step is lost.
void ListScrollBinding::step(float delta) { slider->set_value(slider->value() + delta); }
void ListScrollBinding::line_up() { step(-list->get_line_fraction()); }
void ListScrollBinding::line_down() { step(list->get_line_fraction()); }
void ListScrollBinding::page_up() { step(-list->get_page_fraction()); }
void ListScrollBinding::page_down() { step(list->get_page_fraction()); }

void ListScrollBinding::reset() {
    slider->set_value(0.0f);
    list->set_scroll_fraction(0.0f);
}

// A button's name gives true even when clicked already holds back the scroll, so the caller can
// still tell that the click belonged to this binding.
bool ListScrollBinding::on_click(const char* name) {
    const bool up = named(up_buttons, name), down = named(down_buttons, name);
    if (!clicked) {
        if (up) line_up();
        if (down) line_down();
    }
    clicked = up || down;
    return clicked;
}

void ListScrollBinding::update() {
    const bool off = !(list->get_line_count() > list->get_visible_setting());
    slider->set_flags(FRAME_STATE_HIDDEN, off);
    set_flag_all(up_buttons, off);
    set_flag_all(down_buttons, off);
    const float fraction = list->get_scroll_fraction();
    // last_fraction and last_value hold what the two sides read at the end of the previous update,
    // so a difference means that side has moved since.
    if (fraction != last_fraction)
        slider->set_value(fraction);  // the list moved: keys, wheel or selection
    else if (slider->value() != last_value)
        list->set_scroll_fraction(slider->value());  // the slider was dragged
    // Both are read back after the copy, so a move made here is not taken for a new one next tick.
    // If the slider goes to 0.5 and the list settles at 0.48, those two values are stored and
    // neither side pushes the other.
    last_fraction = list->get_scroll_fraction();
    last_value = slider->value();
    clicked = false;
}

// ---- spin field -------------------------------------------------------------------------

void SpinBinding::set_minus_buttons(FrameObject_c* a, FrameObject_c* b, FrameObject_c* c) {
    minus_buttons[0] = a, minus_buttons[1] = b, minus_buttons[2] = c;
}

void SpinBinding::set_plus_buttons(FrameObject_c* a, FrameObject_c* b, FrameObject_c* c) {
    plus_buttons[0] = a, plus_buttons[1] = b, plus_buttons[2] = c;
}

std::int32_t SpinBinding::read_number(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    std::int64_t n = 0;
    // Capping at 2147483648 after each digit keeps a long run of digits from overflowing n. That
    // is one past INT32_MAX, so "-2147483648" still gives INT32_MIN, while the same digits without
    // the sign end as INT32_MAX.
    for (; *p >= '0' && *p <= '9'; ++p) n = std::min<std::int64_t>(n * 10 + (*p - '0'), 0x80000000LL);
    if (negative) n = -n;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
}

// The minimum wins if the limits cross. Until set_limits is called both are 0, so every number
// becomes 0.
std::int32_t SpinBinding::clamp(std::int32_t n) const { return std::max(minimum, std::min(n, maximum)); }

void SpinBinding::write(std::int32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%i", n);
    input->set_text(text);
}

void SpinBinding::set_limits(std::int32_t min_value, std::int32_t max_value) {
    minimum = min_value;
    maximum = max_value;
    // Empty text reads as 0, so limits of 1 to 8 turn an empty field into 1.
    write(clamp(read_number(input->text())));
}

void SpinBinding::set_value(std::int32_t n) { write(n); }

std::int32_t SpinBinding::get_value() const { return clamp(read_number(input->text())); }

void SpinBinding::set_enabled(bool on) {
    set_flag_all(minus_buttons, !on);
    set_flag_all(plus_buttons, !on);
    input->set_flags(FRAME_STATE_HIDDEN, !on);
}

// Stays armed through other keys until a digit arrives while the field is on. It empties whatever
// the field holds at that moment, so a digit the field had already taken would go with the old
// text.
void SpinBinding::on_key(std::uint32_t key) {
    if (!clear_armed || !input->is_on() || !is_digit_key(key)) return;
    input->set_text("");
    clear_armed = false;
}

void SpinBinding::idle() {
    direction = false;
    repeat_state = 0;
    hold_time = 0.0;
    step_time = 0.0;
}

void SpinBinding::spin(bool increase, double dt) {
    // Going straight from one direction to the other starts over at state 0, so the first step the
    // other way comes at once.
    if (increase != direction) {
        idle();
        direction = increase;
    }
    const std::int32_t one = increase ? 1 : -1;
    switch (repeat_state) {
    case 0:
        repeat_state = 1;
        hold_time = 0.0;
        write(clamp(read_number(input->text()) + one));
        break;
    case 1:
        hold_time += dt;
        if (hold_time > 0.3) {
            repeat_state = 2;
            hold_time = 0.0;
            step_time = 0.0;
        }
        break;
    default:
        hold_time += dt;
        step_time += dt;
        // The wait shrinks as the hold goes on: 0.1 at first, 0.05 at a hold_time of 2.5 and 0 at
        // 5. From there each update steps, and by 2 instead of 1.
        interval = 0.1 - hold_time * 0.02;
        if (step_time > interval) {
            step_time = 0.0;
            write(clamp(read_number(input->text()) + (interval <= 0.0 ? 2 * one : one)));
        }
        break;
    }
}

void SpinBinding::update(double dt) {
    // Empty text is left alone; otherwise a field just emptied by on_key could be filled with a
    // number again before anything is typed.
    if (input->text()[0] != '\0') write(clamp(read_number(input->text())));
    const InputDeviceMouse_c* mouse = InputGetMouse();
    const InputDeviceKeyboard_c* keys = InputGetKeyboard();
    const bool left = mouse != nullptr && (mouse->GetButtons() & 1u) != 0;
    const auto held = [&](std::uint32_t key) { return keys != nullptr && keys->IsKeyDown(key); };
    if (left && any_on(plus_buttons))
        spin(true, dt);
    else if (held(kKeypadPlus))
        spin(true, dt);
    else if (left && any_on(minus_buttons))
        spin(false, dt);
    else if (held(kKeypadMinus))
        spin(false, dt);
    else
        idle();
}
