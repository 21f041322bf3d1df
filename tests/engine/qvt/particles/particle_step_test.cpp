// The particle step: fixed steps, emission rates and limits, lifetimes,
// expiry and restarts, stops, glyph texts, culling and the emitter's box.
#include "engine/qvt/particles/particle_step.h"

#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/particles/particle_modifiers.h"
#include "engine/servlib/maths/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the particle module frame by frame through ParticlesUpdate and reads the results straight
// from the fields of emitters and particles. SetUp starts the module and registers one
// declaration; the tests edit it in place, and play() gives them an active emitter that uses it,
// so an edit made after play() still reaches that emitter. Time is counted in steps: step() runs
// one, and the expected counts, ages and positions follow from the number of calls. Particles are
// slots of the global g_particleManager, linked by index, and TearDown shuts the module down so
// that the next test starts anew.
class ParticleStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        // g_r_picmip is a global that outlives the module, so its old value is kept for TearDown;
        // otherwise the 1 set here would leak into tests run later in the same process.
        savedPicmip_ = g_r_picmip;
        g_r_picmip = 1;
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
        declaration_ = declare("main");
    }
    void TearDown() override {
        ModuleParticles_c::Instance()->Shutdown();
        g_r_picmip = savedPicmip_;
    }
    Effect_t* declare(const char* name) {
        Effect_t* d = ParticleDeclaration_New();
        std::strcpy(d->name, name);
        EXPECT_TRUE(ParticleDeclaration_Register(d));
        return d;
    }
    Emitter_t* play(Effect_t* d) {
        Emitter_t* e = Emitter_t::Create();
        ParticleEffect_SetDeclaration(e, d);
        ParticleEffect_SetActive(e, true);
        return e;
    }
    // One frame that runs exactly one step.
    static void step() { ParticlesUpdate(true, kParticleStepSeconds * 1.01, nullptr); }

    Effect_t* declaration_ = nullptr;
    std::int32_t savedPicmip_ = 0;
};

TEST_F(ParticleStepTest, AtMostOneStepAFrameAndTheRestIsDropped) {
    Emitter_t* e = play(declaration_);
    // A step is longer than 0.02 s and at most 0.04 s, as the frames below show, so 0.1 s holds at
    // least two. One is run and the remainder is cut to less than a step, which is why the empty
    // frame that follows finds nothing to run.
    ParticlesUpdate(true, 0.1, nullptr);
    EXPECT_EQ(e->time, 1);
    EXPECT_LT(g_particleManager->stepAccumulator, kParticleStepSeconds);
    ParticlesUpdate(true, 0.0, nullptr);
    EXPECT_EQ(e->time, 1);
    // Clears what the long frame left over, so that the two short frames add up from nothing: 0.02
    // s falls short of a step, 0.04 s reaches it.
    g_particleManager->stepAccumulator = 0.0;
    ParticlesUpdate(true, 0.02, nullptr);
    EXPECT_EQ(e->time, 1);
    ParticlesUpdate(true, 0.02, nullptr);
    EXPECT_EQ(e->time, 2);
    // Not simulating: the clock runs, nothing steps.
    ParticlesUpdate(false, 0.1, nullptr);
    EXPECT_EQ(e->time, 2);
}

