/*
 * Edits a copy of the game options, previews each change and applies or reverts the lot on
 * closing. setup_controls() reads the current options into edited_ and saved_ and fills the
 * controls from tables that tie control names to option fields. Events go through the same tables
 * back into edited_, followed by preview(). OK posts edited_ and Cancel posts saved_ to a delayed
 * action, which applies the record, writes game.ini and closes the form. The refresh-rate list
 * depends on the chosen size and is rebuilt by a second delayed action.
 */
#include "game/ui/forms/form_options.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/hardware_profile.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/layout.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_button_check.h"
#include "engine/gui/gui_combobox.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/servlib/text/servlang.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kUnit = "ui_game_form_options";

// The line comes from the caller's __LINE__, so the message points at the request for the control
// and not at the helper.
[[noreturn]] void wrong_kind(int line) { FatalError("NULL pointer conversion: %s:%i", kUnit, line); }

// The control of that name in the form's frame as the kind the options
// give it: null when absent, fatal when of another kind.
template <class T>
T* option_control(game_form_c& form, const char* name, int line) {
    gui_frameobject_c* object = form.find_control(name);
    if (object == nullptr) return nullptr;
    T* typed = dynamic_cast<T*>(object);
    if (typed == nullptr) wrong_kind(line);
    return typed;
}

// ---- the option controls ------------------------------------------------------------------

struct check_row_s {
    const char* name;
    // A member pointer, so one loop can read or write the matching switch in either record.
    bool game_options_s::*field;
};
// Read by set-up and by check_event(). A new switch needs a row here and its name in the list in
// setup_controls().
constexpr check_row_s kChecks[] = {
    {"onof_fsaa", &game_options_s::fsaa},     {"onof_vsync", &game_options_s::vsync},
    {"onof_radar", &game_options_s::rotate_radar},     {"onof_mouse_invert_x", &game_options_s::invert_x},
    {"onof_mouse_invert_y", &game_options_s::invert_y}, {"onof_stereo", &game_options_s::stereo},
    {"onof_unit_shadow", &game_options_s::unit_shadow}, {"onof_movies", &game_options_s::movies},
    {"onof_sound", &game_options_s::sound_on},           {"onof_music", &game_options_s::music_on},
};

// The nine switches with a hit area, in set-up order (the blank in the
// horizontal inversion's hit-area name is the layouts' own).
constexpr std::pair<const char*, const char*> kHitAreas[] = {
    {"onof_music", "onof_music_hit"},
    {"onof_sound", "onof_sound_hit"},
    {"onof_vsync", "onof_vsync_hit"},
    {"onof_fsaa", "onof_fsaa_hit"},
    {"onof_movies", "onof_movies_hit"},
    {"onof_radar", "onof_radar_hit"},
    {"onof_mouse_invert_x", "onof_mouse_invert_x _hit"},
    {"onof_mouse_invert_y", "onof_mouse_invert_y_hit"},
    {"onof_stereo", "onof_stereo_hit"},
};

// How a stored float becomes a slider position from 0 to 100: cut to a whole percent, rounded to
// one, or, for gamma, rounded after taking off 0.5.
enum class slider_kind_e { truncated, rounded, gamma };
struct slider_row_s {
    const char* name;
    float game_options_s::*field;
    slider_kind_e kind;
    // The control that shows the value; slider_event() queues this name for a refresh.
    const char* text;
    // The two step buttons beside the slider, matched by name in frame_event().
    const char* left;
    const char* right;
};
constexpr slider_row_s kSliders[] = {
    {"volume_sound", &game_options_s::sound_volume, slider_kind_e::truncated, "sound_vol_text", "volume_sound_left",
     "volume_sound_right"},
    {"volume_music", &game_options_s::music_volume, slider_kind_e::truncated, "music_vol_text", "volume_music_left",
     "volume_music_right"},
    {"mouse_sens", &game_options_s::mouse_sens, slider_kind_e::rounded, "mouse_sens_num", "mouse_sens_left",
     "mouse_sens_right"},
    {"stereo_effect", &game_options_s::stereo_effect, slider_kind_e::rounded, "stereo_num",
     "stereo_effect_left", "stereo_effect_right"},
    {"slider_gamma", &game_options_s::gamma, slider_kind_e::gamma, "gamma_text", "slider_gamma_left",
     "slider_gamma_right"},
};

