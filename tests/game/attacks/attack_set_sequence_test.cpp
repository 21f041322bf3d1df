// The "Attack" set's sequence functions on atoms that have animations:
// which steps damage, death, removal and turns leave in a unit's sequence,
// the time keys with the fast-battle option, and spawned atoms' numbers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom_animated.h"
#include "engine/servlib/maths/random.h"
#include "game/arena/arena_spawn_event.h"
#include "game/arena/arena_mutator_event.h"
#include "game/atoms/mutator.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_hollow.h"
#include "game/atoms/brain.h"
#include "game/attacks/attack_set_support.h"
#include "game/core/anim_description.h"
#include "game/core/core_hooks.h"
#include "game/core/module_config.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/attacks/attack_set_fixture.h"

namespace {

// An animation of 10 frames at 10 frames a second.
class seqtest_animation_c final : public Animation_c {
public:
    // Ten frames at this rate last 1 second, the same length that seqtest_description_c reports
    // for a whole animation.
    seqtest_animation_c() { SetFrameRate(10.0f); }
    bool Advance(double) override { return true; }
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t) override { return out; }
    std::int32_t GetFrameCount() override { return 10; }
    std::int32_t GetBoneCount() override { return 0; }
    const char* GetName() override { return "seqtest"; }
    Animation_c* Clone() override { return new seqtest_animation_c(); }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }
};

// Answers with fixed lengths, so expected times can be worked out by hand: 1.0 for a whole
// animation, 0.5 up to a label and 0.25 up to a label in fast mode. Without a label the fast flag
// makes no difference.
class seqtest_description_c final : public anim_description_s {
public:
    bool is_valid() const override { return true; }
    bool is_empty() const override { return false; }
    float get_length(bool fast, const char* label) override { return label != nullptr ? (fast ? 0.25f : 0.5f) : 1.0f; }
    Animation_c* create_animation(bool, anim_create_out_s*) override { return new seqtest_animation_c(); }
    Animation_c* restart_animation(Animation_c*, bool, anim_create_out_s*) override {
        return new seqtest_animation_c();
    }
};

// Gives a description for whatever name it is asked for. Which animations an atom has is therefore
// decided by its atom data alone.
anim_description_s* seqtest_create(const char*, const servlib::storage_folder_c&, const char*, const char*) {
    return new seqtest_description_c();
}

// A brain of the dead kind.
class seqtest_dead_brain_c final : public brain_c {
public:
    // Only the kind passed to the base matters. Events and commands are swallowed, so the brain
    // does nothing to the unit by itself.
    seqtest_dead_brain_c() : brain_c(BRAIN_ARENA_DEAD) {}
    void on_event(std::int32_t, std::int32_t) override {}
    void command(const brain_msg_s&) override {}
};

// 'fly' is left out on purpose of the tests: they use it as the animation that an atom does not
// have.
const char* const k_seqtest_animations[] = {"damage", "damage_dragon", "death", "erase", "realdeath",
                                            "clock",  "contra",        "walk",  "run"};

// Puts made-up animations under the set fixture, so that the script functions can build real
// sequences without loading animation files. The tests then compare the names and option words of
// the steps.
class AttackSetSequenceTest : public settest::AttackSetFixture {
protected:
    void SetUp() override {
        saved_create_ = CoreHooks().create_anim_description;
        AttackSetFixture::SetUp();
        CoreHooks().create_anim_description = &seqtest_create;
        // Descriptions made earlier are dropped, so that each later look-up goes through the hook
        // just set.
        core->clear_anim_descs();
    }
    void TearDown() override {
        // The made-up descriptions are cleared while the core still exists and before the old hook
        // returns, so none is left cached for other tests.
        core->clear_anim_descs();
        CoreHooks().create_anim_description = saved_create_;
        // One test turns the fast-battle option on. The configuration is global, so it is switched
        // off here, even when that test stops early.
        game_config().r_anim_speed = 0;
        AttackSetFixture::TearDown();
    }
    // Atom data of that name: the animations above and a time key "hit".
    void atom_data(const std::string& name) {
        auto def = worldtest::make_definition(name.c_str(), "chesspiece");
        auto* animations = new servlib::storage_folder_c("animations");
        for (const char* a : k_seqtest_animations)
            animations->add(new servlib::storage_str_c(a, servlib::str_c("x.bft")));
        def->add(animations);
        auto* keys = new servlib::storage_folder_c("timekeys");
        // The value is a float, and 0.8 has no exact float form. That is why the time key test
        // expects 0.80000001192093.
        keys->add(new servlib::storage_float_c("hit", 0.8f));
        def->add(keys);
        // release hands the definition over to the core, which owns it from here on.
        core->atoms.insert_owned(name.c_str(), def.release());
    }
    // Hides the base version so that the atom data is registered first. The unit's sequences need
    // it to find their animations.
    matest::unit_s animated(const std::string& name, std::uint32_t side, int cell_id, std::int32_t count = 10) {
        atom_data(name);
        return AttackSetFixture::animated(name, side, cell_id, count);
    }

