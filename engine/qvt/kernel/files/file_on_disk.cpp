// Registered files in general, loose files on disk, and streams over them.
#include "engine/qvt/kernel/files/file_system.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system_internal.h"

#include "engine/zv/memory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

using namespace platform;

namespace {

// Opens a registered file's full path for reading as every loader does:
// shared reading, existing file only, sequential scan.
// A full path that does not fit the path buffer is refused with a report:
// its cut would name another file.
HANDLE openForReading(const File_c& file) {
    char path[256];
    const char* directory = file.GetDirectory() != nullptr ? file.GetDirectory() : "";
    const std::size_t length = std::strlen(directory) + std::strlen(file.GetName());
    if (length >= sizeof path) {
        QXE_LOG(zv::LOG_ERROR, u"FileOnDisk_c::Load", "Path too long to open (%u characters, at most %u): %s%s",
                static_cast<unsigned>(length), static_cast<unsigned>(sizeof path - 1), directory, file.GetName());
        return INVALID_HANDLE_VALUE;
    }
    file.GetFullPath(path);
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr);
}

bool valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

}  // namespace

// ---- the base ------------------------------------------------------------------------

File_c::~File_c() { FileReleasedCallbacks().Call(this); }

void File_c::GetFullPath(char (&out)[256]) const {
    // The folder's text and the name, cut to what fits (as a formatted
    // print would cut them), copied without parsing a format.
    std::size_t n = 0;
    for (const char* part : {directory_ != nullptr ? directory_ : "", static_cast<const char*>(name_)}) {
        const std::size_t length = std::min(std::strlen(part), sizeof out - 1 - n);
        std::memcpy(out + n, part, length);
        n += length;
    }
    out[n] = 0;
}

void File_c::SetName(const char* name) { filesys::lowerInto(name_, kNameSize, name); }

void File_c::FreeContent() {
    zv::freeAligned(content_);
    content_ = nullptr;
}

void* File_c::AllocateContent(std::uint32_t size) { return zv::allocAligned(16, size); }

bool File_c::ReadWhole(std::vector<std::uint8_t>& out) {
    const bool was_loaded = IsLoaded();
    if (!was_loaded && !Load()) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(GetData());
    out.assign(bytes, bytes + (bytes != nullptr ? size_ : 0));
    if (!was_loaded) Unload();
    return true;
}

// ---- loose files ------------------------------------------------------------------------

FileOnDisk_c::FileOnDisk_c(const char* directory, const char* name, std::uint32_t size, std::uint64_t time) {
    SetDirectory(directory);
    SetName(name);
    size_ = size;
    time_ = time;
}

FileOnDisk_c::~FileOnDisk_c() { FreeContent(); }

void FileOnDisk_c::Reload() {
    if (content_ == nullptr) return;
    Unload();
    Load();
}

void FileOnDisk_c::Unload() { FreeContent(); }

// Opens the file, measures it (size and creation time in one query), asks
// `target` where its bytes go and reads exactly the size measured (a file
// that grew since is read only that far). `target(size)` answers a place of
// at least that size, or null to read nothing; `release` undoes a place
// that the read then did not fill.
template <class Target, class Release>
bool FileOnDisk_c::ReadMeasured(Target&& target, Release&& release) {
    HANDLE h = openForReading(*this);
    if (!valid(h)) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) && info.nFileSizeHigh == 0;
    if (ok) {
        size_ = info.nFileSizeLow;
        time_ = fileTimeValue(info.ftCreationTime);
    }
    void* place = ok ? target(size_) : nullptr;
    ok = ok && place != nullptr;
    DWORD read = 0;
    if (ok) ok = ReadFile(h, place, size_, &read, nullptr) && read == size_;
    CloseHandle(h);
    if (!ok) {
        release(place);
        filesys::reportReadError(this);
        return false;
    }
    ++accessCount_;
    return true;
}

