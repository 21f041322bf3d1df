// A quick save of the sample game while the program draws it through OpenGL
// (Mesa's llvmpipe without a window system): the program runs in the test
// process with the renderer installed, starts the sample on its map screen
// and quick-saves a few frames later. The quick save's information carries
// the two thumbnails of the drawn scene: 256 x 256 and 72 x 54 PNG images,
// neither of one colour, the small one the large one scaled down (their
// mean colours agree).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/qvt/kernel/module.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"
#include "game/session/game_session.h"
#include "game/session/save_manager.h"
#include "game/ui/ui_game.h"
#include "platform/d3d9/d3dx_image.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/game/app/headless_run.h"
#include "tests/game/app/hero_start_entry.h"
#include "tests/platform/d3d9_gl/gl_required.h"

namespace {

// A stored picture of the quick save's information, or nothing.
std::vector<std::uint8_t> stored_picture(const save_entry_c& entry, const char* name) {
    const auto* file = dynamic_cast<const servlib::storage_file_c*>(entry.info.find_item(name));
    if (file == nullptr) return {};
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(file->get_data(size));
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

class ThumbnailProbe : public Module_c {
public:
    ThumbnailProbe() : Module_c("ThumbnailProbe") {}

    void Update(double frameSeconds) override {
        ++frames;
        if (frames == 1) start_game();
        if (frames == kSaveFrame && started) quick_save();
        Module_c::Update(frameSeconds);
    }

    void start_game() {
        UI_Game_c* ui = game_ui();
        if (ui == nullptr) return;
        ModuleLogicServer_c::instance()->start_server("sample01", false);
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        started = session != nullptr && session->goto_location(nullptr, std::make_unique<apptest::hero_start_entry_c>());
        ui->close_forms_except(nullptr);
        ui->open_form_by_name("map");
    }

    void quick_save() {
        UI_Game_c* ui = game_ui();
        ui->quick_save(false);
        std::unique_ptr<save_entry_c> entry = Savemanager::Instance().find_quick_slot();
        if (entry == nullptr || !save_matches_session(*entry, nullptr)) return;
        saved = true;
        screenshot = stored_picture(*entry, "screenshot");
        slot_picture = stored_picture(*entry, "slotpicture");
    }

    static constexpr int kSaveFrame = 8;
    int frames = 0;
    bool started = false;
    bool saved = false;
    std::vector<std::uint8_t> screenshot, slot_picture;
};

struct decoded_s {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};

decoded_s decode(const std::vector<std::uint8_t>& png) {
    decoded_s d;
    platform::D3DXIMAGE_INFO info{};
    if (png.empty() || !platform::D3DXDecodeImage(png.data(), png.size(), &info, &d.argb)) return d;
    EXPECT_EQ(info.ImageFileFormat, platform::D3DXIFF_PNG);
    d.width = info.Width;
    d.height = info.Height;
    return d;
}

// The mean of each colour channel (red, green, blue).
std::array<double, 3> mean_colour(const decoded_s& d) {
    std::array<double, 3> sum{};
    for (const std::uint32_t c : d.argb)
        for (int k = 0; k < 3; ++k) sum[static_cast<std::size_t>(k)] += (c >> (16 - 8 * k)) & 0xFF;
    for (double& s : sum) s /= static_cast<double>(d.argb.empty() ? 1 : d.argb.size());
    return sum;
}

std::size_t colours_in(const decoded_s& d) {
    std::set<std::uint32_t> seen;
    for (const std::uint32_t c : d.argb) seen.insert(c & 0xFFFFFFu);
    return seen.size();
}

}  // namespace

TEST(QuickSaveThumbnailsGl, TheSampleScenesThumbnailsHaveTheirSizesAndShowTheScene) {
    std::string why;
    if (!platform::d3d9gl::Install(&why)) {
        if (GlTestsRequired()) FAIL() << "no OpenGL here: " << why;
        GTEST_SKIP() << "no OpenGL here: " << why;
    }
    struct uninstall_s {
        ~uninstall_s() { platform::d3d9gl::Uninstall(); }
    } uninstall;
    ThumbnailProbe probe;
    Module_c::RegisterModule(&probe);
    const apptest::RunResult r = apptest::runGame(
        "ulmgard_thumbnails", {"--headless", "--frames", "12", "--fixed-step", "20", "-res", "320", "240", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_TRUE(probe.started) << r.log;
    ASSERT_TRUE(probe.saved) << r.log;

    const decoded_s large = decode(probe.screenshot);
    const decoded_s small = decode(probe.slot_picture);
    EXPECT_EQ(large.width, 256u);
    EXPECT_EQ(large.height, 256u);
    EXPECT_EQ(small.width, 72u);
    EXPECT_EQ(small.height, 54u);
    ASSERT_FALSE(large.argb.empty());
    ASSERT_FALSE(small.argb.empty());
    EXPECT_GT(colours_in(large), 8u) << "the large thumbnail is nearly of one colour";
    EXPECT_GT(colours_in(small), 8u) << "the small thumbnail is nearly of one colour";
    const std::array<double, 3> a = mean_colour(large), b = mean_colour(small);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 6.0) << "channel " << k;
}
