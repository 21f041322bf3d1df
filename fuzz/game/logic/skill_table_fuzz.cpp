// skills.txt is mod content: an arbitrary file as the skills table. Loading
// must end without reading outside a level list, and every query of the
// loaded table (lookups, learnability at any index, missing dependencies,
// the hero-screen view written back) must stay within it.
#include "engine/qvt/kernel/files/file_system.h"
#include "game/logic/logic_unit.h"
#include "game/logic/skill_table.h"
#include "fuzz/fuzz_temp.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The file the table reads, rewritten for each input.
const std::string& skill_fuzz_file() {
    static const fuzz_temp_folder_c folder("skill_table_fuzz");
    static const std::string path = folder.at("skills.txt");
    return path;
}

// Registered for one input and taken out of the registry after it, so no
// registered file outlives the process's registry.
struct skill_fuzz_registration_s {
    explicit skill_fuzz_registration_s(const std::string& path) {
        if (!FileAddOneFile(path.c_str())) std::abort();
    }
    ~skill_fuzz_registration_s() { FileRemove(FileFind("skills.txt")); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = skill_fuzz_file();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    const skill_fuzz_registration_s registered(path);

    skill_table_c table;
    table.load();
    logic_unit_c unit(nullptr);
    // Every skill at level 1 except the first of each group, so that some
    // dependencies are met and some are not.
    for (std::uint32_t g = 0; g < table.group_count(); ++g) {
        const skill_group_c& group = table.group(g);
        for (std::size_t s = 1; s < group.skills.size(); ++s) unit.set_skill(group.skills[s]->name.c_str(), 1);
    }
    skill_view_c view(table, &unit);
    for (std::uint32_t g = 0; g < table.group_count(); ++g) {
        for (const auto& skill : table.group(g).skills) {
            // Every loaded skill is found by its name (a name holding a zero
            // byte cannot be asked for by a C string).
            if (skill->name.find('\0') == std::string::npos && table.find_skill(skill->name.c_str()) == nullptr)
                __builtin_trap();
            const auto count = static_cast<std::int32_t>(skill->level_count());
            for (const std::int32_t index : {-1, 0, 1, count - 1, count, count + 1, 254, 255}) {
                (void)skill->level(index);
                (void)view.can_learn(*skill, index);
                (void)skill->missing_dependencies(unit, index);
            }
        }
    }
    view.apply();
    return 0;
}