bool FileOnDisk_c::Load(void* buffer, std::uint32_t capacity) {
    if (content_ != nullptr) {
        if (buffer != nullptr) {
            if (size_ > capacity) return false;  // never past the caller's buffer
            std::memcpy(buffer, content_, size_);
        }
        return true;
    }
    void* own = nullptr;
    const bool ok = ReadMeasured(
        [&](std::uint32_t size) -> void* {
            if (buffer == nullptr) return own = AllocateContent(size);
            // The file is larger than the buffer the caller sized for it:
            // read nothing rather than past its end.
            return size <= capacity ? buffer : nullptr;
        },
        [&](void*) {
            zv::freeAligned(own);
            own = nullptr;
        });
    if (!ok) return false;
    content_ = own != nullptr ? own : content_;
    return content_ != nullptr;
}

bool FileOnDisk_c::ReadWhole(std::vector<std::uint8_t>& out) {
    if (content_ != nullptr) return File_c::ReadWhole(out);
    return ReadMeasured(
        [&](std::uint32_t size) -> void* {
            if (out.capacity() == 0) out.reserve(1);  // a place even for no bytes
            out.resize(size);
            return out.data();
        },
        [&](void*) { out.clear(); });
}

bool FileOnDisk_c::Read(std::uint32_t offset, void* buffer, std::uint32_t& size) {
    if (size == 0) return true;
    HANDLE h = openForReading(*this);
    if (!valid(h)) return false;
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
        CloseHandle(h);
        filesys::reportReadError(this);
        return false;
    }
    DWORD read = 0;
    const bool ok = buffer != nullptr && ReadFile(h, buffer, size, &read, nullptr) && read == size;
    CloseHandle(h);
    if (!ok) {
        size = read;
        filesys::reportReadError(this);
        return false;
    }
    return true;
}

FileStored_c* FileOnDisk_c::OpenStream() {
    auto* stream = new FileStored_c(this);
    if (!stream->Open()) {
        delete stream;
        return nullptr;
    }
    return stream;
}

// ---- streams ---------------------------------------------------------------------------

FileStored_c::FileStored_c(File_c* file) : file_(file) {
    if (file_ != nullptr) ++file_->openCount_;
}

FileStored_c::~FileStored_c() {
    if (valid(handle_)) CloseHandle(handle_);
    if (file_ != nullptr) filesys::releaseOpen(file_);
}

bool FileStored_c::Open() {
    if (file_ == nullptr) return false;
    if (valid(handle_)) CloseHandle(handle_);
    handle_ = openForReading(*file_);
    if (!valid(handle_)) {
        handle_ = nullptr;
        filesys::reportReadError(file_);
        return false;
    }
    ++file_->accessCount_;
    return true;
}

void FileStored_c::Close() {
    if (valid(handle_)) CloseHandle(handle_);
    handle_ = nullptr;
    if (file_ != nullptr) ++file_->accessCount_;
    delete this;
}

bool FileStored_c::Seek(std::int64_t offset, std::int32_t origin) {
    if (!valid(handle_)) return false;
    const DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return SetFilePointerEx(handle_, distance, nullptr, method) != FALSE;
}

std::int64_t FileStored_c::Tell() {
    if (!valid(handle_)) return -1;
    LARGE_INTEGER zero, at;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(handle_, zero, &at, FILE_CURRENT)) return -1;
    return at.QuadPart;
}

std::uint32_t FileStored_c::Read(void* buffer, std::uint32_t size, std::uint32_t count) {
    const std::uint64_t total = std::uint64_t{size} * count;
    if (!valid(handle_) || buffer == nullptr || total > 0xFFFFFFFFu) return 0;
    DWORD read = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(total), &read, nullptr)) return 0;
    return read;
}

bool FileStored_c::AtEnd() { return file_ == nullptr || Tell() >= static_cast<std::int64_t>(file_->GetSize()); }
