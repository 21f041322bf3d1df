/*
 * Runs the Game functions from Lua chunks and checks both their results and what they ask of the
 * rest of the game. Doubles for the game UI, the session, the arena, the battle camera and the log
 * stand behind the core's ports and record the requests. A chunk leaves its results in Lua
 * globals, which the fixture reads back as numbers or as text. Tests begin on a map, and
 * enterArena() switches the session to an arena with its own clock. The ports, the logic server
 * and its factories outlive a test, so whoever sets them must put them back.
 */
#include "game/app/game_set.h"

#include "game/app/application.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/zv/log.h"
#include "game/atoms/arena_port.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/pack/stream.h"
#include "platform/win/message_box.h"
#include "platform/window/window.h"
#include "game/core/arena_camera_params.h"
#include "game/core/form_processing.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/daytime.h"
#include "game/core/module_core.h"
#include "game/core/screen_info.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/location_data.h"
#include "game/logic/logic_server.h"
#include "game/scenario/quest_pool.h"
#include "game/logic/lua_funcset.h"
#include "game/session/cutscene_player.h"
#include "game/session/session_data.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/game/location/world_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each UTF-16 unit is cut to one char, which keeps ASCII text only; that is enough for the strings
// compared here. A null pointer gives an empty string.
std::string narrowText(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// A game UI that records what the set asks of it.
class gameset_ui_c final : public game_ui_port_c {
public:
    std::string gcall(const char* event, const char* text) override {
        calls.push_back(std::string(event) + "(" + text + ")");
        return {};
    }
    struct box_s {
        std::string kind;
        std::string text;
        std::unique_ptr<gui_listener_c> yes;
        std::unique_ptr<gui_listener_c> no;
    };
    // The box takes over both listeners and keeps them, so a test can press a button later by
    // calling answer() on one. The flags are checked here for every box, whichever script function
    // opened it.
    void message_box(const char* kind, const char16_t* text, std::uint32_t flags, std::unique_ptr<gui_listener_c> yes,
                     std::unique_ptr<gui_listener_c> no, const char*, bool, bool) override {
        EXPECT_EQ(flags, 256u);
        boxes.push_back({kind, narrowText(text), std::move(yes), std::move(no)});
    }
    // A text entry form is linked as a real form would link its processor, which gives the object
    // the reference the test counts. The pointer kept in entered owns nothing; the test ends the
    // form's life through on_close().
    void open_form(form_custom_processing_c* processor, std::int32_t, const char* name, const char*) override {
        forms.push_back(name != nullptr ? name : "<null>");
        if (auto* entry = dynamic_cast<entertext_processing_c*>(processor)) {
            entry->link(nullptr);
            entered = entry;
        }
    }
    void show_new_achievement(std::int32_t kind, const char* name, std::unique_ptr<gui_listener_c>) override {
        achievements.push_back(std::to_string(kind) + ":" + name);
    }
    bool is_reserved_game_var(const char* name) const override { return std::string(name) == "reserved"; }
    std::int32_t hero_class() const override { return hero_class_index; }
    std::int32_t difficulty_index() const override { return difficulty; }
    float money_coefficient() const override { return money; }
    std::int32_t hero_class_index = 0;
    std::int32_t difficulty = 0;
    float money = 1.0f;
    std::vector<std::string> logic_bit_names() const override { return {"water", "forest", "cave"}; }

    std::vector<std::string> calls;
    std::vector<box_s> boxes;
    std::vector<std::string> forms;
    std::vector<std::string> achievements;
    entertext_processing_c* entered = nullptr;
};

class gameset_location_c final : public game_location_c {
public:
    explicit gameset_location_c(const char* location_name) : game_location_c(nullptr), data(nullptr, location_name) {
        name = location_name;
    }
    // Members are destroyed before the base class, so the base must no longer find a pointer to
    // data when its own destructor runs.
    ~gameset_location_c() override {
        flags |= LOCATION_DESTROYING;
        location_data = nullptr;  // the member goes before the base
    }
    // The location hands out its own member as its data and reports a load as done without reading
    // anything, so a test needs no location files.
    location_data_c* bind_location_data() override { return &data; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
    location_data_c data;
};

class gameset_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    quest_pool_if_c* session_quests() override { return library; }
    quest_pool_if_c* library = nullptr;
    game_location_c* current_location() const override { return location; }
    lua_funcset_c lua;
    game_location_c* location = nullptr;
};

// An arena with a battle clock of its own that the tests advance.
class gameset_arena_c final : public arena_port_c {
public:
    float battle_time(const game_location_c*) const override { return now; }
    void add_move_event(game_location_c*, std::unique_ptr<move_event_s> event) override {
        queued.push_back(std::move(event));
    }
    // An event runs once the clock has reached its start, the exact moment included. It leaves the
    // queue before it is executed, and the index stays put because the next event slides into its
    // place. Working by index and reading the size again each time lets an executed event queue
    // another one.
    void advance(float seconds, game_location_c* arena) {
        now += seconds;
        for (std::size_t i = 0; i < queued.size();) {
            if (queued[i]->start <= now) {
                std::unique_ptr<move_event_s> event = std::move(queued[i]);
                queued.erase(queued.begin() + static_cast<std::ptrdiff_t>(i));
                event->execute(arena);
            } else {
                ++i;
            }
        }
    }
    std::uint32_t logic_bits(const game_location_c*) const override { return 0x2; }  // "forest"
    // Cell 0 exists only while board_centre is set, which lets a test take the board's centre
    // away. Cell 7 is the one other known cell, and any other id gives null.
    void* cell_by_id(game_location_c*, std::int32_t id) override {
        if (id == 0 && board_centre) return &centre_cell;
        return id == 7 ? &cell : nullptr;
    }
    void cell_center(const void* at, float& x, float& z) const override {
        x = at == &centre_cell ? 3.0f : 0.0f;
        z = at == &centre_cell ? -4.0f : 0.0f;
    }
    // The first target is read only when the block has one, as a spell may come without targets.
    // The pointers are kept just for comparison.
    void exec_spell(game_location_c*, const char* spell, void* caster, const lua_param_block_s& targets,
                    std::int32_t value, std::int32_t a) override {
        spells.push_back({spell, caster, targets.target_count, targets.target_count != 0 ? targets.targets[0] : nullptr,
                          value, a});
    }
    struct spell_s {
        std::string name;
        void* caster;
        std::uint32_t count;
        void* first;
        std::int32_t value;
        std::int32_t a;
    };
    float now = 0.0f;
    int cell = 0;
    int centre_cell = 0;
    bool board_centre = false;
    std::vector<std::unique_ptr<move_event_s>> queued;
    std::vector<spell_s> spells;
};

// Records of the log's sinks.
class gameset_log_c final : public zv::ILogTracer {
public:
    // The texts are copied into strings, so a test can read them after the logging call has
    // returned.
    void write(const zv::LogRecord& record) override {
        records.push_back({narrowText(record.text), narrowText(record.function), narrowText(record.channel),
                           record.level});
    }
    struct record_s {
        std::string text, function, channel;
        std::int32_t level;
    };
    std::vector<record_s> records;
};

// Walks the core's list of helpers, passing over those that are not screen lines, and returns the
// first line with this label, or null.
helper_screen_info_text_c* screenLine(const std::string& label) {
    for (core_helper_c* h = g_core->helpers; h != nullptr; h = h->next()) {
        auto* line = dynamic_cast<helper_screen_info_text_c*>(h);
        if (line != nullptr && label == line->label.c_str()) return line;
    }
    return nullptr;
}

class GameSetTest : public worldtest::WorldTest {
protected:
    // The core owns the UI and the session from here on; the raw pointers only give the tests a
    // way to their records. The core has to exist first, so the base class sets up before anything
    // else.
    void SetUp() override {
        WorldTest::SetUp();
        qx::installGameSet();
        ui = new gameset_ui_c();
        core->ui.reset(ui);
        // This flag is separate from the UI object. Tests switch it off while the double stays in
        // place, so its empty records then prove that nothing was asked of it.
        SetGameUiExists(true);
        auto made = std::make_unique<gameset_session_c>();
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
        map.difficulty = 3;
        session->location = &map;
    }
    // The loop ends only because a deleted helper takes itself off the core's list, so it has to
    // run while the core is still there. The arena port points to a member of this fixture and
    // must be cleared before that member goes.
    void TearDown() override {
        while (core->helpers != nullptr) delete core->helpers;
        set_arena_port(nullptr);
        SetGameUiExists(false);
        WorldTest::TearDown();
    }
    // The arena's difficulty 5 differs from the map's 3, so a test can tell which of the two
    // locations a function has read.
    void enterArena() {
        arena.flags |= LOCATION_ARENA;
        arena.difficulty = 5;
        session->location = &arena;
        set_arena_port(&arena_port_double);
    }
    void run(const std::string& chunk) { luatest::Run(session->lua, chunk.c_str()); }
    double number(const char* global) { return luatest::Global(session->lua, global); }
    // The global through tostring: "nil", "true", "10".
    std::string text(const char* global) {
        // The conversion goes through a global of its own, so nil and booleans can be compared as
        // text and the global under test keeps its value.
        run(std::string("shown_value_ = tostring(") + global + ")");
        return luatest::GlobalText(session->lua, "shown_value_");
    }

    gameset_ui_c* ui = nullptr;
    gameset_session_c* session = nullptr;
    gameset_location_c map{"map1"};
    gameset_location_c arena{"arena1"};
    gameset_arena_c arena_port_double;
};

TEST_F(GameSetTest, LogWritesOneRecordOfTheValues) {
    gameset_log_c log;
    // Five values of different types make one record, joined without a separator: 1, true, x,
    // [nil] and 2.5 become "1truex[nil]2.5".
    run("r = Game.Log(1, true, 'x', nil, 2.5)");
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].text, "1truex[nil]2.5");
    EXPECT_EQ(log.records[0].function, "LUAFN_Game_Log");
    EXPECT_EQ(log.records[0].channel, "QXE");
    EXPECT_EQ(log.records[0].level, zv::LOG_FATAL);
    EXPECT_EQ(text("r"), "nil");
}

