/*
 * Formats an error text and, unless the shared table remembers it, passes it to the warning
 * callbacks, then to the log, and last into the table.
 */
#include "game/core/achtung.h"

#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include <cstdarg>
#include <cstdio>

namespace {

recent_text_table_s g_recent{};

}  // namespace

recent_text_table_s& DAchtungRecentTexts() { return g_recent; }

void DAchtung(const char* format, ...) {
    char text[recent_text_table_s::kTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Compared after cutting, so long texts that differ only past the buffer count as equal.
    if (g_recent.contains(text)) return;

    Callbacker_T<const char*>& callbacks = WarningCallbacks();
    // Keeps a callback that reports an error itself from starting the callbacks again.
    if (!callbacks.isCalling()) callbacks.Call(text);

    if (zv::isLogEnabled(zv::LOG_FATAL, u"QXE")) {
        char16_t wide[recent_text_table_s::kTextSize];
        zv::ansiToWide(text, wide, recent_text_table_s::kTextSize, u'\xA125');
        zv::emitLogRecord(ZV_WFILE, __LINE__, u"DAchtung", wide, u"QXE", zv::LOG_FATAL);
    }
    // A text the log threshold filtered out is remembered all the same.
    g_recent.add(text);
}
