// Small pieces the logic-unit operations and the "Logic" Lua set share: the
// experience table scripts read, the item-change notification into Lua, the
// searches over a unit's collected item entries, the name prefix of the medal
// operations, and the small records of medals, item effects, companions and
// the count written while a box is taken.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class LuaStateMachine_c;
class item_builder_c;
class logic_unit_c;

// ---- experience table -------------------------------------------------------------------------
using exp_table_t = std::vector<std::int32_t>;

// Null when the game UI exists (its own table serves) or when the game
// tables have no "exptable"; otherwise that parameter as integers.
std::unique_ptr<exp_table_t> exp_table_load();
// The table's entry (0 past its end); without a table the game UI's
// threshold of the level times its difficulty factor, rounded to the
// nearest (ties to even); 0 without either.
std::int32_t exp_table_value(const exp_table_t* table, std::int32_t level);

// Every experience table (the hero's, the spirits', the screens' levels) is
// read through these: an ascending list of thresholds and a difficulty factor.
// A threshold scales as the product in double precision rounded to the
// nearest integer, halves to even, saturated to 32 bits.
std::int32_t exp_table_scale(std::int32_t threshold, float factor);

struct exp_level_s {
    std::uint32_t reached = 0;  // entries whose scaled threshold the amount reached: the level minus one
    std::int32_t next = 0;      // the first scaled threshold above the amount; the last one when none is
};
// An empty table answers {0, 0}. The comparison is signed.
exp_level_s exp_table_find_level(std::span<const std::int32_t> table, std::int32_t amount, float factor);
// The level the amount reached, counted from 1: the table's size + 1 past
// its last threshold, 1 for an empty table.
inline std::int32_t exp_table_level_for(std::span<const std::int32_t> table, std::int32_t amount, float factor) {
    return static_cast<std::int32_t>(exp_table_find_level(table, amount, factor).reached) + 1;
}
// The scaled threshold of the last entry the amount reached: 0 when it
// reached none (or the table is empty).
std::int32_t exp_table_level_threshold(std::span<const std::int32_t> table, std::int32_t amount, float factor);

// ---- item-change notification -----------------------------------------------------------------
struct item_notify_args_s {
    static constexpr std::size_t kTextSize = 256;  // 255 characters and the terminator
    char text[kTextSize] = {};
    float first = 0.0f;
    float second = 0.0f;
    // Keeps the first 255 characters.
    void set_text(const char* value);
};

// Calls the global function with (text, first, second) for one result;
// true (and the result stored) when it is a boolean. A missing function or
// a failed call (reported) answers false.
bool notify_item_change_call(LuaStateMachine_c& lua, const char* name, const item_notify_args_s& args, bool& result);

// ---- searches over collected item entries -----------------------------------------------------
// Each element is an item entry folder named by its item template.
using item_entry_list_t = std::vector<servlib::storage_folder_c*>;
using item_entry_test_t = bool (*)(const servlib::storage_folder_c& entry, const void* context);

// Entries whose template is an ordinary item (kind 1) flagged as a
// companion (definition flag bit 0), asked of the item templates.
std::uint32_t item_count_companions(const item_entry_list_t& entries);
bool item_entry_is_companion(const servlib::storage_folder_c& entry);
servlib::storage_folder_c* item_find_by_name(const item_entry_list_t& entries, const char* name);
// The first companion entry whose "slbody" equals the value.
servlib::storage_folder_c* item_find_by_body_slot(const item_entry_list_t& entries, std::int32_t slot);
servlib::storage_folder_c* item_find_by_test(const item_entry_list_t& entries, item_entry_test_t test,
                                             const void* context);
// Removes every entry the test holds for, the others keeping their order.
void item_drop_by_test(item_entry_list_t& entries, item_entry_test_t test, const void* context);
void item_drop_by_name(item_entry_list_t& entries, const char* name);
// -1, 0 or 1: the text against the entry's name, byte by byte (unsigned).
int item_name_compare(const servlib::storage_item_base_c& entry, const char* text);
// A name as a walk over an entry's children compares it: its length and,
// for 4 to 8 bytes, its bytes as one number (the first four and the last
// four, which may overlap: with the length known, equal numbers are equal
// bytes). Made at compile time from a literal.
struct entry_name_s {
    const char* text;
    std::uint32_t length;
    std::uint64_t key;

    static constexpr bool keyed(std::uint32_t length) { return length >= 4 && length <= 8; }
    static constexpr std::uint32_t word(const char* bytes) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
    }
    static constexpr std::uint64_t key_of(const char* bytes, std::uint32_t length) {
        return keyed(length) ? word(bytes) | std::uint64_t{word(bytes + length - 4)} << 32 : 0;
    }
    static constexpr std::uint32_t length_of(const char* text) {
        std::uint32_t n = 0;
        while (text[n] != '\0') ++n;
        return n;
    }
    constexpr entry_name_s(const char* name)  // NOLINT: made from literals
        : text(name != nullptr ? name : ""), length(length_of(text)), key(key_of(text, length)) {}

    // Whether a name of that text and length reads as this one as the
    // folder's own look-ups compare: up to the first zero byte.
    bool matches(const char* bytes, std::uint32_t bytes_length) const {
        if (bytes_length < length) return false;
        return (bytes_length == length || bytes[length] == '\0') && std::memcmp(bytes, text, length) == 0;
    }
    // A key with a zero byte: the name may end before its length.
    static constexpr bool has_zero_byte(std::uint64_t key) {
        return ((key - 0x0101010101010101ull) & ~key & 0x8080808080808080ull) != 0;
    }
};

