/*
 * Tests a location's light settings and the table of clip distances. A location_light_c reads the
 * global hours and speed from gametime.txt when it is constructed and its own record in load;
 * apply and set_time then hand the result to the engine's world time state, which the checks read
 * back. That state and the file provider are process-wide, so the fixture saves or clears them
 * around each test. The second fixture fills the global configuration with class blocks, loads a
 * clip_dist_table_c from it and checks hiding, fading and shadows by distance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/location/location_light.h"

namespace {

// Named files in memory for the library's file provider.
class light_test_files_c : public servlib::servfile_c {
public:
    // The handle given out by open is the address of a string inside files_. It stays valid as
    // long as the provider lives, since the map is not changed after construction; this is why
    // close has nothing to release.
    explicit light_test_files_c(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    void* open(const char* name) override {
        // An unknown name gives a null handle, which stands for an absent file.
        auto it = files_.find(name);
        return it == files_.end() ? nullptr : &it->second;
    }
    void close(void*) override {}
    std::uint32_t size(void* h) override { return static_cast<std::uint32_t>(static_cast<std::string*>(h)->size()); }
    const void* buffer(void* h) override { return static_cast<std::string*>(h)->data(); }

private:
    std::map<std::string, std::string> files_;
};

class LocationLight : public ::testing::Test {
protected:
    void SetUp() override {
        // DevirGetTimeState points at the live state, so a copy of the value is taken, not the
        // pointer.
        saved_world_ = *DevirGetTimeState();
        servlib::set_file_provider(nullptr);
    }
    void TearDown() override {
        servlib::set_file_provider(nullptr);
        DevirSetTimeState(&saved_world_, true);
        SceneResetLightParams();
    }
    // Makes gametime.txt the only file there is. Call it before constructing a location_light_c,
    // since the constructor does the reading. Each call replaces the provider of the one before.
    static void gametime(const std::string& text) {
        servlib::set_file_provider(
            std::make_unique<light_test_files_c>(std::map<std::string, std::string>{{"gametime.txt", text}}));
    }
    // A keyed "location_light" folder with the key counts an engine of ours writes.
    static std::unique_ptr<servlib::storage_folder_c> keyed_folder() {
        // The two counts have to be 4 and 5 for load to read the other keys at all;
        // OtherKeyCountsKeepTheDefaults shows what happens otherwise.
        auto folder = std::make_unique<servlib::storage_folder_c>("location_light");
        folder->add(new servlib::storage_int_c("DEVIR_LIGHT_MAX", 4));
        folder->add(new servlib::storage_int_c("DEVIR_FOG_KEYS", 5));
        return folder;
    }

    DevirTimeState_t saved_world_;
};

TEST_F(LocationLight, GametimeAbsentGivesTheDefaultHoursAndSpeed) {
    // SetUp removed the provider, so there is no gametime.txt, and the global hours and the
    // location's own start out equal.
    location_light_c light;
    const float expected[8] = {5.0f, 7.0f, 7.5f, 11.0f, 18.0f, 20.0f, 20.5f, 23.0f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(light.global_hours[i], expected[i]) << i;
        EXPECT_FLOAT_EQ(light.hours[i], expected[i]) << i;
    }
    EXPECT_FLOAT_EQ(light.global_time_speed, 0.02666f);
    EXPECT_TRUE(light.use_global_time);
    EXPECT_STREQ(light.name().c_str(), "default");
}

TEST_F(LocationLight, GametimeClockTimesAndSpeedAreClamped) {
    struct Case {
        const char* text;
        float hours;
        float speed;
    };
    // 25:70 lies past the end of the day and becomes 24, and a speed of 10 is cut to 3. A speed of
    // 0 is raised to 0.001, so the file cannot stop the clock. In "x:15" the unreadable hour
    // counts as 0 and 15 minutes give 0.25. In the last case the first fDAY_START wins: -3:-5
    // becomes 0 and the later 9 is ignored.
    const Case cases[] = {
        {"fDAY_START=25:70\r\nfTimeSpeed=10\r\n", 24.0f, 3.0f},
        {"fDAY_START=6\r\nfTimeSpeed=0\r\n", 6.0f, 0.001f},
        {"fDAY_START=7:30\r\nfTimeSpeed=0.5\r\n", 7.5f, 0.5f},
        {"fDAY_START=x:15\r\n", 0.25f, 0.02666f},
        {"fDAY_START=-3:-5\r\nfDAY_START=9\r\n", 0.0f, 0.02666f},
    };
    for (const Case& c : cases) {
        gametime(c.text);
        location_light_c light("zone");
        // fDAY_START is hour 3. Hour 0 is not in the file and keeps its default, and the
        // location's own hours are untouched, because the file sets the global ones only.
        EXPECT_FLOAT_EQ(light.global_hours[3], c.hours) << c.text;
        EXPECT_FLOAT_EQ(light.global_hours[0], 5.0f) << c.text;
        EXPECT_FLOAT_EQ(light.hours[3], 11.0f) << c.text;
        EXPECT_FLOAT_EQ(light.global_time_speed, c.speed) << c.text;
    }
}

TEST_F(LocationLight, StoredRecordIsCopiedWholeOnlyAtItsExactSize) {
    DevirTimeState_t stored;
    stored.fTime = 9.0f;
    stored.fTimeSpeed = 0.25f;
    stored.keys[2].fClouds = 0.75f;
    stored.bBloom = 1;
    struct Case {
        std::uint32_t size;
        bool whole;
    };
    // One byte less or more than 1536 is enough to reject the stored record. The copy below is
    // limited to the smaller of the two sizes, so the short buffer is not overrun and the long one
    // ends in a zero.
    for (const Case c : {Case{1536, true}, Case{1535, false}, Case{1537, false}}) {
        std::vector<unsigned char> bytes(c.size, 0);
        std::memcpy(bytes.data(), &stored, std::min<std::size_t>(c.size, sizeof(stored)));
        auto folder = keyed_folder();
        folder->add(new servlib::storage_file_c("light_info", bytes.data(), c.size));
        // The keyed items are present in all three cases, with values different from the stored
        // record, so the results tell which of the two forms was read.
        folder->add(new servlib::storage_float_c("fTime", 4.0f));
        folder->add(new servlib::storage_float_c("fDAY_START", 12.0f));
        folder->add(new servlib::storage_int_c("bUseDefs", 1));

        location_light_c light;
        // Set to values other than the defaults beforehand, to show what load resets and what it
        // leaves alone.
        light.use_global_time = false;
        light.hours[0] = 1.0f;
        light.load(*folder);
        if (c.whole) {
            EXPECT_EQ(std::memcmp(&light.record, &stored, sizeof(stored)), 0);
            EXPECT_FLOAT_EQ(light.hours[0], 5.0f);  // own hours reset
            // 11 is the default and not the 12 of the fDAY_START item, so the keyed items are
            // ignored once the record is taken whole.
            EXPECT_FLOAT_EQ(light.hours[3], 11.0f);
            EXPECT_FALSE(light.use_global_time);  // kept as it was
        } else {
            EXPECT_FLOAT_EQ(light.record.fTime, 4.0f) << c.size;
            EXPECT_FLOAT_EQ(light.hours[3], 12.0f) << c.size;
            EXPECT_FALSE(light.use_global_time) << c.size;  // from bUseDefs
            EXPECT_FLOAT_EQ(light.record.keys[2].fClouds, 0.2f) << c.size;  // missing key: defaults
        }
    }
}

TEST_F(LocationLight, KeyedFormReadsKeysFogsAndAbsentItemsAsZero) {
    auto folder = keyed_folder();
    folder->add(new servlib::storage_float_c("fMinPitch", 0.7f));
    auto* key = new servlib::storage_folder_c("DevirLightingKey1");
    const float ambient[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    key->add_binary16("cAmbient", ambient);
    // A colour needs 16 bytes. With 12 the whole colour reads as zero, not just the missing fourth
    // part.
    key->add(new servlib::storage_file_c("cDiffuse", ambient, 12));  // wrong size: zero
    key->add(new servlib::storage_float_c("fClouds", 0.6f));
    auto* fog0 = new servlib::storage_folder_c("RenderFogInfo0");
    // The colour comes packed as alpha, red, green, blue: 0x80 is 128/255, about 0.502, for alpha,
    // and 0xFF is 1 for red. RenderFogInfo3 below gives its colour as four floats, red first, and
    // both forms must be accepted.
    fog0->add(new servlib::storage_uint_c("cColor", 0x80FF0000u));
    fog0->add(new servlib::storage_float_c("fFar", 300.0f));
    fog0->add(new servlib::storage_int_c("eType", 4));
    key->add(fog0);
    auto* fog3 = new servlib::storage_folder_c("RenderFogInfo3");
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    fog3->add_binary16("cColor", colour);
    key->add(fog3);
    folder->add(key);
    folder->add(new servlib::storage_int_c("DevirLightingKey2", 7));  // not a folder: defaults

    location_light_c light;
    light.load(*folder);
    const DevirTimeState_t& r = light.record;
    // There is no bUseDefs item, so it reads as 0, and that means the global time is used.
    EXPECT_TRUE(light.use_global_time);
    EXPECT_FLOAT_EQ(r.fMinPitch, 0.7f);
    // Inside a folder that exists, a missing number becomes 0 and not the default. The checks at
    // the end show the other rule: a key or fog folder that is missing altogether keeps its
    // defaults.
    EXPECT_FLOAT_EQ(r.fMaxPitch, 0.0f);
    EXPECT_FLOAT_EQ(r.fTimeSpeed, 0.0f);
    EXPECT_FLOAT_EQ(r.fSunDirScale, 0.0f);
    EXPECT_FLOAT_EQ(r.keys[1].cAmbient[2], 0.3f);
    EXPECT_FLOAT_EQ(r.keys[1].cDiffuse[0], 0.0f);
    EXPECT_FLOAT_EQ(r.keys[1].cSpecular[3], 0.0f);
    EXPECT_FLOAT_EQ(r.keys[1].fSpecularPower, 0.0f);
    EXPECT_FLOAT_EQ(r.keys[1].fClouds, 0.6f);
    const FogParams_t& f0 = r.keys[1].fogKeys[0];
    EXPECT_EQ(f0.mode, 4u);
    EXPECT_FLOAT_EQ(f0.red, 1.0f);
    EXPECT_FLOAT_EQ(f0.green, 0.0f);
    EXPECT_FLOAT_EQ(f0.blue, 0.0f);
    EXPECT_NEAR(f0.alpha, 0.502f, 0.0005f);
    EXPECT_FLOAT_EQ(f0.farDistance, 300.0f);
    // Fog 0 has a folder without a near distance, hence 0, while fog 1 has no folder and shows 999
    // further down.
    EXPECT_FLOAT_EQ(f0.nearDistance, 0.0f);
    EXPECT_FLOAT_EQ(f0.extra, 0.0f);
    EXPECT_FLOAT_EQ(r.keys[1].fogKeys[3].green, 0.5f);
    EXPECT_FLOAT_EQ(r.keys[1].fogKeys[1].nearDistance, 999.0f);  // absent fog: key default
    EXPECT_FLOAT_EQ(r.keys[0].fClouds, 0.2f);
    EXPECT_FLOAT_EQ(r.keys[2].cAmbient[0], 0.5f);
}

TEST_F(LocationLight, OtherKeyCountsKeepTheDefaults) {
    // One wrong count is enough, as the first two pairs show; the third has both wrong.
    for (const auto& counts : {std::pair{3, 5}, std::pair{4, 4}, std::pair{0, 0}}) {
        servlib::storage_folder_c folder("location_light");
        folder.add(new servlib::storage_int_c("DEVIR_LIGHT_MAX", counts.first));
        folder.add(new servlib::storage_int_c("DEVIR_FOG_KEYS", counts.second));
        folder.add(new servlib::storage_float_c("fTime", 4.0f));
        folder.add(new servlib::storage_int_c("bUseDefs", 1));
        location_light_c light;
        // Neither this 17 nor the folder's 4 may survive: load puts the defaults back before it
        // gives up on the keys. In the same way use_global_time ends up true despite bUseDefs=1.
        light.record.fTime = 17.0f;
        light.use_global_time = false;
        light.load(folder);
        const DevirTimeState_t defaults;
        EXPECT_EQ(std::memcmp(&light.record, &defaults, sizeof(defaults)), 0) << counts.first;
        EXPECT_TRUE(light.use_global_time) << counts.first;
    }
}

TEST_F(LocationLight, ApplyHandsTheChosenSpeedAndHours) {
    // The file must be in place before the light is constructed. It gives speed 0.2 and first hour
    // 4, the folder below gives 0.05 and 3, so each result shows its source.
    gametime("fTimeSpeed=0.2\r\nfNIGHT_END=4\r\n");
    location_light_c light;
    auto folder = keyed_folder();
    folder->add(new servlib::storage_float_c("fTime", 6.0f));
    folder->add(new servlib::storage_float_c("fTimeSpeed", 0.05f));
    folder->add(new servlib::storage_float_c("fNIGHT_END", 3.0f));
    struct Case {
        bool use_defs;
        bool frozen;
        float speed;
        float first_hour;
    };
    // use_defs picks the folder's own values, otherwise the global ones apply. A frozen clock gets
    // speed 0, but the choice of hours stays the same.
    for (const Case c : {Case{false, false, 0.2f, 4.0f}, Case{true, false, 0.05f, 3.0f}, Case{true, true, 0.0f, 3.0f},
                         Case{false, true, 0.0f, 4.0f}}) {
        // The folder is reused for all cases, so the old item has to go first, or two of the same
        // name would stand in it.
        folder->remove_all("bUseDefs");
        folder->add(new servlib::storage_int_c("bUseDefs", c.use_defs ? 1 : 0));
        light.load(*folder);
        DevirGetTimeState()->fTime = 20.0f;
        const float* hours = light.apply(false, c.frozen);
        EXPECT_FLOAT_EQ(DevirGetTimeState()->fTimeSpeed, c.speed) << c.use_defs << c.frozen;
        EXPECT_FLOAT_EQ(DevirGetTimeState()->fTime, 20.0f);  // running time kept
        // The chosen speed goes to the world only; after the call the record must hold its own
        // 0.05 again, or the next apply would start from a changed value.
        EXPECT_FLOAT_EQ(light.record.fTimeSpeed, 0.05f);      // own speed restored
        EXPECT_FLOAT_EQ(hours[0], c.first_hour);
        EXPECT_FLOAT_EQ(SceneGetLightParamHour(0), c.first_hour);
        // With true as the first argument the world takes the record's time of 6, where the call
        // above kept the running 20.
        light.apply(true, c.frozen);
        EXPECT_FLOAT_EQ(DevirGetTimeState()->fTime, 6.0f);
    }
}

TEST_F(LocationLight, SetTimeMovesTheWorldSunAndLeavesTheRecord) {
    struct Case {
        float scale;
        float sun;
    };
    // The sun moves by the time shift multiplied by the scale. From 20 to 10 is a shift of -10:
    // scale 1 gives 10, scale 0.5 gives 20 - 5 = 15, and scale 3 gives 20 - 30 = -10, which wraps
    // round the day to 14.
    for (const Case c : {Case{1.0f, 10.0f}, Case{0.5f, 15.0f}, Case{3.0f, 14.0f}}) {
        location_light_c light;
        light.record.fTime = 20.0f;
        light.record.fSunTime = 20.0f;
        light.record.fSunDirScale = c.scale;
        const DevirTimeState_t before = light.record;
        light.set_time(10.0f, false);
        EXPECT_FLOAT_EQ(DevirGetTimeState()->fTime, 10.0f);
        EXPECT_FLOAT_EQ(DevirGetTimeState()->fSunTime, c.sun) << c.scale;
        // use_global_time is true in a new light, so the global speed is the one that applies.
        EXPECT_FLOAT_EQ(DevirGetTimeState()->fTimeSpeed, light.global_time_speed);
        EXPECT_EQ(std::memcmp(&light.record, &before, sizeof(before)), 0);
        light.set_time(10.0f, true);  // an arena's clock stands
        EXPECT_FLOAT_EQ(DevirGetTimeState()->fTimeSpeed, 0.0f);
    }
}

TEST_F(LocationLight, ScaleTimeSpeedClampsAndPauseKeepsRunningTimes) {
    location_light_c light;
    struct Case {
        float speed;
        float factor;
        float expected;
    };
    // 2 times 2 is 4 and is cut to 3, 0.001 times 0.5 is held at 0.001, and 0.1 times 2 passes
    // unchanged as 0.2.
    for (const Case c : {Case{2.0f, 2.0f, 3.0f}, Case{0.001f, 0.5f, 0.001f}, Case{0.1f, 2.0f, 0.2f}}) {
        DevirGetTimeState()->fTimeSpeed = c.speed;
        DevirGetTimeState()->fTime = 8.0f;
        EXPECT_FLOAT_EQ(light.scale_time_speed(c.factor), c.expected);
        EXPECT_FLOAT_EQ(DevirGetTimeState()->fTimeSpeed, c.expected);
        EXPECT_FLOAT_EQ(DevirGetTimeState()->fTime, 8.0f);
        EXPECT_FLOAT_EQ(light.record.fTimeSpeed, 0.02666f);
    }

    DevirGetTimeState()->fTimeSpeed = 0.4f;
    DevirGetTimeState()->fTime = 11.0f;
    DevirGetTimeState()->fSunTime = 12.0f;
    light.resume_time();  // not paused: nothing
    EXPECT_FLOAT_EQ(DevirGetTimeState()->fTimeSpeed, 0.4f);
    light.pause_time();
    // If this call saved the speed again it would save 0, and resuming would leave the clock
    // standing.
    light.pause_time();  // a second pause keeps the first saved speed
    EXPECT_TRUE(light.time_paused);
    EXPECT_FLOAT_EQ(DevirGetTimeState()->fTimeSpeed, 0.0f);
    EXPECT_FLOAT_EQ(DevirGetTimeState()->fTime, 11.0f);
    light.resume_time();
    EXPECT_FALSE(light.time_paused);
    EXPECT_FLOAT_EQ(DevirGetTimeState()->fTimeSpeed, 0.4f);
    EXPECT_FLOAT_EQ(DevirGetTimeState()->fSunTime, 12.0f);
}

// ---- clip distances ----------------------------------------------------------------

class ClipDistances : public ::testing::Test {
protected:
    void SetUp() override { game_config().config_table().clear(); }
    // The table and r_clip_distance are global, so blocks or a setting left behind would change
    // the entries the next test loads or looks up.
    void TearDown() override {
        game_config().config_table().clear();
        game_config().r_clip_distance = 0;
    }
    // Creates the block whose child blocks are the clip classes. The pointer leads into the global
    // table and is no longer valid once the table is cleared.
    static servlib::block_par_c* clip_block() {
        return game_config().config_table().add_block(u"gamecamera")->add_block(u"ClipDist");
    }
    // A box of size 0 at distance d from the origin along x.
    static BoundingBox_t at(float d) {
        BoundingBox_t b{};
        b.min.x = b.max.x = d;
        return b;
    }
    static constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
};

TEST_F(ClipDistances, NoConfigurationKeepsTwelveDefaultEntries) {
    clip_dist_table_c table;
    table.load();
    ASSERT_EQ(table.count(), 12);
    EXPECT_FALSE(table.entry(5).enabled);
    EXPECT_FLOAT_EQ(table.entry(5).inv_range, 1.0f / 15.0f);
    // Both outputs start with the opposite of the expected result, so a call that does not write
    // them fails the checks.
    float alpha = -1.0f;
    bool no_shadow = true;
    EXPECT_FALSE(table.test_at(at(100.0f), 4, kOrigin, 0, alpha, no_shadow));
    EXPECT_FLOAT_EQ(alpha, 1.0f);
    EXPECT_FALSE(no_shadow);
}

TEST_F(ClipDistances, ModelAndBlendDeltaFadeTwoLevels) {
    servlib::block_par_c* clip = clip_block();
    servlib::block_par_c* trees = clip->add_block(u"trees");
    // The numbers are the hiding distances of levels 0 and 1, and the blanks around them are
    // allowed. With a BlendDelta of 5, level 0 fades from 25 to 30, so at 27.5 alpha is (30 -
    // 27.5) / 5 = 0.5. The third level has no value and stays disabled.
    trees->add_par(u"Model", u" 30 , 40 ");
    trees->add_par(u"BlendDelta", u"5");
    servlib::block_par_c* shadowless = clip->add_block(u"other");
    shadowless->add_par(u"Shadow", u"10,10,10");
    shadowless->add_par(u"BlendDelta", u"5");
    servlib::block_par_c* cut = clip->add_block(u"cut");
    // A class has three levels, so the fourth number is left over and ignored. The negative
    // distance is read as 0, which hides level 1 even at distance 0.
    cut->add_par(u"Model", u"20,-4,8,99");
    cut->add_par(u"Shadow", u"15");
    clip_dist_table_c table;
    table.load();
    // Three entries for the copy of the first class plus three for each of the three blocks.
    ASSERT_EQ(table.count(), 12);

    struct Case {
        std::int32_t slot;
        std::int32_t setting;
        float distance;
        bool hidden;
        float alpha;
        bool no_shadow;
    };
    // The entry looked up is slot plus setting: {1, 0} reaches entry 1, the copy of entry 4. An
    // entry outside the table, such as 11 + 1 = 12 or 1 - 2 = -1, leaves the object visible with
    // full alpha and its shadow.
    const Case cases[] = {
        // "trees": slots 3, 4, 5 and the copy in 0, 1, 2.
        {3, 0, 20.0f, false, 1.0f, false},
        {3, 0, 27.5f, false, 0.5f, false},
        {3, 0, 30.0f, true, 0.0f, false},  // at fade_end: hidden
        {3, 1, 37.5f, false, 0.5f, false},
        {1, 0, 37.5f, false, 0.5f, false},
        {3, 2, 500.0f, false, 1.0f, false},  // level 2 disabled
        {4, 0, 30.0f, false, 1.0f, false},
        // No "Model": never hidden, keeps the shadow.
        {6, 0, 500.0f, false, 1.0f, false},
        // "cut": no blend; the shadow at its own distance or fade_end.
        {9, 0, 15.0f, false, 1.0f, false},  // exactly shadow_dist keeps it
        {9, 0, 16.0f, false, 1.0f, true},
        {9, 0, 20.0f, true, 0.0f, true},
        {9, 1, 0.0f, true, 0.0f, false},  // negative model read as 0
        {9, 2, 7.9f, false, 1.0f, false},
        {9, 2, 8.1f, true, 0.0f, true},
        // Slots outside the table.
        {11, 1, 1000.0f, false, 1.0f, false},
        {1, -2, 1000.0f, false, 1.0f, false},
    };
    for (const Case& c : cases) {
        float alpha = -1.0f;
        bool no_shadow = !c.no_shadow;
        EXPECT_EQ(table.test_at(at(c.distance), c.slot, kOrigin, c.setting, alpha, no_shadow), c.hidden)
            << c.slot << "+" << c.setting << " at " << c.distance;
        EXPECT_FLOAT_EQ(alpha, c.alpha) << c.slot << "+" << c.setting << " at " << c.distance;
        EXPECT_EQ(no_shadow, c.no_shadow) << c.slot << "+" << c.setting << " at " << c.distance;
    }
    EXPECT_FLOAT_EQ(table.entry(3).fade_start, 25.0f);
    // "Shadow" has one number, so only level 0 gets a distance of its own. The other two levels
    // fall back to their hiding distances, 0 and 8.
    EXPECT_FLOAT_EQ(table.entry(9).shadow_dist, 15.0f);
    EXPECT_FLOAT_EQ(table.entry(10).shadow_dist, 0.0f);  // no second value: its fade_end, 0
    EXPECT_FLOAT_EQ(table.entry(11).shadow_dist, 8.0f);
}

TEST_F(ClipDistances, SlotZeroWritesNothingAndTestReadsCameraAndSetting) {
    servlib::block_par_c* clip = clip_block();
    for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"}) clip->add_block(name)->add_par(u"Model", u"10,20,30");
    clip_dist_table_c table;
    table.load();
    // Three copied entries plus five classes of three; entry 17 is the last level of "e".
    ASSERT_EQ(table.count(), 18);  // the fifth class appended
    EXPECT_TRUE(table.entry(17).enabled);

    float alpha = -7.0f;
    bool no_shadow = true;
    EXPECT_FALSE(table.test_at(at(1000.0f), 0, kOrigin, 0, alpha, no_shadow));
    EXPECT_FLOAT_EQ(alpha, -7.0f);
    EXPECT_TRUE(no_shadow);

    // test() measures from the frame's camera and adds r_clip_distance.
    ModuleCore_c* core = ModuleCore_c::Instance();
    // Elements 12 to 14 of the camera matrix are its position, here (100, 3, 4).
    core->camera.world[12] = 100.0f;
    core->camera.world[13] = 3.0f;
    core->camera.world[14] = 4.0f;
    BoundingBox_t box{};
    box.min = {100.0f, 0.0f, 0.0f, 1.0f};
    box.max = {100.0f, 6.0f, 8.0f, 1.0f};  // centre (100, 3, 4): distance 0
    game_config().r_clip_distance = 0;
    EXPECT_FALSE(table.test(box, 3, alpha, no_shadow));
    // The centre moves to x = 115, so the box is 15 away. Setting 0 hides it from 10 on, while
    // setting 1 moves slot 3 to the next level, which hides only from 20 on.
    box.max.x = 130.0f;  // centre 15 away
    EXPECT_TRUE(table.test(box, 3, alpha, no_shadow));
    game_config().r_clip_distance = 1;
    EXPECT_FALSE(table.test(box, 3, alpha, no_shadow));
    // Removes the instance with its moved camera, so that a later test does not measure from it.
    ModuleCore_c::Destroy();
}

}  // namespace
