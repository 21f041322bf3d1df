// Diagnostics of the window layer: log records on the channel "ui".
#pragma once

#include <string>

namespace ui {

void logError(const char16_t* function, const std::u16string& text);
void logWarning(const char16_t* function, const std::u16string& text);

}  // namespace ui
