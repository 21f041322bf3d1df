// A started null device with a data folder made by the test, the render
// module's clock set by hand, FatalError unwinding as an exception and the
// warnings collected.
#pragma once

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/render/video_texture.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace video_test {

// Carries the text FatalError passes out to fatalOf; runtime_error keeps its own copy of it.
struct FatalText : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Installed as the unwind hook: it leaves by throwing, so a test can go on after a fatal error.
[[noreturn]] inline void videoThrow(const char* text) { throw FatalText(text); }

// Shared by every test in the process, so SetUp empties it before adding the callback.
inline std::vector<std::string>& warnings() {
    static std::vector<std::string> w;
    return w;
}
inline void keepWarning(const char* text) { warnings().push_back(text); }

class VideoTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        std::string pattern = testing::TempDir() + "video_texture_XXXXXX";
        // mkdtemp overwrites the six X's in place, so `pattern` holds the real folder name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        FatalErrorHooks hooks;
        hooks.unwind = &videoThrow;
        SetFatalErrorHooks(hooks);
        warnings().clear();
        WarningCallbacks().Add(&keepWarning);
        setTime(0.0);
    }
    // Undoes SetUp and Start: the device goes before the file module, the hook stays until both
    // are down, and the folder is deleted last.
    void TearDown() override {
        WarningCallbacks().Remove(&keepWarning);
        RenderTest::TearDown();
        if (files_) ModuleFile_c::Instance()->Shutdown();
        SetFatalErrorHooks(FatalErrorHooks{});
        setTime(0.0);
        std::filesystem::remove_all(root_);
    }
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::filesystem::path path = std::filesystem::path(root_) / name;
        // The stream is a temporary, so the file is flushed and closed before Write returns.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    void WriteText(const std::string& name, const std::string& text) {
        Write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // Registers the folder and starts a 640 x 480 windowed device.
    void Start() {
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        // Set before the device starts, so TearDown shuts the file module down even if start()
        // fails.
        files_ = true;
        ASSERT_TRUE(start(640, 480, true));
    }
    static void setTime(double t) { ModuleRender_c::Instance()->renderTime = t; }
    // The text FatalError gave while running `f`; "" when it did not stop.
    template <class F>
    static std::string fatalOf(F&& f) {
        // Catches FatalText alone; another exception passes through to the test.
        try {
            f();
        } catch (const FatalText& e) {
            return e.what();
        }
        return "";
    }
    static std::vector<std::uint8_t> level0(platform::IDirect3DTexture9* texture) {
        platform::IDirect3DSurface9* surface = nullptr;
        // A null texture or a failed call gives an empty vector, which differs from any real
        // plane. GetSurfaceLevel adds a reference, hence the Release.
        if (!texture || texture->GetSurfaceLevel(0, &surface) != platform::D3D_OK) return {};
        std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(surface);
        surface->Release();
        return bytes;
    }

    std::string root_;
    bool files_ = false;
};

}  // namespace video_test
