// The nine attachment kinds: the looping keys of the omni light and the
// light alterator, the scene objects the particle, omni, mesh and sound
// kinds own, the camera shaker, the atom and UI spawners and the dummy.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_sound.h"
#include "engine/sound/sound_tables.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/zv/log.h"
#include "game/core/achtung.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_multistate.h"
#include "game/atoms/attach_point.h"
#include "game/atoms/attachment_kinds.h"
#include "game/core/camera_shaker.h"
#include "game/core/session_port.h"
#include "tests/engine/sound/sound_files.h"
#include "tests/engine/zv/log_capture.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/atoms/attachment_scene_fixture.h"

namespace {

using worldtest::test_location_c;

// Drives single attachments through load, update and release by hand and checks what each one
// leaves in the scene world, the camera shaker, the UI port or the atom lists. A test builds a
// storage folder in memory, loads a concrete kind from it and calls step with a context whose
// animation and frame decide whether the attachment's condition passes. Time comes from
// core->frame_dt, which the fixture sets to half a second, so expected blends follow from the
// number of steps. Much of the state is global (scene classes, particle records, sound tables,
// shakes, light alterations), so SetUp and TearDown both reset it.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Pairs in a vector rather than a map let one folder hold several entries named "key" in the order
// given, which the omni and light alterator tests rely on. Wide strings are added before narrow
// ones, whatever order the caller thinks of them in.
servlib::storage_folder_c folder_of(const char* kind, std::vector<std::pair<const char*, const char16_t*>> wide = {},
                                    std::vector<std::pair<const char*, const char*>> text = {}) {
    servlib::storage_folder_c f(kind);
    for (const auto& [key, value] : wide) f.add(new servlib::storage_wstr_c(key, servlib::wstr_c(value)));
    for (const auto& [key, value] : text) f.add(new servlib::storage_str_c(key, servlib::str_c(value)));
    return f;
}

// Walks the location's own list for the kind through kind_next. An empty list gives 0, and an atom
// still pending in a spawner is not counted.
int kind_count(const game_location_c& location, std::uint32_t kind) {
    int n = 0;
    for (const atom_c* a = location.atom_list_head(kind); a != nullptr; a = a->kind_next) ++n;
    return n;
}

// The nine kinds installed for a scope, the rows given back after.
class kinds_scope_c {
public:
    // Registering a null factory hands back the one that was there, so this loop both reads and
    // clears the rows. It must run before the install, or the new factories would be saved as the
    // old ones.
    kinds_scope_c() {
        for (const char* name : kNames) saved_.push_back(attachment_register_kind(name, nullptr));
        attachment_kinds_install();
    }
    // Restores by index: saved_[i] belongs to kNames[i], because the constructor filled saved_ in
    // the order of kNames. A row that had no factory gets its null back.
    ~kinds_scope_c() {
        for (std::size_t i = 0; i < saved_.size(); ++i) attachment_register_kind(kNames[i], saved_[i]);
    }

private:
    static constexpr const char* kNames[] = {"particle", "omni",      "mesh",  "sound",  "aspawn",
                                             "uispawn",  "camshaker", "dummy", "light_alterator"};
    std::vector<attachment_factory_t> saved_;
};

// Makes the concrete type directly instead of going through attachment_base_c::create, so no kind
// has to be registered and a test can read the kind's own members, such as keys or fade_time.
template <class Kind>
std::unique_ptr<Kind> load_kind(const servlib::storage_folder_c& folder) {
    auto made = std::make_unique<Kind>();
    made->load(folder);
    return made;
}

// Sound tables of two rows, "boom" (one-shot) and "wind" (looped), in a
// temporary current folder. No sound manager runs: the emitters make no sound.
void write_sound_tables(const soundtest::TempCwd& cwd) {
    // These files have to exist before SoundTables::create runs in SetUp. The "looped" entry on
    // "wind" is the one setting besides the path that separates the two sounds, and the frame
    // window test depends on it.
    cwd.write("data/declarations/sound_slots.cfg", R"({"slots": {"world": {"3D": 1}}})");
    cwd.write("data/declarations/sound_volumegroups.cfg", R"({"volume_groups": {"effects_3d": {"slot0": "world"}}})");
    cwd.write("data/declarations/sound_duckingmatrix.cfg", R"({"ducking_matrix": {"num_groups": 0}})");
    cwd.write("data/declarations/sound_ducking.cfg", R"({"ducking": {"all": {"slot0": "world"}}})");
    cwd.write("data/declarations/sound_info.cfg", R"({"sounds": {
        "boom": {"path": "world/boom.wav", "slot": "world", "volume": 1, "frequency": 1},
        "wind": {"path": "world/wind.wav", "slot": "world", "volume": 1, "frequency": 1, "looped": "yes"}}})");
    cwd.write("data/declarations/sound_arrays.cfg", R"({"sound_arrays": {}})");
}

