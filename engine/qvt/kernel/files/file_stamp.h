// The registry's change stamp, for code that keeps what it derived from the
// registered files and must know when to derive it again.
#pragma once

#include <cstdint>

// A number that changes whenever a file is registered, removed or replaced,
// or a tracked file's content is reported changed: what was derived from
// the registry's files at one stamp still holds while the stamp is the same.
std::uint64_t FileRegistryStamp();
