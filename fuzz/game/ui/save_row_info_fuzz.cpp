// A save's "info" record as the save and load screen reads it, from
// arbitrary bytes: whatever kinds its items have ("time" of any size, a
// "game_time" of any value), the date fields are decimal digits of the
// widths the row shows and the time of day is empty or "hh:mm".
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/ui/forms/form_save_load.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool save_info_fuzz_digits(const std::u16string& text, std::size_t least, std::size_t most) {
    if (text.size() < least || text.size() > most) return false;
    for (char16_t c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::int64_t stamp = 0;
    std::memcpy(&stamp, data, sizeof stamp);
    // Stamps the C runtime turns into a date.
    stamp %= 253402300800LL;
    if (stamp < 0) stamp = -stamp;
    servlib::storage_folder_c info("saveinfo");
    servlib::stream_input_memory_c in(data + 8, static_cast<std::uint32_t>(size - 8));
    if (!info.load(in, 0)) info.clear();
    const save_time_fields_s fields = save_time_fields(info, stamp);
    if (!save_info_fuzz_digits(fields.day, 2, 5) || !save_info_fuzz_digits(fields.month, 2, 5) ||
        !save_info_fuzz_digits(fields.year, 1, 5) || !save_info_fuzz_digits(fields.hour, 1, 5) ||
        !save_info_fuzz_digits(fields.minutes, 2, 5))
        std::abort();
    const std::u16string time = save_time_of_day(info.get_float("game_time", 0.0f));
    if (!time.empty()) {
        const std::size_t colon = time.find(u':');
        if (colon == std::u16string::npos || !save_info_fuzz_digits(time.substr(0, colon), 2, 10) ||
            !save_info_fuzz_digits(time.substr(colon + 1), 2, 2))
            std::abort();
    }
    return 0;
}
