// colmesh: builds a collision mesh file from OBJ files, one per part slot.
//   colmesh build <out.cms> <slot>=<in.obj> [<slot>=<in.obj> ...]
// Slots 0..6: roof, indoor, outdoor, floor_indoor, floor_outdoor,
// transparent, landscape.
#include "tools/colmesh/colmesh_tool.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Gives the exit code for a wrong command line, 2; main returns 1 when a file or the build fails.
int Usage() {
    std::fprintf(stderr, "usage: colmesh build <out.cms> <slot>=<in.obj> [<slot>=<in.obj> ...]\n"
                         "       slots 0..6: roof, indoor, outdoor, floor_indoor, floor_outdoor, transparent, landscape\n");
    return 2;
}

void PrintWarning(const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::string(argv[1]) != "build") return Usage();
    // Added before the mesh work starts so that warnings raised during it reach stderr.
    WarningCallbacks().Add(PrintWarning);
    std::vector<ColMeshToolSource_t> sources;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // The first '=' splits, so "3=a=b.obj" gives slot 3 and the path "a=b.obj"; an empty slot
        // text is refused.
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) return Usage();
        const std::string slotText = arg.substr(0, eq);
        char* end = nullptr;
        const long slot = std::strtol(slotText.c_str(), &end, 10);
        // Only a text that is a number to its end passes; whether the slot is in range is left to
        // ColMeshToolBuild, which refuses "7=x.obj".
        if (end == nullptr || *end != 0) return Usage();
        ColMeshToolSource_t source;
        source.slot = static_cast<int>(slot);
        // The path is also the name that messages about this source begin with.
        source.name = arg.substr(eq + 1);
        std::ifstream in(source.name, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "colmesh: cannot open '%s'\n", source.name.c_str());
            return 1;
        }
        source.objText.assign(std::istreambuf_iterator<char>(in), {});
        sources.push_back(std::move(source));
    }
    std::string error;
    if (!ColMeshToolBuild(sources, argv[2], error)) {
        std::fprintf(stderr, "colmesh: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
