// Sound emitters on the game's sound manager over a loopback device: creation
// errors, the round-robin class update, hearing range, starts and restarts,
// fades, the camera binding and leaving the world.
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_sound.h"
#include "engine/sound/sound_manager.h"
#include "engine/sound/sound_objects.h"
#include "engine/sound/sound_tables.h"

#include "tests/engine/qvt/scene/heap_light_world.h"
#include "tests/engine/qvt/scene/scene_sound_tables.h"
#include "tests/engine/sound/sound_test_support.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Returns the table's own row, so tests can compare it by address with an emitter's GetInfo(). It
// is for use while the sound tables exist, between SetUp and TearDown.
const qx::SoundInfo* SsRow(const char16_t* name) { return qx::SoundTables::getSoundInfo(name); }

// The OpenAL source of a sound's channel (0 when it has none).
ALuint SsSource(qx::SoundBase* sound) {
    // A sound out of range or not yet started may have no channel. OpenAL has no source 0, so
    // queries on it fail and leave the caller's variables as they were.
    if (sound == nullptr || sound->channel() == nullptr) return 0;
    return sound::openal::sourceOf(sound->channel()->channel);
}

// The source position as the scene gave it (OpenAL's z is the scene's −z).
Vec4_t SsSourcePosition(qx::SoundBase* sound) {
    // Zeros stand in when the query fails, because OpenAL does not write its outputs then. A
    // missing source therefore reads as the origin, so check SsSource first where that matters.
    ALfloat x = 0, y = 0, z = 0;
    alGetSource3f(SsSource(sound), AL_POSITION, &x, &y, &z);
    return Vec4_t{x, y, -z, 0.0f};
}

float SsSourceFloat(qx::SoundBase* sound, ALenum what) {
    // Starts at -1, which no pitch or distance expected here can equal, so a failed query cannot
    // pass for a real value.
    ALfloat v = -1.0f;
    alGetSourcef(SsSource(sound), what, &v);
    return v;
}

// The sounds the manager holds.
int SsLiveSounds() {
    int n = 0;
    // The list can hold null entries, so its size is not the number of sounds; the comparison adds
    // 1 for each entry in use.
    for (const qx::SoundBase* s : qx::SoundManager::instance()->registered()) n += s != nullptr;
    return n;
}

void SsSetListener(float x, float y, float z) {
    // Only the position varies between tests: the listener faces +z with +y up, and the last
    // vector handed over is all zeros.
    const float position[4] = {x, y, z, 0}, forward[4] = {0, 0, 1, 0}, up[4] = {0, 1, 0, 0}, zero[4] = {};
    qx::SoundManager::instance()->setListener(position, forward, up, zero);
}

// Records of the "QXE" channel with their source file and function.
class SsLog : public zv::ILogTracer {
public:
    // Holds copies of the strings, so records can be examined after the log call has returned.
    struct Record {
        std::int32_t level;
        std::u16string file, function, text;
    };
    void write(const zv::LogRecord& r) override {
        // Messages of other channels are dropped, so the tests can require an exact number of
        // records. A record without a channel is dropped too, before a string is built from the
        // null pointer.
        if (r.channel == nullptr || std::u16string(r.channel) != u"QXE") return;
        // Null fields are stored as empty strings, since a std::u16string must not be built from a
        // null pointer.
        records.push_back({r.level, r.file ? r.file : u"", r.function ? r.function : u"", r.text ? r.text : u""});
    }
    // Nested records pass through the same filter into the same list, so they count towards the
    // record totals the tests check.
    void writeNested(const zv::LogRecord& r) override { write(r); }
    std::vector<Record> records;
};

// Global because the warning callback is a plain function pointer and carries no object; SetUp
// empties the list before each test.
std::vector<std::string> g_ssWarnings;
void SsWarning(const char* text) { g_ssWarnings.push_back(text); }

// The scene receives the address of this matrix, so a test can move the camera by writing to it,
// and can recognise it by pointer.
D3DXMATRIX g_ssCamera;
bool g_ssCameraShown = true;
// A null result plays the part of a frame without a camera; tests choose that with
// g_ssCameraShown, which SetUp turns on again.
const D3DXMATRIX* SsFrameCamera() { return g_ssCameraShown ? &g_ssCamera : nullptr; }

using SsWorld = scene_test::HeapLightWorld;

