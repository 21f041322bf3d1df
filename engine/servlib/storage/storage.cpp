/*
 * Implements a tree of named, typed items: raw byte blocks, 8-bit and UTF-16 texts, four number
 * types, and folders that own their children. Typed reads on a folder look the child up by name
 * and let it convert its own value, so a text can be read as a number and the reverse. Lookups,
 * insertions and removals by name go through find_index, which searches a sorted folder by
 * bisection and any other from front to back; a sorted folder relies on its children staying in
 * name order. Changes to a folder's child list are announced through changed(). Clones are deep
 * for folders and byte blocks.
 */
#include "engine/servlib/storage/storage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "engine/servlib/memory/servheap.h"
#include "engine/servlib/servlib.h"
#include "platform/win/codepage.h"

namespace servlib {

// Asked by storage_item_base_c::create for kinds it does not know itself; while it is null, such
// kinds end in a message and a null result.
storage_create_hook_t storage_create_hook = nullptr;

namespace {

// The source file named in this unit's assertion reports.
constexpr const char* kHeader = "engine/servlib/storage/storage.h";
// The lines those reports name: reported values that callers and logs rely
// on, not positions in this file.
constexpr int kAssertFile = 194, kAssertWstr = 311, kAssertStr = 368, kAssertNumber = 177;

// Empty data hashes to 0 without calling calc_crc, so a null pointer is fine when n is 0.
std::uint32_t crc_of(const void* data, std::uint32_t n) { return n ? calc_crc(data, n) : 0; }

// Hashes the two words as one 8-byte block, so their order counts: a name and a content with
// swapped checksums do not give the same result.
std::uint32_t crc_pair(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t pair[2] = {a, b};
    return calc_crc(pair, sizeof(pair));
}

const char* safe(const char* s) { return s ? s : ""; }

// Capacity of a string's block in characters, 0 for a null string.
template <typename S>
std::uint32_t block_capacity(const S& s) {
    return s.capacity();
}

// Float to nearest int with ties to even, exact for magnitudes below 2^22:
// adding 1.5 × 2^23 leaves the integer in the low mantissa bits.
std::int32_t round_float(float v) {
    // Between 2^23 and 2^24 neighbouring floats are 1 apart, so the addition itself rounds: 2.5
    // gives 12582914 (result 2) and 3.5 gives 12582916 (result 4). The volatile forces the sum
    // into a real 32-bit float; kept in a wider register it would not be rounded.
    volatile float sum = v + 12582912.0f;
    const float s = sum;
    // Within that range the bit patterns count up by one per integer, so their difference is the
    // result. For negative input the unsigned difference wraps, and the cast turns it back: -3
    // gives 0xFFFFFFFD, which is -3.
    return static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(s) - std::bit_cast<std::uint32_t>(12582912.0f));
}

// Double to int32 in the current rounding mode (nearest); values outside
// the 32-bit range give the wrapped low bits of the rounded value, as the
// processor's 64-bit conversion would, instead of undefined behaviour.
std::int64_t round_double(double v) {
    // Written as a negated "less than" so that NaN, for which each comparison is false, also gives
    // 0. The limit lies a little below 2^63 (about 9.22e18), which keeps the cast below defined.
    if (!(std::fabs(v) < 9.0e18)) return 0;
    return static_cast<std::int64_t>(std::nearbyint(v));
}

}  // namespace

// ---- stamps ---------------------------------------------------------------------------------

namespace {
// Each thread takes the stamps of a block of its own, so a folder's change
// costs no shared write; blocks are handed out once, from 1 upwards.
constexpr std::uint64_t kStorageStampBlock = 4096;
// Counts stamps handed out, in whole blocks. Relaxed order is enough, as the atomic addition alone
// makes the blocks distinct and no other data is published with it.
std::atomic<std::uint64_t> g_storage_stamp_blocks{0};
// Next and end start out equal, which marks the block as used up and makes a thread's first call
// fetch one.
thread_local std::uint64_t t_storage_stamp_next = 0;
thread_local std::uint64_t t_storage_stamp_end = 0;
}  // namespace

std::atomic<std::uint64_t> storage_rename_stamp_value{0};

// Stamps are unique across threads but do not tell which of two threads' changes came first. The
// first block covers 1 to 4096 and the next begins at 4097, so one thread may hand out 5 after
// another has handed out 4097. The value 0 is not given out.
std::uint64_t storage_next_stamp() {
    if (t_storage_stamp_next == t_storage_stamp_end) [[unlikely]] {
        t_storage_stamp_next = g_storage_stamp_blocks.fetch_add(kStorageStampBlock, std::memory_order_relaxed) + 1;
        t_storage_stamp_end = t_storage_stamp_next + kStorageStampBlock;
    }
    return t_storage_stamp_next++;
}

