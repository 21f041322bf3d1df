#include "game/location/texture_pack.h"

#include <cstring>
#include <new>

#include "engine/qvt/kernel/fatal_error.h"
#include "platform/win/codepage.h"
#include "platform/win/file_io.h"

namespace qxe {

std::uint32_t TexPackBlockRows(std::uint32_t height) { return height < 4 ? 1u : (height + 3) / 4; }
std::uint32_t TexPackRowPitch(std::uint32_t width) { return (width < 4 ? 1u : (width + 3) / 4) * 8; }

namespace {

bool texpack_read_at(platform::HANDLE file, std::uint64_t offset, void* out, std::uint32_t size) {
    platform::LARGE_INTEGER at{};
    at.QuadPart = static_cast<std::int64_t>(offset);
    if (!platform::SetFilePointerEx(file, at, nullptr, platform::FILE_BEGIN)) return false;
    platform::DWORD got = 0;
    return platform::ReadFile(file, out, size, &got, nullptr) && got == size;
}

}  // namespace

TexPackReader::~TexPackReader() { close(); }

std::string TexPackReader::path_text() const {
    std::string out;
    for (char16_t c : path_) platform::appendUtf8(out, c);
    return out;
}

void TexPackReader::close() {
    if (file_ != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(file_);
    file_ = platform::INVALID_HANDLE_VALUE;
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
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::open", "can't find file path <%s>", text.c_str());
        return false;
    }
    file_ = platform::CreateFileW(path_.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ, nullptr,
                                  platform::OPEN_EXISTING, 0, nullptr);
    platform::LARGE_INTEGER size{};
    if (file_ == platform::INVALID_HANDLE_VALUE || !platform::GetFileSizeEx(file_, &size)) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::open", "can't open texpack stream <%s>", text.c_str());
        close();
        return false;
    }
    file_size_ = static_cast<std::uint64_t>(size.QuadPart);
    if (!texpack_read_at(file_, 0, &header_, sizeof header_)) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::open", "can't read header from <%s>", text.c_str());
        close();
        return false;
    }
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
        !texpack_read_at(file_, sizeof header_, entries_.data(),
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

bool TexPackReader::read(std::uint32_t index, callback_t callback, void* context) {
    std::lock_guard lock(read_lock_);
    if (!is_open() || index >= entries_.size()) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::read", "texpack <%s>: no entry %u", path_text().c_str(), index);
        return false;
    }
    const TexPackEntry_t e = entries_[index];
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
    if (!texpack_read_at(file_, offset, buffer_.get(), static_cast<std::uint32_t>(bytes))) {
        QXE_LOG(zv::LOG_ERROR, u"qxe::TexPackReader::read", "can't start read <%s> to %llu", path_text().c_str(),
                static_cast<unsigned long long>(offset));
        return false;
    }
    callback(buffer_.get(), context);
    return true;
}

}  // namespace qxe