// Gives each test a fresh folder of sound files, a loopback device, the sound layer, the scene
// classes and a current world. Sound time moves only through Render, while emitter time moves only
// through Update or Frame, so a test advances each of them separately.
class SceneSoundTest : public ::testing::Test {
protected:
    // The order matters: the files are on disk before the tables read them, and the loopback
    // device exists before the sound manager is created.
    void SetUp() override {
        scene_test::WriteSceneSoundTables(cwd_);
        loopback_ = std::make_unique<soundtest::Loopback>();
        {
            SsLog quiet;  // the slot nobody declared has no volume group
            ASSERT_TRUE(qx::SoundTables::create());
        }
        ASSERT_TRUE(qx::SoundManager::create());
        // Starts from an empty registry, so classes registered by an earlier test cannot mix with
        // the two added here.
        SceneClassRegistry().DeleteAll();
        // The class is made with the registry it belongs to and the next free index. The fixture
        // never deletes it itself; it goes with the registry's DeleteAll in TearDown, after which
        // soundClass_ must not be used.
        soundClass_ = new SceneObjectClass_Sound_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new SceneSpotlitClass_c("ssprop", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        // The whole port is kept so TearDown can put it back; the copy installed below differs
        // from it only in the camera function.
        savedPort_ = SceneGetPort();
        ScenePort_t p = savedPort_;
        p.frameCameraWorld = &SsFrameCamera;
        SceneSetPort(p);
        platform::D3DXMatrixIdentity(&g_ssCamera);
        g_ssCameraShown = true;
        g_ssWarnings.clear();
        WarningCallbacks().Add(&SsWarning);
        zv::setLogLevel(zv::LOG_REPORT, u"QXE");
        world_ = new SsWorld;
        world_->Setup(4, 1, 4);
        g_currentSceneWorld = world_;
    }
    void TearDown() override {
        // The world is emptied first, while it is still the current one and the sound manager
        // still exists, because emitters destroy their sounds as they go. The classes, manager,
        // tables and device follow only after the objects that use them.
        world_->Clear();
        g_currentSceneWorld = nullptr;
        world_->ReleaseRef();
        WarningCallbacks().Remove(&SsWarning);
        SceneSetPort(savedPort_);
        SceneClassRegistry().DeleteAll();
        qx::SoundManager::destroy();
        qx::SoundTables::destroy();
        loopback_.reset();
    }

    // An emitter of a row at a position, in the world.
    SceneSound_c* Add(const char16_t* row, Vec4_t at, std::uint32_t number = 0) {
        // Builds the emitter directly, without the checks and the automatic numbering of
        // SceneSpawnSoundEmitter, so a test can pick the number that decides its turn in the round
        // robin.
        auto* emitter = new SceneSound_c(SsRow(row), number, 0);
        emitter->SetPosition(at);
        // From here the world holds the emitter. A test that looks at it after it may have left
        // the world takes its own reference first with AddRef.
        world_->AddObject(emitter);
        return emitter;
    }
    bool InWorld(SceneSound_c* emitter) { return world_->IsInClassList(emitter); }
    // Runs the class update over the whole list, including the round robin and the camera binding.
    // Calling Update on an emitter skips both and serves it at once with the given time.
    void Frame(double dt) { soundClass_->UpdateClass(dt, world_->ClassListHead(soundClass_->GetIndex())); }
    // Renders the seconds on the loopback device (sounds play on and end).
    static void Render(float seconds) { soundtest::Loopback::render(soundtest::Loopback::frames(seconds)); }
    // Renders a little and ticks the sound library and manager, which hand
    // the channels' positions to their sources.
    static void Tick() {
        // The same 10 ms are rendered and reported to the timers, so the device and the sound
        // manager advance together.
        Render(0.01f);
        zv::ITimer::notifyAll(0.01f, 0.0f);
    }

    soundtest::TempCwd cwd_;
    std::unique_ptr<soundtest::Loopback> loopback_;
    ScenePort_t savedPort_;
    SsWorld* world_ = nullptr;
    SceneObjectClass_Sound_c* soundClass_ = nullptr;
};

TEST_F(SceneSoundTest, SpawnRefusesBadNamesAndRows) {
    qx::SoundInfo noSlot;  // a row of no table, without a slot
    static const qx::SoundInfo* const noSlotRow = &noSlot;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must be free of captures to
        // convert to it.
        SceneSound_c* (*spawn)();
        const char16_t* says;
    };
    // The casts on the null cases pick the overload, since a bare null pointer would fit the 8-bit
    // name, the wide name and the row alike.
    const Case cases[] = {
        {"null 8-bit name", [] { return SceneSpawnSoundEmitter(static_cast<const char*>(nullptr)); },
         u"invalid sound name"},
        {"empty 8-bit name", [] { return SceneSpawnSoundEmitter(""); }, u"invalid sound name"},
        {"empty wide name", [] { return SceneSpawnSoundEmitter(u"", 0); }, u"invalid sound name"},
        {"null wide name", [] { return SceneSpawnSoundEmitter(static_cast<const char16_t*>(nullptr), 0); },
         u"invalid sound name"},
        {"unknown name", [] { return SceneSpawnSoundEmitter("x"); }, u"no sound info for 'x'"},
        {"table row of an undeclared slot", [] { return SceneSpawnSoundEmitter("mute"); }, u"invalid arguments"},
        {"row without slot", [] { return SceneSpawnSoundEmitter(noSlotRow, 0); }, u"invalid arguments"},
        {"null row", [] { return SceneSpawnSoundEmitter(static_cast<const qx::SoundInfo*>(nullptr), 0); },
         u"invalid arguments"},
    };
    for (const Case& c : cases) {
        // A new log for each case, so the single record expected below must come from this spawn.
        SsLog log;
        EXPECT_EQ(c.spawn(), nullptr) << c.what;
        // Stops the test when nothing was logged, because the lines below index the first record.
        ASSERT_EQ(log.records.size(), 1u) << c.what;
        EXPECT_EQ(log.records[0].level, zv::LOG_ERROR) << c.what;
        EXPECT_EQ(log.records[0].text, c.says) << c.what;
        EXPECT_EQ(log.records[0].file, u"ssound") << c.what;
        EXPECT_EQ(log.records[0].function, u"SceneSpawnSoundEmitter") << c.what;
    }
}