    decltype(CoreHooks().create_anim_description) saved_create_ = nullptr;
};

TEST_F(AttackSetSequenceTest, HitAnimationsByUnitAndBlow) {
    damage("3");
    matest::unit_s dragon = animated("gilford", 4, 44);
    // The key is spelled "giford_phase", without the l that the atom's name has. The spelling must
    // match what the damage function reads, or the phase is not seen.
    dragon.client->values.put(new servlib::storage_int_c("giford_phase", 3));
    lua("Attack.act_damage(" + ref(dragon) + ")");
    EXPECT_EQ(steps(dragon), (std::vector<std::string>{"damage_dragon"}));
    // In another phase the blow's own animation plays.
    matest::unit_s calm = animated("gilford", 4, 45);
    calm.client->values.put(new servlib::storage_int_c("giford_phase", 1));
    lua("Attack.act_damage(" + ref(calm) + ")");
    EXPECT_EQ(steps(calm), (std::vector<std::string>{"damage"}));
}

// The second argument asks for the real death. It selects "realdeath" and sets the unit's flag,
// but a unit whose brain is of the dead kind gets "erase" even so.
TEST_F(AttackSetSequenceTest, KillsPlayDeathOrEraseOrRealDeath) {
    matest::unit_s plain = animated("knight", 4, 44);
    matest::unit_s real = animated("knight", 4, 45);
    matest::unit_s dead = animated("knight", 4, 46);
    auto* brain = new seqtest_dead_brain_c();
    // The brain is attached by hand, so both directions of the link have to be set.
    brain->client = dead.client;
    dead.client->brains = brain;
    lua("Attack.act_kill(" + ref(plain) + ", false, false); Attack.act_kill(" + ref(real) + ", true, false); "
        "Attack.act_kill(" + ref(dead) + ", true, false)");
    EXPECT_EQ(steps(plain), (std::vector<std::string>{"death"}));
    EXPECT_EQ(steps(real), (std::vector<std::string>{"realdeath"}));
    EXPECT_EQ(steps(dead), (std::vector<std::string>{"erase"}));
    EXPECT_NE(real.block->unit_flags & UNIT_FLAG_REALDEATH, 0u);
    // With no arguments the acting unit dies, with "death".
    matest::unit_s me = animated("knight", 1, 22);
    // Without a unit argument the function takes the record's attacker, so the animated unit is
    // put there in place of the plain one from SetUp.
    record->attacker = me.client;
    lua("Attack.act_kill()");
    EXPECT_EQ(steps(me), (std::vector<std::string>{"death"}));
    EXPECT_EQ(me.block->count, 0);
}

TEST_F(AttackSetSequenceTest, RemoveTakesOnlyTheTrailingRunOfTheName) {
    matest::unit_s u = animated("knight", 4, 44);
    lua("Attack.aseq_move(" + ref(u) + ", 'run'); Attack.aseq_move(" + ref(u) + ", 'walk'); Attack.aseq_move(" +
        ref(u) + ", 'walk'); Attack.aseq_move(" + ref(u) + ", 'run'); Attack.aseq_remove(" + ref(u) + ", 'walk')");
    // The sequence ends in "run", so removing "walk" finds no trailing run and changes nothing,
    // although two walks stand in the middle.
    EXPECT_EQ(steps(u), (std::vector<std::string>{"run", "walk", "walk", "run"}));
    lua("Attack.aseq_remove(" + ref(u) + ", 'run')");
    EXPECT_EQ(steps(u), (std::vector<std::string>{"run", "walk", "walk"}));
    // A trailing run of several goes whole; the same name earlier stays.
    lua("Attack.aseq_move(" + ref(u) + ", 'run'); Attack.aseq_move(" + ref(u) + ", 'run'); Attack.aseq_remove(" +
        ref(u) + ", 'run')");
    // The five steps were run, walk, walk, run, run. The last two went and the first "run" stayed,
    // because the walks cut it off from the end.
    EXPECT_EQ(steps(u), (std::vector<std::string>{"run", "walk", "walk"}));
    lua("Attack.aseq_remove(" + ref(u) + ", 'walk')");
    EXPECT_EQ(steps(u), (std::vector<std::string>{"run"}));
    // Without a name the whole sequence is emptied, whatever its steps are called.
    lua("Attack.aseq_move(" + ref(u) + ", 'walk'); Attack.aseq_remove(" + ref(u) + ")");
    EXPECT_TRUE(steps(u).empty());
}

