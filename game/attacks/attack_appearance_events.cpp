/*
 * Carries out the changes that attack functions record for units, atoms, spells and loot, either
 * at once or at a later time. The events in the inner namespaces can be built twice: first from
 * the caller's arguments, then as a copy of that prototype with a start time of its own. Units and
 * atoms are kept as hooks and looked up again in execute, so an event works on what is still there
 * when it runs. Events posted through scripted_attack_framework_s::post_event reach the same
 * execute on both ways, directly for a zero delay and through the arena's move events otherwise.
 */
#include "game/attacks/attack_appearance_events.h"

#include <algorithm>
#include <string>

#include "engine/servlib/text/servlang.h"
#include "engine/servlib/text/str.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/attacks/attack_set_support.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/embryo_world_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"

namespace attack_local_events {

namespace act_animate {
// A null name is stored as an empty string, because std::string must not be built from a null
// pointer.
move_event_temp_s::move_event_temp_s(atom_c* atom_in, const char* name_in)
    : atom(atom_in), name(name_in != nullptr ? name_in : "") {}
// Only the recorded arguments come from the prototype, not its start. The start belongs to the
// base struct, so it is assigned in the body and not in the initializer list.
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : atom(prototype.atom), name(prototype.name) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c*) {
    // The cast of a null pointer gives null, so the one check below covers both an atom that is
    // gone and one that cannot be animated.
    auto* a = dynamic_cast<atom_animated_c*>(atom.get<atom_c>());
    if (a == nullptr) return;
    // Played from its first frame, at the game's animation speed choice.
    a->state_flags &= ~ATOM_STATE_RANDOM_START;
    const game_config_c* config = g_game_config();
    a->play_animation(name.c_str(), false, config != nullptr && config->r_anim_speed != 0);
}
}  // namespace act_animate

namespace act_transparency {
move_event_temp_s::move_event_temp_s(client_arena_actor_c* unit_in, float value_in) : unit(unit_in), value(value_in) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : unit(prototype.unit), value(prototype.value) {
    start = start_time;
}
// The model is read from the unit here and not when the event was made, so a unit that changed its
// atom in between gets the opacity on its present one. A missing unit, a missing atom and an atom
// that is not animated all end without a change.
void move_event_temp_s::execute(game_location_c*) {
    auto* u = unit.get<client_arena_actor_c>();
    if (auto* a = u != nullptr ? dynamic_cast<atom_animated_c*>(u->atom) : nullptr) a->set_transparency(value);
}
}  // namespace act_transparency

namespace act_set_diff_tex {
move_event_temp_s::move_event_temp_s(atom_c* atom_in, const char* name_in, std::int32_t material_in,
                                     std::int32_t mesh_in)
    : atom(atom_in), name(name_in != nullptr ? name_in : ""), material(material_in), mesh(mesh_in) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : atom(prototype.atom), name(prototype.name), material(prototype.material), mesh(prototype.mesh) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c*) {
    // An atom gone before the event runs ends it quietly.
    atom_c* a = atom.get<atom_c>();
    if (a == nullptr) return;
    // The texture goes through the atom's client at the time of the run. An atom whose client is
    // no arena actor is left as it is.
    if (auto* unit = dynamic_cast<client_arena_actor_c*>(a->client()))
        unit->set_diffuse_texture(name.c_str(), material, mesh);
}
}  // namespace act_set_diff_tex

namespace act_set_armour {
// The flag keeps apart two cases that look alike later, when the hook gives null: no armour was
// asked for, or the armour asked for has vanished.
move_event_temp_s::move_event_temp_s(client_arena_actor_c* piece_in, atom_c* armour_in)
    : piece(piece_in), armour(armour_in), has_armour(armour_in != nullptr) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : piece(prototype.piece), armour(prototype.armour), has_armour(prototype.has_armour) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c*) {
    auto* p = dynamic_cast<client_chesspiece_c*>(piece.get<client_arena_actor_c>());
    if (p == nullptr) return;
    atom_c* worn = armour.get<atom_c>();
    // An armour that went away is not put on.
    if (has_armour && worn == nullptr) return;
    // With no armour asked for, worn is null here. The placing is then skipped, but the old armour
    // below is still taken off.
    if (worn != nullptr && p->atom != nullptr) {
        float position[4];
        p->atom->get_position(position);
        worn->set_transform_parts(1 | 4, position, 1.0f, p->atom->angle_z(), 0.0f, 0.0f);
    }
    atom_c* before = p->armour.get<atom_c>();
    // Putting on the armour already worn must not remove it, hence the comparison with worn.
    if (before != nullptr && before != worn) {
        game_location_c* where = before->location();
        if (where != nullptr && (where->flags & LOCATION_DESTROYING) == 0) where->remove_atom(before, true);
    }
    // Replaced last, since the old armour had to be read from this hook first. A null worn leaves
    // the piece without armour.
    p->armour = servlib::hook_s(worn);
}
}  // namespace act_set_armour

