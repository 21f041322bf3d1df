// Scene effects in a heap-tiled light world, driven by hand with virtual
// frame times: delay, lifetime fitting, parts ending, agony, watched
// objects, the sin blend, placement, bounds, the pools and the scene port.
#include "engine/qvt/particles/scenefx/scene_fx.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/servlib/maths/random.h"
#include "tests/engine/qvt/particles/scenefx/scene_fx_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstring>

namespace {

using SfxTestFatal = sfx_test::Fatal;

// Runs effects inside a small light world and calls Update or Place with chosen times, so that
// results can be worked out by hand. Most tests follow one path: fill a template, create an effect
// from it, let Update start it, then read its parts, flags and placement. The base fixture
// supplies console, world and classes; one derived fixture writes objects to a file and reads them
// back, another adds particle records and a pool. The world holds a reference to an effect and
// drops it when the effect is disabled, so tests that look at an effect afterwards take their own
// reference first.
class SceneFxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConsoleResetTables();
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
        world_ = sfx_test::Begin();
        // Particle objects need their class too.
        new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        // Comes after the classes are registered, because the masks are worked out from them.
        SceneUpdateLightClassMasks();
    }
    void TearDown() override {
        // The world ends while the console is still running, the reverse of SetUp.
        sfx_test::End(world_);
        ModuleConsole_c::Instance()->Shutdown();
    }
    // A template whose light lasts for ever (so the effect has a part).
    SceneFxTemplate_t* LightTemplate(const char* name) {
        // A name already in use gives back the same template with its earlier settings, which
        // tests use to change one between effects.
        SceneFxTemplate_t* t = SceneFx_NewTemplate(name);
        sfx_test::EndlessLight(t, 2.0f);
        t->lightColor[0] = 1.0f;
        return t;
    }
    // Uses z = 1 for each effect, so the default place is (1, 0, 1).
    SceneFx_c* At(const char* name, float x = 1.0f) { return SceneFxNew(name, 0.0, nullptr, false, {x, 0, 1, 1}); }
    bool Disabled(const SceneFx_c* fx) const { return (fx->objectFlags & SceneFlag_Disabled) != 0; }

    scene_test::HeapLightWorld* world_ = nullptr;
};

TEST_F(SceneFxTest, DelayStartsTheEffectWithTheRestOfTheFrame) {
    LightTemplate("delayed")->delay = 0.5;
    SceneFx_c* fx = At("delayed");
    ASSERT_NE(fx, nullptr);
    fx->Update(0.2);
    fx->Update(0.2);
    EXPECT_TRUE(fx->pending);
    EXPECT_EQ(fx->GetLight(), nullptr);
    // The three frames make 0.6 s against a delay of 0.5 s, so the effect starts here and 0.1 s is
    // left for its envelopes.
    fx->Update(0.2);
    EXPECT_FALSE(fx->pending);
    ASSERT_NE(fx->GetLight(), nullptr);
    EXPECT_NEAR(fx->lightBrightness.elapsed, 0.1, 1e-9) << "the third frame runs with what the delay left";
    EXPECT_FALSE(Disabled(fx));
    EXPECT_EQ(fx->GetLight()->ownSphere.radius, 2.0f);
}

TEST_F(SceneFxTest, LifetimeStretchesTheSustainOnlyWhenItFits) {
    SceneFxTemplate_t* t = LightTemplate("fitted");
    AdsrEnvelope_SetLevels(t->animFade, 1.0f, 0.5f);
    // Attack, decay and release take 1 + 1 + 2 = 4 s, and that part is never stretched.
    AdsrEnvelope_SetTimes(t->animFade, 1.0, 1.0, 1.0, 2.0);
    struct Case {
        double lifetime;
        bool fit;
        double sustain;
    };
    // A life of 10 s leaves 10 - 4 = 6 s for the sustain. A life of 3 s is shorter than the fixed
    // 4 s, so the sustain stays at 1, as it does when fitting is turned off.
    for (const Case& c : {Case{10.0, true, 6.0}, Case{3.0, true, 1.0}, Case{10.0, false, 1.0}}) {
        t->changeFadeLifetime = c.fit ? 1 : 0;
        SceneFx_c* fx = At("fitted");
        fx->SetLifetime(c.lifetime);
        EXPECT_EQ(fx->lifeRemaining, c.lifetime);
        EXPECT_DOUBLE_EQ(AdsrEnvelope_GetSustain(fx->fade), c.sustain) << c.lifetime << " fit " << c.fit;
        // The end moves along with the sustain: 1 + 1 + 6 + 2 = 10, which is the lifetime.
        if (c.sustain == 6.0) EXPECT_DOUBLE_EQ(fx->fade.releaseEnd, 10.0);
    }
}

