// The recommended settings' data from arbitrary bytes: the first byte picks
// the reader. 0: an "autoconf" block (the rest as its text, an index from
// the next four bytes): the chosen row has a minimum, and every value it
// writes stays within its limit. 1: a ".lng" file name to its language code:
// a code is a non-empty prefix of the name without "_". 2: the hardware
// summary template: no "<par1>", "<par2>" or "<par3>" survives it unless
// the profile's name brings one.
#include "engine/servlib/storage/blockpar.h"
#include "game/ui/forms/form_options.h"
#include "game/ui/forms/hardware_profile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::uint8_t mode = data[0] % 3;
    std::int32_t index = 0;
    std::memcpy(&index, data + 1, sizeof index);
    const char* text = reinterpret_cast<const char*>(data + 5);
    const std::size_t length = size - 5;
    if (mode == 0) {
        servlib::block_par_c block;
        block.load_from_buffer(text, static_cast<std::uint32_t>(length), false);
        const servlib::block_par_c* row = choose_autoconf_row(block, index);
        if (row == nullptr) return 0;
        if (row->get_par(u"MinSystemPerfomanceIndex") == nullptr) std::abort();
        game_options_s o;
        o.shadow_resolution = o.clip_distance = o.water_quality = o.filter = -1;
        o.skipmip_landscape = o.skipmip_units = o.skipmip_other = -1;
        const std::uint32_t set = apply_autoconf_row(*row, o);
        const std::pair<std::uint32_t, std::pair<std::int32_t, std::int32_t>> checks[] = {
            {AUTOCONF_SHADOWS, {o.shadow_resolution, 2048}}, {AUTOCONF_DISTANCE, {o.clip_distance, 2}},
            {AUTOCONF_WATER, {o.water_quality, 2}},          {AUTOCONF_FILTER, {o.filter, 6}},
            {AUTOCONF_MIP_LANDSCAPE, {o.skipmip_landscape, 2}}, {AUTOCONF_MIP_UNITS, {o.skipmip_units, 2}},
            {AUTOCONF_MIP_OTHER, {o.skipmip_other, 2}},
        };
        for (const auto& [bit, field] : checks) {
            const bool written = (set & bit) != 0;
            if (written && (field.first < 0 || field.first > field.second)) std::abort();
            if (!written && field.first != -1) std::abort();
        }
    } else if (mode == 1) {
        const std::string name(text, length);
        std::string code;
        if (game_form_options_c::collect_language(name, code)) {
            if (code.empty() || code.find('_') != std::string::npos || name.compare(0, code.size(), code) != 0 ||
                name[code.size()] != '_')
                std::abort();
        }
    } else {
        std::u16string templ;
        for (std::size_t i = 0; i + 1 < length; i += 2)
            templ.push_back(static_cast<char16_t>(data[5 + i] | data[6 + i] << 8));
        hardware_profile_s profile;
        profile.cpu_name = u"cpu";
        profile.physical_memory = static_cast<std::uint64_t>(static_cast<std::uint32_t>(index)) << 10;
        profile.video_memory = 256ull << 20;
        const std::u16string out = fill_hardware_summary(templ, profile);
        for (const char16_t* tag : {u"<par1>", u"<par2>", u"<par3>"})
            if (out.find(tag) != std::u16string::npos) std::abort();
    }
    return 0;
}
