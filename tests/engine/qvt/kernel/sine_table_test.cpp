/*
 * Checks the 4096-entry sine table that the module fills and the fixed-point lookups over it,
 * where 65536 angle units make a full turn and 16 units make one table step. Both tests call
 * Initialize before they read, and read after Shutdown, which must therefore leave the values in
 * place.
 */
#include "engine/qvt/kernel/sine_table.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(SineTable, ModuleFillsTheTable) {
    ModuleSinCos_c* module = ModuleSinCos_c::Instance();
    EXPECT_STREQ(module->GetName(), "ModuleSinCos_c");
    EXPECT_EQ(module->Dependencies(), nullptr);
    ASSERT_TRUE(module->Initialize());
    EXPECT_TRUE(module->IsInitialized());
    module->Shutdown();

    EXPECT_EQ(g_SinTable[0], 0.0f);
    EXPECT_EQ(g_SinTable[1024], 1.0f);
    EXPECT_EQ(g_SinTable[3072], -1.0f);
    // sin(float(pi)): not exactly 0.
    EXPECT_EQ(g_SinTable[2048], std::sin(3.14159265358979323846f));
    EXPECT_NEAR(g_SinTable[2048], -8.742278e-8f, 1e-12f);
    for (int i = 0; i < 4096; ++i) ASSERT_NEAR(g_SinTable[i], std::sin(i * 3.14159265358979323846 / 2048), 1e-6) << i;
}

TEST(SineTable, FixedPointLookups) {
    ASSERT_TRUE(ModuleSinCos_c::Instance()->Initialize());
    ModuleSinCos_c::Instance()->Shutdown();
    EXPECT_EQ(SinTableSin(0), SinTableSin(65536));
    EXPECT_EQ(SinTableCos(0), g_SinTable[1024]);
    EXPECT_EQ(SinTableSin(16384), 1.0f);   // a quarter turn
    EXPECT_EQ(SinTableCos(32768), -1.0f);  // half a turn
    // Negative angles wrap: -16384 is the same angle as 49152, and 49152 / 16 = 3072, the entry
    // holding -1.
    EXPECT_EQ(SinTableSin(-16384), -1.0f);
    EXPECT_EQ(SinTableSin(15), 0.0f);      // below one table step
    EXPECT_EQ(SinTableSin(16), g_SinTable[1]);
}

}  // namespace
