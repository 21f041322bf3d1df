// Particle records and effect instances: the record table, placement and
// scale, declarations, released groups and stops.
#include "engine/qvt/particles/particle_effect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tests particle records and emitters directly, with no module started. A record ties a name to a
// main declaration and bounds and counts its references; an emitter starts empty and takes its
// clock, accumulator and flags from the declaration of the record attached to it. Records and
// emitters sit in process-wide tables, so the fixture frees the records before and after each
// test, and destroys the emitters before the records they may refer to.
class ParticleEffectTest : public ::testing::Test {
protected:
    void SetUp() override { ParticleFreeRecords(); }
    void TearDown() override {
        ParticleEffect_DestroyAll();
        ParticleFreeRecords();
    }
};

TEST_F(ParticleEffectTest, RecordsAreFoundByNameWithAReferenceEach) {
    Effect_t main;
    const Vec4_t lo{-1, -2, -3, 0}, hi{1, 2, 3, 0};
    // Inserting gives the first reference and each lookup that succeeds adds one, so two lookups
    // make 3.
    ParticleRecord_t* r = ParticleInsertRecord("smoke.ptc", &main, lo, hi);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->references, 1);
    EXPECT_EQ(ParticleAddRecord("smoke.ptc"), r);
    EXPECT_EQ(ParticleAddRecord("smoke.ptc"), r);
    EXPECT_EQ(r->references, 3);
    EXPECT_EQ(r->boundsMax.y, 2.0f);
    EXPECT_EQ(ParticleAddRecord("fire.ptc"), nullptr);
    EXPECT_EQ(ParticleAddRecord(""), nullptr);
    EXPECT_EQ(ParticleAddRecord(nullptr), nullptr);
    EXPECT_EQ(ParticleInsertRecord("smoke.ptc", &main, lo, hi), nullptr);  // present: kept
    // The refused insert added no reference: this lookup alone takes 3 to 4.
    EXPECT_EQ(ParticleAddRecord("smoke.ptc")->references, 4);

    const std::string longName(80, 'p');
    ParticleRecord_t* cut = ParticleInsertRecord(longName.c_str(), &main, lo, hi);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::string(cut->name), longName.substr(0, 63));
    // The name was cut when stored, so the first 63 characters find the same record.
    EXPECT_EQ(ParticleAddRecord(longName.substr(0, 63).c_str()), cut);

    // References do not keep a record in the table: this removes it with several still counted, so
    // the pointers above must not be used afterwards.
    ParticleFreeRecords();
    EXPECT_EQ(ParticleAddRecord("smoke.ptc"), nullptr);
}

TEST_F(ParticleEffectTest, NewInstancesStartEmpty) {
    // The count covers the whole process, so the test compares with its value before the call.
    const std::int32_t before = ParticleEmitterCount();
    Emitter_t* e = Emitter_t::Create();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ParticleEmitterCount(), before + 1);
    EXPECT_EQ(e->scale, 1.0f);
    EXPECT_EQ(e->flags, 0u);
    // A minimum above the maximum marks bounds that contain nothing; a box of zeros would mean a
    // point at the origin.
    EXPECT_GT(e->boundsMin.x, e->boundsMax.x);  // empty
    EXPECT_EQ(e->world._11, 1.0f);
    EXPECT_EQ(e->effect, nullptr);
    EXPECT_EQ(e->drawOrder, 0);
}

