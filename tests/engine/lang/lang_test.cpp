/*
 * Tests the string tables and tag substitution of the lang library. makeChunk builds the binary
 * form byte by byte, LangTest::import passes it to the importer, and the texts are read back
 * through Manager::getString or the buffer version on ManagerImpl. The fixture starts and stops
 * the manager around each of its tests, so tables and global substitutions do not carry over.
 * LangNoManager relies on no manager running, and the seed test parses chunks directly with
 * StringHash.
 */
#include "engine/lang/manager.h"
#include "engine/zv/text.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds a "Lang" chunk from identifier and text pairs.
std::vector<std::uint8_t> makeChunk(const std::vector<std::pair<std::u16string, std::u16string>>& texts) {
    // The first four bytes are kept for the offset of the record, known only at the end. Strings
    // come next, then the bucket entries, then the record, so every other offset points back to
    // something already placed.
    std::vector<std::uint8_t> out(4, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // Least significant byte first, whatever the byte order of the machine running the test.
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Appends the text as little-endian UTF-16 with a two-byte terminator and returns the offset
    // where it starts. The reader has no stored length and depends on that terminator.
    auto addString = [&](const std::u16string& s) {
        const auto at = static_cast<std::uint32_t>(out.size());
        for (char16_t u : s) {
            out.push_back(static_cast<std::uint8_t>(u));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        out.push_back(0);
        out.push_back(0);
        return at;
    };
    struct Entry {
        std::uint32_t id, hash, text;
    };
    // The low byte of the identifier's hash picks the bucket: a hash of 0x12345678 goes to bucket
    // 0x78.
    std::vector<Entry> buckets[256];
    for (const auto& [id, text] : texts) {
        const std::uint32_t hash = zv::crc32Name(id.c_str());
        // A braced list is evaluated left to right, so the identifier is always placed before its
        // text and the bytes are the same on each run. The comparison with the stored seeds needs
        // this.
        buckets[hash & 0xFF].push_back({addString(id), hash, addString(text)});
    }
    std::uint32_t offsets[256] = {};
    for (int b = 0; b < 256; ++b) {
        // An empty bucket keeps count 0 and offset 0.
        if (buckets[b].empty()) continue;
        offsets[b] = static_cast<std::uint32_t>(out.size());
        for (const auto& e : buckets[b]) {
            // An entry takes 12 bytes: identifier offset, hash, text offset.
            out.resize(out.size() + 12);
            put32(out.size() - 12, e.id);
            put32(out.size() - 8, e.hash);
            put32(out.size() - 4, e.text);
        }
    }
    const auto record = static_cast<std::uint32_t>(out.size());
    // The record is 16 bytes, left at zero here, followed by 256 pairs of entry count and entry
    // offset, 2064 bytes in all. Bucket 3, for example, has its count at record + 40 and its
    // offset at record + 44.
    out.resize(out.size() + 16 + 256 * 8);
    for (int b = 0; b < 256; ++b) {
        put32(record + 16 + b * 8, static_cast<std::uint32_t>(buckets[b].size()));
        put32(record + 16 + b * 8 + 4, offsets[b]);
    }
    put32(0, record);
    return out;
}

// Lengths count UTF-16 units, hence the doubling for memcpy, and no terminator is copied. Tag and
// value must fit the fixed arrays of Subst.
lang::Subst subst(const std::u16string& tag, const std::u16string& value) {
    lang::Subst s;
    std::memcpy(s.tag, tag.data(), tag.size() * 2);
    s.tagLength = static_cast<std::uint32_t>(tag.size());
    std::memcpy(s.value, value.data(), value.size() * 2);
    s.valueLength = static_cast<std::uint32_t>(value.size());
    return s;
}

class LangTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lang::Manager::init()); }
    void TearDown() override { lang::Manager::shutdown(); }
    static lang::ManagerImpl& impl() { return *lang::Manager::get(); }
    static bool import(const std::vector<std::uint8_t>& chunk) {
        return impl().importer().onImport(chunk.data(), static_cast<unsigned>(chunk.size()));
    }
};

