// Helpers of the world tests: a folder's binary bytes, a warning collector
// and a core module with the default game UI (whose game-variable folder the
// location data writes into).
#pragma once

#include <gtest/gtest.h>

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

class WorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::useVirtualClock(true);
        warnings().clear();
        WarningCallbacks().Add(&on_warning);
        GAchtungEnable(true);
        DAchtungRecentTexts().clear();
        core = ModuleCore_c::Instance();
        core->ui.reset(new game_ui_port_c());
    }
    void TearDown() override {
        ModuleCore_c::Destroy();
        WarningCallbacks().Remove(&on_warning);
        GAchtungEnable(false);
        platform::useVirtualClock(false);
    }
    static void on_warning(const char* text) { warnings().emplace_back(text); }
    static bool warned_with(const std::string& part) {
        for (const std::string& w : warnings())
            if (w.find(part) != std::string::npos) return true;
        return false;
    }
    static void advance_ms(std::uint64_t ms) { platform::advanceVirtualClock(ms * 1000000ull); }

    ModuleCore_c* core = nullptr;
};

}  // namespace worldtest
