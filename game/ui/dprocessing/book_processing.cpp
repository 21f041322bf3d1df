/*
 * Runs the hero's spell book: it fills the open spread with spell and scroll cards and turns
 * clicks on them into casts, upgrades, learning and removal. The tab and page are kept in the game
 * UI and outlast the processor, while book_ is bound to the hero in start. From these layout_page
 * rebuilds the spread, and the cards' listeners call back into the processor. A rebuild deletes
 * the cards, so a card's click posts it to the next core tick. A turn first moves the current
 * cards to the old lists, so both spreads exist while the form animates.
 */
#include "game/ui/dprocessing/book_processing.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/storage.h"
#include "engine/zv/gui_listener.h"
#include "game/arena/arena_belligerent.h"
#include "game/army/item_builder.h"
#include "game/atoms/atom.h"
#include "game/atoms/client_hero.h"
#include "game/core/core_delayed_code.h"
#include "game/core/module_core.h"
#include "game/logic/item_containers.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/forms/form_book.h"
#include "game/ui/forms/form_building.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"
#include "platform/dinput/dik.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

using army_dialogs_impl::hero_unit;
using army_dialogs_impl::is;
using army_dialogs_impl::wide;

namespace book_view {

// School 0 stands for a null item as well as for an item without a spell, so callers can pass on
// whatever a book lookup gives them.
std::int32_t item_school(const item_builder_c* item) {
    return item != nullptr && item->spell() != nullptr ? item->spell()->school : 0;
}

// Walks the item templates and gives the book what it lacks of each spell, once as a spell and
// once as a scroll with 7 charges. True when at least one entry was added, so false also when
// there are no templates.
bool add_every_spell(ic_book_c& book) {
    const item_template_if_c* templates = item_templates();
    if (templates == nullptr) return false;
    bool added = false;
    for (const item_builder_c* item = templates->first(); item != nullptr; item = templates->next(item)) {
        if (item->spell() == nullptr) continue;
        // School 5 comes in as scrolls only: cast returns without acting for such a spell when it
        // is held as a spell.
        if (!book.has_spell(item) && item_school(item) != 5) {
            book.add_spell(item, 1, true);
            added = true;
        }
        if (!book.has_scroll(item)) {
            book.add_scroll(item, 7, true);
            added = true;
        }
    }
    // One sort after the loop is enough, and an unchanged book keeps its order.
    if (added) book.sort();
    return added;
}

// The tag goes in front of a card's label. Schools outside 1 to 4, such as 0 and 5, are black on a
// scroll but take the red of school 3 on a spell card.
std::u16string school_color_tag(std::int32_t school, bool scroll) {
    switch (school) {
    case 1: return u"<color=0,57,107>";
    case 2: return u"<color=0,69,0>";
    case 3: return u"<color=160,7,0>";
    case 4: return u"<color=104,24,147>";
    default: return scroll ? u"<color=0,0,0>" : u"<color=160,7,0>";
    }
}

// The word becomes part of picture names: school 2 at level 3 gives "book_spell_level_green3.png".
// Schools 0, 3 and 5 share the red pictures.
const char* school_picture_color(std::int32_t school) {
    switch (school) {
    case 1: return "blue";
    case 2: return "green";
    case 4: return "magenta";
    default: return "red";
    }
}

// The middle of an upgrade effect's name. It brings its own underscore, so an empty result still
// joins up: school 2 going from level 1 gives "spell_upgrade_green_12", school 5 gives
// "spell_upgrade_12". Schools 1 and 4 share one effect although their pictures differ in color.
const char* school_effect_color(std::int32_t school) {
    switch (school) {
    case 1:
    case 4: return "blue_";
    case 2: return "green_";
    case 3: return "red_";
    default: return "";
    }
}

namespace {
// The name of the tab's control in the form, and the text label shown as heading while that tab is
// chosen.
struct filter_s {
    const char* tab;
    const char* label;
};
// The order is fixed by the filter numbers: index n belongs to filter n - 1. Filter 3 reads index
// 4, "red_spells", which must agree with the school numbers that start gives the tab listeners.
constexpr filter_s kFilters[] = {
    {"mfu_spells", "book_fu_spells"},     {"all_spells", "book_all_schools"}, {"blue_spells", "book_blue_school"},
    {"green_spells", "book_green_school"}, {"red_spells", "book_red_school"},  {"rune_spells", "book_rune_school"},
    {"adv_spells", "book_adv_school"},
};
}  // namespace

// Filter -1, the tab of the most cast spells, sits at index 0, hence the + 1. Outside -1 to 5 both
// lookups give null, which callers have to check.
const char* filter_tab(std::int32_t filter) { return filter >= -1 && filter <= 5 ? kFilters[filter + 1].tab : nullptr; }
const char* filter_label(std::int32_t filter) {
    return filter >= -1 && filter <= 5 ? kFilters[filter + 1].label : nullptr;
}

// Cuts a control's name to 31 characters. Code that looks a control up by a built name must cut it
// the same way, or a long name is not found; show_learnt does so.
std::string object_name(const std::string& name) { return name.substr(0, 31); }

}  // namespace book_view

using namespace book_view;