std::int32_t slider_position(const slider_row_s& row, float value) {
    // In double: a stored 0.29 is 28.99... and shows 28, where float products would round to 29.
    const double v = value;
    switch (row.kind) {
        case slider_kind_e::truncated: return static_cast<std::int32_t>(v * 100.0);
        case slider_kind_e::rounded: return static_cast<std::int32_t>(std::lround(v * 100.0));
        case slider_kind_e::gamma: return v < 0.5 ? 0 : static_cast<std::int32_t>(std::lround((v - 0.5) * 100.0));
    }
    return 0;
}

// Position 50 becomes 0.5, or 1.0 for gamma, so the gamma slider covers 0.5 to 1.5.
float slider_field(const slider_row_s& row, std::int32_t v) {
    const float fraction = static_cast<float>(v) / 100.0f;
    return row.kind == slider_kind_e::gamma ? fraction + 0.5f : fraction;
}

// An item of a combo box: a label's text, a label tag, or a plain text.
enum class item_text_e { label, tag, plain };
// The value is what gets written into the option field when the item is selected, and what
// select_by_data() looks for during set-up.
struct combo_item_s {
    item_text_e kind;
    const char* text;
    std::int32_t value;
};

struct combo_row_s {
    const char* name;
    // The button that drops the list down; its events arrive under this name, not under the box's.
    const char* opener;
    std::int32_t game_options_s::*field;  // null: a list of its own
    std::vector<combo_item_s> items;
};

// The values run against the quality: 0 is the highest and 2 the lowest.
const std::vector<combo_item_s> kQualityItems = {{item_text_e::label, "opt_quality_low", 2},
                                                 {item_text_e::label, "opt_quality_normal", 1},
                                                 {item_text_e::label, "opt_quality_high", 0}};

// Built on the first call and not changed afterwards, so pointers to its rows stay valid. The rows
// copy kQualityItems, so the first call must come after this file's static objects are
// initialised.
const std::vector<combo_row_s>& combo_rows() {
    static const std::vector<combo_row_s> rows = {
        {"combo_box_shadows",
         "shadow_combo_button",
         &game_options_s::shadow_resolution,
         {{item_text_e::label, "opt_none", 0},
          {item_text_e::tag, "opt_shadows_normal", 1024},
          {item_text_e::tag, "opt_shadows_high", 2048}}},
        {"combo_box_res", "res_combo_button", nullptr, {}},
        {"combo_box_refresh", "refresh_open", nullptr, {}},
        {"combo_box_filtering",
         "filtering_combo_button",
         &game_options_s::filter,
         {{item_text_e::plain, "2x", 2}, {item_text_e::plain, "4x", 3}, {item_text_e::plain, "8x", 4},
          {item_text_e::plain, "16x", 5}}},
        {"combo_box_mipland", "mipland_open", &game_options_s::skipmip_landscape, kQualityItems},
        {"combo_box_mipunits", "mipunits_open", &game_options_s::skipmip_units, kQualityItems},
        {"combo_box_mipother", "mip_objects", &game_options_s::skipmip_other, kQualityItems},
        {"combo_box_anim_speed",
         "anim_speed_open",
         &game_options_s::anim_speed,
         {{item_text_e::label, "opt_detail_normal", 0}, {item_text_e::label, "opt_detail_high", 1}}},
        {"combo_box_distance",
         "distance_open",
         &game_options_s::clip_distance,
         {{item_text_e::label, "opt_detail_low", 2},
          {item_text_e::label, "opt_detail_normal", 1},
          {item_text_e::label, "opt_detail_high", 0}}},
        {"combo_box_water",
         "water_open",
         &game_options_s::water_quality,
         {{item_text_e::label, "opt_quality_normal", 1}, {item_text_e::label, "opt_quality_high", 2}}},
        {"combo_box_language", "language_open", nullptr, {}},
    };
    return rows;
}