TEST_F(SceneSoundTest, SpawnedEmittersTakeTheRowAndTheNextNumber) {
    SceneSound_c* a = SceneSpawnSoundEmitter("far");
    SceneSound_c* b = SceneSpawnSoundEmitter(u"far", 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetInfo(), SsRow(u"far"));
    // Numbers are handed out in sequence whichever overload is used, which spreads spawned
    // emitters over the phases of the round robin.
    EXPECT_EQ(b->GetNumber(), a->GetNumber() + 1);
    float lo, hi, hear;
    a->GetDistances(&lo, &hi, &hear);
    EXPECT_EQ(lo, 3.0f);
    EXPECT_EQ(hi, 12.0f);
    EXPECT_EQ(hear, 20.0f);
    EXPECT_EQ(a->sphere, &a->ownSphere);
    // The sphere takes the row's distanceMax of 12, not its hearing distance of 20.
    EXPECT_EQ(a->ownSphere.radius, 12.0f);
    EXPECT_EQ(a->GetState(), SoundState_Created);
    EXPECT_EQ(a->GetSound(), nullptr);  // the caller starts it
    EXPECT_EQ(b->creationFlag, 1);
    // Neither emitter was added to a world, so the test itself gives up the references it got from
    // the spawn.
    a->ReleaseRef();
    b->ReleaseRef();
}

