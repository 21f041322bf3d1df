// Pictures of the world's OpenGL tests: a target read back as 0xRRGGBB;
// a height field drawn as plain coloured quads with depth (the tests'
// scenery and the classifying renders that tell which pixel shows what);
// reference pictures kept in golden/ beside the tests, compared (each
// channel within 2, at most 16 pixels off) or, with ULM_UPDATE_GOLDEN=1,
// written as the new reference.
#pragma once

#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_world.h"
#include "platform/d3d9/null_device.h"
#include "platform/image/png_reader.h"
#include "tests/support/golden_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace world_picture {

// Luminance of a 0xRRGGBB colour (0 to 255).
inline double Luminance(std::uint32_t c) {
    return 0.299 * ((c >> 16) & 255) + 0.587 * ((c >> 8) & 255) + 0.114 * (c & 255);
}

// Sum of the three channels' differences.
inline int ChannelDistance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) d += std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255));
    return d;
}

// Pixels of a width x height classifying render whose 3 x 3 neighbourhood is
// wholly of class c (a plain render's triangles need not split the quads as
// the tiles do).
inline std::vector<bool> Inside(const std::vector<std::uint32_t>& classes, std::uint32_t c, int width, int height) {
    std::vector<bool> out(classes.size(), false);
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 1; x + 1 < width; ++x) {
            bool all = true;
            for (int dy = -1; dy <= 1 && all; ++dy)
                for (int dx = -1; dx <= 1 && all; ++dx)
                    all = classes[static_cast<std::size_t>((y + dy) * width + x + dx)] == c;
            out[static_cast<std::size_t>(y * width + x)] = all;
        }
    return out;
}

// Every tile of the world listed in the camera record, as its visible set.
inline void ListEveryTile(DevirWorld_c* world, SceneCameraInfo_t& camera) {
    camera.tileCount = 0;
    for (std::int32_t z = 0; z < world->TilesZ(); ++z)
        for (std::int32_t x = 0; x < world->TilesX(); ++x) {
            SceneTile_c* t = world->LockTile(x, 0, z);
            world->UnlockTile(t, false);
            camera.tiles[camera.tileCount++] = t;
        }
}

// The target's texels (width x height from the top left) as 0xRRGGBB.
inline std::vector<std::uint32_t> ReadTarget(RenderTarget_c* target, int width, int height) {
    target->PrepareSurface();
    platform::IDirect3DSurface9* surface = target->GetSurface();
    platform::D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    const auto bytes = platform::d3d9null::read_back(surface);
    target->ReleaseSurface();
    std::vector<std::uint32_t> out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t v;
            std::memcpy(&v, &bytes[(static_cast<std::size_t>(y) * desc.Width + static_cast<std::size_t>(x)) * 4], 4);
            out.push_back(v & 0x00FFFFFFu);
        }
    return out;
}

// cells x cells quads of `size` units from the origin, unlit, with depth and
// no fog, over the current target: corner heights height(x, z), each quad in
// colour(x, z) (0xRRGGBB) of its middle.
template <typename H, typename C>
void DrawHeightField(const platform::D3DXMATRIX& view, const platform::D3DXMATRIX& projection, std::int32_t cells,
                     float size, H height, C colour) {
    using namespace platform;
    DrawBeginScene();
    DrawResetStates();
    DrawSetTransform(D3DTS_PROJECTION, &projection);
    DrawSetTransform(D3DTS_VIEW, &view);
    DrawSetTransform(D3DTS_WORLD, nullptr);
    DrawSetCullMode(D3DCULL_NONE);
    RenderSetRenderState(D3DRS_ZENABLE, 1);
    RenderSetRenderState(D3DRS_FOGENABLE, 0);
    DrawSetZFunc(D3DCMP_LESSEQUAL);
    DrawSetZWrite(true);
    DrawSetCombiner(0);
    for (std::int32_t z = 0; z < cells; ++z) {
        DrawBegin(D3DPT_TRIANGLELIST);
        for (std::int32_t x = 0; x < cells; ++x) {
            const float x0 = size * static_cast<float>(x), z0 = size * static_cast<float>(z);
            const float x1 = x0 + size, z1 = z0 + size;
            DrawEnsureRoom(6);
            DrawSetColor(0xFF000000u | colour(x0 + 0.5f * size, z0 + 0.5f * size));
            const float corners[6][2] = {{x0, z0}, {x1, z0}, {x0, z1}, {x1, z0}, {x1, z1}, {x0, z1}};
            for (const auto& c : corners) DrawVertex3f(c[0], height(c[0], c[1]), c[1]);
        }
        DrawEnd();
    }
    DrawEndScene();
}


// Channels within 2 of the reference kept in golden/ beside these tests; a
// few edge pixels may differ.
inline void ExpectLikeReference(const std::string& name, const std::vector<std::uint32_t>& picture,
                                std::uint32_t width, std::uint32_t height) {
    golden_picture::expect_like(golden_picture::source_path("tests/engine/qvt/world/golden/" + name), picture, width,
                                height, {2, 16});
}

}  // namespace world_picture
