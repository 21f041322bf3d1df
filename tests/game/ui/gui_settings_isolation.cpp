// Every test begins with the gui module's digit separator at its default: a
// game UI start in one test gives the module the game's separator, and a
// later test in the same process must not draw its numbers grouped because
// of it.
#include "engine/gui/gui_module.h"

#include <gtest/gtest.h>

namespace {

class GuiSeparatorReset final : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        if (gui_module_c* module = gui_module_c::instance()) module->thousands_separator = 0;
    }
};

// The listener list owns what it is given.
[[maybe_unused]] const bool kGuiSeparatorResetInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new GuiSeparatorReset);
    return true;
}();

}  // namespace
