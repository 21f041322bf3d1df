/*
 * Animates a water surface in two stages. On the CPU, smoothed random frames are blended over time
 * into one noise layer per octave; on the GPU, those layers are combined into a packed noise
 * texture, from which height and normal maps are drawn for the view and for a 256 x 256 tile.
 * init_textures has to run before anything reaches the device, then CalcNoise comes each frame
 * ahead of the map passes, and the view's maps also need CalcCorners. Helper objects hold the
 * target surface and put the viewport back, but the passes leave their own colour target and no
 * depth surface set.
 */
#include "engine/qvt/world/software_noisemaker.h"

#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/servlib/maths/random.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

using namespace platform;

namespace {

// One filter value for every generator: the step eases towards the wanted
// speed over about a hundred frames.
double g_noiseTimeStep = 0.0;

constexpr DWORD kTargetWithMips = D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP;
constexpr DWORD kGridFvf = 0x112;
constexpr float kThirdOfPi = 1.0471976f;

// Answers false without a Direct3D object, so init_textures then falls back to the formats that
// need no filter support.
bool noise_filters(D3DFORMAT format) {
    return g_pD3D != nullptr && SUCCEEDED(g_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                                     D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, format));
}

void noise_create(RenderTextureHandle_t& handle, std::uint32_t size_x, std::uint32_t size_y, std::uint32_t levels,
                  DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    _renderCreateTexture(size_x, size_y, levels, usage, format, pool, &handle.pHandle, __FILE__, "init_textures",
                         __LINE__);
}

// World point of the plane y = 0 on the projector ray at grid (u, v).
D3DXVECTOR4 noise_plane_point(const D3DXMATRIX& range, float u, float v) {
    const D3DXVECTOR4 near_in{u, v, -1.0f, 1.0f};
    const D3DXVECTOR4 far_in{u, v, 1.0f, 1.0f};
    D3DXVECTOR4 p0, p1;
    D3DXVec4Transform(&p0, &near_in, &range);
    D3DXVec4Transform(&p1, &far_in, &range);
    const D3DXVECTOR4 d{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z, p1.w - p0.w};
    const float t = -p0.y / d.y;
    return D3DXVECTOR4{p0.x + t * d.x, p0.y + t * d.y, p0.z + t * d.z, p0.w + t * d.w};
}

// Level 0 of a texture as the colour target, no depth surface (the maps are
// larger than the screen's), the viewport over the whole texture. The
// surface is held for the pass: the device keeps no reference of its own.
struct noise_target_s {
    IDirect3DSurface9* surface = nullptr;
    noise_target_s() = default;
    noise_target_s(const noise_target_s&) = delete;
    noise_target_s& operator=(const noise_target_s&) = delete;
    ~noise_target_s() { drop(); }
    // Gives back only the reference to the surface; the device's render target setting stays as it
    // is.
    void drop() {
        if (surface != nullptr) surface->Release();
        surface = nullptr;
    }
    // A null texture or a failed GetSurfaceLevel returns false with the earlier target still in
    // force. If SetRenderTarget itself fails, the answer is also false, but the depth surface has
    // already been taken off and the new surface is held.
    bool set(IDirect3DTexture9* texture) {
        if (texture == nullptr || g_pD3DDevice == nullptr) return false;
        IDirect3DSurface9* level = nullptr;
        if (FAILED(texture->GetSurfaceLevel(0, &level)) || level == nullptr) return false;
        const bool ok = SUCCEEDED(g_pD3DDevice->SetRenderTarget(0, level));
        // The earlier surface is released only after the device has been pointed at the new one,
        // so the surface in use is held throughout the switch.
        drop();
        surface = level;
        g_pD3DDevice->SetDepthStencilSurface(nullptr);
        RenderSetViewport(nullptr);
        return ok;
    }
};

// The targets receive computed values, not a picture, so blending and alpha test must not alter or
// drop them. Culling is off so that the winding of the quad and the grid does not matter.
void noise_pass_states() {
    RenderSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    RenderSetRenderState(D3DRS_ZWRITEENABLE, 0);
    RenderSetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    RenderSetRenderState(D3DRS_ALPHATESTENABLE, 0);
}

