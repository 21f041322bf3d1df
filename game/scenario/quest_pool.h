// quest_pool_c: an owning collection of quests addressed by uid. Two exist
// while a game runs: the session's quest library (every quest of the data,
// never run) and the logic server's running pool (every quest taken, in every
// state). A pool loaded from a folder whose first item is "n2s" (not 0) is
// kept sorted by uid and searched by halving; otherwise (and after any add)
// look-ups go through an ordered index of uids.
#pragma once

#include "game/logic/quest_pool_port.h"
#include "game/scenario/quest.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class quest_pool_c final : public quest_pool_if_c {
public:
    quest_pool_c() = default;
    ~quest_pool_c() override;
    quest_pool_c(const quest_pool_c&) = delete;
    quest_pool_c& operator=(const quest_pool_c&) = delete;

    quest_c* find(std::uint32_t uid) const;
    // Copies the library quest, appends and begins the copy (index mode).
    quest_c* add(const quest_c& library);
    // Removes the quest of that uid (order kept); nothing when absent.
    void remove(std::uint32_t uid);
    void remove_at(std::size_t index);

    // ---- quest_pool_if_c ----------------------------------------------------------------
    void clear() override;
    // Without keep_reward_points every quest's cpi becomes -1.
    void load(const servlib::storage_folder_c& folder, bool keep_reward_points) override;
    std::unique_ptr<servlib::storage_folder_c> save() const override;
    void update_all() override;
    bool contains(std::uint32_t uid) const override { return find(uid) != nullptr; }
    logic_unit_c* quest_unit(std::uint32_t uid) const override;
    // While the game UI exists: every running contract about that actor
    // shows its completion box; every library contract about it not yet
    // taken is taken and closed at once (its target is gone).
    void on_enemy_hero_defeated(std::uint32_t actor_id) override;
    // quest_c::place_rewards for every quest.
    void place_rewards(const char* prefix, embryo_world_if_c& world) override;

    // ---- pool-wide passes -----------------------------------------------------------------
    // Clears the updated bit of every quest.
    void clear_updated();
    // Steps every active quest whose updated or re-step bit is set (the
    // re-step bit cleared first).
    void step_updated();
    // Resets the session's actors' task counters and lets every quest count.
    void collect_tasks();

    // Listed quests by state (closed ones never counted), for the records
    // screen.
    struct statistics_s {
        std::uint32_t failed = 0;
        std::uint32_t active = 0;
        std::uint32_t completed = 0;
    };
    statistics_s statistics() const;

    std::size_t count() const { return quests_.size(); }
    quest_c* at(std::size_t index) const { return quests_[index].get(); }
    bool sorted() const { return unsorted_ == 0; }

private:
    void rebuild_index();
    // Sorted mode: the position of the first quest of that uid, the count
    // when there is none.
    std::size_t sorted_position(std::uint32_t uid) const;

    std::vector<std::unique_ptr<quest_c>> quests_;
    // Sorted mode: the quests' uids in the same order, so that a search reads
    // one packed array instead of every quest it passes.
    std::vector<std::uint32_t> uids_;
    // Index mode: uid to the quest (a later quest of a uid takes its entry).
    std::map<std::uint32_t, quest_c*> index_;
    std::uint32_t unsorted_ = 0;
};

// The logic server's running pool (made through the factory
// quest_pool_install sets), or null.
quest_pool_c* running_quest_pool();
// Sets the logic server's pool factory (the session's start-up calls it).
void quest_pool_install();
