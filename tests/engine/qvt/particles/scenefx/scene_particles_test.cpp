// Particle objects and attractors in a scene world, over particle records
// the tests enter themselves.
#include "engine/qvt/particles/scenefx/scene_particles.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/current_world.h"

#include "tests/engine/qvt/scene/heap_light_world.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Carries a fatal error out of engine code as a C++ exception, so that a test can catch it and
// compare its text through what().
struct ScenefxFatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Has the shape of the unwind hook. The exception copies the text, so what() stays valid after the
// caller's buffer is gone.
void ScenefxThrow(const char* text) { throw ScenefxFatal(text); }

using ScenefxWorld = scene_test::HeapLightWorld;

// Gives each test a fresh class registry, a single definition named smoke.ptc and an empty world.
// Fatal errors throw ScenefxFatal from the end of SetUp until the start of TearDown.
class ScenefxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is shared between tests, so it is emptied before the two classes are
        // registered again.
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new SceneObjectClass_AttractorSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        SceneUpdateLightClassMasks();
        ParticleFreeRecords();
        SceneParticlePoolCreate();
        smoke_.layer = 0x1;
        // The record refers to smoke_ by address, which the first test checks, so smoke_ must
        // outlive the records. The two vectors are the corners of the definition's box.
        ParticleInsertRecord("smoke.ptc", &smoke_, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 2, 1, 0});
        world_ = new ScenefxWorld;
        world_->Setup(8, 1, 8);
        // Spawning takes no world argument. This global is how a spawned object ends up in world_.
        g_currentSceneWorld = world_;
        FatalErrorHooks hooks;
        hooks.unwind = &ScenefxThrow;
        SetFatalErrorHooks(hooks);
    }
    // The order matters. Objects leave while their world is still current, then the remaining
    // instances and the pool go, and the records they refer to are freed after them. The classes
    // go last because objects point at them through objectClass.
    void TearDown() override {
        SetFatalErrorHooks(FatalErrorHooks{});
        world_->Clear();
        g_currentSceneWorld = nullptr;
        world_->ReleaseRef();
        ParticleEffect_DestroyAll();
        SceneParticlePoolDestroy();
        ParticleFreeRecords();
        SceneClassRegistry().DeleteAll();
    }

    // A particle object in the world at a position.
    SceneParticleSystem_c* Add(Vec4_t at) {
        SceneParticleSystem_c* p = SceneParticleSystemCreate("smoke.ptc");
        EXPECT_NE(p, nullptr);
        world_->AddObject(p);
        p->SetPosition(at);
        // SetPosition comes after AddObject, so the world has to file the object again under the
        // tiles of its new position.
        world_->MoveObject(p);
        return p;
    }
    // Fills in the counters only and creates no particle data. One list is used, so its count has
    // to equal particleCount.
    static void GiveParticles(Emitter_t* e, std::int32_t n) {
        e->listEffects[0] = e->effect;
        e->listCounts[0] = n;
        e->particleCount = n;
    }
    // Reads the flag of the effect instance, not the object's own flags. It needs a live effect,
    // and an object taken out of the world has none.
    static bool Shown(const SceneParticleSystem_c* p) { return !(p->GetEffect()->flags & EMITTER_HIDDEN); }

    Effect_t smoke_;
    ScenefxWorld* world_ = nullptr;
};

TEST_F(ScenefxTest, ANewObjectPlaysItsDefinitionHidden) {
    SceneParticleSystem_c* p = SceneParticleSystemCreate("smoke.ptc");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->objectClass->GetName(), "particles");
    EXPECT_EQ(p->objectClass->GetFlags(), 0xA3u);
    ASSERT_NE(p->GetEffect(), nullptr);
    EXPECT_EQ(p->GetEffect()->effect, &smoke_);
    EXPECT_FALSE(Shown(p));
    EXPECT_EQ(p->GetEffect()->layerMask, 2u);
    EXPECT_EQ(p->box, &p->ownBox);
    EXPECT_EQ(p->ownBox.max.y, 2.0f);  // the definition's box
    EXPECT_EQ(p->releaseOnHide, 1);
    EXPECT_EQ(p->running, 0);
    EXPECT_EQ(p->removeWhenEnded, 0);
    p->ReleaseRef();

    // An unknown name gives null when creating or spawning. A fatal error would throw here and
    // fail the test.
    EXPECT_EQ(SceneParticleSystemCreate("fog.ptc"), nullptr);
    EXPECT_EQ(SceneParticleSystemSpawnAt("fog.ptc", Vec4_t{0, 0, 0, 1}), nullptr);
}

