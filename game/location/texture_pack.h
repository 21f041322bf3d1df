// Landscape texture packs ("tex_<name>.stream"): every mip level of every
// tile texture as one entry of a file read in whole 4096-byte pages.
//
// Layout (little-endian): a 16-byte header {u32 unused, u32 unused, u32
// entry count, u32 largest entry in pages}, the entry table at byte 16 (16
// bytes an entry, ascending by id: {u32 id, u32 page, u32 size, u32
// unused}), and the entries' data at byte (page + 16) * 4096, each read as
// ceil(size / 4096) pages. An entry's data is a 16-byte header {u32 unused,
// u32 width, u32 height, u32 level count} and the DXT1 blocks of one level,
// max(1, (height + 3) / 4) rows of max(1, (width + 3) / 4) 8-byte blocks.
// Tile (column, row) has the key (column * 128 + row) * 16 and its level k
// the id key + k.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/file_io.h"

namespace qxe {

struct TexPackHeader_t {
    std::uint32_t unused0;
    std::uint32_t unused1;
    std::uint32_t count;
    std::uint32_t pages;  // the largest entry's size in pages
};
static_assert(sizeof(TexPackHeader_t) == 16);

struct TexPackEntry_t {
    std::uint32_t id;
    std::uint32_t page;
    std::uint32_t size;  // bytes, the entry's own 16-byte header included
    std::uint32_t unused;
};
static_assert(sizeof(TexPackEntry_t) == 16);

struct TexPackLevelHeader_t {
    std::uint32_t unused;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t levels;  // from this level down to the coarsest
};
static_assert(sizeof(TexPackLevelHeader_t) == 16);

constexpr std::uint32_t kTexPackPage = 4096;
constexpr std::uint32_t kTexPackDataPage = 16;  // entry data starts at page 16 + page

// The key of a tile's texture; its level k is key + k.
constexpr std::uint32_t TexPackTileKey(std::uint32_t column, std::uint32_t row) { return (column * 128 + row) * 16; }
// Block rows and the bytes of one row of a DXT1 level (at least one block
// each way, so 2 x 2 and 1 x 1 levels keep their one block).
std::uint32_t TexPackBlockRows(std::uint32_t height);
std::uint32_t TexPackRowPitch(std::uint32_t width);

class TexPackReader {
public:
    using callback_t = void (*)(const std::uint8_t* data, void* context);

    TexPackReader() = default;
    ~TexPackReader();
    TexPackReader(const TexPackReader&) = delete;
    TexPackReader& operator=(const TexPackReader&) = delete;

    // Closes what was open and opens the pack: header, entry table, read
    // buffer. False (logged on "QXE", naming the pack and the value) for a
    // missing file, a short header or table, or a table past the data start.
    // A path that names no file on disk may name a pack kept inside a
    // mounted data pack (the registered file of that name, whose folder is
    // the one the data pack stands for): its bytes are read whole here,
    // since a data pack gives its entries only whole, and the worker then
    // reads from memory.
    bool open(const char16_t* path);
    // Reads entry `index` into the read buffer and calls callback(data,
    // context); nothing (logged) for an index out of range, an entry whose
    // size is below 16 or above the header's largest, or whose pages run
    // past the end of the file. Callers on several threads are served one
    // at a time (one stream, one buffer); the callback runs inside.
    bool read(std::uint32_t index, callback_t callback, void* context);
    // Binary search by id: true with its index, else false and index 0.
    bool find(std::uint32_t id, std::uint32_t* index) const;
    void close();

    bool is_open() const { return file_ != platform::INVALID_HANDLE_VALUE || in_memory_; }
    // Whether the pack came from inside a data pack.
    bool in_memory() const { return in_memory_; }
    const TexPackHeader_t& header() const { return header_; }
    const std::vector<TexPackEntry_t>& entries() const { return entries_; }
    const std::u16string& path() const { return path_; }
    // The pack's path in UTF-8 (messages).
    std::string path_text() const;

private:
    bool read_at(std::uint64_t offset, void* out, std::uint32_t size) const;
    // 1 when the path names an entry of a mounted data pack, now in memory_;
    // 0 when it names none; -1 when it names one that cannot be read.
    int open_from_data_pack(const std::string& path);

    std::u16string path_;
    std::vector<std::uint8_t> memory_;
    bool in_memory_ = false;
    platform::HANDLE file_ = platform::INVALID_HANDLE_VALUE;
    std::uint64_t file_size_ = 0;
    TexPackHeader_t header_{};
    std::vector<TexPackEntry_t> entries_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint32_t buffer_size_ = 0;
    std::mutex read_lock_;
};

}  // namespace qxe