// The child find_item gives for each of the names (null where absent). An
// unsorted entry (a counter's few children) is walked once, the first child
// of each name counting; a sorted one is searched per name. Names of 4 to 8
// bytes without a zero byte (all a counter's) compare as length and key.
template <std::size_t N>
void find_named_children(const servlib::storage_folder_c& entry, const std::array<entry_name_s, N>& names,
                         servlib::storage_item_base_c* (&out)[N]) {
    if (entry.is_sorted()) {
        for (std::size_t k = 0; k < N; ++k) out[k] = entry.find_item(names[k].text);
        return;
    }
    for (std::size_t k = 0; k < N; ++k) out[k] = nullptr;
    std::size_t missing = N;
    const auto take = [&](std::size_t k, servlib::storage_item_base_c* child) {
        if (out[k] != nullptr) return;
        out[k] = child;
        --missing;
    };
    // The entry is not changed here: its count is read once.
    const std::uint32_t n = entry.count();
    for (std::uint32_t i = 0; i < n && missing != 0; ++i) {
        servlib::storage_item_base_c* child = entry.get(i);
        const servlib::storage_name_t& name = child->name();
        const char* bytes = name.c_str();
        const std::uint32_t length = name.length();
        const std::uint64_t key = entry_name_s::keyed(length) ? entry_name_s::key_of(bytes, length) : 0;
        if (entry_name_s::keyed(length) && !entry_name_s::has_zero_byte(key)) {
            [&]<std::size_t... K>(std::index_sequence<K...>) {
                ((names[K].key == key && names[K].length == length ? take(K, child) : void()), ...);
            }(std::make_index_sequence<N>());
            continue;
        }
        for (std::size_t k = 0; k < N; ++k)
            if (names[k].matches(bytes, length)) take(k, child);
    }
}

// The names a counter's effective count and limit are made of.
inline constexpr std::array<entry_name_s, 3> kCounterCountNames{"count", "%count", "%cpr"};
inline constexpr std::array<entry_name_s, 3> kCounterLimitNames{"limit", "%limit", "%lpr"};

// The integers of three names of a counter's entry at once, as three
// get_int(name, 0) calls would read them.
inline void stored_counter_ints(const servlib::storage_folder_c& entry, const std::array<entry_name_s, 3>& names,
                                std::int32_t out[3]) {
    servlib::storage_item_base_c* found[3];
    find_named_children(entry, names, found);
    for (std::size_t k = 0; k < 3; ++k) out[k] = found[k] != nullptr ? found[k]->get_int(0) : 0;
}

// The body slot names of an "slbody" text (split at ','; an empty text is
// one empty name), whether the text lists a name, and the names joined.
std::vector<std::string> item_slot_list(const servlib::storage_name_t& text);
// How many names item_slot_list gives, without making them.
std::size_t item_slot_count(const servlib::storage_name_t& text);
bool item_slot_listed(const servlib::storage_name_t& text, const char* slot);
std::string item_slot_join(const std::vector<std::string>& slots);
// The slot and count of an "slruck" text ("slot,count"); false (both 0)
// when either is not a number from 0 to the largest 32-bit one.
bool item_rucksack_place(const servlib::storage_name_t& text, std::int32_t* slot, std::int32_t* count);

// The name up to and including its last "_"; empty without one.
servlib::storage_name_t name_prefix_record(const char* name);

// ---- small records ----------------------------------------------------------------------------
// A medal message: weak references may point at it; it refers to its unit
// weakly and owns its buffer unless kKeepBuffer is set. As the hero's medal
// announcement it holds the medals still to announce: each step awards the
// one announced last (when the hero still exists) and shows the next, with
// a listener that carries the message on to the following step; the
// message ends (is destroyed) at the step that finds its queue empty, or
// with the box or form that holds it.
class medal_message_c : public servlib::hook_target_c {
public:
    static constexpr std::uint32_t kKeepBuffer = 1;
    medal_message_c(logic_unit_c* unit, std::unique_ptr<char[]> buffer, std::uint32_t flags);
    ~medal_message_c() override;
    medal_message_c(const medal_message_c&) = delete;
    medal_message_c& operator=(const medal_message_c&) = delete;

    logic_unit_c* unit() const;
    const char* buffer() const { return buffer_.get(); }
    std::uint32_t flags() const { return flags_; }

    void enqueue(const item_builder_c* medal);
    static void step(std::unique_ptr<medal_message_c> message);

private:
    std::vector<const item_builder_c*> queue_;
    const item_builder_c* current_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    std::uint32_t flags_;
    servlib::hook_s unit_;
};

// One registered effect of a unit's item (state 1 when appended).
struct item_effect_record_s {
    item_effect_record_s(const void* effect, logic_unit_c* unit, std::int32_t parameter);
    const void* effect;
    servlib::hook_s unit;
    std::int32_t parameter;
    std::int32_t state = 1;
};

// The four companion slots the companion removal fills and releases together.
struct companion_slot_s {
    servlib::storage_name_t name;
    std::int32_t value = 100;
    std::int32_t first = 0;
    std::int32_t second = 0;
};
struct companion_slots_s {
    companion_slot_s slots[4];
    // Names released last to first.
    void release();
};

// The count of a box being taken: when it finishes while active, the unit's
// variable "count" (made with kind 0 when missing) takes the count as
// decimal text and its watchers are told.
class lu_count_writer_c {
public:
    lu_count_writer_c(logic_unit_c* unit, std::int32_t count, bool active)
        : unit_(unit), count_(count), active_(active) {}
    void finish();

private:
    logic_unit_c* unit_;
    std::int32_t count_;
    bool active_;
};

// A text's fields between separators ("" has none; "a//b" has an empty
// middle one), and fields joined by the separator.
std::vector<std::string> split_fields(const std::string& text, char separator);
std::string join_fields(const std::vector<std::string>& fields, char separator);
