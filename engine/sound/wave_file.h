// sound::LoadWaveFile: the RIFF/WAVE PCM reader of the sound library.
#pragma once

#include "engine/servlib/text/fixed_string.h"

#include <cstdint>

namespace sound {

// Reads the whole file through the file manager and delivers the format of
// its "fmt " chunk and a copy of its "data" chunk. On success the caller owns
// the data, freed with zv::freeAligned. Every failure with a reason logs an
// Error on "SOUND" naming the file.
//
// Unlike a plain reader of the chunk list, a chunk of odd size is followed by
// its pad byte, as RIFF writes it, and a data chunk that claims more bytes
// than the file holds is cut to the whole frames present.
bool LoadWaveFile(const zv::FixedString<260>& fileName, std::uint16_t& channels, std::uint32_t& frequency,
                  std::uint16_t& bitsPerSample, std::uint32_t& dataSize, void*& data);

// The same over bytes in memory (the fuzz target and the benchmark use it);
// the name only appears in the messages.
bool LoadWaveMemory(const std::uint8_t* bytes, std::uint32_t size, const char16_t* name,
                    std::uint16_t& channels, std::uint32_t& frequency, std::uint16_t& bitsPerSample,
                    std::uint32_t& dataSize, void*& data);

}  // namespace sound
