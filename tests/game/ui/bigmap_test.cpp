// The world map: the discovered-locations merge, the location size header,
// the projection onto a location map, the travel arithmetic and line
// geometry, and the screen on its real class over test layouts (missing
// "map", the overview's buttons, the combo box by regions, travel buttons).
#include "tests/game/ui/ui_fixture.h"

#include "tests/game/atoms/client_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_combobox.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/settings.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/daytime.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/session/session_data.h"
#include "game/ui/forms/form_bigmap.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "game/core/entry_point.h"

#include <cmath>
#include <string>
#include <vector>

namespace bigmap_test {

using uitest::GenericFormsTest;

TEST(BigmapData, SavedNamesMergeOnceAndOnlyUnknownOnesStaySaved) {
    struct case_s {
        std::vector<std::string> list;
        std::string saved;
        std::vector<std::string> merged;
        std::string kept;
    };
    const case_s cases[] = {
        {{"A", "B"}, "B,C,,D", {"A", "B", "C", "D"}, "C,D"},
        {{"A"}, "", {"A"}, ""},
        {{}, ",,A,A,", {"A"}, "A"},
        {{"A", "B"}, "A,B", {"A", "B"}, ""},
    };
    for (const case_s& c : cases) {
        std::vector<std::string> list = c.list;
        EXPECT_EQ(merge_discovered_locations(list, c.saved), c.kept) << c.saved;
        EXPECT_EQ(list, c.merged) << c.saved;
    }
}

std::vector<std::uint8_t> tree_bytes(servlib::storage_folder_c& folder) {
    servlib::stream_output_memory_c<256> out;
    EXPECT_TRUE(folder.save(out, 0));
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

TEST(BigmapData, TheSizeHeaderNeedsBothIntSizes) {
    servlib::storage_folder_c whole("h");
    whole.add(new servlib::storage_int_c("lsizex", 4));
    whole.add(new servlib::storage_int_c("lsizey", 6));
    std::vector<std::uint8_t> bytes = tree_bytes(whole);
    std::int32_t x = -1, y = -1;
    EXPECT_TRUE(read_location_size_bytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()), x, y));
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 6);

    servlib::storage_folder_c half("h");
    half.add(new servlib::storage_int_c("lsizex", 9));
    half.add(new servlib::storage_str_c("lsizey", "9"));
    bytes = tree_bytes(half);
    EXPECT_FALSE(read_location_size_bytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()), x, y));
    const std::uint8_t junk[] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(read_location_size_bytes(junk, sizeof junk, x, y));
    EXPECT_FALSE(read_location_size_bytes(nullptr, 0, x, y));
    EXPECT_EQ(x, 4) << "failures leave the outputs";
    EXPECT_EQ(y, 6);
}

TEST(BigmapData, TravelScaleIsTheButtonBoxDiagonalAndNeverInfinite) {
    const std::array<float, 2> two[] = {{0.0f, 0.0f}, {30.0f, 40.0f}};
    EXPECT_FLOAT_EQ(travel_scale_of(two), 50.0f);
    EXPECT_FLOAT_EQ(travel_scale_of(std::span(two, 1)), 0.0f);
    EXPECT_FLOAT_EQ(travel_scale_of({}), 0.0f);
    // Same point: one hour; a scale of 0 counts as no distance.
    EXPECT_FLOAT_EQ(travel_hours_for(0.0f, 50.0f, 10.0f), 1.0f);
    EXPECT_FLOAT_EQ(travel_hours_for(100.0f, 0.0f, 10.0f), 1.0f);
    EXPECT_FLOAT_EQ(travel_hours_for(50.0f, 50.0f, 10.0f), 10.0f);
    EXPECT_FLOAT_EQ(travel_hours_for(30.0f, 50.0f, 10.0f), 6.0f);
}

