// The streams over Win32 file handles, with 32- and 64-bit positions.
#include "engine/zv/stream.h"

#include "engine/zv/log.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zv {

using namespace platform;

namespace {

constexpr std::uint32_t kDwordAllBits = 0xFFFFFFFFu;
constexpr std::int64_t k4GiB = std::int64_t{1} << 32;
constexpr std::int64_t k2GiB = std::int64_t{1} << 31;

bool handle_valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// Append only sets the starting position; later seeks can move away from the end. If that first
// move fails, the handle is still returned and the stream counts as open, with just a warning
// logged.
HANDLE openHandle(const char16_t* path, DWORD access, std::uint32_t sharing, std::uint32_t flags,
                  const char16_t* function) {
    HANDLE h = CreateFileW(path, access, shareModeFor(sharing), nullptr, dispositionFor(flags),
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_valid(h) && (flags & OPEN_FLAG_APPEND)) {
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        if (!SetFilePointerEx(h, zero, nullptr, FILE_END))
            ZV_LOG(LOG_WARNING, u"ZV", function, u"SetFilePointerEx failed");
    }
    return h;
}

// Resets the caller's handle through the reference, so a second call finds nothing to close.
void closeHandle(HANDLE& h) {
    if (handle_valid(h)) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
}

// -1 on failure.
std::int64_t _getFileSize(HANDLE h) {
    LARGE_INTEGER size;
    if (!handle_valid(h) || !GetFileSizeEx(h, &size)) return -1;
    return size.QuadPart;
}

// Moving by zero from the current position changes nothing and reports where the handle stands.
std::int64_t _tellFile(HANDLE h) {
    LARGE_INTEGER zero, pos;
    zero.QuadPart = 0;
    if (!handle_valid(h) || !SetFilePointerEx(h, zero, &pos, FILE_CURRENT)) return -1;
    return pos.QuadPart;
}

// Origins 0 start, 1 end, 2 current, 3 forward to a multiple of the offset;
// any other origin answers the current position without moving. -1 on failure.
std::int64_t _seekFile(HANDLE h, std::int64_t offset, std::int32_t origin) {
    DWORD method;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    switch (origin) {
        case STREAM_FROM_START: method = FILE_BEGIN; break;
        case STREAM_FROM_END: method = FILE_END; break;
        case STREAM_FROM_CURRENT: method = FILE_CURRENT; break;
        case STREAM_ALIGN: {
            const std::int64_t at = _tellFile(h);
            if (at < 0) return -1;
            // Keeps the remainder below from dividing by zero; a negative alignment is ignored in
            // the same way.
            if (offset < 1) return at;
            // The outer remainder keeps an aligned position in place. With an offset of 4,
            // position 10 gives (4 - 2) % 4 = 2 and moves to 12, while position 12 gives (4 - 0) %
            // 4 = 0 and stays.
            distance.QuadPart = (offset - at % offset) % offset;
            method = FILE_CURRENT;
            break;
        }
        default: return _tellFile(h);
    }
    LARGE_INTEGER pos;
    if (!handle_valid(h) || !SetFilePointerEx(h, distance, &pos, method)) return -1;
    return pos.QuadPart;
}

// A 64-bit position answered where 32 bits are asked: the low half, with a
// warning, from 4 GiB on.
std::int32_t position32(std::int64_t pos, const char16_t* function) {
    if (pos < 0) return -1;
    if (pos >= k4GiB)
        ZV_LOG(LOG_WARNING, u"ZV", function, u"File size overflow - truncated to maxint");
    // Positions from 2 GiB up to 4 GiB come out negative without a warning: 3,221,225,472 becomes
    // -1,073,741,824, and a cast back to 32 bits unsigned restores it. From 4 GiB on the high half
    // is lost, so 4 GiB + 5 answers 5.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pos));
}

// Unlike position32 this one clamps: 3 GiB answers 2,147,483,647, never a negative number that
// could pass for a failure.
std::int32_t size32(std::int64_t size) {
    if (size < 0) return -1;
    if (size >= k2GiB) {
        ZV_LOG(LOG_WARNING, u"ZV", u"zv::_getFileSize", u"File size overflow - truncated to maxint");
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(size);
}

// Reads or writes `total` bytes in pieces the system calls take; answers the
// bytes moved.
std::uint64_t readAll(HANDLE h, void* buffer, std::uint64_t total) {
    auto* p = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    while (done < total) {
        // The system call takes a 32-bit count, so larger totals are split at 1 GiB; 2.5 GiB takes
        // three calls.
        const auto piece = static_cast<DWORD>(std::min<std::uint64_t>(total - done, 1u << 30));
        DWORD n = 0;
        // A failure in a later piece still answers the bytes of the earlier ones; callers detect
        // it by comparing the result with the total.
        if (!ReadFile(h, p + done, piece, &n, nullptr)) break;
        done += n;
        // A short piece means the end of the file, which saves a further call that would return
        // nothing.
        if (n < piece) break;
    }
    return done;
}

// A short write counts as a failure. Pieces already written stay in the file, and the caller is
// not told how many bytes went out.
bool writeAll(HANDLE h, const void* buffer, std::uint64_t total) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    std::uint64_t done = 0;
    while (done < total) {
        const auto piece = static_cast<DWORD>(std::min<std::uint64_t>(total - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, p + done, piece, &n, nullptr) || n != piece) return false;
        done += n;
    }
    return true;
}

// SetEndOfFile cuts or extends the file at the handle's position, so the handle has to travel to
// the new size and back. It goes back even when the resize fails. After shrinking, the old
// position may lie past the end: at 1000 in a file cut to 400, it stays 1000.
bool setSizeKeepingPosition(HANDLE h, std::uint64_t size) {
    const std::int64_t at = _tellFile(h);
    if (at < 0 || _seekFile(h, static_cast<std::int64_t>(size), STREAM_FROM_START) < 0) return false;
    const bool ok = SetEndOfFile(h) != FALSE;
    _seekFile(h, at, STREAM_FROM_START);
    return ok;
}

}  // namespace

