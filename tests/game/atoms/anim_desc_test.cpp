/*
 * Checks animation descriptions, the parsed form of an atom's animation texts, and the frame
 * events attached to them. Tests write texts into an atom definition, ask the core for the
 * description by atom and animation name, and let it create or restart instances, reading what was
 * chosen from the optional fields of anim_create_out_s. Plain texts play one file or a fixed
 * model, "/fwd" picks by weight and "/t" steps through entries using a state word the caller
 * keeps. A created instance belongs to the caller, who releases it. The later tests run frame
 * events on atoms to see their effect on Lua, mutators and the camera.
 */
#include "game/atoms/anim_desc.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/atoms/anim_frame_event.h"
#include "game/atoms/mutator.h"
#include "game/core/core_hooks.h"
#include "game/core/game_camera_port.h"
#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/game/atoms/anim_fixture.h"
#include "tests/game/atoms/atom_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using animtest::add_animated_atom;
using animtest::anim_loader_scope_c;

// A test atom playing a settable animation instance (owned).
class animated_test_atom_c final : public worldtest::test_atom_c {
public:
    using test_atom_c::test_atom_c;
    // The atom holds one reference to the instance it plays, so it gives that back here. Null
    // means that it plays nothing.
    ~animated_test_atom_c() override {
        if (playing != nullptr) playing->Release();
    }
    Animation_c* current_animation() override { return playing; }
    float get_base_scale() override { return base_scale; }
    Animation_c* playing = nullptr;
    float base_scale = 1.0f;
};


constexpr std::int32_t kFrames = 51;  // "a.bsa": frames 0..50

// Supplies the fake animation files and one "knight" definition. The descriptions themselves are
// made by the core on request, after a test has added its texts.
class AnimDescTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // Comes after the base SetUp, and TearDown clears the hooks again before the base is taken
        // down.
        anim_desc_install();
    }
    void TearDown() override {
        CoreHooks() = core_hooks_s{};
        WorldTest::TearDown();
    }
    anim_description_s* desc(const char* animation) { return core->get_anim_desc("knight", animation); }
    bool dachtung(const std::string& text) const { return DAchtungRecentTexts().contains(text.c_str()); }

    // The numbers are frame counts, so b.bsa runs from frame 0 to 10. A name that is not listed,
    // such as missing.bsa, cannot be loaded.
    anim_loader_scope_c files{{{"a.bsa", kFrames}, {"b.bsa", 11}}};
    worldtest::test_kind_scope_c kinds{{0, 1}};
    // Atoms get a bare pointer to this definition, so the fixture keeps it alive for as long as a
    // test uses them.
    std::unique_ptr<servlib::storage_folder_c> definition = worldtest::make_definition("knight", "dynamic");

    std::unique_ptr<animated_test_atom_c> make_atom(game_location_c* location = nullptr) {
        atom_create_params_s p;
        p.definition = definition.get();
        p.location = location;
        p.uid = 3;
        return std::make_unique<animated_test_atom_c>(p, 1);
    }
};

// What create answers for the options of a single or model-only text.
struct option_case_s {
    const char* text;
    std::int32_t first;
    std::int32_t last;
    float normal;
    float fast;
    std::int32_t m;
    const char* clip;
    bool twofold;
};

