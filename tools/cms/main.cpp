// cms: builds ".cms" mesh files from OBJ files, lists them and writes them
// again.
//   cms build <in.obj> <out.cms> [--format N] [--version 4.M] [--tiled]
//             [--bones N] [--shadow] [--pack-scale S] [--flags HEX]
//             [--material-class NAME] [--plain-material]
//   cms dump <file.cms> [--material-class NAME] [--plain-material]
//   cms rewrite <in.cms> <out.cms> [--material-class NAME] [--plain-material]
// Materials take the material layer's own class of that name, as the game
// reads them; --plain-material writes and reads the shared fields only.
#include "tools/cms/cms_tool.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: cms build <in.obj> <out.cms> [--format N] [--version 4.M] [--tiled] [--bones N] [--shadow]\n"
                 "                 [--pack-scale S] [--flags HEX] [--material-class NAME] [--plain-material]\n"
                 "       cms dump <file.cms> [--material-class NAME] [--plain-material]\n"
                 "       cms rewrite <in.cms> <out.cms> [--material-class NAME] [--plain-material]\n");
    return 2;
}

void PrintWarning(const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    CmsOptions_t options;
    std::string material_class = "k_diffuse";
    bool plain_material = false;
    std::string positional[2];
    int positional_count = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--format" && has_value) {
            options.format = std::atoi(argv[++i]);
        } else if (arg == "--version" && has_value) {
            unsigned major = 0, minor = 0;
            if (std::sscanf(argv[++i], "%u.%u", &major, &minor) != 2) return Usage();
            options.version = major << 16 | minor;
        } else if (arg == "--plain-material") {
            plain_material = true;
        } else if (arg == "--tiled") {
            options.tiled = true;
        } else if (arg == "--bones" && has_value) {
            options.bones = std::atoi(argv[++i]);
        } else if (arg == "--shadow") {
            options.shadow = true;
        } else if (arg == "--pack-scale" && has_value) {
            options.packScale = static_cast<float>(std::atof(argv[++i]));
        } else if (arg == "--flags" && has_value) {
            options.extraFlags = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 16));
        } else if (arg == "--material-class" && has_value) {
            material_class = argv[++i];
        } else if (positional_count < 2 && arg.rfind("--", 0) != 0) {
            positional[positional_count++] = arg;
        } else {
            return Usage();
        }
    }
    WarningCallbacks().Add(PrintWarning);
    Serializer_c::SetFatalHook([](const char* text) {
        std::fprintf(stderr, "%s\n", text);
        std::exit(1);
    });
    // Materials are written in the form the game reads: the material layer's
    // own class of that name, the plain form for a class it lacks or when
    // asked for.
    if (plain_material)
        CmsForcePlainMaterialClass(material_class.c_str());
    else
        CmsRegisterMaterialClass(material_class.c_str());
    MeshFileBody_t body;
    MeshFileMemory_c data;
    if (command == "build" && positional_count == 2) {
        std::ifstream in(positional[0]);
        if (!in) {
            std::fprintf(stderr, "cms: cannot open '%s'\n", positional[0].c_str());
            return 1;
        }
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        if (!CmsBuildFromObj(text, options, body, data, error)) {
            std::fprintf(stderr, "cms: '%s': %s\n", positional[0].c_str(), error.c_str());
            return 1;
        }
        if (!CmsWriteFile(positional[1], options.version, body, data)) {
            std::fprintf(stderr, "cms: cannot write '%s'\n", positional[1].c_str());
            return 1;
        }
        return 0;
    }
    if ((command == "dump" && positional_count == 1) || (command == "rewrite" && positional_count == 2)) {
        std::uint32_t version = 0;
        if (!CmsReadFile(positional[0], body, data, &version)) {
            std::fprintf(stderr, "cms: '%s' is not a mesh file this tool reads\n", positional[0].c_str());
            return 1;
        }
        if (command == "dump") {
            std::fputs(CmsDump(body, data, version).c_str(), stdout);
            return 0;
        }
        if (!CmsWriteFile(positional[1], version, body, data)) {
            std::fprintf(stderr, "cms: cannot write '%s'\n", positional[1].c_str());
            return 1;
        }
        return 0;
    }
    return Usage();
}
