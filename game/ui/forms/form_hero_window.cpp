/*
 * Builds the hero screen from its layout, keeps its bars, tabs, title and medals in step with the
 * hero's state, and routes input and control events. The constructor creates the frame first, then
 * attaches a processor, fills the sheet and posts the first drawing of the skills page. Control
 * events pass from the nested frame class to the window and end at the army panel, while raw keys,
 * buttons and the wheel enter through input(). Counter changes come back through plain watcher
 * functions, which find the window by one process-wide pointer. A new frame must be followed by
 * build_sheet(), since the bars belong to the frame they were created on.
 */
#include "game/ui/forms/form_hero_window.h"

#include "game/ui/forms/army_reserve_slots.h"

#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/dprocessing/hero_processing_impl.h"
#include "game/ui/forms/form_building.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/timer.h"
#include "game/army/item_builder.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/skill_table.h"
#include "game/session/game_session.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Explicit instantiation: the inventory processor's members are compiled for this form here, so
// other files can link to them without instantiating the template themselves.
template class hero_processing_c<game_form_hero_window_c>;

namespace form_hero_window_impl {

// The kScan values are compared with the param argument of input(), the kKey and kCode values with
// key. These are separate number spaces, so a constant cannot be moved from one test to the other.
constexpr std::int32_t kScanEscape = 1;
constexpr std::int32_t kScanH = 35;
constexpr std::int32_t kScanR = 19;
constexpr std::int32_t kScanC = 46;
constexpr std::int32_t kScanB = 48;
constexpr std::int32_t kKeyF3 = 114;
constexpr std::int32_t kKeyF8 = 119;
// The scan code of the key 9.
constexpr std::int32_t kScanNine = 10;
constexpr std::int32_t kCodeRight = 2;
constexpr std::int32_t kCodeWheel = 4;
constexpr std::int32_t kWheelNotch = 120;
// The processor's event for a backpack scroll step.
constexpr std::int32_t kScrollEvent = 11;
// The logic event a click on "rage_book" posts.
constexpr std::uint32_t kRageBookEvent = 7;
// The bit of a title control's frame flags that hides it until a title is set.
constexpr std::uint32_t kTitleHiddenFlag = 2;

// The watchers below are plain functions with no context argument, so this pointer is their way to
// the window. The constructor sets it and the destructor clears it.
game_form_hero_window_c* g_current = nullptr;

UI_Game_c* hero_ui() { return game_ui(); }

// Looked up again on each call and not kept, so callers must handle null, which means no core, no
// session or no hero in the session.
logic_unit_c* hero_unit() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
}

using front_screen::starts_with;

// None of left Ctrl, left Shift and left Alt held.
bool held(int key) { return (platform::GetAsyncKeyState(key) & 0x8000) != 0; }

// Asks for the left-hand keys alone; input() uses the answer to tell a bare shortcut key from a
// combination.
bool no_modifier() {
    for (int key : {platform::VK_LCONTROL, platform::VK_LSHIFT, platform::VK_LMENU})
        if (held(key)) return false;
    return true;
}

// A control the layout does not have is skipped silently, unlike enable_control(), which insists
// on finding it.
void show_control(game_form_c& form, const char* name, bool on) {
    if (gui_frameobject_c* control = form.find_control(name)) on ? control->show() : control->hide();
}

void enable_if_present(game_form_c& form, const char* name, bool on) {
    if (gui_frameobject_c* control = form.find_control(name)) on ? control->enable() : control->disable();
}

// The arguments are ignored because the update reads count and limit from the hero again. A call
// that arrives when no window is open does nothing.
void on_mana_changed(const item_builder_c*, std::int32_t, std::int32_t, std::int32_t) {
    if (g_current != nullptr) g_current->update_mana_bar();
}
void on_rage_changed(const item_builder_c*, std::int32_t, std::int32_t, std::int32_t) {
    if (g_current != nullptr) g_current->update_rage_bar();
}
void on_experience_changed(const item_builder_c*, std::int32_t, std::int32_t, std::int32_t) {
    if (g_current != nullptr) g_current->update_experience_bar();
}

