// quest_info_c: the tag-text source of quest messages and dialogs,
// registered with the game UI under "qst" while one is shown. Its texts come
// from the quest of its uid, looked up in the running pool, then in the
// session's quest library.
#pragma once

#include "game/core/info_container.h"

#include <cstdint>

class quest_c;

class quest_info_c final : public interface_info_container_c {
public:
    explicit quest_info_c(std::uint32_t uid) : uid_(uid) {}

    // "reward": the quest's reward text; "tka_name", "tka_pic",
    // "tka_pic_ext": the name and pictures of the quest's target actor. An
    // unknown quest or tag answers "?qst?" + tag + "?" + uid + "?".
    servlib::storage_wstr_t text(const char* tag) override;

    std::uint32_t uid() const { return uid_; }

private:
    // The quest is looked up at every call: a kept pointer could outlive it.
    const quest_c* find_quest() const;

    std::uint32_t uid_;
};
