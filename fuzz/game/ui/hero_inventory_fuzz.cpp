// The inventory's readings of data and control names on arbitrary input:
// a "slot_bgs" value splits into the text before the first "/" and the
// second "/"-field (which holds no "/"); the number ending a cell or
// counter name ("bck_<n>", "slot_stack_<n>") is never negative and, when
// not 0, is exactly the decimal digits after the last "_".
#include "game/ui/dprocessing/hero_processing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string value(size / 2, u'\0');
    if (!value.empty()) std::memcpy(value.data(), data, value.size() * 2);
    const hero_inventory::slot_background_s entry = hero_inventory::split_slot_background(value);
    if (entry.hint.find(u'/') != std::u16string::npos) std::abort();
    if (value.find(u'/') == std::u16string::npos && !entry.hint.empty()) std::abort();

    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::int32_t n = hero_inventory::name_number(name);
    if (n < 0) std::abort();
    if (n > 0) {
        const std::string digits = name.substr(name.rfind('_') + 1);
        if (std::to_string(n) != digits.substr(digits.find_first_not_of('0') == std::string::npos
                                                   ? digits.size() - 1
                                                   : digits.find_first_not_of('0')))
            std::abort();
    }
    // Without the game UI's property names no name has a bit.
    if (hero_inventory::property_mask(name) != 0) std::abort();
    return 0;
}
