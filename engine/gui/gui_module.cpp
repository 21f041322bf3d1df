/*
 * Runs the gui's shared services: the console commands that describe a frame's controls, the data
 * files for styles, sounds and box sizes, the fonts, and text and animation lookups. The commands
 * work on one control at a time through gui_current_object: a begin command makes it, others
 * change it, and an end command hands it to the current frame. Initialize starts the texture
 * manager, registers the commands and reads the files; Shutdown takes these down, while fonts have
 * their own load_fonts and release_fonts. Small helpers convert text and read fields out of
 * separated lists for the rest of the code.
 */
#include "engine/gui/gui_module.h"

#include "engine/qvt/render/render_module.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_file.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_text.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/servlang.h"
#include "engine/sound/sound_manager.h"
#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

namespace gui_module_impl {

// Returned by reference so that get can fill the pointer and the destructor can null it.
gui_module_c*& singleton() {
    static gui_module_c* module = nullptr;
    return module;
}

// A data file read into the block; an absent file leaves it cleared.
void read_block(const char* file_name, servlib::block_par_c& block) {
    // Cleared before the open, so a block that is read again never mixes old and new entries. The
    // buffer is parsed while the file is still open and the file is closed afterwards.
    block.clear();
    File_c* file = FileOpenByName(file_name);
    if (file == nullptr) return;
    if (file->GetData() != nullptr) block.load_from_buffer(file->GetData(), file->GetSize(), false);
    FileClose(file);
}

// Reserves two bytes for each character and one more, then shortens the string to the count the
// conversion returns. Null gives an empty string.
std::string narrow(const char16_t* text) {
    std::string out;
    if (text == nullptr) return out;
    const std::size_t n = std::char_traits<char16_t>::length(text);
    out.resize(n * 2 + 1);
    out.resize(zv::wideToAnsi(text, out.data(), static_cast<std::uint32_t>(out.size())));
    return out;
}

// The result holds at most limit characters; the string is made that long first and then cut to
// the converted count.
std::u16string widen(const char* text, std::uint32_t limit = 4096) {
    std::u16string out(limit, u'\0');
    out.resize(zv::ansiToWide(text, out.data(), limit));
    return out;
}

// A signed decimal integer ("-12"); any other text is 0. (The data files'
// general notation would read a bare "abc" as hexadecimal; an offset of
// letters is a fault of the file, not a number.)
std::int32_t decimal_or_zero(const char16_t* text) {
    // An empty text, a lone "-" and a text with any other character, even a leading "+" or a
    // space, give 0.
    if (text == nullptr) return 0;
    const bool negative = text[0] == u'-';
    const char16_t* p = text + (negative ? 1 : 0);
    if (*p == u'\0') return 0;
    std::int64_t v = 0;
    for (; *p != u'\0'; ++p) {
        if (*p < u'0' || *p > u'9') return 0;
        // Capped at 2^31 on each digit, so v cannot overflow however long the text is.
        // "3000000000" ends at the cap and is clamped to 2147483647, and with a minus sign it
        // gives -2147483648.
        v = std::min<std::int64_t>(v * 10 + (*p - u'0'), std::int64_t{1} << 31);
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(negative ? -v : v, INT32_MIN, INT32_MAX));
}

// Fills the styles from the first five sub-blocks of "resizeable.txt".
void fill_resize_styles(const servlib::block_par_c& block) {
    // A style's number is the position of its sub-block, the same index the message box uses on
    // resize_styles_block. The table is reset first, so a file with fewer than five blocks leaves
    // the rest at their defaults, and an unreadable block keeps its place instead of moving the
    // later ones up.
    auto& styles = gui_resize_styles();
    styles = {};
    struct slot_s {
        const char16_t* key;
        std::int32_t slot;
    };
    static constexpr slot_s kSlots[] = {
        {u"left_top", resize_style_s::LEFT_TOP},   {u"right_top", resize_style_s::RIGHT_TOP},
        {u"right_bottom", resize_style_s::RIGHT_BOTTOM}, {u"left_bottom", resize_style_s::LEFT_BOTTOM},
        {u"top", resize_style_s::TOP},             {u"bottom", resize_style_s::BOTTOM},
        {u"left", resize_style_s::LEFT},           {u"right", resize_style_s::RIGHT},
        {u"bg", resize_style_s::BG},               {u"bg_top", resize_style_s::BG_TOP},
    };
    const std::uint32_t count = std::min<std::uint32_t>(block.block_count(), 5);
    for (std::uint32_t i = 0; i < count; ++i) {
        const servlib::block_par_c* style = block.get_block_at(i);
        if (style == nullptr) continue;
        resize_style_s& out = styles[i];
        // A missing name stays empty; a missing or non-numeric offset is 0.
        for (const slot_s& s : kSlots)
            if (const servlib::bp_str_t* v = style->get_par(s.key))
                out.names[static_cast<std::size_t>(s.slot)] = narrow(v->c_str()).substr(0, 255);
        for (auto [key, field] : {std::pair{u"x_offset", &out.x_offset}, std::pair{u"y_offset", &out.y_offset}}) {
            const servlib::bp_str_t* v = style->get_par(key);
            *field = v != nullptr ? decimal_or_zero(v->c_str()) : 0;
        }
    }
}

// ---- the description commands ------------------------------------------------------------

template <class T>
T* current_as() {
    // Null both when no control is open and when the open one is of another type, so a command
    // meant for another kind of control does nothing.
    return dynamic_cast<T*>(gui_current_object());
}

// The base constructor takes just the name and the argument signature, so the help text is stored
// separately here.
class gui_command_c : public ConsoleCommand_c {
public:
    gui_command_c(const char* name, const char* signature, const char* help) : ConsoleCommand_c(name, signature) {
        description_ = help;
    }
};

}  // namespace gui_module_impl

