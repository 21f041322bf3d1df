// atom_army_c: a wandering army on the adventure map (kind 3) with its
// client_army_c. The client's brain walks, chases and attacks; the atom adds
// what the player sees and hears: "idle" with a random start frame, the
// aggro sound when the army turns aggressive, the "rancor" gesture toward a
// flying hero overhead, the relation code its attachments show, the mouse
// cursor, the minimap mark and the offline state.
//
// atom_map_actor_c is what the army and the character (NPC) atoms share:
// the animated atom with its special logic part (life states, minimap mark,
// "nao"), the offline test, the active test and the record.
//
// Relation codes to the hero: 0 none, 1 aggressive, 3 trade only, 4 an actor
// accepts the unit, 5 an actor's test fails.
//
// (Other places call set_aggro set_aggression.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "game/atoms/atom_animated.h"
#include "game/atoms/special_logic_part.h"

class client_automoved_c;
class hero_c;

// The session's hero definitions (the enemy heroes armies follow, each
// naming its actor); the session installs the source, none means no heroes.
using army_hero_source_t = const std::vector<std::unique_ptr<hero_c>>* (*)();
void set_army_hero_source(army_hero_source_t source);

class atom_map_actor_c : public atom_animated_c, public special_logic_part_c {
public:
    atom_map_actor_c(const atom_create_params_s& params, std::uint32_t mark_size, std::uint32_t mark_kind);
    ~atom_map_actor_c() override;

    // Offline while the life state is offline.
    bool is_offline() override { return life_state() == SPECIAL_OFFLINE; }
    // False while dying or fading, else while no death is pending.
    bool is_active() override;
    // The animated record, then "nao" while offline.
    bool save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) override;
    void load(const servlib::storage_folder_c& folder) override;
    // A dying atom whose death is not pending leaves its location when its
    // animation ends (true).
    bool on_animation_end() override;

    double phase = 0.0;
    std::int32_t relation = 0;

protected:
    // The walking client, fatal when the client is of another class.
    client_automoved_c& walker(int line);
    // The start the army and the character share after their "idle": an
    // idle brain for a client without one, the active list, and in the
    // running game (flags without bits 0 and 4) the logic-off mark of a map
    // screen whose logic display is off and the client's home point.
    void start_walker(std::uint32_t start_flags);
    // The step both run after the mutators: attachments (when `attachments`), the mesh clipper,
    // the minimap mark, the animation (held when `held`), then the client.
    void step_walker(float dt, bool full, bool attachments, bool held);
};

class atom_army_c final : public atom_map_actor_c {
public:
    // The n-th army made starts its checks (n mod 201) ms into a 0.201 s
    // period.
    explicit atom_army_c(const atom_create_params_s& params);
    ~atom_army_c() override;

    // Codes other than 3 and 4 may change; becoming aggressive (1) plays
    // the aggro sound.
    void set_aggro(int code) override;
    // Every 0.201 s: from the enemy hero's actor (4 accepted, 5 a failed
    // test with actor flags); else the stored relation.
    int get_relation() override;
    bool set_offline(bool off) override;
    // The unit's "cursor", the atom's cursor, else by "mmt": FRIEND "take",
    // ENEMY (or no unit, or no "mmt") "attack", anything else "arrow".
    servlib::str_c get_cursor_name() override;
    void takt(float dt, bool full) override;
    // The models take the second value (the location's unit bias).
    void set_light_params(const float v[4]) override { set_models_light_bias(v[1]); }
    // The rancor check of a flying hero within the visual-contact radius.
    void update_info() override;
    // The rancor entry goes false.
    void on_moved() override;
    void start(std::uint32_t start_flags) override;
    // Ends the face-the-hero turn, then the dying rule.
    bool on_animation_end() override;

    // The sound name of the aggro: main "aggro_sound", else the definition
    // name without its first five characters followed by "_aggro".
    servlib::str_c aggro_sound() const;

    // Armies made so far (the phase counter; tests reset it).
    static std::uint32_t constructed;
};

// The relation of a unit's first `count` enabled actors to the hero, from
// the current one: 4 when an actor accepts the unit, 5 when its test fails
// and the actor has flags in its low half (else 4 and 5 fall back to 0); an
// actor missing from the session is skipped; fewer actors than asked for
// turn 4 and 5 into 0.
std::int32_t map_object_actor_relation(logic_unit_c* unit, std::int32_t relation, std::uint32_t count);
// The logic unit of the atom's client (null without either).
logic_unit_c* map_object_unit(const atom_c& atom);
// Whether the unit has goods to trade (possessions or shop units).
bool map_object_has_goods(logic_unit_c* unit);
// Whether the unit can be fought: flag 32, "nofight" zero, units in its army.
bool map_object_can_fight(logic_unit_c* unit);

// Fills the registry row of kind 3 ("army").
void atom_army_install();