TEST(BigmapData, TravelLinesEndTwentyFourUnitsShortOfBothPoints) {
    const std::array<float, 2> h{10.0f, 20.0f}, t{110.0f, 20.0f};
    const auto c = travel_line_corners(h, t);
    const float expected[4][2] = {{34.0f, 24.0f}, {34.0f, 16.0f}, {86.0f, 24.0f}, {86.0f, 16.0f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(c[i][0], expected[i][0], 1e-4f) << i;
        EXPECT_NEAR(c[i][1], expected[i][1], 1e-4f) << i;
    }
    // A target on the hero point stays a point strip, with no NaN.
    for (const auto& corner : travel_line_corners(h, h)) EXPECT_TRUE(std::isfinite(corner[0]) && std::isfinite(corner[1]));
}

class Bigmap : public GenericFormsTest {
protected:
    std::vector<const char*> probe_kinds() const override { return {"map", "building", "reserve", "arena", "hero"}; }

    static std::string layout(const std::vector<std::string>& objects) {
        std::string text = "gui_begin 1024 768\n";
        for (const std::string& o : objects) text += o;
        return text + "gui_end\n";
    }
    static std::string object(const char* kind, const std::string& name, int x, int y, int w, int h) {
        return std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
               std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
               std::to_string(y + h) + "\ngui_object_end\n";
    }
    UI_Game_c& start(bool with_map, const std::string& extra = "") {
        use_screen_1024();
        std::vector<std::string> main = {object("combo_box", "maps_combo", 10, 10, 200, 20),
                                         object("button", "b_ok", 220, 10, 40, 20),
                                         object("simple_text", "loctag", 300, 10, 100, 20)};
        if (with_map) main.push_back(object("simple_text", "map", 50, 50, 600, 400));
        add("bigmap.txt", layout(main));
        add("world.txt", layout({object("button", "loc_button_a", 0, 0, 20, 20),
                                 object("button", "loc_button_b", 20, 30, 20, 20),
                                 object("button", "loc_button_c", 100, 100, 20, 20)}));
        add("loc_a.txt", layout({object("simple_text", "map_bg", 0, 0, 256, 256)}));
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui(
            "forms {\nbigmap {\nform=bigmap\nui=bigmap.txt\n}\n}\n"
            "bigmaps {\ntravel_time=10\nworld {\nui=world.txt\nlabel=world\n}\n"
            "A {\nui=loc_a.txt\nlabel=la\nbutton=loc_button_a\nplayer_pos_x=5\nplayer_pos_y=6\n"
            "scale=100\nangle=0\nx=10\ny=20\nquad=256\n}\n"
            "B {\nui=loc_a.txt\nlabel=lb\nbutton=loc_button_b\nplayer_pos_x=10\nplayer_pos_y=10\n"
            "scale=100\nangle=0\nx=0\ny=0\nquad=256\n}\n"
            "C {\nui=loc_a.txt\nlabel=lc\nbutton=loc_button_c\n}\n}\n"
            "map_regions {\nnorth {\nlabel=rn\nA=\nB=\nworld=\n}\nsouth {\nlabel=rs\nC=\n}\n}\n" +
            extra);
        game_form_registry::set_factory("bigmap", nullptr);
        register_bigmap_form();
        return ui;
    }
    game_form_bigmap_c* open(UI_Game_c& ui) {
        return dynamic_cast<game_form_bigmap_c*>(ui.open_form(nullptr, 0, "bigmap", "", 0, 0));
    }
    static std::vector<std::string> combo_rows(game_form_bigmap_c* form) {
        std::vector<std::string> rows;
        for (const auto& item : form->maps_combo()->items()) rows.push_back(item->id + (item->header() ? "*" : ""));
        return rows;
    }
};

TEST_F(Bigmap, WithoutAMapAreaTheScreenLogsAndStaysEmpty) {
    UI_Game_c& ui = start(false);
    DAchtungRecentTexts().clear();
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(DAchtungRecentTexts().contains("[map] control not found!"));
    // The frame's objects stand centred on (int(0.5 W), int(0.45 H)).
    float bounds[4];
    form->frame->get_bounds(bounds);
    EXPECT_FLOAT_EQ(0.5f * (bounds[0] + bounds[2]), static_cast<float>(static_cast<int>(0.5f * gui_virtual_width())));
    EXPECT_FLOAT_EQ(0.5f * (bounds[1] + bounds[3]), static_cast<float>(static_cast<int>(0.45f * gui_virtual_height())));
    ASSERT_NE(form->maps_combo(), nullptr);
    EXPECT_TRUE(form->maps_combo()->items().empty());
    EXPECT_EQ(form->map_frame(), nullptr);
    EXPECT_NE(ui.pause_flags & game_form_bigmap_c::kPauseBit, 0u);
    ui.close_form("bigmap");
    EXPECT_EQ(ui.pause_flags & game_form_bigmap_c::kPauseBit, 0u);
}

TEST_F(Bigmap, TheOverviewEnablesDiscoveredButtonsAndTheComboGroupsByRegion) {
    UI_Game_c& ui = start(true);
    ui.set_game_var("discovered_locations", "B,Z");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->shown_location(), "world");
    // The main frame's bounds are centred at (512, 345).
    float bounds[4];
    form->frame->get_bounds(bounds);
    EXPECT_FLOAT_EQ((bounds[0] + bounds[2]) * 0.5f, 512.0f);
    EXPECT_FLOAT_EQ((bounds[1] + bounds[3]) * 0.5f, 345.0f);
    // Only B is known: its region gets a header; the undiscovered overview
    // is listed under its region's label; C and the unknown Z do not show.
    EXPECT_EQ(combo_rows(form), (std::vector<std::string>{"header*", "B", "world"}));
    EXPECT_EQ(ui.get_game_var("discovered_locations"), "B,Z");
    auto* b = dynamic_cast<gui_button_c*>(form->find_control("loc_button_b"));
    auto* a = dynamic_cast<gui_button_c*>(form->find_control("loc_button_a"));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(b->state(), gui_button_c::STATE_DISABLED);
    EXPECT_NE(b->gui_flags & GUI_HINT_SUPPRESSED, 0u);
    EXPECT_EQ(b->hint(), u"b");
    EXPECT_EQ(a->state(), gui_button_c::STATE_DISABLED);
    // A click on B draws B at the next core tick, not inside the click.
    ASSERT_NE(b->extra_object(), nullptr);
    EXPECT_FALSE(b->extra_object()->answer());
    EXPECT_EQ(form->shown_location(), "world");
    core->realtime_timers.update(0.01);
    EXPECT_EQ(form->shown_location(), "B");
    // "loctag" follows the combo box's selection.
    std::u16string tag;
    form->frame->resolve_tag_text(tag, "loctag", u"loctag", u"");
    EXPECT_EQ(tag, u"<label=lb>");
    // A right click on a location map goes back to the overview at the
    // next tick; on the overview nothing.
    EXPECT_TRUE(form->map_frame_event(GUI_EVENT_RIGHT_DOWN, "map_bg"));
    core->realtime_timers.update(0.01);
    EXPECT_EQ(form->shown_location(), "world");
    EXPECT_FALSE(form->map_frame_event(GUI_EVENT_RIGHT_DOWN, "loc_button_b"));
    // A click whose redraw is still pending when the screen closes is dropped.
    EXPECT_FALSE(b->extra_object()->answer());
    ui.close_form("bigmap");
    core->realtime_timers.update(0.01);
}

