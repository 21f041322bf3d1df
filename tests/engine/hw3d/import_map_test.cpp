// Import maps and atlas records written by the tests: the version and size
// checks with their messages, the data pointer and the flagged table made
// absolute (0 staying null), offsets leaving the data refused, and the atlas
// importer's fix-up and release.
#include "engine/fileadv/binreader.h"
#include "engine/hw3d/import_map.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/texture.h"
#include "engine/zv/stream.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hw3d_import_map_test {

// A record image built word by word. put() grows it with zeros as needed, so words may be written
// in any order and gaps read as 0.
struct Bytes {
    std::vector<std::uint8_t> b;
    void put(std::uint32_t at, std::uint32_t v) {
        if (b.size() < at + 4) b.resize(at + 4, 0);
        std::memcpy(&b[at], &v, 4);
    }
    // The stream reads the vector's memory in place, so the object must outlive it and must not
    // grow while the stream or pointers from it are in use.
    zv::StreamReadMemory stream() const {
        return zv::StreamReadMemory(b.data(), static_cast<std::int32_t>(b.size()), zv::MEMORY_NOT_OWNED);
    }
};

// A map at 0: data offset, version, size, pointer slot, flags[, table].
Bytes map(std::uint32_t dataOffset, std::uint32_t version, std::uint32_t size, std::uint32_t flags,
          std::uint32_t tableOffset = 0) {
    Bytes m;
    m.put(0, dataOffset);
    m.put(4, version);
    m.put(8, size);
    // The pointer slot gets a filler, so a correct data pointer can only have come from the offset
    // at 0.
    m.put(12, 0xCCCCCCCCu);
    m.put(16, flags);
    // Bit 0 of the flags announces the table; without it the header ends after five words.
    if (flags & 1) m.put(20, tableOffset);
    // Fixes the end at 128, the limit the range tests below count against.
    m.b.resize(128, 0);
    return m;
}

class ImportMap : public ::testing::Test {
protected:
    // Lets messages below error level through as well, so an empty capture means that nothing at
    // all was reported.
    void SetUp() override { zv::setLogLevel(zv::LOG_DEBUG, nullptr); }
    testing_support::LogCapture log;
};

// The refused versions differ from 0x10002 in the low and in the high half. The second row also
// has a wrong size but expects one message, so the version check comes first and ends the import.
// A type name adds a second message to a size mismatch.
TEST_F(ImportMap, VersionAndStructureSizeAreChecked) {
    struct Case {
        std::uint32_t version, size;
        const char16_t* typeName;
        std::vector<std::u16string> messages;
    } cases[] = {
        {0x10001, 12, nullptr, {u"Wrong version"}},
        {0x20002, 16, nullptr, {u"Wrong version"}},
        {0x10002, 16, nullptr, {u"Structure size mismatch: Application: 12; ZVB file: 16; objGuid: 0x5EC7A1CB"}},
        {0x10002, 8, u"ui::Atlas",
         {u"Structure size mismatch: Application: 12; ZVB file: 8; objGuid: 0x5EC7A1CB",
          u"Structure size mismatch for datastream: ui::Atlas"}},
    };
    for (const Case& c : cases) {
        Bytes m = map(64, c.version, c.size, 0);
        auto s = m.stream();
        log.records.clear();
        EXPECT_EQ(ddl::_onImportMap(s, 0x5EC7A1CBu, 12, nullptr, c.typeName), nullptr);
        // Fatal, because the loop below indexes the records by the expected count.
        ASSERT_EQ(log.records.size(), c.messages.size());
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(log.records[i].text, c.messages[i]);
            EXPECT_EQ(log.records[i].level, zv::LOG_ERROR);
            EXPECT_EQ(log.records[i].channel, u"DDL");
        }
    }
}

// The count stands at 80 and the entries at 84 and 104. Of an entry's five words the first four
// are offsets that become pointers, 0 becoming null; the fifth is plain data.
TEST_F(ImportMap, DataAndFlaggedTableBecomeAbsolute) {
    Bytes m = map(64, ddl::kImportMapVersion, 12, 1, 80);
    m.put(80, 2);  // two entries of 20 bytes
    const std::uint32_t first[5] = {96, 0, 100, 104, 0xABCD};
    // 128 is exactly the end of the data and is still accepted; 129 is refused in the next test.
    const std::uint32_t second[5] = {0, 108, 0, 128, 7};
    for (int i = 0; i < 5; ++i) m.put(84 + 4 * i, first[i]), m.put(104 + 4 * i, second[i]);
    auto s = m.stream();
    ddl::ImportMapTable table;
    const std::uint8_t* data = ddl::_onImportMap(s, 1, 12, &table);
    EXPECT_EQ(data, m.b.data() + 64);
    // Reading the table leaves the stream just behind the six header words, not behind the
    // entries.
    EXPECT_EQ(s.tell(), 24);
    EXPECT_TRUE(log.records.empty());
    ASSERT_EQ(table.entries.size(), 2u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(table.entries[0].pointers[k], first[k] ? m.b.data() + first[k] : nullptr) << k;
        EXPECT_EQ(table.entries[1].pointers[k], second[k] ? m.b.data() + second[k] : nullptr) << k;
    }
    EXPECT_EQ(table.entries[1].record, m.b.data() + 104);

    // Without the flag no table is read; a data offset of 0 answers null.
    Bytes plain = map(0, ddl::kImportMapVersion, 12, 0);
    auto p = plain.stream();
    // This null comes without a message, unlike the refusals, so null alone does not mean an
    // error.
    EXPECT_EQ(ddl::_onImportMap(p, 1, 12), nullptr);
    EXPECT_EQ(p.tell(), 20);
    EXPECT_TRUE(log.records.empty());
}