TEST_F(SceneSoundTest, StartSetsTheSoundUpAndPlacementFollows) {
    SceneSound_c* e = Add(u"bell", Vec4_t{1, 0, 0, 1});
    // Offset, pitch and volume are set while there is no sound yet; Play has to carry them over to
    // the sound it creates.
    e->sourceOffset = Vec4_t{0, 2, 0, 0};
    e->SetPitch(1.5f);
    e->FadeTo(0.5f, 0.0f);
    ASSERT_TRUE(e->Play());
    qx::SoundBase* s = e->GetSound();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(SsSource(s), 0u);
    // Positions reach the OpenAL source only when the manager ticks, so the position checks need
    // this; without it they would read old values.
    Tick();
    EXPECT_TRUE(s->isPlaying());
    EXPECT_EQ(SsLiveSounds(), 1);
    EXPECT_EQ(s->fade.current, 0.5f);
    EXPECT_FLOAT_EQ(s->frequency(), 1.5f);
    EXPECT_FLOAT_EQ(SsSourceFloat(s, AL_PITCH), 1.5f);
    EXPECT_FLOAT_EQ(SsSourcePosition(s).x, 1.0f);
    // The emitter's y of 0 plus the offset's 2. After the move below, x and z follow the new
    // position while the offset still adds its 2.
    EXPECT_FLOAT_EQ(SsSourcePosition(s).y, 2.0f);
    // The row's distanceMin of 2 becomes the reference distance and its distanceMax of 8 the
    // maximum distance.
    EXPECT_FLOAT_EQ(SsSourceFloat(s, AL_REFERENCE_DISTANCE), 2.0f);
    EXPECT_FLOAT_EQ(SsSourceFloat(s, AL_MAX_DISTANCE), 8.0f);
    EXPECT_EQ(e->GetState(), SoundState_Created);  // a plain start keeps the state

    e->SetPosition(Vec4_t{3, 0, 4, 1});
    Tick();
    EXPECT_FLOAT_EQ(SsSourcePosition(s).x, 3.0f);
    EXPECT_FLOAT_EQ(SsSourcePosition(s).y, 2.0f);
    EXPECT_FLOAT_EQ(SsSourcePosition(s).z, 4.0f);
    // The sphere's centre includes the source offset, so it surrounds the place the sound comes
    // from and not the emitter's own position.
    EXPECT_EQ(e->ownSphere.centre.y, 2.0f);
    e->SetDistances(1.0f, 6.0f, 9.0f);
    // Unlike a position, a changed distance is on the source at once, with no tick in between.
    EXPECT_FLOAT_EQ(SsSourceFloat(s, AL_MAX_DISTANCE), 6.0f);
    EXPECT_EQ(e->ownSphere.radius, 6.0f);
    e->Pause(true);
    EXPECT_TRUE(s->paused());
    Render(0.05f);
    EXPECT_FALSE(s->isPlaying());
}

TEST_F(SceneSoundTest, HearingRangeDecidesWhatPlayDoes) {
    // Hearing distance 10: the listener at 10 is out (strictly below counts).
    struct Case {
        const char16_t* row;
        float listenerX;
        bool alive;
        std::int32_t state;
        bool sound;
    };
    const Case cases[] = {
        {u"bell", 9.9f, true, SoundState_Created, true},
        {u"hum", 9.9f, true, SoundState_Created, true},
        {u"bell", 10.0f, false, SoundState_Done, false},
        {u"hum", 10.0f, true, SoundState_Restart, false},
    };
    for (const Case& c : cases) {
        SsSetListener(c.listenerX, 0, 0);
        SceneSound_c* e = Add(c.row, Vec4_t{0, 0, 0, 1});
        const std::string what = std::string(c.row[0] == u'h' ? "looped " : "one-shot ") + std::to_string(c.listenerX);
        // The result tells whether the emitter still has something to do, not whether it sounds:
        // the looped one at 10 returns true without a sound, because it waits in Restart for the
        // listener to come near.
        EXPECT_EQ(e->Play(), c.alive) << what;
        EXPECT_EQ(e->GetState(), c.state) << what;
        EXPECT_EQ(e->GetSound() != nullptr, c.sound) << what;
        Render(0.05f);
        EXPECT_EQ(e->IsActive(), c.sound || c.state == SoundState_Restart) << what;
        // Takes the emitter out before the next case, so that the count after the loop shows
        // whether any sound outlived its emitter.
        world_->DisableObject(e);
    }
    EXPECT_EQ(SsLiveSounds(), 0);  // destroyed with their emitters
    // Bound to the camera, any distance is in range.
    SsSetListener(1000.0f, 0, 0);
    SceneSound_c* e = Add(u"bell", Vec4_t{0, 0, 0, 1});
    e->SetBoundToCamera(true);
    EXPECT_TRUE(e->Play());
    EXPECT_NE(e->GetSound(), nullptr);
}