TEST_F(SceneFxTest, AnEffectWithoutPartsIsDisabledWhenItStarts) {
    SceneFx_NewTemplate("empty")->delay = 0.25;
    SceneFx_c* fx = At("empty");
    fx->AddRef();  // keep the block readable after the world lets it go
    fx->Update(0.2);
    EXPECT_FALSE(Disabled(fx));
    // The total of 0.4 s passes the delay of 0.25 s. The effect starts, finds that it has no part
    // and is disabled in the same call.
    fx->Update(0.2);
    EXPECT_FALSE(fx->pending);
    EXPECT_TRUE(Disabled(fx));
    fx->ReleaseRef();
}

TEST_F(SceneFxTest, LifeEndsInAgonyOrAtOnce) {
    struct Case {
        double agony;
        int framesToDisable;  // 0.5 s frames after the 1 s life ran out
    };
    // Without agony the effect is disabled in the very frame in which its life runs out, hence 0
    // more frames. An agony of 1.2 s outlasts two frames of 0.5 s and ends in the third.
    for (const Case& c : {Case{0.0, 0}, Case{1.2, 3}}) {
        LightTemplate("mortal")->agony = c.agony;
        SceneFx_c* fx = At("mortal");
        fx->AddRef();
        fx->SetLifetime(1.0);
        fx->Update(0.5);
        fx->Update(0.5);
        // dying is set just for effects that have an agony; the others skip that state.
        EXPECT_EQ(fx->dying != 0, c.agony != 0.0) << c.agony;
        int frames = 0;
        // The cap of 10 frames turns an effect that does not end into a failed check instead of an
        // endless loop.
        while (!Disabled(fx) && frames < 10) {
            fx->Update(0.5);
            ++frames;
        }
        EXPECT_EQ(frames, c.framesToDisable) << c.agony;
        fx->ReleaseRef();
    }
}

TEST_F(SceneFxTest, WatchedObjectsEndTheEffectAndANinthIsIgnored) {
    LightTemplate("watching")->agony = 1.0;
    SceneFx_c* fx = At("watching");
    fx->AddRef();
    SceneLight_c* watched[9];
    for (SceneLight_c*& w : watched) {
        // Each light starts with one reference, the test's own, so a count of 2 below means that
        // the effect has taken one.
        w = new SceneLight_c(Vec4_t{0, 0, 0, 1}, 1.0f);
        fx->AddAttacher(w);
    }
    EXPECT_EQ(fx->AttacherCount(), 8);
    EXPECT_EQ(watched[8]->refCount, 1) << "the ninth gets no reference";
    EXPECT_EQ(watched[7]->refCount, 2);
    fx->Update(0.1);
    EXPECT_FALSE(fx->dying);
    // Sets the flag directly, as the lights are in no world that could disable them.
    watched[8]->objectFlags |= SceneFlag_Disabled;
    fx->Update(0.1);
    EXPECT_FALSE(fx->dying) << "the ignored ninth is not watched";
    watched[3]->objectFlags |= SceneFlag_Disabled;
    // One disabled object out of eight is enough. The effect goes into agony instead of vanishing,
    // because the template has an agony of 1 s.
    fx->Update(0.1);
    EXPECT_TRUE(fx->dying);
    fx->ReleaseRef();
    // Gives up the test's references only; those taken by AddAttacher belong to the effect.
    for (SceneLight_c* w : watched) w->ReleaseRef();
}

TEST_F(SceneFxTest, SinBlendLimitsTheFade) {
    SceneFxTemplate_t* t = LightTemplate("blend");
    t->sinBlendPeriods = 2;
    SceneFx_c* fx = At("blend");
    // Set by hand so that the expected limit is sin(0.5), about 0.479.
    fx->lifeRemaining = std::numbers::pi / 4.0;
    EXPECT_NEAR(fx->SinBlendLimit(), std::sin(0.5), 1e-6);
    EXPECT_NEAR(fx->SinBlendLimit(), 0.479f, 1e-3f);
    fx->blendMin = 51;
    // The sine is scaled into the range from blendMin to 255: (204 * 0.479 + 51) / 255 is about
    // 0.584, where 204 is 255 - 51.
    EXPECT_NEAR(fx->SinBlendLimit(), (204.0 * std::sin(0.5) + 51.0) / 255.0, 1e-6);
    // Zero periods turn the blend off, so the limit is 1 and the fade passes unchanged.
    fx->sinBlendPeriods = 0;
    EXPECT_EQ(fx->SinBlendLimit(), 1.0f);
}

