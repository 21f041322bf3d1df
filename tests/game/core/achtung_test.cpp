/*
 * Tests DAchtung, which formats a warning and passes it to the log and to the warning callbacks
 * unless the text is among the sixteen most recent distinct ones. The table of recent texts
 * outlives a test, so the fixture empties it first. A Sink gathers the log records and collect
 * what the callbacks get, so the two paths can be checked apart. The last test drives the table
 * alone.
 */
#include "game/core/achtung.h"

#include "engine/zv/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Sink : zv::ILogTracer {
    void write(const zv::LogRecord& r) override {
        lines.push_back(r.text);
        channels.push_back(r.channel);
        levels.push_back(r.level);
    }
    std::vector<std::u16string> lines;
    std::vector<std::u16string> channels;
    std::vector<std::int32_t> levels;
};

// collect is a plain function with no object behind it, so its texts go to a global that SetUp has
// to empty.
std::vector<std::string> g_seen;
void collect(const char* text) { g_seen.push_back(text); }

class DAchtungTest : public testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        DAchtungRecentTexts().clear();
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        WarningCallbacks().Add(&collect);
    }
    void TearDown() override {
        WarningCallbacks().Remove(&collect);
        zv::setLogLevel(zv::LOG_REPORT, nullptr);
        // The filtering test sets a level for this channel by name, so it is put back by name too.
        zv::setLogLevel(zv::LOG_REPORT, u"QXE");
    }
};

TEST_F(DAchtungTest, RepeatsOfTheLastSixteenDistinctTextsAreDropped) {
    Sink sink;
    DAchtung("unit %s has no army", "bandit");
    DAchtung("unit %s has no army", "bandit");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], u"unit bandit has no army");
    EXPECT_EQ(sink.channels[0], u"QXE");
    EXPECT_EQ(sink.levels[0], zv::LOG_FATAL);

    // With the first text these make sixteen, so the table is full and nothing has left it yet.
    for (int i = 0; i < 15; ++i) DAchtung("other %d", i);
    DAchtung("unit %s has no army", "bandit");  // still among the last 16
    EXPECT_EQ(sink.lines.size(), 16u);
    DAchtung("other %d", 15);  // the 16th other text pushes it out
    DAchtung("unit %s has no army", "bandit");
    EXPECT_EQ(sink.lines.size(), 18u);
    EXPECT_EQ(sink.lines.back(), u"unit bandit has no army");
    EXPECT_EQ(g_seen.size(), 18u);
    EXPECT_EQ(DAchtungRecentTexts().count, 16u);
    // Slots run from oldest to newest. The dropped repeat did not renew the first text's place, so
    // "other 15" pushed it out; its return then pushed out "other 0".
    EXPECT_STREQ(DAchtungRecentTexts().texts[15], "unit bandit has no army");
    EXPECT_STREQ(DAchtungRecentTexts().texts[0], "other 1");
}

TEST_F(DAchtungTest, FilteredTextIsStillRememberedAndRunsTheCallbacks) {
    Sink sink;
    zv::setLogLevel(-1, u"QXE");  // nothing passes on the channel
    DAchtung("%s", "quiet");
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ(g_seen, std::vector<std::string>{"quiet"});
    zv::setLogLevel(zv::LOG_FATAL, u"QXE");
    DAchtung("%s", "quiet");
    EXPECT_TRUE(sink.lines.empty()) << "remembered while filtered: a repeat";
}

TEST_F(DAchtungTest, LongTextIsCutAndDataIsNeverAFormat) {
    Sink sink;
    const std::string longText(3000, 'x');
    DAchtung("%s", longText.c_str());
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].size(), 1023u);
    // Formatting the finished text a second time would make %d and %s read arguments that do not
    // exist.
    DAchtung("%s", "100%d %s");
    EXPECT_EQ(sink.lines.back(), u"100%d %s");
    DAchtung("%s", (longText + "tail").c_str());
    EXPECT_EQ(sink.lines.size(), 2u) << "equal in its first 1,023 characters: a repeat";
}

TEST(RecentTextTable, RemoveAtShiftsLaterSlots) {
    recent_text_table_s table{};
    table.add("a");
    table.add("b");
    table.add("c");
    table.remove_at(1);
    ASSERT_EQ(table.count, 2u);
    EXPECT_STREQ(table.texts[0], "a");
    EXPECT_STREQ(table.texts[1], "c");
    table.remove_at(5);  // beyond the count: nothing
    EXPECT_EQ(table.count, 2u);
    EXPECT_TRUE(table.contains("c"));
    EXPECT_FALSE(table.contains("b"));
}

}  // namespace
