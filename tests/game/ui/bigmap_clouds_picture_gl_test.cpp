// The world map drawn on the OpenGL renderer (Mesa's llvmpipe without a
// window system), each picture matching a reference kept beside the test
// (made again only with ULM_UPDATE_GOLDEN=1):
// - a location map with a cloud half way through its fade: the cloud has
//   drifted 15 units to the right at half its alpha, its shadow (the
//   silhouette 5 right and 10 down) darkens the map where the cloud does not
//   cover it, the cloud lightens the map where it lies;
// - the overview in travel mode: the line from the hero's point to each
//   target carries the line texture's colour, except 24 units at both ends.
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/ui/forms/form_bigmap.h"
#include "tests/engine/gui/gui_golden.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace uitest {

namespace {

std::string solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rows;
    for (std::uint32_t i = 0; i < width * height; ++i) rows.insert(rows.end(), {r, g, b, 0xFF});
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(width, height, PNG_COLOR_TYPE_RGBA, 8, rows);
    return {png.begin(), png.end()};
}

// The hero stands in A.
struct here_session_s final : session_port_c {
    const char* current_location_name() const override { return "A"; }
};

constexpr int kCloudX = 100, kCloudY = 80, kCloudW = 64, kCloudH = 48;

// The game UI with the world map over a location whose map is one green
// picture under one white cloud of radius 5.
class clouds_picture_rig_c final : public GenericFormsTest {
public:
    void TestBody() override {}
    void up() { GenericFormsTest::SetUp(); }
    void down() { GenericFormsTest::TearDown(); }
    game_form_bigmap_c* open_mid_fade() {
        add("map_green.png", solid_png(8, 8, 0x40, 0x90, 0x40));
        add("cloud_white.png", solid_png(8, 8, 0xFF, 0xFF, 0xFF));
        add("bigmap.txt", "gui_begin 1024 768\n" + layout_object("simple_text", "map", 0, 0, 400, 300) + "gui_end\n");
        add("world.txt", "gui_begin 1024 768\ngui_end\n");
        add("loc_a.txt", "gui_begin 1024 768\n"
                         "gui_object_begin picture\ngui_object_name ground\ngui_object_position 0 0 400 300\n"
                         "gui_object_picture map_green.png\ngui_object_end\n"
                         "gui_object_begin picture\ngui_object_name cloud\ngui_object_position " +
                             std::to_string(kCloudX) + " " + std::to_string(kCloudY) + " " +
                             std::to_string(kCloudX + kCloudW) + " " + std::to_string(kCloudY + kCloudH) +
                             "\ngui_object_picture cloud_white.png\ngui_object_picture_cloud_r 5\ngui_object_end\n"
                             "gui_end\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui("forms {\nbigmap {\nform=bigmap\nui=bigmap.txt\n}\n}\n"
                                 "bigmaps {\nworld {\nui=world.txt\n}\n"
                                 "A {\nui=loc_a.txt\nscale=100\nangle=0\nx=0\ny=0\nquad=256\n}\n}\n"
                                 "map_regions {\nnorth {\nlabel=rn\nA=\nworld=\n}\n}\n");
        game_form_registry::set_factory("bigmap", nullptr);
        register_bigmap_form();
        ui.set_game_var("discovered_locations", "A");
        ui_ = &ui;
        auto* form = dynamic_cast<game_form_bigmap_c*>(ui.open_form(nullptr, 0, "bigmap", "", 0, 0));
        if (form == nullptr) return nullptr;
        form->redraw_location("A", true);
        ui.map_clouds.clear();
        // Explored ground under the cloud registers it; the next draw
        // queues its fade.
        form->map_frame()->reveal_clouds_at(kCloudX + kCloudW / 2, kCloudY + kCloudH / 2, 0);
        form->redraw_location("A", true);
        return form;
    }
    // The overview in travel mode with the hero in A: A's button at
    // (40, 40), B's at (300, 200) and C's at (60, 250), each with the
    // player position (10, 10).
    game_form_bigmap_c* open_travel() {
        add("travel_line.png", solid_png(8, 8, 0xF0, 0x20, 0x20));
        add("bigmap.txt", "gui_begin 1024 768\n" + layout_object("simple_text", "map", 0, 0, 400, 300) + "gui_end\n");
        add("world.txt", "gui_begin 1024 768\n" + layout_object("button", "loc_button_a", 40, 40, 20, 20) +
                             layout_object("button", "loc_button_b", 300, 200, 20, 20) +
                             layout_object("button", "loc_button_c", 60, 250, 20, 20) + "gui_end\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui("forms {\nbigmap {\nform=bigmap\nui=bigmap.txt\n}\n}\n"
                                 "bigmaps {\ntravel_time=10\nworld {\nui=world.txt\n}\n"
                                 "A {\nui=world.txt\nbutton=loc_button_a\nplayer_pos_x=10\nplayer_pos_y=10\n}\n"
                                 "B {\nui=world.txt\nbutton=loc_button_b\nplayer_pos_x=10\nplayer_pos_y=10\n}\n"
                                 "C {\nui=world.txt\nbutton=loc_button_c\nplayer_pos_x=10\nplayer_pos_y=10\n}\n}\n"
                                 "map_regions {\nnorth {\nlabel=rn\nA=\nB=\nC=\nworld=\n}\n}\n");
        game_form_registry::set_factory("bigmap", nullptr);
        register_bigmap_form();
        core->session = std::make_unique<here_session_s>();
        ui.set_game_var("discovered_locations", "A,B,C");
        ui_ = &ui;
        auto* form = dynamic_cast<game_form_bigmap_c*>(ui.open_form(nullptr, 0, "bigmap", "", 0, 0));
        if (form != nullptr) form->enter_travel_mode();
        return form;
    }
    void close() {
        if (ui_ != nullptr) ui_->close_form("bigmap");
        if (ui_ != nullptr) ui_->delete_marked_frames();
        core->session.reset();
    }

private:
    UI_Game_c* ui_ = nullptr;
};

