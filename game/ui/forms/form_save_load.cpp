/*
 * Runs the screen that lists the stored games and saves to or loads from the chosen one; whether a
 * processor is attached decides which of the two it does. The listed saves sit in one array, and
 * rows, typed names and the selection all refer to them by index, so a refilled list makes old
 * indexes and details stale. Scrolling or refilling throws the visible rows away and builds them
 * again from that array, while the details of the selected entry are kept apart and live as long
 * as the selection. Confirming a choice posts an action to the core's queue, which copies what it
 * needs out of the form, closes it and then saves or loads.
 */
#include "game/ui/forms/form_save_load.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/forms/shot_transition.h"
#include "game/ui/layout.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_slider_vertical.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_text.h"
#include "engine/gui/gui_texture.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/servlang.h"
#include "engine/zv/gui_listener.h"
#include "game/core/achtung.h"
#include "game/core/core_delayed_code.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/logic_ports.h"
#include "game/session/game_save.h"
#include "platform/win/clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

namespace {

// Stands in the "shot" control whenever the selection is cleared, and stays there for a save that
// has no screenshot to show.
constexpr const char* kEmptyShot = "Save_Load_screen_empty02.png";
constexpr const char* kSlotButtonName = "save_load_button";
constexpr float kSlotWidth = 515.0f;
constexpr float kSlotHeight = 61.0f;

// Pads to at least two digits: 7 gives "07" and 12 stays "12". Longer numbers pass through whole,
// nothing is cut off.
std::u16string two_digits(unsigned value) {
    std::u16string text = ui_shell::widen(std::to_string(value).c_str());
    return value < 10 ? u"0" + text : text;
}

// The search goes on behind the inserted value, so a value that itself contains the tag is not
// expanded again and cannot loop. The tag must not be empty, since an empty one is found at any
// position.
void replace_all(std::u16string& text, const std::u16string& tag, const std::u16string& value) {
    for (std::size_t at = text.find(tag); at != std::u16string::npos; at = text.find(tag, at + value.size()))
        text.replace(at, tag.size(), value);
}

std::u16string decimal(long long value) { return ui_shell::widen(std::to_string(value).c_str()); }

// A missing item gives an empty string, so a tag replaced with it simply vanishes from the label.
std::u16string item_wstr(const servlib::storage_folder_c& info, const char* name) {
    if (info.find_item(name) == nullptr) return {};
    const servlib::storage_wstr_t text = info.get_wstr(name);
    return std::u16string(text.c_str(), text.length());
}

// A file item's bytes, or null (missing, empty or of another kind).
const std::uint8_t* item_file(const servlib::storage_folder_c& info, const char* name, std::uint32_t& size) {
    // Zeroed before the first return, so a missing item or one of another kind leaves the caller
    // with null and size 0.
    size = 0;
    const servlib::storage_item_base_c* item = info.find_item(name);
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return nullptr;
    // The downcast is valid because the kind was compared just above; keep the check in front of
    // it.
    const auto* data = static_cast<const std::uint8_t*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
    if (data == nullptr || size == 0) return nullptr;
    return data;
}

// The old-save question's yes (the load goes ahead) and the delete
// question's (the selected save goes), unless the screen went.
using loadconfirm_s = front_screen::form_call_listener_c<game_form_save_load_c, &game_form_save_load_c::save_load_poshel>;
using delete_save_delayed_c =
    front_screen::form_call_listener_c<game_form_save_load_c, &game_form_save_load_c::delete_selected>;

// Shows a text of the "labels" block in a warning box with no answer handlers. A missing block and
// a missing label end the same way: a log line and no box.
void warn_with_label(const char16_t* name) {
    const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
    const servlib::bp_str_t* text = labels != nullptr ? labels->get_par(name) : nullptr;
    if (text == nullptr) {
        DAchtung("ATTENTION! MessageBox definition not found!");
        return;
    }
    const std::u16string message(text->c_str(), text->length());
    if (UI_Game_c* ui = game_ui()) ui->message_box("warning", message.c_str(), 0, nullptr, nullptr, "", false, false);
}

// The save or load, run at the next tick of the core's queue on a copy of
// the chosen entry; nothing once the screen is gone before it.
class do_save_load_delayed_c final : public core_delayed_code_c {
public:
    explicit do_save_load_delayed_c(game_form_save_load_c& form) : form_(&form) {}
    void run() override;

private:
    servlib::hook_s form_;
};

// Writes the copy under a fresh stamp. A failed write warns and returns before the removal, so the
// save that was to be replaced survives it. The old save is removed only when its folder name or
// its remote flag differs from the new one's; if both agree, the two share one place and removing
// the old would take the new save with it. A null replaced means there was nothing to overwrite.
void run_save(UI_Game_c& ui, save_entry_c& copy, std::unique_ptr<save_entry_c> replaced) {
    copy.touch();
    // The stamp must be set before save_game, which gets the entry as it then stands.
    copy.time = save_free_stamp();
    const bool written = ui.save_game(copy);
    if (!written) {
        warn_with_label(u"save_cannot");
        return;
    }
    // Only now that the new save stands is the old one removed.
    if (replaced && (replaced->folder_name8() != copy.folder_name8() || replaced->remote != copy.remote))
        replaced->remove();
}

void do_save_load_delayed_c::run() {
    // Takes ownership of this very object, so each return below also frees it.
    const std::unique_ptr<core_delayed_code_c> self = front_screen::take_posted(this);
    auto* form = form_.get<game_form_save_load_c>();
    UI_Game_c* ui = game_ui();
    if (form == nullptr || ui == nullptr) return;
    const std::int32_t index = form->selected_entry();
    // The list may have changed between the posting and this tick, so the index is checked against
    // the present entries.
    if (index < 0 || index >= static_cast<std::int32_t>(form->entries().size())) return;
    const save_entry_c& chosen = *form->entries()[static_cast<std::size_t>(index)];
    // Everything needed later is taken out of the form here: chosen refers into its list, and
    // close_form below ends both. Any new use of the form's data has to be read before that call
    // too.
    save_entry_c copy(chosen);
    const bool save_mode = form->save_mode();
    const std::u16string edited = form->edited_name(index);
    std::unique_ptr<save_entry_c> replaced;
    // Entry 0 in save mode is the new slot, with no stored save behind it, so only a higher index
    // has something to replace.
    if (save_mode && index > 0) replaced = std::make_unique<save_entry_c>(chosen);
    std::uint32_t bnums_size = 0;
    const std::uint8_t* bnums = item_file(chosen.info, "bnums", bnums_size);
    // The bytes are copied into a vector because the entry they were read from goes with the form.
    const std::vector<std::uint8_t> builds(bnums, bnums + bnums_size);
    const std::string name = form->description_name();
    ui->close_form(name.c_str());  // the form is gone from here on
    if (save_mode) {
        // An empty edited name means that the player left the title alone. The copy then keeps the
        // entry's own name, which for the new slot is the translated location.
        if (!edited.empty() && edited != copy.name) copy.name = edited;
        run_save(*ui, copy, std::move(replaced));
        return;
    }
    if (g_core != nullptr) g_core->set_cursor("busy", true);
    if (ui->load_game(copy)) {
        // Handed over only after the load succeeded; a failed load leaves the builds as they were.
        ui->set_bnums(builds);
        return;
    }
    // A failed load has to undo the busy cursor itself: it is unlocked first, then the arrow is
    // set. After a success this method does not touch the cursor again.
    if (g_core != nullptr) {
        g_core->unlock_cursor();
        g_core->set_cursor("uiarrow", false);
    }
    warn_with_label(u"load_cannot");
}

game_form_c* make_save_load(form_custom_processing_c* processor, const char* name, const char* kind,
                            const std::string& param, const servlib::block_par_c* description) {
    return new game_form_save_load_c(processor, name, kind, param, description);
}

}  // namespace