// The signature is the one set_factory() takes; the new form is handed to the caller as a raw
// pointer.
game_form_c* make_hero_window(form_custom_processing_c* processor, const char* name, const char* kind,
                              const std::string& param, const servlib::block_par_c* description) {
    return new game_form_hero_window_c(processor, name, kind, param, description);
}

}  // namespace form_hero_window_impl

using namespace form_hero_window_impl;

// ---- free helpers ------------------------------------------------------------------------------

hero_bar_s hero_experience_bar(const logic_unit_c* hero, std::span<const std::int32_t> table, float factor) {
    if (hero == nullptr) return {};
    const std::int32_t e = hero->item_count_by_name("experience");
    const std::int32_t m = hero->item_limit_by_name("experience");
    // Tested before the threshold is looked up, so a full counter shows as 99 of 100. A hero with
    // both count and limit 0 goes on to the table instead.
    if (e == m && e != 0) return {100, 99};
    const std::int32_t t = exp_table_level_threshold(table, e, factor);
    // Both numbers are measured from the start of the current level: with a threshold of 1000, a
    // limit of 2500 and 1600 points, the bar shows 600 of 1500.
    return {m - t, e - t};
}

hero_bar_s hero_counter_bar(const logic_unit_c* hero, const char* counter) {
    if (hero == nullptr) return {};
    return {hero->item_limit_by_name(counter), hero->item_count_by_name(counter)};
}

std::int32_t hero_window_start_page(std::int32_t hsheet, std::int32_t hero_class) {
    // A statistic of 3 gives page 2. A statistic of 0 gives -1 and so falls back to the class, and
    // a class of -1 then gives page 1. There is no upper bound here.
    std::int32_t page = hsheet - 1;
    if (page < 0) page = hero_class;
    if (page < 0) page = 1;
    return page;
}

void register_hero_window_form() { game_form_registry::set_factory("hero", &make_hero_window); }

// ---- construction and end ----------------------------------------------------------------------

game_form_hero_window_c::game_form_hero_window_c(form_custom_processing_c* processor, const char* name,
                                                 const char* kind, const std::string& param,
                                                 const servlib::block_par_c* description)
    : game_form_c(name, kind, param, description, game_form_registry::mode_word_of(kind)) {
    // Set before build_sheet() registers the watchers, which reach the window through this
    // pointer.
    g_current = this;
    hero_backpack_sort::value_sort_presses = hero_backpack_sort::kind_sort_presses = 0;
    // The frame has to exist before anything below: find_control() returns null without one, and
    // the later steps would then quietly do nothing.
    build(form_layout_file(description));
    attach_processing(processor);
    // Without a processor of its own the window runs the hero's inventory.
    if (processor == nullptr) attach_processing(new hero_processing_c<game_form_hero_window_c>(hero_unit()));
    if (frame != nullptr) {
        float bounds[4];
        frame->get_bounds(bounds);
        // The centre is cut to whole units, so a virtual width of 1025 gives 512 and not 512.5.
        const float centre[2] = {std::trunc(static_cast<float>(gui_virtual_width()) * 0.5f),
                                 std::trunc(static_cast<float>(gui_virtual_height()) * 0.5f)};
        frame->center_at(bounds, centre);
    }
    // Runs after the centring, so that the bars are placed from anchors read at the frame's final
    // position.
    build_sheet();
    // The first pass of the tabs: page 1's.
    show_control(*this, "hero_skills_green_bg", true);
    enable_if_present(*this, "hero_skills_green_sheet", false);
    show_control(*this, "hero_skills_red_bg", false);
    enable_if_present(*this, "hero_skills_red_sheet", true);
    enable_if_present(*this, "hero_skills_blue_sheet", true);
    show_wife_placeholder();
    show_rage_book();
    show_title();
    const std::int32_t page = page_from_statistics();
    // Replaces the page 1 state set above. A page above 2 is refused by set_skills_page(), and the
    // tabs then stay as that first pass left them.
    set_skills_page(page);
    post_page_redraw(page);
    // From here on the panel can report army changes to this window; the destructor takes the
    // pointer back before the window is gone.
    army_panel_.first_callback = this;
    refresh_reserve_slots();
    add_dimming();
    show_medals();
    hovered_medal_ = -1;
    if (auto* icon = dynamic_cast<gui_picture_c*>(find_control("hero_class_icon")))
        if (UI_Game_c* ui = hero_ui()) icon->SetTextureByName(ui->get_hero_face(u"class_icon", false).c_str(), true, false);
}

