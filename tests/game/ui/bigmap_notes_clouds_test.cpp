// The world map's notes (editor placement, storing, editing, deletion with
// its confirmation, buttons per location, save records) and its clouds
// (the fade queue and timing on a virtual clock, the overview's and the
// exploration's reveals, state 2 after a load, the cloud companion layout).
#include "tests/game/ui/ui_fixture.h"

#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/entry_point.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_bigmap.h"
#include "game/ui/forms/form_bigmap_notes.h"
#include "platform/dinput/input_feed.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace bigmap_notes_clouds_test {

using uitest::GenericFormsTest;

// Builds and parses the button names that tie a marker button to its note's place. The table holds
// the rejected shapes: words instead of numbers, a part too few or too many, trailing letters, an
// empty part and a number too large for 32 bits.
TEST(BigmapNoteNames, OnlyThreePartsOfWholeNumbersNameANote) {
    struct case_s {
        const char* name;
        bool ok;
        std::int32_t x, y;
    };
    const case_s cases[] = {
        {"marker_12_-5", true, 12, -5}, {"marker_0_0", true, 0, 0},  {"marker_a_b", false, 0, 0},
        {"marker_1", false, 0, 0},      {"marker_1_2_3", false, 0, 0}, {"marker_1x_2", false, 0, 0},
        {"marker__2", false, 0, 0},     {"marker_99999999999_1", false, 0, 0},
    };
    for (const case_s& c : cases) {
        // Both outputs start at 7, a value no row expects, so a rejected name that still wrote one
        // half shows up. "marker_1x_2" must leave x and y at 7, not at 1 or 2.
        std::int32_t x = 7, y = 7;
        EXPECT_EQ(split_note_button_name(c.name, x, y), c.ok) << c.name;
        EXPECT_EQ(x, c.ok ? c.x : 7) << c.name;
        EXPECT_EQ(y, c.ok ? c.y : 7) << c.name;
    }
    // The minus sign stays inside its own part, so a note left of the map's origin gets a name
    // that the splitter above accepts again.
    EXPECT_EQ(note_button_name(-3, 40), "marker_-3_40");
}

// The packed value keeps y in the low 16 bits and x above them. For (120, -7) that is 0x0078FFF9:
// -7 has to be cut to 0xFFF9 before the halves are joined, or its sign bits would fill the upper
// half and x would read back as -1.
TEST(BigmapCloudPositions, ANegativeYNeverOverwritesX) {
    const std::uint32_t packed = pack_cloud_position(120.0f, -7.0f);
    EXPECT_EQ(cloud_position_x(packed), 120);
    EXPECT_EQ(packed & 0xFFFFu, 0xFFF9u);
    EXPECT_EQ(cloud_position_x(pack_cloud_position(-30.0f, 5.0f)), -30);
    // The packed position serves as a cloud's identity in the reveal records, so two clouds with
    // swapped coordinates must not share one value.
    EXPECT_NE(pack_cloud_position(1.0f, 2.0f), pack_cloud_position(2.0f, 1.0f));
}

