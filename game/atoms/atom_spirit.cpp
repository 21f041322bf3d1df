/*
 * Implements the spirit kind of atom, whose behaviour lives in a client made by the arena port.
 * The installed factory constructs the atom, the constructor asks the port for the client, and
 * takt drives it after the animation. takt copes with a missing client, while select_attack treats
 * it as fatal.
 */
#include "game/atoms/atom_spirit.h"

#include <memory>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client.h"

namespace atom_spirit_impl {

atom_c* make_spirit(const atom_create_params_s& params) { return new atom_spirit_c(params); }

}  // namespace atom_spirit_impl

atom_spirit_c::atom_spirit_c(const atom_create_params_s& params) : atom_animated_c(params, false) {
    kind_ = ATOM_KIND_SPIRIT;
    if (std::unique_ptr<client_c> client = arena_port().make_spirit_client(this)) set_client(std::move(client));
}

atom_spirit_c::~atom_spirit_c() = default;

client_c* atom_spirit_c::spirit_client() const { return dynamic_cast<client_c*>(client()); }

void atom_spirit_c::takt(float dt, bool flag) {
    if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
    if ((flags & ATOM_DRAWN) != 0) update_attachments();
    step_animation(flag);
    // This comes after the animation step, so an atom marked removed by then doesn't update its
    // client.
    if ((flags & ATOM_REMOVED) != 0) return;
    if (flag)
        if (client_c* client = spirit_client()) client->update(dt);
}

void atom_spirit_c::start(std::uint32_t start_flags) { atom_box_start(*this, start_flags); }

aa_attack_c* atom_spirit_c::select_attack(const char* name) {
    client_c* client = spirit_client();
    if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // When the name finds no attack, the earlier selection stays and null is returned.
    aa_attack_c* attack = arena_port().find_spirit_attack(client, name, true);
    if (attack != nullptr) selected_attack = attack;
    return attack;
}

void atom_spirit_install() { atom_register_kind(ATOM_KIND_SPIRIT, atom_spirit_impl::make_spirit); }
