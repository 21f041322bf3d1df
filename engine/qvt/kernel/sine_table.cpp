/*
 * Fills the shared sine table when its module starts; until then every lookup reads 0.
 */
#include "engine/qvt/kernel/sine_table.h"

#include <cmath>
#include <numbers>

float g_SinTable[4096];

namespace {
ModuleSinCos_c g_moduleSinCos;
}

ModuleSinCos_c* ModuleSinCos_c::Instance() { return &g_moduleSinCos; }

bool ModuleSinCos_c::Initialize() {
    const float pi = std::numbers::pi_v<float>;
    // Entry 1024 is a quarter turn: 16384 * 2^-15 = 0.5, the sine of pi / 2.
    for (int i = 0; i < 4096; ++i) g_SinTable[i] = std::sin(pi * float(16 * i) * 0x1p-15f);
    return Module_c::Initialize();
}