// Closes the open control, if there is one. The current pointer is nulled before the control is
// handed on, so no later command can reach it. Without a current frame nobody would own the
// control, and it is deleted; otherwise it goes to the frame.
void gui_end_current_object() {
    gui_frameobject_c* cur = gui_current_object();
    if (cur == nullptr) return;
    gui_current_object() = nullptr;
    gui_frame_c* frame = gui_current_frame();
    if (frame == nullptr) {
        delete cur;
        return;
    }
    frame->add_object(cur, false);
    // Passes the control's own alpha through its setter once it is in the frame; cur is still used
    // here, so this must stay on the path where it was not deleted.
    cur->set_alpha(cur->alpha());
}

namespace gui_module_impl {

// Execute sets the virtual resolution and makes no frame itself. A 0 for either side keeps the
// resolution as it is.
class ConCmd_gui_begin_c final : public gui_command_c {
public:
    ConCmd_gui_begin_c()
        : gui_command_c("gui_begin", "nn", "[frame resolution width][frame resolution height]// creates a new frame") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        const std::int32_t width = args.GetInt(0), height = args.GetInt(1);
        if (width != 0 && height != 0) gui_set_virtual_resolution(width, height);
    }
};

// The open control has to be closed while the frame is still current; with the two lines swapped,
// gui_end_current_object would find no frame and delete it.
class ConCmd_gui_end_c final : public gui_command_c {
public:
    ConCmd_gui_end_c() : gui_command_c("gui_end", "", "// adds frame to a list of frames") {}
    void Execute(const ConsoleArgs_c&, bool&) override {
        gui_end_current_object();
        gui_current_frame() = nullptr;
    }
};

// Makes the control that the following commands work on. If the type is unknown, the current
// object stays null, as the closing call left it, and those commands skip themselves until the
// next begin.
class ConCmd_gui_object_begin_c final : public gui_command_c {
public:
    ConCmd_gui_object_begin_c() : gui_command_c("gui_object_begin", "s", "[object_type] // creates new object") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_end_current_object();  // a begin closes a control left open
        char type[256] = {};
        const char* text = args.GetString(0);
        if (text == nullptr) text = "";
        // A name too long to hold names no type: it stays empty, and the
        // factory refuses it as unknown.
        if (const std::size_t length = std::strlen(text); length < sizeof type) std::memcpy(type, text, length + 1);
        FrameObject_c* made = gui_object_factory()(type);
        // The factory returns the general frame object type, so the cast picks out gui controls;
        // it is null as well when the factory made nothing, and deleting null is harmless.
        auto* control = dynamic_cast<gui_frameobject_c*>(made);
        if (control == nullptr) {
            delete made;  // the factory made something that is no gui control
            ZV_LOG(zv::LOG_WARNING, u"QXE", u"ConCmd_gui_object_begin_c::Execute",
                   u"gui object type '" << zv::Ansi{text} << u"' is unknown; its commands are skipped");
            return;
        }
        gui_current_object() = control;
        control->set_owner_frame(gui_current_frame());
    }
};

class ConCmd_gui_object_end_c final : public gui_command_c {
public:
    ConCmd_gui_object_end_c() : gui_command_c("gui_object_end", "", "// adds object to a frame") {}
    void Execute(const ConsoleArgs_c&, bool&) override { gui_end_current_object(); }
};

// A nonzero argument sets the flag; 0 leaves it alone and does not clear it.
class ConCmd_gui_object_frigid_c final : public gui_command_c {
public:
    ConCmd_gui_object_frigid_c() : gui_command_c("gui_object_frigid", "n", "[frigid] // assigns frigid flag") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        if (gui_frameobject_c* cur = gui_current_object(); cur != nullptr && args.GetInt(0) != 0)
            cur->gui_flags |= GUI_FRIGID;
    }
};

// As with the frigid flag, a nonzero argument hides the control and 0 does not show it again.
class ConCmd_gui_object_hidden_c final : public gui_command_c {
public:
    ConCmd_gui_object_hidden_c() : gui_command_c("gui_object_hidden", "n", "[hidden] // assigns hidden flag") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        if (gui_frameobject_c* cur = gui_current_object(); cur != nullptr && args.GetInt(0) != 0) cur->hide();
    }
};

