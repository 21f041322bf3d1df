/*
 * Exercises bit arrays of one, two and three dimensions that pack eight bits to a byte, the lowest
 * index in the top bit, with widths rounded up to whole bytes. Make turns literal bytes into an
 * array and Bytes copies them back out, so the logic, assignment and row cases compare exact
 * contents. The archive case writes an array to a file, then feeds the file's bytes, whole and
 * damaged, to a reader in memory. The three-dimensional case compares against a reference with one
 * byte per bit.
 */
#include "engine/qvt/geom/bit_array.h"

#include "engine/qvt/kernel/data/serializer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const BitArray1D_t& a) { return std::vector<std::uint8_t>(a.data, a.data + a.Bytes()); }

BitArray1D_t Make(std::vector<std::uint8_t> bytes) {
    BitArray1D_t a;
    a.Init(static_cast<std::int32_t>(bytes.size() * 8));
    for (std::size_t i = 0; i < bytes.size(); ++i) a.data[i] = bytes[i];
    return a;
}

}  // namespace

TEST(BitArray1D, SizesAccessAndGrowth) {
    BitArray1D_t a;
    a.Init(13);
    EXPECT_EQ(a.bits, 16);
    EXPECT_FALSE(a.Test(13));
    // Bit 13 is bit 5 of byte 1, and counting from the top that is 0x80 >> 5 = 0x04. Positions 16
    // and -1 lie outside the 16 bits and read as clear.
    a.Set(13);
    EXPECT_TRUE(a.Test(13));
    EXPECT_EQ(a.data[1], 0x04);
    EXPECT_FALSE(a.Test(16));
    EXPECT_FALSE(a.Test(-1));
    a.Init(0);
    EXPECT_EQ(a.bits, 0);
    EXPECT_EQ(a.data, nullptr);

    BitArray1D_t b = Make({0x81});
    // Setting past the end grows to the byte that holds the bit: 20 needs three bytes, hence 24
    // bits, and the added bytes are zero apart from 0x80 >> 4 = 0x08.
    b.Set(20);
    EXPECT_EQ(b.bits, 24);
    EXPECT_EQ(Bytes(b), (std::vector<std::uint8_t>{0x81, 0x00, 0x08}));
    b.Put(40, false);  // clearing outside: no growth
    EXPECT_EQ(b.bits, 24);
    b.Clear(0);
    EXPECT_EQ(b.data[0], 0x01);
    b.Set(-3);  // negative: nothing
    EXPECT_EQ(b.bits, 24);
    b.Resize(8);  // grows only
    EXPECT_EQ(b.bits, 24);

    // 0x20 is bit 2 of byte 1, so the index is 8 + 2 = 10; the hole in 0xF7 is bit 4, giving 12.
    // No match, or an empty array, gives -1.
    EXPECT_EQ(Make({0xFF, 0xFF}).FirstClear(), -1);
    EXPECT_EQ(Make({0x00, 0x20}).FirstSet(), 10);
    EXPECT_EQ(Make({0xFF, 0xF7}).FirstClear(), 12);
    EXPECT_EQ(Make({0x00}).FirstSet(), -1);
    EXPECT_EQ(BitArray1D_t().FirstSet(), -1);
}

