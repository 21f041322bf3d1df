/*
 * Drops a message the engine log would not show on its channel and level, and forwards the rest.
 */
#include "engine/fileadv/log.h"

namespace fileadv {

void logMessage(std::int32_t level, const char16_t* file, std::uint32_t line, const char16_t* function,
                const char16_t* text, const char16_t* channel) {
    if (!zv::isLogEnabled(level, channel)) return;
    zv::emitLogRecord(file, line, function, text, channel, level);
}

}  // namespace fileadv
