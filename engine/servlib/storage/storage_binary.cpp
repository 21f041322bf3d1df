// The binary form of the storage tree: how an item travels through a byte
// stream. All numbers little-endian. A name part is u32 length + bytes; a
// folder record is u32 flags (| 2; | 4 when no child has a name), its name
// part, u32 count, count u32 kind codes, then the children's records.
//
// The reader trusts nothing it reads: every length is checked against the
// bytes the stream still holds before anything is sized by it, a short read
// fails the load, and folders nest at most storage_max_depth deep, so a
// damaged or hostile file gives false, never a huge allocation or a crash.
#include <cstring>
#include <string>

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/pack/stream.h"

namespace servlib {

namespace {

constexpr std::uint32_t kMaxNameLength = 0x6400000;   // 104857600 bytes
constexpr std::uint32_t kMaxFileSize = 0x40000000;    // 1 GiB
// Far deeper than any tree the game builds, and shallow enough that the
// recursive reader stays well inside the stack.
constexpr std::uint32_t kMaxDepth = 512;

thread_local std::uint32_t g_depth = 0;

struct depth_guard {
    bool ok;
    depth_guard() : ok(++g_depth <= kMaxDepth) {}
    ~depth_guard() { --g_depth; }
};

void put_u32(stream_output_c& s, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    s.write(b, 4);
}

bool get_u32(stream_input_c& s, std::uint32_t& v) {
    std::uint8_t b[4];
    if (s.read(b, 4) != 4) return false;
    v = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    return true;
}

bool get_exact(stream_input_c& s, void* destination, std::uint32_t n) {
    return n == 0 || s.read(destination, n) == n;
}

// Reads n characters straight into a fresh string (n already checked
// against the bytes left).
template <typename S>
bool get_string(stream_input_c& s, S& out, std::uint32_t n) {
    S value;
    if (n) {
        value.resize(n);
        if (!get_exact(s, value.writable_data(), n * static_cast<std::uint32_t>(sizeof(*value.c_str())))) return false;
    }
    out = std::move(value);
    return true;
}

}  // namespace

// ---- names ------------------------------------------------------------------------------

bool storage_item_base_c::save_name(stream_output_c& stream) const {
    const std::uint32_t n = name_.length();
    put_u32(stream, n);
    if (n) stream.write(name_.c_str(), n);
    return true;
}

bool storage_item_base_c::load_name(stream_input_c& stream) {
    std::uint32_t n = 0;
    if (!get_u32(stream, n)) return false;
    n &= 0x7FFFFFFFu;
    // Too long for a name, or longer than what is left: the record is damaged
    // and everything after it would be read out of step.
    if (n > kMaxNameLength || n > stream.remaining()) return false;
    return get_string(stream, name_, n);
}

bool storage_item_base_c::save(stream_output_c& stream, std::uint32_t mode) const {
    if (!(mode & storage_mode_nameless)) save_name(stream);
    return true;
}

bool storage_item_base_c::load(stream_input_c& stream, std::uint32_t mode) {
    return (mode & storage_mode_nameless) || load_name(stream);
}

// ---- leaves -------------------------------------------------------------------------------

bool storage_file_c::save(stream_output_c& stream, std::uint32_t mode) const {
    storage_item_base_c::save(stream, mode);
    put_u32(stream, size_);
    if (size_) stream.write(data_, size_);
    return true;
}

bool storage_file_c::load(stream_input_c& stream, std::uint32_t mode) {
    if (!storage_item_base_c::load(stream, mode)) return false;
    std::uint32_t n = 0;
    if (!get_u32(stream, n)) return false;
    if (n == 0) {
        free_data();
        return true;
    }
    if (n >= kMaxFileSize || n > stream.remaining()) {
        free_data();
        return false;
    }
    void* block = alloc_data(n);
    if (block == nullptr || !get_exact(stream, block, n)) {
        free_data();
        return false;
    }
    return true;
}

template <typename C, std::uint32_t K>
bool storage_text_c<C, K>::save(stream_output_c& stream, std::uint32_t mode) const {
    storage_item_base_c::save(stream, mode);
    const std::uint32_t n = value_.length();
    put_u32(stream, n);
    // UTF-16 is stored little-endian, as the units stand on this target.
    if (n) stream.write(value_.c_str(), n * static_cast<std::uint32_t>(sizeof(C)));
    return true;
}

template <typename C, std::uint32_t K>
bool storage_text_c<C, K>::load(stream_input_c& stream, std::uint32_t mode) {
    if (!storage_item_base_c::load(stream, mode)) return false;
    std::uint32_t n = 0;
    if (!get_u32(stream, n) || n > stream.remaining() / sizeof(C)) return false;
    return get_string(stream, value_, n);
}

template bool storage_text_c<char, storage_kind_str>::save(stream_output_c&, std::uint32_t) const;
template bool storage_text_c<char16_t, storage_kind_wstr>::save(stream_output_c&, std::uint32_t) const;
template bool storage_text_c<char, storage_kind_str>::load(stream_input_c&, std::uint32_t);
template bool storage_text_c<char16_t, storage_kind_wstr>::load(stream_input_c&, std::uint32_t);

template <typename T, std::uint32_t K>
bool storage_value_c<T, K>::save(stream_output_c& stream, std::uint32_t mode) const {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    storage_item_base_c::save(stream, mode);
    stream.write(&value_, sizeof(T));  // little-endian target: the bytes as stored
    return true;
}

template <typename T, std::uint32_t K>
bool storage_value_c<T, K>::load(stream_input_c& stream, std::uint32_t mode) {
    if (!storage_item_base_c::load(stream, mode)) return false;
    T v{};
    if (!get_exact(stream, &v, sizeof(T))) return false;
    value_ = v;
    return true;
}

template bool storage_value_c<std::int32_t, storage_kind_int>::save(stream_output_c&, std::uint32_t) const;
template bool storage_value_c<std::uint32_t, storage_kind_uint>::save(stream_output_c&, std::uint32_t) const;
template bool storage_value_c<float, storage_kind_float>::save(stream_output_c&, std::uint32_t) const;
template bool storage_value_c<double, storage_kind_double>::save(stream_output_c&, std::uint32_t) const;
template bool storage_value_c<std::int32_t, storage_kind_int>::load(stream_input_c&, std::uint32_t);
template bool storage_value_c<std::uint32_t, storage_kind_uint>::load(stream_input_c&, std::uint32_t);
template bool storage_value_c<float, storage_kind_float>::load(stream_input_c&, std::uint32_t);
template bool storage_value_c<double, storage_kind_double>::load(stream_input_c&, std::uint32_t);

// ---- folders ------------------------------------------------------------------------------

bool storage_folder_c::save(stream_output_c& stream, std::uint32_t mode) const {
    bool nameless = true;
    for (const storage_item_base_c* c : children_)
        if (c->name().length() != 0) {
            nameless = false;
            break;
        }
    // Only the three defined bits are written: a flags word read from a
    // damaged file could otherwise come out as 0xFFFFFFFF, which no reader
    // accepts, and the saved tree would be lost.
    std::uint32_t flags = (flags_ & storage_folder_sorted) | storage_folder_from_stream;
    if (nameless)
        flags |= storage_folder_nameless_children;
    else
        flags &= ~storage_folder_nameless_children;
    put_u32(stream, flags);
    if (!(mode & storage_mode_nameless)) save_name(stream);

    const std::uint32_t n = count();
    put_u32(stream, n);
    // All kind codes first, gathered on the stack and written a batch at a
    // time: a save runs for every folder of a tree (unit snapshots write
    // whole trees every round), so it allocates nothing of its own.
    std::uint8_t kinds[256];
    std::uint32_t held = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t k = children_[i]->kind();
        kinds[held++] = static_cast<std::uint8_t>(k);
        kinds[held++] = static_cast<std::uint8_t>(k >> 8);
        kinds[held++] = static_cast<std::uint8_t>(k >> 16);
        kinds[held++] = static_cast<std::uint8_t>(k >> 24);
        if (held == sizeof kinds) {
            stream.write(kinds, held);
            held = 0;
        }
    }
    if (held) stream.write(kinds, held);
    const std::uint32_t child_mode = nameless ? std::uint32_t{storage_mode_nameless} : 0u;
    for (const storage_item_base_c* c : children_) c->save(stream, child_mode);
    return true;
}