namespace {

UI_Game_c* book_ui() { return game_ui(); }

// In battle: the game UI has a battle screen.
arena_form_port_c* battle_screen() {
    UI_Game_c* ui = book_ui();
    return ui != nullptr ? ui->get_arena_form() : nullptr;
}

const char* item_name(const item_builder_c* item) { return item != nullptr ? item->name().c_str() : ""; }

std::u16string widen(const std::string& text) { return ui_shell::widen(text.c_str()); }

// The statistic of casts per spell name.
constexpr const char* kTimesUsed = "spells_times_used";

// A count of 0 keeps a spell off the tab of filter -1, so writing 0 to the statistic is how a card
// is removed from that tab.
std::int32_t times_used(const item_builder_c* item) {
    UI_Game_c* ui = book_ui();
    return ui != nullptr ? ui->stat_get_in(kTimesUsed, item_name(item)) : 0;
}

// Of Shift, Alt and Ctrl, only Alt held (the input module's held keys).
bool only_alt_held() {
    // Left and right keys count alike. Without a keyboard device the answer is false, and cast
    // then treats the click as an ordinary one.
    InputDeviceKeyboard_c* keys = InputGetKeyboard();
    if (keys == nullptr) return false;
    const bool alt = keys->IsKeyDown(platform::DIK_LMENU) || keys->IsKeyDown(platform::DIK_RMENU);
    const bool shift = keys->IsKeyDown(platform::DIK_LSHIFT) || keys->IsKeyDown(platform::DIK_RSHIFT);
    const bool ctrl = keys->IsKeyDown(platform::DIK_LCONTROL) || keys->IsKeyDown(platform::DIK_RCONTROL);
    return alt && !shift && !ctrl;
}

// The mask keeps the bit that says the key is down at this moment and drops the rest of the
// result.
bool async_held(int vk) { return (platform::GetAsyncKeyState(vk) & 0x8000) != 0; }

// A control's rectangle as the hint takes it.
void control_rect(const gui_frameobject_c* c, std::int32_t (&r)[4]) {
    // The far edges are added up before the fraction is cut, so they may differ from the cut
    // position plus the cut size: x 10.6 and w 5.6 give 10 and 16, not 15.
    r[0] = static_cast<std::int32_t>(c->x);
    r[1] = static_cast<std::int32_t>(c->y);
    r[2] = static_cast<std::int32_t>(c->x + c->w);
    r[3] = static_cast<std::int32_t>(c->y + c->h);
}

// ---- delayed codes ---------------------------------------------------------------------------

// Runs once at the next core tick and deletes itself (also when its
// countdown is dropped unfired). The processor is held by hook.
class book_delayed_c : public core_delayed_code_c {
public:
    explicit book_delayed_c(book_processing_c* processor) : processor_(processor) {}
    void run() final {
        // The hook gives null once the processor is gone, so a book closed before the tick leaves
        // nothing to do but the delete.
        if (auto* p = processor_.get<book_processing_c>()) run(*p);
        delete this;
    }
    void on_timer_removed() final { delete this; }

protected:
    virtual void run(book_processing_c& p) = 0;

private:
    servlib::hook_s processor_;
};

// Takes ownership of the code. Without a core there is no tick to wait for, so it is deleted
// without having run.
void post(book_delayed_c* code) {
    if (g_core != nullptr)
        g_core->post_deferred(code);
    else
        delete code;
}

// The deferred rebuild of the spread, for callers that themselves run from a card that the rebuild
// deletes.
class update_book_delayed_c final : public book_delayed_c {
public:
    using book_delayed_c::book_delayed_c;
    void run(book_processing_c& p) override { p.layout_page(); }
};

class turn_book_delayed_c final : public book_delayed_c {
public:
    turn_book_delayed_c(book_processing_c* p, std::int32_t direction) : book_delayed_c(p), direction_(direction) {}
    void run(book_processing_c& p) override { p.exec_turn(direction_); }

private:
    std::int32_t direction_;
};

// Rebuilds the spread after a scroll was learnt and shows the page of the new spell. It keeps the
// spell's name and not its index, because learning changes the book and may move entries.
class update_book_smart_delayed_c final : public book_delayed_c {
public:
    update_book_smart_delayed_c(book_processing_c* p, std::int32_t filter, std::string name)
        : book_delayed_c(p), filter_(filter), name_(std::move(name)) {}
    void run(book_processing_c& p) override { p.show_learnt(filter_, name_); }

private:
    std::int32_t filter_;
    std::string name_;
};

// ---- listeners ----------------------------------------------------------------------------------

// Every listener keeps its button's hook on the processor and answers
// false, so the button keeps it.
class book_listener_c : public gui_listener_c {
public:
    explicit book_listener_c(book_processing_c* p) : processor_(p) {}
    bool answer() final {
        if (auto* p = processor_.get<book_processing_c>()) run(*p);
        return false;
    }

protected:
    virtual void run(book_processing_c& p) = 0;

private:
    servlib::hook_s processor_;
};

class page_listener_c final : public book_listener_c {
public:
    page_listener_c(book_processing_c* p, std::int32_t direction) : book_listener_c(p), direction_(direction) {}
    void run(book_processing_c& p) override { p.post_turn(direction_); }

private:
    std::int32_t direction_;
};

class school_listener_c final : public book_listener_c {
public:
    school_listener_c(std::int32_t school, book_processing_c* p) : book_listener_c(p), school_(school) {}
    void run(book_processing_c& p) override { p.change_school(school_); }

private:
    std::int32_t school_;
};

// Entry is a spell's index from 0 up, or for a scroll the negative id -1 - j: scroll 0 is -1,
// scroll 3 is -4. The sign is how cast tells the two apart.
class spell_listener_c final : public book_listener_c {
public:
    spell_listener_c(std::int32_t entry, const item_builder_c* item, book_processing_c* p)
        : book_listener_c(p), entry_(entry), item_(item) {}
    void run(book_processing_c& p) override { p.cast(entry_, item_); }

private:
    std::int32_t entry_;
    const item_builder_c* item_;
};

// Carries a copy of the level picture's rectangle, so the upgrade effect can be placed without
// touching the picture, which the next layout deletes.
class spell_upgarde_listener_c final : public book_listener_c {
public:
    spell_upgarde_listener_c(book_processing_c* p, std::int32_t index, float x, float y, float w, float h)
        : book_listener_c(p), index_(index), rect_{x, y, w, h} {}
    void run(book_processing_c& p) override { p.upgrade_spell(index_, rect_); }

private:
    std::int32_t index_;
    float rect_[4];
};

class scroll_upgrade2spell_listener_c final : public book_listener_c {
public:
    scroll_upgrade2spell_listener_c(book_processing_c* p, std::int32_t scroll_id)
        : book_listener_c(p), scroll_id_(scroll_id) {}
    void run(book_processing_c& p) override { p.learn(scroll_id_); }

private:
    std::int32_t scroll_id_;
};

// ---- object makers ------------------------------------------------------------------------------

gui_picture_c* add_picture(gui_frame_c* frame, const std::string& name, float x, float y,
                           book_processing_c::page_list& list) {
    gui_picture_c* p = gui_picture_c::create(frame, name.c_str(), x, y, true, nullptr);
    p->set_name(book_view::object_name(name).c_str());  // also when the image is missing
    list.push_back(p);
    return p;
}

gui_picture_c* add_text(gui_frame_c* frame, const std::u16string& text, std::int32_t width, float x, float y,
                        book_processing_c::page_list& list) {
    gui_picture_c* t = gui_font_texture_c::create_draw_text({frame, text, width, x, y}, true, nullptr);
    list.push_back(t);
    return t;
}

// Base picks the button's images, while name is what event later parses to find the entry. The
// listener may be null, for a button that does nothing or gets its listener later. Being in the
// list is what lets clear_page delete the button.
gui_button_c* add_button(gui_frame_c* frame, const char* base, const std::string& name, float x, float y, float w,
                         float h, std::unique_ptr<gui_listener_c> listener, book_processing_c::page_list& list) {
    gui_button_desc_s desc;
    desc.frame = frame;
    desc.x = x, desc.y = y, desc.w = w, desc.h = h;
    desc.name = base;
    desc.extra = std::move(listener);
    gui_button_c* b = gui_button_c::create_from_base_name(desc, true, true);
    b->set_name(object_name(name).c_str());
    list.push_back(b);
    return b;
}

// The scroll index a scroll card's id names.
std::int32_t scroll_index(std::int32_t id) { return -1 - id; }

}  // namespace

// ---- book_processing_c --------------------------------------------------------------------------

book_processing_c::book_processing_c() {
    ignore_escape = true;
    ignore_enter = true;
    for (page_list* list : {&left_page_, &right_page_, &old_left_page_, &old_right_page_}) control_list_reset(*list);
}

book_processing_c::~book_processing_c() = default;

// Null when the form is gone or is of another type; the methods that use it check for this before
// they touch the frame.
game_form_book_c* book_processing_c::form() const { return dynamic_cast<game_form_book_c*>(form_.get<game_form_c>()); }

