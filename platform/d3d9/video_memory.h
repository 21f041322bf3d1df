// The video controllers' memory as the system's management service reports
// it ("AdapterRAM" of every video controller). There is no such service on
// this platform: the answer is configured (by the platform set-up or a test).
#pragma once

#include "platform/win/win_types.h"

#include <cstdint>
#include <vector>

namespace platform {

// The query's result and the AdapterRAM value of each controller found.
HRESULT QueryVideoControllerMemory(std::vector<std::uint64_t>* adapterRam);
// What the query answers from now on.
void SetVideoControllerMemory(HRESULT result, const std::vector<std::uint64_t>& adapterRam);

}  // namespace platform