TEST_F(Bigmap, EscapeOrMClosesTheScreen) {
    UI_Game_c& ui = start(true);
    for (const auto& [key, scan] : {std::pair{27, 1}, std::pair{0, 50}}) {
        game_form_bigmap_c* form = open(ui);
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->input(true, key, scan));
        EXPECT_FALSE(ui.is_form_open("bigmap")) << key << " " << scan;
    }
}

TEST_F(Bigmap, AMissingLocationFallsBackToTheOverviewUnlessAskedNotTo) {
    UI_Game_c& ui = start(true);
    ui.set_game_var("discovered_locations", "B");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->redraw_location("B", true);
    EXPECT_EQ(form->shown_location(), "B");
    form->redraw_location("nowhere", true);
    EXPECT_EQ(form->shown_location(), "B");
    // C's block lacks the keys of a location map: logged, B stays shown.
    DAchtungRecentTexts().clear();
    form->redraw_location("C", true);
    EXPECT_EQ(form->shown_location(), "B");
    EXPECT_TRUE(DAchtungRecentTexts().contains("[bigmap] key quad missing in location block [C]"));
    form->redraw_location("nowhere", false);
    EXPECT_EQ(form->shown_location(), "world");
    // A location map without a size header is logged; no icons are drawn.
    DAchtungRecentTexts().clear();
    form->redraw_location("A", true);
    EXPECT_TRUE(DAchtungRecentTexts().contains("File A.land.loc not found or damaged! Old location format?"));
    EXPECT_TRUE(form->icons().empty());
    ui.close_form("bigmap");
}

TEST_F(Bigmap, ALocationMapProjectsWorldPointsThroughItsTransform) {
    core->minimap_border = 2;
    worldmap_transform_s transform;
    ASSERT_TRUE(transform.build(100.0f, 0.0f, 10.0f, 20.0f, 256.0f, 4, 4));
    float x = 0.0f, y = 0.0f;
    ASSERT_TRUE(project_to_location_map(transform, 0.0f, 0.0f, x, y));
    EXPECT_NEAR(x, -53.0f, 1e-3f);
    EXPECT_NEAR(y, 83.0f, 1e-3f);
    core->minimap_border = 0;
}