logic_unit_c* book_processing_c::hero() const { return hero_.get<logic_unit_c>(); }

// Without a hero the mana is 0, so in battle each spell that costs anything counts as too dear.
std::int32_t book_processing_c::hero_mana() const {
    logic_unit_c* h = hero();
    return h != nullptr ? h->item_count_by_name("mana") : 0;
}

// A close that does not destroy the form only lifts the pause that start set. The lists and the
// form's hook are kept until the destroying call, since the form still has its objects until then.
bool book_processing_c::on_close(close_reason_e reason) {
    if (reason != close_destroyed) {
        if (UI_Game_c* ui = book_ui()) ui->set_pause_flags(game_form_book_c::kBookPause, false);
    } else {
        // The objects go with the form's frame.
        for (page_list* list : {&left_page_, &right_page_, &old_left_page_, &old_right_page_}) control_list_reset(*list);
        form_.clear();
    }
    return true;
}

// Sets the processor up in a fixed order: empty lists, the form's hook, the pause, the hero's
// book, the tab listeners and last the layout, which needs all of them. Without a frame or game UI
// it stops after binding the book.
void book_processing_c::start(game_form_c& form) {
    for (page_list* list : {&left_page_, &right_page_, &old_left_page_, &old_right_page_}) control_list_reset(*list);
    form_.set_target(&form);
    UI_Game_c* ui = book_ui();
    if (ui != nullptr) ui->set_pause_flags(game_form_book_c::kBookPause, true);
    logic_unit_c* h = hero_unit();
    hero_.clear();
    if (h != nullptr) {
        hero_.set_target(h);
        // Must come before layout_page, which reads its cards from book_.
        h->bind_spell_book(&book_);
    }
    gui_frame_c* frame = form.frame;
    if (frame == nullptr || ui == nullptr) return;
    // The numbers are the filters that change_school stores, the same as those behind filter_tab.
    const std::pair<const char*, std::int32_t> tabs[] = {
        {"red_spells", 3}, {"green_spells", 2}, {"blue_spells", 1}, {"all_spells", 0}};
    for (const auto& [name, school] : tabs) {
        gui_frameobject_c* tab = gui_frameobject_c::find_child(frame, name, true, nullptr);
        if (tab != nullptr) tab->set_extra_object(std::make_unique<school_listener_c>(school, this));
    }
    if (gui_frameobject_c* mfu = gui_frameobject_c::find_child(frame, "mfu_spells", false, nullptr))
        mfu->set_extra_object(std::make_unique<school_listener_c>(-1, this));
    if (gui_frameobject_c* adv = gui_frameobject_c::find_child(frame, "adv_spells", false, nullptr)) {
        if (battle_screen() != nullptr) {
            adv->hide();
            // The tab is remembered from the last opening and may be the adventure one, which
            // battle hides. Falling back to tab 0 and page 0 keeps the book from opening on a tab
            // without a visible button.
            if (ui->book_school_tab == 5) ui->book_school_tab = 0, ui->book_page = 0;
        } else {
            adv->set_extra_object(std::make_unique<school_listener_c>(5, this));
        }
    }
    layout_page();
}

// Deletes the current cards from the frame and brings the heading, tabs and page buttons in line
// with the chosen filter. The old lists are left alone, because during a turn they hold the spread
// being turned away.
void book_processing_c::clear_page() {
    game_form_book_c* f = form();
    UI_Game_c* ui = book_ui();
    if (f == nullptr || f->frame == nullptr || ui == nullptr) return;
    gui_frame_c* frame = f->frame;
    // The scroll count may have changed since the last layout, so its control is queued for a
    // refresh.
    name_index_add(f->pending_refresh, "book_scrolls");
    for (page_list* list : {&left_page_, &right_page_}) {
        for (gui_frameobject_c* object : *list)
            if (object != nullptr) frame->delete_object(object);
        // The deleted objects must leave the list too, or the next call would delete them a second
        // time.
        control_list_reset(*list);
    }
    const std::int32_t filter = ui->book_school_tab;
    auto* school_text = gui_frameobject_c::find_child(frame, "book_spell_school", true, nullptr);
    if (auto* text = dynamic_cast<gui_text_c*>(school_text); text != nullptr && filter_label(filter) != nullptr)
        text->set_text_by_label(widen(filter_label(filter)));
    for (std::int32_t tab = -1; tab <= 5; ++tab) {
        auto* button = dynamic_cast<gui_button_c*>(gui_frameobject_c::find_child(frame, filter_tab(tab), false, nullptr));
        if (button == nullptr) continue;
        // The chosen tab is disabled, so it cannot be clicked again, and the others are enabled.
        tab == filter ? button->disable() : button->enable();
    }
    update_page_buttons();
}

// Does what could not be done during the turn, when the page buttons were hidden and
// turn_back_when_empty therefore held back.
void book_processing_c::turn_ended() {
    // The buttons show again, and a spread left empty turns back once more.
    update_page_buttons();
    turn_back_when_empty();
}

// Shows a page button only when there is a page to go to and no turn is running. The count behind
// the next button has to use the same slots as layout_page, or the button would lead to an empty
// spread or miss a full one.
void book_processing_c::update_page_buttons() {
    game_form_book_c* f = form();
    UI_Game_c* ui = book_ui();
    if (f == nullptr || f->frame == nullptr || ui == nullptr) return;
    const std::int32_t filter = ui->book_school_tab;
    const std::int32_t page = ui->book_page;
    const bool turning = f->turn_direction() != -1;
    gui_frameobject_c* prev = gui_frameobject_c::find_child(f->frame, "prev_page", true, nullptr);
    gui_frameobject_c* next = gui_frameobject_c::find_child(f->frame, "next_page", true, nullptr);
    auto show = [](gui_frameobject_c* object, bool on) {
        if (dynamic_cast<gui_button_c*>(object) == nullptr) return;
        on ? object->show() : object->hide();
    };
    // The tab of the most cast spells has a single spread, so both buttons go.
    if (filter == -1) {
        show(prev, false);
        show(next, false);
        return;
    }
    // The listener is replaced on each update, which is one reason why a click on the button posts
    // its turn instead of running it here and now.
    if (dynamic_cast<gui_button_c*>(prev) != nullptr) prev->set_extra_object(std::make_unique<page_listener_c>(this, 0));
    show(prev, page != 0 && !turning);
    if (dynamic_cast<gui_button_c*>(next) != nullptr) next->set_extra_object(std::make_unique<page_listener_c>(this, 1));
    std::int32_t spells = 0, scrolls = 0;
    for (std::int32_t i = 0; i < book_.spell_count(); ++i)
        if (filter_matches(filter, item_school(book_spell_item(book_, i)))) ++spells;
    for (std::int32_t j = 0; j < book_.scroll_count(); ++j)
        if (filter_matches(filter, item_school(book_scroll_item(book_, j)))) ++scrolls;
    // The layout fills an odd row of spells with an empty card before the scrolls start. 5 spells
    // and 3 scrolls thus take 6 + 3 = 9 slots, not 8.
    if (spells % 2 == 1) ++spells;
    show(next, spells + scrolls > kSlots * (page + 1) && !turning);
}

