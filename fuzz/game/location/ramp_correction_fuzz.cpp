// "ramp_correction.txt" from arbitrary bytes: the records keep at most six
// variants an id, every variant name has its table, every number read is
// finite, and a second read of the same text gives the same records.
#include "game/location/landscape_cuts.h"

#include "engine/servlib/files/path.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace ramp_correction_fuzz {

std::string block_name(const servlib::block_par_c& file, std::uint32_t n) {
    const servlib::bp_str_t* text = file.get_block_name(n);
    if (text == nullptr) return {};
    const servlib::str_c narrow(*text);
    return std::string(narrow.c_str(), narrow.length());
}

}  // namespace ramp_correction_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    servlib::block_par_c file;
    file.load_from_buffer(data, static_cast<std::uint32_t>(size), false);
    ramp_corrections_c once, twice;
    once.load(file, "fuzz");
    twice.load(file, "fuzz");
    if (once.object_count() != twice.object_count()) __builtin_trap();
    for (std::uint32_t n = 0; n < file.block_count(); ++n) {
        const std::string name = ramp_correction_fuzz::block_name(file, n);
        const ramp_correction_table_s* a = once.find(name.c_str());
        const ramp_correction_table_s* b = twice.find(name.c_str());
        if ((a == nullptr) != (b == nullptr)) __builtin_trap();
        if (a == nullptr) continue;
        if (std::memcmp(a, b, sizeof *a) != 0) __builtin_trap();
        for (const auto& v : a->v)
            for (float e : v)
                if (!std::isfinite(e)) __builtin_trap();
    }
    // Every object: at most six variants, each numbered below six with its
    // table, and found again by its id.
    for (std::size_t k = 0; k < once.object_count(); ++k) {
        const ramp_correction_object_c* object = once.object_at(k);
        if (object == nullptr || once.object(object->id) != object) __builtin_trap();
        if (object->variants.size() > RAMP_VARIANTS) __builtin_trap();
        for (const auto& [variant, index] : object->variants)
            if (index >= RAMP_VARIANTS || object->tables[index] == nullptr) __builtin_trap();
    }
    return 0;
}