TEST_F(Bigmap, TravelTimeIsAtLeastAnHourAndAScriptMayReplaceIt) {
    UI_Game_c& ui = start(true);
    ui.set_game_var("discovered_locations", "A,B,C");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->enter_travel_mode();
    // Button centres (10, 10), (30, 40), (110, 110): the box diagonal.
    EXPECT_FLOAT_EQ(form->travel_scale(), std::sqrt(100.0f * 100.0f + 100.0f * 100.0f));
    // The hero stands nowhere known: no time but the hook's answer for 0.
    EXPECT_FLOAT_EQ(form->travel_time_to("B", false), 0.0f);
    // Each overview draw has its own targets: two draws, still three.
    EXPECT_EQ(form->travel_targets().size(), 3u);
    form->redraw_location("world", false);
    EXPECT_EQ(form->travel_targets().size(), 3u);
    EXPECT_NE(form->find_control("travel_to_B"), nullptr);
    ui.close_form("bigmap");
}

// The clock's own "travel_time" (config.txt's top level) differing from the
// world map's is said once.
TEST_F(Bigmap, ATravelTimeOtherThanTheClocksIsLoggedOnce) {
    struct case_s {
        const char* top;
        bool logged;
    };
    for (const case_s c : {case_s{"travel_time=10\n", false}, case_s{"", false}, case_s{"travel_time=7\n", true}}) {
        SCOPED_TRACE(c.top);
        UI_Game_c& ui = start(true, c.top);
        ui.set_game_var("discovered_locations", "A,B,C");
        game_form_bigmap_c* form = open(ui);
        ASSERT_NE(form, nullptr);
        DAchtungRecentTexts().clear();
        form->travel_time_to("B", true);
        const char* text = "[bigmap] travel_time 10 of \"bigmaps\" differs from the clock's travel_time 7";
        EXPECT_EQ(DAchtungRecentTexts().contains(text), c.logged);
        DAchtungRecentTexts().clear();
        form->travel_time_to("B", false);
        EXPECT_FALSE(DAchtungRecentTexts().contains(text)) << "once";
        ui.close_form("bigmap");
        TearDown();
        SetUp();
    }
}

// A session whose hero stands in A and whose location switches are noted.
struct travel_session_s final : session_port_c {
    lua_funcset_c* lua_state() override { return &lua; }
    lu_storage_c* units() override { return &registry; }
    const char* current_location_name() const override { return "A"; }
    bool goto_location(const char* name, std::unique_ptr<get_entry_point_c>) override {
        switches.emplace_back(name != nullptr ? name : "");
        return true;
    }
    lua_funcset_c lua;
    lu_storage_c registry;
    std::vector<std::string> switches;
};

