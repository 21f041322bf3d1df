/*
 * Packs and unpacks slcb blocks with zlib and fills the in-memory input streams. The stream
 * constructors hand their bytes to take(), which unpacks a block or copies plain data into
 * content_, and read() then moves position_ through it. A plain file read directly from disk skips
 * take() and moves its buffer in. The constructors report no failure: a stream that could not be
 * filled is simply empty.
 */
#include "engine/servlib/pack/stream.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "platform/win/codepage.h"
#include "platform/win/file_io.h"

namespace servlib {

namespace {

constexpr std::uint32_t kHeaderSize = 8;  // plain_size, packed_size
// Spare room take() reserves for plain content: 100 bytes reserve 1024, 2000 bytes reserve 3024.
constexpr std::uint32_t kInputGrowth = 1024;
// Deflate cannot expand data by more than about 1032:1, so a header that
// claims more than that from the packed bytes present is damaged or hostile.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Each byte is widened to unsigned 32 bits before its shift, so a high top byte cannot run into a
// sign bit. Bytes 10 27 00 00 (hex) give 10000 on a host of either byte order.
std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

bool is_slcb(const void* data, std::uint32_t size) {
    // Exactly four bytes "slcb" count as plain data. A longer input can pass here and still fail
    // in slcb_decompress(), which needs the 8 header bytes after the magic.
    return size > 4 && data != nullptr && std::memcmp(data, "slcb", 4) == 0;
}

bool slcb_compress(const void* source, std::uint32_t size, buf_granula_c& destination,
                   std::uint32_t source_offset, std::uint32_t destination_offset, bool fast) {
    // A null source is accepted only when nothing is left to pack. The source must not lie inside
    // the destination, which is resized and written while the source is read.
    if (source_offset > size || (source == nullptr && size > source_offset)) return false;
    const std::uint32_t plain = size - source_offset;
    // Room for zlib's worst case (compressBound) and the header; the classic
    // estimate of 1.25 × source + 20 is kept as the floor.
    const std::uint64_t bound =
        std::max<std::uint64_t>(compressBound(plain), (std::uint64_t{plain} * 20 >> 4) + 20);
    // Summed in 64 bits so that the limit test sees the true size. For 1000 plain bytes the floor
    // is (20000 >> 4) + 20 = 1270, to which the header and the offset are added.
    const std::uint64_t need = bound + kHeaderSize + destination_offset;
    if (need > 0xFFFFFFFFull) return false;
    const std::uint32_t old_size = destination.size();
    // Bytes in front of the destination offset (the caller's magic) stay.
    if (!destination.resize(static_cast<std::uint32_t>(need))) return false;

    // Goes into compress2() as the room available and comes back as the bytes written, which is
    // why the header is filled in afterwards.
    uLongf packed = static_cast<uLongf>(need - destination_offset - kHeaderSize);
    std::uint8_t* out = destination.bytes() + destination_offset;
    // Gives zlib a valid address for empty input and avoids arithmetic on a null source.
    static const Bytef empty = 0;
    const Bytef* in = plain ? static_cast<const Bytef*>(source) + source_offset : &empty;
    if (compress2(out + kHeaderSize, &packed, in, plain, fast ? 1 : 9) != Z_OK) {
        destination.resize(old_size);
        return false;
    }
    put_u32(out, plain);
    put_u32(out + 4, static_cast<std::uint32_t>(packed));
    // Cuts off the unused worst-case room: offset 4 and 300 packed bytes leave 312.
    destination.resize(destination_offset + kHeaderSize + static_cast<std::uint32_t>(packed));
    return true;
}

bool slcb_decompress(const void* source, std::uint32_t size, buf_granula_c& destination,
                     std::uint32_t header_offset, std::uint32_t destination_offset) {
    auto fail = [&] {
        destination.clear();
        return false;
    };
    // The offset is compared with size first, so the subtraction here and the one in the packed
    // check cannot wrap.
    if (source == nullptr || header_offset > size || size - header_offset < kHeaderSize) return fail();
    const auto* header = static_cast<const std::uint8_t*>(source) + header_offset;
    const std::uint32_t plain = get_u32(header);
    const std::uint32_t packed = get_u32(header + 4);
    // Every size is checked against the bytes present before it sizes anything.
    if (packed > size - header_offset - kHeaderSize) return fail();
    // 10 packed bytes may claim at most 10 * 1032 + 64 = 10384 plain bytes. The product is formed
    // in 64 bits.
    if (plain > std::uint64_t{packed} * kMaxDeflateRatio + 64) return fail();
    const std::uint64_t total = std::uint64_t{plain} + destination_offset;
    if (total > 0xFFFFFFFFull) return fail();
    if (!destination.resize(static_cast<std::uint32_t>(total))) return fail();

    // For a claimed size of 0, zlib still gets one writable byte. A stream that does produce a
    // byte then shows up as produced == 1 and is refused below.
    Bytef scratch = 0;
    Bytef* out = plain ? destination.bytes() + destination_offset : &scratch;
    uLongf produced = plain ? plain : 1;
    if (uncompress(out, &produced, header + kHeaderSize, packed) != Z_OK) return fail();
    // A stream that stops short of plain_size would leave bytes undefined.
    if ((plain == 0 && produced != 0) || (plain != 0 && produced != plain)) return fail();
    return true;
}

// ---- input streams --------------------------------------------------------------

std::uint32_t stream_input_buffer_c::read(void* destination, std::uint32_t n) {
    // position_ only advances by what was copied, so it never passes the content size and this
    // cannot wrap. With 10 bytes and position 8, a request for 5 returns 2 and the next returns 0.
    const std::uint32_t left = content_.size() - position_;
    const std::uint32_t count = n < left ? n : left;
    if (count) std::memcpy(destination, content_.bytes() + position_, count);
    position_ += count;
    return count;
}

// data must not point into content_, which is emptied before the bytes are used.
void stream_input_buffer_c::take(const void* data, std::uint32_t size) {
    position_ = 0;
    content_.clear();
    // The header starts at offset 4, right behind the magic.
    if (is_slcb(data, size)) {
        // A packed block that does not unpack leaves the stream empty.
        slcb_decompress(data, size, content_, 4, 0);
        return;
    }
    if (size == 0) return;
    if (!content_.reserve(size > kInputGrowth ? size + kInputGrowth : kInputGrowth)) return;
    content_.append(data, size);
}

stream_input_memory_c::stream_input_memory_c(const void* data, std::uint32_t size) {
    // A null pointer counts as empty, whatever size came with it.
    take(data, data ? size : 0);
}

stream_input_memory_c::stream_input_memory_c(const buf_granula_c& data) {
    take(data.bytes(), data.size());
}

stream_input_memory_c::stream_input_memory_c(const storage_file_c& file) {
    std::uint32_t size = 0;
    const void* data = file.get_data(size);
    take(data, data ? size : 0);
}

stream_input_file_c::stream_input_file_c(const char16_t* path, bool direct) {
    if (path == nullptr) return;
    if (!direct) {
        servfile_c* provider = file_provider();
        if (provider == nullptr) return;
        // With length -1 the count includes the terminating zero, so n is at least 1 on success.
        // The name keeps that zero at its end, which c_str() readers do not notice.
        int n = platform::WideCharToMultiByte(platform::CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
        if (n <= 0) return;
        std::string name(static_cast<std::size_t>(n), '\0');
        platform::WideCharToMultiByte(platform::CP_ACP, 0, path, -1, name.data(), n, nullptr, nullptr);
        void* handle = provider->open(name.c_str());
        if (handle == nullptr) return;
        // The bytes have to be taken before close(), as the buffer belongs to the open handle.
        take(provider->buffer(handle), provider->size(handle));
        provider->close(handle);
        return;
    }
    using namespace platform;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    // A nonzero high part means 4 GB or more, which 32-bit stream sizes cannot hold, so such a
    // file gives an empty stream.
    if (size != INVALID_FILE_SIZE && high == 0 && size > 0) {
        buf_granula_c raw;
        DWORD got = 0;
        // A short read counts as a failure, so no stream holds part of a file.
        if (raw.resize(size) && ReadFile(file, raw.bytes(), size, &got, nullptr) && got == size) {
            if (is_slcb(raw.bytes(), size)) {
                take(raw.bytes(), size);
            } else {
                content_ = std::move(raw);  // no second copy of a plain file
            }
        }
    }
    CloseHandle(file);
}

}  // namespace servlib
