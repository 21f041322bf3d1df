/*
 * Checks omni lights from reading their folders to driving scene lights in an engine world.
 * Loading fills the light records, activate makes a scene light for them once a world exists, and
 * update blends the day keys and refreshes a moving window of the animated lights. Plain lights
 * keep what activation gave them until refresh is called on them directly. The tests share global
 * state, namely the class registry, the current world and the default time of day, which the
 * fixture sets up and puts back.
 */
#include "game/location/omni_lights.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/scene/scene_light.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/daytime.h"
#include "game/location/engine_world.h"
#include "tests/game/location/world_fixture.h"

namespace {

// Derives the values from the key index so that a result shows which key it came from: key 3 has
// amplification 4, radius delta 0.3 and frequency 6. A null colour leaves "cColor" out.
servlib::storage_folder_c* omni_key_folder(int index, const float colour[4], float range) {
    auto* key = new servlib::storage_folder_c(("OmniLightKey" + std::to_string(index)).c_str());
    if (colour != nullptr) key->add(new servlib::storage_file_c("cColor", colour, 16));
    key->add(new servlib::storage_float_c("fRange", range));
    key->add(new servlib::storage_float_c("fAmplification", 1.0f + static_cast<float>(index)));
    key->add(new servlib::storage_float_c("fMaxRadiusDelta", 0.1f * static_cast<float>(index)));
    key->add(new servlib::storage_float_c("fRadiusDeltaFrequency", 2.0f * static_cast<float>(index)));
    return key;
}

// A light folder with all four keys (range 10 + key index) at x.
servlib::storage_folder_c* omni_light_folder(float x, std::int32_t flags) {
    auto* light = new servlib::storage_folder_c("light");
    const float centre[4] = {x, 2.0f, 5.0f, 1.0f};
    light->add(new servlib::storage_file_c("vCenter", centre, 16));
    light->add(new servlib::storage_int_c("flags", flags));
    for (int i = 0; i < 4; ++i) {
        // Red alone varies with the key, from 0 for key 0 to 0.75 for key 3.
        const float colour[4] = {0.25f * static_cast<float>(i), 0.5f, 1.0f, 1.0f};
        light->add(omni_key_folder(i, colour, 10.0f + static_cast<float>(i)));
    }
    return light;
}

// Holds one world and one set of lights for a test. The world is not made in SetUp, because a test
// may need to activate without one.
class OmniLightsTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The registry outlives a single test, so it is emptied before the two classes are
        // registered and again in TearDown.
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        set_default_time_of_day(12.0f);
    }
    void TearDown() override {
        // The lights go first because they hold references to scene lights in the world; the
        // classes are deleted after both are gone.
        lights.reset();
        world.reset();
        DevirWorld_c::SetCurrent(nullptr);
        SceneClassRegistry().DeleteAll();
        set_default_time_of_day(0.0f);
        WorldTest::TearDown();
    }
    void make_world() {
        // The world is reference counted, so the shared pointer gives up its reference through
        // ReleaseRef where the default deleter would call delete.
        world.reset(new engine_world_c(4, 4), [](engine_world_c* w) { w->ReleaseRef(); });
    }
    // Animated lights (flags 3) come first at x = 0, 1, 2 and so on, then plain ones (flags 1)
    // from x = 100. With at least one plain light, the last entry is therefore plain.
    void load(std::int32_t animated, std::int32_t plain) {
        servlib::storage_folder_c folder("omnilights");
        for (std::int32_t i = 0; i < animated; ++i) folder.add(omni_light_folder(static_cast<float>(i), 3));
        for (std::int32_t i = 0; i < plain; ++i) folder.add(omni_light_folder(100.0f + static_cast<float>(i), 1));
        lights->load(folder);
    }
    // Marks every scene light; the next refresh overwrites the mark.
    void mark_all() {
        for (std::size_t i = 0; i < lights->count(); ++i)
            if (lights->light(i).light != nullptr) lights->light(i).light->colour = 0xDEADBEEF;
    }
    // One entry per animated light, true where the mark is gone. Call it after activate, since it
    // reads the scene lights without a null check.
    std::vector<bool> refreshed() {
        std::vector<bool> out;
        for (omni_light_s* l : lights->animated()) out.push_back(l->light->colour != 0xDEADBEEF);
        return out;
    }

    std::shared_ptr<engine_world_c> world;
    std::unique_ptr<location_omnilights_c> lights = std::make_unique<location_omnilights_c>();
};

