// Sound emitters on a recording sound port: creation errors, the
// round-robin class update, hearing range, starts and restarts, fades, the
// camera binding and leaving the world.
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_sound.h"

#include "tests/engine/qvt/scene/heap_light_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A sound-table row of the recording port.
struct SsRow {
    bool hasSlot = true;
    float distanceMin = 2.0f, distanceMax = 8.0f, distanceAudiable = 10.0f;
    bool looped = false;
};

// A sound object of the recording port.
struct SsSound {
    int id = 0;
    bool playing = false;
    bool started = false;
    bool paused = false;
    float volume = -1.0f;
    float frequency = -1.0f;
    Vec4_t position{};
    float minimum = -1.0f, maximum = -1.0f;
};

const qx::SoundInfo* SsInfo(const SsRow* row) { return reinterpret_cast<const qx::SoundInfo*>(row); }
const SsRow* SsRowOf(const qx::SoundInfo* info) { return reinterpret_cast<const SsRow*>(info); }
SsSound* SsSoundOf(qx::SoundBase* sound) { return reinterpret_cast<SsSound*>(sound); }

class SsPort : public qx::SceneSoundPort {
public:
    const qx::SoundInfo* getSoundInfo(const char16_t* name) override {
        const auto it = rows.find(name);
        return it == rows.end() ? nullptr : SsInfo(&it->second);
    }
    qx::SoundInfoFields getInfoFields(const qx::SoundInfo* info) override {
        const SsRow* row = SsRowOf(info);
        qx::SoundInfoFields f;
        f.slot = row->hasSlot ? reinterpret_cast<const qx::SoundSlot*>(&slotToken) : nullptr;
        f.distanceMin = row->distanceMin;
        f.distanceMax = row->distanceMax;
        f.distanceAudiable = row->distanceAudiable;
        f.looped = row->looped;
        return f;
    }
    qx::SoundBase* createSound(const qx::SoundInfo*, bool) override {
        ++created;
        if (failCreate) return nullptr;
        auto sound = std::make_unique<SsSound>();
        sound->id = created;
        SsSound* raw = sound.get();
        live[raw] = std::move(sound);
        return reinterpret_cast<qx::SoundBase*>(raw);
    }
    void playSound(qx::SoundBase* sound, bool fireAndForget) override {
        EXPECT_FALSE(fireAndForget);
        SsSoundOf(sound)->started = SsSoundOf(sound)->playing = true;
    }
    bool destroySound(qx::SoundBase* sound) override {
        ++destroyed;
        return live.erase(SsSoundOf(sound)) == 1;
    }
    const float* getListenerPosition() override { return listener; }
    void pause(qx::SoundBase* sound, bool flag) override { SsSoundOf(sound)->paused = flag; }
    bool isPlaying(qx::SoundBase* sound) override { return SsSoundOf(sound)->playing; }
    void setFrequency(qx::SoundBase* sound, float factor) override { SsSoundOf(sound)->frequency = factor; }
    void set3DPosition(qx::SoundBase* sound, const Vec4_t& position, const Vec4_t&) override {
        SsSoundOf(sound)->position = position;
    }
    void setMinMaxDistance(qx::SoundBase* sound, float minimum, float maximum) override {
        SsSoundOf(sound)->minimum = minimum;
        SsSoundOf(sound)->maximum = maximum;
    }
    void fadeTo(qx::SoundBase* sound, float value, float time) override {
        EXPECT_EQ(time, 0.0f);
        SsSoundOf(sound)->volume = value;
        ++fades[SsSoundOf(sound)];
    }

    std::map<std::u16string, SsRow> rows;
    std::map<SsSound*, std::unique_ptr<SsSound>> live;
    std::map<SsSound*, int> fades;
    float listener[3] = {0.0f, 0.0f, 0.0f};
    bool failCreate = false;
    int created = 0;
    int destroyed = 0;
    int slotToken = 0;
};

// Records of the "QXE" channel with their source file and function.
class SsLog : public zv::ILogTracer {
public:
    struct Record {
        std::int32_t level;
        std::u16string file, function, text;
    };
    void write(const zv::LogRecord& r) override {
        if (r.channel == nullptr || std::u16string(r.channel) != u"QXE") return;
        records.push_back({r.level, r.file ? r.file : u"", r.function ? r.function : u"", r.text ? r.text : u""});
    }
    void writeNested(const zv::LogRecord& r) override { write(r); }
    std::vector<Record> records;
};

std::vector<std::string> g_ssWarnings;
void SsWarning(const char* text) { g_ssWarnings.push_back(text); }

