// The shared text operations of every stream, the memory stream and the
// redirecting streams.
#include "engine/zv/stream.h"

#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"
#include "engine/zv/text.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zv {

namespace {

// Reported as the byte count of a read that was refused outright, to tell it from a count of 0 at
// the end of the data.
constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;

// The shifts work on a promoted int, so the cast has to drop the high bits: 0x1234 gives 0x123412,
// cut to 0x3412.
std::uint16_t swap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

void reverseBytes(unsigned char* p, std::uint32_t n) { std::reverse(p, p + n); }

}  // namespace

// ---- text reads --------------------------------------------------------------------

bool StreamRead::readText(char16_t* buffer, std::uint32_t max, char16_t terminator, TextUnit unit, bool swap,
                          bool stopAtZero) {
    // With max 1 the call goes on: the loop never runs, nothing is consumed, and the answer is an
    // empty text and true.
    if (buffer == nullptr || max == 0) return false;
    const std::uint32_t unitBytes = unit == TextUnit::Unit16 ? 2 : unit == TextUnit::Unit32 ? 4 : 1;
    const std::uint32_t limit = max - 1;
    std::string utf8;  // the bytes of a UTF-8 read, decoded at the end
    std::uint32_t stored = 0;
    bool ended = false;
    bool done = false;
    unsigned char chunk[512];
    // The code page's table, read once per call rather than once per byte.
    const char16_t* table = unit == TextUnit::Byte8 ? getCodePage() : nullptr;
    while (!done && stored < limit) {
        // A whole number of units per piece: with 1,000 units of 4 bytes still wanted, 512 / 4 =
        // 128 units, or 512 bytes, are requested.
        const std::uint32_t want = std::min<std::uint32_t>(limit - stored, sizeof chunk / unitBytes) * unitBytes;
        std::uint32_t got = 0;
        // Reading with element size 1 keeps a memory stream from swapping the bytes itself; the
        // swap argument alone decides, so no unit is swapped twice.
        read(chunk, 1, want, &got);
        // A refused read, or a count larger than the request, counts as nothing read, which ends
        // the loop below.
        if (got == kAllBits || got > want) got = 0;
        const std::uint32_t units = got / unitBytes;
        std::uint32_t used = 0;
        // stopAtZero is excluded because memchr looks for the terminator alone and would run past
        // an earlier zero.
        if (unit == TextUnit::Byte8 && terminator < 0x80 && !stopAtZero) {
            // A line of plain ASCII up to an ASCII terminator, the common
            // case: found with memchr and widened in one pass. Any byte of
            // the table's half goes the byte-by-byte way below, since the
            // table may map it to the terminator.
            const auto* hit = static_cast<const unsigned char*>(std::memchr(chunk, terminator, units));
            // The span includes the terminator: for "ab;cd" ended by ';' the hit is at index 2 and
            // the span is 3. Without a hit it is the whole piece.
            const std::uint32_t span = hit != nullptr ? static_cast<std::uint32_t>(hit - chunk) + 1 : units;
            unsigned char high = 0;
            for (std::uint32_t k = 0; k < span; ++k) high |= chunk[k];
            if ((high & 0x80) == 0) {
                for (std::uint32_t k = 0; k < span; ++k) buffer[stored + k] = chunk[k];
                stored += span;
                used = span;
                done = hit != nullptr;
            }
        }
        if (unit == TextUnit::Byte8) {
            // Code-page text in a loop of its own: no choice of unit per
            // byte.
            while (!done && used < units) {
                const unsigned char b = chunk[used++];
                const char16_t c = b < 0x80 ? b : (table != nullptr ? table[b - 0x80] : replacementChar);
                buffer[stored++] = c;
                if (c == terminator || (stopAtZero && c == 0)) {
                    done = true;
                    break;
                }
            }
        }
        while (!done && used < units) {
            const unsigned char* p = chunk + used * unitBytes;
            ++used;
            char16_t c = 0;
            switch (unit) {
                case TextUnit::Byte8:
                    // As ansiCharToWide: ASCII as is, the rest through the table.
                    c = p[0] < 0x80 ? p[0] : (table != nullptr ? table[p[0] - 0x80] : replacementChar);
                    break;
                // The raw byte is compared with the terminator, before any decoding, so only a
                // terminator that is a single byte in UTF-8 marks a character boundary.
                case TextUnit::Utf8: c = p[0]; break;
                case TextUnit::Unit16: {
                    std::uint16_t v;
                    std::memcpy(&v, p, 2);
                    c = swap ? swap16(v) : v;
                    break;
                }
                case TextUnit::Unit32: {
                    unsigned char b[4] = {p[0], p[1], p[2], p[3]};
                    // Reversing first lets the low 16 bits be taken the same way for both orders:
                    // on a little-endian host 00 00 00 41 becomes 41 00 00 00, which reads as
                    // 0x41.
                    if (swap) reverseBytes(b, 4);
                    std::uint32_t v;
                    std::memcpy(&v, b, 4);
                    c = static_cast<char16_t>(v & 0xFFFF);
                    break;
                }
            }
            if (unit == TextUnit::Utf8)
                utf8 += static_cast<char>(p[0]);
            else
                buffer[stored] = c;
            // For UTF-8 this counts bytes, not decoded units. Valid UTF-8 never decodes to more
            // UTF-16 units than it has bytes, so the limit also bounds the result.
            ++stored;
            if (c == terminator || (stopAtZero && c == 0)) {
                done = true;
                break;
            }
        }
        // Step back over what was read ahead and not consumed.
        const std::uint32_t unread = got - used * unitBytes;
        // After 512 bytes of which 20 two-byte units were used, the stream moves back 472. A
        // trailing half unit is also handed back, so the position stays on a unit boundary.
        if (unread > 0) seek(-static_cast<std::int32_t>(unread), STREAM_FROM_CURRENT);
        // A short read is taken as the end of the stream, unless the terminator was already found
        // in it.
        if (!done && got < want) ended = true;
        if (ended) break;
    }
    if (unit == TextUnit::Utf8)
        utf8ToWide(utf8.c_str(), buffer, max);
    else
        buffer[stored] = 0;
    // A last line without a terminator still answers true, as does a full buffer; callers that
    // must tell these from a complete line have to look at the last stored unit.
    return !(ended && stored == 0);
}

