// Frame kinds on a started render device (the null device, or OpenGL on
// llvmpipe): the console with "exec", a temporary data folder holding the
// scripts and a small texture, the mouse of the scripted feed, and the
// frames module.
#pragma once

#include "engine/qvt/frames/frame_kinds.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include "platform/image/png_reader.h"
#include "tests/support/golden_picture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

namespace frames_render_test {

// A 32-bit top-down TGA; texel (x, y) = colour(x, y) as 0xAARRGGBB.
template <class F>
std::vector<std::uint8_t> tga(std::uint16_t w, std::uint16_t h, F colour) {
    std::vector<std::uint8_t> v(18, 0);
    v[2] = 2;
    v[12] = static_cast<std::uint8_t>(w);
    v[13] = static_cast<std::uint8_t>(w >> 8);
    v[14] = static_cast<std::uint8_t>(h);
    v[15] = static_cast<std::uint8_t>(h >> 8);
    v[16] = 32;
    v[17] = 0x28;  // 8 alpha bits, top-down
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = colour(x, y);
            v.insert(v.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                               static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)});
        }
    return v;
}

// The back buffer of width x height pixels as 0x00RRGGBB, rows from the top.
inline std::vector<std::uint32_t> read_back_rgb(platform::IDirect3DSurface9* back, std::uint32_t width,
                                                std::uint32_t height) {
    const auto bytes = platform::d3d9null::read_back(back);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint32_t t;
        std::memcpy(&t, &bytes[i * 4], 4);
        out[i] = t & 0x00FFFFFFu;
    }
    return out;
}

// A picture read back (0x00RRGGBB rows) against its reference in
// fixtures/golden (each channel within 1), or, with ULM_UPDATE_GOLDEN=1,
// written as the new reference.
inline void expect_like_golden(const std::string& file_name, const std::vector<std::uint32_t>& seen,
                               std::uint32_t width, std::uint32_t height) {
    golden_picture::expect_like(std::string(ULM_FRAMES_FIXTURES) + "/golden/" + file_name, seen, width, height);
}

class FramesRenderTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        platform::InputFeed::instance().addMouse(u"Mouse", 5);
        ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        std::string pattern = testing::TempDir() + "frames_render_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        if (ModuleFrames_c::get()->IsInitialized()) ModuleFrames_c::get()->Shutdown();
        while (Frame_c* f = first_frame()) delete f;
        DrawReleaseBuffers();
        RenderTest::TearDown();
        if (files_) ModuleFile_c::Instance()->Shutdown();
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        std::filesystem::remove_all(root);
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(root + "/" + name, std::ios::binary) << text;
    }
    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream(root + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The folder registered, the device started (0 x 0: its mode table), the
    // frames module with it.
    void start_device(std::int32_t width, std::int32_t height) {
        FileSetDataRoot(root.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        files_ = true;
        ASSERT_TRUE(start(width, height, true));
        DrawCreateBuffers();
        ASSERT_TRUE(ModuleFrames_c::get()->Initialize());
    }
    static void pointer(int px, int py) {
        InputGetMouse()->SetPosition(static_cast<float>(px), static_cast<float>(py));
    }

    std::string root;
    bool files_ = false;
};

}  // namespace frames_render_test
