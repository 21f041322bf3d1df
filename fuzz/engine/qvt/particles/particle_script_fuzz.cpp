// Declaration scripts from arbitrary bytes: each line whose command begins
// with "particle_" runs through the console (other console commands are left
// alone); a declaration is current from the start, and every declaration
// the script made is deleted again before the next input.
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/particles/particle_file.h"
#include "engine/qvt/particles/particle_module.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// The modules must be stopped before their singletons go at exit.
void PsFuzzStop() {
    ModuleParticles_c::Instance()->Shutdown();
    ModuleConsole_c::Instance()->Shutdown();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        g_r_picmip = 1;
        if (!ModuleConsole_c::Instance()->Initialize()) return false;
        if (!ModuleParticles_c::Instance()->Initialize()) return false;
        // Registered after the singletons were made, so it runs before they are destroyed.
        std::atexit(&PsFuzzStop);
        return true;
    }();
    if (!ready) return 0;
    Effect_t* start = ParticleDeclaration_New();
    std::strcpy(start->name, "fuzz");
    ParticleDeclaration_Register(start);
    ParticleDeclaration_SetCurrent(start);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 9, "particle_") != 0) continue;
        if (line.find('\0') != std::string::npos) continue;
        ConsoleParseAndExec(line.c_str());
    }
    ParticleDeclaration_SetCurrent(nullptr);
    ParticleDeclaration_DeleteAll();
    return 0;
}