TEST_F(SceneFxTest, PlacementFollowsTheAttacherAndBoundsCoverTheFrame) {
    SceneFxTemplate_t* t = LightTemplate("follow");
    t->offset[0] = 0.0f, t->offset[1] = 0.0f, t->offset[2] = 2.0f, t->offset[3] = 1.0f;
    // A long smoothing time makes the exact match below meaningful: damping would leave the effect
    // far behind its attacher.
    t->smoothTime = 5.0;
    SceneLight_c* host = new SceneLight_c(Vec4_t{0, 0, 0, 1}, 1.0f);
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, 3.0f, 1.0f, 2.0f);
    host->SetTransform(&m);
    SceneFx_c* fx = SceneFxNew("follow", host, 0.0, nullptr, false);
    ASSERT_NE(fx, nullptr);
    fx->Update(0.1);  // starts: the template's offset, placed with dt 0
    platform::D3DXMatrixTranslation(&m, -4.0f, 0.5f, 7.0f);
    host->SetTransform(&m);
    // A zero step places the effect without damping: the host's z of 7 plus the offset of 2 gives
    // 9.
    fx->Place(0.0);
    // Exactly on the attacher plus the offset, whatever the smoothing time.
    EXPECT_EQ(fx->world._41, -4.0f);
    EXPECT_EQ(fx->world._42, 0.5f);
    EXPECT_EQ(fx->world._43, 9.0f);
    host->ReleaseRef();

    // Without an attacher the translation stays from frame to frame.
    SceneFx_c* alone = At("follow", 2.0f);
    // The box is the place plus and minus 1 on each axis: x from 2 - 1 to 2 + 1, z from 1 - 1 to 1
    // + 1. The template's z offset of 2 does not move it.
    EXPECT_EQ(alone->bounds.min.x, 1.0f);
    EXPECT_EQ(alone->bounds.min.y, -1.0f);
    EXPECT_EQ(alone->bounds.min.z, 0.0f);
    EXPECT_EQ(alone->bounds.max.x, 3.0f);
    EXPECT_EQ(alone->bounds.max.z, 2.0f);
    // Two updates, since an offset added into the frame by mistake would build up from one to the
    // next.
    alone->Update(0.1);
    alone->Update(0.1);
    EXPECT_EQ(alone->placementFrame._41, 2.0f);
    // The frame keeps the place without the offset; with it, z would be 3 here.
    EXPECT_EQ(alone->placementFrame._43, 1.0f);

    // A pending effect at (2, 0, 0) spans the unit box around it.
    SceneFx_c* waiting = SceneFxNew("follow", 0.0, nullptr, false, {2, 0, 0, 1});
    ASSERT_TRUE(waiting->pending);
    EXPECT_EQ(waiting->bounds.min.x, 1.0f);
    EXPECT_EQ(waiting->bounds.min.y, -1.0f);
    EXPECT_EQ(waiting->bounds.min.z, -1.0f);
    EXPECT_EQ(waiting->bounds.max.x, 3.0f);
    EXPECT_EQ(waiting->bounds.max.y, 1.0f);
    EXPECT_EQ(waiting->bounds.max.z, 1.0f);
}

TEST_F(SceneFxTest, MissingTemplateGivesNoEffect) {
    EXPECT_EQ(At("nobody"), nullptr);
    // Both ways of creating an effect must answer null, the one with a position and the one with
    // an attacher.
    EXPECT_EQ(SceneFxNew("nobody", nullptr, 0.0, nullptr, false), nullptr);
}

TEST_F(SceneFxTest, TheFullEffectPoolIsFatal) {
    SceneFx_NewTemplate("many");
    // With no current world, no world takes a reference, so each effect stays until the test
    // releases it.
    g_currentSceneWorld = nullptr;  // effects outside any world: freed by hand
    std::vector<SceneFx_c*> made;
    // Takes every block of the pool, so that the next request is the one that fails.
    for (int i = 0; i < kSceneFxPoolBlocks; ++i) made.push_back(At("many"));
    try {
        // The fixture's fatal handler throws, which is how the test survives an error that is
        // fatal.
        At("many");
        ADD_FAILURE() << "no fatal error";
    } catch (const SfxTestFatal& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("pool scenefx: ", 0), 0u) << text;
        EXPECT_NE(text.find(" bytes group too small (5120 items)"), std::string::npos) << text;
    }
    // Returns the blocks before the world is put back, which TearDown needs as the current one.
    for (SceneFx_c* fx : made) fx->ReleaseRef();
    g_currentSceneWorld = world_;

    // Effect lights likewise, from their own pool.
    std::vector<SfxLight_c*> lights;
    // Alternates the day-night flag, so that both values can be checked on the first two lights.
    for (int i = 0; i < kSceneFxPoolBlocks; ++i) lights.push_back(SfxLight_c::Create(1.0f, i % 2 == 0));
    EXPECT_EQ(lights[0]->dayCycle, 1);
    EXPECT_EQ(lights[1]->dayCycle, 0);
    try {
        SfxLight_c::Create(1.0f, false);
        ADD_FAILURE() << "no fatal error";
    } catch (const SfxTestFatal& e) {
        EXPECT_NE(std::string(e.what()).find("pool scenefxlight:"), std::string::npos) << e.what();
    }
    for (SfxLight_c* l : lights) l->ReleaseRef();
}

