// Quest journal entries from arbitrary quests (flags, state, change time):
// closed and unlisted quests never appear, running quests come first with
// the storyline ones ahead, the history only when shown and by change time
// from high to low, and every listed quest exactly once.
#include "game/scenario/quest.h"
#include "game/ui/forms/form_quest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::unique_ptr<quest_c>> quests;
    std::vector<const quest_c*> pool;
    for (std::size_t i = 0; i + 6 <= size && quests.size() < 48; i += 6) {
        auto quest = std::make_unique<quest_c>();
        quest->uid = static_cast<std::uint32_t>(quests.size());
        quest->flags = data[i];
        quest->sta = static_cast<std::int8_t>(data[i + 1]);
        std::memcpy(&quest->etm, data + i + 2, sizeof quest->etm);
        pool.push_back(quest.get());
        quests.push_back(std::move(quest));
    }
    for (const bool history : {false, true}) {
        const std::vector<quest_entry> entries = journal_entries(pool, history);
        std::size_t expected = 0;
        for (const quest_c* q : pool)
            if ((q->flags & quest_c::kListed) != 0 && q->sta != quest_c::kClosed && (history || q->sta == quest_c::kActive))
                ++expected;
        if (entries.size() != expected) std::abort();
        std::vector<bool> seen(pool.size(), false);
        bool past_running = false, past_storyline = false;
        std::uint32_t last_etm = 0xFFFFFFFFu;
        for (const quest_entry& e : entries) {
            if (e.quest_id >= pool.size() || seen[e.quest_id]) std::abort();
            seen[e.quest_id] = true;
            const quest_c& q = *pool[e.quest_id];
            if ((q.flags & quest_c::kListed) == 0 || q.sta == quest_c::kClosed || e.state != q.sta) std::abort();
            if (e.state == quest_c::kActive) {
                if (past_running) std::abort();
                if (e.storyline) {
                    if (past_storyline) std::abort();
                } else {
                    past_storyline = true;
                }
            } else {
                if (!history) std::abort();
                if (past_running && q.etm > last_etm) std::abort();
                past_running = true;
                last_etm = q.etm;
            }
        }
    }
    return 0;
}
