// Checking a material family's GLSL against its interface on llvmpipe: a
// fixture that links a family's programs as the device compiles them and
// with every interface name a uniform of its own, and reports which of the
// family's names the linked pair reads.
#pragma once

#include "engine/qvt/render/material_programs.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace fx_test {

namespace d3d9gl = platform::d3d9gl;
using ProgramNames = std::set<std::string>;

class FxProgramContractTest : public ::testing::Test {
protected:
    void SetUp() override { ULM_INSTALL_GL_OR_SKIP(); }
    void TearDown() override {
        if (platform::d3d9gl::Installed()) platform::d3d9gl::Uninstall();
    }
    // The names of the family's interface the linked pair reads, split by
    // stage; also links the pair as the device compiles it.
    static void Read(std::int32_t code, std::uint32_t vertexWord, std::uint32_t pixelWord, ProgramNames* vertex,
                     ProgramNames* pixel) {
        std::vector<std::string> uniforms;
        std::string log;
        ASSERT_TRUE(platform::d3d9gl::LinkProgramUniforms(
            MaterialProgramStandalone(MaterialProgramId(code, false), vertexWord, true),
            MaterialProgramStandalone(MaterialProgramId(code, true), pixelWord, true), &uniforms, &log))
            << code << " " << std::hex << vertexWord << "/" << pixelWord << "\n" << log;
        ASSERT_TRUE(platform::d3d9gl::LinkProgramUniforms(
            MaterialProgramStandalone(MaterialProgramId(code, false), vertexWord, false),
            MaterialProgramStandalone(MaterialProgramId(code, true), pixelWord, false), nullptr, &log))
            << code << " as drawn\n" << log;
        *vertex = Own(uniforms, code, false);
        *pixel = Own(uniforms, code, true);
    }
    // A pixel program's reads alone: linked with a vertex program that reads
    // no uniform and writes every output from the position.
    static ProgramNames PixelAlone(std::int32_t code, std::uint32_t pixelWord) {
        static const char* const kVaryingVs =
            "#version 330 core\nlayout(location = 0) in vec4 a_pos;\n"
            "out vec4 v_D0;\nout vec4 v_D1;\nout vec4 v_T[8];\nout float v_fog;\n"
            "void main() {\n  gl_Position = a_pos;\n  v_D0 = a_pos;\n  v_D1 = a_pos.yzwx;\n"
            "  for (int i = 0; i < 8; ++i) v_T[i] = a_pos * float(i + 1);\n  v_fog = a_pos.x;\n}\n";
        std::vector<std::string> uniforms;
        std::string log;
        EXPECT_TRUE(platform::d3d9gl::LinkProgramUniforms(kVaryingVs,
                                                MaterialProgramStandalone(MaterialProgramId(code, true), pixelWord, true),
                                                &uniforms, &log))
            << log;
        return Own(uniforms, code, true);
    }
    static ProgramNames Own(const std::vector<std::string>& all, std::int32_t code, bool pixel) {
        ProgramNames out;
        const MaterialProgramInterface_t* in = MaterialProgramInterfaceOf(MaterialProgramId(code, pixel));
        for (const std::string& n : all) {
            for (std::int32_t i = 0; in != nullptr && i < in->constantCount; ++i)
                if (n == in->constants[i].name) out.insert(n);
            for (std::int32_t i = 0; in != nullptr && i < in->samplerCount; ++i)
                if (n == in->samplers[i].name) out.insert(n);
        }
        return out;
    }
    static std::int32_t Register(std::int32_t code, bool pixel, const char* name) {
        const MaterialProgramInterface_t* in = MaterialProgramInterfaceOf(MaterialProgramId(code, pixel));
        for (std::int32_t i = 0; in != nullptr && i < in->constantCount; ++i)
            if (std::string(in->constants[i].name) == name) return in->constants[i].firstRegister;
        return -1;
    }
};

inline ProgramNames Plus(ProgramNames a, const ProgramNames& b) {
    a.insert(b.begin(), b.end());
    return a;
}

}  // namespace fx_test
