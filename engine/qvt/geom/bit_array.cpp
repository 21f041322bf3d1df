/*
 * Implements bit arrays of one, two and three dimensions on one shared set of grid functions. A
 * method builds a Grid view of its array, passes it to a function such as Grow or Combine, and
 * stores the view back when size or block may have changed. The view copies the block pointer
 * without owning it, so after a growing call the array's own fields are stale until Store runs.
 * Methods that only change bits in place skip Store. New space is zero-filled and bytes outside a
 * grid read as 0, which lets arrays of different sizes be combined and compared.
 */
#include "engine/qvt/geom/bit_array.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/zv/memory.h"

#include <algorithm>
#include <cstring>

namespace {

// A block must go back to the allocator it came from, so each array form passes the same value to
// every call that allocates or frees.
enum class Heap { Aligned, Plain };

// The shared view of all three forms: width in bits, rows, layers, block.
struct Grid {
    std::int32_t w = 0, h = 0, d = 0;
    std::uint8_t* data = nullptr;

    // The width is a multiple of 8, so the division is exact; the 64-bit result keeps the products
    // in Size and Row from overflowing 32 bits.
    std::int64_t RowBytes() const { return w / 8; }
    std::int64_t Size() const { return RowBytes() * h * d; }
    // xb counts bytes, not bits. An empty grid has no row bytes, so nothing is inside it and its
    // null block is not read.
    bool Inside(std::int32_t xb, std::int32_t y, std::int32_t z) const {
        return xb >= 0 && xb < RowBytes() && y >= 0 && y < h && z >= 0 && z < d;
    }
    // Checks no bounds. In a grid 16 bits wide and 3 rows high, Row(1, 2) starts at byte (3 * 2 +
    // 1) * 2 = 14.
    std::uint8_t* Row(std::int32_t y, std::int32_t z) const {
        return data + (static_cast<std::int64_t>(h) * z + y) * RowBytes();
    }
    std::uint8_t ByteAt(std::int32_t xb, std::int32_t y, std::int32_t z) const {
        return Inside(xb, y, z) ? Row(y, z)[xb] : 0;
    }
};

// Blocks beyond this are refused as a failed allocation would be: sizes come
// from coordinates and stored counts.
constexpr std::int64_t kMaxBytes = std::int64_t{1} << 32;

std::uint8_t* NewBlock(std::int64_t bytes, Heap heap) {
    // A size of 0 counts as a failure too, so a grid with one empty dimension gets no block.
    if (bytes <= 0 || bytes > kMaxBytes) return nullptr;
    void* p = heap == Heap::Aligned ? zv::allocAligned(16, static_cast<std::size_t>(bytes))
                                    : zv::alloc(static_cast<std::size_t>(bytes));
    // Growing relies on this fill: bits that were outside the old grid must still read as 0
    // afterwards.
    if (p != nullptr) std::memset(p, 0, static_cast<std::size_t>(bytes));
    return static_cast<std::uint8_t*>(p);
}

void FreeBlock(std::uint8_t* p, Heap heap) {
    if (p == nullptr) return;
    if (heap == Heap::Aligned)
        zv::freeAligned(p);
    else
        zv::free(p);
}

std::int32_t RoundWidth(std::int64_t w) {
    // Rounds up to whole bytes: 13 gives 20 / 8 * 8 = 16. The cap is the largest multiple of 8
    // that fits in 32 signed bits.
    const std::int64_t r = (w + 7) / 8 * 8;
    return r > 0x7FFFFFF8 ? 0x7FFFFFF8 : static_cast<std::int32_t>(r);
}

// Grows to at least (w, h, d), keeping every row in place. False when the
// block cannot be had (the grid is then unchanged).
bool Grow(Grid& g, std::int64_t w, std::int64_t h, std::int64_t d, Heap heap) {
    // Each dimension takes the larger of old and requested size, so nothing shrinks: a 16 x 4 x 1
    // grid asked for (5, 9, 1) becomes 16 x 9 x 1.
    const std::int32_t nw = std::max(g.w, RoundWidth(w));
    const std::int32_t nh = static_cast<std::int32_t>(std::max<std::int64_t>(g.h, std::min<std::int64_t>(h, 0x7FFFFFFF)));
    const std::int32_t nd = static_cast<std::int32_t>(std::max<std::int64_t>(g.d, std::min<std::int64_t>(d, 0x7FFFFFFF)));
    if (nw == g.w && nh == g.h && nd == g.d) return true;
    Grid n{nw, nh, nd, nullptr};
    const std::int64_t plane = n.RowBytes() * nh;  // at most 2^28 * 2^31
    // The limit is divided by the plane size because plane * nd could overflow even 64 bits;
    // Size() is computed only after this check.
    if (plane > kMaxBytes || (plane > 0 && nd > kMaxBytes / plane)) return false;
    n.data = NewBlock(n.Size(), heap);
    if (n.data == nullptr) return false;
    // Rows are copied one at a time because a wider grid moves the start of each row, and a higher
    // one the start of each layer.
    for (std::int32_t z = 0; z < g.d; ++z)
        for (std::int32_t y = 0; y < g.h; ++y)
            std::memcpy(n.Row(y, z), g.Row(y, z), static_cast<std::size_t>(g.RowBytes()));
    // Freed only after the copy and after every early return, so a failed growth still has its old
    // block. Pointers into the old block end here, so callers fetch row pointers after Grow.
    FreeBlock(g.data, heap);
    g = n;
    return true;
}

void Release(Grid& g, Heap heap) {
    FreeBlock(g.data, heap);
    g = Grid{};
}

void Init(Grid& g, std::int32_t w, std::int32_t h, std::int32_t d, Heap heap) {
    // Releasing first makes Grow start from an empty grid, so the result has exactly the requested
    // size, rounded, with no old bits. A size below 1 or a failed allocation leaves it empty.
    Release(g, heap);
    if (w < 1 || h < 1 || d < 1) return;
    Grow(g, w, h, d, heap);
}

void CopyFrom(Grid& g, const Grid& other, Heap heap) {
    // Covers two empty grids and a grid copied onto itself, where the release below would free the
    // source.
    if (g.data == other.data) return;
    Release(g, heap);
    if (other.data == nullptr) return;
    // The grid is empty here, so it takes exactly the other's sizes and both blocks share one
    // layout; a single copy is enough.
    if (Grow(g, other.w, other.h, other.d, heap))
        std::memcpy(g.data, other.data, static_cast<std::size_t>(other.Size()));
}

void ClearAll(Grid& g) {
    if (g.data != nullptr) std::memset(g.data, 0, static_cast<std::size_t>(g.Size()));
}

// The highest bit of a byte comes first: x = 10 lies in byte 1 with 10 & 7 = 2, which gives mask
// 0x20.
std::uint8_t Mask(std::int32_t x) { return static_cast<std::uint8_t>(0x80u >> (x & 7)); }

bool Test(const Grid& g, std::int32_t x, std::int32_t y, std::int32_t z) {
    // Needed because division truncates toward zero: -3 / 8 is 0 and would read byte 0 instead of
    // falling outside.
    if (x < 0) return false;
    return (g.ByteAt(x / 8, y, z) & Mask(x)) != 0;
}

// Grows to hold (x, y, z) and sets or clears it; negative coordinates do
// nothing.
void Put(Grid& g, std::int32_t x, std::int32_t y, std::int32_t z, bool value, Heap heap) {
    if (x < 0 || y < 0 || z < 0) return;
    if (!Grow(g, std::int64_t{x} + 1, std::int64_t{y} + 1, std::int64_t{z} + 1, heap)) return;
    // Looked up after Grow, which may have moved the block.
    std::uint8_t& b = g.Row(y, z)[x / 8];
    b = value ? static_cast<std::uint8_t>(b | Mask(x)) : static_cast<std::uint8_t>(b & ~Mask(x));
}

enum class Op { Or, Xor };

void Combine(Grid& g, const Grid& other, Op op, Heap heap) {
    // A missing operand counts as all zeros and changes nothing. With itself as operand, OR keeps
    // every bit and XOR clears them all.
    if (other.data == nullptr || g.data == other.data) {
        if (g.data == other.data && g.data != nullptr && op == Op::Xor) ClearAll(g);
        return;
    }
    // From here the grid is at least as large as the other in each dimension, so only the other's
    // extent is walked; the remaining bits would be combined with 0 and stay as they are.
    if (!Grow(g, other.w, other.h, other.d, heap)) return;
    for (std::int32_t z = 0; z < other.d; ++z)
        for (std::int32_t y = 0; y < other.h; ++y) {
            std::uint8_t* dst = g.Row(y, z);
            const std::uint8_t* src = other.Row(y, z);
            for (std::int64_t i = 0; i < other.RowBytes(); ++i)
                dst[i] = op == Op::Or ? static_cast<std::uint8_t>(dst[i] | src[i]) : static_cast<std::uint8_t>(dst[i] ^ src[i]);
        }
}

// Does not grow: bits beyond the grid are 0 and stay 0 under AND. Bits beyond the other are
// cleared through ByteAt, so FF FF with the one-byte F0 gives F0 00.
void And(Grid& g, const Grid& other) {
    if (g.data == other.data) return;
    for (std::int32_t z = 0; z < g.d; ++z)
        for (std::int32_t y = 0; y < g.h; ++y) {
            std::uint8_t* dst = g.Row(y, z);
            for (std::int32_t i = 0; i < g.RowBytes(); ++i) dst[i] &= other.ByteAt(i, y, z);
        }
}

// Flips every stored bit, including those added by rounding: an array made with width 5 holds 8
// bits and all 8 flip. Bits outside the grid still read as 0.
void Not(Grid& g) {
    for (std::int64_t i = 0; i < g.Size(); ++i) g.data[i] = static_cast<std::uint8_t>(~g.data[i]);
}

bool Equals(const Grid& a, const Grid& b) {
    // Only a shortcut for a shared block or two empty grids; other cases are decided byte by byte.
    if (a.data == b.data && a.w == b.w && a.h == b.h && a.d == b.d) return true;
    // The walk covers the larger extent of both grids, so a wide grid equals a narrow one when its
    // extra bits are all 0.
    const std::int32_t rb = static_cast<std::int32_t>(std::max(a.RowBytes(), b.RowBytes()));
    const std::int32_t h = std::max(a.h, b.h), d = std::max(a.d, b.d);
    for (std::int32_t z = 0; z < d; ++z)
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t i = 0; i < rb; ++i)
                if (a.ByteAt(i, y, z) != b.ByteAt(i, y, z)) return false;
    return true;
}