// ---- storage_item_base_c -------------------------------------------------------------

storage_item_base_c::storage_item_base_c(const char* name) {
    if (name && *name) name_ = storage_name_t(name);
}

void storage_item_base_c::set_name(const char* name) {
    // Copy-on-write both ways: a buffer this item alone holds is reused (an
    // empty name keeps it at length 0); a shared one is left to its other
    // holders.
    if (name != nullptr && *name != 0)
        name_.assign(name);
    else
        name_.clear();
    note_renamed();
}

// Without the name the part is 0, so items that differ in name alone get equal hashes.
std::uint32_t storage_item_base_c::name_hash(bool with_name) const {
    return with_name ? crc_of(name_.c_str(), name_.length()) : 0;
}

std::uint32_t storage_item_base_c::hash(bool with_name) const { return name_hash(with_name); }

// Counts the capacity of the name's buffer, not its length: a capacity of 15 gives 35, a name
// without a buffer 8. Equal items can therefore report different sizes.
std::uint32_t storage_item_base_c::name_part_size() const {
    const std::uint32_t cap = block_capacity(name_);
    return cap ? cap + 20 : 8;
}

std::uint32_t storage_item_base_c::saved_size() const { return name_part_size(); }

storage_name_t storage_item_base_c::get_str() const { return storage_name_t(); }
storage_wstr_t storage_item_base_c::get_wstr() const { return storage_wstr_t(); }
// The base versions answer for kinds that have no such value; of these only get_int can hand the
// caller's default back.
std::int32_t storage_item_base_c::get_int(std::int32_t default_value) const { return default_value; }
std::uint32_t storage_item_base_c::get_uint() const { return 0; }
float storage_item_base_c::get_float() const { return 0.0f; }
double storage_item_base_c::get_double() const { return 0.0; }

// The caller owns the new item, which has no name yet. The result may be null for an unknown kind,
// so it has to be checked.
storage_item_base_c* storage_item_base_c::create(std::uint32_t kind) {
    switch (kind) {
    case storage_kind_file: return new storage_file_c();
    case storage_kind_folder: return new storage_folder_c();
    case storage_kind_wstr: return new storage_wstr_c();
    case storage_kind_str: return new storage_str_c();
    case storage_kind_int: return new storage_int_c();
    case storage_kind_uint: return new storage_uint_c();
    case storage_kind_float: return new storage_float_c();
    case storage_kind_double: return new storage_double_c();
    default: break;
    }
    if (storage_create_hook) return storage_create_hook(kind);
    message_box("unknown storage tag: %d", static_cast<int>(kind));
    return nullptr;
}

// ---- storage_file_c -------------------------------------------------------------------

storage_file_c::storage_file_c(const char* name, const void* data, std::uint32_t size) : storage_item_base_c(name) {
    set_data(data, size);
}

storage_file_c::storage_file_c(const char* name, const buf_granula_c& data) : storage_item_base_c(name) {
    set_data(data);
}

storage_file_c::~storage_file_c() { free_data(); }

// Leaves pointer and size cleared, so calling it again, or from the destructor afterwards, frees
// nothing twice.
void storage_file_c::free_data() {
    if (data_) strg_heap_free(data_);
    data_ = nullptr;
    size_ = 0;
}

// Replaces the block without keeping the old bytes, which are gone even when the new allocation
// fails; size_ is then 0, matching the null pointer. The caller has to fill the returned block.
void* storage_file_c::alloc_data(std::uint32_t n) {
    free_data();
    if (n == 0) return nullptr;
    data_ = static_cast<std::uint8_t*>(strg_heap_alloc(n));
    size_ = data_ ? n : 0;
    return data_;
}

// The old block is freed before the copy, so data must not point into this item's own bytes. Null
// data or a zero size empties the item.
void storage_file_c::set_data(const void* data, std::uint32_t size) {
    if (data == nullptr || size == 0) {
        free_data();
        return;
    }
    if (void* block = alloc_data(size)) std::memcpy(block, data, size);
}

void storage_file_c::set_data(const buf_granula_c& data) { set_data(data.bytes(), data.size()); }

// The bytes are copied into a block of the clone's own, so either item can change or go without
// touching the other.
storage_item_base_c* storage_file_c::clone() const {
    auto* copy = new storage_file_c();
    copy->set_name(name());
    copy->set_data(data_, size_);
    return copy;
}

std::uint32_t storage_file_c::hash(bool with_name) const {
    return crc_pair(name_hash(with_name), crc_of(data_, size_));
}

void storage_file_c::assign(const storage_item_base_c& other) {
    if (other.kind() != kind()) report_assertion(kHeader, kAssertFile);
    if (other.kind() != kind()) return;  // nothing of a file to copy from another kind
    const auto& o = static_cast<const storage_file_c&>(other);
    // Assigning an item to itself has to be skipped, because set_data would free the bytes it is
    // about to copy.
    if (&o != this) set_data(o.data_, o.size_);
}

