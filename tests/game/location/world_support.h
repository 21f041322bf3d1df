// Helpers of the world tests, free of the test framework (benches share
// them): a folder's binary bytes, a warning collector and a core module with
// the default game UI (whose game-variable folder the location data writes
// into).
#pragma once

#include <string>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "platform/win/clock.h"

namespace worldtest {

inline std::string tree_bytes(const servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<4096> out;
    folder.save(out, 0);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

inline std::vector<std::string>& warnings() {
    static std::vector<std::string> list;
    return list;
}

inline void on_world_warning(const char* text) { warnings().emplace_back(text); }

inline bool world_warned_with(const std::string& part) {
    for (const std::string& w : warnings())
        if (w.find(part) != std::string::npos) return true;
    return false;
}

// What every world test starts with: the virtual clock, the warning
// collector, error lines on, a core module with the default game UI.
inline ModuleCore_c* world_test_begin() {
    platform::useVirtualClock(true);
    warnings().clear();
    WarningCallbacks().Add(&on_world_warning);
    GAchtungEnable(true);
    // Each error line is reported once per text: a test that looks for one
    // must not find it swallowed because an earlier test in the process
    // raised the same text.
    GAchtungRecentTexts().clear();
    DAchtungRecentTexts().clear();
    ModuleCore_c* core = ModuleCore_c::Instance();
    core->ui.reset(new game_ui_port_c());
    return core;
}

inline void world_test_end() {
    ModuleCore_c::Destroy();
    WarningCallbacks().Remove(&on_world_warning);
    GAchtungEnable(false);
    platform::useVirtualClock(false);
}

}  // namespace worldtest