// Rebuilds the spread for the current tab and page: spells first, an empty card if their number is
// odd, then scrolls until the slots run out. Slots run left to right in rows of two, three rows to
// a page, 0 to 5 on the left page. It deletes the present cards, so code called by one of them
// must use post_update.
void book_processing_c::layout_page() {
    game_form_book_c* f = form();
    UI_Game_c* ui = book_ui();
    if (f == nullptr || f->frame == nullptr || ui == nullptr) return;
    clear_page();
    gui_frame_c* frame = f->frame;
    gui_frameobject_c* bg = gui_frameobject_c::find_child(frame, "bg", true, nullptr);
    if (bg == nullptr) return;
    // Rounding the background's position keeps the cards on whole pixels.
    const float bx = std::nearbyint(bg->x), by = std::nearbyint(bg->y);
    const float left_x0 = bx + 165.0f, right_x0 = bx + 600.0f, y0 = by + 189.0f;

    std::int32_t slot = 0;
    float x0 = left_x0, y = y0;
    auto list = [&]() -> page_list& { return slot < 6 ? left_page_ : right_page_; };
    // After a card: the next row after an odd slot, the right page after
    // slot 5.
    auto advance = [&](float row_step) {
        if (slot % 2 == 1) y += row_step;
        ++slot;
        if (slot == 6) x0 = right_x0, y = y0;
    };
    // An index below 0 makes the empty card. It is placed at an odd slot, so its larger step of
    // 201 instead of 167 starts the scrolls 34 lower than another row of spells would start.
    auto spell_card = [&](std::int32_t index) {
        add_spell_card(x0 + static_cast<float>(slot % 2) * 201.0f, y, index, slot % 2 == 0, list());
        advance(index < 0 ? 201.0f : 167.0f);
    };
    // The scroll index is turned into the negative id -1 - j here, and add_scroll_card turns it
    // back.
    auto scroll_card = [&](std::int32_t j) {
        add_scroll_card(x0 + (slot % 2 == 0 ? 29.0f : 208.0f), y, -1 - j, list());
        advance(167.0f);
    };

    const std::int32_t filter = ui->book_school_tab;
    spread_empty_ = false;
    if (filter == -1) {
        // Keeps the kSlots highest counts. A new spell goes in before the first smaller count, so
        // among equal counts the earlier spell stays ahead, and with a full list it is the later
        // one that is left out.
        std::vector<std::pair<std::int32_t, std::int32_t>> kept;  // (index, count), highest count first
        for (std::int32_t i = 0; i < book_.spell_count(); ++i) {
            const std::int32_t count = times_used(book_spell_item(book_, i));
            if (count == 0) continue;
            auto at = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.second < count; });
            if (kept.size() == static_cast<std::size_t>(kSlots)) {
                if (at == kept.end()) continue;
                kept.pop_back();
            }
            kept.insert(at, {i, count});
        }
        // Pairs compare by index first, so the chosen spells are shown in the book's order and not
        // by their counts.
        std::sort(kept.begin(), kept.end());
        for (const auto& k : kept) spell_card(k.first);
        if (kept.size() % 2 == 1) spell_card(-1);
        return;
    }

    // Slots of the earlier pages still to be passed over, used up by spells first and then by
    // scrolls.
    std::int32_t skip = ui->book_page * kSlots;
    std::int32_t skipped = 0;
    for (std::int32_t i = 0; i < book_.spell_count() && slot < kSlots; ++i) {
        if (!filter_matches(filter, item_school(book_spell_item(book_, i)))) continue;
        if (skip > 0) {
            --skip, ++skipped;
            continue;
        }
        spell_card(i);
    }
    if (slot % 2 == 1) spell_card(-1);
    // The empty card of an earlier page also took a slot. With 5 spells, page 0 holds them, one
    // empty card and kSlots - 6 scrolls; on page 1 the spells leave a skip of kSlots - 5, and this
    // step makes it kSlots - 6. Without it one scroll would be shown on neither page.
    if (skipped % 2 == 1 && skip > 0) --skip;
    for (std::int32_t j = 0; j < book_.scroll_count() && slot < kSlots; ++j) {
        if (!filter_matches(filter, item_school(book_scroll_item(book_, j)))) continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        scroll_card(j);
    }
    // Remembered beyond this call, because turn_ended has to ask again when a turn was running
    // during the layout.
    spread_empty_ = slot == 0;
    turn_back_when_empty();
}

// Leaves a page that has lost its last entry, such as one whose only scroll was used up. It goes
// back one page; the layout of that page asks again, so several empty pages are left one after
// another, down to page 0 at most.
void book_processing_c::turn_back_when_empty() {
    game_form_book_c* f = form();
    UI_Game_c* ui = book_ui();
    if (!spread_empty_ || f == nullptr || f->frame == nullptr || ui == nullptr || ui->book_page < 1) return;
    gui_frameobject_c* prev = gui_frameobject_c::find_child(f->frame, "prev_page", true, nullptr);
    // The button is hidden during a turn, and a turn posted then could be refused by exec_turn.
    // turn_ended repeats the call once the button is back.
    if (prev != nullptr && prev->visible()) post_turn(0);
}