// Shared ground for the note and cloud tests: it writes small layouts as text, starts the UI on
// them with a fed mouse, and reaches the open form through its map frame and editor. A test calls
// start() first, then sets the discovered locations and notes, then calls open(), because opening
// draws the overview from that state.
class BigmapNotes : public GenericFormsTest {
protected:
    std::vector<const char*> probe_kinds() const override { return {"map", "building", "reserve", "arena", "hero"}; }
    void TearDown() override {
        // The input module is shut down only when both it and a mouse exist. The feed is a shared
        // instance, so its mouse, keyboard and held keys are dropped as well, or they would reach
        // the next test.
        if (ModuleInput_c::Instance() != nullptr && InputGetMouse() != nullptr) ModuleInput_c::Instance()->Shutdown();
        platform::InputFeed::instance().reset();
        GenericFormsTest::TearDown();
    }
    // Takes a corner and a size but writes two corners: a 20 x 20 button at (20, 30) gives the
    // position line "20 30 40 50". Text passed in "more" must end with its own line break, since
    // the end marker follows directly.
    static std::string object(const char* kind, const std::string& name, int x, int y, int w, int h,
                              const std::string& more = "") {
        return std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
               std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
               std::to_string(y + h) + "\n" + more + "gui_object_end\n";
    }
    // The elements are joined as they are, so one string may hold several objects or none. start()
    // relies on this when it passes its optional object text as a single element.
    static std::string layout(const std::vector<std::string>& objects) {
        std::string text = "gui_begin 1024 768\n";
        for (const std::string& o : objects) text += o;
        return text + "gui_end\n";
    }
    static std::string cloud(const std::string& name, int x, int y, int radius) {
        return object("picture", name, x, y, 40, 30, "gui_object_picture_cloud_r " + std::to_string(radius) + "\n");
    }
    // Order matters here. The mouse is fed before the input module initializes, and the picture
    // and layouts are added before the UI starts on the configuration that names them. Without
    // arguments the overview has two location buttons and no clouds.
    UI_Game_c& start(const std::string& world_objects = "", const std::string& a_clouds = "") {
        use_screen_1024();
        platform::InputFeed& feed = platform::InputFeed::instance();
        feed.reset();
        feed.addMouse(u"Mouse", 3);
        feed.setClientSize(1024, 768);
        EXPECT_TRUE(ModuleInput_c::Instance()->Initialize());
        // The marker picture has two different odd sides, so a swapped axis or a wrongly rounded
        // half changes the expected note position and button width.
        const std::vector<std::uint8_t> marker =
            bitmap_test::encode_png(11, 9, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(11 * 9 * 4, 0xFF));
        add("map_marker_normal.png", std::string(marker.begin(), marker.end()));
        add("mb.txt", layout({}));
        add("bigmap.txt", layout({object("combo_box", "maps_combo", 10, 10, 200, 20),
                                  object("simple_text", "map", 50, 50, 600, 400)}));
        add("world.txt", layout({object("button", "loc_button_a", 0, 0, 20, 20),
                                 object("button", "loc_button_b", 20, 30, 20, 20), world_objects}));
        add("loc_a.txt", layout({object("simple_text", "map", 0, 0, 600, 400), a_clouds}));
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // The command object is static because its address is handed to the console and must
        // outlive this call. The lookup keeps a later test from registering the name a second
        // time.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        // A and B share one layout file, so differences between their maps come from notes and
        // records alone. Cloud entries are names grouped under the location that reveals them. A
        // lists five, and a test may supply fewer pictures; "no_such_cloud" never has one, which
        // exercises a name without a picture.
        UI_Game_c& ui = start_ui(
            "forms {\nbigmap {\nform=bigmap\nui=bigmap.txt\n}\nmessage_box {\nform=mb\nui=mb.txt\n}\n}\n"
            "mbox {\nsysyn=0,0,0,0,1,1,1,1\n}\n"
            "bigmaps {\nworld {\nui=world.txt\n}\n"
            "A {\nui=loc_a.txt\nbutton=loc_button_a\nscale=100\nangle=0\nx=0\ny=0\nquad=256\n"
            "clouds {\ncloud_1=\ncloud_2=\ncloud_3=\ncloud_4=\ncloud_5=\nno_such_cloud=\n}\n}\n"
            "B {\nui=loc_a.txt\nbutton=loc_button_b\nscale=100\nangle=0\nx=0\ny=0\nquad=256\n"
            "clouds {\ncloud_b=\n}\n}\n}\n"
            "map_regions {\nnorth {\nlabel=rn\nA=\nB=\nworld=\n}\n}\n");
        // The factory for "bigmap" is cleared and then registered anew, so the form that opens is
        // the real map form, which the cast in open() needs.
        game_form_registry::set_factory("bigmap", nullptr);
        register_bigmap_form();
        return ui;
    }
    game_form_bigmap_c* open(UI_Game_c& ui) {
        // A form of another class, or none at all, ends up as null through the cast, which is why
        // callers assert on the result before using it.
        return dynamic_cast<game_form_bigmap_c*>(ui.open_form(nullptr, 0, "bigmap", "", 0, 0));
    }
    static void point_at(int x, int y) { InputGetMouse()->SetPosition(x, y); }
    static void type(const std::u16string& text) {
        // The characters go to a static function, so no box is named here: an editor has to be
        // open and taking input before text is typed.
        for (const char16_t c : text) gui_editbox_c::type_char(c);
    }
    // Looks the editor up by name on each call. Null therefore means closed, and a caller that
    // clicks the map again should fetch the box anew instead of keeping the earlier pointer.
    static gui_editbox_c* editor(game_form_bigmap_c* form) {
        return dynamic_cast<gui_editbox_c*>(form->frame->find_object("editbox"));
    }
};

TEST_F(BigmapNotes, AMapClickOpensTheEditorBesideThePointerAndEnterStoresACentredNote) {
    UI_Game_c& ui = start();
    ui.set_game_var("discovered_locations", "A,B");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // On the overview a click opens nothing.
    point_at(300, 200);
    EXPECT_FALSE(form->map_frame_event(GUI_EVENT_LEFT_DOWN, "map"));
    EXPECT_EQ(editor(form), nullptr);

    form->redraw_location("A", true);
    ASSERT_EQ(form->shown_location(), "A");
    // Two origins are in play. The clicked note point is measured from the map frame, while the
    // editor and the note buttons are placed relative to the main frame, so mixing them would
    // shift everything by the map's offset.
    const frame_position_s main = form->frame->truncated_position();
    const frame_position_s map = form->map_frame()->truncated_position();
    point_at(301, 203);
    EXPECT_TRUE(form->map_frame_event(GUI_EVENT_LEFT_DOWN, "map"));
    EXPECT_EQ(form->note_point(), (std::array<std::int32_t, 2>{301 - map.x, 203 - map.y}));
    EXPECT_EQ(form->edited_note(), -1);
    gui_editbox_c* box = editor(form);
    ASSERT_NE(box, nullptr);
    // The editor opens 25 units right of and below the pointer, in main frame coordinates. Its
    // backing object sits a further 7 to the left and 5 up, rounded to whole units.
    const float X = static_cast<float>(301 - main.x + 25), Y = static_cast<float>(203 - main.y + 25);
    EXPECT_FLOAT_EQ(box->x, X);
    EXPECT_FLOAT_EQ(box->y, Y);
    EXPECT_EQ(box->max_chars(), game_form_bigmap_c::kNoteChars);
    FrameObject_c* under = form->frame->find_object("editbox_under");
    ASSERT_NE(under, nullptr);
    EXPECT_FLOAT_EQ(under->x, std::round(X - 7.0f));
    EXPECT_FLOAT_EQ(under->y, std::round(Y - 5.0f));

    // "<" and "[" never enter; a second click moves a new note's editor and
    // keeps its text.
    type(u"a<b[c");
    EXPECT_EQ(box->get_text(), u"abc");
    // The pointer moves by 50 on both axes, so the editor has to follow by exactly 50. The stored
    // note must later use this second click and not the first one.
    point_at(351, 253);
    EXPECT_TRUE(form->map_frame_event(GUI_EVENT_LEFT_DOWN, "map"));
    box = editor(form);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->get_text(), u"abc");
    EXPECT_FLOAT_EQ(box->x, X + 50.0f);

    // Enter stores the note centred on the click (11 x 9: halves 5 and 4).
    EXPECT_TRUE(form->input(true, 13, 28));
    EXPECT_EQ(editor(form), nullptr);
    EXPECT_EQ(form->frame->find_object("editbox_under"), nullptr);
    ASSERT_EQ(ui.map_markers.size(), 1u);
    // A copy, so the expected values stay fixed while later steps work on the list.
    const UI_Game_c::map_marker_s note = ui.map_markers[0];
    EXPECT_EQ(note.name, "A");
    EXPECT_EQ(note.text, u"abc");
    EXPECT_EQ(note.x, 351 - map.x - 5);
    EXPECT_EQ(note.y, 253 - map.y - 4);
    auto* button = dynamic_cast<gui_button_c*>(form->find_control(note_button_name(note.x, note.y).c_str()));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->hint(), u"abc");
    // The note stores its top left corner relative to the map, while its button lives in the main
    // frame, so the map frame's offset within the form is added back.
    EXPECT_FLOAT_EQ(button->x, form->map_frame()->x - form->frame->x + static_cast<float>(note.x));
    EXPECT_FLOAT_EQ(button->w, 11.0f);

    // An empty new note stores nothing; Escape closes only the editor, a
    // second Escape the screen.
    EXPECT_TRUE(form->map_frame_event(GUI_EVENT_LEFT_DOWN, "map"));
    EXPECT_TRUE(form->input(true, 13, 28));
    EXPECT_EQ(ui.map_markers.size(), 1u);
    EXPECT_TRUE(form->map_frame_event(GUI_EVENT_LEFT_DOWN, "map"));
    type(u"dropped");
    EXPECT_TRUE(form->input(true, 27, 1));
    EXPECT_EQ(editor(form), nullptr);
    EXPECT_EQ(ui.map_markers.size(), 1u);
    EXPECT_TRUE(ui.is_form_open("bigmap"));
    EXPECT_TRUE(form->input(true, 27, 1));
    EXPECT_FALSE(ui.is_form_open("bigmap"));
}