TEST_F(ParticleStepTest, RatesEmitTheirFractionsAndLimitsHold) {
    struct Case {
        float rate;
        std::int32_t limit;
        std::vector<std::int32_t> newPerStep;
    };
    // The first step emits one particle at all three rates; after that the rate is summed and the
    // whole part emitted. At 2.5 the second step emits 2 and keeps 0.5, the third has 3.0 and
    // emits 3, and so on. At 4 with a limit of 10 the total goes 1, 5, 9, which leaves the fourth
    // step room for 1.
    const Case cases[] = {
        {0.25f, 4096, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0}},
        {2.5f, 4096, {1, 2, 3, 2, 3, 2, 3}},
        {4.0f, 10, {1, 4, 4, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        declaration_->emissionRate = c.rate;
        declaration_->emissionLimit = c.limit;
        Emitter_t* e = play(declaration_);
        std::int32_t before = 0;
        for (std::size_t i = 0; i < c.newPerStep.size(); ++i) {
            step();
            // The difference equals the number of births because no particle dies here: the
            // longest case takes 10 steps, against a particle lifetime of 60.
            EXPECT_EQ(e->particleCount - before, c.newPerStep[i]) << "rate " << c.rate << " step " << i + 1;
            EXPECT_LE(e->listCounts[0], c.limit);
            before = e->particleCount;
        }
        ParticleEffect_Stop(e, true);
    }
}

TEST_F(ParticleStepTest, LifetimeEndsEmissionAndMarksExpiry) {
    declaration_->emissionRate = 1.0f;
    declaration_->lifetime = 10;
    Emitter_t* e = play(declaration_);
    // Eleven steps emit, not ten: the time runs from 0 to 10, and a time equal to the lifetime
    // still counts. The flag comes up in the eleventh step, when the time passes to 11, and the
    // twelfth step adds nothing.
    for (int i = 0; i <= 10; ++i) {
        EXPECT_FALSE(e->flags & EMITTER_EXPIRED) << i;
        step();
        EXPECT_EQ(e->particleCount, i + 1);
    }
    EXPECT_EQ(e->time, 11);
    EXPECT_TRUE(e->flags & EMITTER_EXPIRED);
    step();
    EXPECT_EQ(e->particleCount, 11);
}

TEST_F(ParticleStepTest, ARestartDelayIsDrawnOnceTheParticlesAreGone) {
    declaration_->emissionRate = 1.0f;
    declaration_->lifetime = 1;
    declaration_->restartTime = 30;
    declaration_->restartRandTime = 0;
    Particle_t* p = nullptr;
    for (std::uint32_t seed : {1u, 2u, 3u, 99u}) {
        Emitter_t* e = play(declaration_);
        step();
        p = &g_particleManager->particles[e->particleHead];
        // With a lifetime of 0 the particle goes in the next step instead of after 60. The loop
        // below does the same to later ones, because an emitter lifetime of 1 still lets a second
        // particle out.
        p->lifetime = 0;
        servlib::crt_random().seed(seed);
        while (e->particleCount > 0 || !(e->flags & EMITTER_RESTART_SCHEDULED)) {
            step();
            for (std::uint16_t i = e->particleHead; i != kParticleNone; i = g_particleManager->particles[i].next)
                g_particleManager->particles[i].lifetime = 0;
            ASSERT_LT(e->time, 100);
        }
        // The delay is held as a negative time. Even with restartRandTime 0 the accepted range is
        // 30 to 59, not exactly 30, so the wait is bounded here and then read back for the steps
        // that follow.
        EXPECT_GE(-e->time, 30) << seed;
        EXPECT_LE(-e->time, 59) << seed;
        // Emission resumes when the time is back at 0.
        const std::int32_t wait = -e->time;
        // A wait of 30 takes the time from -30 to 0 in thirty steps, none of which emits; the step
        // that starts at 0 is the first to do so.
        for (int i = 0; i < wait; ++i) step();
        EXPECT_EQ(e->particleCount, 0);
        step();
        EXPECT_EQ(e->particleCount, 1);
        EXPECT_FALSE(e->flags & EMITTER_RESTART_SCHEDULED);
        ParticleEffect_Stop(e, true);
    }
}

TEST_F(ParticleStepTest, ParticlesLiveTheirLifetimeAndWaitTheirDelay) {
    declaration_->emissionRate = 1.0f;
    declaration_->emissionLimit = 1;
    Update_t& delay = declaration_->spawnModifiers[declaration_->spawnModifierCount++];
    delay.typeId = 11;  // DelayTime -5 0
    const float minusFive = -5.0f;
    // The argument is stored as the bits of a float, hence the memcpy.
    std::memcpy(&delay.words[0], &minusFive, 4);
    Update_t& speed = declaration_->spawnModifiers[declaration_->spawnModifierCount++];
    speed.typeId = 5;  // BoxVelocity (1, 0, 0) without spread
    const float one = 1.0f;
    std::memcpy(&speed.words[0], &one, 4);
    Emitter_t* e = play(declaration_);
    step();  // spawned (age -5) and stepped once in the same step
    ASSERT_EQ(e->particleCount, 1);
    Particle_t& p = g_particleManager->particles[e->particleHead];
    EXPECT_EQ(p.age, -4);
    EXPECT_EQ(p.position[0], 0.0f);
    for (int i = 2; i <= 4; ++i) {
        step();
        EXPECT_EQ(p.position[0], 0.0f) << i;
    }
    step();  // the 5th step
    // The age has gone -4, -3, -2, -1, 0. The step that reaches 0 already moves the particle by
    // its velocity, which is 1 unit a step.
    EXPECT_EQ(p.age, 0);
    EXPECT_EQ(p.position[0], 1.0f);
    // Lifetime 60 from age 0: freed on the 61st step counted from age 0.
    for (int i = 1; i <= 60; ++i) {
        step();
        ASSERT_EQ(e->particleCount, 1) << i;
    }
    // Emission comes before ageing within a step, so the dying particle still fills the limit of 1
    // and no successor is born in the step that frees it. That is why the list ends up empty.
    step();
    EXPECT_EQ(e->particleCount, 0);
    EXPECT_EQ(e->particleHead, kParticleNone);
}

TEST_F(ParticleStepTest, StopsFinishOrDestroy) {
    declaration_->emissionRate = 1.0f;
    Emitter_t* e = play(declaration_);
    for (int i = 0; i < 3; ++i) step();
    ASSERT_TRUE(e->flags & EMITTER_FINISH_ON_STOP);
    ParticleEffect_Stop(e, false);
    EXPECT_EQ(ParticleEmitterCount(), 1);
    EXPECT_EQ(e->particleCount, 3);
    // No new particles; the emitter goes in the update after its last dies.
    for (int i = 0; i < 57; ++i) step();
    // After 3 + 57 = 60 steps even the oldest particle is still alive. Steps 61, 62 and 63 free
    // one each, and by then the emitter must be gone too, so e is not read after the loop.
    ASSERT_EQ(ParticleEmitterCount(), 1);
    EXPECT_EQ(e->particleCount, 3);
    for (int i = 0; i < 3 && ParticleEmitterCount() > 0; ++i) step();
    EXPECT_EQ(ParticleEmitterCount(), 0);
    EXPECT_EQ(g_particleManager->liveParticles, 0);

    Emitter_t* now = play(declaration_);
    step();
    ParticleEffect_Stop(now, true);
    EXPECT_EQ(ParticleEmitterCount(), 0);
    EXPECT_EQ(g_particleManager->liveParticles, 0);
}

TEST_F(ParticleStepTest, GlyphTextsTakeTheirFrames) {
    Emitter_t* e = play(declaration_);
    declaration_->letterSpacing = 0.25f;
    ParticleSpawnText(e, "12-!x");
    std::vector<int> frames;
    // The list runs from the newest particle to the oldest, so inserting at the front restores the
    // order of the text.
    for (std::uint16_t i = e->particleHead; i != kParticleNone; i = g_particleManager->particles[i].next)
        frames.insert(frames.begin(), g_particleManager->particles[i].frame);
    // In text order '1' takes frame 0, '2' frame 1, '-' frame 10 and '!' frame 12, while 'x' ends
    // up on frame 0 like '1'. The width counts five glyphs and the four gaps between them.
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 10, 12, 0}));
    EXPECT_FLOAT_EQ(e->textWidth, 5 * g_r_aspect + 4 * 0.25f);
}