TEST(BitArray1D, LogicEqualityAndAssignment) {
    // Missing bytes count as zero on either side, so length alone does not make two arrays differ,
    // while a set bit in the extra byte does.
    EXPECT_TRUE(Make({0x80}).Equals(Make({0x80, 0x00})));
    EXPECT_TRUE(Make({0x80, 0x00}).Equals(Make({0x80})));
    EXPECT_FALSE(Make({0x80}).Equals(Make({0x80, 0x01})));
    EXPECT_TRUE(BitArray1D_t().Equals(Make({0, 0})));

    BitArray1D_t a = Make({0xF0});
    a.Or(Make({0x0F, 0x01}));
    EXPECT_EQ(Bytes(a), (std::vector<std::uint8_t>{0xFF, 0x01}));
    // Xor and AndNot leave the bytes the other array does not cover as they are, so the second
    // byte stays 0x01 here and 0xFF at the end; Or above grew the array instead.
    a.Xor(Make({0x0F}));
    EXPECT_EQ(Bytes(a), (std::vector<std::uint8_t>{0xF0, 0x01}));
    a.And(Make({0x30}));  // bytes the other does not cover become 0
    EXPECT_EQ(Bytes(a), (std::vector<std::uint8_t>{0x30, 0x00}));
    a.Not();
    EXPECT_EQ(Bytes(a), (std::vector<std::uint8_t>{0xCF, 0xFF}));
    a.AndNot(Make({0x0F}));
    EXPECT_EQ(Bytes(a), (std::vector<std::uint8_t>{0xC0, 0xFF}));

    // Assign keeps a larger block, zeroing the rest; an empty source empties.
    BitArray1D_t big = Make({1, 2, 3});
    std::uint8_t* block = big.data;
    big.Assign(Make({9}));
    EXPECT_EQ(big.data, block);
    EXPECT_EQ(big.bits, 24);
    EXPECT_EQ(Bytes(big), (std::vector<std::uint8_t>{9, 0, 0}));
    BitArray1D_t small = Make({7});
    small.Assign(Make({4, 5}));
    EXPECT_EQ(Bytes(small), (std::vector<std::uint8_t>{4, 5}));
    small.Assign(small);
    EXPECT_EQ(Bytes(small), (std::vector<std::uint8_t>{4, 5}));
    small.Assign(BitArray1D_t());
    EXPECT_EQ(small.bits, 0);
    EXPECT_EQ(small.data, nullptr);
    const BitArray1D_t copy(big);
    EXPECT_NE(copy.data, big.data);
    EXPECT_TRUE(copy.Equals(big));
}

TEST(BitArray1D, HexText) {
    BitArray1D_t a;
    a.Init(24);
    // A nonzero last byte shows that FromHex zeroes what the text does not reach.
    a.data[2] = 0x77;
    a.FromHex("a5 F0");
    EXPECT_EQ(Bytes(a), (std::vector<std::uint8_t>{0xA5, 0xF0, 0x00}));
    a.FromHex("zz1-2-3-4-5-6-7-8-9");  // other characters skipped; never grows
    EXPECT_EQ(Bytes(a), (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));
    std::string digits;
    for (std::uint32_t v = 0; v < 16; ++v) digits += BitArray1D_t::HexDigitChar(v);
    EXPECT_EQ(digits, "0123456789ABCDEF");
    const char* text = "  x";
    EXPECT_EQ(BitArray1D_t::NextHexDigit(&text), 0u);
    EXPECT_EQ(*text, 0);
}

