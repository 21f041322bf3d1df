// The world tests' fixture over the helpers of world_support.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/game/location/world_support.h"

namespace worldtest {

// Gives each world test a new core module and takes it down again afterwards; warned_with searches
// the warnings collected since SetUp, and advance_ms scales by a million, so 5 moves the virtual
// clock by 5000000.
class WorldTest : public ::testing::Test {
protected:
    void SetUp() override { core = world_test_begin(); }
    void TearDown() override { world_test_end(); }
    static void on_warning(const char* text) { on_world_warning(text); }
    static bool warned_with(const std::string& part) { return world_warned_with(part); }
    static void advance_ms(std::uint64_t ms) { platform::advanceVirtualClock(ms * 1000000ull); }

    ModuleCore_c* core = nullptr;
};

}  // namespace worldtest
