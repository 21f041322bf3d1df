// Any command line: the parse ends, and what it stores stays in bounds.
#include "game/app/command_line.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const qx::CommandLineSwitches s = qx::parseCommandLine(line);
    if (s.location.size() > 127) std::abort();
    if (!s.res && (s.width != 0 || s.height != 0 || s.windowed)) std::abort();
    return 0;
}