// Tells the atom spawner which location to place into. The location is borrowed, so the session
// has to be dropped before the test's local location goes.
class kinds_session_c final : public session_port_c {
public:
    game_location_c* current_location() const override { return location; }
    game_location_c* location = nullptr;
};

// Records the atoms reported to the battle without owning them; the location argument is ignored.
class kinds_arena_c final : public arena_port_c {
public:
    void add_spawned_atom(game_location_c*, atom_c* atom) override { spawned.push_back(atom); }
    std::vector<atom_c*> spawned;
};

// Stands in for the game UI: each opened frame adds one entry to frames and one to lifetimes, so
// equal indices describe the same frame. Clearing gui plays a game without a GUI module.
class kinds_ui_c final : public game_ui_port_c {
public:
    bool gui_module_exists() const override { return gui; }
    void spawn_attached_ui_frame(const char* name, float lifetime) override {
        frames.emplace_back(name);
        lifetimes.push_back(lifetime);
    }
    bool gui = true;
    std::vector<std::string> frames;
    std::vector<float> lifetimes;
};

// Gives each test the scene classes, one particle record, two sounds and an empty scene world. The
// base SetUp comes first because core is used further down, and the base TearDown comes last for
// the same reason.
class AttachmentKindsTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // Empties the registry first, so that class indices and light masks depend on nothing but
        // the classes registered here.
        SceneClassRegistry().DeleteAll();
        new attachtest::scene_class_c;
        new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new SceneObjectClass_Sound_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new SceneObjectClass_ParticleSystem_c(nullptr, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        // The masks are worked out from the registered classes, so this has to follow the last
        // registration.
        SceneUpdateLightClassMasks();
        ParticleFreeRecords();
        SceneParticlePoolCreate();
        // The layer bit makes a particle system run as soon as it is made; the particle test
        // checks that through running. The record is given the address of a fixture member, which
        // lives until after TearDown has freed the records.
        fire.layer = 0x200;
        ParticleInsertRecord("fire", &fire, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 1, 1, 0});
        write_sound_tables(sound_cwd);
        qx::SoundTables::create();
        world = new attachtest::scene_world_c;
        world->Setup(16, 1, 16);
        g_currentSceneWorld = world;
        // Each step therefore moves an attachment half a second on: over a 2 s key the second
        // update stands at 0.25 and the third at 0.5.
        core->frame_dt = 0.5;
        // Taking the alterations empties the global list, so the result is dropped here on
        // purpose. A leftover entry would spoil the counts of one per frame.
        DevirTakeLightAlterations();
        game_camera_shaker().shakes.clear();
        zv::setLogLevel(zv::LOG_REPORT, u"QXE");
    }
    void TearDown() override {
        made.clear();
        // The world is emptied while it is still the current one and its classes still exist; only
        // then is the global pointer cleared and the fixture's reference given up.
        world->Clear();
        g_currentSceneWorld = nullptr;
        world->ReleaseRef();
        // Effects go before the pool and the records they were made from.
        ParticleEffect_DestroyAll();
        SceneParticlePoolDestroy();
        ParticleFreeRecords();
        qx::SoundTables::destroy();
        SceneClassRegistry().DeleteAll();
        // The light-class mask is global: no class is a light any more.
        SceneUpdateLightClassMasks();
        game_camera_shaker().shakes.clear();
        DevirTakeLightAlterations();
        WorldTest::TearDown();
    }
    // One update of an attachment with the context given.
    static void step(attachment_base_c& a, const attachment_context_s& context, const float* point = kIdentity) {
        // The first update that passes the condition starts the attachment at time 0, so n passing
        // steps stand at (n - 1) * frame_dt.
        a.update(point, context);
    }

    Effect_t fire;
    soundtest::TempCwd sound_cwd;
    attachtest::scene_world_c* world = nullptr;
    std::vector<std::unique_ptr<attachment_base_c>> made;
};

// ---- keys ---------------------------------------------------------------------------------------

