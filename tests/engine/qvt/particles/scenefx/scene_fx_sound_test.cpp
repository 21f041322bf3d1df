// The sound of scene effects on the game's sound manager over a loopback
// device: the emitter made at the start, linked to the effect and given the
// volume envelope, released once it has played, paused while the effect is
// hidden, and stopped and unlinked when the effect goes.
#include "engine/qvt/particles/scenefx/scene_fx.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_sound.h"
#include "engine/sound/sound_manager.h"
#include "engine/sound/sound_objects.h"
#include "engine/sound/sound_tables.h"
#include "tests/engine/qvt/particles/scenefx/scene_fx_fixture.h"
#include "tests/engine/qvt/scene/scene_sound_tables.h"
#include "tests/engine/sound/sound_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <string>

namespace {

// Drives effects by hand with Update and drives audio with Render, so game time and sound time
// advance separately and a test decides which runs first. The fixture builds sound tables, sound
// manager, console and light world in that order and takes them down in reverse. A template names
// a sound, the effect creates its emitter on the first Update, and tests read the state from the
// effect, the emitter, the world's class list and the pool of link cells. Nulls in the manager's
// registered list are free entries, so the count here skips them; zero means that no sound is left
// behind.
int SfxLiveSounds() {
    int n = 0;
    for (const qx::SoundBase* s : qx::SoundManager::instance()->registered()) n += s != nullptr;
    return n;
}

// Shared state of the sound tests. The order in SetUp matters: the tables are written into the
// temporary folder before they are created from it, and the loopback device stands before the
// manager does.
class SceneFxSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        scene_test::WriteSceneSoundTables(cwd_);
        loopback_ = std::make_unique<soundtest::Loopback>();
        {
            // Captures the log for this block alone, so output from later steps is not swallowed.
            soundtest::LogCapture quiet;  // the slot nobody declared has no volume group
            ASSERT_TRUE(qx::SoundTables::create());
        }
        ASSERT_TRUE(qx::SoundManager::create());
        ConsoleResetTables();
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
        world_ = sfx_test::Begin();
        // The class index comes from the registry, so this runs after the world is begun, and the
        // light class masks are updated once the class has been added.
        new SceneObjectClass_Sound_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        SceneUpdateLightClassMasks();
        // Baseline for the link pool: a linked sound must bring the count one below this, and
        // unlinking must bring it back.
        freeCells_ = SceneSoundLinks().FreeCount();
    }
    void TearDown() override {
        // The world ends first, while the sound manager still exists, because effects in it may
        // still hold playing sounds.
        sfx_test::End(world_);
        ModuleConsole_c::Instance()->Shutdown();
        qx::SoundManager::destroy();
        qx::SoundTables::destroy();
        // Goes last because it was made before the manager that plays through it.
        loopback_.reset();
    }
    // A template playing the sound, with an endless light when asked (so
    // that the effect outlives its sound).
    SceneFxTemplate_t* SoundTemplate(const char* name, const char* sound, bool light = false) {
        // The sound name is cut to the size of the template's field if it is too long.
        SceneFxTemplate_t* t = SceneFx_NewTemplate(name);
        std::snprintf(t->soundName, sizeof t->soundName, "%s", sound);
        if (light) sfx_test::EndlessLight(t, 1.0f);
        return t;
    }
    // Places the effect at (2, 0, 3), which the tests find again as _41 = 2 and _43 = 3 of the
    // sound's matrix.
    SceneFx_c* At(const char* name) { return SceneFxNew(name, 0.0, nullptr, false, {2, 0, 3, 1}); }
    static bool Disabled(const SceneSpotlitObject_c* o) { return (o->objectFlags & SceneFlag_Disabled) != 0; }
    // Converts seconds to frames and renders them at once, so a test need not wait for real
    // playback.
    static void Render(float seconds) { soundtest::Loopback::render(soundtest::Loopback::frames(seconds)); }

    soundtest::TempCwd cwd_;
    std::unique_ptr<soundtest::Loopback> loopback_;
    scene_test::HeapLightWorld* world_ = nullptr;
    std::int32_t freeCells_ = 0;
};

