/*
 * Holds the one current water and what is derived from it in a single state object built on first
 * use. WaterInit makes the device objects. WaterSetParams compares a new block with the current
 * one, reloads and rebuilds what differs, and empties the kind tables, so WaterAddKind and then
 * WaterSetTileKind have to run after it. Reading through WaterSerialize ends in WaterSetParams
 * too, and the draw pass picks everything up through the getters. WaterShutdown releases the
 * objects and resets the block, so that names and texture slots agree again at the next start.
 */
#include "engine/qvt/world/water.h"

#include <cmath>
#include <cstring>

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/water_heights.h"
#include "engine/qvt/world/water_object.h"
#include "engine/qvt/world/water_shore.h"

using namespace platform;

namespace {

// The struct has no destructor and copies its raw pointers: the copy WaterAddKind pushes shares
// them with its local one. The textures are given back by water_drop_kinds alone, so removing a
// kind in another way would leak them.
struct water_kind_s {
    WaterParams_t params;
    RenderTextureObject_c* textures[3] = {};  // cube, bump, bump2
};

struct water_state_s {
    WaterParams_t current;
    std::vector<water_kind_s> kinds;
    // One entry per tile, indexed by row x tiles in x + column; -1 stands for no kind. The entries
    // index kinds, so the two tables are emptied together.
    std::vector<std::int32_t> tile_kinds;
    std::string extra_texture;
    WaterTextures_t textures;
    RenderTarget_c* fallback = nullptr;
    RenderVertexBuffer_c* quad = nullptr;
    RenderFormatDeclaration_c* declaration = nullptr;
    std::vector<std::int32_t> shore_starts;
    std::vector<std::int32_t> shore_counts;
    WaterBuildHooks_t hooks;
    bool forced_surface = false;
    bool changed = false;
    bool scene_drawn = false;
    std::int32_t quality = 2;
};

// A function-local static is built at the first call, so other modules can reach it in any order
// of start.
water_state_s& water_state() {
    static water_state_s state;
    return state;
}

// Answers 0 without a world or when either side is not positive. The sides are widened before the
// product, so it is not formed in 32-bit int: 64 x 48 tiles give 3072.
std::size_t water_world_tiles() {
    const DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr || world->TilesX() <= 0 || world->TilesZ() <= 0) return 0;
    return static_cast<std::size_t>(world->TilesX()) * static_cast<std::size_t>(world->TilesZ());
}

// The growth the water's tables share: 1024 entries first, then doubling.
template <typename T>
void water_grow_for_one_more(std::vector<T>& v) {
    if (v.size() < v.capacity()) return;
    // Reached only when the vector is full: a table full at 1024 entries asks for 2048. Reserving
    // here keeps the following push_back from choosing its own growth.
    std::size_t capacity = v.capacity() == 0 ? 1024 : v.capacity() * 2;
    while (capacity <= v.size()) capacity *= 2;
    v.reserve(capacity);
}

// Nulls the caller's own pointer, so a later null test sees an empty slot and a second drop does
// not release twice. Callers hand in slots that may be null already.
template <typename T>
void water_drop(T*& object) {
    RenderReleaseObject(object);
    object = nullptr;
}

// Managed pool textures keep a system memory copy, so Direct3D restores them after a device reset
// without a reload here.
RenderTextureObject_c* water_load(const char* name) { return RenderLoadTexture(name, D3DPOOL_MANAGED); }

