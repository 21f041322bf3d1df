/*
 * Opens a texture pack, finds its entries by id and reads them one at a time into a shared buffer.
 * open takes the bytes from a file on disk or, failing that, from a copy in memory, and checks the
 * header and table against the real size before it allocates. After that read_at hides which
 * source is in use, find turns an id into a table index, and read passes that entry's bytes to a
 * callback. open and close take no lock, so no read may be running during them.
 */
#include "game/location/texture_pack.h"

#include <cctype>
#include <cstring>
#include <new>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/data_pack.h"
#include "platform/win/codepage.h"
#include "platform/win/file_io.h"

namespace qxe {

// DXT1 stores 4 x 4 texels in 8 bytes, and a partly covered block counts whole. A height of 10
// gives 13 / 4 = 3 block rows, a width of 10 gives 3 * 8 = 24 bytes a row.
std::uint32_t TexPackBlockRows(std::uint32_t height) { return height < 4 ? 1u : (height + 3) / 4; }
std::uint32_t TexPackRowPitch(std::uint32_t width) { return (width < 4 ? 1u : (width + 3) / 4) * 8; }

namespace {

// Seek and read are two calls on one shared file position, so two threads must not be in here with
// the same handle; TexPackReader::read keeps them apart with its lock. A read cut short by the end
// of the file counts as failed.
bool texpack_read_at(platform::HANDLE file, std::uint64_t offset, void* out, std::uint32_t size) {
    platform::LARGE_INTEGER at{};
    at.QuadPart = static_cast<std::int64_t>(offset);
    if (!platform::SetFilePointerEx(file, at, nullptr, platform::FILE_BEGIN)) return false;
    platform::DWORD got = 0;
    return platform::ReadFile(file, out, size, &got, nullptr) && got == size;
}

// Paths compared as the file registry keeps them: case and the kind of
// separator do not matter.
bool texpack_same_path(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
        char y = b[i] == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool TexPackReader::read_at(std::uint64_t offset, void* out, std::uint32_t size) const {
    if (!in_memory_) return texpack_read_at(file_, offset, out, size);
    // The offset is tested first so that the subtraction cannot wrap. With 100 bytes in memory,
    // offset 90 and size 20 fail because only 10 are left.
    if (offset > memory_.size() || size > memory_.size() - offset) return false;
    std::memcpy(out, memory_.data() + offset, size);
    return true;
}

// The lookup goes by bare file name, so the full path is compared afterwards to turn down a file
// of the same name from another folder. The bytes are copied, which lets the file go back to the
// loaded or unloaded state it was found in.
int TexPackReader::open_from_data_pack(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    auto* file = dynamic_cast<VostrelFile_c*>(FileFind(name.c_str()));
    if (file == nullptr) return 0;
    char full[256];
    file->GetFullPath(full);
    if (!texpack_same_path(full, path)) return 0;
    const bool was_loaded = file->IsLoaded();
    if (!was_loaded && !file->Load()) return -1;
    const auto* bytes = static_cast<const std::uint8_t*>(file->GetData());
    memory_.assign(bytes, bytes + file->GetSize());
    if (!was_loaded) file->Unload();
    in_memory_ = true;
    return 1;
}

TexPackReader::~TexPackReader() { close(); }

std::string TexPackReader::path_text() const {
    std::string out;
    for (char16_t c : path_) platform::appendUtf8(out, c);
    return out;
}

// May be called when nothing is open. Assigning a new vector gives the memory back, where clear
// would keep its capacity. header_, entries_ and path_ keep their values until the next open; read
// refuses by is_open.
void TexPackReader::close() {
    if (file_ != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(file_);
    file_ = platform::INVALID_HANDLE_VALUE;
    memory_ = std::vector<std::uint8_t>();
    in_memory_ = false;
    file_size_ = 0;
    buffer_.reset();
    buffer_size_ = 0;
}

bool TexPackReader::open(const char16_t* path) {
    close();
    header_ = TexPackHeader_t{};
    entries_.clear();
    path_ = path != nullptr ? path : u"";
    const std::string text = path_text();
    const platform::DWORD attributes = platform::GetFileAttributesW(path_.c_str());
    if (attributes == platform::INVALID_FILE_ATTRIBUTES || (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const int packed = open_from_data_pack(text);
        if (packed == 0) {
            QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::open", "can't find file path <%s>", text.c_str());
            return false;
        }
        if (packed < 0) {
            QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::open", "can't open texpack stream <%s>", text.c_str());
            close();
            return false;
        }
        file_size_ = memory_.size();
    } else {
        file_ = platform::CreateFileW(path_.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ, nullptr,
                                      platform::OPEN_EXISTING, 0, nullptr);
        platform::LARGE_INTEGER size{};
        if (file_ == platform::INVALID_HANDLE_VALUE || !platform::GetFileSizeEx(file_, &size)) {
            QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::open", "can't open texpack stream <%s>", text.c_str());
            close();
            return false;
        }
        file_size_ = static_cast<std::uint64_t>(size.QuadPart);
    }
    if (!read_at(0, &header_, sizeof header_)) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::open", "can't read header from <%s>", text.c_str());
        close();
        return false;
    }
    // Worked out in 64 bits, so a huge count cannot wrap to a small table size and pass the check
    // before the resize.
    const std::uint64_t table_end = sizeof header_ + std::uint64_t{header_.count} * sizeof(TexPackEntry_t);
    if (table_end > file_size_) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::open",
                "can't read file entries from <%s>: %u entries run past the end of the file", text.c_str(),
                header_.count);
        close();
        return false;
    }
    entries_.resize(header_.count);
    if (header_.count != 0 &&
        !read_at(sizeof header_, entries_.data(),
                         static_cast<std::uint32_t>(header_.count * sizeof(TexPackEntry_t)))) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::open", "can't read file entries from <%s>", text.c_str());
        entries_.clear();
        close();
        return false;
    }
    // The read buffer holds the largest entry; a header asking for more
    // than the file holds is refused before anything is allocated.
    const std::uint64_t buffer_bytes = std::uint64_t{header_.pages} * kTexPackPage;
    if (buffer_bytes > file_size_ + kTexPackPage) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::open",
                "texpack <%s>: largest entry of %u pages is larger than the file", text.c_str(), header_.pages);
        entries_.clear();
        close();
        return false;
    }
    buffer_size_ = static_cast<std::uint32_t>(buffer_bytes);
    // operator new[] gives 16-byte aligned blocks here, as DXT rows want.
    buffer_.reset(new std::uint8_t[buffer_size_ == 0 ? 1 : buffer_size_]());
    return true;
}