TEST_F(SceneSoundTest, LeavingAndReturningRestartsTheSound) {
    struct Case {
        const char16_t* row;
        std::int32_t stateOut;
    };
    // Both kinds come back here, even the one-shot, because it had already started in range. A
    // one-shot whose Play finds the listener out of range ends as Done instead.
    for (const Case c : {Case{u"hum", SoundState_Restart}, Case{u"bell", SoundState_Start}}) {
        const std::string what = c.row[0] == u'h' ? "looped" : "one-shot";
        SsSetListener(0, 0, 0);
        SceneSound_c* e = Add(c.row, Vec4_t{0, 0, 0, 1});
        ASSERT_TRUE(e->Play());
        EXPECT_EQ(SsLiveSounds(), 1) << what;
        SsSetListener(50.0f, 0, 0);
        // A single update at distance 50, against a hearing distance of 10, destroys the sound and
        // records in the state how to resume.
        e->Update(0.1);
        EXPECT_EQ(e->GetSound(), nullptr) << what;
        EXPECT_EQ(SsLiveSounds(), 0) << what;
        EXPECT_EQ(e->GetState(), c.stateOut) << what;
        e->Update(0.1);  // still away: nothing starts
        EXPECT_EQ(e->GetSound(), nullptr) << what;
        SsSetListener(0, 0, 0);
        e->Update(0.1);
        ASSERT_NE(e->GetSound(), nullptr) << what;
        Render(0.05f);
        EXPECT_TRUE(e->GetSound()->isPlaying()) << what;
        // Both kinds end in Start once they sound again, not in the Created state that a plain
        // Play keeps.
        EXPECT_EQ(e->GetState(), SoundState_Start) << what;
        world_->DisableObject(e);
    }
}

TEST_F(SceneSoundTest, LoopedSoundThatStopsIsRestarted) {
    // The sound of a looped row plays its file once (the sound objects do not
    // loop): the emitter starts a new one when it has ended.
    SceneSound_c* e = Add(u"hum", Vec4_t{0, 0, 0, 1});
    ASSERT_TRUE(e->Play());
    Render(0.5f);
    e->Update(0.1);
    EXPECT_NE(e->GetSound(), nullptr);
    EXPECT_EQ(e->GetState(), SoundState_Created);
    // With the 0.5 s rendered before, this makes 1.2 s, past the end of the file.
    Render(0.7f);  // the 1 s file is over
    // The restart takes two updates: this one notices the end and drops the sound, and the next
    // creates a new one. In between the emitter has no sound but still counts as active.
    e->Update(0.1);
    EXPECT_EQ(e->GetState(), SoundState_Stopped);
    EXPECT_EQ(e->GetSound(), nullptr);
    EXPECT_EQ(SsLiveSounds(), 0);
    EXPECT_TRUE(e->IsActive());
    e->Update(0.1);
    ASSERT_NE(e->GetSound(), nullptr);
    Render(0.05f);
    EXPECT_TRUE(e->GetSound()->isPlaying());
    EXPECT_TRUE(InWorld(e));
}

TEST_F(SceneSoundTest, FailedStartsRetryLoopedSoundsOnly) {
    SceneSound_c* oneShot = Add(u"lost", Vec4_t{0, 0, 0, 1});
    SceneSound_c* e = Add(u"lostloop", Vec4_t{0, 0, 0, 1});
    {
        SsLog log;  // the sample manager names the missing files
        EXPECT_FALSE(oneShot->Play());
        // A looped emitter reports success although its file is missing, since it goes into Retry;
        // the one-shot gives up with Done.
        EXPECT_TRUE(e->Play());
    }
    EXPECT_EQ(oneShot->GetState(), SoundState_Done);
    EXPECT_EQ(e->GetState(), SoundState_Retry);
    // The files appear: the looped one tries again once the 10 s are over.
    cwd_.write("data/sounds/world/lost.wav", soundtest::toneWave(8000, 1.0f));
    cwd_.write("data/sounds/world/lostloop.wav", soundtest::toneWave(8000, 1.0f));
    // 5 + 5 uses up the delay exactly, and both values are exact in floating point, so the small
    // third step is what takes it below zero.
    e->Update(5.0);
    e->Update(5.0);  // 10 s gone: the delay is 0, not yet below it
    EXPECT_EQ(e->GetSound(), nullptr);
    e->Update(0.01);
    ASSERT_NE(e->GetSound(), nullptr);
    Render(0.05f);
    EXPECT_TRUE(e->GetSound()->isPlaying());
    // The one-shot never tries again.
    oneShot->Update(20.0);
    // Its file exists by now, so it is the Done state that keeps it silent, not a failed load.
    EXPECT_EQ(oneShot->GetSound(), nullptr);
    EXPECT_EQ(SsLiveSounds(), 1);
    EXPECT_TRUE(InWorld(oneShot));
}