TEST_F(ParticleEffectTest, ResetTimeStartsOverAndKeepsTheState) {
    Effect_t main;
    // With these values attaching leaves time at -7 and the accumulator at 0.75, so the zeros
    // after the reset are a real change. They also show that the reset does not apply the delay
    // again.
    main.delayTime = 7;
    main.emissionRate = 0.25f;
    ParticleRecord_t record{"x", &main, {}, {}, 1};
    Emitter_t* e = Emitter_t::Create();
    ASSERT_TRUE(ParticleEffect_AttachRecord(e, &record));
    ParticleEffect_SetDrawOrder(e, 1000);
    e->flags |= EMITTER_STOPPING | EMITTER_EXPIRED | EMITTER_ALWAYS_VISIBLE;
    const std::uint32_t flags = e->flags;
    e->particleCount = 3;
    ParticleEffect_ResetTime(e);
    EXPECT_EQ(e->time, 0);
    EXPECT_EQ(e->emissionAccumulator, 0.0f);
    // Only the clock starts over: unlike a restart, a stop stays requested,
    // and the draw key, the declaration and the particles stay.
    EXPECT_EQ(e->flags, flags);
    EXPECT_EQ(e->drawOrder, 1000);
    EXPECT_EQ(e->effect, &main);
    EXPECT_EQ(e->particleCount, 3);
    // The count was set by hand with no particles behind it, so it goes back to 0 before the
    // fixture destroys the emitter.
    e->particleCount = 0;
    // Draw orders are stored without clamping, negative ones and the largest 32-bit value
    // included.
    for (const std::int32_t order : {-5, 0, 2147483647}) {
        ParticleEffect_SetDrawOrder(e, order);
        EXPECT_EQ(e->drawOrder, order);
    }
}

TEST_F(ParticleEffectTest, AttachingSetsTheDeclarationUp) {
    struct Case {
        std::uint32_t layer;
        std::uint32_t flags;
    };
    // The two layer bits act independently: 0x20 takes EMITTER_FINISH_ON_STOP away, and 0x200 adds
    // EMITTER_KEEP_STEPPING. 0x220 does both.
    const Case cases[] = {
        {0x1, EMITTER_FINISH_ON_STOP},
        {0x20, 0},
        {0x200, EMITTER_FINISH_ON_STOP | EMITTER_KEEP_STEPPING},
        {0x220, EMITTER_KEEP_STEPPING},
    };
    for (const Case& c : cases) {
        Effect_t main;
        main.layer = c.layer;
        main.delayTime = 7;
        main.emissionRate = 0.25f;
        ParticleRecord_t record{"x", &main, {}, {}, 1};
        Emitter_t* e = Emitter_t::Create();
        ASSERT_TRUE(ParticleEffect_AttachRecord(e, &record));
        EXPECT_EQ(e->effect, &main);
        // A delay of 7 starts the clock 7 below zero.
        EXPECT_EQ(e->time, -7);
        // The accumulator starts at 1 less the rate, 1 - 0.25 = 0.75, so adding the rate once
        // gives one whole particle.
        EXPECT_EQ(e->emissionAccumulator, 0.75f);
        EXPECT_EQ(e->flags, c.flags) << c.layer;
    }
    Emitter_t* e = Emitter_t::Create();
    // A record without a main declaration is refused just like a null record, and the emitter
    // stays unattached.
    ParticleRecord_t empty{"y", nullptr, {}, {}, 1};
    EXPECT_FALSE(ParticleEffect_AttachRecord(e, &empty));
    EXPECT_FALSE(ParticleEffect_AttachRecord(e, nullptr));
    EXPECT_EQ(e->effect, nullptr);
}