// Gives the asynchronous reader's seek job the same origins, including alignment, and the same -1
// on failure.
std::int64_t seekFileHandle(HANDLE handle, std::int64_t offset, std::int32_t origin) {
    return _seekFile(handle, offset, origin);
}

// ---- 32-bit read stream ----------------------------------------------------------------

StreamReadWin::StreamReadWin(const char16_t* path, std::uint32_t sharing, std::uint32_t flags)
    : handle_(openHandle(path, GENERIC_READ, sharing, flags, u"zv::StreamReadWin::StreamReadWin")) {}

StreamReadWin::~StreamReadWin() { closeHandle(handle_); }

bool StreamReadWin::isOpen() { return handle_valid(handle_); }

// Compares the reader's position rather than the handle's, so read-ahead that has reached the end
// does not count as end of file. Without an open file both sides are -1 and the answer is true,
// which lets a read loop stop.
bool StreamReadWin::isEOF() { return tell() >= _getFileSize(handle_); }

std::int32_t StreamReadWin::getSize() { return size32(_getFileSize(handle_)); }

// While the buffer holds data the handle stands at the buffer's end, ahead of the reader, so the
// position is computed. After 10 bytes read from the start of a large file this answers 10,
// although a whole buffer has been fetched.
std::int32_t StreamReadWin::tell() {
    if (bufferLength_ != 0) return position32(bufferStart_ + bufferPos_, u"zv::_tellFile");
    return position32(_tellFile(handle_), u"zv::_tellFile");
}

// Must run before the handle is moved or asked directly: seeks from the current position and
// alignments count from the handle, which has to stand where the reader is. The memory stays
// allocated for the next fill.
void StreamReadWin::dropBuffer() {
    if (bufferLength_ == 0) return;
    // The handle stands at the buffer's end; the reader may be before it.
    if (bufferPos_ != bufferLength_) _seekFile(handle_, bufferStart_ + bufferPos_, STREAM_FROM_START);
    bufferLength_ = bufferPos_ = 0;
}