TEST(SceneFxPort, TheLibraryFillsTheEffectStepsAndTheManagerAdoptsTheScenePool) {
    // The port is global state, so it is saved here and put back below; the checks in between are
    // EXPECTs, which do not leave the test early.
    const ScenePort_t saved = SceneGetPort();
    // Cleared first, so the three entries checked below can have come only from the install call.
    SceneSetPort(ScenePort_t{});
    SceneParticlesInstallScenePort();
    EXPECT_EQ(SceneGetPort().fxManagerCreate, &SceneFxManager_Create);
    EXPECT_EQ(SceneGetPort().fxManagerDestroy, &SceneFxManager_Destroy);
    EXPECT_EQ(SceneGetPort().registerFxTemplateClass, &SceneFxRegisterTemplateClass);
    SceneSetPort(saved);
    SceneFxManager_Create();
    // The manager is the scene's existing pool of sound links under another access function, not a
    // second pool.
    EXPECT_EQ(SceneFxGetManager(), &SceneSoundLinks());
    SceneFxManager_Destroy();
    EXPECT_EQ(SceneFxGetManager(), nullptr);
}

}  // namespace

namespace {

// Kept at file level because the callback is a plain function and can carry no state of its own.
std::vector<std::string> sfxWarnings;
void SfxKeepWarning(const char* text) { sfxWarnings.emplace_back(text); }

class SceneFxStoreTest : public SceneFxTest {
protected:
    void SetUp() override {
        // The base comes first, so warnings raised while the world is built are not collected.
        SceneFxTest::SetUp();
        sfxWarnings.clear();
        WarningCallbacks().Add(&SfxKeepWarning);
    }
    void TearDown() override {
        // The callback has to be removed again, or warnings of later tests would still end up in
        // the list.
        WarningCallbacks().Remove(&SfxKeepWarning);
        SceneFxTest::TearDown();
    }
    // Writes a graph header followed by the objects in the given order, then returns the file's
    // bytes. Readers must take the header first and the objects in the same order.
    std::vector<std::uint8_t> Store(const std::vector<SceneObject_c*>& objects) {
        // The name of the running test is part of the path, so two tests of this fixture do not
        // share a file.
        const std::string path = testing::TempDir() + "scenefx_fx_store_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        {
            Writeable_c out(path.c_str(), 0x00010000);
            EXPECT_TRUE(out.Open());
            Serializer_c::SerializeGraphHeader(out, false);
            for (SceneObject_c* o : objects) {
                void* p = o;
                // The serializer takes the address of a void pointer made from a SceneObject_c
                // pointer, so whoever reads must cast back to SceneObject_c first.
                o->GetSerializer()->WriteObject(out, &p);
            }
            // Closed before the file is opened for reading, so that everything written is on disk.
            EXPECT_TRUE(out.Close());
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        return bytes;
    }
    // The one object a stored graph holds, read whole and without damage.
    static SceneObject_c* ReadWhole(const std::vector<std::uint8_t>& bytes) {
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "fx.bin", 0x00010000);
        EXPECT_TRUE(in.Open());
        Serializer_c::SerializeGraphHeader(in, false);
        void* read = nullptr;
        Serializer_c::ReadObject(in, &read);
        EXPECT_FALSE(in.HasError());
        // Nothing may be left over: the reader has to consume exactly what the writer produced.
        EXPECT_EQ(in.Remaining(), 0u);
        return static_cast<SceneObject_c*>(read);
    }
};

TEST_F(SceneFxStoreTest, AStoredEffectReadsBackWithItsStateAndReferences) {
    SceneFxTemplate_t* t = LightTemplate("stored");
    t->agony = 2.0;
    SceneLight_c* host = new SceneLight_c(Vec4_t{0, 0, 0, 1}, 1.0f);
    world_->AddObject(host);
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, 6.0f, 0.0f, 3.0f);
    host->SetTransform(&m);
    SceneFx_c* fx = SceneFxNew("stored", host, 0.0, nullptr, false);
    ASSERT_NE(fx, nullptr);
    // Turns damping off, so the place before storing depends on nothing but the host and the
    // offset.
    fx->smoothTime = 0.0;
    fx->Update(0.25);
    fx->localOffset = {0.0f, 1.5f, 0.0f, 1.0f};
    fx->Place(0.0);
    // The decay ends at 0.5 + 0.25 = 0.75, the value checked after reading.
    AdsrEnvelope_SetTimes(fx->fade, 0.5, 0.25, 3.0, 1.0);
    fx->fade.elapsed = 1.25;
    fx->BeginAgony();
    // Differs from the full agony of 2 s, so that the remaining time and the total cannot be mixed
    // up unnoticed.
    fx->agonyRemaining = 0.75;
    // Given a value other than zero, because the reset after reading would otherwise prove
    // nothing.
    fx->positionVelocity = {1, 2, 3, 0};
    fx->soundVolume.elapsed = 3.0;
    const std::vector<std::uint8_t> bytes = Store({fx});

    auto* back = static_cast<SceneFx_c*>(ReadWhole(bytes));
    ASSERT_NE(back, nullptr);
    // The original still lives in the world, so reading must have made a second effect.
    ASSERT_NE(back, fx);
    EXPECT_EQ(back->tpl, t);
    // Compares all 16 floats of the matrix bit by bit.
    EXPECT_EQ(std::memcmp(back->placementFrame.f, fx->placementFrame.f, 64), 0);
    EXPECT_EQ(back->localOffset.y, 1.5f);
    EXPECT_EQ(back->world._42, 1.5f) << "placed again after reading";
    EXPECT_EQ(back->fade.decayEnd, 0.75);
    EXPECT_EQ(back->fade.elapsed, 1.25);
    EXPECT_EQ(back->lightBrightness.sustainEnd, fx->lightBrightness.sustainEnd);
    EXPECT_EQ(back->dying, 1);
    EXPECT_EQ(back->agonyRemaining, 0.75);
    EXPECT_EQ(back->agonyTime, 2.0);
    EXPECT_EQ(back->fadeAtAgony, fx->fadeAtAgony);
    EXPECT_EQ(back->pending, 0);
    EXPECT_NE(back->attacher, nullptr) << "the attacher reference is read";
    EXPECT_EQ(back->GetLight(), nullptr) << "the light starts afresh";
    EXPECT_EQ(back->sound, nullptr) << "so does the sound";
    EXPECT_EQ(back->soundVolume.elapsed, 0.0) << "the volume envelope is the template's";
    EXPECT_EQ(back->positionVelocity.x, 0.0f) << "smoothing starts afresh";
    // The pointer has to lead to the new effect's own bounds and not to those of the stored one.
    EXPECT_EQ(back->box, &back->bounds);
    // The caller owns the reference that reading gives, so it is released here.
    back->ReleaseRef();
}

