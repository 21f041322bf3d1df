/*
 * Tests the log from filter to file: channel levels, the fixed pool of message buffers, pattern
 * formatting, delivery to sinks and the file sink. A sink takes part from its construction to its
 * destruction, without being registered by hand, so the tests use scopes to decide which records
 * it gets. Levels are global, and the fixture resets them around each test.
 */
#include "engine/zv/events.h"
#include "engine/zv/log.h"

#include "log_capture.h"
#include "test_app.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using zvtest::CaptureTracer;

// Setting the level with a null channel also clears the levels of single channels, so one call
// restores the initial state.
class Log : public testing::Test {
protected:
    void SetUp() override { zv::setLogLevel(zv::LOG_REPORT, nullptr); }
    void TearDown() override { zv::setLogLevel(zv::LOG_REPORT, nullptr); }

    static void emit(int level, const char16_t* channel, const char16_t* text) {
        if (zv::isLogEnabled(level, channel)) zv::emitLogRecord(u"f.cpp", 1, u"fn", text, channel, level);
    }
};

TEST_F(Log, ChannelThresholdsAndColonFallback) {
    // Lower numbers are more severe, so at LOG_FATAL even errors are filtered out.
    zv::setLogLevel(zv::LOG_FATAL, nullptr);
    zv::setLogLevel(zv::LOG_DEBUG, u"INPUT");
    EXPECT_TRUE(zv::isLogEnabled(zv::LOG_DEBUG, u"INPUT"));
    // This channel has no level of its own and takes the one of "INPUT", the part before the
    // colon.
    EXPECT_TRUE(zv::isLogEnabled(zv::LOG_DEBUG, u"INPUT:keyboard"));
    EXPECT_FALSE(zv::isLogEnabled(zv::LOG_ERROR, u"ZV"));
    EXPECT_FALSE(zv::isLogEnabled(zv::LOG_ERROR, nullptr));
    EXPECT_TRUE(zv::isLogEnabled(zv::LOG_FATAL, u"ZV"));
    // A channel's own slot wins over its prefix.
    zv::setLogLevel(zv::LOG_FATAL, u"INPUT:mouse");
    EXPECT_FALSE(zv::isLogEnabled(zv::LOG_ERROR, u"INPUT:mouse"));
    zv::setLogLevel(zv::LOG_FATAL, nullptr);  // clears every channel
    EXPECT_FALSE(zv::isLogEnabled(zv::LOG_DEBUG, u"INPUT"));
    EXPECT_FALSE(zv::isLogEnabled(zv::LOG_DEBUG, u"INPUT:keyboard"));
}

// The pool holds 16 buffers; when they are used up the caller gets null and must cope with it.
TEST_F(Log, SeventeenthBufferIsRefused) {
    zv::LogBuffer* taken[16];
    for (auto& b : taken) {
        b = zv::acquireLogBuffer(nullptr);
        ASSERT_NE(b, nullptr);
    }
    EXPECT_EQ(zv::acquireLogBuffer(nullptr), nullptr);
    *taken[3] << u"left over";
    zv::releaseLogBuffer(nullptr, taken[3]);
    zv::LogBuffer* again = zv::acquireLogBuffer(nullptr);
    // The released buffer is the one free slot, so it must come back, and without its old text.
    EXPECT_EQ(again, taken[3]);
    EXPECT_TRUE(again->empty());
    // Gives all the buffers back, since the log tests share the pool. "again" is the same pointer
    // as taken[3] and needs no release of its own.
    for (auto& b : taken) zv::releaseLogBuffer(nullptr, b);
    zv::releaseLogBuffer(nullptr, taken[0]);  // twice: nothing happens
}

// Widens byte by byte, which is right for ASCII text such as numbers and paths, but not for UTF-8
// in general.
std::u16string toU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string formatted(const char16_t* pattern, const zv::LogRecord& r) {
    zv::LogBuffer out;
    zv::LogTracerCommon::formatPattern(pattern, r, out);
    return out.c_str();
}

