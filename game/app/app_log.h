// One log record of the application layer on the "QXE" channel, its text
// made of up to three parts, under the source name given (a build file path
// or a short name the player's log shows).
#pragma once

#include <cstdint>

namespace qx {

void logRecord(std::int32_t level, const char16_t* source, std::uint32_t line, const char16_t* function,
               const char16_t* text, const char16_t* tail = nullptr, const char16_t* last = nullptr);

}  // namespace qx
