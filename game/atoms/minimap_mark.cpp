// Minimap marks of map objects.
#include "game/atoms/minimap_mark.h"

#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/atom.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

namespace minimap_mark_impl {

// The match is exact, including case, so "enemy" counts as neutral.
std::uint32_t kind_of(const char* text) {
    if (std::strcmp(text, "ENEMY") == 0) return MINIMAP_KIND_ENEMY;
    if (std::strcmp(text, "FRIEND") == 0) return MINIMAP_KIND_FRIEND;
    if (std::strcmp(text, "ITEM") == 0) return MINIMAP_KIND_ITEM;
    if (std::strcmp(text, "OFF") == 0) return MINIMAP_OFF;
    return MINIMAP_KIND_NEUTRAL;
}

// "ITEM" and "OFF" are valid here as well as for the kind and give the same numbers, 4 and 5.
std::uint32_t size_of(const char* text) {
    if (std::strcmp(text, "SMALL") == 0) return MINIMAP_SIZE_SMALL;
    if (std::strcmp(text, "MEDIUM") == 0) return MINIMAP_SIZE_MEDIUM;
    if (std::strcmp(text, "ITEM") == 0) return MINIMAP_SIZE_ITEM;
    if (std::strcmp(text, "OFF") == 0) return MINIMAP_OFF;
    return MINIMAP_SIZE_DEFAULT;
}

// The hero atom's radar radius: its definition's "radar_radius", 16 units
// when absent.
float radar_radius(const atom_c& hero) { return hero.get_main_float("radar_radius", 16.0f); }

}  // namespace minimap_mark_impl

minimapized_c::~minimapized_c() {
    // The hook reads null once the screen has deleted the control, so it is not destroyed twice.
    if (minimap_mark_control_c* control = mark_control()) control->destroy();
}

minimap_mark_control_c* minimapized_c::mark_control() const { return control_.get<minimap_mark_control_c>(); }

void minimapized_c::set_mark_class(const char* kind_text, const char* size_text) {
    if (kind_text == nullptr || size_text == nullptr || kind_text[0] == '\0' || size_text[0] == '\0') return;
    std::uint32_t kind = minimap_mark_impl::kind_of(kind_text);
    std::uint32_t size = 0;
    // Without a game UI there is no setting to consult: item marks stay on.
    const game_ui_port_c* ui = g_core != nullptr && GameUiExists() ? g_core->ui.get() : nullptr;
    // The size must go off too, because update_mark tests the size and not the kind. The setting
    // is read at this call alone: a later change of it shows when the class is next set.
    if (kind == MINIMAP_KIND_ITEM && ui != nullptr && ui->item_mark_setting() < 0.5f) {
        kind = MINIMAP_OFF;
        size = MINIMAP_OFF;
    } else {
        size = minimap_mark_impl::size_of(size_text);
    }
    if (kind == mark_kind && size == mark_size) return;
    mark_kind = kind;
    mark_size = size;
    // Without a control the new pair is just stored, and update_mark uses it when it makes one.
    if (minimap_mark_control_c* control = mark_control()) control->refresh(mark_size, mark_kind);
}

void minimapized_c::update_mark(atom_c& atom) {
    if (mark_size == MINIMAP_OFF || g_core == nullptr || g_core->hero_atom == nullptr) return;
    const atom_c& hero = *static_cast<const atom_c*>(g_core->hero_atom);
    float here[4];
    float there[4];
    hero.get_position(here);
    atom.get_position(there);
    const float dx = here[0] - there[0];
    const float dy = here[1] - there[1];
    const float dz = here[2] - there[2];
    const float radius = minimap_mark_impl::radar_radius(hero);
    minimap_mark_control_c* control = mark_control();
    // Squares are compared, which saves the root, and height counts. With radius 16 the limit is
    // 256: offsets 12 and 9 give 225, inside; 12 and 12 give 288, outside. An existing control is
    // kept outside the radius, only refreshed.
    if (dx * dx + dy * dy + dz * dz > radius * radius) {
        if (control != nullptr) control->refresh(mark_size, mark_kind);
        return;
    }
    // The control is made once; if the screen deletes it, the hook reads null and a later step in
    // range makes another.
    if (control != nullptr) return;
    game_ui_port_c* ui = GameUiExists() ? g_core->ui.get() : nullptr;
    // With no form open there is nothing to put the mark on, so the next step tries again.
    if (ui == nullptr || ui->current_form() == game_ui_port_c::current_form_e::none) return;
    map_form_port_c* map = ui->current_form() == game_ui_port_c::current_form_e::map ? ui->get_map_form() : nullptr;
    if (map == nullptr) FatalError("NULL pointer conversion: %s:%i", "game/atoms/minimap_mark.cpp", __LINE__);
    control_.set_target(map->create_minimap_mark(&atom, mark_size, mark_kind));
}