TEST_F(SceneFxStoreTest, AMissingTemplateIsSkippedAndTheNextRecordStillReads) {
    LightTemplate("dropped");
    LightTemplate("kept")->agony = 3.0;
    SceneFx_c* a = At("dropped");
    SceneFx_c* b = At("kept", 4.0f);
    // 0.125 has an exact binary form, so it can be compared without a tolerance.
    b->delayRemaining = 0.125;
    const std::vector<std::uint8_t> bytes = Store({a, b});
    // The effects go before the service is shut down, since they point to its templates.
    world_->Clear();
    SceneFx_ShutdownService();
    SceneFx_InitService();
    // Only this template is made again, so the record of the first effect refers to a name that no
    // longer exists.
    SceneFxTemplate_t* kept = LightTemplate("kept");

    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "fx.bin", 0x00010000);
    ASSERT_TRUE(in.Open());
    Serializer_c::SerializeGraphHeader(in, false);
    void* first = nullptr;
    Serializer_c::ReadObject(in, &first);
    EXPECT_EQ(first, nullptr);
    ASSERT_EQ(sfxWarnings.size(), 1u);
    EXPECT_EQ(sfxWarnings[0], "Serialization error: can't find 'dropped' game effect");
    EXPECT_EQ(SceneFxFirst(), nullptr) << "nothing was made";
    void* second = nullptr;
    // This works only if the first record was read to its end although its effect was not made;
    // otherwise the stream would stand in the middle of it.
    Serializer_c::ReadObject(in, &second);
    ASSERT_FALSE(in.HasError());
    EXPECT_EQ(in.Remaining(), 0u);
    // Goes through SceneObject_c because that is the pointer type the void pointer was made from.
    auto* back = static_cast<SceneFx_c*>(static_cast<SceneObject_c*>(second));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->tpl, kept);
    EXPECT_EQ(back->delayRemaining, 0.125);
    EXPECT_EQ(back->placementFrame._41, 4.0f);
    back->ReleaseRef();
}

}  // namespace

namespace {

TEST_F(SceneFxTest, TheVisibilitySwitchHidesEffectsOfTheMaskedClasses) {
    LightTemplate("shown");
    SceneFx_c* fx = At("shown");
    fx->Update(0.1);
    ASSERT_NE(fx->GetLight(), nullptr);
    // The effect watches a light: the light class's flag 0x2 reaches it.
    SceneLight_c* watched = new SceneLight_c(Vec4_t{0, 0, 0, 1}, 1.0f);
    // Makes sure that the mask 0x2 used below really meets the light's class, without which the
    // steps would test nothing.
    ASSERT_NE(watched->objectClass->GetFlags() & 0x2u, 0u);
    fx->AddAttacher(watched);
    struct Step {
        bool visible;
        std::uint32_t mask;
        bool hidden;
    };
    // The steps build on one another through the switch's stored mask, so their order cannot be
    // changed.
    const Step steps[] = {
        {false, 0x100000u, false},  // no class meets the mask
        {false, 0x2u, true},        // the same switch: the mask grows and meets the light
        {true, 0x100000u, true},    // the other value replaces the mask: not met, left hidden
        {true, 0x2u, false},        // met again: shown
    };
    for (const Step& s : steps) {
        SceneFx_SetEffectsVisibility(s.visible, s.mask);
        // The result is read after an Update, in which the effect compares the mask with the
        // classes of what it watches.
        fx->Update(0.1);
        EXPECT_EQ((fx->objectFlags & SceneFlag_Hidden) != 0, s.hidden) << s.visible << " " << s.mask;
        // The effect's light has to follow the effect in both directions.
        EXPECT_EQ((fx->GetLight()->objectFlags & SceneFlag_Hidden) != 0, s.hidden) << s.visible << " " << s.mask;
    }
    watched->ReleaseRef();
}

TEST_F(SceneFxTest, AttachedToClassFollowsWhatTheEffectWatches) {
    LightTemplate("watcher");
    SceneFx_c* fx = At("watcher");
    SceneLight_c* watched = new SceneLight_c(Vec4_t{0, 0, 0, 1}, 1.0f);
    const std::uint32_t lightFlags = watched->objectClass->GetFlags();
    const std::uint32_t fxFlags = fx->objectClass->GetFlags();
    // Leaves just those flags that the effect's own class does not have, so a match can come only
    // from the watched light.
    const std::uint32_t onlyLight = lightFlags & ~fxFlags;
    ASSERT_NE(onlyLight, 0u);
    EXPECT_FALSE(SceneFx_AttachedToClass(fx, onlyLight));
    fx->AddAttacher(watched);
    EXPECT_TRUE(SceneFx_AttachedToClass(fx, onlyLight));
    // A null effect answers false even when the mask has every bit set.
    EXPECT_FALSE(SceneFx_AttachedToClass(nullptr, 0xFFFFFFFFu));
    watched->ReleaseRef();
}

}  // namespace

