// Frame objects of one frame tied together into one control, without owning
// them: ListScrollBinding keeps a text list, the slider used as its scroll
// bar and up and down buttons in step; SpinBinding makes a text input a
// whole-number field with decrease and increase buttons, the keypad's plus
// and minus keys and auto-repeat that speeds up while held. The owning
// screen finds the objects, forwards its tick, click names and key codes,
// and reads the value back.
#pragma once

#include <cstdint>

class FrameObject_c;
class FrameSlider_c;
class FrameTextList_c;
class FrameTextInput_c;

class ListScrollBinding {
public:
    void set_targets(FrameSlider_c* slider, FrameTextList_c* list);
    void set_up_buttons(FrameObject_c* a, FrameObject_c* b, FrameObject_c* c);
    void set_down_buttons(FrameObject_c* a, FrameObject_c* b, FrameObject_c* c);

    // The slider moved by a line or page step of the list, clamped.
    void line_up();
    void line_down();
    void page_up();
    void page_down();
    // Slider and list back to the top.
    void reset();
    // True when the name is one of the buttons'; the first click of an
    // update scrolls one line, later ones in the same update do not.
    bool on_click(const char* name);
    // Once per tick: hides the bar and buttons while everything fits, and
    // moves the slider after the list or the list after the slider (the
    // list wins when both moved).
    void update();

    FrameObject_c* up_buttons[3] = {};
    FrameObject_c* down_buttons[3] = {};
    FrameSlider_c* slider = nullptr;
    FrameTextList_c* list = nullptr;
    float last_value = 0.0f;
    float last_fraction = 0.0f;
    bool clicked = false;

private:
    void step(float delta);
};

class SpinBinding {
public:
    // Keyboard codes the binding reads.
    static constexpr std::uint32_t kKeypadPlus = 78;
    static constexpr std::uint32_t kKeypadMinus = 74;

    void set_input(FrameTextInput_c* field) { input = field; }
    void set_minus_buttons(FrameObject_c* a, FrameObject_c* b, FrameObject_c* c);
    void set_plus_buttons(FrameObject_c* a, FrameObject_c* b, FrameObject_c* c);
    // Stores the limits and rewrites the text as its clamped number.
    void set_limits(std::int32_t min_value, std::int32_t max_value);
    // The text becomes n, unclamped.
    void set_value(std::int32_t n);
    // The text's number (0 for no number), clamped.
    std::int32_t get_value() const;
    std::int32_t get_minimum() const { return minimum; }
    std::int32_t get_maximum() const { return maximum; }
    // Off hides and disables the buttons and the field.
    void set_enabled(bool on);
    // The next digit key replaces the whole text.
    void arm_clear() { clear_armed = true; }
    void on_key(std::uint32_t key);
    void update(double dt);

    // The text's leading number: optional sign and digits, 0 without any.
    static std::int32_t read_number(const char* text);

    FrameObject_c* minus_buttons[3] = {};
    FrameObject_c* plus_buttons[3] = {};
    FrameTextInput_c* input = nullptr;
    bool clear_armed = false;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    bool direction = false;
    std::int32_t repeat_state = 0;
    double hold_time = 0.0;
    double step_time = 0.0;
    double interval = 0.0;

private:
    std::int32_t clamp(std::int32_t n) const;
    void write(std::int32_t n);
    void spin(bool increase, double dt);
    void idle();
};