const combo_row_s* combo_row(std::string_view name) {
    for (const combo_row_s& row : combo_rows())
        if (name == row.name) return &row;
    return nullptr;
}

// Finds the row by its opener button instead of the box; null when the name belongs to neither
// table entry.
const combo_row_s* combo_row_by_opener(std::string_view opener) {
    for (const combo_row_s& row : combo_rows())
        if (opener == row.opener) return &row;
    return nullptr;
}

// Looks the label up at once. Without a core, a language table or the label itself the result is
// empty.
std::u16string label_text(const char* name) {
    const servlib::servlang_c* table = g_core != nullptr ? g_core->language.get() : nullptr;
    if (table == nullptr) return {};
    const std::u16string wide = ui_shell::widen(name);
    const servlib::servlang_label_s* label = table->find_label(wide.c_str());
    return label != nullptr ? std::u16string(label->text.c_str(), label->text.length()) : std::u16string();
}

// A label is resolved to its text here, whereas a tag is passed on as "<label=...>" for the
// control to expand.
std::u16string item_text(const combo_item_s& item) {
    switch (item.kind) {
        case item_text_e::label: return label_text(item.text);
        case item_text_e::tag: return u"<label=" + ui_shell::widen(item.text) + u">";
        case item_text_e::plain: return ui_shell::widen(item.text);
    }
    return {};
}

// Empties the box as well, so a list can be refilled without doubling its items.
void prepare_combo(gui_combobox_c& box, const char* opener) {
    box.set_style(u"nwg_combo");
    box.clear();
    box.set_opener_name(opener);
}

// Puts a size into one item value: 1920x1080 gives 1920 * 65536 + 1080 = 125830200. Each side must
// fit in 16 bits, which build_resolution_list() ensures for the listed sizes. The shift is done
// unsigned, so a large width does not overflow a signed value.
std::int32_t packed_size(std::int32_t width, std::int32_t height) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(width) << 16 | static_cast<std::uint32_t>(height));
}

// Inserts the rate into the descending list unless it is there.
void insert_rate(std::vector<std::int32_t>& rates, std::int32_t rate) {
    // The list is sorted downwards, so the search needs std::greater. Inserting 72 into {75, 60}
    // gives {75, 72, 60}; inserting 60 changes nothing.
    const auto at = std::lower_bound(rates.begin(), rates.end(), rate, std::greater<>());
    if (at == rates.end() || *at != rate) rates.insert(at, rate);
}

// Uses the same descending order as insert_rate(); with the default comparison the binary search
// would miss entries.
bool rate_offered(const std::vector<std::int32_t>& rates, std::int32_t rate) {
    return std::binary_search(rates.begin(), rates.end(), rate, std::greater<>());
}

// ---- the deferred actions -------------------------------------------------------------------

// Applies its own copy of a record for good, writes game.ini and closes the
// form it was posted by (when that form is still there).
class apply_delayed_c final : public core_delayed_code_c {
public:
    // Everything is copied at posting time: later edits do not reach the posted record, and the
    // name is at hand without asking the form.
    apply_delayed_c(game_form_options_c& form, const game_options_s& options)
        : form_(&form), options_(options), name_(form.description_name()) {}
    void run() override {
        // Takes ownership of this object, so it is destroyed when run() returns, on the early exit
        // too. Its members stay usable until then.
        const std::unique_ptr<core_delayed_code_c> self = front_screen::take_posted(this);
        UI_Game_c* ui = game_ui();
        if (ui == nullptr) return;
        ui->apply_options(options_, true, false);
        // Written after the options have been applied. A failure is reported, but the form still
        // closes.
        if (!save_game_ini()) DAchtung("Unable to write game.ini");
        // The hook gives null once the form has gone, for instance when something else closed it
        // before the tick.
        if (form_.get<game_form_options_c>() != nullptr) ui->close_form(name_.c_str());
    }

private:
    servlib::hook_s form_;
    const game_options_s options_;
    const std::string name_;
};