namespace {

// Effects with particles: a particle file entered by hand whose main
// declaration emits for 60 steps.
class SceneFxParticlesTest : public SceneFxTest {
protected:
    void SetUp() override {
        SceneFxTest::SetUp();
        // Clears out earlier records, so the name entered below refers to this fixture's
        // declaration.
        ParticleFreeRecords();
        SceneParticlePoolCreate();
        sparks_.layer = 0x1;
        sparks_.lifetime = 60;
        // The record is given the address of a fixture member, so the records have to be freed
        // before the fixture goes; TearDown does that.
        ParticleInsertRecord("sparks.ptc", &sparks_, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 2, 1, 0});
        SceneFxTemplate_t* t = SceneFx_NewTemplate("sparks");
        t->particleRecord = ParticleAddRecord("sparks.ptc");
        t->particleScale = 1.5f;
    }
    void TearDown() override {
        // Effects go first, then the remaining emitters, the pool and the records: each step
        // removes users of what the next one takes away.
        world_->Clear();
        ParticleEffect_DestroyAll();
        SceneParticlePoolDestroy();
        ParticleFreeRecords();
        SceneFxTest::TearDown();
    }
    Effect_t sparks_;
};

TEST_F(SceneFxParticlesTest, AnEndlessEffectEndsOnceItsParticlesAreOver) {
    struct Case {
        std::int32_t time;
        std::int32_t live;
        bool disabled;
    };
    // The time limit is strict: at 90 the effect still lives and at 91 it ends. Live particles
    // keep it going even at 200.
    for (const Case& c : {Case{91, 0, true}, Case{90, 0, false}, Case{200, 3, false}}) {
        SceneFx_c* fx = At("sparks");
        fx->AddRef();
        fx->Update(0.1);
        SceneParticleSystem_c* ps = fx->GetParticleSystem();
        ASSERT_NE(ps, nullptr);
        ASSERT_NE(ps->effect, nullptr);
        // The particle system knows its effect, so the link can be followed both ways.
        EXPECT_EQ(ps->owner, fx);
        EXPECT_EQ(ps->effect->scale, 1.5f);
        // Time and count are written by hand, which spares the test from simulating the emitter.
        ps->effect->time = c.time;
        ps->effect->particleCount = c.live;
        fx->Update(0.1);
        EXPECT_EQ(Disabled(fx), c.disabled) << c.time << " " << c.live;
        // No real particles stand behind the count, so it is set back before the effect is
        // released.
        ps->effect->particleCount = 0;
        fx->ReleaseRef();
    }
}

}  // namespace

namespace {

TEST_F(SceneFxParticlesTest, AJumpSwitchesTheEmitterOffAndOnUnlessHidden) {
    struct Case {
        float move;
        bool hidden;
        bool pausedAfter;
        std::int32_t particlesLeft;  // of 4 in one group
    };
    // A move of 2 counts as a jump and a move of 0.5 does not. A jump removes the live particles
    // in either case; hiding decides whether the emitter is switched on again.
    const Case cases[] = {
        {2.0f, true, true, 0},    // switched off by the jump, left off while hidden
        {0.5f, true, false, 4},   // no jump: untouched
        {2.0f, false, false, 0},  // switched off and on again
    };
    for (const Case& c : cases) {
        SceneFx_c* fx = At("sparks");
        fx->Update(0.1);
        SceneParticleSystem_c* ps = fx->GetParticleSystem();
        ASSERT_NE(ps, nullptr);
        ASSERT_EQ(ps->effect->flags & EMITTER_PAUSED, 0u);
        EXPECT_EQ(ps->world._41, fx->world._41);
        if (c.hidden) ps->objectFlags |= SceneFlag_Hidden;
        // Fakes one group of four particles, with the total kept equal to the sum of the groups.
        ps->effect->listEffects[0] = &sparks_;
        ps->effect->listCounts[0] = 4;
        ps->effect->particleCount = 4;
        // Moves the frame directly, so that the next Place finds the new position in one step.
        fx->placementFrame._41 += c.move;
        fx->Place(0.0);
        EXPECT_EQ(ps->world._41, fx->world._41) << "the particle system follows";
        EXPECT_EQ((ps->effect->flags & EMITTER_PAUSED) != 0, c.pausedAfter) << c.move << " " << c.hidden;
        // A visible emitter ends up unpaused after a jump as if nothing had happened; the count of
        // 0 is the proof that it was switched off in between.
        EXPECT_EQ(ps->effect->particleCount, c.particlesLeft) << c.move << " " << c.hidden;
        ps->effect->listCounts[0] = 0;
        ps->effect->particleCount = 0;
    }
}

}  // namespace

