#include "game/logic/platform_listeners.h"

#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"

#include <algorithm>

void platform_listeners_c::add(int k, logic_unit_c* unit, std::int32_t station, std::int32_t value, bool once) {
    if (k < 0 || k >= kLists || unit == nullptr) return;
    std::vector<platform_listener_s>& list = lists_[k];
    for (const platform_listener_s& entry : list)
        if (entry.unit.get<logic_unit_c>() == unit && entry.station == station && entry.value == value &&
            entry.once == once)
            return;
    platform_listener_s& entry = list.emplace_back();
    entry.unit.set_target(unit);
    entry.station = station;
    entry.value = value;
    entry.once = once;
}

void platform_listeners_c::remove(int k, const logic_unit_c* unit) {
    if (k < 0 || k >= kLists) return;
    std::erase_if(lists_[k], [unit](const platform_listener_s& e) { return e.unit.get<logic_unit_c>() == unit; });
}

void platform_listeners_c::fire(int k, std::int32_t station) {
    if (k < 0 || k >= kLists) return;
    // Posting only queues messages, so the list cannot change under the walk.
    std::vector<platform_listener_s>& list = lists_[k];
    std::erase_if(list, [station](const platform_listener_s& entry) {
        if (entry.station != -1 && entry.station != station) return false;
        logic_unit_c* unit = entry.unit.get<logic_unit_c>();
        if (unit == nullptr) return true;
        auto* message = new msg_inpool_c(MSG_CUSTOM_EVENT, MSG_TO_TARGET);
        message->set_target(unit);
        message->set_source(unit);
        message->parameter = static_cast<std::uint32_t>(entry.value);
        ModuleLogicServer_c::instance()->post_message(message);
        return entry.once;
    });
}