TEST_F(GameSetTest, ScreenLinesTakeTheirLabelTimeAndColour) {
    // The counter may have moved in earlier tests, so the expected labels are worked out from its
    // present value. With one value TLog makes its own label from the next number; with more, the
    // first value is the label and the rest are joined, so 'b' and 3 read "b3".
    const std::uint32_t before = qx::gameSetTLogCounter();
    const std::string first = "tlog " + std::to_string(before + 1);
    const std::string second = "tlog " + std::to_string(before + 2);
    run("Game.TLog('a') Game.TLog('b') Game.TLog('a2', 'b', 3)");
    struct line_case_s {
        std::string label, text;
        float seconds;
        std::uint32_t colour;
    };
    std::vector<line_case_s> cases = {
        {first, "a", 3.5f, 0xFF20FF70u},
        {second, "b", 3.5f, 0xFF20FF70u},
        {"a2", "b3", 3.5f, 0xFF20FF70u},
    };
    // The first argument is "seconds,colour", and either half may be left empty to keep its
    // default of 3.5 seconds or 0xFF20FF70. In '1.5,255' the colour has no alpha and is made
    // opaque, giving 0xFF0000FF, the same value as 4278190335. A colour that is not a number falls
    // back to the default.
    run("Game.TLogx('2,', 'k1', 'v') Game.TLogx(',4278190335', 'k2', 'w') Game.TLogx('1.5,255', 'k3', 'u')"
        "Game.TLogx(',oops', 'k4', 'z')");
    cases.push_back({"k1", "v", 2.0f, 0xFF20FF70u});
    cases.push_back({"k2", "w", 3.5f, 4278190335u});
    cases.push_back({"k3", "u", 1.5f, 0xFF0000FFu});
    cases.push_back({"k4", "z", 3.5f, 0xFF20FF70u});
    for (const line_case_s& c : cases) {
        SCOPED_TRACE(c.label);
        helper_screen_info_text_c* line = screenLine(c.label);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(std::string(line->text.c_str()), c.text);
        EXPECT_FLOAT_EQ(line->remaining, c.seconds);
        EXPECT_EQ(line->colour, c.colour);
    }
    // TLogx with only a spec is a TLog of it.
    run("Game.TLogx('solo')");
    // The number is before + 3, since only the two TLog calls without a label have used the
    // counter so far. The labelled lines did not move it.
    helper_screen_info_text_c* solo = screenLine("tlog " + std::to_string(before + 3));
    ASSERT_NE(solo, nullptr);
    EXPECT_EQ(std::string(solo->text.c_str()), "solo");
}