// Left means the left column of a page, not the left page. The two columns are mirrored, so most
// parts have one x offset for each. The column's letter and the index go into the button names,
// from which event reads them back.
void book_processing_c::add_spell_card(float x, float y, std::int32_t index, bool left, page_list& list) {
    game_form_book_c* f = form();
    if (f == nullptr || f->frame == nullptr) return;
    gui_frame_c* frame = f->frame;
    if (index < 0) {
        add_picture(frame, left ? "book_spell_border02.png" : "book_spell_border01.png", x, y, list);
        return;
    }
    const item_builder_c* item = book_spell_item(book_, index);
    const std::int32_t level = book_spell_level(book_, index);
    const std::int32_t school = item_school(item);
    const bool battle = battle_screen() != nullptr;
    const std::int32_t cost = item != nullptr ? item->get_mana_cost(level) : 0;
    // Only battle spends mana from the book, so outside it a cost above the hero's mana is not
    // marked.
    const bool short_of_mana = battle && cost > hero_mana();
    const std::string column = left ? "l" : "r";
    const std::string id = std::to_string(index);
    auto at = [&](float lx, float rx, float dy) { return std::pair<float, float>{x + (left ? lx : rx), y + dy}; };

    add_picture(frame, left ? "book_spell_border02.png" : "book_spell_border01.png", x, y, list);
    // The level-up button's listener learns the level picture's rectangle
    // once that picture is made.
    gui_button_c* up = nullptr;
    // Level 3 is the highest, so such a card has no upgrade button. Below it the button is there
    // but disabled while the book refuses the upgrade.
    if (level < 3) {
        const auto [ux, uy] = at(5.0f, 164.0f, 19.0f);
        up = add_button(frame, "book_button_levelup", "book_button_levelup_" + column + id, ux, uy, 30.0f, 29.0f,
                        nullptr, list);
        up->set_sound(gui_button_c::SOUND_FOCUS, "book_button_levelup");
        up->set_sound(gui_button_c::SOUND_CLICK, "book_button_levelup");
        if (!book_.can_upgrade(index, hero())) up->disable();
    }
    const auto [px, py] = at(49.0f, 31.0f, 40.0f);
    gui_picture_c* picture = add_picture(frame, item != nullptr ? item->image().c_str() : "", px, py, list);
    picture->set_size(122.0f, 69.0f);
    // Replaces the name add_picture took from the image file: show_learnt finds the picture by the
    // spell's name.
    picture->set_name(object_name(std::string("spell_") + item_name(item)).c_str());
    if (short_of_mana) add_picture(frame, "book_spell_mask2.png", px, py, list)->set_size(122.0f, 69.0f);

    const auto [bx, by] = at(39.0f, 21.0f, 37.0f);
    std::unique_ptr<gui_listener_c> cast;
    // Outside battle the card has no listener, so a click on a spell casts nothing.
    if (battle) cast = std::make_unique<spell_listener_c>(index, item, this);
    gui_button_c* card = add_button(frame, "book_spell_border03", "boo_spell_" + column + id, bx, by, 141.0f, 75.0f,
                                    std::move(cast), list);
    if (short_of_mana) card->disable();
    // With nothing to click, the focused and pressed looks are set to the normal picture. The card
    // still reacts to events, so its hint opens.
    if (!battle) {
        card->picture(gui_button_c::STATE_FOCUSED).SetTextureByName("book_spell_border03_normal.png", true, false);
        card->picture(gui_button_c::STATE_PRESSED).SetTextureByName("book_spell_border03_normal.png", true, false);
    }
    const std::string corner = std::string("book_spell_border_") + school_picture_color(school) + ".png";
    for (const auto& [dx, dy] : {std::pair{-1.0f, 10.0f}, {-1.0f, 56.0f}, {132.0f, 10.0f}, {132.0f, 56.0f}})
        add_picture(frame, corner, bx + dx, by + dy, list)->gui_flags |= GUI_FRIGID;

    const auto [nx, ny] = at(24.0f, 3.0f, 14.0f);
    add_text(frame, u"<font=ft1_12><align=center>" + school_color_tag(school, false) + (item ? item->label() : u""), 178,
             nx, ny, list);
    const auto [lx, ly] = at(23.0f, 161.0f, 68.0f);
    gui_picture_c* level_picture = add_picture(
        frame, std::string("book_spell_level_") + school_picture_color(school) + std::to_string(level) + ".png", lx, ly,
        list);
    if (up != nullptr)
        up->set_extra_object(std::make_unique<spell_upgarde_listener_c>(this, index, level_picture->x, level_picture->y,
                                                                        level_picture->w, level_picture->h));
    const auto [mx, my] = at(49.0f, 22.0f, 118.0f);
    const std::u16string prefix = short_of_mana ? u"<font=ft1_14><align=center><color=255,0,0><image=book_mana_icon.png> "
                                                : u"<font=ft1_14><align=center><color=0,0,0><image=book_mana_icon.png> ";
    add_text(frame, prefix + widen(std::to_string(cost)), 128, mx, my, list);
}

// Lays out one scroll: border, name, charges, the button to learn it and the scroll itself as a
// button. The id is the negative form of the index, -4 for scroll 3; the controls are named by the
// plain index.
void book_processing_c::add_scroll_card(float x, float y, std::int32_t scroll_id, page_list& list) {
    game_form_book_c* f = form();
    if (f == nullptr || f->frame == nullptr) return;
    gui_frame_c* frame = f->frame;
    const std::int32_t j = scroll_index(scroll_id);
    const item_builder_c* item = book_scroll_item(book_, j);
    const std::int32_t school = item_school(item);
    const std::string id = std::to_string(j);

    add_picture(frame, "book_scroll_border01.png", x, y, list);
    add_text(frame, u"<font=ft1_12><align=center>" + school_color_tag(school, true) + (item ? item->label() : u""), 178,
             x - 5.0f, y + 13.0f, list);
    add_text(frame, u"<font=ft1_14><align=center><color=0,0,0>" + widen(std::to_string(book_scroll_charges(book_, j))), 25, x + 34.0f,
             y + 48.0f, list);
    // Nothing can be learnt from a scroll whose spell is already in the book, nor from one of
    // school 5, so these have no learn button. One that cannot be learnt just now has it disabled.
    if (school != 5 && book_.find_spell(item) < 0) {
        gui_button_c* learn =
            add_button(frame, "book_button_readscroll", "book_button_readscroll_" + id, x + 123.0f, y + 42.0f, 30.0f,
                       29.0f, std::make_unique<scroll_upgrade2spell_listener_c>(this, scroll_id), list);
        learn->set_sound(gui_button_c::SOUND_FOCUS, "book_button_readscroll");
        learn->set_sound(gui_button_c::SOUND_CLICK, "book_button_readscroll");
        if (!book_.can_learn(j, hero())) learn->disable();
    }
    gui_button_desc_s desc;
    desc.frame = frame;
    desc.x = x + 50.0f, desc.y = y + 32.0f, desc.w = 70.0f, desc.h = 78.0f;
    desc.name = item != nullptr ? item->image().c_str() : "";
    // Unlike a spell card, this one has its listener outside battle as well, since adventure
    // spells are cast from scrolls on the map.
    desc.extra = std::make_unique<spell_listener_c>(scroll_id, item, this);
    gui_button_c* card = gui_button_c::create_button_ex(desc, "ui_magscrool_sel.ptb", true);
    // The name has no column letter after "boo_spell_", which is how event tells a scroll from a
    // spell.
    card->set_name(object_name("boo_spell_" + id).c_str());
    if (battle_screen() == nullptr)
        card->picture(gui_button_c::STATE_PRESSED).SetTextureByName(desc.name.c_str(), true, false);
    // This button is not made by add_button, so it has to be listed here for clear_page to find
    // it.
    list.push_back(card);
}

// Safe to call from a card's own listener, where a direct layout_page would delete the button that
// is still answering.
void book_processing_c::post_update() { post(new update_book_delayed_c(this)); }

// Checks nothing itself: exec_turn decides at the tick whether a turn may start.
void book_processing_c::post_turn(std::int32_t direction) { post(new turn_book_delayed_c(this, direction)); }

// A turn asked for from outside the page buttons. It follows the same rule as a click: a hidden
// button, at the first or last page or during a turn, means no turn. Direction 0 goes back,
// another value goes on.
void book_processing_c::turn_page(std::int32_t direction) {
    game_form_book_c* f = form();
    if (f == nullptr || f->frame == nullptr) return;
    gui_frameobject_c* button =
        gui_frameobject_c::find_child(f->frame, direction == 0 ? "prev_page" : "next_page", false, nullptr);
    if (button != nullptr && !button->visible()) return;
    post_turn(direction);
}

// Hands the current cards to the old lists and leaves the current ones empty, so that the
// following clear_page does not delete the cards still needed for the animation. Callers reset the
// old lists first.
void book_processing_c::rotate_pages() {
    std::swap(old_left_page_, left_page_);
    std::swap(old_right_page_, right_page_);
    control_list_reset(left_page_), control_list_reset(right_page_);
}

