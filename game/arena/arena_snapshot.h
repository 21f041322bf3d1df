// snapshot_stream_s: a unit's state written into and read back from a chain
// of 1024-byte chunks (time return, developer turn snapshots). Snapshots live
// in memory for one run of the game only: the layout is whatever saving and
// restoring agree on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace servlib {
class storage_folder_c;
}

struct snapshot_stream_s {
    static constexpr std::size_t kChunk = 1024;

    snapshot_stream_s() { chunks.push_back(std::make_unique<chunk_t>()); }

    // Back to the first chunk in the mode; the first write marks the stream
    // written for good.
    void begin(bool write);
    // Copies n bytes into the stream (writing) or out of it (reading),
    // crossing chunks at 1024-byte boundaries. Reading past the last chunk
    // gives false, the rest of the buffer zeroed. Inside the current chunk
    // it is a plain copy (a folder's fields come a few bytes at a time).
    bool transfer(void* buffer, std::size_t n) {
        if (n == 0 || offset >= kChunk || n > kChunk - offset) return transfer_across(buffer, n);
        std::uint8_t* at = chunks[current]->data() + offset;
        if (writing) {
            std::memcpy(at, buffer, n);
            written = true;
        } else {
            std::memcpy(buffer, at, n);
        }
        offset += n;
        return true;
    }
    bool transfer_across(void* buffer, std::size_t n);
    // One fixed-size value either way; inside the current chunk it is a
    // plain copy (snapshots are mostly small fields).
    template <class T>
    bool transfer_value(T& value) {
        static_assert(sizeof(T) <= kChunk);
        if (offset + sizeof(T) > kChunk) return transfer_across(&value, sizeof value);
        std::uint8_t* at = chunks[current]->data() + offset;
        if (writing) {
            std::memcpy(at, &value, sizeof value);
            written = true;
        } else {
            std::memcpy(&value, at, sizeof value);
        }
        offset += sizeof(T);
        return true;
    }
    // A length-prefixed text either way.
    bool transfer_text(std::string& text);

    using chunk_t = std::array<std::uint8_t, kChunk>;
    std::vector<std::unique_ptr<chunk_t>> chunks;  // kept for reuse
    std::size_t current = 0;
    std::size_t offset = 0;
    bool writing = false;
    bool written = false;
};

// The folder's binary form through the stream (size first); reading
// replaces the folder's children. False on a short or malformed record.
bool serialize_folder(snapshot_stream_s& stream, servlib::storage_folder_c& folder);

// Whether the stream's next folder record (read mode) holds exactly the
// bytes the folder would write now; the stream ends behind the record when
// it does, anywhere within it when it does not. The folder is not touched.
bool snapshot_folder_matches(snapshot_stream_s& stream, const servlib::storage_folder_c& folder);
