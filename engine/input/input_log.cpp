#include "engine/input/input_log.h"

#include <cstdio>

namespace input {

// Interim sink until the engine log is available.
void logError(const char* function, const std::string& text) {
    std::fprintf(stderr, "INPUT error: %s: %s\n", function, text.c_str());
}
void logWarning(const char* function, const std::string& text) {
    std::fprintf(stderr, "INPUT warning: %s: %s\n", function, text.c_str());
}

}  // namespace input