namespace {

TEST_F(SceneFxParticlesTest, AccessorsThatNeedThePartsStartAPendingEffect) {
    // SetUp has already made this template, so the call returns it with its particle record and
    // only the delay changes. Five seconds keep the effect pending, as no test step updates it.
    SceneFx_NewTemplate("sparks")->delay = 5.0;
    struct Case {
        const char* what;
        bool (*has)(SceneFx_c*);  // the accessor's answer once started
    };
    // The last two accessors answer null because the template declares no such part, but they must
    // start the effect all the same.
    const Case cases[] = {
        {"particle system", [](SceneFx_c* fx) { return fx->GetParticleSystem() != nullptr; }},
        {"emitter",
         [](SceneFx_c* fx) {
             Emitter_t* e = fx->GetEmitter();
             return e != nullptr && e == fx->particleSystem->effect;
         }},
        {"sound (none declared)", [](SceneFx_c* fx) { return fx->GetSound() == nullptr; }},
        {"mesh (none declared)", [](SceneFx_c* fx) { return fx->GetMesh() == nullptr; }},
    };
    for (const Case& c : cases) {
        SceneFx_c* fx = At("sparks");
        // A new effect for each case, since the first accessor called ends the pending state for
        // good.
        ASSERT_TRUE(fx->pending) << c.what;
        EXPECT_TRUE(c.has(fx)) << c.what;
        EXPECT_FALSE(fx->pending) << c.what;
    }
}

}  // namespace

namespace {

TEST_F(SceneFxTest, SmallAccessorsAnswerWhatTheEffectHolds) {
    LightTemplate("inner");
    SceneFxTemplate_t* t = LightTemplate("outer");
    std::snprintf(t->attachEffectName, sizeof t->attachEffectName, "%s", "inner");
    t->slotIndex = 4;
    t->dieWithAttacher = 0;
    t->billboard = 1;
    AdsrEnvelope_SetLevels(t->animScale, 0.0f, 3.0f);
    SceneLight_c* watched = new SceneLight_c(Vec4_t{0, 0, 0, 1}, 1.0f);
    // The watched object goes in through the creation call here, and is counted like one given to
    // AddAttacher.
    SceneFx_c* fx = SceneFxNew("outer", 0.0, watched, false, {1, 0, 1, 1});
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->AttacherCount(), 1);
    EXPECT_EQ(fx->GetAttacher(0), watched);
    EXPECT_EQ(fx->GetAttacher(1), nullptr);
    // Indices outside the list, negative ones included, give null.
    EXPECT_EQ(fx->GetAttacher(-1), nullptr);
    EXPECT_EQ(fx->GetSlotIndex(), 4);
    EXPECT_FALSE(fx->GetDieWithAttacher());
    EXPECT_TRUE(fx->GetAttachedRotate());
    EXPECT_EQ(fx->GetBillboardMode(), 1);
    // The value is the sustain level right from the start, because the default times leave no
    // attack or decay to wait for.
    EXPECT_EQ(AdsrEnvelope_GetValue(fx->GetScale()), 3.0);
    SceneFx_c* chained = fx->chainedEffect;
    ASSERT_NE(chained, nullptr);
    // The count is read before the call, so that the reference added by the accessor can be told
    // from the existing ones.
    const std::int32_t refs = chained->refCount;
    EXPECT_EQ(fx->GetChainedEffect(), chained);
    EXPECT_EQ(chained->refCount, refs + 1) << "the caller gets a reference";
    chained->ReleaseRef();
    SceneFx_c* lone = At("inner");
    EXPECT_EQ(lone->GetChainedEffect(), nullptr);
    watched->ReleaseRef();
}

TEST_F(SceneFxTest, AnEffectInNoTileOfTheWorldEnds) {
    LightTemplate("placed");
    struct Case {
        float x;
        bool ends;
    };
    // The world's tiles cover x = 1 but not x = -1000, and a single Update is enough to end the
    // effect out there.
    for (const Case c : {Case{1.0f, false}, Case{-1000.0f, true}}) {
        SceneFx_c* fx = At("placed", c.x);
        fx->AddRef();
        fx->Update(0.1);
        EXPECT_EQ(Disabled(fx), c.ends) << c.x;
        fx->ReleaseRef();
    }
}

