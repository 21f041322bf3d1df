// The drop-down list of the gui widgets. Closed, it shows the selected
// row's text in its own rectangle; open, a background panel below it with a
// row per item, a highlight under the row the pointer is over, optional
// splitters between rows and header rows that cannot be chosen. Its look
// comes from a named style of "combo_styles.txt", read anew on every
// set_style. A press on a row selects it (event 18) and closes the list, a
// release over a row sends 19; the screen that owns the box opens and
// closes it through its opener control.
//
// The box owns every row picture and its panel; while the list is open they
// are also linked at the end of the owner frame's list (so they draw on
// top), and deleting one unlinks it.
#pragma once

#include "engine/gui/gui_frameobject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class gui_picture_c;
class gui_resizing_picture_c;

// One row: its label ("<label=" + the style's row label + ">" + text), id,
// data, pictures and header flag.
struct gui_combo_item_s {
    gui_combo_item_s();
    ~gui_combo_item_s();
    gui_combo_item_s(const gui_combo_item_s&) = delete;
    gui_combo_item_s& operator=(const gui_combo_item_s&) = delete;

    enum : std::uint32_t { HEADER = 0x1 };
    std::u16string label;
    std::string id;
    std::int32_t data = 0;
    std::unique_ptr<gui_picture_c> text;
    std::unique_ptr<gui_picture_c> highlight;
    std::unique_ptr<gui_picture_c> splitter;
    std::uint32_t item_flags = 0;
    bool header() const { return (item_flags & HEADER) != 0; }
};

class gui_combobox_c : public virtual gui_frameobject_c {
public:
    // Flags.
    enum : std::uint32_t { SPECIAL_HEADER = 0x1, AUTOCLOSE = 0x2, USE_SPLITTER = 0x4, JUST_OPENED = 0x8 };

    explicit gui_combobox_c(std::int32_t list_type = 0);
    ~gui_combobox_c() override;

    // Applies the keys of the style's block of "combo_styles.txt" (read
    // through the library's file provider); false, nothing changed, when
    // the file cannot be read. Flags are only ever set.
    bool set_style(const std::u16string& style);
    bool set_default_style() { return set_style(u"default"); }

    void add_item(const std::u16string& text, const char* id, std::int32_t data, bool header);
    // No rows, no selection, the list closed and its panel gone.
    void clear();
    // -1 clears the selection; an index outside the rows changes nothing.
    void select(std::int32_t index);
    void select_by_data(std::int32_t data);
    void select_by_id(const char* id);
    // The selected row, or null.
    gui_combo_item_s* selected_item() const;

    void open_list();
    void close_list();
    void toggle_list() {
        if (list_open_)
            close_list();
        else
            open_list();
    }

    // The control in the same frame whose clicks belong to it (at most 31
    // characters kept).
    void set_opener_name(const char* name);
    const char* opener_name() const { return opener_name_; }

    bool is_open() const { return list_open_ != 0; }
    std::int32_t selected() const { return selected_; }
    std::uint32_t combo_flags() const { return combo_flags_; }
    const std::vector<std::unique_ptr<gui_combo_item_s>>& items() const { return items_; }
    gui_picture_c* selection_text() const { return selection_text_.get(); }
    gui_resizing_picture_c* list_background() const { return list_background_.get(); }

    // Style fields.
    std::int32_t combo_list_type = 0;
    std::int32_t list_offset_x = 0, list_offset_y = 0;
    std::int32_t list_item_width = 0, list_item_height = 0;
    std::u16string list_header_label;
    std::u16string list_item_header_label;
    std::int32_t list_item_header_offset_x = 0;
    std::u16string list_item_label;
    std::int32_t list_item_offset_x = 0;
    std::u16string list_special_header_label;
    std::string list_items_highliter;
    std::string list_items_splitter;
    std::int32_t list_items_splitter_clearance = 0;

    // Moves the rows and the selection text with the control, keeping their
    // offsets from it.
    void set_position(float px, float py) override;
    using gui_frameobject_c::set_position;
    void set_owner_frame(gui_frame_c* frame) override;
    bool mouse_button(bool down, std::int32_t button) override;
    // Shows the highlights of the rows under the pointer only; never takes
    // the pointer.
    bool mouse_over(bool may_take) override;
    // Clears the just-opened flag; unless hidden, the selection text, then
    // the attachment chain.
    void update(double dt) override;

private:
    // Every row picture, in linking order.
    template <class Fn>
    void for_each_row_picture(Fn fn);

    std::unique_ptr<gui_resizing_picture_c> list_background_;
    char opener_name_[32] = {};
    std::int32_t list_open_ = 0;
    std::vector<std::unique_ptr<gui_combo_item_s>> items_;
    std::int32_t selected_ = -1;
    std::unique_ptr<gui_picture_c> selection_text_;
    std::uint32_t combo_flags_ = 0;
};
