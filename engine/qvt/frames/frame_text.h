// The text kinds of frame objects, all drawn with the render layer's bitmap
// fonts inside the object's rectangle: the plain text (consecutive plain
// texts of one font share one font block), the two-layer menu text (a base
// font and an overlay "menu" font), the option text a click cycles, the
// scrolling list of single-line texts with a selection, a hover highlight
// and type-ahead, and the one-line input field with a caret.
//
// Other names: `get_item_data` of the selected line is get_selected_data.
#pragma once

#include "engine/qvt/frames/frame.h"

#include <cstdint>
#include <memory>
#include <vector>

class FrameText_c : public virtual FrameObject_c {
public:
    static constexpr std::uint32_t kTextLimit = 1023;
    static constexpr std::uint32_t kFontNameLimit = 31;

    FrameText_c();

    // Keeps the first 1023 characters; null empties the text.
    virtual void set_text(const char* text);
    // Copies the text into out (1024 characters).
    void get_text(char* out) const;
    const char* text() const { return text_; }
    // Name cut at 31 characters.
    void set_font(const char* name, float kerning, float line_spacing);
    const char* font_name() const { return font_name_; }
    float kerning() const { return kerning_; }
    float line_spacing() const { return line_spacing_; }
    void set_justification(std::uint32_t flags) { justification_ = flags; }
    std::uint32_t justification() const { return justification_; }
    // The text's extent without drawing: the rectangle starts empty, or as
    // {0, 0, *width, *height} with use_box.
    void measure_text(float* width, float* height, bool use_box);

    bool wants_event(std::int32_t event) override;
    void restore_resources() override;
    std::int32_t render_group() override { return 4; }
    void begin_render(FrameObject_c* previous) override;
    void end_render_state() override;
    void update(double dt) override;

protected:
    // Every text the kinds lay out goes through here (FontDraw with the
    // object's kerning and line spacing); a test double may watch the calls.
    virtual void font_draw(float rect[4], std::uint32_t colour, const char* text, std::uint32_t flags);
    // The fade step, the blend states and the text in the object rectangle
    // with the object colour (no font opened here).
    void draw_text(double dt);
    // Opens the font without drawing setup; on failure warns naming the
    // frame being built, the object and the text.
    void check_font(const char* name) const;
    void set_shown_text(const char* text) { set_text_raw(text, kTextLimit); }
    void set_text_raw(const char* text, std::uint32_t limit);
    // The colour word drawn with.
    std::uint32_t draw_colour() const { return colour(); }

    char text_[kTextLimit + 1] = {};
    char font_name_[kFontNameLimit + 1] = {};
    std::uint32_t justification_ = 0x100;
    float kerning_ = 0.0f;
    float line_spacing_ = 0.0f;
};

class FrameMenuText_c : public virtual FrameText_c {
public:
    FrameMenuText_c();

    void set_menu_font(const char* name);
    const char* menu_font_name() const { return menu_font_name_; }
    void set_menu_colour(std::uint32_t argb) { menu_colour_ = argb; }
    std::uint32_t menu_colour() const { return menu_colour_; }

    void restore_resources() override;
    void update(double dt) override;

protected:
    // Fade step, blend states, then the base layer (unless disabled) and
    // the menu layer, each in its own font block.
    void draw_layers(double dt);

    char menu_font_name_[kFontNameLimit + 1] = {};
    std::uint32_t menu_colour_ = 0xFFFFFFFFu;
};

class FrameTextTrigger_c : public virtual FrameMenuText_c {
public:
    static constexpr std::uint32_t kStateLimit = 127;

    FrameTextTrigger_c();

    // Appends an option (127 characters); the shown text becomes the header
    // and the current option.
    void add_state(const char* text);
    void set_header(const char* text);
    const char* header() const { return header_; }
    // Clamped to the options the limit allows; negative gives 0.
    void set_state_index(std::int32_t i);
    std::int32_t get_state_index() const { return state_index_; }
    // The current option (128 characters), empty without options.
    void get_state_text(char* out) const;
    void set_state_limit(std::int32_t limit) { state_limit_ = limit; }
    std::int32_t state_count() const { return static_cast<std::int32_t>(states_.size()); }

    bool wants_event(std::int32_t event) override;
    void update(double dt) override;

private:
    struct State_s {
        char text[kStateLimit + 1];
    };
    void show_header_and_option();

    std::vector<State_s> states_;
    std::int32_t state_index_ = 0;
    char header_[kStateLimit + 1] = {};
    std::int32_t state_limit_ = -1;
};

struct TextListLine_s {
    char text[128];
    std::int32_t value;
};
static_assert(sizeof(TextListLine_s) == 132);

class FrameTextList_c : public virtual FrameMenuText_c {
public:
    static constexpr std::uint32_t kLineLimit = 127;
    enum : std::uint32_t { NO_FADES = 1, NO_SEARCH = 2, NO_KEYS = 4, NO_WHEEL = 8 };

    FrameTextList_c();
    ~FrameTextList_c() override;

