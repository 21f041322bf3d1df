// The spell book's processor ("book", registered as the info container
// "boo"): the hero's spells and scrolls as cards on a two-page spread of
// twelve slots, filtered by the school tab remembered in the game UI
// (book_school_tab -1 most used, 0 all, 1..5 a school) and paged by
// book_page. Cards hover a hint, the level-up and learn buttons raise a
// spell or learn a scroll, a click casts in battle or uses an adventure
// scroll on the map, and a right click on a scroll opens the removal dialog
// (del_spell_dialog_processing_c, "thr"). Layouts that follow an action run
// from delayed codes on the next core tick; they and the card listeners
// hold the processor by hook, so a processor replaced under "boo" before
// the tick is simply gone.
//
// book_iic_c answers "scrolls_count" under "boo" while the book is closed.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"
#include "game/logic/item_containers.h"

#include <cstdint>
#include <string>
#include <vector>

class game_form_book_c;
class gui_frameobject_c;
class ic_book_c;
class item_builder_c;
class logic_unit_c;
class UI_Game_c;

namespace book_view {
// The school of an item's spell record (0 without one).
std::int32_t item_school(const item_builder_c* item);
// "<color=r,g,b>" of a school for texts; scroll cards of other schools are
// black, spell cards red.
std::u16string school_color_tag(std::int32_t school, bool scroll);
// The picture colour word: blue, green, red, magenta; others red.
const char* school_picture_color(std::int32_t school);
// The upgrade effect's colour part ("blue_", "green_", "red_"; "" others).
const char* school_effect_color(std::int32_t school);
// The tab button and the label of a filter (-1..5); null outside.
const char* filter_tab(std::int32_t filter);
const char* filter_label(std::int32_t filter);
// An object name cut to the frame's 31 characters.
std::string object_name(const std::string& name);
// Every spell of the session's templates into the book: each one it lacks
// at level 1 (adventure spells, school 5, only as scrolls) and 7 charges of
// each scroll it lacks; the book is sorted when anything was added. True
// then (the developer fill and the "magicbook" command).
bool add_every_spell(ic_book_c& book);
// Whether the entry of that school is shown under the filter (0: every
// school but 5).
inline bool filter_matches(std::int32_t filter, std::int32_t school) {
    return (filter == 0 && school != 5) || school == filter;
}
}  // namespace book_view

class book_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    static constexpr std::int32_t kHintReset = 0x777777;
    static constexpr std::int32_t kSlots = 12;
    using page_list = std::vector<gui_frameobject_c*>;

    book_processing_c();
    ~book_processing_c() override;

    // Clears the book's pause for every reason but 3; a closing form's
    // objects are forgotten. Always true.
    bool on_close(close_reason_e reason) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    void start(game_form_c& form) override;
    // "school": the filter's label reference; "scrolls_count": the charges
    // of every scroll; other tags empty.
    servlib::storage_wstr_t text(const char* tag) override;

    void layout_page();
    void clear_page();
    void update_page_buttons();
    // The book's page turn has ended: the page buttons again, and an empty
    // spread turns back.
    void turn_ended();
    // index -1: the empty card.
    void add_spell_card(float x, float y, std::int32_t index, bool left, page_list& list);
    void add_scroll_card(float x, float y, std::int32_t scroll_id, page_list& list);
    // The book form's keys: nothing while the page's button is hidden; else
    // a turn is posted for the next tick.
    void turn_page(std::int32_t direction);
    // The page holding the spell under the filter, or -1 (always for -1).
    std::int32_t find_spell_page(std::int32_t filter, const std::string& name) const;

    // What the delayed codes and listeners run.
    void post_update();
    void post_turn(std::int32_t direction);
    void exec_turn(std::int32_t direction);
    void change_school(std::int32_t school);
    void show_learnt(std::int32_t filter, const std::string& name);
    void cast(std::int32_t entry, const item_builder_c* item);
    void upgrade_spell(std::int32_t index, const float (&rect)[4]);
    void learn(std::int32_t scroll_id);

    ic_book_c& book() { return book_; }
    game_form_book_c* form() const;
    logic_unit_c* hero() const;
    const page_list& left_page() const { return left_page_; }
    const page_list& right_page() const { return right_page_; }
    // The spread being turned away, which the book form's page turn takes.
    const page_list& old_left_page() const { return old_left_page_; }
    const page_list& old_right_page() const { return old_right_page_; }
    std::int32_t hint_id() const { return hint_id_; }
    std::int32_t hint_kind() const { return hint_kind_; }

private:
    // A right click on scroll j.
    void open_removal(std::int32_t j);
    // The hint of a card or button.
    void open_hint(game_form_c& form, gui_frameobject_c* control, std::int32_t id, std::int32_t kind,
                   const item_builder_c* item, const char16_t* style);
    void reset_hint();
    // The current spread's objects become the old spread's.
    void rotate_pages();
    // A spread with no card on a page past the first turns back (posted),
    // unless a turn runs.
    void turn_back_when_empty();
    // The hero's mana (0 without a hero).
    std::int32_t hero_mana() const;

    page_list left_page_, right_page_, old_left_page_, old_right_page_;
    servlib::hook_s form_;
    servlib::hook_s hero_;
    ic_book_c book_;
    std::int32_t hint_id_ = kHintReset;
    std::int32_t hint_kind_ = -1;
    bool spread_empty_ = false;
};

// "boo" while the book is closed: "scrolls_count" is the hero's scroll
// charges, read again for every request; other tags null.
class book_iic_c final : public interface_info_container_c {
public:
    book_iic_c();
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char*) override { return {}; }

private:
    ic_book_c book_;
};

// The removal dialog ("dlg_throw_out", in a shop "dlg_sell_scrolls";
// texts "thr"): a slider chooses how many charges of one scroll go; in a
// shop they are sold into its stock.
class del_spell_dialog_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    del_spell_dialog_processing_c(book_processing_c* book, std::int32_t scroll_id);

    bool on_close(close_reason_e reason) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    std::int32_t chosen() const { return chosen_; }
    std::int32_t charges_total() const { return charges_total_; }

private:
    std::int32_t chosen_ = 0;
    std::int32_t charges_total_ = 0;
    servlib::hook_s book_processor_;
    const item_builder_c* scroll_item_ = nullptr;
};

// What the screens do to open the book: a processor registered as "boo"
// (the registry's reference owns it) and the form "book" opened with it.
void open_spell_book(UI_Game_c& ui);