TEST_F(AttackSetSequenceTest, NumberedRotationsWrapIntoTheSixDirections) {
    matest::unit_s u = animated("knight", 4, 44);
    // Directions run from 0 to 5, so 7 becomes 7 - 6 = 1 and -1 becomes -1 + 6 = 5.
    lua("r = tostring(Attack.aseq_rotate(" + ref(u) + ", 7, -1))");
    EXPECT_EQ(text("r"), "true");
    anim_sequence_s expected;
    // The expected steps come from the atom's own turn from 1 to 5, so the test depends on the
    // wrapping and not on which animations a turn uses.
    static_cast<atom_animated_c*>(u.atom)->aseq_turn(expected, 1, 5);
    std::vector<std::string> names;
    for (const auto& s : expected.steps) names.emplace_back(s->name.c_str());
    // Two empty lists would compare equal, so the turn must have produced at least one step.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(steps(u), names);
}

// The first cell whose deviation from the nearest of the six directions,
// seen from the cell, lies between the bounds (degrees); null when none.
chesscell_c* seqtest_cell_at_deviation(chessboard_c& board, const chesscell_c* from, float low, float high,
                                       float& deviation) {
    for (auto& c : board.cells) {
        float d = 0.0f;
        chesscell_c::direction_between(from, c.get(), &d);
        // The deviation comes in radians and with a sign. The size in degrees is compared with the
        // bounds, but the caller gets the signed radians.
        const float degrees = std::fabs(d) * 57.2957795f;
        // Both bounds are exclusive. The starting cell is skipped, as it has no direction to
        // itself.
        if (c.get() != from && degrees > low && degrees < high) {
            deviation = d;
            return c.get();
        }
    }
    return nullptr;
}

std::vector<std::string> seqtest_names(const anim_sequence_s& sequence) {
    std::vector<std::string> names;
    for (const auto& s : sequence.steps) names.emplace_back(s->name.c_str());
    return names;
}

TEST_F(AttackSetSequenceTest, TurnsTowardACellDropADeviationUnderFifteenDegrees) {
    matest::unit_s u = animated("knight", 4, 44);
    auto* atom = static_cast<atom_animated_c*>(u.atom);
    // The stack stands where its cell is.
    std::copy(cell(44)->centre, cell(44)->centre + 3, u.client->position);
    // Taken once for both cases. The scripts only queue steps and do not play them, so the unit
    // keeps this facing throughout.
    const std::int32_t facing = chesscell_c::direction_from_angle(u.client->angle);
    struct case_s {
        float low, high;
        bool kept;  // the fine turn toward the cell stays in the sequence
    };
    // The ranges lie on either side of 15 degrees and leave a degree free around it, so rounding
    // cannot move a cell across the limit.
    for (const case_s& k : {case_s{5.0f, 14.0f, false}, case_s{16.0f, 25.0f, true}}) {
        SCOPED_TRACE(k.low);
        float deviation = 0.0f;
        chesscell_c* to = seqtest_cell_at_deviation(*arena->board, cell(44), k.low, k.high, deviation);
        ASSERT_NE(to, nullptr);
        const std::int32_t direction = chesscell_c::direction_between(cell(44), to, nullptr);
        // The same turn is built twice, once with the real deviation and once with 0. The script's
        // result must equal the first above the limit and the second below it.
        anim_sequence_s fine, whole;
        atom->aseq_turn_and_act(fine, facing, direction, deviation, "walk", 0);
        atom->aseq_turn_and_act(whole, facing, direction, 0.0f, "walk", 0);
        // The two differ by the fine turn there and back.
        ASSERT_NE(seqtest_names(fine), seqtest_names(whole));
        lua("r = tostring(Attack.aseq_rotate(" + ref(u) + ", {cell = " + std::to_string(to->id) + "}, 'walk'))");
        EXPECT_EQ(text("r"), "true");
        EXPECT_EQ(steps(u), seqtest_names(k.kept ? fine : whole));
        // New steps are added to the ones already there, so the sequence is emptied before the
        // next case.
        lua("Attack.aseq_remove(" + ref(u) + ")");
    }
}

