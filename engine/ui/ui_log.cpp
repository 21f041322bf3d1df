/*
 * Forwards window-layer messages to ZV_LOG, fixing channel and level so that callers pass only
 * function and text.
 */
#include "engine/ui/ui_log.h"

#include "engine/zv/log.h"

namespace ui {

void logError(const char16_t* function, const std::u16string& text) {
    ZV_LOG(zv::LOG_ERROR, u"ui", function, text.c_str());
}

void logWarning(const char16_t* function, const std::u16string& text) {
    ZV_LOG(zv::LOG_WARNING, u"ui", function, text.c_str());
}

}  // namespace ui
