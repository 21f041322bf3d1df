// A synchronous load of one 256 x 256 nine-level DXT1 tile texture from a
// texture pack (entries read, texture made, levels locked and filled) on
// the null device, against a bare memcpy of the same level bytes.
#include "game/location/texture_pack.h"
#include "game/location/texture_stream.h"

#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/render/texture_quality.h"
#include "tools/texpack/texpack_tool.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One DXT1-sized chain of levels, built afresh by each benchmark, feeds both sides of the
// comparison. The load side writes it to a pack file in /tmp, points a stream_manager_c at that
// file, then creates and deletes the texture by key once per iteration. The copy side walks the
// levels and lays their blocks end to end in one buffer. Writing the pack and opening it stay
// outside the timed loop.
texpack::texture_s texture_stream_bench_texture() {
    texpack::texture_s t;
    t.key = qxe::TexPackTileKey(2, 3);
    // The loop has no condition of its own; the break after side 1 ends it, giving 256, 128, 64
    // and so on to 1, nine levels.
    for (std::uint32_t s = 256;; s /= 2) {
        texpack::level_s l;
        l.width = l.height = s;
        l.blocks.assign(texpack::level_bytes(s, s), static_cast<std::uint8_t>(s));
        t.levels.push_back(std::move(l));
        if (s == 1) break;
    }
    return t;
}

void BM_SynchronousTileLoad(benchmark::State& state) {
    render_bench::BenchDevice device;
    if (!device.ok) {
        state.SkipWithError("no render device");
        return;
    }
    RenderSetTextureQuality(1, 0);
    // The process id keeps two runs at the same time from writing the same file.
    const std::string path = "/tmp/texture_stream_bench_" + std::to_string(::getpid()) + ".stream";
    std::string error;
    const texpack::texture_s texture = texture_stream_bench_texture();
    if (!texpack::write(path, {texture}, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    {
        // The inner scope destroys the manager before the pack file is removed below.
        stream_manager_c manager(nullptr);
        // Widening char by char is enough because the path is plain ASCII.
        const std::u16string wide(path.begin(), path.end());
        manager.setTextureStream(wide.c_str());
        for (auto _ : state) {
            qxe::StreamTexture* t = manager.create_texture(texture.key);
            benchmark::DoNotOptimize(t->current());
            delete t;
        }
    }
    std::remove(path.c_str());
    platform::d3d9null::call_log().clear();
}
BENCHMARK(BM_SynchronousTileLoad);

void BM_MemcpyOfTheTileBytes(benchmark::State& state) {
    const texpack::texture_s texture = texture_stream_bench_texture();
    // DXT1 takes 8 bytes per 4 x 4 block, so the nine levels come to 32768 + 8192 + 2048 + 512 +
    // 128 + 32 + 8 + 8 + 8 = 43704 bytes, which fit in these 65536.
    std::vector<std::uint8_t> to(256 * 256);
    for (auto _ : state) {
        std::size_t at = 0;
        for (const texpack::level_s& l : texture.levels) {
            std::memcpy(to.data() + at, l.blocks.data(), l.blocks.size());
            at += l.blocks.size();
        }
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_MemcpyOfTheTileBytes);

}  // namespace
