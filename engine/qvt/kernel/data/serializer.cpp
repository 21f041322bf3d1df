/*
 * Moves raw bytes between memory and an archive through one virtual Serialize call, so labels,
 * strings and the version check are coded once on top of it. A failed Serialize sets error_, which
 * nothing here clears, and later calls then refuse to move data. Open must come first because it
 * handles the version word. BeginBlock and EndBlock work in pairs and do not nest, since an
 * archive remembers a single block offset. The reader advances a position over a memory image; the
 * writers end in WriteRaw, the buffered one after collecting bytes that are not yet in the file.
 */
#include "engine/qvt/kernel/data/serializer.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>

static_assert(std::endian::native == std::endian::little,
              "archives are little-endian and copied byte for byte");

namespace {

constexpr std::uint32_t kMajorMask = 0xFFFF0000u;
constexpr std::uint32_t kMinorMask = 0x0000FFFFu;

std::uint32_t Rotl(std::uint32_t v, std::uint32_t r) {
    r &= 31u;
    // A zero count needs its own case: the right shift would be by 32, which is undefined for a
    // 32-bit value.
    return r == 0 ? v : (v << r) | (v >> (32u - r));
}

const std::uint32_t* CrcTable() {
    static const auto table = [] {
        struct T {
            std::uint32_t v[256];
        } t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // One step per bit, lowest bit first. For n = 128 seven plain shifts leave 1, and the
            // eighth step turns that into 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[n] = c;
        }
        return t;
    }();
    return table.v;
}

// Cuts the text to cap - 1 characters and always terminates it, so cap must be at least 1. A null
// source gives an empty name.
void CopyName(char* dst, std::size_t cap, const char* src) {
    std::size_t n = 0;
    if (src != nullptr)
        for (; n + 1 < cap && src[n] != 0; ++n) dst[n] = src[n];
    dst[n] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Serializeable_c

std::uint32_t Serializeable_c::LabelHash(const char* name) {
    std::uint32_t h = 0;
    for (std::uint32_t i = 0; name[i] != 0; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const auto s = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(c)));
        // Rotating by the position makes the order of letters count. "ab" gives 0x61 ^ 0xC4 =
        // 0xA5, while "ba" gives 0x62 ^ 0xC2 = 0xA0.
        h ^= Rotl(s, i);
    }
    return h;
}