TEST_F(GameSetTest, InvokeMsgBoxWaitsForBattleTimeOnlyInAnArena) {
    run("Game.InvokeMsgBox('amb', 'on the map', 1.5)");
    ASSERT_EQ(ui->boxes.size(), 1u);  // the delay means nothing off an arena
    EXPECT_EQ(ui->boxes[0].kind, "amb");
    EXPECT_EQ(ui->boxes[0].text, "on the map");

    enterArena();
    // The three calls cover no delay, a delay and a missing text. Only the first opens a box at
    // once; the second waits in the arena's queue and the third does nothing.
    run("Game.InvokeMsgBox('amb', 'now', 0) Game.InvokeMsgBox('aqu', 'later', 1.5) Game.InvokeMsgBox('amb')");
    ASSERT_EQ(ui->boxes.size(), 2u);
    EXPECT_EQ(ui->boxes[1].text, "now");
    // The clock stands at 1.0 after this step, short of the 1.5 asked for. The next half second
    // reaches 1.5 exactly, which is already enough for the box to open.
    arena_port_double.advance(1.0f, &arena);
    EXPECT_EQ(ui->boxes.size(), 2u);
    arena_port_double.advance(0.5f, &arena);
    ASSERT_EQ(ui->boxes.size(), 3u);
    EXPECT_EQ(ui->boxes[2].kind, "aqu");
    EXPECT_EQ(ui->boxes[2].text, "later");

    // The buttons run the "ok" and "cancel" script calls.
    ui->boxes[2].yes->answer();
    ui->boxes[2].no->answer();
    EXPECT_EQ(ui->calls, (std::vector<std::string>{"ok()", "cancel()"}));
}

// The battle camera: whether the arena controller drives the active camera,
// and each placement it is given.
class gameset_camera_c final : public game_camera_port_c {
public:
    bool arena_camera_active() override { return active; }
    void apply_arena_camera(const arena_camera_params_s& params, const float (&centre)[4]) override {
        applied.push_back({params, {centre[0], centre[1], centre[2], centre[3]}});
    }
    struct applied_s {
        arena_camera_params_s params;
        std::vector<float> centre;
    };
    bool active = true;
    std::vector<applied_s> applied;
};