TEST_F(SceneSoundTest, FadeToKeepsOrRestartsARunningFade) {
    struct Case {
        float target, time;
        // The rate is the way still to go divided by the time asked: (0 - 1) / 0.5 = -2 and (0.5 -
        // 1) / 2 = -0.25. A kept fade holds on to its old time and rate.
        double left;
        float rate;
    };
    // Running: volume 1 to 0 with 1 s left (rate -1).
    const Case cases[] = {
        {0.0f, 2.0f, 1.0, -1.0f},   // same target, more time asked: kept
        {0.0f, 1.0f, 1.0, -1.0f},   // same target, as much time: kept
        {0.0f, 0.5f, 0.5, -2.0f},   // less time: restarted
        {0.5f, 2.0f, 2.0, -0.25f},  // another target: restarted
    };
    for (const Case& c : cases) {
        SceneSound_c* e = Add(u"bell", Vec4_t{0, 0, 0, 1});
        ASSERT_TRUE(e->Play());
        e->FadeTo(0.0f, 1.0f);
        // No update runs between the two calls, so the volume is still 1 and the full second is
        // left when the second fade is asked for.
        e->FadeTo(c.target, c.time);
        EXPECT_DOUBLE_EQ(e->fadeTimeLeft, c.left) << c.target << " " << c.time;
        EXPECT_FLOAT_EQ(e->volumeRate, c.rate) << c.target << " " << c.time;
        EXPECT_EQ(e->GetSound()->fade.current, 1.0f);  // set at once to the current volume
        world_->DisableObject(e);
    }
    SceneSound_c* e = Add(u"bell", Vec4_t{0, 0, 0, 1});
    ASSERT_TRUE(e->Play());
    e->FadeTo(0.0f, 1.0f);
    e->FadeTo(0.25f, 0.0f);  // no time: at once, fade over
    EXPECT_EQ(e->GetVolume(), 0.25f);
    EXPECT_EQ(e->fadeTimeLeft, 0.0);
    EXPECT_EQ(e->GetSound()->fade.current, 0.25f);
    // Shows that the first fade is really cancelled: had its rate of -1 lived on, half a second
    // would have moved the volume away from 0.25.
    e->Update(0.5);
    EXPECT_EQ(e->GetVolume(), 0.25f);
}

TEST_F(SceneSoundTest, FinishedEmitterLeavesWhenItsVolumeIsGone) {
    // The fade has to count down and end the emitter even when it never had a sound to apply the
    // volume to.
    for (const bool withSound : {true, false}) {
        SceneSound_c* e = Add(u"hum", Vec4_t{0, 0, 0, 1});
        if (withSound) {
            ASSERT_TRUE(e->Play());
        }
        e->SetFinished();
        e->FadeTo(0.0f, 1.0f);
        // Keeps the emitter alive past its removal from the world, so its flags can still be read
        // afterwards.
        e->AddRef();
        for (int i = 1; i <= 3; ++i) {
            // Quarter steps are exact in binary: the volume goes 0.75, 0.5, 0.25 and reaches 0 on
            // the fourth update, the first at which the emitter may leave.
            e->Update(0.25);
            EXPECT_TRUE(InWorld(e)) << withSound << " step " << i;
            EXPECT_FLOAT_EQ(e->GetVolume(), 1.0f - 0.25f * static_cast<float>(i));
        }
        e->Update(0.25);
        EXPECT_FALSE(InWorld(e)) << withSound;
        EXPECT_TRUE(e->objectFlags & SceneFlag_Disabled);
        e->ReleaseRef();
    }
    EXPECT_EQ(SsLiveSounds(), 0);  // destroyed with the emitters
}

