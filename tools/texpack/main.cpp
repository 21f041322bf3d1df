// texpack OUT.stream COLUMN,ROW=FILE.dds ...: writes a landscape texture
// pack from DXT1 ".dds" files, one a tile.
#include "tools/texpack/texpack_tool.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Builds one pack from tile arguments, reading each DDS file before the output is opened, so a bad
// argument or input leaves an existing output file as it was. Exit status 2 means a bad command
// line, 1 a failed read, build or write, and 0 success.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: texpack OUT.stream COLUMN,ROW=FILE.dds ...\n");
        return 2;
    }
    std::vector<texpack::texture_s> textures;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t comma = arg.find(',');
        const std::size_t equals = arg.find('=');
        char* end1 = nullptr;
        char* end2 = nullptr;
        const unsigned long column = comma != std::string::npos ? std::strtoul(arg.c_str(), &end1, 10) : 0;
        const unsigned long row =
            comma != std::string::npos && equals != std::string::npos ? std::strtoul(arg.c_str() + comma + 1, &end2, 10) : 0;
        // Both numbers must end exactly at their separators, so "3x,4=a.dds" is refused because
        // parsing stops at the x.
        if (comma == std::string::npos || equals == std::string::npos || equals < comma || end1 != arg.c_str() + comma ||
            end2 != arg.c_str() + equals || column > 127 || row > 127) {
            std::fprintf(stderr, "texpack: '%s' is not COLUMN,ROW=FILE.dds (column and row 0..127)\n", arg.c_str());
            return 2;
        }
        texpack::texture_s t;
        // Column 2, row 3 gives (256 + 3) * 16 = 4144; the factor 16 leaves ids 4144 to 4159 for
        // that tile's levels.
        t.key = static_cast<std::uint32_t>((column * 128 + row) * 16);
        std::string error;
        if (!texpack::read_dds(arg.substr(equals + 1), t, error)) {
            std::fprintf(stderr, "texpack: %s\n", error.c_str());
            return 1;
        }
        textures.push_back(std::move(t));
    }
    std::string error;
    if (!texpack::write(argv[1], textures, error)) {
        std::fprintf(stderr, "texpack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
