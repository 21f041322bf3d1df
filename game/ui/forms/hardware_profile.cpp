/*
 * Gathers what the machine can do and turns it either into display text or into recommended option
 * values. For the second, a profile read from the registry, Windows and the renderer is passed as
 * a table to a Lua function, the number that comes back picks the nearest configuration row, and
 * the row's keys are written into the options record. These steps do not call one another, so the
 * caller chains them in that order. The state kept between calls is the script's text, cached with
 * the file's disk stamp.
 */
#include "game/ui/forms/hardware_profile.h"

#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/memory/buffer.h"
#include "engine/qvt/render/render_device.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"
#include "platform/win/file_io.h"
#include "platform/win/registry.h"
#include "platform/win/system.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr const char* kProcessorKey = "Hardware\\Description\\System\\CentralProcessor\\0";
constexpr std::uint32_t kValueBytes = 64;

// A value of at most 64 bytes; anything longer counts as missing.
bool query_value(platform::HKEY key, const char* name, std::uint8_t (&buffer)[kValueBytes], platform::DWORD& size) {
    // RegQueryValueExA takes the buffer's capacity in this variable and puts the value's size
    // there, so it is set again before each query.
    size = kValueBytes;
    // The registry may hold a string without its final zero; the cleared buffer and the bounded
    // strnlen in trimmed_wide keep leftovers of an earlier value out.
    std::memset(buffer, 0, sizeof buffer);
    return platform::RegQueryValueExA(key, name, nullptr, nullptr, buffer, &size) == platform::ERROR_SUCCESS;
}

std::u16string trimmed_wide(const std::uint8_t* bytes, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    // A text of blanks alone gives an empty string, and returning here keeps npos out of the
    // substr arithmetic below.
    if (first == std::string::npos) return {};
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    return ui_shell::widen(text.c_str());
}

void replace_placeholder(std::u16string& text, std::u16string_view what, const std::u16string& with) {
    // The search goes on behind the inserted text. Starting again at the same place would never
    // end if the replacement held the placeholder itself.
    for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::u16string format_amount(double value) {
    char text[64] = {};
    // The width of 5 pads small numbers on the left: 8 gives a space and 8.00, while 16 gives
    // 16.00 without padding.
    std::snprintf(text, sizeof text, "%5.2f", value);
    return ui_shell::widen(text);
}

// An unsigned decimal number; 0 for an empty or other text, saturated.
std::uint32_t autoconf_number(const servlib::bp_str_t* value) {
    if (value == nullptr || value->length() == 0) return 0;
    std::uint64_t n = 0;
    for (std::uint32_t i = 0; i < value->length(); ++i) {
        const char16_t c = value->c_str()[i];
        if (c < u'0' || c > u'9') return 0;
        // Capping after each digit keeps the 64-bit product from overflowing however long the text
        // is: 4294967300 ends as 4294967295. One character that is not a digit, a minus sign
        // included, turns the whole value into 0.
        n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - u'0'), 0xFFFFFFFFull);
    }
    return static_cast<std::uint32_t>(n);
}

// Bytes of a text, whatever they hold (zeros included).
class text_buffer_c final : public Buffer_c {
public:
    explicit text_buffer_c(const std::string& text) : text_(text) {}
    const std::uint8_t* GetData() const override { return reinterpret_cast<const std::uint8_t*>(text_.data()); }
    std::uint32_t GetSize() const override { return static_cast<std::uint32_t>(text_.size()); }

private:
    // A reference, not a copy: the string must outlive the buffer. The cached text qualifies
    // because it sits in a static object.
    const std::string& text_;
};

// The registered index script's text as last read from disk, with what the
// disk said of the file then. The button and the first start run the script
// again and again with the file unchanged; a modder's edit between two runs
// must still count. Rule: the text is used again only for the same full path
// answering the same size and last-write time (100 ns) as when it was read;
// the stamp is taken before the read, so a write during the read makes the
// next run read again. A file another holder keeps loaded, or one that is not
// a loose file on disk (a pack's entry), is read as before on every run.
struct script_text_cache_s {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t write_time = 0;
    std::string text;
    // False until a read has filled the other fields, and cleared again before each new read, so a
    // failed read cannot leave an old text in use.
    bool valid = false;
};

script_text_cache_s& script_text_cache() {
    static script_text_cache_s cache;
    return cache;
}

bool disk_stamp(const std::string& path, std::uint64_t& size, std::uint64_t& write_time) {
    platform::WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!platform::GetFileAttributesExW(ui_shell::widen(path.c_str()).c_str(), platform::GetFileExInfoStandard, &data))
        return false;
    size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    write_time = platform::fileTimeValue(data.ftLastWriteTime);
    return true;
}

