// Chunk files: nested tagged blocks, each u32 tag, u32 size, then size bytes
// of data (alignment padding after the header counts as data). A chunk's data
// may itself be chunks; a file is a sequence of top-level chunks. The reader
// and writer are streams that forward to an underlying stream and keep a
// stack of at most 1000 open chunks.
#pragma once

#include <cstdint>

#include "engine/zv/stream.h"

namespace fileadv {

class ChunkReader : public zv::StreamReadRedirect {
public:
    static constexpr std::uint32_t kMaxDepth = 1000;

    // A memory stream over the whole file (owned).
    explicit ChunkReader(const char16_t* fileName);
    ChunkReader(zv::StreamRead* stream, const char16_t* fileName, bool ownsStream);
    ~ChunkReader() override;

    // Opens the next chunk inside the current one: false at the end of the
    // enclosing chunk (of the stream at top level), when the header cannot be
    // read, when a chunk claims more bytes than its parent holds, or when
    // 1000 chunks are open. alignment >= 2 aligns the position after the
    // header.
    bool begin(std::uint32_t& tag, std::uint32_t alignment = 0);
    // Closes the innermost chunk and moves to its end. mode 0 warns "Wrong
    // chunk code" when its data was not read to the end, mode 2 always warns,
    // other modes move silently.
    void end(std::int32_t mode = 0);

    std::uint32_t depth() const { return depth_; }
    // End offset of the innermost open chunk (the stream's size at top level).
    std::int32_t limit();

private:
    struct Open {
        std::int32_t start;
        std::int32_t end;
    };

    bool ownsStream_;
    char16_t fileName_[260] = {};
    Open stack_[kMaxDepth];
    std::uint32_t depth_ = 0;
};

class ChunkWriter : public zv::StreamWriteRedirect {
public:
    static constexpr std::uint32_t kMaxDepth = 1000;

    ChunkWriter(zv::StreamWrite* stream, const char16_t* fileName, bool ownsStream);
    ~ChunkWriter() override;

    // Writes the tag and a size placeholder, then pads to the alignment when
    // it is 2 or more. False (nothing written) when 1000 chunks are open.
    bool begin(std::uint32_t tag, std::uint32_t alignment = 0);
    // Pads the data to the alignment, writes the chunk's size into its
    // placeholder and returns to the end. False when no chunk is open.
    bool end(std::uint32_t alignment = 0);

    std::uint32_t depth() const { return depth_; }

private:
    struct Open {
        std::uint32_t tag;
        std::int32_t header;
    };

    bool pad(std::uint32_t alignment);

    bool ownsStream_;
    char16_t fileName_[260] = {};
    Open stack_[kMaxDepth];
    std::uint32_t depth_ = 0;
};

// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" of a 16-byte GUID
// (first field 32-bit, then two 16-bit fields, then eight bytes, all
// little-endian in memory) into 37 units (36 and a terminator).
void guidToText(const void* guid16, char16_t out[37]);

}  // namespace fileadv