TEST_F(AttachmentKindsTest, KeysBlendFromThePreviousKeyAndWrapWithAMinimumLength) {
    // Times 0, 2, 1: 0 -> 1 over 2 s, 1 -> 2 over 1 s, 2 -> 0 over 0.04 s.
    std::vector<attachment_omni_key_s> keys(3);
    keys[0].time = 0.0f;
    keys[1].time = 2.0f;
    keys[2].time = 1.0f;
    // A key's time is the length of the blend that arrives at it, so one round takes 2 + 1 + 0.04
    // = 3.04 s. At 3.02 the last blend is 0.02 / 0.04 = 0.5 done; 3.1 wraps to 0.06, giving 0.06 /
    // 2 = 0.03, and 4.1 wraps to 1.06, giving 0.53. A time exactly on a border, such as 2.0,
    // belongs to the blend that begins there.
    struct case_s {
        float elapsed;  // since the start
        std::int32_t from, to;
        float f;
    } cases[] = {
        {0.0f, 0, 1, 0.0f},  {1.0f, 0, 1, 0.5f},  {2.0f, 1, 2, 0.0f},    {2.5f, 1, 2, 0.5f},
        {3.0f, 2, 0, 0.0f},  {3.02f, 2, 0, 0.5f}, {3.1f, 0, 1, 0.03f},   {4.1f, 0, 1, 0.53f},
    };
    for (const case_s& c : cases) {
        // A new cursor for each case shows that the result follows from the elapsed time alone and
        // needs no earlier calls.
        attachment_key_cursor_s cursor;
        cursor.time = c.elapsed;
        std::int32_t from = -1, to = -1;
        float f = -1.0f;
        ASSERT_TRUE(cursor.blend(keys, from, to, f)) << c.elapsed;
        EXPECT_EQ(from, c.from) << c.elapsed;
        EXPECT_EQ(to, c.to) << c.elapsed;
        EXPECT_NEAR(f, c.f, 1e-3f) << c.elapsed;
    }
    attachment_key_cursor_s cursor;
    std::int32_t from = -1, to = -1;
    float f = -1.0f;
    // Without keys there is nothing to blend and the call says so by returning false. A single key
    // is both ends of the blend with factor 1, whatever the time, so no wrap is worked out for it.
    EXPECT_FALSE(cursor.blend(std::vector<attachment_omni_key_s>{}, from, to, f));
    cursor.time = 7.0f;
    ASSERT_TRUE(cursor.blend(std::vector<attachment_omni_key_s>(1), from, to, f));
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 0);
    EXPECT_EQ(f, 1.0f);
}

// ---- omni ---------------------------------------------------------------------------------------

TEST_F(AttachmentKindsTest, OmniFollowsItsKeysAndKeepsItsOwnRadiusWithoutThem) {
    // The four parts are time, colour, radius and the value that ends up in description2. An entry
    // with any other number of parts is left out as a whole.
    auto folder = folder_of("omni", {{"key", u"0/0x00000000/2/0"},
                                     {"key", u"1/0xFF00FF00/9/9/9"},  // five parts: skipped
                                     {"key", u"2/0xFFFFFFFF/4/1"}});
    folder.add(new servlib::storage_int_c("lightland", 1));
    auto omni = load_kind<attachment_omni_c>(folder);
    ASSERT_EQ(omni->keys.size(), 2u);
    // The third entry of the folder sits at index 1, so a skipped entry leaves no gap in keys.
    EXPECT_EQ(omni->keys[1].colour, 0xFFFFFFFFu);

    const attachment_context_s context;
    step(*omni, context);
    // The light exists only after the first update; the pointer stays good for the later steps
    // because the same object is changed in place.
    auto* light = dynamic_cast<SceneLight_c*>(omni->object());
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->switchedOn, 1);
    EXPECT_EQ(light->dayCycle, 0);
    EXPECT_FLOAT_EQ(light->ownSphere.radius, 2.0f);
    EXPECT_EQ(light->colour, 0u);
    // Half a second later of a 2 s blend: a quarter of the way; one more
    // second: halfway, every channel 0x80.
    step(*omni, context);
    // A quarter of the way from 2 to 4: 2 + 0.25 * 2 = 2.5. The next step is halfway and gives 3.
    EXPECT_FLOAT_EQ(light->ownSphere.radius, 2.5f);
    step(*omni, context);
    EXPECT_FLOAT_EQ(light->ownSphere.radius, 3.0f);
    EXPECT_FLOAT_EQ(light->description2, 0.5f);
    // Each channel blends separately from 0 to 255; half is 127.5, which comes out as 128, or
    // 0x80.
    EXPECT_EQ(light->colour, 0x80808080u);

    // Three parts are too few, so the key list stays empty. The light is made all the same and
    // takes the attachment's own radius, which is 5 when the folder sets none.
    auto bare = load_kind<attachment_omni_c>(folder_of("omni", {{"key", u"1/2/3"}}));
    step(*bare, context);
    auto* plain = dynamic_cast<SceneLight_c*>(bare->object());
    ASSERT_NE(plain, nullptr);
    EXPECT_FLOAT_EQ(plain->ownSphere.radius, 5.0f);
}

// ---- light alterator ----------------------------------------------------------------------------

