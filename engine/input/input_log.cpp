/*
 * Widens the function name and writes the text to the log; the two public functions differ only in
 * level.
 */
#include "engine/input/input_log.h"

#include "engine/zv/log.h"

namespace input {

namespace {

void logAt(std::int32_t level, const char* function, const std::string& text) {
    char16_t name[128];
    std::size_t n = 0;
    // Cuts names after 127 characters; the unsigned cast keeps high bytes from being
    // sign-extended.
    for (; function[n] && n + 1 < std::size(name); ++n) name[n] = static_cast<unsigned char>(function[n]);
    name[n] = 0;
    ZV_LOG(level, u"INPUT", name, zv::Ansi{text.c_str()});
}

}  // namespace

void logError(const char* function, const std::string& text) { logAt(zv::LOG_ERROR, function, text); }
void logWarning(const char* function, const std::string& text) { logAt(zv::LOG_WARNING, function, text); }

}  // namespace input