TEST_F(GameSetTest, SetCamPlacesTheBattleCameraFromARegisteredFile) {
    // mkdtemp writes the final name over the X characters, so it needs a buffer of the test's own
    // that can be changed.
    std::string dir = testing::TempDir() + "setcam_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    // A camera file with a few keys; the others read 0, the pre_ keys copy
    // their own field.
    servlib::storage_folder_c tree("camera");
    // posx, yaw and fov have no pre_ key beside them, while predist stands without a dist. That
    // lets the checks below see the copying from a field to its pre_ field, and that it does not
    // run the other way.
    tree.add(new servlib::storage_float_c("posx", 2.0f));
    tree.add(new servlib::storage_float_c("yaw", 0.25f));
    tree.add(new servlib::storage_float_c("fov", 0.5f));
    tree.add(new servlib::storage_float_c("predist", 9.0f));
    tree.add(new servlib::storage_int_c("preuse", 2));
    servlib::stream_output_memory_c<256> bytes;
    ASSERT_TRUE(tree.save(bytes, 0));
    const std::string path = dir + "/battle.cam";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir + "/broken.cam", std::ios::binary) << "not a tree";
    // On disk but never registered: a script's path does not reach it.
    std::ofstream(dir + "/loose.cam", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(FileAddOneFile(path.c_str()));
    ASSERT_TRUE(FileAddOneFile((dir + "/broken.cam").c_str()));
    gameset_camera_c camera;
    set_game_camera_port(&camera);

    // Nothing off an arena, without the arena controller, without a board
    // centre, or without a readable file.
    run("Game.SetCam('battle.cam')");
    enterArena();
    // The conditions are met one after another: first the arena, then the active controller, then
    // the board centre, and last a file that can be read. The single check after them covers all
    // the refused calls, because the camera keeps every placement it is given.
    camera.active = false;
    run("Game.SetCam('battle.cam')");
    camera.active = true;
    run("Game.SetCam('battle.cam')");
    arena_port_double.board_centre = true;
    run("Game.SetCam() Game.SetCam('missing.cam') Game.SetCam('broken.cam') Game.SetCam('" + dir + "/loose.cam')");
    EXPECT_TRUE(camera.applied.empty());

    run("Game.SetCam('battle.cam')");
    ASSERT_EQ(camera.applied.size(), 1u);
    const arena_camera_params_s& p = camera.applied[0].params;
    EXPECT_EQ(camera.applied[0].centre[0], 3.0f);
    EXPECT_EQ(camera.applied[0].centre[2], -4.0f);
    EXPECT_EQ(camera.applied[0].centre[3], 1.0f);
    // posx = 2 also appears in pre_pos, as the file has no key for that. predist = 9 sets pre_dist
    // alone and leaves dist at 0, and any preuse other than zero, here 2, reads as true.
    EXPECT_EQ(p.pos[0], 2.0f);
    EXPECT_EQ(p.pos[1], 0.0f) << "a missing key reads 0";
    EXPECT_EQ(p.pre_pos[0], 2.0f);
    EXPECT_EQ(p.yaw, 0.25f);
    EXPECT_EQ(p.pre_yaw, 0.25f);
    EXPECT_EQ(p.pre_dist, 9.0f);
    EXPECT_EQ(p.dist, 0.0f);
    EXPECT_EQ(p.fov, 0.5f);
    EXPECT_TRUE(p.pre_use);
    EXPECT_EQ(p.z_near, 0.5f) << "the planes have no key";
    EXPECT_EQ(p.z_far, 100.0f);

    // A delay waits for the battle's clock.
    run("Game.SetCam('battle.cam', 2)");
    // With the clock at 0 the event is due at 2.0. The step to 1.5 must leave the camera alone,
    // and the next half second brings the second placement.
    ASSERT_EQ(arena_port_double.queued.size(), 1u);
    EXPECT_STREQ(arena_port_double.queued[0]->class_name(),
                 "move_event_s in LUAFN_Game_SetCam::move_event_temp_s::dtag");
    arena_port_double.advance(1.5f, &arena);
    EXPECT_EQ(camera.applied.size(), 1u);
    arena_port_double.advance(0.5f, &arena);
    EXPECT_EQ(camera.applied.size(), 2u);

    // The camera is a local object, so the port is cleared before it goes. The registered files
    // are dropped before their directory is removed.
    set_game_camera_port(nullptr);
    FileRemoveAll();
    std::filesystem::remove_all(dir);
}

TEST_F(GameSetTest, AskBoxesCallTheirScripts) {
    // AskTitle takes the text, the function to call and its argument, while AskTitul takes the
    // text second and has fixed functions. With only two arguments AskTitle opens no box, so two
    // boxes are expected.
    run("Game.AskTitle('pick?', 'on_pick', 'arg') Game.AskTitul(0, 'title?') Game.AskTitle('too few', 'x')");
    ASSERT_EQ(ui->boxes.size(), 2u);
    for (auto& box : ui->boxes) EXPECT_EQ(box.kind, "aqu");
    EXPECT_EQ(ui->boxes[1].text, "title?");
    ui->boxes[0].yes->answer();
    ui->boxes[0].no->answer();
    ui->boxes[1].yes->answer();
    ui->boxes[1].no->answer();
    // The No button of the first box makes a call with an empty name and an empty argument,
    // recorded as "()". The second box names a function for each button.
    EXPECT_EQ(ui->calls,
              (std::vector<std::string>{"on_pick(arg)", "()", "on_set_titul_ok()", "on_set_titul_cancel()"}));
}

TEST_F(GameSetTest, DelayExecRunsEachCodeOnceAfterItsTime) {
    // The third call has a time but no code and must not start a countdown.
    run("Game.DelayExec(2, 'x') Game.DelayExec(2, 'y') Game.DelayExec(1)");
    // After 1.5 seconds both countdowns of 2 are still waiting. The next step brings the total to
    // 2.5 and fires them in the order they were made, and a further 5 seconds must not fire them
    // again.
    core->realtime_timers.update(1.5);
    EXPECT_TRUE(ui->calls.empty());
    core->realtime_timers.update(1.0);
    EXPECT_EQ(ui->calls, (std::vector<std::string>{"delay(x)", "delay(y)"}));
    core->realtime_timers.update(5.0);
    EXPECT_EQ(ui->calls.size(), 2u);
    // A countdown dropped unfired takes its object along (the leak check
    // of the sanitizer build sees it).
    run("Game.DelayExec(3, 'z')");
    core->realtime_timers.clear();
    EXPECT_EQ(ui->calls.size(), 2u);
}

TEST_F(GameSetTest, FormShowAndEnterText) {
    run("a = Game.FormShow() b = Game.FormShow('none')");
    EXPECT_EQ(text("a"), "nil");
    EXPECT_EQ(text("b"), "true");
    // Entering text needs all three strings; the call with one opens nothing. The list of forms
    // therefore holds "none" from FormShow and a single "entertext".
    run("Game.EnterText('one', 'two', 'three') Game.EnterText('only')");
    EXPECT_EQ(ui->forms, (std::vector<std::string>{"none", "entertext"}));
    ASSERT_NE(ui->entered, nullptr);
    EXPECT_EQ(ui->entered->texts[0], "one");
    EXPECT_EQ(ui->entered->texts[2], "three");
    EXPECT_EQ(ui->entered->references(), 1u);  // the form's
    EXPECT_EQ(ui->pause_flags & 256u, 256u);
    // The UI double never closes a form by itself, so the test reports the close in its place.
    ui->entered->on_close(close_destroyed);
}