// Both branches equal name_part_size() + size_ + 8. With 100 bytes of data, a name capacity of 15
// gives 143 and an item without a name buffer 116.
std::uint32_t storage_file_c::saved_size() const {
    const std::uint32_t cap = block_capacity(name());
    return cap ? size_ + cap + 28 : size_ + 16;
}

// Compares content alone; names may differ. The size test keeps memcmp away from the null pointers
// of empty items.
bool storage_file_c::equals(const storage_item_base_c& other) const {
    if (other.kind() != kind()) return false;
    const auto& o = static_cast<const storage_file_c&>(other);
    return o.size_ == size_ && (size_ == 0 || std::memcmp(o.data_, data_, size_) == 0);
}

// ---- string items ------------------------------------------------------------------------

namespace {

// 8-bit to UTF-16 in the engine's code page. Bytes the code page does not map
// become U+FFFD: a damaged name or value must not stop the program, and the
// result is always defined.
storage_wstr_t widen(const storage_name_t& s) {
    if (s.length() == 0) return storage_wstr_t();
    const int n = static_cast<int>(s.length());
    std::u16string out(static_cast<std::size_t>(n) * 2 + 1, u'\0');
    // The length is passed explicitly, so a zero inside the text is converted like any character
    // and the count returned includes no terminator.
    int got = platform::MultiByteToWideChar(platform::CP_ACP, 0, s.c_str(), n, out.data(),
                                            static_cast<int>(out.size()));
    if (got <= 0) {
        // Nothing could be converted: one replacement character per byte.
        out.assign(static_cast<std::size_t>(n), u'\xFFFD');
        got = n;
    }
    return storage_wstr_t(out.data(), static_cast<std::uint32_t>(got));
}

// Unlike widen, a conversion that fails as a whole gives an empty string. Single characters
// missing from the code page become its default character, since no other is given.
storage_name_t narrow(const storage_wstr_t& s) {
    if (s.length() == 0) return storage_name_t();
    const int n = static_cast<int>(s.length());
    // Leaves room for four bytes per UTF-16 unit; the unused tail is cut off by the count the
    // conversion returns.
    std::string out(static_cast<std::size_t>(n) * 4 + 1, '\0');
    int got = platform::WideCharToMultiByte(platform::CP_ACP, 0, s.c_str(), n, out.data(),
                                            static_cast<int>(out.size()), nullptr, nullptr);
    if (got <= 0) return storage_name_t();
    return storage_name_t(out.data(), static_cast<std::uint32_t>(got));
}

}  // namespace

template <typename C, std::uint32_t K>
const char* storage_text_c<C, K>::type_tag() const {
    return K == storage_kind_str ? "as" : "ws";
}

template <typename C, std::uint32_t K>
storage_item_base_c* storage_text_c<C, K>::clone() const {
    auto* copy = new storage_text_c();
    copy->set_name(name());  // shared, like the value
    copy->value_ = value_;
    return copy;
}

template <typename C, std::uint32_t K>
std::uint32_t storage_text_c<C, K>::hash(bool with_name) const {
    // The length is turned into bytes, two per character for UTF-16, so the whole text enters the
    // checksum.
    return crc_pair(name_hash(with_name), crc_of(value_.c_str(), value_.length() * sizeof(C)));
}

template <typename C, std::uint32_t K>
void storage_text_c<C, K>::assign(const storage_item_base_c& other) {
    // Another kind is reported, but the copy still goes ahead by conversion, unlike in file and
    // number items: from an int item holding 5 a text item gets "5".
    if (other.kind() != K) report_assertion(kHeader, K == storage_kind_str ? kAssertStr : kAssertWstr);
    if constexpr (K == storage_kind_str)
        value_ = other.get_str();
    else
        value_ = other.get_wstr();
}

template <typename C, std::uint32_t K>
std::uint32_t storage_text_c<C, K>::saved_size() const {
    // Again capacity rather than length: a UTF-16 value with capacity 10 adds 2 * 10 + 16 = 36, a
    // null string 4.
    const std::uint32_t cap = block_capacity(value_);
    return name_part_size() + (cap ? static_cast<std::uint32_t>(sizeof(C)) * cap + 16 : 4);
}

template <typename C, std::uint32_t K>
storage_name_t storage_text_c<C, K>::get_str() const {
    if constexpr (K == storage_kind_str)
        return value_;
    else
        return narrow(value_);
}

template <typename C, std::uint32_t K>
storage_wstr_t storage_text_c<C, K>::get_wstr() const {
    if constexpr (K == storage_kind_str)
        return widen(value_);
    else
        return value_;
}