game_form_hero_window_c::~game_form_hero_window_c() {
    // The test matters when a second window was constructed before this one ended: the pointer
    // then belongs to the newer window and must stay.
    if (g_current == this) g_current = nullptr;
    // The bars were created on the frame, so they are released before it is destroyed.
    mana_bar_.reset();
    rage_bar_.reset();
    experience_bar_.reset();
    army_panel_.first_callback = nullptr;
    // The inventory lets go of the frame, and ends a drag shown on it, before
    // the frame goes; the base asks again with the form's end.
    if (auto* linked = inventory()) linked->on_close(close_ok);
    if (frame != nullptr) super_frame_c::destroy(frame);
    frame = nullptr;
    if (UI_Game_c* ui = hero_ui()) {
        // An open town screen's inventory takes the hero tags back.
        auto* town = dynamic_cast<game_form_building_c*>(ui->town_link.get<game_form_c>());
        // Stays null without an open town screen or when that screen is not in town mode; both
        // casts below then give null too, and nothing is handed back.
        form_custom_processing_c* own = town != nullptr && town->town_mode() ? town->get_hero_processing() : nullptr;
        auto* container = dynamic_cast<interface_info_container_c*>(own);
        auto* cells = dynamic_cast<hero_processing_invalidation_c*>(own);
        // Skipped when the town's inventory already answers the "her" tags. Otherwise it is
        // registered first and its cells are refreshed afterwards, so that their tags resolve
        // against the new container.
        if (container != nullptr && cells != nullptr && ui->find_info_container("her") != container) {
            ui->register_info_container("her", container);
            cells->compact_rucksack();
            cells->refresh_all();
        }
        // Gives back the pause bit that activate() takes in modes 1 and 3.
        ui->set_pause_flags(kPauseBit, false);
    }
}

hero_processing_c<game_form_hero_window_c>* game_form_hero_window_c::inventory() const {
    return dynamic_cast<hero_processing_c<game_form_hero_window_c>*>(processor());
}

