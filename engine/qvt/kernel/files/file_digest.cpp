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

#include <sha1.h>

namespace {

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
    SHA1_CTX sha;
    SHA1Init(&sha);
    for (const File_c* file : tables) {
        SHA1Update(&sha, reinterpret_cast<const std::uint8_t*>(file->GetName()), std::strlen(file->GetName()));
        const std::uint32_t size = file->GetSize();
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                       static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
        SHA1Update(&sha, bytes, 4);
    }
    SHA1Final(filesys::registry().digest, &sha);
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