// Starts a turn in a fixed order: mark it as running, put the present cards aside, change the
// page, lay out the new spread and give the form both sets of cards.
void book_processing_c::exec_turn(std::int32_t direction) {
    game_form_book_c* f = form();
    UI_Game_c* ui = book_ui();
    // A direction of -1 means no turn is running. A second one would overwrite the old lists while
    // the form still animates them, so two quick clicks turn one page.
    if (f == nullptr || ui == nullptr || f->turn_direction() != -1) return;
    f->set_turn_direction(direction);
    control_list_reset(old_left_page_), control_list_reset(old_right_page_);
    rotate_pages();
    // Going back stops at page 0. Going on has no limit here; that is left to the next button,
    // which is hidden on the last page.
    ui->book_page = direction == 1 ? ui->book_page + 1 : std::max(ui->book_page - 1, 0);
    // The layout sees the turn running: it shows no page buttons.
    layout_page();
    f->start_page_turn(direction, left_page_, right_page_, old_left_page_, old_right_page_);
}

// Shows another filter from its first page with the same animation as a turn. It runs directly
// from the tab's listener: the tabs are not in the page lists, so the layout does not delete the
// button being clicked.
void book_processing_c::change_school(std::int32_t school) {
    game_form_book_c* f = form();
    UI_Game_c* ui = book_ui();
    if (f == nullptr || ui == nullptr || f->turn_direction() != -1) return;
    control_list_reset(old_left_page_), control_list_reset(old_right_page_);
    rotate_pages();
    ui->book_school_tab = school;
    ui->book_page = 0;
    // The direction is the top bit of the core's next random value.
    const std::int32_t direction =
        g_core != nullptr ? static_cast<std::int32_t>(servlib::mix_next(&g_core->random_state) >> 31) : 1;
    f->set_turn_direction(direction);
    layout_page();
    f->start_page_turn(direction, left_page_, right_page_, old_left_page_, old_right_page_);
}

// Counts the matching spells ahead of the named one. Spells fill the slots from page 0 on without
// gaps, so that count divided by kSlots is the page. Gives -1 when the spell is not under the
// filter, and for filter -1, which has no pages.
std::int32_t book_processing_c::find_spell_page(std::int32_t filter, const std::string& name) const {
    if (filter == -1) return -1;
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < book_.spell_count(); ++i) {
        const item_builder_c* item = book_spell_item(book_, i);
        if (!filter_matches(filter, item_school(item))) continue;
        if (name == item_name(item)) return count / kSlots;
        ++count;
    }
    return -1;
}

// Lays the book out on the page of the named spell and plays an effect on its picture. When no
// page is found, as on the tab of filter -1, the page stays as it was and the effect is left out.
void book_processing_c::show_learnt(std::int32_t filter, const std::string& name) {
    UI_Game_c* ui = book_ui();
    if (ui == nullptr) return;
    ui->book_school_tab = filter;
    const std::int32_t page = find_spell_page(filter, name);
    if (page != -1) ui->book_page = page;
    layout_page();
    game_form_book_c* f = form();
    if (page == -1 || f == nullptr || f->frame == nullptr) return;
    // Built and cut exactly as add_spell_card names the picture: "spell_" takes 6 of the 31
    // characters, so 25 of the spell's name count.
    const std::string control = object_name("spell_" + name);
    if (gui_frameobject_c* picture = gui_frameobject_c::find_child(f->frame, control.c_str(), false, nullptr))
        f->play_effect("scroll_upgrade", picture->x + picture->w / 2.0f, picture->y + picture->h / 2.0f, "");
}

// Acts on a click on a card. In order: Alt on the most cast tab clears the statistic, schools
// other than 5 go to the battle screen, and a scroll of school 5 is used on the map. The book
// closes when the spell was taken up and stays open otherwise.
void book_processing_c::cast(std::int32_t entry, const item_builder_c* item) {
    UI_Game_c* ui = book_ui();
    if (ui == nullptr || item == nullptr) return;
    // The spell drops off this tab with its count at 0. The layout is posted because the click
    // comes from a card it deletes.
    if (ui->book_school_tab == -1 && only_alt_held()) {
        ui->stat_set_in(kTimesUsed, item_name(item), 0);
        post_update();
        return;
    }
    if (item_school(item) != 5) {
        arena_form_port_c* arena = battle_screen();
        if (arena == nullptr) return;
        // Scrolls have negative entries and count neither for the statistic nor for the steps
        // below.
        if (entry >= 0) {
            ui->stat_set_in(kTimesUsed, item_name(item), ui->stat_get_in(kTimesUsed, item_name(item)) + 100);
            ui->request_medal_check();
            if (servlib::storage_folder_c* corrupted = ui->game_vars().find_folder("corrupted_locations"))
                for (std::uint32_t k = 0; k < corrupted->count(); ++k) {
                    servlib::storage_item_base_c* value = corrupted->get(k);
                    if (value == nullptr || value->kind() != servlib::storage_kind_int) continue;
                    auto* number = static_cast<servlib::storage_int_c*>(value);
                    // Each number shrinks to two thirds, rounded down, but not below 1: 100
                    // becomes 66, while 1 would become 0 and stays 1.
                    number->set_value(std::max(1, number->value() * 2 / 3));
                }
        }
        if (arena->use_book_entry(entry, -1)) ui->close_form("book");
        return;
    }
    // An adventure spell held as a spell, not a scroll, has no use here.
    if (entry >= 0) return;
    map_form_port_c* map = ui->get_map_form();
    if (map == nullptr) return;
    logic_unit_c* h = hero();
    // When the action does not go through, the scroll keeps its charge and the book stays open
    // with a fresh layout.
    if (!item->execute_advspell_action(h)) {
        post_update();
        return;
    }
    // The scroll is looked up again by its item after the action, not taken from entry, and a
    // scroll no longer there costs nothing.
    const std::int32_t j = book_.find_scroll(item);
    if (j >= 0) book_.use_scroll(j, 1);
    map->update_adv_buffs(true, item);
    ui->close_form("book");
    if (auto* atom = g_core != nullptr ? static_cast<atom_c*>(g_core->hero_atom) : nullptr) {
        auto* client = dynamic_cast<client_hero_c*>(atom->client());
        atom->play_animation(client != nullptr && client->fly_mode() ? "castfly" : "cast", false, false);
    }
}

// Upgrades a spell and plays the effect over the place of its level picture, whose x, y, width and
// height are in rect. The index comes from an earlier layout, so it is checked against the present
// book first.
void book_processing_c::upgrade_spell(std::int32_t index, const float (&rect)[4]) {
    if (index < 0 || index >= book_.spell_count()) return;
    const std::int32_t school = item_school(book_spell_item(book_, index));
    const std::int32_t level = book_spell_level(book_, index);  // before the upgrade
    // A button whose state changed since the layout pays nothing.
    if (!book_.can_upgrade(index, hero())) return;
    book_.upgrade(index, hero());
    // Posted, since the call comes from the card's own upgrade button.
    post_update();
    if (game_form_book_c* f = form())
        f->play_effect(std::string("spell_upgrade_") + school_effect_color(school) + (level < 2 ? "12" : "23"),
                       rect[0] + rect[2] / 2.0f, rect[1] + rect[3] / 2.0f, "");
}

