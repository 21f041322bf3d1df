// The animated atom over real meshes written by our cms tool and test
// animations of chosen frame counts: models from the definition, playing by
// name, looping and ending, frame events, the record, the landscape tilt,
// the world and prepared steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/client_hero.h"
#include "game/core/game_ui_port.h"
#include "game/location/game_scene_objects.h"
#include "game/location/landscape.h"
#include "tests/engine/input/log_capture.h"
#include "tests/game/atoms/animated_fixture.h"
#include "tests/game/atoms/attachment_scene_fixture.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

// An animated kind whose takt steps its animation (held: the flag).
class test_animated_c final : public atom_animated_c {
public:
    explicit test_animated_c(const atom_create_params_s& params, std::uint32_t kind = 1)
        : atom_animated_c(params, false) {
        // Set once the base constructor has finished, so nothing done during that construction can
        // see the kind chosen here.
        kind_ = kind;
    }
    // The elapsed time is ignored: one call is one animation step, which lets tests count in
    // steps.
    void takt(float, bool held) override { step_animation(held); }
    void update_info() override {}
    void start(std::uint32_t) override {}
    // The answer decides what follows an end in a held step: true leaves the animation as it is,
    // false passes the matter on to the client's brain or, without a client, to "idle".
    bool on_animation_end() override {
        ++ends;
        return handle_end;
    }
    int ends = 0;
    bool handle_end = false;
};

using animatedtest::animated_def_s;

class AnimatedAtomTest : public animatedtest::AnimatedSceneTest {
protected:
    void SetUp() override {
        AnimatedSceneTest::SetUp();
        // One tile of 16 by 16 cells, enough ground for the positions used below.
        location->landscape().resize(1, 1);
    }
    void TearDown() override {
        // The atoms were made with a raw pointer to the location, so they must be gone before it
        // is, and both before the base fixture is torn down.
        atoms.clear();
        location.reset();
        AnimatedSceneTest::TearDown();
    }

    // Adds the definition to the core's registry and makes an atom of it.
    test_animated_c* make(const char* name, const animated_def_s& def, std::uint32_t kind = 1,
                          bool allow_placeholder = false, bool hero_skin = false, bool with_location = true) {
        // The definition is registered under the same name the atom gets below, which is also the
        // name the prepared-step test uses to look up an animation description.
        servlib::storage_folder_c* definition = animatedtest::add_definition(*core, name, "dynamic", def);
        atom_create_params_s p;
        p.definition = definition;
        p.location = with_location ? location.get() : nullptr;
        // Starts at 1 and stays unique as long as atoms are only appended.
        p.uid = static_cast<std::uint32_t>(atoms.size() + 1);
        p.allow_placeholder = allow_placeholder ? 1 : 0;
        p.use_hero_skin = hero_skin ? 1 : 0;
        // The vector owns the atom. The pointer returned stays valid when the vector grows, since
        // only the unique_ptrs move, and dies with atoms.clear().
        atoms.push_back(std::make_unique<test_animated_c>(p, kind));
        atoms.back()->set_name(servlib::str_c(name));
        return atoms.back().get();
    }
    // The tests below rely on the lengths of these animations: walk has 10 frames, idle 5 and hit
    // 8.
    test_animated_c* make_walker(const char* name = "walker") {
        return make(name, {{"one.cms"}, false, {}, {{"walk", "walk.bsa"}, {"idle", "idle.bsa"}, {"hit", "hit.bsa"}}});
    }
    // Drops the result of each step, so a test that needs to know when the animation ended calls
    // step_animation() itself.
    static void steps(atom_animated_c& atom, int n, bool held = false) {
        for (int i = 0; i < n; ++i) atom.step_animation(held);
    }

    // Held by pointer so that TearDown() can destroy it before the base fixture goes.
    std::unique_ptr<worldtest::test_location_c> location = std::make_unique<worldtest::test_location_c>();
    std::vector<std::unique_ptr<test_animated_c>> atoms;
};

