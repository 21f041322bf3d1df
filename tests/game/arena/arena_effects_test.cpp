// Scene effects a battle starts on its arena: turned with the board, at a
// position, or named by the "arenaselect" table.
#include "game/arena/arena_spawn.h"

#include "game/atoms/arena_port.h"
#include "game/core/module_config.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"

#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/servlib/storage/blockpar.h"

#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/engine/qvt/scene/heap_light_world.h"
#include "tests/game/atoms/atom_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Answers with the board's angle for one chosen arena and with 0 for any other, so an effect
// turned for the wrong location shows up as unturned.
class EffectsArena final : public arena_port_c {
public:
    float board_rotation(const game_location_c* arena) const override { return arena == rotated ? board : 0.0f; }
    const char* select_block_name(const game_location_c*) const override { return own; }
    const game_location_c* rotated = nullptr;
    float board = 0.0f;
    const char* own = nullptr;
};

class EffectsSession final : public session_port_c {
public:
    game_location_c* current_location() const override { return current; }
    // Null by default, which stands for having no current location; the fault test goes back to
    // that state.
    game_location_c* current = nullptr;
};

// Half a radian: cos is about 0.878 and sin about 0.479, so a turned matrix is far from an
// unturned one within the 1e-5 tolerance. The tests' own turns, 0.25 and -1, differ from it too.
constexpr float kBoard = 0.5f;

class ArenaEffects : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        auto made = std::make_unique<EffectsSession>();
        session = made.get();
        core->session = std::move(made);
        arena.flags |= LOCATION_ARENA;
        session->current = &arena;
        port.rotated = &arena;
        port.board = kBoard;
        set_arena_port(&port);

        SceneClassRegistry().DeleteAll();
        // The constructor is handed the registry and the result is not kept here; the DeleteAll in
        // TearDown empties the registry again.
        new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        SceneUpdateLightClassMasks();
        ParticleFreeRecords();
        SceneParticlePoolCreate();
        // Both declarations wait 7 steps before they emit; "steady" keeps
        // stepping.
        smoke_.delayTime = 7;
        smoke_.emissionRate = 0.25f;
        steady_.delayTime = 7;
        // The layer value sets "steady" apart: a system started from it is expected to have
        // running at 1, one started from "smoke" at 0.
        steady_.layer = 0x200;
        // The records are given pointers to fixture members, which outlive them because TearDown
        // frees the records first.
        ParticleInsertRecord("smoke.ptc", &smoke_, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 2, 1, 0});
        ParticleInsertRecord("steady.ptc", &steady_, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 2, 1, 0});
        world_ = new scene_test::HeapLightWorld;
        world_->Setup(8, 1, 8);
        g_currentSceneWorld = world_;

        // An entry is an effect name with an optional height after a slash: "smoke.ptc/1.5" starts
        // 1.5 above the given position and "smoke.ptc" at it. "fog.ptc" has no record on purpose,
        // and "/2" has a height but no name.
        servlib::block_par_c* select = game_config().config_table().add_block(u"arenaselect");
        select->add_par(u"available", u"smoke.ptc/1.5");
        select->add_par(u"plain", u"smoke.ptc");
        select->add_par(u"blank", u"/2");
        select->add_par(u"unloaded", u"fog.ptc/1");
        // A sub-block named like an arena's own block. Its "available" hides the top-level one,
        // while keys it lacks are looked up at the top.
        select->add_block(u"duel")->add_par(u"available", u"steady.ptc/0.25");
    }
    void TearDown() override {
        game_config().config_table().clear();
        // Taken down from users to what they use: the world lets its objects go, then the effects,
        // the pool and the records follow, and the object classes come last.
        world_->Clear();
        g_currentSceneWorld = nullptr;
        // The world is reference counted, so it is released and not deleted.
        world_->ReleaseRef();
        ParticleEffect_DestroyAll();
        SceneParticlePoolDestroy();
        ParticleFreeRecords();
        SceneClassRegistry().DeleteAll();
        set_arena_port(nullptr);
        core->session.reset();
        WorldTest::TearDown();
    }

    // The object stands turned by `angle` about the vertical at `at`; its
    // effect was shown with its clock started over, always visible, with
    // the draw key given.
    static void expect_started(const SceneParticleSystem_c* fx, float angle, const float at[3], std::int32_t order,
                               const std::string& what) {
        // A failed ASSERT leaves only this helper, not the calling test, so callers that go on to
        // use the object test it for null themselves.
        ASSERT_NE(fx, nullptr) << what;
        const D3DXMATRIX& m = fx->world;
        const float c = std::cos(angle), s = std::sin(angle);
        // Row-vector layout: the turn about the vertical fills rows 0 and 2, and the position
        // stands in the last row. For 0.5 at (1, 2, 3), row 0 is about 0.878, 0, -0.479, 0.
        const float expected[4][4] = {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {at[0], at[1], at[2], 1}};
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(m.m[r][k], expected[r][k], 1e-5f) << what << " [" << r << k << "]";
        const Emitter_t* e = fx->GetEffect();
        ASSERT_NE(e, nullptr) << what;
        EXPECT_EQ(e->flags & (EMITTER_PAUSED | EMITTER_HIDDEN), 0u) << what;
        EXPECT_NE(e->flags & EMITTER_ALWAYS_VISIBLE, 0u) << what;
        // The declarations wait 7 steps, so a clock at 0 shows that the start delay was dropped as
        // well.
        EXPECT_EQ(e->time, 0) << what;
        EXPECT_EQ(e->emissionAccumulator, 0.0f) << what;
        EXPECT_EQ(e->drawOrder, order) << what;
        // The effect's own placement has to carry the position too, not just the object's matrix.
        EXPECT_FLOAT_EQ(e->placement._41, at[0]) << what;
        EXPECT_EQ(fx->removeWhenEnded, 1) << what;
    }

    EffectsArena port;
    EffectsSession* session = nullptr;
    worldtest::test_location_c arena;
    Effect_t smoke_;
    Effect_t steady_;
    scene_test::HeapLightWorld* world_ = nullptr;
};

}  // namespace