// ---- pure helpers -----------------------------------------------------------------------------

std::int64_t save_free_stamp() {
    // Collects the stamps of the listed saves, then counts up from the present time to the first
    // free one: at 1000 with 1000 and 1001 taken the result is 1002. The stamps must differ
    // because a row's edit box is named by its entry's stamp and found again by that name.
    save_list_t listed;
    Savemanager::Instance().list_saves(listed, nullptr, true, true, true);
    std::set<std::int64_t> taken;
    for (const auto& e : listed) taken.insert(e->time);
    std::int64_t stamp = platform::time64();
    while (taken.count(stamp) != 0) ++stamp;
    return stamp;
}

// Turns hours with a fraction into "hh:mm". For 13.5 the whole part is 13 and fmod(810, 60) is 30,
// giving "13:30". Hours are not wrapped at 24, so 25.25 reads "25:15".
std::u16string save_time_of_day(double hours) {
    // Below 0 (and what is no time of day at all) shows nothing.
    if (!(hours >= 0.0) || !(hours < 1e9)) return {};
    // The tests above also turn away NaN, for which each comparison is false, and the upper bound
    // keeps this cast within the range of unsigned.
    const auto whole = static_cast<unsigned>(hours);
    const auto minutes = static_cast<unsigned>(std::fmod(hours * 60.0, 60.0));
    return two_digits(whole) + u":" + two_digits(minutes);
}

// Prefers the date stored in the save's "time" item and falls back on the entry's stamp. If
// neither can be read, the fields are formatted from zeros.
save_time_fields_s save_time_fields(const servlib::storage_folder_c& info, std::int64_t stamp) {
    std::uint8_t raw[16] = {};
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0;
    if (info.get_binary16("time", raw)) {
        // Reads the 16 bytes as little-endian 16-bit words: 0x0C 0x00 gives 12. The order is that
        // of a Windows SYSTEMTIME, where word 2 is the day of the week, hence the jump from field
        // 1 to field 3.
        auto field = [&](int i) { return static_cast<unsigned>(raw[2 * i] | (raw[2 * i + 1] << 8)); };
        year = field(0);
        month = field(1);
        day = field(3);
        hour = field(4);
        minute = field(5);
    } else {
        const std::time_t t = static_cast<std::time_t>(stamp);
        std::tm parts{};
        // The fallback date is in UTC, not local time. tm_year counts from 1900 and tm_mon from 0,
        // which the additions make good.
        if (gmtime_r(&t, &parts) != nullptr) {
            year = static_cast<unsigned>(parts.tm_year + 1900);
            month = static_cast<unsigned>(parts.tm_mon + 1);
            day = static_cast<unsigned>(parts.tm_mday);
            hour = static_cast<unsigned>(parts.tm_hour);
            minute = static_cast<unsigned>(parts.tm_min);
        }
    }
    // The hour is left without a leading zero while the minutes get one: five past nine gives "9"
    // and "05".
    return {two_digits(day), two_digits(month), decimal(year), decimal(hour), two_digits(minute)};
}

// The division drops the fraction, so the warning holds up to one byte short of 10 MiB: 10485759
// gives 9 and warns, 10485760 gives 10 and does not.
const char16_t* save_cloud_label(std::int64_t available_bytes) {
    return available_bytes / 1048576 < 10 ? u"sl_steam_cloud_warn" : u"sl_steam_cloud_info";
}

// Picks the entry to select once the one at index is gone. With four entries left, index 4 becomes
// 3, and if entry 3 is the automatic save it becomes 2. The step back is taken once at most and
// not from 0. An empty list also gives 0, so the caller must test for that before using the
// result.
std::int32_t save_index_after_removal(const save_list_t& entries, std::int32_t index) {
    const auto count = static_cast<std::int32_t>(entries.size());
    if (index >= count) index = count - 1;
    if (index < 0) index = 0;
    if (index > 0 && index < count && entries[static_cast<std::size_t>(index)]->is_auto) --index;
    return index;
}

// ---- the form -----------------------------------------------------------------------------------