namespace cast_spell {
move_event_temp_s::move_event_temp_s(client_arena_actor_c* caster_in, const char* spell_in, std::int32_t level_in,
                                     std::uint32_t side_in, std::int32_t first_in, std::int32_t second_in)
    : caster(caster_in),
      spell(spell_in != nullptr ? spell_in : ""),
      level(level_in),
      side(side_in),
      first_cell(first_in),
      second_cell(second_in) {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : caster(prototype.caster),
      spell(prototype.spell),
      level(prototype.level),
      side(prototype.side),
      first_cell(prototype.first_cell),
      second_cell(prototype.second_cell) {
    start = start_time;
}
// A null caster does not stop this event as a missing unit stops the others; the spell is cast
// with a null caster.
void move_event_temp_s::execute(game_location_c*) {
    scripted_attack_framework_s::cast_spell_now(spell.c_str(), level, side, first_cell, second_cell,
                                                caster.get<client_arena_actor_c>());
}
}  // namespace cast_spell

namespace loot_it {
move_event_temp_s::move_event_temp_s(const char* box_in) : box(box_in != nullptr ? box_in : "") {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype) : box(prototype.box) {
    start = start_time;
}
// The loot is rolled once, and the same amount goes to the message and to the hero, so the two
// agree.
void move_event_temp_s::execute(game_location_c* arena) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    embryo_world_if_c* world = server != nullptr ? server->embryo_world() : nullptr;
    // Zero, negative or absent difficulty becomes 0. Casting a negative value straight to unsigned
    // would give a huge one.
    const std::uint32_t difficulty =
        arena != nullptr && arena->difficulty > 0 ? static_cast<std::uint32_t>(arena->difficulty) : 0;
    // Without a server or a world the amount is 0, and the message still appears, with "+0".
    const std::int32_t amount = world != nullptr ? world->roll_arena_loot(box.c_str(), difficulty) : 0;
    if (game_ui_port_c* ui = arena_game_ui()) {
        servlib::lang_str_t text;
        if (g_core->language) g_core->language->get_label(text, u"gold_found");
        // The amount is widened to 64 bits before its sign is turned, because the lowest 32-bit
        // value has no positive counterpart. So 250 gives "+250" and -250 gives "-250".
        const std::string number = (amount < 0 ? "-" : "+") + std::to_string(amount < 0 ? -static_cast<std::int64_t>(amount) : amount);
        std::u16string line(text.c_str() != nullptr ? text.c_str() : u"");
        const std::u16string key = u"<money>";
        const std::u16string value = attack_set::widen(number);
        // The search goes on behind the inserted text, so that text is not scanned again. With
        // "+50" put in at position 0, the next search starts at 3.
        for (std::size_t at = line.find(key); at != std::u16string::npos; at = line.find(key, at + value.size()))
            line.replace(at, key.size(), value);
        ui->message_box("taken", line.c_str(), 0, nullptr, nullptr, nullptr, false, false);
    }
    // This stands outside the message block, so the money is added even when there is no UI to
    // show it.
    if (logic_unit_c* hero = logic_hero_lu()) hero->item_add_amount_by_name("money", amount);
}
}  // namespace loot_it

// Shared by the attach and detach events below, which inherit both constructors and differ in what
// execute calls.
unit_name_event_s::unit_name_event_s(client_arena_actor_c* unit_in, const char* name_in)
    : unit(unit_in), name(name_in != nullptr ? name_in : "") {}