bool storage_folder_c::load(stream_input_c& stream, std::uint32_t mode) {
    clear();
    depth_guard depth;
    if (!depth.ok) return false;

    std::uint32_t flags = 0;
    if (!get_u32(stream, flags) || flags == 0xFFFFFFFFu) {
        flags_ = 0xFFFFFFFFu;
        return false;
    }
    flags_ = flags;
    if (!(mode & storage_mode_nameless) && !load_name(stream)) return false;
    std::uint32_t n = 0;
    if (!get_u32(stream, n)) return false;
    if (!(flags & storage_folder_from_stream)) return false;  // not written by this writer
    // Each child needs at least its kind code: a count the stream cannot
    // hold is refused before anything is created.
    if (n > stream.remaining() / 4) return false;

    children_.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t k = 0;
        if (!get_u32(stream, k)) return false;
        storage_item_base_c* item = create(k);
        if (item == nullptr) return false;
        children_.push_back(item);
    }
    const std::uint32_t child_mode = (flags & storage_folder_nameless_children) ? std::uint32_t{storage_mode_nameless} : 0u;
    const std::uint32_t fill = (mode & storage_mode_first_child_only) ? (n < 1 ? n : 1) : n;
    for (std::uint32_t i = 0; i < fill; ++i)
        if (!children_[i]->load(stream, child_mode)) return false;
    return true;
}

}  // namespace servlib