TEST_F(AnimatedAtomTest, ModelsComeFromTheDefinition) {
    struct Case {
        const char* name;
        std::vector<std::string> models;
        bool folder;
        bool placeholder_allowed;
        bool game_ui;
        std::vector<bool> loaded;  // per entry
        bool placeholder;
        bool hidden;
    };
    // A model that fails to load keeps its slot as null, so "folder" has two entries with only the
    // second loaded, and even "none" has one empty entry. An allowed placeholder fills the slot
    // instead, and is hidden only while the game UI exists.
    const Case cases[] = {
        {"single", {"one.cms"}, false, false, false, {true}, false, false},
        {"folder", {"nothere.cms", "two.cms"}, true, false, false, {false, true}, false, false},
        {"missing single", {"nothere.cms"}, false, false, false, {false}, false, false},
        {"none", {}, false, false, false, {false}, false, false},
        {"placeholder", {"nothere.cms"}, false, true, true, {true}, true, true},
        {"placeholder outside the game", {}, false, true, false, {true}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the atom is made, because the hidden flag of a placeholder depends on it.
        SetGameUiExists(c.game_ui);
        // Opened before make(), so errors logged while the models load are caught.
        testing_support::LogCapture log;
        test_animated_c* atom = make(c.name, {c.models, c.folder, {}, {}}, 1, c.placeholder_allowed);
        ASSERT_EQ(atom->model_count(), static_cast<std::int32_t>(c.loaded.size()));
        for (std::size_t i = 0; i < c.loaded.size(); ++i)
            EXPECT_EQ(atom->model(static_cast<std::int32_t>(i)) != nullptr, c.loaded[i]) << i;
        EXPECT_EQ(atom->placeholder(), c.placeholder);
        EXPECT_EQ((atom->flags & ATOM_HIDDEN) != 0, c.hidden);
        EXPECT_NE(atom->flags & ATOM_CONSTRUCTED, 0u);
        EXPECT_NE(atom->flags & ATOM_ANIMATED, 0u);
        // The error is expected whenever the definition lists the absent file, also when a
        // placeholder or a second model stands in for it.
        const bool missing = std::find(c.models.begin(), c.models.end(), "nothere.cms") != c.models.end();
        EXPECT_EQ(log.has(zv::LOG_ERROR, u"QXE", u"model not found: nothere.cms"), missing);
        if (c.placeholder) {
            EXPECT_NE(std::strstr(atom->current()->instance->GetMeshName(), "h_portal.bms"), nullptr);
        }
    }
    // A null current model: nothing drawn, opacity 0, the matrix the atom
    // keeps itself.
    test_animated_c* folder = atoms[1].get();
    // atoms[1] comes from the "folder" row, as each make() appends one atom. Model 0 stays the
    // current one although it is null and slot 1 holds a mesh.
    EXPECT_EQ(folder->current_model(), 0);
    EXPECT_EQ(folder->get_alpha(), 0);
    ASSERT_NE(folder->get_matrix(), nullptr);
    // A 1 in the last element shows a usable matrix rather than one filled with zeros.
    EXPECT_FLOAT_EQ(folder->get_matrix()[15], 1.0f);
    EXPECT_FALSE(folder->is_animated());
}

TEST_F(AnimatedAtomTest, MapIconAndHeroSkin) {
    // The mesh named here exists, so it is the "mapicon" key that brings the placeholder. The next
    // atom has the key with "0" and loads its own mesh.
    test_animated_c* icon = make("icon", {{"one.cms"}, false, {{"mapicon", "1"}}, {}}, 1, true);
    EXPECT_TRUE(icon->placeholder());
    test_animated_c* plain = make("plain", {{"one.cms"}, false, {{"mapicon", "0"}}, {}}, 1, true);
    EXPECT_FALSE(plain->placeholder());

    struct Case {
        bool use_skin;
        bool game_ui;
        std::int32_t skin;
        const char* loaded;
    };
    // The skin number is put before the file name only when the atom asks for the skin, the game
    // UI exists and the number is not 0: skin 2 turns "one.cms" into "2one.cms". Each later row
    // breaks one of the three conditions.
    const Case cases[] = {
        {true, true, 2, "2one.cms"}, {true, true, 0, "one.cms"}, {false, true, 2, "one.cms"}, {true, false, 2, "one.cms"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        SetGameUiExists(c.game_ui);
        core->ui->skin = c.skin;
        test_animated_c* atom =
            make(("skin" + std::to_string(n++)).c_str(), {{"one.cms"}, false, {}, {}}, 2, false, c.use_skin);
        ASSERT_NE(atom->current(), nullptr);
        const std::string loaded = atom->current()->instance->GetMeshName();
        const std::string expected = c.loaded;
        // Only the end of the name is compared, so a folder in front of it does not matter.
        EXPECT_EQ(loaded.substr(loaded.size() - expected.size()), expected);
        if (std::strcmp(c.loaded, "one.cms") == 0) {
            // "2one.cms" also ends in "one.cms", so the comparison above would accept a skinned
            // mesh where a plain one is expected; this check rules that out.
            EXPECT_EQ(loaded.find("2one"), std::string::npos);
        }
    }
    // A skinned model that is missing is reported under the name asked for.
    SetGameUiExists(true);
    core->ui->skin = 2;
    testing_support::LogCapture log;
    test_animated_c* missing = make("skinmissing", {{"nothere.cms"}, false, {}, {}}, 2, false, true);
    EXPECT_EQ(missing->model(0), nullptr);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"model not found: 2nothere.cms"));
    // Fails if an error is logged under the plain name as well as the prefixed one.
    EXPECT_FALSE(log.has(zv::LOG_ERROR, u"QXE", u"model not found: nothere.cms"));
}

