// The field's lighting zones: their record folders and the blend of the
// zones under the view disc into the world's light.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/qvt/world/devir_light.h"
#include "engine/servlib/storage/storage.h"
#include "game/location/location_light.h"
#include "game/location/passfield.h"
#include "tests/game/location/world_fixture.h"

namespace {

class PassfieldLightTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        DevirClearTimeStateMix();
        DevirGetTimeState()->weight = kUntouched;
    }
    void TearDown() override {
        DevirClearTimeStateMix();
        DevirGetTimeState()->weight = 1.0f;
        WorldTest::TearDown();
    }
    static constexpr float kUntouched = 0.37f;
};

// A 16 x 16 field: zone "north" (slot 0) on rows 0..7, zone "south" (slot 2)
// on rows 8..15 of columns 0..7, slot 1 (no zone) on the rest.
std::unique_ptr<servlib::storage_folder_c> light_record() {
    auto folder = std::make_unique<servlib::storage_folder_c>("passfield_c");
    folder->add(new servlib::storage_uint_c("pass_szx", 16));
    folder->add(new servlib::storage_uint_c("pass_szy", 16));
    auto* zones = new servlib::storage_folder_c("pass_lighting_zones");
    zones->add(new servlib::storage_folder_c("0#north"));
    zones->add(new servlib::storage_int_c("3#not a folder", 1));
    zones->add(new servlib::storage_folder_c("2#south"));
    zones->add(new servlib::storage_folder_c("300#unreachable"));
    folder->add(zones);
    std::vector<std::uint8_t> data(16 * 16 * 8, 0);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            std::uint8_t* cell = &data[static_cast<std::size_t>(j * 16 + i) * 8];
            cell[4] = cell[5] = cell[6] = 255;
            cell[7] = j < 8 ? 0 : (i < 8 ? 2 : 1);
        }
    auto* holder = new servlib::storage_folder_c("passfield_field_c");
    holder->add(new servlib::storage_file_c("passfield_field_data", data.data(), static_cast<std::uint32_t>(data.size())));
    folder->add(holder);
    return folder;
}

TEST_F(PassfieldLightTest, ZoneFoldersMakeNamedLights) {
    passfield_c field(nullptr, 1, 1);
    field.load(*light_record());
    ASSERT_NE(field.lighting_zone(0), nullptr);
    EXPECT_STREQ(field.lighting_zone(0)->name().c_str(), "north");
    EXPECT_EQ(field.lighting_zone(1), nullptr);
    ASSERT_NE(field.lighting_zone(2), nullptr);
    EXPECT_STREQ(field.lighting_zone(2)->name().c_str(), "south");
    EXPECT_EQ(field.lighting_zone(3), nullptr);  // not a folder
    EXPECT_TRUE(warned_with("\"pass_lighting_zones\" entry \"300#unreachable\": index 300"));
}

TEST_F(PassfieldLightTest, ViewDiscMixesZonesByArea) {
    passfield_c field(nullptr, 1, 1);
    field.load(*light_record());
    location_light_c* north = field.lighting_zone(0);
    location_light_c* south = field.lighting_zone(2);

    // Within one zone, far from the others: base 0, that zone at 1. Twice
    // in a row gives the same (no weight carried over).
    for (int pass = 0; pass < 2; ++pass) {
        field.update_view(2.0f, {4.0f, 3.0f});
        EXPECT_FLOAT_EQ(DevirGetTimeState()->weight, 0.0f) << pass;
        ASSERT_EQ(DevirGetTimeStateMix().size(), 1u) << pass;
        EXPECT_EQ(DevirGetTimeStateMix()[0], &north->record) << pass;
        EXPECT_NEAR(north->record.weight, 1.0f, 1e-5) << pass;
    }
    EXPECT_EQ(field.explored_at(4, 3), 0u);  // the view also explores

    // Over cells whose slot holds no zone only: all base, nothing changes.
    DevirGetTimeState()->weight = kUntouched;
    field.update_view(2.0f, {12.0f, 12.0f});
    EXPECT_FLOAT_EQ(DevirGetTimeState()->weight, kUntouched);
    EXPECT_TRUE(DevirGetTimeStateMix().empty());

    // Across the three: the shares add up to 1, each zone listed once.
    field.update_view(3.0f, {7.5f, 7.5f});
    ASSERT_EQ(DevirGetTimeStateMix().size(), 2u);
    const float base = DevirGetTimeState()->weight;
    EXPECT_GT(base, 0.0f);
    EXPECT_GT(north->record.weight, 0.0f);
    EXPECT_GT(south->record.weight, 0.0f);
    EXPECT_NEAR(base + north->record.weight + south->record.weight, 1.0f, 1e-5);
    // The disc is centred on the corner of the three areas (cell edges at
    // 7.5): half north, a
    // quarter each south and base.
    EXPECT_NEAR(north->record.weight, 0.5f, 1e-4);
    EXPECT_NEAR(south->record.weight, 0.25f, 1e-4);
    EXPECT_NEAR(base, 0.25f, 1e-4);

    // A disc of less than one cell of area: base weight kept, empty mix.
    DevirGetTimeState()->weight = kUntouched;
    field.update_view(0.4f, {4.0f, 3.0f});
    EXPECT_FLOAT_EQ(DevirGetTimeState()->weight, kUntouched);
    EXPECT_TRUE(DevirGetTimeStateMix().empty());
}

TEST_F(PassfieldLightTest, MixIsEmptiedBeforeZonesGo) {
    {
        passfield_c field(nullptr, 1, 1);
        field.load(*light_record());
        field.update_view(2.0f, {4.0f, 3.0f});
        ASSERT_FALSE(DevirGetTimeStateMix().empty());
        field.load(*light_record());  // the old zones go: the mix first
        EXPECT_TRUE(DevirGetTimeStateMix().empty());
        field.update_view(2.0f, {4.0f, 3.0f});
        ASSERT_FALSE(DevirGetTimeStateMix().empty());
    }
    EXPECT_TRUE(DevirGetTimeStateMix().empty());  // and when the field goes
}

TEST_F(PassfieldLightTest, WorldClampsTheBaseWeight) {
    const float cases[][2] = {{-0.5f, 0.0f}, {0.25f, 0.25f}, {1.5f, 1.0f}, {NAN, 0.0f}};
    for (const auto& c : cases) {
        DevirSetTimeStateWeight(c[0]);
        EXPECT_FLOAT_EQ(DevirGetTimeState()->weight, c[1]) << c[0];
    }
}

}  // namespace
