// Mutators: the value laws of each kind stepped through an atom's table, the
// hand-over to final values, replacement, freeing of the table, the fade-out
// with removal, the definition's "mutators" folder.
#include "game/atoms/mutator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "game/location/passfield.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

using worldtest::make_definition;
using worldtest::test_atom_c;
using worldtest::test_kind_scope_c;
using worldtest::test_location_c;

class MutatorTest : public worldtest::WorldTest {
protected:
    test_kind_scope_c kinds{{0, 1, 2, 3, 4}};
    std::unique_ptr<servlib::storage_folder_c> definition = make_definition("box", "dynamic");

    // The atom keeps a plain pointer to the fixture's definition. Its uid is 9 each time, so a
    // test that needs two atoms puts them in separate locations.
    std::unique_ptr<test_atom_c> make_atom(game_location_c* location = nullptr) {
        atom_create_params_s p;
        p.definition = definition.get();
        p.location = location;
        p.uid = 9;
        return std::make_unique<test_atom_c>(p, 1);
    }
};

// A mutator that records whether its finish ran.
class finish_probe_c final : public mutator_c {
public:
    // It sits in the alpha channel, so a mutator_alpha_c set afterwards meets it there and
    // replaces it.
    explicit finish_probe_c(bool* finished) : mutator_c(MUTATOR_ALPHA, 0.5f, 10.0f), finished_(finished) {}
    bool update(float) override { return false; }
    std::unique_ptr<mutator_c> finish() override {
        *finished_ = true;
        return nullptr;
    }

private:
    // The flag lives in the test, so it can be read after the probe itself is gone.
    bool* finished_;
};

// One row: a factory for a fresh mutator, which the atom then takes over, the frame time, and the
// value expected after each step.
struct law_case_s {
    const char* name;
    std::function<std::unique_ptr<mutator_c>(test_atom_c&)> make;
    float dt;
    std::vector<float> values;  // the channel's value after each step; NaN: channel empty
};