TEST_F(AttachmentKindsTest, LightAlteratorHandsTheWorldOneAlterationAFrameWhileItRuns) {
    // Thirteen parts: the time, then three diffuse factors, three diffuse HSL values, three
    // ambient factors and three ambient HSL values. Factors are percentages, so 100 becomes 1.0,
    // and hue is in degrees.
    auto folder = folder_of("light_alterator", {{"key", u"0/100/100/100/0/100/100/100/100/100/0/100/100"},
                                                {"key", u"0/1/2/3/4/5/6/7/8/9/10/11"}},  // 12 parts: skipped
                            {{"animation", "glow"}});
    auto alterator = load_kind<attachment_light_alterator_c>(folder);
    ASSERT_EQ(alterator->keys.size(), 1u);
    attachment_context_s context;
    context.animation = servlib::str_c("glow");
    for (int frame = 0; frame < 3; ++frame) {
        step(*alterator, context);
        // Taking also clears the list, so a size of 1 on every pass means that each update adds
        // exactly one alteration and none pile up.
        const std::vector<DevirLightAlteration_t> taken = DevirTakeLightAlterations();
        ASSERT_EQ(taken.size(), 1u) << frame;
        // Index 3 has no part in the key and is expected to be 1 in all four vectors. Index 0 of
        // the HSL vectors is the hue, which is 0 here.
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(taken[0].diffuseMul[i], 1.0f) << i;
            EXPECT_FLOAT_EQ(taken[0].ambientMul[i], 1.0f) << i;
            EXPECT_FLOAT_EQ(taken[0].diffuseHsl[i], i == 0 ? 0.0f : 1.0f) << i;
            EXPECT_FLOAT_EQ(taken[0].ambientHsl[i], i == 0 ? 0.0f : 1.0f) << i;
        }
    }
    // The frame the condition fails nothing tints any more.
    context.animation = servlib::str_c("idle");
    // The update that sees the wrong animation already adds nothing and drops ATTACH_ACTIVE, so no
    // tint lingers for an extra frame.
    step(*alterator, context);
    EXPECT_TRUE(DevirTakeLightAlterations().empty());
    EXPECT_EQ(alterator->flags & ATTACH_ACTIVE, 0u);

    // Two keys blend in floating point: a 90-degree turn and 50 % factors
    // halfway from 0.
    auto blended = load_kind<attachment_light_alterator_c>(folder_of(
        "light_alterator", {{"key", u"1/0/0/0/0/0/0/0/0/0/0/0/0"}, {"key", u"1/100/100/100/180/100/100/0/0/0/0/0/0"}}));
    core->frame_dt = 0.5;
    step(*blended, attachment_context_s{});
    // Throws away the alteration of the start at time 0; otherwise the next take would return two
    // entries.
    DevirTakeLightAlterations();
    step(*blended, attachment_context_s{});
    const std::vector<DevirLightAlteration_t> half = DevirTakeLightAlterations();
    ASSERT_EQ(half.size(), 1u);
    EXPECT_FLOAT_EQ(half[0].diffuseMul[0], 0.5f);
    // Halfway from 0 to 180 degrees is 90, and the hue is stored as a part of a full turn: 90 /
    // 360 = 0.25.
    EXPECT_FLOAT_EQ(half[0].diffuseHsl[0], 0.25f);
    EXPECT_FLOAT_EQ(half[0].ambientMul[0], 0.0f);

    // Without keys it never starts.
    auto empty = load_kind<attachment_light_alterator_c>(folder_of("light_alterator", {{"key", u"1/2"}}));
    // The two-part key is skipped, so the attachment has none. The update passes its condition but
    // makes no resource and does not turn active.
    step(*empty, attachment_context_s{});
    EXPECT_FALSE(empty->has_resource());
    EXPECT_EQ(empty->flags & ATTACH_ACTIVE, 0u);
    EXPECT_TRUE(DevirTakeLightAlterations().empty());
}

// ---- particle -----------------------------------------------------------------------------------