TEST_F(SceneFxSoundTest, TheSoundStartsLinkedToTheEffectAndFollowsTheVolumeEnvelope) {
    SceneFxTemplate_t* t = SoundTemplate("bell", "bell");
    // Peak 1 at once, then down to 0.5 over two seconds.
    AdsrEnvelope_SetLevels(t->soundVolume, 1.0f, 0.5f);
    // The arguments are the durations of attack, decay, sustain and release. With no attack the
    // envelope stands at its peak at time 0.
    AdsrEnvelope_SetTimes(t->soundVolume, 0.0, 2.0, 10.0, 1.0);
    SceneFx_c* fx = At("bell");
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->sound, nullptr) << "nothing plays before the start";
    // A zero step starts the effect without advancing the envelope, which is why the volume is
    // still exactly 1 below.
    fx->Update(0.0);
    SceneSound_c* sound = fx->sound;
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(world_->IsInClassList(sound));
    ASSERT_NE(fx->soundLinks, nullptr) << "linked through a cell of the scene's pool";
    EXPECT_EQ(fx->soundLinks->emitter, sound);
    EXPECT_EQ(SceneSoundLinks().FreeCount(), freeCells_ - 1);
    EXPECT_EQ(sound->world._41, 2.0f) << "placed with the effect";
    EXPECT_EQ(sound->world._43, 3.0f);
    ASSERT_NE(sound->GetSound(), nullptr) << "started";
    EXPECT_EQ(sound->GetVolume(), 1.0f) << "the envelope's value at the start";

    struct Step {
        double dt;
        float volume;
    };
    // The steps add up: at 0.5 s the volume is 1 - 0.5 * 0.5 / 2 = 0.875, at 1.5 s it is 1 - 0.5 *
    // 1.5 / 2 = 0.625, and at 2.5 s the decay is over and 0.5 holds.
    for (const Step s : {Step{0.5, 0.875f}, Step{1.0, 0.625f}, Step{1.0, 0.5f}}) {
        fx->Update(s.dt);
        ASSERT_EQ(fx->sound, sound);
        EXPECT_FLOAT_EQ(sound->GetVolume(), s.volume) << s.dt;
        // The level must reach the playing sound itself, not just the scene object that owns it.
        EXPECT_FLOAT_EQ(sound->GetSound()->fade.current, s.volume) << s.dt;
    }
    // Moving the effect takes the sound along.
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, 4.0f, 1.0f, 5.0f);
    // No Update follows, so SetTransform itself has to pass the new place on to the sound.
    fx->SetTransform(&m);
    EXPECT_EQ(sound->world._41, 4.0f);
    EXPECT_EQ(sound->world._43, 5.0f);
}

TEST_F(SceneFxSoundTest, ASoundThatHasPlayedIsReleasedAndTheEffectEndsWhenNothingIsLeft) {
    struct Case {
        const char* what;
        const char* sound;
        bool light;
        bool heard;       // the emitter's sound is playing after the start
        bool effectEnds;  // once the sound is over
    };
    // The light decides whether the effect survives its sound: with one it still has a part left,
    // without one it ends. An undeclared sound must behave like a finished one.
    const Case cases[] = {
        {"a one-shot alone", "blip", false, true, true},
        {"a one-shot beside a light", "blip", true, true, false},
        {"a sound nobody declared", "nothing", false, false, true},
    };
    for (const Case& c : cases) {
        SoundTemplate(c.what, c.sound, c.light);
        SceneFx_c* fx = At(c.what);
        ASSERT_NE(fx, nullptr) << c.what;
        // Keeps the effect readable after the world has let it go; the matching release ends the
        // loop body.
        fx->AddRef();
        fx->Update(0.0);
        SceneSound_c* sound = fx->sound;
        // Accepts both no emitter and an emitter without a sound, since either means that nothing
        // is heard.
        EXPECT_EQ(sound != nullptr && sound->GetSound() != nullptr, c.heard) << c.what;
        if (sound != nullptr) sound->AddRef();
        // No audio has been rendered yet, so however much game time passes the sound cannot be
        // over.
        fx->Update(0.1);
        if (c.heard) EXPECT_EQ(fx->sound, sound) << c.what << ": still playing";
        Render(0.5f);
        // The end of a sound is noticed in Update, so rendering alone would leave the emitter in
        // place.
        fx->Update(0.1);
        EXPECT_EQ(fx->sound, nullptr) << c.what;
        if (sound != nullptr) {
            EXPECT_TRUE(Disabled(sound)) << c.what;
            EXPECT_FALSE(world_->IsInClassList(sound)) << c.what;
            EXPECT_EQ(sound->followed, nullptr) << c.what << ": unlinked";
            sound->ReleaseRef();
        }
        EXPECT_EQ(SceneSoundLinks().FreeCount(), freeCells_) << c.what;
        EXPECT_EQ(Disabled(fx), c.effectEnds) << c.what;
        // The effect with the light is still alive here and has to be ended by hand before the
        // next case.
        if (!Disabled(fx)) world_->DisableObject(fx);
        fx->ReleaseRef();
    }
    EXPECT_EQ(SfxLiveSounds(), 0);
}