TEST_F(BigmapNotes, EditingDeletingAndOtherLocationsKeepEachNoteWhereItBelongs) {
    UI_Game_c& ui = start();
    ui.set_game_var("discovered_locations", "A,B");
    // The first two notes share the point (10, 20) but belong to different locations, so their
    // button names are equal and only the location tells them apart. The third covers a negative
    // coordinate and an empty text.
    ui.map_markers = {{"A", u"first", 10, 20}, {"B", u"elsewhere", 10, 20}, {"A", u"", -4, 30}};
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->redraw_location("A", true);
    auto* first = dynamic_cast<gui_button_c*>(form->find_control("marker_10_20"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->hint(), u"first");
    ASSERT_NE(form->find_control("marker_-4_30"), nullptr);
    EXPECT_EQ(form->find_control("marker_-4_30")->gui_flags & GUI_HAS_HINT, 0u) << "an empty text has no hint";

    // A click on a note edits it; a map click then opens an empty editor
    // for a new note and leaves the old one.
    point_at(300, 300);
    EXPECT_TRUE(form->main_frame_event(GUI_EVENT_CLICK, "marker_10_20"));
    EXPECT_EQ(form->edited_note(), 0);
    ASSERT_NE(editor(form), nullptr);
    EXPECT_EQ(editor(form)->get_text(), u"first");
    // Unlike a second click during a new note, which carries the typed text along, a map click
    // while a stored note is being edited starts an empty one. Index -1 marks the edit as new, so
    // Enter could not overwrite note 0.
    EXPECT_TRUE(form->map_frame_event(GUI_EVENT_LEFT_DOWN, "map"));
    EXPECT_EQ(editor(form)->get_text(), u"");
    EXPECT_EQ(form->edited_note(), -1);
    EXPECT_EQ(ui.map_markers[0].text, u"first");
    // Editing a stored note changes its text and hint.
    EXPECT_TRUE(form->main_frame_event(GUI_EVENT_CLICK, "marker_10_20"));
    // The text is added behind the existing one, giving "first!". The hint is then read through
    // the button pointer fetched earlier, so the edit has to update that button in place.
    type(u"!");
    EXPECT_TRUE(form->input(true, 13, 28));
    EXPECT_EQ(ui.map_markers[0].text, u"first!");
    EXPECT_EQ(first->hint(), u"first!");
    EXPECT_EQ(ui.map_markers.size(), 3u);

    // A right click closes the editor and asks; no keeps both.
    EXPECT_TRUE(form->main_frame_event(GUI_EVENT_CLICK, "marker_10_20"));
    EXPECT_TRUE(form->main_frame_event(GUI_EVENT_RIGHT_DOWN, "marker_10_20"));
    EXPECT_EQ(editor(form), nullptr);
    game_form_c* box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    auto* question = dynamic_cast<mb_processing_c*>(box->processor());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->style(), u"sysyn");
    EXPECT_EQ(question->text(), u"<label=bigmap_note_delconfirm>");
    EXPECT_EQ(question->pause_bits(), 256u);
    // Escape answers no. The note count and the button are checked afterwards because the question
    // must change nothing until it is confirmed.
    EXPECT_TRUE(box->input(true, 27, 1));
    EXPECT_EQ(ui.map_markers.size(), 3u);
    EXPECT_NE(form->find_control("marker_10_20"), nullptr);

    // Yes deletes that note (the last one moves into its place) and its
    // button; B's note at the same point stays.
    EXPECT_TRUE(form->main_frame_event(GUI_EVENT_RIGHT_DOWN, "marker_10_20"));
    box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    // Meanwhile the list changed: the note is found again by its place.
    std::swap(ui.map_markers[0], ui.map_markers[2]);
    EXPECT_TRUE(box->input(true, 13, 28));
    // Frames marked for deletion are removed here, so the lookup that follows sees the form
    // without the button.
    ui.delete_marked_frames();
    EXPECT_EQ(form->find_control("marker_10_20"), nullptr);
    ASSERT_EQ(ui.map_markers.size(), 2u);
    EXPECT_EQ(ui.map_markers[0].text, u"");
    EXPECT_EQ(ui.map_markers[1].name, "B");
    // A button whose note is gone: only the button goes.
    form->redraw_location("A", true);
    // This name does not split into numbers, so no note can match it. The question still appears,
    // and answering yes must leave the list at two notes.
    EXPECT_TRUE(form->main_frame_event(GUI_EVENT_RIGHT_DOWN, "marker_a_b"));
    box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->input(true, 13, 28));
    EXPECT_EQ(ui.map_markers.size(), 2u);

    // B's map shows only B's note; the overview none.
    form->redraw_location("B", true);
    EXPECT_NE(form->find_control("marker_10_20"), nullptr);
    EXPECT_EQ(form->find_control("marker_-4_30"), nullptr);
    form->redraw_location("world", true);
    EXPECT_EQ(form->find_control("marker_10_20"), nullptr);

    // Saved and loaded, the notes come back as the same buttons and hints.
    servlib::storage_folder_c tree;
    ASSERT_TRUE(ui.write_ui_records_front(tree));
    // The list is copied and then cleared, so whatever is compared afterwards can only come from
    // the loader. The remaining notes carry a negative coordinate, an empty text and two location
    // names through the save, and their order is checked too.
    const std::vector<UI_Game_c::map_marker_s> before = ui.map_markers;
    ui.map_markers.clear();
    servlib::storage_folder_c* marks = tree.find_folder("mapm");
    ASSERT_NE(marks, nullptr);
    state_loader_fn loader = ui.find_loader("mapm");
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader(*marks, true));
    ASSERT_EQ(ui.map_markers.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(ui.map_markers[i].name, before[i].name);
        EXPECT_EQ(ui.map_markers[i].text, before[i].text);
        EXPECT_EQ(ui.map_markers[i].x, before[i].x);
        EXPECT_EQ(ui.map_markers[i].y, before[i].y);
    }
    // The overview was shown last and has no note buttons, so B's map has to be drawn again before
    // the loaded note can appear as one.
    form->redraw_location("B", true);
    auto* again = dynamic_cast<gui_button_c*>(form->find_control("marker_10_20"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->hint(), u"elsewhere");
    ui.close_form("bigmap");
}

