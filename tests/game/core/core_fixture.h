// A fresh core module over a temporary data folder: files written by the
// test are registered with the file registry, app.ini values come from the
// test's own table, warnings and game error texts are collected.
#pragma once

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/achtung.h"
#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "platform/win/clock.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace coretest {

inline std::vector<std::string>& warnings() {
    static std::vector<std::string> list;
    return list;
}
inline void copy(char* field, std::size_t size, const char* text) { std::snprintf(field, size, "%s", text); }

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::useVirtualClock(true);
        warnings().clear();
        WarningCallbacks().Add(&on_warning);
        GAchtungEnable(true);
        CoreHooks() = core_hooks_s{};
        DAchtungRecentTexts().clear();
        // app.ini as its defaults give it.
        app = &ModuleConfig_c::Instance()->app;
        coretest::copy(app->language, sizeof app->language, "eng");
        coretest::copy(app->session, sizeof app->session, "base");
        app->cache_base_size = 48;
        app->cache_reserve_size = 16;
        FileSetDataRoot((root.path() + "/").c_str());
        core = ModuleCore_c::Instance();
    }
    void TearDown() override {
        if (core->IsInitialized()) core->Shutdown();
        ModuleCore_c::Destroy();
        ModuleConfig_c::Destroy();
        app = nullptr;
        FileRemoveAll();
        FileSetDataRoot(nullptr);
        CoreHooks() = core_hooks_s{};
        SetGameUiFactory(nullptr);
        SetGameUiExists(false);
        WarningCallbacks().Remove(&on_warning);
        GAchtungEnable(false);
        platform::useVirtualClock(false);
    }

    // Writes a file under the data folder and registers it.
    void add(const std::string& relative, const std::string& bytes) {
        root.write(relative, bytes);
        ASSERT_TRUE(FileAddOneFile(root.at(relative).c_str())) << relative;
    }
    bool warned(const std::string& text) const {
        for (const std::string& w : warnings())
            if (w == text) return true;
        return false;
    }
    int warned_count(const std::string& text) const {
        int n = 0;
        for (const std::string& w : warnings()) n += w == text;
        return n;
    }
    static void advance(double seconds) {
        platform::advanceVirtualClock(static_cast<std::uint64_t>(seconds * 1e9 + 0.5));
    }

    static void on_warning(const char* text) { warnings().emplace_back(text); }

    zvtest::TempFolder root;
    app_config_c* app = nullptr;  // the configuration module's
    ModuleCore_c* core = nullptr;
};

}  // namespace coretest