TEST_F(AttackSetSequenceTest, StartAndWaftStepsByPhasesAndTheSecondAnimation) {
    matest::unit_s u = animated("knight", 4, 44);
    // Reads the option words of the queued steps, masked down to the value part so that other
    // option bits do not disturb the comparison.
    const auto words = [this, &u] {
        std::vector<std::uint32_t> out;
        aseq_description_s* d = record->get_unit_aseq_description(u.client, false, false);
        if (d != nullptr && d->sequence)
            for (const auto& s : d->sequence->steps) out.push_back(s->options.word & ANIM_OPTION_VALUE_MASK);
        return out;
    };
    using names_t = std::vector<std::string>;
    using words_t = std::vector<std::uint32_t>;
    // One row gives the unit's phase setting, the call with U in place of the unit, and the names
    // and option values of the steps it should leave.
    struct case_s {
        bool two_phase;
        const char* call;
        names_t names;
        words_t values;
    };
    // If the second animation exists, waft plays only that one: once with 0x300, or twice with
    // 0x400 for a two-phase unit. 'fly' does not exist, so the first animation fills in, three
    // times with 0x100 or six times with 0x200.
    const case_s cases[] = {
        {false, "aseq_start(U, 'walk', 'run')", {"walk"}, {0x100u}},
        {true, "aseq_start(U, 'walk', 'run')", {"walk", "run"}, {0x200u, 0x200u}},
        {false, "aseq_waft(U, 'walk', 'run')", {"run"}, {0x300u}},
        {false, "aseq_waft(U, 'walk', 'fly')", {"walk", "walk", "walk"}, {0x100u, 0x100u, 0x100u}},
        {true, "aseq_waft(U, 'walk', 'run')", {"run", "run"}, {0x400u, 0x400u}},
        {true, "aseq_waft(U, 'walk', 'fly')", names_t(6, "walk"), words_t(6, 0x200u)},
        {false, "aseq_start(U, 'walk')", {}, {}},  // too few arguments: nothing
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.two_phase ? " two-phase" : ""));
        // All rows share one unit, so the bit is set or cleared explicitly and nothing carries
        // over from the row before.
        if (c.two_phase)
            u.block->unit_flags |= 0x80u;
        else
            u.block->unit_flags &= ~0x80u;
        // U is a local of the same chunk, so the rows can name the unit before its place in the
        // list is known.
        lua("local U = " + ref(u) + " Attack." + c.call);
        EXPECT_EQ(steps(u), c.names);
        EXPECT_EQ(words(), c.values);
        lua("Attack.aseq_remove(" + ref(u) + ")");
    }
}

TEST_F(AttackSetSequenceTest, TimeKeysHalvedOnlyByTheFastBattleOption) {
    // The unit itself is not used. The call is made because it registers the atom data for
    // "knight".
    animated("knight", 4, 44);
    lua("t = Attack.aseq_time('knight', 'hit'); m = Attack.aseq_time_mod('knight', 'hit'); "
        "miss = Attack.aseq_time_mod('knight', 'none')");
    EXPECT_EQ(text("t"), "0.80000001192093");
    EXPECT_EQ(text("m"), text("t"));
    // A missing key answers -1. With the fast option on it must stay -1, not become -0.5, so that
    // scripts can still recognise it.
    EXPECT_EQ(text("miss"), "-1");
    game_config().r_anim_speed = 1;
    // aseq_time_mod halves the key, 0.8 to 0.4. The last call asks for a label inside an animation
    // instead, and there the fast length comes ready from the description and is not halved.
    lua("m = Attack.aseq_time_mod('knight', 'hit'); miss = Attack.aseq_time_mod('knight', 'none'); "
        "a = Attack.aseq_time('knight', 'walk', 'end')");
    EXPECT_EQ(text("m"), "0.40000000596046");
    EXPECT_EQ(text("miss"), "-1");
    EXPECT_EQ(text("a"), "0.25");  // the description's fast length
    // An unknown atom is different from an unknown key: no value is returned at all, and a warning
    // is written.
    lua("n = select('#', Attack.aseq_time('nobody', 'hit'))");
    EXPECT_EQ(text("n"), "0");
    EXPECT_TRUE(worldtest::world_warned_with("atom data not found: nobody"));
}

}  // namespace

