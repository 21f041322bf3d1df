// special_logic_part_c: the life of the map objects that stand for armies
// and characters, beside their minimap mark: alive, dying through a "death"
// animation, fading out, offline; and the self-destruct sequence a logic
// action starts (wait "diprip_delay", then "death" or a fade, then leave the
// location). The second base of the army and character atoms; the owning
// atom is found by a class-testing conversion to the animated atom.
//
// The state word: the low byte is the life state (SPECIAL_*), bit 8 a death
// in progress, bit 9 the logic switched off (the map screen's logic display
// was off when the object started).
//
// (Other places call self_destruct start_dying.)
#pragma once

#include <cstdint>
#include <memory>

#include "game/atoms/minimap_mark.h"
#include "game/atoms/mutator.h"

class atom_animated_c;
class logic_unit_c;
namespace servlib {
class storage_folder_c;
}

enum : std::uint32_t {
    SPECIAL_ALIVE = 0,
    SPECIAL_DYING = 2,
    SPECIAL_FADING = 3,
    SPECIAL_OFFLINE = 5,
    SPECIAL_STATE_MASK = 0xFF,
    SPECIAL_DEATH_PENDING = 0x100,
    SPECIAL_LOGIC_OFF = 0x200,
};

class special_logic_part_c : public minimapized_c {
public:
    special_logic_part_c(std::uint32_t size, std::uint32_t kind) : minimapized_c(size, kind) {}

    std::uint32_t life_state() const { return state & SPECIAL_STATE_MASK; }
    void set_life_state(std::uint32_t value) { state = (state & ~SPECIAL_STATE_MASK) | (value & SPECIAL_STATE_MASK); }

    // Advances a dying atom: alive plays "death" (dying) or, without it,
    // fades ("diprip_delay" seconds, 2 when missing) and is removed; dying
    // plays "death" again, else leaves the location; fading fades.
    std::unique_ptr<mutator_c> death_step(atom_animated_c& atom);
    // True (the atom removed) when the dying animation ended.
    bool end_of_death_animation(atom_animated_c& atom);
    // The map-idle brain, the wait of "diprip_delay" (0 when missing) before
    // the death step, the shape off the map, unit flag 0x800, bit 8.
    void self_destruct();
    // Off: client off, offline, hidden, model not drawn, attachments reset.
    // On: client on, shown again; the kind resets the state.
    void set_offline(bool off);
    // "nao" (1) while offline.
    void save(servlib::storage_folder_c& folder) const;
    // "nao" non-zero: offline and hidden.
    void load(const servlib::storage_folder_c& folder);

    std::uint32_t state = 0;

protected:
    atom_animated_c& owner();
};

// The map object of a unit that shows actors, switched as its actors say:
// with special_part_only only an army or character (a special logic part)
// goes offline (hidden) or comes back alive; otherwise any object but one of
// kind 5 goes offline when hidden. Nothing for a unit bound to no client.
void actor_unit_object_hidden(logic_unit_c& unit, bool hidden, bool special_part_only);

// The wait before a self-destructing object dies: keeps the opacity for the
// delay, then hands its channel to the death step of the atom's special
// part.
class mutator_alpha_befrore_diprip_c final : public mutator_c {
public:
    mutator_alpha_befrore_diprip_c(atom_animated_c& atom, float delay);
    bool update(float) override { return false; }
    std::unique_ptr<mutator_c> finish() override;

private:
    atom_animated_c* atom_;
};

// The configuration's "diprip_delay" (seconds), or the default.
float special_diprip_delay(float default_value);