std::uint32_t Serializeable_c::Crc32(const char* name) {
    const std::uint32_t* table = CrcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char* p = name; *p != 0; ++p) c = table[(c ^ static_cast<std::uint8_t>(*p)) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void Serializeable_c::Damaged(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Set before the report, so the flag already stands when a hook returns.
    error_ = true;
    Serializer_c::ReportFatal(text);
}

bool Serializeable_c::LabelValue(std::uint32_t value, const char* kind, const char* name, const char* file_word) {
    if (!reading_) return Serialize(&value, 4);
    std::uint32_t stored = 0;
    if (!Serialize(&stored, 4)) return false;
    // Only a word that was read and differs is reported as damage; an archive that ends early just
    // fails in Serialize.
    if (stored != value) {
        Damaged("%s '%s' expected in '%s' %s.", kind, name, GetName(), file_word);
        return false;
    }
    return true;
}

bool Serializeable_c::Label(const char* name) { return LabelValue(LabelHash(name), "Label", name, "file"); }

bool Serializeable_c::LabelCrc32(const char* name) { return LabelValue(Crc32(name), "LabelCrc32", name, "fille"); }

bool Serializeable_c::SerializeString(char* buffer, std::uint32_t max) {
    if (max == 0) {
        error_ = true;
        return false;
    }
    if (!reading_) {
        // n is at most max - 1, so the n + 1 bytes written below stay inside the buffer. A
        // five-letter name is stored as the number 5 and six bytes.
        std::uint32_t n = static_cast<std::uint32_t>(strnlen(buffer, max - 1));
        // The byte after the text is its terminator, or the first character
        // that did not fit.
        return Serialize(&n, 4) && Serialize(buffer, n + 1);
    }
    std::uint32_t n = 0;
    if (!Serialize(&n, 4)) return false;
    if (n >= max) {
        // The stored text would not fit the caller's buffer: the archive is
        // not one this routine wrote.
        error_ = true;
        buffer[0] = 0;
        return false;
    }
    if (!Serialize(buffer, n + 1)) {
        buffer[0] = 0;
        return false;
    }
    // The stored extra byte can be a character that did not fit the writer's buffer, so the
    // terminator is set here.
    buffer[n] = 0;
    return true;
}

bool Serializeable_c::SerializeVector3(float* v) { return Serialize(v, 12); }

std::uint64_t Serializeable_c::BytesLeft() {
    const std::int32_t position = GetPosition();
    if (!reading_ || position < 0) return UINT64_MAX;
    const std::uint32_t size = GetSize();
    const auto at = static_cast<std::uint32_t>(position);
    // A position past the end answers 0 instead of wrapping to a huge count.
    return at > size ? 0 : size - at;
}

std::uint32_t Serializeable_c::ReadU32() {
    std::uint32_t v = 0;
    // A stored zero looks the same as a failure, so callers must ask HasError to tell them apart.
    if (!reading_ || !Serialize(&v, 4)) return 0;
    return v;
}

// The major halves must be equal and the archive's minor half must not be higher. With 0x00020005
// supported, 0x00020003 opens and becomes version_, 0x00020006 is logged and refused, and
// 0x00030000 is reported as damage.
bool Serializeable_c::OpenReading() {
    std::uint32_t v = 0;
    if (!Serialize(&v, 4)) return false;
    const std::uint32_t supported = version_;
    if ((v & kMajorMask) != (supported & kMajorMask)) {
        Damaged("Serializeable_c: archive '%s' is v.%d.%d, and this binary only supports v.%d.%d", GetName(),
                static_cast<int>(v >> 16), static_cast<int>(v & kMinorMask), static_cast<int>(supported >> 16),
                static_cast<int>(supported & kMinorMask));
        return false;
    }
    if ((v & kMinorMask) > (supported & kMinorMask)) {
        QXE_LOG(zv::LOG_ERROR, u"Serializeable_c", "Serializeable_c: archive is newer version then executable, %x", v);
        error_ = true;
        return false;
    }
    version_ = v;
    return true;
}

// ---------------------------------------------------------------------------
// Readable_c

Readable_c::Readable_c(const void* data, std::uint32_t size, const char* name, std::uint32_t version)
    : Serializeable_c(true, version), data_(static_cast<const std::uint8_t*>(data)), size_(size) {
    CopyName(name_, sizeof name_, name);
}

bool Readable_c::Open() {
    if (data_ == nullptr || size_ == 0) {
        error_ = true;
        return false;
    }
    pos_ = 0;
    return OpenReading();
}

bool Readable_c::Close() {
    data_ = nullptr;
    size_ = 0;
    pos_ = 0;
    block_ = -1;
    return true;
}

bool Readable_c::Serialize(void* data, std::uint32_t bytes) {
    if (error_) return false;
    // Compared by subtraction because pos_ + bytes could wrap. This relies on pos_ never passing
    // size_, which EndBlock also keeps. A read that does not fit copies nothing and leaves the
    // position alone.
    if (data_ == nullptr || bytes > size_ - pos_) {
        error_ = true;
        return false;
    }
    if (data != nullptr && bytes != 0) std::memcpy(data, data_ + pos_, bytes);
    pos_ += bytes;
    return true;
}

bool Readable_c::BeginBlock(const char* label) {
    block_crc_ = Crc32(label);
    if (!LabelCrc32(label)) return false;
    block_ = pos_;
    std::uint32_t size = 0;
    if (!Serialize(&size, 4)) {
        block_ = -1;
        return false;
    }
    // The stored size counts its own four bytes, so a smaller value would end the block inside its
    // size field.
    if (size < 4) {
        error_ = true;
        block_ = -1;
        return false;
    }
    block_size_ = size;
    // An empty block answers false without an error and stays open, so EndBlock still works on it.
    return size != 4;
}

void Readable_c::EndBlock(const char*) {
    if (block_ < 0) return;
    // Added in 64 bits so a large stored size cannot wrap. A size field at offset 100 holding 20
    // puts the reader at 120, however much of the block was read.
    const std::uint64_t end = static_cast<std::uint64_t>(block_) + block_size_;
    block_ = -1;
    if (error_) return;
    if (end > size_) {
        error_ = true;
        return;
    }
    pos_ = static_cast<std::uint32_t>(end);
}

// ---------------------------------------------------------------------------
// Writeable_c

Writeable_c::Writeable_c(const char* file_name, std::uint32_t version) : Serializeable_c(false, version) {
    CopyName(name_, sizeof name_, file_name);
    std::string path(name_);
    for (char& c : path)
        if (c == '\\') c = '/';
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        // The error code overload does not throw; a folder that could not be made shows up as a
        // failed fopen, which Open turns into an error.
        std::filesystem::create_directories(parent, ec);
    }
    file_ = std::fopen(path.c_str(), "wb");
}

