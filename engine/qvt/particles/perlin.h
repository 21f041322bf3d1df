// Gradient noise of one, two or three coordinates for the particle
// modifiers: 256 lattice cells, coordinates offset by 4096, tables filled
// from a private generator so that they are the same in every run and never
// disturb the process generator. Results are clamped to [-0.5, 0.5].
#pragma once

#include "engine/qvt/kernel/module.h"

#include <cstdint>

// The tables' own generator: state = state * 214013 + 2531011, answering
// bits 16 to 30 (0..32767). Starts at 1.
std::int32_t PerlinRandom();
// Reads and sets its state (tests replay from a known state).
std::uint32_t PerlinRandomState();
void PerlinRandomSeed(std::uint32_t state);

// Fills the permutation and gradient tables from PerlinRandom.
void PerlinInitTables();

// The noise; the tables must have been built first.
float PerlinNoise1(float x);
float PerlinNoise2(const float v[2]);
float PerlinNoise3(const float v[3]);

// Builds the tables when the modules start.
class ModulePerlin_c : public Module_c {
public:
    ModulePerlin_c() : Module_c("ModulePerlin_c") {}
    static ModulePerlin_c* Instance();
    bool Initialize() override;
};
