// The running quest pool as the logic server sees it: the quests live in the
// scenario library above this one, which installs the pool's maker
// (ModuleLogicServer_c::set_quest_pool_factory); the server owns the pool,
// clears it when a game starts or ends, steps it every update, and the
// quest-change subscriptions ask it for a quest's logic unit.
#pragma once

#include <cstdint>
#include <memory>

class embryo_world_if_c;
class logic_unit_c;
namespace servlib {
class storage_folder_c;
}

class quest_pool_if_c {
public:
    virtual ~quest_pool_if_c() = default;
    // Deletes every quest.
    virtual void clear() = 0;
    // Replaces the quests from a stored pool ("quest" of a save: reward
    // points kept; a library: reset).
    virtual void load(const servlib::storage_folder_c& folder, bool keep_reward_points) = 0;
    // A new folder "quest" with one unnamed folder per quest.
    virtual std::unique_ptr<servlib::storage_folder_c> save() const = 0;
    // The per-update pass of every quest.
    virtual void update_all() = 0;
    // Whether a quest of that uid is in the pool, and its logic unit (null
    // when it has none or is absent).
    virtual bool contains(std::uint32_t uid) const = 0;
    virtual logic_unit_c* quest_unit(std::uint32_t uid) const = 0;
    // The hero beat the enemy hero of that actor (contracts about it).
    virtual void on_enemy_hero_defeated(std::uint32_t actor_id) = 0;
    // Every quest's reward slots find or make their records in the embryo
    // world (names prefix + "_" + quest id + "_" + slot).
    virtual void place_rewards(const char* prefix, embryo_world_if_c& world) {
        (void)prefix, (void)world;
    }
};