TEST_F(GameSetTest, SetTitulStoresTheTitleAndShowsItsAchievement) {
    run("Game.SetTitul('knight')");
    EXPECT_EQ(ui->get_game_var("hero_titul"), "knight");
    // "hero_titul_" and 300 letters make 311 characters, of which 127 are passed on. The 2 added
    // in the size check below is the "1:" that the double writes in front.
    run("Game.SetTitul('" + std::string(300, 'k') + "')");
    ASSERT_EQ(ui->achievements.size(), 2u);
    EXPECT_EQ(ui->achievements[0], "1:hero_titul_knight");
    EXPECT_EQ(ui->achievements[1].size(), 2u + 127u);  // cut, never overflowing
}

TEST_F(GameSetTest, WithoutAGameUiNothingIsShown) {
    SetGameUiExists(false);
    // The box, the title and the countdown are all requested while the flag is off. The timers
    // then run for 1.0 second, past the 0.5 asked for, so a countdown started by mistake would
    // show up in the calls.
    run("Game.InvokeMsgBox('amb', 'x') Game.DelayExec(0.5, 'x') Game.SetTitul('t') r = Game.InGame()"
        " t = Game.SetTip('tip')");
    core->realtime_timers.update(1.0);
    EXPECT_TRUE(ui->boxes.empty());
    EXPECT_TRUE(ui->calls.empty());
    EXPECT_TRUE(ui->achievements.empty());
    EXPECT_EQ(text("r"), "false");
}

TEST_F(GameSetTest, RoundAndIsEvery) {
    struct number_case_s {
        const char* call;
        const char* expected;
    };
    // Round goes up to the next multiple of the step: 7 with 5 gives 10, and 10 stays 10. A step
    // of 0 returns the value itself instead of dividing by it, and IsEvery answers false for it.
    // The last case is there because -2147483648 / -1 does not fit into 32 bits, yet the answer
    // must still be true.
    const number_case_s cases[] = {
        {"Game.Round(7, 5)", "10"},      {"Game.Round(10, 5)", "10"},      {"Game.Round(-7, 5)", "0"},
        {"Game.Round(7, 0)", "7"},       {"Game.Round(7)", "nil"},       {"Game.Round(7.6, 5)", "10"},
        {"Game.IsEvery(9, 3)", "true"},  {"Game.IsEvery(9, 0)", "false"},  {"Game.IsEvery(9)", "false"},
        {"Game.IsEvery(10, 3)", "false"}, {"Game.IsEvery(-2147483648, -1)", "true"},
    };
    for (const number_case_s& c : cases) {
        SCOPED_TRACE(c.call);
        run(std::string("r = ") + c.call);
        EXPECT_EQ(text("r"), c.expected);
    }
}

TEST_F(GameSetTest, GameVariables) {
    run("Game.GVStr('list', 'a|b|c') n = Game.GVStrAr('list') f1 = Game.GVStrAr('list', 1)"
        " f5 = Game.GVStrAr('list', 5)");
    // With the name alone GVStrAr returns the number of parts between the bars. With an index,
    // counted from 0, it returns that part, or nil past the end.
    EXPECT_EQ(number("n"), 3);
    EXPECT_EQ(text("f1"), "b");
    EXPECT_EQ(text("f5"), "nil");
    run("Game.GVStrAr('list', 1, 'd')");
    EXPECT_EQ(ui->get_game_var("list"), "a|d|c");
    // Writing past the end fills the gap with empty parts: a, d and c hold places 0 to 2, places 3
    // and 4 stay empty, and e lands at 5.
    run("Game.GVStrAr('list', 5, 'e')");
    EXPECT_EQ(ui->get_game_var("list"), "a|d|c|||e");
    run("e = Game.GVStrAr('none')");
    EXPECT_EQ(number("e"), 0);

    // A variable that was not set counts as 0, so the first increase gives 2 and the second 2.5.
    run("Game.GVNumInc('count', 2) Game.GVNumInc('count', 0.5) c = Game.GVNum('count') z = Game.GVNum('zero')");
    EXPECT_EQ(number("c"), 2.5);
    EXPECT_EQ(number("z"), 0);
    // GVSNum keeps numbers by group and key and returns the value it has just stored. Then 4 + 1
    // gives 5 under the same key, while another key of the group still reads 0.
    run("s = Game.GVSNum('grp', 'k', 4) Game.GVSNumInc('grp', 'k', 1) g = Game.GVSNum('grp', 'k')"
        " h = Game.GVSNum('grp', 'other')");
    EXPECT_EQ(number("s"), 4);
    EXPECT_EQ(number("g"), 5);
    EXPECT_EQ(number("h"), 0);

    // Reserved names are read, never written.
    ui->set_game_var("reserved", "kept");
    // The value is set directly on the UI first, past the check for reserved names. Each way of
    // writing is then tried once, and a single comparison shows that none of them got through.
    run("Game.GVStr('reserved', 'x') Game.GVNum('reserved', 1) Game.GVStrAr('reserved', 0, 'y')"
        " Game.GVNumInc('reserved', 1) q = Game.GVSNum('reserved', 'k', 1)");
    EXPECT_EQ(ui->get_game_var("reserved"), "kept");
    EXPECT_EQ(text("q"), "nil");
}