// Rebuilds the refresh-rate list after a size change, once the event that
// changed it is over.
class do_refresh_obnova_c final : public core_delayed_code_c {
public:
    explicit do_refresh_obnova_c(game_form_options_c& form) : form_(&form) {}
    void run() override {
        const std::unique_ptr<core_delayed_code_c> self = front_screen::take_posted(this);
        // A form closed in the meantime makes this a no-op.
        if (auto* form = form_.get<game_form_options_c>()) form->rebuild_refresh_combo();
    }

private:
    servlib::hook_s form_;
};

game_form_c* make_options(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description) {
    return new game_form_options_c(processor, name, kind, param, description);
}

}  // namespace

// ---- the form -----------------------------------------------------------------------------------

game_form_options_c::game_form_options_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                         const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(nullptr, name, kind, param, description) {
    if (frame != nullptr) {
        float bounds[4];
        frame->get_bounds(bounds);
        const std::int32_t w = gui_virtual_width(), h = gui_virtual_height();
        // The layout offset for "options" is added after truncation, so it moves the frame
        // vertically by its full value.
        const float centre[2] = {std::trunc(0.5f * static_cast<float>(w)),
                                 static_cast<float>(game_form_c::get_resolution_offset("options")) +
                                     std::trunc(0.5f * static_cast<float>(h))};
        if (bounds[0] <= bounds[2]) frame->center_at(bounds, centre);
    }
    // Must precede setup_controls(), which fills the size and rate lists from it. Without a
    // description the list stays empty.
    if (description != nullptr) resolutions_ = build_resolution_list(RenderGetDisplayModes());
    setup_controls();
    // The base was given a null processor; the real one is attached once the controls hold their
    // values.
    attach_processing(processor);
}

game_form_options_c::~game_form_options_c() {
    // Clears the form's own pause bit on whichever path the form is closed.
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kPause, false);
}

// Modes 1 and 3 pause the game before the base activates the form; other modes leave the pause
// alone.
void game_form_options_c::activate(std::int32_t mode) {
    if (mode == 1 || mode == 3)
        if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kPause, true);
    game_form_generic_c::activate(mode);
}

// Answers the "custom" tag alone, and from the game configuration rather than edited_. Any other
// tag, or no configuration, gives an empty text.
void game_form_options_c::get_tag_text(std::u16string& result, const char*, const std::u16string& tag,
                                       const std::u16string& argument) {
    result.clear();
    const game_config_c* config = g_game_config();
    if (tag == u"custom" && config != nullptr) result = custom_tag_text(*config, argument);
}

// Formats one setting for display. Volumes are rounded percentages, so 0.5 reads "50%"; the others
// have two decimals. An unknown parameter leaves the buffer zeroed and yields an empty text.
std::u16string game_form_options_c::custom_tag_text(const game_config_c& c, std::u16string_view parameter) {
    char text[64] = {};
    if (parameter == u"musvol" || parameter == u"sndvol") {
        const float volume = parameter == u"musvol" ? c.cl_music_vol : c.cl_sounds_vol;
        std::snprintf(text, sizeof text, "%ld%%", std::lround(static_cast<double>(volume) * 100.0));
    } else if (parameter == u"gamma") {
        std::snprintf(text, sizeof text, "%1.02f", static_cast<double>(c.r_gamma));
    } else if (parameter == u"msens") {
        // The sign is dropped, so a negative sensitivity is shown by its size.
        std::snprintf(text, sizeof text, "%1.02f", static_cast<double>(std::fabs(c.map_camera_sens_x)));
    } else if (parameter == u"stereo") {
        std::snprintf(text, sizeof text, "%1.02f", static_cast<double>(c.StereoEyesDist));
    }
    return ui_shell::widen(text);
}

bool game_form_options_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    (void)scan_code;
    // Both keys are taken before the frame sees them and both close the form: Enter keeps the
    // edits, Escape brings back the saved options.
    if (down && (virtual_key == kKeyEscape || virtual_key == kKeyEnter)) {
        post_apply(virtual_key == kKeyEnter);
        return true;
    }
    return route_to_frame(down, virtual_key);
}