TEST_F(SceneSoundTest, OneShotStaysUntilAStopIsRequested) {
    SceneSound_c* e = Add(u"blip", Vec4_t{0, 0, 0, 1});
    ASSERT_TRUE(e->Play());
    Render(0.5f);  // the sound ended
    EXPECT_FALSE(e->GetSound()->isPlaying());
    // An ended one-shot keeps both its sound object and its place in the world; time alone does
    // not remove it.
    for (int i = 0; i < 3; ++i) e->Update(1.0);
    EXPECT_TRUE(InWorld(e));
    EXPECT_EQ(e->GetState(), SoundState_Created);

    // A stop request waits while the sound plays.
    SceneSound_c* playing = Add(u"bell", Vec4_t{0, 0, 0, 1});
    ASSERT_TRUE(playing->Play());
    playing->RequestStop();
    // The second passed here is emitter time only. Nothing is rendered, so the 2 s bell has not
    // moved on and the request must still wait.
    playing->Update(1.0);
    EXPECT_TRUE(InWorld(playing));
    Render(0.05f);
    EXPECT_TRUE(playing->GetSound()->isPlaying());

    // The next update removes the emitter from the world, so the test needs a reference of its own
    // to release safely afterwards.
    e->AddRef();
    e->RequestStop();
    e->Update(1.0);
    EXPECT_FALSE(InWorld(e));
    e->ReleaseRef();
}

TEST_F(SceneSoundTest, RoundRobinServesEachEmitterEveryFifthFrame) {
    // 7 modulo 5 is 2, so this emitter gets its turn in the frames whose phase is 2.
    SceneSound_c* seven = Add(u"hum", Vec4_t{0, 0, 0, 1}, 7);
    SceneSound_c* bound = Add(u"hum", Vec4_t{0, 0, 0, 1}, 3);
    bound->SetBoundToCamera(true);
    ASSERT_TRUE(seven->Play());
    seven->FadeTo(0.0f, 10.0f);  // -0.1 per second
    // Let the phase come round to 3, so that 7 starts a full cycle.
    while (SceneSoundFramePhase() != 3) Frame(0.1);
    // Read after the phase loop, because the emitter may have had a turn in it and lost some
    // volume already.
    const float start = seven->GetVolume();
    for (int frame = 0; frame < 15; ++frame) {
        // Read before the frame runs, since the update moves the phase on.
        const std::uint32_t phase = SceneSoundFramePhase();
        const float before = seven->GetVolume();
        // A new value for each frame, so a camera-bound emitter that missed even one would show
        // the old one.
        g_ssCamera._41 = static_cast<float>(frame);
        Frame(0.1);
        if (phase == 2) {
            // Five frames of 0.1 s gather 0.5 s, and at -0.1 per second that takes 0.05 off the
            // volume in one go. The 15 frames hold three such turns, hence the 0.15 in total.
            EXPECT_NEAR(seven->GetVolume(), before - 0.05f, 1e-5f) << "frame " << frame;  // five frames' time
            EXPECT_EQ(seven->GetGatheredTime(), 0.0);
        } else {
            EXPECT_EQ(seven->GetVolume(), before) << "frame " << frame;
            EXPECT_GT(seven->GetGatheredTime(), 0.0);
        }
        // The camera-bound one follows the frame camera every frame.
        EXPECT_EQ(bound->world._41, static_cast<float>(frame)) << "frame " << frame;
    }
    EXPECT_NEAR(seven->GetVolume(), start - 0.15f, 1e-5f);
    EXPECT_EQ(SceneSoundCamera(), &g_ssCamera);
}

TEST_F(SceneSoundTest, CameraBindingWithoutACameraWarns) {
    g_ssCameraShown = false;
    SceneSound_c* e = Add(u"hum", Vec4_t{4, 0, 0, 1});
    e->SetBoundToCamera(true);
    // One frame is enough whatever the phase is, because camera-bound emitters are handled in
    // every frame.
    Frame(0.1);
    ASSERT_EQ(g_ssWarnings.size(), 1u);
    EXPECT_EQ(g_ssWarnings[0], "trying to bind sound to camera without description");
    // With no camera to follow, the emitter keeps the position it was given.
    EXPECT_EQ(e->world._41, 4.0f);
    EXPECT_TRUE(InWorld(e));
}