TEST_F(AttachmentKindsTest, ParticleLooksUpItsEffectScalesItAndStaysFinishedWhenItDies) {
    struct validate_s {
        const char* file;
        bool valid;
    } validations[] = {{"fire", true}, {"smoke", false}, {"", false}};
    for (const validate_s& v : validations) {
        auto particle = load_kind<attachment_particle_c>(folder_of("particle", {}, {{"file", v.file}}));
        // Leaves a quality class pending before the lookup, so that the -1 expected below shows
        // that validate cleared it. An empty file name is refused without that check, and the
        // clear at the end keeps its class 4 from reaching the next case.
        RenderSetLoadQualityClass(4);
        EXPECT_EQ(particle->validate(), v.valid) << v.file;
        // A lookup ran with its own class, cleared after.
        if (v.file[0] != '\0') {
            EXPECT_EQ(RenderPendingLoadQualityClass(), -1) << v.file;
        }
        RenderClearLoadQualityClass();
    }

    // An effect that cannot be made is reported on each update that tries
    // (the warning's own table of recent texts is emptied in between, or it
    // would hold back the repeat).
    auto missing = load_kind<attachment_particle_c>(folder_of("particle", {}, {{"file", "smoke"}}));
    // Counts the exact text among all warnings so far, so the expected number grows from 1 to 2
    // instead of starting again.
    const auto reports = [] {
        return std::count(worldtest::warnings().begin(), worldtest::warnings().end(),
                          std::string("Particle attachment is bad: particle [smoke] not found"));
    };
    step(*missing, attachment_context_s{});
    EXPECT_EQ(reports(), 1);
    DAchtungRecentTexts().clear();
    step(*missing, attachment_context_s{});
    EXPECT_EQ(reports(), 2);
    EXPECT_FALSE(missing->has_resource());

    auto particle = load_kind<attachment_particle_c>(folder_of("particle", {}, {{"file", "fire"}, {"animation", "burn"}}));
    attachment_context_s burning;
    burning.animation = servlib::str_c("burn");
    // A quarter turn with scale 2, placed at (5, 0, 5). The first two diagonal entries are 0, so
    // the expected scale of 2 can only come from the length of the rows, not from the diagonal.
    const float scaled[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 5, 0, 5, 1};
    step(*particle, burning, scaled);
    auto* system = dynamic_cast<SceneParticleSystem_c*>(particle->object());
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->running, 1);  // the effect's 0x200 starts it
    EXPECT_FLOAT_EQ(system->GetEffect()->scale, 2.0f);
    EXPECT_NE(particle->flags & ATTACH_ACTIVE, 0u);

    // The effect runs out: released and finished while the condition holds.
    system->GetEffect()->flags |= EMITTER_EXPIRED;
    step(*particle, burning, scaled);
    EXPECT_FALSE(particle->has_resource());
    EXPECT_NE(particle->flags & ATTACH_FINISHED, 0u);
    // ATTACH_FINISHED blocks a restart while "burn" still plays. Without it a short effect would
    // be made again on every update.
    step(*particle, burning, scaled);
    EXPECT_FALSE(particle->has_resource());
    // Once the condition has failed, the next pass makes a new one.
    step(*particle, attachment_context_s{}, scaled);
    step(*particle, burning, scaled);
    EXPECT_TRUE(particle->has_resource());
}

// ---- mesh ---------------------------------------------------------------------------------------

TEST_F(AttachmentKindsTest, MeshWithoutAFileMakesNothingAndAMissingMeshIsReported) {
    // A mesh attachment without a file is quiet: no object and no warning. Only a file that is
    // named but cannot be found is reported.
    auto bare = load_kind<attachment_mesh_c>(folder_of("mesh"));
    step(*bare, attachment_context_s{});
    EXPECT_FALSE(bare->has_resource());
    EXPECT_TRUE(worldtest::warnings().empty());

    auto missing = load_kind<attachment_mesh_c>(folder_of("mesh", {}, {{"file", "nosuch.cms"}}));
    step(*missing, attachment_context_s{});
    EXPECT_FALSE(missing->has_resource());
    EXPECT_TRUE(warned_with("Mesh attachment is bad: mesh [nosuch.cms] not found"));
}

// ---- sound --------------------------------------------------------------------------------------

