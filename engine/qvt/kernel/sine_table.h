// The 3D layer's table of sines: 4096 single-precision entries, one per
// 1/4096 of a turn, filled when ModuleSinCos_c starts. Engine code turns
// fixed-point angles (1/65536 of a turn) into sines and cosines with it
// instead of calling the math library.
#pragma once

#include <cstdint>

#include "engine/qvt/kernel/module.h"

// Entry i = sin(i * pi / 2048), computed in single precision as the sine of
// float(pi) * float(16 i) * 2^-15.
extern float g_SinTable[4096];

// The lookups users do inline: a is in units of 1/65536 of a turn.
inline float SinTableSin(std::int32_t a) { return g_SinTable[(a >> 4) & 4095]; }
inline float SinTableCos(std::int32_t a) {
    return g_SinTable[((std::int64_t(a) + 16384) >> 4) & 4095];
}

class ModuleSinCos_c : public Module_c {
public:
    ModuleSinCos_c() : Module_c("ModuleSinCos_c") {}
    static ModuleSinCos_c* Instance();
    // Fills the table, then the base Initialize.
    bool Initialize() override;
};