namespace {

TEST_F(AttackSetSequenceTest, SpawnedAtomsAreNumberedFromAThousandAndNameThemselves) {
    atom_hollow_install();
    core->atoms.insert_owned("spark", worldtest::make_definition("spark", "hollow").release());
    // The failed spawn uses up no number and leaves no description. That is why 1002 is unknown to
    // aseq_timeshift, while 1001 finds the second atom.
    lua("a = Attack.atom_spawn({cell = 40}, 0.5, 'spark'); b = Attack.atom_spawn({cell = 41}, 1.25, 'spark', 0.3); "
        "none = select('#', Attack.atom_spawn({cell = 41}, 1, 'no_such_atom')); "
        "shifted = tostring(Attack.aseq_timeshift(1001, 0.75)); unknown = tostring(Attack.aseq_timeshift(1002, 0.75))");
    EXPECT_EQ(text("a"), "1000");
    EXPECT_EQ(text("b"), "1001");
    EXPECT_EQ(text("none"), "0");
    EXPECT_EQ(text("shifted"), "true");
    EXPECT_EQ(text("unknown"), "false");
    ASSERT_EQ(record->aseq_descriptions.size(), 2u);
    EXPECT_FLOAT_EQ(record->aseq_descriptions[1]->time_shift, 0.75f);
    // The latest time is that of the second spawn.
    EXPECT_FLOAT_EQ(record->latest_event_time, 1.25f);
    // Each atom waits in its spawn event at its time.
    std::vector<float> starts;
    for (const auto& e : arena->running_events) starts.push_back(e->start);
    EXPECT_EQ(starts, (std::vector<float>{0.5f, 1.25f}));
}

}  // namespace

namespace {

// A spawned atom's key times come from its definition's "timekeys" folder;
// a definition without one, or with a value of that name, has no keys.
TEST_F(AttackSetSequenceTest, ASpawnedAtomsKeyTimesComeFromItsTimekeysFolder) {
    atom_hollow_install();
    auto keyed = worldtest::make_definition("spark", "hollow");
    auto* keys = new servlib::storage_folder_c("timekeys");
    keys->add(new servlib::storage_float_c("hit", 0.5f));
    keyed->add(keys);
    core->atoms.insert_owned("spark", keyed.release());
    auto valued = worldtest::make_definition("flash", "hollow");
    // The name is right but the kind is wrong: a plain float, not a folder. It must be treated as
    // if there were no keys.
    valued->add(new servlib::storage_float_c("timekeys", 0.5f));
    core->atoms.insert_owned("flash", valued.release());
    core->atoms.insert_owned("smoke", worldtest::make_definition("smoke", "hollow").release());
    // The atoms are addressed by the numbers that atom_spawn returned. Their keys can be read even
    // though the spawn events have not run yet.
    lua("a = Attack.atom_spawn({cell = 40}, 0, 'spark'); b = Attack.atom_spawn({cell = 41}, 0, 'flash'); "
        "c = Attack.atom_spawn({cell = 42}, 0, 'smoke'); "
        "hit = Attack.aseq_time(a, 'hit'); other = Attack.aseq_time(a, 'miss'); "
        "valued = Attack.aseq_time(b, 'hit'); none = Attack.aseq_time(c, 'hit')");
    EXPECT_EQ(text("hit"), "0.5");
    EXPECT_EQ(text("other"), "-1");
    EXPECT_EQ(text("valued"), "-1");
    EXPECT_EQ(text("none"), "-1");
    ASSERT_EQ(record->aseq_descriptions.size(), 3u);
    // Descriptions are in the order of the spawns: 0 is "spark", 1 "flash" and 2 "smoke".
    const atom_c* spark = record->aseq_descriptions[0]->plain();
    ASSERT_NE(spark, nullptr);
    ASSERT_NE(spark->get_timekeys(), nullptr);
    EXPECT_FLOAT_EQ(spark->get_timekeys()->get_float("hit", 0.0f), 0.5f);
    ASSERT_NE(record->aseq_descriptions[1]->plain(), nullptr);
    EXPECT_EQ(record->aseq_descriptions[1]->plain()->get_timekeys(), nullptr);
    EXPECT_EQ(record->aseq_descriptions[2]->plain()->get_timekeys(), nullptr);
}

}  // namespace