TEST_F(ScenefxTest, ReleaseReturnsTheBlockToThePool) {
    // Counts are compared with their values at the start, so the test does not depend on what else
    // is in use.
    const std::int32_t used = SceneParticlePoolUsed();
    const std::int32_t emitters = ParticleEmitterCount();
    SceneParticleSystem_c* p = SceneParticleSystemCreate("smoke.ptc");
    EXPECT_EQ(SceneParticlePoolUsed(), used + 1);
    EXPECT_EQ(ParticleEmitterCount(), emitters + 1);
    p->ReleaseRef();
    EXPECT_EQ(SceneParticlePoolUsed(), used);
    EXPECT_EQ(ParticleEmitterCount(), emitters);  // its instance went with it
}

TEST_F(ScenefxTest, VisibilityFollowsRunningVisibleAndHidden) {
    struct Case {
        bool running;
        std::uint32_t objectFlags;
        bool flag;
        bool shown;
    };
    // The rows amount to this rule: not Hidden, and either running or both Visible and asked for
    // by the caller. Row 4 has Visible but a false flag, so it stays hidden; row 1 has a false
    // flag but is running, so it shows.
    const Case cases[] = {
        {true, 0, false, true},                                          // running counts as visible
        {false, SceneFlag_Visible, true, true},                          // found by the last pass
        {false, 0, true, false},                                         // not found
        {false, SceneFlag_Visible, false, false},                        // hidden by the caller
        {true, SceneFlag_Hidden, true, false},                           // hidden objects never show
        {false, SceneFlag_Visible | SceneFlag_Hidden, true, false},
    };
    for (const Case& c : cases) {
        SceneParticleSystem_c* p = Add(Vec4_t{4, 0, 4, 1});
        p->running = c.running;
        p->objectFlags |= c.objectFlags;
        // Starts the effect in the opposite state, so a SetVisible that changes nothing cannot
        // pass.
        ParticleEffect_SetActive(p->GetEffect(), !c.shown);
        p->SetVisible(c.flag);
        EXPECT_EQ(Shown(p), c.shown) << c.running << " " << c.objectFlags << " " << c.flag;
        // Neither running row sets Visible itself, so SetVisible must have added it, even in the
        // row where Hidden keeps the effect from showing.
        if (c.running) {
            EXPECT_TRUE(p->objectFlags & SceneFlag_Visible);
        }
        world_->DisableObject(p);
    }
    SceneParticleSystem_c* p = Add(Vec4_t{4, 0, 4, 1});
    p->SetState(true);
    EXPECT_TRUE(Shown(p));
}

TEST_F(ScenefxTest, HidingDropsParticlesOnlyWithReleaseOnHide) {
    for (const bool release : {true, false}) {
        SceneParticleSystem_c* p = Add(Vec4_t{4, 0, 4, 1});
        p->releaseOnHide = release ? 1 : 0;
        // The object is not running, so without this flag SetVisible(true) would leave it hidden.
        p->objectFlags |= SceneFlag_Visible;
        p->SetVisible(true);
        GiveParticles(p->GetEffect(), 12);
        p->SetVisible(false);
        EXPECT_FALSE(Shown(p));
        EXPECT_EQ(p->GetEffect()->particleCount, release ? 0 : 12) << release;
        p->SetVisible(true);
        EXPECT_TRUE(Shown(p));
        // Showing the object again does not bring dropped particles back: the count stays 0 after
        // a release and 12 without one.
        EXPECT_EQ(p->GetEffect()->particleCount, release ? 0 : 12) << release;
        world_->DisableObject(p);
    }
}