class ConCmd_gui_object_picture_c final : public gui_command_c {
public:
    ConCmd_gui_object_picture_c() : gui_command_c("gui_object_picture", "s", "[name] // sets object picture name") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_picture_c* p = current_as<gui_picture_c>();
        if (p == nullptr) return;
        const char* name = args.GetString(0);
        // A picture given this file name is also marked with GUI_TAG_PICTURE; the texture is set
        // either way, and a later name does not take the mark off.
        if (std::strcmp(name, "unknown_picture.png") == 0) p->gui_flags |= GUI_TAG_PICTURE;
        p->SetTextureByName(name, true, true);
    }
};

class ConCmd_gui_object_picture_cloud_r_c final : public gui_command_c {
public:
    ConCmd_gui_object_picture_cloud_r_c()
        : gui_command_c("gui_object_picture_cloud_r", "n", "if cloud - defines its radius") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_picture_c* p = current_as<gui_picture_c>();
        if (p == nullptr) return;
        // The cloud flag is set for whatever radius is given, 0 included.
        p->set_cloud_radius(args.GetInt(0));
        p->picture_flags |= GUI_PICTURE_CLOUD;
    }
};

class ConCmd_gui_object_picture_angle_c final : public gui_command_c {
public:
    ConCmd_gui_object_picture_angle_c()
        : gui_command_c("gui_object_picture_angle", "nn", "defines picture rotation angle") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_picture_c* p = current_as<gui_picture_c>();
        if (p == nullptr) return;
        p->set_angle(args.GetFloat(0));
        // The flag is written both ways, so the last command decides and a repeated one can turn
        // fitting off.
        if (args.GetInt(1) != 0)
            p->picture_flags |= GUI_PICTURE_FIT;
        else
            p->picture_flags &= ~GUI_PICTURE_FIT;
    }
};

class ConCmd_gui_object_picture_bottom_care_c final : public gui_command_c {
public:
    ConCmd_gui_object_picture_bottom_care_c() : gui_command_c("gui_object_picture_bottom_care", "", "") {}
    void Execute(const ConsoleArgs_c&, bool&) override {
        if (gui_picture_c* p = current_as<gui_picture_c>()) p->picture_flags |= GUI_PICTURE_BOTTOM_CARE;
    }
};

// The arguments are two corners, turned into a corner and a size: "10 20 110 60" gives x 10, y 20,
// w 100 and h 40. Nothing is reordered, so a second corner left of or above the first gives a
// negative size.
class ConCmd_gui_object_position_c final : public gui_command_c {
public:
    ConCmd_gui_object_position_c()
        : gui_command_c("gui_object_position", "nnnn", "[x0] [y0] [x1] [y1] [z] // assign position") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_frameobject_c* cur = gui_current_object();
        if (cur == nullptr) return;
        cur->x = args.GetFloat(0);
        cur->y = args.GetFloat(1);
        cur->w = args.GetFloat(2) - args.GetFloat(0);
        cur->h = args.GetFloat(3) - args.GetFloat(1);
        // A button's four pictures and labels have rectangles of their own, so each gets the
        // button's. The qualified call uses the base class version of set_position even where a
        // part overrides it.
        if (auto* b = dynamic_cast<gui_button_c*>(cur))
            for (std::int32_t s = 0; s < 4; ++s) {
                b->picture(s).FrameObject_c::set_position(cur->x, cur->y);
                b->picture(s).set_size(cur->w, cur->h);
                b->label(s).FrameObject_c::set_position(cur->x, cur->y);
                b->label(s).set_size(cur->w, cur->h);
            }
    }
};

// For a button this must run before its focused and pressed commands, because they look up their
// sounds by the button's name.
class ConCmd_gui_object_name_c final : public gui_command_c {
public:
    ConCmd_gui_object_name_c() : gui_command_c("gui_object_name", "s", "[name] // assigns name to frame object") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_frameobject_c* cur = gui_current_object();
        if (cur == nullptr) return;
        cur->set_name(args.GetString(0));  // cut to 31 characters
        if (auto* b = dynamic_cast<gui_button_c*>(cur))
            for (std::int32_t s = 0; s < 4; ++s) {
                // Copied from the control rather than from the argument, so the parts carry the
                // same shortened name.
                b->picture(s).set_name(cur->name());
                b->label(s).set_name(cur->name());
            }
    }
};

// Text justification and fonts are the texts' own now: accepted and ignored.
class ConCmd_gui_object_text_just_c final : public gui_command_c {
public:
    ConCmd_gui_object_text_just_c()
        : gui_command_c("gui_object_text_just", "n", "// sets current object text justification params") {}
    void Execute(const ConsoleArgs_c&, bool&) override {}
};

class ConCmd_gui_object_font_c final : public gui_command_c {
public:
    ConCmd_gui_object_font_c()
        : gui_command_c("gui_object_font", "snnnn",
                        "[fontname] [height] [weight] [kerning] [linespacing] // sets font") {}
    void Execute(const ConsoleArgs_c&, bool&) override {}
};