// Runs the registered "getsysindex.txt" in the state (nothing when it is not
// registered or cannot be opened).
void run_registered_script(lua_funcset_c& lua) {
    static constexpr const char* kName = "getsysindex.txt";
    static constexpr const char* kChunk = "getsysindex";
    script_text_cache_s& cache = script_text_cache();
    File_c* registered = FileFind(kName);
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t write_time = 0;
    bool stamped = false;
    // A stamp is taken just for a loose file that nobody holds loaded. In the other cases stamped
    // stays false, which rules out both using the cache and filling it.
    if (registered != nullptr && !registered->IsLoaded() && dynamic_cast<FileOnDisk_c*>(registered) != nullptr) {
        char full[256];
        registered->GetFullPath(full);
        path = full;
        stamped = disk_stamp(path, size, write_time);
        if (stamped && cache.valid && cache.path == path && cache.size == size && cache.write_time == write_time) {
            lua.run_buffer(text_buffer_c(cache.text), kChunk);
            return;
        }
    }
    // Reached when the cache does not match. It is dropped before the open, which may fail and
    // return early.
    cache.valid = false;
    File_c* file = FileOpenByName(kName);
    if (file == nullptr) return;
    {
        // The inner block ends the buffer's life before FileClose gets the file it was made from.
        const FileBuffer_c bytes(file);
        // The stamp belongs to the file found first. If the open yields another file object, its
        // text is run but not kept under that stamp.
        if (stamped && file == registered && bytes.GetData() != nullptr) {
            cache.text.assign(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
            cache.path = std::move(path);
            cache.size = size;
            cache.write_time = write_time;
            cache.valid = true;
        }
        lua.run_buffer(bytes, kChunk);
    }
    FileClose(file);
}

}  // namespace

void read_hardware_profile(hardware_profile_s& p) {
    p = hardware_profile_s{};
    p.cpu_name = u"Unknown Processor";
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyExA(platform::HKEY_LOCAL_MACHINE, kProcessorKey, 0, 0x20019 /* KEY_READ */, &key) ==
        platform::ERROR_SUCCESS) {
        std::uint8_t buffer[kValueBytes];
        platform::DWORD size = 0;
        // The value's type is not asked for, so the size check makes sure that four bytes really
        // came back before they are copied as a number.
        if (query_value(key, "~Mhz", buffer, size) && size >= sizeof(std::uint32_t))
            std::memcpy(&p.cpu_mhz, buffer, sizeof p.cpu_mhz);
        // The second name is queried just when the first fails, which includes a name longer than
        // the 64-byte buffer. If both fail, the default set above stays.
        if (query_value(key, "ProcessorNameString", buffer, size) || query_value(key, "Identifier", buffer, size))
            p.cpu_name = trimmed_wide(buffer, size);
        platform::RegCloseKey(key);
    }
    platform::MEMORYSTATUSEX memory{};
    // GlobalMemoryStatusEx needs the structure's size filled in beforehand and fails without it.
    memory.dwLength = sizeof memory;
    if (platform::GlobalMemoryStatusEx(&memory)) p.physical_memory = memory.ullTotalPhys;
    const std::int32_t video = RenderVideoMemoryMB();
    // The renderer answers in MiB and the profile keeps bytes: 512 becomes 536870912. The test on
    // the signed number keeps a negative answer from turning into a huge unsigned one.
    p.video_memory = video > 0 ? static_cast<std::uint64_t>(video) << 20 : 0;
    platform::SYSTEM_INFO info{};
    platform::GetSystemInfo(&info);
    p.processor_count = info.dwNumberOfProcessors;
    RenderGetShaderVersions(p.pixel_shader_version, p.vertex_shader_version);
}

std::u16string fill_hardware_summary(std::u16string_view templ, const hardware_profile_s& p) {
    std::u16string text(templ);
    replace_placeholder(text, u"<par1>", p.cpu_name);
    replace_placeholder(text, u"<par2>", format_amount(static_cast<double>(p.physical_memory) / 1073741824.0));
    replace_placeholder(text, u"<par3>", format_amount(static_cast<double>(p.video_memory) / 1048576.0));
    return text;
}

std::u16string hardware_summary_text(std::u16string_view templ) {
    hardware_profile_s profile;
    read_hardware_profile(profile);
    return fill_hardware_summary(templ, profile);
}