// Cancelling applies a record too: previews have already changed the running game, so saved_ must
// be put back and written. The work is posted because closing the form here would destroy it in
// the middle of its own event.
void game_form_options_c::post_apply(bool ok) {
    // OK twice, or OK and Escape, before the tick: the first one stands.
    front_screen::post_once(pending_apply_, std::make_unique<apply_delayed_c>(*this, ok ? edited_ : saved_));
}

// Applies the edits to the running game without writing game.ini; that is left to apply_delayed_c.
// Its second argument is false here and true there.
void game_form_options_c::preview() {
    if (UI_Game_c* ui = game_ui()) ui->apply_options(edited_, false, false);
}

// Tests the form's own buttons first, then the slider steps and the combo openers, and last the
// events of switches, lists and sliders.
bool game_form_options_c::frame_event(control_events_e event, const char* control) {
    if (control == nullptr) return false;
    const std::string_view name = control;
    if (event == GUI_EVENT_CLICK) {
        if (name == "b_ok" || name == "b_cancel") {
            post_apply(name == "b_ok");
            return true;
        }
        if (name == "b_default") {
            autoconfigure();
            return true;
        }
        for (const slider_row_s& row : kSliders) {
            const bool left = name == row.left;
            if (!left && name != row.right) continue;
            // A step button whose slider is missing goes on to the other checks.
            if (auto* slider = option_control<gui_slider_c>(*this, row.name, __LINE__)) {
                // Moves the slider and nothing else; slider_event() stores the value when the
                // slider reports its change.
                slider->step(left);
                return true;
            }
        }
    }
    // Comes before the event tests below, so an opener's name is matched whatever the event is.
    if (const combo_row_s* row = combo_row_by_opener(name)) {
        if (auto* box = option_control<gui_combobox_c>(*this, row->name, __LINE__)) {
            if (event == GUI_EVENT_CLICK) box->toggle_list();
            return true;  // other events of an opener are swallowed
        }
    }
    if ((event == GUI_EVENT_CHECKED || event == GUI_EVENT_UNCHECKED) && front_screen::starts_with(control, "onof_"))
        return check_event(event, control);
    if (event == GUI_EVENT_ROW_DOWN) return combo_event(control);
    if (event == GUI_EVENT_VALUE_CHANGED) return slider_event(control);
    return false;
}

bool game_form_options_c::check_event(control_events_e event, const char* control) {
    // The caller lets through just the checked and unchecked events, so anything but checked means
    // off.
    const bool on = event == GUI_EVENT_CHECKED;
    for (const check_row_s& row : kChecks) {
        if (std::strcmp(row.name, control) != 0) continue;
        edited_.*row.field = on;
        // The antialiasing switch takes the shadow-map sampling along.
        if (row.field == &game_options_s::fsaa) edited_.shadowmap_4sample = on;
        preview();
        return true;
    }
    // A name without a row in kChecks is reported as unhandled.
    return false;
}

bool game_form_options_c::combo_event(const char* control) {
    const combo_row_s* row = combo_row(control);
    if (row == nullptr) return false;
    auto* box = option_control<gui_combobox_c>(*this, row->name, __LINE__);
    const gui_combo_item_s* item = box != nullptr ? box->selected_item() : nullptr;
    // A box without a selection counts as handled and changes nothing; a missing box does not.
    if (item == nullptr) return box != nullptr;
    const std::string_view name = row->name;
    if (name == "combo_box_res") {
        // Undoes packed_size(): 125830200 splits into 1920 and 1080. The unsigned shift keeps a
        // width of 32768 or more from coming out negative.
        edited_.screen_width = static_cast<std::int32_t>(static_cast<std::uint32_t>(item->data) >> 16);
        edited_.screen_height = item->data & 0xFFFF;
        const auto entry = std::find_if(resolutions_.begin(), resolutions_.end(), [&](const resolution_entry_s& e) {
            return e.width == edited_.screen_width && e.height == edited_.screen_height;
        });
        // The rate survives only if the new size offers it. Going from rates {144, 60} at 144 to a
        // size with {60} resets it to 0, the "default" entry of the rate list.
        if (entry == resolutions_.end() || !rate_offered(entry->rates, edited_.refresh_rate)) edited_.refresh_rate = 0;
        // Posted once, so several size changes before the tick share one rebuild, which uses the
        // size valid at that time.
        front_screen::post_once(pending_refresh_, std::make_unique<do_refresh_obnova_c>(*this));
    } else if (name == "combo_box_refresh") {
        edited_.refresh_rate = item->data;
    } else if (name == "combo_box_language") {
        // Languages are told apart by the item's id string; their data value is 0 throughout.
        edited_.language = item->id;
    } else {
        // The rows with a null field are all handled above. A new row of that sort needs its own
        // branch, or this would go through a null member pointer.
        edited_.*(row->field) = item->data;
    }
    preview();
    return true;
}