TEST_F(LangTest, TextsByIdFirstTableAnswers) {
    ASSERT_TRUE(import(makeChunk({{u"greeting", u"Hello"}, {u"bye", u"Goodbye"}})));
    ASSERT_TRUE(import(makeChunk({{u"greeting", u"Hi"}, {u"other", u"Other"}})));
    EXPECT_EQ(impl().tableCount(), 2u);
    EXPECT_EQ(std::u16string(lang::Manager::getString(u"greeting")), u"Hello");
    EXPECT_EQ(std::u16string(lang::Manager::getString(u"other")), u"Other");
    // An unknown identifier comes back as its own text, so a missing translation stays visible. A
    // null identifier gives null and a warning.
    EXPECT_EQ(std::u16string(lang::Manager::getString(u"missing")), u"missing");
    testing_support::LogCapture log;
    EXPECT_EQ(lang::Manager::getString(nullptr), nullptr);
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"LANG", u"You try to get string with id == NULL"));
    EXPECT_TRUE(lang::Manager::init());
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"LANG", u"Lang libarary already initialized"));
}

TEST_F(LangTest, DamagedChunksAreRefused) {
    auto chunk = makeChunk({{u"a", u"text"}});
    testing_support::LogCapture log;
    // The record beyond the end, a bucket beyond the end, a string without end.
    auto past = chunk;
    // Sets the low half of the record offset to 0xFFF0, or 65520, while the whole chunk is only
    // 2094 bytes long.
    past[0] = 0xF0, past[1] = 0xFF;
    EXPECT_FALSE(import(past));
    EXPECT_FALSE(import(std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + 3)));
    // Two bytes are enough to read the offset, since this chunk is far shorter than 64 KB.
    const std::uint32_t record = chunk[0] | chunk[1] << 8;
    const std::uint32_t hash = zv::crc32Name(u"a");
    auto bucket = chunk;
    bucket[record + 16 + (hash & 0xFF) * 8 + 4] = 0xF0;
    bucket[record + 16 + (hash & 0xFF) * 8 + 5] = 0xFF;
    EXPECT_FALSE(import(bucket));
    // A text offset whose string runs out of the chunk before its terminator.
    auto unterminated = chunk;
    // Follows the same path as a lookup: the bucket's offset leads to its entry, and the entry
    // holds the text offset at +8. Pointing that at the last byte of the chunk leaves no room for
    // a two-byte terminator.
    const std::size_t slot = record + 16 + (hash & 0xFF) * 8 + 4;
    const std::uint32_t entry = chunk[slot] | chunk[slot + 1] << 8;
    const auto last = static_cast<std::uint32_t>(chunk.size() - 1);
    unterminated[entry + 8] = static_cast<std::uint8_t>(last);
    unterminated[entry + 9] = static_cast<std::uint8_t>(last >> 8);
    EXPECT_FALSE(import(unterminated));
    EXPECT_EQ(impl().tableCount(), 0u);
    EXPECT_TRUE(import(chunk));
}

TEST_F(LangTest, BufferSizingProtocol) {
    ASSERT_TRUE(import(makeChunk({{u"t", u"<n> and <n>!"}})));
    std::uint32_t size = 0;
    char16_t buffer[64];
    EXPECT_FALSE(impl().getString(u"t", nullptr, 0, buffer, nullptr));
    // A size of 0 asks for the length needed: 12 characters and the terminator make 13. With 12
    // the call fails but still writes 13, so the caller can retry with the same variable. Without
    // a size pointer it fails outright.
    EXPECT_TRUE(impl().getString(u"t", nullptr, 0, buffer, &size));
    EXPECT_EQ(size, 13u);
    size = 12;
    EXPECT_FALSE(impl().getString(u"t", nullptr, 0, buffer, &size));
    EXPECT_EQ(size, 13u);
    EXPECT_TRUE(impl().getString(u"t", nullptr, 0, buffer, &size));
    EXPECT_EQ(std::u16string(buffer), u"<n> and <n>!");

    // A tag twice and a longer value: the size grows by twice the difference.
    const lang::Subst name = subst(u"<n>", u"Alice");
    // 13 + 2 * (5 - 3) = 17, terminator included.
    size = 0;
    EXPECT_TRUE(impl().getString(u"t", &name, 1, nullptr, &size));
    EXPECT_EQ(size, 17u);
    size = 16;
    EXPECT_FALSE(impl().getString(u"t", &name, 1, buffer, &size));
    EXPECT_TRUE(impl().getString(u"t", &name, 1, buffer, &size));
    EXPECT_EQ(std::u16string(buffer), u"Alice and Alice!");

    // Global substitutions follow the per-call ones; a value is not rescanned.
    ASSERT_TRUE(lang::Manager::addGlobalSubst(subst(u"!", u"!!")));
    const lang::Subst recursive = subst(u"<n>", u"<n><n>");
    // On success the size shrinks from the buffer's capacity to what was used: 19 characters and
    // the terminator.
    size = 64;
    EXPECT_TRUE(impl().getString(u"t", &recursive, 1, buffer, &size));
    EXPECT_EQ(std::u16string(buffer), u"<n><n> and <n><n>!!");
    EXPECT_EQ(size, 20u);
    EXPECT_TRUE(lang::Manager::removeGlobalSubst(u"!"));
    testing_support::LogCapture log;
    EXPECT_FALSE(lang::Manager::removeGlobalSubst(u"!"));
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"LANG", u"Tag with name - ! - is not found in global substs list"));
}

