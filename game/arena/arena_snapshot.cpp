#include "game/arena/arena_snapshot.h"

#include <algorithm>
#include <cstring>

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/storage/storage_image.h"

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
            if (!servlib::storage_same_bytes(stream_.chunks[stream_.current]->data() + stream_.offset, bytes, n)) {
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

// Writes the folder's record (size and bytes) when it fits in the rest of
// the current chunk; false leaves the stream where it was.
bool write_folder_image(snapshot_stream_s& stream, const servlib::storage_folder_c& folder) {
    if (stream.offset + 4 > snapshot_stream_s::kChunk) return false;
    std::uint8_t* record = stream.chunks[stream.current]->data() + stream.offset;
    servlib::storage_image_stop_e why{};
    const std::uint8_t* end =
        servlib::storage_write_image(folder, record + 4, stream.chunks[stream.current]->data() + snapshot_stream_s::kChunk, why);
    if (end == nullptr) return false;
    const auto size = static_cast<std::uint32_t>(end - (record + 4));
    std::memcpy(record, &size, 4);
    stream.offset += 4 + size;
    stream.written = true;
    return true;
}

using image_match_e = servlib::storage_image_match_e;

// Compares the stream's next folder record with the folder's form when the
// record lies within the current chunk. Same: the stream is behind the
// record; otherwise where it was.
image_match_e match_folder_image(snapshot_stream_s& stream, const servlib::storage_folder_c& folder) {
    if (stream.offset + 4 > snapshot_stream_s::kChunk) return image_match_e::unknown;
    std::uint8_t* record = stream.chunks[stream.current]->data() + stream.offset;
    std::uint32_t size = 0;
    std::memcpy(&size, record, 4);
    if (size > snapshot_stream_s::kChunk - stream.offset - 4) return image_match_e::unknown;
    const image_match_e match = servlib::storage_match_image(folder, record + 4, record + 4 + size);
    if (match == image_match_e::same) stream.offset += 4 + size;
    return match;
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
