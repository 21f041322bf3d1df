/*
 * Feeds hand-built byte sequences and small temporary files to the encoding detection, the line
 * reader, the chunk writer and reader, the GUID formatter and the importer list, and checks the
 * exact results. The text tests climb from signature detection through whole-file loading to line
 * and string parsing. The chunk tests write a nested file, check its raw bytes and then walk it
 * again, before trying false sizes and excessive depth. Scope objects hold the shared state: the
 * file manager, a temporary directory and the log level exist for one test and are undone in
 * reverse order of declaration.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fileadv/chunk.h"
#include "engine/fileadv/import.h"
#include "engine/fileadv/text.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"

namespace {

using bytes_t = std::vector<std::uint8_t>;

// Collects the messages of every record while it lives.
class LogCapture : public zv::ILogTracer {
public:
    // The destructor sets LOG_REPORT instead of restoring a remembered level, so a capture that
    // ends early also ends debug logging for another one still alive.
    LogCapture() { zv::setLogLevel(zv::LOG_DEBUG, nullptr); }
    ~LogCapture() override { zv::setLogLevel(zv::LOG_REPORT, nullptr); }
    void write(const zv::LogRecord& r) override { texts.emplace_back(r.text); }
    // Matches a substring, so a test quotes only the part of a message it relies on and not the
    // surrounding file name or line number.
    bool saw(const char16_t* text) const {
        for (const auto& t : texts)
            if (t.find(text) != std::u16string::npos) return true;
        return false;
    }
    std::vector<std::u16string> texts;
};

// Whole-file streams load through the file manager.
struct FileManagerScope {
    FileManagerScope() { EXPECT_TRUE(zv::FileManager::_init()); }
    ~FileManagerScope() { zv::FileManager::_shutdown(); }
};

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string and path_ can be set only after the call.
        std::string t = (std::filesystem::path(testing::TempDir()) / "ulm_fileadv_XXXXXX").string();
        EXPECT_NE(::mkdtemp(t.data()), nullptr);
        path_ = t;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Without content nothing is created and only the path is built, which serves both for a file
    // that must be absent and for one the code under test will write.
    std::u16string file(const std::string& name, const bytes_t* content = nullptr) const {
        const std::string p = (path_ / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the bytes are in the file before the caller opens it.
        if (content) std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(content->data()),
                                                             static_cast<std::streamsize>(content->size()));
        // Each byte becomes one UTF-16 unit, which is right for ASCII paths only.
        return std::u16string(p.begin(), p.end());
    }
    bytes_t read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        const std::string str = s.str();
        return bytes_t(str.begin(), str.end());
    }

private:
    std::filesystem::path path_;
};

TEST(TextEncoding, SignaturesAndPositions) {
    struct Case {
        bytes_t bytes;
        std::int32_t kind;
        std::int32_t position;
    };
    // The position is where the text starts, so an incomplete signature such as EF BB 'a' must
    // leave the stream at 0. FF FE begins two signatures: followed by 00 00 it means UTF-32 with 4
    // bytes consumed, otherwise UTF-16 with 2. An odd byte after it does not change the kind, but
    // nothing after it has a kind of its own.
    const Case cases[] = {
        {{'a', 'b', 'c'}, fileadv::TEXT_ANSI, 0},
        {{}, fileadv::TEXT_ANSI, 0},
        {{0xFF, 0xFE, 'a', 0}, fileadv::TEXT_UTF16_LE, 2},
        {{0xFE, 0xFF, 0, 'a'}, fileadv::TEXT_UTF16_BE, 2},
        {{0xEF, 0xBB, 0xBF, 'a'}, fileadv::TEXT_UTF8, 3},
        {{0xEF, 0xBB, 'a'}, fileadv::TEXT_ANSI, 0},
        {{0xFF, 0xFE, 0, 0, 'a', 0, 0, 0}, fileadv::TEXT_UTF32_LE, 4},
        {{0xFE, 0xFF, 0, 0}, fileadv::TEXT_UTF32_SWAPPED, 4},
        {{0xFF, 0xFE}, fileadv::TEXT_UTF16_NOTHING_AFTER, 2},
        {{0xFF, 0xFE, 'x'}, fileadv::TEXT_UTF16_LE, 2},
    };
    for (const Case& c : cases) {
        // data() of an empty vector may be null, so the empty case passes a real pointer with
        // length 0.
        zv::StreamReadMemory s(c.bytes.empty() ? "" : reinterpret_cast<const char*>(c.bytes.data()),
                               static_cast<std::int32_t>(c.bytes.size()), zv::MEMORY_NOT_OWNED);
        EXPECT_EQ(fileadv::detectTextEncoding(s), c.kind) << c.bytes.size();
        EXPECT_EQ(s.tell(), c.position) << c.kind;
    }
}

TEST(TextEncoding, LoadTextFileReturnsOnlyUtf16) {
    FileManagerScope files;
    TempDir dir;
    const bytes_t le = {0xFF, 0xFE, 'h', 0, 'i', 0};
    // The last pair, 04 16, is U+0416 with its high byte first; an unswapped load would give
    // U+1604 instead.
    const bytes_t be = {0xFE, 0xFF, 0, 'h', 0x04, 0x16};
    const bytes_t utf8 = {0xEF, 0xBB, 0xBF, 'h', 'i'};
    char16_t* t = fileadv::loadTextFile(dir.file("le.txt", &le).c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t), u"hi");
    // The returned text is the caller's and goes back through zv::free, before t is used for the
    // next file.
    zv::free(t);
    t = fileadv::loadTextFile(dir.file("be.txt", &be).c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t), u"h\x0416");
    zv::free(t);
    // A UTF-8 signature gives null just as a missing file does, so a caller cannot tell the two
    // apart by the result.
    EXPECT_EQ(fileadv::loadTextFile(dir.file("u8.txt", &utf8).c_str()), nullptr);
    EXPECT_EQ(fileadv::loadTextFile(dir.file("absent.txt").c_str()), nullptr);
}

TEST(TextReader, LinesCommentsAndQuotedStrings) {
    // Line ends are mixed on purpose, and the blank line and both comment lines must be passed
    // over by nextLine while still being counted.
    const std::string text = "// header comment\r\n\r\n  key \"value one\"\r\n   // indented comment\n"
                             "x 'single'\nbad value\nopen \"never closed\nlong \"0123456789\"\n";
    zv::StreamReadMemory s(text.data(), static_cast<std::int32_t>(text.size()), zv::MEMORY_NOT_OWNED);
    LogCapture log;
    fileadv::TextReader r(&s, u"t.txt", false, u"//");
    char16_t buf[8];

    ASSERT_TRUE(r.nextLine());
    EXPECT_EQ(r.getLineNumber(), 3u);
    EXPECT_EQ(r.readChar(), u' ');
    r.skipSpaces();
    EXPECT_EQ(r.readChar(), u'k');
    while (r.peekChar() != u' ') r.readChar();
    char16_t wide[32];
    // The last argument lists opening and closing quotes in pairs, here "" and ''. The space
    // before the quote is still unread at this point, and the call has to step over it.
    ASSERT_TRUE(r.readQuotedString(wide, 32, u"\"\"''"));
    EXPECT_EQ(std::u16string(wide), u"value one");

    ASSERT_TRUE(r.nextLine());
    r.readChar();
    ASSERT_TRUE(r.readQuotedString(buf, 8, u"\"\"''"));
    EXPECT_EQ(std::u16string(buf), u"single");

    ASSERT_TRUE(r.nextLine());
    r.readChar(), r.readChar(), r.readChar();
    EXPECT_FALSE(r.readQuotedString(buf, 8, u"\"\""));
    EXPECT_TRUE(log.saw(u"String expected"));

    ASSERT_TRUE(r.nextLine());
    for (int i = 0; i < 4; ++i) r.readChar();
    // The 32-unit buffer has ample room, so the failure can come only from the missing quote. The
    // next line must still be readable afterwards.
    EXPECT_FALSE(r.readQuotedString(wide, 32, u"\"\""));
    EXPECT_TRUE(log.saw(u"Unexpected end of line - unclosed String"));

    ASSERT_TRUE(r.nextLine());
    for (int i = 0; i < 4; ++i) r.readChar();
    // Ten characters cannot fit in 8 units, while the six of "single" did fit together with their
    // terminator.
    EXPECT_FALSE(r.readQuotedString(buf, 8, u"\"\""));
    EXPECT_TRUE(log.saw(u"String is too long"));
    EXPECT_FALSE(r.nextLine());
}

TEST(TextReader, Utf16BigEndianText) {
    const bytes_t text = {0xFE, 0xFF, 0, 'a', 0, '\n', 0x04, 0x16, 0, '\n'};
    zv::StreamReadMemory s(text.data(), static_cast<std::int32_t>(text.size()), zv::MEMORY_NOT_OWNED);
    fileadv::TextReader r(&s, u"be.txt", false);
    // The encoding is known before the first nextLine, so the constructor has already examined the
    // signature.
    EXPECT_EQ(r.encoding(), fileadv::TEXT_UTF16_BE);
    ASSERT_TRUE(r.nextLine());
    EXPECT_EQ(std::u16string(r.line()), u"a");
    ASSERT_TRUE(r.nextLine());
    EXPECT_EQ(std::u16string(r.line()), u"\x0416");
    EXPECT_FALSE(r.nextLine());
}

TEST(Chunks, WriteNestedAlignedThenReadBack) {
    // Declared first and so destroyed last: the reader and the directory are gone before the file
    // manager shuts down.
    FileManagerScope files;
    TempDir dir;
    const std::u16string path = dir.file("c.bin");
    {
        // The writer takes over the stream through its last argument, true, so nothing here
        // deletes it. The enclosing block ends the writer's life before the file is read back.
        auto* out = new zv::StreamWriteWin(path.c_str(), 0, zv::OPEN_FLAG_CREATE_ALWAYS);
        ASSERT_TRUE(out->isOpen());
        fileadv::ChunkWriter w(out, path.c_str(), true);
        ASSERT_TRUE(w.begin(0x41414141, 16));  // "AAAA", data aligned to 16
        ASSERT_TRUE(w.begin(0x42424242));
        ASSERT_TRUE(w.write("xyz", 1, 3));
        ASSERT_TRUE(w.end(4));  // padded to 4
        ASSERT_TRUE(w.end());
        ASSERT_TRUE(w.begin(0x43434343));
        ASSERT_TRUE(w.end());
        ASSERT_TRUE(w.begin(0x44444444));
        ASSERT_TRUE(w.write("!", 1, 1));
        ASSERT_TRUE(w.end());
        EXPECT_FALSE(w.end());  // nothing open
    }
    const bytes_t b = dir.read("c.bin");
    // AAAA's data: 8 bytes of padding, BBBB's header and "xyz" + 1 pad: 20 bytes.
    const bytes_t head = {'A', 'A', 'A', 'A', 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          'B', 'B', 'B', 'B', 4, 0, 0, 0, 'x', 'y', 'z', 0};
    ASSERT_GE(b.size(), head.size());
    EXPECT_EQ(bytes_t(b.begin(), b.begin() + 28), head);
    // CCCC is a bare 8-byte header, and DDDD is a header with one byte: end without an argument
    // adds no padding.
    EXPECT_EQ(b.size(), 28u + 8u + 9u);  // then CCCC (empty) and DDDD ("!")

    // Three top-level chunks; the inner loop stops at its chunk's end.
    fileadv::ChunkReader r(path.c_str());
    std::vector<std::uint32_t> tags;
    std::uint32_t tag = 0;
    LogCapture log;
    // tag goes in holding the previous chunk's code. The first call passes 0 and the alignment of
    // 16 that AAAA was written with; later calls meet a code other than the one passed in, which
    // is logged as wrong but does not stop the walk.
    while (r.begin(tag, tag == 0 ? 16 : 0)) {
        tags.push_back(tag);
        if (tag == 0x41414141) {
            std::uint32_t inner = 0;
            int count = 0;
            while (r.begin(inner)) {
                ++count;
                char got[3];
                std::uint32_t n = 0;
                EXPECT_TRUE(r.read(got, 1, 3, &n));
                EXPECT_EQ(std::string(got, 3), "xyz");
                r.end(0);  // one pad byte left unread: warned, skipped
            }
            EXPECT_EQ(count, 1);
        }
        r.end(1);
    }
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{0x41414141, 0x43434343, 0x44444444}));
    EXPECT_TRUE(log.saw(u"Wrong chunk code"));
}

TEST(Chunks, HostileSizesAndDepth) {
    // A chunk that claims more than the file holds is refused.
    const bytes_t lying = {'A', 'A', 'A', 'A', 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    auto* s = new zv::StreamReadMemory(lying.data(), static_cast<std::int32_t>(lying.size()), zv::MEMORY_NOT_OWNED);
    fileadv::ChunkReader r(s, u"lying", true);
    std::uint32_t tag = 0;
    EXPECT_FALSE(r.begin(tag));
    // A refused begin leaves the position at the start of the header.
    EXPECT_EQ(r.tell(), 0);

    // 1001 nested empty-bodied headers: at most 1000 open at once.
    bytes_t nested;
    const int levels = 1001;
    for (int i = 0; i < levels; ++i) {
        // Each header's size covers all the headers inside it: the outermost holds 1000 * 8 = 8000
        // bytes, the innermost 0. No size exceeds 16 bits, so the upper two size bytes can stay 0.
        const std::uint32_t size = static_cast<std::uint32_t>((levels - 1 - i) * 8);
        const std::uint8_t h[8] = {'N', 'N', 'N', 'N', static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), 0, 0};
        nested.insert(nested.end(), h, h + 8);
    }
    zv::StreamReadMemory ns(nested.data(), static_cast<std::int32_t>(nested.size()), zv::MEMORY_NOT_OWNED);
    fileadv::ChunkReader nr(&ns, u"nested", false);
    int opened = 0;
    while (nr.begin(tag)) ++opened;
    EXPECT_EQ(opened, 1000);
    // One end for each successful begin must bring the depth to 0, which shows that the refused
    // 1001st begin left nothing open.
    for (int i = 0; i < opened; ++i) nr.end(1);
    EXPECT_EQ(nr.depth(), 0u);
}

TEST(Guid, TextForm) {
    // The first three fields are stored low byte first, so 78 56 34 12 prints as 12345678, while
    // the last eight bytes print in stored order. The text is 36 characters and a terminator.
    const std::uint8_t g[16] = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0xCD, 0xAB,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    char16_t out[37];
    fileadv::guidToText(g, out);
    EXPECT_EQ(std::u16string(out), u"12345678-1234-abcd-0123-456789abcdef");
}

class TestImporter : public fileadv::IImport {
public:
    using IImport::IImport;
    bool onImport(const void*, unsigned) override { return false; }
};

TEST(Importers, DuplicateNamesAreLoggedAndBothStay) {
    LogCapture log;
    // Counted relative to what is already registered, since the list is shared by the whole
    // program. The capture stands above the importers because constructing the second one is what
    // logs the message.
    const auto before = fileadv::IImport::list().count();
    TestImporter a(u"mesh"), b(u"mesh");
    EXPECT_EQ(fileadv::IImport::list().count(), before + 2);
    EXPECT_TRUE(log.saw(u"Importer \"mesh\" already exist"));
}

}  // namespace