bool game_form_options_c::slider_event(const char* control) {
    for (const slider_row_s& row : kSliders) {
        if (std::strcmp(row.name, control) != 0) continue;
        auto* slider = option_control<gui_slider_c>(*this, row.name, __LINE__);
        if (slider == nullptr) return false;
        // The slider reports whole positions, so an option that was stored more finely becomes a
        // multiple of 0.01 as soon as it is moved.
        edited_.*row.field = slider_field(row, slider->get_value());
        // A list of control names, not to be confused with pending_refresh_, which guards the
        // posted rebuild of the rate list.
        pending_refresh.emplace_back(row.text);
        preview();
        return true;
    }
    return false;
}

// ---- set-up ---------------------------------------------------------------------------------------

void game_form_options_c::setup_controls() {
    if (UI_Game_c* ui = game_ui()) {
        // Both records start out equal. Events change edited_, while saved_ keeps the state at
        // opening for Cancel. This comes before the frame test, so the records are filled even
        // without a frame.
        ui->get_options(edited_);
        ui->get_options(saved_);
    }
    if (frame == nullptr) return;

    if (auto* info = option_control<gui_text_c>(*this, "text_comp_info", __LINE__))
        info->set_text(hardware_summary_text(label_text("opt_comp_info")));

    // Fills one box from its row. A row without a field is just styled and emptied, as its items
    // come from elsewhere.
    auto setup_combo = [&](const char* name) {
        const combo_row_s* row = combo_row(name);
        auto* box = option_control<gui_combobox_c>(*this, name, __LINE__);
        if (box == nullptr || row == nullptr) return;
        prepare_combo(*box, row->opener);
        if (row->field == nullptr) return;
        for (const combo_item_s& item : row->items) box->add_item(item_text(item), nullptr, item.value, false);
        std::int32_t value = edited_.*(row->field);
        // The water list offers 1 and 2 only, so a stored 0 is shown as 1. The clamp works on a
        // local copy and leaves edited_ as it was.
        if (row->field == &game_options_s::water_quality) value = std::clamp(value, 1, 2);
        box->select_by_data(value);
    };
    auto setup_check = [&](const char* name, bool on) {
        if (auto* check = option_control<gui_button_check_c>(*this, name, __LINE__)) check->set_checked(on);
    };
    auto setup_slider = [&](const char* name) {
        for (const slider_row_s& row : kSliders) {
            if (std::strcmp(row.name, name) != 0) continue;
            if (auto* slider = option_control<gui_slider_c>(*this, name, __LINE__)) {
                // The range is set before the value, so that the position is placed within 0 to
                // 100.
                slider->set_range(0, 100);
                slider->slider_flags |= GUI_SLIDER_SNAP;
                // The slider reports this value once on its next step.
                slider->set_value(slider_position(row, edited_.*row.field));
            }
        }
    };
    // Goes through kChecks to find the field; a name without a row there sets nothing.
    auto check_field = [&](const char* name) {
        for (const check_row_s& row : kChecks)
            if (std::strcmp(row.name, name) == 0) setup_check(name, edited_.*row.field);
    };

    setup_combo("combo_box_shadows");
    if (auto* shadow = option_control<gui_button_check_c>(*this, "onof_shadow", __LINE__)) {
        // This switch has no field of its own: it shows whether the shadow resolution is other
        // than 0. At 0 the resolution list's opener is hidden.
        shadow->set_checked(edited_.shadow_resolution != 0);
        if (edited_.shadow_resolution == 0)
            if (gui_frameobject_c* opener = find_control("shadow_combo_button")) opener->hide();
    }
    setup_check("onof_shaa", edited_.shadowmap_4sample);
    if (auto* box = option_control<gui_combobox_c>(*this, "combo_box_res", __LINE__)) {
        prepare_combo(*box, "res_combo_button");
        for (const resolution_entry_s& entry : resolutions_)
            box->add_item(ui_shell::widen((std::to_string(entry.width) + "x" + std::to_string(entry.height)).c_str()),
                          nullptr, packed_size(entry.width, entry.height), false);
        // The items carry packed sizes, so the current size must be packed the same way to be
        // found.
        box->select_by_data(packed_size(edited_.screen_width, edited_.screen_height));
    }
    for (const char* name : {"onof_fsaa", "onof_vsync", "onof_radar", "onof_mouse_invert_x", "onof_mouse_invert_y",
                             "onof_stereo", "onof_unit_shadow", "onof_movies"})
        check_field(name);
    setup_slider("volume_sound");
    check_field("onof_sound");
    setup_slider("volume_music");
    check_field("onof_music");
    setup_slider("mouse_sens");
    setup_slider("stereo_effect");
    setup_slider("slider_gamma");
    setup_language_combo();
    for (const char* name : {"combo_box_filtering", "combo_box_mipland", "combo_box_mipunits", "combo_box_mipother"})
        setup_combo(name);
    // Uses the size in edited_ and the list in resolutions_, so both must be filled by now.
    rebuild_refresh_combo();
    for (const char* name : {"combo_box_anim_speed", "combo_box_distance", "combo_box_water"}) setup_combo(name);
    // A plain cast, unlike option_control(): a switch that is absent or of another kind is skipped
    // and is not fatal.
    for (const auto& [name, hit] : kHitAreas)
        if (auto* check = dynamic_cast<gui_button_check_c*>(find_control(name)))
            check->set_linked_object_name(ui_shell::widen(hit));
}

