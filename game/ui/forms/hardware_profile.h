// What the options screen knows of the machine: processor, memory, video
// memory and shader versions (read_hardware_profile), the summary text it
// shows, and the pieces of the recommended settings that read data: the
// performance index from "getsysindex.txt" and the "autoconf" rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct game_options_s;

namespace servlib {
class block_par_c;
}

struct hardware_profile_s {
    std::uint32_t cpu_mhz = 0;
    std::u16string cpu_name;
    std::uint64_t physical_memory = 0;
    std::uint64_t video_memory = 0;
    std::uint32_t processor_count = 0;
    std::uint16_t pixel_shader_version = 0;
    std::uint16_t vertex_shader_version = 0;
};

// Never fails: what cannot be read keeps its default ("Unknown Processor"
// for the name).
void read_hardware_profile(hardware_profile_s& profile);

// The template with every "<par1>" replaced by the processor name, "<par2>"
// by the physical memory in GiB and "<par3>" by the video memory in MiB
// (both "%5.2f").
std::u16string fill_hardware_summary(std::u16string_view templ, const hardware_profile_s& profile);
// The same over this machine's profile.
std::u16string hardware_summary_text(std::u16string_view templ);

// The performance index "get_sys_index" of the script gives for the
// profile, run in a fresh Lua state with math, table, string and base; 0
// without the script, the function, or on an error. The script is given as
// its text (null: the registered "getsysindex.txt", whose text is kept
// between runs and read again once the file on disk changes its size or
// last-write time).
std::int32_t performance_index(const hardware_profile_s& profile, const std::string* script = nullptr);

// The row of the "autoconf" block whose "MinSystemPerfomanceIndex" is
// closest to the index (the first on a tie); null when no row has one.
const servlib::block_par_c* choose_autoconf_row(const servlib::block_par_c& autoconf, std::int32_t index);

// Bits of the fields an "autoconf" row set (apply_autoconf_row's answer).
enum autoconf_field_e : std::uint32_t {
    AUTOCONF_FSAA = 0x1,
    AUTOCONF_SHADOWS = 0x2,
    AUTOCONF_DISTANCE = 0x4,
    AUTOCONF_WATER = 0x8,
    AUTOCONF_FILTER = 0x10,
    AUTOCONF_MIP_LANDSCAPE = 0x20,
    AUTOCONF_MIP_UNITS = 0x40,
    AUTOCONF_MIP_OTHER = 0x80,
};
// Writes the row's keys into the record, each cut to its limit; an empty or
// non-numeric value gives 0, a missing key leaves its field alone.
std::uint32_t apply_autoconf_row(const servlib::block_par_c& row, game_options_s& options);