// The margins come from arguments 2 to 5 and the label from argument 1; the file in argument 0 is
// accepted but not read.
class ConCmd_gui_object_text_c final : public gui_command_c {
public:
    ConCmd_gui_object_text_c()
        : gui_command_c("gui_object_text", "ssnnnn", "[file] [label] [lf] [rf] [tf] [bf]// sets current object text") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_text_c* t = current_as<gui_text_c>();
        if (t == nullptr) return;
        t->set_margins(args.GetFloat(2), args.GetFloat(3), args.GetFloat(4), args.GetFloat(5));
        t->set_label(widen(args.GetString(1)));
    }
};

// Both strings are stored through set_texts, and the label is also widened and set as the hint.
class ConCmd_gui_object_hint_c final : public gui_command_c {
public:
    ConCmd_gui_object_hint_c() : gui_command_c("gui_object_hint", "ss", "hint_file hint_label") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_frameobject_c* cur = gui_current_object();
        if (cur == nullptr) return;
        cur->set_texts(args.GetString(0), args.GetString(1));
        cur->set_hint(widen(args.GetString(1)).c_str());
    }
};

// "gui_object_button_normal" and its three siblings: the state's picture,
// angle and fit, and the focus or click sound of the control's settings.
class ConCmd_gui_object_button_state_c final : public gui_command_c {
public:
    // One class serves the four commands; the state is fixed when the command is made and selects
    // the picture and label that Execute changes. Arguments 1 and 5 to 8 are accepted but not
    // read.
    ConCmd_gui_object_button_state_c(const char* name, std::int32_t state)
        : gui_command_c(name, "sssnnnnnn",
                        "[picture_name] [file] [label] [rot_angle] [fit_in_rect] [lf] [rf] [tf] [bf]"),
          state_(state) {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_button_c* b = current_as<gui_button_c>();
        if (b == nullptr) return;
        gui_picture_c& p = b->picture(state_);
        p.SetTextureByName(args.GetString(0), true, false);
        p.set_angle(args.GetFloat(3));
        if (args.GetInt(4) != 0)
            p.picture_flags |= GUI_PICTURE_FIT;
        else
            p.picture_flags &= ~GUI_PICTURE_FIT;
        gui_text_c& label = b->label(state_);
        label.set_label(widen(args.GetString(2)));
        // Only the focused and pressed commands set a sound, focus and click respectively. Without
        // a module the button's sounds stay as they are.
        if (gui_module_c* module = gui_module_c::instance()) {
            if (state_ == gui_button_c::STATE_FOCUSED)
                b->set_sound(gui_button_c::SOUND_FOCUS, module->get_focus_sound(b->name()).c_str());
            else if (state_ == gui_button_c::STATE_PRESSED)
                b->set_sound(gui_button_c::SOUND_CLICK, module->get_click_sound(b->name()).c_str());
        }
        // The pressed state passes 1 on both axes when its label is centred, the other states 0.
        const float d = state_ == gui_button_c::STATE_PRESSED ? 1.0f : 0.0f;
        gui_center_button_label(*b, label, d, d);
    }

private:
    std::int32_t state_;
};

// Makes the commands in their registration order.
std::vector<std::unique_ptr<ConsoleCommand_c>> make_commands() {
    // The commands stay owned by the returned vector until Initialize registers them. The state
    // numbers 0 to 3 given below are used as indexes into the button's pictures and labels.
    std::vector<std::unique_ptr<ConsoleCommand_c>> out;
    out.push_back(std::make_unique<ConCmd_gui_begin_c>());
    out.push_back(std::make_unique<ConCmd_gui_end_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_begin_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_end_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_frigid_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_hidden_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_picture_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_picture_cloud_r_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_picture_angle_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_picture_bottom_care_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_position_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_name_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_text_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_text_just_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_font_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_button_state_c>("gui_object_button_normal", 0));
    out.push_back(std::make_unique<ConCmd_gui_object_button_state_c>("gui_object_button_focused", 1));
    out.push_back(std::make_unique<ConCmd_gui_object_button_state_c>("gui_object_button_pressed", 2));
    out.push_back(std::make_unique<ConCmd_gui_object_button_state_c>("gui_object_button_disabled", 3));
    out.push_back(std::make_unique<ConCmd_gui_object_hint_c>());
    gui_add_control_commands(out);
    gui_add_slider_commands(out);
    // Registered (and listed by the console's help) in this order.
    static const char* const kOrder[] = {
        "gui_begin", "gui_end", "gui_object_begin", "gui_object_end", "gui_object_frigid", "gui_object_hidden",
        "gui_object_picture", "gui_object_picture_cloud_r", "gui_object_picture_angle",
        "gui_object_picture_bottom_care", "gui_object_position", "gui_object_name", "gui_object_text",
        "gui_object_text_just", "gui_object_font", "gui_object_multitext", "gui_object_button_normal",
        "gui_object_button_focused", "gui_object_button_pressed", "gui_object_button_disabled",
        "gui_object_slider_background", "gui_object_slider_button", "gui_object_mpic", "gui_object_rpic",
        "gui_object_hint", "gui_object_button_gt_normal", "gui_object_button_gt_focused",
        "gui_object_button_gt_pressed", "gui_object_button_gt_disabled", "gui_object_button_gt_podlozhka",
        "gui_object_button_gt_unknown", "gui_object_button_checked_normal", "gui_object_button_checked_focused",
        "gui_object_button_checked_pressed", "gui_object_button_checked_disabled",
        "gui_object_button_unchecked_normal", "gui_object_button_unchecked_focused",
        "gui_object_button_unchecked_pressed", "gui_object_button_unchecked_disabled", "gui_object_combobox"};
    // A command's rank is its position in kOrder, 0 for "gui_begin"; a name that is not listed
    // gets the list's length and so sorts behind the listed ones.
    auto rank = [](const std::unique_ptr<ConsoleCommand_c>& c) {
        const auto* at = std::find_if(std::begin(kOrder), std::end(kOrder),
                                      [&](const char* n) { return std::strcmp(n, c->GetName()) == 0; });
        return at - std::begin(kOrder);
    };
    // The sort is stable, so unlisted commands, which share one rank, keep the order in which they
    // were added.
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    return out;
}