TEST_F(Bigmap, TravelButtonsNameTheTimeAndAClickSailsAtTheNextTick) {
    // The script keeps 3 hours (empty answer) and replaces any other time by 0.
    add("ui_scripts.lua", "function traveltime(s) if s == '3' then return '' end return '0' end\n");
    add("handlers.txt", "traveltime=\n");
    add("eng.lng", "travel_to_loc_hint=To <locname>, <locnamefull>: <time> h, <time> h\r\n");
    // The clock's factor is the map's: the sail takes the hours the button names.
    UI_Game_c& ui = start(true, "labels {\n}\ntravel_time=10\n");
    auto made = std::make_unique<travel_session_s>();
    travel_session_s* session = made.get();
    core->session = std::move(made);
    session->lua.init();
    ui.set_game_var("discovered_locations", "A,B,C");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->enter_travel_mode();
    // The hero's own location keeps its button and gets no travel button.
    auto* own = dynamic_cast<gui_button_c*>(form->find_control("loc_button_a"));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(form->find_control("travel_to_A"), nullptr);
    EXPECT_EQ(form->travel_targets().size(), 2u);
    // The hero point: A's corner plus its player position.
    EXPECT_FLOAT_EQ(form->hero_point()[0], 5.0f);
    EXPECT_FLOAT_EQ(form->hero_point()[1], 6.0f);
    // A (10, 10) to B (30, 40) over the diagonal 141.4 at 10 hours a unit:
    // floor(2.55 + 0.5) = 3, kept by the script; per unit 3 / 10.
    EXPECT_FLOAT_EQ(form->travel_time_to("B", false), 3.0f);
    EXPECT_FLOAT_EQ(form->travel_time_to("B", true), 0.3f);
    EXPECT_FLOAT_EQ(form->travel_time_to("C", false), 0.0f) << "the script's 0 replaces 10";
    auto* travel = dynamic_cast<gui_button_c*>(form->find_control("travel_to_B"));
    ASSERT_NE(travel, nullptr);
    // The hint names the target by its labels and gives the hours, every
    // placeholder as often as it stands.
    EXPECT_EQ(travel->hint(), u"To <label=B>, <label=B_full>: 3 h, 3 h");
    EXPECT_EQ(form->find_control("loc_button_b") != nullptr &&
                  dynamic_cast<gui_button_c*>(form->find_control("loc_button_b"))->state() == gui_button_c::STATE_DISABLED,
              true);
    ASSERT_NE(travel->extra_object(), nullptr);
    EXPECT_FALSE(travel->extra_object()->answer());
    EXPECT_TRUE(ui.is_form_open("bigmap")) << "nothing happens inside the click";
    // A running server's session data keeps the clock.
    ModuleLogicServer_c::set_session_data_factory(
        []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<session_data_c>(); });
    ModuleLogicServer_c::instance()->start_server(nullptr, true);
    set_world_time_of_day(10.0f);
    core->realtime_timers.update(0.01);
    EXPECT_FALSE(ui.is_form_open("bigmap"));
    EXPECT_EQ(session->switches, (std::vector<std::string>{"B"}));
    EXPECT_FLOAT_EQ(world_time_of_day(), 13.0f);
    ModuleLogicServer_c::set_session_data_factory(nullptr);
    ModuleLogicServer_c::destroy();
    core->session.reset();
}

}  // namespace bigmap_test

namespace bigmap_test {

// The sample's world map: its config blocks, layouts and the size headers
// its Python script writes.
class BigmapSample : public GenericFormsTest {
protected:
    UI_Game_c& start_on_sample() {
        use_screen_1024();
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        FileSetDataRoot(base.c_str());
        for (const char* file : {"config/config.txt", "interface/bigmap.txt", "interface/bigmap_world.txt",
                                 "interface/bigmap_sample01.txt", "interface/bigmap_map2.txt", "interface/hero.txt",
                                 "interface/generic_form.txt", "locations/sample01.land.loc", "locations/map2.land.loc"})
            EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "dialog");
        game_config().cl_movies = false;
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        EXPECT_TRUE(core->Initialize());
        auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
        EXPECT_NE(ui, nullptr);
        return *ui;
    }
};

TEST_F(BigmapSample, TheSampleOverviewListsItsRegionsAndTheHeadersGiveTheSizes) {
    UI_Game_c& ui = start_on_sample();
    ASSERT_FALSE(HasFatalFailure());
    ui.set_game_var("discovered_locations", "sample01,map2");
    auto* form = dynamic_cast<game_form_bigmap_c*>(ui.open_form(nullptr, 0, "bigmap", "", 0, 0));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->shown_location(), "world");
    std::vector<std::string> rows;
    for (const auto& item : form->maps_combo()->items()) rows.push_back(item->id);
    // The overview, not discovered itself, is listed under its region's label.
    EXPECT_EQ(rows, (std::vector<std::string>{"header", "sample01", "world", "header", "map2"}));
    for (const auto& [name, size] : {std::pair{"sample01", 4}, std::pair{"map2", 2}}) {
        std::int32_t x = 0, y = 0;
        game_form_bigmap_c::read_location_size(name, x, y);
        EXPECT_EQ(x, size) << name;
        EXPECT_EQ(y, size) << name;
    }
    form->redraw_location("map2", true);
    EXPECT_EQ(form->shown_location(), "map2");
    ui.close_form("bigmap");
}

}  // namespace bigmap_test