TEST_F(MutatorTest, ValueLawsStepByStep) {
    // NaN marks the empty channel because 0 is a real value: the alpha row expects it twice before
    // its channel empties.
    const float empty = std::nanf("");
    const float pi = 3.14159265f;
    // A timed mutator reaches its target, finishes, hands over to a final that lasts one step,
    // then leaves. Landing exactly on the end costs one more step than passing it: scale takes 4 x
    // 0.5 s = 2 s and shows 3 three times, alpha passes 1 s at 1.2 s and shows 0 twice. The
    // rotation's final brings 4.0 into range by subtracting a full turn. Falldown is quadratic: 5
    // - 4 x (1/2)^2 = 4 after one of two seconds. The frame loop excludes its end: with end 4,
    // reaching frame 3 goes back to 0.
    const law_case_s cases[] = {
        {"alpha 1 -> 0 over 1 s", [](test_atom_c&) { return std::make_unique<mutator_alpha_c>(1.0f, 0.0f, 1.0f); }, 0.4f,
         {0.6f, 0.2f, 0.0f, 0.0f, empty}},
        {"scale 1 -> 3 over 2 s", [](test_atom_c&) { return std::make_unique<mutator_scale_c>(1.0f, 3.0f, 2.0f); }, 0.5f,
         {1.5f, 2.0f, 2.5f, 3.0f, 3.0f, 3.0f, empty}},
        {"eased, duration 0", [](test_atom_c&) { return std::make_unique<mutator_move_to_c>(MUTATOR_POS_X, 7.0f, 0.0f); },
         0.1f, {7.0f, 7.0f, empty}},
        {"eased x from the position", [](test_atom_c&) { return std::make_unique<mutator_move_to_c>(MUTATOR_POS_X, 6.0f, 1.0f); },
         0.5f, {4.0f, 6.0f, 6.0f, 6.0f, empty}},
        {"move, speed 0", [](test_atom_c&) { return std::make_unique<mutator_move_c>(MUTATOR_POS_Z, 0.0f, 5.0f); }, 0.1f,
         {1.0f, empty}},
        {"move z at 2/s for 3 units", [](test_atom_c&) { return std::make_unique<mutator_move_c>(MUTATOR_POS_Z, 2.0f, 3.0f); },
         1.0f, {3.0f, 5.0f, empty}},
        {"rotate to 4.0", [](test_atom_c&) { return std::make_unique<mutator_rotate_to_c>(4.0f, 1.0f); }, 1.0f,
         {4.0f, 4.0f, 4.0f - 2.0f * pi, empty}},
        {"transform to stays", [](test_atom_c&) { return std::make_unique<mutator_transform_to_c>(MUTATOR_POS_Y, 10.0f, 1.0f); },
         0.25f, {6.25f, 7.5f, 8.75f, 10.0f, 10.0f, 10.0f, 10.0f}},
        {"falldown 5 -> 1 in 2 s", [](test_atom_c&) { return std::make_unique<mutator_falldown_c>(1.0f, 2.0f); }, 1.0f,
         {4.0f, 1.0f, 1.0f, 1.0f, empty}},
        {"frames 0..3 at 2/s", [](test_atom_c&) { return std::make_unique<mutator_frames_c>(2.0f, 0.0f, 4.0f); }, 0.5f,
         {1.0f, 2.0f, 0.0f, 1.0f, 2.0f, 0.0f}},
    };
    for (const law_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        auto atom = make_atom();
        // The position has to stand before the mutator is attached. The position mutators are
        // built without a start value and take it from the atom: x runs from 2, height from 5, z
        // from 1.
        atom->matrix[12] = 2.0f;  // x
        atom->matrix[13] = 5.0f;  // y (height)
        atom->matrix[14] = 1.0f;  // z
        core->frame_dt = c.dt;
        auto m = c.make(*atom);
        // Read now, because m is null once it has been moved into the atom.
        const std::uint32_t channel = m->channel;
        atom->set_mutator(std::move(m));
        EXPECT_NE(atom->state_flags & ATOM_REASON_MUTATORS, 0u);
        for (std::size_t step = 0; step < c.values.size(); ++step) {
            SCOPED_TRACE(step);
            atom->apply_mutators();
            // Looked up again after each step, since the hand-over puts another object into the
            // channel.
            const mutator_c* now = atom->mutator(channel);
            if (std::isnan(c.values[step])) {
                EXPECT_EQ(now, nullptr);
                // The channel held the atom's only mutator, so the table goes with it and the
                // reason bit is cleared in the same step.
                EXPECT_EQ(atom->state_flags & ATOM_REASON_MUTATORS, 0u);
            } else {
                ASSERT_NE(now, nullptr);
                EXPECT_NEAR(now->value, c.values[step], 1e-4f);
            }
        }
    }
}