Grid View(const BitArray1D_t& a) {
    // A width below 1 yields a view without the block pointer, so Free has to put the pointer back
    // itself.
    return a.bits > 0 ? Grid{a.bits, 1, 1, a.data} : Grid{};
}
void Store(BitArray1D_t& a, const Grid& g) {
    a.bits = g.w;
    a.data = g.data;
}
Grid View(const BitArray2D_t& a) {
    // Drops the block pointer as above when a size is below 1; Init and Assign restore it so that
    // the old block is released.
    return a.width > 0 && a.height > 0 ? Grid{a.width, a.height, 1, a.data} : Grid{};
}
void Store(BitArray2D_t& a, const Grid& g) {
    a.width = g.w;
    a.height = g.h;
    a.data = g.data;
}
// Passes sizes and pointer through unchecked, so the methods of this form need no such restoring
// step.
Grid View(const BitArray3D_t& a) { return Grid{a.width, a.height, a.depth, a.data}; }
void Store(BitArray3D_t& a, const Grid& g) {
    a.width = g.w;
    a.height = g.h;
    a.depth = g.d;
    a.data = g.data;
}

// Row operations of the two- and three-dimensional forms.
enum class RowOp { Set, Or, Xor };

void GrowingRow(Grid& g, std::int32_t y, std::int32_t z, const BitArray1D_t& row, RowOp op, Heap heap) {
    if (y < 0 || z < 0) return;
    // Even a row without bits asks for line y to exist. On a grid of width 0 the request has no
    // bytes, Grow fails and nothing changes.
    if (!Grow(g, std::max(row.bits, 0), std::int64_t{y} + 1, std::int64_t{z} + 1, heap)) return;
    std::uint8_t* dst = g.Row(y, z);
    const std::int32_t n = row.Bytes();
    for (std::int32_t i = 0; i < n; ++i) {
        if (op == RowOp::Set)
            dst[i] = row.data[i];
        else if (op == RowOp::Or)
            dst[i] |= row.data[i];
        else
            dst[i] ^= row.data[i];
    }
    // Set replaces the whole line, so bytes past the end of a shorter row become 0. For Or and Xor
    // a missing byte counts as 0 and leaves them alone.
    if (op == RowOp::Set)
        for (std::int64_t i = n; i < g.RowBytes(); ++i) dst[i] = 0;
}