template <typename C, std::uint32_t K>
std::int32_t storage_text_c<C, K>::get_int(std::int32_t default_value) const {
    // The default is passed on to the string's own conversion, which decides when to use it; the
    // unsigned and floating-point reads have no default to give.
    return value_.to_int(default_value);
}

template <typename C, std::uint32_t K>
std::uint32_t storage_text_c<C, K>::get_uint() const {
    return value_.to_uint(0, 0);
}

template <typename C, std::uint32_t K>
float storage_text_c<C, K>::get_float() const {
    return value_.to_float();
}

template <typename C, std::uint32_t K>
double storage_text_c<C, K>::get_double() const {
    return value_.to_double();
}

template <typename C, std::uint32_t K>
bool storage_text_c<C, K>::equals(const storage_item_base_c& other) const {
    // The kind test has to come first, since it is what makes the cast below valid.
    if (other.kind() != K) return false;
    const value_t& o = static_cast<const storage_text_c&>(other).value_;
    // Exact comparison of the characters, zeros inside the text included; the items' names play no
    // part.
    return o.length() == value_.length() &&
           std::memcmp(o.c_str(), value_.c_str(), std::size_t{value_.length()} * sizeof(C)) == 0;
}

// The member bodies are defined in this unit alone, so each combination used elsewhere has to be
// instantiated here or it will not link.
template class storage_text_c<char, storage_kind_str>;
template class storage_text_c<char16_t, storage_kind_wstr>;

// ---- number items ------------------------------------------------------------------------

template <typename T, std::uint32_t K>
const char* storage_value_c<T, K>::type_tag() const {
    if constexpr (K == storage_kind_int) return "vint";
    if constexpr (K == storage_kind_uint) return "vuint";
    if constexpr (K == storage_kind_float) return "vfloat";
    return "vdouble";
}

template <typename T, std::uint32_t K>
storage_item_base_c* storage_value_c<T, K>::clone() const {
    // A number has no buffer to share, so name and value passed to the constructor make a complete
    // copy.
    return new storage_value_c(name(), value_);
}

template <typename T, std::uint32_t K>
std::uint32_t storage_value_c<T, K>::hash(bool with_name) const {
    return crc_pair(name_hash(with_name), calc_crc(&value_, sizeof(T)));
}

template <typename T, std::uint32_t K>
void storage_value_c<T, K>::assign(const storage_item_base_c& other) {
    // The kind stands for the type T, so after this test the cast below reads a value of the right
    // type. On a mismatch the old value stays.
    if (other.kind() != K) {
        report_assertion(kHeader, kAssertNumber);
        return;  // another kind's value has no bytes of this type to copy
    }
    value_ = static_cast<const storage_value_c&>(other).value_;
}

template <typename T, std::uint32_t K>
std::uint32_t storage_value_c<T, K>::saved_size() const {
    // The value adds its own size: a double in an item without a name buffer gives 8 + 8 = 16.
    return name_part_size() + static_cast<std::uint32_t>(sizeof(T));
}

template <typename T, std::uint32_t K>
storage_name_t storage_value_c<T, K>::get_str() const {
    storage_name_t s;
    if constexpr (std::is_same_v<T, std::int32_t>) s.append_int(value_);
    else if constexpr (std::is_same_v<T, std::uint32_t>) s.append_uint(value_);
    else s.append_float(static_cast<double>(value_), 8);
    return s;
}

template <typename T, std::uint32_t K>
storage_wstr_t storage_value_c<T, K>::get_wstr() const {
    storage_wstr_t s;
    if constexpr (std::is_same_v<T, std::int32_t>) s.append_int(value_);
    else if constexpr (std::is_same_v<T, std::uint32_t>) s.append_uint(value_);
    else s.append_float(static_cast<double>(value_), 8);
    return s;
}

// The default is ignored, because a number item has a value at all times. An unsigned 4294967295
// reads as -1, and the float 2.5 as 2 by ties to even. A double goes through 64 bits and keeps the
// low 32, so 4294967298.0 reads as 2.
template <typename T, std::uint32_t K>
std::int32_t storage_value_c<T, K>::get_int(std::int32_t) const {
    if constexpr (std::is_same_v<T, std::int32_t>) return value_;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return static_cast<std::int32_t>(value_);
    else if constexpr (std::is_same_v<T, float>) return round_float(value_);
    else return static_cast<std::int32_t>(static_cast<std::uint32_t>(round_double(value_)));
}

// Negative values wrap instead of stopping at 0: -1 reads as 4294967295, whether held as int,
// float or double.
template <typename T, std::uint32_t K>
std::uint32_t storage_value_c<T, K>::get_uint() const {
    if constexpr (std::is_same_v<T, std::int32_t>) return static_cast<std::uint32_t>(value_);
    else if constexpr (std::is_same_v<T, std::uint32_t>) return value_;
    else if constexpr (std::is_same_v<T, float>) return static_cast<std::uint32_t>(round_float(value_));
    else return static_cast<std::uint32_t>(round_double(value_));
}