namespace bigmap_test {

// The travel lines on the null device: one four-vertex strip per target,
// drawn with culling off, the depth test always passing and no depth writes.
class BigmapLines : public Bigmap {
protected:
    void SetUp() override {
        Bigmap::SetUp();
        platform::d3d9null::reset();
        // The benchmarks' headless device: a 1024 x 768 mode in a window.
        device = std::make_unique<render_bench::BenchDevice>(1024, 768);
        ASSERT_TRUE(device->ok);
        DrawCreateBuffers();
    }
    void TearDown() override {
        DrawReleaseBuffers();
        device.reset();
        Bigmap::TearDown();
    }
    static int count(const std::string& line) {
        int n = 0;
        for (const std::string& l : platform::d3d9null::call_log()) n += l.rfind(line, 0) == 0;
        return n;
    }
    std::unique_ptr<render_bench::BenchDevice> device;
};

// Map objects of the hero's location A (4 x 4 tiles) show as icons: one
// leading to undiscovered C is a disabled button, one without a hint is
// left out, one without a destination is a picture; the highlight goes
// every 10 s to the icon the source picks, to "hero_icon" when it picks n.
TEST_F(Bigmap, MapObjectsShowAsIconsAndTheHighlightVisitsThem) {
    const std::vector<std::uint8_t> png =
        bitmap_test::encode_png(4, 4, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(4 * 4 * 4, 0xFF));
    for (const char* name : {"exit_normal.png", "exit_onmouse.png", "exit_pressed.png", "exit_disabled.png", "chest.png",
                             "map_icon_player_shadow2.png"})
        add(name, std::string(png.begin(), png.end()));
    servlib::storage_folder_c header("land");
    header.add(new servlib::storage_int_c("lsizex", 4));
    header.add(new servlib::storage_int_c("lsizey", 4));
    const std::vector<std::uint8_t> land = tree_bytes(header);
    add("A.land.loc", std::string(land.begin(), land.end()));
    UI_Game_c& ui = start(true);
    auto made = std::make_unique<travel_session_s>();
    travel_session_s* session = made.get();
    core->session = std::move(made);
    // The icon pictures by index (bmd's "i").
    ui.rules.map_icons = {"exit", "chest.png"};
    const auto place = [&](const char* name, const char* destination, std::uint32_t icon, const char16_t* hint,
                           float x) {
        logic_unit_c* unit = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, name));
        unit->set_flags(logic_unit_c::kPlaced);
        unit->set_location("A");
        unit->set_position(x, 0.0f, 10.0f);
        auto* bmd = new servlib::storage_folder_c("bmd");
        bmd->add(new servlib::storage_str_c("l", destination));
        bmd->add(new servlib::storage_uint_c("i", icon));
        bmd->add(new servlib::storage_wstr_c("h", hint));
        unit->temp_folder()->add(bmd);
    };
    place("u1_exit", "C", 0, u"to C", 10.0f);
    place("u2_quiet", "B", 0, u"", 20.0f);
    place("u3_chest", "", 1, u"a chest", 30.0f);
    ui.set_game_var("discovered_locations", "A,B");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->redraw_location("A", true);
    ASSERT_EQ(form->icons().size(), 2u) << "an empty hint gives no icon";
    EXPECT_EQ(form->icons()[0].destination, "C");
    EXPECT_EQ(form->icons()[1].destination, "");
    auto* exit = dynamic_cast<gui_button_c*>(form->map_frame()->find_object("icon_0"));
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->state(), gui_button_c::STATE_DISABLED) << "C is not discovered";
    EXPECT_NE(dynamic_cast<gui_picture_c*>(form->map_frame()->find_object("icon_1")), nullptr);

    // Ticks of 4 s: the third of each three reaches 10 s.
    std::uint32_t pick = 0, asked = 0;
    form->random_below = [&](std::uint32_t n) {
        asked = n;
        return pick;
    };
    core->frame_dt = 4.0;
    struct case_s {
        std::uint32_t pick;
        const char* highlighted;
    };
    for (const case_s c : {case_s{1, "icon_1"}, case_s{0, "icon_0"}}) {
        pick = c.pick;
        form->tick();
        form->tick();
        EXPECT_NE(form->highlighted(), c.highlighted) << "8 s";
        form->tick();
        EXPECT_EQ(form->highlighted(), c.highlighted);
        EXPECT_EQ(asked, 3u) << "n + 1 for two icons";
    }
    // The overview has no icons: n = 0 picks the hero's marker.
    form->redraw_location("world", false);
    ASSERT_NE(form->map_frame()->find_object("hero_icon"), nullptr);
    for (int i = 0; i < 3; ++i) form->tick();
    EXPECT_EQ(form->highlighted(), "hero_icon");
    EXPECT_EQ(asked, 1u);
    core->frame_dt = 0.0;
    ui.close_form("bigmap");
    core->session.reset();
}