// The clouds on the null device, drawn by the map frame's update.
// A session whose hero stands in B and whose location switches are noted.
struct teleport_session_s final : session_port_c {
    lu_storage_c* units() override { return &registry; }
    const char* current_location_name() const override { return "B"; }
    // Notes the requested location only. The entry point is taken over and dropped, so these tests
    // check where the hero is sent but not the spot within that location. A null name is noted as
    // an empty string.
    bool goto_location(const char* name, std::unique_ptr<get_entry_point_c>) override {
        switches.emplace_back(name != nullptr ? name : "");
        return true;
    }
    lu_storage_c registry;
    std::vector<std::string> switches;
};

// Makes the bytes of a land file that holds nothing but its two sizes. The bytes are copied into
// the returned vector because the stream's buffer ends with this function.
std::vector<std::uint8_t> size_header(std::int32_t x, std::int32_t y) {
    servlib::storage_folder_c header("land");
    header.add(new servlib::storage_int_c("lsizex", x));
    header.add(new servlib::storage_int_c("lsizey", y));
    servlib::stream_output_memory_c<256> out;
    EXPECT_TRUE(header.save(out, 0));
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

// M and Escape leave an open note editor's screen open (Escape closes the
// editor); developer Ctrl+M stays too. Developer Ctrl+Q on A (4 x 4 tiles,
// 4 view units a world unit, no turn, no border) sends the hero through
// the exit icon under the pointer, else to the ground under it, and
// closes; on the overview it does nothing.
TEST_F(BigmapNotes, MKeepsAnOpenEditorAndCtrlQTeleportsFromALocationMap) {
    const std::vector<std::uint8_t> land = size_header(4, 4);
    add("A.land.loc", std::string(land.begin(), land.end()));
    const std::vector<std::uint8_t> png =
        bitmap_test::encode_png(4, 4, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(4 * 4 * 4, 0xFF));
    for (const char* name : {"exit_normal.png", "exit_onmouse.png", "exit_pressed.png", "exit_disabled.png"})
        add(name, std::string(png.begin(), png.end()));
    UI_Game_c& ui = start();
    // The raw pointer is taken before ownership moves to the core. It stays usable for adding
    // units and reading the switches until the session is reset at the end of the test.
    auto made = std::make_unique<teleport_session_s>();
    teleport_session_s* session = made.get();
    core->session = std::move(made);
    ui.rules.map_icons = {"exit"};
    // An exit of A at world (50, 10) leading to B's portal p1: view (74, 86).
    logic_unit_c* exit = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "u_exit"));
    exit->set_flags(logic_unit_c::kPlaced);
    exit->set_location("A");
    // The middle coordinate is the height and takes no part in the view. For this map, view x is
    // (x - 31.5) * 4 and view y is (31.5 - z) * 4: x 50 gives 74 and z 10 gives 86. The second
    // axis is flipped, so a larger z lies further up.
    exit->set_position(50.0f, 0.0f, 10.0f);
    auto* bmd = new servlib::storage_folder_c("bmd");
    bmd->add(new servlib::storage_str_c("l", "B"));
    bmd->add(new servlib::storage_str_c("p", "p1"));
    bmd->add(new servlib::storage_uint_c("i", 0));
    bmd->add(new servlib::storage_wstr_c("h", u"to B"));
    // The exit and its target data are complete before the form opens, because icon_0 is expected
    // as soon as A's map has been drawn.
    exit->temp_folder()->add(bmd);
    ui.set_game_var("discovered_locations", "A,B");
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.addKeyboard();

    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->redraw_location("A", true);
    ASSERT_NE(form->map_frame()->find_object("icon_0"), nullptr);
    EXPECT_TRUE(form->map_frame_event(GUI_EVENT_LEFT_DOWN, "map"));
    ASSERT_NE(editor(form), nullptr);
    // M comes as scan code 50 without a character. False means the form leaves the key to its
    // frames, so an M typed into a note does not close the map.
    EXPECT_FALSE(form->input(true, 0, 50)) << "M goes to the frames";
    EXPECT_TRUE(ui.is_form_open("bigmap"));
    EXPECT_NE(editor(form), nullptr);
    EXPECT_TRUE(form->input(true, 27, 1));
    EXPECT_EQ(editor(form), nullptr);
    // The call to input() carries no modifier state, so Control has to be held through the feed.
    // The developer flag is the second condition, and the same M key then switches the reveal-all
    // flag on.
    feed.keyDown(platform::DIK_LCONTROL);
    core->flags |= CORE_DEV_MODE;
    EXPECT_TRUE(form->input(true, 0, 50));
    EXPECT_TRUE(ui.is_form_open("bigmap"));
    EXPECT_NE(form->flags() & game_form_bigmap_c::kRevealAll, 0u);

    struct case_s {
        bool on_icon;
        const char* switched;
    };
    for (const case_s c : {case_s{true, "B"}, case_s{false, "A"}}) {
        SCOPED_TRACE(c.switched);
        // The first case closes the form by teleporting, so the second one has to open it again
        // before it can go on.
        if (!ui.is_form_open("bigmap")) form = open(ui);
        ASSERT_NE(form, nullptr);
        // On the overview nothing happens.
        form->redraw_location("world", false);
        session->switches.clear();
        // Scan code 16 is Q. On the overview the key is still taken, as the true result shows, but
        // no switch is requested and the form stays open.
        EXPECT_TRUE(form->input(true, 0, 16));
        EXPECT_TRUE(ui.is_form_open("bigmap"));
        EXPECT_TRUE(session->switches.empty());
        form->redraw_location("A", true);
        // The origin is read after the redraw, from the map frame now in place, because the
        // pointer targets below are offsets within that frame.
        const frame_position_s origin = form->map_frame()->truncated_position();
        // The icon wins over the ground below it: at (74, 86) the exit sends the hero to B. At
        // (40, 20) there is only ground, so the request names A, the location on the map, although
        // the hero stands in B.
        if (c.on_icon)
            point_at(origin.x + 74, origin.y + 86);
        else
            point_at(origin.x + 40, origin.y + 20);  // world (41.5, 26.5)
        EXPECT_TRUE(form->input(true, 0, 16));
        EXPECT_FALSE(ui.is_form_open("bigmap"));
        EXPECT_EQ(session->switches, (std::vector<std::string>{c.switched}));
    }
    core->flags &= ~CORE_DEV_MODE;
    feed.keyUp(platform::DIK_LCONTROL);
    // The session owns the exit unit and the list of switches, so nothing may use either pointer
    // after this.
    core->session.reset();
}