void AndRow(Grid& g, std::int32_t y, std::int32_t z, const BitArray1D_t& row, bool invert) {
    // A line outside the grid is all zeros and stays so under AND, hence no growth.
    if (!g.Inside(0, y, z)) return;
    std::uint8_t* dst = g.Row(y, z);
    const std::int32_t n = row.Bytes();
    for (std::int64_t i = 0; i < g.RowBytes(); ++i) {
        if (invert) {
            // Past the end of the row its complement is all ones, so those bytes stay; in the
            // plain case they become 0. With F0 AA and the one-byte row 3C, the inverted form
            // gives C0 AA and the plain one 30 00.
            if (i < n) dst[i] &= static_cast<std::uint8_t>(~row.data[i]);
        } else {
            dst[i] = i < n ? static_cast<std::uint8_t>(dst[i] & row.data[i]) : 0;
        }
    }
}

void GetRow(const Grid& g, std::int32_t y, std::int32_t z, BitArray1D_t* out) {
    if (g.Inside(0, y, z)) {
        // Resize does not shrink, so a wider out keeps its width and the loop below clears the
        // bytes past this grid's row.
        out->Resize(g.w);
        if (out->data == nullptr) return;
        std::memcpy(out->data, g.Row(y, z), static_cast<std::size_t>(g.RowBytes()));
        for (std::int32_t i = static_cast<std::int32_t>(g.RowBytes()); i < out->Bytes(); ++i) out->data[i] = 0;
        return;
    }
    // A line outside the grid reads as zeros; out keeps its size.
    out->ClearAll();
}