TEST_F(GameSetTest, ConfigurationTables) {
    servlib::block_par_c& table = game_config().config_table();
    const std::u16string source = u"top=1\nouter {\n inner {\n  a=1\n  b=2\n  c=3\n }\n}\n";
    table.parse_wide(source.c_str(), static_cast<std::uint32_t>(source.size()), false, false, false, false);
    // The path is split at the slashes: the leading parts name nested blocks and the last one the
    // key. A missing block or an empty path gives nil, and a path without a slash reads from the
    // top of the table.
    run("a = Game.Config('outer/inner/b') m = Game.Config('outer/missing/b') e = Game.Config('')"
        " t = Game.Config('top')");
    EXPECT_EQ(text("a"), "2");
    EXPECT_EQ(text("m"), "nil");
    EXPECT_EQ(text("e"), "nil");
    EXPECT_EQ(text("t"), "1");
    // SetConfig does not create blocks on the way, so a path through a missing one fails. A call
    // without a value also fails and leaves "seven", written just before it, in place.
    run("s1 = Game.SetConfig('outer/missing/b', 5) s2 = Game.SetConfig('outer/inner/c', 'seven')"
        " s3 = Game.SetConfig('outer/inner/c') s4 = Game.SetConfig('', 1) c = Game.Config('outer/inner/c')");
    EXPECT_EQ(text("s1"), "false");
    EXPECT_EQ(text("s2"), "true");
    EXPECT_EQ(text("s3"), "false");
    EXPECT_EQ(text("s4"), "false");
    EXPECT_EQ(text("c"), "seven");

    // The function receives the path, the name and the value, and its result decides whether to go
    // on. It returns false at b, so c is not visited. A path to no block does not call it at all.
    run("seen = '' function walk(p, n, v) seen = seen .. p .. ':' .. n .. '=' .. v .. ';' return n ~= 'b' end"
        " Game.ConfigEnum('outer/inner', 'walk') Game.ConfigEnum('outer/none', 'walk')");
    EXPECT_EQ(text("seen"), "outer/inner:a=1;outer/inner:b=2;");
}

// The hero's class, the difficulty and its money coefficient come from the
// game UI; without one there are no values.
TEST_F(GameSetTest, HeroSessionParametersAnswerTheGameUi) {
    ui->hero_class_index = 2;
    ui->difficulty = 3;
    ui->money = 1.25f;
    run("c = Game.HSP_class() d = Game.HSP_difficulty() m = Game.HSP_moneyk()");
    EXPECT_EQ(number("c"), 2);
    EXPECT_EQ(number("d"), 3);
    EXPECT_EQ(number("m"), 1.25);
    SetGameUiExists(false);
    // A global set from no value and one set from nil look the same, so select('#') counts the
    // results to tell them apart.
    run("c = Game.HSP_class() d = Game.HSP_difficulty() m = Game.HSP_moneyk() n = select('#', Game.HSP_class())");
    SetGameUiExists(true);
    EXPECT_EQ(text("c"), "nil");
    EXPECT_EQ(text("d"), "nil");
    EXPECT_EQ(text("m"), "nil");
    EXPECT_EQ(number("n"), 0) << "no value at all";
}

// A plain system box (answered at once when headless) and nil back; a
// restart is asked of the game UI and posted to the main window as 0xFFFF.
TEST_F(GameSetTest, MessageBoxAndRestart) {
    platform::ScriptMessageBoxAnswer(platform::IDCANCEL);
    // The scripted answer serves one box, so the probe below gets the usual IDOK only if the
    // script's box has used it up. Called without arguments the function still returns one value,
    // a nil.
    run("r = Game.MessageBox('the text', 'the caption') n = select('#', Game.MessageBox())");
    EXPECT_EQ(text("r"), "nil");
    EXPECT_EQ(number("n"), 1);
    EXPECT_EQ(platform::HeadlessMessageBox(u"probe", nullptr, platform::MB_OKCANCEL), platform::IDOK)
        << "the scripted answer went to the script's box";

    // Restart messages left by an earlier test are taken out first; otherwise the check that
    // exactly one was posted could fail or pass for the wrong reason.
    platform::MSG pending{};
    while (platform::PeekMessageW(&pending, nullptr, 0xFFFF, 0xFFFF, platform::PM_REMOVE)) {
    }
    EXPECT_FALSE(ui->restart_requested);
    // No window: the message goes to the thread's queue.
    const platform::HWND window = qx::mainWindowHandle();
    // The window handle is cleared only around the call, so that the message lands where
    // PeekMessageW looks for it here, and the former handle is put back for later tests.
    qx::setMainWindowHandle(nullptr);
    run("Game.Restart()");
    qx::setMainWindowHandle(window);
    EXPECT_TRUE(ui->restart_requested);
    ASSERT_TRUE(platform::PeekMessageW(&pending, nullptr, 0xFFFF, 0xFFFF, platform::PM_REMOVE));
    EXPECT_EQ(pending.message, 0xFFFFu);
    EXPECT_EQ(pending.wParam, 0u);
    EXPECT_EQ(pending.lParam, 0);
    EXPECT_FALSE(platform::PeekMessageW(&pending, nullptr, 0xFFFF, 0xFFFF, platform::PM_REMOVE)) << "posted once";
}