TEST_F(AnimatedAtomTest, CollisionMeshChoice) {
    struct Case {
        const char* value;  // null: no key
        const char* expected;
    };
    // "1" is the model's own collision mesh (null to the loader), absent or
    // "0" none (an empty name).
    const Case cases[] = {{nullptr, ""}, {"0", ""}, {"1", nullptr}, {"rock_col.cms", "rock_col.cms"}};
    int n = 0;
    for (const Case& c : cases) {
        animated_def_s def{{"one.cms"}, false, {}, {}};
        // Left out altogether for the null row, so an absent key is tested apart from a key set to
        // "0".
        if (c.value != nullptr) def.main_keys.push_back({"colmesh", c.value});
        test_animated_c* atom = make(("col" + std::to_string(n++)).c_str(), def);
        // Declared before choice and alive for all the checks, because the returned pointer may
        // refer to text kept in it.
        servlib::str_c holder;
        const char* choice = atom->collision_choice(holder);
        if (c.expected == nullptr) {
            // Only the row with value "1" gets here, so the value streamed into the message is not
            // null.
            EXPECT_EQ(choice, nullptr) << c.value;
        } else {
            EXPECT_STREQ(choice, c.expected);
        }
    }
}

TEST_F(AnimatedAtomTest, PlaysByNameAndDropsWhatItCannotPlay) {
    test_animated_c* atom = make_walker();
    // A successful play sets the names, raises the flags checked below and puts the atom on the
    // location's active list, where it is the head because nothing else is active.
    ASSERT_TRUE(atom->play_animation("walk", false, false));
    EXPECT_STREQ(atom->animation().c_str(), "walk");
    EXPECT_STREQ(atom->variant().c_str(), "walk");
    EXPECT_NE(atom->state_flags & ATOM_REASON_ANIMATION, 0u);
    EXPECT_NE(atom->flags & ATOM_ANIM_STARTED, 0u);
    EXPECT_NE(atom->state_flags & ATOM_STATE_ANIM_CHANGED, 0u);
    EXPECT_EQ(location->active_head(), atom);
    Animation_c* playing = atom->current_animation();
    ASSERT_NE(playing, nullptr);
    EXPECT_EQ(playing->GetFrameCount(), 10);
    EXPECT_TRUE(atom->is_animated());

    // Fast choice: the description's fast rate and the option bit.
    ASSERT_TRUE(atom->play_animation("hit", false, true));
    EXPECT_FLOAT_EQ(atom->current_animation()->GetFrameRate(), 50.0f);
    EXPECT_NE(atom->state_flags & ATOM_STATE_PLAY_OPTION, 0u);

    // Unknown: false, nothing plays, off the active list.
    EXPECT_FALSE(atom->play_animation("dance", false, false));
    EXPECT_STREQ(atom->animation().c_str(), "");
    EXPECT_EQ(atom->state_flags & ATOM_REASON_ANIMATION, 0u);
    EXPECT_EQ(location->active_head(), nullptr);

    // Without a location nothing is played.
    test_animated_c* loose = make("loose", {{"one.cms"}, false, {}, {{"walk", "walk.bsa"}}}, 1, false, false, false);
    EXPECT_FALSE(loose->play_animation("walk", false, false));
    EXPECT_STREQ(loose->animation().c_str(), "");
}

TEST_F(AnimatedAtomTest, KeepIfSameLeavesThePlayingAnimationGoing) {
    test_animated_c* atom = make_walker();
    ASSERT_TRUE(atom->play_animation("walk", false, false));
    steps(*atom, 1);
    Animation_c* playing = atom->current_animation();
    const float frame = playing->GetFrame();
    // One step moves the walk on by 2.5 frames; the step counts in the tests below follow from
    // this.
    EXPECT_FLOAT_EQ(frame, 2.5f);
    // Lowers the activity reason by hand, so the check after the next play shows that keeping an
    // animation also makes the atom active again.
    atom->deactivate(ATOM_REASON_ANIMATION);
    // Remembered to show that the kept animation does not cause its file to be loaded again.
    const int loads = animtest::anim_files().loads["walk.bsa"];

    EXPECT_TRUE(atom->play_animation("walk", true, false));
    // Same instance, same frame and no change flag: with keep set, asking for the animation
    // already playing neither restarts it nor reports it as new.
    EXPECT_EQ(atom->current_animation(), playing);
    EXPECT_FLOAT_EQ(playing->GetFrame(), frame);
    EXPECT_NE(atom->state_flags & ATOM_REASON_ANIMATION, 0u);
    EXPECT_EQ(atom->state_flags & ATOM_STATE_ANIM_CHANGED, 0u);
    EXPECT_EQ(animtest::anim_files().loads["walk.bsa"], loads);

    // The same name without keep restarts the same instance.
    EXPECT_TRUE(atom->play_animation("walk", false, false));
    EXPECT_EQ(atom->current_animation(), playing);
    EXPECT_FLOAT_EQ(playing->GetFrame(), 0.0f);
}

