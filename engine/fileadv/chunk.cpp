/*
 * Reads and writes nested chunks on a stream that does the actual input and output. begin handles
 * the eight-byte header and pushes the chunk on a stack, and end pops it, so the calls must pair
 * up. The reader knows a chunk's end from its header, while the writer learns the size only in end
 * and seeks back to store it.
 */
#include "engine/fileadv/chunk.h"

#include "engine/fileadv/log.h"

namespace fileadv {

namespace {

void copyName(char16_t* dst, const char16_t* src) {
    std::uint32_t i = 0;
    // A name is cut to 259 units to leave room for the terminator; null gives an empty name.
    for (; src && src[i] && i + 1 < 260; ++i) dst[i] = src[i];
    dst[i] = 0;
}

}  // namespace

ChunkReader::ChunkReader(const char16_t* fileName)
    : zv::StreamReadRedirect(new zv::StreamReadMemory(fileName)), ownsStream_(true) {
    copyName(fileName_, fileName);
}

ChunkReader::ChunkReader(zv::StreamRead* stream, const char16_t* fileName, bool ownsStream)
    : zv::StreamReadRedirect(stream), ownsStream_(ownsStream) {
    copyName(fileName_, fileName);
}

ChunkReader::~ChunkReader() {
    if (ownsStream_) delete target();
}

std::int32_t ChunkReader::limit() {
    return depth_ ? stack_[depth_ - 1].end : getSize();
}

bool ChunkReader::begin(std::uint32_t& tag, std::uint32_t alignment) {
    if (target() == nullptr || depth_ >= kMaxDepth) return false;
    const std::int32_t enclosing = limit();
    const std::int32_t at = tell();
    if (at < 0 || at >= enclosing) return false;
    std::uint32_t header[2] = {};
    std::uint32_t got = 0;
    // A refused header puts the position back, so the caller can go on reading in the enclosing
    // chunk.
    if (enclosing - at < 8 || !read(header, 4, 2, &got)) {
        seek(at, zv::STREAM_FROM_START);
        return false;
    }
    const std::int32_t start = at + 8;
    // A chunk never reaches past what holds it.
    if (header[1] > static_cast<std::uint32_t>(enclosing - start)) {
        seek(at, zv::STREAM_FROM_START);
        return false;
    }
    stack_[depth_++] = Open{start, start + static_cast<std::int32_t>(header[1])};
    // The end was fixed before this move, so the padding uses up chunk data: a header at 0 with
    // size 24 ends at 32, and alignment 16 starts the reading at 16.
    if (alignment >= 2) seek(static_cast<std::int32_t>(alignment), zv::STREAM_ALIGN);
    tag = header[0];
    return true;
}

void ChunkReader::end(std::int32_t mode) {
    if (depth_ == 0) return;
    const Open chunk = stack_[--depth_];
    const std::int32_t at = tell();
    if (mode == 2 || (mode == 0 && at != chunk.end)) {
        // The file name and the position stand where a record's source file
        // and line would.
        if (zv::isLogEnabled(zv::LOG_WARNING, nullptr))
            zv::emitLogRecord(fileName_, static_cast<std::uint32_t>(at), u"fileadv::ChunkReader::end",
                              u"Wrong chunk code", nullptr, zv::LOG_WARNING);
    }
    // Skips unread data, and also steps back when the caller read past the end, so the next begin
    // starts at the following chunk.
    seek(chunk.end, zv::STREAM_FROM_START);
}

ChunkWriter::ChunkWriter(zv::StreamWrite* stream, const char16_t* fileName, bool ownsStream)
    : zv::StreamWriteRedirect(stream), ownsStream_(ownsStream) {
    copyName(fileName_, fileName);
}

ChunkWriter::~ChunkWriter() {
    if (ownsStream_) delete target();
}

bool ChunkWriter::pad(std::uint32_t alignment) {
    if (alignment < 2) return true;
    const std::int32_t at = tell();
    if (at < 0) return false;
    // At position 10 with alignment 4, over is 2 and two bytes of padding follow.
    const std::uint32_t over = static_cast<std::uint32_t>(at) % alignment;
    return over == 0 || writePadding(alignment - over);
}

bool ChunkWriter::begin(std::uint32_t tag, std::uint32_t alignment) {
    if (target() == nullptr || depth_ >= kMaxDepth) return false;
    const std::int32_t header = tell();
    const std::uint32_t words[2] = {tag, 0};
    if (header < 0 || !write(words, 4, 2)) return false;
    stack_[depth_++] = Open{tag, header};
    return pad(alignment);
}

bool ChunkWriter::end(std::uint32_t alignment) {
    if (depth_ == 0) return false;
    const Open chunk = stack_[--depth_];
    // Padding comes before the size is taken, so the size includes it: a header at 16 and data up
    // to 30, aligned to 4, end at 32 and give size 8.
    if (!pad(alignment)) return false;
    const std::int32_t at = tell();
    const std::uint32_t size = static_cast<std::uint32_t>(at - chunk.header - 8);
    if (seek(chunk.header + 4, zv::STREAM_FROM_START) != chunk.header + 4) return false;
    const bool ok = write(&size, 4, 1);
    // Without this the next write would land on the chunk's own data.
    seek(at, zv::STREAM_FROM_START);
    return ok;
}

void guidToText(const void* guid16, char16_t out[37]) {
    const auto* b = static_cast<const std::uint8_t*>(guid16);
    static const char16_t hex[] = u"0123456789abcdef";
    // Byte order of the text: the 32-bit and two 16-bit fields read as
    // little-endian numbers, then the eight bytes as they are.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::uint32_t n = 0;
    for (int i = 0; i < 16; ++i) {
        // The dashes stand before bytes 4, 6, 8 and 10; memory bytes 78 56 34 12 come out as
        // 12345678.
        if (i == 4 || i == 6 || i == 8 || i == 10) out[n++] = u'-';
        out[n++] = hex[b[order[i]] >> 4];
        out[n++] = hex[b[order[i]] & 15];
    }
    out[n] = 0;
}

}  // namespace fileadv
