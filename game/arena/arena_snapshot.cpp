#include "game/arena/arena_snapshot.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <typeinfo>

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"

void snapshot_stream_s::begin(bool write) {
    current = 0;
    offset = 0;
    writing = write;
}

bool snapshot_stream_s::transfer_across(void* buffer, std::size_t n) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    if (writing && n != 0) written = true;
    while (n != 0) {
        if (offset == kChunk) {
            if (current + 1 == chunks.size()) {
                if (!writing) {
                    std::memset(bytes, 0, n);
                    return false;
                }
                chunks.push_back(std::make_unique<chunk_t>());
            }
            ++current;
            offset = 0;
        }
        const std::size_t step = std::min(n, kChunk - offset);
        std::uint8_t* at = chunks[current]->data() + offset;
        if (writing)
            std::memcpy(at, bytes, step);
        else
            std::memcpy(bytes, at, step);
        bytes += step;
        offset += step;
        n -= step;
    }
    return true;
}

bool snapshot_stream_s::transfer_text(std::string& text) {
    std::uint32_t size = static_cast<std::uint32_t>(text.size());
    if (!transfer(&size, sizeof size)) return false;
    if (!writing) {
        // A snapshot of this run never holds more than was written: a wild
        // size means the stream was never written this far.
        if (size > kChunk * chunks.size()) return false;
        text.assign(size, '\0');
    }
    return size == 0 || transfer(text.data(), size);
}