std::int32_t StreamReadWin::seek(std::int32_t offset, std::int32_t origin) {
    // Seeks from the end and alignments always go through the handle.
    if (bufferLength_ != 0 && (origin == STREAM_FROM_START || origin == STREAM_FROM_CURRENT)) {
        const std::int64_t target = origin == STREAM_FROM_START ? offset : bufferStart_ + bufferPos_ + offset;
        // The buffer's end is a valid target, since the handle already stands there. With a buffer
        // from 4096 of length 1000, a seek to 5096 only sets bufferPos_ to 1000 and the next read
        // refills; 5097 drops the buffer.
        if (target >= bufferStart_ && target <= bufferStart_ + bufferLength_) {
            bufferPos_ = static_cast<std::uint32_t>(target - bufferStart_);
            return position32(target, u"zv::_seekFile");
        }
    }
    dropBuffer();
    return position32(_seekFile(handle_, offset, origin), u"zv::_seekFile");
}

// Serves what the buffer holds, then either reads the rest straight into the caller's memory or
// refills the buffer and copies from it. True only when every byte arrived; at the end of the file
// it answers false while bytesRead gives the part that was delivered.
bool StreamReadWin::read(void* buffer, std::uint32_t elementSize, std::uint32_t count, std::uint32_t* bytesRead) {
    if (buffer == nullptr || !handle_valid(handle_)) {
        // All bits set marks a call that could not be tried, as opposed to 0 for a request that is
        // empty or too large.
        if (bytesRead != nullptr) *bytesRead = kDwordAllBits;
        return false;
    }
    const std::uint64_t total = std::uint64_t{elementSize} * count;
    // The product is formed in 64 bits, so it cannot wrap; totals that do not fit the 32-bit
    // bytesRead are refused.
    if (total == 0 || total > kDwordAllBits) {
        if (bytesRead != nullptr) *bytesRead = 0;
        return false;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t done = std::min<std::uint64_t>(total, bufferLength_ - bufferPos_);
    // Before the first refill there is no buffer memory, so the copy is skipped when nothing is
    // buffered.
    if (done != 0) std::memcpy(out, buffer_.get() + bufferPos_, done);
    bufferPos_ += static_cast<std::uint32_t>(done);
    if (done < total) {
        // The buffer is used up: the handle stands where the reader is, at
        // the buffer's end when there is one.
        const std::uint64_t rest = total - done;
        if (rest >= kDirectReadBytes) {
            // The direct read moves the handle past the buffered range. Emptying the buffer makes
            // tell and seek rely on the handle again.
            bufferLength_ = bufferPos_ = 0;
            done += readAll(handle_, out + done, rest);
        } else {
            if (!buffer_) buffer_ = std::make_unique_for_overwrite<unsigned char[]>(kBufferBytes);
            // The handle's position is known from the old buffer, which saves a system call; only
            // without one is the handle asked.
            const std::int64_t at = bufferLength_ != 0 ? bufferStart_ + bufferLength_ : _tellFile(handle_);
            const std::uint64_t got = at < 0 ? 0 : readAll(handle_, buffer_.get(), kBufferBytes);
            // At the end of the file nothing was read over the old bytes: they
            // stay, so a reader stepping back over its read-ahead (a text
            // line's) stays in memory instead of reading the tail again.
            if (got != 0) {
                bufferStart_ = at;
                bufferLength_ = static_cast<std::uint32_t>(got);
                // Near the end of the file fewer bytes may arrive than are wanted. For a request
                // of 100 with 30 buffered, rest is 70; if only 40 arrive, bufferPos_ becomes 40
                // and the call reports 70 bytes and false.
                bufferPos_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(rest, got));
                std::memcpy(out + done, buffer_.get(), bufferPos_);
                done += bufferPos_;
            }
        }
    }
    if (bytesRead != nullptr) *bytesRead = static_cast<std::uint32_t>(done);
    return done == total;
}

// ---- 32-bit write stream ----------------------------------------------------------------

StreamWriteWin::StreamWriteWin(const char16_t* path, std::uint32_t sharing, std::uint32_t flags)
    : handle_(openHandle(path, GENERIC_WRITE, sharing, flags, u"zv::StreamWriteWin::StreamWriteWin")) {}

StreamWriteWin::~StreamWriteWin() { closeHandle(handle_); }

bool StreamWriteWin::isOpen() { return handle_valid(handle_); }

// FlushFileBuffers makes Windows write its cached data for the file to the device, so frequent
// calls are costly.
bool StreamWriteWin::flush() { return handle_valid(handle_) && FlushFileBuffers(handle_); }

std::int32_t StreamWriteWin::getSize() { return size32(_getFileSize(handle_)); }

