// The hero army panel's family, least: the live panels and the broadcast
// that tells each to update two slots, and the selection the dialogs drop.
// The panel itself (its slots, clicks, merges and moves) builds on this.
#pragma once

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <vector>

class common_hero_army_c : public servlib::hook_target_c {
public:
    common_hero_army_c();
    ~common_hero_army_c() override;
    common_hero_army_c(const common_hero_army_c&) = delete;
    common_hero_army_c& operator=(const common_hero_army_c&) = delete;

    // Every live panel updates the two slots, oldest panel first.
    static void notify_all(std::int32_t slot_a, std::int32_t slot_b);
    static const std::vector<common_hero_army_c*>& panels();

    virtual void update_slots(std::int32_t slot_a, std::int32_t slot_b) { (void)slot_a, (void)slot_b; }
    // Forgets the selected slot.
    virtual void drop_selection() {}
};
