// The TrueType family-name reader and the ".f" unscrambling on arbitrary
// bytes: the reader may only answer text made of the data's non-zero bytes
// and never longer than the data; unscrambling twice gives the data back.
#include "engine/gui/gui_font_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = gui_font_family_name(data, size);
    if (name.size() > size || name.find('\0') != std::string::npos) std::abort();

    std::vector<std::uint8_t> copy(data, data + size);
    gui_font_unscramble(copy.data(), copy.size());
    gui_font_unscramble(copy.data(), copy.size());
    if (copy != std::vector<std::uint8_t>(data, data + size)) std::abort();
    return 0;
}