// Adds a null Direct3D 9 device to the note fixture, because updating the map frame also draws it.
// Time passes only through the steps a test hands to update(), so the fades do not depend on the
// machine's speed.
class BigmapClouds : public BigmapNotes {
protected:
    void SetUp() override {
        BigmapNotes::SetUp();
        // The null device's state is cleared before a new device is made, and the draw buffers
        // come last because they need the device. TearDown undoes this in reverse: buffers,
        // device, then the base fixture.
        platform::d3d9null::reset();
        device = std::make_unique<render_bench::BenchDevice>(1024, 768);
        ASSERT_TRUE(device->ok);
        DrawCreateBuffers();
    }
    void TearDown() override {
        DrawReleaseBuffers();
        device.reset();
        BigmapNotes::TearDown();
    }
    // Cloud i sits at x = 100 + 50 * i, so cloud_1 is at 150 and cloud_5 at 350. The positions are
    // distinct, which gives the left to right order one correct answer.
    static std::string clouds(int n, int radius = 5) {
        std::string text;
        // Listed right to left: the fades still run left to right.
        for (int i = n; i >= 1; --i) text += cloud("cloud_" + std::to_string(i), 100 + 50 * i, 100, radius);
        return text;
    }
    static gui_picture_c* picture(game_form_bigmap_c* form, const char* name) {
        return dynamic_cast<gui_picture_c*>(form->map_frame()->find_object(name));
    }
    // n new clouds on the overview, faded on a virtual clock of 1/8 s steps.
    void run_fades(int n);
    std::unique_ptr<render_bench::BenchDevice> device;
};