// Runs all four flag pairs on an arena, then the two mixed pairs off it. The angle needs both
// flags, while the draw key follows the first flag alone: 1000 when unrotated, 0 otherwise.
TEST_F(ArenaEffects, TheBoardTurnsOnlyUnrotatedAlignedEffects) {
    struct Case {
        bool unrotated;
        bool aligned;
        bool on_arena;
        float turned;  // the object's turn about the vertical
        std::int32_t order;
    };
    const Case cases[] = {
        {true, true, true, kBoard, 1000},
        {true, false, true, 0.0f, 1000},
        {false, true, true, 0.0f, 0},
        {false, false, true, 0.0f, 0},
        // One flag alone never asks for the board: any location will do.
        {true, false, false, 0.0f, 1000},
        {false, true, false, 0.0f, 0},
    };
    const float at[3] = {1.0f, 2.0f, 3.0f};
    D3DXMATRIX given;
    // A pure translation, so a turn found in the result can only come from the board.
    platform::D3DXMatrixTranslation(&given, at[0], at[1], at[2]);
    for (const Case& c : cases) {
        if (c.on_arena)
            arena.flags |= LOCATION_ARENA;
        else
            arena.flags &= ~LOCATION_ARENA;
        SceneParticleSystem_c* fx = spawn_scene_fx("smoke.ptc", &given.m[0][0], c.unrotated, c.aligned);
        expect_started(fx, c.turned, at, c.order,
                       std::to_string(c.unrotated) + std::to_string(c.aligned) + std::to_string(c.on_arena));
        // expect_started has already reported a null; this only keeps the test from reading
        // through it.
        if (fx != nullptr) {
            EXPECT_EQ(fx->running, 0);
        }
    }
    // One object for each of the six cases, since nothing lets one go in between.
    EXPECT_EQ(SceneParticlePoolUsed(), 6);
}