D3DXMATRIX g_ssCamera;
bool g_ssCameraShown = true;
const D3DXMATRIX* SsFrameCamera() { return g_ssCameraShown ? &g_ssCamera : nullptr; }

using SsWorld = scene_test::HeapLightWorld;

class SceneSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        SceneClassRegistry().DeleteAll();
        soundClass_ = new SceneObjectClass_Sound_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new SceneSpotlitClass_c("ssprop", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        SceneSetSoundPort(&port_);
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
        world_->Clear();
        g_currentSceneWorld = nullptr;
        world_->ReleaseRef();
        WarningCallbacks().Remove(&SsWarning);
        SceneSetPort(savedPort_);
        SceneSetSoundPort(nullptr);
        SceneClassRegistry().DeleteAll();
    }

    // An emitter of a row at a position, in the world.
    SceneSound_c* Add(const SsRow& row, Vec4_t at, std::uint32_t number = 0) {
        rows_.push_back(std::make_unique<SsRow>(row));
        auto* emitter = new SceneSound_c(SsInfo(rows_.back().get()), number, 0);
        emitter->SetPosition(at);
        world_->AddObject(emitter);
        return emitter;
    }
    SsSound* SoundOf(SceneSound_c* emitter) { return SsSoundOf(emitter->GetSound()); }
    bool InWorld(SceneSound_c* emitter) { return world_->IsInClassList(emitter); }
    void Frame(double dt) { soundClass_->UpdateClass(dt, world_->ClassListHead(soundClass_->GetIndex())); }

    SsPort port_;
    ScenePort_t savedPort_;
    SsWorld* world_ = nullptr;
    SceneObjectClass_Sound_c* soundClass_ = nullptr;
    std::vector<std::unique_ptr<SsRow>> rows_;
};

TEST_F(SceneSoundTest, SpawnRefusesBadNamesAndRows) {
    port_.rows[u"bell"] = SsRow{};
    SsRow noSlot;
    noSlot.hasSlot = false;
    port_.rows[u"mute"] = noSlot;
    struct Case {
        const char* what;
        SceneSound_c* (*spawn)(SsPort&);
        const char16_t* says;
    };
    const Case cases[] = {
        {"null 8-bit name", [](SsPort&) { return SceneSpawnSoundEmitter(static_cast<const char*>(nullptr)); },
         u"invalid sound name"},
        {"empty 8-bit name", [](SsPort&) { return SceneSpawnSoundEmitter(""); }, u"invalid sound name"},
        {"empty wide name", [](SsPort&) { return SceneSpawnSoundEmitter(u"", 0); }, u"invalid sound name"},
        {"null wide name",
         [](SsPort&) { return SceneSpawnSoundEmitter(static_cast<const char16_t*>(nullptr), 0); },
         u"invalid sound name"},
        {"unknown name", [](SsPort&) { return SceneSpawnSoundEmitter("x"); }, u"no sound info for 'x'"},
        {"row without slot", [](SsPort&) { return SceneSpawnSoundEmitter("mute"); }, u"invalid arguments"},
        {"null row",
         [](SsPort&) { return SceneSpawnSoundEmitter(static_cast<const qx::SoundInfo*>(nullptr), 0); },
         u"invalid arguments"},
    };
    for (const Case& c : cases) {
        SsLog log;
        EXPECT_EQ(c.spawn(port_), nullptr) << c.what;
        ASSERT_EQ(log.records.size(), 1u) << c.what;
        EXPECT_EQ(log.records[0].level, zv::LOG_ERROR) << c.what;
        EXPECT_EQ(log.records[0].text, c.says) << c.what;
        EXPECT_EQ(log.records[0].file, u"ssound") << c.what;
        EXPECT_EQ(log.records[0].function, u"SceneSpawnSoundEmitter") << c.what;
    }
}

TEST_F(SceneSoundTest, SpawnedEmittersTakeTheRowAndTheNextNumber) {
    SsRow row;
    row.distanceMin = 3.0f;
    row.distanceMax = 12.0f;
    row.distanceAudiable = 20.0f;
    port_.rows[u"bell"] = row;
    SceneSound_c* a = SceneSpawnSoundEmitter("bell");
    SceneSound_c* b = SceneSpawnSoundEmitter(u"bell", 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetNumber(), a->GetNumber() + 1);
    float lo, hi, hear;
    a->GetDistances(&lo, &hi, &hear);
    EXPECT_EQ(lo, 3.0f);
    EXPECT_EQ(hi, 12.0f);
    EXPECT_EQ(hear, 20.0f);
    EXPECT_EQ(a->sphere, &a->ownSphere);
    EXPECT_EQ(a->ownSphere.radius, 12.0f);
    EXPECT_EQ(a->GetState(), SoundState_Created);
    EXPECT_EQ(a->GetSound(), nullptr);  // the caller starts it
    EXPECT_EQ(b->creationFlag, 1);
    a->ReleaseRef();
    b->ReleaseRef();
}