namespace {

TEST_F(AttackSetSequenceTest, SummonedStacksJoinASideAndKnowTheirCreator) {
    atom_chesspiece_install();
    attacks_install();
    auto def = worldtest::make_definition("imp", "chesspiece");
    auto* params = new servlib::storage_folder_c("arena_params");
    // The list names the attacks, and each name must have a folder of the same name beside it.
    // Their order here is the order in the finished stack, "bite" first.
    params->add(new servlib::storage_str_c("attacks", servlib::str_c("bite,ghost")));
    auto* bite = new servlib::storage_folder_c("bite");
    bite->add(new servlib::storage_str_c("class", servlib::str_c("moveattack")));
    params->add(bite);
    auto* ghost = new servlib::storage_folder_c("ghost");
    ghost->add(new servlib::storage_str_c("class", servlib::str_c("moveattack")));
    ghost->add(new servlib::storage_uint_c("deadonly", 1u));
    params->add(ghost);
    def->add(params);
    core->atoms.insert_owned("imp", def.release());
    core->atoms.insert_owned("stone", worldtest::make_definition("stone", "hollow").release());
    const std::size_t before = data->units.size();
    // The record's side is 0 and the script passes 0 as well. The stack then ends up on side 4,
    // which the checks below expect for both side and first_side.
    record->side = 0;
    // The call answers -1 both for the stack that arrives and for the atom that is refused, so the
    // result does not tell them apart. The unit list does.
    lua("r = Attack.act_spawn({cell = 40}, 0, 'imp', 0, 3); s = Attack.act_spawn({cell = 41}, 1, 'stone')");
    EXPECT_EQ(text("r"), "-1");
    EXPECT_EQ(text("s"), "-1");
    ASSERT_EQ(data->units.size(), before + 1);  // the stone is no chess piece: nothing came
    auto* made = dynamic_cast<client_chesspiece_c*>(data->units.back());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->side, 4u);
    EXPECT_EQ(made->first_side, 4);
    EXPECT_EQ(made->count, 3);
    // A summoned stack carries this mark, which sets it apart from the army the side brought
    // along.
    EXPECT_NE(made->logic_params->unit_flags & UNIT_FLAG_OUT_OF_ARMY, 0u);
    // The creator is stored as the name of the acting unit's atom, the one placed on cell 33 by
    // SetUp.
    EXPECT_EQ(std::string(made->values.get_str("creator").c_str()), "unit33");
    EXPECT_EQ(cell(40)->atom, made->atom);
    // The arena holds the new atom in full: found by its number, standing at the place.
    EXPECT_EQ(arena->find_atom(made->atom->uid()), made->atom);
    EXPECT_EQ(made->atom->location(), arena.get());
    // Attacks for the dead only wait until the stack is gone.
    ASSERT_EQ(made->logic_params->attacks.size(), 2u);
    // "bite" has no deadonly entry and is ready at once. "ghost" has it set to 1 and starts out
    // disabled.
    EXPECT_FALSE(made->logic_params->attacks[0]->has_flag(ATTACK_DISABLED));
    EXPECT_TRUE(made->logic_params->attacks[1]->has_flag(ATTACK_DEADONLY));
    EXPECT_TRUE(made->logic_params->attacks[1]->has_flag(ATTACK_DISABLED));
    // Summoned with no acting unit: the creator is magic.
    record->attacker = nullptr;
    lua("Attack.act_spawn({cell = 42}, 0, 'imp')");
    ASSERT_NE(cell(42)->atom, nullptr);
    auto* by_magic = dynamic_cast<client_chesspiece_c*>(cell(42)->atom->client());
    ASSERT_NE(by_magic, nullptr);
    EXPECT_NE(by_magic, made);
    EXPECT_EQ(std::string(by_magic->values.get_str("creator").c_str()), "magic");
}

}  // namespace