// The world's time of day: read always; set (clamped) or advanced to an
// hour only with a logic server; an hour already past begins a new day.
TEST_F(GameSetTest, DayAndTimeOfTheWorld) {
    set_default_time_of_day(9.5f);
    // Without a server the time can be read but not set: a call with an argument returns nothing,
    // and the world's time stays at 9.5.
    run("t = Game.Time() n = select('#', Game.Time(5))");
    EXPECT_EQ(number("t"), 9.5);
    EXPECT_EQ(number("n"), 0) << "no logic server: no value";
    EXPECT_EQ(world_time_of_day(), 9.5f);

    // The factory is in place before the server starts, so that the server's session data is of
    // the type this test casts to and can hold the day.
    ModuleLogicServer_c::set_session_data_factory(
        []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<session_data_c>(); });
    ModuleLogicServer_c::instance()->start_server(nullptr, true);
    auto* data = dynamic_cast<session_data_c*>(ModuleLogicServer_c::instance()->session_data());
    ASSERT_NE(data, nullptr);
    data->day = 4;
    struct Case {
        const char* chunk;
        double time;
        double day;
    };
    // The cases run in order, each from the time the one before has left. A number sets the time,
    // clamped to 0 to 24, and does not touch the day, not even from 24 back to 0. A string
    // advances to that hour: from 12.25 to '13' is the same day, but from 13 to '7.5' passes
    // midnight, so day 4 becomes 5.
    for (const Case& c : {Case{"r = Game.Time(30)", 24.0, 4}, Case{"r = Game.Time(-3)", 0.0, 4},
                          Case{"r = Game.Time(12.25)", 12.25, 4}, Case{"r = Game.Time('13')", 13.0, 4},
                          Case{"r = Game.Time('7.5')", 7.5, 5}, Case{"r = Game.Time()", 7.5, 5}}) {
        run(std::string(c.chunk) + " d = Game.Day()");
        EXPECT_EQ(number("r"), c.time) << c.chunk;
        EXPECT_EQ(number("d"), c.day) << c.chunk;
    }
    SetGameUiExists(false);
    run("d = Game.Day()");
    SetGameUiExists(true);
    EXPECT_EQ(text("d"), "nil") << "the day needs the game UI";
    ModuleLogicServer_c::destroy();
    ModuleLogicServer_c::set_session_data_factory(nullptr);
    set_default_time_of_day(0.0f);
}

// A quest's journal stage states: the running pool first, then the
// session's library; an index past the stages reads 4.
TEST_F(GameSetTest, QuestStagesOfRunningAndLibraryQuests) {
    // Quests by uid with the states of their stages.
    const auto pool_folder = [](std::initializer_list<std::pair<std::uint32_t, std::vector<std::int32_t>>> quests) {
        // The tree has the form the pool loads: a folder for each quest with its uid, and under it
        // a QSL folder with one folder per stage. The position of a stage in the list is the index
        // a script asks for.
        servlib::storage_folder_c folder("quest");
        for (const auto& [uid, states] : quests) {
            auto* q = new servlib::storage_folder_c();
            q->add(new servlib::storage_uint_c("uid", uid));
            auto* qsl = new servlib::storage_folder_c("QSL");
            for (std::int32_t state : states) {
                auto* stage = new servlib::storage_folder_c();
                stage->add(new servlib::storage_int_c("state", state));
                qsl->add(stage);
            }
            q->add(qsl);
            folder.add(q);
        }
        return folder;
    };
    quest_pool_c library;
    // Quest 5 is in both pools with different states, 0 and 3 here but 1, 2 and 1 in the running
    // pool, so an answer shows which one was used. Quest 6 exists only in the library.
    library.load(pool_folder({{5, {0, 3}}, {6, {2}}}), true);
    session->library = &library;
    run("a = Game.Quest('6', 0)");
    EXPECT_EQ(text("a"), "nil") << "no logic server";

    ModuleLogicServer_c::set_quest_pool_factory([]() -> std::unique_ptr<quest_pool_if_c> {
        return std::make_unique<quest_pool_c>();
    });
    auto* running = dynamic_cast<quest_pool_c*>(ModuleLogicServer_c::instance()->quests());
    ASSERT_NE(running, nullptr);
    running->load(pool_folder({{5, {1, 2, 1}}}), true);
    // Stage 2.4 is cut to 2 and reads 1. Index 3 is past the three running stages and gives 4, as
    // does -1. Quest 7 is in neither pool, and '5x' is refused as a whole, not read as 5; both
    // give nil, as does a call without an index.
    const struct {
        const char* call;
        const char* answer;
    } cases[] = {
        {"Game.Quest('5', 1)", "2"},   {"Game.Quest('5', 2.4)", "1"}, {"Game.Quest('5', 3)", "4"},
        {"Game.Quest('5', -1)", "4"},  {"Game.Quest('6', 0)", "2"},   {"Game.Quest('7', 0)", "nil"},
        {"Game.Quest('5x', 0)", "nil"}, {"Game.Quest('', 0)", "nil"},  {"Game.Quest('5')", "nil"},
    };
    for (const auto& c : cases) {
        run(std::string("a = ") + c.call);
        EXPECT_EQ(text("a"), c.answer) << c.call;
    }
    SetGameUiExists(false);
    run("a = Game.Quest('5', 1)");
    SetGameUiExists(true);
    EXPECT_EQ(text("a"), "nil") << "the game UI is needed";
    // The library is local to this test, so the session must let go of it before it is destroyed.
    session->library = nullptr;
    ModuleLogicServer_c::destroy();
    ModuleLogicServer_c::set_quest_pool_factory(nullptr);
}

// CutScene plays through the game UI's player: a scene done at its first
// call leaves no player; a running one stays held by the UI.
TEST_F(GameSetTest, CutScenePlaysThroughTheGameUisPlayer) {
    // quick adds 1 and long adds 10, so the total tells which scene ran and how often: 1, then 11,
    // then 21. quick reports that it is done at its first call, long that it is still running.
    run("calls = 0 function quick(phase) calls = calls + 1 return true end"
        " function long(phase) calls = calls + 10 return false end");
    run("Game.CutScene()");
    SetGameUiExists(false);
    run("Game.CutScene('quick')");
    SetGameUiExists(true);
    EXPECT_EQ(number("calls"), 0) << "no name, or no game UI: nothing";
    run("Game.CutScene('quick', false)");
    EXPECT_EQ(number("calls"), 1);
    EXPECT_EQ(ui->cutscene_player.target, nullptr) << "done at once";
    run("Game.CutScene('long')");
    EXPECT_EQ(number("calls"), 11);
    EXPECT_NE(ui->cutscene_player.target, nullptr) << "the UI holds the running player";
    const servlib::hook_target_c* running = ui->cutscene_player.target;
    run("Game.CutScene('long')");
    EXPECT_EQ(number("calls"), 21) << "the running player restarts";
    EXPECT_EQ(ui->cutscene_player.target, running) << "no second player";
    // The running player is deleted here because the scene does not finish by itself. The hook is
    // then cleared, so that nothing is left pointing to the deleted player.
    delete ui->cutscene_player.get<cutsceneplayer_c>();  // what the game UI does with a player it still holds
    ui->cutscene_player.clear();
    ModuleLogicServer_c::destroy();
}