TEST_F(ScenefxTest, BoundsFollowTheEffectOrShrinkToThePosition) {
    SceneParticleSystem_c* p = Add(Vec4_t{20, 1, 30, 1});
    // A new instance has empty bounds: the point of the translation.
    EXPECT_EQ(p->ownBox.min.x, 20.0f);
    EXPECT_EQ(p->ownBox.max.x, 20.0f);
    EXPECT_EQ(p->ownBox.min.z, 30.0f);
    EXPECT_FALSE(p->range.empty);  // it enters the tile of its position
    // Tiles are 16 units wide and the division drops the fraction: 20 / 16 and 30 / 16 both give
    // tile 1.
    EXPECT_EQ(p->range.x0, 20 / 16);
    EXPECT_EQ(p->range.z0, 30 / 16);
    EXPECT_EQ(p->GetEffect()->placement._41, 20.0f);
    EXPECT_EQ(p->position.z, 30.0f);

    // Bounds are set by hand in place of a simulated effect. Update must copy them to the box and
    // refile the object without a MoveObject call: 60 / 16 gives tile 3 and 70 / 16 gives tile 4.
    p->GetEffect()->boundsMin = Vec4_t{40, 0, 40, 0};
    p->GetEffect()->boundsMax = Vec4_t{60, 5, 70, 0};
    p->Update(0.1);
    EXPECT_EQ(p->ownBox.min.x, 40.0f);
    EXPECT_EQ(p->ownBox.max.z, 70.0f);
    EXPECT_EQ(p->range.x1, 60 / 16);
    EXPECT_EQ(p->range.z1, 70 / 16);
}

TEST_F(ScenefxTest, SpawnedOneShotRemovesItselfWhenItsEffectEnds) {
    const std::int32_t used = SceneParticlePoolUsed();
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, 3, 0, 5);
    SceneParticleSystem_c* p = SceneParticleSystemSpawn("smoke.ptc", &m);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->removeWhenEnded, 1);
    EXPECT_TRUE(world_->IsInClassList(p));
    EXPECT_EQ(p->GetEffect()->placement._43, 5.0f);
    p->Update(0.1);
    EXPECT_TRUE(world_->IsInClassList(p));
    // Read beforehand because p must not be touched after the next Update, which returns its block
    // to the pool. The checks after it use counts only.
    const std::int32_t emitters = ParticleEmitterCount();
    p->GetEffect()->flags |= EMITTER_EXPIRED;
    p->Update(0.1);  // taken out, shut down and returned to the pool
    EXPECT_EQ(SceneParticlePoolUsed(), used);
    EXPECT_EQ(ParticleEmitterCount(), emitters - 1);

    // An object that was not spawned stays after its effect ended.
    SceneParticleSystem_c* kept = Add(Vec4_t{1, 0, 1, 1});
    kept->GetEffect()->flags |= EMITTER_EXPIRED;
    kept->Update(0.1);
    EXPECT_TRUE(world_->IsInClassList(kept));
}

TEST_F(ScenefxTest, TakingOutStopsTheEffectAtOnce) {
    SceneParticleSystem_c* p = Add(Vec4_t{1, 0, 1, 1});
    GiveParticles(p->GetEffect(), 5);
    // With release on hide switched off, the effect must still go when the object is taken out.
    p->releaseOnHide = 0;
    const std::int32_t emitters = ParticleEmitterCount();
    // Keeps p alive past DisableObject, so that the calls on an object without an effect can be
    // tried.
    p->AddRef();
    EXPECT_TRUE(world_->DisableObject(p));
    EXPECT_EQ(p->GetEffect(), nullptr);
    EXPECT_EQ(ParticleEmitterCount(), emitters - 1);
    p->Update(0.1);  // without an effect nothing happens
    p->SetVisible(true);
    p->ReleaseRef();
}