TEST_F(MutatorTest, ApplyingSetsTheAtomAndNothingWhenTheTableGoes) {
    auto atom = make_atom();
    // Half of each one-second duration, so the first apply puts every channel midway. The second
    // reaches the targets, the third finishes, the fourth brings in the finals and the fifth frees
    // the table.
    core->frame_dt = 0.5;
    atom->set_mutator(std::make_unique<mutator_alpha_c>(1.0f, 0.0f, 1.0f));
    // Byte by byte: 00 to FF gives 80, 00 to 00 stays, FF to 80 gives C0. The top byte is masked
    // out of the check.
    atom->set_mutator(std::make_unique<mutator_color_c>(0xFF0000FFu, 0x00FF0080u, 1.0f));
    atom->set_mutator(std::make_unique<mutator_rotate_to_c>(1.0f, 1.0f));
    atom->set_mutator(std::make_unique<mutator_move_to_c>(MUTATOR_POS_X, 4.0f, 1.0f));
    atom->set_mutator(std::make_unique<mutator_scale_c>(1.0f, 2.0f, 1.0f));
    atom->apply_mutators();
    EXPECT_EQ(atom->alpha, 128);  // 0.5 of 255, rounded by the kind
    // Each byte halfway, rounded to the nearest.
    EXPECT_EQ(atom->color & 0xFFFFFFu, 0x8000C0u);
    EXPECT_FLOAT_EQ(atom->scale(), 1.5f);
    EXPECT_FLOAT_EQ(atom->angle_z(), 0.5f);
    EXPECT_FLOAT_EQ(atom->matrix[12], 2.0f);
    // Five channels were applied, but the atom is refreshed once for the whole step.
    EXPECT_EQ(atom->refreshes, 1);
    // Dimming multiplies the opacity.
    auto dim = std::make_unique<mutator_dimming_c>(0.5f, 0.0f, 0.0f);
    atom->set_mutator(std::move(dim));
    atom->apply_mutators();  // everything at its target; a zero fade dims at once
    EXPECT_EQ(atom->alpha, 0);
    // The opacity is 0 whatever the factor, so the dimming is checked through its own value.
    EXPECT_FLOAT_EQ(atom->mutator(MUTATOR_DIMMING)->value, 0.5f);
    atom->apply_mutators();  // the timed ones finish
    static_cast<mutator_dimming_c*>(atom->mutator(MUTATOR_DIMMING))->stop();
    atom->apply_mutators();  // finals take over, the stopped dimming leaves
    EXPECT_EQ(atom->mutator(MUTATOR_DIMMING), nullptr);
    ASSERT_NE(atom->mutator(MUTATOR_ALPHA), nullptr);
    EXPECT_EQ(atom->alpha, 0);
    const int refreshes = atom->refreshes;
    // An arbitrary marker: if the step that frees the table still wrote the opacity, 77 would be
    // overwritten.
    atom->alpha = 77;
    atom->apply_mutators();  // the finals leave: the table goes
    EXPECT_EQ(atom->mutator(MUTATOR_ALPHA), nullptr);
    EXPECT_EQ(atom->mutator(MUTATOR_DIMMING), nullptr);
    EXPECT_EQ(atom->alpha, 77);  // nothing applied in that frame
    EXPECT_EQ(atom->refreshes, refreshes);
    EXPECT_EQ(atom->state_flags & ATOM_REASON_MUTATORS, 0u);
}

TEST_F(MutatorTest, ReplacementDropsTheOldWithoutItsFinish) {
    auto atom = make_atom();
    core->frame_dt = 0.1;
    bool finished = false;
    atom->set_mutator(std::make_unique<finish_probe_c>(&finished));
    atom->set_mutator(std::make_unique<mutator_alpha_c>(0.2f, 0.4f, 1.0f));
    EXPECT_FALSE(finished);
    // No step has run since, so the replacement happens inside set_mutator and the new mutator
    // shows its start value of 0.2.
    EXPECT_FLOAT_EQ(atom->mutator(MUTATOR_ALPHA)->value, 0.2f);
}