TEST_F(ArenaEffects, AKeepSteppingDeclarationRunsItsSystem) {
    const float at[3] = {0.0f, 0.0f, 0.0f};
    SceneParticleSystem_c* steady = spawn_scene_fx_at("steady.ptc", at, false);
    SceneParticleSystem_c* smoke = spawn_scene_fx_at("smoke.ptc", at, false);
    ASSERT_NE(steady, nullptr);
    ASSERT_NE(smoke, nullptr);
    EXPECT_EQ(steady->running, 1);
    EXPECT_EQ(smoke->running, 0);
    EXPECT_EQ(steady->GetEffect()->time, 0);  // its start delay is gone too
}

TEST_F(ArenaEffects, AtAPositionTheGivenTurnComesBeforeTheBoard) {
    struct Case {
        float rotation;
        bool aligned;
        float turned;
        std::int32_t order;
    };
    const Case cases[] = {
        {SCENE_FX_NO_ROTATION, true, kBoard, 1000},
        {SCENE_FX_NO_ROTATION, false, 0.0f, 1000},
        // A turn of its own: not unrotated, so the board stays out of it.
        {0.25f, true, 0.25f, 0},
        {-1.0f, false, -1.0f, 0},
        {0.0f, true, 0.0f, 0},
    };
    const float at[3] = {-4.0f, 0.5f, 6.0f};
    for (const Case& c : cases) {
        SceneParticleSystem_c* fx = spawn_scene_fx_at("smoke.ptc", at, c.aligned, c.rotation);
        expect_started(fx, c.turned, at, c.order, std::to_string(c.rotation) + "/" + std::to_string(c.aligned));
    }
}

TEST_F(ArenaEffects, ArenaselectEntriesNameTheEffectAndItsHeight) {
    struct Case {
        const char* key;
        const char* own;  // the arena's own sub-block
        bool spawned;
        float height;
        bool steady;
    };
    const Case cases[] = {
        {"available", nullptr, true, 1.5f, false},
        {"plain", nullptr, true, 0.0f, false},
        {"available", "duel", true, 0.25f, true},  // the arena's sub-block wins
        {"plain", "duel", true, 0.0f, false},      // ... and falls back to the top
        {"available", "siege", true, 1.5f, false}, // no such sub-block
        {"missing", nullptr, false, 0.0f, false},
        {"blank", nullptr, false, 0.0f, false},     // no effect name
        {"unloaded", nullptr, false, 0.0f, false},  // a file that is not loaded
        {"", nullptr, false, 0.0f, false},
    };
    const float at[3] = {2.0f, 1.0f, 4.0f};
    for (const Case& c : cases) {
        // Chooses the sub-block through the port before the lookup; null means the arena has none.
        port.own = c.own;
        // Earlier cases leave their objects in the pool, so a failed spawn is measured against
        // this count and not against 0.
        const std::int32_t before = SceneParticlePoolUsed();
        SceneParticleSystem_c* fx = spawn_arenaselect_fx(c.key, at);
        const std::string what = std::string(c.key) + "@" + (c.own != nullptr ? c.own : "-");
        if (!c.spawned) {
            EXPECT_EQ(fx, nullptr) << what;
            EXPECT_EQ(SceneParticlePoolUsed(), before) << what;
            continue;
        }
        // The height is added to the given y: 1 + 1.5 = 2.5 for "available", and 1 + 0.25 = 1.25
        // through "duel".
        const float raised[3] = {at[0], at[1] + c.height, at[2]};
        // Every entry that spawns is expected to turn with the board and to have the key 1000,
        // just like an unrotated, aligned effect.
        expect_started(fx, kBoard, raised, 1000, what);
        ASSERT_NE(fx, nullptr);
        EXPECT_STREQ(fx->GetDefinition()->name, c.steady ? "steady.ptc" : "smoke.ptc") << what;
    }
}

