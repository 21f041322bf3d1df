// The water pass of a view, after the landscape and the scene objects: the
// open-water surface when the location forces it, then the water over every
// visible tile that has a water kind in up to two passes (refraction: the
// frame copied through a bump-displaced look-up; surface: reflection from
// the cube map, Fresnel, depth colour and fog, blended), three layers of
// shore foam, and now and then a swash effect on the shore. Also the flat
// water plane the frame draws instead when it asks for simple water.
#pragma once

#include <cstdint>
#include <vector>

class RenderTarget_c;
class SceneWater_c;
struct SceneCameraInfo_t;
struct WaterParams_t;
struct WaterTextures_t;
class grid_surface_c;

// One tile the pass draws: its origin (column and row x 16), the level of
// detail of its land object and its tile number.
struct WaterDrawRecord_t {
    float x;
    float z;
    std::int32_t levelOfDetail;
    std::int32_t tile;
};

namespace qxe {

class Water {
public:
    // False when it stopped before the foam: null camera or no world
    // (logged "invalid params"), the surface being rebuilt, refraction
    // without its frame copy, no cube or fallback target, or no tile to
    // draw; also when the foam is not drawn.
    bool draw(SceneCameraInfo_t* camera, RenderTarget_c* target, RenderTarget_c* depth);

    Water* implementation = this;
    std::vector<WaterDrawRecord_t> drawList;
    SceneCameraInfo_t* camera = nullptr;
};

}  // namespace qxe

// The pass on the one instance; the world frame's entry.
void WaterDraw(SceneCameraInfo_t* camera, RenderTarget_c* target, RenderTarget_c* depth);
// The simple water: one plane at the level over the whole world in
// (5, 5, 193), opaque, when the cube texture and the fallback target exist.
void WaterDrawFlatPlane(SceneCameraInfo_t* camera);
// The two bump-coordinate rows of a block: r = fTextureRot, (sx, sy) =
// vTextureScale (/ 128 with fine): (sx cos r, 0, sx sin r, 0) and
// (-sy sin r, 0, sy cos r, 0).
void WaterTexTransform(const WaterParams_t& block, float row1[4], float row2[4], bool fine);

// The open water's two skies for the hour: with both environment maps the
// day-phase keys around it choose night (env 0) and day (env 1) and the
// blend; otherwise both skies are the cube.
void WaterChooseSkies(const WaterTextures_t& textures, grid_surface_c* surface);

// The application's start and end of the pass: room for 128 records; the
// records freed and the water scene object given back.
void WaterAppInit();
void WaterAppShutdown();
qxe::Water& WaterPass();
// The water scene object the pass made (null before its first draw).
SceneWater_c* WaterSceneObject();
// The water clock (grows by fWaterSpeed2 x the frame step each call) and
// the next swash time (0 until scheduled).
float WaterClock();
double WaterNextSwash();
void WaterResetClock();

// What each tile draw of the pass set, kept while the log is on (tests and
// tools): the pass (0 refraction, 1 surface, 2 + layer for foam), the
// built-in vertex and pixel shader slots (-1 none), the tile, and the vertex
// constants c0..c32 and pixel constants c0..c9 handed over for it.
struct WaterDrawLogEntry_t {
    std::int32_t pass;
    std::int32_t vertexShader;
    std::int32_t pixelShader;
    std::int32_t tile;
    float vc[33][4];
    float pc[10][4];
};
void WaterDrawLogEnable(bool on);
const std::vector<WaterDrawLogEntry_t>& WaterDrawLog();
void WaterDrawLogClear();
