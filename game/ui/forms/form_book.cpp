/*
 * Runs the spell book screen around a processor that supplies the cards: keys and clicks either
 * close the book or go on to the processor, and the processor in turn starts page turns here.
 * update drives the turn and tells the processor when it is over. The mana bar is tied to the
 * current frame, so each new frame needs a new bar. Changes of mana arrive through a plain
 * function that finds the open book by a file-level pointer, which the constructor sets and the
 * destructor clears.
 */
#include "game/ui/forms/form_book.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_space.h"
#include "game/army/item_builder.h"
#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/logic/logic_unit.h"
#include "game/session/game_session.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/forms/form_hero_window.h"
#include "game/ui/forms/form_new_achievement.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/form_effects.h"
#include "game/ui/layout.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"
#include "platform/window/input_view.h"

#include <cmath>
#include <cstring>

namespace {

constexpr page_turn_style_s kSpellBookTurn{"book_bg4.png", false};
bool g_book_page_pos_reported = false;
// The open book, for the mana watcher.
game_form_book_c* g_current_book = nullptr;

// The watcher is a plain function with no object of its own, so it reaches the screen through
// g_current_book. Its arguments are not used; the refresh reads the counter again.
void book_mana_changed(const item_builder_c*, std::int32_t, std::int32_t, std::int32_t) {
    game_form_book_c::refresh_mana_bar();
}

}  // namespace

game_form_book_c::game_form_book_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                   const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description), turn_(kSpellBookTurn) {
    // This must come before create_mana_bar, whose refresh looks the bar up through this pointer
    // and would otherwise do nothing.
    g_current_book = this;
    center_form_frame(*this, static_cast<float>(game_form_c::get_resolution_offset("book")));
    // While the base constructor runs, this class's create_frame override cannot be reached, so
    // the first frame's bar is made here.
    create_mana_bar();
    float x = 0.0f, y = 0.0f;
    book_form::sheet_point(frame, x, y, g_book_page_pos_reported);
    turn_.create_sheets(x, y);
    front_screen::add_grey_backdrop(frame);
}

game_form_book_c::~game_form_book_c() {
    // A newer book may already have put itself here before the old one is destroyed; its pointer
    // must stay.
    if (g_current_book == this) g_current_book = nullptr;
    mana_bar_.reset();
    // The pause goes with the form, however the form ends.
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kBookPause, false);
}

void game_form_book_c::activate(std::int32_t mode) { book_form::activate(*this, mode); }

void game_form_book_c::update() {
    // The processor hears of the end only on the update in which the turn reports true.
    if (!turn_.update(frame)) return;
    if (auto* book = dynamic_cast<book_processing_c*>(processor())) book->turn_ended();
}

void game_form_book_c::create_frame(const char* layout) {
    // The bar was built on the old frame, so it goes before the base replaces that frame.
    mana_bar_.reset();
    game_form_generic_c::create_frame(layout);
    create_mana_bar();
}

void game_form_book_c::create_mana_bar() {
    mana_bar_.reset();
    gui_frameobject_c* anchor = find_control("mana_pos");
    // A layout without "mana_pos" has no bar and registers no watcher; refresh_mana_bar allows for
    // the null.
    if (anchor == nullptr || frame == nullptr) return;
    mana_bar_ = std::make_unique<gui_filler_c>(std::trunc(anchor->x), std::trunc(anchor->y), frame, 0,
                                               "mana3_full.png", "mana3_empty.png", 1.0f, 0.0f);
    if (auto* session = g_core != nullptr ? dynamic_cast<game_session_c*>(g_core->session.get()) : nullptr)
        session->add_item_watcher("mana", &book_mana_changed);
    refresh_mana_bar();
}

void game_form_book_c::refresh_mana_bar() {
    if (g_current_book == nullptr || !g_current_book->mana_bar_) return;
    const hero_bar_s bar = hero_counter_bar(army_dialogs_impl::hero_unit(), "mana");
    g_current_book->mana_bar_->set_progress(bar.maximum, bar.value);
}

void game_form_book_c::get_tag_picture(std::string& result, const char* control) {
    get_container_tag_picture(result, control, false);
}

bool game_form_book_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    // With a modifier held these keys do not close the book and go on to the tests below.
    if (down && (scan_code == kScanEscape || scan_code == kScanB || scan_code == kScanC) &&
        !book_form::modifier_held()) {
        close_self();
        return true;
    }
    if (developer_mode() && scan_code == kScanDeveloperFill) {
        if (!down) {
            fill_book_for_developer();
            return true;
        }
        const bool ctrl = (platform::GetAsyncKeyState(platform::VK_CONTROL) & 0x8000) != 0;
        const bool shift = (platform::GetAsyncKeyState(platform::VK_SHIFT) & 0x8000) != 0;
        const bool alt = (platform::GetAsyncKeyState(platform::VK_MENU) & 0x8000) != 0;
        if (ctrl && shift && !alt) return true;
    }
    auto* book = dynamic_cast<book_processing_c*>(processor());
    // The arrows are consumed on release as well, and also without a book processor, so they do
    // not reach the frame. Only the press turns a page: 0 back, 1 forward.
    if (virtual_key == kKeyLeft || virtual_key == kKeyRight) {
        if (down && book != nullptr) book->turn_page(virtual_key == kKeyLeft ? 0 : 1);
        return true;
    }
    // Press and release are both passed on, since either one changes which modifiers are held.
    if (virtual_key == kKeyShift || virtual_key == kKeyControl) {
        book_form::modifier_changed(*this);
        return true;
    }
    return route_to_frame(down, virtual_key);
}

// The name must not be null on a click, because strcmp reads it.
bool game_form_book_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK && std::strcmp(control, "b_cancel") == 0) {
        close_self();
        return true;
    }
    return process_event(event, control);
}

void game_form_book_c::fill_book_for_developer() {
    auto* book = dynamic_cast<book_processing_c*>(processor());
    if (book == nullptr) return;
    // The page is laid out again only when add_every_spell returns true.
    if (book_view::add_every_spell(book->book())) book->layout_page();
}

void game_form_book_c::start_page_turn(std::int32_t direction, std::vector<gui_frameobject_c*>& new_left,
                                       std::vector<gui_frameobject_c*>& new_right,
                                       std::vector<gui_frameobject_c*>& old_left,
                                       std::vector<gui_frameobject_c*>& old_right) {
    ++turns_started;
    last_direction = direction;
    turn_.start(direction, frame, processor(), new_left, new_right, old_left, old_right);
}

void game_form_book_c::play_effect(const std::string& name, float x, float y, const std::string& control) {
    // The request is recorded before anything is played, so it appears in effect_requests even
    // when there is no frame or effect manager. With a control given, x and y are recorded but not
    // used for placing.
    effects_.push_back({name, x, y, control});
    if (!control.empty()) {
        play_form_screen_effect(*this, name.c_str(), control.c_str());
        return;
    }
    gui_frame_c* on = get_frame();
    if (on != nullptr && effects != nullptr)
        effects->add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(
            on, x, y, ui_shell::widen(name.c_str()), nullptr));
}

namespace {
game_form_c* make_book(form_custom_processing_c* processor, const char* name, const char* kind,
                       const std::string& param, const servlib::block_par_c* description) {
    return new game_form_book_c(processor, name, kind, param, description);
}
}  // namespace

void register_book_form() { game_form_registry::set_factory("book", &make_book); }