TEST_F(AnimatedAtomTest, IdleInWater) {
    struct Case {
        bool in_water;
        bool has_wateridle;
        const char* expected;
    };
    // The swap needs both the flag and a "wateridle" in the definition. In water without one,
    // plain "idle" plays; on land "wateridle" is not used even if defined.
    const Case cases[] = {{true, true, "wateridle"}, {true, false, "idle"}, {false, true, "idle"}};
    int n = 0;
    for (const Case& c : cases) {
        animated_def_s def{{"one.cms"}, false, {}, {{"idle", "idle.bsa"}}};
        if (c.has_wateridle) def.animations.push_back({"wateridle", "water.bsa"});
        test_animated_c* atom = make(("swimmer" + std::to_string(n++)).c_str(), def);
        // Set after the atom is made, so the choice has to be taken when the animation is played.
        if (c.in_water) atom->flags |= ATOM_IN_WATER;
        ASSERT_TRUE(atom->play_animation("idle", false, false));
        EXPECT_STREQ(atom->animation().c_str(), c.expected);
        // idle.bsa has 5 frames and water.bsa 6, so the count proves that the right file plays and
        // not only that the name is right.
        EXPECT_EQ(atom->current_animation()->GetFrameCount(), std::strcmp(c.expected, "idle") == 0 ? 5 : 6);
    }
}

TEST_F(AnimatedAtomTest, EndingLoopingAndBlockingModes) {
    struct Case {
        const char* name;
        bool blocking;
        const char* playing_after;
        const char* final_pose;
    };
    // An animation that ends leaves its name as the final pose, while "idle" starts over and
    // leaves none. With the blocking bit set, "idle" ends like the others.
    const Case cases[] = {{"walk", false, "", "walk"}, {"idle", false, "idle", ""}, {"idle", true, "", "idle"}};
    int n = 0;
    SetGameUiExists(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        core->ui->blocking_mode_bits = c.blocking ? 0x4 : 0;
        test_animated_c* atom = make_walker(("looper" + std::to_string(n++)).c_str());
        ASSERT_TRUE(atom->play_animation(c.name, false, false));
        // play_animation() raised this flag; it is lowered by hand so that the steps below begin
        // without it.
        atom->flags &= ~ATOM_ANIM_STARTED;
        bool ended = false;
        int taken = 0;
        // The limit of 20 keeps an animation that does not end from hanging the test; the
        // assertion after the loop then reports it. A step also returns true when "idle" starts
        // over.
        while (!ended && taken < 20) {
            ended = atom->step_animation(false);
            ++taken;
        }
        // At 2.5 frames a step the walk goes 2.5, 5, 7.5, 10 and so passes its last frame, 9, on
        // the fourth step; idle goes 2.5, 5 and passes frame 4 on the second.
        ASSERT_TRUE(ended);
        // walk: 10 frames, past the last after 4 steps; idle: 5 frames, 2 steps.
        EXPECT_EQ(taken, std::strcmp(c.name, "walk") == 0 ? 4 : 2);
        EXPECT_STREQ(atom->animation().c_str(), c.playing_after);
        EXPECT_STREQ(atom->final_pose().c_str(), c.final_pose);
        EXPECT_EQ(atom->flags & ATOM_ANIM_FINISHED, 0u);
        // The steps were not held, so the kind's on_animation_end() was not asked.
        EXPECT_EQ(atom->ends, 0);
        servlib::storage_folder_c record("r");
        ASSERT_TRUE(atom->save(nullptr, nullptr, record, 0));
        // The record names the playing animation under "an" and the final pose under "eff". In
        // each row exactly one of the two is present.
        EXPECT_EQ(record.find_item("an") != nullptr, c.playing_after[0] != 0);
        EXPECT_EQ(record.find_item("eff") != nullptr, c.final_pose[0] != 0);
        if (c.final_pose[0] != 0) {
            EXPECT_STREQ(record.get_str("eff").c_str(), c.final_pose);
        }
    }
    core->ui->blocking_mode_bits = 0;
}

