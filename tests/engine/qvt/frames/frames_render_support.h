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

#include <cstdint>
#include <filesystem>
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
