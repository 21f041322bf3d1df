// The description commands of the composite controls: the button with an
// underlay, the check button, the scrolling text pane, the combo box, the
// masked picture, the resizing picture. Each acts on the open control when it
// is of its class and on nothing else.
#include "engine/gui/gui_button_check.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_combobox.h"
#include "engine/gui/gui_masked_picture.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/qvt/kernel/console/console.h"

#include <cmath>
#include <cstring>

namespace gui_control_commands_impl {

template <class T>
T* open_control() {
    return dynamic_cast<T*>(gui_current_object());
}

class control_command_c : public ConsoleCommand_c {
public:
    control_command_c(const char* name, const char* signature, const char* help) : ConsoleCommand_c(name, signature) {
        description_ = help;
    }
};

// A picture of a composite control given by name alone: the image (files
// allowed, no pixel test), upright and not fitted into its rectangle.
void set_plain_picture(gui_picture_c& p, const char* name) {
    p.SetTextureByName(name, true, false);
    p.set_angle(0.0f);
    p.picture_flags &= ~GUI_PICTURE_FIT;
}

// "gui_object_button_gt_normal", "_focused", "_pressed", "_disabled": a
// state picture; the focused one also takes the control's focus sound, the
// pressed one its click sound.
class ConCmd_gui_object_button_gt_state_c final : public control_command_c {
public:
    ConCmd_gui_object_button_gt_state_c(const char* name, std::int32_t state)
        : control_command_c(name, "s", "[picture_name]"), state_(state) {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_button_gt_c* b = open_control<gui_button_gt_c>();
        if (b == nullptr) return;
        set_plain_picture(b->picture(state_), args.GetString(0));
        gui_module_c* module = gui_module_c::instance();
        if (module == nullptr) return;
        if (state_ == gui_button_c::STATE_FOCUSED)
            b->set_sound(gui_button_c::SOUND_FOCUS, module->get_focus_sound(b->name()).c_str());
        else if (state_ == gui_button_c::STATE_PRESSED)
            b->set_sound(gui_button_c::SOUND_CLICK, module->get_click_sound(b->name()).c_str());
    }

private:
    std::int32_t state_;
};

// "gui_object_button_gt_podlozhka": the underlay, sized to its image (to the
// button when the image has no size).
class ConCmd_gui_object_button_gt_underlay_c final : public control_command_c {
public:
    ConCmd_gui_object_button_gt_underlay_c()
        : control_command_c("gui_object_button_gt_podlozhka", "s", "[picture_name]") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_button_gt_c* b = open_control<gui_button_gt_c>();
        if (b == nullptr) return;
        gui_picture_c& u = b->underlay();
        set_plain_picture(u, args.GetString(0));
        if (u.natural_width() == 0 || u.natural_height() == 0)
            u.size_to(b->w, b->h);
        else
            u.size_to(static_cast<float>(u.natural_width()), static_cast<float>(u.natural_height()));
    }
};

// "gui_object_button_gt_unknown": the overlay, of the underlay's size and
// the button's name; the frame's tag picture when it names the placeholder.
class ConCmd_gui_object_button_gt_overlay_c final : public control_command_c {
public:
    ConCmd_gui_object_button_gt_overlay_c() : control_command_c("gui_object_button_gt_unknown", "s", "[picture_name]") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_button_gt_c* b = open_control<gui_button_gt_c>();
        if (b == nullptr) return;
        gui_picture_c& o = b->overlay();
        const char* name = args.GetString(0);
        set_plain_picture(o, name);
        o.size_to(b->underlay().w, b->underlay().h);
        o.set_name(b->name());
        if (name != nullptr && std::strcmp(name, "unknown_picture.png") == 0) o.gui_flags |= GUI_TAG_PICTURE;
    }
};

// "gui_object_button_checked_normal" and its siblings: a picture of the
// checked set, sized to its image.
class ConCmd_gui_object_button_checked_c final : public control_command_c {
public:
    ConCmd_gui_object_button_checked_c(const char* name, std::int32_t state)
        : control_command_c(name, "s", "[picture_name]"), state_(state) {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_button_check_c* b = open_control<gui_button_check_c>();
        if (b == nullptr) return;
        gui_picture_c& p = b->checked_picture(state_);
        set_plain_picture(p, args.GetString(0));
        p.move_to(b->x, b->y);
        p.size_to(static_cast<float>(p.natural_width()), static_cast<float>(p.natural_height()));
    }

private:
    std::int32_t state_;
};