void game_form_options_c::setup_language_combo() {
    auto* box = option_control<gui_combobox_c>(*this, "combo_box_language", __LINE__);
    if (box == nullptr) return;
    prepare_combo(*box, "language_open");
    // The files are scanned once per form. A flag is kept, not a test for an empty list, so a scan
    // that found nothing is not repeated either.
    if (!languages_built_) {
        languages_ = collect_language_codes();
        languages_built_ = true;
    }
    const servlib::servlang_c* table = g_core != nullptr ? g_core->language.get() : nullptr;
    for (const std::string& code : languages_) {
        // The code "en" leads to the label "lng_en". Without a language table the unexpanded tag
        // is used as the item's text.
        servlib::lang_str_t text = servlib::make_label_tag(servlib::lang_str_t(ui_shell::widen(("lng_" + code).c_str()).c_str()));
        if (table != nullptr) table->expand_labels(text);
        box->add_item(std::u16string(text.c_str(), text.length()), code.c_str(), 0, false);
    }
    // Selected by code, since the data value is the same for all languages.
    box->select_by_id(edited_.language.c_str());
}

// Refills the rate list for the size in edited_. The first item has the value 0 and stands for the
// default rate; a size missing from resolutions_ gets that item alone.
void game_form_options_c::rebuild_refresh_combo() {
    auto* box = option_control<gui_combobox_c>(*this, "combo_box_refresh", __LINE__);
    if (box == nullptr) return;
    prepare_combo(*box, "refresh_open");
    box->add_item(label_text("opt_default"), nullptr, 0, false);
    const auto entry = std::find_if(resolutions_.begin(), resolutions_.end(), [&](const resolution_entry_s& e) {
        return e.width == edited_.screen_width && e.height == edited_.screen_height;
    });
    if (entry == resolutions_.end()) {
        box->select_by_data(0);
        return;
    }
    for (const std::int32_t rate : entry->rates)
        box->add_item(ui_shell::widen((std::to_string(rate) + "Hz").c_str()), nullptr, rate, false);
    // Falls back to the default item when the size does not offer the current rate, without
    // changing edited_ here.
    box->select_by_data(rate_offered(entry->rates, edited_.refresh_rate) ? edited_.refresh_rate : 0);
}