TEST_F(SceneSoundTest, PlacementModesExcludeEachOther) {
    SceneSound_c* e = Add(u"bell", Vec4_t{0, 0, 0, 1});
    struct Step {
        int action;  // 0 camera on, 1 box on, 2 camera off, 3 box off
        bool camera, box;
    };
    // The steps run on one emitter, so each builds on the one before: switching a mode on replaces
    // the other, and switching off the active one leaves neither.
    const Step steps[] = {{0, true, false}, {1, false, true}, {0, true, false}, {3, false, false},
                          {1, false, true}, {2, false, false}};
    for (const Step& s : steps) {
        if (s.action == 0) e->SetBoundToCamera(true);
        if (s.action == 1) e->SetBoxRelative(true, Vec4_t{1, 0, 0, 0});
        if (s.action == 2) e->SetBoundToCamera(false);
        if (s.action == 3) e->SetBoxRelative(false, Vec4_t{});
        EXPECT_EQ(e->IsBoundToCamera(), s.camera) << s.action;
        EXPECT_EQ(e->IsBoxRelative(), s.box) << s.action;
    }
}

TEST_F(SceneSoundTest, AttachWithNoCellLeftLinksNothing) {
    auto* prop = new SceneSpotlitObject_c(SceneClassRegistry().GetClass("ssprop"));
    SceneSound_c* e = Add(u"bell", Vec4_t{0, 0, 0, 1});
    // Keeps every free cell taken from the shared pool, so that all of them can be handed back
    // further down.
    std::vector<SceneSoundLink_t*> taken;
    {
        SsLog quiet;
        while (SceneSoundLink_t* cell = SceneSoundLinks().Take()) taken.push_back(cell);
    }
    SsLog log;
    // A failed attach must leave both ends untouched: the emitter follows nothing and the prop has
    // no link.
    EXPECT_FALSE(e->AttachTo(prop));
    EXPECT_EQ(log.records.size(), 1u);
    EXPECT_EQ(e->followed, nullptr);
    EXPECT_EQ(prop->soundLinks, nullptr);
    // The pool is shared, so the cells have to go back; the attach that follows succeeds only
    // because they did.
    for (SceneSoundLink_t* cell : taken) SceneSoundLinks().Give(cell);
    EXPECT_TRUE(e->AttachTo(prop));
    EXPECT_NE(prop->soundLinks, nullptr);
    // The prop was never added to the world, so this drops the test's own reference. Its end must
    // also clear the emitter's pointer to it, which would otherwise dangle.
    prop->ReleaseRef();  // returns the cell
    EXPECT_EQ(e->followed, nullptr);
}

TEST_F(SceneSoundTest, DisableSoundListEmptiesTheClassList) {
    for (int i = 0; i < 3; ++i) Add(u"bell", Vec4_t{0, 0, 0, 1});
    // Disabling unlinks the very entries being walked, so the head passed in is no longer valid as
    // a list afterwards and is fetched again for the check.
    SceneDisableSoundList(world_->ClassListHead(soundClass_->GetIndex()));
    EXPECT_EQ(world_->ClassListHead(soundClass_->GetIndex()), nullptr);
}

// Without sound tables no name has a row; without a sound manager a row
// makes no sound, and the listener is the origin.
TEST(SceneSoundBareTest, WithoutTheSoundLayerNothingIsMade) {
    // This test does not use the fixture, so it registers the sound class itself and empties the
    // registry again at the end.
    SceneClassRegistry().DeleteAll();
    new SceneObjectClass_Sound_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    {
        SsLog log;
        EXPECT_EQ(SceneSpawnSoundEmitter("bell"), nullptr);
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].text, u"no sound info for 'bell'");
    }
    // The emitter keeps a pointer to its row, so the slot and the row must outlive it; it is
    // released before they go out of scope.
    qx::SoundSlot slot;
    qx::SoundInfo row;
    // A row without a slot would be refused by the spawn, and the test would never reach Play.
    row.slot = &slot;
    row.distanceAudiable = 1.0f;
    SceneSound_c* e = SceneSpawnSoundEmitter(&row, 0);
    ASSERT_NE(e, nullptr);
    e->SetPosition(Vec4_t{0.5f, 0, 0, 1});
    // At 0.5 from the origin and with a hearing distance of 1 it is in range, so the failure of
    // Play below comes from the absent manager and not from the distance.
    EXPECT_TRUE(e->IsInHearingRange());  // the origin hears it
    EXPECT_FALSE(e->Play());
    EXPECT_EQ(e->GetSound(), nullptr);
    EXPECT_EQ(e->GetState(), SoundState_Done);
    e->ReleaseRef();
    SceneClassRegistry().DeleteAll();
}

}  // namespace
