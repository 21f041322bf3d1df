/*
 * Turns DXT1 mip chains into a paged pack image and loads such chains from DDS files. read_dds
 * fills a texture's levels but leaves its key to the caller; build then checks, sorts and lays out
 * the levels in memory, and write stores the result. Reading and building both size a level
 * through level_bytes, so they agree on how many bytes it holds.
 */
#include "tools/texpack/texpack_tool.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace texpack {

namespace {

constexpr std::uint32_t kPage = 4096;
// Page numbers in the table count from this file page: stored page p begins at byte (p + 16) *
// 4096.
constexpr std::uint32_t kDataPage = 16;

// Stores the low byte first whatever the host's byte order; out must already reach at + 3.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get32(const std::vector<std::uint8_t>& in, std::size_t at) {
    return std::uint32_t{in[at]} | std::uint32_t{in[at + 1]} << 8 | std::uint32_t{in[at + 2]} << 16 |
           std::uint32_t{in[at + 3]} << 24;
}

struct pending_entry_s {
    std::uint32_t id;
    std::uint32_t levels;  // from this level down
    // Points into the caller's textures, so it holds only while those vectors stay unchanged.
    const level_s* level;
};

}  // namespace

std::uint32_t level_bytes(std::uint32_t width, std::uint32_t height) {
    // A partial block counts as a whole one: 10 x 2 texels take 3 x 1 blocks, or 24 bytes.
    const std::uint32_t bw = width < 4 ? 1 : (width + 3) / 4;
    const std::uint32_t bh = height < 4 ? 1 : (height + 3) / 4;
    return bw * bh * 8;
}

bool build(const std::vector<texture_s>& textures, std::vector<std::uint8_t>& out, std::string& error) {
    std::vector<pending_entry_s> entries;
    for (const texture_s& t : textures) {
        // More than 16 levels would run past key + 15 into the ids of the next multiple of 16.
        if (t.levels.size() > 16) {
            error = "texture " + std::to_string(t.key) + " has " + std::to_string(t.levels.size()) +
                    " levels (at most 16)";
            return false;
        }
        for (std::size_t k = 0; k < t.levels.size(); ++k) {
            const level_s& l = t.levels[k];
            if (l.blocks.size() != level_bytes(l.width, l.height)) {
                error = "texture " + std::to_string(t.key) + " level " + std::to_string(k) + " of " +
                        std::to_string(l.width) + " x " + std::to_string(l.height) + " has " +
                        std::to_string(l.blocks.size()) + " bytes, not " +
                        std::to_string(level_bytes(l.width, l.height));
                return false;
            }
            // The count includes this level: a chain of three stores 3, 2 and 1.
            entries.push_back({t.key + static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(t.levels.size() - k), &l});
        }
    }
    // Besides ordering the table, sorting puts equal ids side by side, which the neighbour check
    // below relies on.
    std::sort(entries.begin(), entries.end(), [](const pending_entry_s& a, const pending_entry_s& b) { return a.id < b.id; });
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].id == entries[i - 1].id) {
            error = "entry id " + std::to_string(entries[i].id) + " appears twice";
            return false;
        }
    // A 16-byte header, then 16 bytes per entry. With 4095 entries the table ends at exactly 65536
    // and data keeps page 0; with 4096 it ends at 65552, so data moves to page 1, byte 69632.
    const std::uint64_t table_end = 16 + 16 * std::uint64_t{entries.size()};
    // Data starts at page 0 (byte 65536) unless the table reaches past it.
    std::uint64_t page = table_end <= kDataPage * kPage ? 0 : (table_end + kPage - 1) / kPage - kDataPage;
    std::uint32_t largest = 0;
    std::uint64_t end = (page + kDataPage) * kPage;
    std::vector<std::uint32_t> pages_of(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Each entry's data carries its own 16-byte header: a 128 x 128 level has 8192 block
        // bytes, 8208 in all, and so takes three pages, not two.
        const std::uint32_t size = 16 + static_cast<std::uint32_t>(entries[i].level->blocks.size());
        pages_of[i] = (size + kPage - 1) / kPage;
        largest = std::max(largest, pages_of[i]);
        end += std::uint64_t{pages_of[i]} * kPage;
    }
    // The zero fill also supplies the page padding and the header words that are not set below.
    out.assign(static_cast<std::size_t>(end), 0);
    put32(out, 8, static_cast<std::uint32_t>(entries.size()));
    put32(out, 12, largest);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const level_s& l = *entries[i].level;
        const std::size_t row = 16 + 16 * i;
        put32(out, row, entries[i].id);
        put32(out, row + 4, static_cast<std::uint32_t>(page));
        // This is the length in bytes with the entry header, without the page padding.
        put32(out, row + 8, 16 + static_cast<std::uint32_t>(l.blocks.size()));
        const std::size_t at = static_cast<std::size_t>((page + kDataPage) * kPage);
        put32(out, at + 4, l.width);
        put32(out, at + 8, l.height);
        put32(out, at + 12, entries[i].levels);
        std::copy(l.blocks.begin(), l.blocks.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 16));
        // Advances by the same page counts that sized the buffer, so the last entry ends at its
        // end.
        page += pages_of[i];
    }
    return true;
}

bool write(const std::string& path, const std::vector<texture_s>& textures, std::string& error) {
    std::vector<std::uint8_t> bytes;
    // Building first means that rejected textures never truncate an existing file.
    if (!build(textures, bytes, error)) return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool read_dds(const std::string& path, texture_s& texture, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    const std::vector<std::uint8_t> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The size test comes first because the fixed offsets read below all lie within these 128
    // bytes.
    if (in.size() < 128 || std::memcmp(in.data(), "DDS ", 4) != 0 || get32(in, 4) != 124) {
        error = path + ": not a DDS file";
        return false;
    }
    const std::uint32_t height = get32(in, 12);
    const std::uint32_t width = get32(in, 16);
    // A stored count of 0 is read as a single level.
    const std::uint32_t mips = std::max<std::uint32_t>(1, get32(in, 28));
    if (std::memcmp(in.data() + 84, "DXT1", 4) != 0) {
        error = path + ": not DXT1";
        return false;
    }
    // These limits keep level_bytes within 32 bits (8192 x 8192 takes 33554432 bytes) and the
    // shifts below at 15 or less.
    if (width == 0 || height == 0 || width > 8192 || height > 8192 || mips > 16) {
        error = path + ": size " + std::to_string(width) + " x " + std::to_string(height) + " with " +
                std::to_string(mips) + " levels is not a texture";
        return false;
    }
    // Old levels survive a rejected header, but a short level further on leaves the ones read
    // before it in place.
    texture.levels.clear();
    std::size_t at = 128;
    for (std::uint32_t k = 0; k < mips; ++k) {
        level_s l;
        // Each side halves and stops at 1: 8 x 2 is followed by 4 x 1, 2 x 1 and 1 x 1.
        l.width = std::max<std::uint32_t>(1, width >> k);
        l.height = std::max<std::uint32_t>(1, height >> k);
        const std::uint32_t bytes = level_bytes(l.width, l.height);
        // Every earlier level passed this test, so at is never beyond the file's end and the
        // subtraction in the message cannot wrap.
        if (at + bytes > in.size()) {
            error = path + ": level " + std::to_string(k) + " is short (" + std::to_string(in.size() - at) +
                    " of " + std::to_string(bytes) + " bytes)";
            return false;
        }
        l.blocks.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + bytes));
        at += bytes;
        texture.levels.push_back(std::move(l));
    }
    return true;
}

}  // namespace texpack