TEST_F(SceneSoundTest, StartSetsTheSoundUpAndPlacementFollows) {
    SceneSound_c* e = Add(SsRow{}, Vec4_t{1, 0, 0, 1});
    e->sourceOffset = Vec4_t{0, 2, 0, 0};
    e->SetPitch(1.5f);
    e->FadeTo(0.5f, 0.0f);
    ASSERT_TRUE(e->Play());
    SsSound* s = SoundOf(e);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->started);
    EXPECT_EQ(s->volume, 0.5f);
    EXPECT_EQ(s->frequency, 1.5f);
    EXPECT_EQ(s->position.y, 2.0f);
    EXPECT_EQ(s->minimum, 2.0f);
    EXPECT_EQ(s->maximum, 8.0f);
    EXPECT_EQ(e->GetState(), SoundState_Created);  // a plain start keeps the state

    e->SetPosition(Vec4_t{3, 0, 4, 1});
    EXPECT_EQ(s->position.x, 3.0f);
    EXPECT_EQ(s->position.y, 2.0f);
    EXPECT_EQ(s->position.w, 0.0f);
    EXPECT_EQ(e->ownSphere.centre.y, 2.0f);
    e->SetDistances(1.0f, 6.0f, 9.0f);
    EXPECT_EQ(s->maximum, 6.0f);
    EXPECT_EQ(e->ownSphere.radius, 6.0f);
    e->Pause(true);
    EXPECT_TRUE(s->paused);
}

TEST_F(SceneSoundTest, HearingRangeDecidesWhatPlayDoes) {
    // Hearing distance 10: the listener at 10 is out (strictly below counts).
    struct Case {
        bool looped;
        float listenerX;
        bool alive;
        std::int32_t state;
        bool sound;
    };
    const Case cases[] = {
        {false, 9.9f, true, SoundState_Created, true},
        {true, 9.9f, true, SoundState_Created, true},
        {false, 10.0f, false, SoundState_Done, false},
        {true, 10.0f, true, SoundState_Restart, false},
    };
    for (const Case& c : cases) {
        SsRow row;
        row.looped = c.looped;
        port_.listener[0] = c.listenerX;
        SceneSound_c* e = Add(row, Vec4_t{0, 0, 0, 1});
        EXPECT_EQ(e->Play(), c.alive) << c.looped << " " << c.listenerX;
        EXPECT_EQ(e->GetState(), c.state) << c.looped << " " << c.listenerX;
        EXPECT_EQ(e->GetSound() != nullptr, c.sound) << c.looped << " " << c.listenerX;
        EXPECT_EQ(e->IsActive(), c.sound || c.state == SoundState_Restart);
        world_->DisableObject(e);
    }
    // Bound to the camera, any distance is in range.
    port_.listener[0] = 1000.0f;
    SceneSound_c* e = Add(SsRow{}, Vec4_t{0, 0, 0, 1});
    e->SetBoundToCamera(true);
    EXPECT_TRUE(e->Play());
    EXPECT_NE(e->GetSound(), nullptr);
}

TEST_F(SceneSoundTest, LeavingAndReturningRestartsTheSound) {
    struct Case {
        bool looped;
        std::int32_t stateOut;
    };
    for (const Case c : {Case{true, SoundState_Restart}, Case{false, SoundState_Start}}) {
        SsRow row;
        row.looped = c.looped;
        port_.listener[0] = 0.0f;
        SceneSound_c* e = Add(row, Vec4_t{0, 0, 0, 1});
        ASSERT_TRUE(e->Play());
        const int before = port_.destroyed;
        port_.listener[0] = 50.0f;
        e->Update(0.1);
        EXPECT_EQ(e->GetSound(), nullptr) << c.looped;
        EXPECT_EQ(port_.destroyed, before + 1) << c.looped;
        EXPECT_EQ(e->GetState(), c.stateOut) << c.looped;
        e->Update(0.1);  // still away: nothing starts
        EXPECT_EQ(e->GetSound(), nullptr) << c.looped;
        port_.listener[0] = 0.0f;
        e->Update(0.1);
        ASSERT_NE(e->GetSound(), nullptr) << c.looped;
        EXPECT_TRUE(SoundOf(e)->started) << c.looped;
        EXPECT_EQ(e->GetState(), SoundState_Start) << c.looped;
        world_->DisableObject(e);
    }
}

