// The media manager: one implementation, the 16-track table, creation from
// files and streams, deletion, the worker pass, the "PlayTrack" command and
// the tracks left at destruction.
#include "engine/av/manager.h"
#include "engine/zv/arg_list.h"
#include "engine/zv/stream.h"

#include "tests/engine/av/script_track.h"
#include "tests/engine/sound/sound_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using avtest::ScriptTrack;

// The text of a counted stream, made before the stream reads it.
struct AvStreamText {
    // The bytes sit in a base class of their own because a data member would be constructed only
    // after all the bases, too late for the stream constructor to point into it.
    std::string text;
};

// A stream over a text that counts its destruction.
class CountedStream final : private AvStreamText, public zv::StreamReadMemory {
public:
    // Bases are built in the order of the base list, so text already holds the moved bytes when
    // the stream base takes its address. Listing the bases the other way round would pass it the
    // address of a string that does not exist yet.
    CountedStream(std::string bytes, int* closed)
        : AvStreamText{std::move(bytes)},
          zv::StreamReadMemory(text.data(), static_cast<std::int32_t>(text.size()), 0),
          closed_(closed) {}
    // The counter belongs to the test and must outlive the stream. It is how a test sees that a
    // track, or a creation that failed, really let go of its source.
    ~CountedStream() override { ++*closed_; }

private:
    int* closed_;
};

class AvManagerTest : public testing::Test {
protected:
    void SetUp() override {
        // The maker goes in before the manager, so no track of another kind can be created in
        // these tests.
        ScriptTrack::install();
        // Without the worker, passes run only when a test calls workerPass, which keeps the update
        // counts exact.
        ASSERT_TRUE(av::Manager::createWithoutWorker());
    }
    // Runs after the locals of the test body are gone. A track made on a counted stream must
    // therefore be deleted in the body, or its stream would count into a dead variable here.
    void TearDown() override {
        av::Manager::destroy();
        av::setTrackMaker(nullptr);
    }
    // An unchecked cast: call it only while a manager exists.
    static av::ManagerImplWin& impl() { return *static_cast<av::ManagerImplWin*>(av::Manager::instance()); }
    // The text is the script of the track; a number is its duration in seconds, as the file test
    // shows with 7.5.
    static av::Track* make(const char* text, int* closed) {
        return av::Manager::createTrack(std::make_unique<CountedStream>(text, closed), av::TRACK_MODE_SOUND);
    }
};

// Uses no fixture, because it must start without a manager and end without one.
TEST(AvManagerCreate, CreateTwiceMakesOneManager) {
    soundtest::LogCapture log;
    ASSERT_TRUE(av::Manager::createWithoutWorker());
    av::ManagerImpl* first = av::Manager::instance();
    EXPECT_TRUE(av::Manager::create());
    EXPECT_EQ(av::Manager::instance(), first);
    // The capture began before the first creation, so a single message shows that the second call
    // built nothing.
    EXPECT_EQ(log.count(u"MP3 Manager was succesfully created"), 1);
    av::Manager::destroy();
    EXPECT_EQ(av::Manager::instance(), nullptr);
    // Without a manager the creations give null and deletion is ignored.
    int closed = 0;
    EXPECT_EQ(av::Manager::createTrack(std::make_unique<CountedStream>("1", &closed), 1), nullptr);
    EXPECT_EQ(av::Manager::createTrack(zv::FixedString<260>(u"x.ogg"), 1), nullptr);
    av::Manager::deleteTrack(nullptr);
}

TEST_F(AvManagerTest, TheSeventeenthTrackIsRefusedAndItsStreamClosed) {
    int closed = 0;
    for (int i = 0; i < 16; ++i) ASSERT_NE(make("5", &closed), nullptr) << i;
    EXPECT_EQ(impl().trackCount(), 16u);
    EXPECT_EQ(closed, 0);  // the tracks hold their streams
    EXPECT_EQ(make("5", &closed), nullptr);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(impl().trackCount(), 16u);
    // Deleting closes the gap in the table, so the next track is at index 0 each time. The 16
    // streams closed here and the refused one make 17.
    for (std::uint32_t i = 0; i < 16; ++i) av::Manager::deleteTrack(impl().trackAt(0));
    EXPECT_EQ(closed, 17);
}

TEST_F(AvManagerTest, FailedCreationsCloseTheSource) {
    int closed = 0;
    EXPECT_EQ(make("bad", &closed), nullptr);  // the track refuses the stream
    EXPECT_EQ(closed, 1);
    // The track object that refused its stream must go too, not only the stream.
    EXPECT_EQ(ScriptTrack::destroyed(), 1);
    av::setTrackMaker(nullptr);  // no track kind at all
    EXPECT_EQ(make("5", &closed), nullptr);
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(impl().trackCount(), 0u);
}