void noise_sampler(std::uint32_t stage, DWORD address, DWORD mag, DWORD min, DWORD mip) {
    RenderSetSamplerState(stage, D3DSAMP_ADDRESSU, address);
    RenderSetSamplerState(stage, D3DSAMP_ADDRESSV, address);
    RenderSetSamplerState(stage, D3DSAMP_MAGFILTER, mag);
    RenderSetSamplerState(stage, D3DSAMP_MINFILTER, min);
    RenderSetSamplerState(stage, D3DSAMP_MIPFILTER, mip);
}

// The full-screen quad: the first four vertices of the quad-and-grid buffer.
void noise_quad(IDirect3DVertexBuffer9* buffer) {
    g_pD3DDevice->SetStreamSource(0, buffer, 0, 32);
    RenderForgetStreams();
    RenderDrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}

// The viewport in force before a pass, put back after it (setting a target
// leaves the viewport where it was on this device).
struct noise_viewport_keep_s {
    D3DVIEWPORT9 viewport{};
    bool kept = false;
    // When there is no device or the viewport cannot be read, kept stays false and the destructor
    // changes nothing.
    noise_viewport_keep_s() { kept = g_pD3DDevice != nullptr && SUCCEEDED(g_pD3DDevice->GetViewport(&viewport)); }
    ~noise_viewport_keep_s() {
        if (kept) RenderSetViewport(&viewport);
    }
    noise_viewport_keep_s(const noise_viewport_keep_s&) = delete;
    noise_viewport_keep_s& operator=(const noise_viewport_keep_s&) = delete;
};

// A render target's texels are undefined until something draws them, yet
// the water pass reads the tile normal map for its kind tiles whether or not
// a wave frame has run (it runs none while the water has its own bump map),
// and the tile maps read the packed noise whatever the view. Every target of
// the generator therefore starts as still water: heights at the middle,
// normals straight up. The current targets and viewport are put back.
void noise_start_still(const std::pair<IDirect3DTexture9*, D3DCOLOR> (&targets)[5]) {
    if (g_pD3DDevice == nullptr) return;
    IDirect3DSurface9* colour = nullptr;
    IDirect3DSurface9* depth = nullptr;
    g_pD3DDevice->GetRenderTarget(0, &colour);
    g_pD3DDevice->GetDepthStencilSurface(&depth);
    {
        // The inner block fixes the order of clean-up: the old targets are set again first, then
        // keep's destructor restores the viewport. Direct3D 9 resets the viewport on
        // SetRenderTarget, so the other order could lose it.
        noise_viewport_keep_s keep;
        noise_target_s target;
        for (const auto& [texture, still] : targets) {
            if (!target.set(texture)) continue;
            g_pD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET, still, 1.0f, 0);
            texture->GenerateMipSubLevels();
        }
        if (colour != nullptr) g_pD3DDevice->SetRenderTarget(0, colour);
        g_pD3DDevice->SetDepthStencilSurface(depth);
    }
    // GetRenderTarget and GetDepthStencilSurface each added a reference, which is given back here
    // once the surfaces are set again.
    if (colour != nullptr) colour->Release();
    if (depth != nullptr) depth->Release();
}

}  // namespace

// Only system memory is filled here; device resources wait for init_textures.
software_noisemaker_c::software_noisemaker_c(std::int32_t gridWidth, std::int32_t gridHeight,
                                             const WaterQualityParams_t& quality)
    : gridWidth_(gridWidth), gridHeight_(gridHeight) {
    SetParams(quality);
    SetGrid();
}

// The shaders are render-layer objects that follow a device loss on their
// own (and must not leave the object list while the device walks it), so
// they live as long as the generator.
software_noisemaker_c::~software_noisemaker_c() {
    // Textures and the vertex buffer are not handled here, so ReleaseTextures has to be called
    // before the generator goes away.
    for (WaterShaderPair_t& pair : shaders_) pair.Release();
}

