// The effect atoms a battle unit carries (a burning aura, a shield): made
// on the arena by name, placed with the unit, switched off while the unit
// moves and on again when it stands, and sent off with "finish".

#include <algorithm>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/str.h"
#include "game/arena/arena_location.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/core/module_core.h"

namespace {

constexpr const char* k_attachments_source = "client_arena_actor";

atom_c* attachment_named(const std::vector<servlib::hook_s>& list, const char* name, std::size_t* index) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        atom_c* carried = list[i].get<atom_c>();
        if (carried != nullptr && std::strcmp(carried->name().c_str(), name) == 0) {
            if (index != nullptr) *index = i;
            return carried;
        }
    }
    return nullptr;
}

}  // namespace

void client_arena_actor_c::attach_atom(const char* name) {
    const char* wanted = name != nullptr ? name : "";
    if (attachment_named(attached_atoms, wanted, nullptr) != nullptr) return;
    game_location_c* where = atom != nullptr ? atom->location() : nullptr;
    auto* arena = dynamic_cast<game_location_arena_c*>(where);
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", k_attachments_source, __LINE__);
    servlib::storage_folder_c* definition =
        *wanted != 0 && g_core != nullptr ? g_core->find_atom_data(wanted) : nullptr;
    const std::uint32_t uid = arena->new_uid();
    atom_c* made = atom_c::create(arena, uid, servlib::str_c(wanted), definition, nullptr, nullptr, nullptr);
    if (made == nullptr) return;
    static constexpr float k_identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    arena->insert_atom(made, k_identity);
    made->start(0);
    auto* animated = dynamic_cast<atom_animated_c*>(made);
    if (animated == nullptr) FatalError("NULL pointer conversion: %s:%i", k_attachments_source, __LINE__);
    attached_atoms.emplace_back(made);
    update_attachments();
    animated->play_animation("start", false, false);
}

void client_arena_actor_c::detach_atom(const char* name) {
    std::size_t index = 0;
    atom_c* carried = attachment_named(attached_atoms, name != nullptr ? name : "", &index);
    if (carried == nullptr) return;
    carried->play_animation("finish", false, false);
    // The last one takes its place; the atom stays where it is until its
    // "finish" ends it.
    attached_atoms[index] = attached_atoms.back();
    attached_atoms.pop_back();
}

void client_arena_actor_c::turn_attachments(bool on) {
    if (on) update_attachments();
    for (servlib::hook_s& hook : attached_atoms) {
        atom_c* carried = hook.get<atom_c>();
        if (carried == nullptr) continue;
        if (on) carried->flags &= ~ATOM_HIDDEN;
        carried->play_animation(on ? "turnon" : "turnoff", false, false);
    }
}

void client_arena_actor_c::set_move_state(std::int32_t state) {
    move_state = state;
    turn_attachments(state != 0);
}