std::int32_t StreamWriteWin::tell() { return position32(_tellFile(handle_), u"zv::_tellFile"); }

// Records the largest positive alignment requested, before the seek and whatever its outcome;
// other origins leave the record alone.
std::int32_t StreamWriteWin::seek(std::int32_t offset, std::int32_t origin) {
    if (origin == STREAM_ALIGN && offset > 0)
        largestAlignment_ = std::max(largestAlignment_, static_cast<std::uint32_t>(offset));
    return position32(_seekFile(handle_, offset, origin), u"zv::_seekFile");
}

bool StreamWriteWin::write(const void* buffer, std::uint32_t elementSize, std::uint32_t count) {
    const std::uint64_t total = std::uint64_t{elementSize} * count;
    // The handle is checked before the empty case below, so an empty write succeeds only on an
    // open stream. A null buffer is accepted when there is nothing to write.
    if (!handle_valid(handle_) || (buffer == nullptr && total > 0) || total > kDwordAllBits) return false;
    if (total == 0) return true;
    DWORD n = 0;
    // The total fits in 32 bits by now, so one system call is enough; a partial write answers
    // false.
    return WriteFile(handle_, buffer, static_cast<DWORD>(total), &n, nullptr) && n == total;
}

// ---- 64-bit mapping of the 32-bit operations --------------------------------------------

std::int32_t StreamRead64::getSize() { return size32(getSize64()); }
std::int32_t StreamRead64::tell() { return position32(tell64(), u"zv::_tellFile"); }
// The 32-bit offset widens with its sign, so backward seeks still work.
std::int32_t StreamRead64::seek(std::int32_t offset, std::int32_t origin) {
    return position32(seek64(offset, origin), u"zv::_seekFile");
}
bool StreamRead64::read(void* buffer, std::uint32_t elementSize, std::uint32_t count, std::uint32_t* bytesRead) {
    std::uint64_t n = 0;
    const bool ok = read64(buffer, elementSize, count, &n);
    // Clamping also carries over the failure mark: all 64 bits set from read64 become all 32 bits
    // set here.
    if (bytesRead != nullptr) *bytesRead = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kDwordAllBits));
    return ok;
}

std::int32_t StreamWrite64::getSize() { return size32(getSize64()); }
std::int32_t StreamWrite64::tell() { return position32(tell64(), u"zv::_tellFile"); }
std::int32_t StreamWrite64::seek(std::int32_t offset, std::int32_t origin) {
    return position32(seek64(offset, origin), u"zv::_seekFile");
}
bool StreamWrite64::write(const void* buffer, std::uint32_t elementSize, std::uint32_t count) {
    return write64(buffer, elementSize, count);
}

// ---- 64-bit read stream --------------------------------------------------------------

StreamReadWin64::StreamReadWin64(const char16_t* path, std::uint32_t sharing, std::uint32_t flags)
    : handle_(openHandle(path, GENERIC_READ, sharing, flags, u"zv::StreamReadWin64::StreamReadWin64")) {}

StreamReadWin64::~StreamReadWin64() { closeHandle(handle_); }

bool StreamReadWin64::isOpen() { return handle_valid(handle_); }

// This stream keeps no read-ahead, so the handle's position is the reader's. An unopened file
// compares -1 with -1 and answers true.
bool StreamReadWin64::isEOF() { return _tellFile(handle_) >= _getFileSize(handle_); }

bool StreamReadWin64::read64(void* buffer, std::uint64_t elementSize, std::uint64_t count,
                             std::uint64_t* bytesRead) {
    if (buffer == nullptr || !handle_valid(handle_)) {
        if (bytesRead != nullptr) *bytesRead = ~std::uint64_t{0};
        return false;
    }
    const std::uint64_t total = elementSize * count;
    // Dividing back detects a product that wrapped: 2^33 times (2^31 + 1) wraps to 2^33, which
    // divided by 2^33 gives 1 instead of the count. Empty requests answer false, as in the 32-bit
    // stream.
    if (total == 0 || (elementSize != 0 && total / elementSize != count)) {
        if (bytesRead != nullptr) *bytesRead = 0;
        return false;
    }
    const std::uint64_t n = readAll(handle_, buffer, total);
    if (bytesRead != nullptr) *bytesRead = n;
    return n == total;
}