// Halves the range [lo, hi) and relies on ids that ascend in the table. Among ids 16, 17 and 18, a
// search for 17 hits at the first probe, index 1. The index 0 given on a miss is also a valid
// index, so callers must test the result.
bool TexPackReader::find(std::uint32_t id, std::uint32_t* index) const {
    std::uint32_t lo = 0;
    std::uint32_t hi = static_cast<std::uint32_t>(entries_.size());
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (entries_[mid].id == id) {
            if (index != nullptr) *index = mid;
            return true;
        }
        if (entries_[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (index != nullptr) *index = 0;
    return false;
}

// The callback runs with read_lock_ held, so it must not call read on this reader. Its data
// pointer is good only during the call, since the next read overwrites the buffer, and it must
// know the entry's size by itself.
bool TexPackReader::read(std::uint32_t index, callback_t callback, void* context) {
    std::lock_guard lock(read_lock_);
    if (!is_open() || index >= entries_.size()) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::read", "texpack <%s>: no entry %u", path_text().c_str(), index);
        return false;
    }
    const TexPackEntry_t e = entries_[index];
    // Page 2 starts at (2 + 16) * 4096 = 73728, and a size of 5000 is rounded up to two pages,
    // 8192 bytes. Those whole pages must fit both the buffer and the file.
    const std::uint64_t offset = (std::uint64_t{e.page} + kTexPackDataPage) * kTexPackPage;
    const std::uint64_t bytes = (std::uint64_t{e.size} + kTexPackPage - 1) / kTexPackPage * kTexPackPage;
    if (e.size < sizeof(TexPackLevelHeader_t) || bytes > buffer_size_) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::read",
                "texpack <%s>: entry %u has size %u (at least 16, at most %u pages)", path_text().c_str(), e.id, e.size,
                header_.pages);
        return false;
    }
    if (offset + bytes > file_size_) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::read",
                "can't seek in <%s> to %llu: entry %u runs past the end of the file", path_text().c_str(),
                static_cast<unsigned long long>(offset), e.id);
        return false;
    }
    if (!read_at(offset, buffer_.get(), static_cast<std::uint32_t>(bytes))) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::read", "can't start read <%s> to %llu", path_text().c_str(),
                static_cast<unsigned long long>(offset));
        return false;
    }
    callback(buffer_.get(), context);
    return true;
}

}  // namespace qxe