// Derives the sizes and builds new noise. Textures already created keep their old size while
// upload writes noiseSize_ rows, so a change of quality belongs between ReleaseTextures and
// init_textures.
void software_noisemaker_c::SetParams(const WaterQualityParams_t& quality) {
    quality_ = quality;
    // Sizes are powers of two because noiseMask_ wraps coordinates with a bitwise and. For
    // example, noiseBits 6 gives 32 texels a side, and packSize 3 then gives packedBits_ 8 and a
    // packed side of 128, four times the noise side.
    noiseSize_ = 1 << (quality.noiseBits - 1);
    noiseMask_ = noiseSize_ - 1;
    noiseSquared_ = noiseSize_ * noiseSize_;
    packedBits_ = quality.noiseBits + quality.packSize - 1;
    packedSize_ = 1 << (packedBits_ - 1);
    packedSquared_ = packedSize_ * packedSize_;
    noiseFrames_ = quality.noiseFrames;
    // Works as a wrap only when noiseFrames is a power of two: 8 frames give mask 7, so frame 9
    // reads frame 1.
    frameMask_ = noiseFrames_ - 1;
    noise_.assign(static_cast<std::size_t>(noiseFrames_) * static_cast<std::size_t>(noiseSquared_), 0.0f);
    // Room for 32 octaves, the same bound CalcNoise puts on octaveCount.
    octaveValues_.assign(32u * static_cast<std::size_t>(noiseSquared_), 0.0f);
    InitNoise();
}

// Lays out flat vertices with normals up and u and v running from 0 to 1 inclusive. Both
// dimensions must be at least 2, because the divisors are one less than them. The vertex buffer's
// count is larger than the grid itself: a 3 x 3 grid has 9 vertices, while quadAndGridCount_ is
// 16.
void software_noisemaker_c::SetGrid() {
    quadAndGridCount_ = (gridWidth_ + 1) * (gridHeight_ + 1);
    grid_.assign(static_cast<std::size_t>(gridWidth_) * static_cast<std::size_t>(gridHeight_), WaterGridVertex_t{});
    for (std::int32_t row = 0; row < gridHeight_; ++row)
        for (std::int32_t col = 0; col < gridWidth_; ++col) {
            WaterGridVertex_t& v = grid_[static_cast<std::size_t>(row * gridWidth_ + col)];
            v.normal[1] = 1.0f;
            v.u = static_cast<float>(col) / static_cast<float>(gridWidth_ - 1);
            v.v = static_cast<float>(row) / static_cast<float>(gridHeight_ - 1);
        }
}

// Fills each frame with random values and smooths them into noise_, which SetParams must have
// sized already. Smoothing reads from a separate raw copy, so a texel already smoothed never feeds
// into its neighbour.
void software_noisemaker_c::InitNoise() {
    std::vector<float> raw(noise_.size());
    servlib::crt_random_c& rnd = servlib::crt_random();
    for (float& r : raw)
        r = (static_cast<float>(rnd.next()) / static_cast<float>(servlib::crt_random_c::max_value) - 0.5f) * 4.0f;
    const std::int32_t n = noiseSize_;
    for (std::int32_t f = 0; f < noiseFrames_; ++f) {
        const float* src = raw.data() + static_cast<std::size_t>(f) * static_cast<std::size_t>(noiseSquared_);
        float* dst = noise_.data() + static_cast<std::size_t>(f) * static_cast<std::size_t>(noiseSquared_);
        for (std::int32_t y = 0; y < n; ++y)
            for (std::int32_t x = 0; x < n; ++x) {
                float sum = 0.0f;
                for (std::int32_t dy = -1; dy <= 1; ++dy)
                    for (std::int32_t dx = -1; dx <= 1; ++dx) {
                        // The mask wraps neighbours round the edges, so each frame tiles without a
                        // seam: at x = 0, the left neighbour is (-1) & noiseMask_, the last
                        // column.
                        const float value = src[((y + dy) & noiseMask_) * n + ((x + dx) & noiseMask_)];
                        sum += (dx == 0 && dy == 0) ? 6.0f * value : value;
                    }
                // The factor is 1 / 14: the centre counts 6 and the eight neighbours 1 each. This
                // keeps the result within the range of the raw values.
                dst[y * n + x] = sum * 0.0714285746f;
            }
    }
}

