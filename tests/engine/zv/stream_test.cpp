/*
 * Checks the engine's streams by comparing bytes, text, counts, positions and results with
 * expected values. The memory tests wrap a byte string in a stream and read it back as raw
 * elements or as UTF-16, 32-bit, UTF-8 or code-page text. The file tests point the application's
 * folders at a temporary folder, start the file manager, write through a stream, close it and then
 * look at the file itself. The installed code page is shared state that outlives a call, so tests
 * that depend on one set it through a scope object that puts the old one back.
 */
#include "engine/zv/drive.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/memory.h"
#include "engine/zv/stream.h"
#include "engine/zv/text.h"
#include "engine/servlib/maths/random.h"

#include "log_capture.h"
#include "temp_folder.h"
#include "test_app.h"

#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

using namespace zv;
using zvtest::TempFolder;

namespace {

// A memory stream over a copy of the bytes.
struct Memory {
    explicit Memory(const std::string& bytes) : copy(bytes), stream(copy.data(), static_cast<std::int32_t>(copy.size()), MEMORY_NOT_OWNED) {}
    // Must stay declared before stream: members are built in order of declaration, and stream is
    // given a pointer into this string without owning it.
    std::string copy;
    StreamReadMemory stream;
};

// Puts the low byte of each unit first whatever the host's byte order, so U+0410 becomes 10 04 and
// a newline becomes 0A 00.
std::string utf16le(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// The Windows-1251 table of the bytes 0x80..0xFF, as the game installs it.
const char16_t* cp1251() {
    // Static because setCodePage is handed the bare pointer, which has to stay valid while the
    // table is installed. The first call fills it and later calls reuse it.
    static char16_t table[128];
    static bool made = false;
    if (!made) {
        for (int i = 0; i < 128; ++i) {
            // Entry i belongs to byte 0x80 + i, so byte 0xC0 is entry 64.
            const char b = static_cast<char>(0x80 + i);
            char16_t w = 0;
            platform::MultiByteToWideChar(platform::CP_1251, 0, &b, 1, &w, 1);
            table[i] = w;
        }
        made = true;
    }
    return table;
}

// Installs a table for the length of a block and puts back the pointer that was there before, so
// scopes can nest and a failed ASSERT that leaves the test early still restores it. The table is
// not copied here and must outlive the scope.
class CodePageScope {
public:
    explicit CodePageScope(const char16_t* table) : before_(getCodePage()) { setCodePage(table); }
    ~CodePageScope() { setCodePage(before_); }

private:
    const char16_t* before_;
};

}  // namespace

// An offset from the end is subtracted: 4 from the end of ten bytes is 6, while -3 would be 13 and
// is held at 10. Aligning moves up to the next multiple, so 5 aligned to 4 gives 8, 8 stays at 8,
// and an alignment of 0 changes nothing. An unknown origin, here 9, leaves the position alone.
TEST(MemoryStream, SeekFromEachOriginIsClamped) {
    Memory m("0123456789");
    StreamReadMemory& s = m.stream;
    struct Case {
        std::int32_t from, offset, origin, expect;
    } cases[] = {
        {0, 4, STREAM_FROM_END, 6},   {5, 4, STREAM_ALIGN, 8},      {8, 4, STREAM_ALIGN, 8},
        {5, 0, STREAM_ALIGN, 5},      {5, 3, STREAM_FROM_START, 3}, {5, 20, STREAM_FROM_START, 10},
        {5, -20, STREAM_FROM_CURRENT, 0}, {5, 2, STREAM_FROM_CURRENT, 7}, {5, -3, STREAM_FROM_END, 10},
        {5, 1, 9, 5},
    };
    for (const Case& c : cases) {
        // Each case sets its own starting point, so no case depends on where the one before it
        // stopped.
        s.seek(c.from, STREAM_FROM_START);
        EXPECT_EQ(s.seek(c.offset, c.origin), c.expect) << c.offset << " " << c.origin;
        EXPECT_EQ(s.tell(), c.expect);
    }
}

TEST(MemoryStream, ReadsWhatIsLeftAndSwapsElements) {
    Memory m("0123456789");
    StreamReadMemory& s = m.stream;
    s.seek(7, STREAM_FROM_START);
    char buf[8] = {};
    std::uint32_t n = 0;
    // From position 7 only three of the eight bytes are left: they are delivered and counted, but
    // the result is false because the request was not met in full.
    EXPECT_FALSE(s.read(buf, 1, 8, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_TRUE(s.isEOF());
    // A zero element size and a null buffer are refused outright. The count of 0xFFFFFFFF tells
    // such a refusal from a short read, which reports what it got.
    EXPECT_FALSE(s.read(buf, 0, 8, &n));
    EXPECT_EQ(n, 0xFFFFFFFFu);
    EXPECT_FALSE(s.read(nullptr, 1, 1, &n));
    EXPECT_EQ(n, 0xFFFFFFFFu);

    Memory swapped("\x01\x02\x03\x04\x05\x06\x07\x08");
    swapped.stream.setByteSwap(true);
    std::uint32_t words[2];
    ASSERT_TRUE(swapped.stream.read(words, 4, 2, &n));
    // The bytes 01 02 03 04 would load as 0x04030201 on a little-endian machine; swapping each
    // four-byte element gives 0x01020304.
    EXPECT_EQ(words[0], 0x01020304u);
    EXPECT_EQ(words[1], 0x05060708u);

    zvtest::TestApp app;
    zvtest::CaptureTracer log;
    setLogLevel(LOG_DEBUG, nullptr);
    swapped.stream.seek(0, STREAM_FROM_START);
    unsigned char three[6];
    // Three-byte elements have no swap, so with the flag still set the bytes arrive in stream
    // order, the read succeeds and one message is logged for the whole call, not one per element.
    ASSERT_TRUE(swapped.stream.read(three, 3, 2, &n));
    EXPECT_EQ(three[0], 1);
    EXPECT_EQ(three[5], 6);
    EXPECT_EQ(log.count(u"readBuffer: can't swab data with unknown size"), 1);
}

TEST(MemoryStream, TextReadsFollowOneRule) {
    {
        Memory m(utf16le(u"abcdef"));
        // Room for three units and the closing zero. Three units are six bytes, so the position of
        // 6 shows that "d" was left for the next read.
        char16_t buf[4];
        EXPECT_TRUE(m.stream.readString16(buf, 4, u'\n'));
        EXPECT_EQ(std::u16string(buf), u"abc");
        EXPECT_EQ(m.stream.tell(), 6);
    }
    {
        Memory m(utf16le(u"ab\ncd"));
        char16_t buf[16];
        EXPECT_TRUE(m.stream.readString16(buf, 16, u'\n'));
        EXPECT_EQ(std::u16string(buf), u"ab\n");
        EXPECT_EQ(m.stream.tell(), 6);  // right after the terminator
        EXPECT_TRUE(m.stream.readString16(buf, 16, u'\n'));
        EXPECT_EQ(std::u16string(buf), u"cd");  // ended after storing: true
        // With nothing left to store the result is false, yet the buffer is still terminated, so a
        // caller sees an empty string and not the previous line.
        EXPECT_FALSE(m.stream.readString16(buf, 16, u'\n'));
        EXPECT_EQ(buf[0], 0);
        EXPECT_FALSE(m.stream.readString16(nullptr, 16, u'\n'));
    }
    {
        // The same units with each byte order and width.
        Memory swapped(std::string("\0a\0b\0\n", 6));
        // The lengths given with these literals are needed because the bytes contain zeros, at
        // which a string built from the bare literal would end.
        char16_t buf[8];
        EXPECT_TRUE(swapped.stream.readString16Swapped(buf, 8, u'\n'));
        EXPECT_EQ(std::u16string(buf), u"ab\n");
        Memory wide(std::string("a\0\0\0\x10\x04\x01\0;\0\0\0", 12));
        EXPECT_TRUE(wide.stream.readString32(buf, 8, u';'));
        // The second 32-bit value is 0x00010410. Only its low 16 bits are kept, which gives
        // U+0410.
        EXPECT_EQ(std::u16string(buf), u"a\u0410;");
        Memory wideSwapped(std::string("\0\0\0a\0\x01\x04\x10", 8));
        EXPECT_TRUE(wideSwapped.stream.readString32Swapped(buf, 8, u';'));
        EXPECT_EQ(std::u16string(buf), u"a\u0410");
    }
    {
        Memory m("\xD0\x9F\xD1\x80\xD0\xB8\n\xD0\xB2");  // "При\nв" in UTF-8
        char16_t buf[16];
        EXPECT_TRUE(m.stream.readStringUtf8(buf, 16, u'\n'));
        EXPECT_EQ(std::u16string(buf), u"\u041f\u0440\u0438\n");
        // Positions count bytes, not units: three two-byte letters and the newline are 7 bytes but
        // only 4 units.
        EXPECT_EQ(m.stream.tell(), 7);
    }
    {
        Memory m("A\xC0\n");
        char16_t buf[8];
        {
            CodePageScope none(nullptr);
            EXPECT_TRUE(m.stream.readString8(buf, 8, u'\n'));
            // Without a table the byte 0xC0 still yields a unit, U+A125, and the read carries on
            // to the newline. The same bytes are read again below with a table installed.
            EXPECT_EQ(std::u16string(buf), u"A\uA125\n");
        }
        CodePageScope cyrillic(cp1251());
        m.stream.seek(0, STREAM_FROM_START);
        EXPECT_TRUE(m.stream.readString8(buf, 8, u'\n'));
        EXPECT_EQ(std::u16string(buf), u"A\u0410\n");
    }
    {
        // A memory line stops at a zero unit too, and honours the swap flag.
        Memory m(std::string("\0x\0\0\0y", 6));
        m.stream.setByteSwap(true);
        char16_t buf[8];
        EXPECT_TRUE(m.stream.readLineW(buf, 8, u'\n'));
        EXPECT_EQ(std::u16string(buf), u"x");
        // The zero unit is consumed as well: two units of two bytes put the position at 4, with
        // "y" still unread.
        EXPECT_EQ(m.stream.tell(), 4);
    }
}

// Code-page lines: plain ASCII, bytes of the table's half, a table that maps
// a high byte to the terminator, a terminator only the table gives, a line
// longer than one read-ahead, the length limit and a zero terminator; each
// leaves the stream right after what it took.
TEST(MemoryStream, CodePageLinesStopWhereTheirTextDoes) {
    static char16_t newlineAt85[128];
    // Works on a copy, since cp1251() hands out one shared table. Entry 0x05 belongs to byte 0x85,
    // which now reads as a newline.
    std::copy(cp1251(), cp1251() + 128, newlineAt85);
    newlineAt85[0x05] = u'\n';
    struct Case {
        std::string bytes;
        const char16_t* table;
        char16_t terminator;
        // Capacity in units including the closing zero, so a max of 5 yields at most four
        // characters.
        std::uint32_t max;
        std::u16string text;
        std::int32_t tell;
        bool result;
    };
    const std::string longLine = std::string(700, 'x') + "\nz";
    // Where a literal is split, as in "ab\x85" "cd\n", the split ends the hex escape; joined, the
    // letters c and d would be taken as more hex digits.
    const Case cases[] = {
        {"abc\ndef", cp1251(), u'\n', 16, u"abc\n", 4, true},
        {longLine, cp1251(), u'\n', 1024, std::u16string(700, u'x') + u"\n", 701, true},
        {"ab\xC0\xC1\ncd", cp1251(), u'\n', 16, u"ab\u0410\u0411\n", 5, true},
        {"ab\x85" "cd\n", newlineAt85, u'\n', 16, u"ab\n", 3, true},
        {"ab\xC0" "cd", cp1251(), u'\u0410', 16, u"ab\u0410", 3, true},
        {"abcdefgh\n", cp1251(), u'\n', 5, u"abcd", 4, true},
        {"abc", cp1251(), u'\n', 16, u"abc", 3, true},
        {std::string("ab\0cd\n", 6), cp1251(), u'\0', 16, std::u16string(u"ab\0", 3), 3, true},
        {"", cp1251(), u'\n', 16, u"", 0, false},
    };
    for (const Case& c : cases) {
        CodePageScope scope(c.table);
        Memory m(c.bytes);
        // Filled with '#' so that the zero checked after the text must have been written by the
        // read.
        std::vector<char16_t> buf(c.max, u'#');
        EXPECT_EQ(m.stream.readString8(buf.data(), c.max, c.terminator), c.result) << c.bytes;
        // Compares by length and not up to the first zero, because the case with a zero terminator
        // stores that zero as part of its text.
        EXPECT_EQ(std::u16string(buf.data(), c.text.size()), c.text) << c.bytes;
        EXPECT_EQ(buf[c.text.size()], u'\0') << c.bytes;
        EXPECT_EQ(m.stream.tell(), c.tell) << c.bytes;
    }
}

TEST(MemoryStream, OwnsWhatItIsGiven) {
    // Each ownership is released by its partner (ASan reports a mismatch).
    void* a = zv::alloc(16);
    void* b = allocAligned(16, 16);
    void* c = virtualAlloc(16);
    { StreamReadMemory s1(a, 16, MEMORY_ALLOC); }
    { StreamReadMemory s2(b, 16, MEMORY_ALIGNED); }
    { StreamReadMemory s3(c, 16, MEMORY_VIRTUAL); }
    // A stream over a null pointer counts as not open, which is how a caller recognises that there
    // is nothing to read.
    StreamReadMemory empty(nullptr, 0, MEMORY_NOT_OWNED);
    EXPECT_FALSE(empty.isOpen());
}

// Points all three application folders at one temporary folder before the file manager starts, so
// "exe:\\" names land there. If SetUp fails, the test body is skipped. Streams held in a test body
// are destroyed before TearDown shuts the manager down.
class FileStreams : public ::testing::Test {
protected:
    void SetUp() override {
        app.exeFolder.assign(dir.wide().c_str());
        app.documentsFolder.assign(dir.wide().c_str());
        app.localAppDataFolder.assign(dir.wide().c_str());
        ASSERT_TRUE(FileManager::_init());
    }
    void TearDown() override { FileManager::_shutdown(); }

    TempFolder dir;
    zvtest::TestApp app;
};

TEST_F(FileStreams, WriteThenReadBack) {
    std::unique_ptr<StreamWrite> w =
        FileManager::openFileWrite(u"exe:\\Out.bin", SHARE_READING, OPEN_FLAG_CREATE_ALWAYS);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->write("head", 1, 4));
    // Writes up to and including the terminator and drops "rest". Text without the terminator is
    // refused and leaves no bytes behind, as the comparison of the whole file shows.
    EXPECT_TRUE(w->writeLineW(u"line\nrest", u'\n'));
    EXPECT_FALSE(w->writeLineW(u"no terminator", u'\n'));
    EXPECT_FALSE(w->writeLineW(nullptr, u'\n'));
    {
        CodePageScope cyrillic(cp1251());
        // U+4E2D has no byte in Windows-1251 and is written as 0xFF, so three units still make
        // three bytes.
        EXPECT_TRUE(w->writeString8(u"\u0410b\u4e2d", 3));
    }
    EXPECT_TRUE(w->writeString16(u"xy", 2));
    // So far 4 + 10 + 3 + 4 = 21 bytes are written; aligning to 8 moves to 24, and the three bytes
    // skipped read back as zeros. The stream also remembers the largest alignment asked for.
    EXPECT_EQ(w->seek(8, STREAM_ALIGN), 24);
    EXPECT_EQ(w->getLargestAlignment(), 8u);
    EXPECT_TRUE(w->writePadding(3000));
    EXPECT_EQ(w->tell(), 3024);
    EXPECT_EQ(w->getSize(), 3024);
    EXPECT_TRUE(w->flush());
    // Closes the file before its bytes are read back through another route.
    w.reset();

    std::string expect = "head" + utf16le(u"line\n") + "\xC0" "b\xFF" + utf16le(u"xy");
    expect.resize(3024, '\0');
    EXPECT_EQ(dir.read("Out.bin"), expect);

    // The name differs in case from the one written, and the file must still be found.
    std::unique_ptr<StreamRead> r = FileManager::openFileRead(u"exe:\\out.BIN", SHARE_READING, OPEN_FLAG_EXISTING);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getSize(), 3024);
    char head[4];
    std::uint32_t n = 0;
    ASSERT_TRUE(r->read(head, 2, 2, &n));
    // The count is in bytes: two elements of two bytes give 4.
    EXPECT_EQ(n, 4u);
    char16_t line[32];
    EXPECT_TRUE(r->readLineW(line, 32, u'\n'));
    EXPECT_EQ(std::u16string(line), u"line\n");
    EXPECT_EQ(r->tell(), 14);  // the text read stepped back over what it read ahead
    // A file stream adds the offset from the end, so -4 gives 3024 - 4 = 3020, whereas the memory
    // stream above subtracts it.
    EXPECT_EQ(r->seek(-4, STREAM_FROM_END), 3020);
    EXPECT_EQ(r->seek(2, STREAM_FROM_CURRENT), 3022);
    EXPECT_EQ(r->seek(5, STREAM_FROM_START), 5);
    EXPECT_EQ(r->seek(16, STREAM_ALIGN), 16);
    EXPECT_EQ(r->seek(1, 7), 16);
    r->seek(0, STREAM_FROM_END);
    EXPECT_TRUE(r->isEOF());
    EXPECT_FALSE(r->read(head, 1, 1, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(r->read(head, 1, 0, &n));
}

TEST_F(FileStreams, AppendAndOpenFailures) {
    dir.write("log.txt", "one");
    auto w = FileManager::openFileWrite(u"exe:\\log.txt", SHARE_READING, OPEN_FLAG_APPEND);
    ASSERT_TRUE(w);
    // Appending opens at the end of the existing three bytes, so no seek is needed before writing.
    EXPECT_EQ(w->tell(), 3);
    EXPECT_TRUE(w->write("two", 1, 3));
    w.reset();
    EXPECT_EQ(dir.read("log.txt"), "onetwo");
    EXPECT_FALSE(FileManager::openFileRead(u"exe:\\missing.txt", SHARE_READING, OPEN_FLAG_EXISTING));
    // OPEN_FLAG_CREATE_NEW refuses a name that already exists; a failed open shows as an empty
    // pointer.
    EXPECT_FALSE(FileManager::openFileWrite(u"exe:\\log.txt", 0, OPEN_FLAG_CREATE_NEW));

    // A memory stream over a whole file, and over one that is not there.
    StreamReadMemory whole((dir.wide() + u"\\LOG.txt").c_str());
    ASSERT_TRUE(whole.isOpen());
    EXPECT_EQ(whole.getSize(), 6);
    EXPECT_EQ(std::memcmp(whole.data(), "onetwo", 6), 0);
    StreamReadMemory none((dir.wide() + u"\\none.txt").c_str());
    EXPECT_FALSE(none.isOpen());
}

TEST_F(FileStreams, SixtyFourBitStreams) {
    Drive* drive = nullptr;
    FilePath path(dir.wide("big.bin").c_str());
    drive = FileManager::getDrive(path);
    ASSERT_NE(drive, nullptr);
    // Static so that the observer, a lambda without captures, can reach it. It is cleared first
    // because its contents would survive into a repeated run of this test.
    static std::vector<std::uint32_t> pieces;
    pieces.clear();
    platform::setFileIoObserver([](bool write, platform::DWORD bytes, platform::DWORD) {
        if (write) pieces.push_back(bytes);
    });
    {
        auto w = drive->openWrite64(path.c_str(), SHARE_READING, OPEN_FLAG_CREATE_ALWAYS);
        ASSERT_TRUE(w);
        std::vector<unsigned char> data(70000);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
        // Whole 3-byte elements in pieces of at most 32,768 bytes.
        ASSERT_TRUE(w->write64(data.data(), 3, 20000));
        // Elements of size zero count as success and write nothing: the size stays at 60000 and no
        // extra piece is recorded.
        EXPECT_TRUE(w->write64(data.data(), 0, 5));
        EXPECT_EQ(w->getSize64(), 60000);
        ASSERT_TRUE(w->setSize64(100));
        EXPECT_EQ(w->tell64(), 60000);  // the position stays
        EXPECT_EQ(w->getSize64(), 100);
    }
    platform::setFileIoObserver(nullptr);
    // 32,768 bytes hold 10,922 whole elements of three bytes, which is 32,766 bytes. The remaining
    // 9,078 elements make the second piece of 27,234 bytes.
    EXPECT_EQ(pieces, (std::vector<std::uint32_t>{32766, 27234}));

    auto r = drive->openRead64(path.c_str(), SHARE_READING, OPEN_FLAG_EXISTING);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getSize(), 100);
    unsigned char buf[200];
    std::uint64_t n = 0;
    EXPECT_FALSE(r->read64(buf, 1, 200, &n));
    EXPECT_EQ(n, 100u);
    // Matches the pattern written above: 99 * 7 = 693, which is 181 in one byte.
    EXPECT_EQ(buf[99], static_cast<unsigned char>(99 * 7));
    EXPECT_TRUE(r->isEOF());
    EXPECT_EQ(r->seek64(-10, STREAM_FROM_END), 90);

    auto rw = drive->openReadWrite64(path.c_str(), SHARE_BOTH, OPEN_FLAG_EXISTING);
    ASSERT_TRUE(rw);
    EXPECT_EQ(rw->getSize64(), 100);
    EXPECT_TRUE(rw->setSize64(10));
    EXPECT_EQ(rw->getSize64(), 10);
    EXPECT_FALSE(rw->read64(buf, 1, 1, &n, 0));  // this stream moves no data
}

// A redirect keeps no position of its own and passes calls to the stream it was given, which must
// outlive it. Without a target it is not open, and reads and writes return false.
TEST(RedirectStreams, ForwardToTheirTarget) {
    Memory m(utf16le(u"ab;cd"));
    StreamReadRedirect none;
    EXPECT_FALSE(none.isOpen());
    char16_t buf[8];
    EXPECT_FALSE(none.readString16(buf, 8, u';'));
    StreamReadRedirect r(&m.stream);
    EXPECT_TRUE(r.isOpen());
    EXPECT_EQ(r.getSize(), 10);
    EXPECT_TRUE(r.readString16(buf, 8, u';'));
    EXPECT_EQ(std::u16string(buf), u"ab;");
    EXPECT_EQ(r.tell(), 6);
    EXPECT_EQ(r.seek(2, STREAM_FROM_END), 8);
    char c[2];
    std::uint32_t n = 0;
    EXPECT_TRUE(r.read(c, 2, 1, &n));
    EXPECT_TRUE(r.isEOF());

    TempFolder dir;
    {
        // Declared before the redirect, so it is destroyed after it. The enclosing block closes
        // the file before its contents are checked.
        StreamWriteWin file((dir.wide() + u"\\w.bin").c_str(), SHARE_READING, OPEN_FLAG_CREATE_ALWAYS);
        StreamWriteRedirect w(&file);
        EXPECT_TRUE(w.isOpen());
        EXPECT_TRUE(w.writeString16(u"hi", 2));
        EXPECT_TRUE(w.writePadding(2));
        EXPECT_EQ(w.tell(), 6);
        EXPECT_TRUE(w.flush());
        StreamWriteRedirect nowhere;
        EXPECT_FALSE(nowhere.write("x", 1, 1));
    }
    EXPECT_EQ(dir.read("w.bin"), utf16le(u"hi") + std::string(2, '\0'));
}

// The buffered file stream against the unbuffered 64-bit one on the same
// file: seeded reads of every size (inside the buffer, across its end, larger
// than it), text lines, seeks from every origin (inside the buffered bytes,
// outside them, before the start, past the end) give the same bytes, counts,
// positions and end-of-file answers.
TEST_F(FileStreams, BufferedReadsAgreeWithTheUnbufferedStream) {
    std::string bytes(200000, '\0');
    // Fixed seeds make each run take the same steps, so a failure reported at some step can be
    // reached again.
    servlib::crt_random_c fill(11);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = fill.next() % 23 == 0 ? '\n' : static_cast<char>('a' + fill.next() % 26);
    dir.write("big.txt", bytes);
    std::unique_ptr<StreamRead> buffered = FileManager::openFileRead(u"exe:\\big.txt", SHARE_READING, OPEN_FLAG_EXISTING);
    ASSERT_TRUE(buffered);
    // Opened separately on the same file, so the two streams have independent positions and can
    // differ only through their own logic.
    StreamReadWin64 plain(dir.wide("big.txt").c_str(), SHARE_READING, OPEN_FLAG_EXISTING);
    ASSERT_TRUE(plain.isOpen());
    servlib::crt_random_c rng(5);
    const std::uint32_t kBuffer = StreamReadWin::kBufferBytes;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        switch (rng.next() % 6) {
            case 0:
            case 1: {
                // Six in ten reads are 1 to 600 bytes; the others fall within 300 bytes of the
                // direct-read size or the buffer size, or exceed two whole buffers.
                const int size_kind = rng.next() % 10;
                const std::uint32_t n = size_kind < 6   ? 1 + rng.next() % 600
                                        : size_kind < 8 ? StreamReadWin::kDirectReadBytes - 300 + rng.next() % 600
                                        : size_kind < 9 ? kBuffer - 300 + rng.next() % 600
                                                        : 2 * kBuffer + rng.next() % 5000;
                std::vector<char> a(n), b(n);
                // Starts at 7 and not 0, so a stream that left its count unset would not pass for
                // one that reported no bytes.
                std::uint32_t na = 7, nb = 7;
                ASSERT_EQ(buffered->read(a.data(), 1, n, &na), plain.read(b.data(), 1, n, &nb));
                ASSERT_EQ(na, nb);
                ASSERT_EQ(std::memcmp(a.data(), b.data(), na), 0);
                break;
            }
            case 2: {
                char16_t la[300], lb[300];
                ASSERT_EQ(buffered->readString8(la, 300, u'\n'), plain.readString8(lb, 300, u'\n'));
                // Safe to build even when the read returns false at the end of the file, provided
                // both streams terminate the buffer on failure too.
                ASSERT_EQ(std::u16string(la), std::u16string(lb));
                break;
            }
            case 3:
            case 4: {
                // One seek in five uses the unknown origin 7, which both streams must treat alike.
                const std::int32_t origin = rng.next() % 5 == 4 ? 7 : rng.next() % 4;
                std::int32_t offset = rng.next() % 2 == 0 ? rng.next() % 1200 - 600 : (rng.next() * 9) - 70000;
                // Alignments run from 0 to 39, so they include zero and values that are not powers
                // of two.
                if (origin == STREAM_ALIGN) offset = rng.next() % 40;
                ASSERT_EQ(buffered->seek(offset, origin), plain.seek(offset, origin)) << origin << " " << offset;
                break;
            }
            default:
                break;
        }
        // Checked after each step, including the idle ones. ASSERT ends the test at the first
        // difference, since once the positions part every later comparison would fail as well.
        ASSERT_EQ(buffered->tell(), plain.tell());
        ASSERT_EQ(buffered->isEOF(), plain.isEOF());
    }
}