TEST_F(SceneSoundTest, LoopedSoundThatStopsIsRestarted) {
    SsRow row;
    row.looped = true;
    SceneSound_c* e = Add(row, Vec4_t{0, 0, 0, 1});
    ASSERT_TRUE(e->Play());
    SoundOf(e)->playing = false;
    e->Update(0.1);
    EXPECT_EQ(e->GetState(), SoundState_Stopped);
    EXPECT_EQ(e->GetSound(), nullptr);
    EXPECT_TRUE(e->IsActive());
    e->Update(0.1);
    ASSERT_NE(e->GetSound(), nullptr);
    EXPECT_EQ(port_.created, 2);
    EXPECT_TRUE(InWorld(e));
}

TEST_F(SceneSoundTest, FailedStartsRetryLoopedSoundsOnly) {
    port_.failCreate = true;
    SceneSound_c* oneShot = Add(SsRow{}, Vec4_t{0, 0, 0, 1});
    EXPECT_FALSE(oneShot->Play());
    EXPECT_EQ(oneShot->GetState(), SoundState_Done);

    SsRow row;
    row.looped = true;
    SceneSound_c* e = Add(row, Vec4_t{0, 0, 0, 1});
    EXPECT_TRUE(e->Play());
    EXPECT_EQ(e->GetState(), SoundState_Retry);
    const int attempts = port_.created;
    e->Update(5.0);
    e->Update(5.0);  // 10 s gone: the delay is 0, not yet below it
    EXPECT_EQ(port_.created, attempts);
    port_.failCreate = false;
    e->Update(0.01);
    EXPECT_EQ(port_.created, attempts + 1);
    EXPECT_NE(e->GetSound(), nullptr);
    // The one-shot never tries again.
    oneShot->Update(20.0);
    EXPECT_EQ(port_.created, attempts + 1);
    EXPECT_TRUE(InWorld(oneShot));
}

TEST_F(SceneSoundTest, FadeToKeepsOrRestartsARunningFade) {
    struct Case {
        float target, time;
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
        SceneSound_c* e = Add(SsRow{}, Vec4_t{0, 0, 0, 1});
        ASSERT_TRUE(e->Play());
        e->FadeTo(0.0f, 1.0f);
        e->FadeTo(c.target, c.time);
        EXPECT_DOUBLE_EQ(e->fadeTimeLeft, c.left) << c.target << " " << c.time;
        EXPECT_FLOAT_EQ(e->volumeRate, c.rate) << c.target << " " << c.time;
        EXPECT_EQ(SoundOf(e)->volume, 1.0f);  // set at once to the current volume
        world_->DisableObject(e);
    }
    SceneSound_c* e = Add(SsRow{}, Vec4_t{0, 0, 0, 1});
    ASSERT_TRUE(e->Play());
    e->FadeTo(0.0f, 1.0f);
    e->FadeTo(0.25f, 0.0f);  // no time: at once, fade over
    EXPECT_EQ(e->GetVolume(), 0.25f);
    EXPECT_EQ(e->fadeTimeLeft, 0.0);
    EXPECT_EQ(SoundOf(e)->volume, 0.25f);
    e->Update(0.5);
    EXPECT_EQ(e->GetVolume(), 0.25f);
}

TEST_F(SceneSoundTest, FinishedEmitterLeavesWhenItsVolumeIsGone) {
    for (const bool withSound : {true, false}) {
        SsRow row;
        SceneSound_c* e = Add(row, Vec4_t{0, 0, 0, 1});
        if (withSound) {
            ASSERT_TRUE(e->Play());
        }
        e->SetFinished();
        e->FadeTo(0.0f, 1.0f);
        e->AddRef();
        for (int i = 1; i <= 3; ++i) {
            e->Update(0.25);
            EXPECT_TRUE(InWorld(e)) << withSound << " step " << i;
            EXPECT_FLOAT_EQ(e->GetVolume(), 1.0f - 0.25f * static_cast<float>(i));
        }
        e->Update(0.25);
        EXPECT_FALSE(InWorld(e)) << withSound;
        EXPECT_TRUE(e->objectFlags & SceneFlag_Disabled);
        e->ReleaseRef();
    }
    EXPECT_TRUE(port_.live.empty());  // destroyed with the emitters
}

