/*
 * Stores quests and finds them by uid in one of two ways: by binary search over a packed uid
 * array, or through a map. load chooses the way from the folder, and add switches a sorted pool to
 * the map for good, until clear or another load. quests_ owns the quests, while uids_ and index_
 * merely mirror it, so whatever changes quests_ must keep the mirror in use in step. The update
 * and step passes walk by position because a quest's own actions may append to the pool meanwhile.
 */
#include "game/scenario/quest_pool.h"

#include "game/scenario/scenario_port.h"

#include "game/logic/logic_server.h"

#include <algorithm>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

quest_pool_c::~quest_pool_c() { clear(); }

quest_c* quest_pool_c::find(std::uint32_t uid) const {
    if (unsorted_ == 0) {
        const std::size_t at = sorted_position(uid);
        return at < quests_.size() ? quests_[at].get() : nullptr;
    }
    const auto it = index_.find(uid);
    return it != index_.end() ? it->second : nullptr;
}

// With uids 3, 7, 9 a search for 7 gives 1. A search for 8 stops at 9, which differs, and gives
// the count 3, which find and remove_at both take as absent.
std::size_t quest_pool_c::sorted_position(std::uint32_t uid) const {
    const auto it = std::lower_bound(uids_.begin(), uids_.end(), uid);
    return it != uids_.end() && *it == uid ? static_cast<std::size_t>(it - uids_.begin()) : quests_.size();
}

void quest_pool_c::rebuild_index() {
    index_.clear();
    // A later quest of the same uid takes the entry.
    for (const auto& quest : quests_) index_[quest->uid] = quest.get();
}

quest_c* quest_pool_c::add(const quest_c& library) {
    // Every quest of a sorted pool is mapped first, so none is lost to find.
    if (unsorted_ == 0) rebuild_index();
    // From here the append order counts, not the uid order, so the packed array is emptied and no
    // longer consulted.
    unsorted_ = 1;
    uids_.clear();
    quests_.push_back(quest_c::copy_of(library));
    // The plain pointer stays good even if begin makes the vector grow, since the quest itself
    // lives on the heap.
    quest_c* quest = quests_.back().get();
    quest->begin();
    index_[quest->uid] = quest;
    return quest;
}

void quest_pool_c::remove(std::uint32_t uid) {
    std::size_t position = 0;
    if (unsorted_ == 0) {
        remove_at(sorted_position(uid));
        return;
    }
    const auto it = index_.find(uid);
    if (it == index_.end()) return;
    const quest_c* quest = it->second;
    for (position = 0; position < quests_.size() && quests_[position].get() != quest; ++position) {
    }
    remove_at(position);
}

void quest_pool_c::remove_at(std::size_t index) {
    if (index >= quests_.size()) return;
    // The index never keeps a deleted quest.
    const auto it = index_.find(quests_[index]->uid);
    // The pointer is compared because with duplicate uids the entry may belong to another quest,
    // which must stay findable. This comes before the erase below, which deletes the quest.
    if (it != index_.end() && it->second == quests_[index].get()) index_.erase(it);
    quests_.erase(quests_.begin() + static_cast<std::ptrdiff_t>(index));
    // In index mode uids_ is empty, so the test fails and nothing is erased.
    if (index < uids_.size()) uids_.erase(uids_.begin() + static_cast<std::ptrdiff_t>(index));
}

void quest_pool_c::clear() {
    while (!quests_.empty()) quests_.pop_back();
    uids_.clear();
    index_.clear();
    unsorted_ = 0;
}

void quest_pool_c::load(const storage_folder_c& folder, bool keep_reward_points) {
    clear();
    const std::uint32_t n2s = folder.get_uint("n2s", 0);
    const std::uint32_t first = n2s != 0 ? 1u : 0u;
    for (std::uint32_t i = first; i < folder.count(); ++i) {
        const storage_item_base_c* item = folder.get(i);
        if (item->kind() != servlib::storage_kind_folder) continue;
        auto quest = std::make_unique<quest_c>();
        quest->load(static_cast<const storage_folder_c&>(*item));
        // With -1 as the chosen point, completion reaches just the slots whose qrcpi is -1, until
        // a node selects another point.
        if (!keep_reward_points) quest->cpi = -1;
        quests_.push_back(std::move(quest));
    }
    if (n2s != 0) {
        // The stable sort keeps quests of equal uid in folder order, so find gives the first of
        // them here, but the last in index mode.
        std::stable_sort(quests_.begin(), quests_.end(),
                         [](const std::unique_ptr<quest_c>& a, const std::unique_ptr<quest_c>& b) { return a->uid < b->uid; });
        uids_.reserve(quests_.size());
        for (const auto& quest : quests_) uids_.push_back(quest->uid);
        return;
    }
    unsorted_ = 1;
    rebuild_index();
}

// No n2s item is written, so a pool loaded from this folder works in index mode.
std::unique_ptr<storage_folder_c> quest_pool_c::save() const {
    auto folder = std::make_unique<storage_folder_c>("quest");
    for (const auto& quest : quests_) folder->add(quest->save().release());
    return folder;
}

void quest_pool_c::update_all() {
    // A quest's actions may add to the pool: the bound is read again after
    // each update (and only then, so the idle pass stays a plain walk).
    std::size_t count = quests_.size();
    for (std::size_t i = 0; i < count; ++i) {
        quest_c* quest = quests_[i].get();
        if (!quest->update_due()) continue;
        quest->update();
        // A quest added during this update lies within the new bound and gets its turn in the same
        // pass.
        count = quests_.size();
    }
}

logic_unit_c* quest_pool_c::quest_unit(std::uint32_t uid) const {
    const quest_c* quest = find(uid);
    return quest != nullptr ? quest->unit() : nullptr;
}


void quest_pool_c::clear_updated() {
    for (const auto& quest : quests_) quest->flags &= ~quest_c::kUpdated;
}

void quest_pool_c::step_updated() {
    for (std::size_t i = 0; i < quests_.size(); ++i) {
        quest_c* quest = quests_[i].get();
        // Inactive quests are passed over before the re-step bit is cleared, so they keep it until
        // they are active again.
        if ((quest->flags & (quest_c::kUpdated | quest_c::kRestep)) == 0 || quest->sta != quest_c::kActive) continue;
        // Cleared ahead of the step, so that a request made during the step survives for the next
        // call.
        quest->flags &= ~quest_c::kRestep;
        quest->step();
    }
}

void quest_pool_c::collect_tasks() {
    // The counters must start from zero, or each call would add to the last one's counts.
    scenario_port().reset_actor_tasks();
    for (const auto& quest : quests_) quest->count_tasks();
}

quest_pool_c::statistics_s quest_pool_c::statistics() const {
    statistics_s result;
    for (const auto& quest : quests_) {
        if ((quest->flags & quest_c::kListed) == 0) continue;
        if (quest->sta == quest_c::kFailed) ++result.failed;
        if (quest->sta == quest_c::kActive) ++result.active;
        if (quest->sta == quest_c::kCompleted) ++result.completed;
    }
    return result;
}

quest_pool_c* running_quest_pool() {
    // The cast gives null when the server has no pool or one of another class; callers test for
    // it.
    return dynamic_cast<quest_pool_c*>(ModuleLogicServer_c::instance()->quests());
}

void quest_pool_install() {
    ModuleLogicServer_c::set_quest_pool_factory(
        []() -> std::unique_ptr<quest_pool_if_c> { return std::make_unique<quest_pool_c>(); });
}