TEST_F(AttachmentKindsTest, OneShotSoundsNarrowTheirWindowAndFadingSoundsFinishInTheWorld) {
    // A one-shot without "frame" plays in 0.01 .. 2.01; a looped one keeps
    // the whole window.
    auto boom = load_kind<attachment_sound_c>(folder_of("sound", {{"file", u"boom"}}));
    attachment_context_s at_one;
    at_one.frame = 1.0f;
    step(*boom, at_one);
    ASSERT_TRUE(boom->has_resource());
    // The narrowed window starts just above 0, so the frame has to have moved on for the sound to
    // be kept. Frame 1 lies within 0.01 to 2.01.
    EXPECT_FLOAT_EQ(boom->condition().frame_from, 0.01f);
    EXPECT_FLOAT_EQ(boom->condition().frame_to, 2.01f);
    auto wind = load_kind<attachment_sound_c>(folder_of("sound", {{"file", u"wind"}}));
    step(*wind, at_one);
    ASSERT_TRUE(wind->has_resource());
    EXPECT_FLOAT_EQ(wind->condition().frame_to, 10000.0f);

    // An atom whose frame stays 0: released on the update after the start.
    auto stuck = load_kind<attachment_sound_c>(folder_of("sound", {{"file", u"boom"}}));
    // The start itself passes at frame 0 because the window is narrowed only while the sound is
    // being started. The second update tests frame 0 against 0.01 to 2.01 and fails.
    step(*stuck, attachment_context_s{});
    ASSERT_TRUE(stuck->has_resource());
    step(*stuck, attachment_context_s{});
    EXPECT_FALSE(stuck->has_resource());

    // With a fade time the emitter stays in the world, fading and finished.
    auto fading = load_kind<attachment_sound_c>(folder_of("sound", {{"file", u"wind"}}));
    fading->fade_time = 0.5f;
    step(*fading, at_one);
    SceneSound_c* emitter = dynamic_cast<SceneSound_c*>(fading->object());
    ASSERT_NE(emitter, nullptr);
    // The attachment lets go of the emitter at once, yet the pointer taken above stays usable,
    // because the scene world keeps the emitter while it fades.
    fading->release(false);
    EXPECT_FALSE(fading->has_resource());
    EXPECT_EQ(fading->flags & ATTACH_ACTIVE, 0u);
    // The emitter must not be disabled, as it still has to fade from its present volume to 0 over
    // the 0.5 s taken from fade_time.
    EXPECT_EQ(emitter->objectFlags & SceneFlag_Disabled, 0u);
    EXPECT_EQ(emitter->fadeOutAndFinish, 1);
    EXPECT_FLOAT_EQ(emitter->targetVolume, 0.0f);
    EXPECT_DOUBLE_EQ(emitter->fadeTimeLeft, 0.5);

    // A sound that cannot be spawned logs its name and the fast flag.
    zvtest::CaptureTracer capture;
    // "thunder" is in none of the sound tables. The capture is made before the step so that it
    // sees the log line, and the flag reads false because the context's fast_animation is 0.
    auto unknown = load_kind<attachment_sound_c>(folder_of("sound", {{"file", u"thunder"}}));
    step(*unknown, at_one);
    EXPECT_FALSE(unknown->has_resource());
    EXPECT_EQ(capture.count(u"can't spawn sound emitter 'thunder' fastanim : false"), 1);
    // The count above has already found one matching record, so this loop cannot pass by finding
    // nothing.
    for (const zvtest::Captured& c : capture.records)
        if (c.text.find(u"can't spawn") != std::u16string::npos) {
            EXPECT_EQ(c.level, zv::LOG_ERROR);
            EXPECT_EQ(c.channel, u"QXE");
            EXPECT_EQ(c.function, u"attachment_sound_c::initialize");
        }
}

// ---- camera shaker, spawners, dummy -------------------------------------------------------------