TEST_F(AvManagerTest, TracksOpenFilesThroughTheFileManager) {
    soundtest::TempCwd cwd;
    cwd.write("data/music/a.ogg", "7.5");
    av::Track* track = av::Manager::createTrack(zv::FixedString<260>(u"cwd:/data/music/a.ogg"), 1);
    ASSERT_NE(track, nullptr);
    EXPECT_FLOAT_EQ(track->getDuration(), 7.5f);
    EXPECT_EQ(track->getState(), av::TRACK_PAUSED);  // ready and paused
    // back() is the newest track; its mode is the second argument of createTrack, passed through
    // unchanged.
    EXPECT_EQ(ScriptTrack::live().back()->mode, 1);
    av::Manager::deleteTrack(track);

    soundtest::LogCapture log;
    EXPECT_EQ(av::Manager::createTrack(zv::FixedString<260>(u"cwd:/data/music/none.ogg"), 1), nullptr);
    EXPECT_EQ(log.count(u"Unable to open 'cwd:/data/music/none.ogg' for extraction.\n"), 1);
    EXPECT_EQ(log.level(u"Unable to open 'cwd:/data/music/none.ogg' for extraction.\n"), zv::LOG_WARNING);
}

TEST_F(AvManagerTest, DeletionKeepsTheOrderAndIgnoresForeignTracks) {
    int closed = 0;
    av::Track* a = make("1", &closed);
    av::Track* b = make("2", &closed);
    av::Track* c = make("3", &closed);
    // On the stack and never in the table: if the manager destroyed it, it would free memory that
    // was not allocated.
    ScriptTrack foreign;
    {
        soundtest::LogCapture log;
        av::Manager::deleteTrack(&foreign);
        EXPECT_EQ(log.count(u"deleting track"), 1);
        // A total of one record shows that the foreign pointer brings no warning or error besides
        // that message.
        EXPECT_EQ(log.records.size(), 1u);
    }
    EXPECT_EQ(impl().trackCount(), 3u);
    // Taking out the middle one tells shifting from swapping less than it tells holes: [a, b, c]
    // must become [a, c], with c moving from index 2 to 1.
    av::Manager::deleteTrack(b);
    ASSERT_EQ(impl().trackCount(), 2u);
    EXPECT_EQ(impl().trackAt(0), a);
    EXPECT_EQ(impl().trackAt(1), c);
    EXPECT_EQ(closed, 1);
    av::Manager::deleteTrack(a);
    av::Manager::deleteTrack(c);
    EXPECT_EQ(closed, 3);
}

TEST_F(AvManagerTest, TheWorkerPassUpdatesEveryTrack) {
    int closed = 0;
    av::Track* a = make("0.02", &closed);
    make("1", &closed);
    a->play();
    // Three passes are enough to end the 0.02 second track, while the one that was never played is
    // updated just as often and stays paused.
    for (int i = 0; i < 3; ++i) impl().workerPass();
    for (ScriptTrack* t : ScriptTrack::live()) EXPECT_EQ(t->updates, 3);
    EXPECT_EQ(a->getState(), av::TRACK_ENDED);
    EXPECT_EQ(ScriptTrack::live()[1]->getState(), av::TRACK_PAUSED);
    // The second track goes first; once a is deleted, it would move down to index 0.
    av::Manager::deleteTrack(impl().trackAt(1));
    av::Manager::deleteTrack(a);
}

TEST_F(AvManagerTest, OnlyPlayTrackIsHandled) {
    struct Case {
        const char16_t* text;
        bool handled;
    };
    // The name must match in full and in case, and arguments may follow it.
    for (const Case c : {Case{u"PlayTrack", true}, Case{u"PlayTrack x.ogg", true}, Case{u"playtrack", false},
                         Case{u"Play", false}, Case{u"", false}}) {
        zv::ArgList args(c.text, 0);
        EXPECT_EQ(av::Manager::instance()->command(args), c.handled) << static_cast<int>(c.handled);
    }
}

TEST_F(AvManagerTest, TracksLeftAtDestructionAreReportedAndDestroyed) {
    int closed = 0;
    make("1", &closed);
    make("2", &closed);
    soundtest::LogCapture log;
    // Destroyed here rather than in TearDown, while the log capture and the counter are still
    // alive. TearDown then calls destroy again with no manager left.
    av::Manager::destroy();
    EXPECT_EQ(log.count(u"AV stream '0' not deleted"), 1);
    EXPECT_EQ(log.count(u"AV stream '1' not deleted"), 1);
    EXPECT_EQ(log.level(u"AV stream '1' not deleted"), zv::LOG_ERROR);
    EXPECT_EQ(ScriptTrack::destroyed(), 2);
    EXPECT_EQ(closed, 2);
}

}  // namespace
