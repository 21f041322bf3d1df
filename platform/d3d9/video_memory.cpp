/*
 * Answers queries from two globals, at first S_OK and one 256 MiB controller; a failed result
 * leaves the caller's list as it was.
 */
#include "platform/d3d9/video_memory.h"

namespace platform {

namespace {
HRESULT g_result = S_OK;
std::vector<std::uint64_t> g_ram{256ull << 20};
}  // namespace

HRESULT QueryVideoControllerMemory(std::vector<std::uint64_t>* adapterRam) {
    if (adapterRam && SUCCEEDED(g_result)) *adapterRam = g_ram;
    return g_result;
}

void SetVideoControllerMemory(HRESULT result, const std::vector<std::uint64_t>& adapterRam) {
    g_result = result;
    g_ram = adapterRam;
}

}  // namespace platform