// Learns the spell of a scroll, given by its negative id. Like upgrade_spell it checks the index
// and the permission again, because the button was made by an earlier layout.
void book_processing_c::learn(std::int32_t scroll_id) {
    UI_Game_c* ui = book_ui();
    const std::int32_t j = scroll_index(scroll_id);
    if (ui == nullptr || j < 0 || j >= book_.scroll_count()) return;
    const item_builder_c* item = book_scroll_item(book_, j);
    if (!book_.can_learn(j, hero())) return;
    book_.learn_scroll(j, hero());
    // The item is read before learn_scroll, as index j may stand for another scroll or for none
    // afterwards.
    post(new update_book_smart_delayed_c(this, ui->book_school_tab, item_name(item)));
    if (arena_form_port_c* arena = battle_screen()) arena->send_logic_event(0, false);
}

// Opens the dialog that removes charges of scroll j: the selling form while a building is open,
// else the one for throwing scrolls out. The dialog must be registered before it is released, so
// that a reference remains when it is passed to open_form.
void book_processing_c::open_removal(std::int32_t j) {
    UI_Game_c* ui = book_ui();
    if (ui == nullptr) return;
    auto* dialog = new del_spell_dialog_processing_c(this, -1 - j);
    ui->register_info_container("thr", dialog);
    dialog->release();  // the registry's reference owns it now
    ui->open_form(dialog, 0, ui->get_building_form() != nullptr ? "dlg_sell_scrolls" : "dlg_throw_out", nullptr, 0, 0);
}

// Forgets the last hint as well as closing it. Otherwise open_hint would take the next visit to
// the same card for a repeat and show nothing.
void book_processing_c::reset_hint() {
    hint_id_ = kHintReset;
    hint_kind_ = -1;
    if (UI_Game_c* ui = book_ui()) ui->close_form("spell_hint");
}

// Opens the hint for one entry beside its control. Id and kind together name it: spell 3's card is
// (3, 1), its upgrade button (3, 6) and scroll 3's card (-4, 1), so moving between them changes
// the hint.
void book_processing_c::open_hint(game_form_c& form, gui_frameobject_c* control, std::int32_t id, std::int32_t kind,
                                  const item_builder_c* item, const char16_t* style) {
    (void)form;
    // Repeated events over the same control end here, so the hint is not closed and opened again
    // each time.
    if (hint_id_ == id && hint_kind_ == kind) return;
    hint_id_ = id;
    hint_kind_ = kind;
    UI_Game_c* ui = book_ui();
    if (ui == nullptr || control == nullptr) return;
    ui->close_form("spell_hint");
    std::int32_t r[4];
    control_rect(control, r);
    hint_request_s request(item != nullptr ? item->label() : u"", item != nullptr ? item->hint() : u"", r[0], r[1],
                           r[2], r[3], style);
    ui->open_form(new hint_processing_c(std::move(request)), 0, "spell_hint", nullptr, 0, 0);
}

// Finds the entry from the control's name and opens its hint, clears its statistic or starts its
// removal. The index in the name dates from the last layout, so each branch checks it against the
// book. True means the event was used up here.
bool book_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    if (control == nullptr) return false;
    const std::string name = control;
    UI_Game_c* ui = book_ui();
    if (ui == nullptr) return false;
    static const std::string kCard = "boo_spell_";
    static const std::string kLevelup = "book_button_levelup_";
    static const std::string kRead = "book_button_readscroll_";
    if (name.rfind(kCard, 0) == 0 && name.size() > kCard.size()) {
        // "boo_spell_l12" is spell 12 in a left column, "boo_spell_3" is scroll 3. The letter has
        // to be stepped over before the number is read.
        const char kind = name[kCard.size()];
        const bool spell_card = kind == 'l' || kind == 'r';
        const std::int32_t number = std::atoi(name.c_str() + kCard.size() + (spell_card ? 1 : 0));
        if (event == 8) {
            if (!spell_card) {
                if (number < 0 || number >= book_.scroll_count()) return false;
                open_removal(number);
                return true;
            }
            // On this tab event 8 does the same as a click with Alt: the count goes to 0 and the
            // card disappears. On the other tabs spells leave the event unused.
            if (ui->book_school_tab == -1) {
                if (number >= 0 && number < book_.spell_count()) {
                    ui->stat_set_in(kTimesUsed, item_name(book_spell_item(book_, number)), 0);
                    post_update();
                }
                return true;
            }
            return false;
        }
        if (event != 1 && event != 3) return false;
        gui_frameobject_c* button = form.find_control(control);
        if (spell_card) {
            if (number < 0 || number >= book_.spell_count()) return false;
            const ic_book_spell_s spell = book_.spell_at(number);
            std::int32_t shown = spell.level;
            // With Shift the cost is taken one level lower, with Ctrl two, and Shift wins when
            // both are held. A level 3 spell gives 1 with Ctrl; a level 1 spell with Shift would
            // give 0 and is raised to 1 below.
            if (event == 1) {
                if (async_held(platform::VK_SHIFT))
                    shown = spell.level - 1;
                else if (async_held(platform::VK_CONTROL))
                    shown = spell.level - 2;
            }
            shown = std::max(shown, 1);
            // The button follows the cost at the level picked above. Event 3 ignores the keys and
            // so brings the button back to the spell's real level.
            if (button != nullptr && spell.item != nullptr)
                spell.item->get_mana_cost(shown) > hero_mana() ? button->disable() : button->enable();
            if (event == 3) return false;
            open_hint(form, button, number, 1, spell.item, kind == 'l' ? u"book_spell_left" : u"book_spell_right");
            return true;
        }
        if (number < 0 || number >= book_.scroll_count()) return false;
        if (event == 3) return false;
        open_hint(form, button, -1 - number, 1, book_scroll_item(book_, number), u"book_scroll");
        return true;
    }
    if (event != 1) return false;
    // At least one character must follow the column letter, or there would be no number to read.
    if (name.rfind(kLevelup, 0) == 0 && name.size() > kLevelup.size() + 1) {
        const char column = name[kLevelup.size()];
        const std::int32_t i = std::atoi(name.c_str() + kLevelup.size() + 1);
        if (i < 0 || i >= book_.spell_count()) return false;
        open_hint(form, form.find_control(control), i, 6, book_spell_item(book_, i),
                  column == 'l' ? u"book_spell_upgrade_left" : u"book_spell_upgrade_right");
        return true;
    }
    if (name.rfind(kRead, 0) == 0 && name.size() > kRead.size()) {
        const std::int32_t j = std::atoi(name.c_str() + kRead.size());
        if (j < 0 || j >= book_.scroll_count()) return false;
        open_hint(form, form.find_control(control), -1 - j, 6, book_scroll_item(book_, j), u"book_scroll_upgrade");
        return true;
    }
    // Event 1 on a control that is neither a card nor one of its buttons takes the hint down.
    reset_hint();
    return true;
}