TEST_F(AnimDescTest, OptionsOfSingleAndModelOnlyTexts) {
    // Defaults are the whole range at 25 frames a second, 50 when fast. One number after fr sets
    // both rates, two set normal and fast, and one number after r is a range of a single frame.
    // Options that do not parse leave the defaults. A model has no file, so its default range is
    // 0..25.
    const option_case_s cases[] = {
        {"a.bsa", 0, kFrames - 1, 25.0f, 50.0f, 0, "", false},
        {"a.bsa/r:10", 10, 10, 25.0f, 50.0f, 0, "", false},
        {"a.bsa/r:5:20", 5, 20, 25.0f, 50.0f, 0, "", false},
        {"a.bsa/fr:30", 0, kFrames - 1, 30.0f, 30.0f, 0, "", false},
        {"a.bsa/fr:-25:50", 0, kFrames - 1, -25.0f, 50.0f, 0, "", false},
        {"a.bsa/fr:12.5:40/r:2:8", 2, 8, 12.5f, 40.0f, 0, "", false},
        {"a.bsa/m:7/clip:legs/twofold", 0, kFrames - 1, 25.0f, 50.0f, 7, "legs", true},
        {"a.bsa/fr:x/r:y/m:z/twofoldx/junk", 0, kFrames - 1, 25.0f, 50.0f, 0, "", false},
        {"/mo/r:3:9/fr:10", 3, 9, 10.0f, 10.0f, 0, "", false},
        {"/mo/twofold/m:4", 0, 25, 25.0f, 50.0f, 4, "", false},
    };
    std::vector<std::pair<std::string, std::string>> texts;
    // The names c0, c1 and so on give each text its own description and let the loop below find it
    // again by index.
    for (std::size_t i = 0; i < std::size(cases); ++i) texts.emplace_back("c" + std::to_string(i), cases[i].text);
    add_animated_atom(*core, "knight", texts);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const option_case_s& c = cases[i];
        SCOPED_TRACE(c.text);
        anim_description_s* d = desc(("c" + std::to_string(i)).c_str());
        ASSERT_NE(d, nullptr);
        for (bool fast : {false, true}) {
            // The outputs start with values no row expects, so a field that create forgets to
            // write is noticed. The clip has to be emptied as well when the text names none.
            std::uint8_t twofold = 9;
            std::int32_t m = -5;
            servlib::str_c name, clip("old");
            anim_create_out_s out;
            out.twofold = &twofold;
            out.m = &m;
            out.name = &name;
            out.clip = &clip;
            Animation_c* a = d->create_animation(fast, &out);
            ASSERT_NE(a, nullptr);
            std::int32_t first = 0, last = 0;
            a->GetFrameRange(&first, &last);
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
            // A new instance stands on the first frame of its range, not on frame 0: "r:5:20"
            // starts at 5.
            EXPECT_FLOAT_EQ(a->GetFrame(), static_cast<float>(c.first));
            EXPECT_FLOAT_EQ(a->GetFrameRate(), fast ? c.fast : c.normal);
            EXPECT_EQ(m, c.m);
            EXPECT_STREQ(clip.c_str(), c.clip);
            EXPECT_EQ(twofold, c.twofold ? 1 : 0);
            EXPECT_STREQ(name.c_str(), ("c" + std::to_string(i)).c_str());
            a->Release();
        }
    }
}

TEST_F(AnimDescTest, LengthsAndTheStoredEndFrame) {
    add_animated_atom(*core, "knight",
                      {{"tail", "a.bsa/r:5:-1/fr:25"}, {"model", "/mo/r:0:-1"}, {"gone", "missing.bsa/r:2"},
                       {"open", "missing.bsa"}});
    auto* tail = dynamic_cast<anim_description_single_s*>(desc("tail"));
    ASSERT_NE(tail, nullptr);
    // -1 stands for the last frame of the file. It stays in place until a length is asked for,
    // which needs the real frame count.
    EXPECT_EQ(tail->end_frame(), -1);
    // The range runs from 5 to 50, so 45 frames at 25 a second last 1.8 seconds. The fast length
    // further down is the same, because "fr:25" sets both rates.
    EXPECT_FLOAT_EQ(tail->get_length(false, nullptr), static_cast<float>(kFrames - 1 - 5) / 25.0f);
    EXPECT_EQ(tail->end_frame(), kFrames - 1);  // found once, kept
    EXPECT_FLOAT_EQ(tail->get_length(true, nullptr), static_cast<float>(kFrames - 1 - 5) / 25.0f);

    auto* model = dynamic_cast<anim_description_model_only_s*>(desc("model"));
    ASSERT_NE(model, nullptr);
    // There is no file to ask, so -1 becomes 25 at once. Frames 0..25 make 26 frames but 25 steps,
    // which at rate 25 is one second.
    EXPECT_EQ(model->end_frame(), 25);
    EXPECT_FLOAT_EQ(model->get_length(false, nullptr), 1.0f);
    Animation_c* a = model->create_animation(false, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetFrameCount(), 26);
    EXPECT_STREQ(a->GetName(), "static_model_fake_animation");
    EXPECT_EQ(a->GetBoneCount(), 0);
    EXPECT_TRUE(a->Advance(10.0));  // never ends
    // 10 seconds at 25 frames a second give 250, far past end frame 25: the position is neither
    // wrapped nor clamped.
    EXPECT_FLOAT_EQ(a->GetFrame(), 250.0f);
    a->Release();

    // A file that cannot be loaded: a fixed range still has a length, an
    // open one has none.
    EXPECT_FLOAT_EQ(desc("gone")->get_length(false, nullptr), 0.0f);
    EXPECT_FLOAT_EQ(desc("open")->get_length(false, nullptr), -1.0f);
    EXPECT_TRUE(dachtung("Cannot calculate length of animation"));
}