class BigmapCloudsPictureGl : public GlPictureFixture<clouds_picture_rig_c> {
protected:
    BigmapCloudsPictureGl() : GlPictureFixture(1024, 768) {}
};

}  // namespace

TEST_F(BigmapCloudsPictureGl, ACloudHalfWayThroughItsFadeDriftsAndItsShadowDarkensTheMap) {
    game_form_bigmap_c* form = rig_.open_mid_fade();
    ASSERT_NE(form, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    game_form_bigmap_c::fr2_c* map = form->map_frame();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->fades.size(), 1u);
    ASSERT_FLOAT_EQ(map->fades[0].duration, 1.6f);
    auto* cloud = dynamic_cast<gui_picture_c*>(map->find_object("cloud"));
    ASSERT_NE(cloud, nullptr);
    // The first update only marks the frame; the first fade starts 1.0 s
    // later; after 0.8 s of its 1.6 s the cloud is half gone.
    // (Each update draws what the previous one left, then steps the fade.)
    for (const double dt : {0.0, 1.0, 0.0, 0.8, 0.0}) map->update(dt);
    RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    map->update(0.0);
    EXPECT_EQ(cloud->alpha(), 127);
    EXPECT_FLOAT_EQ(cloud->x, static_cast<float>(kCloudX + 15));
    EXPECT_NEAR(map->fades[0].remaining, 0.8f, 1e-6f);

    const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(back_);
    const auto at = [&](int x, int y) {
        const std::size_t i =
            (static_cast<std::size_t>(map->y + static_cast<float>(y)) * width_ +
             static_cast<std::size_t>(map->x + static_cast<float>(x))) *
            4;
        // Blue, green, red in memory.
        return std::array<int, 3>{bytes[i + 2], bytes[i + 1], bytes[i]};
    };
    const auto sum = [](const std::array<int, 3>& c) { return c[0] + c[1] + c[2]; };
    const int ground = sum(at(300, 250));
    EXPECT_GT(ground, 0) << "the map's picture is drawn";
    // Where only the shadow lies (below the cloud, right of its left edge
    // moved by the shadow's 5): darker than the ground. Where the cloud
    // lies: lighter, yet not white (half its alpha). Beside both: ground.
    const int left = kCloudX + 15, top = kCloudY;
    for (int x = left + 8; x < left + kCloudW; x += 8) {
        EXPECT_LT(sum(at(x, top + kCloudH + 5)), ground) << "shadow at x " << x;
        EXPECT_GT(sum(at(x, top + kCloudH / 2)), ground) << "cloud at x " << x;
        EXPECT_LT(sum(at(x, top + kCloudH / 2)), 3 * 255 - 30) << "half faded at x " << x;
    }
    EXPECT_EQ(sum(at(kCloudX + 5, top + kCloudH / 2)), ground) << "the place the cloud drifted from";
    EXPECT_EQ(sum(at(left + kCloudW + 10, top + kCloudH + 5)), ground) << "right of the shadow";

    // The reference: the cloud, its shadow and a margin of ground.
    std::vector<std::uint32_t> argb;
    const int x0 = kCloudX - 10, y0 = kCloudY - 10, w = kCloudW + 40, h = kCloudH + 30;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const std::array<int, 3> c = at(x, y);
            argb.push_back(0xFF000000u | static_cast<std::uint32_t>(c[0]) << 16 | static_cast<std::uint32_t>(c[1]) << 8 |
                           static_cast<std::uint32_t>(c[2]));
        }
    gui_test::expect_like_golden("bigmap_cloud_mid_fade.png", argb, static_cast<std::uint32_t>(w),
                                 static_cast<std::uint32_t>(h));
    rig_.close();
}