TEST_F(Log, PatternPlaceholders) {
    // The time is in milliseconds: %t prints 1500 as it is, %s turns it into 1.500000 seconds.
    zv::LogRecord r{42, u"text", 1500, u"src.cpp", 12, u"ns::fn", 1, u"ZV"};
    struct Case {
        const char16_t* pattern;
        std::u16string out;
    };
    // A null pattern selects the built-in layout. An unknown placeholder loses its letter but
    // keeps the percent sign, and a lone percent sign at the end is dropped.
    const Case cases[] = {
        {nullptr, u"src.cpp(12): Error: text"},
        {u"%p|%l|%c|%n|%t|%s", u"ns::fn|ZV|1|42|1500|1.500000"},
        {u"100%%", u"100%"},
        {u"a%xb", u"a%b"},
        {u"end%", u"end"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatted(c.pattern, r), c.out);
    // A level without a name is printed as its number.
    r.level = 7;
    EXPECT_EQ(formatted(u"%e", r), u"7");
    r.channel = nullptr;
    EXPECT_EQ(formatted(u"<%l>", r), u"<>");
    r.time = 2000;
    // Whole seconds are printed without decimals.
    EXPECT_EQ(formatted(u"%s", r), u"2");

    const std::string frame = std::to_string(zv::INewFrame::frameCounter());
    EXPECT_EQ(formatted(u"%i", r), toU16(frame));
    const std::u16string date = formatted(u"%d", r);
    // Ten characters of date, a slash and eight of time; the current moment is unknown, so just
    // the shape is checked.
    ASSERT_EQ(date.size(), 19u);  // dd.mm.yyyy/hh:mm:ss
    EXPECT_EQ(date[2], u'.');
    EXPECT_EQ(date[10], u'/');
    const std::u16string tid = formatted(u"%h", r);
    EXPECT_FALSE(tid.empty());
}

// A sink whose write logs again: the inner record reaches writeNested of every
// sink once, and a record inside that is dropped.
class EchoTracer : public CaptureTracer {
public:
    void write(const zv::LogRecord& r) override {
        CaptureTracer::write(r);
        // Emitted from inside a delivery, which is what makes the record a nested one.
        zv::emitLogRecord(u"f", 1, u"fn", u"inner", nullptr, 0);
    }
    void writeNested(const zv::LogRecord& r) override {
        CaptureTracer::writeNested(r);
        zv::emitLogRecord(u"f", 1, u"fn", u"innermost", nullptr, 0);
    }
};

TEST_F(Log, NestedDeliveryGoesToSlotTwoOnceThenStops) {
    zvtest::TestApp app;
    // The lock is created before the first record and deleted after both sinks are gone.
    zv::createLogReentrancyLock();
    {
        // Sinks are served in order of construction, so echo must be declared before plain for the
        // order checked below.
        EchoTracer echo;
        CaptureTracer plain;
        zv::emitLogRecord(u"f", 1, u"fn", u"outer", nullptr, 0);
        // The echo sink comes first, so its inner record reaches the plain
        // sink before the outer one does.
        ASSERT_EQ(plain.records.size(), 2u);
        EXPECT_EQ(plain.records[0].text, u"inner");
        EXPECT_TRUE(plain.records[0].nested);
        EXPECT_EQ(plain.records[1].text, u"outer");
        EXPECT_FALSE(plain.records[1].nested);
        EXPECT_EQ(plain.count(u"innermost"), 0);
        // Once, not twice: echo gets its own inner record through writeNested and does not see it
        // again.
        EXPECT_EQ(echo.count(u"inner"), 1);
    }
    zv::deleteLogReentrancyLock();
}

TEST_F(Log, MacroFiltersBeforeFormatting) {
    CaptureTracer sink;
    zv::setLogLevel(zv::LOG_ERROR, nullptr);
    int formattedCount = 0;
    // Counts how often the macro evaluates its message, so that work done for a filtered record
    // would show.
    auto expensive = [&formattedCount] {
        ++formattedCount;
        return 5;
    };
    ZV_LOG(zv::LOG_DEBUG, u"ZV", u"test", u"value " << expensive());
    EXPECT_EQ(formattedCount, 0);
    // Chains plain numbers and the Dec, Hex and Ansi wrappers in one message; Hex adds the 0x
    // prefix and prints 255 as FF.
    ZV_LOG(zv::LOG_ERROR, u"ZV", u"test", u"value " << expensive() << u" " << zv::Dec{7u} << u" "
                                                 << zv::Hex{255} << u" " << zv::Ansi{"ok"});
    EXPECT_EQ(formattedCount, 1);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].text, u"value 5 7 0xFF ok");
    EXPECT_EQ(sink.records[0].channel, u"ZV");
    EXPECT_EQ(sink.records[0].function, u"test");
}

// Binary mode keeps the CR LF pairs. A file that cannot be opened gives an empty string, which the
// size check in the test catches.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(Log, FileIsUtf16WithBomAndCrLfLines) {
    const std::string dir = testing::TempDir();
    // The process id keeps test runs that go on at the same time from sharing a file.
    const std::string path = dir + "zv_log_test." + std::to_string(::getpid()) + ".log";
    {
        // The first pattern is for records with a channel, the second for those without; null
        // there means the built-in layout. The scope closes the file before it is read.
        zv::LogTracerFile file(toU16(path).c_str(), u"%l|%e|%m", nullptr);
        ASSERT_TRUE(file.isOpen());
        zv::emitLogRecord(u"F", 12, u"fn", u"T \u0416", nullptr, 1);
        zv::emitLogRecord(u"F", 13, u"fn", u"with channel", u"QXE", 0);
    }
    const std::string bytes = readFile(path);
    ASSERT_GE(bytes.size(), 2u);
    // FF FE is the byte order mark U+FEFF stored low byte first.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
    // iconv reads it as UTF-16 (the BOM tells the byte order).
    const std::string utf8Path = path + ".utf8";
    ASSERT_EQ(std::system(("iconv -f UTF-16 -t UTF-8 '" + path + "' > '" + utf8Path + "'").c_str()), 0);
    // D0 96 is U+0416 in UTF-8. The two lines differ in layout because just the second record has
    // a channel.
    EXPECT_EQ(readFile(utf8Path), "F(12): Error: T \xD0\x96\r\nQXE|Fatal|with channel\r\n");

    zv::LogTracerFile nowhere(u"/nonexistent-folder/game.log");
    EXPECT_FALSE(nowhere.isOpen());
    zv::emitLogRecord(u"F", 1, u"fn", u"dropped", nullptr, 0);  // ignored, no crash
}

}  // namespace