TEST_F(AnimatedAtomTest, HeldEndsAskTheKindThenTheBrain) {
    // The kind handles it: the animation stays.
    test_animated_c* handled = make_walker("handled");
    handled->handle_end = true;
    ASSERT_TRUE(handled->play_animation("walk", false, false));
    // Three steps reach frame 7.5 of 10, short of the end, so the kind has not been asked yet; the
    // fourth step is the one that ends the walk.
    steps(*handled, 3, true);
    EXPECT_EQ(handled->ends, 0);
    EXPECT_TRUE(handled->step_animation(true));
    EXPECT_EQ(handled->ends, 1);
    EXPECT_STREQ(handled->animation().c_str(), "walk");

    // No client: "idle" plays.
    test_animated_c* lonely = make_walker("lonely");
    ASSERT_TRUE(lonely->play_animation("walk", false, false));
    steps(*lonely, 4, true);
    // The kind was asked once and declined, since handle_end is false by default. "idle" is then
    // playing, and so no final pose is kept.
    EXPECT_EQ(lonely->ends, 1);
    EXPECT_STREQ(lonely->animation().c_str(), "idle");
    EXPECT_STREQ(lonely->final_pose().c_str(), "");

    // A client with a brain: the brain hears of it (event 0), the animation ends.
    test_animated_c* driven = make_walker("driven");
    auto client = std::make_unique<client_c>(driven);
    // Taken before the client is moved into the atom, because the brain is set through it
    // afterwards.
    client_c* raw = client.get();
    driven->set_client(std::move(client));
    auto* brain = new clienttest::recording_brain_c();
    ASSERT_TRUE(raw->set_brain(brain, false));
    // Drops whatever setting the brain may have logged, so that the single entry expected below
    // comes from the end of the animation.
    clienttest::brain_log().clear();
    ASSERT_TRUE(driven->play_animation("walk", false, false));
    driven->flags &= ~ATOM_ANIM_STARTED;
    steps(*driven, 4, true);
    ASSERT_EQ(clienttest::brain_log().size(), 1u);
    EXPECT_EQ(clienttest::brain_log()[0], clienttest::ev(brain, 0, -1));
    // Unlike the atom without a client, this one does not fall back to "idle": the walk ends and
    // stays as the final pose.
    EXPECT_STREQ(driven->animation().c_str(), "");
    EXPECT_STREQ(driven->final_pose().c_str(), "walk");
    // The log is shared between tests, so this one's entry must not stay behind.
    clienttest::brain_log().clear();
}

TEST_F(AnimatedAtomTest, FrameEventsFireAsTheAnimationPassesThem) {
    // The events are listed out of order, at 7, 1 and 3, to show that the atom sorts them.
    test_animated_c* atom = make("evented", {{"one.cms"},
                                             false,
                                             {},
                                             {{"walk", "walk.bsa"}},
                                             {{"walk", {{"7", "plain"}, {"1", "alpha/0.5/0"}, {"3?hit", "plain"}}}}});
    ASSERT_TRUE(atom->play_animation("walk", false, false));
    ASSERT_EQ(atom->events().size(), 3u);
    EXPECT_FLOAT_EQ(atom->events()[0]->time, 1.0f);  // sorted by time
    // The index of the first event that has not fired yet; it equals the size of the list once all
    // have.
    EXPECT_EQ(atom->next_event(), 0u);
    EXPECT_EQ(atom->mutator(0), nullptr);
    // Frames 2.5, 5.0, 7.5: one event each.
    for (const std::uint32_t expected : {1u, 2u, 3u}) {
        // The step to 2.5 passes the event at 1, the step to 5.0 the one at 3 and the step to 7.5
        // the one at 7.
        atom->step_animation(false);
        EXPECT_EQ(atom->next_event(), expected);
    }
    // The alpha event at frame 1 installed its change.
    EXPECT_NE(atom->mutator(0), nullptr);
    // A new animation starts its list from the beginning.
    ASSERT_TRUE(atom->play_animation("walk", false, false));
    EXPECT_EQ(atom->next_event(), 0u);
    atom->fire_events(3.0f);
    // The limit is inclusive: firing up to 3.0 takes the events at 1 and 3 and leaves index 2, the
    // one at 7.
    EXPECT_EQ(atom->next_event(), 2u);
}