TEST_F(LangTest, ALaterTagInsideAnEarlierValueNeverOverflows) {
    ASSERT_TRUE(import(makeChunk({{u"t", u"[a]"}})));
    // One [a] becomes three [b], and each of those becomes ten digits: 30 characters and the
    // terminator. Counting tags in the original text alone would find no [b] and ask for only 10.
    const lang::Subst substs[] = {subst(u"[a]", u"[b][b][b]"), subst(u"[b]", u"0123456789")};
    std::uint32_t size = 0;
    EXPECT_TRUE(impl().getString(u"t", substs, 2, nullptr, &size));
    EXPECT_EQ(size, 31u);  // the result's own size, not the count on the original text
    std::vector<char16_t> buffer(size);
    EXPECT_TRUE(impl().getString(u"t", substs, 2, buffer.data(), &size));
    EXPECT_EQ(std::u16string(buffer.data()), u"012345678901234567890123456789");
}

TEST(LangNoManager, ReportsThatItIsNotStarted) {
    testing_support::LogCapture log;
    // Without a manager even a valid identifier gives null, not the identifier itself.
    EXPECT_EQ(lang::Manager::getString(u"x"), nullptr);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"LANG", u"Lang library is not initialized"));
}

}  // namespace

namespace {

// The string-table fuzz target's seeds are chunks written by makeChunk, so
// they reach past the record into buckets and strings. ULM_WRITE_SEEDS=1
// rewrites them.
TEST(LangSeeds, FuzzSeedsAreWrittenChunks) {
    const struct {
        const char* file;
        std::vector<std::pair<std::u16string, std::u16string>> texts;
    } seeds[] = {
        {"one_text", {{u"greeting", u"Hello"}}},
        {"tags_and_buckets",
         {{u"a", u"<n> and <n>!"}, {u"b", u"[a] x"}, {u"long_identifier_name", u"\u0416\u0417 text"}, {u"c", u""}}},
    };
    // Only the presence of the variable counts, so any value turns writing on.
    const bool write = std::getenv("ULM_WRITE_SEEDS") != nullptr;
    for (const auto& seed : seeds) {
        const std::string path = std::string(ULM_LANG_FUZZ_CORPUS) + "/" + seed.file;
        const std::vector<std::uint8_t> chunk = makeChunk(seed.texts);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is read back below.
        if (write) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(chunk.data()),
                                                               static_cast<std::streamsize>(chunk.size()));
        // A file that cannot be opened reads as no bytes and fails the comparison.
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes, chunk) << seed.file;
        auto table = lang::StringHash::parse(bytes.data(), static_cast<unsigned>(bytes.size()));
        ASSERT_TRUE(table) << seed.file;
        for (const auto& [id, text] : seed.texts) {
            const char16_t* found = table->find(zv::crc32Name(id.c_str()));
            ASSERT_NE(found, nullptr) << seed.file;
            EXPECT_EQ(std::u16string(found), text) << seed.file;
        }
    }
}

}  // namespace
