/*
 * Turns the library's plain text callbacks into log records. Each hook fixes its level and passes
 * its own name as the function, since the library hands over only the text.
 */
#include "engine/zv/library_log.h"

#include "engine/servlib/servlib.h"
#include "engine/zv/log.h"

namespace zv {

namespace {

void logLibraryText(std::int32_t level, const char16_t* function, const char* text) {
    // Null text is logged as an empty message.
    ZV_LOG(level, kLibraryLogChannel, function, Ansi{text != nullptr ? text : ""});
}

void onLibraryError(const char* text) { logLibraryText(LOG_ERROR, u"servlib::error_hook", text); }
void onLibraryWarning(const char* text) { logLibraryText(LOG_WARNING, u"servlib::warning_hook", text); }
void onLibraryDebug(const char* text) { logLibraryText(LOG_REPORT, u"servlib::debug_print_hook", text); }

}  // namespace

void installLibraryLogHooks() {
    servlib::error_hook = onLibraryError;
    servlib::warning_hook = onLibraryWarning;
    servlib::debug_print_hook = onLibraryDebug;
}

}  // namespace zv
