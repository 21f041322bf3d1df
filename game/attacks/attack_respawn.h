// aa_attack_respawn_c: the healing and raising attack of battle units (type
// "respawn"). Depending on "cure" it raises a fallen friendly stack from its
// corpse, heals a wounded friendly unit, or both, restoring "rephits" hit
// points per creature of the casting stack.
#pragma once

#include <cstdint>
#include <string>

#include "game/arena/arena_attack.h"

// The two cure bits (kept apart from the base's flag word, whose low bits
// other meanings already hold).
enum : std::uint32_t {
    RESPAWN_CURE = 0x1u,            // "cure" 1: heal living units only
    RESPAWN_CURE_AND_RAISE = 0x2u,  // "cure" 2: heal living units and raise corpses
};

// The restoration per creature of an attack built without a folder.
constexpr std::int32_t RESPAWN_DEFAULT_HITS = 100;

class aa_attack_respawn_c final : public aa_attack_c {
public:
    aa_attack_respawn_c(client_arena_actor_c* owner, const servlib::storage_folder_c* folder);
    ~aa_attack_respawn_c() override;

    bool is_instant() const override { return false; }
    // A respawn takes any selection as it is.
    bool check_selection(game_location_arena_c* arena, std::int32_t value, attack_selection_s& selection) override;
    std::int32_t calc_cells(attack_cell_query_s& query) override;
    bool v_execute(const attack_execute_params_s& params) override;
    bool get_cursor(std::string& cursor, game_location_arena_c* arena, const attack_selection_s& selection) override;

    // The hit points one execution restores: "rephits" times the creatures
    // of the owner's stack ("rephits" alone without an owner); never below
    // 0 (a negative "rephits" restores nothing rather than wounding).
    std::int32_t amount() const;

    std::int32_t rephits = RESPAWN_DEFAULT_HITS;
    std::uint32_t cure_bits = 0;
    std::string animation;
    // What the last execution gained: creatures raised or restored, or the
    // health a heal added (decimal; empty before the first).
    std::string result_text;
};

// Installs the respawn's, the spell wrapper's and the spirit's makers and
// the "Attack" set's unit queries (the session's install runs it beside
// the other attack kinds).
void attacks_install_respawn_spell_spirit();
