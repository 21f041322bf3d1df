// A null device with the tile geometry's shared buffers, the land object
// class and a current engine world of a chosen size, for the water's
// heights, shore waves and draw pass.
#pragma once

#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/tile_geometry.h"
#include "engine/qvt/world/water.h"
#include "engine/qvt/world/water_heights.h"
#include "engine/qvt/world/water_shore.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/platform/d3d9/dds_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace water_fixture {

// A 2 x 2 DDS texture written into the data folder and added to the files.
inline void AddTexture(const std::string& root, const std::string& name) {
    dds_fixture::DdsSpec s = dds_fixture::rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    s.width = s.height = 2;
    const std::vector<std::uint8_t> bytes = dds_fixture::ddsFile(s, 16);
    const std::string path = root + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(FileAddOneFile(path.c_str()));
}

class WaterWorldTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_TRUE(start(0, 0, true));
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        CustomIBArray_Init();
        WaterSetParams(&params, true, true);
    }
    void TearDown() override {
        WaterReleaseHeights();
        WaterReleaseShoreWaves();
        WaterReleaseSkirtBuffers();
        CustomIBArray_Shutdown();
        DevirWorld_c::SetCurrent(nullptr);
        SceneClassRegistry().DeleteAll();
        WaterParams_t defaults;
        WaterSetParams(&defaults, false, true);
        RenderTest::TearDown();
    }
    static DevirWorld_c* UseWorld(std::int32_t x, std::int32_t z) {
        auto* world = new DevirWorld_c(x, z);
        DevirWorld_c::SetCurrent(world);
        world->ReleaseRef();  // the current world's reference holds it
        return world;
    }
    // Every sample of the current world from f(global x, global z), in
    // world units.
    template <typename F>
    static void SetHeights(F f) {
        DevirWorld_c* world = DevirWorld_c::Current();
        std::int16_t* h = world->Heights();
        for (std::int32_t z = 0; z < world->HeightsDepth(); ++z)
            for (std::int32_t x = 0; x < world->HeightsWidth(); ++x)
                h[z * world->HeightsWidth() + x] = static_cast<std::int16_t>(f(x, z) * 16.0f);
    }
    // The bytes of a buffer, read through a read-only lock.
    template <typename T>
    static std::vector<T> Read(RenderVertexBuffer_c* buffer, std::int32_t first, std::int32_t count) {
        std::vector<T> out(static_cast<std::size_t>(count));
        if (buffer == nullptr || count == 0) return out;
        if (const void* data = buffer->Lock(first, count, platform::D3DLOCK_READONLY)) {
            std::memcpy(out.data(), data, out.size() * sizeof(T));
            buffer->Unlock();
        }
        return out;
    }

    WaterParams_t params;
};

}  // namespace water_fixture