TEST_F(AnimatedAtomTest, RecordKeepsThePlayingAndTheFinishedAnimation) {
    struct Case {
        const char* an;
        bool norndframe;
        bool random_start;
    };
    // "rare" and "idle" resume at a random frame unless the definition sets "norndframe"; "walk"
    // starts from frame 0.
    const Case cases[] = {{"rare", false, true}, {"idle", false, true}, {"rare", true, false}, {"walk", false, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // All three names use the 10-frame file, so differences between the rows come from the
        // name and the key, not from the animation.
        animated_def_s def{{"one.cms"}, false, {}, {{"rare", "walk.bsa"}, {"idle", "walk.bsa"}, {"walk", "walk.bsa"}}};
        if (c.norndframe) def.main_keys.push_back({"norndframe", "1"});
        test_animated_c* atom = make(("restless" + std::to_string(n++)).c_str(), def);
        servlib::storage_folder_c record("r");
        // Nothing is playing yet, so the saved record has no "an" of its own and the one added
        // next is the only one.
        ASSERT_TRUE(atom->save(nullptr, nullptr, record, 0));
        record.add(new servlib::storage_str_c("an", servlib::str_c(c.an)));
        // Seeded right before load(), so that its first draw matches the first one of the twin
        // generator; any draw in between would spoil the comparison.
        servlib::crt_random().seed(12345);
        servlib::crt_random_c expected_draw(12345);
        atom->load(record);
        EXPECT_STREQ(atom->animation().c_str(), c.an);
        ASSERT_NE(atom->current_animation(), nullptr);
        // The draw is scaled to the range from 0 to the last frame, 9: a draw of 0 gives frame 0,
        // 32767 gives 9 and 16384 about 4.5.
        const float expected = c.random_start ? 9.0f * static_cast<float>(expected_draw.next()) / 32767.0f : 0.0f;
        EXPECT_FLOAT_EQ(atom->current_animation()->GetFrame(), expected);
        // The random-start flag must not stay up after loading, or a later play could be taken for
        // a resumed one.
        EXPECT_EQ(atom->state_flags & ATOM_STATE_RANDOM_START, 0u);
    }

    // A finished animation comes back at its last frame.
    test_animated_c* done = make_walker("done");
    ASSERT_TRUE(done->play_animation("hit", false, false));
    // More steps than eight frames need, so the animation is surely over; the exact step does not
    // matter here.
    steps(*done, 10);
    ASSERT_STREQ(done->final_pose().c_str(), "hit");
    servlib::storage_folder_c record("r");
    ASSERT_TRUE(done->save(nullptr, nullptr, record, 0));
    EXPECT_EQ(record.find_item("an"), nullptr);
    test_animated_c* again = make_walker("again");
    again->load(record);
    ASSERT_NE(again->current_animation(), nullptr);
    EXPECT_EQ(again->current_animation()->GetFrameCount(), 8);
    // Frames count from 0, so the last of 8 is 7.
    EXPECT_FLOAT_EQ(again->current_animation()->GetFrame(), 7.0f);
    EXPECT_STREQ(again->final_pose().c_str(), "hit");
    // The animation is there to show the pose but does not count as playing, so animation() is
    // empty while final_pose() names it.
    EXPECT_STREQ(again->animation().c_str(), "");
    // Saving the loaded atom again must give the same entries, or the pose would be lost at the
    // second save.
    servlib::storage_folder_c resaved("r");
    ASSERT_TRUE(again->save(nullptr, nullptr, resaved, 0));
    EXPECT_STREQ(resaved.get_str("eff").c_str(), "hit");
    EXPECT_EQ(resaved.find_item("an"), nullptr);
}

TEST_F(AnimatedAtomTest, TiltFollowsTheLandscape) {
    struct Case {
        const char* name;
        bool game_ui;
        const char* sloping;  // main key, or null
        float rise_x;         // ground height per unit of x and of z
        float rise_z;
        float bank;           // the hero client's, for kind 2
        int row;              // the matrix row that should rise
        float expected_slope; // its y over its horizontal part
    };
    // With "sloping_v" the z axis, matrix row 2, follows the rise along z; with "sloping_h" the x
    // axis, row 0, follows the rise along x. The hero's bank tilts row 0 on flat ground, by
    // tan(0.2), about 0.203. Without the game UI the atom stays level although the ground rises.
    const Case cases[] = {
        {"forward along z", true, "sloping_v", 0.0f, 0.5f, 0.0f, 2, 0.5f},
        {"side along x", true, "sloping_h", 0.25f, 0.0f, 0.0f, 0, 0.25f},
        {"flat ground", true, "sloping_v", 0.0f, 0.0f, 0.0f, 2, 0.0f},
        {"outside the game", false, "sloping_v", 0.0f, 0.5f, 0.0f, 2, 0.0f},
        {"hero bank", true, nullptr, 0.0f, 0.0f, 0.2f, 0, std::tan(0.2f)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows run along z and columns along x. With rise_z 0.5 the cells of row 7 get the height
        // 10 + 3.5 = 13.5.
        for (int row = 0; row < 16; ++row)
            for (int column = 0; column < 16; ++column)
                location->landscape().tile(0, 0)->cells[row * 16 + column].height =
                    10.0f + c.rise_x * static_cast<float>(column) + c.rise_z * static_cast<float>(row);
        SetGameUiExists(c.game_ui);
        animated_def_s def{{"one.cms"}, false, {}, {}};
        if (c.sloping != nullptr) def.main_keys.push_back({c.sloping, "1"});
        // Only the bank row needs a hero client; the others use kind 1 and no client.
        const bool hero = c.bank != 0.0f;
        test_animated_c* atom = make(("tilted" + std::to_string(n++)).c_str(), def, hero ? ATOM_KIND_HERO : 1);
        if (hero) {
            // Made without an atom: the hero client of an atom registers with a map location.
            auto client = std::make_unique<client_hero_c>();
            // Set before the client is handed over, while the typed pointer is still at hand.
            client->bank = c.bank;
            atom->set_client(std::move(client));
        }
        // Well inside the one tile, so there is ground on every side of the atom.
        const float position[3] = {6.0f, 0.0f, 7.0f};
        float m[16];
        atom_c::compose_transform(m, position, 1.0f, 0.0f, 0.0f, 0.0f);
        atom->set_transform_matrix(m);
        const float* w = atom->get_matrix();
        // Each axis takes four floats, so row 2 begins at element 8; its second float is how far
        // the axis rises.
        const float* axis = w + c.row * 4;
        // Dividing the rise by the horizontal length gives a slope that does not depend on the
        // axis's length: (0, 0.5, 1) and (0, 1, 2) both give 0.5.
        const float horizontal = std::sqrt(axis[0] * axis[0] + axis[2] * axis[2]);
        EXPECT_NEAR(axis[1] / horizontal, c.expected_slope, 1e-4f);
        // The place is kept.
        EXPECT_FLOAT_EQ(w[12], 6.0f);
        EXPECT_FLOAT_EQ(w[14], 7.0f);
    }
}

// Without a model nothing is drawn and nothing plays, but the atom keeps
// the place it was given (its client walks it), reported once.
TEST_F(AnimatedAtomTest, WithoutAModelTheAtomKeepsItsPlace) {
    // The only model fails to load, so every call below works on an atom with a null current
    // model.
    test_animated_c* atom = make("bodiless", {{"nothere.cms"}, false, {}, {}});
    // Filled with 9 so that a call that writes nothing cannot pass for one that returns the
    // origin.
    float position[4] = {9, 9, 9, 9};
    atom->get_position(position);
    EXPECT_FLOAT_EQ(position[0], 0.0f);
    // An identity matrix with the place (3, 4, 5) in elements 12 to 14.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    {
        testing_support::LogCapture log;
        // Reports the absent mesh but stores the matrix all the same, as the position read next
        // shows.
        atom->set_transform_matrix(m);
        EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"no mesh in atom animated"));
    }
    atom->get_position(position);
    EXPECT_FLOAT_EQ(position[0], 3.0f);
    EXPECT_FLOAT_EQ(position[1], 4.0f);
    EXPECT_FLOAT_EQ(position[2], 5.0f);
    EXPECT_FLOAT_EQ(position[3], 1.0f);
    ASSERT_NE(atom->get_matrix(), nullptr);
    EXPECT_FLOAT_EQ(atom->get_matrix()[12], 3.0f);
    EXPECT_FLOAT_EQ(atom->get_matrix()[14], 5.0f);
    EXPECT_FALSE(atom->play_animation("walk", false, false));
    // A fresh capture, so it can only hold what the second call logs; the report must not come
    // again.
    testing_support::LogCapture again;
    atom->set_transform_matrix(m);
    EXPECT_FALSE(again.has(zv::LOG_ERROR, u"QXE", u"no mesh in atom animated"));

    // Its record keeps the place: an atom loaded from it stands there too
    // (a reloaded game's modelless hero walks on from where it was saved).
    servlib::storage_folder_c record;
    ASSERT_TRUE(atom->save(nullptr, nullptr, record, 0));
    test_animated_c* twin = make("bodiless_twin", {{"nothere.cms"}, false, {}, {}});
    // The twin is never given a transform, so its place can only come from the record.
    twin->load(record);
    float loaded[4] = {0, 0, 0, 0};
    twin->get_position(loaded);
    EXPECT_FLOAT_EQ(loaded[0], 3.0f);
    EXPECT_FLOAT_EQ(loaded[1], 4.0f);
    EXPECT_FLOAT_EQ(loaded[2], 5.0f);
}

