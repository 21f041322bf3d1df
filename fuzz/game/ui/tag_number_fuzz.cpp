// The tag numbers of control names ("hero_unit_3", "hero_umorale_6",
// "reserve_count_2", "skill_12") on arbitrary text: -1 unless everything
// after the last '_' is one to nine decimal digits, and then the number
// they write, which printed back after the prefix gives the same answer.
#include "game/ui/forms/form_map.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    name = name.substr(0, name.find('\0'));
    const std::int32_t n = map_screen::tag_number(name.c_str());
    const std::size_t last = name.rfind('_');
    if (last == std::string::npos || last + 1 == name.size() || name.size() - last - 1 > 9) {
        if (n != -1) std::abort();
        return 0;
    }
    const std::string digits = name.substr(last + 1);
    for (const char c : digits)
        if (c < '0' || c > '9') {
            if (n != -1) std::abort();
            return 0;
        }
    if (n < 0 || n != std::atoi(digits.c_str())) std::abort();
    if (map_screen::tag_number((name.substr(0, last + 1) + std::to_string(n)).c_str()) != n) std::abort();
    return 0;
}