TEST_F(SceneFxSoundTest, HidingPausesTheSoundWhichOutlastsThePauseAndResumes) {
    SoundTemplate("hidden", "bell", true);
    SceneFxTemplate_t* outer = SoundTemplate("outer", "hum", true);
    std::snprintf(outer->attachEffectName, sizeof outer->attachEffectName, "%s", "hidden");
    SceneFx_c* fx = At("outer");
    ASSERT_NE(fx, nullptr);
    // One Update of the outer effect is enough to start the chained effect and its sound as well.
    fx->Update(0.0);
    ASSERT_NE(fx->chainedEffect, nullptr);
    SceneSound_c* own = fx->sound;
    SceneSound_c* chained = fx->chainedEffect->sound;
    ASSERT_TRUE(own != nullptr && own->GetSound() != nullptr);
    ASSERT_TRUE(chained != nullptr && chained->GetSound() != nullptr);

    fx->SetEffectVisible(false);
    EXPECT_TRUE(own->GetSound()->paused());
    EXPECT_TRUE(chained->GetSound()->paused()) << "the chain follows";
    Render(3.0f);  // longer than the bell
    // Updates the chained effect directly, since this is the step that would release its sound if
    // the pause were taken for the end.
    fx->chainedEffect->Update(0.1);
    ASSERT_EQ(fx->chainedEffect->sound, chained) << "a paused sound is not over";
    fx->SetEffectVisible(true);
    EXPECT_FALSE(own->GetSound()->paused());
    EXPECT_FALSE(chained->GetSound()->paused());

    // An effect hidden before its start starts its sound paused.
    SoundTemplate("late", "bell");
    SceneFx_c* late = At("late");
    late->SetEffectVisible(false);
    // The effect has no light, so the paused sound is the part that it starts with.
    late->Update(0.0);
    ASSERT_TRUE(late->sound != nullptr && late->sound->GetSound() != nullptr);
    EXPECT_TRUE(late->sound->GetSound()->paused());
}

TEST_F(SceneFxSoundTest, AnEffectThatGoesStopsAndUnlinksItsSound) {
    SoundTemplate("looped", "hum", true);
    SceneFx_c* fx = At("looped");
    fx->Update(0.0);
    SceneSound_c* sound = fx->sound;
    ASSERT_NE(sound, nullptr);
    // This reference keeps the emitter readable after the effect that owned it is gone.
    sound->AddRef();
    EXPECT_EQ(SfxLiveSounds(), 1);
    // The effect is destroyed here, so fx must not be used below this line.
    world_->DisableObject(fx);  // the world's reference was the last one
    EXPECT_EQ(SfxLiveSounds(), 0);
    EXPECT_EQ(sound->GetSound(), nullptr);
    EXPECT_FALSE(world_->IsInClassList(sound));
    EXPECT_EQ(sound->followed, nullptr);
    EXPECT_EQ(SceneSoundLinks().FreeCount(), freeCells_);
    sound->ReleaseRef();
}

}  // namespace