namespace {

TEST_F(AttackSetSequenceTest, LifeTimeGoesToTheSpawnedAtomOnly) {
    atom_hollow_install();
    core->atoms.insert_owned("spark", worldtest::make_definition("spark", "hollow").release());
    // The atom gets number 1000, so 1001 belongs to nothing. Only the first atom_ttl call is
    // complete and may set the time.
    lua("a = Attack.atom_spawn({cell = 40}, 0.5, 'spark', 0); Attack.atom_ttl(a, 2.5); Attack.atom_ttl(a); "
        "Attack.atom_ttl(1001, 4)");
    ASSERT_EQ(arena->running_events.size(), 1u);
    auto* spawn = dynamic_cast<move_event_spawnatom_s*>(arena->running_events.front().get());
    ASSERT_NE(spawn, nullptr);
    // The spawn event has not run, so it still holds the atom, and the life time must already be
    // on it.
    auto* spark = dynamic_cast<atom_hollow_c*>(spawn->atom.get());
    ASSERT_NE(spark, nullptr);
    // One argument and an unknown number change nothing.
    EXPECT_FLOAT_EQ(spark->ttl(), 2.5f);
}

TEST_F(AttackSetSequenceTest, ASpawnWithoutAngleTurnsByTheCoresSeededGenerator) {
    atom_hollow_install();
    core->atoms.insert_owned("spark", worldtest::make_definition("spark", "hollow").release());
    // With a known seed the angle can be worked out in advance. A copy of the seed goes through
    // the same generator, without touching the core's state.
    core->random_state = 12345u;
    std::uint32_t copy = 12345u;
    // The draw from 0 to a full turn is shifted down by half a turn, so the angle lies between
    // minus pi and pi.
    const float angle = servlib::rand_range_f(&copy, 0.0f, 6.2831853f) - 3.14159265f;
    lua("Attack.atom_spawn({cell = 40}, 0.5, 'spark')");
    ASSERT_EQ(arena->running_events.size(), 1u);
    auto* spawn = dynamic_cast<move_event_spawnatom_s*>(arena->running_events.front().get());
    ASSERT_NE(spawn, nullptr);
    float expected[16];
    atom_c::compose_transform(expected, cell(40)->centre, 1.0f, 0.0f, 0.0f, angle);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(spawn->transform[i], expected[i], 1e-4f) << i;
    // Equal states show that the spawn drew exactly once. A second draw would have moved the
    // core's generator past the copy.
    EXPECT_EQ(core->random_state, copy);  // the core's own state moved on
}

}  // namespace

namespace {

// Where a unit stands once its queued moves have run: per horizontal
// coordinate the move-to that ends last (start plus duration) wins; other
// atoms, the vertical coordinate and other mutators leave it alone.
TEST_F(AttackSetSequenceTest, AfterHitCellFollowsTheQueuedMoveThatEndsLast) {
    matest::unit_s u = animated("walker", 1, 44);
    matest::unit_s other = animated("other", 2, 50);
    // The position is set by hand to the centre of cell 44, because that is where the search
    // starts and what it returns when no move applies.
    std::memcpy(u.client->position, cell(44)->centre, sizeof u.client->position);
    const float* to = cell(46)->centre;
    const float* far = cell(48)->centre;
    struct move_s {
        atom_c* atom;
        float start;
        std::uint32_t channel;
        float target;
        float duration;
        // False puts a mutator of another type on the same channel, to show that the channel alone
        // does not make it count.
        bool eased = true;  // else a transform-to on the channel
    };
    struct row_s {
        const char* name;
        std::vector<move_s> moves;
        int expect;
    };
    // In the third row the move to cell 46 ends at 0.5 + 2.0 = 2.5 and the one to cell 48 at 1.0 +
    // 0.5 = 1.5. Cell 46 wins, although the other move starts later.
    const std::vector<row_s> rows = {
        {"nothing queued", {}, 44},
        {"x and z", {{u.atom, 0.5f, MUTATOR_POS_X, to[0], 1.0f}, {u.atom, 0.5f, MUTATOR_POS_Z, to[2], 1.0f}}, 46},
        {"the later end wins, not the later start",
         {{u.atom, 0.5f, MUTATOR_POS_X, to[0], 2.0f},
          {u.atom, 0.5f, MUTATOR_POS_Z, to[2], 2.0f},
          {u.atom, 1.0f, MUTATOR_POS_X, far[0], 0.5f},
          {u.atom, 1.0f, MUTATOR_POS_Z, far[2], 0.5f}},
         46},
        {"another atom's move", {{other.atom, 0.0f, MUTATOR_POS_X, far[0], 1.0f},
                                 {other.atom, 0.0f, MUTATOR_POS_Z, far[2], 1.0f}}, 44},
        {"height and other mutators", {{u.atom, 0.0f, MUTATOR_POS_Y, 9.0f, 1.0f},
                                       {u.atom, 0.0f, MUTATOR_POS_X, far[0], 1.0f, false},
                                       {u.atom, 0.0f, MUTATOR_POS_Z, far[2], 1.0f, false}}, 44},
    };
    // The rows can tell the two targets apart only if their centres differ in x.
    ASSERT_NE(cell(46)->centre[0], cell(48)->centre[0]);
    for (const row_s& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with an empty queue, so that moves from the row before cannot decide the
        // result.
        arena->running_events.clear();
        for (const move_s& m : row.moves) {
            std::unique_ptr<mutator_c> mutator;
            if (m.eased)
                mutator = std::make_unique<mutator_move_to_c>(m.channel, m.target, m.duration);
            else
                mutator = std::make_unique<mutator_transform_to_c>(m.channel, m.target, m.duration);
            arena->add_move_event(std::make_unique<move_event_add_mutator_s>(m.start, m.atom, std::move(mutator)));
        }
        // The function returns a cell, not a number, so cell_id turns it into something that can
        // be compared as text.
        lua("c = Attack.cell_id(Attack.act_after_hit_cell(" + ref(u) + "))");
        EXPECT_EQ(text("c"), std::to_string(row.expect));
    }
    arena->running_events.clear();
    lua("none = select('#', Attack.act_after_hit_cell())");
    EXPECT_EQ(text("none"), "0");
}

// The event hands its mutator over when it runs; an atom gone before then
// leaves it with nothing to do.
TEST_F(AttackSetSequenceTest, AMutatorEventInstallsItsMutatorOnce) {
    matest::unit_s u = animated("walker", 1, 44);
    move_event_add_mutator_s event(0.0f, u.atom, std::make_unique<mutator_move_to_c>(MUTATOR_POS_X, 3.0f, 1.0f));
    event.execute(arena.get());
    // Ownership has passed to the atom, so the event is left with a null pointer.
    EXPECT_EQ(event.mutator, nullptr);
    ASSERT_NE(u.atom->mutator(MUTATOR_POS_X), nullptr);
    EXPECT_FLOAT_EQ(static_cast<mutator_move_to_c*>(u.atom->mutator(MUTATOR_POS_X))->target(), 3.0f);
    {
        atom_create_params_s p;
        auto gone = std::make_unique<matest::animated_piece_c>(p);
        move_event_add_mutator_s late(0.0f, gone.get(), std::make_unique<mutator_move_to_c>(MUTATOR_POS_X, 1.0f, 1.0f));
        // The atom dies while the event still refers to it. The event notices this and reports
        // null instead of a dangling pointer.
        gone.reset();
        EXPECT_EQ(late.target_atom(), nullptr);
        late.execute(arena.get());
        EXPECT_NE(late.mutator, nullptr);  // freed with the event
    }
}

}  // namespace

