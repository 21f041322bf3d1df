// Shared by the camera tests: GLM conversions (GLM's column-major matrices
// have the memory layout of the row-vector matrices used here) and a fixture
// that leaves the camera module empty before and after each test.
#pragma once

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/kernel/data/config_module.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstring>

namespace camera_test {

inline D3DXMATRIX FromGlm(const glm::mat4& g) {
    D3DXMATRIX m;
    std::memcpy(m.f, glm::value_ptr(g), sizeof m.f);
    return m;
}

inline glm::mat4 ToGlm(const D3DXMATRIX& m) {
    glm::mat4 g;
    std::memcpy(glm::value_ptr(g), m.f, sizeof m.f);
    return g;
}

inline void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.f[i], b.f[i], tolerance) << "element " << i;
}

inline constexpr float kPi = 3.14159265358979323846f;

inline glm::vec3 V3(const Vec4_t& v) { return {v.x, v.y, v.z}; }

// The world matrix of a placed camera, from GLM.
inline glm::mat4 GlmView(glm::vec3 eye, glm::vec3 forward, glm::vec3 up) {
    return glm::lookAtLH(eye, eye + glm::normalize(forward), glm::normalize(up));
}

class CameraModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        CameraResetAll();
        CameraSetInputCamera(nullptr);
        savedAspect_ = g_r_aspect;
        savedFovAmp_ = g_r_fovamp;
        g_r_aspect = 4.0f / 3.0f;
        g_r_fovamp = 0.0f;
    }
    void TearDown() override {
        CameraResetAll();
        CameraSetInputCamera(nullptr);
        g_r_aspect = savedAspect_;
        g_r_fovamp = savedFovAmp_;
    }

    // A registered camera at `eye` looking along `forward`.
    static Camera_c* Add(const char* name, glm::vec3 eye = {0, 0, 0}, glm::vec3 forward = {0, 0, 1}) {
        auto* camera = new Camera_c(name);
        camera->SetPosition({eye.x, eye.y, eye.z, 1.0f}, 0.0);
        camera->SetDirection({forward.x, forward.y, forward.z, 1.0f}, 0.0);
        EXPECT_TRUE(CameraAdd(camera));
        return camera;
    }

private:
    float savedAspect_ = 0.0f;
    float savedFovAmp_ = 0.0f;
};

}  // namespace camera_test
