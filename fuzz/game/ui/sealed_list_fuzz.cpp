// The sealed word lists of the save history: any bytes given to the opener,
// and a list that opens seals again to the same bytes.
#include "game/ui/ui_save.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    std::vector<std::uint8_t> buffer(data, data + size);
    if (!ui_save::open_sealed_word_list(buffer)) return 0;
    // What opened was sealed by the same rule: sealing it again restores the
    // input byte for byte.
    std::vector<std::uint8_t> again = buffer;
    ui_save::seal_word_list(again);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    return 0;
}
