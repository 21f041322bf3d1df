// The "Attack" set's sequence functions on atoms that have animations:
// which steps damage, death, removal and turns leave in a unit's sequence,
// the time keys with the fast-battle option, and spawned atoms' numbers.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/chesscell.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_hollow.h"
#include "game/atoms/brain.h"
#include "game/attacks/attack_set_support.h"
#include "game/core/anim_description.h"
#include "game/core/core_hooks.h"
#include "game/core/module_config.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

// An animation of 10 frames at 10 frames a second.
class seqtest_animation_c final : public Animation_c {
public:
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

anim_description_s* seqtest_create(const char*, const servlib::storage_folder_c&, const char*, const char*) {
    return new seqtest_description_c();
}

// A brain of the dead kind.
class seqtest_dead_brain_c final : public brain_c {
public:
    seqtest_dead_brain_c() : brain_c(BRAIN_ARENA_DEAD) {}
    void on_event(std::int32_t, std::int32_t) override {}
    void command(const brain_msg_s&) override {}
};

const char* const k_seqtest_animations[] = {"damage", "damage_dragon", "death", "erase", "realdeath",
                                            "clock",  "contra",        "walk",  "run"};

class AttackSetSequenceTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        GAchtungEnable(true);
        saved_create_ = CoreHooks().create_anim_description;
        CoreHooks().create_anim_description = &seqtest_create;
        core->clear_anim_descs();
        attacks_install_script_functions();
        session->lua.init();
        acting = unit(1, 33);
        hit = attack(acting, {});
        record = std::make_unique<attack_context_s>(acting.client, hit, data.get(), 1, nullptr, nullptr);
    }
    void TearDown() override {
        GAchtungEnable(false);
        arena->running_events.clear();
        record.reset();
        for (auto& p : pieces_) {
            for (auto& c : arena->board->cells)
                if (c->atom == p.get()) c->atom = nullptr;
            p->set_location(nullptr);
        }
        core->clear_anim_descs();
        CoreHooks().create_anim_description = saved_create_;
        game_config().r_anim_speed = 0;
        MoveAttackTest::TearDown();
        pieces_.clear();
    }
    void lua(const std::string& source) {
        session->lua.push_context_ptr(lua_context_e::ATTACK, record.get());
        lua_context_scope_c scope(session->lua, lua_context_e::ATTACK);
        lua_State* L = session->lua.GetLuaStateMachine();
        ASSERT_EQ(luaL_dostring(L, source.c_str()), 0) << source << ": " << lua_tostring(L, -1);
    }
    std::string text(const char* global) {
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_getglobal(L, global);
        std::string out = lua_isnil(L, -1) ? "nil" : (lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "?");
        lua_pop(L, 1);
        return out;
    }
    std::string ref(const matest::unit_s& u) const {
        for (std::size_t i = 0; i < data->units.size(); ++i)
            if (data->units[i] == u.client) return std::to_string(i + 1);
        return "-1";
    }
    // Atom data of that name: the animations above and a time key "hit".
    void atom_data(const std::string& name) {
        auto def = worldtest::make_definition(name.c_str(), "chesspiece");
        auto* animations = new servlib::storage_folder_c("animations");
        for (const char* a : k_seqtest_animations)
            animations->add(new servlib::storage_str_c(a, servlib::str_c("x.bft")));
        def->add(animations);
        auto* keys = new servlib::storage_folder_c("timekeys");
        keys->add(new servlib::storage_float_c("hit", 0.8f));
        def->add(keys);
        core->atoms.insert_owned(name.c_str(), def.release());
    }
    matest::unit_s animated(const std::string& name, std::uint32_t side, int cell_id, std::int32_t count = 10) {
        atom_data(name);
        matest::unit_s u = unit(side, -1, 5, CELL_ATOM_CHESSPIECE, count);
        atom_create_params_s p;
        auto piece = std::make_unique<matest::animated_piece_c>(p);
        piece->set_name(servlib::str_c(name.c_str()));
        piece->set_client(std::make_unique<client_chesspiece_c>(piece.get()));
        auto* client = static_cast<client_arena_actor_c*>(piece->client());
        client->side = side;
        client->unit_flags = UNIT_FLAG_TAKEDMG;
        client->logic_params = u.block;
        client->count = count;
        u.block->owner = client;
        piece->set_location(arena.get());
        std::replace(data->units.begin(), data->units.end(), u.client, client);
        if (cell_id >= 0) cell(cell_id)->atom = piece.get();
        u.atom = piece.get();
        u.client = client;
        pieces_.push_back(std::move(piece));
        return u;
    }
    std::vector<std::string> steps(const matest::unit_s& u) {
        std::vector<std::string> out;
        aseq_description_s* d = record->get_unit_aseq_description(u.client, false, false);
        if (d != nullptr && d->sequence)
            for (const auto& s : d->sequence->steps) out.emplace_back(s->name.c_str());
        return out;
    }

    matest::unit_s acting;
    aa_attack_moveattack_c* hit = nullptr;
    std::unique_ptr<attack_context_s> record;
    std::vector<std::unique_ptr<matest::animated_piece_c>> pieces_;
    decltype(CoreHooks().create_anim_description) saved_create_ = nullptr;
};