TEST(BitArray1D, ArchiveRoundTripAndDamage) {
    std::string dir = testing::TempDir() + "bit_array_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/bits.bin";
    BitArray1D_t a = Make({0xDE, 0xAD, 0xBE});
    // Bit 26 adds a fourth byte, 0x20, making 32 bits: the file then has four leading bytes, four
    // of count and four of data.
    a.Set(26);
    {
        Writeable_c out(path.c_str(), 0x00010000);
        ASSERT_TRUE(out.Open());
        EXPECT_TRUE(a.Serialize(out));
        ASSERT_TRUE(out.Close());
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 4u + 4 + 4);
    EXPECT_EQ(bytes[4], 32);  // the bit count
    // The target starts longer and full of ones, so stale bits would show: the load covers 32
    // bits, the fifth byte must become zero for Equals to hold, and the size stays 40.
    BitArray1D_t b = Make({0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Readable_c r(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "bits.bin", 0x00010000);
    ASSERT_TRUE(r.Open());
    EXPECT_TRUE(b.Serialize(r));
    EXPECT_TRUE(b.Equals(a));  // grown to the count and zeroed first
    EXPECT_EQ(b.bits, 40);

    // A count beyond the bytes present is refused before anything grows.
    std::vector<std::uint8_t> bad = bytes;
    bad[5] = 0x10;  // 4096 + 32 bits
    // 4128 bits would need 516 bytes where 4 are left. The string is static so that the hook's
    // lambda reaches it without a capture.
    static std::string damage;
    Serializer_c::SetFatalHook([](const char* text) { damage = text; });
    BitArray1D_t c;
    Readable_c rb(bad.data(), static_cast<std::uint32_t>(bad.size()), "bad.bin", 0x00010000);
    ASSERT_TRUE(rb.Open());
    EXPECT_FALSE(c.Serialize(rb));
    EXPECT_EQ(c.bits, 0);
    EXPECT_NE(damage.find("bad.bin"), std::string::npos);
    Serializer_c::SetFatalHook(nullptr);
    std::filesystem::remove_all(dir);
}

TEST(BitArray2D, GrowthRowsAndLogic) {
    BitArray2D_t a;
    // Column 3, row 5: the width rounds up to 8 while the height is exactly 5 + 1, and each row is
    // one byte, with 0x80 >> 3 = 0x10 in the last.
    a.Set(3, 5);
    EXPECT_EQ(a.width, 8);
    EXPECT_EQ(a.height, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a.data[i], i == 5 ? 0x10 : 0x00) << i;
    EXPECT_TRUE(a.Test(3, 5));
    EXPECT_FALSE(a.Test(3, 6));
    EXPECT_FALSE(a.Test(-1, 0));
    a.Set(9, 1);  // widening keeps rows in place
    EXPECT_EQ(a.width, 16);
    EXPECT_TRUE(a.Test(3, 5));
    EXPECT_TRUE(a.Test(9, 1));
    a.Clear(20, 7);  // grows, then clears
    EXPECT_EQ(a.width, 24);
    EXPECT_EQ(a.height, 8);
    a.Resize(0, 100);  // a size below 1: ignored
    EXPECT_EQ(a.height, 8);

    BitArray1D_t row = Make({0xAB, 0xCD});
    a.SetRow(2, row);
    BitArray1D_t out = Make({0xFF, 0xFF, 0xFF, 0xFF});
    a.GetRow(2, &out);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{0xAB, 0xCD, 0x00, 0x00}));
    EXPECT_TRUE(a.RowEquals(2, row));
    EXPECT_TRUE(a.RowEquals(50, BitArray1D_t()));
    a.AndRow(2, Make({0x0F}));
    a.GetRow(2, &out);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{0x0B, 0x00, 0x00, 0x00}));
    // From 0x0B 0x00, Or gives 0xFB 0x01, Xor 0xFA 0x01 and AndNot 0xEA 0x01.
    a.OrRow(2, Make({0xF0, 0x01}));
    a.XorRow(2, Make({0x01}));
    a.AndNotRow(2, Make({0x10}));
    a.GetRow(2, &out);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{0xEA, 0x01, 0x00, 0x00}));
    a.GetRow(99, &out);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    a.SetRow(-1, row);  // nothing
    EXPECT_EQ(a.height, 8);

    BitArray2D_t b(a);
    EXPECT_TRUE(b.Equals(a));
    b.Not();
    b.Not();
    EXPECT_TRUE(b.Equals(a));
    // Xor with its equal clears every bit, and an all-zero array equals an empty one whatever its
    // size.
    b.Xor(a);
    EXPECT_TRUE(b.Equals(BitArray2D_t()));
    BitArray2D_t narrow;
    narrow.Set(0, 0);
    b.Or(narrow);
    EXPECT_TRUE(b.Test(0, 0));
    b.And(narrow);
    EXPECT_TRUE(b.Test(0, 0));
    BitArray_Free(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.width, 0);
}

TEST(BitArray3D, MatchesASetOfCoordinates) {
    // Random sets and clears against a plain reference.
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> cx(0, 30), cy(0, 6), cz(0, 4), op(0, 2);
    BitArray3D_t a;
    std::vector<std::uint8_t> ref(31 * 7 * 5, 0);
    auto at = [](int x, int y, int z) { return (z * 7 + y) * 31 + x; };
    for (int i = 0; i < 2000; ++i) {
        const int x = cx(rng), y = cy(rng), z = cz(rng);
        if (op(rng) == 0) {
            a.Clear(x, y, z);
            ref[at(x, y, z)] = 0;
        } else {
            a.Set(x, y, z);
            ref[at(x, y, z)] = 1;
        }
    }
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 31; ++x) ASSERT_EQ(a.Test(x, y, z), ref[at(x, y, z)] != 0) << x << "," << y << "," << z;
    EXPECT_EQ(a.width % 8, 0);
    BitArray1D_t row;
    a.GetRow(3, 2, &row);
    for (int x = 0; x < 31; ++x) EXPECT_EQ(row.Test(x), ref[at(x, 3, 2)] != 0);
    BitArray3D_t b;
    b.SetRow(3, 2, row);
    EXPECT_TRUE(b.RowEquals(3, 2, row));
    // The row came from a, so And must leave it unchanged.
    b.And(a);
    EXPECT_TRUE(b.RowEquals(3, 2, row));
    BitArray3D_t c = a;
    c.Free();
    EXPECT_EQ(c.depth, 0);
    EXPECT_FALSE(c.Test(0, 0, 0));
}