template <typename T, std::uint32_t K>
float storage_value_c<T, K>::get_float() const {
    // Integers above 2^24 may lose their last digits here: 16777217 reads as 16777216. get_double
    // keeps each 32-bit integer exactly.
    return static_cast<float>(value_);
}

template <typename T, std::uint32_t K>
double storage_value_c<T, K>::get_double() const {
    return static_cast<double>(value_);
}

template <typename T, std::uint32_t K>
bool storage_value_c<T, K>::equals(const storage_item_base_c& other) const {
    if (other.kind() != K) return false;
    return static_cast<const storage_value_c&>(other).value_ == value_;
}

template class storage_value_c<std::int32_t, storage_kind_int>;
template class storage_value_c<std::uint32_t, storage_kind_uint>;
template class storage_value_c<float, storage_kind_float>;
template class storage_value_c<double, storage_kind_double>;

// ---- storage_folder_c ------------------------------------------------------------------------

namespace {
// Room reserved at construction, so the first 16 children cause no reallocation. saved_size counts
// this capacity, so even an empty folder includes it.
constexpr std::uint32_t kInitialChildren = 16;
}

storage_folder_c::storage_folder_c() { children_.reserve(kInitialChildren); }
storage_folder_c::storage_folder_c(const char* name) : storage_item_base_c(name) {
    children_.reserve(kInitialChildren);
}
storage_folder_c::storage_folder_c(const storage_name_t& name) : storage_item_base_c(name) {
    children_.reserve(kInitialChildren);
}

// The name is passed to the base here because copy_from brings over flags and children only.
storage_folder_c::storage_folder_c(const storage_folder_c& other) : storage_item_base_c(other.name()) {
    children_.reserve(std::max<std::size_t>(kInitialChildren, other.children_.size()));
    copy_from(other);
}

storage_folder_c::~storage_folder_c() { clear(); }

// Deleting a child folder runs its destructor, which clears it in turn, so the whole subtree goes.
// Pointers to items below this folder are invalid afterwards.
void storage_folder_c::clear() {
    changed();
    while (!children_.empty()) {  // last to first
        delete children_.back();
        children_.pop_back();
    }
}

storage_item_base_c* storage_folder_c::get_past_end() const {
    if (error_hook) error_hook("get: out of range of array");
    return nullptr;
}

// Answers one number for both outcomes: the index of a match, or, with absent_bit set, the place
// where such an item belongs. In a sorted folder holding "a", "c", "e" a search for "d" gives 2 |
// absent_bit; unsorted it gives 3 | absent_bit, the end. Test the bit before using the index, and
// mask it off to insert.
std::uint32_t storage_folder_c::find_index(const char* name) const {
    const std::uint32_t n = count();
    if (!is_sorted()) {
        for (std::uint32_t i = 0; i < n; ++i)
            if (storage_name_compare(name, children_[i]->name().c_str()) == 0) return i;
        // No order to keep, so a new item's place is the end.
        return n | absent_bit;
    }
    std::uint32_t index = 0;
    const bool found = find_sorted_index_by_name(children_.data(), static_cast<std::int32_t>(n), name, &index);
    return found ? index : index | absent_bit;
}

