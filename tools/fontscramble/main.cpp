// fontscramble IN OUT: writes IN scrambled (or, run on a scrambled file,
// unscrambled) to OUT, for font files the game reads under a ".f" name.
#include "engine/gui/gui_font_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fontscramble IN OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fontscramble: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gui_font_unscramble(data.data(), data.size());
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) {
        std::fprintf(stderr, "fontscramble: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