TEST_F(OmniLightsTest, ReadingKeysAndDefaults) {
    servlib::storage_folder_c folder("omnilights");
    folder.add(omni_light_folder(1.0f, 3));
    // Only key 0, and that without "fRange": range 0; keys 1..3 missing keep
    // 3.0; no "flags": 0.
    auto* sparse = new servlib::storage_folder_c("sparse");
    auto* key0 = new servlib::storage_folder_c("OmniLightKey0");
    key0->add(new servlib::storage_float_c("fAmplification", 2.0f));
    sparse->add(key0);
    sparse->add(new servlib::storage_int_c("OmniLightKey1", 5));  // not a folder: defaults
    const float short_centre[3] = {1, 2, 3};
    sparse->add(new servlib::storage_file_c("vCenter", short_centre, 12));
    folder.add(sparse);
    // Not a folder, so it adds no light and the count below stays at 2.
    folder.add(new servlib::storage_int_c("junk", 1));
    lights->load(folder);

    ASSERT_EQ(lights->count(), 2u);
    ASSERT_EQ(lights->animated().size(), 1u);
    omni_light_s& first = lights->light(0);
    // The animated list points at the same records that light returns, not at copies.
    EXPECT_EQ(lights->animated()[0], &first);
    EXPECT_EQ(first.owner, lights.get());
    EXPECT_EQ(first.vCenter[0], 1.0f);
    // Key 2 has range 10 + 2 and red 0.25 * 2.
    EXPECT_EQ(first.keys[2].fRange, 12.0f);
    EXPECT_EQ(first.keys[2].cColor[0], 0.5f);
    omni_light_s& second = lights->light(1);
    EXPECT_EQ(second.flags, 0);
    EXPECT_EQ(second.keys[0].fRange, 0.0f);
    EXPECT_EQ(second.keys[0].fAmplification, 2.0f);
    EXPECT_EQ(second.keys[0].cColor[0], 1.0f);  // no "cColor": the colour stays
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(second.keys[k].fRange, 3.0f);
        EXPECT_EQ(second.keys[k].fAmplification, 1.0f);
    }
    EXPECT_EQ(second.vCenter[0], 0.0f);  // a 12-byte "vCenter" is ignored

    lights->clear();
    EXPECT_EQ(lights->count(), 0u);
    EXPECT_TRUE(lights->animated().empty());
}

// Channels are clamped to 0..1, scaled by 255 and rounded to the nearest: 0.5 gives 127.5 and so
// 128, 0.999 gives 254.7 and so 255.
TEST_F(OmniLightsTest, ColourChannelsPackAsArgb) {
    const struct {
        float channel;
        std::uint32_t byte;
    } cases[] = {{1.5f, 255}, {-0.2f, 0}, {0.5f, 128}, {0.0f, 0}, {1.0f, 255}, {0.999f, 255}, {0.001f, 0}};
    for (const auto& c : cases) EXPECT_EQ(omni_channel_byte(c.channel), c.byte) << c.channel;
    const float rgba[4] = {1.5f, -0.2f, 0.5f, 0.25f};
    // Alpha goes on top although it comes last in the array: 0.25 gives 64 (0x40), then red 0xFF,
    // green 0x00 and blue 0x80.
    EXPECT_EQ(omni_pack_argb(rgba), 0x40FF0080u);
}

TEST_F(OmniLightsTest, ActivationMakesRegisteredSceneLights) {
    load(1, 1);
    lights->activate();  // no engine world: nothing made
    EXPECT_EQ(lights->light(0).light, nullptr);
    make_world();
    lights->activate();
    SceneLight_c* plain = lights->light(1).light;
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->refCount, 2);  // the world's and the light's
    // A light with flags 1 takes key 3 whatever the time of day.
    EXPECT_EQ(plain->ownSphere.radius, 13.0f);
    // Key 3 supplies the amplification 1 + 3 = 4, the radius delta 0.1 * 3 and the frequency 2 *
    // 3.
    EXPECT_EQ(plain->description2, 4.0f);
    EXPECT_FLOAT_EQ(plain->flickerAmplitude, 0.3f);
    EXPECT_EQ(plain->flickerSpeed, 6.0f);
    // Red 0.75 * 255 = 191.25 packs as 0xBF and green 0.5 as 0x80; alpha and blue are full.
    EXPECT_EQ(plain->colour, 0xFFBF80FFu);
    EXPECT_EQ(plain->ownSphere.centre.x, 100.0f);
    EXPECT_EQ(plain->world._41, 100.0f);
    EXPECT_EQ(plain->dayCycle, 0);
    EXPECT_EQ(plain->switchedOn, 1);
    EXPECT_EQ(plain->objectFlags & SceneFlag_Disabled, 0u);
    // Flags 0 (animated bit clear, landscape bit clear).
    lights->light(1).flags = 0;
    lights->refresh(lights->light(1));
    EXPECT_EQ(plain->switchedOn, 0);
    // Clearing the flags switches the light off but still takes key 3, so the radius stays 13.
    EXPECT_EQ(plain->ownSphere.radius, 13.0f);

    plain->AddRef();  // held by the test past the deactivation
    lights->deactivate();
    EXPECT_EQ(lights->light(1).light, nullptr);
    EXPECT_NE(plain->objectFlags & SceneFlag_Disabled, 0u);
    // The test's own reference is the last one: deactivating gave up both the world's and the
    // record's.
    EXPECT_EQ(plain->refCount, 1);
    plain->ReleaseRef();
    // Activating again makes new lights.
    lights->activate();
    EXPECT_NE(lights->light(1).light, nullptr);
}

