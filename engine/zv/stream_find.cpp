/*
 * Walks the directory entries that match a pattern, holding a copy of the current one. The
 * constructor already fetches the first entry, and next either releases that one or fetches
 * another, so the getters describe the entry that next last made current.
 */
#include "engine/zv/stream_find.h"

#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"

#include <limits>

namespace zv {

using namespace platform;

FindFileWin::FindFileWin(const char16_t* pattern) {
    WIN32_FIND_DATAW data;
    handle_ = FindFirstFileW(pattern, &data);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    take(data);
    more_ = true;
}

FindFileWin::~FindFileWin() {
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
}

void FindFileWin::take(const WIN32_FIND_DATAW& data) {
    name_.assign(data.cFileName);
    // A high half of 1 and a low half of 5 give 4,294,967,301 bytes.
    size_ = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    attributes_ = attributesFromWin32(data.dwFileAttributes);
    created_ = written_ = accessed_ = DateTime{};
    fileTimeToDateTime(data.ftCreationTime, created_);
    fileTimeToDateTime(data.ftLastWriteTime, written_);
    fileTimeToDateTime(data.ftLastAccessTime, accessed_);
}

bool FindFileWin::next() {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    // The first entry is already loaded; fetching here would skip it.
    if (firstPending_) {
        firstPending_ = false;
        return false;
    }
    if (!more_) return true;
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(handle_, &data)) {
        // Any failure ends the enumeration, and the last entry stays readable.
        more_ = false;
        return true;
    }
    take(data);
    return false;
}

std::int32_t FindFileWin::getFileSize() {
    if (size_ >= (std::uint64_t{1} << 31)) {
        ZV_LOG(LOG_WARNING, u"ZV", u"zv::FindFileWin::getFileSize", u"File size overflow: truncating to maxint");
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(size_);
}

DateTime FindFileWin::getTime(std::int32_t selector) {
    switch (selector) {
        case 1: return written_;
        case 2: return accessed_;
        default: return created_;
    }
}

}  // namespace zv
