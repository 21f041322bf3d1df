/*
 * Fills lattice tables from a small linear congruential generator and evaluates gradient noise
 * from them in one, two and three dimensions. PerlinInitTables has to run before the noise calls;
 * the module's Initialize does that. An evaluation splits each coordinate into two neighbouring
 * cells and the distances to them, hashes the cells through the shuffled permutation, and blends
 * the corners' gradient products with a smooth fade. The noise functions only read the tables, so
 * the generator matters just while the tables are built.
 */
#include "engine/qvt/particles/perlin.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kPerlinCells = 256;
constexpr int kPerlinMask = 0xFF;
constexpr int kPerlinTable = kPerlinCells + kPerlinCells + 2;
// Added before the cast to int, which truncates toward zero: for coordinates from -4096 up the sum
// is not negative, so truncation acts as floor. A coordinate of -0.25 gives 4095.75, cell 4095 &
// 255 = 255 and distance 0.75.
constexpr float kPerlinOffset = 4096.0f;

std::uint32_t perlinState = 1;

// Entries 256..513 repeat 0..257, so that p[i] + b for b < 256 never
// wraps.
int perlinP[kPerlinTable];
float perlinG1[kPerlinTable];
float perlinG2[kPerlinTable][2];
float perlinG3[kPerlinTable][3];

// The smallest normal float stands in for a zero length, which keeps the
// division finite (the zero vector stays zero).
constexpr float kPerlinTinyLength = 1.17549435e-38f;

void PerlinNormalize2(float v[2]) {
    float s = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if (s == 0.0f) s = kPerlinTinyLength;
    v[0] /= s;
    v[1] /= s;
}

void PerlinNormalize3(float v[3]) {
    float s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (s == 0.0f) s = kPerlinTinyLength;
    v[0] /= s;
    v[1] /= s;
    v[2] /= s;
}

// Steps of 1/256 from -1 to 255/256: a draw of 700 gives 700 % 512 - 256 = -68, so -0.265625.
float PerlinGradientDraw() { return static_cast<float>(PerlinRandom() % 512 - 256) / 256.0f; }

// The slope is zero at t = 0 and t = 1, so neighbouring cells join without a crease.
inline float PerlinFade(float t) { return t * t * (3.0f - 2.0f * t); }
inline float PerlinLerp(float f, float a, float b) { return a + f * (b - a); }

// b0 and b1 are the cells on either side, wrapped to 0..255, so the noise repeats every 256 units.
// r0 in [0, 1) and r1 = r0 - 1 are the signed distances from them.
struct PerlinAxis {
    int b0, b1;
    float r0, r1;
};

inline PerlinAxis PerlinSetup(float c) {
    const float t = c + kPerlinOffset;
    const int n = static_cast<int>(t);
    PerlinAxis a;
    a.b0 = n & kPerlinMask;
    a.b1 = (a.b0 + 1) & kPerlinMask;
    a.r0 = t - static_cast<float>(n);
    a.r1 = a.r0 - 1.0f;
    return a;
}

inline float PerlinClamp(float n) {
    if (n < -0.5f) return -0.5f;
    if (n > 0.5f) return 0.5f;
    return n;
}

}  // namespace

std::int32_t PerlinRandom() {
    // Unsigned arithmetic wraps modulo 2^32 by definition; from state 1 the next state is 2745024
    // and the draw is 41.
    perlinState = perlinState * 214013u + 2531011u;
    return static_cast<std::int32_t>((perlinState >> 16) & 0x7FFFu);
}

std::uint32_t PerlinRandomState() { return perlinState; }
void PerlinRandomSeed(std::uint32_t state) { perlinState = state; }

