// The hall of records reads row and page numbers out of control names that
// come from a layout file: "slot" + n selects row n - 1, n +
// "_bookmark_onmouse" shows page n - 1. Any name must give an answer in
// range: a slot name selects a row only when it is exactly "slot" and one of
// 1..9 written plainly (so the answer writes the name back), and a tab name
// answers exactly when it has the suffix: the leading number less one, never
// past 32 bits.
#include "game/ui/forms/form_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256) return 0;
    // Control names are C strings: the input up to its first zero byte.
    const std::string name(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    for (const std::string& control : {name, "slot" + name, name + "_bookmark_onmouse"}) {
        const std::int32_t row = records_slot_row(control.c_str());
        if (row < -1 || row > 8) std::abort();
        if (row >= 0 && control != "slot" + std::to_string(row + 1)) std::abort();

        const std::optional<std::int32_t> page = records_bookmark_page(control.c_str());
        const bool suffixed =
            control.size() >= 17 && control.compare(control.size() - 17, 17, "_bookmark_onmouse") == 0;
        if (page.has_value() != suffixed) std::abort();
        if (!suffixed) continue;
        // The prefix is digits only: the answer is its value less one.
        const std::string prefix = control.substr(0, control.size() - 17);
        if (!prefix.empty() && prefix.size() <= 9 && prefix.find_first_not_of("0123456789") == std::string::npos &&
            *page != std::stoi(prefix) - 1)
            std::abort();
    }
    return 0;
}
