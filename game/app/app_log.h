// One log record of the application layer on the "QXE" channel, its text
// made of up to two parts, naming the source the way the player's log shows
// it (a short source name rather than the build's file path).
#pragma once

#include <cstdint>

namespace qx {

void logRecord(std::int32_t level, const char16_t* source, std::uint32_t line, const char16_t* function,
               const char16_t* text, const char16_t* tail = nullptr);

}  // namespace qx
