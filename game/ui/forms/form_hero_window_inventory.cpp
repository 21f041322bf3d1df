// The hero window's side of the inventory: backpack cells 9 to 24 below the
// layout's row, the extra panel that shows them, its two sort buttons and
// the backpack orders they apply.
#include "game/ui/forms/form_hero_window.h"

#include "game/ui/dprocessing/hero_processing_impl.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/servlang.h"
#include "game/army/item_builder.h"
#include "game/core/module_core.h"
#include "game/logic/item_containers.h"

#include <cstdint>
#include <string>

namespace hero_backpack_sort {

// The counters are global, so the next order carries on from the last one even when the window is
// made anew. The comparators read them and sort_backpack raises them.
std::int32_t value_sort_presses = 0;
std::int32_t kind_sort_presses = 0;

namespace {
// Bits 16 to 25; one of them is enough to put an item in class 0.
constexpr std::uint32_t kEquipmentMask = 0x3FF0000u;
constexpr std::uint32_t kUsable = 0x4u;
constexpr std::uint32_t kFirstOfUsable = 0x100u;

// An element without an item has no flags, so it matches none of the bit tests.
std::uint32_t flags_of(const ic_rucksack_element_s& e) { return e.item != nullptr ? e.item->get_props() : 0u; }

// The price is widened to 64 bits before it is multiplied, so a large stack of a dear item doesn't
// overflow 32 bits. An element without an item is worth 0.
std::int64_t value_of(const ic_rucksack_element_s& e, std::int32_t count) {
    const std::int64_t price = e.item != nullptr ? e.item->get_price(1) : 0;
    return price * count;
}
}  // namespace

// The equipment bits are tested first, so an item that has one of them and the usable bit too is
// class 0. Anything without a definition goes to class 2.
std::int32_t item_class(std::uint32_t flags, bool has_definition) {
    if (!has_definition) return 2;
    if ((flags & kEquipmentMask) != 0) return 0;
    return (flags & kUsable) != 0 ? 1 : 2;
}

// Orders the items within class 0: ranks 0 to 6 come from the table, 7 from bit 0x800000, and 8
// takes the rest.
std::int32_t item_sort_rank(std::uint32_t flags, bool has_definition) {
    if (!has_definition) return 8;
    struct rank_s {
        std::uint32_t bit;
        std::int32_t rank;
    };
    // The table's order is the sort order and doesn't follow the bit values: 0x40000 stands at
    // rank 5, behind 0x400000.
    constexpr rank_s kRanks[] = {{0x10000u, 0},  {0x20000u, 1},  {0x80000u, 2}, {0x200000u, 3},
                                 {0x400000u, 4}, {0x40000u, 5}, {0x100000u, 6}};
    // The first row that matches wins, so flags 0x60000 give rank 1 from 0x20000, not rank 5 from
    // 0x40000.
    for (const rank_s& r : kRanks)
        if ((flags & r.bit) != 0) return r.rank;
    return (flags & 0x800000u) != 0 ? 7 : 8;
}

// Compares whole stacks: three items at 100 are worth 300 and beat one at 250 while the press
// count is even; an odd count turns the test round. Equal values return true both ways, so this is
// not the strict order std::sort asks for.
bool compare_items_by_value(const ic_rucksack_element_s& a, std::int32_t count_a, const ic_rucksack_element_s& b,
                            std::int32_t count_b) {
    const std::int64_t va = value_of(a, count_a);
    const std::int64_t vb = value_of(b, count_b);
    return (value_sort_presses % 2) == 0 ? va >= vb : va <= vb;
}

// Compares the class first and looks inside the class only when both elements share it. The stack
// counts play no part.
bool compare_items_by_kind(const ic_rucksack_element_s& a, std::int32_t, const ic_rucksack_element_s& b,
                           std::int32_t) {
    const std::int32_t ca = item_class(flags_of(a), a.item != nullptr);
    const std::int32_t cb = item_class(flags_of(b), b.item != nullptr);
    if (ca != cb) {
        // The presses turn the class order round: 0-1-2, 2-0-1, 1-2-0, ...
        const std::int64_t k = kind_sort_presses;
        // With one press counted, class 2 gets place 0, class 0 place 1 and class 1 place 2.
        // Adding 3 before the last remainder keeps the place within 0 to 2 even for a negative
        // sum.
        const auto place = [k](std::int32_t c) { return ((k + c) % 3 + 3) % 3; };
        return place(ca) < place(cb);
    }
    // Equal ranks return true, in line with the value comparator.
    if (ca == 0) return item_sort_rank(flags_of(a), a.item != nullptr) <= item_sort_rank(flags_of(b), b.item != nullptr);
    // False in one case alone: b has the 0x100 bit and a lacks it. This brings such items to the
    // front of the usable ones and leaves the others equal.
    if (ca == 1) return !((flags_of(b) & kFirstOfUsable) != 0 && (flags_of(a) & kFirstOfUsable) == 0);
    // Class 2 has no order of its own.
    return true;
}

}  // namespace hero_backpack_sort

