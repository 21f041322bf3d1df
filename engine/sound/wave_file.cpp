/*
 * Walks the chunks of a RIFF/WAVE image in memory, takes the format from "fmt " and hands back an
 * aligned copy of the "data" bytes. LoadWaveFile opens the file as a memory stream and leaves all
 * parsing to LoadWaveMemory. The format must come before the data, and the walk ends at the first
 * data chunk. The format outputs are written as soon as they are read, so they may have changed
 * even when the call fails.
 */
#include "engine/sound/wave_file.h"

#include "engine/zv/log.h"
#include "engine/zv/memory.h"
#include "engine/zv/stream.h"

#include <cstring>

namespace sound {

namespace {

// Built byte by byte, low byte first, so p needs no alignment and the host's byte order does not
// matter: 44 AC 00 00 gives 0xAC44, which is 44100.
std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t readU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool waveFail(const char16_t* text, const char16_t* name) {
    ZV_LOG(zv::LOG_ERROR, u"SOUND", u"sound::LoadWaveFile", text << name);
    return false;
}

}  // namespace

bool LoadWaveMemory(const std::uint8_t* bytes, std::uint32_t size, const char16_t* name,
                    std::uint16_t& channels, std::uint32_t& frequency, std::uint16_t& bitsPerSample,
                    std::uint32_t& dataSize, void*& data) {
    if (size < 4 || std::memcmp(bytes, "RIFF", 4) != 0)
        return waveFail(u"File has invalid RIFF_MAGIC. File - ", name);
    if (size < 12 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return waveFail(u"File has invalid WAVE_MAGIC. File - ", name);
    // Kept in 64 bits, since adding a chunk size near 4 GiB would wrap a 32-bit position and send
    // the walk backwards.
    std::uint64_t pos = 12;
    bool haveFormat = false;
    std::uint16_t blockAlign = 0;
    while (pos < size) {
        if (size - pos < 8) return false;  // a chunk header cut short
        const std::uint8_t* header = bytes + pos;
        const std::uint32_t chunkSize = readU32(header + 4);
        pos += 8;
        const std::uint64_t present = size - pos;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (chunkSize < 16 || present < 16)
                return waveFail(u"File has corrapted or truncated data. File - ", name);
            const std::uint8_t* f = bytes + pos;
            if (readU16(f) != 1) return waveFail(u"File has not PCM format. File - ", name);
            channels = readU16(f + 2);
            frequency = readU32(f + 4);
            blockAlign = readU16(f + 12);
            bitsPerSample = readU16(f + 14);
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat) return waveFail(u"File has invalid format. File - ", name);
            // Never more than the file holds, and whole frames only.
            std::uint64_t take = chunkSize < present ? chunkSize : present;
            // With blockAlign 4, a chunk that claims 100 bytes but has 50 present gives 48. A zero
            // blockAlign skips the rounding, which would otherwise divide by zero.
            if (take < chunkSize && blockAlign > 0) take -= take % blockAlign;
            // One byte is asked for when there is no data, so that an empty chunk still succeeds
            // with a block to free.
            void* block = zv::allocAligned(16, take > 0 ? static_cast<std::size_t>(take) : 1);
            if (block == nullptr) return waveFail(u"File has corrapted or truncated data. File - ", name);
            if (take > 0) std::memcpy(block, bytes + pos, static_cast<std::size_t>(take));
            dataSize = static_cast<std::uint32_t>(take);
            data = block;
            return true;
        }
        // RIFF pads a chunk of odd size with one byte.
        pos += static_cast<std::uint64_t>(chunkSize) + (chunkSize & 1u);
    }
    // The chunks ran out without a data chunk; this failure is not logged.
    return false;
}

bool LoadWaveFile(const zv::FixedString<260>& fileName, std::uint16_t& channels, std::uint32_t& frequency,
                  std::uint16_t& bitsPerSample, std::uint32_t& dataSize, void*& data) {
    zv::StreamReadMemory stream(fileName.c_str());
    if (!stream.isOpen()) return waveFail(u"File can't be found. File - ", fileName.c_str());
    const std::int32_t size = stream.getSize();
    return LoadWaveMemory(stream.data(), size > 0 ? static_cast<std::uint32_t>(size) : 0, fileName.c_str(),
                          channels, frequency, bitsPerSample, dataSize, data);
}

}  // namespace sound