bool game_form_hero_window_c::drop_held_item() {
    // Leaves before the processor is looked at, so a window running another kind of processor is
    // not a fatal case while nothing is carried.
    if (!hero_inventory::item_carried()) return false;
    auto* linked = inventory();
    if (linked == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return linked->put_back_carried_item();
}

bool game_form_hero_window_c::inventory_busy() const {
    const auto* linked = inventory();
    return linked != nullptr && (linked->busy != 0 || linked->carried.item != nullptr);
}

game_form_hero_window_c* game_form_hero_window_c::current() { return g_current; }

// Shared by the constructor and create_frame(): the slot names and the army panel's attachment
// both depend on the frame and are renewed with it. The bars are not made here, so build_sheet()
// has to follow.
void game_form_hero_window_c::build(const std::string& layout) {
    frame = new fr_c(this, layout.c_str());
    frame->refresh_objects(nullptr);
    collect_slot_names();
    army_panel_.attach(this, frame);
}

void game_form_hero_window_c::collect_slot_names() {
    // Starts from an empty list, so names from an earlier frame do not survive a rebuild.
    slot_names_ = zv::Vector<std::string>();
    if (frame == nullptr) return;
    for (FrameObject_c* object = frame->head(); object != nullptr; object = object->next()) {
        const char* n = object->name();
        if (n != nullptr && std::strlen(n) >= 5 && starts_with(n, "slot_")) slot_names_.push_back(n);
    }
}

void game_form_hero_window_c::add_dimming() { front_screen::add_grey_backdrop(frame); }

// ---- the sheet ---------------------------------------------------------------------------------

void game_form_hero_window_c::build_sheet() {
    // Old bars go first, so that an anchor missing from the new layout leaves a null bar and not
    // one made for a former frame.
    mana_bar_.reset();
    rage_bar_.reset();
    experience_bar_.reset();
    // Watchers can be registered on a game_session_c only. With another kind of session port the
    // bars are still created and filled once below.
    auto* session = g_core != nullptr ? dynamic_cast<game_session_c*>(g_core->session.get()) : nullptr;
    struct bar_spec_s {
        const char* anchor;
        std::unique_ptr<gui_filler_c>* bar;
        std::int32_t direction;
        const char* fill;
        const char* background;
        const char* counter;
        item_change_callback_fn watcher;
    };
    // One row ties together the layout anchor, the member that owns the bar, its pictures and the
    // hero counter with its watcher. A new bar also needs its own update method, called below.
    const bar_spec_s bars[] = {
        {"mana_pos", &mana_bar_, 0, "mana21_full.png", "mana21_empty.png", "mana", &on_mana_changed},
        {"rage_pos", &rage_bar_, 0, "rage2_full.png", "rage2_empty.png", "rage", &on_rage_changed},
        {"progress_pos", &experience_bar_, 2, "lvl_progressbar01.png", "lvl_progressbar01.png", "experience",
         &on_experience_changed},
    };
    for (const bar_spec_s& spec : bars) {
        gui_frameobject_c* anchor = find_control(spec.anchor);
        // A layout may leave out a bar: its pointer stays null, no watcher is added for it here,
        // and its update method returns at once.
        if (anchor == nullptr) continue;
        *spec.bar = std::make_unique<gui_filler_c>(std::trunc(anchor->x), std::trunc(anchor->y), frame, spec.direction,
                                                   spec.fill, spec.background, 1.0f, 0.0f);
        if (session != nullptr) session->add_item_watcher(spec.counter, spec.watcher);
    }
    // Gives the new bars their first values without waiting for a counter to change.
    update_mana_bar();
    update_rage_bar();
    update_experience_bar();
    update_spirits_panel();
    update_pet_panel();
    const UI_Game_c* ui = hero_ui();
    const std::int32_t hero_class = ui != nullptr ? ui->start_params.hero_class : -1;
    // The class picks the picture, so class 1 gives "brann_bg1.png". Without the game UI the class
    // is -1 and the layout's own picture stays.
    if (auto* image = dynamic_cast<gui_picture_c*>(find_control("hero_image")))
        if (hero_class >= 0 && hero_class <= 2)
            image->SetTextureByName(("brann_bg" + std::to_string(hero_class) + ".png").c_str(), true, false);
    create_extra_cells();
}

bool game_form_hero_window_c::has_bar(const char* anchor) const {
    const std::string a = anchor;
    if (a == "mana_pos") return mana_bar_ != nullptr;
    if (a == "rage_pos") return rage_bar_ != nullptr;
    return a == "progress_pos" && experience_bar_ != nullptr;
}

void game_form_hero_window_c::update_mana_bar() {
    // The watcher may call this while no bar exists, for example with a layout lacking the anchor.
    // The recorded pair behind mana_shown() then keeps its last value.
    if (!mana_bar_) return;
    mana_shown_ = hero_counter_bar(hero_unit(), "mana");
    mana_bar_->set_progress(mana_shown_.maximum, mana_shown_.value);
}

void game_form_hero_window_c::update_rage_bar() {
    if (!rage_bar_) return;
    rage_shown_ = hero_counter_bar(hero_unit(), "rage");
    rage_bar_->set_progress(rage_shown_.maximum, rage_shown_.value);
}

void game_form_hero_window_c::update_experience_bar() {
    if (!experience_bar_) return;
    const UI_Game_c* ui = hero_ui();
    // The level table and difficulty factor come from the game UI; without it an empty table and a
    // factor of 1 are used.
    experience_shown_ = ui != nullptr ? hero_experience_bar(hero_unit(), ui->hero_exp_table(), ui->difficulty_factor())
                                      : hero_experience_bar(hero_unit(), {}, 1.0f);
    experience_bar_->set_progress(experience_shown_.maximum, experience_shown_.value);
}

// Called on every tick, so the control follows has_items() without an event of its own. Having no
// hero counts as having no items and shows the placeholder.
void game_form_hero_window_c::show_wife_placeholder() {
    const logic_unit_c* hero = hero_unit();
    show_control(*this, "wife_zaglushka", !(hero != nullptr && hero->has_items()));
}

void game_form_hero_window_c::show_rage_book() {
    const logic_unit_c* hero = hero_unit();
    // Without a hero both controls keep the state the layout gave them.
    if (hero == nullptr) return;
    const bool ring = hero->body_has_rage_ring();
    show_control(*this, "rage_book", ring);
    show_control(*this, "rage_book_slot", ring);
}

void game_form_hero_window_c::show_title() {
    auto* text = dynamic_cast<gui_text_c*>(find_control("hero_titul"));
    const logic_unit_c* hero = hero_unit();
    // Each early return in this method leaves the hiding flag untouched, so the control appears
    // only once a title record has been found.
    if (text == nullptr || hero == nullptr) return;
    const servlib::storage_name_t title = hero->hero_title();
    if (title.length() == 0) return;
    // The session's item table, as the installed templates read it (any
    // session port: the hero's title is one of its definitions).
    const item_template_if_c* items = item_templates();
    const item_builder_c* record = items != nullptr ? items->find(title.c_str()) : nullptr;
    if (record == nullptr) return;
    // The record supplies label keys, not finished text; the markup around them leaves the lookup
    // to whatever displays the string. The hint's label is only stored here, for
    // title_hint_label().
    title_label_ = u"<label=" + record->label() + u">";
    title_hint_label_ = u"<label=" + record->hint() + u">";
    text->set_flags(kTitleHiddenFlag, false);
    // Two labels in a row, the common format and then the title: a key "x" gives
    // "<label=hero_titul_format><label=x>".
    text->set_text(u"<label=hero_titul_format>" + title_label_);
}

void game_form_hero_window_c::show_medals() {
    const logic_unit_c* hero = hero_unit();
    if (hero == nullptr) return;
    const std::vector<medal_entry_s> medals = hero->list_item_defs();
    // Control names count from 1 and the list from 0, so medals[0] goes to "reward__1" and
    // "reward_level_1". A level of 2 shows "reward_lvl2.png"; medals beyond the layout's controls
    // are passed over.
    for (std::size_t i = 1; i <= medals.size(); ++i) {
        const medal_entry_s& entry = medals[i - 1];
        const std::string n = std::to_string(i);
        if (auto* picture = dynamic_cast<gui_picture_c*>(find_control(("reward__" + n).c_str())))
            picture->SetTextureByName(entry.icon_name().c_str(), true, false);
        if (entry.level > 0)
            if (auto* level = dynamic_cast<gui_picture_c*>(find_control(("reward_level_" + n).c_str())))
                level->SetTextureByName(("reward_lvl" + std::to_string(entry.level) + ".png").c_str(), true, false);
    }
}

// ---- skills page -------------------------------------------------------------------------------

std::int32_t game_form_hero_window_c::page_from_statistics() const {
    UI_Game_c* ui = hero_ui();
    if (ui == nullptr) return 1;
    return hero_window_start_page(ui->stat_get("hsheet"), ui->start_params.hero_class);
}

// Changes the tabs and backgrounds only. The skills themselves are drawn by the redraw that
// callers post separately with post_page_redraw().
void game_form_hero_window_c::set_skills_page(std::int32_t page) {
    if (page < 0 || page > 2) return;
    shown_page_ = page;
    // Page 2 has no background control of its own, hence the null entry; choosing it hides the
    // other two.
    const char* backgrounds[3] = {"hero_skills_red_bg", "hero_skills_green_bg", nullptr};
    const char* tabs[3] = {"hero_skills_red_sheet", "hero_skills_green_sheet", "hero_skills_blue_sheet"};
    for (std::int32_t p = 0; p < 3; ++p) {
        if (backgrounds[p] != nullptr) show_control(*this, backgrounds[p], p == page);
        // The tab of the shown page is disabled and the other two are enabled.
        enable_if_present(*this, tabs[p], p != page);
    }
}

void game_form_hero_window_c::read_runes(std::array<std::int32_t, 3>& runes) const {
    const logic_unit_c* hero = hero_unit();
    const char* names[3] = {"rune_might", "rune_mind", "rune_magic"};
    // The order might, mind, magic is fixed, because the array is compared as a whole with
    // seen_runes_. Without a hero the counts are 0.
    for (std::size_t i = 0; i < 3; ++i) runes[i] = hero != nullptr ? hero->item_count_by_name(names[i]) : 0;
}

// ---- slots -------------------------------------------------------------------------------------

void game_form_hero_window_c::activate(std::int32_t mode) {
    UI_Game_c* ui = hero_ui();
    if (mode == 1) {
        if (frame != nullptr) frame->set_active(true);
        if (ui != nullptr) ui->set_pause_flags(kPauseBit, true);
        // Takes the counts at activation as the baseline, so the first tick posts a redraw only if
        // the runes have changed since.
        read_runes(seen_runes_);
    }
    if (mode == 3 && ui != nullptr) ui->set_pause_flags(kPauseBit, true);
    placement_flags |= kPointerOver;
    if (ui != nullptr) ui->set_flag_bits(UI_Game_c::kPointerOverForm, true);
    update_cursor(0);
}

std::int32_t game_form_hero_window_c::update_cursor(std::int32_t) { return front_screen::pointer_cursor(*this); }

void game_form_hero_window_c::tick() {
    // Without a hero read_runes() gives zeros, which would look like spent runes and post a
    // needless redraw.
    if (hero_unit() != nullptr) {
        std::array<std::int32_t, 3> runes{};
        read_runes(runes);
        if (runes != seen_runes_) {
            // Stored before posting, so one change in the counts leads to one request and not to
            // one per tick.
            seen_runes_ = runes;
            post_page_redraw(page_from_statistics());
        }
    }
    show_wife_placeholder();
    highlight_reserve_slot();
    if (form_custom_processing_c* linked = processor()) linked->tick();
}

void game_form_hero_window_c::create_frame(const char* layout) {
    mana_bar_.reset();
    rage_bar_.reset();
    experience_bar_.reset();
    // Kept so that the inventory can tell which frame it is leaving. The frame is destroyed before
    // replace_frame() receives this pointer, so it serves to identify the frame and not to be read
    // through.
    gui_frame_c* old_frame = frame;
    if (frame != nullptr) super_frame_c::destroy(frame);
    frame = nullptr;
    build(layout != nullptr ? layout : "");
    frame->set_active(true);
    if (auto* cells = inventory()) {
        // The inventory is moved to the new frame before its backpack and body cells are rebuilt,
        // since the rebuilding has to work on the new controls.
        cells->replace_frame(old_frame, frame);
        cells->rebuild_rucksack();
        cells->rebuild_body();
    } else if (form_custom_processing_c* linked = processor()) {
        linked->frame_rebuilt(*this);
    }
    // Comes after build(), because the bars and the hero picture look up their controls in the new
    // frame.
    build_sheet();
}

gui_frameobject_c* game_form_hero_window_c::find_control(const char* control) {
    // Returning null without a frame lets the show, enable and bar code run harmlessly while none
    // exists.
    return frame != nullptr ? gui_frameobject_c::find_child(frame, control, false, nullptr) : nullptr;
}

void game_form_hero_window_c::enable_control(const char* control, bool enable) {
    gui_frameobject_c& gui = front_screen::require_control(frame, control);
    enable ? gui.enable() : gui.disable();
}

bool game_form_hero_window_c::hover() { return front_screen::update_hover_state(*this, frame, nullptr); }

// ---- events ------------------------------------------------------------------------------------

bool game_form_hero_window_c::fr_c::handle_event(control_events_e event, const char* control_name) {
    if (form == nullptr) return false;
    if (super_frame_c::handle_event(event, control_name)) return true;
    // The base handler gets the original pointer; from here on a null name becomes an empty
    // string, so the comparisons below need no null test.
    const char* name = control_name != nullptr ? control_name : "";
    if (form->process_event(event, name)) return true;
    // Events on this background stop here, after the processor has had its turn, and do not reach
    // the window or the army panel.
    if (std::strcmp(name, "inventory_open_bg") == 0) return true;
    auto* window = dynamic_cast<game_form_hero_window_c*>(form);
    if (window == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return window->handle_event(event, name);
}

bool game_form_hero_window_c::handle_event(std::int32_t event, const char* control) {
    // A handler that returns false does not end the event: a click that no button takes can still
    // reach the reserve slots or the army panel below.
    if (event == GUI_EVENT_CLICK && on_button_click(control)) return true;
    if (event == GUI_EVENT_HOVERED && open_hover_hint(control)) return true;
    if (event == GUI_EVENT_NOT_HOVERED && close_hover_hint(control)) return true;
    if (event == GUI_EVENT_RIGHT_DOWN) {
        // A right press on a spirit button is taken without any action, which keeps it from the
        // army panel.
        if (starts_with(control, "b_spirit")) return true;
        if (starts_with(control, "reserve_unit_")) {
            // The lambda lets the shared reserve slot code pass events on to this window's army
            // panel without knowing the window.
            reserve_slots::right_press(control, [this](std::int32_t e, const char* n) { return army_panel_.handle_event(e, n); });
            return true;
        }
    }
    if ((event == GUI_EVENT_CLICK || event == GUI_EVENT_DOUBLE_CLICK) && starts_with(control, "reserve_unit_"))
        return on_reserve_slot_click(control);
    return army_panel_.handle_event(event, control);
}

bool game_form_hero_window_c::on_button_click(const char* control) {
    UI_Game_c* ui = hero_ui();
    const std::string name = control;
    if (name == "b_book") {
        open_spell_book();
        return true;
    }
    if (name == "b_ok") {
        if (ui != nullptr) ui->close_form(description_name());
        return true;
    }
    if (name == "casket_button") {
        if (ui != nullptr) ui->open_form(nullptr, 0, "casket", "");
        return true;
    }
    if (name == "rage_book") {
        post_rage_event();
        return true;
    }
    if (starts_with(control, "b_spirit")) return spirit_button_click(control);
    const char* tabs[3] = {"hero_skills_red_sheet", "hero_skills_green_sheet", "hero_skills_blue_sheet"};
    for (std::int32_t p = 0; p < 3; ++p)
        if (name == tabs[p]) {
            set_skills_page(p);
            // The page's contents are redrawn later, not inside the click; only the tabs change at
            // once.
            post_page_redraw(p);
            return true;
        }
    if (inventory_click(name)) return true;
    // In developer mode a click on a medal picture awards that medal to the hero.
    if (starts_with(control, "reward__") && g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(control + 8, &end, 10);
        logic_unit_c* hero = hero_unit();
        // The 8 skipped characters are "reward__". "reward__3" gives 3 and awards medals[2], while
        // a name with no digits or with anything after them is refused.
        if (hero != nullptr && end != control + 8 && *end == '\0') {
            const std::vector<medal_entry_s> medals = hero->list_item_defs();
            if (n >= 1 && n <= medals.size() && medals[n - 1].def != nullptr) hero->award_medal(medals[n - 1].def);
        }
        return false;
    }
    return false;
}

void game_form_hero_window_c::open_spell_book() {
    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // argument and hides the free function.
    if (UI_Game_c* ui = hero_ui()) ::open_spell_book(*ui);
}

// The click does not act on the hero directly. It queues a logic event with the hero as both
// source and target, and without a hero or a logic server nothing is sent.
void game_form_hero_window_c::post_rage_event() {
    logic_unit_c* hero = hero_unit();
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (hero == nullptr || server == nullptr) return;
    auto* message = new msg_inpool_c(MSG_LOGIC_EVENT, MSG_TO_TARGET);
    message->parameter = kRageBookEvent;
    message->set_source(hero);
    message->set_target(hero);
    server->post_message(message);
}

void game_form_hero_window_c::wheel(std::int32_t delta) {
    gui_frameobject_c* area = find_control("scrollover_hero_items");
    if (area == nullptr) return;
    gui_point_s pointer{0, 0};
    gui_pointer_position(pointer);
    // The wheel scrolls the backpack only while the pointer is over its scroll area.
    if (!area->contains_point(static_cast<float>(pointer.x), static_cast<float>(pointer.y))) return;
    // Whole notches only: 240 gives 2 steps and -120 gives 1, while 60 gives none and is not saved
    // for the next call.
    const std::int32_t steps = std::abs(delta / kWheelNotch);
    // The steps go through process_event() as if the scroll buttons had been used, so the
    // inventory processor does the scrolling. A positive delta scrolls left.
    for (std::int32_t i = 0; i < steps; ++i) process_event(kScrollEvent, delta > 0 ? "inv_left" : "inv_right");
}

bool game_form_hero_window_c::input(bool down, std::int32_t key, std::int32_t param) {
    UI_Game_c* ui = hero_ui();
    const bool plain = form_hero_window_impl::no_modifier();
    if (down && plain && (param == kScanEscape || param == kScanH)) {
        // The carried item goes back before the window may close, since closing ends the inventory
        // that holds it.
        drop_held_item();
        // Not while a rebuild runs or the item could not be put back.
        if (inventory_busy()) return true;
        if (ui != nullptr) ui->close_form(description_name());
        return true;
    }
    if (down && plain && key == kKeyF3) {
        drop_held_item();
        if (ui != nullptr) ui->open_form(nullptr, 0, "save_load", "");
        return true;
    }
    if (down && plain && key == kKeyF8) {
        drop_held_item();
        if (ui != nullptr) ui->do_quick_load();
        return true;
    }
    if (down && plain && (param == form_hero_window_impl::kScanR || param == kScanC)) {
        // Not over the spell book or the chat, which take these keys.
        if (ui != nullptr && ui->find_form("book") == nullptr && ui->find_form("chat") == nullptr) open_spirit_screen();
        return true;
    }
    if (down && plain && param == form_hero_window_impl::kScanB) {
        drop_held_item();
        open_spell_book();
        return true;
    }
    if (param == kScanNine && g_core != nullptr && (g_core->flags & CORE_DEV_MODE) != 0) {
        using form_hero_window_impl::held;
        if (down && held(platform::VK_LCONTROL) && held(platform::VK_LSHIFT) && !held(platform::VK_LMENU)) return true;
        if (!down) learn_all_skills();
    }
    // For this code param holds the wheel's movement, not a scan code.
    if (key == kCodeWheel) {
        wheel(param);
        return true;
    }
    // A right press puts a carried item back and goes no further.
    if (down && key == kCodeRight && drop_held_item()) return true;
    // Whatever no shortcut above has taken goes to the frame, where it can turn into control
    // events. Without a frame the input is reported as not handled.
    return frame != nullptr && frame->on_mouse_button(down, key);
}