TEST_F(GameSetTest, LocationQueries) {
    run("n = Game.LocName() a = Game.LocIsArena() d = Game.CurLocDifficulty() t = Game.LocType('forest')"
        " s = Game.ArenaShape()");
    EXPECT_EQ(text("n"), "map1");
    EXPECT_EQ(text("a"), "false");
    EXPECT_EQ(number("d"), 3);
    EXPECT_EQ(text("t"), "nil");
    EXPECT_EQ(number("s"), 0);
    enterArena();
    // The arena double sets only bit 1, which is "forest" in the UI's list of names. One matching
    // name is enough, so 'water,forest' is true, while 'water,cave' and an empty list match
    // nothing.
    run("a = Game.LocIsArena() t1 = Game.LocType('water,forest') t2 = Game.LocType('water,cave')"
        " t3 = Game.LocType('') md = Game.MapLocDifficulty()");
    EXPECT_EQ(text("a"), "true");
    EXPECT_EQ(text("t1"), "true");
    EXPECT_EQ(text("t2"), "false");
    EXPECT_EQ(text("t3"), "false");
    // The arena's map is unknown: reported, and the arena's own difficulty.
    EXPECT_EQ(number("md"), 5);
    EXPECT_TRUE(warned_with("[MapLocDifficulty]: map not found: "));
}

TEST_F(GameSetTest, BoardDirections) {
    // Directions wrap around at six, so -1 is the same as 5 and 6 the same as 0. Direction 0 lies
    // at -150 degrees, and the angle is returned in radians.
    run("a = Game.Dir2Ang(-1) b = Game.Dir2Ang(5) c = Game.Dir2Ang(6) d = Game.Dir2Ang(0) x = Game.Dir2Ang()");
    EXPECT_DOUBLE_EQ(number("a"), number("b"));
    EXPECT_DOUBLE_EQ(number("c"), number("d"));
    EXPECT_NEAR(number("d"), -150.0 * 3.14159265358979 / 180.0, 1e-5);
    EXPECT_EQ(text("x"), "nil");
    for (int d = 0; d < 6; ++d) {
        // 0.4 radians is about 23 degrees, less than half of the 60 degrees between six even
        // directions, so the way back must round to the direction it started from.
        run("r = Game.Ang2Dir(Game.Dir2Ang(" + std::to_string(d) + ") + 0.4)");
        EXPECT_EQ(number("r"), d);
    }
}

TEST_F(GameSetTest, AtomParameters) {
    luatest::Warnings warnings;
    // An unknown atom gives nil and a warning with the name that was asked for, so a misspelt name
    // in a script can be found.
    run("r = Game.atom_getpar('nobody', 'hp')");
    EXPECT_EQ(text("r"), "nil");
    EXPECT_TRUE(warnings.contains("[atom_getpar] atom 'nobody' not found"));
}

TEST_F(GameSetTest, ExecSpellOnlyInAnArena) {
    run("Game.ExecSpell('fire')");
    EXPECT_TRUE(arena_port_double.spells.empty());
    enterArena();
    // No parameter block has been pushed yet, so the spell goes out with the value 1 and no
    // targets, and a warning is written.
    run("Game.ExecSpell('fire')");
    ASSERT_EQ(arena_port_double.spells.size(), 1u);
    EXPECT_EQ(arena_port_double.spells[0].value, 1);
    EXPECT_EQ(arena_port_double.spells[0].count, 0u);
    EXPECT_TRUE(warned_with("someting bad"));

    int owner = 0;
    lua_param_block_s block{};
    block.target_count = 2;
    // The block supplies the caster, two targets and the value 9 to the calls made until it is
    // popped. It lives on this test's stack, so it must be popped before the test ends.
    session->lua.push_param_block(&owner, &block, 9);
    run("Game.ExecSpell('ice') Game.ExecSpell('bolt', 7, 2.9, 4.7) Game.ExecSpell('miss', 8)");
    session->lua.pop_param_block();
    // One spell from before plus ice and bolt make three; miss names cell 8, which the arena does
    // not know, and casts nothing.
    ASSERT_EQ(arena_port_double.spells.size(), 3u);
    const auto& ice = arena_port_double.spells[1];
    // With only a name, the spell takes the value 9 and both targets from the block, but is sent
    // without a caster.
    EXPECT_EQ(ice.value, 9);
    EXPECT_EQ(ice.count, 2u);
    EXPECT_EQ(ice.caster, nullptr);
    const auto& bolt = arena_port_double.spells[2];
    // A cell id replaces the block's targets with that one cell, and the block's owner becomes the
    // caster. The numbers after it are cut to whole ones: 2.9 becomes 2 and 4.7 becomes 4.
    EXPECT_EQ(bolt.count, 1u);
    EXPECT_EQ(bolt.first, &arena_port_double.cell);
    EXPECT_EQ(bolt.caster, &owner);
    EXPECT_EQ(bolt.a, 2);
    EXPECT_EQ(bolt.value, 4);
}

}  // namespace