TEST_F(BigmapCloudsPictureGl, TravelLinesCarryTheirTextureBetweenTheirEnds) {
    game_form_bigmap_c* form = rig_.open_travel();
    ASSERT_NE(form, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    game_form_bigmap_c::fr2_c* map = form->map_frame();
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(form->travel_mode());
    ASSERT_EQ(form->travel_targets().size(), 2u);
    EXPECT_FLOAT_EQ(form->hero_point()[0], 50.0f);
    EXPECT_FLOAT_EQ(form->hero_point()[1], 50.0f);
    RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    map->update(0.0);
    map->update(0.0);
    const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(back_);
    const auto at = [&](float x, float y) {
        const std::size_t i = (static_cast<std::size_t>(map->y + y) * width_ + static_cast<std::size_t>(map->x + x)) * 4;
        return std::array<int, 3>{bytes[i + 2], bytes[i + 1], bytes[i]};
    };
    const auto lined = [](const std::array<int, 3>& c) { return c[0] > 180 && c[1] < 80 && c[2] < 80; };
    const std::array<float, 2> h = form->hero_point();
    for (const std::array<float, 2>& t : form->travel_targets()) {
        const float dx = t[0] - h[0], dy = t[1] - h[1], length = std::hypot(dx, dy);
        SCOPED_TRACE(std::to_string(t[0]) + ", " + std::to_string(t[1]));
        ASSERT_GT(length, 80.0f);
        const auto point = [&](float d) { return at(h[0] + dx * d / length, h[1] + dy * d / length); };
        for (float d = 30.0f; d <= length - 30.0f; d += 10.0f) EXPECT_TRUE(lined(point(d))) << "at " << d;
        for (const float d : {2.0f, 12.0f, 20.0f, length - 20.0f, length - 12.0f, length - 2.0f})
            EXPECT_FALSE(lined(point(d))) << "inside the end at " << d;
    }

    // The reference: the map frame's rectangle.
    std::vector<std::uint32_t> argb;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const std::array<int, 3> c = at(static_cast<float>(x), static_cast<float>(y));
            argb.push_back(0xFF000000u | static_cast<std::uint32_t>(c[0]) << 16 | static_cast<std::uint32_t>(c[1]) << 8 |
                           static_cast<std::uint32_t>(c[2]));
        }
    gui_test::expect_like_golden("bigmap_travel_lines.png", argb, 400, 300);
    rig_.close();
}

}  // namespace uitest