TEST_F(AnimDescTest, MissingFileWarnsAtEveryCreateAndBadNamesNeverLoad) {
    add_animated_atom(*core, "knight", {{"gone", "missing.bsa"}, {"odd", "noextension"}});
    anim_description_s* gone = desc("gone");
    ASSERT_NE(gone, nullptr);
    EXPECT_FALSE(worldtest::WorldTest::warned_with("animation file not found"));  // not at construction
    EXPECT_EQ(gone->create_animation(false, nullptr), nullptr);
    EXPECT_EQ(gone->create_animation(true, nullptr), nullptr);
    int count = 0;
    // Adds 1 for each exact match, so the count shows that the failure is not remembered: two
    // creates give two warnings.
    for (const std::string& w : worldtest::warnings()) count += w == "animation file not found: missing.bsa";
    EXPECT_EQ(count, 2);
    // A name without an animation extension is bad data: never handed to
    // the loaders (which refuse it fatally).
    anim_description_s* odd = desc("odd");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->create_animation(false, nullptr), nullptr);
    EXPECT_TRUE(worldtest::WorldTest::warned_with("animation file not found: noextension"));
}

TEST_F(AnimDescTest, SingleCreatesItsFirstInstanceAtOnceAndRestartResets) {
    add_animated_atom(*core, "knight", {{"idle", "a.bsa/r:4:30/m:3"}});
    anim_description_s* idle = desc("idle");
    ASSERT_NE(idle, nullptr);
    // Asking for the description has already loaded the file once. The first create uses up that
    // instance, and the second has to load again.
    EXPECT_EQ(animtest::anim_files().loads["a.bsa"], 1);  // preloaded
    Animation_c* first = idle->create_animation(false, nullptr);
    EXPECT_EQ(animtest::anim_files().loads["a.bsa"], 1);  // the preloaded one handed out
    Animation_c* second = idle->create_animation(false, nullptr);
    EXPECT_EQ(animtest::anim_files().loads["a.bsa"], 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    // Moves the instance away from its starting state, so the checks after the restart cannot pass
    // by chance.
    first->SetFrame(20.0f);
    first->SetFrameRate(3.0f);
    std::int32_t m = 9;
    servlib::str_c name;
    servlib::str_c clip("kept");
    anim_create_out_s out;
    out.m = &m;
    out.name = &name;
    out.clip = &clip;
    EXPECT_EQ(idle->restart_animation(first, true, &out), first);
    // A restart writes -1 here although the text says m:3, and it leaves the clip alone. Callers
    // therefore have to keep the clip they got from create.
    EXPECT_EQ(m, -1);
    EXPECT_STREQ(name.c_str(), "idle");
    EXPECT_STREQ(clip.c_str(), "kept");
    // Back to the start of the range "r:4:30", at the default fast rate, because the restart was
    // asked for with fast set.
    EXPECT_FLOAT_EQ(first->GetFrame(), 4.0f);
    EXPECT_FLOAT_EQ(first->GetFrameRate(), 50.0f);
    EXPECT_EQ(idle->restart_animation(nullptr, false, &out), nullptr);
    first->Release();
    second->Release();
}

TEST_F(AnimDescTest, RandomChoiceFollowsItsWeights) {
    add_animated_atom(*core, "knight", {{"A", "a.bsa"}, {"B", "b.bsa"}, {"pick", "/fwd:1:A:3:B"}});
    auto* pick = dynamic_cast<anim_description_multi_s*>(desc("pick"));
    ASSERT_NE(pick, nullptr);
    ASSERT_EQ(pick->entries().size(), 2u);
    // Weights are stored as shares of their sum: 1 / (1 + 3) = 0.25 and 3 / 4 = 0.75.
    EXPECT_FLOAT_EQ(pick->entries()[0].weight, 0.25f);
    EXPECT_FLOAT_EQ(pick->entries()[1].weight, 0.75f);
    // The length is taken from the first entry: A lasts 50 / 25 = 2 seconds, whatever a later draw
    // picks.
    EXPECT_FLOAT_EQ(pick->get_length(false, nullptr), desc("A")->get_length(false, nullptr));

    int a_count = 0;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        core->random_state = seed;
        // Repeats the draw on a copy of the seed to predict the choice: a value up to 0.25 means
        // A, anything above means B.
        std::uint32_t copy = seed;
        const bool expect_a = servlib::rand_range_f(&copy, 0.0f, 1.0f) <= 0.25f;
        std::uint32_t index = 77;
        servlib::str_c name;
        anim_create_out_s out;
        out.index = &index;
        out.name = &name;
        Animation_c* a = pick->create_animation(false, &out);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(index, expect_a ? 0u : 1u) << seed;
        EXPECT_STREQ(name.c_str(), expect_a ? "A" : "B");
        EXPECT_EQ(core->random_state, copy);  // one draw from the core's generator
        a_count += expect_a;
        a->Release();
    }
    // Makes sure that both outcomes came up within the 200 seeds, otherwise the loop would have
    // tested one branch alone.
    EXPECT_GT(a_count, 0);
    EXPECT_LT(a_count, 200);
}

