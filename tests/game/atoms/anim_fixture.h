// Animation fixtures for the world tests: a ".bsa" loader answering test
// animations of a chosen frame count by file name and an atom definition
// with an "animations" folder put straight into the core's atom registry
// (no test framework: the benchmarks use them too).
#pragma once

#include "engine/qvt/scene/animation.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/anim_desc.h"
#include "game/core/module_core.h"
#include "tests/engine/qvt/scene/frame_animation_fixture.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace animtest {

// File name (as the loader is asked, ".bsa") -> frame count; loads counted.
struct anim_files_s {
    std::map<std::string, std::int32_t> frames;
    std::map<std::string, int> loads;
};
inline anim_files_s& anim_files() {
    static anim_files_s files;
    return files;
}
inline AnimationData_i* test_anim_loader(const char* name) {
    ++anim_files().loads[name];
    const auto found = anim_files().frames.find(name);
    return found != anim_files().frames.end() ? new test_anim_data_c(found->second) : nullptr;
}

// Installs the test loader for ".bsa" (and none for ".bca") for one scope.
class anim_loader_scope_c {
public:
    explicit anim_loader_scope_c(std::map<std::string, std::int32_t> frames) {
        anim_files() = anim_files_s{std::move(frames), {}};
        AnimationSetLoader(".bca", nullptr);
        AnimationSetLoader(".bsa", &test_anim_loader);
    }
    ~anim_loader_scope_c() {
        AnimationSetLoader(".bsa", nullptr);
        anim_files() = anim_files_s{};
    }
    anim_loader_scope_c(const anim_loader_scope_c&) = delete;
    anim_loader_scope_c& operator=(const anim_loader_scope_c&) = delete;
};

// Adds atom `name` to the core's registry with an "animations" folder of
// {name, text} items and "@" event folders {animation, {{time, text}}}.
using anim_events_t = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
inline servlib::storage_folder_c* add_animated_atom(ModuleCore_c& core, const char* name,
                                                    const std::vector<std::pair<std::string, std::string>>& texts,
                                                    const anim_events_t& events = {}) {
    auto definition = std::make_unique<servlib::storage_folder_c>(name);
    auto* animations = new servlib::storage_folder_c("animations");
    for (const auto& [key, text] : texts)
        animations->add(new servlib::storage_str_c(key.c_str(), servlib::str_c(text.c_str())));
    for (const auto& [animation, list] : events) {
        auto* folder = new servlib::storage_folder_c(("@" + animation).c_str());
        for (const auto& [time, text] : list)
            folder->add(new servlib::storage_str_c(time.c_str(), servlib::str_c(text.c_str())));
        animations->add(folder);
    }
    definition->add(animations);
    servlib::storage_folder_c* kept = definition.get();
    core.atoms.insert_owned(name, definition.release());
    return kept;
}

}  // namespace animtest
