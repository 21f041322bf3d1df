// Diagnostics of the input layer: log records on the channel "INPUT", naming
// the function they come from.
#pragma once

#include <string>

namespace input {

void logError(const char* function, const std::string& text);    // level 1
void logWarning(const char* function, const std::string& text);  // level 2

}  // namespace input