std::int64_t StreamReadWin64::getSize64() { return _getFileSize(handle_); }
std::int64_t StreamReadWin64::tell64() { return _tellFile(handle_); }
std::int64_t StreamReadWin64::seek64(std::int64_t offset, std::int32_t origin) {
    return _seekFile(handle_, offset, origin);
}

// ---- 64-bit write stream ----------------------------------------------------------------

StreamWriteWin64::StreamWriteWin64(const char16_t* path, std::uint32_t sharing, std::uint32_t flags)
    : handle_(openHandle(path, GENERIC_WRITE, sharing, flags, u"zv::StreamWriteWin64::StreamWriteWin64")) {}

StreamWriteWin64::~StreamWriteWin64() { closeHandle(handle_); }

bool StreamWriteWin64::isOpen() { return handle_valid(handle_); }

bool StreamWriteWin64::flush() { return handle_valid(handle_) && FlushFileBuffers(handle_); }

bool StreamWriteWin64::write64(const void* buffer, std::uint64_t elementSize, std::uint64_t count) {
    const std::uint64_t total = elementSize * count;
    // An element size or count of zero succeeds before the handle is looked at, unlike the 32-bit
    // write, which needs an open file. It also keeps the divisions below from dividing by zero.
    if (elementSize == 0 || count == 0 || total == 0) return true;
    if (!handle_valid(handle_) || buffer == nullptr || total / elementSize != count) return false;
    // Pieces hold whole elements: a limit of 100 bytes and elements of 30 would give 3 elements,
    // or 90 bytes. Elements larger than the limit go one at a time; without the minimum of 1 the
    // loop would never advance.
    const std::uint64_t perPiece = std::max<std::uint64_t>(1, kPieceBytes / elementSize);
    const auto* p = static_cast<const unsigned char*>(buffer);
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t elements = std::min(perPiece, count - done);
        // Stops at the first failed piece; earlier pieces remain in the file and the handle stays
        // after them.
        if (!writeAll(handle_, p + done * elementSize, elements * elementSize)) return false;
        done += elements;
    }
    return true;
}

std::int64_t StreamWriteWin64::getSize64() { return _getFileSize(handle_); }
std::int64_t StreamWriteWin64::tell64() { return _tellFile(handle_); }
// Records alignments as the 32-bit write stream does, but in 64 bits.
std::int64_t StreamWriteWin64::seek64(std::int64_t offset, std::int32_t origin) {
    if (origin == STREAM_ALIGN && offset > 0)
        largestAlignment_ = std::max(largestAlignment_, static_cast<std::uint64_t>(offset));
    return _seekFile(handle_, offset, origin);
}
// Resizes without disturbing the place where the next write goes.
bool StreamWriteWin64::setSize64(std::uint64_t size) { return handle_valid(handle_) && setSizeKeepingPosition(handle_, size); }

// ---- sizing stream ---------------------------------------------------------------------

StreamReadWriteWin64::StreamReadWriteWin64(const char16_t* path, std::uint32_t sharing, std::uint32_t flags)
    : handle_(openHandle(path, GENERIC_WRITE, sharing, flags, u"zv::StreamReadWriteWin64::StreamReadWriteWin64")) {}

// The handle was opened with GENERIC_WRITE alone, which is enough for resizing, flushing and
// asking size or position.
StreamReadWriteWin64::~StreamReadWriteWin64() { closeHandle(handle_); }

bool StreamReadWriteWin64::isOpen() { return handle_valid(handle_); }
bool StreamReadWriteWin64::flush() { return handle_valid(handle_) && FlushFileBuffers(handle_); }
std::int64_t StreamReadWriteWin64::getSize64() { return _getFileSize(handle_); }
// The position is kept, so a caller can set the size at any time without seeking back afterwards.
bool StreamReadWriteWin64::setSize64(std::uint64_t size) {
    return handle_valid(handle_) && setSizeKeepingPosition(handle_, size);
}
std::int64_t StreamReadWriteWin64::tell64() { return _tellFile(handle_); }
// Alignment works here too, but it is not recorded as the write streams do.
std::int64_t StreamReadWriteWin64::seek64(std::int64_t offset, std::int32_t origin) {
    return _seekFile(handle_, offset, origin);
}

}  // namespace zv
