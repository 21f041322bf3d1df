// MD5 of 1 MiB and 16 MiB through md5_c against two packaged MD5s on the
// same bytes: libmd's MD5Update/MD5Final and nettle's md5.
#include "engine/servlib/pack/md5.h"

#include <benchmark/benchmark.h>

#include <md5.h>
#include <nettle/md5.h>

#include <cstdint>
#include <vector>

namespace {

// Hashes one pseudo-random buffer per size with three MD5 implementations. The fixed seed gives
// each of them identical bytes, and the buffer is filled before the timed loop. Every iteration
// runs a whole digest, from initialization to final block, and hands its first byte to
// DoNotOptimize so the result counts as used.
std::vector<std::uint8_t> digestInput(std::int64_t size) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

void BM_Md5(benchmark::State& state) {
    const auto bytes = digestInput(state.range(0));
    servlib::md5_c md5;
    for (auto _ : state) {
        // The same object serves all iterations, so it has to return to the initial state before
        // new input; the baselines get this from a fresh context.
        md5.reset();
        md5.update(bytes.data(), bytes.size());
        md5.finish();
        benchmark::DoNotOptimize(md5.digest()[0]);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(1 << 20)->Arg(16 << 20);

void BM_Md5LibmdBaseline(benchmark::State& state) {
    const auto bytes = digestInput(state.range(0));
    for (auto _ : state) {
        MD5_CTX ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, bytes.data(), bytes.size());
        std::uint8_t digest[MD5_DIGEST_LENGTH];
        MD5Final(digest, &ctx);
        benchmark::DoNotOptimize(digest[0]);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Md5LibmdBaseline)->Arg(1 << 20)->Arg(16 << 20);

void BM_Md5NettleBaseline(benchmark::State& state) {
    const auto bytes = digestInput(state.range(0));
    for (auto _ : state) {
        md5_ctx ctx;
        nettle_md5_init(&ctx);
        // nettle takes the length before the data pointer, the reverse of the libmd call.
        nettle_md5_update(&ctx, bytes.size(), bytes.data());
        std::uint8_t digest[MD5_DIGEST_SIZE];
        nettle_md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
        benchmark::DoNotOptimize(digest[0]);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Md5NettleBaseline)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
