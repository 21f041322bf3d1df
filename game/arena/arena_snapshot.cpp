#include "game/arena/arena_snapshot.h"

#include <cstring>

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"

void snapshot_stream_s::begin(bool write) {
    current = 0;
    offset = 0;
    writing = write;
}

bool snapshot_stream_s::transfer(void* buffer, std::size_t n) {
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

bool serialize_folder(snapshot_stream_s& stream, servlib::storage_folder_c& folder) {
    if (stream.writing) {
        servlib::stream_output_memory_c<256> out;
        folder.save(out, 0);
        std::uint32_t size = out.size();
        return stream.transfer(&size, sizeof size) && (size == 0 || stream.transfer(const_cast<std::uint8_t*>(out.data()), size));
    }
    std::uint32_t size = 0;
    if (!stream.transfer(&size, sizeof size) || size > snapshot_stream_s::kChunk * stream.chunks.size()) return false;
    std::vector<std::uint8_t> bytes(size);
    if (size != 0 && !stream.transfer(bytes.data(), size)) return false;
    servlib::stream_input_memory_c in(bytes.data(), size);
    return folder.load(in, 0);
}