TEST_F(ParticleEffectTest, TransformKeepsTheScaleApart) {
    Emitter_t* e = Emitter_t::Create();
    D3DXMATRIX m;
    platform::D3DXMatrixScaling(&m, 2.0f, 2.0f, 2.0f);
    m._41 = 5.0f;
    m._42 = 6.0f;
    m._43 = 7.0f;
    ParticleEffect_SetTransform(e, &m);
    // Row 0 has length 2: all three axes are divided by 2.
    EXPECT_FLOAT_EQ(e->placement._11, 1.0f);
    EXPECT_FLOAT_EQ(e->placement._22, 1.0f);
    EXPECT_FLOAT_EQ(e->placement._33, 1.0f);
    // Only the axes are divided; the translation stays 5.
    EXPECT_EQ(e->placement._41, 5.0f);
    EXPECT_EQ(e->previousTranslation.y, 6.0f);
    EXPECT_EQ(e->placed, 1);
    m._41 = 9.0f;
    ParticleEffect_SetTransform(e, &m);
    EXPECT_EQ(e->previousTranslation.x, 5.0f);  // only the first placement
    ParticleEffect_SetScale(e, 3.0f);
    // The emitter's own scale is applied to the placement's unit axes, so 3 appears and not 6. The
    // translation is again left alone: 9, not 27.
    EXPECT_FLOAT_EQ(e->world._11, 3.0f);
    EXPECT_FLOAT_EQ(e->world._41, 9.0f);

    // Inactive means both paused and hidden, and activating clears the two together.
    ParticleEffect_SetActive(e, false);
    EXPECT_EQ(e->flags & (EMITTER_PAUSED | EMITTER_HIDDEN), EMITTER_PAUSED | EMITTER_HIDDEN);
    ParticleEffect_SetActive(e, true);
    EXPECT_EQ(e->flags & (EMITTER_PAUSED | EMITTER_HIDDEN), 0u);
    ParticleEffect_SetLayerMask(e, 2);
    EXPECT_EQ(e->layerMask, 2u);
}

TEST_F(ParticleEffectTest, ReleasingGroupsDropsTheListsAllowed) {
    Effect_t keep, drop;
    drop.layer = 0x20;
    struct Case {
        bool all;
        bool culled;
        std::int32_t left;
    };
    // Without either switch only the list of the 0x20 layer goes: 9 - 4 = 5. Releasing all, or
    // releasing while culled, drops both lists.
    for (const Case c : {Case{false, false, 5}, Case{true, false, 0}, Case{false, true, 0}}) {
        Emitter_t* e = Emitter_t::Create();
        e->listEffects[0] = &keep;
        e->listCounts[0] = 5;
        e->listEffects[3] = &drop;
        e->listCounts[3] = 4;
        // The total has to match the lists, 5 + 4, because the result is checked as what remains
        // of it.
        e->particleCount = 9;
        if (c.culled) e->flags |= EMITTER_CULLED;
        ParticleEffect_ReleaseGroups(e, c.all);
        EXPECT_EQ(e->particleCount, c.left) << c.all << c.culled;
        EXPECT_EQ(e->listCounts[3], 0);
    }
}

TEST_F(ParticleEffectTest, StopFinishesOrDestroys) {
    Effect_t main;
    ParticleRecord_t record{"x", &main, {}, {}, 1};
    const std::int32_t before = ParticleEmitterCount();

    Emitter_t* finishing = Emitter_t::Create();
    ParticleEffect_AttachRecord(finishing, &record);
    finishing->listEffects[0] = &main;
    finishing->listCounts[0] = finishing->particleCount = 3;
    // Pausing first shows that a stop lifts the pause; a paused emitter could not play its last
    // particles out.
    ParticleEffect_SetActive(finishing, false);
    // The declaration's layer lacks 0x20, so the emitter may finish. With 3 particles counted it
    // stays, marked as stopping.
    ParticleEffect_Stop(finishing, false);
    EXPECT_EQ(ParticleEmitterCount(), before + 1);  // lives on for its particles
    EXPECT_TRUE(finishing->flags & EMITTER_STOPPING);
    EXPECT_FALSE(finishing->flags & EMITTER_PAUSED);
    EXPECT_EQ(finishing->particleCount, 3);

    // The second argument destroys the emitter at once, whatever it still holds and although it
    // was already stopping. The pointer must not be used after this.
    ParticleEffect_Stop(finishing, true);
    EXPECT_EQ(ParticleEmitterCount(), before);

    Emitter_t* empty = Emitter_t::Create();
    ParticleEffect_AttachRecord(empty, &record);
    ParticleEffect_Stop(empty, false);  // no particles left: destroyed
    EXPECT_EQ(ParticleEmitterCount(), before);
}

}  // namespace
