/*
 * Checks the MD5 class against published digests, against itself with the input cut up
 * differently, and against the md5sum program. The helpers run the sequence a digest needs,
 * update() then finish(), and turn the 16 bytes into hex text for comparison. Random input comes
 * from fixed seeds, so a failure can be repeated with the same bytes.
 */
#include "engine/servlib/pack/md5.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex_of(const servlib::md5_c& md5) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first, as md5sum prints it: 0xd4 gives "d4".
        out += digits[md5.digest()[i] >> 4];
        out += digits[md5.digest()[i] & 15];
    }
    return out;
}

std::string md5_hex(const void* data, std::size_t n) {
    servlib::md5_c md5;
    md5.update(data, n);
    md5.finish();
    return hex_of(md5);
}

std::string md5_hex(const std::string& s) { return md5_hex(s.data(), s.size()); }

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(md5_hex(c.message), c.digest) << '"' << c.message << '"';
}

// An object starts in the running state with an all-zero digest; finish() ends that state and
// reset() must bring back both, along with a zero count.
TEST(Md5, FreshObjectHasZeroDigestAndRuns) {
    servlib::md5_c md5;
    EXPECT_TRUE(md5.running());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(md5.digest()[i], 0);
    md5.finish();
    EXPECT_FALSE(md5.running());
    md5.reset();
    EXPECT_TRUE(md5.running());
    EXPECT_EQ(md5.count(), 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(md5.digest()[i], 0);
}

// Pieces of every size and misaligned starts must give the digest of the whole.
TEST(Md5, PiecesOfAnySizeMatchOneShot) {
    const auto bytes = random_bytes(1000, 7);
    const std::string whole = md5_hex(bytes.data(), bytes.size());
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round) {
        servlib::md5_c md5;
        std::size_t at = 0;
        while (at < bytes.size()) {
            // Pieces run from 0 to 149 bytes, so some are empty, some stay inside a 64-byte block
            // and some cross two block limits. The second bound keeps the last piece inside the
            // buffer.
            std::size_t n = std::min<std::size_t>(rng() % 150, bytes.size() - at);
            md5.update(bytes.data() + at, n);  // n may be 0
            at += n;
        }
        md5.finish();
        EXPECT_EQ(hex_of(md5), whole) << "round " << round;
    }
    // Whole blocks fed from an odd address.
    std::vector<std::uint8_t> shifted(bytes.size() + 1);
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    EXPECT_EQ(md5_hex(shifted.data() + 1, bytes.size()), whole);
}

// update() after finish() without reset() continues from the finished state:
// the same as hashing the message, its padding and the new bytes.
TEST(Md5, UpdateAfterFinishContinuesFromFinishedState) {
    // 55 is the longest message whose padding fits its own block: 55 + 1 + 8 = 64. From 56 on the
    // length field moves to another block, so 56 bytes are padded to 128.
    for (std::size_t n : {0u, 3u, 55u, 56u, 63u, 64u, 100u}) {
        const auto message = random_bytes(n, 3 + static_cast<unsigned>(n));
        servlib::md5_c md5;
        md5.update(message.data(), message.size());
        md5.finish();
        // finish() leaves the count on a block limit, so the bytes added next start a new block.
        EXPECT_EQ(md5.count() % 64, 0u);
        md5.update("xyz", 3);
        md5.finish();

        std::vector<std::uint8_t> padded = message;
        // The padding is built by hand here: one 0x80 byte, zeros until 8 bytes are left in the
        // block, then the length.
        padded.push_back(0x80);
        while (padded.size() % 64 != 56) padded.push_back(0);
        // The length is in bits, lowest byte first: 100 bytes are 800 bits, 0x320, stored as 20 03
        // and six zeros.
        const std::uint64_t bits = std::uint64_t(n) * 8;
        for (int i = 0; i < 8; ++i) padded.push_back(std::uint8_t(bits >> (8 * i)));
        padded.insert(padded.end(), {'x', 'y', 'z'});
        // md5_hex() pads this longer message once more, which matches the second finish() above.
        EXPECT_EQ(hex_of(md5), md5_hex(padded.data(), padded.size())) << "n = " << n;
    }
}

// The digest of a file equals md5sum's, for sizes around the padding limits.
TEST(Md5, MatchesMd5sumOnFiles) {
    // The process id keeps test runs going on at the same time from writing to one file.
    const std::string path = testing::TempDir() + "md5_test_input." + std::to_string(::getpid()) + ".bin";
    // 119 and 120 repeat the 55 and 56 limits one block later.
    for (std::size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 4097u, 300000u}) {
        const auto bytes = random_bytes(n, static_cast<unsigned>(n));
        {
            // The inner scope closes the stream, which flushes the bytes to disk before md5sum
            // reads them.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
        }
        FILE* pipe = popen(("md5sum '" + path + "'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[256] = {};
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        // pclose() gives the exit status, so a md5sum that failed or is not installed stops the
        // test here.
        ASSERT_EQ(pclose(pipe), 0);
        // md5sum prints 32 hex digits and then the file name; the name is cut off.
        EXPECT_EQ(std::string(line, 32), md5_hex(bytes.data(), bytes.size())) << "size " << n;
    }
    std::remove(path.c_str());
}

}  // namespace