class ScenefxStoreTest : public ScenefxTest {
protected:
    std::vector<std::uint8_t> Store(SceneParticleSystem_c* p) {
        // The test's name is part of the path, so different tests do not write to the same file.
        const std::string path = testing::TempDir() + "scenefx_store_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        {
            Writeable_c out(path.c_str(), 0x00010000);
            EXPECT_TRUE(out.Open());
            Serializer_c::SerializeGraphHeader(out, false);
            // The cast to SceneObject_c comes before the loss of type in void*. Load casts back
            // through the same base, which keeps the address right whatever the class layout.
            void* object = static_cast<SceneObject_c*>(p);
            p->GetSerializer()->WriteObject(out, &object);
            EXPECT_TRUE(out.Close());
        }
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        return bytes;
    }
    // Reads the header and then the object, in the order Store wrote them, and expects no bytes
    // left over. The caller owns the returned reference.
    static SceneParticleSystem_c* Load(const std::vector<std::uint8_t>& bytes) {
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "scenefx.bin", 0x00010000);
        EXPECT_TRUE(in.Open());
        Serializer_c::SerializeGraphHeader(in, false);
        void* object = nullptr;
        Serializer_c::ReadObject(in, &object);
        EXPECT_FALSE(in.HasError());
        EXPECT_EQ(in.Remaining(), 0u);
        return object != nullptr ? static_cast<SceneParticleSystem_c*>(static_cast<SceneObject_c*>(object)) : nullptr;
    }
};

TEST_F(ScenefxStoreTest, TheBodyReadsBack) {
    SceneParticleSystem_c* p = Add(Vec4_t{5, 1, 6, 1});
    ParticleEffect_SetScale(p->GetEffect(), 2.5f);
    p->GetEffect()->flags |= EMITTER_EXPIRED;
    p->releaseOnHide = 0;
    // The stored object's box reaches y 3. The object read back must have a box at y 1, its own
    // height, which shows that the box is worked out anew.
    p->GetEffect()->boundsMin = Vec4_t{4, 0, 5, 0};
    p->GetEffect()->boundsMax = Vec4_t{6, 3, 7, 0};
    p->UpdateBounds();
    const std::vector<std::uint8_t> bytes = Store(p);

    SceneParticleSystem_c* back = Load(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->GetDefinition()->name, "smoke.ptc");
    // The pointer must lead to the new object's own box, not to that of the object that was
    // stored.
    EXPECT_EQ(back->box, &back->ownBox);
    EXPECT_EQ(back->world._41, 5.0f);
    EXPECT_EQ(back->GetEffect()->scale, 2.5f);
    EXPECT_TRUE(back->GetEffect()->flags & EMITTER_EXPIRED);
    EXPECT_EQ(back->releaseOnHide, 0);
    EXPECT_EQ(back->GetEffect()->placement._43, 6.0f);  // placed on reading
    // The new instance has no bounds yet: the box is the point of the object.
    EXPECT_EQ(back->ownBox.max.y, 1.0f);
    back->ReleaseRef();
}

TEST_F(ScenefxStoreTest, AMissingDefinitionIsFatalOnReading) {
    const std::vector<std::uint8_t> bytes = Store(Add(Vec4_t{1, 0, 1, 1}));
    // The world is emptied first because its objects still play the definition that is freed next.
    world_->Clear();
    ParticleFreeRecords();
    try {
        Load(bytes);
        // Reached only if Load returns without throwing.
        ADD_FAILURE() << "no fatal error";
    } catch (const ScenefxFatal& e) {
        EXPECT_STREQ(e.what(), "Can't load smoke.ptc particle system");
    }
}

std::vector<std::string> g_scenefxDamage;
// Records the message and returns, unlike ScenefxThrow, so reading goes on after the damage and
// the resulting object can be checked. The list is global because a plain function pointer cannot
// capture.
void ScenefxDamage(const char* text) { g_scenefxDamage.push_back(text); }