// On A (4 x 4 tiles, 4 view units a world unit, moved by (10, 20)) the
// hero's marker ("hero_icon") is clamped into the "map" area (600 x 400);
// the heading arrow stands where the hero projects, clamped or not.
TEST_F(Bigmap, TheHerosMarkerStaysInsideTheMapAreaButItsArrowDoesNot) {
    const std::vector<std::uint8_t> png =
        bitmap_test::encode_png(4, 4, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(4 * 4 * 4, 0xFF));
    for (const char* name : {"map_icon_player_shadow2.png", "map_icon_player_arrow.png"})
        add(name, std::string(png.begin(), png.end()));
    servlib::storage_folder_c header("land");
    header.add(new servlib::storage_int_c("lsizex", 4));
    header.add(new servlib::storage_int_c("lsizey", 4));
    const std::vector<std::uint8_t> land = tree_bytes(header);
    add("A.land.loc", std::string(land.begin(), land.end()));
    UI_Game_c& ui = start(true);
    core->session = std::make_unique<travel_session_s>();
    world_install();
    std::unique_ptr<game_location_map_c> map = clienttest::make_map();
    const std::unique_ptr<servlib::storage_folder_c> definition = clienttest::walker_definition("0.4", {{0, "0.6"}});
    client_automoved_c* hero = clienttest::add_client<client_automoved_c>(*map, *definition, ATOM_KIND_HERO, 1);
    core->hero_atom = hero->atom;
    ui.set_game_var("discovered_locations", "A,B");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    struct case_s {
        float world_x, world_z;
        float arrow_x, arrow_y;    // the projection less half the arrow and 2
        float marker_x, marker_y;  // the clamped projection less half the marker
    };
    const case_s cases[] = {
        {40.0f, 20.0f, 40.0f, 62.0f, 42.0f, 64.0f},     // (44, 66): inside
        {0.0f, 60.0f, -120.0f, -98.0f, -2.0f, -2.0f},   // (-116, -94): clamped to (0, 0)
        {0.0f, 20.0f, -120.0f, 62.0f, -2.0f, 64.0f},    // (-116, 66): x clamped only
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.world_x) + " " + std::to_string(c.world_z));
        hero->set_position3(c.world_x, c.world_z, 0.0f);
        form->redraw_location("A", true);
        FrameObject_c* marker = form->map_frame()->find_object("hero_icon");
        ASSERT_NE(marker, nullptr);
        EXPECT_FLOAT_EQ(marker->x, c.marker_x);
        EXPECT_FLOAT_EQ(marker->y, c.marker_y);
        const gui_picture_c* arrow = nullptr;
        for (FrameObject_c* o = form->map_frame()->head(); o != nullptr; o = o->next())
            if (auto* picture = dynamic_cast<gui_picture_c*>(o); picture != nullptr &&
                                                                 picture->texture_name() == "map_icon_player_arrow.png")
                arrow = picture;
        ASSERT_NE(arrow, nullptr);
        EXPECT_FLOAT_EQ(arrow->x, c.arrow_x);
        EXPECT_FLOAT_EQ(arrow->y, c.arrow_y);
    }
    ui.close_form("bigmap");
    core->hero_atom = nullptr;
    map.reset();
    ModuleLogicServer_c::destroy();
    core->session.reset();
}

TEST_F(BigmapLines, EachTargetIsOneStripWithoutCullingOrDepth) {
    UI_Game_c& ui = start(true);
    ui.set_game_var("discovered_locations", "A,B,C");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->enter_travel_mode();
    form->redraw_location("world", false);
    ASSERT_EQ(form->travel_targets().size(), 3u) << "one line per target however often the overview is drawn";
    platform::d3d9null::call_log().clear();
    DrawBeginScene();
    form->draw_travel_lines();
    DrawEndScene();
    EXPECT_EQ(count("DrawPrimitive(5, "), 3);
    EXPECT_GE(count("SetRenderState(22, 0x1)"), 1) << "culling off";
    EXPECT_GE(count("SetRenderState(23, 0x8)"), 1) << "depth test always passes";
    EXPECT_GE(count("SetRenderState(14, 0x0)"), 1) << "no depth writes";
    ui.close_form("bigmap");
    // The frames go while the device is still there.
    ui.delete_marked_frames();
}

}  // namespace bigmap_test