TEST_F(AttachmentKindsTest, CameraShakerStartsOneShakePerActivationAndMovesIt) {
    // No curve named "quake" is loaded yet, so validate refuses the attachment.
    auto unknown = load_kind<attachment_camera_shaker_c>(folder_of("camshaker", {}, {{"envelope", "quake"}}));
    EXPECT_FALSE(unknown->validate());
    // A start refused at run time is tried again on the next update.
    const float at[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
    step(*unknown, attachment_context_s{}, at);
    EXPECT_TRUE(game_camera_shaker().shakes.empty());
    auto curve = std::make_unique<core_file_buffer_s>();
    const float header[4] = {1.0f, 3.0f, 0.0f, 0.0f};
    // The buffer holds 24 bytes: the header's four floats fill 16, and resize leaves the other 8
    // at zero.
    curve->data.resize(24);
    std::memcpy(curve->data.data(), header, sizeof header);
    core->shaker_files["quake"] = std::move(curve);
    // The same attachment now validates without being loaded again, so the failed lookup was not
    // remembered.
    EXPECT_TRUE(unknown->validate());
    unknown->attenuation = 0.25f;
    step(*unknown, attachment_context_s{}, at);
    // A second update during the same activation must not add a shake, hence the size of 1.
    step(*unknown, attachment_context_s{}, at);
    ASSERT_EQ(game_camera_shaker().shakes.size(), 1u);
    const camera_shake_s& shake = *game_camera_shaker().shakes[0];
    EXPECT_EQ(shake.owner, unknown.get());
    EXPECT_FLOAT_EQ(shake.falloff, 0.25f);
    // The attachment's place carries its small jitter.
    EXPECT_NEAR(shake.source[0], 7.0f, 0.01f);
    EXPECT_NEAR(shake.source[2], 9.0f, 0.01f);
    // A shake outlives its attachment without naming it.
    unknown.reset();
    EXPECT_EQ(game_camera_shaker().shakes[0]->owner, nullptr);
}

// Follows one pending atom from load to placement: a passing update moves it into the session's
// current location, and reset prepares the next. The counts run 1, 2, 5 and 6 through the test,
// and each later part builds on the one before.
TEST_F(AttachmentKindsTest, AtomSpawnerPlacesOnePendingAtomPerActivationScaledByItsDefinition) {
    // Makes the multistate kind produce test atoms; the static_cast to test_atom_c further down is
    // valid only because of this.
    worldtest::test_kind_scope_c kinds({ATOM_KIND_MULTISTATE});
    servlib::storage_folder_c* main = nullptr;
    // main is set to a folder inside the definition, so the scale has to be added before the
    // definition is handed to core->atoms.
    auto definition = worldtest::make_definition("rock", "multistate", &main);
    main->add(new servlib::storage_float_c("spawnscale", 2.0f));
    core->atoms.insert_owned("rock", definition.release());
    test_location_c location;
    auto session = std::make_unique<kinds_session_c>();
    session->location = &location;
    core->session = std::move(session);

    auto unknown = load_kind<attachment_atom_spawner_c>(folder_of("aspawn", {}, {{"atag", "nosuch"}}));
    EXPECT_FALSE(unknown->validate());

    // Without "restart": one atom while the condition passes, another after
    // it failed and passed again.
    auto spawner = load_kind<attachment_atom_spawner_c>(folder_of("aspawn", {}, {{"atag", "rock"}, {"animation", "go"}}));
    ASSERT_TRUE(spawner->validate());
    attachment_context_s going;
    going.animation = servlib::str_c("go");
    going.fast_animation = 1;
    const float at[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    for (int i = 0; i < 3; ++i) step(*spawner, going, at);
    ASSERT_EQ(kind_count(location, ATOM_KIND_MULTISTATE), 1);
    auto* placed = static_cast<worldtest::test_atom_c*>(location.atom_list_head(ATOM_KIND_MULTISTATE));
    // "spawnscale" 2 doubles the whole 3 x 3 part, never the place.
    for (int i = 0; i < 16; ++i) {
        const bool diagonal = i == 0 || i == 5 || i == 10;
        // Picks the nine entries of the 3 x 3 part: i < 12 leaves out the row with the place, and
        // i % 4 != 3 leaves out the last column.
        if (i < 12 && (i % 4) != 3) {
            EXPECT_FLOAT_EQ(placed->matrix[i], diagonal ? 2.0f : 0.0f) << i;
        }
    }
    EXPECT_NEAR(placed->matrix[12], 3.0f, 0.01f);
    EXPECT_NEAR(placed->matrix[13], 4.0f, 0.01f);
    EXPECT_NEAR(placed->matrix[14], 5.0f, 0.01f);
    EXPECT_EQ(placed->location(), &location);
    EXPECT_EQ(placed->started_with, 0x80u);  // the fast animation starts it fast
    // Placing hands the atom over to the location, so the spawner must no longer hold it.
    EXPECT_EQ(spawner->pending(), nullptr);
    // The failing update ends the activation; reset then provides a new pending atom for the next
    // start.
    step(*spawner, attachment_context_s{}, at);
    spawner->reset();
    ASSERT_NE(spawner->pending(), nullptr);
    attachment_context_s going_slowly = going;
    going_slowly.fast_animation = 0;
    step(*spawner, going_slowly, at);
    EXPECT_EQ(kind_count(location, ATOM_KIND_MULTISTATE), 2);
    for (const atom_c* a = location.atom_list_head(ATOM_KIND_MULTISTATE); a != nullptr; a = a->kind_next)
        if (a != placed) {
            EXPECT_EQ(static_cast<const worldtest::test_atom_c*>(a)->started_with, 0u);
        }

    // With "restart" every new animation cycle places another.
    auto looping = load_kind<attachment_atom_spawner_c>(
        folder_of("aspawn", {}, {{"atag", "rock"}, {"animation", "go"}, {"restart", "yes"}}));
    ASSERT_TRUE(looping->validate());
    // With animation_started set in each step, every update counts as a new cycle, so three steps
    // add three atoms: 2 + 3 = 5.
    attachment_context_s cycle = going;
    cycle.animation_started = 1;
    for (int loop = 0; loop < 3; ++loop) step(*looping, cycle, at);
    EXPECT_EQ(kind_count(location, ATOM_KIND_MULTISTATE), 5);
    looping.reset();

    // In the arena the battle records it.
    kinds_arena_c arena;
    set_arena_port(&arena);
    // The port is told about a placed atom when the location carries this flag; earlier placements
    // went without it.
    location.flags |= LOCATION_ARENA;
    spawner->reset();
    step(*spawner, attachment_context_s{}, at);
    step(*spawner, going, at);
    ASSERT_EQ(arena.spawned.size(), 1u);
    // The port is a local object behind a global pointer, so the pointer is cleared before the
    // object goes.
    set_arena_port(nullptr);

    // A pending atom dies with its attachment.
    spawner->reset();
    ASSERT_NE(spawner->pending(), nullptr);
    spawner.reset();
    // Still the five from before plus the arena one: the pending atom was never in the location's
    // list, and it adds nothing when it dies.
    EXPECT_EQ(kind_count(location, ATOM_KIND_MULTISTATE), 6);
    // The session points at the local location, so it goes first.
    core->session.reset();
}

// Two separate parts: the UI spawner against a recording port, then the table of kinds, with a
// dummy found through a real attach point.
TEST_F(AttachmentKindsTest, UiSpawnerOpensOneFramePerPassAndDummiesAreTaggedPlaces) {
    // core->ui owns the port; the raw pointer is kept only to read what was recorded.
    auto* ui = new kinds_ui_c;
    core->ui.reset(ui);
    auto spawner = load_kind<attachment_ui_spawner_c>(folder_of("uispawn", {}, {{"uiname", "banner"}, {"animation", "show"}}));
    spawner->lifetime = 3.0f;
    attachment_context_s showing;
    showing.animation = servlib::str_c("show");
    step(*spawner, showing);
    // The condition still passes, so this update opens nothing. A failing update has to come
    // between two frames, as the next two steps show.
    step(*spawner, showing);
    EXPECT_EQ(ui->frames, (std::vector<std::string>{"banner"}));
    step(*spawner, attachment_context_s{});
    step(*spawner, showing);
    EXPECT_EQ(ui->frames.size(), 2u);
    EXPECT_FLOAT_EQ(ui->lifetimes[0], 3.0f);

    auto nameless = load_kind<attachment_ui_spawner_c>(folder_of("uispawn"));
    step(*nameless, attachment_context_s{});
    EXPECT_EQ(ui->frames.size(), 2u);
    ui->gui = false;
    auto quiet = load_kind<attachment_ui_spawner_c>(folder_of("uispawn", {}, {{"uiname", "banner"}}));
    // Without a GUI module the activation still reports success, so the missing frame is not
    // treated as a failed start.
    EXPECT_TRUE(quiet->activate());
    EXPECT_EQ(ui->frames.size(), 2u);

    // Every kind is installed by its folder name; a dummy answers its tag.
    kinds_scope_c installed;
    const struct {
        const char* name;
        int kind;
    } kinds[] = {{"particle", ATTACHMENT_PARTICLE}, {"omni", ATTACHMENT_OMNI},         {"mesh", ATTACHMENT_MESH},
                 {"sound", ATTACHMENT_SOUND},       {"aspawn", ATTACHMENT_ASPAWN},     {"uispawn", ATTACHMENT_UISPAWN},
                 {"camshaker", ATTACHMENT_CAMSHAKER}, {"light_alterator", ATTACHMENT_LIGHT_ALTERATOR},
                 {"dummy", ATTACHMENT_DUMMY}};
    for (const auto& k : kinds) {
        // create picks the factory by the folder's name, so an empty folder is enough to test the
        // table.
        std::unique_ptr<attachment_base_c> a(attachment_base_c::create(folder_of(k.name)));
        ASSERT_NE(a, nullptr) << k.name;
        EXPECT_EQ(a->kind(), k.kind) << k.name;
    }
    worldtest::test_kind_scope_c test_kinds({ATOM_KIND_MULTISTATE});
    auto definition = worldtest::make_definition("pole", "multistate");
    atom_create_params_s params;
    params.definition = definition.get();
    worldtest::test_atom_c carrier(params);
    servlib::storage_folder_c point("1");
    point.add(new servlib::storage_wstr_c("coord", servlib::wstr_c(u"0,0,0/0,0,0/1")));
    // This child is made into an attachment through the registered kinds, so the scope above has
    // to be alive when the attach point is created.
    auto* dummy = new servlib::storage_folder_c("dummy");
    dummy->add(new servlib::storage_str_c("tag", servlib::str_c("top")));
    point.add(dummy);
    std::unique_ptr<attach_point_c> made_point = attach_point_c::create(&carrier, point);
    ASSERT_NE(made_point, nullptr);
    float out[16];
    // The tag is matched against the point's dummy; a tag that no dummy carries gives false.
    EXPECT_TRUE(made_point->find_by_tag(servlib::str_c("top"), out, 0.0f, nullptr));
    EXPECT_FALSE(made_point->find_by_tag(servlib::str_c("bottom"), out, 0.0f, nullptr));
}

}  // namespace