Writeable_c::~Writeable_c() {
    if (file_ != nullptr) std::fclose(file_);
}

bool Writeable_c::Open() {
    if (file_ == nullptr) {
        error_ = true;
        return false;
    }
    std::uint32_t v = version_;
    return Serialize(&v, 4);
}

bool Writeable_c::Close() {
    if (file_ == nullptr) return false;
    // Flush has to run while file_ is still open. Clearing file_ afterwards keeps the destructor
    // from closing it twice.
    const bool flushed = Flush();
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) error_ = true;
    return !error_;
}

bool Writeable_c::WriteRaw(const void* data, std::uint32_t bytes) {
    if (error_ || file_ == nullptr) {
        error_ = true;
        return false;
    }
    if (bytes == 0) return true;
    // A null source moves the file position forward, leaving a gap that reads as zeros once
    // something is written after it.
    const bool ok = data != nullptr ? std::fwrite(data, 1, bytes, file_) == bytes
                                    : std::fseek(file_, static_cast<long>(bytes), SEEK_CUR) == 0;
    if (!ok) error_ = true;
    return ok;
}

bool Writeable_c::Serialize(void* data, std::uint32_t bytes) { return WriteRaw(data, bytes); }

std::uint32_t Writeable_c::GetSize() {
    if (file_ == nullptr) return 0;
    // Pushes the stdio buffer out first, since fstat sees only what has reached the file; Pending
    // adds the bytes still held by this class.
    std::fflush(file_);
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0) return Pending();
    return static_cast<std::uint32_t>(st.st_size) + Pending();
}

bool Writeable_c::BeginBlock(const char* label) {
    block_crc_ = Crc32(label);
    if (!LabelCrc32(label) || file_ == nullptr) return false;
    const long at = std::ftell(file_);
    if (at < 0) {
        error_ = true;
        return false;
    }
    // Buffered bytes will land after the current file position. With 4096 bytes in the file and 10
    // pending, the size field goes to offset 4106.
    block_ = static_cast<std::int64_t>(at) + Pending();
    std::uint32_t placeholder = 0xFFFFFFFFu;
    return Serialize(&placeholder, 4);
}

void Writeable_c::EndBlock(const char*) {
    if (block_ < 0) return;
    const std::int64_t start = block_;
    block_ = -1;
    // The flush must come before ftell, or the end would be too low and the placeholder might not
    // be in the file yet.
    if (error_ || file_ == nullptr || !Flush()) {
        error_ = true;
        return;
    }
    const long end = std::ftell(file_);
    // Includes the size field, as the reader expects: start 100 plus 4 bytes of size and 16 of
    // data ends at 120 and stores 20.
    std::uint32_t size = static_cast<std::uint32_t>(end - start);
    // Patches with fwrite because Serialize may only append to a buffer, then returns to the end
    // so later data follows the block.
    if (end < 0 || std::fseek(file_, static_cast<long>(start), SEEK_SET) != 0 ||
        std::fwrite(&size, 1, 4, file_) != 4 || std::fseek(file_, end, SEEK_SET) != 0)
        error_ = true;
}

// ---------------------------------------------------------------------------
// BufferedWriteable_c

BufferedWriteable_c::~BufferedWriteable_c() {
    // Must happen here: once the base destructor runs, this buffer is gone and a virtual Flush
    // would reach the base version.
    if (file_ != nullptr) Flush();
}

bool BufferedWriteable_c::Flush() {
    if (used_ == 0) return !error_;
    const std::uint32_t n = used_;
    // Emptied before the write, so bytes that fail to reach the file are dropped and not tried
    // again.
    used_ = 0;
    return WriteRaw(buffer_, n);
}

bool BufferedWriteable_c::Serialize(void* data, std::uint32_t bytes) {
    if (error_ || file_ == nullptr) {
        error_ = true;
        return false;
    }
    const auto* src = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
        // The buffer is flushed as soon as it fills, so there is room on each pass. With 4090
        // bytes used, a 10-byte write copies 6, flushes 4096 and keeps 4.
        const std::uint32_t n = std::min<std::uint32_t>(bytes, sizeof buffer_ - used_);
        if (src != nullptr) {
            std::memcpy(buffer_ + used_, src, n);
            src += n;
        } else {
            std::memset(buffer_ + used_, 0, n);
        }
        used_ += n;
        bytes -= n;
        if (used_ == sizeof buffer_ && !Flush()) return false;
    }
    return true;
}