TEST_F(ScenefxStoreTest, ALightReferenceToTheBoxIsDamage) {
    // Found by the fuzz target: the attached-light reference of the
    // placeable body names the block read just before it, the object's box.
    const std::vector<std::uint8_t> bytes = {
        0x00, 0x00, 0x01, 0x00, 0xe9, 0xcb, 0x02, 0x00, 0x41, 0x91, 0xef, 0x05, 0x09, 0x00, 0x00, 0x00,
        0x73, 0x6d, 0x6f, 0x6b, 0x65, 0x2e, 0x70, 0x74, 0x63, 0x00, 0x9c, 0xd6, 0xa8, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa0, 0x40, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0xc0, 0x40, 0x00, 0x00, 0x40, 0x00, 0x40, 0x00, 0xe0, 0x40, 0x00, 0x00,
        0x00, 0xf6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x40, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xcc, 0x84, 0x47, 0x05, 0x9c, 0xd6,
        0xa8, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x20};
    g_scenefxDamage.clear();
    Serializer_c::SetFatalHook(&ScenefxDamage);
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "scenefx.bin", 0x00010000);
    ASSERT_TRUE(in.Open());
    Serializer_c::SerializeGraphHeader(in, false);
    SceneParticleSystem_c* back = nullptr;
    SceneParticleSystem_c::SerializeBody(in, &back);
    Serializer_c::SetFatalHook(nullptr);
    EXPECT_TRUE(in.HasError());
    ASSERT_FALSE(g_scenefxDamage.empty());
    EXPECT_NE(g_scenefxDamage[0].find("light reference"), std::string::npos) << g_scenefxDamage[0];
    // The object is still handed back after the error, with its light reference left null, and the
    // test has to release it.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->attachedLight, nullptr);
    back->Release();
}

TEST_F(ScenefxTest, AttractorsPullTowardTheirCentre) {
    SceneAttractor_c* a = SceneAttractorCreate(4.0f, 1.0f, 0.5f, false);
    EXPECT_STREQ(a->objectClass->GetName(), "attractor");
    EXPECT_EQ(a->objectClass->GetFlags(), 0xA1u);
    EXPECT_EQ(a->sphere, nullptr);
    EXPECT_EQ(a->box, nullptr);
    a->SetPosition(Vec4_t{10, 0, 0, 1});
    EXPECT_EQ(a->ownSphere.centre.x, 10.0f);
    EXPECT_EQ(a->ownSphere.radius, 4.0f);

    Vec4_t pull{};
    // The direction is a unit vector, so the distance of 10 does not change the pull: 1 x 2 along
    // x. The point lies beyond the radius of 4 and is still pulled.
    a->GetPull(&pull, Vec4_t{0, 0, 0, 1}, 2);  // strength 1 + 0.5 x 2
    EXPECT_FLOAT_EQ(pull.x, 2.0f);
    EXPECT_FLOAT_EQ(pull.y, 0.0f);
    // A last argument of 0 leaves the base strength of 1, and a point above the centre is pulled
    // down.
    a->GetPull(&pull, Vec4_t{10, 3, 0, 1}, 0);
    EXPECT_FLOAT_EQ(pull.y, -1.0f);
    // The direction has no length here, so the result must be zero and not the outcome of a
    // division by zero.
    a->GetPull(&pull, Vec4_t{10, 0, 0, 1}, 2);  // at the centre: no pull
    EXPECT_EQ(pull.x, 0.0f);
    EXPECT_EQ(pull.y, 0.0f);

    struct Case {
        bool limited;
        float x;
        bool inside;
    };
    // The centre is at x 10 and the radius is 4. With the limit on, TestPoint is false at distance
    // 1 and at exactly 4, and true at 4.5. With it off, both points give true, even at distance
    // 90.
    for (const Case c : {Case{false, 10.0f, true}, Case{false, 100.0f, true}, Case{true, 11.0f, false},
                         Case{true, 14.0f, false}, Case{true, 14.5f, true}}) {
        a->rangeLimited = c.limited;
        EXPECT_EQ(a->TestPoint(Vec4_t{c.x, 0, 0, 1}), c.inside) << c.limited << " " << c.x;
    }
    EXPECT_STREQ(a->GetSerializer()->GetClassName(), "SceneAttractor_c");
    a->ReleaseRef();
}

}  // namespace