TEST_F(AnimDescTest, RandomRestartKeepsTheInstanceOnTheSameChoice) {
    add_animated_atom(*core, "knight", {{"A", "a.bsa"}, {"B", "b.bsa"}, {"pick", "/fwd:1:A:1:B"}});
    anim_description_s* pick = desc("pick");
    ASSERT_NE(pick, nullptr);
    bool same_seen = false, other_seen = false;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        std::uint32_t index = 0;
        anim_create_out_s out;
        out.index = &index;
        Animation_c* a = pick->create_animation(false, &out);
        ASSERT_NE(a, nullptr);
        const std::uint32_t before = index;
        // Set after the create, so the draw made by the restart is the one predicted below. The
        // first choice is simply read from index.
        core->random_state = seed;
        std::uint32_t copy = seed;
        const std::uint32_t next = servlib::rand_range_f(&copy, 0.0f, 1.0f) <= 0.5f ? 0u : 1u;
        Animation_c* b = pick->restart_animation(a, false, &out);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(index, next);
        if (next == before) {
            // Drawing the same entry reuses the instance, so there is one reference to release.
            // With a different entry the old instance stays the caller's, and both have to be
            // released.
            EXPECT_EQ(b, a);
            same_seen = true;
        } else {
            EXPECT_NE(b, a);
            other_seen = true;
            b->Release();
        }
        a->Release();
    }
    EXPECT_TRUE(same_seen);
    EXPECT_TRUE(other_seen);
}

TEST_F(AnimDescTest, SequencePlaysItsEntriesInTurn) {
    // Entries are written as minimum, maximum and name. Equal bounds leave nothing to chance: A
    // plays twice, then B once, then it starts over.
    add_animated_atom(*core, "knight", {{"A", "a.bsa"}, {"B", "b.bsa"}, {"seq", "/t:2:2:A:1:1:B"}});
    anim_description_s* seq = desc("seq");
    ASSERT_NE(seq, nullptr);
    EXPECT_FLOAT_EQ(seq->get_length(false, nullptr), -1.0f);
    // The state word lives with the caller, so the description keeps no position of its own. All
    // bits set means the sequence has not started.
    std::uint32_t state = 0xFFFFFFFFu;
    servlib::str_c name;
    anim_create_out_s out;
    out.index = &state;
    out.name = &name;
    Animation_c* playing = seq->create_animation(false, &out);
    ASSERT_NE(playing, nullptr);
    std::string played = name.c_str();
    for (int i = 0; i < 5; ++i) {
        Animation_c* next = seq->restart_animation(playing, false, &out);
        ASSERT_NE(next, nullptr);
        // While an entry repeats, the restart hands back the same instance, and releasing it then
        // would drop the one still in use.
        if (next != playing) playing->Release();
        playing = next;
        played += name.c_str();
    }
    EXPECT_EQ(played, "AABAAB");
    playing->Release();

    // Writing 0xFFFFFFFF starts over; without a state word entry 0 plays.
    state = 0xFFFFFFFFu;
    Animation_c* again = seq->create_animation(false, &out);
    EXPECT_STREQ(name.c_str(), "A");
    // The high half is the entry index and the low half the plays left, counting the current one:
    // entry 0 with two plays.
    EXPECT_EQ(state, 0x00000002u);
    again->Release();
    anim_create_out_s no_state;
    no_state.name = &name;
    Animation_c* plain = seq->restart_animation(nullptr, false, &no_state);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(name.c_str(), "A");
    plain->Release();
}

// One step of a sequence: the state before, then the expected entry and state. "same" is the
// return value, true while the current entry goes on playing.
struct step_case_s {
    const char* text;
    std::uint32_t state_in;
    std::uint32_t index;
    std::uint32_t state_out;  // low half masked out when drawn
    bool same;
    bool drawn;
};

