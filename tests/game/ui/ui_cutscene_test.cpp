// The game UI's per-frame work around a running cut-scene and the pointer:
// the player is told the pause state each frame, the draw covers the top and
// bottom of the screen with its bars (in screen pixels) instead of updating
// the frames, a player of another class is fatal, and the "clip_cursor"
// option keeps the pointer in a full-screen window.
#include "tests/game/ui/ui_fixture.h"

#include "tests/game/ui/main_window_rig.h"
#include "tests/game/ui/null_device_rig.h"
#include "engine/display/render_mode.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_resources.h"
#include "game/core/settings.h"
#include "game/logic/logic_server.h"
#include "game/session/cutscene_player.h"
#include "platform/d3d9/null_device.h"
#include "platform/window/backend.h"
#include "platform/window/cursor.h"
#include "platform/window/placement.h"
#include "platform/window/window.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace uitest {

namespace {

struct cutscene_fatal_s : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The last n vertices the immediate drawing wrote.
std::vector<DrawVertex_t> cutscene_vertices(std::int32_t n) {
    std::vector<DrawVertex_t> out;
    RenderVertexBuffer_c* vb = DrawGetBatchBuffer(DrawGetBufferIndex());
    if (vb == nullptr) return out;
    const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(vb->m_pBuffer);
    for (std::int32_t i = DrawGetWritePosition() - n; i < DrawGetWritePosition(); ++i) {
        if (i < 0) continue;
        DrawVertex_t v{};
        std::memcpy(&v, bytes.data() + static_cast<std::size_t>(i) * sizeof v, sizeof v);
        out.push_back(v);
    }
    return out;
}

int draw_calls() { return platform::d3d9null::count_calls("DrawPrimitive("); }

class UiCutscene : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        device_ = std::make_unique<null_device_rig_c>();
        ASSERT_TRUE(device_->ok());
    }
    void TearDown() override {
        device_.reset();
        UiTest::TearDown();
        // A scene's end is broadcast to the scenario: no later test gets it.
        ModuleLogicServer_c::instance()->clear_messages();
    }

private:
    std::unique_ptr<null_device_rig_c> device_;
};

}  // namespace

TEST_F(UiCutscene, TheSceneHearsThePauseStateEachFrame) {
    UI_Game_c& ui = start_ui();
    auto* player = new cutsceneplayer_c("scene", false, false);
    ui.cutscene_player.set_target(player);  // the UI's hook owns it from here
    ui.update();
    EXPECT_FALSE(player->paused());
    ui.set_pause_flags(0x1, true);
    ui.update();
    EXPECT_TRUE(player->paused());
    ui.set_pause_flags(0x1, false);
    ui.update();
    EXPECT_FALSE(player->paused());
}

TEST_F(UiCutscene, BarsCoverTheTopAndBottomByTheStripeInsteadOfTheFrames) {
    UI_Game_c& ui = start_ui();
    auto* player = new cutsceneplayer_c("scene", false, false);
    ui.cutscene_player.set_target(player);
    struct case_s {
        std::int32_t stripe;
        float bar;  // stripe % of 768, whole pixels
    } cases[] = {{10, 76.0f}, {25, 192.0f}, {1, 7.0f}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.stripe);
        player->set_stripe(c.stripe);
        const int before = draw_calls();
        EXPECT_TRUE(ui.draw_cutscene_bars());
        ASSERT_EQ(draw_calls() - before, 2);
        const std::vector<DrawVertex_t> v = cutscene_vertices(8);
        ASSERT_EQ(v.size(), 8u);
        // Two strips over the whole width: rows 0 .. bar and 768 - bar .. 768.
        const float tops[2] = {0.0f, 768.0f - c.bar};
        for (int b = 0; b < 2; ++b) {
            const DrawVertex_t* q = &v[static_cast<std::size_t>(4 * b)];
            EXPECT_FLOAT_EQ(q[0].x, 0.0f);
            EXPECT_FLOAT_EQ(q[0].y, tops[b]);
            EXPECT_FLOAT_EQ(q[1].y, tops[b] + c.bar);
            EXPECT_FLOAT_EQ(q[2].x, 1024.0f);
            EXPECT_FLOAT_EQ(q[3].x, 1024.0f);
            EXPECT_FLOAT_EQ(q[3].y, tops[b] + c.bar);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i].colour, 0xFF000000u);
        }
    }
    // A stripe of 0 draws nothing but still stands for the frames.
    player->set_stripe(0);
    const int before = draw_calls();
    EXPECT_TRUE(ui.draw_cutscene_bars());
    EXPECT_EQ(draw_calls(), before);

    // The scene over: no bars.
    ui.cutscene_player.clear();
    delete player;
    EXPECT_FALSE(ui.draw_cutscene_bars());
}

TEST_F(UiCutscene, APlayerOfAnotherClassIsFatal) {
    UI_Game_c& ui = start_ui();
    class not_a_player_c final : public servlib::hook_target_c {};
    not_a_player_c impostor;
    ui.cutscene_player.set_target(&impostor);
    FatalErrorHooks hooks;
    hooks.unwind = [](const char* text) { throw cutscene_fatal_s(text); };
    SetFatalErrorHooks(hooks);
    for (auto step : {+[](UI_Game_c& u) { u.update(); }, +[](UI_Game_c& u) { u.draw(); }}) {
        try {
            step(ui);
            ADD_FAILURE() << "no fatal stop";
        } catch (const cutscene_fatal_s& e) {
            EXPECT_EQ(std::string(e.what()).rfind("NULL pointer conversion: ", 0), 0u) << e.what();
        }
    }
    SetFatalErrorHooks(FatalErrorHooks{});
    ui.cutscene_player.clear();
}

// "clip_cursor" on: full screen clips to the main window, windowed releases
// the clip; off: the clip is left as it is.
TEST_F(UiTest, ClipCursorKeepsThePointerInAFullScreenWindow) {
    using namespace platform;
    main_window_rig_c rig(u"ui_clip_window", 30, 40);
    HWND window = rig.window;
    ASSERT_NE(window, nullptr);
    UI_Game_c& ui = start_ui();
    RECT frame{};
    ASSERT_TRUE(GetWindowRect(window, &frame));
    const RECT elsewhere{1, 2, 3, 4};
    const std::uint8_t saved_windowed = RenderGetVideoMode()->windowed;
    struct case_s {
        bool option;
        std::uint8_t windowed;
        bool clipped;  // to the window; else as below
        bool released;
    } cases[] = {{true, 0, true, false}, {true, 1, false, true}, {false, 0, false, false}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.option) + " " + std::to_string(c.windowed));
        game_config().clip_cursor = c.option;
        RenderGetVideoMode()->windowed = c.windowed;
        ClipCursor(&elsewhere);
        ui.update();
        RECT clip{};
        GetClipCursor(&clip);
        const RECT expected = c.clipped ? frame : c.released ? RECT{0, 0, 0x7FFF, 0x7FFF} : elsewhere;
        EXPECT_EQ(clip.left, expected.left);
        EXPECT_EQ(clip.top, expected.top);
        EXPECT_EQ(clip.right, expected.right);
        EXPECT_EQ(clip.bottom, expected.bottom);
    }
    RenderGetVideoMode()->windowed = saved_windowed;
    ClipCursor(nullptr);
}

}  // namespace uitest
