// The material layer's tests on the null Direct3D device: a started 640 x
// 480 device, the shader profile chosen by the test, and readers of what
// reached the device (render states, sampler states, the constant cache).
#pragma once

#include "engine/hw3d/shaders_manager.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <string>
#include <vector>

namespace fx_test {

inline std::int32_t& FxTestProfile() {
    static std::int32_t profile = 0;
    return profile;
}

class FxDeviceTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        FXSetCallRecording(true);
        ASSERT_TRUE(start(640, 480, true));
        RenderPort port = RenderGetPort();
        port.fxGetCurrentPass = [] { return FxTestProfile(); };
        RenderSetPort(port);
        FxTestProfile() = 0;
        FXResetGlobals();
        platform::d3d9null::call_log().clear();
    }
    void TearDown() override {
        for (RenderTextureObject_c* t : textures_) RenderReleaseObject(t);
        textures_.clear();
        FXResetGlobals();
        FXCallLog().clear();
        FXSetCallRecording(false);
        RenderTest::TearDown();
    }
    // A 4 x 4 texture (with or without alpha) this test releases.
    RenderTextureObject_c* Texture(bool withAlpha = false) {
        const std::vector<std::uint8_t> texels(4 * 4 * 4, 0x80);
        auto* t = new RenderTexture_c(4, 4, platform::D3DFMT_A8R8G8B8, 1, texels.data(), platform::D3DPOOL_MANAGED, 0);
        t->m_alpha = withAlpha ? 1 : 0;
        textures_.push_back(t);
        return t;
    }
    static std::uint32_t State(platform::D3DRENDERSTATETYPE state) {
        platform::DWORD v = 0;
        g_pD3DDevice->GetRenderState(state, &v);
        return v;
    }
    // The value of the last sampler-state call for the sampler and type that
    // reached the device; -1 when none did.
    static std::int64_t Sampler(std::uint32_t sampler, platform::D3DSAMPLERSTATETYPE type) {
        const std::string prefix =
            "SetSamplerState(" + std::to_string(sampler) + ", " + std::to_string(static_cast<unsigned>(type)) + ", ";
        std::int64_t value = -1;
        for (const std::string& line : platform::d3d9null::call_log())
            if (line.rfind(prefix, 0) == 0) value = std::stoll(line.substr(prefix.size()), nullptr, 16);
        return value;
    }
    static const float* VertexRegister(std::uint32_t r) {
        auto* cache = static_cast<hw3d2::ShadersManagerD3D9*>(hw3d2::ShadersManager::instance());
        return &cache->cached(hw3d2::ShadersManager::kVertexBlock, r).x;
    }
    static const float* PixelRegister(std::uint32_t r) {
        auto* cache = static_cast<hw3d2::ShadersManagerD3D9*>(hw3d2::ShadersManager::instance());
        return &cache->cached(hw3d2::ShadersManager::kPixelBlock, r).x;
    }
    static void Sentinel(std::uint32_t first, std::uint32_t count, bool pixel = false) {
        const float s[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
        for (std::uint32_t r = first; r < first + count; ++r)
            pixel ? RenderSetPixelShaderConstantF(r, s, 1) : RenderSetVertexShaderConstantF(r, s, 1);
    }
    // Lines of the device's call log that start with the prefix.
    static std::vector<std::string> Calls(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& line : platform::d3d9null::call_log())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

    std::vector<RenderTextureObject_c*> textures_;
};

// The same with the shader materials started (FXInit) and shut down after.
class FxStartedTest : public FxDeviceTest {
protected:
    void SetUp() override {
        FxDeviceTest::SetUp();
        FXInit();
    }
    void TearDown() override {
        FXShutdown();
        FxDeviceTest::TearDown();
    }
};

}  // namespace fx_test
