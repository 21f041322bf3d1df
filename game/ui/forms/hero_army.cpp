#include "game/ui/forms/hero_army.h"

#include <algorithm>

namespace hero_army_impl {

std::vector<common_hero_army_c*>& live_panels() {
    static std::vector<common_hero_army_c*> panels;
    return panels;
}

}  // namespace hero_army_impl

common_hero_army_c::common_hero_army_c() { hero_army_impl::live_panels().push_back(this); }

common_hero_army_c::~common_hero_army_c() { std::erase(hero_army_impl::live_panels(), this); }

const std::vector<common_hero_army_c*>& common_hero_army_c::panels() { return hero_army_impl::live_panels(); }

void common_hero_army_c::notify_all(std::int32_t slot_a, std::int32_t slot_b) {
    // A copy: an update may open or close panels.
    const std::vector<common_hero_army_c*> now = hero_army_impl::live_panels();
    for (common_hero_army_c* panel : now)
        if (std::find(hero_army_impl::live_panels().begin(), hero_army_impl::live_panels().end(), panel) !=
            hero_army_impl::live_panels().end())
            panel->update_slots(slot_a, slot_b);
}