// "gui_object_button_unchecked_normal" and its siblings: a state picture of
// the check button's plain-button part (its unchecked look), kept at the
// button's size; no sound and no label.
class ConCmd_gui_object_button_unchecked_c final : public control_command_c {
public:
    ConCmd_gui_object_button_unchecked_c(const char* name, std::int32_t state)
        : control_command_c(name, "s", "[picture_name]"), state_(state) {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        if (gui_button_check_c* b = open_control<gui_button_check_c>())
            set_plain_picture(b->picture(state_), args.GetString(0));
    }

private:
    std::int32_t state_;
};

// "gui_object_rpic" [style]: the resizing picture's pieces of the style, laid
// out on its rounded rectangle.
class ConCmd_gui_object_rpic_c final : public control_command_c {
public:
    ConCmd_gui_object_rpic_c() : control_command_c("gui_object_rpic", "n", "") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_resizing_picture_c* r = open_control<gui_resizing_picture_c>();
        if (r == nullptr) return;
        auto round = [](float v) { return static_cast<std::int32_t>(std::lround(v)); };
        r->set_style(round(r->x), round(r->y), round(r->w), round(r->h), args.GetInt(0));
    }
};

// "gui_object_multitext" [speed]: the pane's view at its rounded rectangle,
// scrolling by speed rows a step (by lines for 0).
class ConCmd_gui_object_multitext_c final : public control_command_c {
public:
    ConCmd_gui_object_multitext_c() : control_command_c("gui_object_multitext", "n", "[speed]") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_multitext_c* m = open_control<gui_multitext_c>();
        if (m == nullptr) return;
        auto r = [](float v) { return static_cast<std::int32_t>(std::lround(v)); };
        m->create_view(r(m->x), r(m->y), r(m->w), r(m->h), args.GetInt(0));
    }
};

// "gui_object_combobox" (a number that is not used): the style "default".
class ConCmd_gui_object_combobox_c final : public control_command_c {
public:
    ConCmd_gui_object_combobox_c() : control_command_c("gui_object_combobox", "n", "") {}
    void Execute(const ConsoleArgs_c&, bool&) override {
        if (gui_combobox_c* c = open_control<gui_combobox_c>()) c->set_default_style();
    }
};

// "gui_object_mpic" [image] [mask]: the masked picture's image, then its mask.
class ConCmd_gui_object_mpic_c final : public control_command_c {
public:
    ConCmd_gui_object_mpic_c() : control_command_c("gui_object_mpic", "ss", "[background name] [alpha name]") {}
    void Execute(const ConsoleArgs_c& args, bool&) override {
        gui_masked_picture_c* m = open_control<gui_masked_picture_c>();
        if (m == nullptr) return;
        m->set_image(args.GetString(0));
        m->set_mask(args.GetString(1));
    }
};

}  // namespace gui_control_commands_impl

void gui_add_control_commands(std::vector<std::unique_ptr<ConsoleCommand_c>>& out) {
    using namespace gui_control_commands_impl;
    const char* const gt_states[4] = {"gui_object_button_gt_normal", "gui_object_button_gt_focused",
                                      "gui_object_button_gt_pressed", "gui_object_button_gt_disabled"};
    const char* const checked[4] = {"gui_object_button_checked_normal", "gui_object_button_checked_focused",
                                    "gui_object_button_checked_pressed", "gui_object_button_checked_disabled"};
    const char* const unchecked[4] = {"gui_object_button_unchecked_normal", "gui_object_button_unchecked_focused",
                                      "gui_object_button_unchecked_pressed", "gui_object_button_unchecked_disabled"};
    for (std::int32_t s = 0; s < 4; ++s) out.push_back(std::make_unique<ConCmd_gui_object_button_gt_state_c>(gt_states[s], s));
    out.push_back(std::make_unique<ConCmd_gui_object_button_gt_underlay_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_button_gt_overlay_c>());
    for (std::int32_t s = 0; s < 4; ++s) out.push_back(std::make_unique<ConCmd_gui_object_button_checked_c>(checked[s], s));
    for (std::int32_t s = 0; s < 4; ++s)
        out.push_back(std::make_unique<ConCmd_gui_object_button_unchecked_c>(unchecked[s], s));
    out.push_back(std::make_unique<ConCmd_gui_object_rpic_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_multitext_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_combobox_c>());
    out.push_back(std::make_unique<ConCmd_gui_object_mpic_c>());
}