// Follows the fades from queue to end for n clouds. Opening the overview queues them and records
// them with state 1; the updates then start them one after another, and a finished fade turns its
// record to state 2.
void BigmapClouds::run_fades(int n) {
    {
        UI_Game_c& ui = start(clouds(n));
        ui.set_game_var("discovered_locations", "A");
        game_form_bigmap_c* form = open(ui);
        ASSERT_NE(form, nullptr);
        auto* map = form->map_frame();
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->fades.size(), static_cast<std::size_t>(n));
        // The durations used in these tests fit 2.0 s less 0.4 s a cloud: one gives 1.6 and two
        // give 1.2. Five would leave nothing, so the lower bound of 0.64 s applies.
        const float d = n == 5 ? 0.64f : 1.2f;
        for (const cloud_fade_s& fade : map->fades) EXPECT_FLOAT_EQ(fade.duration, d) << n;
        for (std::size_t i = 1; i < map->fades.size(); ++i) EXPECT_LT(map->fades[i - 1].cloud->x, map->fades[i].cloud->x);
        // Every cloud registered as revealed; the name without a picture
        // registers nothing.
        EXPECT_EQ(ui.map_clouds.size(), static_cast<std::size_t>(n));
        for (const auto& record : ui.map_clouds) EXPECT_EQ(record.state, 1u);

        gui_picture_c* first = map->fades[0].cloud;
        // The starting x is kept because a fading cloud also drifts to the right, and the expected
        // shift is measured from here.
        const float x0 = first->x;
        // An eighth of a second is exact in binary, so the steps add up without rounding and the
        // one-second limit is met exactly after eight of them.
        const double dt = 0.125;
        map->update(dt);  // the first update only marks the frame
        // These eight steps reach exactly 1.0 s, and nothing may have started yet: the delay has
        // to be exceeded, not just reached.
        for (int i = 0; i < 8; ++i) map->update(dt);
        EXPECT_EQ(form->started_fades(), 0) << "nothing in the first second";
        EXPECT_EQ(first->alpha(), 255);
        map->update(dt);  // 1.125 s: the first starts
        EXPECT_EQ(form->started_fades(), 1);
        map->update(dt);
        // The step that starts a fade uses up none of it, so one step later 0.125 s are gone. With
        // five clouds f is 0.515 / 0.64, about 0.805: alpha is cut to 205 and the shift to 5. With
        // two, f is about 0.896, which gives 228 and 3.
        const float f = (d - 0.125f) / d;
        EXPECT_EQ(first->alpha(), static_cast<std::int32_t>(255.0f * f)) << n;
        EXPECT_FLOAT_EQ(first->x, x0 + static_cast<float>(static_cast<std::int32_t>((1.0f - f) * 30.0f)));
        EXPECT_EQ(map->fades[1].cloud->alpha(), 255) << "the next waits 0.16 s";
        // Sixty steps are 7.5 s, long enough for the whole queue to run out. At no step may a
        // cloud stand more than 30 units right of its original x, which is read back from the
        // packed position in the fade.
        for (int i = 0; i < 60; ++i) {
            map->update(dt);
            for (const cloud_fade_s& fade : map->fades) EXPECT_LE(fade.cloud->x, static_cast<float>(cloud_position_x(fade.position) + 30));
        }
        for (const cloud_fade_s& fade : map->fades) EXPECT_FALSE(fade.cloud->visible());
        for (const auto& record : ui.map_clouds) EXPECT_EQ(record.state, 2u);

        // Loaded from a save, every cloud is gone at once.
        for (auto& record : ui.map_clouds) record.state = 2;
        form->redraw_location("world", false);
        // The map frame is fetched from the form again after the redraw, and the pictures are
        // looked up by name, instead of relying on the frame and pictures held before it.
        EXPECT_TRUE(form->map_frame()->fades.empty());
        for (int i = 1; i <= n; ++i) EXPECT_FALSE(picture(form, ("cloud_" + std::to_string(i)).c_str())->visible());
        ui.close_form("bigmap");
        ui.delete_marked_frames();
    }
}

TEST_F(BigmapClouds, FiveNewCloudsFadeInTheShortestTimeLeftToRightAfterASecond) { run_fades(5); }

TEST_F(BigmapClouds, TwoNewCloudsFadeInOnePointTwoSecondsAndStayGone) { run_fades(2); }

// A save taken while the clouds still fade: loaded, every cloud is gone
// at once on the next draw and no fade replays.
TEST_F(BigmapClouds, ASaveCutsTheFadesAndTheLoadedCloudsAreGoneAtOnce) {
    UI_Game_c& ui = start(clouds(3));
    ui.set_game_var("discovered_locations", "A");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->map_frame()->fades.size(), 3u);
    // The first of the ten updates only marks the frame, so 1.125 s count and the first cloud has
    // just started. Its record still has state 1, because the state changes when a fade ends and
    // not when it begins.
    for (int i = 0; i < 10; ++i) form->map_frame()->update(0.125);  // the first fade has begun
    ASSERT_EQ(ui.map_clouds.size(), 3u);
    for (const auto& record : ui.map_clouds) EXPECT_EQ(record.state, 1u);
    servlib::storage_folder_c tree;
    ASSERT_TRUE(ui.write_ui_records_front(tree));
    const std::vector<UI_Game_c::map_cloud_s> saved = ui.map_clouds;
    // The form and its frames go before the list is cleared, so the clouds checked later come from
    // a newly opened map and the loaded records.
    ui.close_form("bigmap");
    ui.delete_marked_frames();

    ui.map_clouds.clear();
    servlib::storage_folder_c* record = tree.find_folder("clouds");
    ASSERT_NE(record, nullptr);
    state_loader_fn loader = ui.find_loader("clouds");
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader(*record, true));
    ASSERT_EQ(ui.map_clouds.size(), saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(ui.map_clouds[i].name, saved[i].name);
        EXPECT_EQ(ui.map_clouds[i].kind, saved[i].kind);
        // The records had state 1 when the tree was written and come back as 2: a fade that was
        // cut off by the save counts as finished. Name and packed position must return unchanged,
        // since they are what matches a record to its picture.
        EXPECT_EQ(ui.map_clouds[i].state, 2u);
    }
    form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->map_frame()->fades.empty());
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(picture(form, ("cloud_" + std::to_string(i)).c_str())->visible()) << i;
    form->map_frame()->update(0.125);
    EXPECT_EQ(form->started_fades(), 0);
    EXPECT_EQ(ui.map_clouds.size(), 3u) << "nothing registered twice";
    ui.close_form("bigmap");
    ui.delete_marked_frames();
}

