// The declarations digest: SHA-1 over the names and sizes of the registered
// declaration tables, and the access-count dump.
#include "engine/qvt/kernel/files/file_system.h"

#include "engine/qvt/kernel/files/file_system_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// SHA-1 (RFC 3174).
class Sha1 {
public:
    void update(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            block_[used_++] = p[i];
            if (used_ == 64) {
                compress();
                used_ = 0;
            }
        }
        bits_ += std::uint64_t{size} * 8;
    }

    void finish(std::uint8_t out[20]) {
        const std::uint64_t bits = bits_;
        const std::uint8_t one = 0x80;
        update(&one, 1);
        const std::uint8_t zero = 0;
        while (used_ != 56) update(&zero, 1);
        std::uint8_t length[8];
        for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        update(length, 8);
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * j));
    }

private:
    static std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

    void compress() {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = (std::uint32_t{block_[4 * i]} << 24) | (std::uint32_t{block_[4 * i + 1]} << 16) |
                   (std::uint32_t{block_[4 * i + 2]} << 8) | block_[4 * i + 3];
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
    }

    std::uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::uint8_t block_[64] = {};
    std::size_t used_ = 0;
    std::uint64_t bits_ = 0;
};

std::string upper(const char* text) {
    std::string s = text != nullptr ? text : "";
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Without allTables, only files whose folder holds "DECLARATIONS/" count. The
// registry's folders are written with backslashes (the scan and the packs
// build them so), so that test normally matches nothing and the start-up
// digest is the digest of no input. Nothing reads the digest; it is kept as
// the system computes it.
void FileDeclarationsDigest(bool allTables) {
    std::vector<const File_c*> tables;
    for (std::uint32_t i = 0; i < FileTableSlotCount(); ++i) {
        const File_c* file = FileTableSlot(i);
        if (file == nullptr) continue;
        const char* dot = std::strrchr(file->GetName(), '.');
        if (dot == nullptr || upper(dot + 1) != "CSV") continue;
        if (!allTables && upper(file->GetDirectory()).find("DECLARATIONS/") == std::string::npos) continue;
        tables.push_back(file);
    }
    std::sort(tables.begin(), tables.end(),
              [](const File_c* a, const File_c* b) { return std::strcmp(a->GetName(), b->GetName()) < 0; });
    Sha1 sha;
    for (const File_c* file : tables) {
        sha.update(file->GetName(), std::strlen(file->GetName()));
        const std::uint32_t size = file->GetSize();
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                       static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
        sha.update(bytes, 4);
    }
    sha.finish(filesys::registry().digest);
}

const std::uint8_t* FileGetDeclarationsDigest() { return filesys::registry().digest; }

void FileDumpAccessCounts() {
    std::vector<const File_c*> files;
    for (std::uint32_t i = 0; i < FileTableSlotCount(); ++i) {
        const File_c* file = FileTableSlot(i);
        if (file != nullptr && file->GetAccessCount() > 1) files.push_back(file);
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const File_c* a, const File_c* b) { return a->GetAccessCount() < b->GetAccessCount(); });
    for (const File_c* file : files)
        std::printf("%-32s%d\n", file->GetName(), static_cast<int>(file->GetAccessCount()));
}