game_form_save_load_c::game_form_save_load_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                             const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(nullptr, name, kind, param, description) {
    // The destructor clears the same flag; the two calls have to stay paired or the pause outlives
    // the screen.
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kPause, true);
    if (frame == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // Every control the screen works with must be there.
    for (const char* required : {"shot", "scroll_bg", "butt_kicking", "save_game", "load_game", "cloudize",
                                 "cloud_info", "kill_save", "b_ok", "save_text_achtung", "scroll_up",
                                 "scroll_down", "money", "rage", "mana", "sl_army_bg", "sl_army"})
        front_screen::require_control(frame, required);
    // The presence check above says nothing of the kind of control. These two are later used as a
    // picture and a text, so a layout with other kinds is stopped here.
    if (dynamic_cast<gui_picture_c*>(&front_screen::require_control(frame, "shot")) == nullptr ||
        dynamic_cast<gui_text_c*>(&front_screen::require_control(frame, "cloud_info")) == nullptr)
        FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);

    float bounds[4];
    frame->get_bounds(bounds);
    // The centre is cut to whole units: a width of 1025 gives 512, not 512.5. Only the vertical
    // position takes the resolution offset.
    const float centre[2] = {std::trunc(0.5f * static_cast<float>(gui_virtual_width())),
                             std::trunc(0.5f * static_cast<float>(gui_virtual_height())) +
                                 static_cast<float>(game_form_c::get_resolution_offset("save_load"))};
    if (bounds[0] <= bounds[2]) frame->center_at(bounds, centre);

    // The cross-fade over the screenshot, invisible until a click.
    auto* shot = dynamic_cast<gui_picture_c*>(&front_screen::require_control(frame, "shot"));
    // Must come before setup_list, which selects the first row and with it already starts the
    // transition.
    if (shot != nullptr) transition_.create(*frame, *shot);

    // The base class was given a null processor, and the real one is attached here. Its presence
    // is what makes this a save screen; without one it loads. The mode has to be settled before
    // setup_list, because the contents of the list depend on it.
    attach_processing(processor);
    save_mode_ = this->processor() != nullptr;
    clear_selection();

    setup_list();

    // The layout carries a control for both modes, and the one that does not apply is hidden. The
    // button for moving to the cloud is hidden likewise when no quota can be read.
    front_screen::require_control(frame, save_mode_ ? "load_game" : "save_game").hide();
    std::int64_t total = 0, available = 0;
    if (!cloud(total, available)) front_screen::require_control(frame, "cloudize").hide();

    // A grey backdrop over the whole screen behind the screen's objects.
    if (gui_picture_c* backdrop = gui_picture_c::create(frame, "GreyPixel.png", 0.0f, 0.0f, false, nullptr)) {
        backdrop->set_name("save_load_backdrop");
        backdrop->set_size(static_cast<float>(gui_virtual_width()), static_cast<float>(gui_virtual_height()));
        frame->add_object(backdrop, false);
    }
    frame->refresh_object_order();
    show_cloud_info();
}

game_form_save_load_c::~game_form_save_load_c() {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kPause, false);
    // Rows and details were added to the frame by this form, which keeps the pointers to them, so
    // it deletes them while the frame is still there.
    if (frame != nullptr) {
        clear_rows();
        selection_.remove_detail_objects(*frame);
        frame->refresh_object_order();
    }
}

// Gives an empty string when there is no gui module to resolve the name.
std::u16string game_form_save_load_c::label(const char16_t* name) const {
    std::u16string text;
    if (const gui_module_c* module = gui_module_c::instance()) module->resolve_text(text, name);
    return text;
}

// The two amounts mean something only when this returns true; callers start them at 0 and test the
// result first.
bool game_form_save_load_c::cloud(std::int64_t& total, std::int64_t& available) const {
    return app_services_port().cloud_quota(total, available);
}

void save_slot_selection_s::remove_detail_objects(gui_frame_c& frame) {
    // Marks the details as belonging to no entry, so that the next create_slot for the selected
    // entry builds them again. The pointers are dropped right after the objects are deleted, or a
    // second call would delete them twice.
    details_entry = -1;
    for (FrameObject_c* object : detail_objects) frame.delete_object(object);
    detail_objects.clear();
}

void game_form_save_load_c::remove_objects(std::vector<FrameObject_c*>& objects) {
    for (FrameObject_c* object : objects) frame->delete_object(object);
    objects.clear();
}

// The three lists go together: the first row_entries_.size() row objects are the buttons of the
// entries listed there, so clearing one alone would break the pairing by index.
void game_form_save_load_c::clear_rows() {
    remove_objects(row_objects_);
    remove_objects(thumbnails_);
    row_entries_.clear();
}

// The list passed as into decides how long the text lives: row objects go at the next layout,
// detail objects with the selection. Positions are cut to whole units, and a text that could not
// be made is not recorded.
gui_picture_c* game_form_save_load_c::add_text(const std::u16string& text, std::int32_t width, float x, float y,
                                               std::vector<FrameObject_c*>& into) {
    draw_text_s request;
    request.frame = frame;
    request.text = text;
    request.width = width;
    request.x = std::trunc(x);
    request.y = std::trunc(y);
    std::int32_t drawn = 0;
    gui_picture_c* picture = gui_font_texture_c::create_draw_text(request, true, &drawn);
    if (picture != nullptr) {
        picture->gui_flags |= GUI_FRIGID;
        into.push_back(picture);
    }
    return picture;
}

gui_picture_c* game_form_save_load_c::add_picture(const char* file, float x, float y, float w, float h,
                                                  std::vector<FrameObject_c*>& into) {
    gui_picture_c* picture = gui_picture_c::create(frame, file, std::trunc(x), std::trunc(y), true, nullptr);
    if (picture == nullptr) return nullptr;
    // A width of 0 keeps the size the picture was created with; the height is then ignored as
    // well.
    if (w > 0.0f) picture->set_size(w, h);
    picture->gui_flags |= GUI_FRIGID;
    into.push_back(picture);
    return picture;
}

// ---- the list -------------------------------------------------------------------------------------

