// The binary form of the storage tree: how an item travels through a byte
// stream. All numbers little-endian. A name part is u32 length + bytes; a
// folder record is u32 flags (| 2; | 4 when no child has a name), its name
// part, u32 count, count u32 kind codes, then the children's records.
//
// The reader trusts nothing it reads: every length is checked against the
// bytes the stream still holds before anything is sized by it, a short read
// fails the load, and folders nest at most storage_max_depth deep, so a
// damaged or hostile file gives false, never a huge allocation or a crash.
#include <bit>
#include <cstring>
#include <string>
#include <typeinfo>

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/storage/storage_image.h"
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
    note_renamed();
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

// ---- in-memory image ------------------------------------------------------------------------

namespace {

[[gnu::always_inline]] inline void image_copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n) {
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        const auto head = storage_load_word<std::uint64_t>(from), tail = storage_load_word<std::uint64_t>(from + n - 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        const auto head = storage_load_word<std::uint32_t>(from), tail = storage_load_word<std::uint32_t>(from + n - 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else {
        for (std::uint32_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

// The folder's form put together in memory (storage_image.h): the same
// records as the save functions above, without the stream.
static_assert(std::endian::native == std::endian::little, "the binary form is the little-endian image of its words");

template <bool Compare>
class folder_image_c {
public:
    folder_image_c(std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) {}

    bool folder(const storage_folder_c& f, bool nameless, int depth) {
        const std::uint32_t n = f.count();
        if (depth > kImageMaxDepth || n > kMaxChildren) return stop(storage_image_stop_e::foreign);
        const storage_item_base_c* children[kMaxChildren];
        bool children_nameless = true;
        for (std::uint32_t i = 0; i < n; ++i) {
            children[i] = f.get(i);
            children_nameless = children_nameless && children[i]->name().length() == 0;
        }
        const std::uint32_t flags = (f.flags() & storage_folder_sorted) | storage_folder_from_stream |
                                    (children_nameless ? storage_folder_nameless_children : 0u);
        if (!put_u32(flags) || (!nameless && !put_name(f)) || !put_u32(n)) return false;
        std::uint32_t kinds[kMaxChildren];
        for (std::uint32_t i = 0; i < n; ++i) {
            kinds[i] = children[i]->kind();
            if (!put_u32(kinds[i])) return false;
        }
        for (std::uint32_t i = 0; i < n; ++i)
            if (!item(*children[i], kinds[i], children_nameless, depth)) return false;
        return true;
    }

    std::uint8_t* at() const { return at_; }
    bool same() const { return same_; }
    storage_image_stop_e stopped() const { return stopped_; }

private:
    static constexpr int kImageMaxDepth = 16;
    static constexpr std::uint32_t kMaxChildren = 32;

    bool stop(storage_image_stop_e why) {
        stopped_ = why;
        return false;
    }
    [[gnu::always_inline]] bool put(const void* data, std::size_t n) {
        if (n > static_cast<std::size_t>(end_ - at_)) return stop(storage_image_stop_e::room);
        if constexpr (Compare)
            same_ = same_ && storage_same_bytes(at_, static_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(n));
        else
            image_copy_bytes(at_, static_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(n));
        at_ += n;
        return true;
    }
    [[gnu::always_inline]] bool put_u32(std::uint32_t v) {
        if (end_ - at_ < 4) return stop(storage_image_stop_e::room);
        if constexpr (Compare) {
            std::uint32_t stored;
            std::memcpy(&stored, at_, 4);
            same_ = same_ && stored == v;
        } else {
            std::memcpy(at_, &v, 4);
        }
        at_ += 4;
        return true;
    }
    [[gnu::always_inline]] bool put_name(const storage_item_base_c& item) {
        const std::uint32_t n = item.name().length();
        return put_u32(n) && put(item.name().c_str(), n);
    }
    template <class T>
    const T* exactly(const storage_item_base_c& item) {
        return typeid(item) == typeid(T) ? static_cast<const T*>(&item) : nullptr;
    }
    template <class T>
    bool text(const storage_item_base_c& item, bool nameless) {
        const T* t = exactly<T>(item);
        if (t == nullptr) return stop(storage_image_stop_e::foreign);
        const std::uint32_t n = t->value().length();
        return (nameless || put_name(item)) && put_u32(n) && put(t->value().c_str(), n * sizeof *t->value().c_str());
    }
    template <class T>
    bool number(const storage_item_base_c& item, bool nameless) {
        const T* v = exactly<T>(item);
        if (v == nullptr) return stop(storage_image_stop_e::foreign);
        const auto value = v->value();
        return (nameless || put_name(item)) && put(&value, sizeof value);
    }
    bool item(const storage_item_base_c& item, std::uint32_t kind, bool nameless, int depth) {
        switch (kind) {
            case storage_kind_int: return number<storage_int_c>(item, nameless);
            case storage_kind_uint: return number<storage_uint_c>(item, nameless);
            case storage_kind_float: return number<storage_float_c>(item, nameless);
            case storage_kind_double: return number<storage_double_c>(item, nameless);
            case storage_kind_str: return text<storage_str_c>(item, nameless);
            case storage_kind_wstr: return text<storage_wstr_c>(item, nameless);
            case storage_kind_folder: {
                const auto* f = exactly<storage_folder_c>(item);
                return f != nullptr ? folder(*f, nameless, depth + 1) : stop(storage_image_stop_e::foreign);
            }
            case storage_kind_file: {
                const auto* f = exactly<storage_file_c>(item);
                if (f == nullptr) return stop(storage_image_stop_e::foreign);
                std::uint32_t size = 0;
                const void* data = f->get_data(size);
                return (nameless || put_name(item)) && put_u32(size) && put(data, size);
            }
            default: return stop(storage_image_stop_e::foreign);
        }
    }

    std::uint8_t* at_;
    const std::uint8_t* end_;
    bool same_ = true;
    storage_image_stop_e stopped_ = storage_image_stop_e::none;
};


}  // namespace

std::uint8_t* storage_write_image(const storage_folder_c& folder, std::uint8_t* at, const std::uint8_t* end,
                                  storage_image_stop_e& why) {
    folder_image_c<false> image(at, end);
    const bool done = image.folder(folder, false, 0);
    why = image.stopped();
    return done ? image.at() : nullptr;
}

storage_image_match_e storage_match_image(const storage_folder_c& folder, const std::uint8_t* at, const std::uint8_t* end) {
    // The comparing walk only reads through its pointer.
    folder_image_c<true> image(const_cast<std::uint8_t*>(at), end);
    if (!image.folder(folder, false, 0))
        return image.stopped() == storage_image_stop_e::room ? storage_image_match_e::differs
                                                             : storage_image_match_e::unknown;
    return image.same() && image.at() == end ? storage_image_match_e::same : storage_image_match_e::differs;
}

}  // namespace servlib