// The items must be in storage_name_compare order. With several equal names it answers one of
// them, not necessarily the first. If the name is absent, *index gets the position that keeps the
// order, which may be count itself.
bool find_sorted_index_by_name(storage_item_base_c* const* items, std::int32_t count, const char* name,
                               std::uint32_t* index) {
    const std::uint32_t n = count < 0 ? 0 : static_cast<std::uint32_t>(count);
    auto cmp = [&](std::uint32_t i) { return storage_name_compare(name, items[i]->name().c_str()); };
    std::uint32_t result = 0;
    bool found = false;
    if (n == 0) {
        result = 0;
    } else if (n == 1) {
        const int c = cmp(0);
        found = c == 0;
        result = c > 0 ? 1 : 0;
    } else {
        std::uint32_t lo = 0, hi = n;
        // Items before lo come before the name, items from hi on come after it. Among "a", "c",
        // "e", "g" the name "d" is compared with "e" (hi = 2) and then "c" (lo = 2); the final
        // step compares "e" once more and answers 2, not found.
        while (lo < hi - 1) {
            const std::uint32_t mid = (lo + hi) / 2;
            const int c = cmp(mid);
            if (c == 0) {
                *index = mid;
                return true;
            }
            if (c < 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        // Reached when the name follows the last item just tested: with "a" and "c", a search for
        // "d" tests index 1 and sets lo to 2, where there is no item left to compare.
        if (lo >= n) {
            result = lo;
        } else {
            const int c = cmp(lo);
            found = c == 0;
            result = c > 0 ? lo + 1 : lo;
        }
    }
    *index = result;
    return found;
}

bool find_sorted_index_by_name(storage_item_base_c* const* items, std::int32_t count, const storage_name_t& name,
                               std::uint32_t* index) {
    return find_sorted_index_by_name(items, count, name.c_str(), index);
}

storage_item_base_c* storage_folder_c::find_item(const char* name) const {
    const std::uint32_t i = find_index(name);
    return (i & absent_bit) ? nullptr : children_[i];
}

// Judges only the one item the name lookup gives. If that is not a folder the answer is null, even
// when a folder of the same name exists as well.
storage_folder_c* storage_folder_c::find_folder(const char* name) const {
    storage_item_base_c* item = find_item(name);
    return item && item->kind() == storage_kind_folder ? static_cast<storage_folder_c*>(item) : nullptr;
}

// The hook gets the message, but the caller still gets null and has to check for it.
storage_folder_c* storage_folder_c::get_folder(const char* name) const {
    storage_folder_c* folder = find_folder(name);
    if (folder == nullptr && error_hook) error_hook((std::string("Folder not found: ") + safe(name)).c_str());
    return folder;
}

// Answers the first child whose name begins with the text, or -1. An empty text matches any name
// and so gives 0 in a folder with children.
std::int32_t storage_folder_c::find_prefix(const char* text) const {
    const char* t = safe(text);
    const std::size_t tl = std::strlen(t);
    // Compares the text with the first min(text, name) bytes of a name.
    auto cmp = [&](std::uint32_t i) {
        const char* nm = safe(children_[i]->name().c_str());
        const std::size_t nl = children_[i]->name().length();
        const int r = std::memcmp(t, nm, std::min(tl, nl));
        if (r != 0) return r < 0 ? -1 : 1;
        // A name that is merely the beginning of the text is no match and lies before the run,
        // hence 1; a name at least as long as the text gives 0.
        return tl > nl ? 1 : 0;  // a name shorter than the text comes first
    };
    const std::uint32_t n = count();
    if (!is_sorted()) {
        for (std::uint32_t i = 0; i < n; ++i)
            if (children_[i]->name().length() >= tl && std::memcmp(children_[i]->name().c_str(), t, tl) == 0)
                return static_cast<std::int32_t>(i);
        return -1;
    }
    // Lowest index whose name does not come before the text's run.
    std::uint32_t lo = 0, hi = n;
    // Goes on after a match, to reach the first of the run. With "ab", "abc1", "abc2", "b" and the
    // text "abc" it tests index 2 and 1 (both match) and 0 (too short), and ends at 1.
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (cmp(mid) > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < n && cmp(lo) == 0 ? static_cast<std::int32_t>(lo) : -1;
}

std::int32_t storage_folder_c::get_int(const char* name, std::int32_t default_value) const {
    const storage_item_base_c* item = find_item(name);
    // The default serves twice: for a missing child, and for a child that has no integer to offer
    // and hands it back.
    return item ? item->get_int(default_value) : default_value;
}

std::uint32_t storage_folder_c::get_uint(const char* name, std::uint32_t default_value) const {
    const storage_item_base_c* item = find_item(name);
    // Here the default stands for a missing child only; one that is present answers for itself,
    // with 0 if it has no number.
    return item ? item->get_uint() : default_value;
}

float storage_folder_c::get_float(const char* name, float default_value) const {
    const storage_item_base_c* item = find_item(name);
    return item ? item->get_float() : default_value;
}

storage_name_t storage_folder_c::get_str(const char* name) const {
    const storage_item_base_c* item = find_item(name);
    return item ? item->get_str() : storage_name_t();
}

storage_name_t storage_folder_c::get_str_or(const char* name, const storage_name_t& default_value) const {
    const storage_item_base_c* item = find_item(name);
    // A child that is present but empty gives its empty text, not the default.
    return item ? item->get_str() : default_value;
}

storage_wstr_t storage_folder_c::get_wstr(const char* name) const {
    const storage_item_base_c* item = find_item(name);
    return item ? item->get_wstr() : storage_wstr_t();
}

// Succeeds only for a file item of exactly 16 bytes; otherwise the destination, which needs room
// for 16, is left untouched.
bool storage_folder_c::get_binary16(const char* name, void* destination16) const {
    const storage_item_base_c* item = find_item(name);
    if (item == nullptr || item->kind() != storage_kind_file) return false;
    std::uint32_t size = 0;
    const void* data = static_cast<const storage_file_c*>(item)->get_data(size);
    if (size != 16) return false;
    std::memcpy(destination16, data, 16);
    return true;
}

void storage_folder_c::add_binary16(const char* name, const void* source16) {
    // The item copies the bytes, so the source need not outlive the call. As add is used and not
    // put, a second call with the same name adds a second item.
    add(new storage_file_c(name, source16, 16));
}

void storage_folder_c::add_block64(const char* name, const float m[16]) {
    static_assert(sizeof(float) == 4, "matrix items hold 32-bit floats");
    add(new storage_file_c(name, m, 64));
}

// Does not check the order itself: for a sorted folder the index has to come from find_index. An
// index past the end appends.
void storage_folder_c::insert_at(std::uint32_t index, storage_item_base_c* item) {
    changed();
    if (index >= children_.size()) {
        children_.push_back(item);
        return;
    }
    children_.insert(children_.begin() + index, item);
}

// Takes ownership and allows equal names. In a sorted folder the item needs its final name first;
// if the name exists already, it goes in front of the match found: adding "b" to "a", "b" answers
// 1 and moves the older "b" to 2. The answer is an index, valid until the next insertion or
// removal.
std::uint32_t storage_folder_c::add(storage_item_base_c* item) {
    if (item == nullptr) return count();
    if (!is_sorted()) {
        children_.push_back(item);
        changed();
        return count() - 1;
    }
    const std::uint32_t at = find_index(item->name().c_str()) & ~absent_bit;
    insert_at(at, item);
    return at;
}

// Takes ownership and replaces the child of that name that find_index gives; other children of the
// same name stay. Pointers to the replaced child become invalid.
void storage_folder_c::put(storage_item_base_c* item) {
    if (item == nullptr) return;
    const std::uint32_t i = find_index(item->name().c_str());
    if (!(i & absent_bit)) {
        // Putting the very item the folder already holds must not delete it.
        if (children_[i] != item) delete children_[i];
        children_[i] = item;
        changed();
        return;
    }
    insert_at(i & ~absent_bit, item);
}

// Removes a single child; remove_all is the one for repeated names.
bool storage_folder_c::remove(const char* name) {
    const std::uint32_t i = find_index(name);
    if (i & absent_bit) return false;
    remove_at(i);
    return true;
}

void storage_folder_c::remove_all(const char* name) {
    if (!is_sorted()) {
        // Runs from the end, so that each removal shifts only children already looked at.
        for (std::uint32_t i = count(); i-- > 0;)
            if (storage_name_compare(name, children_[i]->name().c_str()) == 0) remove_at(i);
        return;
    }
    const std::uint32_t found = find_index(name);
    if (found & absent_bit) return;
    // The search may land anywhere among equal names, so the range is widened both ways: in "a",
    // "b", "b", "b", "c" it finds index 2 and grows to 1 up to, not including, 4.
    std::uint32_t first = found, last = found + 1;
    while (first > 0 && storage_name_compare(name, children_[first - 1]->name().c_str()) == 0) --first;
    while (last < count() && storage_name_compare(name, children_[last]->name().c_str()) == 0) ++last;
    for (std::uint32_t i = first; i < last; ++i) delete children_[i];
    // The pointers are taken out in one step, so the tail moves once however many items go.
    children_.erase(children_.begin() + first, children_.begin() + last);
    changed();
}

void storage_folder_c::remove_at(std::uint32_t index) {
    if (index >= children_.size()) {
        if (error_hook) error_hook("destroy: out of range of array");
        return;
    }
    delete children_[index];
    children_.erase(children_.begin() + index);
    changed();
}

// Looks for this very object, not for its name, so it picks the right one among equal names; an
// item that is not a child here is left alone.
void storage_folder_c::delete_item(storage_item_base_c* item) {
    auto it = std::find(children_.begin(), children_.end(), item);
    if (it == children_.end()) return;
    delete *it;
    children_.erase(it);
    changed();
}

// Takes the child out without deleting it: ownership passes to the caller. Null means it was no
// child of this folder and nothing changed hands.
storage_item_base_c* storage_folder_c::remove_item(storage_item_base_c* item) {
    auto it = std::find(children_.begin(), children_.end(), item);
    if (it == children_.end()) return nullptr;
    children_.erase(it);
    changed();
    return item;
}

// Forgets the children without deleting them, so their ownership has to be settled elsewhere or
// they leak.
void storage_folder_c::detach_all() {
    children_.clear();
    changed();
}

void storage_folder_c::copy_from(const storage_folder_c& other) {
    // Copying a folder onto itself would clear the children before they could be cloned.
    if (&other == this) return;
    clear();
    // The sorted flag can be taken over because the clones are appended in the same order. The
    // folder's own name stays as it was.
    flags_ = other.flags_;
    children_.reserve(other.children_.size());
    for (const storage_item_base_c* c : other.children_) children_.push_back(c->clone());
    changed();
}

// Lays the other folder over this one: folders present in both merge recursively, other items
// replace the one of the same name, and children found only here stay. The other folder is not
// changed; what comes from it is cloned.
void storage_folder_c::merge(const storage_folder_c& other) {
    if (&other == this) return;
    for (std::uint32_t k = 0; k < other.count(); ++k) {
        const storage_item_base_c* c = other.children_[k];
        if (c->kind() == storage_kind_folder) {
            const auto* cf = static_cast<const storage_folder_c*>(c);
            // Same shape: the child at the same index is the usual partner.
            if (count() == other.count() && children_[k]->kind() == storage_kind_folder &&
                storage_name_compare(children_[k]->name().c_str(), c->name().c_str()) == 0) {
                static_cast<storage_folder_c*>(children_[k])->merge(*cf);
                continue;
            }
            if (storage_folder_c* mine = find_folder(c->name().c_str())) {
                mine->merge(*cf);
                continue;
            }
        }
        // Also reached by a folder whose name belongs to a non-folder here; put then replaces that
        // item with the cloned folder.
        put(c->clone());
    }
}

// Does nothing at this level if the flag is already set, trusting the order kept by add and put,
// but still descends when recursive. Children of equal names may change places, as std::sort is
// not stable.
void storage_folder_c::sort(bool recursive) {
    if (!is_sorted()) {
        std::sort(children_.begin(), children_.end(), [](const storage_item_base_c* a, const storage_item_base_c* b) {
            return storage_name_compare(a->name().c_str(), b->name().c_str()) < 0;
        });
        // From here on find_index bisects, so the flag may be set only once the order is in place.
        flags_ |= storage_folder_sorted;
        changed();
    }
    if (recursive)
        for (storage_item_base_c* c : children_)
            if (c->kind() == storage_kind_folder) static_cast<storage_folder_c*>(c)->sort(true);
}

void storage_folder_c::sort_numeric() {
    // Numeric order is not name order ("9" comes before "10" here), so the flag has to go; lookups
    // then scan from the front, and add appends at the end instead of keeping the numeric order.
    flags_ &= ~storage_folder_sorted;
    auto key = [](const storage_item_base_c* item) { return item->name().to_uint(0, 0); };
    std::sort(children_.begin(), children_.end(),
              [&](const storage_item_base_c* a, const storage_item_base_c* b) { return key(a) < key(b); });
    changed();
}

// Keeps the first index children and deletes the rest from the back; an index at or past the count
// deletes none.
void storage_folder_c::truncate(std::uint32_t index) {
    changed();
    while (children_.size() > index) {
        delete children_.back();
        children_.pop_back();
    }
}

storage_item_base_c* storage_folder_c::clone() const { return new storage_folder_c(*this); }

// Flags and child order both enter the result, so a sorted and an unsorted folder with the same
// children differ. with_name concerns this folder's name alone; the children's names are counted
// in either case. Two children make 4 words, 16 bytes.
std::uint32_t storage_folder_c::hash(bool with_name) const {
    std::vector<std::uint32_t> words;
    words.reserve(children_.size() + 2);
    words.push_back(flags_);
    words.push_back(name_hash(with_name));
    for (const storage_item_base_c* c : children_) words.push_back(c->hash(true));
    return calc_crc(words.data(), static_cast<std::uint32_t>(words.size() * 4));
}

// Shows a message and copies nothing; copy_from and clone are the ways to copy a folder.
void storage_folder_c::assign(const storage_item_base_c&) { message_box("storage_folder_c::unsupported"); }

std::uint32_t storage_folder_c::saved_size() const {
    // Counts the slots reserved, not those in use: an empty folder with capacity 16 and no name
    // buffer gives 12 + 64 + 12 = 88.
    std::uint32_t total = 12 + 4 * static_cast<std::uint32_t>(children_.capacity());
    for (const storage_item_base_c* c : children_) total += c->saved_size();
    const std::uint32_t cap = block_capacity(name());
    return total + (cap ? cap + 24 : 12);
}

// Compares children pairwise by position and by value, so the same children in another order are
// unequal. Names and the sorted flag do not enter the comparison, though they do enter hash.
bool storage_folder_c::equals(const storage_item_base_c& other) const {
    if (other.kind() != kind()) return false;
    const auto& o = static_cast<const storage_folder_c&>(other);
    if (o.count() != count()) return false;
    for (std::uint32_t i = 0; i < count(); ++i)
        if (!children_[i]->equals(*o.children_[i])) return false;
    return true;
}

// Bisection relies on the names staying in order: a child renamed in place can end up on the wrong
// side of a comparison and no longer be found. Taking it out with remove_item, renaming it and
// adding it again keeps the order.
void storage_folder_c::report_renamed() const {
    if (error_hook) error_hook("Please do not change name of sorted-folder item");
}

}  // namespace servlib