bool RowEquals(const Grid& g, std::int32_t y, std::int32_t z, const BitArray1D_t& row) {
    // Compares over the wider of the two, with 0 for missing bytes, so a line outside the grid
    // equals any row without set bits.
    const std::int32_t n = std::max(static_cast<std::int32_t>(g.RowBytes()), row.Bytes());
    const bool inside = g.Inside(0, y, z);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint8_t mine = inside && i < g.RowBytes() ? g.Row(y, z)[i] : 0;
        const std::uint8_t theirs = i < row.Bytes() ? row.data[i] : 0;
        if (mine != theirs) return false;
    }
    return true;
}

}  // namespace

// One dimension.

BitArray1D_t::BitArray1D_t(const BitArray1D_t& other) { Assign(other); }
BitArray1D_t& BitArray1D_t::operator=(const BitArray1D_t& other) {
    Assign(other);
    return *this;
}
BitArray1D_t::~BitArray1D_t() { Free(); }

void BitArray1D_t::Init(std::int32_t width) {
    // The :: in the next call is required: inside the class the plain name finds the member
    // function.
    Grid g = View(*this);
    ::Init(g, width, 1, 1, Heap::Aligned);
    Store(*this, g);
}

void BitArray1D_t::Assign(const BitArray1D_t& other) {
    if (this == &other) return;
    if (other.bits <= 0 || other.data == nullptr) {
        Free();
        return;
    }
    // Reuses the block when it is large enough: a 32-bit array given a 16-bit one copies 2 bytes,
    // zeroes 2 and stays 32 bits wide.
    if (Bytes() >= other.Bytes() && data != nullptr) {
        std::memcpy(data, other.data, static_cast<std::size_t>(other.Bytes()));
        std::memset(data + other.Bytes(), 0, static_cast<std::size_t>(Bytes() - other.Bytes()));
        return;
    }
    Grid g = View(*this);
    // Reached when the own block is missing or too small. The old bits are released before the new
    // block is requested, so a failed allocation leaves the array empty.
    CopyFrom(g, View(other), Heap::Aligned);
    Store(*this, g);
}