// "school" gives a label tag for the chosen tab, such as "<label=book_red_school>" for filter 3,
// and "scrolls_count" the book's scroll total. Other tags, and null, give an empty text.
servlib::storage_wstr_t book_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (t == "school") {
        UI_Game_c* ui = book_ui();
        const char* label = ui != nullptr ? filter_label(ui->book_school_tab) : nullptr;
        return wide(label != nullptr ? std::string("<label=") + label + ">" : "");
    }
    if (t == "scrolls_count") return wide(std::to_string(book_.scroll_total()));
    return wide("");
}

// ---- book_iic_c ---------------------------------------------------------------------------------

book_iic_c::book_iic_c() {
    if (logic_unit_c* h = hero_unit()) h->bind_spell_book(&book_);
}

servlib::storage_wstr_t book_iic_c::text(const char* tag) {
    if (tag == nullptr || std::strcmp(tag, "scrolls_count") != 0) return {};
    // Bound anew for each request, since this container may outlive the hero or the book state it
    // was made with.
    if (logic_unit_c* h = hero_unit()) h->bind_spell_book(&book_);
    return wide(std::to_string(book_.scroll_total()));
}

// ---- del_spell_dialog_processing_c --------------------------------------------------------------

del_spell_dialog_processing_c::del_spell_dialog_processing_c(book_processing_c* book, std::int32_t scroll_id)
    : book_processor_(book) {
    ignore_escape = false;
    ignore_enter = false;
    if (book == nullptr) return;
    // The dialog is given the negative id, as open_removal passes -1 - j, and turns it back into
    // the index here.
    const std::int32_t j = scroll_index(scroll_id);
    scroll_item_ = book_scroll_item(book->book(), j);
    // The choice starts at all charges, so confirming at once removes the whole scroll.
    chosen_ = charges_total_ = book_scroll_charges(book->book(), j);
}

// Centers the dialog and sets the slider from 1 to the scroll's charges. The choice is raised to
// at least 1 to lie within that range.
void del_spell_dialog_processing_c::start(game_form_c& form) {
    game_form_c::center_on_screen(form);
    gui_slider_c* slider = army_dialogs_impl::form_slider(form);
    slider->set_range(1, charges_total_);
    slider->slider_flags |= GUI_SLIDER_SNAP;
    chosen_ = std::max(chosen_, 1);
    slider->set_value(chosen_);
}

// The buttons only move the slider; the choice itself is taken over in the branch for event 13.
// With 7 charges "b_even" asks for 3, as the half is rounded down.
bool del_spell_dialog_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    if (event == 6 || event == 10) {
        if (is(control, "b_even")) {
            army_dialogs_impl::form_slider(form)->set_value(charges_total_ / 2);
            return true;
        }
        if (is(control, "s_left") || is(control, "s_right")) {
            army_dialogs_impl::form_slider(form)->step(is(control, "s_left"));
            return true;
        }
        return false;
    }
    if (event == 13) {
        auto* slider = dynamic_cast<gui_slider_c*>(form.find_control(control != nullptr ? control : ""));
        if (slider == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        // The choice is stored before the refresh, because the texts of both groups and the cost
        // are computed from it.
        chosen_ = slider->get_value();
        army_dialogs_impl::queue_refresh(form, "group1", "group2");
        name_index_add(form.pending_refresh, "text_0");
        form.refresh_pending();
        // With nothing chosen there is nothing to confirm, so the button is hidden until the
        // choice is above 0 again.
        if (gui_frameobject_c* ok = form.find_control("b_ok")) chosen_ > 0 ? ok->show() : ok->hide();
        return true;
    }
    return false;
}

// Carries out the removal when the dialog is confirmed. In a building the charges go to the shop's
// book and are paid for; elsewhere they are simply lost. A destroying close does nothing, and a
// cancelled one only reaches the last step.
bool del_spell_dialog_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) return true;
    auto* book = book_processor_.get<book_processing_c>();
    UI_Game_c* ui = book_ui();
    if (reason == close_ok && book != nullptr && ui != nullptr && scroll_item_ != nullptr) {
        // The scroll may have moved or lost charges since the dialog opened:
        // only what is still there goes, and only that is paid for.
        const std::int32_t j = book->book().find_scroll(scroll_item_);
        // A scroll that is gone counts as 0 charges, so nothing is moved or paid. With 5 chosen
        // and 3 left, 3 go.
        const std::int32_t have = j >= 0 ? book_scroll_charges(book->book(), j) : 0;
        const std::int32_t gone = std::min(chosen_, have);
        if (gone > 0) {
            if (game_form_building_c* shop = ui->get_building_form()) {
                shop->shop_book().add_scroll(scroll_item_, gone, true);
                ui->refresh_magic_panel();
                // Multiplied in 64 bits, since price times charges may not fit into 32; the result
                // is then held between 0 and INT32_MAX for the hero's money.
                const std::int64_t money = static_cast<std::int64_t>(scroll_item_->get_price(0)) * gone;
                if (logic_unit_c* h = hero_unit())
                    h->item_add_amount_by_name(
                        "money", static_cast<std::int32_t>(std::clamp<std::int64_t>(money, 0, INT32_MAX)));
            }
            book->book().use_scroll(j, gone);
            // The layout still shows the old charges, or a card for a scroll that no longer
            // exists, so a rebuild is posted.
            book->post_update();
            if (arena_form_port_c* arena = battle_screen()) arena->send_logic_event(0, false);
        }
    }
    if (ui != nullptr)
        if (game_form_c* book_form = ui->find_form("book")) book_form->hover();
    return true;
}

// Texts for the dialog, computed from the current choice: with 7 charges and 3 chosen, "group1" is
// 4 and "group2" is 3. An unknown tag comes back as "?spl?tag?", so it can be spotted on the
// screen.
servlib::storage_wstr_t del_spell_dialog_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (t == "name") return wide(std::string("<label=") + item_name(scroll_item_) + "_name>");
    if (t == "group1") return wide(std::to_string(charges_total_ - chosen_));
    if (t == "group2") return wide(std::to_string(chosen_));
    if (t == "cost") {
        // Kept in 64 bits so that the product with the choice cannot overflow; a missing item
        // costs 0.
        const std::int64_t price = scroll_item_ != nullptr ? scroll_item_->get_price(0) : 0;
        return wide(std::to_string(price * chosen_));
    }
    return wide("?spl?" + t + "?");
}

// Gives the spell's button image for "face". Another tag, or an item without a spell, gets the
// placeholder picture.
std::string del_spell_dialog_processing_c::picture(const char* tag) {
    if (tag != nullptr && std::strcmp(tag, "face") == 0 && scroll_item_ != nullptr && scroll_item_->spell() != nullptr)
        return scroll_item_->spell()->button_image.c_str();
    return "unknown_picture.png";
}

// ---- opening ------------------------------------------------------------------------------------

void open_spell_book(UI_Game_c& ui) {
    // The same order as in open_removal: the registry must hold its reference before the creating
    // one is released, as the book is still needed for open_form.
    auto* book = new book_processing_c();
    ui.register_info_container("boo", book);
    book->release();
    ui.open_form(book, 0, "book", nullptr, 0, 0);
}