namespace {

// act_aseq's option word: a flag byte and a mode, or two switches.
TEST_F(AttackSetSequenceTest, AseqOptionsAreAFlagByteAndModeOrTwoSwitches) {
    matest::unit_s u = animated("knight", 4, 44);
    // The list of recent texts is shared, so it is emptied first. The complaint found below must
    // then come from this chunk.
    GAchtungRecentTexts().clear();
    const std::string r = ref(u);
    // The number 260 keeps only its low byte, 260 - 256 = 4, and the mode 2.2 is cut to 2. The
    // mode 'x' is reported, but the step is still added, with the word 3 and no mode.
    lua("a = Attack.act_aseq(" + r + ", 'walk', 3, 'x') b = Attack.act_aseq(" + r + ", 'run', 260, 2.2) "
        "c = Attack.act_aseq(" + r + ", 'walk', true) d = Attack.act_aseq(" + r + ", 'walk', false, true) "
        "e = Attack.act_aseq(" + r + ", 'fly') n = select('#', Attack.act_aseq(" + r + "))");
    EXPECT_EQ(text("a") + text("b") + text("c") + text("d") + text("e"), "truetruetruetruefalse");
    EXPECT_EQ(number("n"), 0.0);
    EXPECT_TRUE(GAchtungRecentTexts().contains("act_aseq: [0,1,2,3] param 4 expected"));
    aseq_description_s* d = record->get_unit_aseq_description(u.client, false, false);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->sequence);
    // Five calls name an animation, but 'fly' does not exist. It answers false and adds no step,
    // which leaves four.
    ASSERT_EQ(d->sequence->steps.size(), 4u);
    // The mode sits in the second byte, so the second word is 4 + 2 * 256 = 516. The two switches
    // are single bits, 13 for the first and 14 for the second.
    const std::uint32_t words[4] = {3u, 4u | (2u << 8), 1u << 13, 1u << 14};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(d->sequence->steps[k]->options.word, words[k]) << k;
}

}  // namespace
