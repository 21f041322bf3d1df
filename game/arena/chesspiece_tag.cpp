// A stack that turns into another kind of unit in the middle of a battle
// (a script's "act_change_tag"): the client, with its parameter block,
// side, spells and script values, moves onto a new atom made from the
// other definition; the old atom leaves the arena.

#include <cstring>
#include <memory>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/brain.h"
#include "game/atoms/brain_objects.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"

namespace {

constexpr const char* k_tag_source = "client_chesspiece";

}  // namespace

void client_chesspiece_c::change_tag(const char* tag) {
    atom_c* old = atom;
    auto* arena = dynamic_cast<game_location_arena_c*>(old != nullptr ? old->location() : nullptr);
    if (arena == nullptr || dynamic_cast<atom_animated_c*>(old) == nullptr)
        FatalError("NULL pointer conversion: %s:%i", k_tag_source, __LINE__);
    const char* name = tag != nullptr ? tag : "";
    servlib::storage_folder_c* definition = *name != 0 && g_core != nullptr ? g_core->find_atom_data(name) : nullptr;
    // The new atom is made before the old one goes: a tag no atom can be
    // made of leaves the unit as it stands instead of without a body.
    std::unique_ptr<atom_c> made(
        atom_c::create(arena, arena->new_uid(), servlib::str_c(name), definition, nullptr, nullptr, nullptr));
    if (made == nullptr) {
        DAchtung("change_tag: no unit of <%s> for <%s>", name, old->name().c_str());
        return;
    }
    auto* animated = dynamic_cast<atom_animated_c*>(made.get());
    if (animated == nullptr) FatalError("NULL pointer conversion: %s:%i", k_tag_source, __LINE__);
    const bool dead = brains != nullptr && brains->type == BRAIN_ARENA_DEAD;

    // The old atom lets go of this client (the new atom's own is dropped)
    // and leaves the board and the arena.
    std::unique_ptr<client_base_c> self = old->take_client();
    (void)made->take_client();
    chesscell_c* own = arena->board ? arena->board->get_nearest_cell(position, nullptr) : nullptr;
    if (arena->board) arena->board->release_atom_except(old, own);
    // Its marks leave the arena's effects now, not when the location gets
    // round to deleting it.
    old->set_highlight(3);
    arena->remove_atom(old, true);

    atom_c* fresh = made.release();
    fresh->set_client(std::move(self));
    atom = fresh;
    fresh->flags |= ATOM_ON_BOARD;
    fresh->set_transform_parts(1 | 2 | 4 | 8 | 16, position, scale, angle, 0.0f, 0.0f);
    arena->add_atom(fresh, nullptr);
    fresh->start(0);
    fresh->place_on_board();
    chesscell_c* cell = arena->board ? arena->board->get_nearest_cell(position, nullptr) : nullptr;
    if (cell != nullptr) cell->dim_top_corpse();

    if (dead) {
        // A dead stack stays dead: its new body lies down where the old one lay.
        if (cell != nullptr) cell->pop_corpse();
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        animated->aseq_add_animation(*sequence, "death", anim_options_s{});
        move_event_run_sequence_s(0.0f, this, std::move(sequence)).execute(arena);
    } else {
        set_brain(new brain_arena_actor_idle_c(false), false);
    }

    const servlib::storage_folder_c* folder = definition->find_folder("arena_params");
    if (folder != nullptr && logic_params != nullptr) {
        ondamage_script = folder->get_str("ondamage").c_str();
        const std::uint32_t movetype = static_cast<std::uint32_t>(folder->get_int("movetype", 0)) & UNIT_FLAG_MOVETYPE_MASK;
        logic_params->unit_flags = (logic_params->unit_flags & ~UNIT_FLAG_MOVETYPE_MASK) | movetype;
        if (folder->get_int("realdeath", 0) != 0)
            logic_params->unit_flags |= UNIT_FLAG_REALDEATH;
        else
            logic_params->unit_flags &= ~UNIT_FLAG_REALDEATH;
        if (const servlib::storage_folder_c* keys = folder->find_folder("moveattack")) {
            if (aa_attack_c* a = logic_params->find_attack_by_type("moveattack")) a->reread_params(*keys);
        }
    }
    if (const servlib::storage_folder_c* scripts = definition->find_folder("scripts")) {
        const servlib::storage_item_base_c* key = scripts->find_item("choose_target");
        target_function = key != nullptr ? scripts->get_str("choose_target").c_str() : "ai_choose_target";
    }

    // What the old model wore goes onto the new one.
    if (!diffuse_texture.empty()) {
        const std::string texture = diffuse_texture;
        set_diffuse_texture(texture.c_str(), -1, -1);
    }
    if (logic_params != nullptr && (logic_params->unit_flags & UNIT_FLAG_SMALL) != 0) {
        logic_params->unit_flags &= ~UNIT_FLAG_SMALL;
        make_small();
    }
    update_attachments();
}
