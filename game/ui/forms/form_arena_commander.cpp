// What the computer player's hero actions read of the battle screen: the
// menus of the spirits and of the pet, made as the casket and the pet form
// make them and freed again, and the caster's effect on the screen.
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/arena/client_arena_actor.h"
#include "game/ui/dprocessing/pet_processing.h"
#include "game/ui/dprocessing/spirit_menu_processing.h"
#include "game/ui/form_effects.h"
#include "game/ui/forms/form_arena.h"

namespace {

template <class Entry>
arena_menu_ability_s commander_menu_ability(const Entry& entry) {
    arena_menu_ability_s ability;
    ability.name = entry.name;
    ability.params = std::make_unique<servlib::storage_folder_c>("params");
    ability.params->copy_from(entry.params);
    ability.unavailable = entry.short_of_rage;
    return ability;
}

}  // namespace

bool game_form_arena_c::spirit_menu_abilities(const char* spirit, bool use_ui_definitions,
                                              std::vector<arena_menu_ability_s>& out,
                                              std::unique_ptr<atom_c>* atom) {
    if (spirit == nullptr) return false;
    std::unique_ptr<spirit_menu_processing_c, menu_release_s> menu(
        new spirit_menu_processing_c(spirit, use_ui_definitions));
    for (const auto& entry : menu->entries())
        if (entry != nullptr) out.push_back(commander_menu_ability(*entry));
    if (atom != nullptr) *atom = menu->take_spirit_atom();
    return true;
}

bool game_form_arena_c::pet_menu_abilities(std::vector<arena_menu_ability_s>& out) {
    std::unique_ptr<pet_processing_c, menu_release_s> menu(new pet_processing_c());
    for (const auto& entry : menu->entries())
        if (entry != nullptr) out.push_back(commander_menu_ability(*entry));
    return true;
}

void game_form_arena_c::show_cast_effect(const char* control) {
    form_effects(*this);  // the screen's effect manager, made on first use
    play_form_screen_effect(*this, "enemy_cast", control);
}