TEST_F(MutatorTest, DimmingDelayAndFade) {
    auto atom = make_atom();
    core->frame_dt = 0.25;
    // Not hiding during its delay: finished at once with factor 1.
    auto quick = std::make_unique<mutator_dimming_c>(0.2f, 1.0f, 0.5f);
    // The atom owns the mutator from here on; this pointer is for looking only. It stays valid
    // while the finished mutator is still in the table and must not be used after the apply that
    // empties the channel.
    mutator_dimming_c* q = quick.get();
    atom->set_mutator(std::move(quick));
    atom->apply_mutators();  // the first frame reads the initial hiding flag
    EXPECT_FLOAT_EQ(q->value, 1.0f);
    atom->apply_mutators();  // nobody set it again
    EXPECT_TRUE(q->finished());
    EXPECT_FLOAT_EQ(q->value, 1.0f);
    atom->apply_mutators();
    EXPECT_EQ(atom->mutator(MUTATOR_DIMMING), nullptr);

    // Hiding every frame: fade from 1 towards 0.2 over 1 s, then back.
    auto fade = std::make_unique<mutator_dimming_c>(0.2f, 1.0f, 0.0f);
    mutator_dimming_c* d = fade.get();
    atom->set_mutator(std::move(fade));
    std::vector<float> seen;
    for (int i = 0; i < 6; ++i) {
        // Each apply uses up the hiding flag, so it has to be set again before every step for the
        // fade to go on.
        d->set_hiding();
        atom->apply_mutators();
        seen.push_back(d->value);
    }
    // From 1 to 0.2 is 0.8 in one second, so 0.2 for each 0.25 s step. The first step still shows
    // 1, and the value holds once it reaches 0.2.
    const std::vector<float> down = {1.0f, 0.8f, 0.6f, 0.4f, 0.2f, 0.2f};
    for (std::size_t i = 0; i < down.size(); ++i) EXPECT_NEAR(seen[i], down[i], 1e-5f) << i;
    atom->apply_mutators();  // not hiding: back up
    // The first step without hiding only turns the fade round; the value rises from the next one
    // on, at the same 0.2 a step.
    EXPECT_NEAR(d->value, 0.2f, 1e-5f);
    atom->apply_mutators();
    EXPECT_NEAR(d->value, 0.4f, 1e-5f);
    EXPECT_FALSE(d->finished());
    // An atom that cannot dim ends it.
    atom->flags |= ATOM_NO_DIMMING;
    atom->apply_mutators();
    EXPECT_TRUE(d->finished());
    // The factor jumps from 0.4 straight to 1 instead of fading back up.
    EXPECT_FLOAT_EQ(d->value, 1.0f);
}

TEST_F(MutatorTest, AlphaRipRemovesItsAtomOnce) {
    test_location_c location;
    // The raw pointer is released because the location takes the atom over. After its removal the
    // atom can still be inspected, until flush_dead_atoms.
    auto* atom = make_atom(&location).release();
    ASSERT_TRUE(location.add_atom(atom, nullptr));
    atom->alpha = 255;
    core->frame_dt = 0.5;
    atom->set_mutator(std::make_unique<mutator_alpha_rip_c>(*atom, 1.0f));
    atom->apply_mutators();
    EXPECT_EQ(atom->alpha, 128);
    atom->apply_mutators();  // 0
    atom->apply_mutators();  // finished
    // Finishing alone does not remove the atom; the hand-over in the next step does.
    EXPECT_EQ(atom->location(), &location);
    atom->apply_mutators();  // hands over to the final: the atom leaves
    EXPECT_EQ(atom->location(), nullptr);
    EXPECT_NE(atom->flags & ATOM_REMOVED, 0u);
    EXPECT_EQ(location.find_atom(atom->uid()), nullptr);
    atom->apply_mutators();  // the final goes; nothing more happens
    EXPECT_EQ(atom->mutator(MUTATOR_ALPHA), nullptr);
    location.flush_dead_atoms();

    // An atom destroyed while fading never asks its location.
    test_location_c other;
    auto* doomed = make_atom(&other).release();
    ASSERT_TRUE(other.add_atom(doomed, nullptr));
    doomed->set_mutator(std::make_unique<mutator_alpha_rip_c>(*doomed, 1.0f));
    // Deleted directly, in the middle of its fade. The location's list is empty afterwards, so the
    // atom's destruction also takes it out of there.
    delete doomed;
    EXPECT_EQ(other.first_atom(), nullptr);
}