// The names the module registered, for Shutdown.
std::vector<std::string>& registered_names() {
    // Holds just the names this module registered itself, so Shutdown does not remove a command of
    // the same name that belongs to someone else.
    static std::vector<std::string> names;
    return names;
}

}  // namespace gui_module_impl

// One table shared by the gui code: fill_resize_styles writes it and Shutdown resets it.
std::array<resize_style_s, 5>& gui_resize_styles() {
    static std::array<resize_style_s, 5> styles;
    return styles;
}

// The control being described, or null between controls. It is a reference so that the begin and
// end commands can assign it.
gui_frameobject_c*& gui_current_object() {
    static gui_frameobject_c* object = nullptr;
    return object;
}

// ---- the track ---------------------------------------------------------------------------

namespace gui_module_impl {

// A field of "a,b": '-' negates the number after it; not a number is 0.
float track_field(const std::u16string& field) {
    // The parser reads unsigned numbers, so the sign is taken off first and put back afterwards:
    // "-1.5" is parsed as 1.5 and returned as -1.5.
    const bool negative = !field.empty() && field[0] == u'-';
    double value = 0.0;
    if (!servlib::parse_unsigned_decimal_w(field.c_str() + (negative ? 1 : 0), value)) value = 0.0;
    return static_cast<float>(negative ? -value : value);
}

}  // namespace gui_module_impl

// Old keys are dropped before the file is read, so a missing file leaves an empty track, for which
// sample returns false. In that case fps keeps its former value.
void gui_anim_track_s::load(const char* file_name) {
    using namespace gui_module_impl;
    keys.clear();
    keys.shrink_to_fit();
    servlib::block_par_c block;
    read_block(file_name, block);
    if (block.entry_count() == 0) return;
    auto number = [&](const char16_t* key, float fallback) {
        const servlib::bp_str_t* v = block.get_par(key);
        return v != nullptr ? v->to_float() : fallback;
    };
    fps = number(u"animfps", 25.0f);
    const float scale_a = number(u"parrotsscale", 1.0f);
    const float scale_b = number(u"scalescale", 1.0f);
    const float shift = number(u"shifty", 0.0f);
    const servlib::block_par_c* sequence = block.get_block(u"sequence");
    if (sequence == nullptr) return;
    // Starts at the lowest float, not at 0, so the maximum is right even when the values are all
    // negative.
    float max_a = std::numeric_limits<float>::lowest();
    for (servlib::block_par_entry_c* e = sequence->first_entry(); e != nullptr; e = e->next()) {
        if (e->kind() != servlib::bp_kind_par) continue;
        const std::u16string value(e->value()->c_str(), e->value()->length());
        const std::size_t comma = value.find(u',');
        const float a = track_field(value.substr(0, comma));
        // Takes the text between the first and second comma. If there is no second comma, the
        // computed length is still huge and substr runs to the end; a third field is ignored.
        float b = comma == std::u16string::npos ? 0.0f : track_field(value.substr(comma + 1, value.find(u',', comma + 1) - comma - 1));
        // The second value is a percentage: 150 with a scale of 1 becomes 1.5.
        b = b * scale_b / 100.0f;
        max_a = std::max(max_a, a);
        if (keys.size() + 1 >= keys.capacity()) keys.reserve(std::max<std::size_t>(1024, keys.capacity() * 2));
        keys.push_back({a, b});
    }
    // Needs the maximum of the whole sequence, hence the second pass. It turns the first value
    // around: 10 and 40 become 30 and 0 with no shift and a scale of 1, so the largest input ends
    // at the shift alone.
    for (key_s& k : keys) k.a = (max_a - k.a + shift) * scale_a;
}