TEST_F(ImportMap, OffsetsLeavingTheDataAreRefused) {
    struct Case {
        const char* what;
        Bytes m;
    };
    std::vector<Case> cases;
    // The offset itself lies inside the data, but the 12 bytes of the structure would end at 132.
    cases.push_back({"data past the end", map(120, ddl::kImportMapVersion, 12, 0)});
    // The four bytes of the count would end at 130.
    cases.push_back({"table past the end", map(64, ddl::kImportMapVersion, 12, 1, 126)});
    {
        Bytes m = map(64, ddl::kImportMapVersion, 12, 1, 80);
        m.put(80, 3);  // 60 bytes of entries from 84: past 128
        cases.push_back({"entries past the end", m});
    }
    {
        Bytes m = map(64, ddl::kImportMapVersion, 12, 1, 80);
        // Read as a signed number this is -1.
        m.put(80, 0xFFFFFFFFu);
        cases.push_back({"negative count", m});
    }
    {
        Bytes m = map(64, ddl::kImportMapVersion, 12, 1, 80);
        m.put(80, 1);
        // The third word of the first entry, at 84 + 8, points one byte past the end.
        m.put(92, 129);
        cases.push_back({"entry word past the end", m});
    }
    {
        // Only 8 bytes, not filled up to 128, so the header ends before its size word.
        Bytes m;
        m.put(0, 64);
        m.put(4, ddl::kImportMapVersion);
        cases.push_back({"header cut short", m});
    }
    for (Case& c : cases) {
        auto s = c.m.stream();
        log.records.clear();
        EXPECT_EQ(ddl::_onImportMap(s, 1, 12), nullptr) << c.what;
        // Exactly one message per refusal: checking stops at the first fault.
        EXPECT_EQ(log.records.size(), 1u) << c.what;
    }
}

TEST_F(ImportMap, AtlasRecordsImportWithTheirTextureAndEntries) {
    ASSERT_TRUE(hw3d::Manager::init(64, 64));
    {
        hw3d::ImportAtlas& importer = hw3d::Manager::instance()->atlasImporter();
        // The importer's own version, separate from the map's, which passes as 0x10002 above.
        EXPECT_EQ(importer.version(), 0x10001u);
        EXPECT_EQ(std::u16string(importer.typeName()), u"ui::Atlas");
        // The record: the map at 8 (the first word is where release looks),
        // the atlas at 64 {texture GUID, 3, array at 80}, the array {96, 0, 112}.
        Bytes r;
        r.put(0, 8);
        Bytes m = map(64, ddl::kImportMapVersion, 12, 0);
        r.b.resize(8);
        // Only the five header words are copied, as no table is flagged. Offsets count from the
        // start of the stream and not from the map, so 64 still means byte 64 with the map at 8.
        r.b.insert(r.b.end(), m.b.begin(), m.b.begin() + 20);
        // Reaches the full size before the import; later puts stay inside it, so the vector does
        // not move and the addresses taken from it hold.
        r.b.resize(128, 0);
        r.put(64, 0);  // no texture
        r.put(68, 3);
        r.put(72, 80);
        r.put(80, 96);
        r.put(84, 0);
        r.put(88, 112);
        auto s = r.stream();
        s.seek(8, zv::STREAM_FROM_START);
        ASSERT_TRUE(importer.onImportRecord(s, s));
        // The atlas is found by the address at which the stream stood when the import began.
        const hw3d::Atlas* atlas = importer.atlasAt(r.b.data() + 8);
        ASSERT_NE(atlas, nullptr);
        EXPECT_EQ(atlas->texture, nullptr);
        ASSERT_EQ(atlas->entries.size(), 3u);
        EXPECT_EQ(atlas->entries[0], r.b.data() + 96);
        EXPECT_EQ(atlas->entries[1], nullptr);
        EXPECT_EQ(atlas->entries[2], r.b.data() + 112);

        // The texture reference goes through the resolver.
        {
            hw3d::TextureDx page;
            r.put(64, 0x77);
            hw3d::Atlas resolved;
            // Calls the fix-up directly with a resolver that knows only 0x77, so the texture can
            // be checked without importing one.
            ASSERT_TRUE(hw3d::fixUpAtlas(r.b.data(), static_cast<std::uint32_t>(r.b.size()), r.b.data() + 64,
                                         [&page](std::uint32_t ref) -> hw3d::Texture* { return ref == 0x77 ? &page : nullptr; },
                                         &resolved));
            EXPECT_EQ(resolved.texture, &page);
            EXPECT_EQ(resolved.entries.size(), 3u);
            r.put(64, 0);
        }

        // Release from the record's first word: its offset, then 12 bytes on.
        auto again = r.stream();
        again.seek(8, zv::STREAM_FROM_START);
        importer.onRelease(again);
        EXPECT_EQ(importer.atlasAt(r.b.data() + 8), nullptr);
        EXPECT_EQ(again.tell(), 64 + 12);

        // An array past the data, and a record size other than 12: refused.
        r.put(72, 120);
        auto bad = r.stream();
        bad.seek(8, zv::STREAM_FROM_START);
        EXPECT_FALSE(importer.onImportRecord(bad, bad));
        // Put back so that the next refusal can come only from the size.
        r.put(72, 80);
        // The map starts at 8 and its size word lies 8 bytes into it.
        r.put(8 + 8, 16);
        auto sized = r.stream();
        sized.seek(8, zv::STREAM_FROM_START);
        log.records.clear();
        EXPECT_FALSE(importer.onImportRecord(sized, sized));
        EXPECT_TRUE(log.has(zv::LOG_ERROR, u"DDL", u"Structure size mismatch: Application: 12; ZVB file: 16; objGuid: 0x0"));
    }
    hw3d::Manager::term();
}

}  // namespace hw3d_import_map_test