TEST_F(MutatorTest, ReadMutatorsFromADefinition) {
    auto atom = make_atom();
    atom->matrix[12] = 1.0f;
    servlib::storage_folder_c folder("mutators");
    // Numbers are stored as strings too, so read_mutators has to parse each value from text.
    const auto child = [&folder](const char* name, std::initializer_list<std::pair<const char*, const char*>> keys) {
        auto* f = new servlib::storage_folder_c(name);
        for (const auto& [k, v] : keys) f->add(new servlib::storage_str_c(k, servlib::str_c(v)));
        folder.add(f);
    };
    child("movex", {{"speed", "2"}, {"dist", "4"}});
    child("movez", {{"speed", "1"}, {"dist", "oops"}});
    child("frames", {{"frate", "10"}, {"start", "3"}, {"end", "9"}});
    child("rotate", {{"time", "0.5"}, {"to", "1.5"}});
    child("unknown", {{"speed", "9"}});
    atom->read_mutators(folder);
    ASSERT_NE(atom->mutator(MUTATOR_POS_X), nullptr);
    // The time left is distance over speed, 4 / 2 = 2 s. The start value of 1 is the atom's x,
    // taken over without any step having run.
    EXPECT_FLOAT_EQ(atom->mutator(MUTATOR_POS_X)->remaining, 2.0f);
    EXPECT_FLOAT_EQ(atom->mutator(MUTATOR_POS_X)->value, 1.0f);
    // The text "movez" fills MUTATOR_POS_Y, the height channel, and MUTATOR_POS_Z stays empty.
    ASSERT_NE(atom->mutator(MUTATOR_POS_Y), nullptr);
    EXPECT_FLOAT_EQ(atom->mutator(MUTATOR_POS_Y)->remaining, 0.0f);  // a malformed dist reads 0
    EXPECT_FLOAT_EQ(atom->mutator(MUTATOR_FRAMES)->value, 3.0f);
    EXPECT_FLOAT_EQ(atom->mutator(MUTATOR_HEADING)->remaining, 0.5f);
    EXPECT_EQ(atom->mutator(MUTATOR_POS_Z), nullptr);
    auto* frames = static_cast<mutator_frames_c*>(atom->mutator(MUTATOR_FRAMES));
    core->frame_dt = 0.5;
    // Stepped directly, past the atom's table, so the other mutators stay where they are. 10
    // frames a second for 0.5 s adds 5, and the end of 9 is exclusive, which makes 8 the last
    // frame.
    frames->step(0.5f);
    EXPECT_EQ(frames->state(), 257u);  // 3 + 5 reaches the last frame 8
    frames->rewind();
    EXPECT_EQ(frames->state(), 1u);

    // A child that is not a folder is the fatal conversion.
    FatalErrorHooks hooks;
    // Throwing turns the fatal error into an exception that EXPECT_THROW can catch.
    hooks.unwind = [](const char* text) { throw std::runtime_error(text); };
    SetFatalErrorHooks(hooks);
    servlib::storage_folder_c bad("mutators");
    bad.add(new servlib::storage_str_c("movex", servlib::str_c("3")));
    EXPECT_THROW(atom->read_mutators(bad), std::runtime_error);
    // The hooks are global, so the defaults are put back for the tests that follow.
    SetFatalErrorHooks(FatalErrorHooks{});
}

TEST_F(MutatorTest, RemovingAnAtomTakesItsFootprintOutOfTheField) {
    class map_c final : public game_location_c {
    public:
        map_c() : game_location_c(nullptr, true) {}
        // This destructor body runs before the base class destructor, which therefore finds the
        // flag already set.
        ~map_c() override { flags |= LOCATION_DESTROYING; }
        location_data_c* bind_location_data() override { return nullptr; }
        bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
    } map;
    auto* collisions = new servlib::storage_folder_c("collisions");
    // The ground entry gives the atom a shape to register in the passability field.
    collisions->add(new servlib::storage_str_c("ground", servlib::str_c("0.6")));
    definition->add(collisions);
    auto* atom = make_atom(&map).release();
    ASSERT_TRUE(map.add_atom(atom, nullptr));
    const float position[3] = {10.0f, 0.0f, 12.0f};
    atom->set_transform_parts(1, position, 1.0f, 0.0f, 0.0f, 0.0f);
    // Without this check, the zero below would also pass for an atom that had never registered.
    EXPECT_GT(map.landscape().passfield()->owners_in_use(), 0);
    map.remove_atom(atom, true);
    // Checked before the flush: the footprint leaves with the removal, not with the later
    // destruction of the atom.
    EXPECT_EQ(map.landscape().passfield()->owners_in_use(), 0);
    map.flush_dead_atoms();
}

}  // namespace