// Changes ASCII letters only and stops at the terminator or the array's end: "Sea.DDS" becomes
// "sea.dds". Lowering both sides first lets a plain strcmp ignore case.
void water_lower(char (&name)[256]) {
    for (char& c : name) {
        if (c == '\0') break;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// Releases the textures before clearing, because the vector would only forget the pointers. Every
// kind index handed out before is void afterwards, so callers also clear tile_kinds.
void water_drop_kinds(water_state_s& s) {
    for (water_kind_s& k : s.kinds)
        for (RenderTextureObject_c*& t : k.textures) water_drop(t);
    s.kinds.clear();
    s.kinds.shrink_to_fit();
}

// With a hook set, both arrays are first made one zero per world tile, so the hook can write by
// tile number and a tile it leaves alone counts no waves. Without one, WaterBuildShoreWaves does
// the whole job and nothing is sized here.
void water_build_shore_waves(water_state_s& s, float level) {
    if (s.hooks.buildShoreWaves == nullptr) {
        WaterBuildShoreWaves(level);
        return;
    }
    const std::size_t tiles = water_world_tiles();
    s.shore_starts.assign(tiles, 0);
    s.shore_counts.assign(tiles, 0);
    s.hooks.buildShoreWaves(level);
}

// Stream 0 the terrain vertex, stream 1 the water stream vertex.
const D3DVERTEXELEMENT9 kWaterDeclaration[] = {
    {0, 0, D3DDECLTYPE_SHORT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 8, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 1},
    {1, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    {1, 4, D3DDECLTYPE_SHORT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};

struct water_quad_vertex_s {
    float x, y, z, u, v;
};
// The size is the stride given to RenderCreateVertexBuffer and has to match D3DFVF_XYZ |
// D3DFVF_TEX1: 12 bytes of position and 8 of texture coordinates.
static_assert(sizeof(water_quad_vertex_s) == 20);

// Texture coordinates are moved by 1/1024 so texels are sampled at their
// centres on the 512-texel maps.
constexpr float kQuadShift = 1.0f / 1024.0f;
// The corners are in clip space and in the zigzag order of a triangle strip. Half a texel of a 512
// map is 0.5 / 512 = 1/1024, the shift added to each coordinate; v grows upwards, from the shift
// at y = -1 to 1 plus the shift at y = 1.
const water_quad_vertex_s kWaterQuad[4] = {
    {-1.0f, 1.0f, 0.5f, kQuadShift, 1.0f + kQuadShift},
    {1.0f, 1.0f, 0.5f, 1.0f + kQuadShift, 1.0f + kQuadShift},
    {-1.0f, -1.0f, 0.5f, kQuadShift, kQuadShift},
    {1.0f, -1.0f, 0.5f, 1.0f + kQuadShift, kQuadShift},
};

}  // namespace

SceneObjectClass_Water_c::SceneObjectClass_Water_c(std::int32_t index, ObjectClassRegistrator_c* registry)
    : SceneSpotlitClass_c("water", index, registry) {
    flags_ = 2;
}

// At most 255 characters of text are looked at: a text of 300 keeps its first 255, with the
// terminator in the last byte. Bytes behind the terminator keep their old content, and text must
// not overlap field.
void WaterCopyName(char (&field)[256], const char* text) {
    if (text == nullptr) text = "";
    const std::size_t n = strnlen(text, sizeof field - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// These values also matter when loading: WaterSerialize reads into a fresh block, so the fields
// its format lacks, such as sMapBump2, the two environment maps and vWaterDir2, keep what is set
// here. A zero fSwashInterim turns the swash off in the draw pass.
WaterParams_t::WaterParams_t()
    : fWaterLevel(0.0f),
      fTextureRot(0.0f),
      sMapFoam{},
      sMapCube{},
      sMapBump{},
      sMapBump2{},
      sEnvMap_0{},
      sEnvMap_1{},
      vTextureScale{1.0f, 1.0f},
      vBumpScale{0.2f, 0.2f},
      vTextureSpeed{0.0f, 0.0f},
      fBumpScale(0.1f),
      vWaterDir{0.0f, 1.0f},
      vWaterDir2{0.0f, 1.0f},
      fRefrScale(0.1f),
      fFresnelBias(0.8f),
      fFresnelScale(1.0f),
      fDepthAlpha(1.0f),
      fFresnelAlpha(1.0f),
      fDepthScale(0.5f),
      vTint{0.05f, 0.1f, 0.1f, 0.5f},
      fWaterSpeed(0.0f),
      fWaterSpeed2(0.0f),
      fFoamBias(0.1f),
      fFoamMargin(0.2f),
      fFoamThresh(0.2f),
      fFoamOpacity(0.5f),
      fFoamVScale(3.0f),
      fFoamWidth{2.5f, 1.75f, 1.0f},
      fFoamJitter{1.3f, 1.3f, 1.3f},
      fFoamVSpeed{0.4f, 0.15f, 0.3f},
      fSwashInterim(0.0),
      fSwashInterim_Deviation(0.0f),
      sSwashEffect{},
      bRefraction(1) {}

const WaterParams_t* WaterGetParams() { return &water_state().current; }

float WaterGetLevel() { return water_state().current.fWaterLevel; }

// The moved level is the one the next WaterSetParams compares with; the changed flag is not
// touched here.
void WaterSetLevel(float level) { water_state().current.fWaterLevel = level; }

void WaterInit() {
    water_state_s& s = water_state();
    if (s.textures.fresnel == nullptr) s.textures.fresnel = water_load("fresnel_water_linear.dds");
    WaterCreateSurface();
    water_drop_kinds(s);
    // Until WaterSetParams fills this table again, WaterSetTileKind refuses every tile.
    s.tile_kinds.clear();
    s.tile_kinds.shrink_to_fit();
    WaterClearTileHeightRanges();
    // The null tests let a second call keep the device objects it finds instead of making them
    // twice.
    if (s.quad == nullptr) {
        s.quad = RenderCreateVertexBuffer(4, sizeof(water_quad_vertex_s), D3DFVF_XYZ | D3DFVF_TEX1, false, false);
        if (void* data = s.quad->Lock(0, 4, 0)) {
            std::memcpy(data, kWaterQuad, sizeof kWaterQuad);
            s.quad->Unlock();
        }
    }
    if (s.fallback == nullptr) s.fallback = RenderCreateTarget(512, 512, D3DFMT_X8R8G8B8, false, false);
    water_build_shore_waves(s, s.current.fWaterLevel);
    if (s.declaration == nullptr) s.declaration = new RenderFormatDeclaration_c(kWaterDeclaration);
    if (s.hooks.buildSkirtBuffers != nullptr)
        s.hooks.buildSkirtBuffers(50, 50);
    else
        WaterBuildSkirtBuffers(50, 50);
    ObjectClassRegistrator_c& registry = SceneClassRegistry();
    // The class enters itself in the registry, which owns it from then on.
    new SceneObjectClass_Water_c(registry.NextClassIndex(), &registry);
}

// The build hooks, the quality and the scene-drawn flag are not reset and carry over to the next
// WaterInit.
void WaterShutdown() {
    water_state_s& s = water_state();
    water_drop(s.textures.fresnel);
    WaterReleaseSurface();
    water_drop(s.textures.extra);
    s.extra_texture.clear();
    WaterReleaseSkirtBuffers();
    water_drop_kinds(s);
    s.tile_kinds.clear();
    s.tile_kinds.shrink_to_fit();
    s.shore_starts.clear();
    s.shore_starts.shrink_to_fit();
    s.shore_counts.clear();
    s.shore_counts.shrink_to_fit();
    WaterReleaseShoreWaves();
    for (RenderTextureObject_c*& t : s.textures.foam) water_drop(t);
    water_drop(s.textures.cube);
    water_drop(s.textures.bump);
    water_drop(s.textures.bump2);
    water_drop(s.textures.env0);
    water_drop(s.textures.env1);
    water_drop(s.quad);
    water_drop(s.fallback);
    WaterReleaseHeights();
    // The declaration was made with plain new, so it is deleted and not released like the render
    // objects.
    delete s.declaration;
    s.declaration = nullptr;
    // Resetting the names along with the texture slots is needed: WaterSetParams skips a map whose
    // name did not change, so an old name left here would keep its slot empty after a restart.
    s.current = WaterParams_t();
    s.forced_surface = false;
    s.changed = false;
}

// The order matters: all comparisons need the old block, so the copy comes after them and the
// shore build last. p may be the current block itself; then no value differs, and only missing
// foam textures or a forced rebuild cause work.
void WaterSetParams(WaterParams_t* p, bool forceRebuild, bool dropHeights) {
    if (p == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"WaterSetParams", "no parameter block");
        return;
    }
    water_state_s& s = water_state();
    WaterParams_t& c = s.current;
    water_drop_kinds(s);
    s.tile_kinds.clear();
    const std::size_t tiles = water_world_tiles();
    for (std::size_t i = 0; i < tiles; ++i) {
        water_grow_for_one_more(s.tile_kinds);
        s.tile_kinds.push_back(-1);
    }
    if (dropHeights) WaterSetSurfaceHeights(nullptr);
    WaterSetFlowCoordinates(nullptr);

    for (int i = 0; i < 3; ++i) {
        water_lower(p->sMapFoam[i]);
        water_lower(c.sMapFoam[i]);
        const bool differ = std::strcmp(p->sMapFoam[i], c.sMapFoam[i]) != 0;
        // A foam texture that failed to load is tried again with the same name.
        if (differ || (s.textures.foam[i] == nullptr && p->sMapFoam[i][0] != '\0')) {
            water_drop(s.textures.foam[i]);
            s.textures.foam[i] = water_load(p->sMapFoam[i]);
        }
    }
    // The members are references into both blocks and the texture table, so the loop below works
    // on the real names and slots.
    struct named_slot_s {
        char (&next)[256];
        char (&now)[256];
        RenderTextureObject_c*& slot;
    };
    const named_slot_s named[] = {{p->sMapCube, c.sMapCube, s.textures.cube},
                                  {p->sEnvMap_0, c.sEnvMap_0, s.textures.env0},
                                  {p->sEnvMap_1, c.sEnvMap_1, s.textures.env1},
                                  {p->sMapBump, c.sMapBump, s.textures.bump},
                                  {p->sMapBump2, c.sMapBump2, s.textures.bump2}};
    for (const named_slot_s& n : named) {
        water_lower(n.next);
        water_lower(n.now);
        if (std::strcmp(n.next, n.now) == 0) continue;
        water_drop(n.slot);
        n.slot = water_load(n.next);
    }

    // Values are compared exactly, except the texture speeds, where a change under 0.00001 is
    // ignored: from 0.1 to 0.100001 causes no rebuild.
    bool rebuild = forceRebuild || p->fWaterLevel != c.fWaterLevel || p->fFoamVScale != c.fFoamVScale ||
                   p->fFoamThresh != c.fFoamThresh || p->fFoamOpacity != c.fFoamOpacity ||
                   p->fFoamBias != c.fFoamBias || p->fFoamMargin != c.fFoamMargin;
    for (int i = 0; i < 2; ++i)
        if (std::fabs(p->vTextureSpeed[i] - c.vTextureSpeed[i]) >= 1e-5f) rebuild = true;
    // The arrays were sized for an earlier world: with 64 entries and 100 tiles now, a rebuild is
    // due even when no value changed.
    if (s.shore_starts.size() < tiles || s.shore_counts.size() < tiles) rebuild = true;
    for (int i = 0; i < 3; ++i)
        if (p->fFoamWidth[i] != c.fFoamWidth[i] || p->fFoamJitter[i] != c.fFoamJitter[i]) rebuild = true;

    // Taken before the copy, while the old level is still known, and after the cube map was
    // reloaded. The flag is assigned, not added to, so it describes the latest call.
    s.changed = p->fWaterLevel != c.fWaterLevel && s.textures.cube != nullptr && s.fallback != nullptr;
    if (p != &c) c = *p;
    if (rebuild) water_build_shore_waves(s, c.fWaterLevel);
}

// The kind holds its own texture references, apart from those of the current block. A null p gives
// -1, which WaterSetTileKind accepts as no kind. Appending can move the table, so pointers from
// WaterGetKind do not outlive this call.
std::int32_t WaterAddKind(const WaterParams_t* p) {
    if (p == nullptr) return -1;
    water_state_s& s = water_state();
    water_kind_s kind;
    kind.params = *p;
    kind.textures[0] = water_load(p->sMapCube);
    kind.textures[1] = water_load(p->sMapBump);
    kind.textures[2] = water_load(p->sMapBump2);
    water_grow_for_one_more(s.kinds);
    s.kinds.push_back(kind);
    return static_cast<std::int32_t>(s.kinds.size()) - 1;
}

void WaterSetTileKind(std::int32_t tile, std::int32_t kind) {
    water_state_s& s = water_state();
    // The per-tile table follows the world only at WaterSetParams, so a
    // resized world can hand in tiles the table does not hold.
    if (tile < 0 || static_cast<std::size_t>(tile) >= s.tile_kinds.size()) {
        QXE_LOG(zv::LOG_ERROR, u"WaterSetTileKind", "tile %i outside the %u water tiles", tile,
                static_cast<unsigned>(s.tile_kinds.size()));
        return;
    }
    // With 3 kinds the accepted values are -1 to 2; -1 takes a tile's kind away.
    if (kind < -1 || kind >= static_cast<std::int32_t>(s.kinds.size())) {
        QXE_LOG(zv::LOG_ERROR, u"WaterSetTileKind", "water kind %i outside the %u kinds", kind,
                static_cast<unsigned>(s.kinds.size()));
        return;
    }
    s.tile_kinds[static_cast<std::size_t>(tile)] = kind;
}

void WaterSetExtraTexture(const char* name) {
    water_state_s& s = water_state();
    water_drop(s.textures.extra);
    s.extra_texture = name != nullptr ? name : "";
    if (!s.extra_texture.empty()) s.textures.extra = water_load(s.extra_texture.c_str());
}

void WaterSetFlag(bool on) { water_state().forced_surface = on; }

void WaterSetSceneDrawn(bool drawn) { water_state().scene_drawn = drawn; }
bool WaterGetSceneDrawn() { return water_state().scene_drawn; }

bool WaterIsReady() {
    const water_state_s& s = water_state();
    return s.textures.cube != nullptr && s.fallback != nullptr;
}

// Only a running water (one WaterInit built and WaterShutdown has not yet
// dropped) is rebuilt: a surface made while the water is stopped, as the
// options' first start does where no world module runs, would be dropped by
// nothing but the program's exit, after the device is gone. The level waits
// for the next WaterInit.
void WaterSetQuality(std::int32_t level) {
    water_state().quality = (level == 1 || level == 2) ? level : 1;
    if (WaterSurfaceHolder() == nullptr) return;
    WaterCreateSurface();
}

std::int32_t WaterGetQuality() { return water_state().quality; }

bool WaterIsChanged() { return water_state().changed; }
void WaterClearChanged() { water_state().changed = false; }

// The order and sizes of the calls below are the file format, 1669 bytes in all; moving, adding or
// resizing one makes existing data unreadable.
void WaterSerialize(Serializeable_c& archive) {
    const bool reading = archive.IsReading();
    WaterParams_t block;
    // Reading fills a local block, so data that is cut short leaves the current water untouched;
    // writing takes the current block directly.
    WaterParams_t& b = reading ? block : water_state().current;
    archive.Label("Water");
    bool ok = true;
    // The archive is called before ok is tested, so every field is still tried after a failure,
    // and one failure keeps ok false to the end.
    auto raw = [&](void* data, std::uint32_t bytes) { ok = archive.Serialize(data, bytes) && ok; };
    raw(&b.fWaterLevel, 4);
    raw(b.sMapCube, 256);
    raw(b.vTextureScale, 8);
    raw(b.vTextureSpeed, 8);
    raw(&b.fBumpScale, 4);
    raw(&b.fRefrScale, 4);
    raw(&b.fFresnelBias, 4);
    raw(&b.fFresnelScale, 4);
    raw(&b.fDepthAlpha, 4);
    raw(&b.fFresnelAlpha, 4);
    raw(&b.fDepthScale, 4);
    raw(b.vTint, 16);
    raw(&b.bRefraction, 1);
    raw(&b.fFoamBias, 4);
    raw(&b.fFoamMargin, 4);
    raw(&b.fFoamThresh, 4);
    raw(&b.fFoamOpacity, 4);
    raw(&b.fFoamVScale, 4);
    for (int i = 0; i < 3; ++i) {
        raw(b.sMapFoam[i], 256);
        raw(&b.fFoamWidth[i], 4);
        raw(&b.fFoamJitter[i], 4);
        raw(&b.fFoamVSpeed[i], 4);
    }
    raw(b.sSwashEffect, 256);
    raw(&b.fSwashInterim, 8);
    raw(&b.fSwashInterim_Deviation, 4);
    raw(b.sMapBump, 256);
    if (!reading) return;
    if (!ok || archive.HasError()) {
        QXE_LOG(zv::LOG_ERROR, u"WaterSerialize", "%s: the \"Water\" block is cut short", archive.GetName());
        return;
    }
    // Texts from a file are not trusted to be terminated.
    for (auto& name : b.sMapFoam) name[255] = '\0';
    b.sMapCube[255] = '\0';
    b.sSwashEffect[255] = '\0';
    b.sMapBump[255] = '\0';
    WaterSetParams(&b, false, true);
}

WaterBuildHooks_t& WaterGetBuildHooks() { return water_state().hooks; }
std::vector<std::int32_t>& WaterShoreWaveStarts() { return water_state().shore_starts; }
std::vector<std::int32_t>& WaterShoreWaveCounts() { return water_state().shore_counts; }

const WaterTextures_t& WaterGetTextures() { return water_state().textures; }
RenderTarget_c* WaterFallbackTarget() { return water_state().fallback; }
RenderVertexBuffer_c* WaterQuadBuffer() { return water_state().quad; }
RenderFormatDeclaration_c* WaterVertexDeclaration() { return water_state().declaration; }

std::int32_t WaterKindCount() { return static_cast<std::int32_t>(water_state().kinds.size()); }

namespace {

// Turns an index outside the table, -1 included, into null, so the getters below need no range
// test of their own.
const water_kind_s* water_kind(std::int32_t kind) {
    const water_state_s& s = water_state();
    if (kind < 0 || static_cast<std::size_t>(kind) >= s.kinds.size()) return nullptr;
    return &s.kinds[static_cast<std::size_t>(kind)];
}

}  // namespace

const WaterParams_t* WaterGetKind(std::int32_t kind) {
    const water_kind_s* k = water_kind(kind);
    return k != nullptr ? &k->params : nullptr;
}

// The three entries of a held kind can be null one by one, where a texture did not load.
RenderTextureObject_c* const* WaterGetKindTextures(std::int32_t kind) {
    const water_kind_s* k = water_kind(kind);
    return k != nullptr ? k->textures : nullptr;
}

const std::vector<std::int32_t>& WaterTileKinds() { return water_state().tile_kinds; }

const std::string& WaterExtraTexture() { return water_state().extra_texture; }

bool WaterGetFlag() { return water_state().forced_surface; }