TEST_F(BigmapClouds, OnlyDiscoveredLocationsRevealTheirCloudsAndShadowsGoBack) {
    UI_Game_c& ui = start(clouds(1) + cloud("cloud_b", 500, 100, 5));
    ui.set_game_var("discovered_locations", "A");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    auto* map = form->map_frame();
    // The frame collects both cloud pictures whether or not their location is known. Only the fade
    // queue depends on discovery, so B's cloud is listed but gets no fade.
    ASSERT_EQ(map->clouds.size(), 2u);
    EXPECT_EQ(map->fades.size(), 1u) << "B is not discovered";
    EXPECT_EQ(map->tail(), map->clouds.back()) << "the clouds are drawn last";
    // The shadow pass moves and marks the clouds only for the frame's draw.
    gui_picture_c* b = picture(form, "cloud_b");
    const float bx = b->x, by = b->y;
    // A step of zero draws the frame without moving any fade on. The position and the shadow flag
    // must therefore be back at their old values after the call, or the offset would add up with
    // each draw.
    map->update(0.0);
    EXPECT_FLOAT_EQ(b->x, bx);
    EXPECT_FLOAT_EQ(b->y, by);
    EXPECT_EQ(b->picture_flags & GUI_PICTURE_SHADOW, 0u);
    EXPECT_TRUE(b->visible());
    ui.close_form("bigmap");
    ui.delete_marked_frames();
}

TEST_F(BigmapClouds, RevealAllHidesEveryCloudAndRecordsNothing) {
    UI_Game_c& ui = start(clouds(3));
    ui.set_game_var("discovered_locations", "A");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // Opening the overview has already recorded A's clouds. The list is emptied so that any entry
    // found at the end could only come from revealing everything.
    ui.map_clouds.clear();
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.addKeyboard();
    feed.keyDown(platform::DIK_LCONTROL);
    core->flags |= CORE_DEV_MODE;
    EXPECT_TRUE(form->input(true, 0, 50));
    // The developer flag and the key are released before the checks, so the hidden clouds have to
    // stay hidden without the keys being held.
    core->flags &= ~CORE_DEV_MODE;
    feed.keyUp(platform::DIK_LCONTROL);
    ASSERT_NE(form->map_frame(), nullptr);
    EXPECT_EQ(form->shown_location(), "world");
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(picture(form, ("cloud_" + std::to_string(i)).c_str())->visible()) << i;
    EXPECT_TRUE(form->map_frame()->fades.empty());
    EXPECT_TRUE(ui.map_clouds.empty());
    ui.close_form("bigmap");
    ui.delete_marked_frames();
}

TEST_F(BigmapClouds, ExploredCellsRevealCloudsAboveTheirByteOnly) {
    // Over the whole map: radius 5 and radius 0; and one far off the map.
    UI_Game_c& ui = start("", object("picture", "big", 0, 0, 600, 400, "gui_object_picture_cloud_r 5\n") +
                                  object("picture", "zero", 0, 0, 600, 400, "gui_object_picture_cloud_r 0\n") +
                                  object("picture", "far", 5000, 5000, 10, 10, "gui_object_picture_cloud_r 5\n"));
    ui.set_game_var("discovered_locations", "A");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->redraw_location("A", true);
    auto* map = form->map_frame();
    ASSERT_EQ(map->clouds.size(), 3u);
    // Builds an exploration record whose cells all hold the same byte. The byte count is separate
    // from the block counts, so that the two can be made to disagree.
    const auto record = [](std::int32_t szx, std::int32_t szy, std::size_t bytes, std::uint8_t value) {
        auto folder = std::make_unique<servlib::storage_folder_c>("ats");
        folder->add(new servlib::storage_int_c("szx", szx));
        folder->add(new servlib::storage_int_c("szy", szy));
        const std::vector<std::uint8_t> data(bytes, value);
        folder->add(new servlib::storage_file_c("bytemap", data.data(), static_cast<std::uint32_t>(data.size())));
        return folder;
    };
    // Damaged records reveal nothing.
    EXPECT_FALSE(reveal_bytemap_clouds(*map, *record(1, 1, 255, 0), 100, 0, 0, 0, 256));
    EXPECT_FALSE(reveal_bytemap_clouds(*map, *record(-1, 1, 0, 0), 100, 0, 0, 0, 256));
    EXPECT_TRUE(ui.map_clouds.empty());
    // Cells of byte 3 reveal the radius-5 cloud only.
    EXPECT_TRUE(reveal_bytemap_clouds(*map, *record(1, 1, 256, 3), 100, 0, 0, 0, 256));
    ASSERT_EQ(ui.map_clouds.size(), 1u);
    EXPECT_EQ(ui.map_clouds[0].name, "A");
    EXPECT_EQ(ui.map_clouds[0].kind, map->cloud_position(picture(form, "big")));
    // Gone clouds hide at once when the cells show them again.
    ui.map_clouds[0].state = 2;
    EXPECT_TRUE(reveal_bytemap_clouds(*map, *record(1, 1, 256, 3), 100, 0, 0, 0, 256));
    EXPECT_FALSE(picture(form, "big")->visible());
    EXPECT_TRUE(picture(form, "zero")->visible());
    EXPECT_TRUE(picture(form, "far")->visible());
    EXPECT_EQ(ui.map_clouds.size(), 1u);
    ui.close_form("bigmap");
    ui.delete_marked_frames();
}

TEST_F(BigmapClouds, ACloudCompanionLayoutBuildsTheFrameFirst) {
    // The companion's name is the layout's name with its extension replaced: loc_a.txt leads to
    // loc_a._clouds.ui. It is added before the UI starts, and no configuration entry mentions it.
    add("loc_a._clouds.ui", layout({object("picture", "companion", 5, 5, 20, 20, "gui_object_picture_cloud_r 3\n")}));
    UI_Game_c& ui = start();
    ui.set_game_var("discovered_locations", "A");
    game_form_bigmap_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->redraw_location("A", true);
    auto* map = form->map_frame();
    ASSERT_NE(map->find_object("companion"), nullptr);
    ASSERT_NE(map->find_object("map"), nullptr) << "the location's layout ran into the same frame";
    ASSERT_EQ(map->clouds.size(), 1u);
    EXPECT_STREQ(map->clouds[0]->name(), "companion");
    ui.close_form("bigmap");
    ui.delete_marked_frames();
}

}  // namespace bigmap_notes_clouds_test

