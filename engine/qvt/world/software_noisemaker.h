// The wave noise generator of the projected-grid water surface. On the
// processor it animates up to eight octaves of smooth random noise by
// blending precomputed noise frames over time and uploads each octave to a
// small texture; it owns the grid's vertex array and computes the four grid
// corners on the water plane from the projector's range matrix. The
// textures (octaves, packed noise, height-and-normal map, tile maps) are
// made by init_textures in the formats the card filters.
//
// The noise frames draw from the process-wide C-runtime sequence
// (servlib::crt_random()), so a seeded run gives the same waves.
#pragma once

#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/world/water_programs.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>
#include <vector>

// Quality parameters of a water surface, in this order.
struct WaterQualityParams_t {
    std::int32_t noiseBits;
    std::int32_t packSize;
    std::int32_t noiseFrames;
    std::int32_t mapWidth;
    std::int32_t mapHeight;
};

// The texture formats the card's filtering allows, and the line that names
// them on standard output.
struct WaterNoiseFormats_t {
    platform::D3DFORMAT octave;
    platform::D3DFORMAT packed;
    platform::D3DFORMAT map;
    const char* message;
};

// A grid vertex (format XYZ | NORMAL | TEX1): the position is left to the
// shaders; the normal is up; u, v run 0..1 over columns and rows.
struct WaterGridVertex_t {
    float position[3];
    float normal[3];
    float u, v;
};
static_assert(sizeof(WaterGridVertex_t) == 32);

class software_noisemaker_c {
public:
    static constexpr std::int32_t kMaxOctaves = 8;

    software_noisemaker_c(std::int32_t gridWidth, std::int32_t gridHeight, const WaterQualityParams_t& quality);
    ~software_noisemaker_c();
    software_noisemaker_c(const software_noisemaker_c&) = delete;
    software_noisemaker_c& operator=(const software_noisemaker_c&) = delete;

    // Stores the quality, derives the sizes, reallocates the noise arrays
    // and computes new noise frames.
    void SetParams(const WaterQualityParams_t& quality);
    // Refills the grid vertex array for the stored grid size.
    void SetGrid();
    // The noise frames: random values in -2..2 smoothed over each texel's
    // eight neighbours (wrapping at the edges).
    void InitNoise();
    // One frame: amplitudes, the time step, the octaves, then the upload
    // into the octave textures when they exist.
    void CalcNoise();
    // The grid's corner points on the plane y = 0 (kept homogeneous).
    void CalcCorners(const platform::D3DXMATRIX& range);
    // Chooses the formats the card filters and makes the textures and the
    // quad-and-grid vertex buffer (nothing when ready).
    void init_textures();
    void ReleaseTextures();
    // The octaves packed into the two channels of the packed texture (the
    // end of every CalcNoise once the textures exist).
    void RenderPackedNoise();
    // Heights over the grid, then their normals, into the height-and-normal
    // map; the caller has made the grid's vertex and index buffers current.
    // The heights go into a texture of their own first, which the normal
    // pass reads while it writes the map.
    void RenderHeightAndNormalMap();
    // The tileable 256 x 256 height and normal textures from the packed
    // noise.
    void RenderTileMaps();

    // Per-frame values of the water parameters.
    float animationSpeed = 1.4f;
    float strength = 0.9f;
    float scale = 0.38f;
    float planeHeight = 0.0f;
    std::int32_t octaveCount = kMaxOctaves;
    float falloff = 0.607f;
    float timeMultiplier = 1.27f;

    // What the frame computed, for the drawing and the tests.
    std::int32_t NoiseSize() const { return noiseSize_; }
    std::int32_t PackedSize() const { return packedSize_; }
    std::int32_t NoiseFrames() const { return noiseFrames_; }
    std::int32_t ActiveOctaves() const { return activeOctaves_; }
    const float* Amplitudes() const { return amplitudes_; }
    double Time() const { return time_; }
    void SetTime(double time) { time_ = time; }
    // Frame f's noise (noise size squared values, rows of noise size).
    const float* NoiseFrame(std::int32_t f) const;
    // Octave i of the last frame.
    const float* Octave(std::int32_t i) const;
    const std::vector<WaterGridVertex_t>& Grid() const { return grid_; }
    const platform::D3DXVECTOR4* Corners() const { return corners_; }
    bool TexturesReady() const { return ready_ != 0; }
    platform::D3DFORMAT OctaveFormat() const { return octaveFormat_; }
    platform::D3DFORMAT PackedFormat() const { return packedFormat_; }
    platform::D3DFORMAT MapFormat() const { return mapFormat_; }
    platform::IDirect3DTexture9* OctaveTexture(std::int32_t i) const { return octaves_[i].pHandle; }
    platform::IDirect3DTexture9* PackedTexture() const { return packed_.pHandle; }
    platform::IDirect3DTexture9* HeightNormalMap() const { return heightNormal_.pHandle; }
    platform::IDirect3DTexture9* HeightScratch() const { return heightScratch_.pHandle; }
    bool ShadersReady() const;
    platform::IDirect3DTexture9* TileHeightTexture() const { return tileHeight_.pHandle; }
    platform::IDirect3DTexture9* TileNormalTexture() const { return tileNormal_.pHandle; }
    platform::IDirect3DVertexBuffer9* QuadAndGridBuffer() const { return quadAndGrid_; }

    // The three frame weights of an octave at fraction f of its frame
    // (they always sum to 1.5 x amplitude).
    static void FrameWeights(double fraction, float amplitude, float out[3]);
    // Octaves in R32F with float filtering, else L16; packed and map formats
    // 16-bit integer, else 16-bit float, else 8-bit.
    static WaterNoiseFormats_t PickFormats(bool floatFilter, bool halfFilter, bool wordFilter);
    // An octave value as an L16 texel: truncated x 65536, low 16 bits.
    static std::uint16_t L16Word(float value);
    // The time step every generator shares (never reset).
    static double SharedTimeStep();

private:
    void upload();

    std::int32_t gridWidth_, gridHeight_;
    std::int32_t quadAndGridCount_ = 0;
    WaterQualityParams_t quality_{};
    std::int32_t noiseSize_ = 0, noiseMask_ = 0, noiseSquared_ = 0;
    std::int32_t packedBits_ = 0, packedSize_ = 0, packedSquared_ = 0;
    std::int32_t noiseFrames_ = 0, frameMask_ = 0;
    std::vector<float> noise_;
    std::vector<float> octaveValues_;
    std::vector<WaterGridVertex_t> grid_;
    std::int32_t activeOctaves_ = 0;
    float amplitudes_[32] = {};
    double time_ = 0.0;
    platform::D3DXVECTOR4 corners_[4] = {};
    RenderTextureHandle_t heightNormal_;
    RenderTextureHandle_t octaves_[kMaxOctaves];
    RenderTextureHandle_t packed_;
    RenderTextureHandle_t tileHeight_;
    RenderTextureHandle_t tileNormal_;
    RenderTextureHandle_t heightScratch_;
    // Height map, normal map, tile height, tile normal, packing.
    WaterShaderPair_t shaders_[5];
    platform::D3DFORMAT octaveFormat_ = platform::D3DFMT_UNKNOWN;
    platform::D3DFORMAT packedFormat_ = platform::D3DFMT_UNKNOWN;
    platform::D3DFORMAT mapFormat_ = platform::D3DFMT_UNKNOWN;
    platform::IDirect3DVertexBuffer9* quadAndGrid_ = nullptr;
    std::uint8_t ready_ = 0;
};