// The tables depend on the generator's state and on the order of the draws, so reordering the
// loops changes the noise. A second call goes on from the current state and builds different
// tables.
void PerlinInitTables() {
    for (int i = 0; i < kPerlinCells; ++i) {
        perlinP[i] = i;
        perlinG1[i] = PerlinGradientDraw();
        for (float& c : perlinG2[i]) c = PerlinGradientDraw();
        PerlinNormalize2(perlinG2[i]);
        for (float& c : perlinG3[i]) c = PerlinGradientDraw();
        PerlinNormalize3(perlinG3[i]);
    }
    for (int i = kPerlinCells - 1; i > 0; --i) {
        const int j = PerlinRandom() % kPerlinCells;
        const int k = perlinP[i];
        perlinP[i] = perlinP[j];
        perlinP[j] = k;
    }
    // Has to follow the shuffle, or the repeated entries would differ from the first 256.
    for (int i = 0; i < kPerlinCells + 2; ++i) {
        perlinP[kPerlinCells + i] = perlinP[i];
        perlinG1[kPerlinCells + i] = perlinG1[i];
        std::memcpy(perlinG2[kPerlinCells + i], perlinG2[i], sizeof perlinG2[i]);
        std::memcpy(perlinG3[kPerlinCells + i], perlinG3[i], sizeof perlinG3[i]);
    }
}

// On a whole coordinate r0 and the fade are both 0, so the result is 0 there whatever the
// gradients.
float PerlinNoise1(float x) {
    const PerlinAxis a = PerlinSetup(x);
    const float u = a.r0 * perlinG1[perlinP[a.b0]];
    const float w = a.r1 * perlinG1[perlinP[a.b1]];
    return PerlinClamp(PerlinLerp(PerlinFade(a.r0), u, w));
}

float PerlinNoise2(const float v[2]) {
    const PerlinAxis x = PerlinSetup(v[0]);
    const PerlinAxis y = PerlinSetup(v[1]);
    // The x cell is hashed first, then the y cell is added and the sum hashed again, so a corner's
    // gradient depends on both.
    const int i = perlinP[x.b0];
    const int j = perlinP[x.b1];
    const int b00 = perlinP[i + y.b0];
    const int b10 = perlinP[j + y.b0];
    const int b01 = perlinP[i + y.b1];
    const int b11 = perlinP[j + y.b1];
    const float sx = PerlinFade(x.r0);
    const float sy = PerlinFade(y.r0);
    auto dot = [](const float* g, float a, float b) { return g[0] * a + g[1] * b; };
    const float a = PerlinLerp(sx, dot(perlinG2[b00], x.r0, y.r0), dot(perlinG2[b10], x.r1, y.r0));
    const float b = PerlinLerp(sx, dot(perlinG2[b01], x.r0, y.r1), dot(perlinG2[b11], x.r1, y.r1));
    return PerlinClamp(PerlinLerp(sy, a, b));
}

float PerlinNoise3(const float v[3]) {
    const PerlinAxis x = PerlinSetup(v[0]);
    const PerlinAxis y = PerlinSetup(v[1]);
    const PerlinAxis z = PerlinSetup(v[2]);
    const int i = perlinP[x.b0];
    const int j = perlinP[x.b1];
    const int b00 = perlinP[i + y.b0];
    const int b10 = perlinP[j + y.b0];
    const int b01 = perlinP[i + y.b1];
    const int b11 = perlinP[j + y.b1];
    const float sx = PerlinFade(x.r0);
    const float sy = PerlinFade(y.r0);
    const float sz = PerlinFade(z.r0);
    auto dot = [](const float* g, float a, float b, float c) { return g[0] * a + g[1] * b + g[2] * c; };
    // Blends the four corners of one z plane. bz is added without another hash; the sum reaches at
    // most 510, inside the repeated gradients.
    auto layer = [&](int bz, float rz) {
        const float a = PerlinLerp(sx, dot(perlinG3[b00 + bz], x.r0, y.r0, rz), dot(perlinG3[b10 + bz], x.r1, y.r0, rz));
        const float b = PerlinLerp(sx, dot(perlinG3[b01 + bz], x.r0, y.r1, rz), dot(perlinG3[b11 + bz], x.r1, y.r1, rz));
        return PerlinLerp(sy, a, b);
    };
    return PerlinClamp(PerlinLerp(sz, layer(z.b0, z.r0), layer(z.b1, z.r1)));
}

namespace {
ModulePerlin_c g_modulePerlin;
}  // namespace

ModulePerlin_c* ModulePerlin_c::Instance() { return &g_modulePerlin; }

bool ModulePerlin_c::Initialize() {
    PerlinInitTables();
    return Module_c::Initialize();
}