// Squared-sine weights for three successive frames; they sum to 1.5 x amplitude whatever the
// fraction. At fraction 0 they are 0.75, 0.75, 0; at 0.5 they are 0.25, 1, 0.25; towards 1 they
// approach 0, 0.75, 0.75. The frame about to leave has thus faded out when CalcNoise moves on by
// one frame, and the blend does not jump.
void software_noisemaker_c::FrameWeights(double fraction, float amplitude, float out[3]) {
    for (int j = 0; j < 3; ++j) {
        const float s = std::sin(static_cast<float>(fraction + 2.0 - j) * kThirdOfPi);
        out[j] = amplitude * s * s;
    }
}

// The value passes through a signed 32-bit integer first, as converting an out-of-range float
// straight to 16 bits is undefined in C++. For example, 1.25 becomes 81920 and is stored as 16384.
std::uint16_t software_noisemaker_c::L16Word(float value) {
    // Values of 1.0 and more wrap around in the 16 bits.
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(value * 65536.0f));
}

double software_noisemaker_c::SharedTimeStep() { return g_noiseTimeStep; }

// Advances the animation by one call: sets the octave amplitudes, moves the time, blends each
// octave from three noise frames, then uploads the layers and redraws the packed noise. Before
// init_textures, the time and the values still advance, but nothing is sent to the device.
void software_noisemaker_c::CalcNoise() {
    activeOctaves_ = octaveCount < 32 ? octaveCount : 32;
    if (activeOctaves_ > kMaxOctaves) activeOctaves_ = kMaxOctaves;
    float sum = 0.0f;
    for (std::int32_t i = 0; i < activeOctaves_; ++i) {
        amplitudes_[i] = std::pow(falloff, static_cast<float>(i));
        sum += amplitudes_[i];
    }
    // Scales the amplitudes to a sum of 1, so changing the octave count or falloff does not change
    // the overall strength. With falloff 0.5 and three octaves, 1, 0.5, 0.25 become about 0.571,
    // 0.286, 0.143. With no octaves the loop is empty and the zero sum is never divided by.
    for (std::int32_t i = 0; i < activeOctaves_; ++i) amplitudes_[i] /= sum;

    // The factors 0.001 and 1000 cancel, so the wanted step is animationSpeed x frame step. With
    // speed 1.4 and a frame step of 0.016 it is 0.0224, and a filter starting at 0 moves to
    // 0.000224 on the first call. The filter is shared, so each generator's CalcNoise moves it
    // once more.
    g_noiseTimeStep = 0.99 * g_noiseTimeStep +
                      0.01 * (static_cast<double>(animationSpeed) * 0.001 * DevirGetFrameStep() * 1000.0);
    time_ += g_noiseTimeStep;
    // For octave 0 the wrap is seamless, as its frame index is masked as well: with 8 frames,
    // times 8.3 and 0.3 both blend frames 0, 1 and 2.
    if (time_ > noiseFrames_) time_ -= noiseFrames_;

    double multiplier = 1.0;
    for (std::int32_t i = 0; i < activeOctaves_; ++i) {
        double whole = 0.0;
        // Each octave runs on its own clock, timeMultiplier times that of the octave before. With
        // time 5.25, multiplier 2 and 8 frames, octave 1 is at 10.5: fraction 0.5, k = 10, and
        // frames 2, 3 and 4 are blended.
        const double fraction = std::modf(time_ * multiplier, &whole);
        multiplier *= timeMultiplier;
        float w[3];
        FrameWeights(fraction, amplitudes_[i], w);
        const std::int64_t k = static_cast<std::int64_t>(whole);
        const float* a = NoiseFrame(static_cast<std::int32_t>(k & frameMask_));
        const float* b = NoiseFrame(static_cast<std::int32_t>((k + 1) & frameMask_));
        const float* c = NoiseFrame(static_cast<std::int32_t>((k + 2) & frameMask_));
        float* out = octaveValues_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(noiseSquared_);
        // Moves the signed noise so that zero lies at 0.5, which lets an unsigned texture format
        // carry it.
        for (std::int32_t n = 0; n < noiseSquared_; ++n)
            out[n] = 0.5f + 0.5f * (w[0] * a[n] + w[1] * b[n] + w[2] * c[n]);
    }
    // The packing pass samples the octave textures, so they must be filled before it draws.
    upload();
    RenderPackedNoise();
}