TEST_F(AnimatedAtomTest, ModelsTakeTurnsInTheWorld) {
    // The world has to be set up and made current before the atom is added to it.
    attachtest::scene_world_c* world = new attachtest::scene_world_c;
    world->Setup(16, 1, 16);
    g_currentSceneWorld = world;
    // The part after the slash picks the model an animation plays on: "swap" uses index 1, while
    // "stay" asks for index 5, past the two loaded. "walk" names none and plays on model 0.
    test_animated_c* atom = make("twins", {{"one.cms", "two.cms"},
                                           true,
                                           {},
                                           {{"walk", "walk.bsa"}, {"swap", "hit.bsa/m:1"}, {"stay", "idle.bsa/m:5"}}});
    const float position[3] = {3.0f, 1.0f, 4.0f};
    atom->set_transform_parts(1, position, 1.0f, 0.0f, 0.0f, 0.0f);
    atom->add_to_world(nullptr);
    EXPECT_NE(atom->flags & ATOM_IN_WORLD, 0u);
    // Of the two models only the current one is enabled; switching disables the old one and
    // enables the new, so they are not both drawn.
    EXPECT_EQ(atom->model(0)->objectFlags & SceneFlag_Disabled, 0u);

    ASSERT_TRUE(atom->play_animation("walk", false, false));
    EXPECT_EQ(atom->current_model(), 0);
    ASSERT_TRUE(atom->play_animation("swap", false, false));
    EXPECT_EQ(atom->current_model(), 1);
    EXPECT_NE(atom->model(0)->objectFlags & SceneFlag_Disabled, 0u);
    EXPECT_EQ(atom->model(1)->objectFlags & SceneFlag_Disabled, 0u);
    // hit.bsa has 8 frames, so the animation went to the newly chosen model.
    EXPECT_EQ(atom->model(1)->animation->GetFrameCount(), 8);
    // The new model took the old one's place.
    float here[4];
    atom->get_position(here);
    EXPECT_FLOAT_EQ(here[0], 3.0f);
    EXPECT_FLOAT_EQ(here[2], 4.0f);
    // A model index past the models: nothing played.
    EXPECT_FALSE(atom->play_animation("stay", false, false));
    EXPECT_EQ(atom->current_model(), 1);

    atom->update_view(1.0f, 0.0f, 0.0f);
    atom->get_position(here);
    // update_view() moves the atom by the offset it is given: x goes from 3 to 4.
    EXPECT_FLOAT_EQ(here[0], 4.0f);

    atom->remove_from_world(nullptr);
    EXPECT_EQ(atom->flags & ATOM_IN_WORLD, 0u);
    EXPECT_NE(atom->model(1)->objectFlags & SceneFlag_Disabled, 0u);
    // The atoms hold scene objects, so they go before the world is cleared, and the global pointer
    // is emptied before the reference is released so that it does not outlive the world.
    atoms.clear();
    world->Clear();
    g_currentSceneWorld = nullptr;
    world->ReleaseRef();
}