TEST_F(AnimDescTest, SequenceStepsAndCounts) {
    add_animated_atom(*core, "knight",
                      {{"A", "a.bsa"},
                       {"B", "b.bsa"},
                       {"s", "/t:2:4:A:0:0:B"},
                       {"big", "/t:70000:70000:A"},
                       {"back", "/t:5:2:A"},
                       {"bad", "/t:x:y:A"}});
    // Traced for "s": 3 plays left become 2 and A goes on; with 1 left the step moves to B, giving
    // 0x00010001; after B it returns to A with a fresh count. Counts have to fit the low half, so
    // 70000 becomes 0xFFFF. Reversed bounds 5:2 give 5, and words read as 0, which counts as 1.
    const step_case_s cases[] = {
        {"s", 0xFFFFFFFFu, 0, 0x00000000u, false, true},  // start: 2..4 plays of A
        {"s", 0x00000003u, 0, 0x00000002u, true, false},
        {"s", 0x00000001u, 1, 0x00010001u, false, false},  // B's 0..0 counts as 1
        {"s", 0x00010001u, 0, 0x00000000u, false, true},   // after the last entry: over again
        {"s", 0x00070005u, 0, 0x00000000u, false, true},   // an index past the entries
        {"big", 0xFFFFFFFFu, 0, 0x0000FFFFu, false, false},
        {"back", 0xFFFFFFFFu, 0, 0x00000005u, false, false},
        {"bad", 0xFFFFFFFFu, 0, 0x00000001u, false, false},
    };
    for (const step_case_s& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.state_in));
        auto* d = dynamic_cast<anim_description_multi2_s*>(desc(c.text));
        ASSERT_NE(d, nullptr);
        std::uint32_t index = 99, state = c.state_in;
        EXPECT_EQ(d->step_sequence(index, state), c.same);
        EXPECT_EQ(index, c.index);
        // A drawn count depends on the random generator, so the high half is compared exactly and
        // the low half against the bounds 2..4.
        if (c.drawn) {
            EXPECT_EQ(state & 0xFFFF0000u, c.state_out);
            EXPECT_GE(state & 0xFFFFu, 2u);
            EXPECT_LE(state & 0xFFFFu, 4u);
        } else {
            EXPECT_EQ(state, c.state_out);
        }
    }
}

TEST_F(AnimDescTest, MissingEntriesEmptyTextsAndCycles) {
    add_animated_atom(*core, "knight",
                      {{"A", "a.bsa"},
                       {"lonely", "/fwd:1:nothing"},
                       {"partial", "/fwd:2:nothing:1:A"},
                       {"seqgone", "/t:1:1:nothing"},
                       {"zero", "/fwd:0:A:0:A"},
                       {"words", "/fwd:x:A:1:A"},
                       {"other", "/zz"},
                       {"slash", "/"},
                       {"X", "/fwd:1:Y"},
                       {"Y", "/fwd:1:X"}});
    // A choice whose entries are all missing yields no description at all. With one entry left, as
    // in "partial", it survives and that entry's share becomes 1.
    EXPECT_EQ(desc("lonely"), nullptr);
    EXPECT_TRUE(dachtung("Animation [nothing] not found in atom [knight]"));
    auto* partial = dynamic_cast<anim_description_multi_s*>(desc("partial"));
    ASSERT_NE(partial, nullptr);
    ASSERT_EQ(partial->entries().size(), 1u);
    EXPECT_FLOAT_EQ(partial->entries()[0].weight, 1.0f);
    EXPECT_EQ(desc("seqgone"), nullptr);
    auto* zero = dynamic_cast<anim_description_multi_s*>(desc("zero"));
    ASSERT_NE(zero, nullptr);
    // Dividing by a sum of 0 is not possible, so two entries without weight get 1 / 2 each.
    EXPECT_FLOAT_EQ(zero->entries()[0].weight, 0.5f);  // no weight at all: equal chances
    auto* words = dynamic_cast<anim_description_multi_s*>(desc("words"));
    ASSERT_NE(words, nullptr);
    EXPECT_FLOAT_EQ(words->entries()[0].weight, 0.0f);  // a word counts 0
    EXPECT_EQ(desc("other"), nullptr);
    EXPECT_EQ(desc("slash"), nullptr);
    // Descriptions naming each other meet the cached empty one, no recursion.
    EXPECT_EQ(desc("X"), nullptr);
    EXPECT_EQ(desc("Y"), nullptr);

    // An empty text never reaches the factory through the core; direct:
    servlib::storage_folder_c animations("animations");
    // An empty text gives a description that reports itself as empty rather than null. It was made
    // outside the core's cache, so the test deletes it.
    anim_description_s* empty = create_anim_description("knight", animations, "none", "");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->is_empty());
    EXPECT_TRUE(worldtest::WorldTest::warned_with("wrong anim description: "));
    delete empty;
}

