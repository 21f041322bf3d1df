// The pacify battle of a living item (item_use_ctx_s::pacify_object): the
// copy's guardians, rolled from its army embryo with a seed made from its
// "rndid" (so one copy always meets the same guardians), split for the
// battle; the switch to the battle location happens at the next tick,
// through the follow-up below.
#pragma once

#include "game/core/entry_point.h"

#include "engine/servlib/maths/timer.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <string>

class item_builder_c;
class embpg_army_stack_s;

// The follow-up posted to the core's deferred queue: when it runs, the game
// UI remembers the item being pacified (its "tick" and the other dispatched
// scripts skip it) and the session switches to the location with the entry
// point, which it takes over. It owns the entry point until then and frees
// it (and itself) when dropped from the queue unrun.
class run_baby_run_c final : public servlib::timer_subscriber_c {
public:
    run_baby_run_c(std::string location, std::unique_ptr<get_entry_point_c> entry, const item_builder_c* item,
                   std::int32_t id);
    ~run_baby_run_c() override;
    void on_timer(std::uint32_t id) override;
    void on_timer_removed() override;
    void run();

    const std::string& location() const { return location_; }
    get_entry_point_c* entry() const { return entry_.get(); }

private:
    std::string location_;
    std::unique_ptr<get_entry_point_c> entry_;
    const item_builder_c* item_;
    std::int32_t id_;
};

// The guardians' seed of a copy: random_seed_init without the clock, its
// "rndid" variable (unsigned decimal; 0 when absent or not a number) added.
std::uint32_t pacify_guardian_seed(const servlib::storage_name_t& lvars);
// The item's army rolled with the seed: an army stack record, or null (no
// army, or a roll that gives anything else).
std::unique_ptr<embpg_army_stack_s> pacify_roll_guardians(const item_builder_c& item, std::uint32_t* seed,
                                                          std::uint32_t difficulty);
