/*
 * Answers text tags by finding the quest afresh on each call, and falls back to a visible
 * placeholder when nothing fits.
 */
#include "game/scenario/quest_info.h"

#include "game/scenario/quest.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/scenario_port.h"

#include <cstring>
#include <string>

const quest_c* quest_info_c::find_quest() const {
    // The running copy goes first, because reward_text depends on the reward point that copy has
    // reached.
    if (quest_pool_c* running = running_quest_pool())
        if (const quest_c* quest = running->find(uid_)) return quest;
    if (quest_pool_c* library = scenario_port().quest_library()) return library->find(uid_);
    return nullptr;
}

servlib::storage_wstr_t quest_info_c::text(const char* tag) {
    const char* name = tag != nullptr ? tag : "";
    if (const quest_c* quest = find_quest()) {
        if (std::strcmp(name, "reward") == 0) return quest->reward_text();
        if (std::strcmp(name, "tka_name") == 0 || std::strcmp(name, "tka_pic") == 0 ||
            std::strcmp(name, "tka_pic_ext") == 0) {
            servlib::storage_wstr_t text;
            if (scenario_port().actor_text(quest->tkact, name, text)) return text;
        }
    }
    // An unanswered tag x for quest 7 gives ?qst?x?7?, and a null tag counts as empty.
    const std::string unknown = std::string("?qst?") + name + "?" + std::to_string(uid_) + "?";
    return servlib::storage_wstr_t(servlib::storage_name_t(unknown.c_str()));
}