// Interpolates linearly between the two keys around the time. At 25 keys a second, t = 0.5 gives p
// = 12.5, the mean of keys 12 and 13. Before the start, past the end or with no keys it returns
// false and leaves the outputs untouched.
bool gui_anim_track_s::sample(double t, float& out_a, float& out_b) const {
    const auto count = static_cast<std::int64_t>(keys.size());
    if (count < 1) return false;
    const float p = static_cast<float>(fps * t);
    // Must come before the cast to an integer: a NaN would pass both range tests below, and
    // converting it is undefined.
    if (!std::isfinite(p)) return false;
    const double fi = std::floor(p);
    if (fi < 0.0 || fi >= static_cast<double>(count)) return false;
    const auto i = static_cast<std::int64_t>(fi);
    const float f = p - static_cast<float>(i);
    // The last key has no successor and is blended with itself, so its value holds for its full
    // interval.
    const std::int64_t j = i + 1 <= count - 1 ? i + 1 : count - 1;
    const key_s& ki = keys[static_cast<std::size_t>(i)];
    const key_s& kj = keys[static_cast<std::size_t>(j)];
    out_a = kj.a * f + ki.a * (1.0f - f);
    out_b = kj.b * f + ki.b * (1.0f - f);
    return true;
}

// ---- the module --------------------------------------------------------------------------

gui_module_c::gui_module_c(char separator) : Module_c("gui_module_c"), thousands_separator(separator) {}

// Makes the module on the first call, with 0 as the separator. instance only looks, and returns
// null until a module has been made.
gui_module_c* gui_module_c::get() {
    gui_module_c*& m = gui_module_impl::singleton();
    if (m == nullptr) m = new gui_module_c(0);
    return m;
}

gui_module_c* gui_module_c::instance() { return gui_module_impl::singleton(); }

// Fonts are released here because Shutdown does not touch them. The shared pointer is nulled only
// if it refers to this object, so destroying another instance does not detach the one in use.
gui_module_c::~gui_module_c() {
    release_fonts();
    if (IsInitialized()) Shutdown();
    if (gui_module_impl::singleton() == this) gui_module_impl::singleton() = nullptr;
}

// The list ends with a null entry and is static, because the caller receives a pointer to it that
// must outlive the call.
Module_c* const* gui_module_c::Dependencies() {
    static Module_c* list[2];
    list[0] = ModuleRender_c::Instance();
    list[1] = nullptr;
    return list;
}

bool gui_module_c::Initialize() {
    using namespace gui_module_impl;
    const double start = TimerGetSeconds();
    gui_texture_manager_c::start(false);
    registered_names().clear();
    for (std::unique_ptr<ConsoleCommand_c>& c : make_commands()) {
        // The name is copied before release() gives the command away, since c is null after that.
        // A command skipped by the test below stays in the vector and is freed with it.
        const std::string name = c->GetName();
        if (ConsoleFindCommand(name.c_str()) != nullptr) continue;  // someone else's command of that name stays
        ConsoleCommand_c::Register(c.release(), false);
        registered_names().push_back(name);
    }
    read_block("mb_sizes.txt", message_box_sizes);
    read_block("resizeable.txt", resize_styles_block);
    // Must follow the read of resizeable.txt: it converts that block into the style table.
    fill_resize_styles(resize_styles_block);
    read_block("interface_sounds.txt", interface_sounds);
    crit_damage_track.load("ffo_crit_dmg_anim.txt");
    gui_update_projection();
    if (zv::isLogEnabled(zv::LOG_REPORT, u"QXE")) {
        // The integer part, then six decimals when there is a fraction.
        const double elapsed = TimerGetSeconds() - start;
        char seconds[64];
        // A whole number of seconds prints without decimals, so 2 gives "2" and 0.25 gives
        // "0.250000".
        if (elapsed == std::floor(elapsed))
            std::snprintf(seconds, sizeof seconds, "%.0f", elapsed);
        else
            std::snprintf(seconds, sizeof seconds, "%.6f", elapsed);
        ZV_LOG(zv::LOG_REPORT, u"QXE", u"gui_module_c::Initialize",
               u"[gui_module] has been initialized in " << zv::Ansi{seconds});
    }
    return Module_c::Initialize();
}

void gui_module_c::Shutdown() {
    // A program may stop the gui before the device its textures live on;
    // the module pass that follows finds it stopped.
    if (!IsInitialized()) return;
    // The commands go first, so none can run once the data and the texture manager are gone.
    for (const std::string& name : gui_module_impl::registered_names()) ConsoleCommand_c::Unregister(name.c_str());
    gui_module_impl::registered_names().clear();
    // The styles were read from this module's data: a module made again
    // reads its own instead of finding these.
    gui_resize_styles() = {};
    // The blocks' texts live in the library's heaps, which a program's end
    // takes down: the module (made once per process) keeps none of them.
    interface_sounds.clear();
    resize_styles_block.clear();
    message_box_sizes.clear();
    gui_texture_manager_c::stop();
    Module_c::Shutdown();
}