std::int32_t performance_index(const hardware_profile_s& p, const std::string* script) {
    lua_funcset_c lua;
    // The libraries are opened before the script is run, because its top-level code may already
    // use them.
    lua.OpenMathLib();
    lua.OpenTableLib();
    lua.OpenStringLib();
    lua.OpenBaseLib();
    if (script != nullptr) {
        lua.run_buffer(StringBuffer_c(script->c_str()), "getsysindex");
    } else {
        run_registered_script(lua);
    }
    auto shader = [](std::uint16_t v) {
        // The high byte is the major version and the low byte the minor one, counted in tenths:
        // 0x0300 gives 3.0 and 0x0201 gives 2.1.
        return static_cast<float>(v >> 8) + static_cast<float>(v & 0xFF) / 10.0f;
    };
    lua_TableValue input;
    auto number = [&](const char* name, float value) {
        input.slot_by_name(name) = std::make_unique<lua_NumberValue>(value);
    };
    number("freq", static_cast<float>(p.cpu_mhz));
    input.slot_by_name("cpuname") = std::make_unique<lua_StringValue>(ui_shell::narrow(p.cpu_name).c_str());
    number("nop", static_cast<float>(p.processor_count));
    // Both memory sizes go to the script in bytes, as floats. A float carries 24 significant bits,
    // so large sizes may arrive slightly rounded.
    number("sysmem", static_cast<float>(p.physical_memory));
    number("vidmem", static_cast<float>(p.video_memory));
    number("psver", shader(p.pixel_shader_version));
    number("vsver", shader(p.vertex_shader_version));
    const lua_slot_t result = lua_call_global_with_table(lua, "get_sys_index", input);
    const float value = lua_slot_to_float(result);
    // Not a number or infinite: 0; beyond 32 bits: the nearest end.
    if (!std::isfinite(value)) return 0;
    // Converting a float outside the 32-bit range is undefined in C++, so both ends are caught
    // first. The constant rounds to 2147483648 as a float; the next lower float, 2147483520, still
    // fits.
    if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    // The fraction is cut off, not rounded: 87.9 gives 87.
    return static_cast<std::int32_t>(value);
}

const servlib::block_par_c* choose_autoconf_row(const servlib::block_par_c& autoconf, std::int32_t index) {
    const servlib::block_par_c* best = nullptr;
    std::int64_t best_distance = 0;
    for (std::uint32_t i = 0; i < autoconf.block_count(); ++i) {
        const servlib::block_par_c* row = autoconf.get_block_at(i);
        const servlib::bp_str_t* minimum = row != nullptr ? row->get_par(u"MinSystemPerfomanceIndex") : nullptr;
        if (minimum == nullptr) continue;
        // Distance counts in both directions, so a row can win although its number lies above the
        // index: with rows 50 and 150, index 120 is 70 and 30 away and takes the second. In 64
        // bits the difference cannot overflow, even between the lowest index and a saturated
        // number.
        const std::int64_t distance = std::llabs(std::int64_t{index} - std::int64_t{autoconf_number(minimum)});
        if (best == nullptr || distance < best_distance) {
            best = row;
            best_distance = distance;
        }
    }
    return best;
}

std::uint32_t apply_autoconf_row(const servlib::block_par_c& row, game_options_s& o) {
    struct key_s {
        const char16_t* key;
        std::uint32_t limit;
        std::uint32_t bit;
        std::int32_t game_options_s::*field;
    };
    // Each entry ties a key to its upper limit, its answer bit and the record's field, so another
    // numeric option needs just another line here. Antialiasing stands apart because its field
    // takes a yes or no.
    static const key_s keys[] = {
        {u"ShadowResolution", 2048, AUTOCONF_SHADOWS, &game_options_s::shadow_resolution},
        {u"ClipDistance", 2, AUTOCONF_DISTANCE, &game_options_s::clip_distance},
        {u"WaterQuality", 2, AUTOCONF_WATER, &game_options_s::water_quality},
        {u"TextureFiltering", 6, AUTOCONF_FILTER, &game_options_s::filter},
        {u"SkipMipLandscape", 2, AUTOCONF_MIP_LANDSCAPE, &game_options_s::skipmip_landscape},
        {u"SkipMipUnits", 2, AUTOCONF_MIP_UNITS, &game_options_s::skipmip_units},
        {u"SkipMipOther", 2, AUTOCONF_MIP_OTHER, &game_options_s::skipmip_other},
    };
    std::uint32_t set = 0;
    if (const servlib::bp_str_t* fsaa = row.get_par(u"ScreenAntialiasing")) {
        o.fsaa = autoconf_number(fsaa) != 0;
        set |= AUTOCONF_FSAA;
    }
    for (const key_s& k : keys) {
        const servlib::bp_str_t* value = row.get_par(k.key);
        if (value == nullptr) continue;
        // The cut is made on the unsigned number before the cast, so even a saturated value cannot
        // turn negative: a ShadowResolution of 4096 is stored as 2048.
        o.*k.field = static_cast<std::int32_t>(std::min(autoconf_number(value), k.limit));
        set |= k.bit;
    }
    return set;
}