TEST_F(AnimDescTest, FrameEventsAreReadSortedAndShared) {
    // A key holds the frame and, after a '?', a label. The text holds the kind and its parameters,
    // separated by slashes. The keys are given out of order here to show the sorting.
    add_animated_atom(*core, "knight", {{"idle", "a.bsa/fr:25:50"}, {"bare", "a.bsa"}, {"odd", "a.bsa"}},
                      {{"idle",
                        {{"12.5?hit", "script/OnHit"},
                         {"0", "alpha/0.5"},
                         {"5", "alpha/0.5/25"},
                         {"3?c?x", "cam"},
                         {"7", "color/0xFF00FF00/0"},
                         {"2", "scale/2/25"},
                         {"9", "script"},
                         {"10", "unknown/1/2"}}}});
    auto* odd = add_animated_atom(*core, "other", {{"odd", "a.bsa"}});
    // Events are looked up under '@' plus the animation's name. Here that entry is a text where a
    // folder is expected, and the animation still has to load, without events.
    odd->find_folder("animations")->add(new servlib::storage_str_c("@odd", servlib::str_c("text")));

    auto* idle = dynamic_cast<anim_description_single_s*>(desc("idle"));
    ASSERT_NE(idle, nullptr);
    const anim_frame_event_list_c& events = idle->events();
    ASSERT_EQ(events.size(), 8u);
    std::vector<float> times;
    for (anim_frame_event_s* e : events.events()) times.push_back(e->time);
    // Sorted by number, not as text: 12.5 comes last although it was given first and would sort
    // before 2 as a string.
    EXPECT_EQ(times, (std::vector<float>{0.0f, 2.0f, 3.0f, 5.0f, 7.0f, 9.0f, 10.0f, 12.5f}));
    {  // two parts: plain
        const anim_frame_event_s& plain = *events[0];
        // "alpha/0.5" lacks the frame count, so it stays a plain event that keeps its time. typeid
        // is used because a dynamic_cast to the base would accept the derived kinds too.
        EXPECT_EQ(typeid(plain), typeid(anim_frame_event_s));
    }
    auto* scale = dynamic_cast<anim_frame_event_scale_s*>(events[1]);
    ASSERT_NE(scale, nullptr);
    EXPECT_FLOAT_EQ(scale->target, 2.0f);
    EXPECT_FLOAT_EQ(scale->frames, 25.0f);
    ASSERT_NE(dynamic_cast<anim_frame_event_cam_s*>(events[2]), nullptr);
    EXPECT_STREQ(events[2]->label.c_str(), "c?x");  // after the first '?'
    ASSERT_NE(dynamic_cast<anim_frame_event_alpha_s*>(events[3]), nullptr);
    auto* color = dynamic_cast<anim_frame_event_color_s*>(events[4]);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->target, 0xFF00FF00u);
    {  // script without a function
        const anim_frame_event_s& plain = *events[5];
        EXPECT_EQ(typeid(plain), typeid(anim_frame_event_s));
    }
    {
        // An unknown kind is kept as a plain event and not dropped, so its frame still counts in
        // the list.
        const anim_frame_event_s& plain = *events[6];
        EXPECT_EQ(typeid(plain), typeid(anim_frame_event_s));
    }
    auto* script = dynamic_cast<anim_frame_event_script_s*>(events[7]);
    ASSERT_NE(script, nullptr);
    EXPECT_STREQ(script->function.c_str(), "OnHit");
    EXPECT_STREQ(script->label.c_str(), "hit");

    // With a label the length is the time until that event: frame 12.5 / 25 = 0.5 seconds, or 12.5
    // / 50 = 0.25 when fast. An unknown label gives -1.
    EXPECT_FLOAT_EQ(idle->get_length(false, "hit"), 0.5f);
    EXPECT_FLOAT_EQ(idle->get_length(true, "hit"), 0.25f);
    EXPECT_FLOAT_EQ(idle->get_length(false, "c?x"), 3.0f / 25.0f);
    EXPECT_FLOAT_EQ(idle->get_length(false, "miss"), -1.0f);
    auto* bare = dynamic_cast<anim_description_single_s*>(desc("bare"));
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->events().empty());
    auto* other = dynamic_cast<anim_description_single_s*>(core->get_anim_desc("other", "odd"));
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->events().empty());  // a companion that is no folder

    // Two instances share the events by reference; releasing everything
    // leaves nothing behind (the sanitizer checks the rest).
    anim_frame_event_list_c first, second;
    anim_create_out_s out;
    out.events = &first;
    Animation_c* a = idle->create_animation(false, &out);
    out.events = &second;
    Animation_c* b = idle->create_animation(false, &out);
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(first[7], events[7]);
    // One reference for the description's own list and one for each of the two lists filled by the
    // creates.
    EXPECT_EQ(events[7]->refs, 3);
    // Keeps events 0 and 1 in the first list and drops the rest, so event 7 loses a reference
    // while event 1 keeps its three.
    truncate_frame_events(first, 2);
    EXPECT_EQ(events[7]->refs, 2);
    EXPECT_EQ(events[1]->refs, 3);
    // Copying replaces what the second list held. Event 7 is then held by the description alone.
    copy_frame_events(second, first);
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(events[7]->refs, 1);
    a->Release();
    b->Release();
}

// The session's Lua state for the script events.
class anim_test_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    // Stored by value, so the state lives exactly as long as the session that the core owns.
    lua_funcset_c lua;
};