TEST_F(ParticleStepTest, EmittersBehindAPlaneAreNotSteppedUnlessKeptOn) {
    Frustum_t f;
    f.count = 1;
    f.planes[0] = Plane_t{1, 0, 0, -100};  // inside: x > 100
    struct Case {
        std::uint32_t flags;
        bool stepped, visible;
    };
    // The box set below lies wholly outside the plane. Without flags the emitter is neither
    // stepped nor visible; EMITTER_ALWAYS_VISIBLE overrides both, while EMITTER_KEEP_STEPPING
    // keeps the time running but leaves the emitter culled.
    for (const Case c : {Case{0, false, false}, Case{EMITTER_ALWAYS_VISIBLE, true, true},
                         Case{EMITTER_KEEP_STEPPING, true, false}}) {
        Emitter_t* e = play(declaration_);
        e->flags |= c.flags;
        e->boundsMin = Vec4_t{0, 0, 0, 0};
        e->boundsMax = Vec4_t{1, 1, 1, 0};
        ParticlesUpdate(true, kParticleStepSeconds * 1.01, &f);
        EXPECT_EQ(e->time, c.stepped ? 1 : 0) << c.flags;
        EXPECT_EQ(ParticleVisibleEmitterCount(), c.visible ? 1 : 0) << c.flags;
        EXPECT_EQ((e->flags & EMITTER_CULLED) != 0, !c.visible) << c.flags;
        ParticleEffect_Stop(e, true);
        EXPECT_EQ(ParticleVisibleEmitterCount(), 0);
    }
}

