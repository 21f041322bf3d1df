/*
 * Checks the default values and byte layout of a time record, then how a record is copied into the
 * world's own one. A DevirTimeState_t holds lighting keys, and each key holds fog records, so the
 * defaults are checked level by level. The second test writes to the shared record behind
 * DevirGetTimeState, and therefore saves it first and puts it back last.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/qvt/world/devir_light.h"

namespace {

TEST(DevirLight, DefaultsAreTheEngineDefaults) {
    const DevirTimeState_t record;
    EXPECT_FLOAT_EQ(record.weight, 1.0f);
    EXPECT_FLOAT_EQ(record.fTimeSpeed, 0.02666f);
    EXPECT_FLOAT_EQ(record.fSunDirScale, 1.0f);
    EXPECT_FLOAT_EQ(record.fMinPitch, 0.5f);
    EXPECT_FLOAT_EQ(record.fMaxPitch, 1.3f);
    EXPECT_EQ(record.bBloom, 0);
    for (const DevirLightingKey_t& key : record.keys) {
        EXPECT_FLOAT_EQ(key.cAmbient[0], 0.5f);
        EXPECT_FLOAT_EQ(key.cSpecular[3], 0.3f);
        EXPECT_FLOAT_EQ(key.cWaterDeep[1], 0.403f);
        EXPECT_FLOAT_EQ(key.fBloomIndoorFactor, 0.05f);
        EXPECT_FLOAT_EQ(key.fClouds, 0.2f);
        for (const FogParams_t& fog : key.fogKeys) {
            EXPECT_FLOAT_EQ(fog.nearDistance, 999.0f);
            EXPECT_FLOAT_EQ(fog.farDistance, 1000.0f);
            EXPECT_FLOAT_EQ(fog.extra, 50.0f);
            EXPECT_FLOAT_EQ(fog.alpha, 0.0f);
        }
    }
    // The stored form is little-endian at fixed offsets.
    DevirTimeState_t changed = record;
    changed.fTime = 1.0f;
    changed.bBloom = 1;
    changed.keys[3].fClouds = -2.0f;
    unsigned char bytes[sizeof(DevirTimeState_t)];
    std::memcpy(bytes, &changed, sizeof(bytes));
    const unsigned char one[4] = {0x00, 0x00, 0x80, 0x3F};
    const unsigned char minus_two[4] = {0x00, 0x00, 0x00, 0xC0};
    EXPECT_EQ(std::memcmp(bytes + 4, one, 4), 0);
    // Key 3 starts at 48 + 3 * 368 = 1152 and fClouds lies 312 bytes into it, at 1464.
    EXPECT_EQ(std::memcmp(bytes + 48 + 3 * 368 + 312, minus_two, 4), 0);
    // The four keys end at 48 + 4 * 368 = 1520, where bBloom begins; its low byte comes first.
    EXPECT_EQ(bytes[1520], 1);
}

TEST(DevirLight, SetTimeStateKeepsOrTakesTheRunningClock) {
    DevirTimeState_t* world = DevirGetTimeState();
    const DevirTimeState_t saved = *world;
    world->fTime = 13.0f;
    world->fSunTime = 14.0f;

    DevirTimeState_t record;
    record.fTime = 3.0f;
    record.fSunTime = 4.0f;
    record.fTimeSpeed = 0.5f;
    record.eFog = 2;
    // With false the settings are taken over but both clocks stay at 13 and 14.
    DevirSetTimeState(&record, false);
    EXPECT_FLOAT_EQ(world->fTime, 13.0f);
    EXPECT_FLOAT_EQ(world->fSunTime, 14.0f);
    EXPECT_FLOAT_EQ(world->fTimeSpeed, 0.5f);
    EXPECT_EQ(world->eFog, 2);
    EXPECT_FLOAT_EQ(DevirGetHour(), 13.0f);

    DevirSetTimeState(&record, true);
    EXPECT_FLOAT_EQ(world->fTime, 3.0f);
    EXPECT_FLOAT_EQ(world->fSunTime, 4.0f);
    EXPECT_EQ(DevirGetTimeState(), world);
    // Passing true restores the clocks too; false would leave them at 3 and 4.
    DevirSetTimeState(&saved, true);
}

}  // namespace
