// fontmake FOLDER NAME FONT.ttf [-v 0|1|2] WIDTHxHEIGHT:PIXELS ...
// Writes FOLDER/NAME.fnt with one variant per size argument (a screen
// resolution and the face's pixel height there) and its ".dds" pages; the
// file version is 1.2 unless -v gives another minor version.
#include "tools/fontmake/fontmake_tool.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: fontmake FOLDER NAME FONT.ttf [-v 0|1|2] WIDTHxHEIGHT:PIXELS ...\n");
        return 2;
    }
    std::uint32_t minor = 2;
    std::vector<fontmake::Variant> variants;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-v" && i + 1 < argc) {
            minor = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
            if (minor > 2) {
                std::fprintf(stderr, "fontmake: version 1.%u is not written\n", minor);
                return 2;
            }
            continue;
        }
        int w = 0, h = 0, px = 0;
        if (std::sscanf(arg.c_str(), "%dx%d:%d", &w, &h, &px) != 3 || w <= 0 || h <= 0 || px <= 0) {
            std::fprintf(stderr, "fontmake: bad size '%s' (WIDTHxHEIGHT:PIXELS)\n", arg.c_str());
            return 2;
        }
        fontmake::Variant v;
        std::string error;
        if (!fontmake::render_variant(argv[3], px, w, h, v, error)) {
            std::fprintf(stderr, "fontmake: %s\n", error.c_str());
            return 1;
        }
        variants.push_back(std::move(v));
    }
    if (variants.empty()) {
        std::fprintf(stderr, "fontmake: no size given\n");
        return 2;
    }
    std::string error;
    if (!fontmake::write_font(argv[1], argv[2], variants, minor, error)) {
        std::fprintf(stderr, "fontmake: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