atom_c* g_seen_atom = nullptr;
// Called from Lua, it notes which atom is on top of the atom stack, or null when there is none. A
// global carries the result out, as a Lua C function has no test object.
int anim_test_probe(lua_State* state) {
    lua_funcset_c* set = lua_funcset_c::of(state);
    g_seen_atom = set != nullptr && set->top_atom() != nullptr ? set->top_atom()->atom : nullptr;
    return 0;
}

TEST_F(AnimDescTest, ScriptEventsRunWithTheAtomOnTheAtomStack) {
    auto made = std::make_unique<anim_test_session_c>();
    // Taken before the session is moved into the core. Moving the pointer does not move the
    // object, so the reference stays valid.
    lua_funcset_c& lua = made->lua;
    core->session = std::move(made);
    lua.init();
    lua.RegisterFunction(&anim_test_probe, "probe");
    // Broken calls probe before it fails, so the test can see both that the atom was on the stack
    // and that the error was reported.
    luatest::Run(lua, "function OnHit() probe() end function Broken() probe() error('no') end");

    auto atom = make_atom();
    g_seen_atom = nullptr;
    anim_frame_event_script_s hit(12.5f, servlib::str_c("hit"), servlib::str_c("OnHit"));
    hit.execute(*atom);
    EXPECT_EQ(g_seen_atom, atom.get());
    EXPECT_EQ(lua.depth(lua_context_e::ATOM), 0u);

    // Cleared between the runs, otherwise the atom seen by the first event would satisfy the
    // second check.
    g_seen_atom = nullptr;
    anim_frame_event_script_s broken(1.0f, servlib::str_c(), servlib::str_c("Broken"));
    broken.execute(*atom);
    EXPECT_EQ(g_seen_atom, atom.get());
    EXPECT_EQ(lua.depth(lua_context_e::ATOM), 0u);  // popped after the error too
    EXPECT_TRUE(dachtung("LUA function execution failed: Broken"));

    anim_frame_event_script_s none(1.0f, servlib::str_c(), servlib::str_c("NoSuchFunction"));
    none.execute(*atom);
    // A function that does not exist is reported like one that fails, and it leaves the stack
    // empty as well.
    EXPECT_TRUE(dachtung("LUA function execution failed: NoSuchFunction"));
    EXPECT_EQ(lua.depth(lua_context_e::ATOM), 0u);
}

// The mutator a change event installs, by the atom's animation rate.
struct change_case_s {
    const char* text;
    float rate;  // 0: the atom plays nothing
    std::uint32_t channel;
    float from;
    float to;
    float seconds;  // < 0: set at once (a final mutator)
};

TEST_F(AnimDescTest, ChangeEventsInstallMutatorsTimedByTheAnimationRate) {
    // The time is the event's frames divided by the playing rate: 50 / 25 = 2 seconds, 10 / 20 =
    // 0.5. No frames or a negative rate sets the target at once. With nothing playing, a tiny
    // divisor stands in for the rate, so the change takes 25 / 0.000001 seconds.
    const change_case_s cases[] = {
        {"alpha/0.5/25", 25.0f, MUTATOR_ALPHA, 51.0f * 0.003921568859f, 0.5f, 1.0f},
        {"alpha/0.2/50", 25.0f, MUTATOR_ALPHA, 51.0f * 0.003921568859f, 0.2f, 2.0f},
        {"scale/2/10", 20.0f, MUTATOR_SCALE, 1.5f, 1.0f, 0.5f},
        {"alpha/0.5/0", 25.0f, MUTATOR_ALPHA, 0.5f, 0.5f, -1.0f},
        {"alpha/0.5/25", -25.0f, MUTATOR_ALPHA, 0.5f, 0.5f, -1.0f},
        {"alpha/0.5/25", 0.0f, MUTATOR_ALPHA, 51.0f * 0.003921568859f, 0.5f, 25.0f / 0.000001f},
        {"scale/3/0", 25.0f, MUTATOR_SCALE, 1.5f, 1.5f, -1.0f},
    };
    for (const change_case_s& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.rate));
        auto atom = make_atom();
        // Alpha 51 of 255 is the starting value 0.2 in the alpha rows.
        atom->alpha = 51;
        // Scale targets are multiplied by the base scale: "scale/2" aims at 2 * 0.5 = 1, while the
        // start is the current scale 1.5 set below.
        atom->base_scale = 0.5f;
        const float origin[3] = {0.0f, 0.0f, 0.0f};
        atom->set_transform_parts(2, origin, 1.5f, 0, 0, 0);
        if (c.rate != 0.0f) {
            atom->playing = new animtest::test_animation_c(new animtest::test_anim_data_c(10), 10);
            atom->playing->GetData()->ReleaseRef();  // the instance holds the data
            atom->playing->SetFrameRate(c.rate);
        }
        anim_frame_event_s* event = create_anim_frame_event("1", c.text);
        event->execute(*atom);
        // The event can go right after it ran. The mutator it installed stays with the atom and is
        // examined without it.
        event->release();
        mutator_c* m = atom->mutator(c.channel);
        ASSERT_NE(m, nullptr);
        if (c.seconds < 0.0f) {
            EXPECT_NE(dynamic_cast<mutator_final_c*>(m), nullptr);
            EXPECT_FLOAT_EQ(m->value, c.to);
            continue;
        }
        EXPECT_FLOAT_EQ(m->remaining, c.seconds);
        EXPECT_FLOAT_EQ(m->value, c.from);
        // Ends the change without stepping through the time: with nothing remaining, an update of
        // 0 seconds lands on the target value.
        m->remaining = 0.0f;
        m->update(0.0f);
        EXPECT_FLOAT_EQ(m->value, c.to);
    }

    // Colour: from the atom's colour with its alpha byte forced up.
    auto atom = make_atom();
    // The alpha byte is 0 here and has to come out as 0xFF in the mutator's starting colour, with
    // the other three bytes unchanged.
    atom->color = 0x00102030u;
    anim_frame_event_color_s blend(0.0f, servlib::str_c(), 0x80FFFFFFu, 25.0f);
    blend.execute(*atom);
    mutator_c* m = atom->mutator(MUTATOR_COLOR);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->colour, 0xFF102030u);
    EXPECT_FLOAT_EQ(m->remaining, 25.0f / 0.000001f);
}