void game_form_save_load_c::fill_list() {
    // Marks a new list. The same index may now mean another save, so create_slot compares this
    // stamp as well as the index before it keeps the details.
    ++list_stamp_;
    entries_.clear();
    if (scroll_bar_ != nullptr) scroll_bar_->scroll_to_top();
    std::uint32_t count = Savemanager::Instance().list_saves(entries_, nullptr, !save_mode_, !save_mode_, true);
    if (save_mode_) {
        // In save mode a slot for the game in play goes in front of the stored ones. Other methods
        // count on it being entry 0: deletable refuses it, and the posted save takes it as
        // replacing nothing.
        auto slot = std::make_unique<save_entry_c>();
        game_save_fill_info(slot->info);
        const std::string location = slot->info.get_str("location").c_str();
        if (g_core != nullptr && !location.empty()) {
            const servlib::wstr_c text = g_core->translate(location.c_str());
            slot->name.assign(text.c_str(), text.length());
        }
        entries_.insert(entries_.begin(), std::move(slot));
        ++count;
    }
    // Both lists run parallel to entries_ and are indexed alike, so they must be resized with it.
    // A refill therefore also drops names typed so far.
    edited_.assign(entries_.size(), std::u16string());
    display_.assign(entries_.size(), std::u16string());
    // The new slot is the default choice when saving. Its details are built at once, although its
    // row is made only by the next layout_slots.
    if (save_mode_ && (selection_.entry != 0 || selection_.row != 0)) {
        clear_selection();
        selection_.entry = 0;
        selection_.row = 0;
        show_details();
    }
    // The slider's value starts at kRowsShown and not at 0, and its top end is the number of
    // entries. A shorter list leaves the range alone, as it fits without scrolling.
    if (scroll_bar_ != nullptr && count >= static_cast<std::uint32_t>(kRowsShown)) {
        scroll_bar_->set_range(kRowsShown, static_cast<std::int32_t>(count));
        scroll_bar_->set_visible_count(kRowsShown);
    }
}

void game_form_save_load_c::setup_list() {
    gui_frameobject_c& track = front_screen::require_control(frame, "scroll_bg");
    static const char* const kScrollPieces[8] = {
        "save_load_scroll_center_normal.png",        "save_load_scroll_center_onmouse.png",
        "save_load_scroll_center_lines2_normal.png", "save_load_scroll_center_lines2_onmouse.png",
        "save_load_scroll_center_top_normal.png",    "save_load_scroll_center_top_onmouse.png",
        "save_load_scroll_center_bottom_normal.png", "save_load_scroll_center_bottom_onmouse.png"};
    // The slider has to exist before the calls below: layout_slots returns at once without it. Its
    // empty name is what frame_event goes by to recognise its value changes.
    scroll_bar_ = gui_slider_vertical_c::create(frame, track.x, track.y, track.w, track.h, kRowsShown, kRowsShown,
                                                kRowsShown, "", kScrollPieces);
    fill_list();
    show_cloud_info();
    layout_slots();
    // The first row is the topmost ordinary save, or the automatic one if there are no others. An
    // empty list leaves nothing selected.
    if (!row_objects_.empty()) {
        auto* first = dynamic_cast<gui_button_c*>(row_objects_.front());
        if (first == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        select_slot(row_entries_.front(), 0);
    }
}

void game_form_save_load_c::update_scroll_controls() {
    front_screen::require_control(frame, "save_text_achtung").hide();
    // The automatic save has a place of its own below the list and does not count. Exactly
    // kRowsShown ordinary saves plus the automatic one still fit, so the bar and both arrows stay
    // hidden.
    std::int32_t ordinary = 0;
    for (const auto& e : entries_) ordinary += e->is_auto ? 0 : 1;
    const bool shown = ordinary > kRowsShown;
    for (gui_frameobject_c* control : {static_cast<gui_frameobject_c*>(scroll_bar_),
                                       &front_screen::require_control(frame, "scroll_up"),
                                       &front_screen::require_control(frame, "scroll_down")})
        if (control != nullptr) shown ? control->show() : control->hide();
}

// Rebuilds the visible rows from the slider's position. It deletes the current row objects, so
// pointers to buttons or edit boxes must not be kept across a call.
void game_form_save_load_c::layout_slots() {
    if (scroll_bar_ == nullptr) return;
    update_scroll_controls();
    clear_rows();
    frame->refresh_object_order();
    gui_frameobject_c& anchor = front_screen::require_control(frame, "butt_kicking");
    const float ax = std::trunc(anchor.x), ay = std::trunc(anchor.y);
    // Turns the slider's value into the first entry to show: kRowsShown gives entry 0, and
    // kRowsShown + 2 gives entry 2. Automatic entries met on the way are passed over without using
    // up a row.
    const std::int32_t first = scroll_bar_->get_value() - kRowsShown;
    std::vector<std::int32_t> ordinary;
    for (std::int32_t i = std::max(first, 0); i < static_cast<std::int32_t>(entries_.size()); ++i) {
        if (entries_[static_cast<std::size_t>(i)]->is_auto) continue;
        if (static_cast<std::int32_t>(ordinary.size()) == kRowsShown) break;
        ordinary.push_back(i);
    }
    // The first automatic entry is the one shown; its row stays in place however far the list is
    // scrolled.
    std::int32_t automatic = -1;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i]->is_auto) {
            automatic = static_cast<std::int32_t>(i);
            break;
        }
    for (std::size_t row = 0; row < ordinary.size(); ++row)
        create_slot(ax, ay + static_cast<float>(kRowPitch * static_cast<std::int32_t>(row)), ordinary[row]);
    // Made after the ordinary buttons, the automatic save takes the next row number: with three
    // ordinary rows 0 to 2 it is row 3, though it stands at its own offset.
    if (automatic >= 0) create_slot(ax, ay + static_cast<float>(kAutoRowOffset), automatic);
    if (automatic >= 0) create_slot_texts(ax, ay + static_cast<float>(kAutoRowOffset), automatic);
    for (std::size_t row = 0; row < ordinary.size(); ++row)
        create_slot_texts(ax, ay + static_cast<float>(kRowPitch * static_cast<std::int32_t>(row)), ordinary[row]);
    // The edit box that had the focus was deleted with the old rows, so the one now standing for
    // the selected entry is given it.
    if (save_mode_ && selection_.entry >= 0) focus_slot_name(true, selection_.entry);
}