// Does the same as readString16 here, but it is the one text read that the memory stream overrides
// to honour its byte-swap flag.
bool StreamRead::readLineW(char16_t* buffer, std::uint32_t max, char16_t terminator) {
    return readText(buffer, max, terminator, TextUnit::Unit16, false, false);
}
bool StreamRead::readString8(char16_t* buffer, std::uint32_t max, char16_t terminator) {
    return readText(buffer, max, terminator, TextUnit::Byte8, false, false);
}
bool StreamRead::readString16(char16_t* buffer, std::uint32_t max, char16_t terminator) {
    return readText(buffer, max, terminator, TextUnit::Unit16, false, false);
}
bool StreamRead::readStringUtf8(char16_t* buffer, std::uint32_t max, char16_t terminator) {
    return readText(buffer, max, terminator, TextUnit::Utf8, false, false);
}
bool StreamRead::readString16Swapped(char16_t* buffer, std::uint32_t max, char16_t terminator) {
    return readText(buffer, max, terminator, TextUnit::Unit16, true, false);
}
bool StreamRead::readString32(char16_t* buffer, std::uint32_t max, char16_t terminator) {
    return readText(buffer, max, terminator, TextUnit::Unit32, false, false);
}
bool StreamRead::readString32Swapped(char16_t* buffer, std::uint32_t max, char16_t terminator) {
    return readText(buffer, max, terminator, TextUnit::Unit32, true, false);
}

// ---- text writes -------------------------------------------------------------------

bool StreamWrite::writeLineW(const char16_t* text, char16_t terminator) {
    if (text == nullptr) return false;
    std::uint32_t n = 0;
    // The terminator is tested before the zero, so a terminator of 0 is valid and writes the text
    // with its closing zero.
    while (text[n] != terminator) {
        if (text[n] == 0) return false;  // no terminator: not a line
        ++n;
    }
    return write(text, 2, n + 1);
}

