// The army tooltip of the adventure map: the processor of the forms
// "army_info" and "army_hint" and the info container "ari" of their texts.
// It keeps its own view of the army (stacks merged, hidden by the hero's
// "explorer" skill) and lays out once, at start: a title with the army's
// strength against the hero's, an optional panel of the army's hero, and a
// grid of unit blocks on a resizable background kept on the screen. The
// form's link and close take and give back one reference, the container
// registry holds another.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class gui_frame_c;
class gui_picture_c;
class gui_resizing_picture_c;
class logic_unit_c;
class lua_funcset_c;

// " <label=...>" naming how strong an army of that leadership is against
// the hero's army: "army_frendly" for a unit whose "mmt" is "FRIEND", else
// the first "rel_strength" entry (config.txt, "label=threshold,...") whose
// threshold exceeds the ratio, or the first entry without one. Empty
// without a hero, "rel_strength" or a matching entry. An enemy hero scales
// the ratio by "enemy_hero_level_leadk".
std::u16string army_relative_strength_text(std::int32_t leadership, logic_unit_c* unit);
// The ratio's entry alone: the label of the first entry of the list that
// takes the ratio (see above), empty when none does.
std::u16string army_strength_entry(const std::u16string& list, double ratio);

// Calls the global Lua function with the number; true with its string
// result in out. False when there is no state, no such function, the call
// fails or it gives no string.
bool army_lua_count_text(lua_funcset_c* lua, const char* function, float number, std::string& out);

// One unit block: the unit's picture under the base picture, the caption
// below; the rectangle spans the caption's overhang.
struct army_block_s {
    gui_picture_c* unit = nullptr;
    gui_picture_c* base = nullptr;
    gui_picture_c* caption = nullptr;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
army_block_s army_block_create(gui_frame_c* frame, std::int32_t x, std::int32_t y, float overhang,
                               const std::string& unit, const std::string& base, const std::u16string& caption);

class army_infobox_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    // Reads army_info.txt and builds the army view of the unit.
    army_infobox_processing_c(logic_unit_c* unit, bool as_hint);

    form_custom_processing_c* link(game_form_c* form) override;
    // Reason 3 (the form goes) gives back the form's reference; always true.
    bool on_close(close_reason_e reason) override;
    // Lays the tooltip out in the info box's (or hint's) frame at the
    // mouse; another form is fatal.
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;
    std::int32_t leadership() const { return leadership_; }

    // The unit, null once it is gone.
    logic_unit_c* unit() const;
    bool as_hint() const { return as_hint_; }

    // What start made (owned by the form's frame), for the screen's tests.
    gui_resizing_picture_c* background = nullptr;
    gui_picture_c* title = nullptr;
    std::vector<army_block_s> blocks;

private:
    servlib::hook_s unit_;
    bool as_hint_ = false;
    std::string base_block_;
    std::string line_;
    float ext_space_max_ = 0.0f;
    float ext_space_min_ = 0.0f;
    std::int32_t min_win_size_ = 0;
    std::int32_t max_win_size_ = 0;
    std::int32_t side_indent_ = 0;
    std::int32_t top_indent_ = 0;
    // The view's filled slots in slot order (unit, count): a count of 0 is
    // one the hero cannot see, a negative one an approximate count. A copy,
    // so that later changes of the unit's army leave the tooltip alone.
    std::vector<std::pair<std::string, std::int32_t>> filled_;
    std::int32_t leadership_ = 0;
};
