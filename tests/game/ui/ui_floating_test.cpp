// The game UI's floating objects: a flying text asked for by name lands on
// the adventure-map screen's frame while it is open, else on the battle
// screen's, configured by its block of config.txt; nothing without either.
// A form frame's step places them under the world's camera.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/floating_frameobject.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/ui/forms/super_frame.h"

#include <cmath>
#include <cstring>

namespace uitest {

namespace {

// A probe form that hands out its frame as the screen frame.
class framed_probe_c final : public probe_form_c {
public:
    using probe_form_c::probe_form_c;
    gui_frame_c* get_frame() override { return frame; }
};

game_form_c* make_framed_probe(form_custom_processing_c* processor, const char* name, const char* kind,
                               const std::string& param, const servlib::block_par_c* description) {
    return new framed_probe_c(processor, name, kind, param, description);
}

const char* const kFloatingConfig =
    "ffo_config {\n"
    "flyers_ex {\ntpres=FFO_FLYING_UP_TEXT\nspeed=0.02\ntime=800\ntime_fly=1200\n}\n"
    "flyers {\ntpres=FFO_FLYING_UP_TEXT\ntime=600\ntime_fly=400\n}\n"
    "}\n";

gui_ffo_flying_text_c* flying_at_head(gui_frame_c* frame) {
    return frame != nullptr ? dynamic_cast<gui_ffo_flying_text_c*>(frame->head()) : nullptr;
}

}  // namespace

TEST_F(UiTest, FloatingTextsGoToTheMapScreenWhileOpenElseToTheBattleScreen) {
    game_form_registry::set_factory("map", &make_framed_probe);
    game_form_registry::set_factory("arena", &make_framed_probe);
    UI_Game_c& ui = start_ui(config("arena {\nform=arena\n}\n", kFloatingConfig));
    const float anchor[3] = {1.0f, 2.5f, -3.0f};

    // Neither screen: nothing shown.
    EXPECT_FALSE(ui.add_ffo(FFO_FLYING_TREASURE, "FFO_FLYING_UP_TEXT", u"gold 5", anchor, "ffo_config"));

    game_form_c::super_frame_c* arena = open_with_frame(ui, "arena");
    ASSERT_NE(arena, nullptr);
    ASSERT_TRUE(ui.add_ffo(FFO_FLYING_TREASURE, "FFO_FLYING_UP_TEXT", u"gold 5", anchor, "ffo_config"));
    gui_ffo_flying_text_c* on_arena = flying_at_head(arena);
    ASSERT_NE(on_arena, nullptr);
    EXPECT_STREQ(on_arena->name(), "FFO_FLYING_UP_TEXT");
    EXPECT_EQ(on_arena->kind(), FFO_FLYING_TREASURE);
    EXPECT_EQ(on_arena->fly_left(), 1200.0f);  // the kind's sub-block of the named block
    EXPECT_EQ(on_arena->prefix(), u"<label=FFO_FLYING_UP_TEXT>");
    const float* at = on_arena->world_position();
    EXPECT_EQ(std::vector<float>(at, at + 4), (std::vector<float>{1.0f, 2.5f, -3.0f, 1.0f}));

    // With the map screen open as well, the map screen takes the next one.
    game_form_c::super_frame_c* map = open_with_frame(ui, "map");
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(ui.add_ffo(FFO_FLYING_DAMAGE, "FFO_FLYING_UP_TEXT", u"12", anchor, "ffo_config"));
    gui_ffo_flying_text_c* on_map = flying_at_head(map);
    ASSERT_NE(on_map, nullptr);
    EXPECT_EQ(on_map->kind(), FFO_FLYING_DAMAGE);
    EXPECT_EQ(on_map->fly_left(), 400.0f);
    EXPECT_EQ(flying_at_head(arena), on_arena);

    // A kind that makes nothing adds nothing; a missing block gives a text
    // without settings.
    const std::uint32_t before = map->object_count();
    EXPECT_FALSE(ui.add_ffo(FFO_KIND_END, "x", u"1", anchor, "ffo_config"));
    EXPECT_EQ(map->object_count(), before);
    ASSERT_TRUE(ui.add_ffo(FFO_FLYING_DAMAGE, "FFO_FLYING_UP_TEXT", u"3", anchor, "no_such_block"));
    ASSERT_NE(flying_at_head(map), nullptr);
    EXPECT_EQ(flying_at_head(map)->fly_left(), 0.0f);
}

TEST_F(UiTest, AFormFramesStepPlacesItsFloatingObjectsUnderTheWorldsCamera) {
    game_form_registry::set_factory("arena", &make_framed_probe);
    UI_Game_c& ui = start_ui(config("arena {\nform=arena\n}\n"));
    game_form_c::super_frame_c* arena = open_with_frame(ui, "arena");
    ASSERT_NE(arena, nullptr);
    servlib::block_par_c bar_config;
    bar_config.add_par(u"bg_width", u"24");
    bar_config.add_par(u"bg_height", u"8");
    servlib::hook_s hook;
    arena->add_named_ffo(hook, FFO_PROGRESSBAR, u"floating_pb", &bar_config);
    auto* bar = hook.get<gui_ffo_progressbar_c>();
    ASSERT_NE(bar, nullptr);
    const float at[4] = {0.5f, -0.5f, 0.0f, 1.0f};
    bar->set_world_position(at);

    // View: 5 ahead; projection: the identity.
    platform::D3DXMATRIX view{}, projection{};
    platform::D3DXMatrixIdentity(&view);
    platform::D3DXMatrixIdentity(&projection);
    view.m[3][2] = 5.0f;
    FXSetViewMatrix(&view);
    FXSetProjectionMatrix(&projection);
    arena->takt(0.016);
    const float vw = static_cast<float>(gui_virtual_width()), vh = static_cast<float>(gui_virtual_height());
    EXPECT_EQ(bar->x, std::trunc(0.75f * vw - 12.0f));
    EXPECT_EQ(bar->y, std::trunc(0.75f * vh - 4.0f));
    // Behind the camera: off the screen by the bar's size.
    view.m[3][2] = -5.0f;
    FXSetViewMatrix(&view);
    arena->takt(0.016);
    EXPECT_EQ(bar->x, -24.0f);
    EXPECT_EQ(bar->y, -8.0f);
    FXResetGlobals();
}

}  // namespace uitest