TEST_F(AttackSetSequenceTest, HitAnimationsByUnitAndBlow) {
    damage("3");
    matest::unit_s dragon = animated("gilford", 4, 44);
    dragon.client->values.put(new servlib::storage_int_c("giford_phase", 3));
    lua("Attack.act_damage(" + ref(dragon) + ")");
    EXPECT_EQ(steps(dragon), (std::vector<std::string>{"damage_dragon"}));
    // In another phase the blow's own animation plays.
    matest::unit_s calm = animated("gilford", 4, 45);
    calm.client->values.put(new servlib::storage_int_c("giford_phase", 1));
    lua("Attack.act_damage(" + ref(calm) + ")");
    EXPECT_EQ(steps(calm), (std::vector<std::string>{"damage"}));
}

TEST_F(AttackSetSequenceTest, KillsPlayDeathOrEraseOrRealDeath) {
    matest::unit_s plain = animated("knight", 4, 44);
    matest::unit_s real = animated("knight", 4, 45);
    matest::unit_s dead = animated("knight", 4, 46);
    auto* brain = new seqtest_dead_brain_c();
    brain->client = dead.client;
    dead.client->brains = brain;
    lua("Attack.act_kill(" + ref(plain) + ", false, false); Attack.act_kill(" + ref(real) + ", true, false); "
        "Attack.act_kill(" + ref(dead) + ", true, false)");
    EXPECT_EQ(steps(plain), (std::vector<std::string>{"death"}));
    EXPECT_EQ(steps(real), (std::vector<std::string>{"realdeath"}));
    EXPECT_EQ(steps(dead), (std::vector<std::string>{"erase"}));
    EXPECT_NE(real.block->unit_flags & UNIT_FLAG_REALDEATH, 0u);
}

TEST_F(AttackSetSequenceTest, RemoveTakesOnlyTheTrailingRunOfTheName) {
    matest::unit_s u = animated("knight", 4, 44);
    lua("Attack.aseq_move(" + ref(u) + ", 'run'); Attack.aseq_move(" + ref(u) + ", 'walk'); Attack.aseq_move(" +
        ref(u) + ", 'walk'); Attack.aseq_move(" + ref(u) + ", 'run'); Attack.aseq_remove(" + ref(u) + ", 'walk')");
    EXPECT_EQ(steps(u), (std::vector<std::string>{"run", "walk", "walk", "run"}));
    lua("Attack.aseq_remove(" + ref(u) + ", 'run')");
    EXPECT_EQ(steps(u), (std::vector<std::string>{"run", "walk", "walk"}));
    lua("Attack.aseq_remove(" + ref(u) + ")");
    EXPECT_TRUE(steps(u).empty());
}

TEST_F(AttackSetSequenceTest, NumberedRotationsWrapIntoTheSixDirections) {
    matest::unit_s u = animated("knight", 4, 44);
    lua("r = tostring(Attack.aseq_rotate(" + ref(u) + ", 7, -1))");
    EXPECT_EQ(text("r"), "true");
    anim_sequence_s expected;
    static_cast<atom_animated_c*>(u.atom)->aseq_turn(expected, 1, 5);
    std::vector<std::string> names;
    for (const auto& s : expected.steps) names.emplace_back(s->name.c_str());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(steps(u), names);
}

TEST_F(AttackSetSequenceTest, TimeKeysHalvedOnlyByTheFastBattleOption) {
    animated("knight", 4, 44);
    lua("t = Attack.aseq_time('knight', 'hit'); m = Attack.aseq_time_mod('knight', 'hit'); "
        "miss = Attack.aseq_time_mod('knight', 'none')");
    EXPECT_EQ(text("t"), "0.80000001192093");
    EXPECT_EQ(text("m"), text("t"));
    EXPECT_EQ(text("miss"), "-1");
    game_config().r_anim_speed = 1;
    lua("m = Attack.aseq_time_mod('knight', 'hit'); miss = Attack.aseq_time_mod('knight', 'none'); "
        "a = Attack.aseq_time('knight', 'walk', 'end')");
    EXPECT_EQ(text("m"), "0.40000000596046");
    EXPECT_EQ(text("miss"), "-1");
    EXPECT_EQ(text("a"), "0.25");  // the description's fast length
    lua("n = select('#', Attack.aseq_time('nobody', 'hit'))");
    EXPECT_EQ(text("n"), "0");
    EXPECT_TRUE(worldtest::world_warned_with("atom data not found: nobody"));
}

}  // namespace

namespace {

TEST_F(AttackSetSequenceTest, SpawnedAtomsAreNumberedFromAThousandAndNameThemselves) {
    atom_hollow_install();
    core->atoms.insert_owned("spark", worldtest::make_definition("spark", "hollow").release());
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
    EXPECT_FLOAT_EQ(record->latest_event_time, 1.25f);
    // Each atom waits in its spawn event at its time.
    std::vector<float> starts;
    for (const auto& e : arena->running_events) starts.push_back(e->start);
    EXPECT_EQ(starts, (std::vector<float>{0.5f, 1.25f}));
}

}  // namespace
