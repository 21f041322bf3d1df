// The inventory's clicks and item menu on arbitrary control names and
// valkyrie data: any event on any name reaches an empty inventory without
// a crash and changes nothing (nothing carried, no rucksack grown, the
// click guard never above 1); a valkyrie's next item is always her key,
// "_", her level + 1 in decimal, "_" and "a" exactly when her item's name
// ends with "_a".
#include "game/ui/dprocessing/hero_processing.h"

#include "game/ui/forms/form_building.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    constexpr std::int32_t kEvents[] = {1, 3, 6, 11, 14, 15};
    const std::int32_t event = kEvents[data[0] % 6];
    std::int32_t level = 0;
    std::memcpy(&level, data + 1, sizeof level);
    const std::string text(reinterpret_cast<const char*>(data + 5), size - 5);

    auto* inventory = new hero_processing_c<game_form_building_c>(nullptr);
    inventory->scroll_offset = data[0] >> 3;
    inventory->handle_event(nullptr, event, text);
    inventory->handle_event(nullptr, 14, text);
    if (inventory->carried.item != nullptr || inventory->rucksack.get_base()->slot_count() != 0) std::abort();
    if (items_menu_click_guard > 1) std::abort();
    inventory->release();

    const std::size_t split = text.find('\n');
    const std::string key = text.substr(0, split);
    const std::string current = split == std::string::npos ? std::string() : text.substr(split + 1);
    const std::string reward = hero_inventory::valkyrie_reward_name(key.c_str(), level, current);
    const std::string key_part = std::string(key.c_str());  // the key ends at its first NUL
    const bool a = current.size() >= 2 && current.compare(current.size() - 2, 2, "_a") == 0;
    const std::string expected =
        key_part + "_" + std::to_string(static_cast<std::int64_t>(level) + 1) + (a ? "_a" : "_b");
    if (reward != expected) std::abort();
    const std::int32_t needed = hero_inventory::sacrifices_needed(level);
    if (needed != (level == 1 ? 1 : level == 2 ? 2 : level == 3 ? 4 : 0)) std::abort();
    return 0;
}