void BitArray1D_t::Resize(std::int32_t width) {
    if (width < 1) return;
    Grid g = View(*this);
    // The result is not checked: on failure the view is unchanged and Store writes back the same
    // values.
    Grow(g, width, 1, 1, Heap::Aligned);
    Store(*this, g);
}

void BitArray1D_t::Free() {
    Grid g = View(*this);
    // Without this, a block held under a width below 1 would be forgotten by Store instead of
    // freed.
    if (g.data == nullptr) g.data = data;
    Release(g, Heap::Aligned);
    Store(*this, g);
}

void BitArray1D_t::ClearAll() {
    // The view shares the block, so clearing through it reaches the array and no Store is needed.
    Grid g = View(*this);
    ::ClearAll(g);
}

void BitArray1D_t::Set(std::int32_t x) { Put(x, true); }

void BitArray1D_t::Put(std::int32_t x, bool value) {
    // A clear outside the array returns before the shared Put, which would grow the array just to
    // write a 0.
    if (!value && (x < 0 || x >= bits)) return;
    Grid g = View(*this);
    ::Put(g, x, 0, 0, value, Heap::Aligned);
    Store(*this, g);
}

void BitArray1D_t::Clear(std::int32_t x) { Put(x, false); }

bool BitArray1D_t::Test(std::int32_t x) const { return x < bits && ::Test(View(*this), x, 0, 0); }

std::int32_t BitArray1D_t::FirstSet() const {
    // Whole zero bytes are skipped, then the bits are tried from the highest down: bytes 00 20
    // give 1 * 8 + 2 = 10.
    for (std::int32_t i = 0; i < Bytes(); ++i)
        if (data[i] != 0x00)
            for (std::int32_t b = 0; b < 8; ++b)
                if (data[i] & (0x80 >> b)) return i * 8 + b;
    return -1;
}

std::int32_t BitArray1D_t::FirstClear() const {
    // Mirrors FirstSet: bytes FF DF give 10. Only stored bits are searched, so a full or empty
    // array gives -1 although bits past the end read as 0.
    for (std::int32_t i = 0; i < Bytes(); ++i)
        if (data[i] != 0xFF)
            for (std::int32_t b = 0; b < 8; ++b)
                if (!(data[i] & (0x80 >> b))) return i * 8 + b;
    return -1;
}

void BitArray1D_t::Or(const BitArray1D_t& other) {
    Grid g = View(*this);
    Combine(g, View(other), Op::Or, Heap::Aligned);
    Store(*this, g);
}

void BitArray1D_t::Xor(const BitArray1D_t& other) {
    Grid g = View(*this);
    Combine(g, View(other), Op::Xor, Heap::Aligned);
    Store(*this, g);
}

void BitArray1D_t::And(const BitArray1D_t& other) {
    // AND changes neither size nor block, so nothing is stored back.
    Grid g = View(*this);
    ::And(g, View(other));
}

void BitArray1D_t::AndNot(const BitArray1D_t& other) {
    if (this == &other) {
        ClearAll();
        return;
    }
    // Bytes past the end of the other would be masked with all ones, so only the common part needs
    // work.
    const std::int32_t n = std::min(Bytes(), other.Bytes());
    for (std::int32_t i = 0; i < n; ++i) data[i] &= static_cast<std::uint8_t>(~other.data[i]);
}

void BitArray1D_t::Not() {
    Grid g = View(*this);
    ::Not(g);
}

bool BitArray1D_t::Equals(const BitArray1D_t& other) const { return ::Equals(View(*this), View(other)); }

