// The utility library's byte streams and "slcb" packed blocks.
//
// Input streams hold their whole content in memory: a file is read completely
// when the stream is built, and data that forms an "slcb" block is unpacked
// then, so readers see the plain bytes. Output streams append to a growable
// memory block that the caller writes out.
//
// "slcb" block (little-endian): "slcb", u32 plain_size, u32 packed_size, then
// packed_size bytes of a zlib stream (RFC 1950) of the plain bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/servlib/memory/buf.h"

namespace servlib {

class storage_file_c;

class stream_input_c {
public:
    virtual ~stream_input_c() = default;
    // Copies up to n bytes from the current position and advances it; the
    // count copied (0 at the end).
    virtual std::uint32_t read(void* destination, std::uint32_t n) = 0;
    // Total content bytes.
    virtual std::uint32_t size() const = 0;
    // Bytes not read yet: what a reader may still ask for.
    virtual std::uint32_t remaining() const = 0;
};

// Content and read position shared by the memory and file streams.
class stream_input_buffer_c : public stream_input_c {
public:
    std::uint32_t read(void* destination, std::uint32_t n) override;
    std::uint32_t size() const override { return content_.size(); }
    std::uint32_t remaining() const override { return content_.size() - position_; }
    std::uint32_t position() const { return position_; }
    const std::uint8_t* data() const { return content_.bytes(); }

protected:
    stream_input_buffer_c() = default;
    // Takes the bytes as they are, or unpacked when they form an slcb block.
    void take(const void* data, std::uint32_t size);

    buf_granula_c content_;
    std::uint32_t position_ = 0;
};

class stream_input_memory_c final : public stream_input_buffer_c {
public:
    stream_input_memory_c(const void* data, std::uint32_t size);
    explicit stream_input_memory_c(const buf_granula_c& data);
    explicit stream_input_memory_c(const storage_file_c& file);
};

class stream_input_file_c final : public stream_input_buffer_c {
public:
    // direct false: through the library's file provider (the path converted
    // to 8-bit text); direct true: from disk. A file that cannot be read gives
    // an empty stream.
    stream_input_file_c(const char16_t* path, bool direct);
};

class stream_output_c {
public:
    virtual ~stream_output_c() = default;
    // Appends n bytes; returns n.
    virtual std::uint32_t write(const void* source, std::uint32_t n) = 0;
};

// Appends to one block that starts with N bytes and grows by N past what a
// write needs.
template <std::uint32_t N>
class stream_output_memory_c final : public stream_output_c {
public:
    stream_output_memory_c() : data_(static_cast<std::uint8_t*>(std::malloc(N))), capacity_(data_ ? N : 0) {}
    ~stream_output_memory_c() override { std::free(data_); }
    stream_output_memory_c(const stream_output_memory_c&) = delete;
    stream_output_memory_c& operator=(const stream_output_memory_c&) = delete;

    std::uint32_t write(const void* source, std::uint32_t n) override {
        if (n == 0) return 0;
        if (n > capacity_ - size_) {
            const std::uint64_t want = std::uint64_t{size_} + n + N;
            if (want > 0xFFFFFFFFull) return 0;
            auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, static_cast<std::size_t>(want)));
            if (grown == nullptr) return 0;  // the bytes written so far stay
            data_ = grown;
            capacity_ = static_cast<std::uint32_t>(want);
        }
        std::memcpy(data_ + size_, source, n);
        size_ += n;
        return n;
    }

    const std::uint8_t* data() const { return data_; }
    std::uint32_t size() const { return size_; }
    std::uint32_t capacity() const { return capacity_; }

private:
    std::uint8_t* data_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_;
};

// True when the bytes form an slcb block: more than 4 bytes beginning "slcb".
bool is_slcb(const void* data, std::uint32_t size);

// Packs source[source_offset, size) into destination at destination_offset as
// {u32 plain_size, u32 packed_size, zlib stream}; the caller writes "slcb"
// in front. fast: zlib level 1, else 9. False on a zlib error (the
// destination keeps its size).
bool slcb_compress(const void* source, std::uint32_t size, buf_granula_c& destination,
                   std::uint32_t source_offset, std::uint32_t destination_offset, bool fast);

// Unpacks the header at header_offset and the zlib stream after it into
// destination at destination_offset. The header's sizes are checked against
// the bytes present and against what deflate can produce from them before
// anything is allocated; a block that does not unpack to exactly plain_size
// bytes fails. On failure the destination's size is 0.
bool slcb_decompress(const void* source, std::uint32_t size, buf_granula_c& destination,
                     std::uint32_t header_offset, std::uint32_t destination_offset);

}  // namespace servlib
