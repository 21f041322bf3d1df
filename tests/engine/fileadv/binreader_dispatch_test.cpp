// The database reader hands records to the importer listed under their type
// name: the first listed one when names repeat, slot by slot (import,
// release, version); the importer sees the reader only while it works for
// it; a name nobody imports is refused.
#include "engine/fileadv/binreader.h"
#include "engine/fileadv/import.h"
#include "engine/zv/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fileadv_dispatch_test {

class Recorder : public fileadv::IImport {
public:
    Recorder(const char16_t* name, std::uint32_t version, bool accepts)
        : IImport(name), version_(version), accepts_(accepts) {}
    bool onImportRecord(zv::StreamReadMemory& record, zv::StreamReadMemory& second) override {
        calls.push_back("import at " + std::to_string(record.tell()) + " second " + std::to_string(second.getSize()));
        readers.push_back(importingReader());
        return accepts_;
    }
    void onRelease(zv::StreamReadMemory& record) override {
        calls.push_back("release at " + std::to_string(record.tell()));
        readers.push_back(importingReader());
    }
    std::uint32_t version() const override { return version_; }

    std::vector<std::string> calls;
    std::vector<const fileadv::BinReader*> readers;

private:
    std::uint32_t version_;
    bool accepts_;
};

TEST(BinReaderDispatch, RecordsGoToTheImporterOfTheirType) {
    Recorder first(u"dispatch::A", 0x10002, true);
    Recorder second(u"dispatch::A", 0x30000, true);  // listed later: never reached
    Recorder refusing(u"dispatch::B", 7, false);
    const fileadv::BinReader reader(u"data.bin");

    std::uint8_t bytes[16] = {};
    zv::StreamReadMemory record(bytes, sizeof bytes, zv::MEMORY_NOT_OWNED);
    record.seek(8, zv::STREAM_FROM_START);
    zv::StreamReadMemory image(bytes, 4, zv::MEMORY_NOT_OWNED);

    struct Case {
        const char16_t* type;
        std::uint32_t version;
        bool imported;
    } cases[] = {{u"dispatch::A", 0x10002, true}, {u"dispatch::B", 7, false}, {u"dispatch::C", 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(fileadv::BinReader::importerVersion(c.type), c.version);
        EXPECT_EQ(reader.importRecord(c.type, record, image), c.imported);
    }
    EXPECT_EQ(fileadv::BinReader::findImporter(u"dispatch::A"), &first);
    EXPECT_EQ(fileadv::BinReader::findImporter(nullptr), nullptr);
    reader.releaseRecord(u"dispatch::A", record);
    reader.releaseRecord(u"dispatch::C", record);  // nobody: nothing

    EXPECT_EQ(first.calls, (std::vector<std::string>{"import at 8 second 4", "release at 8"}));
    EXPECT_EQ(first.readers, (std::vector<const fileadv::BinReader*>{&reader, &reader}));
    EXPECT_TRUE(second.calls.empty());
    EXPECT_EQ(refusing.calls, (std::vector<std::string>{"import at 8 second 4"}));
    // Outside the calls no reader is named.
    EXPECT_EQ(first.importingReader(), nullptr);
    EXPECT_EQ(refusing.importingReader(), nullptr);
}

}  // namespace fileadv_dispatch_test