char BitArray1D_t::HexDigitChar(std::uint32_t value) {
    // Uses the low four bits only: 0x1B gives 'B'.
    value &= 0xF;
    return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10);
}

std::uint32_t BitArray1D_t::NextHexDigit(const char** cursor) {
    const char* p = *cursor;
    for (;; ++p) {
        const char c = *p;
        if (c == 0) {
            *cursor = p;
            // The cursor stays on the terminator, so further calls keep returning 0. Only the
            // cursor tells the end of the text from a real digit 0.
            return 0;
        }
        std::uint32_t v;
        if (c >= '0' && c <= '9')
            v = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            v = static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            v = static_cast<std::uint32_t>(c - 'a' + 10);
        else
            continue;
        *cursor = p + 1;
        return v;
    }
}

void BitArray1D_t::FromHex(const char* text) {
    const char* cursor = text;
    for (std::int32_t i = 0; i < Bytes(); ++i) {
        // Two separate statements fix the order of the calls, high digit first. For a 16-bit array
        // "a5 3" gives A5 30: the blank is skipped and the missing last digit is 0.
        const std::uint32_t hi = NextHexDigit(&cursor);
        const std::uint32_t lo = NextHexDigit(&cursor);
        data[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
}

bool BitArray1D_t::Serialize(Serializeable_c& archive) {
    std::uint32_t count = static_cast<std::uint32_t>(bits);
    if (!archive.Serialize(&count, 4)) return false;
    // The sum is taken in 64 bits because a count near the 32-bit limit would wrap. A stored count
    // of 12 gives 19 / 8 = 2 bytes, and reading it makes an array of 16 bits.
    const std::uint32_t bytes = static_cast<std::uint32_t>((std::uint64_t{count} + 7) / 8);
    if (archive.IsReading()) {
        const std::int64_t left = static_cast<std::int64_t>(archive.GetSize()) - archive.GetPosition();
        // Checked before Resize, so a count that the rest of the archive cannot back up allocates
        // nothing. The first limit is the widest array RoundWidth allows.
        if (count > 0x7FFFFFF8u || bytes > left) {
            archive.Damaged("BitArray1D_t: %u bits but %lld bytes left in '%s' file", count,
                            static_cast<long long>(left), archive.GetName());
            return false;
        }
        Resize(static_cast<std::int32_t>(count));
        // Resize keeps a larger array as it is, so old bits past the stored bytes must be cleared
        // here. A count of 0 also ends as an all-zero array of the old width.
        ClearAll();
        if (bytes == 0) return !archive.HasError();
        if (data == nullptr) {
            archive.Damaged("BitArray1D_t: no memory for %u bits in '%s' file", count, archive.GetName());
            return false;
        }
    }
    // One call serves both directions: the archive fills the block when reading and takes from it
    // when writing.
    if (bytes > 0) archive.Serialize(data, bytes);
    return !archive.HasError();
}

// Two dimensions.

BitArray2D_t::BitArray2D_t(const BitArray2D_t& other) { Assign(other); }
BitArray2D_t& BitArray2D_t::operator=(const BitArray2D_t& other) {
    Assign(other);
    return *this;
}
BitArray2D_t::~BitArray2D_t() { BitArray_Free(this); }

void BitArray_Free(BitArray2D_t* a) {
    // Works on the fields directly, as a view would lose the block of an array with a size below
    // 1. A second call finds null and does nothing.
    FreeBlock(a->data, Heap::Plain);
    a->width = a->height = 0;
    a->data = nullptr;
}

void BitArray2D_t::Init(std::int32_t w, std::int32_t h) {
    Grid g = View(*this);
    // Puts back the pointer that View leaves out for a size below 1, so the old block is freed.
    g.data = data;
    ::Init(g, w, h, 1, Heap::Plain);
    Store(*this, g);
}

void BitArray2D_t::Assign(const BitArray2D_t& other) {
    if (this == &other) return;
    Grid g = View(*this);
    g.data = data;
    // Unlike the one-dimensional Assign, this takes over the exact sizes of the other and
    // allocates anew even if the old block would do.
    CopyFrom(g, View(other), Heap::Plain);
    Store(*this, g);
}

void BitArray2D_t::Resize(std::int32_t w, std::int32_t h) {
    if (w < 1 || h < 1) return;
    Grid g = View(*this);
    Grow(g, w, h, 1, Heap::Plain);
    Store(*this, g);
}

void BitArray2D_t::ClearAll() {
    Grid g = View(*this);
    ::ClearAll(g);
}

void BitArray2D_t::Set(std::int32_t x, std::int32_t y) { Put(x, y, true); }

void BitArray2D_t::Put(std::int32_t x, std::int32_t y, bool value) {
    // No range check for clears as in one dimension: clearing a bit outside the array enlarges it
    // too.
    Grid g = View(*this);
    ::Put(g, x, y, 0, value, Heap::Plain);
    Store(*this, g);
}

void BitArray2D_t::Clear(std::int32_t x, std::int32_t y) { Put(x, y, false); }

bool BitArray2D_t::Test(std::int32_t x, std::int32_t y) const { return ::Test(View(*this), x, y, 0); }

void BitArray2D_t::Or(const BitArray2D_t& other) {
    Grid g = View(*this);
    Combine(g, View(other), Op::Or, Heap::Plain);
    Store(*this, g);
}

void BitArray2D_t::Xor(const BitArray2D_t& other) {
    Grid g = View(*this);
    Combine(g, View(other), Op::Xor, Heap::Plain);
    Store(*this, g);
}

void BitArray2D_t::And(const BitArray2D_t& other) {
    Grid g = View(*this);
    ::And(g, View(other));
}

void BitArray2D_t::Not() {
    Grid g = View(*this);
    ::Not(g);
}

bool BitArray2D_t::Equals(const BitArray2D_t& other) const { return ::Equals(View(*this), View(other)); }

void BitArray2D_t::SetRow(std::int32_t y, const BitArray1D_t& row) {
    Grid g = View(*this);
    // Grows to hold line y and the full width of the row; a negative y is ignored.
    GrowingRow(g, y, 0, row, RowOp::Set, Heap::Plain);
    Store(*this, g);
}

void BitArray2D_t::OrRow(std::int32_t y, const BitArray1D_t& row) {
    Grid g = View(*this);
    GrowingRow(g, y, 0, row, RowOp::Or, Heap::Plain);
    Store(*this, g);
}

void BitArray2D_t::XorRow(std::int32_t y, const BitArray1D_t& row) {
    Grid g = View(*this);
    GrowingRow(g, y, 0, row, RowOp::Xor, Heap::Plain);
    Store(*this, g);
}

void BitArray2D_t::AndRow(std::int32_t y, const BitArray1D_t& row) {
    // Changes bits in place and does not grow, so there is no Store, unlike the three methods
    // above.
    Grid g = View(*this);
    ::AndRow(g, y, 0, row, false);
}

void BitArray2D_t::AndNotRow(std::int32_t y, const BitArray1D_t& row) {
    Grid g = View(*this);
    ::AndRow(g, y, 0, row, true);
}

void BitArray2D_t::GetRow(std::int32_t y, BitArray1D_t* out) const { ::GetRow(View(*this), y, 0, out); }

bool BitArray2D_t::RowEquals(std::int32_t y, const BitArray1D_t& row) const {
    return ::RowEquals(View(*this), y, 0, row);
}

// Three dimensions.

BitArray3D_t::BitArray3D_t(const BitArray3D_t& other) { Assign(other); }
BitArray3D_t& BitArray3D_t::operator=(const BitArray3D_t& other) {
    Assign(other);
    return *this;
}
BitArray3D_t::~BitArray3D_t() { Free(); }

void BitArray3D_t::Init(std::int32_t w, std::int32_t h, std::int32_t d) {
    // The old block is released first, so earlier contents are lost even when a new size is below
    // 1.
    Grid g = View(*this);
    ::Init(g, w, h, d, Heap::Aligned);
    Store(*this, g);
}

void BitArray3D_t::Assign(const BitArray3D_t& other) {
    if (this == &other) return;
    Grid g = View(*this);
    // An empty other leaves this array empty; otherwise the sizes become equal to the other's.
    CopyFrom(g, View(other), Heap::Aligned);
    Store(*this, g);
}

void BitArray3D_t::Resize(std::int32_t w, std::int32_t h, std::int32_t d) {
    if (w < 1 || h < 1 || d < 1) return;
    Grid g = View(*this);
    Grow(g, w, h, d, Heap::Aligned);
    Store(*this, g);
}

void BitArray3D_t::Free() {
    Grid g = View(*this);
    Release(g, Heap::Aligned);
    Store(*this, g);
}

void BitArray3D_t::ClearAll() {
    Grid g = View(*this);
    ::ClearAll(g);
}

void BitArray3D_t::Set(std::int32_t x, std::int32_t y, std::int32_t z) { Put(x, y, z, true); }

void BitArray3D_t::Put(std::int32_t x, std::int32_t y, std::int32_t z, bool value) {
    // Growth in height changes where every layer after the first starts, so a single Put outside
    // the array may copy all rows. Init or Resize to the final size first avoids that.
    Grid g = View(*this);
    ::Put(g, x, y, z, value, Heap::Aligned);
    Store(*this, g);
}

void BitArray3D_t::Clear(std::int32_t x, std::int32_t y, std::int32_t z) { Put(x, y, z, false); }

bool BitArray3D_t::Test(std::int32_t x, std::int32_t y, std::int32_t z) const { return ::Test(View(*this), x, y, z); }

void BitArray3D_t::Or(const BitArray3D_t& other) {
    Grid g = View(*this);
    // The array grows to cover the other in all three dimensions before the bits are merged.
    Combine(g, View(other), Op::Or, Heap::Aligned);
    Store(*this, g);
}

void BitArray3D_t::Xor(const BitArray3D_t& other) {
    Grid g = View(*this);
    Combine(g, View(other), Op::Xor, Heap::Aligned);
    Store(*this, g);
}

void BitArray3D_t::And(const BitArray3D_t& other) {
    Grid g = View(*this);
    ::And(g, View(other));
}

void BitArray3D_t::Not() {
    Grid g = View(*this);
    ::Not(g);
}

bool BitArray3D_t::Equals(const BitArray3D_t& other) const { return ::Equals(View(*this), View(other)); }

void BitArray3D_t::SetRow(std::int32_t y, std::int32_t z, const BitArray1D_t& row) {
    // y and z may both lie outside; the new lines and layers in between are zero.
    Grid g = View(*this);
    GrowingRow(g, y, z, row, RowOp::Set, Heap::Aligned);
    Store(*this, g);
}

void BitArray3D_t::OrRow(std::int32_t y, std::int32_t z, const BitArray1D_t& row) {
    Grid g = View(*this);
    GrowingRow(g, y, z, row, RowOp::Or, Heap::Aligned);
    Store(*this, g);
}

void BitArray3D_t::XorRow(std::int32_t y, std::int32_t z, const BitArray1D_t& row) {
    Grid g = View(*this);
    GrowingRow(g, y, z, row, RowOp::Xor, Heap::Aligned);
    Store(*this, g);
}

void BitArray3D_t::AndRow(std::int32_t y, std::int32_t z, const BitArray1D_t& row) {
    Grid g = View(*this);
    ::AndRow(g, y, z, row, false);
}

void BitArray3D_t::AndNotRow(std::int32_t y, std::int32_t z, const BitArray1D_t& row) {
    Grid g = View(*this);
    ::AndRow(g, y, z, row, true);
}

void BitArray3D_t::GetRow(std::int32_t y, std::int32_t z, BitArray1D_t* out) const {
    ::GetRow(View(*this), y, z, out);
}

bool BitArray3D_t::RowEquals(std::int32_t y, std::int32_t z, const BitArray1D_t& row) const {
    // A line outside the array compares as zeros instead of failing.
    return ::RowEquals(View(*this), y, z, row);
}
