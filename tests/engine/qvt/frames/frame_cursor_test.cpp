// The cursor manager on the virtual clock with animated cursors registered
// as resources: the normal-to-over animation and its early switch, modes
// and progress cursors, missing cursors, the duration reader over whole,
// cut and lying files, and the carry of a dragged object.
#include "engine/qvt/frames/frame_cursor.h"

#include "tests/engine/qvt/frames/frames_test_support.h"
#include "tests/platform/window/ani_fixture.h"

#include "platform/win/resource.h"
#include "platform/window/cursor.h"

#include <map>

namespace frame_cursor_test {

using frames_test::FramesTest;
using frames_test::RecordingFrame_c;

double duration_of(const std::string& bytes) {
    return FrameCursorAnimationDuration(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(FrameCursorDurationTest, RatesOrFramesTimesTheDisplayRate) {
    ani_fixture::AniSpec with_rates;
    with_rates.frames = 3;
    with_rates.rates = {6, 6, 12};
    ani_fixture::AniSpec without;
    without.frames = 4;
    without.display_rate = 9;
    ani_fixture::AniSpec no_seq = without;
    no_seq.sequence = false;
    ani_fixture::AniSpec zero_rates = without;
    zero_rates.rates = {0, 0, 0, 0};
    ani_fixture::AniSpec odd_title = with_rates;
    odd_title.title = "odd";
    EXPECT_DOUBLE_EQ(duration_of(ani_fixture::ani(with_rates)), 24.0 / 60.0);
    EXPECT_DOUBLE_EQ(duration_of(ani_fixture::ani(without)), 36.0 / 60.0);
    EXPECT_DOUBLE_EQ(duration_of(ani_fixture::ani(no_seq)), 36.0 / 60.0);
    EXPECT_DOUBLE_EQ(duration_of(ani_fixture::ani(zero_rates)), 36.0 / 60.0);
    EXPECT_DOUBLE_EQ(duration_of(ani_fixture::ani(odd_title)), 24.0 / 60.0);
    EXPECT_EQ(duration_of("not a cursor"), 0.0);
}

TEST(FrameCursorDurationTest, ShortOrLyingChunksGiveZero) {
    ani_fixture::AniSpec spec;
    spec.frames = 3;
    spec.rates = {6, 6, 12};
    const std::string good = ani_fixture::ani(spec);
    const std::size_t header_at = good.find("anih"), rate_at = good.find("rate");
    // Cut before the header's end: no header.
    for (std::size_t n = 0; n < header_at + 8 + 36; ++n) EXPECT_EQ(duration_of(good.substr(0, n)), 0.0) << n;
    // A rate chunk that lies about its size, or holds fewer words than frames.
    std::string lying = good;
    lying[rate_at + 4] = '\x40';
    EXPECT_EQ(duration_of(lying), 0.0);
    std::string short_rates = good;
    short_rates[rate_at + 4] = 8;  // two words for three frames
    EXPECT_EQ(duration_of(short_rates), 0.0);
    std::string huge_frames = good;
    huge_frames[header_at + 12] = '\xFF';
    huge_frames[header_at + 15] = '\x7F';
    EXPECT_EQ(duration_of(huge_frames), 0.0);
    std::string short_header = good;
    short_header[header_at + 4] = 20;
    EXPECT_EQ(duration_of(short_header), 0.0);
}

class FrameCursorTest : public FramesTest {
protected:
    void SetUp() override {
        FramesTest::SetUp();
        start();
    }
    void TearDown() override {
        manager.reset();
        FrameCursorEntry_s* table = frame_cursor_table();
        for (int i = 0; i < kFrameCursorCount; ++i) table[i] = FrameCursorEntry_s{};
        frame_cursor_current() = kFrameCursorNone;
        for (const auto& [name, bytes] : resources) platform::RegisterNamedResource(name.c_str(), "ANI_CURSOR", nullptr, 0);
        FramesTest::TearDown();
    }
    // Registers "cur" + suffix with `frames` frames of `jiffies` each.
    void add(const std::string& suffix, std::uint32_t frames, std::uint32_t jiffies) {
        ani_fixture::AniSpec spec;
        spec.frames = frames;
        spec.rates.assign(frames, jiffies);
        std::string& bytes = resources["cur" + suffix];
        bytes = ani_fixture::ani(spec);
        platform::RegisterNamedResource(("cur" + suffix).c_str(), "ani_cursor", bytes.data(), bytes.size());
    }
    void install() {
        manager = std::make_unique<FrameCursorManager_c>("cur");
        ModuleFrames_c::get()->cursor_manager = manager.get();
    }
    static platform::HCURSOR entry(int i) { return frame_cursor_table()[i].cursor; }

    std::map<std::string, std::string> resources;
    std::unique_ptr<FrameCursorManager_c> manager;
};

TEST_F(FrameCursorTest, OverAClickableObjectTheCursorAnimatesToOverEarly) {
    add("_fly", 1, 0);
    add("_over", 1, 0);
    add("_flyover", 5, 7);  // 35 jiffies: 0.583 s
    add("_overfly", 3, 6);  // 0.3 s
    install();
    EXPECT_DOUBLE_EQ(frame_cursor_table()[2].duration, 35.0 / 60.0);
    RecordingFrame_c f("f");
    frames_test::add_box(f, "button", 0.0f, 0.0f, 0.1f, 0.1f, FRAME_STATE_CLICKABLE);
    f.set_active(true);
    pointer(10, 10);
    tick(0.05);  // the skipped pass
    std::vector<std::pair<int, platform::HCURSOR>> changes;
    platform::HCURSOR last = platform::GetCursor();
    for (int i = 1; i <= 20; ++i) {  // one second in 50 ms ticks
        tick(0.05);
        if (platform::GetCursor() != last) {
            last = platform::GetCursor();
            changes.emplace_back(i, last);
        }
    }
    // Flyover from the first tick over the object; over once less than 0.1 s
    // of its 0.583 s is left: more than 0.483 s later, 0.5 s at tick 1 + 10.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], std::make_pair(1, entry(2)));
    EXPECT_EQ(changes[1], std::make_pair(11, entry(1)));
    EXPECT_EQ(manager->cursor_set().state, 1);
    pointer(900, 700);
    tick(0.05);
    EXPECT_EQ(platform::GetCursor(), entry(3));
    for (int i = 0; i < 5; ++i) tick(0.05);
    EXPECT_EQ(platform::GetCursor(), entry(0));
    EXPECT_EQ(manager->cursor_set().state, 0);
}

TEST_F(FrameCursorTest, ModesProgressCursorsAndMissingOnes) {
    for (const char* s : {"_fly", "_over", "_flyover", "_overfly", "_working", "_attack", "_reload_0", "_reload_41"})
        add(s, 2, 3);
    install();
    EXPECT_EQ(entry(53), nullptr);  // "_reload_40" is missing and came before cursor 0
    EXPECT_EQ(entry(54), nullptr);  // never loaded
    EXPECT_EQ(entry(9), entry(0));  // "_crack" is missing: the normal cursor
    EXPECT_NE(entry(13), nullptr);

    manager->set_over_clickable(true);
    manager->set_cursor_mode(5);
    EXPECT_EQ(manager->cursor_set().state, 0);  // over a clickable object: no change
    EXPECT_EQ(frame_cursor_current(), kFrameCursorNone);
    manager->set_cursor_mode(3);
    EXPECT_EQ(platform::GetCursor(), entry(7));
    manager->set_over_clickable(false);
    manager->set_cursor_mode(5);
    EXPECT_EQ(platform::GetCursor(), entry(8));
    EXPECT_EQ(manager->cursor_set().state, 8);

    manager->set_progress_cursor(100.7f);
    EXPECT_EQ(manager->cursor_set().default_index, 54);
    manager->set_cursor_mode(4);
    EXPECT_EQ(manager->cursor_set().state, 54);
    EXPECT_EQ(platform::GetCursor(), entry(8));  // entry 54 has no cursor: nothing visible changes
    manager->set_progress_cursor(-3.0f);
    EXPECT_EQ(manager->cursor_set().default_index, 13);
    manager->set_progress_cursor(0.9f);
    manager->set_cursor_mode(4);
    EXPECT_EQ(platform::GetCursor(), entry(13));
    // A progress cursor stays over a clickable object; a special one does not.
    manager->set_over_clickable(true);
    manager->draw(0.0);
    EXPECT_EQ(manager->cursor_set().state, 13);
    manager->set_cursor_mode(3);
    manager->draw(0.0);
    EXPECT_EQ(manager->cursor_set().state, 7);  // the working cursor stays
    manager->set_over_clickable(false);
    manager->set_cursor_mode(6);
    EXPECT_EQ(manager->cursor_set().state, 9);
    manager->set_over_clickable(true);
    manager->draw(0.0);
    EXPECT_EQ(manager->cursor_set().state, 2);
    manager->set_cursor_mode(0);  // any other mode from a state of 0 to 3: unchanged
    EXPECT_EQ(manager->cursor_set().state, 2);
}

TEST_F(FrameCursorTest, WithoutResourcesEveryEntryIsEmptyAndNothingIsSet) {
    install();
    for (int i = 0; i < kFrameCursorCount; ++i) EXPECT_EQ(entry(i), nullptr) << i;
    const std::uint64_t sets = platform::CursorSetCount();
    manager->set_cursor_mode(1);
    manager->set_over_clickable(true);
    manager->draw(0.0);
    EXPECT_EQ(platform::CursorSetCount(), sets);
}

// Counts its draws and where they happened.
class Counted_c : public FrameZone_c {
public:
    void update(double dt) override {
        FrameZone_c::update(dt);
        places.emplace_back(x, y);
    }
    std::vector<std::pair<float, float>> places;
};

TEST_F(FrameCursorTest, ACarriedObjectWithoutCarryIsDrawnAtHomeAndAtTheMouse) {
    install();
    RecordingFrame_c f("f");
    auto* o = new Counted_c;
    o->set_name("item");
    o->x = 0.25f;
    o->y = 0.25f;
    o->set_size(0.125f, 0.125f);
    o->set_flags(FRAME_STATE_DRAGGABLE | FRAME_STATE_NO_SNAP, true);
    f.add_object(o, false);
    frames_test::add_box(f, "after", 0.0f, 0.0f, 0.01f, 0.01f);  // the item stays second in the list
    f.set_active(true);
    tick();
    pointer(320, 224);  // (0.3125, 0.2917): on the item
    press(0);
    tick();
    ASSERT_EQ(f.dragged(), o);
    for (int carry = 0; carry < 2; ++carry) {
        SCOPED_TRACE(carry);
        manager->begin_carry(&f, o, carry != 0);
        pointer(640, 576);  // (0.625, 0.75)
        o->places.clear();
        tick();
        tick();
        const std::pair<float, float> at_mouse{0.25f - 0.3125f + 0.625f, 0.25f - 224.0f / 768.0f + 0.75f};
        if (carry == 0) {
            ASSERT_EQ(o->places.size(), 4u);  // home then mouse, twice
            EXPECT_EQ(o->places[0], std::make_pair(0.25f, 0.25f));
            EXPECT_FLOAT_EQ(o->places[1].first, at_mouse.first);
            EXPECT_FLOAT_EQ(o->places[1].second, at_mouse.second);
            EXPECT_FLOAT_EQ(o->x, 0.25f);
        } else {
            ASSERT_EQ(o->places.size(), 3u);  // the first tick's home draw, then only at the mouse
            EXPECT_FLOAT_EQ(o->places[2].first, at_mouse.first);
            EXPECT_TRUE((o->flags() & FRAME_STATE_HIDDEN) != 0);
        }
        EXPECT_EQ(f.head()->next(), o);  // back in its place
        EXPECT_EQ(o->list_frame(), &f);
        manager->end_carry();
        EXPECT_EQ(manager->carried(), nullptr);
        EXPECT_EQ(o->flags() & FRAME_STATE_HIDDEN, 0u);
        EXPECT_EQ(manager->drag_frame().flags(), 0u);
    }
    release(0);
    tick();
    EXPECT_EQ(f.dragged(), nullptr);
}

}  // namespace frame_cursor_test