namespace {

// The folder's writer appends straight to the snapshot's chunks, and its
// reader takes its bytes from them: no buffer is made either way, so a
// snapshot written every round allocates nothing once its chunks exist.
class snapshot_folder_output_c final : public servlib::stream_output_c {
public:
    explicit snapshot_folder_output_c(snapshot_stream_s& stream) : stream_(stream) {}
    std::uint32_t write(const void* source, std::uint32_t n) override {
        if (n == 0) return 0;
        stream_.transfer(const_cast<void*>(source), n);
        written += n;
        return n;
    }
    std::uint32_t written = 0;

private:
    snapshot_stream_s& stream_;
};

class snapshot_folder_input_c final : public servlib::stream_input_c {
public:
    snapshot_folder_input_c(snapshot_stream_s& stream, std::uint32_t size) : stream_(stream), size_(size) {}
    std::uint32_t read(void* destination, std::uint32_t n) override {
        n = std::min(n, size_ - consumed_);
        if (n == 0) return 0;
        if (!stream_.transfer(destination, n)) {
            consumed_ = size_;
            return 0;
        }
        consumed_ += n;
        return n;
    }
    std::uint32_t size() const override { return size_; }
    std::uint32_t remaining() const override { return size_ - consumed_; }
    // Steps over what the folder did not read, so the next field reads right.
    bool skip_rest() {
        std::uint8_t scrap[64];
        while (remaining() != 0)
            if (read(scrap, std::min<std::uint32_t>(remaining(), sizeof scrap)) == 0) return false;
        return true;
    }

private:
    snapshot_stream_s& stream_;
    std::uint32_t size_;
    std::uint32_t consumed_ = 0;
};

// Saving a folder against the stream's bytes of it: whether the folder as
// it stands writes exactly those bytes. A restore mostly finds a folder
// unchanged since its snapshot, and rebuilding its children from the bytes
// would make them all anew.
// A folder's binary form comes a few bytes at a time: those are compared
// in place rather than through a library call each.
// Up to 16 bytes go as two overlapping words (names, short texts).
template <class W>
W load_word(const std::uint8_t* at) {
    W w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

[[gnu::always_inline]] inline bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8)
        return ((load_word<std::uint64_t>(a) ^ load_word<std::uint64_t>(b)) |
                (load_word<std::uint64_t>(a + n - 8) ^ load_word<std::uint64_t>(b + n - 8))) == 0;
    if (n >= 4)
        return ((load_word<std::uint32_t>(a) ^ load_word<std::uint32_t>(b)) |
                (load_word<std::uint32_t>(a + n - 4) ^ load_word<std::uint32_t>(b + n - 4))) == 0;
    std::uint8_t diff = 0;
    for (std::uint32_t i = 0; i < n; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

[[gnu::always_inline]] inline void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n) {
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        const auto head = load_word<std::uint64_t>(from), tail = load_word<std::uint64_t>(from + n - 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
        const auto head = load_word<std::uint32_t>(from), tail = load_word<std::uint32_t>(from + n - 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else {
        for (std::uint32_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

class snapshot_folder_compare_c final : public servlib::stream_output_c {
public:
    snapshot_folder_compare_c(snapshot_stream_s& stream, std::uint32_t size) : stream_(stream), size_(size) {}
    std::uint32_t write(const void* source, std::uint32_t n) override {
        if (differs_ || n == 0) return n;
        if (n > size_ - consumed_) {
            differs_ = true;
            return n;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(source);
        // Inside the current chunk: compared where it lies.
        if (n <= snapshot_stream_s::kChunk - stream_.offset) {
            if (!same_bytes(stream_.chunks[stream_.current]->data() + stream_.offset, bytes, n)) {
                differs_ = true;
                return n;
            }
            stream_.offset += n;
            consumed_ += n;
            return n;
        }
        std::uint8_t stored[128];
        for (std::uint32_t done = 0; done < n;) {
            const std::uint32_t step = std::min<std::uint32_t>(n - done, sizeof stored);
            if (!stream_.transfer(stored, step) || std::memcmp(stored, bytes + done, step) != 0) {
                differs_ = true;
                return n;
            }
            done += step;
        }
        consumed_ += n;
        return n;
    }
    bool same() const { return !differs_ && consumed_ == size_; }

private:
    snapshot_stream_s& stream_;
    std::uint32_t size_;
    std::uint32_t consumed_ = 0;
    bool differs_ = false;
};

// A folder's binary form put together here, byte for byte what its own
// save writes, for trees made only of the eight built-in item classes:
// through the virtual stream a folder of one number costs a dozen calls,
// here a few stores into the chunk (or, comparing, a few loads). Any other
// class in the tree, a tree deeper or wider than a snapshot's folders are,
// or a record longer than the room given stops the walk, and the folder's
// own save does the work from the start.
static_assert(std::endian::native == std::endian::little, "the binary form is the little-endian image of its words");

enum class image_stop_e { none, foreign, room };

template <bool Compare>
class folder_image_c {
public:
    folder_image_c(std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) {}

    bool folder(const servlib::storage_folder_c& f, bool nameless, int depth) {
        const std::uint32_t n = f.count();
        if (depth > kMaxDepth || n > kMaxChildren) return stop(image_stop_e::foreign);
        const servlib::storage_item_base_c* children[kMaxChildren];
        bool children_nameless = true;
        for (std::uint32_t i = 0; i < n; ++i) {
            children[i] = f.get(i);
            children_nameless = children_nameless && children[i]->name().length() == 0;
        }
        const std::uint32_t flags = (f.flags() & servlib::storage_folder_sorted) | servlib::storage_folder_from_stream |
                                    (children_nameless ? servlib::storage_folder_nameless_children : 0u);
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
    image_stop_e stopped() const { return stopped_; }

private:
    static constexpr int kMaxDepth = 16;
    static constexpr std::uint32_t kMaxChildren = 32;

    bool stop(image_stop_e why) {
        stopped_ = why;
        return false;
    }
    bool put(const void* data, std::size_t n) {
        if (n > static_cast<std::size_t>(end_ - at_)) return stop(image_stop_e::room);
        if constexpr (Compare)
            same_ = same_ && same_bytes(at_, static_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(n));
        else
            copy_bytes(at_, static_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(n));
        at_ += n;
        return true;
    }
    bool put_u32(std::uint32_t v) {
        if (end_ - at_ < 4) return stop(image_stop_e::room);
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
    bool put_name(const servlib::storage_item_base_c& item) {
        const std::uint32_t n = item.name().length();
        return put_u32(n) && put(item.name().c_str(), n);
    }
    template <class T>
    const T* exactly(const servlib::storage_item_base_c& item) {
        return typeid(item) == typeid(T) ? static_cast<const T*>(&item) : nullptr;
    }
    template <class T>
    bool text(const servlib::storage_item_base_c& item, bool nameless) {
        const T* t = exactly<T>(item);
        if (t == nullptr) return stop(image_stop_e::foreign);
        const std::uint32_t n = t->value().length();
        return (nameless || put_name(item)) && put_u32(n) && put(t->value().c_str(), n * sizeof *t->value().c_str());
    }
    template <class T>
    bool number(const servlib::storage_item_base_c& item, bool nameless) {
        const T* v = exactly<T>(item);
        if (v == nullptr) return stop(image_stop_e::foreign);
        const auto value = v->value();
        return (nameless || put_name(item)) && put(&value, sizeof value);
    }
    bool item(const servlib::storage_item_base_c& item, std::uint32_t kind, bool nameless, int depth) {
        switch (kind) {
            case servlib::storage_kind_int: return number<servlib::storage_int_c>(item, nameless);
            case servlib::storage_kind_uint: return number<servlib::storage_uint_c>(item, nameless);
            case servlib::storage_kind_float: return number<servlib::storage_float_c>(item, nameless);
            case servlib::storage_kind_double: return number<servlib::storage_double_c>(item, nameless);
            case servlib::storage_kind_str: return text<servlib::storage_str_c>(item, nameless);
            case servlib::storage_kind_wstr: return text<servlib::storage_wstr_c>(item, nameless);
            case servlib::storage_kind_folder: {
                const auto* f = exactly<servlib::storage_folder_c>(item);
                return f != nullptr ? folder(*f, nameless, depth + 1) : stop(image_stop_e::foreign);
            }
            case servlib::storage_kind_file: {
                const auto* f = exactly<servlib::storage_file_c>(item);
                if (f == nullptr) return stop(image_stop_e::foreign);
                std::uint32_t size = 0;
                const void* data = f->get_data(size);
                return (nameless || put_name(item)) && put_u32(size) && put(data, size);
            }
            default: return stop(image_stop_e::foreign);
        }
    }

    std::uint8_t* at_;
    const std::uint8_t* end_;
    bool same_ = true;
    image_stop_e stopped_ = image_stop_e::none;
};

// Writes the folder's record (size and bytes) when it fits in the rest of
// the current chunk; false leaves the stream where it was.
bool write_folder_image(snapshot_stream_s& stream, const servlib::storage_folder_c& folder) {
    if (stream.offset + 4 > snapshot_stream_s::kChunk) return false;
    std::uint8_t* record = stream.chunks[stream.current]->data() + stream.offset;
    folder_image_c<false> image(record + 4, stream.chunks[stream.current]->data() + snapshot_stream_s::kChunk);
    if (!image.folder(folder, false, 0)) return false;
    const auto size = static_cast<std::uint32_t>(image.at() - (record + 4));
    std::memcpy(record, &size, 4);
    stream.offset += 4 + size;
    stream.written = true;
    return true;
}

enum class image_match_e { same, differs, unknown };

// Compares the stream's next folder record with the folder's form when the
// record lies within the current chunk. Same: the stream is behind the
// record; otherwise where it was.
image_match_e match_folder_image(snapshot_stream_s& stream, const servlib::storage_folder_c& folder) {
    if (stream.offset + 4 > snapshot_stream_s::kChunk) return image_match_e::unknown;
    std::uint8_t* record = stream.chunks[stream.current]->data() + stream.offset;
    std::uint32_t size = 0;
    std::memcpy(&size, record, 4);
    if (size > snapshot_stream_s::kChunk - stream.offset - 4) return image_match_e::unknown;
    folder_image_c<true> image(record + 4, record + 4 + size);
    if (!image.folder(folder, false, 0))
        return image.stopped() == image_stop_e::room ? image_match_e::differs : image_match_e::unknown;
    if (!image.same() || image.at() != record + 4 + size) return image_match_e::differs;
    stream.offset += 4 + size;
    return image_match_e::same;
}

}  // namespace

bool serialize_folder(snapshot_stream_s& stream, servlib::storage_folder_c& folder) {
    if (stream.writing) {
        if (write_folder_image(stream, folder)) return true;
        // The length goes in front of the bytes: a place is kept for it and
        // filled once the folder is written.
        const std::size_t at_chunk = stream.current, at_offset = stream.offset;
        std::uint32_t size = 0;
        if (!stream.transfer(&size, sizeof size)) return false;
        snapshot_folder_output_c out(stream);
        folder.save(out, 0);
        const std::size_t end_chunk = stream.current, end_offset = stream.offset;
        stream.current = at_chunk;
        stream.offset = at_offset;
        size = out.written;
        stream.transfer(&size, sizeof size);
        stream.current = end_chunk;
        stream.offset = end_offset;
        return true;
    }
    // The folder as it stands is what the bytes say: nothing to read.
    const image_match_e match = match_folder_image(stream, folder);
    if (match == image_match_e::same) return true;
    std::uint32_t size = 0;
    if (!stream.transfer(&size, sizeof size) || size > snapshot_stream_s::kChunk * stream.chunks.size()) return false;
    const std::size_t at_chunk = stream.current, at_offset = stream.offset;
    if (match == image_match_e::unknown) {
        snapshot_folder_compare_c compare(stream, size);
        folder.save(compare, 0);
        if (compare.same()) return true;
    }
    stream.current = at_chunk;
    stream.offset = at_offset;
    snapshot_folder_input_c in(stream, size);
    const bool loaded = folder.load(in, 0);
    return in.skip_rest() && loaded;
}

bool snapshot_folder_matches(snapshot_stream_s& stream, const servlib::storage_folder_c& folder) {
    if (stream.writing) return false;
    const image_match_e match = match_folder_image(stream, folder);
    if (match != image_match_e::unknown) return match == image_match_e::same;
    std::uint32_t size = 0;
    if (!stream.transfer(&size, sizeof size) || size > snapshot_stream_s::kChunk * stream.chunks.size()) return false;
    snapshot_folder_compare_c compare(stream, size);
    folder.save(compare, 0);
    return compare.same();
}