const float* software_noisemaker_c::NoiseFrame(std::int32_t f) const {
    return noise_.data() + static_cast<std::size_t>(f) * static_cast<std::size_t>(noiseSquared_);
}

const float* software_noisemaker_c::Octave(std::int32_t i) const {
    return octaveValues_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(noiseSquared_);
}

// Copies each active octave into level 0 of its texture, converted to octaveFormat_. A missing
// texture or a failed lock skips that octave only, and its texture keeps what it had. Octaves
// added after init_textures have no texture yet and are passed over.
void software_noisemaker_c::upload() {
    if (!ready_) return;
    for (std::int32_t i = 0; i < activeOctaves_; ++i) {
        IDirect3DTexture9* texture = octaves_[i].pHandle;
        if (texture == nullptr) continue;
        D3DLOCKED_RECT locked{};
        if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) continue;
        const float* values = Octave(i);
        auto* bytes = static_cast<std::uint8_t*>(locked.pBits);
        // Rows go at the locked pitch, which may be wider than a row.
        for (std::int32_t y = 0; y < noiseSize_; ++y) {
            const float* row = values + y * noiseSize_;
            std::uint8_t* dst = bytes + static_cast<std::ptrdiff_t>(y) * locked.Pitch;
            if (octaveFormat_ == D3DFMT_R32F) {
                std::memcpy(dst, row, static_cast<std::size_t>(noiseSize_) * sizeof(float));
            } else if (octaveFormat_ == D3DFMT_L16) {
                for (std::int32_t x = 0; x < noiseSize_; ++x) {
                    const std::uint16_t word = L16Word(row[x]);
                    std::memcpy(dst + 2 * x, &word, 2);
                }
            }
        }
        texture->UnlockRect(0);
    }
}

// Finds where the four corners of the grid meet the plane y = 0, and must run whenever the view's
// range changes, ahead of RenderHeightAndNormalMap, which sends all four to its shaders. The order
// is (u, v) = (0, 0), (1, 0), (0, 1), (1, 1); the first two are pushed out by 0.01.
void software_noisemaker_c::CalcCorners(const D3DXMATRIX& range) {
    corners_[0] = noise_plane_point(range, -0.01f, -0.01f);
    corners_[1] = noise_plane_point(range, 1.01f, -0.01f);
    corners_[2] = noise_plane_point(range, 0.0f, 1.0f);
    corners_[3] = noise_plane_point(range, 1.0f, 1.0f);
}

// The octave format depends on float filtering alone. The packed and map formats are chosen
// together: 16-bit integer first, then half float, then 8 bits a channel, which is taken without a
// filter test.
WaterNoiseFormats_t software_noisemaker_c::PickFormats(bool floatFilter, bool halfFilter, bool wordFilter) {
    WaterNoiseFormats_t f;
    f.octave = floatFilter ? D3DFMT_R32F : D3DFMT_L16;
    if (wordFilter) {
        f.packed = D3DFMT_G16R16;
        f.map = D3DFMT_A16B16G16R16;
        f.message = "Water texture: g16r16_filter";
    } else if (halfFilter) {
        f.packed = D3DFMT_G16R16F;
        f.map = D3DFMT_A16B16G16R16F;
        f.message = "Water texture: g16r16f_filter";
    } else {
        f.packed = D3DFMT_A8R8G8B8;
        f.map = D3DFMT_A8R8G8B8;
        f.message = "Water texture: D3DFMT_A8R8G8B8";
    }
    return f;
}