TEST_F(OmniLightsTest, AnimatedLightsBlendTheDayKeys) {
    load(1, 0);
    make_world();
    // 6:00 with the default phases: keys 3 and 0, half-way.
    set_default_time_of_day(6.0f);
    lights->activate();
    lights->update(1.0 / 60.0);
    EXPECT_EQ(lights->key_a(), 3);
    EXPECT_EQ(lights->key_b(), 0);
    EXPECT_FLOAT_EQ(lights->blend(), 0.5f);
    SceneLight_c* scene = lights->light(0).light;
    // Half-way between key 3 and key 0: radius (13 + 10) / 2, amplification (4 + 1) / 2 and
    // frequency (6 + 0) / 2.
    EXPECT_FLOAT_EQ(scene->ownSphere.radius, 11.5f);
    EXPECT_FLOAT_EQ(scene->description2, 2.5f);
    EXPECT_FLOAT_EQ(scene->flickerSpeed, 3.0f);
    // red: (0.75 + 0) / 2 = 0.375 -> 96
    EXPECT_EQ((scene->colour >> 16) & 0xFF, 96u);
}

// The number refreshed per update is the animated count times the frame time, rounded, but at
// least one and at most all. Three lights at 1/60 s give 0.05, which is raised to 1.
TEST_F(OmniLightsTest, RotatingWindow) {
    make_world();
    struct case_s {
        std::int32_t lights;
        double frame;
        // One row per update, one flag per animated light. With five lights and a window of two,
        // the updates cover 0-1, 2-3, 4 and 0, then 1-2.
        std::vector<std::vector<bool>> frames;
    } cases[] = {
        // 3 at 60 frames a second: one a frame, each every third frame.
        {3, 1.0 / 60.0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
        // Frame time 2 s: capped at all three.
        {3, 2.0, {{1, 1, 1}, {1, 1, 1}}},
        // 5 at 0.5 s: 2.5 rounds to 2 (half to even); the third window wraps.
        {5, 0.5, {{1, 1, 0, 0, 0}, {0, 0, 1, 1, 0}, {1, 0, 0, 0, 1}, {0, 1, 1, 0, 0}}},
        // 4 at 0.875 s: 3.5 rounds to 4, all of them; a window that ended at
        // the count starts again at 0.
        {4, 0.875, {{1, 1, 1, 1}, {1, 1, 1, 1}}},
    };
    for (const case_s& c : cases) {
        // A fresh object makes the window start at light 0 again for the next case; the world is
        // shared by all of them.
        lights = std::make_unique<location_omnilights_c>();
        load(c.lights, 1);
        lights->activate();
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            // Has to come after activate, which writes the colours itself, and before each update,
            // so that an earlier refresh is not counted again.
            mark_all();
            lights->update(c.frame);
            EXPECT_EQ(refreshed(), c.frames[f]) << c.lights << " lights, frame " << f;
            // The plain light is never refreshed after activation.
            EXPECT_EQ(lights->light(lights->count() - 1).light->colour, 0xDEADBEEFu);
        }
    }
    // No animated lights: nothing happens.
    lights = std::make_unique<location_omnilights_c>();
    load(0, 1);
    lights->activate();
    mark_all();
    lights->update(1.0);
    // With nothing to go round, the window end is still -1 after the update.
    EXPECT_EQ(lights->window_end(), -1);
    EXPECT_EQ(lights->light(0).light->colour, 0xDEADBEEFu);
}

}  // namespace