// Exactly `count` units are converted, with zeros inside the text treated like any other unit.
// 2,500 units go out as 1,024, 1,024 and 452 bytes; if a write fails, the earlier pieces stay
// written.
bool StreamWrite::writeString8(const char16_t* text, std::uint32_t count) {
    if (count == 0) return true;
    if (text == nullptr) return false;
    char piece[1024];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t n = std::min<std::uint32_t>(count - done, sizeof piece);
        for (std::uint32_t i = 0; i < n; ++i) piece[i] = wideCharToAnsi(text[done + i], static_cast<char>(0xFF));
        if (!write(piece, 1, n)) return false;
        done += n;
    }
    return true;
}

bool StreamWrite::writeString16(const char16_t* text, std::uint32_t count) {
    if (count == 0) return true;
    return text != nullptr && write(text, 2, count);
}

// A count of 0 succeeds without calling write. A failure part way leaves the zeros already written
// in place.
bool StreamWrite::writePadding(std::uint32_t count) {
    static const unsigned char kZeros[1024] = {};
    while (count > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(count, sizeof kZeros);
        if (!write(kZeros, 1, n)) return false;
        count -= n;
    }
    return true;
}

// ---- memory stream ---------------------------------------------------------------------

StreamReadMemory::StreamReadMemory(const char16_t* path) {
    std::uint32_t size = 0;
    void* data = FileManager::loadFileMem(path, &size);
    // The member defaults then stand: no data, size 0 and nothing to release, so isOpen answers
    // false and isEOF true.
    if (data == nullptr) return;
    data_ = static_cast<const unsigned char*>(data);
    // Positions and sizes are signed 32-bit, so a larger count is capped rather than turning
    // negative.
    size_ = static_cast<std::int32_t>(std::min<std::uint32_t>(size, 0x7FFFFFFF));
    ownership_ = MEMORY_VIRTUAL;
}

// The data is not copied, so memory that is not owned must outlive the stream. With an owning
// value the pointer must come from the matching allocator, since the destructor releases it. A
// negative size gives an empty stream.
StreamReadMemory::StreamReadMemory(const void* data, std::int32_t size, std::int32_t ownership)
    : data_(static_cast<const unsigned char*>(data)), size_(size < 0 ? 0 : size), ownership_(ownership) {}

StreamReadMemory::~StreamReadMemory() {
    void* data = const_cast<unsigned char*>(data_);
    // The release must match the allocation: virtualFree reads the region's length from the page
    // before the block, which heap blocks do not have.
    switch (ownership_) {
        case MEMORY_ALLOC: zv::free(data); break;
        case MEMORY_ALIGNED:
        case MEMORY_ALIGNED_OTHER: freeAligned(data); break;
        case MEMORY_VIRTUAL: virtualFree(data); break;
        default: break;
    }
}

std::int32_t StreamReadMemory::seek(std::int32_t offset, std::int32_t origin) {
    // The sums are done in 64 bits so that a large offset cannot overflow before the clamp. An
    // unknown origin leaves the position as it is.
    std::int64_t p = position_;
    switch (origin) {
        case STREAM_FROM_START: p = offset; break;
        case STREAM_FROM_END: p = std::int64_t{size_} - offset; break;
        case STREAM_FROM_CURRENT: p = std::int64_t{position_} + offset; break;
        case STREAM_ALIGN:
            // Rounds up to a multiple: position 10 with offset 4 gives 13 / 4 * 4 = 12, and 12
            // stays 12. Offsets below 1 do nothing, which also avoids dividing by zero.
            if (offset >= 1) p = (std::int64_t{position_} + offset - 1) / offset * offset;
            break;
        default: break;
    }
    position_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, size_));
    return position_;
}