namespace form_hero_window_inventory_impl {

// Cells 9 to 24 make two further rows of eight under the layout's cells 1 to 8.
constexpr std::int32_t inv_kFirstExtraCell = 9;
constexpr std::int32_t inv_kLastCell = 24;
constexpr std::int32_t inv_kRowCells = 8;
constexpr const char* inv_kOpenedStat = "extra_inventory_opened";
// These follow the extra cells' visibility. The "inv_open" button is left out because it shows in
// the opposite state.
constexpr const char* inv_kPanelControls[] = {"inventory_open_bg",    "inventory_sort1",      "inventory_sort2",
                                          "inventory_sort0_text", "inventory_sort1_text", "inventory_sort2_text",
                                          "inv_close"};

std::string inv_cell_name(const char* prefix, std::int32_t i) { return prefix + std::to_string(i); }

// Accepts null, so a layout may leave out any of the panel's controls.
void inv_set_shown(gui_frameobject_c* control, bool shown) {
    if (control != nullptr) shown ? control->show() : control->hide();
}

// Gives empty text when the core, its language or the label is missing, so the stack texts are
// then built without a prefix.
std::u16string inv_language_text(const char* label) {
    if (g_core == nullptr || !g_core->language) return {};
    const servlib::servlang_label_s* found = g_core->language->find_label(ui_shell::widen(label).c_str());
    return found != nullptr ? std::u16string(found->text.c_str(), found->text.length()) : std::u16string();
}

}  // namespace form_hero_window_inventory_impl

using namespace form_hero_window_inventory_impl;

// Builds the extra cells from the layout's first row: pictures and size from bck_1, the column
// from the cell above, the stack text from that column's tmss control. If bck_1, bck_2, tmss_1 or
// the frame is missing, nothing is made.
void game_form_hero_window_c::create_extra_cells() {
    auto* first = dynamic_cast<gui_button_gt_c*>(find_control("bck_1"));
    auto* second = dynamic_cast<gui_button_gt_c*>(find_control("bck_2"));
    if (first == nullptr || second == nullptr || dynamic_cast<gui_text_c*>(find_control("tmss_1")) == nullptr ||
        frame == nullptr)
        return;
    // The step between columns serves as the step between rows too, so the grid is square: with
    // bck_1 at x 10 and bck_2 at x 60, rows lie 50 apart.
    const float spacing = second->x - first->x;
    const std::u16string prefix = inv_language_text("tn_tmss");
    for (std::int32_t i = inv_kFirstExtraCell; i <= inv_kLastCell; ++i) {
        // Cell 17 gives column 1 and row 2, so it stands two steps below bck_1; cell 9 gives
        // column 1 and row 1.
        const std::int32_t t = (i - 1) % inv_kRowCells + 1;
        const std::int32_t row = (i - 1) / inv_kRowCells;
        if (find_control(inv_cell_name("bck_", i).c_str()) != nullptr) continue;  // made with this frame already
        auto* column = dynamic_cast<gui_button_gt_c*>(find_control(inv_cell_name("bck_", t).c_str()));
        if (column == nullptr) continue;
        gui_button_gt_desc_s desc;
        desc.frame = frame;
        // The description takes whole numbers and cuts off the fraction; set_position below puts
        // the exact place back.
        desc.x = static_cast<std::int32_t>(column->x);
        desc.y = static_cast<std::int32_t>(column->y + static_cast<float>(row) * spacing);
        desc.w = static_cast<std::int32_t>(first->w);
        desc.h = static_cast<std::int32_t>(first->h);
        desc.normal = first->picture(gui_button_c::STATE_NORMAL).texture_name();
        desc.focused = first->picture(gui_button_c::STATE_FOCUSED).texture_name();
        desc.pressed = first->picture(gui_button_c::STATE_PRESSED).texture_name();
        desc.disabled = first->picture(gui_button_c::STATE_DISABLED).texture_name();
        desc.underlay = first->underlay().texture_name();
        desc.underlay_dx = static_cast<std::int32_t>(first->underlay_dx());
        desc.underlay_dy = static_cast<std::int32_t>(first->underlay_dy());
        gui_button_gt_c* cell = gui_button_gt_c::create(desc, true);
        if (cell == nullptr) continue;
        cell->set_name(inv_cell_name("bck_", i).c_str());
        cell->set_position(column->x, column->y + static_cast<float>(row) * spacing);

        auto* model = dynamic_cast<gui_text_c*>(find_control(inv_cell_name("tmss_", t).c_str()));
        // Without a model the cell stays, but has no stack text.
        if (model == nullptr) continue;
        auto* stack = new gui_text_c();
        stack->set_name(inv_cell_name("tmss_", i).c_str());
        stack->set_size(model->w, model->h);
        const float* m = model->margins();
        stack->set_margins(m[0], m[1], m[2], m[3]);
        stack->set_colour(model->colour());
        stack->set_position(model->x, model->y + static_cast<float>(row) * spacing);
        stack->set_owner_frame(frame);
        frame->add_object(stack, true);
        frame->refresh_object_order();
        // For cell 9 the text ends in the tag <her=slot_stack_9>, so the count is looked up by
        // cell number and not written in here.
        stack->set_text(prefix + u"<her=slot_stack_" + ui_shell::widen(std::to_string(i).c_str()) + u">");
    }
    // Gives the new cells the visibility of the stored state, which may already be open when the
    // window is made.
    update_extra_inventory();
}