class anim_test_camera_c final : public game_camera_port_c {
public:
    void action_camera_frame_event(atom_c* atom) override { seen.push_back(atom); }
    std::vector<atom_c*> seen;
};

TEST_F(AnimDescTest, CameraEventsActOnlyOnAnArena) {
    anim_test_camera_c camera;
    // The port is global and points to a local object, so it is taken away again at the end of the
    // test.
    set_game_camera_port(&camera);
    worldtest::test_location_c map;
    // The unique_ptr gives up the atom because the location takes it over. The atom tested without
    // a location keeps its owner.
    animated_test_atom_c* on_map = make_atom(&map).release();
    ASSERT_TRUE(map.add_atom(on_map, nullptr));
    anim_frame_event_cam_s cam(0.0f, servlib::str_c());
    cam.execute(*on_map);
    EXPECT_EQ(core->flags & CORE_ACTION_CAMERA, 0u);
    EXPECT_TRUE(camera.seen.empty());
    auto nowhere = make_atom(nullptr);
    cam.execute(*nowhere);
    EXPECT_TRUE(camera.seen.empty());

    worldtest::test_location_c arena;
    // The arena flag is what separates this location from the first one. The same event now sets
    // the core's camera flag and passes the atom to the port.
    arena.flags |= LOCATION_ARENA;
    animated_test_atom_c* fighter = make_atom(&arena).release();
    ASSERT_TRUE(arena.add_atom(fighter, nullptr));
    cam.execute(*fighter);
    EXPECT_NE(core->flags & CORE_ACTION_CAMERA, 0u);
    ASSERT_EQ(camera.seen.size(), 1u);
    EXPECT_EQ(camera.seen[0], fighter);
    set_game_camera_port(nullptr);
}

}  // namespace

namespace {

// Runs a real atom definition through the same path as the made-up texts: read the bytes, parse
// the block, turn it into a folder, register it as "hero" and ask for descriptions.
TEST_F(AnimDescTest, TheSampleHeroHasItsWalkAnimations) {
    std::ifstream file(std::string(ULM_SAMPLE_DIR) + "/sessions/base/atoms/hero_main_0.atom", std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    servlib::block_par_c block;
    block.load_from_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
    auto definition = std::make_unique<servlib::storage_folder_c>();
    block.to_storage_folder(*definition, false);
    // The collection takes ownership, hence the release(). A negative result would mean that the
    // definition was not added.
    ASSERT_GE(core->atoms.insert_owned("hero", definition.release()), 0);
    for (const char* name : {"idle", "start", "run", "stop"}) {
        SCOPED_TRACE(name);
        anim_description_s* d = core->get_anim_desc("hero", name);
        ASSERT_NE(d, nullptr);
        EXPECT_GT(d->get_length(false, nullptr), 0.0f);
        servlib::str_c played;
        anim_create_out_s out;
        out.name = &played;
        Animation_c* a = d->create_animation(false, &out);
        ASSERT_NE(a, nullptr);
        // The reported name equals the one asked for, whereas a weighted choice would report the
        // entry it picked.
        EXPECT_STREQ(played.c_str(), name);
        a->Release();
    }
    // Checked once after the loop, so a warning from any of the four animations fails the test.
    EXPECT_FALSE(worldtest::WorldTest::warned_with("anim"));
}

}  // namespace