TEST_F(AnimatedAtomTest, PreparedStepsPlayTheirOwnAnimationAndEvents) {
    test_animated_c* atom = make_walker("stepper");
    ASSERT_TRUE(atom->play_animation("walk", false, false));
    // Found by atom name and animation name; the step is then built from it by hand.
    anim_description_s* hit = core->get_anim_desc("stepper", "hit");
    ASSERT_NE(hit, nullptr);
    anim_step_s step;
    step.name = servlib::str_c("hit");
    // Differs from the name on purpose, to show that the atom takes the variant from the step.
    step.variant = servlib::str_c("hit_low");
    step.model = 0;
    step.animation = hit->create_animation(true, nullptr);
    // Expected to come out as ATOM_STATE_PLAY_OPTION on the atom, as it does for a fast
    // play_animation().
    step.options.word = ANIM_OPTION_FAST;
    step.events.append(create_anim_frame_event("2", "plain"));
    step.events.append(create_anim_frame_event("4", "plain"));
    // Remembered here because play_prepared() empties step.animation.
    Animation_c* instance = step.animation;
    atom->fire_events(100.0f);
    // Lowered so that finding it raised afterwards proves play_prepared() did it and not the
    // earlier walk.
    atom->flags &= ~ATOM_ANIM_STARTED;

    atom->play_prepared(step);
    EXPECT_STREQ(atom->animation().c_str(), "hit");
    EXPECT_STREQ(atom->variant().c_str(), "hit_low");
    EXPECT_EQ(atom->current_animation(), instance);
    // The instance and the events pass from the step to the atom, so the step is left empty and
    // must be filled again before another use.
    EXPECT_EQ(step.animation, nullptr);
    EXPECT_EQ(atom->events().size(), 2u);
    EXPECT_TRUE(step.events.empty());
    EXPECT_EQ(atom->next_event(), 0u);
    EXPECT_NE(atom->flags & ATOM_ANIM_STARTED, 0u);
    EXPECT_NE(atom->state_flags & ATOM_STATE_PLAY_OPTION, 0u);
    EXPECT_NE(atom->state_flags & ATOM_STATE_ANIM_CHANGED, 0u);
    EXPECT_NE(atom->state_flags & ATOM_REASON_ANIMATION, 0u);
}

TEST_F(AnimatedAtomTest, EndAnimationAndHold) {
    test_animated_c* atom = make_walker("holder");
    ASSERT_TRUE(atom->play_animation("walk", false, false));
    // The first argument locks the playing animation. While it is locked a request for another one
    // is refused; passing 0 lifts the lock.
    atom->set_playback(1, 3.0f);
    EXPECT_EQ(atom->current_animation()->locked, 1);
    // A held animation is not replaced.
    EXPECT_FALSE(atom->play_animation("hit", false, false));
    atom->set_playback(0, 0.0f);
    EXPECT_EQ(atom->current_animation()->locked, 0);
    ASSERT_TRUE(atom->play_animation("hit", false, false));
    // Marks the animation finished and takes the atom off the active list at once, but the final
    // pose is only checked after one more step, which sees the flag and returns true.
    atom->end_animation();
    EXPECT_NE(atom->flags & ATOM_ANIM_FINISHED, 0u);
    EXPECT_EQ(atom->state_flags & ATOM_REASON_ANIMATION, 0u);
    EXPECT_EQ(location->active_head(), nullptr);
    EXPECT_TRUE(atom->step_animation(false));
    EXPECT_STREQ(atom->final_pose().c_str(), "hit");
}

}  // namespace
