/*
 * Joins the text parts in a buffer acquired from the application, emits them as one record, then
 * releases the buffer.
 */
#include "game/app/app_log.h"

#include "engine/zv/log.h"

namespace qx {

void logRecord(std::int32_t level, const char16_t* source, std::uint32_t line, const char16_t* function,
               const char16_t* text, const char16_t* tail, const char16_t* last) {
    if (!zv::isLogEnabled(level, u"QXE")) return;
    zv::ApplicationBase* app = zv::getApplication();
    zv::LogBuffer* buf = zv::acquireLogBuffer(app);
    // Without a buffer the record is dropped silently.
    if (buf == nullptr) return;
    *buf << text;
    if (tail != nullptr) *buf << tail;
    if (last != nullptr) *buf << last;
    zv::emitLogRecord(source, line, function, buf->c_str(), u"QXE", level);
    // Released only now, since the emit above reads the buffer's text.
    zv::releaseLogBuffer(app, buf);
}

}  // namespace qx