// Fills a LOGFONTA from zero and asks Windows for a font. The caller owns the handle and must pass
// it to DeleteObject, as release_fonts does for the fonts of load_fonts. A null face name leaves
// the field empty.
platform::HFONT gui_module_c::create_font(const char* face_name, std::int32_t height, bool bold, bool italic,
                                          bool underline) const {
    platform::LOGFONTA font{};
    font.lfHeight = height;
    font.lfWeight = bold ? 700 : 400;
    font.lfItalic = italic ? 1 : 0;
    font.lfUnderline = underline ? 1 : 0;
    // The character set follows language, compared exactly, so a code that is not listed falls to
    // the last branch.
    if (language == "ger" || language == "fra")
        font.lfCharSet = 255;
    else if (language == "pol")
        font.lfCharSet = 238;
    else if (language == "rus")
        font.lfCharSet = 204;
    else
        font.lfCharSet = 1;
    font.lfOutPrecision = 4;
    font.lfClipPrecision = 2;
    font.lfQuality = 5;
    // The face-name field holds 31 characters and its terminator.
    if (face_name != nullptr) std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", face_name);
    return platform::CreateFontIndirectA(&font);
}

// A block matches when its name begins the current frame's name, so "menu" serves a frame called
// "menu_main". The first matching block that also has an entry for the control wins; one without
// it is passed over. The result points into interface_sounds and is valid until that block is
// cleared.
servlib::block_par_c* gui_module_c::find_control_sounds(const char* control_name) const {
    gui_frame_c* frame = gui_current_frame();
    if (frame == nullptr || control_name == nullptr) return nullptr;
    const std::string frame_name = frame->name();
    const std::u16string control = gui_module_impl::widen(control_name);
    for (std::uint32_t i = 0; i < interface_sounds.block_count(); ++i) {
        const servlib::bp_str_t* block_name = interface_sounds.get_block_name(i);
        if (block_name == nullptr) continue;
        const std::string prefix = gui_module_impl::narrow(block_name->c_str());
        // A frame name shorter than the prefix compares unequal, so it needs no length test.
        if (frame_name.compare(0, prefix.size(), prefix) != 0) continue;
        if (servlib::block_par_c* found = interface_sounds.get_block_at(i)->get_block(control.c_str())) return found;
    }
    return nullptr;
}

// No entry gives an empty name, which gui_play_sound ignores, so a control without settings is
// silent on focus.
std::string gui_module_c::get_focus_sound(const char* control_name) const {
    if (const servlib::block_par_c* b = find_control_sounds(control_name))
        if (const servlib::bp_str_t* v = b->get_par(u"on_focus")) return gui_module_impl::narrow(v->c_str());
    return "";
}

// Unlike focus, a click without an entry falls back to a default sound, also when there is no
// current frame.
std::string gui_module_c::get_click_sound(const char* control_name) const {
    if (const servlib::block_par_c* b = find_control_sounds(control_name))
        if (const servlib::bp_str_t* v = b->get_par(u"on_click")) return gui_module_impl::narrow(v->c_str());
    return "default_button_sound_push";
}

// Null and empty names return at once, so callers can pass on a lookup's result unchecked.
void gui_play_sound(const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    char16_t wide[260];
    zv::ansiToWide(name, wide, 260, u'\xA125');
    qx::playSound(wide, true);
}

// Text with a comma after its first character names a table and an entry: "menu,ok" splits into
// "menu" and "ok", and "a,b,c" into "a" and "b,c". Other text is looked up whole. On false,
// out_text is unchanged; the comma form returns true once build_text has run.
bool gui_module_c::resolve_text(std::u16string& out_text, const std::u16string& text) const {
    if (language_table_ == nullptr) return false;
    const std::size_t comma = text.find(u',');
    if (comma == std::u16string::npos || comma == 0) {
        const servlib::lang_str_t* found = language_table_->find_text(text.c_str());
        if (found == nullptr) return false;
        out_text.assign(found->c_str(), found->length());
        return true;
    }
    const servlib::lang_str_t table_part(text.c_str(), static_cast<std::uint32_t>(comma));
    const servlib::lang_str_t name(text.c_str() + comma + 1, static_cast<std::uint32_t>(text.size() - comma - 1));
    servlib::lang_str_t out;
    language_table_->build_text(out, table_part, name, false);
    out_text.assign(out.c_str(), out.length());
    return true;
}

namespace gui_module_impl {

// Walks past one separator for each step of the index, so index 1 of "a,b,c" gives "b". Any single
// character of separators splits, and two in a row enclose an empty field. A null list counts as
// empty.
servlib::bp_str_t param_field(const char16_t* list, std::int32_t index, const char16_t* separators) {
    // Field `index`; a list with fewer fields gives an empty one.
    const std::u16string_view text(list != nullptr ? list : u"");
    const std::u16string_view seps(separators != nullptr ? separators : u"");
    std::size_t start = 0;
    for (std::int32_t i = 0; i < index; ++i) {
        const std::size_t at = text.find_first_of(seps, start);
        if (at == std::u16string_view::npos || index < 0) return {};
        start = at + 1;
    }
    // The last field has no separator after it; the search then gives npos, and the minimum turns
    // that into the end of the text.
    const std::size_t end = std::min(text.find_first_of(seps, start), text.size());
    return servlib::bp_str_t(text.data() + start, static_cast<std::uint32_t>(end - start));
}

}  // namespace gui_module_impl