unit_name_event_s::unit_name_event_s(float start_time, const unit_name_event_s& prototype)
    : unit(prototype.unit), name(prototype.name) {
    start = start_time;
}

namespace act_attach_atom {
void move_event_temp_s::execute(game_location_c*) {
    if (auto* u = unit.get<client_arena_actor_c>()) u->attach_atom(name.c_str());
}
}  // namespace act_attach_atom

namespace act_deattach_atom {
void move_event_temp_s::execute(game_location_c*) {
    if (auto* u = unit.get<client_arena_actor_c>()) u->detach_atom(name.c_str());
}
}  // namespace act_deattach_atom

namespace act_change_tag {
// The cast is made while recording, so a unit of another kind leaves the hook empty from the
// start.
move_event_temp_s::move_event_temp_s(client_arena_actor_c* piece_in, const char* tag_in)
    : piece(dynamic_cast<client_chesspiece_c*>(piece_in)), tag(tag_in != nullptr ? tag_in : "") {}
move_event_temp_s::move_event_temp_s(float start_time, const move_event_temp_s& prototype)
    : piece(prototype.piece), tag(prototype.tag) {
    start = start_time;
}
void move_event_temp_s::execute(game_location_c* location) {
    auto* p = dynamic_cast<client_chesspiece_c*>(piece.get<client_arena_actor_c>());
    if (p == nullptr) return;
    // The tag changes before check_control runs, so the check sees the stack as its new kind.
    // Outside an arena, or without battle data, the tag still changes and the check is left out.
    p->change_tag(tag.c_str());
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    if (location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr) data->check_control();
}
}  // namespace act_change_tag

}  // namespace attack_local_events

// Built with its start time directly; unlike the events above it has no prototype to copy from.
move_event_attach_s::move_event_attach_s(float start_time, client_arena_actor_c* receiver_in,
                                         client_arena_actor_c* unit_in)
    : receiver(receiver_in), unit(unit_in) {
    start = start_time;
}

// Both units have to be present still; if either is gone, nothing is attached.
void move_event_attach_s::execute(game_location_c*) {
    auto* r = receiver.get<client_arena_actor_c>();
    auto* u = unit.get<client_arena_actor_c>();
    if (r == nullptr || u == nullptr) return;
    r->attach_unit(u);
}

move_event_actor_remove_s::move_event_actor_remove_s(float start_time, client_arena_actor_c* unit_in)
    : unit(unit_in) {
    start = start_time;
}

void move_event_actor_remove_s::execute(game_location_c*) {
    auto* u = unit.get<client_arena_actor_c>();
    atom_c* a = u != nullptr ? u->atom : nullptr;
    if (a == nullptr) return;
    // A chess piece takes its own way out through remove_from_battle. The board and location steps
    // below are for other atoms, so this branch must return before them.
    if (auto* piece = dynamic_cast<atom_chesspiece_c*>(a)) {
        piece->remove_from_battle();
        return;
    }
    // The location comes from the atom itself and not from the argument. An atom that stands in
    // none has nothing to be removed from.
    game_location_c* where = a->location();
    if (where == nullptr) return;
    // The board lets go of the atom before the location removes it, and the pointer is not used
    // after that removal.
    if (auto* arena = dynamic_cast<game_location_arena_c*>(where))
        if (arena->board) arena->board->release_atom_except(a, nullptr);
    where->remove_atom(a, true);
}

move_event_update_client_pos_s::move_event_update_client_pos_s(float start_time, client_arena_actor_c* unit_in)
    : unit(unit_in) {
    start = start_time;
}

void move_event_update_client_pos_s::execute(game_location_c*) {
    auto* u = unit.get<client_arena_actor_c>();
    if (u == nullptr) return;
    // A unit without an atom keeps its old position and angle, but its move state is still set
    // below.
    if (u->atom != nullptr) {
        u->atom->get_position(u->position);
        // Set after get_position, so the fourth component ends as 1 whatever that call wrote
        // there.
        u->position[3] = 1.0f;
        u->angle = u->atom->angle_z();
    }
    // The move is over: a unit left at move state 0 would keep its
    // attachments off for good.
    u->set_move_state(1);
}