namespace bigmap_notes_clouds_test {

// The sample's world map: the overview's clouds of discovered locations and
// sample01's cloud companion.
class BigmapCloudsSample : public GenericFormsTest {};

// Runs the same rules on the sample's real files instead of generated ones. The overview has two
// clouds, but only sample01 is discovered, so one of them fades. The location map then has to
// combine its own layout with the companion's two clouds.
TEST_F(BigmapCloudsSample, TheSampleOverviewDissolvesOnlyDiscoveredCloudsAndSample01HasItsCompanion) {
    use_screen_1024();
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    FileSetDataRoot(base.c_str());
    for (const char* file : {"config/config.txt", "interface/bigmap.txt", "interface/bigmap_world.txt",
                             "interface/bigmap_sample01.txt", "interface/bigmap_sample01._clouds.ui",
                             "interface/bigmap_map2.txt", "interface/cloud_a.png", "interface/cloud_b.png",
                             "interface/hero.txt", "interface/generic_form.txt", "locations/sample01.land.loc",
                             "locations/map2.land.loc"})
        EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
    static ConCmdExec_c exec;
    if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "dialog");
    game_config().cl_movies = false;
    ASSERT_TRUE(gui_module_c::get()->Initialize());
    ASSERT_TRUE(core->Initialize());
    // The UI is created by the core here, not by the fixture's helper, so it can only be fetched
    // after the core has initialized.
    auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
    ASSERT_NE(ui, nullptr);
    ui->set_game_var("discovered_locations", "sample01");
    auto* form = dynamic_cast<game_form_bigmap_c*>(ui->open_form(nullptr, 0, "bigmap", "", 0, 0));
    ASSERT_NE(form, nullptr);
    auto* map = form->map_frame();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->clouds.size(), 2u);
    ASSERT_EQ(map->fades.size(), 1u);
    EXPECT_STREQ(map->fades[0].cloud->name(), "cloud_sample01");
    EXPECT_EQ(map->fades[0].cloud->natural_width(), 96) << "the ImageMagick picture";
    form->redraw_location("sample01", true);
    map = form->map_frame();
    std::vector<std::string> names;
    for (const gui_picture_c* cloud : map->clouds) names.emplace_back(cloud->name());
    // The names are sorted because the test is about which clouds the companion adds, not the
    // order in which they were collected.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cloud_east", "cloud_north"}));
    EXPECT_NE(map->find_object("sample01_map_bg"), nullptr);
    ui->close_form("bigmap");
}

// sample01's exploration record, written by the sample's Python script: the
// walked ground lies under "cloud_north" alone, which is registered at the
// sample's projection and fades on the next draw; "cloud_east" stays.
TEST_F(BigmapCloudsSample, TheSampleExplorationRecordRevealsTheNorthCloudOnly) {
    use_screen_1024();
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    FileSetDataRoot(base.c_str());
    for (const char* file : {"config/config.txt", "interface/bigmap.txt", "interface/bigmap_world.txt",
                             "interface/bigmap_sample01.txt", "interface/bigmap_sample01._clouds.ui",
                             "interface/cloud_a.png", "interface/cloud_b.png", "locations/sample01.land.loc",
                             "locations/sample01.explored"})
        EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
    File_c* file = FileOpenByName("sample01.explored");
    ASSERT_NE(file, nullptr);
    servlib::storage_folder_c record;
    {
        // The stream reads straight from the file's data, so its scope ends before the file is
        // closed.
        servlib::stream_input_memory_c stream(file->GetData(), file->GetSize());
        EXPECT_TRUE(record.load(stream, 0));
    }
    FileClose(file);
    EXPECT_STREQ(record.name().c_str(), "ats");
    EXPECT_EQ(record.get_int("szx", -1), 4);
    EXPECT_EQ(record.get_int("szy", -1), 4);

    static ConCmdExec_c exec;
    if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "dialog");
    game_config().cl_movies = false;
    ASSERT_TRUE(gui_module_c::get()->Initialize());
    ASSERT_TRUE(core->Initialize());
    auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
    ASSERT_NE(ui, nullptr);
    ui->set_game_var("discovered_locations", "sample01");
    auto* form = dynamic_cast<game_form_bigmap_c*>(ui->open_form(nullptr, 0, "bigmap", "", 0, 0));
    ASSERT_NE(form, nullptr);
    form->redraw_location("sample01", true);
    // Drawing the map may already have written to the list, so it is emptied to make the single
    // record below the work of the reveal call alone.
    ui->map_clouds.clear();
    auto* map = form->map_frame();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->clouds.size(), 2u);
    EXPECT_TRUE(map->fades.empty()) << "nothing explored yet";
    const auto cloud = [&](const char* name) { return dynamic_cast<gui_picture_c*>(map->find_object(name)); };
    ASSERT_NE(cloud("cloud_north"), nullptr);
    // sample01's block: scale 100, angle 0, x 128, y 128, quad 256.
    EXPECT_TRUE(reveal_bytemap_clouds(*map, record, 100, 0, 128, 128, 256));
    ASSERT_EQ(ui->map_clouds.size(), 1u);
    EXPECT_EQ(ui->map_clouds[0].name, "sample01");
    EXPECT_EQ(ui->map_clouds[0].kind, map->cloud_position(cloud("cloud_north")));
    EXPECT_TRUE(cloud("cloud_north")->visible()) << "a cloud seen for the first time waits for its fade";

    // The reveal call only recorded the cloud. Drawing the map again finds that record and queues
    // the fade, and the map frame is fetched anew because the redraw may have replaced it.
    form->redraw_location("sample01", true);
    map = form->map_frame();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->fades.size(), 1u);
    EXPECT_STREQ(map->fades[0].cloud->name(), "cloud_north");
    EXPECT_FLOAT_EQ(map->fades[0].duration, 1.6f) << "one fade: 2.0 - 0.4";
    ui->close_form("bigmap");
}

}  // namespace bigmap_notes_clouds_test