// Creates the device resources once; further calls return at once until ReleaseTextures clears
// ready_. The number of octave textures is fixed by octaveCount at this moment.
void software_noisemaker_c::init_textures() {
    if (ready_) return;
    const bool float_filter = noise_filters(D3DFMT_R32F);
    // Both formats of a pair must filter, because PickFormats uses the two-channel one for the
    // packed noise and the four-channel one for the maps.
    const bool half_filter = noise_filters(D3DFMT_G16R16F) && noise_filters(D3DFMT_A16B16G16R16F);
    const bool word_filter = noise_filters(D3DFMT_G16R16) && noise_filters(D3DFMT_A16B16G16R16);
    const WaterNoiseFormats_t formats = PickFormats(float_filter, half_filter, word_filter);
    octaveFormat_ = formats.octave;
    packedFormat_ = formats.packed;
    mapFormat_ = formats.map;
    const auto size = static_cast<std::uint32_t>(noiseSize_);
    for (std::int32_t i = 0; i < octaveCount && i < kMaxOctaves; ++i)
        noise_create(octaves_[i], size, size, 1, 0, octaveFormat_, D3DPOOL_MANAGED);
    std::fputs(formats.message, stdout);
    std::fflush(stdout);
    const auto packed = static_cast<std::uint32_t>(packedSize_);
    // The render targets live in the default pool, which Direct3D 9 requires for that usage, so
    // they must be released before a device reset.
    noise_create(packed_, packed, packed, 0, kTargetWithMips, packedFormat_, D3DPOOL_DEFAULT);
    noise_create(heightNormal_, static_cast<std::uint32_t>(quality_.mapWidth),
                 static_cast<std::uint32_t>(quality_.mapHeight), 0, kTargetWithMips, mapFormat_, D3DPOOL_DEFAULT);
    noise_create(tileHeight_, 256, 256, 1, D3DUSAGE_RENDERTARGET, mapFormat_, D3DPOOL_DEFAULT);
    noise_create(tileNormal_, 256, 256, 1, kTargetWithMips, mapFormat_, D3DPOOL_DEFAULT);
    noise_create(heightScratch_, static_cast<std::uint32_t>(quality_.mapWidth),
                 static_cast<std::uint32_t>(quality_.mapHeight), 1, D3DUSAGE_RENDERTARGET, mapFormat_,
                 D3DPOOL_DEFAULT);

    if (g_pD3DDevice != nullptr &&
        SUCCEEDED(g_pD3DDevice->CreateVertexBuffer(static_cast<UINT>(quadAndGridCount_) * 32u, D3DUSAGE_DYNAMIC,
                                                   kGridFvf, D3DPOOL_DEFAULT, &quadAndGrid_, nullptr))) {
        void* data = nullptr;
        // Only the four vertices of the quad are written here. Their order makes a strip of two
        // triangles, with positions already spanning -1 to 1.
        if (SUCCEEDED(quadAndGrid_->Lock(0, 4 * 32, &data, D3DLOCK_DISCARD)) && data != nullptr) {
            const WaterGridVertex_t quad[4] = {{{-1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.0f, 0.0f},
                                               {{-1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.0f, 1.0f},
                                               {{1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 1.0f, 0.0f},
                                               {{1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 1.0f, 1.0f}};
            std::memcpy(data, quad, sizeof quad);
            quadAndGrid_->Unlock();
        }
    }
    // Still water: x and z of the normal 0 (0.5), up 1, heights 0.5 (the
    // packed noise's two channels each 0.5 make height 0.5).
    const std::pair<IDirect3DTexture9*, D3DCOLOR> still[5] = {
        {packed_.pHandle, 0xFF808000u},      {heightNormal_.pHandle, 0x808080FFu},
        {heightScratch_.pHandle, 0x80000000u}, {tileHeight_.pHandle, 0x80808080u},
        {tileNormal_.pHandle, 0xFF8080FFu}};
    noise_start_still(still);
    if (g_pD3DDevice != nullptr) {
        // The passes pick their shaders by number, so this order is fixed: 0 and 1 for the view's
        // heights and normals, 2 and 3 for the tile's, 4 for the packing. ReleaseTextures keeps
        // the shaders, so Create also runs on pairs that already exist when the textures are
        // rebuilt.
        static constexpr WaterProgram_e kPrograms[5] = {WaterProgram_e::HeightMap, WaterProgram_e::NormalMap,
                                                        WaterProgram_e::TileHeight, WaterProgram_e::TileNormal,
                                                        WaterProgram_e::Packing};
        for (int i = 0; i < 5; ++i) shaders_[i].Create(kPrograms[i]);
    }
    // Says that the set-up has run, not that each resource exists; that is why the passes also
    // test their shaders and textures.
    ready_ = 1;
}

bool software_noisemaker_c::ShadersReady() const {
    for (const WaterShaderPair_t& pair : shaders_)
        if (!pair.Ready()) return false;
    return true;
}

// Combines the octave textures into packed_ with one full-screen quad, octave i at sampler stage
// i. Returning before RenderBeginScene when the target cannot be set keeps the begin and end calls
// paired.
void software_noisemaker_c::RenderPackedNoise() {
    if (!ready_ || quadAndGrid_ == nullptr || !shaders_[4].Ready()) return;
    noise_viewport_keep_s keep;
    noise_target_s target;
    if (!target.set(packed_.pHandle)) return;
    RenderBeginScene();
    noise_pass_states();
    for (std::uint32_t stage = 0; stage < 8; ++stage) {
        const DWORD filter = (stage == 3 || stage == 7) ? D3DTEXF_POINT : D3DTEXF_LINEAR;
        noise_sampler(stage, D3DTADDRESS_WRAP, filter, filter, D3DTEXF_NONE);
    }
    RenderSetFVF(kGridFvf);
    shaders_[4].Bind();
    IDirect3DBaseTexture9* kept = nullptr;
    // An eighth octave would replace the texture at stage 7, so the one bound there is fetched and
    // put back. GetTexture adds a reference, which is released after the restore.
    g_pD3DDevice->GetTexture(7, &kept);
    for (std::int32_t i = 0; i < activeOctaves_ && i < kMaxOctaves; ++i) RenderSetTexture(i, octaves_[i].pHandle);
    const float offset[4] = {1.5f, 0.0f, 0.0f, 0.0f};
    RenderSetPixelShaderConstantF(0, offset, 1);
    noise_quad(quadAndGrid_);
    RenderSetTexture(7, kept);
    if (kept != nullptr) kept->Release();
    // The height pass samples this texture with linear mip filtering, so the lower levels must
    // follow the new level 0.
    packed_.pHandle->GenerateMipSubLevels();
    RenderEndScene();
}

// Draws the view's maps in two passes over the grid: heights from the packed noise, then normals
// from those heights. The vertex stream, index buffer and vertex format are not set here, so the
// caller must bind the grid's own; noise_quad leaves the quad's buffer bound.
void software_noisemaker_c::RenderHeightAndNormalMap() {
    if (!ready_ || !shaders_[0].Ready() || !shaders_[1].Ready() || heightNormal_.pHandle == nullptr) return;
    // The scratch texture lets the normal pass sample the heights while it writes heightNormal_.
    IDirect3DTexture9* heights = heightScratch_.pHandle != nullptr ? heightScratch_.pHandle : heightNormal_.pHandle;
    noise_viewport_keep_s keep;
    noise_target_s target;
    if (!target.set(heights)) return;
    RenderBeginScene();
    noise_pass_states();
    for (std::uint32_t stage = 0; stage < 3; ++stage)
        noise_sampler(stage, D3DTADDRESS_WRAP, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR);
    const auto vertices = static_cast<std::uint32_t>(gridWidth_ * gridHeight_);
    // Two triangles for each cell between vertices: a 3 x 3 grid has 9 vertices, 4 cells and 8
    // triangles.
    const auto triangles = static_cast<std::uint32_t>((gridWidth_ - 1) * (gridHeight_ - 1) * 2);
    // Heights: the packed noise at two scales of the plane point.
    shaders_[0].Bind();
    const float scaleRow[4] = {scale, 0.0f, 0.0f, 0.0f};
    RenderSetVertexShaderConstantF(0, scaleRow, 1);
    RenderSetVertexShaderConstantF(1, &corners_[0].x, 4);
    RenderSetTexture(0, packed_.pHandle);
    RenderDrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0, triangles);
    if (heights == heightNormal_.pHandle) heights->GenerateMipSubLevels();

    // Normals from the height differences a texel either side.
    if (target.set(heightNormal_.pHandle)) {
        shaders_[1].Bind();
        const float mapSize[4] = {1.0f / static_cast<float>(quality_.mapWidth),
                                  1.0f / static_cast<float>(quality_.mapHeight), 2.0f * strength, 1.0f};
        // Vertex register 0 held the scale for the height shader and now takes the size of a texel
        // and the strength.
        RenderSetVertexShaderConstantF(0, mapSize, 1);
        RenderSetVertexShaderConstantF(1, &corners_[0].x, 4);
        RenderSetPixelShaderConstantF(0, mapSize, 1);
        // Height differences need the exact texels, so filtering is off; the scratch texture also
        // has just one level.
        noise_sampler(0, D3DTADDRESS_WRAP, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE);
        RenderSetTexture(0, heights);
        RenderDrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0, triangles);
        heightNormal_.pHandle->GenerateMipSubLevels();
    }
    // Unbinds the height texture, which is a render target again in the next run and must not be a
    // sampled texture at the same time.
    RenderSetTexture(0, nullptr);
    RenderEndScene();
}

// Does the same two steps for the tile with full-screen quads, so it needs the packed noise but
// neither the corners nor the grid. It sets the vertex format itself because noise_quad relies on
// it.
void software_noisemaker_c::RenderTileMaps() {
    if (!ready_ || quadAndGrid_ == nullptr || !shaders_[2].Ready() || !shaders_[3].Ready()) return;
    noise_viewport_keep_s keep;
    noise_target_s target;
    if (!target.set(tileHeight_.pHandle)) return;
    RenderBeginScene();
    RenderSetFVF(kGridFvf);
    noise_pass_states();
    for (std::uint32_t stage = 0; stage < 3; ++stage)
        noise_sampler(stage, D3DTADDRESS_WRAP, D3DTEXF_LINEAR, D3DTEXF_LINEAR,
                      stage == 2 ? D3DTEXF_LINEAR : D3DTEXF_NONE);
    shaders_[2].Bind();
    RenderSetTexture(0, packed_.pHandle);
    noise_quad(quadAndGrid_);
    if (target.set(tileNormal_.pHandle)) {
        shaders_[3].Bind();
        const float mapSize[4] = {1.0f / static_cast<float>(quality_.mapWidth),
                                  1.0f / static_cast<float>(quality_.mapHeight), strength, 1.0f};
        RenderSetPixelShaderConstantF(0, mapSize, 1);
        RenderSetTexture(0, tileHeight_.pHandle);
        noise_quad(quadAndGrid_);
        tileNormal_.pHandle->GenerateMipSubLevels();
    }
    RenderSetTexture(0, nullptr);
    RenderEndScene();
}

// Gives back the textures and the vertex buffer and clears ready_, so init_textures can build them
// again. The shaders, the noise frames and the animation time are kept, so the water carries on
// from the same point.
void software_noisemaker_c::ReleaseTextures() {
    if (!ready_) return;
    RenderReleaseTexture(&heightNormal_);
    for (std::int32_t i = 0; i < kMaxOctaves; ++i) RenderReleaseTexture(&octaves_[i]);
    RenderReleaseTexture(&packed_);
    RenderReleaseTexture(&tileHeight_);
    RenderReleaseTexture(&tileNormal_);
    RenderReleaseTexture(&heightScratch_);
    if (quadAndGrid_ != nullptr) {
        quadAndGrid_->Release();
        quadAndGrid_ = nullptr;
    }
    ready_ = 0;
}
