// A morale file from arbitrary text: parsed as a parameter block and loaded
// against a race list of three; every stored rule keeps its invariants
// (races, units, mod and label present), the level look-up clamps, and every
// look-up over the tables ends with at most one answer per entry.
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/arena/morale.h"
#include "game/core/achtung.h"

#include "engine/servlib/storage/blockpar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::block_par_c root;
    if (!storagefuzz::load_block(data, size, root)) return 0;
    const std::vector<std::string> races = {"human", "elf", "orc"};
    moral_holder_s holder;
    holder.load(&root, races);
    const moral_tables_s& t = holder.tables;
    for (const moral_race_def_s& r : t.onerace)
        if (r.races == 0 || r.mod == 0 || r.label.empty()) std::abort();
    for (const auto* table : {&t.race2race, &t.race2unit})
        for (const moral_race_entry_s& e : *table)
            if (e.race < 0 || e.race >= 3 || (e.race_rules.empty() && e.unit_rules.empty())) std::abort();
    for (const moral_units_entry_s& e : t.unit2unit)
        if (e.trigger_units.empty() || e.rules.empty()) std::abort();
    for (std::int32_t level = -20; level <= 20; level += 3)
        if (&holder.moral_level(level) < &holder.levels[0] || &holder.moral_level(level) > &holder.levels[10])
            std::abort();
    if (holder.levels[0].krit_prob < 0.0f) std::abort();

    moral_answer_s answer;
    const std::vector<std::string> army = {"imp", "orc", "human"};
    for (std::uint32_t mask = 0; mask < 8; ++mask) {
        t.find_onerace(mask, answer);
        for (std::int32_t race = -1; race < 3; ++race) {
            std::size_t it = 0;
            std::size_t answers = 0;
            while (t.find_race2race(it, mask, race, answer))
                if (++answers > t.race2race.size()) std::abort();
            it = 0;
            answers = 0;
            while (t.find_race2unit(it, mask, army[static_cast<std::size_t>(race + 1) % 3], answer))
                if (++answers > t.race2unit.size()) std::abort();
        }
    }
    std::size_t it = 0;
    std::size_t answers = 0;
    while (t.find_unit2unit(it, army, "imp", answer))
        if (++answers > t.unit2unit.size()) std::abort();
    DAchtungRecentTexts().clear();
    return 0;
}
