// The respawn's and the spell wrapper's rows of the attack type table, the
// spirit client's maker of spirit abilities, and the "Attack" set's unit
// queries.
#include "game/attacks/attack_lua_units.h"
#include "game/attacks/attack_respawn.h"
#include "game/attacks/attack_spell.h"
#include "game/attacks/attack_spirit.h"

#include "game/arena/client_spirit.h"

namespace {

std::unique_ptr<aa_attack_c> respawn_create(client_arena_actor_c* owner, const servlib::storage_folder_c* folder) {
    return std::make_unique<aa_attack_respawn_c>(owner, folder);
}

std::unique_ptr<aa_attack_c> spell_create(client_arena_actor_c* owner, const servlib::storage_folder_c* folder) {
    return std::make_unique<aa_attack_spell_c>(owner, folder);
}

std::unique_ptr<aa_attack_c> spirit_create(client_arena_actor_c* owner, const servlib::storage_folder_c* folder) {
    return std::make_unique<aa_attack_spirit_c>(owner, folder);
}

}  // namespace

void attacks_install_respawn_spell_spirit() {
    aa_attack_c::set_creator("respawn", &respawn_create);
    aa_attack_c::set_creator("spell", &spell_create);
    client_spirit_c::set_attack_maker(&spirit_create);
    install_attack_unit_lua_bodies();
    install_attack_param_lua_bodies();
    install_attack_spell_lua_bodies();
}
