// The spirit client: the spirit's abilities as attacks, the parameters of
// the ability about to be used, and its long sequence interval.

#include "game/arena/client_spirit.h"

#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_unit_params.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"

namespace {

// Sets up a spirit from its definition folder and looks up its abilities by name. The attack maker
// is one pointer shared by all spirits and has to be installed before init() runs, since init()
// calls it for each ability folder. The attacks made go into the parameter block, where
// find_attack() searches them.
client_spirit_c::attack_maker_t g_spirit_attack_maker = nullptr;

}  // namespace

void client_spirit_c::set_attack_maker(attack_maker_t maker) { g_spirit_attack_maker = maker; }

// The kind is told by the text of type_name; a null attack or one without a type name counts as
// not a spirit's.
bool client_spirit_c::is_spirit_attack(const aa_attack_c* attack) {
    return attack != nullptr && attack->type_name != nullptr && std::strcmp(attack->type_name, "spirit") == 0;
}

client_spirit_c::client_spirit_c(atom_c* atom_in) : client_arena_actor_c(atom_in), spirit_data("spirit_data") {
    flags |= CLIENT_FLAG_SPIRIT;
    spirit = true;
    side = 1;
    block_name = servlib::str_c("undef");
}

void client_spirit_c::init(const servlib::storage_folder_c* definition) {
    client_arena_actor_c::init(definition);
    const servlib::storage_folder_c& slogic = arena_required_folder(definition, "slogic");
    // Only the first init() creates the block. A later call loads into the same object, so
    // logic_params stays valid.
    if (!owned_params) owned_params = std::make_unique<arena_actor_logic_params_s>(this);
    logic_params = owned_params.get();
    logic_params->load(14, &slogic, logic_params->count, logic_params->slot, false,
                       atom != nullptr ? atom->name().c_str() : "");
    long_seq_interval = slogic.get_int("long_seq_play_interval", 0);
    const servlib::storage_folder_c& abilities = arena_required_folder(definition, "spirit");
    for (std::uint32_t i = 0; i < abilities.count(); ++i) {
        const auto* child = dynamic_cast<const servlib::storage_folder_c*>(abilities.get(i));
        if (child == nullptr) continue;
        if (g_spirit_attack_maker == nullptr) {
            DAchtung("Attack not found: %s", "spirit");
            continue;
        }
        logic_params->add_attack(g_spirit_attack_maker(this, child));
    }
}

aa_attack_c* client_spirit_c::find_attack(const char* ability, bool select) {
    if (logic_params == nullptr || ability == nullptr) return nullptr;
    std::vector<std::unique_ptr<aa_attack_c>>& attacks = logic_params->attacks;
    for (std::size_t i = 0; i < attacks.size(); ++i) {
        aa_attack_c* attack = attacks[i].get();
        // This check comes before the name test, so an attack of another kind ahead of the match
        // is fatal even when the wanted ability exists.
        if (!is_spirit_attack(attack)) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        if (attack->name != ability) continue;
        // The selection is an index into attacks, so it depends on their order.
        if (select) logic_params->current_attack = static_cast<std::int32_t>(i);
        return attack;
    }
    return nullptr;
}