TEST_F(SceneSoundTest, OneShotStaysUntilAStopIsRequested) {
    SceneSound_c* e = Add(SsRow{}, Vec4_t{0, 0, 0, 1});
    ASSERT_TRUE(e->Play());
    SoundOf(e)->playing = false;  // the sound ended
    for (int i = 0; i < 3; ++i) e->Update(1.0);
    EXPECT_TRUE(InWorld(e));
    EXPECT_EQ(e->GetState(), SoundState_Created);

    // A stop request waits while the sound plays.
    SceneSound_c* playing = Add(SsRow{}, Vec4_t{0, 0, 0, 1});
    ASSERT_TRUE(playing->Play());
    playing->RequestStop();
    playing->Update(1.0);
    EXPECT_TRUE(InWorld(playing));
    EXPECT_TRUE(SoundOf(playing)->started);

    e->AddRef();
    e->RequestStop();
    e->Update(1.0);
    EXPECT_FALSE(InWorld(e));
    e->ReleaseRef();
}

TEST_F(SceneSoundTest, RoundRobinServesEachEmitterEveryFifthFrame) {
    SceneSound_c* seven = Add(SsRow{}, Vec4_t{0, 0, 0, 1}, 7);
    SceneSound_c* bound = Add(SsRow{}, Vec4_t{0, 0, 0, 1}, 3);
    bound->SetBoundToCamera(true);
    ASSERT_TRUE(seven->Play());
    seven->FadeTo(0.0f, 10.0f);  // -0.1 per second
    // Let the phase come round to 3, so that 7 starts a full cycle.
    while (SceneSoundFramePhase() != 3) Frame(0.1);
    const float start = seven->GetVolume();
    for (int frame = 0; frame < 15; ++frame) {
        const std::uint32_t phase = SceneSoundFramePhase();
        const float before = seven->GetVolume();
        g_ssCamera._41 = static_cast<float>(frame);
        Frame(0.1);
        if (phase == 2) {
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
    SceneSound_c* e = Add(SsRow{}, Vec4_t{4, 0, 0, 1});
    e->SetBoundToCamera(true);
    Frame(0.1);
    ASSERT_EQ(g_ssWarnings.size(), 1u);
    EXPECT_EQ(g_ssWarnings[0], "trying to bind sound to camera without description");
    EXPECT_EQ(e->world._41, 4.0f);
    EXPECT_TRUE(InWorld(e));
}

TEST_F(SceneSoundTest, PlacementModesExcludeEachOther) {
    SceneSound_c* e = Add(SsRow{}, Vec4_t{0, 0, 0, 1});
    struct Step {
        int action;  // 0 camera on, 1 box on, 2 camera off, 3 box off
        bool camera, box;
    };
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
    SceneSound_c* e = Add(SsRow{}, Vec4_t{0, 0, 0, 1});
    std::vector<SceneSoundLink_t*> taken;
    {
        SsLog quiet;
        while (SceneSoundLink_t* cell = SceneSoundLinks().Take()) taken.push_back(cell);
    }
    SsLog log;
    EXPECT_FALSE(e->AttachTo(prop));
    EXPECT_EQ(log.records.size(), 1u);
    EXPECT_EQ(e->followed, nullptr);
    EXPECT_EQ(prop->soundLinks, nullptr);
    for (SceneSoundLink_t* cell : taken) SceneSoundLinks().Give(cell);
    EXPECT_TRUE(e->AttachTo(prop));
    EXPECT_NE(prop->soundLinks, nullptr);
    prop->ReleaseRef();  // returns the cell
    EXPECT_EQ(e->followed, nullptr);
}

TEST_F(SceneSoundTest, DisableSoundListEmptiesTheClassList) {
    for (int i = 0; i < 3; ++i) Add(SsRow{}, Vec4_t{0, 0, 0, 1});
    SceneDisableSoundList(world_->ClassListHead(soundClass_->GetIndex()));
    EXPECT_EQ(world_->ClassListHead(soundClass_->GetIndex()), nullptr);
}

TEST(SceneSoundPortTest, HeadlessPortHasNoRows) {
    SceneSetSoundPort(nullptr);
    qx::SceneSoundPort& port = SceneGetSoundPort();
    EXPECT_EQ(port.getSoundInfo(u"anything"), nullptr);
    EXPECT_EQ(port.createSound(nullptr, false), nullptr);
    const float* listener = port.getListenerPosition();
    EXPECT_EQ(listener[0] + listener[1] + listener[2], 0.0f);
}

}  // namespace