bool StreamReadMemory::read(void* buffer, std::uint32_t elementSize, std::uint32_t count,
                            std::uint32_t* bytesRead) {
    // Widened first, since the product of two 32-bit values may not fit in 32 bits.
    const std::uint64_t total = std::uint64_t{elementSize} * count;
    if (total < 1 || buffer == nullptr) {
        if (bytesRead != nullptr) *bytesRead = kAllBits;
        return false;
    }
    // Never negative: seek clamps the position to the size, and a read advances by no more than
    // what is left.
    const std::uint64_t left = static_cast<std::uint64_t>(size_ - position_);
    const auto n = static_cast<std::uint32_t>(std::min(total, left));
    if (n > 0) std::memcpy(buffer, data_ + position_, n);
    if (byteSwap_ && elementSize != 1) {
        if (elementSize == 2 || elementSize == 4 || elementSize == 8) {
            auto* p = static_cast<unsigned char*>(buffer);
            // Swaps in the caller's copy, leaving the source data alone. Only whole elements are
            // reversed: with 10 bytes copied and elements of 4, bytes 0 to 7 are swapped and the
            // last 2 stay as they were.
            for (std::uint32_t i = 0; i + elementSize <= n; i += elementSize) reverseBytes(p + i, elementSize);
        } else {
            // Only a warning: the bytes are still delivered, unswapped, and the result does not
            // change.
            ZV_LOG(LOG_WARNING, u"ZV", u"zv::StreamReadMemory::readBuffer",
                   u"readBuffer: can't swab data with unknown size");
        }
    }
    position_ += static_cast<std::int32_t>(n);
    if (bytesRead != nullptr) *bytesRead = n;
    // A partial read answers false although its bytes were copied and the position moved, so the
    // caller needs bytesRead to use them.
    return n == total;
}

bool StreamReadMemory::readLineW(char16_t* buffer, std::uint32_t max, char16_t terminator) {
    // The flag is passed on because readText fetches single bytes, which read never swaps.
    return readText(buffer, max, terminator, TextUnit::Unit16, byteSwap_, true);
}

// ---- redirects -----------------------------------------------------------------------

bool StreamReadRedirect::read(void* buffer, std::uint32_t elementSize, std::uint32_t count,
                              std::uint32_t* bytesRead) {
    // Without a target the read looks like one the memory stream refuses: false, with all bits set
    // in the count.
    if (target_ == nullptr) {
        if (bytesRead != nullptr) *bytesRead = kAllBits;
        return false;
    }
    return target_->read(buffer, elementSize, count, bytesRead);
}

// Calls the target's own text read instead of running readText over this class's read, so
// overrides in the target apply, and a derived class that replaces only read does not affect
// these. Without a target the buffer is left untouched.
#define ZV_FORWARD_TEXT(name)                                                              \
    bool StreamReadRedirect::name(char16_t* buffer, std::uint32_t max, char16_t terminator) { \
        return target_ != nullptr && target_->name(buffer, max, terminator);               \
    }
ZV_FORWARD_TEXT(readLineW)
ZV_FORWARD_TEXT(readString8)
ZV_FORWARD_TEXT(readString16)
ZV_FORWARD_TEXT(readStringUtf8)
ZV_FORWARD_TEXT(readString16Swapped)
ZV_FORWARD_TEXT(readString32)
ZV_FORWARD_TEXT(readString32Swapped)
#undef ZV_FORWARD_TEXT

// ---- open modes -----------------------------------------------------------------------

platform::DWORD shareModeFor(std::uint32_t sharing) {
    // Compares whole values, not bits: 3 shares both ways, but 7 matches nothing and opens
    // exclusively.
    switch (sharing) {
        case SHARE_READING: return platform::FILE_SHARE_READ;
        case SHARE_WRITING: return platform::FILE_SHARE_WRITE;
        case SHARE_BOTH: return platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
        default: return 0;
    }
}

platform::DWORD dispositionFor(std::uint32_t flags) {
    // The flags are meant one at a time; when several are given the most
    // creating one wins, so a combination never truncates by accident.
    if (flags & OPEN_FLAG_CREATE_ALWAYS) return platform::CREATE_ALWAYS;
    // Append only selects the disposition here; moving to the end is left to whoever opens the
    // file.
    if (flags & (OPEN_FLAG_ALWAYS | OPEN_FLAG_APPEND)) return platform::OPEN_ALWAYS;
    // Must come before the single test below: 0x01 with 0x02 means open or create, while
    // CREATE_NEW alone would fail on a file that exists.
    if ((flags & OPEN_FLAG_CREATE_NEW) && (flags & OPEN_FLAG_EXISTING)) return platform::OPEN_ALWAYS;
    if (flags & OPEN_FLAG_CREATE_NEW) return platform::CREATE_NEW;
    // Also the answer for no flags at all, so a plain open never creates a file.
    return platform::OPEN_EXISTING;
}

}  // namespace zv
