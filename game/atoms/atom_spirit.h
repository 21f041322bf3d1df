// atom_spirit_c: a hero's spirit on the arena (kind 14): an animated model
// that stands on no cell and shows no floating info. Its client (the
// arena's client_spirit_c, made through the arena port) holds the spirit's
// attacks; the arena's spirit action and the computer player select the one
// about to be used through the atom.
//
// The same module holds the spirit upgrade rules, a small text language over
// storage folders: an upgrade's rule text is "requirements/effects"
// (comma-separated each). Requirements test integer items of a value folder
// ("key" is 0, "key:>N", "key:<N", "key:N"); effects change them ("key" to
// 0, "key:v", "key:a:b" on key.0 and key.1, "key:s:a:b" on key.s.0 and
// key.s.1, "damage:type:min:max" also on an attack's damage of the type),
// where a change "+n" or "-n" adds and any other text replaces by its
// number. Upgrade branches live in the spirit's definition under "spirit"
// ("arena_params" for the spirit named "pet"), each with its opening
// "level" and its "upgrade" folder.
//
// (Other places call prepare_level_up spirit_upgrade_options and
// apply_upgrade apply_spirit_upgrade.)
#pragma once

#include <cstdint>
#include <vector>

#include "engine/servlib/files/path.h"
#include "game/atoms/atom_animated.h"

class aa_attack_c;
class client_c;
namespace servlib {
class storage_folder_c;
class storage_item_base_c;
}

constexpr std::uint32_t ATOM_KIND_SPIRIT = 14;

class atom_spirit_c final : public atom_animated_c {
public:
    // The animated construction, kind 14, the client from the arena port.
    explicit atom_spirit_c(const atom_create_params_s& params);
    ~atom_spirit_c() override;

    void takt(float dt, bool flag) override;
    void update_info() override {}
    void on_moved() override {}
    void start(std::uint32_t start_flags) override;

    // The spirit's attack of that name made the unit's current attack and
    // kept in selected_attack; null (selected_attack unchanged) when the
    // spirit has none. Without a client: fatal.
    aa_attack_c* select_attack(const char* name);
    client_c* spirit_client() const;

    aa_attack_c* selected_attack = nullptr;

    // ---- upgrade rules ----------------------------------------------------------------------
    // Applies the branch's upgrade to the value folder (and the damage
    // attack): false, nothing changed, when the definition (given, else the
    // spirit's), its section, the branch, the branch's level (unless
    // ignore_level), the upgrade or its requirements fail.
    static bool apply_upgrade(const servlib::storage_folder_c* definition, servlib::storage_folder_c& values,
                              const char* spirit, std::int32_t level, const char* branch, const char* upgrade,
                              aa_attack_c* attack, bool ignore_level);
    // The upgrade's rule item when all but the value folder lets it apply
    // (the definition, its section, the branch, the branch's level unless
    // ignore_level, the upgrade): apply_upgrade is this, then the rule's
    // requirements on the values, then its effects. Null: it never applies.
    // A caller trying one upgrade on changing values looks it up once.
    static const servlib::storage_item_base_c* find_upgrade_rule(const servlib::storage_folder_c* definition,
                                                                 const char* spirit, std::int32_t level,
                                                                 const char* branch, const char* upgrade,
                                                                 bool ignore_level);
    // find_upgrade_rule in its two steps, for callers trying several
    // upgrades of one branch: the section of the definition (given, else
    // the spirit's) holding the branches ("arena_params" for the spirit
    // named "pet", else "spirit"; null without one), and a branch folder's
    // "upgrade" folder when the branch is open at the level (always with
    // ignore_level; null for a null branch or none).
    static const servlib::storage_folder_c* upgrade_section(const servlib::storage_folder_c* definition,
                                                            const char* spirit);
    static const servlib::storage_folder_c* open_upgrades(const servlib::storage_folder_c* branch, std::int32_t level,
                                                          bool ignore_level);
    // The effects of a rule whose requirements passed, on the value folder
    // (and the damage attack).
    static void apply_rule_effects(servlib::storage_folder_c& values, const char* spirit, const char* rule,
                                   aa_attack_c* attack);
    // Whether every requirement of the rule text passes (none: true).
    static bool check_requirements(const servlib::storage_folder_c& values, const char* rule);
    // One change of the integer item key.
    static void apply_value_change(servlib::storage_folder_c& values, const char* key, const char* change);
    // One change of the attack's minimum or maximum damage of the type.
    static void apply_damage_change(aa_attack_c* attack, const char* type, const char* change, bool minimum);
    // The branch's "upgrade" child when it is a folder, else null.
    static const servlib::storage_folder_c* get_upgrade_folder(const servlib::storage_folder_c& branch);
    // The integer item "LV".
    static void put_level(servlib::storage_folder_c& folder, std::int32_t level);
    // The upgrades offered at the new level: one value folder per branch in
    // result (the taken upgrades replayed), one trial folder per candidate,
    // the candidates of branches opening at the level first (the last found
    // at the front). True when a branch opens exactly at the level.
    static bool prepare_level_up(const servlib::storage_folder_c* definition, const char* spirit, std::int32_t level,
                                 std::vector<servlib::str_c>& candidates, const char* taken,
                                 servlib::storage_folder_c& result);
};

// Fills the registry row of kind 14 ("spirit").
void atom_spirit_install();
