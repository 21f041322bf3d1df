// minimapized_c: the mark a map object shows on the adventure-map screen's
// minimap (friend, enemy, neutral or item, in one of a few sizes) while it is
// within the hero's radar radius. A second base of the army, box and
// character atoms beside their atom class.
//
// The picture control belongs to the map screen: the mark holds it through a
// hook (a control the screen deleted reads null) and asks the screen to
// delete it when the mark goes.
//
// (Other places call set_mark_class set_cursor_class and minimapized_c
// minimap_item_c.)
#pragma once

#include <cstdint>

#include "engine/servlib/memory/hook.h"

class atom_c;
class minimap_mark_control_c;

// Mark sizes and kinds.
enum : std::uint32_t {
    MINIMAP_SIZE_SMALL = 0,
    MINIMAP_SIZE_MEDIUM = 1,
    MINIMAP_SIZE_DEFAULT = 2,
    MINIMAP_SIZE_ITEM = 4,
    MINIMAP_KIND_ENEMY = 0,
    MINIMAP_KIND_FRIEND = 1,
    MINIMAP_KIND_NEUTRAL = 2,
    MINIMAP_KIND_ITEM = 4,
    MINIMAP_OFF = 5,
};

class minimapized_c {
public:
    minimapized_c(std::uint32_t size, std::uint32_t kind) : mark_size(size), mark_kind(kind) {}
    // Deletes the picture control when the screen still holds it.
    virtual ~minimapized_c();
    minimapized_c(const minimapized_c&) = delete;
    minimapized_c& operator=(const minimapized_c&) = delete;

    // Kind text "ENEMY", "FRIEND", "ITEM", "OFF" (else neutral) and size text
    // "SMALL", "MEDIUM", "ITEM", "OFF" (else default); an empty text changes
    // nothing. "ITEM" as kind turns the mark off (kind and size) while the
    // game UI's item-mark setting is below 0.5. A change refreshes the
    // control.
    void set_mark_class(const char* kind_text, const char* size_text);
    // The per-frame step of the owning atom: nothing while off or without a
    // hero atom; outside the hero's radar radius the control is refreshed,
    // inside it the control is made once (while the map screen is the
    // current form).
    void update_mark(atom_c& atom);

    minimap_mark_control_c* mark_control() const;

    std::uint32_t mark_size;
    std::uint32_t mark_kind;

private:
    servlib::hook_s control_;
};