    void add_line(const char* text, std::int32_t value);
    void set_line(std::int32_t index, const char* text, std::int32_t value);
    std::int32_t get_item_data(std::int32_t index) const;
    std::int32_t get_selected_data() const;
    // The selected line's text (256 characters), empty without a selection.
    void get_selected_text(char* out) const;
    std::int32_t get_selected() const { return selected_; }
    std::int32_t find_line(const char* text) const;
    void select_line(std::int32_t index, bool scroll_into_view);
    void select_by_text(const char* text);
    void clear();
    void sort_lines();
    void set_max_lines(std::int32_t n);
    std::int32_t get_line_count() const { return static_cast<std::int32_t>(lines_.size()); }
    std::int32_t get_visible_setting() const { return visible_setting_; }
    void set_visible_setting(std::int32_t n) { visible_setting_ = n; }
    std::int32_t get_top_line() const { return top_line_; }
    void set_scroll_fraction(float f);
    float get_scroll_fraction() const;
    float get_line_fraction() const;
    float get_page_fraction() const;
    void refresh();
    // True when the selected line, or else the first line, starts with the
    // candidate in any case; the latter is then selected and the candidate
    // kept as the search text.
    bool find_prefix(const char* candidate);
    // The line under the mouse, -1 when none (or nothing is visible).
    std::int32_t line_under_mouse() const;

    void set_selected_colour(std::uint32_t argb) { selected_colour_ = argb; }
    std::uint32_t selected_colour() const { return selected_colour_; }
    void set_list_flags(std::uint32_t f) { list_flags_ = f; }
    std::uint32_t list_flags() const { return list_flags_; }
    std::int32_t hover() const { return hover_; }
    std::int32_t visible_count() const { return visible_count_; }
    const char* search() const { return search_; }
    const TextListLine_s& line(std::int32_t i) const { return lines_[static_cast<std::size_t>(i)]; }
    FrameActivator_c* line_fader(std::int32_t i) const {
        return i >= 0 && i < static_cast<std::int32_t>(faders_.size()) ? faders_[static_cast<std::size_t>(i)].get()
                                                                       : nullptr;
    }
    std::int32_t fader_count() const { return static_cast<std::int32_t>(faders_.size()); }

    bool wants_event(std::int32_t event) override;
    void activate(bool on, bool uncovered) override;
    void update(double dt) override;

private:
    void rebuild_shown_text();
    void take_keys();
    void take_wheel();

    std::uint32_t selected_colour_ = 0xFFDCDCDCu;
    std::vector<TextListLine_s> lines_;
    std::vector<std::unique_ptr<FrameActivator_c>> faders_;
    std::int32_t selected_ = -1;
    std::int32_t hover_ = -1;
    std::uint32_t list_flags_ = 0;
    std::int32_t top_line_ = 0;
    std::int32_t visible_count_ = 0;
    std::int32_t visible_setting_ = 0;
    std::int32_t max_lines_ = 0;
    char search_[128] = {};
};

class FrameTextInput_c : public virtual FrameText_c {
public:
    enum : std::uint32_t { ALWAYS_ACTIVE = 1, PASSWORD = 2 };
    using CharFilter = bool (*)(char c);
    using RejectCallback = void (*)();

    FrameTextInput_c();

    // Up to 1023 characters (null empties); the caret goes to the end.
    void set_text(const char* text) override;
    void set_char_filter(CharFilter filter) { char_filter_ = filter; }
    void set_reject_callback(RejectCallback callback) { reject_callback_ = callback; }
    void set_focus() { focused_ = true; }
    bool focused() const { return focused_; }
    void insert_char(char c);
    // The clipboard's text up to its first line break, character by
    // character through insert_char.
    void paste();

    void set_max_chars(std::int32_t n) { max_chars_ = n; }
    std::int32_t max_chars() const { return max_chars_; }
    void set_input_flags(std::uint32_t f) { input_flags_ = f; }
    std::uint32_t input_flags() const { return input_flags_; }
    void set_cursor_colour(std::uint32_t argb) { cursor_colour_ = argb; }
    std::uint32_t cursor_colour() const { return cursor_colour_; }
    std::int32_t caret() const { return caret_; }
    float scroll_x() const { return scroll_x_; }
    bool layout_dirty() const { return layout_dirty_; }
    bool caret_visible() const { return caret_visible_; }
    // The caret rectangle of the last draw {left, top, right, bottom}.
    void caret_rect(float out[4]) const;

    // The editing step each draw begins with: the keyboard's repeated key
    // events and typed text, when the field is enabled and on.
    void edit();

    bool wants_event(std::int32_t event) override;
    void on_mouse_event(std::int32_t event) override;
    bool on_char(std::uint32_t key) override;
    void begin_render(FrameObject_c* previous) override;
    void end_render_state() override {}
    void restore_resources() override;
    bool is_on() const override;
    void reset_off() override;
    void update(double dt) override;

private:
    void clamp_caret();
    float layout_scroll(bool codes);
    // From the font's marked rectangle of the last line laid out.
    void marked_caret(float out[4]) const;

    double blink_timer_ = 0.0;
    bool caret_visible_ = true;
    std::int32_t max_chars_ = 128;
    std::int32_t caret_ = 0;
    std::uint32_t input_flags_ = 0;
    float scroll_x_ = 0.0f;
    bool layout_dirty_ = true;
    bool focused_ = false;
    std::uint32_t cursor_colour_ = 0x88AAAAAAu;
    CharFilter char_filter_ = nullptr;
    RejectCallback reject_callback_ = nullptr;
    float caret_rect_[4] = {};
};
