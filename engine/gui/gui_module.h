// The service object of the gui widgets: the gui_* console commands that
// describe screens (a description script runs while its gui_frame_c is the
// frame under construction), the small tables several controls share
// (message-box sizes, the styles of the resizing picture, the interface
// sounds of buttons, the critical-damage animation track) and the language
// that font creation uses.
//
// The game UI creates it through get, initialises it itself (it is on no
// module list), and deletes it at its end; the destructor shuts it down
// when it is still initialised.
//
// Description-script state is module-wide: the frame under construction
// (gui_current_frame) and the control between "gui_object_begin" and
// "gui_object_end" (gui_current_object); one script runs at a time. A type
// the factory does not make is reported once at its "gui_object_begin" and
// the commands up to its "gui_object_end" act on nothing.
#pragma once

#include "engine/qvt/kernel/module.h"
#include "engine/servlib/storage/blockpar.h"
#include "platform/font/font_memory.h"
#include "platform/font/gdi_object.h"

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

class gui_frameobject_c;

namespace servlib {
class servlang_c;
}

// Field `index` of the list split at any of the separators, lower-cased:
// "true", "yes", "on" are true, "false", "no", "off" false, anything else
// its unsigned value (0 when it is none) compared with 0.
bool gui_param_bool(const char16_t* list, std::int32_t index, const char16_t* separators);
// The same field as a number (0 when it is none).
double gui_param_float(const char16_t* list, std::int32_t index, const char16_t* separators);

// A track of (a, b) keys played at fps keys per second.
struct gui_anim_track_s {
    struct key_s {
        float a = 0.0f, b = 0.0f;
    };

    // Reads the "sequence" of the parameter file: keys "a,b"; b is scaled
    // by "scalescale" / 100; a is turned into (max a - a + "shifty") x
    // "parrotsscale". An absent or unreadable file leaves the track empty.
    void load(const char* file_name);
    // The keys interpolated at t seconds (t >= 0); false past the last key
    // or without keys.
    bool sample(double t, float& out_a, float& out_b) const;

    std::vector<key_s> keys;
    float fps = 25.0f;
};

// One style of the resizing picture: ten image names and two offsets.
struct resize_style_s {
    enum : std::int32_t {
        LEFT_TOP,
        RIGHT_TOP,
        LEFT_BOTTOM,
        RIGHT_BOTTOM,
        TOP,
        BOTTOM,
        LEFT,
        RIGHT,
        BG_TOP,
        BG,
        NAME_COUNT
    };
    std::array<std::string, NAME_COUNT> names;
    std::int32_t x_offset = 0;
    std::int32_t y_offset = 0;
};

// The five styles read from "resizeable.txt" (indexes 0 to 4).
std::array<resize_style_s, 5>& gui_resize_styles();

// The control between "gui_object_begin" and "gui_object_end", or null.
gui_frameobject_c*& gui_current_object();

// Appends the description commands of the composite controls (button with
// underlay, check button, ...) to the module's list.
class ConsoleCommand_c;
void gui_add_control_commands(std::vector<std::unique_ptr<ConsoleCommand_c>>& out);

// Links the open control at the head of the frame under construction (or
// deletes it when there is none) and closes it.
void gui_end_current_object();

// A font of the module's list: a style of a group of "fonts.cfg"; its place
// in the list is its font index (0: the base font of drawn texts).
struct gui_font_s {
    std::u16string group;
    std::u16string style;
    platform::HFONT font = nullptr;
    float height_fraction = 0.0f;
};

class gui_module_c : public Module_c {
public:
    // The singleton, made on the first call (no digit grouping).
    static gui_module_c* get();
    // The singleton when it exists, without making it.
    static gui_module_c* instance();
    // The render module: the gui makes its textures on its device.
    Module_c* const* Dependencies() override;
    ~gui_module_c() override;

    // Starts the texture registry, registers the gui_* commands, reads the
    // gui data files and updates the GUI projection.
    bool Initialize() override;
    // Removes the commands, forgets the resizing styles and stops the
    // texture registry.
    void Shutdown() override;

    // A logical font of the face (at most 31 characters), with the
    // character set of the language.
    platform::HFONT create_font(const char* face_name, std::int32_t height, bool bold, bool italic,
                                bool underline) const;

    // The sound settings of the control in the frame under construction:
    // the first top-level block of "interface_sounds.txt" whose name begins
    // the frame's name and that holds a sub-block of the control's name.
    servlib::block_par_c* find_control_sounds(const char* control_name) const;
    // "on_focus" of the control, or "".
    std::string get_focus_sound(const char* control_name) const;
    // "on_click" of the control, or "default_button_sound_push".
    std::string get_click_sound(const char* control_name) const;

    // Reads "fonts.cfg": each parameter of its block "Fonts" installs a font
    // file from memory under an alias (files named "*.f" are unscrambled
    // first), each style of its sub-blocks (groups) becomes a font record
    // "alias,height,,,bold,italic" of the alias's family ("Arial" for an
    // alias that was not installed). Loading again appends.
    void load_fonts();
    // Deletes the records' fonts and removes the memory fonts.
    void release_fonts();
    const std::vector<gui_font_s>& fonts() const { return fonts_; }
    const std::vector<platform::HFONTMEM>& font_memory_handles() const { return font_memory_handles_; }

    // The language table texts are resolved from (null: none); the module
    // only holds the pointer.
    void set_language_table(servlib::servlang_c* table) { language_table_ = table; }
    servlib::servlang_c* language_table() const { return language_table_; }
    bool has_language_table() const { return language_table_ != nullptr; }
    // A text without a comma, or with one at its start, is a label: its text
    // from the table (false when the table has none). "table,label" is built
    // by the table from both parts (true). False without a table.
    bool resolve_text(std::u16string& out_text, const std::u16string& text) const;

    char thousands_separator = 0;
    std::string language;
    servlib::block_par_c interface_sounds;
    servlib::block_par_c resize_styles_block;
    servlib::block_par_c message_box_sizes;
    gui_anim_track_s crit_damage_track;

private:
    explicit gui_module_c(char separator);

    servlib::servlang_c* language_table_ = nullptr;
    std::vector<gui_font_s> fonts_;
    // Pointer-sized handles, in installation order.
    std::vector<platform::HFONTMEM> font_memory_handles_;
};

// Plays a gui sound: the 8-bit name goes through the engine's code page to
// UTF-16 (at most 259 characters) and is played fire-and-forget. An empty or
// null name plays nothing.
void gui_play_sound(const char* name);
