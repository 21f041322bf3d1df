// ptcmake: a particle file from a declaration script.
//   ptcmake <script.txt> <out.ptc> <main effect> [minx miny minz maxx maxy maxz]
#include "tools/ptcmake/ptcmake_tool.h"

#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/particles/particle_module.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: ptcmake <script.txt> <out.ptc> <main effect> [minx miny minz maxx maxy maxz]\n");
    return 2;
}

void PrintWarning(const char* text) { std::fprintf(stderr, "%s\n", text); }

// Takes only a text that is a number to its end; end == text catches a text without one.
bool ReadFloat(const char* text, float& out) {
    char* end = nullptr;
    out = std::strtof(text, &end);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    // Without bounds the defaults of PtcBounds_t stay; with them all six must be given.
    if (argc != 4 && argc != 10) return Usage();
    PtcBounds_t bounds;
    // The minimum comes from arguments 4 to 6 and the maximum from 7 to 9, so i = 1 reads 5 and 8.
    if (argc == 10)
        for (int i = 0; i < 3; ++i)
            if (!ReadFloat(argv[4 + i], bounds.min[i]) || !ReadFloat(argv[7 + i], bounds.max[i])) return Usage();
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string script((std::istreambuf_iterator<char>(in)), {});
    WarningCallbacks().Add(PrintWarning);
    // Ends the program with code 1 at a fatal serializer error, so nothing after it runs.
    Serializer_c::SetFatalHook([](const char* text) {
        std::fprintf(stderr, "%s\n", text);
        std::exit(1);
    });
    // The console starts first and is shut down last, since the particle commands of the script
    // run through it.
    if (!ModuleConsole_c::Instance()->Initialize() || !ModuleParticles_c::Instance()->Initialize()) {
        std::fprintf(stderr, "cannot start the particle declarations\n");
        return 1;
    }
    // The textures the script names lie beside it.
    const std::filesystem::path folder = std::filesystem::path(argv[1]).parent_path();
    // A bare "a.txt" has an empty parent path, so "." is scanned. The scan must come before the
    // script runs.
    FileScanDirectory(folder.empty() ? "." : folder.string().c_str(), false, false, nullptr);
    std::string error;
    const bool ok = PtcBuildFromScript(script, argv[1], argv[3], bounds, argv[2], error);
    // The result is kept in ok so that both modules shut down after a failed build too.
    ModuleParticles_c::Instance()->Shutdown();
    ModuleConsole_c::Instance()->Shutdown();
    if (!ok) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