// ---- the lists ----------------------------------------------------------------------------------

std::vector<resolution_entry_s> game_form_options_c::build_resolution_list(const RenderModeNode_t* modes) {
    // Collected largest first; a size equal in pixels to collected ones goes before them.
    std::vector<resolution_entry_s> collected;
    // Multiplied in 64 bits, because 65535 * 65535 is beyond the range of a 32-bit integer.
    auto pixels = [](const resolution_entry_s& e) { return std::int64_t{e.width} * e.height; };
    for (const RenderModeNode_t* node = modes; node != nullptr; node = node->next) {
        const RenderMode_t& mode = node->mode;
        // Windowed modes are left out, so the list holds full-screen sizes only.
        if (mode.windowed != 0) continue;
        auto same = std::find_if(collected.begin(), collected.end(), [&](const resolution_entry_s& e) {
            return e.width == mode.width && e.height == mode.height;
        });
        // A size that is already listed just gains the rate, which gives one entry per size with
        // its rates in descending order.
        if (same != collected.end()) {
            insert_rate(same->rates, mode.refreshRate);
            continue;
        }
        const std::int64_t count = std::int64_t{mode.width} * mode.height;
        // A packed combo value holds 16 bits a side: larger sizes cannot be offered.
        if (count < kMinPixels || mode.width > 0xFFFF || mode.height > 0xFFFF || mode.width < 0 || mode.height < 0)
            continue;
        // Finds the first entry that is not larger. With 1920x1080 (2073600 pixels) and 1280x720
        // (921600) collected, 1600x900 (1440000) goes between them.
        const auto at = std::partition_point(collected.begin(), collected.end(),
                                             [&](const resolution_entry_s& e) { return pixels(e) > count; });
        collected.insert(at, resolution_entry_s{mode.width, mode.height, {mode.refreshRate}});
    }
    // Turns the list smallest first. Sizes with equal pixel counts, each inserted before the
    // earlier ones, thereby return to the order in which the modes named them.
    std::reverse(collected.begin(), collected.end());
    return collected;
}

// Takes the part before the first underscore: "en_main.lng" gives "en". A name without an
// underscore, or starting with one, returns false and leaves code untouched.
bool game_form_options_c::collect_language(std::string_view file_name, std::string& code) {
    const std::size_t cut = file_name.find('_');
    if (cut == std::string_view::npos || cut == 0) return false;
    code.assign(file_name.substr(0, cut));
    return true;
}

namespace {

// The registered file names whose text after the last "." is exactly
// `extension` (a name without a "." has none).
std::vector<std::string_view> collect_files_by_extension(std::string_view extension) {
    // The views point into the names held by the file objects, so they must be used while those
    // files stay registered.
    std::vector<std::string_view> names;
    const std::uint32_t slots = FileTableSlotCount();
    for (std::uint32_t i = 0; i < slots; ++i) {
        const File_c* file = FileTableSlot(i);
        // Slots of the table can be empty.
        if (file == nullptr) continue;
        const std::string_view name = file->GetName();
        const std::size_t dot = name.rfind('.');
        // The comparison is case-sensitive and looks at the last dot: "en_a.b.lng" matches "lng",
        // "en_a.LNG" does not.
        if (dot != std::string_view::npos && name.substr(dot + 1) == extension) names.push_back(name);
    }
    return names;
}

}  // namespace

// Gives each language once, however many files it has: "en_a.lng", "en_b.lng" and "de_a.lng" yield
// "de" and "en". Sorting makes the order independent of the file table.
std::vector<std::string> game_form_options_c::collect_language_codes() {
    std::vector<std::string> codes;
    std::string code;
    for (const std::string_view name : collect_files_by_extension("lng"))
        if (collect_language(name, code) && std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    std::sort(codes.begin(), codes.end());
    return codes;
}

void register_options_form() { game_form_registry::set_factory("options", &make_options); }
