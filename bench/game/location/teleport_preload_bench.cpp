// The texture load before a teleport on a 16 x 16 tile map (64 x 64 DXT1
// tile textures from a pack, null device): the tiles within 32 units of the
// destination marked and loaded (reload_textures with marked_only) against
// every tile loaded. The map's making and activation are outside the timing.
#include "game/core/module_core.h"
#include "game/location/engine_world.h"
#include "game/location/game_location.h"
#include "game/location/game_render_classes.h"
#include "game/location/landscape.h"
#include "game/location/location_map.h"
#include "game/location/texture_pack.h"
#include "game/location/texture_stream.h"

#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/render/texture_quality.h"
#include "tools/texpack/texpack_tool.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kPreloadTiles = 16;

texpack::texture_s teleport_bench_texture(std::uint32_t key) {
    texpack::texture_s t;
    t.key = key;
    for (std::uint32_t s = 64;; s /= 2) {
        texpack::level_s l;
        l.width = l.height = s;
        l.blocks.assign(texpack::level_bytes(s, s), static_cast<std::uint8_t>(key + s));
        t.levels.push_back(std::move(l));
        if (s == 1) break;
    }
    return t;
}

void teleport_preload(benchmark::State& state, bool marked_only) {
    render_bench::BenchDevice device;
    if (!device.ok) {
        state.SkipWithError("no render device");
        return;
    }
    ModuleCore_c* core = ModuleCore_c::Instance();
    game_scene_classes_register(*core);
    const std::string path = "/tmp/teleport_preload_bench_" + std::to_string(::getpid()) + ".stream";
    std::vector<texpack::texture_s> textures;
    for (std::int32_t column = 0; column < kPreloadTiles; ++column)
        for (std::int32_t row = 0; row < kPreloadTiles; ++row)
            textures.push_back(teleport_bench_texture(qxe::TexPackTileKey(column, row)));
    std::string error;
    if (!texpack::write(path, textures, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Each round starts from a map whose tiles stand at the coarse level 2
    // (made outside the timing) and loads them at level 0.
    const std::u16string wide(path.begin(), path.end());
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<game_location_map_c>(nullptr);
        map->name = "preload";
        map->flags |= LOCATION_NO_STREAMING;
        map->landscape().resize(kPreloadTiles, kPreloadTiles);
        map->landscape().stream_manager()->setTextureStream(wide.c_str());
        RenderSetTextureQuality(1, 2);
        map->activate(0);
        map->landscape().flag_tiles_in_radius(128.0f, 128.0f, 32.0f);
        RenderSetTextureQuality(1, 0);
        state.ResumeTiming();
        map->landscape().reload_textures(marked_only);
        state.PauseTiming();
        map->deactivate();
        map.reset();
        state.ResumeTiming();
    }
    DevirWorld_c::SetCurrent(nullptr);
    game_scene_classes_unregister();
    ModuleCore_c::Destroy();
    std::remove(path.c_str());
    platform::d3d9null::call_log().clear();
}

void BM_TeleportPreloadMarkedTiles(benchmark::State& state) { teleport_preload(state, true); }
BENCHMARK(BM_TeleportPreloadMarkedTiles)->Unit(benchmark::kMicrosecond);

void BM_TeleportPreloadEveryTile(benchmark::State& state) { teleport_preload(state, false); }
BENCHMARK(BM_TeleportPreloadEveryTile)->Unit(benchmark::kMicrosecond);

}  // namespace