// Derives everything from the stored stat and keeps no state of its own, so it can be called again
// at any time.
void game_form_hero_window_c::update_extra_inventory() {
    const bool opened = extra_inventory_open();
    for (std::int32_t i = inv_kFirstExtraCell; i <= inv_kLastCell; ++i) {
        inv_set_shown(find_control(inv_cell_name("bck_", i).c_str()), opened);
        inv_set_shown(find_control(inv_cell_name("tmss_", i).c_str()), opened);
    }
    for (const char* name : inv_kPanelControls) inv_set_shown(find_control(name), opened);
    inv_set_shown(find_control("inv_open"), !opened);
}

void game_form_hero_window_c::toggle_extra_inventory() {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    const bool opened = !ui->stat_get_bool(inv_kOpenedStat);
    // Must be stored before the update, which reads the state back through extra_inventory_open.
    ui->stat_set_bool(inv_kOpenedStat, opened);
    update_extra_inventory();
    // The panel is switched even without a processor; just the cell contents are left alone.
    if (processor() == nullptr) return;
    auto* cells = inventory();
    if (cells == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // With up to 24 elements the open panel has room for the whole rucksack, so it starts from the
    // top. With 25 or more the scroll position is kept.
    if (opened && cells->rucksack_count <= inv_kLastCell) cells->scroll_offset = 0;
    cells->rebuild_rucksack();
}

void game_form_hero_window_c::sort_backpack(bool by_value) {
    if (processor() == nullptr) return;
    auto* cells = inventory();
    if (cells == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    if (by_value) {
        cells->rucksack.sort(&hero_backpack_sort::compare_items_by_value);
        // Raised after the sort because the comparator reads the count while sorting: the first
        // press works with 0, the second with 1 and so the reversed test.
        ++hero_backpack_sort::value_sort_presses;
    } else {
        cells->rucksack.sort(&hero_backpack_sort::compare_items_by_kind);
        ++hero_backpack_sort::kind_sort_presses;
    }
    // The count is brought up to date and the scroll put back to the start before the rebuild, so
    // the cells are filled from the new order's beginning.
    cells->update_rucksack_count();
    cells->scroll_offset = 0;
    cells->rebuild_rucksack();
}

// The result tells whether the control was one of the four handled here.
bool game_form_hero_window_c::inventory_click(const std::string& control) {
    if (control == "inv_open" || control == "inv_close") {
        toggle_extra_inventory();
        return true;
    }
    if (control == "inventory_sort1" || control == "inventory_sort2") {
        // The last character picks the order: "inventory_sort1" sorts by value, "inventory_sort2"
        // by kind.
        sort_backpack(control.back() == '1');
        return true;
    }
    return false;
}