void game_form_save_load_c::create_slot(float x, float y, std::int32_t entry) {
    const save_entry_c& e = *entries_[static_cast<std::size_t>(entry)];
    // The thumbnail (a damaged save shows the empty one).
    std::uint32_t size = 0;
    const std::uint8_t* png = e.damaged ? nullptr : item_file(e.info, "slotpicture", size);
    if (gui_picture_c* thumb = slot_thumbnail(*frame, png, size, x, y, "save_load_thumbnail")) thumbnails_.push_back(thumb);

    // Taken before the entry is pushed, so this is the index that the button and its entry are
    // about to get in both lists.
    const auto row = static_cast<std::int32_t>(row_entries_.size());
    gui_button_states_desc_s desc;
    desc.frame = frame;
    desc.x = x;
    desc.y = y;
    desc.w = kSlotWidth;
    desc.h = kSlotHeight;
    desc.normal = "Save_Load_slot_normal.png";
    // When saving, the automatic save cannot be chosen: it gets no listener and looks the same
    // under the pointer and when pressed.
    const bool inert = save_mode_ && e.is_auto;
    desc.focused = inert ? desc.normal : "Save_Load_slot_onmouse.png";
    desc.pressed = inert ? desc.normal : "Save_Load_slot_onpress.png";
    // The selected row's button is disabled, so the disabled picture serves as the look of the
    // selection.
    desc.disabled = "Save_Load_slot_active.png";
    if (!inert) desc.extra = std::make_unique<active_slot_listener_c>(*this, entry, row);
    gui_button_c* button = gui_button_c::create(desc, true);
    if (button == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    button->set_name(kSlotButtonName);
    if (entry == selection_.entry) {
        // The details of this very entry of this list stay as built: only
        // another entry or a new list builds them again.
        if (selection_.details_entry != entry || selection_.details_list != list_stamp_) {
            // Clearing sets the entry to -1, for which show_details does nothing, so the entry has
            // to be put back between the two calls.
            clear_selection();
            selection_.entry = entry;
            show_details();
        }
        // Scrolling moves the selected entry to another row, so the row number is renewed at each
        // layout even when the details are kept.
        selection_.row = row;
        button->disable();
    }
    // The buttons stay at the head of the row objects: no text is made
    // before every button is.
    row_objects_.push_back(button);
    row_entries_.push_back(entry);
}

void game_form_save_load_c::create_slot_texts(float x, float y, std::int32_t entry) {
    save_entry_c& e = *entries_[static_cast<std::size_t>(entry)];
    const auto at = static_cast<std::size_t>(entry);
    std::u16string title = label(e.is_auto ? u"sl_location_auto" : u"sl_location");
    const std::u16string name = e.name.empty() ? std::u16string(u"no name") : e.name;
    // A name typed earlier is put back in the title, so it survives the rebuilding of the rows by
    // a scroll. The automatic save has a fixed title without a name.
    if (!e.is_auto) replace_all(title, u"<location>", edited_[at].empty() ? name : edited_[at]);
    // Kept only while nothing is typed, so this stays the original title that read_slot_name
    // compares with and focus_slot_name restores.
    if (edited_[at].empty()) display_[at] = title;

    draw_text_s request;
    request.frame = frame;
    request.text = title;
    request.width = 350;
    request.x = x + 117.0f;
    request.y = y + 12.0f;
    gui_editbox_c* box = gui_editbox_c::create("greypixel.png", request, true);
    if (box != nullptr) {
        // The stamp serves as the key by which focus_slot_name and read_slot_name find this box
        // among the row objects.
        box->set_name(std::to_string(e.time).c_str());
        box->forbidden_chars = kSaveNameExcluded;
        row_objects_.push_back(box);
    }

    // A damaged save says so in place of the hero's line.
    std::u16string line;
    if (e.damaged) {
        const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
        if (const servlib::bp_str_t* text = labels != nullptr ? labels->get_par(u"load_cannot") : nullptr)
            line.assign(text->c_str(), text->length());
    } else {
        line = label(u"sl_title");
        replace_all(line, u"<name>", item_wstr(e.info, "name"));
        replace_all(line, u"<nickname>", item_wstr(e.info, "nickname"));
        replace_all(line, u"<level>", item_wstr(e.info, "level"));
        // The rank goes in as a label tag of its own: an item "3" gives "<label=hero_rank_3>".
        replace_all(line, u"<rank>", u"<label=hero_rank_" + item_wstr(e.info, "rank") + u">");
    }
    add_text(line, 350, x + 120.0f, y + 37.0f, row_objects_);

    if (!e.damaged) {
        if (UI_Game_c* ui = game_ui()) {
            std::int32_t heraldic = e.info.get_int("heraldic", 0);
            const std::string picture = ui->get_heraldry_picture(heraldic);
            add_picture(picture.c_str(), x + 346.0f, y + 9.0f, 48.0f, 48.0f, row_objects_);
        }
    }

    std::u16string when = label(u"sl_time");
    const save_time_fields_s fields = save_time_fields(e.info, e.time);
    replace_all(when, u"<day>", fields.day);
    replace_all(when, u"<month>", fields.month);
    replace_all(when, u"<year>", fields.year);
    replace_all(when, u"<hour>", fields.hour);
    replace_all(when, u"<minutes>", fields.minutes);
    add_text(when, 350, x + 395.0f, y + 14.0f, row_objects_);

    if (!e.damaged) {
        std::string middle;
        // The number is looked up as a key in the "heroclasses" block, so type 2 reads the value
        // of "2", which becomes the middle part of the icon's file name.
        const std::int32_t type = e.info.get_int("type", 0);
        const servlib::block_par_c* classes = game_config().config_table().get_block(u"heroclasses");
        if (type >= 0 && classes != nullptr)
            if (const servlib::bp_str_t* value = classes->get_par(ui_shell::widen(std::to_string(type).c_str()).c_str()))
                middle = ui_shell::narrow(std::u16string(value->c_str(), value->length()));
        const std::string icon = "Save_Load_icon_" + middle + ".png";
        add_picture(icon.c_str(), x + 87.0f, y + 23.0f, 0.0f, 0.0f, row_objects_);
    }
    if (e.remote) add_picture("cloudized.png", x + 464.0f, y + 25.0f, 0.0f, 0.0f, row_objects_);
}

// A direction other than 0 goes towards the top of the list, 0 towards its end.
void game_form_save_load_c::scroll(std::int32_t direction) {
    if (scroll_bar_ == nullptr) return;
    scroll_bar_->step(direction != 0);
    layout_slots();
}

// Works because the buttons come first in row_objects_, in the order of row_entries_; the texts
// and pictures behind them are not reached.
std::vector<gui_button_c*> game_form_save_load_c::slot_buttons() const {
    std::vector<gui_button_c*> out;
    for (std::size_t i = 0; i < row_entries_.size(); ++i) out.push_back(dynamic_cast<gui_button_c*>(row_objects_[i]));
    return out;
}

// Moves the selection and puts the old row back first: its button is enabled and, when saving, its
// typed name discarded. An entry out of range changes nothing. The row may lie outside the visible
// ones, in which case no button is touched.
void game_form_save_load_c::select_slot(std::int32_t entry, std::int32_t row) {
    if (entry < 0 || entry >= static_cast<std::int32_t>(entries_.size())) return;
    if (selection_.entry >= 0) {
        if (selection_.row >= 0 && selection_.row < static_cast<std::int32_t>(row_entries_.size()))
            if (auto* button = dynamic_cast<gui_button_c*>(row_objects_[static_cast<std::size_t>(selection_.row)]))
                button->enable();
        if (save_mode_) focus_slot_name(false, selection_.entry);
    }
    // Has to run before clear_selection, which puts the empty picture in the "shot" control; here
    // it still shows the previous entry's.
    start_shot_transition();
    if (selection_.entry >= 0) clear_selection();
    selection_.entry = entry;
    selection_.row = row;
    show_details();
    if (save_mode_) focus_slot_name(true, entry);
    if (row >= 0 && row < static_cast<std::int32_t>(row_entries_.size()))
        if (auto* button = dynamic_cast<gui_button_c*>(row_objects_[static_cast<std::size_t>(row)])) button->disable();
}

// Finds the entry's edit box by its stamp and gives or takes the focus. An entry scrolled out of
// view has no box, so nothing happens for it.
void game_form_save_load_c::focus_slot_name(bool focus, std::int32_t entry) {
    if (entry < 0 || entry >= static_cast<std::int32_t>(entries_.size())) return;
    const std::string name = std::to_string(entries_[static_cast<std::size_t>(entry)]->time);
    for (FrameObject_c* object : row_objects_) {
        if (std::strcmp(object->name(), name.c_str()) != 0) continue;
        auto* box = dynamic_cast<gui_editbox_c*>(object);
        if (box == nullptr) continue;
        box->set_focus(focus);
        if (!focus) {
            // What was typed is discarded: the box shows its first text again.
            box->set_initial_text(display_[static_cast<std::size_t>(entry)]);
            edited_[static_cast<std::size_t>(entry)].clear();
        }
    }
}

// Copies the text of the selected entry's box into edited_. A box cleared to nothing counts as
// untouched, since an empty string there means no typed name. While the entry is scrolled out of
// view it has no box, and the last reading stays.
void game_form_save_load_c::read_slot_name() {
    if (selection_.entry < 0) return;
    const std::string name = std::to_string(entries_[static_cast<std::size_t>(selection_.entry)]->time);
    for (FrameObject_c* object : row_objects_)
        if (std::strcmp(object->name(), name.c_str()) == 0)
            if (auto* box = dynamic_cast<gui_editbox_c*>(object)) {
                const std::u16string text = box->get_text();
                // The first title is no typed name.
                edited_[static_cast<std::size_t>(selection_.entry)] =
                    text == display_[static_cast<std::size_t>(selection_.entry)] ? std::u16string() : text;
            }
}

// ---- details ----------------------------------------------------------------------------------------

void game_form_save_load_c::clear_selection() {
    // Leaves the row buttons alone: a caller whose rows remain must enable the old button itself,
    // as select_slot does. The "sl_army" control is shown again because show_details hides it.
    selection_.entry = -1;
    selection_.row = -1;
    selection_.remove_detail_objects(*frame);
    if (auto* shot = dynamic_cast<gui_picture_c*>(&front_screen::require_control(frame, "shot")))
        shot->SetTextureByName(kEmptyShot, true, false);
    front_screen::require_control(frame, "sl_army").show();
}

void game_form_save_load_c::show_details() {
    if (selection_.entry < 0 || selection_.entry >= static_cast<std::int32_t>(entries_.size())) return;
    const save_entry_c& e = *entries_[static_cast<std::size_t>(selection_.entry)];
    const servlib::storage_folder_c& info = e.info;
    // Records which entry of which list the details belong to, so a scroll can keep them instead
    // of building them again.
    selection_.details_entry = selection_.entry;
    selection_.details_list = list_stamp_;
    // Fills a label with numbers from the save and puts it 19 below the top of the named control,
    // as wide as that control. An item the save lacks reads as 0.
    auto text_at = [&](const char* control, const char16_t* name, std::initializer_list<std::pair<const char16_t*, const char*>> items) {
        gui_frameobject_c& anchor = front_screen::require_control(frame, control);
        std::u16string text = label(name);
        for (const auto& [tag, item] : items) replace_all(text, tag, decimal(info.get_int(item, 0)));
        add_text(text, static_cast<std::int32_t>(anchor.w), anchor.x, anchor.y + 19.0f, selection_.detail_objects);
    };
    text_at("money", u"sl_money", {{u"<money>", "money"}});
    text_at("rage", u"sl_rage", {{u"<rage>", "rage"}, {u"<rage_max>", "rage_max"}});
    text_at("mana", u"sl_mana", {{u"<mana>", "mana"}, {u"<mana_max>", "mana_max"}});

    gui_frameobject_c& anchor = front_screen::require_control(frame, "butt_kicking");
    const float ax = std::trunc(anchor.x), ay = std::trunc(anchor.y);
    std::u16string when = label(u"sl_game_time");
    replace_all(when, u"<day>", decimal(info.get_uint("game_day", 0)));
    replace_all(when, u"<time>", save_time_of_day(info.get_float("game_time", 0.0f)));
    add_text(when, 260, ax + 558.0f, ay - 5.0f, selection_.detail_objects);
    add_text(label(u"sl_difficulty") + u" <label=sl_difficulty_" + decimal(info.get_int("dfclt", 0)) + u">", 260,
             ax + 558.0f, ay + 10.0f, selection_.detail_objects);

    // The filler is a local object, so the pictures it made are noted with the details and are
    // deleted together with them. set_progress takes the maximum first and the value second.
    auto bar = [&](float x, float y, const char* full, const char* empty, const char* value, const char* maximum) {
        gui_filler_c filler(x, y, frame, 0, full, empty, 1.0f, 0.0f);
        filler.set_progress(info.get_int(maximum, 0), info.get_int(value, 0));
        for (gui_picture_c* picture : {filler.second(), filler.fill()})
            if (picture != nullptr) selection_.detail_objects.push_back(picture);
    };
    bar(ax + 744.0f, ay + 248.0f, "mana21_full.png", "mana21_empty.png", "mana", "mana_max");
    bar(ax + 661.0f, ay + 247.0f, "rage2_full.png", "rage2_empty.png", "rage", "rage_max");

    gui_frameobject_c& army = front_screen::require_control(frame, "sl_army_bg");
    float cx = army.x + 7.0f;
    const float cy = army.y + 30.0f;
    // The stacks stand 52 apart from army.x + 7: stack 1 at +7, stack 3 at +111. A stack without a
    // picture leaves its place empty rather than closing the gap, because the loop header still
    // advances cx. A count of 0 shows the picture without a number.
    for (int stack = 1; stack <= 5; ++stack, cx += 52.0f) {
        const std::string picture = info.get_str(("army_" + std::to_string(stack)).c_str()).c_str();
        if (picture.empty()) continue;
        add_picture(picture.c_str(), cx, cy, 46.0f, 61.0f, selection_.detail_objects);
        const std::int32_t count = info.get_int(("army_count_" + std::to_string(stack)).c_str(), 0);
        if (count == 0) continue;
        add_picture("greypixel.png", cx - 1.0f, cy + 47.0f, 49.0f, 14.0f, selection_.detail_objects);
        std::u16string text = label(u"sl_army_count");
        replace_all(text, u"<count>", decimal(count));
        add_text(text, 43, cx + 5.0f, cy + 48.0f, selection_.detail_objects);
    }
    gui_frameobject_c& place = front_screen::require_control(frame, "sl_army");
    // The empty army panel gives way to the picture with the unit borders at the same position.
    place.hide();
    add_picture("save_load_unit_borders.png", place.x, place.y, 0.0f, 0.0f, selection_.detail_objects);

    std::uint32_t size = 0;
    // A damaged save or one without a screenshot leaves the "shot" control as it is, which right
    // after clear_selection means the empty picture.
    const std::uint8_t* png = e.damaged ? nullptr : item_file(info, "screenshot", size);
    if (png != nullptr)
        if (auto* shot = dynamic_cast<gui_picture_c*>(&front_screen::require_control(frame, "shot")))
            picture_from_png(*shot, png, size, 256, 256);
}

void game_form_save_load_c::start_shot_transition() {
    auto* shot = dynamic_cast<gui_picture_c*>(&front_screen::require_control(frame, "shot"));
    if (shot == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    transition_.start(*shot);
}

// ---- per frame, keys, events ----------------------------------------------------------------------

bool game_form_save_load_c::deletable(std::int32_t entry) const {
    // Says which entries can be removed, and the move to the cloud goes by it too. No selection
    // (-1), the automatic save and the new slot of save mode are all refused.
    if (entry < 0 || entry >= static_cast<std::int32_t>(entries_.size())) return false;
    if (entries_[static_cast<std::size_t>(entry)]->is_auto) return false;
    return !(save_mode_ && entry == 0);
}

void game_form_save_load_c::update_control_states() {
    const bool selected = selection_.entry >= 0 && selection_.entry < static_cast<std::int32_t>(entries_.size());
    gui_frameobject_c& kill = front_screen::require_control(frame, "kill_save");
    deletable(selection_.entry) ? kill.enable() : kill.disable();
    std::int64_t total = 0, available = 0;
    bool movable = cloud(total, available) && deletable(selection_.entry);
    // The entry may be indexed here because deletable has already checked its range.
    if (movable) {
        const save_entry_c& e = *entries_[static_cast<std::size_t>(selection_.entry)];
        // The cast makes the sum 64-bit. The three parts and 1024 bytes on top must fit in what is
        // available: 500000 + 1000 + 20000 + 1024 needs 522024 bytes.
        const std::int64_t need = static_cast<std::int64_t>(e.data_size) + e.crc_size + e.info_size + 1024;
        movable = !e.remote && !e.damaged && need <= available;
    }
    gui_frameobject_c& cloudize = front_screen::require_control(frame, "cloudize");
    movable ? cloudize.enable() : cloudize.disable();
    gui_frameobject_c& ok = front_screen::require_control(frame, "b_ok");
    selected ? ok.enable() : ok.disable();
}

void game_form_save_load_c::tick() {
    steps_.wheel((placement_flags & kPointerOver) != 0, wheel_delta_);
    // Cleared whether or not the pointer was over the form, so wheel turns do not pile up from one
    // tick to the next.
    wheel_delta_ = 0;
    transition_.advance(g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f);
    update_control_states();
    // Must come before step_arrows, which may rebuild the rows: the new edit boxes are filled from
    // edited_, and text not read by then would be lost.
    if (save_mode_) read_slot_name();
    step_arrows();
}

void game_form_save_load_c::step_arrows() {
    if (selection_.entry < 0) return;
    // The same sum as in layout_slots: above 0, there are entries before the first visible one.
    const bool can_scroll_up = scroll_bar_ != nullptr && scroll_bar_->get_value() - kRowsShown > 0;
    const slot_list_steps_c::step_s step = steps_.step(
        g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f, selection_.row, kRowsShown, can_scroll_up);
    if (step.scroll > 0) scroll(0);
    if (step.scroll < 0) scroll(1);
    const std::int32_t row = step.target;
    // Checked after the scrolling, against the rows as they now are. The automatic save is passed
    // over when saving, just as its button does not react to clicks.
    if (step.moved && row >= 0 && row < static_cast<std::int32_t>(row_entries_.size()) &&
        !(save_mode_ && entries_[static_cast<std::size_t>(row_entries_[static_cast<std::size_t>(row)])]->is_auto))
        select_slot(row_entries_[static_cast<std::size_t>(row)], row);
}

bool game_form_save_load_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    // For the wheel, the last argument carries the movement. It is added up here and used in the
    // next tick.
    if (virtual_key == kKeyWheel) {
        wheel_delta_ += scan_code;
        return true;
    }
    // The controls get the key first, so one that they consume does not also close the screen,
    // confirm or delete.
    if (route_to_frame(down, virtual_key)) return true;
    if (down && virtual_key == kKeyEscape) {
        close_self();
        return true;
    }
    if (down && virtual_key == kKeyEnter) {
        if (selection_.entry >= 0) save_load_hochu();
        return true;
    }
    if (down && virtual_key == kKeyDelete) {
        if (deletable(selection_.entry)) ask_delete();
        return true;
    }
    return steps_.key(down, virtual_key);
}

bool game_form_save_load_c::frame_event(control_events_e event, const char* control) {
    const std::string_view name = control != nullptr ? control : "";
    if (event == GUI_EVENT_DOUBLE_CLICK && name == kSlotButtonName) {
        save_load_hochu();
        return true;
    }
    // A quick second press arrives as a double click and not as another press, so both are taken,
    // or fast clicking would lose steps.
    if ((event == GUI_EVENT_LEFT_DOWN || event == GUI_EVENT_DOUBLE_CLICK) && (name == "scroll_up" || name == "scroll_down")) {
        scroll(name == "scroll_up" ? 1 : 0);
        return true;
    }
    if (event == GUI_EVENT_CLICK) {
        if (name == "b_ok") {
            save_load_hochu();
            return true;
        }
        if (name == "b_cancel") {
            query_close(close_cancel);  // closes the form when allowed
            return true;
        }
        if (name == "kill_save") {
            ask_delete();
            return true;
        }
        if (name == "cloudize") {
            move_selected_to_cloud();
            return true;
        }
    }
    // The slider was created with an empty name, so a value change without a name is its own. The
    // event is still reported as not handled.
    if (event == GUI_EVENT_VALUE_CHANGED && name.empty()) layout_slots();
    return false;
}

// ---- choosing, saving, loading ----------------------------------------------------------------------

void game_form_save_load_c::save_load_hochu() {
    if (selection_.entry < 0 || selection_.entry >= static_cast<std::int32_t>(entries_.size())) return;
    const save_entry_c& e = *entries_[static_cast<std::size_t>(selection_.entry)];
    if (save_mode_) {
        if (!e.is_auto) save_load_poshel();
        return;
    }
    if (e.damaged) return;  // nothing there to load
    // A save less than 100 versions behind loads straight away: a difference of 99 passes, one of
    // 100 asks first. If the text of the question cannot be found, the load goes ahead without it.
    if (kGameSaveVersion - e.version < 100) {
        save_load_poshel();
        return;
    }
    const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
    if (labels == nullptr) {
        DAchtung("labels configuration not found");
        save_load_poshel();
        return;
    }
    const servlib::bp_str_t* text = labels->get_par(u"badsave");
    if (text == nullptr) {
        save_load_poshel();
        return;
    }
    const std::u16string question(text->c_str(), text->length());
    if (UI_Game_c* ui = game_ui())
        ui->message_box("sysyn", question.c_str(), kQuestionPause, std::make_unique<loadconfirm_s>(*this), nullptr, "",
                        false, false);
}

void game_form_save_load_c::save_load_poshel() {
    // One save or load at a time: a second request before the tick is dropped.
    if (pending_action_.target != nullptr || g_core == nullptr) return;
    form_custom_processing_c* linked = processor();
    // An attached processor may refuse, and then nothing is posted and the screen stays open.
    if (linked != nullptr && !linked->on_close(close_ok)) return;
    // The action closes the form, which destroys it, so it waits in the queue until the click or
    // key handler now running in the form has returned.
    front_screen::post_once(pending_action_, std::make_unique<do_save_load_delayed_c>(*this));
}

void game_form_save_load_c::ask_delete() {
    const servlib::lang_str_t text = servlib::make_label_tag(servlib::lang_str_t(u"save_load_del"));
    if (UI_Game_c* ui = game_ui())
        ui->message_box("buy_ask", text.c_str(), 0, std::make_unique<delete_save_delayed_c>(*this), nullptr, "", false,
                        false);
}

void game_form_save_load_c::delete_selected() {
    // The answer comes some time after the question, and "kill_save" asks without a check of its
    // own, so the selection is tested here.
    if (!deletable(selection_.entry)) return;
    const std::int32_t index = selection_.entry;
    // Remembered because fill_list sends the slider back to the top. Without a slider, the top
    // position stands in for it.
    const std::int32_t scroll_value = scroll_bar_ != nullptr ? scroll_bar_->get_value() : kRowsShown;
    entries_[static_cast<std::size_t>(index)]->remove();
    refill_and_reselect(index);
    // Back down the list as far as the old position allows.
    while (scroll_bar_ != nullptr && !scroll_bar_->is_at_max() && scroll_bar_->get_value() != scroll_value) {
        // Each step lays the rows out again. If the value does not move, the loop ends here, so a
        // slider that cannot reach the old position does not hold it forever.
        const std::int32_t before = scroll_bar_->get_value();
        scroll(0);
        if (scroll_bar_->get_value() == before) break;
    }
}

// Reads the list again after an entry was removed or moved and selects by position, not by
// identity: the entry now at index is taken, within the limits set by save_index_after_removal.
void game_form_save_load_c::refill_and_reselect(std::int32_t index) {
    clear_selection();
    fill_list();
    show_cloud_info();
    const std::int32_t next = save_index_after_removal(entries_, index);
    // The row is put right when the rows are laid out.
    const auto rows = static_cast<std::int32_t>(row_objects_.size());
    if (!entries_.empty() && (selection_.entry != next || selection_.row != rows)) {
        selection_.entry = next;
        selection_.row = rows;
        show_details();
    }
    // Comes last because create_slot compares each entry with the selection to find the row to
    // mark.
    layout_slots();
}

void game_form_save_load_c::move_selected_to_cloud() {
    if (!deletable(selection_.entry)) return;
    const std::int32_t index = selection_.entry;
    entries_[static_cast<std::size_t>(index)]->move_to_remote();
    refill_and_reselect(index);
}

void game_form_save_load_c::show_cloud_info() {
    auto* text = dynamic_cast<gui_text_c*>(&front_screen::require_control(frame, "cloud_info"));
    if (text == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    std::int64_t total = 0, available = 0;
    // Without a quota the control keeps the text it has.
    if (!cloud(total, available)) return;
    const char16_t* name = save_cloud_label(available);
    std::u16string shown;
    const gui_module_c* module = gui_module_c::instance();
    if (module == nullptr || !module->resolve_text(shown, name)) return;
    // Both amounts are shown in whole MiB with the fraction dropped: 157286400 bytes read as 150.
    replace_all(shown, u"<avail>", decimal(available / 1048576));
    replace_all(shown, u"<total>", decimal(total / 1048576));
    text->set_text(shown);
}

// Has to run before the registry is asked for "save_load"; the factory then returns a newly
// allocated form on each call.
void register_save_load_form() { game_form_registry::set_factory("save_load", &make_save_load); }
