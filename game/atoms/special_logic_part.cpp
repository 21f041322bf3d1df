// The life states of army and character atoms.
#include "game/atoms/special_logic_part.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/zv/text.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/brain.h"
#include "game/atoms/client.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/logic/logic_unit.h"

float special_diprip_delay(float default_value) {
    // Each caller brings its own default. With no parameter the wait before death is 0 seconds and
    // the fade 2; a parameter of 1.5 gives 1.5 for both.
    const servlib::bp_str_t* text = game_config().config_table().get_par(u"diprip_delay");
    return text != nullptr ? zv::wstrToFloat(text->c_str()) : default_value;
}

atom_animated_c& special_logic_part_c::owner() {
    // The part and the animated atom are sibling bases of one object, so only a dynamic_cast can
    // cross between them. An object that is not an animated atom is a fatal error, so callers get
    // a valid reference.
    auto* atom = dynamic_cast<atom_animated_c*>(this);
    if (atom == nullptr) FatalError("NULL pointer conversion: %s:%i", "game/atoms/special_logic_part.cpp", __LINE__);
    return *atom;
}

std::unique_ptr<mutator_c> special_logic_part_c::death_step(atom_animated_c& atom) {
    // The wait is over. With this bit cleared, end_of_death_animation may remove the atom once
    // "death" has played.
    state &= ~SPECIAL_DEATH_PENDING;
    switch (life_state()) {
        case SPECIAL_DYING: {
            // When "death" cannot be played again, no animation end will come to remove the atom,
            // so it is removed here, unless the location is already being destroyed.
            game_location_c* location = atom.location();
            if (!atom.play_animation("death", false, false) && location != nullptr &&
                (location->flags & LOCATION_DESTROYING) == 0)
                location->remove_atom(&atom, true);
            return nullptr;
        }
        case SPECIAL_FADING:
            return std::make_unique<mutator_alpha_rip_c>(atom, special_diprip_delay(2.0f));
        case SPECIAL_OFFLINE:
            return nullptr;
        default:
            // Alive, and the states a logic action may leave before the
            // death (it sets 2, 3 or 4): the death starts here.
            if (atom.play_animation("death", false, false)) {
                // Marks that "death" is running, which is the state end_of_death_animation waits
                // for.
                set_life_state(SPECIAL_DYING);
                return nullptr;
            }
            set_life_state(SPECIAL_FADING);
            return std::make_unique<mutator_alpha_rip_c>(atom, special_diprip_delay(2.0f));
    }
}

bool special_logic_part_c::end_of_death_animation(atom_animated_c& atom) {
    // An animation that ends during the self-destruct wait is not the death, so the pending bit
    // blocks removal.
    if (life_state() != SPECIAL_DYING || (state & SPECIAL_DEATH_PENDING) != 0) return false;
    if (game_location_c* location = atom.location()) location->remove_atom(&atom, true);
    return true;
}

void special_logic_part_c::self_destruct() {
    atom_animated_c& atom = owner();
    // An atom without a client still dies; only the idle brain and the unit flag are skipped.
    client_c* client = dynamic_cast<client_c*>(atom.client());
    if (client != nullptr)
        if (brain_c* idle = brain_create(BRAIN_MAP_IDLE)) client->set_brain(idle, false);
    // Starts the sequence: when this wait finishes, its finish() calls death_step, which plays
    // "death" or returns the fade that follows.
    atom.set_mutator(std::make_unique<mutator_alpha_befrore_diprip_c>(atom, special_diprip_delay(0.0f)));
    atom.unregister();
    if (client != nullptr && client->unit != nullptr) client->unit->set_flags(client->unit->flags() | logic_unit_c::kRemoved);
    state |= SPECIAL_DEATH_PENDING;
}

void special_logic_part_c::set_offline(bool off) {
    atom_animated_c& atom = owner();
    client_c* client = dynamic_cast<client_c*>(atom.client());
    // Both branches test the current state, so going offline twice does nothing. Coming back
    // leaves the life state at SPECIAL_OFFLINE for the caller to reset.
    if (off && life_state() != SPECIAL_OFFLINE) {
        if (client != nullptr) client->set_collision_active(false);
        set_life_state(SPECIAL_OFFLINE);
        atom.flags |= ATOM_HIDDEN;
        atom.reset_attachments(true);
    } else if (!off && life_state() == SPECIAL_OFFLINE) {
        if (client != nullptr) client->set_collision_active(true);
        atom.flags &= ~ATOM_HIDDEN;
    }
}

void special_logic_part_c::save(servlib::storage_folder_c& folder) const {
    // Only being offline is stored; a dying or fading state is not.
    if (life_state() == SPECIAL_OFFLINE) folder.add(new servlib::storage_uint_c("nao", 1u));
}

void special_logic_part_c::load(const servlib::storage_folder_c& folder) {
    const servlib::storage_item_base_c* nao = atom_record_item(folder, "nao", servlib::storage_kind_uint);
    if (nao == nullptr || nao->get_uint() == 0) return;
    // Sets the state and the hidden flag directly, without the collision and attachment steps of
    // set_offline.
    set_life_state(SPECIAL_OFFLINE);
    owner().flags |= ATOM_HIDDEN;
}

// Scales the atom's alpha from 0..255 to 0..1, so 128 becomes about 0.5.
mutator_alpha_befrore_diprip_c::mutator_alpha_befrore_diprip_c(atom_animated_c& atom, float delay)
    : mutator_c(MUTATOR_ALPHA, static_cast<float>(atom.get_alpha()) / 255.0f, delay), atom_(&atom) {}

std::unique_ptr<mutator_c> mutator_alpha_befrore_diprip_c::finish() {
    auto* part = dynamic_cast<special_logic_part_c*>(atom_);
    if (part == nullptr) FatalError("NULL pointer conversion: %s:%i", "game/atoms/special_logic_part.cpp", __LINE__);
    // death_step may remove the atom, so atom_ is not touched after this call.
    return part->death_step(*atom_);
}

void actor_unit_object_hidden(logic_unit_c& unit, bool hidden, bool special_part_only) {
    // The client is asked for only while the unit is flagged as bound.
    client_c* client = (unit.flags() & logic_unit_c::kBound) != 0 ? unit.client() : nullptr;
    atom_c* atom = client != nullptr ? client->atom : nullptr;
    if (atom == nullptr) return;
    if (special_part_only) {
        // The kind's own switch takes the part offline and back.
        auto* part = dynamic_cast<special_logic_part_c*>(atom);
        if (part == nullptr) return;
        atom->set_offline(hidden);
        // Must follow the switch: special_logic_part_c::set_offline(false) acts only while the
        // state still reads SPECIAL_OFFLINE.
        if (!hidden) part->set_life_state(SPECIAL_ALIVE);
        return;
    }
    // An atom kind, unrelated to SPECIAL_OFFLINE, which has the same value. On this path a false
    // hidden changes nothing.
    constexpr std::uint32_t kNeverHidden = 5;
    if (hidden && atom->kind() != kNeverHidden) atom->set_offline(true);
}
