// The battle's action cameras: rules of "cam_tracks.txt", one block per
// camera track named like the track's data file, that say which actions
// (who acts, which animation, how much damage, which side, which arena
// layout) may cut to the track, how often (the turn counter) and with what
// weight. Blocks naming tracks the core cannot load are skipped.
#pragma once

#include "game/core/core_owned.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class atom_c;

namespace servlib {
class block_par_c;
}

// Damage classes of an action (camera_action_s::damage_class).
enum : std::uint32_t {
    CAMERA_DAMAGE_NONE = 0x01,
    CAMERA_DAMAGE_ONE = 0x02,
    CAMERA_DAMAGE_FEW = 0x04,
    CAMERA_DAMAGE_HALF = 0x08,
    CAMERA_DAMAGE_MOST = 0x10,
    CAMERA_DAMAGE_ALL = 0x20,
    CAMERA_DAMAGE_ARMY = 0x40,
    CAMERA_DAMAGE_CRIT = 0x80,
};

// The class bits of an action that took a troop from `before` to `after`:
// all when none is left, else none, one, or the share lost (few up to 40 %,
// half up to 60 %, most beyond); a troop that grew has no class. Army and
// critical hits add their own bits.
std::uint32_t classify_damage(std::int32_t before, std::int32_t after, bool army, bool crit);

struct camera_selector_rule_s {
    std::string track_name;
    std::int32_t type = 0;  // 0 attacker or receiver, 1 attacker only, 2 receiver only
    std::int32_t priority = 5;
    std::uint32_t action_turn = 10;
    std::int32_t camlevel_min = std::numeric_limits<std::int32_t>::min();
    std::int32_t camlevel_max = std::numeric_limits<std::int32_t>::max();
    float lifetime = 0.0f;
    std::vector<std::string> attackers;
    std::vector<std::string> receivers;
    std::vector<std::string> animations;
    std::uint32_t damage_mask = 0;  // 0: any
    std::int32_t arena_shape = 0;   // 0: any arena
    std::uint32_t side_attack_mask = 0;   // 1 player, 2 computer, 4 neutral; 0 any
    std::uint32_t side_receive_mask = 0;
    bool show_damage = false;

    // The defaults, then the keys of the block.
    void load(const char* name, const servlib::block_par_c& block);
};

class camera_selector_c;

// One battle action as the attack code records it for the action cameras.
struct camera_action_s {
    static constexpr std::uint32_t kAttackerPending = 0x2;
    static constexpr std::uint32_t kReceiverPending = 0x4;
    std::uint32_t flags = 0;
    atom_c* attacker = nullptr;
    atom_c* receiver = nullptr;
    std::string attacker_animation;
    std::string receiver_animation;
    std::uint32_t damage_class = 0;
    std::int32_t camlevel = 0;

    void classify_damage(std::int32_t before, std::int32_t after, bool army, bool crit) {
        damage_class = ::classify_damage(before, after, army, crit);
    }
    // The atom's animation reached its camera frame event: while its phase
    // is pending, a chosen rule's track starts on the tracker in the atom's
    // frame; the phase is done and both units carry the action-camera mark.
    // (Other places call it arena_action_camera_select.)
    void on_frame_event(atom_c* atom, camera_selector_c& selector);
};

// Held by the core (its camera_tracks slot), loaded when the core starts.
class camera_selector_c : public core_owned_c {
public:
    // Drops every rule and both counters; then reads the file ("cam_tracks.txt")
    // when it can be opened.
    void load(const char* file);
    // The same from a parsed block.
    void load_block(const servlib::block_par_c& block);
    void count_down() { turn = turn > 0 ? turn - 1 : 0; }
    void reset_count() { turn = base_turn; }
    // A rule for the action's phase, drawn by weight among the rules that
    // fit with an "actionturn" of at least the turn (the core's seed moves
    // on); a cut resets the turn, no candidate lowers it. Null: no cut.
    const camera_selector_rule_s* choose(const camera_action_s& action, bool attacker_phase);
    bool matches(const camera_selector_rule_s& rule, const camera_action_s& action, bool attacker_phase) const;

    std::int32_t base_turn = 0;
    std::int32_t turn = 0;
    std::vector<std::unique_ptr<camera_selector_rule_s>> rules;

private:
    std::vector<const camera_selector_rule_s*> candidates_;  // kept to spare allocations
};

// The core's selector, null before the core loaded one.
camera_selector_c* game_camera_selector();

// Whether a cut to the named track played in a's frame stays on the camera
// "default"'s side of the line from a to b (on the line only with the
// camera on it too); false without that camera, the track or either unit.
bool CameraTrackKeepsSide(const char* name, atom_c* a, atom_c* b);

// One draw in [0, total) from the seed, which moves on: the seed's linear
// congruential step (x * 1664525 + 1013904223), then an integer hash of it
// scaled by 2^-32.
float camera_selector_draw(std::uint32_t& seed, float total);
