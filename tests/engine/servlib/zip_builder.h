// A minimal zip writer for tests and benchmarks: stored entries with any
// name, method code and claimed size, so it can make the archives Info-ZIP
// refuses to (hostile names, foreign methods, lying sizes).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace servlib_test {

// Writes stored entries with any name, method code and claimed size.
class ZipBuilder {
public:
    // One archive member. The name goes byte for byte into both the local header and the directory
    // record, so nothing here normalises separators or "..".
    struct Entry {
        std::string name;
        std::string data;
        std::uint16_t method = 0;
        std::uint32_t claimed_size = 0;  // 0: the real size
    };

    // The returned reference lets the caller set claimed_size afterwards. It points into a vector,
    // so it holds only until the next add(), which may move the entries.
    Entry& add(const std::string& name, const std::string& data, std::uint16_t method = 0) {
        entries_.push_back(Entry{name, data, method, 0});
        return entries_.back();
    }

    // Local headers with data go to out while the matching directory records gather in dir, which
    // is appended at the end. One entry "a" holding "xyz" takes 30 + 1 + 3 = 34 bytes, so
    // dir_offset is 34.
    std::string bytes() const {
        std::string out, dir;
        for (const Entry& e : entries_) {
            // Taken before the local header is written, because the directory record must point at
            // that header's first byte.
            const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
            const std::uint32_t crc = static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
            const std::uint32_t size = static_cast<std::uint32_t>(e.data.size());
            // Only the uncompressed size can lie; the CRC and the stored size always describe the
            // real data.
            const std::uint32_t usize = e.claimed_size ? e.claimed_size : size;
            put32(out, 0x04034b50);
            put16(out, 20), put16(out, 0), put16(out, e.method), put16(out, 0), put16(out, 0x21);
            put32(out, crc), put32(out, size), put32(out, usize);
            put16(out, static_cast<std::uint16_t>(e.name.size())), put16(out, 0);
            out += e.name;
            out += e.data;

            put32(dir, 0x02014b50);
            put16(dir, 20), put16(dir, 20), put16(dir, 0), put16(dir, e.method), put16(dir, 0), put16(dir, 0x21);
            put32(dir, crc), put32(dir, size), put32(dir, usize);
            put16(dir, static_cast<std::uint16_t>(e.name.size())), put16(dir, 0), put16(dir, 0);
            put16(dir, 0), put16(dir, 0), put32(dir, 0), put32(dir, offset);
            dir += e.name;
        }
        const std::uint32_t dir_offset = static_cast<std::uint32_t>(out.size());
        out += dir;
        put32(out, 0x06054b50);
        put16(out, 0), put16(out, 0);
        // Counts and name lengths are 16-bit fields, so keep both below 65536.
        put16(out, static_cast<std::uint16_t>(entries_.size())), put16(out, static_cast<std::uint16_t>(entries_.size()));
        put32(out, static_cast<std::uint32_t>(dir.size())), put32(out, dir_offset);
        put16(out, 0);
        return out;
    }

    void write(const std::string& path) const { std::ofstream(path, std::ios::binary) << bytes(); }

private:
    static void put16(std::string& s, std::uint16_t v) {
        s.push_back(static_cast<char>(v));
        s.push_back(static_cast<char>(v >> 8));
    }
    // Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04, "PK" and then 3, 4.
    static void put32(std::string& s, std::uint32_t v) {
        put16(s, static_cast<std::uint16_t>(v));
        put16(s, static_cast<std::uint16_t>(v >> 16));
    }

    std::vector<Entry> entries_;
};

}  // namespace servlib_test