// The field is lowered first, so "Yes" and "ON" work too. Text that is none of the six words is
// read as a number, and a nonzero one is true.
bool gui_param_bool(const char16_t* list, std::int32_t index, const char16_t* separators) {
    servlib::bp_str_t field = gui_module_impl::param_field(list, index, separators);
    field.to_lower();
    const std::u16string_view v(field.c_str(), field.length());
    if (v == u"true" || v == u"yes" || v == u"on") return true;
    if (v == u"false" || v == u"no" || v == u"off") return false;
    return field.to_uint(0, 0) != 0;
}

double gui_param_float(const char16_t* list, std::int32_t index, const char16_t* separators) {
    return gui_module_impl::param_field(list, index, separators).to_double();
}

// Works in two passes over "Fonts": its parameters map an alias to a font file, and its sub-blocks
// are groups whose entries name an alias. The files must come first, so that an alias can be
// turned into a family name. Records are appended, so call release_fonts before loading again.
void gui_module_c::load_fonts() {
    using namespace gui_module_impl;
    fonts_.reserve(32);
    servlib::block_par_c block;
    read_block("fonts.cfg", block);
    const servlib::block_par_c* list = block.get_block(u"Fonts");
    if (list == nullptr) return;
    std::map<std::string, std::string> families;  // alias -> family of the installed file
    std::vector<std::uint8_t> bytes;
    for (servlib::block_par_entry_c* e = list->first_entry(); e != nullptr; e = e->next()) {
        if (e->kind() != servlib::bp_kind_par) continue;
        const std::string alias = narrow(e->name().c_str());
        const std::string file_name = narrow(e->value()->c_str());
        File_c* file = FileOpenByName(file_name.c_str());
        if (file == nullptr) continue;
        const auto* data = static_cast<const std::uint8_t*>(file->GetData());
        // Copied so that the file can be closed and the bytes changed in place. A null data
        // pointer gives an empty range, and the file is then skipped.
        bytes.assign(data, data != nullptr ? data + file->GetSize() : data);
        FileClose(file);
        if (bytes.empty()) continue;
        // Files ending in ".f" must be converted before both uses below, the system call and the
        // reading of the family name.
        if (file_name.size() >= 2 && file_name.compare(file_name.size() - 2, 2, ".f") == 0)
            gui_font_unscramble(bytes.data(), bytes.size());
        platform::DWORD count = 0;
        platform::HFONTMEM handle =
            platform::AddFontMemResourceEx(bytes.data(), static_cast<platform::DWORD>(bytes.size()), nullptr, &count);
        if (handle == nullptr) continue;
        // Kept for release_fonts. The system makes its own copy of the font data, so bytes can be
        // reused for the next file.
        font_memory_handles_.push_back(handle);
        // A repeated alias takes the family of the later file. A file that failed above gets no
        // entry, and styles using it fall back below.
        families[alias] = gui_font_family_name(bytes.data(), bytes.size());
    }
    for (std::uint32_t g = 0; g < list->block_count(); ++g) {
        const servlib::block_par_c* group = list->get_block_at(g);
        const servlib::bp_str_t* group_name = list->get_block_name(g);
        if (group == nullptr || group_name == nullptr) continue;
        for (servlib::block_par_entry_c* e = group->first_entry(); e != nullptr; e = e->next()) {
            if (e->kind() != servlib::bp_kind_par) continue;
            // A value is a comma list: field 0 is the alias, 1 the height, 4 bold and 5 italic.
            const servlib::bp_str_t& value = *e->value();
            gui_font_s record;
            record.group.assign(group_name->c_str(), group_name->length());
            record.style.assign(e->name().c_str(), e->name().length());
            const double v = gui_param_float(value.c_str(), 1, u",");
            // Keeps the part of the height behind the point, which the whole-number font height
            // cannot carry: 18.25 stores 0.25.
            record.height_fraction = static_cast<float>(v - std::trunc(v));
            const std::string alias = narrow(param_field(value.c_str(), 0, u",").c_str());
            const auto found = families.find(alias);
            const std::string face = found != families.end() ? found->second : "Arial";
            record.font = create_font(face.c_str(), value.GetIntPar(1, u","), gui_param_bool(value.c_str(), 4, u","),
                                      gui_param_bool(value.c_str(), 5, u","), false);
            fonts_.push_back(std::move(record));
        }
    }
}

// The font objects are deleted before the memory fonts are removed, because they may be using
// those faces. Both lists end up empty, so a second call, such as the destructor's, frees nothing
// twice.
void gui_module_c::release_fonts() {
    for (auto it = fonts_.rbegin(); it != fonts_.rend(); ++it)
        if (it->font != nullptr) platform::DeleteObject(it->font);
    fonts_.clear();
    fonts_.shrink_to_fit();
    fonts_.reserve(32);
    for (platform::HFONTMEM h : font_memory_handles_) platform::RemoveFontMemResourceEx(h);
    font_memory_handles_.clear();
}