TEST_F(SceneFxTest, TheLightColourIsDrawnFromTheProcessGeneratorAlphaFirst) {
    SceneFxTemplate_t* t = LightTemplate("tinted");
    sfx_test::EndlessLight(t, 1.0f);
    const float colour[4] = {0.5f, 0.25f, 0.75f, 1.0f};
    const float delta[4] = {0.5f, 0.25f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i) t->lightColor[i] = colour[i], t->lightColorDelta[i] = delta[i];
    // A second generator with the same seed predicts the numbers that the process generator will
    // give the effect.
    servlib::crt_random_c draws(99);
    float expected[4];
    // Runs from alpha down to red, because the order of the draws decides which component gets
    // which number. A component with no delta uses up a draw as well.
    for (int i = 3; i >= 0; --i) {
        const float r = static_cast<float>(draws.next()) / 32767.0f;
        // Maps a draw of 0 to colour - delta and one of 32767 to colour + delta; red, with 0.5 and
        // 0.5, can reach anything from 0 to 1.
        expected[i] = colour[i] - delta[i] + 2.0f * delta[i] * r;
    }
    // Seeded right before the effect is made, so that no other draw comes in between.
    servlib::crt_random().seed(99);
    SceneFx_c* fx = At("tinted");
    fx->Update(0.0);
    ASSERT_NE(fx->GetLight(), nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(fx->lightColor[i], expected[i]) << i;
    EXPECT_EQ(fx->lightColor[2], 0.75f) << "no delta, no change";
    EXPECT_EQ(fx->GetLight()->colour, SceneFxPackColour(expected, 1.0f));
}

}  // namespace

namespace {

TEST_F(SceneFxTest, FollowModeTurnsTheOffsetWithTheAttachersFrame) {
    struct Case {
        std::uint8_t attachedRotate;
        float x, z;  // the effect's translation after Place(0)
    };
    // The attacher stands at (3, 0, 2) turned a quarter about the vertical;
    // the offset (0, 0, 2) turns into (2, 0, 0) with it.
    for (const Case c : {Case{1, 5.0f, 2.0f}, Case{0, 3.0f, 4.0f}}) {
        // The mode becomes part of the name, so each case gets a template of its own.
        const std::string name = "turning" + std::to_string(c.attachedRotate);
        SceneFxTemplate_t* t = LightTemplate(name.c_str());
        t->offset[2] = 2.0f;
        t->attachedRotate = c.attachedRotate;
        SceneLight_c* host = new SceneLight_c(Vec4_t{0, 0, 0, 1}, 1.0f);
        D3DXMATRIX turn, move, m;
        platform::D3DXMatrixRotationY(&turn, std::numbers::pi_v<float> / 2.0f);
        platform::D3DXMatrixTranslation(&move, 3.0f, 0.0f, 2.0f);
        // With row vectors the left matrix acts first: the host turns on the spot and is then
        // moved. The other order would swing its position around the origin.
        platform::D3DXMatrixMultiply(&m, &turn, &move);
        host->SetTransform(&m);
        SceneFx_c* fx = SceneFxNew(name.c_str(), host, 0.0, nullptr, false);
        ASSERT_NE(fx, nullptr);
        fx->Update(0.1);
        fx->Place(0.0);
        // Compared with a tolerance, since the cosine of a quarter turn in floats is not exactly
        // 0.
        EXPECT_NEAR(fx->world._41, c.x, 1e-5f) << name;
        EXPECT_NEAR(fx->world._42, 0.0f, 1e-5f) << name;
        EXPECT_NEAR(fx->world._43, c.z, 1e-5f) << name;
        host->ReleaseRef();
    }
}

}  // namespace

namespace {

TEST_F(SceneFxStoreTest, AnEffectLightReadsBackAsAnEffectLightInPlainMemory) {
    SfxLight_c* light = SfxLight_c::Create(3.0f, false);
    ASSERT_NE(light, nullptr);
    EXPECT_TRUE(light->pooled);
    light->colour = 0xFF102030u;
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, 2.0f, 1.0f, 5.0f);
    light->SetTransform(&m);
    // The bytes are taken before the light is released, as the release ends its life in the pool.
    const std::vector<std::uint8_t> bytes = Store({light});
    light->ReleaseRef();  // back into the pool

    // The cast succeeds only if the reader made the derived light class; a plain scene light would
    // give null.
    auto* back = dynamic_cast<SfxLight_c*>(ReadWhole(bytes));
    ASSERT_NE(back, nullptr) << "read as an effect light";
    // The flag has to describe the new object's own memory, not the stored one's, because it
    // decides where the light goes on release.
    EXPECT_FALSE(back->pooled);
    EXPECT_EQ(back->ownSphere.radius, 3.0f);
    EXPECT_EQ(back->colour, 0xFF102030u);
    EXPECT_EQ(back->world._43, 5.0f);
    // The light was created with false, so the 1 shows that this flag is not carried over by
    // storing.
    EXPECT_EQ(back->dayCycle, 1) << "the day-night flag is the scene light's default";
    back->ReleaseRef();  // plain memory back to the heap (the leak check sees it)
}

}  // namespace
