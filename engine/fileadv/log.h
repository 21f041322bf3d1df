// The readers' one path into the engine log: every message of this module goes
// to the channel "FILEADV" (unless another is given) with its source file,
// line and function.
#pragma once

#include <cstdint>

#include "engine/zv/log.h"

namespace fileadv {

inline constexpr const char16_t* kLogChannel = u"FILEADV";

// Emits one record when the level passes on the channel (null: no channel).
void logMessage(std::int32_t level, const char16_t* file, std::uint32_t line, const char16_t* function,
                const char16_t* text, const char16_t* channel = kLogChannel);

}  // namespace fileadv