// An unknown name, an empty name and a missing world each have to give null and leave neither a
// pool object nor an emitter behind.
TEST_F(ArenaEffects, FailuresSpawnNothing) {
    const float at[3] = {0.0f, 0.0f, 0.0f};
    D3DXMATRIX m;
    platform::D3DXMatrixIdentity(&m);
    EXPECT_EQ(spawn_scene_fx("fog.ptc", &m.m[0][0], true, true), nullptr);
    EXPECT_EQ(spawn_scene_fx("", &m.m[0][0], false, false), nullptr);
    EXPECT_EQ(spawn_scene_fx_at("fog.ptc", at, true), nullptr);
    g_currentSceneWorld = nullptr;  // no scene world to start it in
    EXPECT_EQ(spawn_scene_fx("smoke.ptc", &m.m[0][0], true, true), nullptr);
    EXPECT_EQ(spawn_arenaselect_fx("available", at), nullptr);
    g_currentSceneWorld = world_;
    EXPECT_EQ(SceneParticlePoolUsed(), 0);
    EXPECT_EQ(ParticleEmitterCount(), 0);
}

TEST_F(ArenaEffects, TurningWithTheBoardOffAnArenaIsAFault) {
    const float at[3] = {0.0f, 0.0f, 0.0f};
    D3DXMATRIX m;
    platform::D3DXMatrixIdentity(&m);
    // With both flags set the code asks for the board's angle, so a location without the arena
    // flag has to end in a fatal report and not in an unturned effect.
    arena.flags &= ~LOCATION_ARENA;
    fataltest::expect_fatal("a map location", [&] { spawn_scene_fx("smoke.ptc", &m.m[0][0], true, true); });
    fataltest::expect_fatal("a map location, at", [&] { spawn_scene_fx_at("smoke.ptc", at, true); });
    // The table lookup is for the current arena, so having no location at all is fatal as well.
    session->current = nullptr;
    fataltest::expect_fatal("no location", [&] { spawn_arenaselect_fx("available", at); });
    // The fatal report has to come before an object is taken from the pool.
    EXPECT_EQ(SceneParticlePoolUsed(), 0);
}

TEST_F(ArenaEffects, ThePortsHandleOutlivesTheEffectUntilStopped) {
    arena_port_c& effects = arena_effects_port();
    // An identity turn with the position (2, 0, 3) in its last row, passed as 16 plain floats.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 3, 1};
    // The port hands out an untyped handle, which keeps the object alive until stop_scene_fx is
    // called on it.
    void* running = effects.spawn_scene_fx("smoke.ptc", m, true, true);
    void* ended = effects.spawn_scene_fx("smoke.ptc", m, true, true);
    ASSERT_NE(running, nullptr);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(effects.spawn_scene_fx("fog.ptc", m, true, true), nullptr);
    EXPECT_EQ(static_cast<SceneParticleSystem_c*>(running)->world._11, std::cos(kBoard));
    EXPECT_EQ(SceneParticlePoolUsed(), 2);

    // One ends on its own: the world lets it go, the handle still holds it.
    auto* gone = static_cast<SceneParticleSystem_c*>(ended);
    // Setting the expired flag by hand plays the end of the effect; the next Update then has to
    // disable the object.
    gone->GetEffect()->flags |= EMITTER_EXPIRED;
    gone->Update(0.0);
    EXPECT_NE(gone->objectFlags & SceneFlag_Disabled, 0u);
    // Still 2: the ended object keeps its pool place because the handle holds it. The stop below
    // gives that place back.
    EXPECT_EQ(SceneParticlePoolUsed(), 2);
    effects.stop_scene_fx(ended);
    EXPECT_EQ(SceneParticlePoolUsed(), 1);

    // The other is taken out of the world by the stop and freed with it.
    effects.stop_scene_fx(running);
    EXPECT_EQ(SceneParticlePoolUsed(), 0);
    EXPECT_EQ(ParticleEmitterCount(), 0);
    // Stopping a null handle has to be harmless, since a failed spawn returns null.
    effects.stop_scene_fx(nullptr);
}
