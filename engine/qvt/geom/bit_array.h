// Grids of bits in one, two and three dimensions. The width is counted in
// bits and kept at a multiple of 8; a row is width / 8 bytes and bit x of a
// row lives in byte x / 8 under the mask 0x80 >> (x % 8); rows and layers
// follow each other without padding. Each value owns its zero-filled block
// (one- and three-dimensional blocks 16-byte aligned from zv::allocAligned,
// two-dimensional ones from zv::alloc); an empty array has all sizes 0 and no
// block. Bits outside an array read as 0; setting one grows the array.
#pragma once

#include <cstdint>

class Serializeable_c;

struct BitArray1D_t {
    std::int32_t bits = 0;
    std::uint8_t* data = nullptr;

    BitArray1D_t() = default;
    BitArray1D_t(const BitArray1D_t& other);
    BitArray1D_t& operator=(const BitArray1D_t& other);
    ~BitArray1D_t();

    // All bits 0; a width below 1 leaves the array empty.
    void Init(std::int32_t width);
    // Keeps its own block when it already holds enough bytes (the rest is
    // zeroed and the larger bit count stays); an empty other empties it.
    void Assign(const BitArray1D_t& other);
    // Grows only.
    void Resize(std::int32_t width);
    void Free();
    void ClearAll();

    void Set(std::int32_t x);
    // Clearing a bit outside the array does nothing.
    void Put(std::int32_t x, bool value);
    void Clear(std::int32_t x);
    bool Test(std::int32_t x) const;
    // Index of the first 1 (or 0) bit, -1 when none.
    std::int32_t FirstSet() const;
    std::int32_t FirstClear() const;

    void Or(const BitArray1D_t& other);
    void Xor(const BitArray1D_t& other);
    void And(const BitArray1D_t& other);
    void AndNot(const BitArray1D_t& other);
    void Not();
    // Bits outside either array count as 0.
    bool Equals(const BitArray1D_t& other) const;

    // Fills the existing bytes from hexadecimal digits (high digit first),
    // skipping other characters; a short text zeroes the rest. Never grows.
    void FromHex(const char* text);
    static char HexDigitChar(std::uint32_t value);
    static std::uint32_t NextHexDigit(const char** cursor);

    // u32 bit count, then (count + 7) / 8 bytes. True when the archive
    // reports no error.
    bool Serialize(Serializeable_c& archive);

    std::int32_t Bytes() const { return bits / 8; }
};

struct BitArray2D_t {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t* data = nullptr;

    BitArray2D_t() = default;
    BitArray2D_t(const BitArray2D_t& other);
    BitArray2D_t& operator=(const BitArray2D_t& other);
    ~BitArray2D_t();

    void Init(std::int32_t w, std::int32_t h);
    void Assign(const BitArray2D_t& other);
    // Grows only; a size below 1 is ignored.
    void Resize(std::int32_t w, std::int32_t h);
    void ClearAll();

    void Set(std::int32_t x, std::int32_t y);
    void Put(std::int32_t x, std::int32_t y, bool value);
    // Grows like Set, then clears.
    void Clear(std::int32_t x, std::int32_t y);
    bool Test(std::int32_t x, std::int32_t y) const;

    void Or(const BitArray2D_t& other);
    void Xor(const BitArray2D_t& other);
    void And(const BitArray2D_t& other);
    void Not();
    bool Equals(const BitArray2D_t& other) const;

    void SetRow(std::int32_t y, const BitArray1D_t& row);
    void OrRow(std::int32_t y, const BitArray1D_t& row);
    void XorRow(std::int32_t y, const BitArray1D_t& row);
    void AndRow(std::int32_t y, const BitArray1D_t& row);
    void AndNotRow(std::int32_t y, const BitArray1D_t& row);
    void GetRow(std::int32_t y, BitArray1D_t* out) const;
    bool RowEquals(std::int32_t y, const BitArray1D_t& row) const;
};

// Releases a two-dimensional array's block and zeroes its sizes.
void BitArray_Free(BitArray2D_t* array);

struct BitArray3D_t {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 0;
    std::uint8_t* data = nullptr;

    BitArray3D_t() = default;
    BitArray3D_t(const BitArray3D_t& other);
    BitArray3D_t& operator=(const BitArray3D_t& other);
    ~BitArray3D_t();

    void Init(std::int32_t w, std::int32_t h, std::int32_t d);
    void Assign(const BitArray3D_t& other);
    void Resize(std::int32_t w, std::int32_t h, std::int32_t d);
    void Free();
    void ClearAll();

    void Set(std::int32_t x, std::int32_t y, std::int32_t z);
    void Put(std::int32_t x, std::int32_t y, std::int32_t z, bool value);
    void Clear(std::int32_t x, std::int32_t y, std::int32_t z);
    bool Test(std::int32_t x, std::int32_t y, std::int32_t z) const;

    void Or(const BitArray3D_t& other);
    void Xor(const BitArray3D_t& other);
    void And(const BitArray3D_t& other);
    void Not();
    bool Equals(const BitArray3D_t& other) const;

    void SetRow(std::int32_t y, std::int32_t z, const BitArray1D_t& row);
    void OrRow(std::int32_t y, std::int32_t z, const BitArray1D_t& row);
    void XorRow(std::int32_t y, std::int32_t z, const BitArray1D_t& row);
    void AndRow(std::int32_t y, std::int32_t z, const BitArray1D_t& row);
    void AndNotRow(std::int32_t y, std::int32_t z, const BitArray1D_t& row);
    void GetRow(std::int32_t y, std::int32_t z, BitArray1D_t* out) const;
    bool RowEquals(std::int32_t y, std::int32_t z, const BitArray1D_t& row) const;
};