TEST_F(ParticleStepTest, TheBoxCoversTheParticlesAndKeepsItsLastValue) {
    declaration_->emissionRate = 1.0f;
    declaration_->emissionLimit = 1;
    Emitter_t* e = play(declaration_);
    D3DXMATRIX m;
    platform::D3DXMatrixIdentity(&m);
    m._41 = -10;
    m._42 = -20;
    m._43 = -30;
    ParticleEffect_SetTransform(e, &m);
    step();
    ASSERT_EQ(e->particleCount, 1);
    Particle_t& a = g_particleManager->particles[e->particleHead];
    a.position[0] = -1;
    a.position[1] = -2;
    a.position[2] = -3;
    // In world space the position is taken as it stands, without the emitter's translation being
    // added.
    a.flags |= PARTICLE_WORLD_SPACE;
    a.sizeX = 1024;  // padding 2
    a.sizeY = 256;
    step();
    // The padding follows the larger size: 1024 gives 2, where 256 at the same ratio would give
    // 0.5. In x the maximum is -1 + 2 = 1, and the minimum is the origin's -10 because that is
    // below -1 - 2 = -3.
    EXPECT_FLOAT_EQ(e->boundsMax.x, -1 + 2.0f);
    EXPECT_FLOAT_EQ(e->boundsMax.y, -2 + 2.0f);
    EXPECT_FLOAT_EQ(e->boundsMax.z, -3 + 2.0f);
    EXPECT_FLOAT_EQ(e->boundsMin.x, -10.0f);  // the emitter's origin
    EXPECT_FLOAT_EQ(e->boundsMin.z, -30.0f);
    const Vec4_t keptMin = e->boundsMin, keptMax = e->boundsMax;
    declaration_->emissionRate = 0.0f;
    e->emissionAccumulator = 0.0f;
    // With rate and accumulator at 0 nothing new is born, and the release leaves the box no
    // particles to cover. The emitter then moves to x = 50; the box must not follow, so the old
    // corners are compared exactly.
    ParticleEffect_ReleaseGroups(e, true);
    m._41 = 50;
    ParticleEffect_SetTransform(e, &m);
    step();
    step();
    EXPECT_EQ(e->boundsMin.x, keptMin.x);
    EXPECT_EQ(e->boundsMax.y, keptMax.y);
}

}  // namespace
