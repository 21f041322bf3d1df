// The battle screen on its real class over a test layout and a battle on a
// 12 x 10 board (a knight of side 1 on cell 0, an orc of side 4 on cell 7):
// the buttons and the flags they set, the replay file written and played
// back, the pending action the human side takes, the target under the
// pointer with its marks and cursor, and the right-press cancel. Mouse
// buttons and keys come through the one input feed.
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_slider.h"
#include "engine/servlib/text/servlang.h"
#include "engine/input/window_lists.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/battle_log.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_spirit.h"
#include "game/arena/computer_hero_actions.h"
#include <limits>
#include <functional>
#include <map>
#include "game/core/screen_info.h"
#include "game/logic/actor.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_highlight.h"
#include "game/atoms/atom_spirit.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/item_templates.h"
#include "game/army/item_builder.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "engine/gui/gui_text.h"
#include "engine/gui/floating_frameobject.h"
#include "game/logic/lu_storage.h"
#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/dprocessing/cpinfo_processing.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/army/item_use.h"
#include "game/arena/arena_attack_context.h"
#include "game/logic/lua_funcset.h"
#include "game/ui/form_effects.h"
#include "game/ui/ui_info_containers.h"
#include "game/atoms/brain.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "game/ui/dprocessing/pet_processing.h"
#include "game/ui/dprocessing/result_processing.h"
#include "game/ui/forms/form_victory_details.h"
#include "game/ui/dprocessing/spirit_menu_processing.h"
#include "game/arena/arena_spawn.h"
#include "game/attacks/attack_respawn.h"
#include "game/ui/forms/form_arena.h"
#include "game/ui/forms/form_casket.h"
#include "engine/gui/gui_button_gt.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"
#include "platform/win/clock.h"
#include "platform/window/window.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/battle_fixture.h"
#include "tests/game/arena/blow_attack.h"
#include "tests/game/arena/board_fixture.h"
#include "tests/game/arena/panel_attack.h"
#include "tests/game/ui/ability_menu_fixture.h"
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/gl_picture_fixture.h"
#include "engine/servlib/servlib.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace arena_screen_test {

using battletest::battle_session_c;

// Records the battle's logic events (server command 10); every highlight
// name has an effect (a token), so the cells keep the marks they are given.
class event_port_c final : public arena_port_c {
public:
    bool get_arenaselect_entry(const char* name, servlib::str_c& effect, float& height) override {
        effect = servlib::str_c(name);
        height = 0.0f;
        return true;
    }
    void* spawn_scene_fx(const char* name, const float*, bool, bool) override {
        spawned.emplace_back(name);
        return &token;
    }
    void stop_scene_fx(void*) override { ++stopped; }
    int token = 0;
    std::vector<std::string> spawned;
    int stopped = 0;
    void drive_turn(location_data_c* battle_data, std::int32_t code) override {
        codes.push_back(code);
        if (forward && code == 3 && before_start) before_start();
        if (forward)
            if (auto* battle = dynamic_cast<location_arena_data_c*>(battle_data)) battle->drive_turn(code);
    }
    std::vector<std::int32_t> codes;
    // The events reach the battle's turn driver, as the game's port does;
    // before_start runs first on the battle start.
    bool forward = false;
    std::function<void()> before_start;
};

// With the log panel: its frame parts, the scroll buttons above and below
// the view (600..700) and the splitter "log_top".
// With the unit panel: "bp_right" at (100, 50), "ap_hint", and per slot k
// the button "b_spec_" k at (300 + 60k, 700), its frame picture and its
// holder.
// With the HUD panel: the captain's texts, the casket's backing, the final
// battle's pictures and the mana caps.
// Pictured: a patterned backdrop under everything, and the action buttons
// drawn "btn_on.png" when enabled and "btn_off.png" when disabled.
// Tall: a GUI 1024 high with the log panel 300 lower (the view's bottom at
// 1000), room for the tallest log.
// With the rage gauge: "rage_pos" at (700, 110).
std::string layout(bool log_panel = false, bool unit_panel = false, bool hud_panel = false, bool pictured = false,
                   bool tall = false, bool rage_gauge = false) {
    std::string text = tall ? "gui_begin 1024 1024\n" : "gui_begin 1024 768\n";
    const int down = tall ? 300 : 0;
    auto object = [&](const char* kind, const std::string& name, int x, int y, const std::string& extra = "") {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
                std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + 40) + " " +
                std::to_string(y + 20) + "\n" + extra + "gui_object_end\n";
    };
    const std::string looks = pictured ? "gui_object_button_normal btn_on.png \"\" \"\" 0 1 0 0 0 0\n"
                                         "gui_object_button_disabled btn_off.png \"\" \"\" 0 1 0 0 0 0\n"
                                       : "";
    int y = 700;
    for (const char* name : {"b_postpone", "b_escape", "b_endmove", "b_book", "b_autofight", "casket_button",
                             "pet_button", "button_tactics", "b_menu"}) {
        object("button", name, 10, y, looks);
        y -= 25;
    }
    text += "gui_object_begin multitext\ngui_object_name arena_hits_view\ngui_object_position 600 " +
            std::to_string(600 + down) + " 800 " + std::to_string(700 + down) + "\ngui_object_multitext 8\ngui_object_end\n";
    if (log_panel) {
        object("button", "b_up", 810, 600 + down);
        object("button", "b_down", 810, 680 + down);
        object("button", "log_top", 600, 580 + down);
        object("button", "log_corner", 560, 580 + down);
        object("button", "log_center", 600, 600 + down);
        object("button", "log_left", 560, 600 + down);
        object("button", "mana_pos", 900, 10);
        object("button", "mana_podlojka", 900, 40);
        object("button", "mana_bonus_text", 900, 40);
        object("button", "enemy_mana_podlojka", 900, 70);
        object("button", "enemy_mana_bonus", 900, 70);
        object("button", "enemy_mana_pos", 900, 130);
        object("button", "enemy_hero_name", 900, 160);
        object("button", "button_visa", 900, 100);
        object("button", "enemy_face", 700, 20);
    }
    if (rage_gauge) object("button", "rage_pos", 700, 110);
    if (hud_panel) {
        object("simple_text", "captain_name", 400, 10);
        for (const char* name : {"text_0", "casket_podlozhka", "erig_text", "erig_image", "erig_rekt", "enemy_mana_z_pos",
                                 "mana_z_pos"})
            object("picture", name, 400, 40);
    }
    if (unit_panel) {
        object("picture", "bp_right", 100, 50);
        object("picture", "ap_hint", 100, 100);
        for (int k = 1; k <= 3; ++k) {
            object("button", "b_spec_" + std::to_string(k), 300 + 60 * k, 700);
            object("picture", "b_spec_r_" + std::to_string(k), 300 + 60 * k, 700);
            object("picture", "b_spec_e_" + std::to_string(k), 300 + 60 * k, 650);
        }
    } else {
        // The three ability overlays' holders every battle screen must have,
        // out of the board's way along the top edge.
        for (int k = 1; k <= 3; ++k) object("picture", "b_spec_e_" + std::to_string(k), 150 + 45 * k, 0);
    }
    // Last in the layout: below every other control.
    if (pictured)
        text += "gui_object_begin picture\ngui_object_name backdrop\ngui_object_position 0 0 1024 768\n"
                "gui_object_picture backdrop.png\ngui_object_end\n";
    return text + "gui_end\n";
}

// The spirits casket: four spirit slots (face, empty face, backing,
// sleep mark, state line) and four ability placeholders a spirit.
std::string casket_layout() {
    std::string text = "gui_begin 1024 768\n";
    int y = 0;
    auto object = [&](const char* kind, const std::string& name) {
        y += 22;
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position 40 " +
                std::to_string(y) + " 200 " + std::to_string(y + 20) + "\ngui_object_end\n";
    };
    object("button", "b_ok");
    for (int n = 1; n <= 4; ++n) {
        const std::string d = std::to_string(n);
        for (const char* prefix : {"face_", "face_empty_", "herwspl_", "zzz"}) object("picture", prefix + d);
        object("simple_text", "spirit_statusrect_" + d);
    }
    for (int j = 1; j <= 16; ++j) object("picture", "skill_empty_" + std::to_string(j));
    return text + "gui_end\n";
}

constexpr unsigned kShiftScan = 42;

// A unit's atom that animates (a battle pet plays its short idle while the
// player picks its target): the animations asked for are recorded.
class pet_figure_c final : public atom_animated_c {
public:
    pet_figure_c() : atom_animated_c(atom_create_params_s{}, false) { kind_ = CELL_ATOM_CHESSPIECE; }
    void takt(float, bool) override {}
    void update_info() override {}
    void start(std::uint32_t) override {}
    bool play_animation(const char* name, bool, bool) override {
        played.emplace_back(name);
        return true;
    }
    std::vector<std::string> played;
};

class ArenaScreen : public uitest::GenericFormsTest {
public:
    std::vector<const char*> probe_kinds() const override { return {"dialog", "mb", "map", "hero"}; }
    void SetUp() override {
        GenericFormsTest::SetUp();
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(root.path());
        platform::InputFeed::instance().reset();
        platform::InputFeed::instance().addKeyboard(u"Keyboard");
        platform::InputFeed::instance().addMouse(u"Mouse", 5);
        drain();
        arena_screen_state() = arena_screen_state_s{};
        had_server_ = ModuleLogicServer_c::existing() != nullptr;
    }
    void TearDown() override {
        game_form_arena_c::close_replay();
        if (ui_ != nullptr) ui_->close_forms_except(nullptr);
        arena_screen_state() = arena_screen_state_s{};
        if (data) {
            data->units.clear();
            data->sides.clear();
            data->round_queue.clear();
        }
        if (arena)
            for (const auto& c : arena->board->cells) c->atom = nullptr;
        atoms.clear();
        figures.clear();
        blocks.clear();
        arena.reset();
        data.reset();
        core->session.reset();
        set_arena_port(nullptr);
        // A battle makes the logic server on its first command; a test after
        // this one must not find it running.
        if (!had_server_) ModuleLogicServer_c::destroy();
        platform::InputFeed::instance().reset();
        drain();
        std::filesystem::current_path(old_cwd_);
        GenericFormsTest::TearDown();
    }
    static void drain() {
        platform::MSG msg{};
        while (platform::PeekMessageW(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
            zv::MessageData_s message{msg.message, msg.wParam, msg.lParam};
            if (msg.message >= 0x0100 && msg.message <= 0x0105)
                input::KeyMessageList().Call(&message);
            else if (msg.message >= 0x0200 && msg.message <= 0x020A)
                input::MouseMessageList().Call(&message);
        }
    }
    static void button(int b, bool down) {
        platform::FeedMouseButton(nullptr, b, down);
        drain();
    }
    static void key(unsigned dik, bool down) {
        platform::FeedKey(nullptr, dik, down);
        drain();
    }

    // The UI, the battle and the screen open over them.
    game_form_arena_c* start(bool replay_option = false) {
        if (tall)
            use_screen(1024, 1024);
        else
            use_screen_1024();
        std::string text = layout(log_panel, unit_panel, hud_panel, pictured, tall, rage_gauge);
        if (!dropped_control.empty()) {
            // The layout without that one control.
            const std::size_t name = text.find("gui_object_name " + dropped_control + "\n");
            EXPECT_NE(name, std::string::npos) << dropped_control;
            if (name != std::string::npos) {
                const std::size_t begin = text.rfind("gui_object_begin", name);
                const std::size_t end = text.find("gui_object_end\n", name) + std::string("gui_object_end\n").size();
                text.erase(begin, end - begin);
            }
        }
        add("arena.txt", text);
        if (live_casket) add("casket.txt", casket_layout());
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // Layouts run as console scripts.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui(config("arena {\nform=arena\nui=arena.txt\n}\ndlg_chesspiece {\nform=dialog\n}\n" +
                                        std::string(live_casket ? "casket {\nform=casket\nui=casket.txt\n}\n"
                                                                : "casket {\nform=dialog\n}\n") +
                                        "attack_hint {\nform=hint\n}\ninfo_chesspiece {\nform=dialog\n}\n"
                                        "book {\nform=dialog\n}\nmenu {\nform=dialog\n}\npet {\nform=dialog\n}\n" +
                                            extra_forms,
                                        "mbox {\nsysyn=0,0,0,0,1,1,1,1\n}\n"));
        ui_ = &ui;
        ui.start();
        game_config().save_combat_replay_log = replay_option;
        boardtest::grid_s g;
        g.rows = 10;
        g.columns = 12;
        arena = boardtest::make_arena(g);
        data = std::make_unique<location_arena_data_c>(nullptr, "arena0");
        arena->location_data = data.get();
        data->location = arena.get();
        auto session = std::make_unique<battle_session_c>();
        session->location = arena.get();
        EXPECT_TRUE(session->lua.OpenStdLibs());
        lua = &session->lua;
        core->session = std::move(session);
        set_arena_port(&port);
        for (std::uint32_t id : {1u, 4u}) {
            data->sides.push_back(std::make_unique<arena_belligerent_c>(id, side_hostility_mask(id)));
            data->sides.back()->data = data.get();
        }
        knight = unit(1, 0);
        orc = unit(4, 7);
        data->round_queue = {knight, orc};
        if (before_open) before_open();
        auto* form = dynamic_cast<game_form_arena_c*>(ui.open_form_by_name("arena"));
        EXPECT_NE(form, nullptr);
        return form;
    }
    client_arena_actor_c* unit(std::uint32_t side, int cell_id) {
        return place(atoms.make(CELL_ATOM_CHESSPIECE, 0, side), side, cell_id);
    }
    // A stack whose atom animates; its animations asked for are recorded.
    client_arena_actor_c* animated_unit(std::uint32_t side, int cell_id) {
        auto figure = std::make_unique<pet_figure_c>();
        auto made = std::make_unique<client_chesspiece_c>(figure.get());
        made->side = side;
        figure->set_client(std::move(made));
        figures.push_back(std::move(figure));
        return place(figures.back().get(), side, cell_id);
    }
    static const std::vector<std::string>& animations_of(const client_arena_actor_c* unit) {
        return dynamic_cast<pet_figure_c&>(*unit->atom).played;
    }
    client_arena_actor_c* place(atom_c* atom, std::uint32_t side, int cell_id) {
        auto* client = dynamic_cast<client_chesspiece_c*>(atom->client());
        client->set_belligerent(side);
        auto block = std::make_unique<arena_actor_logic_params_s>(client);
        auto attack = std::make_unique<attacktest::probe_attack_c>(client, nullptr);
        attack->acts = true;
        block->attacks.push_back(std::move(attack));
        block->current_attack = 0;
        for (std::int32_t i : {PARAM_SKIPMOVE, PARAM_AUTOFIGHT, PARAM_DISSPEC}) block->params[i].base = 0;
        client->logic_params = block.get();
        blocks.push_back(std::move(block));
        arena->board->get_cell_by_id(cell_id)->atom = atom;
        data->units.push_back(client);
        data->get_belligerent(side)->add_unit(client);
        return client;
    }
    chesscell_c* cell(int id) { return arena->board->get_cell_by_id(id); }
    // The casket's spirit sent with "bolt": rage 3, level 2, "bolt" its
    // current attack and cell 12 among the cells it may take.
    // The hero's pet at level 1 with the upgrades "bite.a/howl.b", the two
    // abilities' pictures configured, and the pet's definition: "howl"
    // (level 2) asking 8 rage, "bite" (level 1) with `bite_upgrade`.
    void install_pet_menu(logic_unit_c* hero, const char* bite_upgrade) {
        hero->serv_upgrade_spirit("pet", 1, "bite.a/howl.b", logic_unit_c::kSpiritSetLevel);
        servlib::block_par_c* pet_config = game_config().config_table().add_block(u"pet");
        pet_config->set_par(u"bite", u"bite_l/bite.png/bite_off.png");
        pet_config->set_par(u"howl", u"howl_l/howl.png/howl_off.png");
        auto* definition = new servlib::storage_folder_c("pet");
        auto* params = new servlib::storage_folder_c("arena_params");
        params->add(uitest::ability_folder("howl", 2, 1, {{"b", "/rage:8"}}));
        params->add(uitest::ability_folder("bite", 1, 0, {{"a", bite_upgrade}}));
        definition->add(params);
        core->atoms.insert_owned("pet", definition);
    }
    void expect_bolt_sent() {
        auto* sent = dynamic_cast<client_spirit_c*>(arena_screen_state().spirit_action);
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->spirit_data.get_int("rage"), 3);
        EXPECT_EQ(sent->spirit_data.get_int("LV"), 2);
        ASSERT_NE(sent->logic_params, nullptr);
        const std::int32_t current = sent->logic_params->current_attack;
        ASSERT_GE(current, 0);
        ASSERT_LT(static_cast<std::size_t>(current), sent->logic_params->attacks.size());
        EXPECT_EQ(sent->logic_params->attacks[static_cast<std::size_t>(current)]->name, "bolt");
        EXPECT_NE(std::find(data->available_cells.begin(), data->available_cells.end(), cell(12)),
                  data->available_cells.end());
    }
    // The pick ray straight down onto the cell's centre (null: parallel to
    // the board, far away).
    void point_at(const chesscell_c* c) {
        core_ray_s& ray = core->pick_ray;
        if (c == nullptr) {
            ray.origin[0] = 1e6f, ray.origin[1] = 5.0f, ray.origin[2] = 1e6f;
            ray.direction[0] = 1.0f, ray.direction[1] = 0.0f, ray.direction[2] = 0.0f;
            return;
        }
        ray.origin[0] = c->centre[0], ray.origin[1] = 10.0f, ray.origin[2] = c->centre[2];
        ray.direction[0] = 0.0f, ray.direction[1] = -1.0f, ray.direction[2] = 0.0f;
    }
    // The player's turn in the fight with one-cell targets; the pointer
    // over the board, not over a control.
    void aim(game_form_arena_c* form) {
        form->set_fight_started(true);
        arena_screen_state().target_mode = 1;
        form->placement_flags &= ~game_form_c::kPointerOver;
    }
    // A pointer move of a new frame.
    void move(game_form_arena_c* form, const chesscell_c* c) {
        point_at(c);
        ++core->frame_counter;
        form->hover();
    }
    static std::string file(const char* name) {
        std::ifstream in(std::string("$save/") + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write_file(const char* name, const std::string& text) {
        std::filesystem::create_directory("$save");
        std::ofstream(std::string("$save/") + name, std::ios::binary) << text;
    }
    std::uint32_t& flags() { return arena_screen_state().flags; }
    bool enabled(game_form_arena_c* form, const char* name) {
        auto* b = dynamic_cast<gui_button_c*>(form->find_control(name));
        return b != nullptr && b->state() != gui_button_c::STATE_DISABLED;
    }
    bool event(game_form_arena_c* form, int code, const char* control) {
        return form->get_frame()->handle_event(static_cast<control_events_e>(code), control);
    }
    std::int32_t take(attack_selection_s& out) { return form_take(out); }
    std::int32_t form_take(attack_selection_s& out) {
        auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
        return ui->take_arena_action(out);
    }

    UI_Game_c* ui_ = nullptr;
    bool log_panel = false;
    bool unit_panel = false;
    bool hud_panel = false;
    bool pictured = false;
    bool tall = false;
    bool rage_gauge = false;
    std::string extra_forms;  // more form entries of the configuration
    std::string dropped_control;  // a control the layout leaves out
    bool live_casket = false;  // "casket" is the spirits casket over casket_layout()
    // Runs in start() over the battle and its session, before the screen
    // opens: what the game has in place when a battle begins (the hero).
    std::function<void()> before_open;
    lua_funcset_c* lua = nullptr;
    event_port_c port;
    boardtest::atoms_c atoms;
    std::vector<std::unique_ptr<pet_figure_c>> figures;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
    client_arena_actor_c* knight = nullptr;
    client_arena_actor_c* orc = nullptr;
    std::filesystem::path old_cwd_;
    bool had_server_ = false;
};

TEST_F(ArenaScreen, IsTheBattlesScreenWhileOpenAndTheRecordAnswersAfter) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(game_form_arena_c::current(), form);
    EXPECT_EQ(core->ui->get_arena_form(), static_cast<arena_form_port_c*>(form));
    // The activation locks the action buttons.
    for (const char* name : {"b_postpone", "b_escape", "b_endmove", "b_book", "casket_button"})
        EXPECT_FALSE(enabled(form, name)) << name;
    EXPECT_FALSE(form->save_state(*std::make_unique<servlib::storage_folder_c>()));
    // A left release anywhere ends a resize of the log, unconsumed.
    EXPECT_TRUE(event(form, 6, "log_top"));
    EXPECT_NE(form->display_flags() & game_form_arena_c::kLogResizeDrag, 0u);
    EXPECT_FALSE(event(form, 7, "b_menu"));
    EXPECT_EQ(form->display_flags() & game_form_arena_c::kLogResizeDrag, 0u);
    ui_->close_form("arena");
    EXPECT_EQ(game_form_arena_c::current(), nullptr);
    EXPECT_EQ(core->ui->get_arena_form(), nullptr);
    EXPECT_NE(core->flags & 0x1000000u, 0u);  // no location title after the battle
}

TEST_F(ArenaScreen, TheSelectedSpellIsTheListsEntryWhileTheScreenIsOpen) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    arena_screen_state_s& state = arena_screen_state();
    state.hud_attacks.resize(3);
    for (std::int32_t i = 0; i < 3; ++i) state.hud_attacks[static_cast<std::size_t>(i)].spell_id = 10 + i;
    static std::vector<std::string> errors;
    errors.clear();
    const servlib::text_hook_t saved = servlib::error_hook;
    servlib::error_hook = [](const char* text) { errors.emplace_back(text); };
    const struct {
        std::int32_t index;
        std::int32_t answer;
        std::size_t errors;
    } cases[] = {{1, 11, 0}, {0, 10, 0}, {2, 12, 0}, {3, -1, 2}, {-1, -1, 2}};
    for (const auto& c : cases) {
        errors.clear();
        state.hud_attack_index = c.index;
        EXPECT_EQ(ui_->get_arena_selected_spell(), c.answer) << c.index;
        EXPECT_EQ(core->ui->get_arena_selected_spell(), c.answer) << c.index;
        EXPECT_EQ(errors.size(), c.errors) << c.index;
        for (const std::string& e : errors) EXPECT_EQ(e, "get: out of range of array");
    }
    // Without a battle screen nothing is read.
    state.hud_attack_index = 7;
    ui_->close_form("arena");
    errors.clear();
    EXPECT_EQ(ui_->get_arena_selected_spell(), -1);
    EXPECT_TRUE(errors.empty());
    servlib::error_hook = saved;
    state.hud_attacks.clear();
    state.hud_attack_index = -1;
}

// A save holding the battle screen's record opens the screen again when
// it is loaded; a save without it leaves the screen closed.
// The computer player's caster shows "enemy_cast" centred on its portrait
// control; a control the layout lacks shows nothing.
TEST_F(ArenaScreen, CastEffectCentresOnTheCastersControl) {
    log_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    const form_effect_manager_c& effects = form_effects(*form);
    const std::size_t before = effects.delayed_count();
    form->show_cast_effect("erig_rekt");
    EXPECT_EQ(effects.delayed_count(), before);
    form->show_cast_effect("enemy_face");
    ASSERT_EQ(effects.delayed_count(), before + 1);
    const auto& effect = *effects.delayed().back();
    EXPECT_EQ(effect.name, u"enemy_cast");
    EXPECT_FLOAT_EQ(effect.x, 720.0f);
    EXPECT_FLOAT_EQ(effect.y, 30.0f);
}

TEST_F(ArenaScreen, ASaveWithTheBattleScreensRecordOpensItAgain) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    ui_->close_form("arena");
    ASSERT_EQ(game_form_arena_c::current(), nullptr);
    servlib::storage_folder_c without("save");
    without.add(new servlib::storage_uint_c("pause", 0));
    EXPECT_TRUE(ui_->apply_records(without, false));
    EXPECT_EQ(game_form_arena_c::current(), nullptr);
    servlib::storage_folder_c with("save");
    with.add(new servlib::storage_uint_c("form_ar", 0));
    EXPECT_TRUE(ui_->apply_records(with, false));
    ASSERT_NE(game_form_arena_c::current(), nullptr);
    EXPECT_EQ(core->ui->get_arena_form(), static_cast<arena_form_port_c*>(game_form_arena_c::current()));
}

TEST_F(ArenaScreen, WaitAndEndOfMoveCommitAndWriteTheirReplayLines) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    std::filesystem::create_directory("$save");
    data->available_cells.push_back(cell(3));
    cell(3)->set_highlight(u"available", 0);
    EXPECT_TRUE(event(form, 14, "b_postpone"));
    EXPECT_EQ(flags() & (ARENA_SCREEN_WAIT | ARENA_SCREEN_ACTION_PENDING), ARENA_SCREEN_WAIT | ARENA_SCREEN_ACTION_PENDING);
    EXPECT_TRUE(data->available_cells.empty());
    attack_selection_s out;
    EXPECT_EQ(take(out), ARENA_ACTION_WAIT);
    EXPECT_EQ(flags() & ARENA_SCREEN_WAIT, 0u);
    EXPECT_TRUE(event(form, 14, "b_endmove"));
    EXPECT_EQ(flags() & (ARENA_SCREEN_END_MOVE | ARENA_SCREEN_ACTION_PENDING),
              ARENA_SCREEN_END_MOVE | ARENA_SCREEN_ACTION_PENDING);
    EXPECT_TRUE(cell(3)->highlight_name[0].empty());
    EXPECT_EQ(take(out), ARENA_ACTION_DEFEND);
    EXPECT_EQ(file("$replay.log"), "wait:\r\ndefense:\r\n");
    // Without "$save" nothing is written and nothing fails.
    std::filesystem::remove_all("$save");
    EXPECT_TRUE(event(form, 14, "b_postpone"));
    EXPECT_FALSE(std::filesystem::exists("$save"));
}

TEST_F(ArenaScreen, AutofightEndsWhenTheNextStepBegins) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    form->enable_control("b_autofight", true);
    EXPECT_TRUE(event(form, 14, "b_autofight"));
    EXPECT_NE(flags() & ARENA_SCREEN_AUTOFIGHT, 0u);
    EXPECT_NE(flags() & ARENA_SCREEN_FIGHT_STARTED, 0u);
    ASSERT_FALSE(form->log_lines().empty());
    EXPECT_EQ(form->log_lines().back(), u"<label=log_autofight_on>");
    EXPECT_TRUE(event(form, 14, "b_autofight"));
    EXPECT_NE(flags() & ARENA_SCREEN_AUTOFIGHT, 0u);  // still on until the next step
    EXPECT_NE(flags() & ARENA_SCREEN_AUTOFIGHT_ENDING, 0u);
    EXPECT_FALSE(enabled(form, "b_autofight"));
    arena_turn_effect_unit() = nullptr;
    data->get_belligerent(1)->step(0);  // the knight's step begins
    EXPECT_EQ(flags() & (ARENA_SCREEN_AUTOFIGHT | ARENA_SCREEN_AUTOFIGHT_ENDING), 0u);
    EXPECT_TRUE(enabled(form, "b_autofight"));
}

TEST_F(ArenaScreen, CasketOnABossArenaWarnsAndEscapeAsksFirst) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    data->flags |= location_arena_data_c::kBossFlag;
    uitest::log().clear();
    EXPECT_TRUE(event(form, 14, "casket_button"));
    EXPECT_EQ(ui_->find_form("casket"), nullptr);
    EXPECT_NE(ui_->find_form("message_box"), nullptr);
    ui_->close_form("message_box");
    data->flags &= ~location_arena_data_c::kBossFlag;
    EXPECT_TRUE(event(form, 14, "casket_button"));
    EXPECT_NE(ui_->find_form("casket"), nullptr);
    ui_->close_form("casket");
    // No "escape" label: reported, nothing asked.
    DAchtungRecentTexts().clear();
    EXPECT_TRUE(event(form, 14, "b_escape"));
    EXPECT_TRUE(DAchtungRecentTexts().contains("Label \"escape\" not found!"));
    EXPECT_EQ(ui_->find_form("message_box"), nullptr);
    game_config().config_table().add_block(u"labels")->add_par(u"escape", u"Flee?");
    EXPECT_TRUE(event(form, 14, "b_escape"));
    EXPECT_NE(ui_->find_form("message_box"), nullptr);
}

TEST_F(ArenaScreen, FightStartedWithoutASpecialSpellWritesNothingAndRunsNoScript) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    std::filesystem::create_directory("$save");
    ASSERT_EQ(luaL_dostring(lua->GetLuaStateMachine(),
                            "started = 0\nfunction on_battle_really_start() started = started + 1 return true end"),
              0);
    form->set_fight_started(true);
    EXPECT_TRUE(enabled(form, "b_postpone"));
    EXPECT_TRUE(enabled(form, "b_endmove"));
    EXPECT_EQ(file("$replay.log"), "");
    EXPECT_TRUE(port.codes.empty());
    arena_screen_state().special_spell = std::make_unique<attacktest::probe_attack_c>(nullptr, nullptr);
    const int depth = lua_gettop(lua->GetLuaStateMachine());
    form->set_fight_started(true);
    EXPECT_FALSE(arena_screen_state().special_spell);
    EXPECT_EQ(port.codes, std::vector<std::int32_t>{4});
    EXPECT_EQ(file("$replay.log"), "begin_fight:\r\n");
    EXPECT_EQ(form->log_lines().back(), u"<label=battle_start>");
    lua_State* L = lua->GetLuaStateMachine();
    lua_getglobal(L, "started");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), depth);  // the contexts and the stack are balanced
    EXPECT_FALSE(lua->has_logic_context());
    EXPECT_FALSE(lua->check_attack_set(true));

    // A script that fails: its contexts are popped all the same
    // (and the stand-in logic unit of a battle without a hero is freed:
    // LeakSanitizer).
    ASSERT_EQ(luaL_dostring(L, "function on_battle_really_start() error('no') end"), 0);
    arena_screen_state().special_spell = std::make_unique<attacktest::probe_attack_c>(nullptr, nullptr);
    form->set_fight_started(true);
    EXPECT_EQ(port.codes, (std::vector<std::int32_t>{4, 4}));
    EXPECT_EQ(lua_gettop(L), depth);
    EXPECT_FALSE(lua->has_logic_context());
    EXPECT_FALSE(lua->check_attack_set(true));
}

// A line over the length limit is one command, its rest skipped; ids past
// the target's nineteen slots are dropped (logged once), ids off the board
// leave empty slots; a pause at the round limit on such a line starts again
// at its beginning.
TEST_F(ArenaScreen, ALongReplayLineIsOneCommandAndAPauseOnItResumesAtItsStart) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    std::string long_line = "smr:2,3,999";
    for (int i = 0; i < 600; ++i) long_line += ",5";
    ASSERT_GT(long_line.size(), game_form_arena_c::kReplayLineMax);
    write_file("$replay.log", long_line + "\r\n" + long_line + "\r\nwait:\r\n");
    game_form_arena_c::open_replay(2);
    data->round = 3;
    attack_selection_s out;
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);
    EXPECT_TRUE(game_form_arena_c::replay_finished());
    game_form_arena_c::set_replay_paused(false);
    DAchtungRecentTexts().clear();
    for (int line = 1; line <= 2; ++line) {
        SCOPED_TRACE(line);
        out = attack_selection_s{};
        ASSERT_EQ(take(out), ARENA_ACTION_UNIT);
        EXPECT_EQ(out.direction, 2);
        EXPECT_EQ(out.count, 19);
        EXPECT_EQ(out.cells[0], cell(3));
        EXPECT_EQ(out.cells[1], nullptr);  // off the board
        EXPECT_EQ(out.cells[2], cell(5));
        EXPECT_EQ(out.cells[18], cell(5));
    }
    // The first 999 characters hold 496 ids: 477 dropped, told for the
    // first line only.
    EXPECT_TRUE(DAchtungRecentTexts().contains("replay line 1: 477 cell ids past the target's slots dropped"));
    EXPECT_FALSE(DAchtungRecentTexts().contains("replay line 2: 477 cell ids past the target's slots dropped"));
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);  // "wait" acts...
    EXPECT_EQ(take(out), ARENA_ACTION_WAIT);  // ...and its action is taken next
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);  // the end of the file
    EXPECT_FALSE(game_form_arena_c::replay_open());
    (void)form;
}

TEST_F(ArenaScreen, AReplayIsPlayedBackLineByLine) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    write_file("$replay.log", "smr:3,12,-1,15\r\nsattack:2\r\nwait:\r\ndefense:\r\nbegin_fight:\r\nno colon\r\n");
    game_form_arena_c::open_replay(1000);
    ASSERT_TRUE(game_form_arena_c::replay_open());
    attack_selection_s out;
    EXPECT_EQ(take(out), ARENA_ACTION_UNIT);
    EXPECT_EQ(out.direction, 3);
    EXPECT_EQ(out.count, 3);
    EXPECT_EQ(out.cells[0], cell(12));
    EXPECT_EQ(out.cells[1], nullptr);
    EXPECT_EQ(out.cells[2], cell(15));
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);  // "sattack"
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);  // "wait" acts...
    EXPECT_EQ(take(out), ARENA_ACTION_WAIT);  // ...and its action is taken next
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);  // "defense"
    EXPECT_EQ(take(out), ARENA_ACTION_DEFEND);
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);  // "begin_fight"
    EXPECT_NE(flags() & ARENA_SCREEN_FIGHT_STARTED, 0u);
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);  // no colon
    form->set_status_text(u"playing");
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);  // the end of the file
    EXPECT_FALSE(game_form_arena_c::replay_open());
    EXPECT_EQ(form->status_text(), u"");
    // The replay wrote nothing while it played.
    EXPECT_EQ(file("$replay.log"), "smr:3,12,-1,15\r\nsattack:2\r\nwait:\r\ndefense:\r\nbegin_fight:\r\nno colon\r\n");
}

TEST_F(ArenaScreen, ACountdownHoldsPlaybackAndTheRoundLimitPausesIt) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    write_file("$replay.log", "smr:3,12\r\n");
    game_form_arena_c::open_replay(2);
    data->arm_countdown(1.0, 0);
    attack_selection_s out;
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);
    core->log_timers.unsubscribe_all(data.get());
    data->round = 3;
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);
    EXPECT_TRUE(game_form_arena_c::replay_finished());
    EXPECT_EQ(game_form_arena_c::replay_round_limit(), 1000);
    // A target committed now cuts the file at the playback position.
    attack_selection_s target;
    target.direction = 3;
    target.cells[0] = cell(12);
    target.cells[2] = cell(15);
    target.count = 3;
    form->commit_target(target);
    EXPECT_EQ(file("$replay.log"), "smr:3,12,-1,15\r\n");
    EXPECT_EQ(take(out), ARENA_ACTION_UNIT);
    EXPECT_EQ(out.cells[2], cell(15));
}

TEST_F(ArenaScreen, TheTargetUnderThePointerIsMarkedAndAClickCommitsItOnce) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    aim(form);
    data->available_cells.push_back(cell(1));
    data->avlast_cells.push_back(cell(7));
    move(form, cell(7));
    ASSERT_EQ(form->pointed().count, 1);
    EXPECT_EQ(form->pointed().cells[0], cell(7));
    EXPECT_EQ(std::u16string(cell(7)->highlight_name[1].c_str()), u"avenemy");
    ASSERT_NE(orc->atom->highlight(), nullptr);
    EXPECT_NE(orc->atom->highlight()->modes & 4u, 0u);
    ASSERT_NE(knight->atom->highlight(), nullptr);
    EXPECT_NE(knight->atom->highlight()->modes & 2u, 0u);
    // A second move in the same frame changes nothing.
    point_at(cell(1));
    form->hover();
    EXPECT_EQ(form->pointed().cells[0], cell(7));
    move(form, cell(1));
    EXPECT_EQ(std::u16string(cell(1)->highlight_name[1].c_str()), u"destination");
    EXPECT_TRUE(cell(7)->highlight_name[1].empty());
    EXPECT_EQ(orc->atom->highlight()->modes & 4u, 0u);
    // A left click commits the target; a second one before the take changes
    // nothing.
    point_at(cell(7));
    button(0, true);
    button(0, false);
    EXPECT_NE(flags() & ARENA_SCREEN_ACTION_PENDING, 0u);
    point_at(cell(1));
    button(0, true);
    button(0, false);
    attack_selection_s out;
    EXPECT_EQ(take(out), ARENA_ACTION_UNIT);
    EXPECT_EQ(out.cells[0], cell(7));
    EXPECT_EQ(out.count, 1);
    // A pick ray parallel to the board picks nothing.
    move(form, nullptr);
    EXPECT_EQ(form->pointed().count, 0);
    EXPECT_EQ(form->pointed_cell(), nullptr);
}

// The frame counter wraps: in frame 0 "the frame before" is 0xFFFFFFFF, so
// a press there still runs the targeting at once.
TEST_F(ArenaScreen, APressInTheFrameAfterTheCounterWrapsTargetsAtOnce) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    aim(form);
    data->available_cells.push_back(cell(1));
    data->avlast_cells.push_back(cell(7));
    core->frame_counter = 0xFFFFFFFEu;
    move(form, cell(1));
    EXPECT_EQ(std::u16string(cell(1)->highlight_name[1].c_str()), u"destination");
    // Frame 0 sees the pointer on the empty cell, then on the orc.
    move(form, cell(1));
    ASSERT_EQ(core->frame_counter, 0u);
    point_at(cell(7));
    button(0, true);
    button(0, false);
    attack_selection_s out;
    EXPECT_EQ(take(out), ARENA_ACTION_UNIT);
    EXPECT_EQ(out.cells[0], cell(7));
    EXPECT_EQ(out.count, 1);
}

TEST_F(ArenaScreen, ShiftShowsAUnitsReachAndAUnitOutOfReachOpensItsDialog) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    aim(form);
    data->avlast_cells.push_back(cell(7));
    cell(1)->set_highlight(u"available", 0);
    cell(3)->path_distance = 42;
    auto* orc_attack = dynamic_cast<attacktest::probe_attack_c*>(orc->logic_params->attacks[0].get());
    ASSERT_NE(orc_attack, nullptr);
    orc_attack->cells = {8, 9};
    orc_attack->last_cells = {0, 10};
    // The orc's reach clears the path marks; the board's marked path is the
    // same afterwards and clears as a whole later.
    orc_attack->clears_path_marks = true;
    std::vector<trace_position_s> trace;
    arena->board->trace_from_cell(cell(0), 1, trace);
    const auto path_marked = [this] {
        std::vector<int> ids;
        for (const auto& c : arena->board->cells)
            if ((c->marks & CELL_MARK_PATH) != 0) ids.push_back(c->id);
        return ids;
    };
    const std::vector<int> traced = path_marked();
    ASSERT_FALSE(traced.empty());
    // Shift held: the orc's reach instead of an attack, the knight's marks
    // parked, its cells' search values untouched.
    key(kShiftScan, true);
    port.spawned.clear();
    move(form, cell(7));
    EXPECT_EQ(form->pointed().count, 0);
    EXPECT_EQ(form->preview_cell(), cell(7));
    EXPECT_EQ(port.spawned, (std::vector<std::string>{"available", "available", "altenemy", "avlast"}));
    EXPECT_EQ(form->preview_effects(), 4u);
    EXPECT_TRUE(cell(1)->highlight_name[0].empty());
    EXPECT_EQ(cell(3)->path_distance, 42);
    EXPECT_EQ(path_marked(), traced);
    arena->board->clear_path_marks();
    EXPECT_TRUE(path_marked().empty());
    // Released: the preview goes and the marks come back.
    key(kShiftScan, false);
    move(form, cell(7));
    EXPECT_EQ(form->preview_effects(), 0u);
    EXPECT_EQ(form->preview_cell(), nullptr);
    EXPECT_EQ(std::u16string(cell(1)->highlight_name[0].c_str()), u"available");
    EXPECT_EQ(form->pointed().count, 1);
    data->avlast_cells.clear();
    point_at(cell(7));
    button(0, true);
    button(0, false);
    // The orc's own window: its piece, through the unit info processor.
    game_form_c* info = ui_->find_form("dlg_chesspiece");
    ASSERT_NE(info, nullptr);
    auto* shown = dynamic_cast<cpinfo_processing_c*>(info->processor());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->unit(), orc);
    EXPECT_EQ(shown->params(), orc->logic_params);
    // Its texts and pictures: the orc's "cpi" container.
    auto* cpi = dynamic_cast<arena_actor_info_c*>(ui_->find_info_container("cpi"));
    ASSERT_NE(cpi, nullptr);
    EXPECT_EQ(cpi->unit(), orc);
    EXPECT_EQ(flags() & ARENA_SCREEN_ACTION_PENDING, 0u);
}

TEST_F(ArenaScreen, InTheComputersTurnNothingIsMarkedAndTheCursorIsBusy) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    aim(form);
    data->avlast_cells.push_back(cell(7));
    data->round_queue = {orc, knight};
    move(form, cell(7));
    EXPECT_EQ(form->pointed().count, 0);
    EXPECT_TRUE(cell(7)->highlight_name[1].empty());
    form->update_cursor(0);
    EXPECT_EQ(form->cursor_choice, "busy");
    point_at(cell(7));
    EXPECT_FALSE(form->input(true, game_form_arena_c::kMouseLeft, 0));
    EXPECT_EQ(flags() & ARENA_SCREEN_ACTION_PENDING, 0u);
}

TEST_F(ArenaScreen, ARightPressOnEmptyGroundCancelsTheModeUnlessDragged) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    struct case_s {
        int dx, dy;
        bool cancels;
    };
    point_at(cell(20));  // empty ground
    for (const case_s c : {case_s{2, 0, true}, case_s{3, 0, false}, case_s{0, 0, true}}) {
        SCOPED_TRACE(c.dx);
        flags() |= ARENA_SCREEN_PET_MODE;
        port.codes.clear();
        platform::FeedMouseMove(nullptr, 0, 0, 100, 100);
        drain();
        EXPECT_TRUE(form->input(true, game_form_arena_c::kMouseRight, 0));
        platform::FeedMouseMove(nullptr, c.dx, c.dy, 100 + c.dx, 100 + c.dy);
        drain();
        EXPECT_TRUE(form->input(false, game_form_arena_c::kMouseRight, 0));
        EXPECT_EQ((flags() & ARENA_SCREEN_PET_MODE) == 0, c.cancels);
        EXPECT_EQ(port.codes, c.cancels ? std::vector<std::int32_t>{5} : std::vector<std::int32_t>{});
    }
}

TEST(ReplayLines, SplitAndTargetsAsTheScreenReadsThem) {
    struct case_s {
        const char* line;
        bool colon;
        const char* command;
        const char* arguments;
    };
    const case_s cases[] = {
        {"smr:3,12,-1,15\r\n", true, "smr", "3,12,-1,15"},
        {"wait:\r\n", true, "wait", ""},
        {"spell:4,2\n\n", true, "spell", "4,2"},
        {"pet:a:b\r\r\n", true, "pet", "a:b"},
        {"no colon\r\n", false, "", ""},
        {"", false, "", ""},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.line);
        const replay_line_s parsed = split_replay_line(c.line);
        EXPECT_EQ(parsed.has_colon, c.colon);
        EXPECT_EQ(parsed.command, c.command);
        EXPECT_EQ(parsed.arguments, c.arguments);
    }
    EXPECT_EQ(replay_leading_number("2,5"), 2);
    EXPECT_EQ(replay_leading_number("-7x"), -7);
    EXPECT_EQ(replay_leading_number("x"), 0);
    EXPECT_EQ(replay_leading_number("99999999999"), 0);
    std::string many = "1";
    for (int i = 0; i < 25; ++i) many += "," + std::to_string(i);
    const replay_target_s target = parse_replay_target(many);
    EXPECT_EQ(target.direction, 1);
    EXPECT_EQ(target.ids.size(), 19u);
    EXPECT_EQ(target.dropped, 6);
    EXPECT_EQ(target.ids.back(), 18);
    const replay_target_s none = parse_replay_target("");
    EXPECT_EQ(none.direction, 0);
    EXPECT_TRUE(none.ids.empty());
}

}  // namespace arena_screen_test

namespace arena_screen_test {

// The cursor choice, one case per row (row 11, a target without an attack,
// cannot arise: the pointer move drops a target that has no attack).
TEST_F(ArenaScreen, TheCursorIsTheFirstRowThatHolds) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    form->set_fight_started(true);
    atom_c* pawn = atoms.make(CELL_ATOM_PAWN, 0, 4);
    cell(20)->atom = pawn;
    client_arena_actor_c* spirit = unit(1, 30);
    cell(30)->atom = nullptr;
    spirit->logic_params->attacks[0] = std::make_unique<attacktest::probe_attack_c>(spirit, nullptr, "spirit");
    auto* knight_attack = dynamic_cast<attacktest::probe_attack_c*>(knight->logic_params->attacks[0].get());
    ASSERT_NE(knight_attack, nullptr);
    struct case_s {
        const char* row;
        int cell;
        void (*prepare)(ArenaScreen&, game_form_arena_c&);
        const char* cursor;
    };
    const case_s cases[] = {
        {"1 pointer hidden", 1, [](ArenaScreen& t, game_form_arena_c&) { t.flags() |= ARENA_SCREEN_FINISHED; },
         "nothing"},
        {"2 log resize", 1, [](ArenaScreen& t, game_form_arena_c& f) { t.event(&f, 6, "log_top"); }, "vresize"},
        {"3 over a control", 1,
         [](ArenaScreen&, game_form_arena_c& f) { f.placement_flags |= game_form_c::kPointerOver; }, "uiarrow"},
        {"4 autofight", 1, [](ArenaScreen& t, game_form_arena_c&) { t.flags() |= ARENA_SCREEN_AUTOFIGHT; }, "busy"},
        {"5 the computer's unit", 1,
         [](ArenaScreen& t, game_form_arena_c&) { t.data->round_queue = {t.orc, t.knight}; }, "busy"},
        {"6 a pawn", 20, nullptr, "nopath"},
        {"7 a unit out of reach", 7, nullptr, "info"},
        {"8 a hero spell", 2,
         [](ArenaScreen&, game_form_arena_c&) {
             arena_screen_state_s& state = arena_screen_state();
             hero_spell_s spell;
             spell.attack = std::make_unique<attacktest::probe_attack_c>(nullptr, nullptr);
             state.hud_attacks.push_back(std::move(spell));
             state.hud_attack_index = 0;
             state.flags |= ARENA_SCREEN_SPELL_MODE;
         },
         "spell"},
        {"9 a spirit", 2, nullptr, "spirit"},
        {"10 empty ground", 2, nullptr, "nopath"},
        {"12 the chain's cursor", 1, nullptr, "walk"},
        {"13 no attack answers", 1, nullptr, "busy"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.row);
        // A left release ends a log drag.
        form->get_frame()->handle_event(static_cast<control_events_e>(7), "");
        arena_screen_state_s& state = arena_screen_state();
        state.flags = ARENA_SCREEN_FIGHT_STARTED;
        state.hud_attacks.clear();
        state.hud_attack_index = -1;
        state.spirit_action = std::string(c.row).rfind("9 ", 0) == 0 ? spirit : nullptr;
        state.target_mode = 1;
        data->round_queue = {knight, orc};
        data->available_cells.clear();
        data->available_cells.push_back(cell(1));
        knight_attack->cursor_name = std::string(c.row).rfind("12 ", 0) == 0 ? "walk" : "";
        form->placement_flags &= ~game_form_c::kPointerOver;
        move(form, cell(c.cell));
        if (c.prepare != nullptr) c.prepare(*this, *form);
        form->update_cursor(0);
        EXPECT_EQ(form->cursor_choice, c.cursor);
    }

    // Row 12 whose chain names no cursor keeps the one set before (the
    // core knows "walk" by name; a system cursor id as its handle).
    auto walk = std::make_unique<core_cursor_s>();
    walk->name = servlib::str_c("walk");
    walk->handle = platform::LoadCursorW(nullptr, platform::IDC_WAIT);
    core->cursors.push_back(std::move(walk));
    core->cursor_name = servlib::str_c();
    arena_screen_state().flags = ARENA_SCREEN_FIGHT_STARTED;
    data->round_queue = {knight, orc};
    data->available_cells.clear();
    data->available_cells.push_back(cell(1));
    knight_attack->cursor_name = "walk";
    move(form, cell(1));
    form->update_cursor(0);
    EXPECT_STREQ(core->cursor_name.c_str(), "walk");
    knight_attack->cursor_name.clear();
    knight_attack->answers_empty_cursor = true;
    form->update_cursor(0);
    EXPECT_EQ(form->cursor_choice, "");
    EXPECT_STREQ(core->cursor_name.c_str(), "walk");
    // Answering none is row 13.
    knight_attack->answers_empty_cursor = false;
    form->update_cursor(0);
    EXPECT_EQ(form->cursor_choice, "busy");
    knight_attack->cursor_name = "walk";
    form->update_cursor(0);
    EXPECT_STREQ(core->cursor_name.c_str(), "walk");
    core->cursors.clear();
    core->cursor_name = servlib::str_c();
}

}  // namespace arena_screen_test

namespace arena_screen_test {

class ArenaScreenBattle : public ArenaScreen {
public:
    // A fresh battle on the rig's board: ten knights of side 1 on cell 0
    // and five orcs of side 4 on cell 7, each striking a fixed blow, both
    // sides played by the computer (the screen's autofight for side 1).
    // Fought to the end of round 5 (nobody falls before), the screen
    // opened when round 2 begins and closed when round 4 begins if asked.
    // The digest of the blows, and the rounds the screen saw.
    std::vector<std::string> fight(bool with_screen, std::vector<std::int32_t>& screen_rounds, bool made = false) {
        if (made)
            set_up_made_fight();
        else
            set_up_fight();
        bool opened = false;
        for (int frame = 0; frame < 4000 && data->round <= 5 && data->battle_over == 0; ++frame) {
            if (with_screen && !opened && data->round == 2) {
                EXPECT_NE(ui_->open_form_by_name("arena"), nullptr);
                opened = true;
            }
            if (game_form_arena_c::current() != nullptr) {
                if (data->round >= 4)
                    ui_->close_form("arena");
                else if (screen_rounds.empty() || screen_rounds.back() != data->round)
                    screen_rounds.push_back(data->round);
            }
            core->frame_dt = 0.05;
            arena->takt(true, true);
            core->log_timers.update(0.05);
        }
        return end_fight();
    }
    // The same battle with the screen open throughout and side 1 played by
    // hand: each step of the knights strikes the orcs' cell, except their
    // first step of round 2, where they wait. Replaying: the steps come from
    // the replay file instead.
    std::vector<std::string> fight_by_hand(bool replaying) {
        set_up_fight();
        auto* form = dynamic_cast<game_form_arena_c*>(ui_->open_form_by_name("arena"));
        EXPECT_NE(form, nullptr);
        if (form == nullptr) return end_fight();
        // The battle starts in autofight: side 1 is the player's again.
        arena_screen_state().flags &= ~ARENA_SCREEN_AUTOFIGHT;
        if (replaying) game_form_arena_c::open_replay(1000);
        bool waited = false;
        for (int frame = 0; frame < 4000 && data->round <= 5 && data->battle_over == 0; ++frame) {
            client_arena_actor_c* cur = data->get_current_actor(true);
            const bool ready = !replaying && cur == fighters_[0] && !arena->is_busy() &&
                               (arena_screen_state().flags & ARENA_SCREEN_ACTION_PENDING) == 0;
            if (ready && data->round == 2 && !waited) {
                form->wait();
                waited = true;
            } else if (ready) {
                form->commit_target(attack_selection_s(aa_attack_c::unit_cell(arena.get(), fighters_[1]), 0));
            }
            core->frame_dt = 0.05;
            arena->takt(true, true);
            core->log_timers.update(0.05);
        }
        ui_->close_form("arena");
        return end_fight();
    }
    std::vector<std::string> end_fight() {
        game_location_arena_c::set_current(nullptr);
        if (made_) {
            // The set-up's atoms belong to the arena: they go with it.
            for (const auto& c : arena->board->cells) c->atom = nullptr;
            data->units.clear();
            data->round_queue.clear();
            arena->running_events.clear();
            arena->remove_atoms_of_kind(CELL_ATOM_CHESSPIECE);
            atom_register_kind(CELL_ATOM_CHESSPIECE, saved_piece_);
            made_ = false;
            return digest_;
        }
        for (client_arena_actor_c* u : fighters_) u->atom->set_location(nullptr);
        return digest_;
    }
    // The battle of set_up_fight placed by the battle set-up from the army
    // line: the knights on slot 1 of the first row, the orcs on slot 7 of
    // the enemy's rows, made as chess pieces of the definitions "knight"
    // and "orc"; the seeds fixed.
    void set_up_made_fight() {
        for (const auto& c : arena->board->cells) c->atom = nullptr;
        if (data) core->log_timers.unsubscribe_all(data.get());
        data = std::make_unique<location_arena_data_c>(nullptr, "arena0");
        arena->location_data = data.get();
        data->location = arena.get();
        for (std::uint32_t id : {1u, 4u}) {
            data->sides.push_back(std::make_unique<arena_belligerent_c>(id, side_hostility_mask(id)));
            data->sides.back()->data = data.get();
        }
        arena_screen_state() = arena_screen_state_s{};
        digest_.clear();
        fighters_.clear();
        for (auto& row : arena->board->placement)
            for (std::int32_t& id : row) id = -1;
        arena->board->placement[0][0] = 0;
        for (std::size_t row : {3u, 4u}) arena->board->placement[row][6] = 7;
        for (const char* name : {"knight", "orc"})
            if (core->find_atom_data(name) == nullptr) {
                auto definition = std::make_unique<servlib::storage_folder_c>(name);
                auto* main = new servlib::storage_folder_c("main");
                main->add(new servlib::storage_str_c("class", "chesspiece"));
                definition->add(main);
                definition->add(new servlib::storage_folder_c("arena_params"));
                core->atoms.insert_owned(name, definition.release());
            }
        saved_piece_ = atom_register_kind(CELL_ATOM_CHESSPIECE, &boardtest::make_real_piece);
        made_ = true;
        data->seed2 = 42;
        core->random_state = 7;
        game_location_arena_c::set_current(arena.get());
        // The set-up's battle start reaches the battle once the placed
        // stacks have their numbers and blows.
        port.forward = true;
        port.before_start = [this] { arm_made_fighters(); };
        arena->setup_battle("@hero/1/knight/10/@enemy/7/orc/5");
        port.forward = false;
        port.before_start = nullptr;
        ASSERT_EQ(data->units.size(), 2u);
        ASSERT_EQ(fighters_.size(), 2u);
    }
    void arm_made_fighters() {
        ASSERT_NE(cell(0)->atom, nullptr);
        ASSERT_NE(cell(7)->atom, nullptr);
        std::vector<attacktest::blow_attack_c*> blows;
        struct fighter_s {
            std::uint32_t side;
            int cell;
            std::int32_t count, health, initiative, damage;
        };
        for (const fighter_s& f : {fighter_s{1, 0, 10, 10, 6, 7}, fighter_s{4, 7, 5, 20, 4, 5}}) {
            auto* u = dynamic_cast<client_arena_actor_c*>(cell(f.cell)->atom->client());
            ASSERT_NE(u, nullptr);
            ASSERT_NE(u->logic_params, nullptr);
            EXPECT_EQ(u->get_belligerent(), f.side);
            arena_actor_logic_params_s& block = *u->logic_params;
            EXPECT_EQ(block.count, f.count);  // as the line gave it
            block.top_health = f.health;
            block.params[PARAM_HEALTH].base = f.health;
            block.params[PARAM_INITIATIVE].base = f.initiative;
            block.params[PARAM_SPEED].base = f.initiative;
            for (std::int32_t i : {PARAM_SKIPMOVE, PARAM_AUTOFIGHT, PARAM_DISSPEC}) block.params[i].base = 0;
            block.movement_left = 1;
            auto blow = std::make_unique<attacktest::blow_attack_c>(u, f.damage);
            blow->on_blow = [this, u](const chesscell_c& struck, const location_arena_data_c& at) {
                std::string line = "r" + std::to_string(at.round) + " side" + std::to_string(u->get_belligerent()) +
                                   " @" + std::to_string(struck.id) + " |";
                for (client_arena_actor_c* f : fighters_)
                    line += " " + std::to_string(f->logic_params->count) + "/" + std::to_string(f->logic_params->top_health);
                digest_.push_back(line);
            };
            blows.push_back(blow.get());
            block.attacks.clear();
            block.attacks.push_back(std::move(blow));
            block.current_attack = 0;
            fighters_.push_back(u);
        }
        for (attacktest::blow_attack_c* b : blows) b->all = fighters_;
    }
    void set_up_fight() {
        for (const auto& c : arena->board->cells) c->atom = nullptr;
        if (data) core->log_timers.unsubscribe_all(data.get());
        data = std::make_unique<location_arena_data_c>(nullptr, "arena0");
        arena->location_data = data.get();
        data->location = arena.get();
        for (std::uint32_t id : {1u, 4u}) {
            data->sides.push_back(std::make_unique<arena_belligerent_c>(id, side_hostility_mask(id)));
            data->sides.back()->data = data.get();
        }
        arena_screen_state() = arena_screen_state_s{};
        digest_.clear();
        fighters_.clear();
        std::vector<attacktest::blow_attack_c*> blows;
        struct fighter_s {
            std::uint32_t side;
            int cell;
            std::int32_t count, health, initiative, damage;
        };
        for (const fighter_s& f : {fighter_s{1, 0, 10, 10, 6, 7}, fighter_s{4, 7, 5, 20, 4, 5}}) {
            client_arena_actor_c* u = unit(f.side, f.cell);
            u->atom->set_location(arena.get());
            arena_actor_logic_params_s& block = *u->logic_params;
            block.count = f.count;
            block.top_health = f.health;
            block.params[PARAM_HEALTH].base = f.health;
            block.params[PARAM_INITIATIVE].base = f.initiative;
            block.params[PARAM_SPEED].base = f.initiative;
            block.movement_left = 1;
            auto blow = std::make_unique<attacktest::blow_attack_c>(u, f.damage);
            // Each blow is a digest line: the round, the side that struck,
            // the cell struck and every unit's count and top health.
            blow->on_blow = [this, u](const chesscell_c& struck, const location_arena_data_c& at) {
                std::string line = "r" + std::to_string(at.round) + " side" + std::to_string(u->get_belligerent()) +
                                   " @" + std::to_string(struck.id) + " |";
                for (client_arena_actor_c* f : fighters_)
                    line += " " + std::to_string(f->logic_params->count) + "/" + std::to_string(f->logic_params->top_health);
                digest_.push_back(line);
            };
            blows.push_back(blow.get());
            block.attacks.clear();
            block.attacks.push_back(std::move(blow));
            block.current_attack = 0;
            fighters_.push_back(u);
        }
        for (attacktest::blow_attack_c* b : blows) b->all = fighters_;
        game_location_arena_c::set_current(arena.get());
        data->drive_turn(3);
    }
    std::vector<std::string> digest_;
    std::vector<client_arena_actor_c*> fighters_;
    bool made_ = false;
    atom_factory_t saved_piece_ = nullptr;
};

// The screen keeps no battle state of its own: the same seeded autofight
// battle blow for blow with the screen never open and with it open from
// round 2 to round 4.
TEST_F(ArenaScreenBattle, TheScreenOpenForTwoRoundsLeavesTheBattleAsItWas) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    ui_->close_form("arena");
    // The computer strikes the first enemy it is offered.
    ASSERT_EQ(luaL_dostring(lua->GetLuaStateMachine(),
                            "function ai_choose_target(U, E, MV) return {target = E[1], attack = 1} end"),
              0);
    std::vector<std::int32_t> none;
    const std::vector<std::string> alone = fight(false, none);
    EXPECT_TRUE(none.empty());
    std::vector<std::int32_t> seen;
    const std::vector<std::string> shown = fight(true, seen);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(game_form_arena_c::current(), nullptr);
    EXPECT_EQ(shown, alone);
    // Both sides struck in the rounds before, under and after the screen
    // (the orcs, later in the queue, strike as the round counter moves on).
    std::string all;
    for (const std::string& line : alone) all += line + "\n";
    for (const char* blow : {"r1 side1", "r2 side4", "r2 side1", "r3 side4", "r3 side1", "r4 side4", "r4 side1",
                             "r5 side4", "r5 side1"})
        EXPECT_NE(all.find(blow), std::string::npos) << blow << "\n" << all;
}

// The same on a battle the battle set-up made from the army line.
TEST_F(ArenaScreenBattle, AMadeBattleIsTheSameWithTheScreenOpenForTwoRounds) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    ui_->close_form("arena");
    ASSERT_EQ(luaL_dostring(lua->GetLuaStateMachine(),
                            "function ai_choose_target(U, E, MV) return {target = E[1], attack = 1} end"),
              0);
    std::vector<std::int32_t> none;
    const std::vector<std::string> alone = fight(false, none, true);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::int32_t> seen;
    const std::vector<std::string> shown = fight(true, seen, true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(seen, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(shown, alone);
    std::string all;
    for (const std::string& line : alone) all += line + "\n";
    for (const char* blow : {"r1 side1", "r2 side4", "r3 side1", "r4 side4", "r5 side1"})
        EXPECT_NE(all.find(blow), std::string::npos) << blow << "\n" << all;
}

// Shift+K on a made battle: the stacks of side 1, real chess pieces, lose
// count and health and play their death; the orcs keep theirs.
TEST_F(ArenaScreenBattle, ShiftKStrikesDownEveryStackOfSideOne) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    ui_->close_form("arena");
    set_up_made_fight();
    ASSERT_FALSE(HasFatalFailure());
    form = dynamic_cast<game_form_arena_c*>(ui_->open_form_by_name("arena"));
    ASSERT_NE(form, nullptr);
    core->flags |= CORE_DEV_MODE;
    constexpr unsigned kDikShift = 0x2A;
    key(kDikShift, true);
    EXPECT_TRUE(form->input(true, 0x4B, 0x25));
    key(kDikShift, false);
    core->flags &= ~CORE_DEV_MODE;
    const arena_actor_logic_params_s& knights = *fighters_[0]->logic_params;
    EXPECT_EQ(knights.count, 0);
    EXPECT_EQ(knights.top_health, 0);
    EXPECT_EQ(fighters_[0]->count, 0);
    EXPECT_EQ(knights.unit_flags & UNIT_FLAG_REALDEATH, 0u);
    EXPECT_EQ(fighters_[1]->logic_params->count, 5);
    ui_->close_form("arena");
    end_fight();
}

// A battle played by hand is written to "$replay.log"; played back from
// that file on a new battle it strikes blow for blow as recorded.
TEST_F(ArenaScreenBattle, AReplayOfARecordedBattleStrikesAsItDid) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    ui_->close_form("arena");
    ASSERT_EQ(luaL_dostring(lua->GetLuaStateMachine(),
                            "function ai_choose_target(U, E, MV) return {target = E[1], attack = 1} end"),
              0);
    std::filesystem::create_directory("$save");
    const std::vector<std::string> recorded = fight_by_hand(false);
    const std::string written = file("$replay.log");
    EXPECT_EQ(written.rfind("smr:", 0), 0u) << written;
    EXPECT_NE(written.find("\r\nwait:\r\n"), std::string::npos) << written;
    std::string all;
    for (const std::string& line : recorded) all += line + "\n";
    // The knights' wait in round 2 moves their blow behind the orcs'.
    for (const char* blow : {"r1 side1", "r2 side4", "r3 side1", "r5 side1"})
        EXPECT_NE(all.find(blow), std::string::npos) << blow << "\n" << all;
    const std::vector<std::string> replayed = fight_by_hand(true);
    EXPECT_EQ(replayed, recorded);
    // The playback read every line and left the file as it was.
    EXPECT_EQ(file("$replay.log"), written);
}

}  // namespace arena_screen_test

namespace arena_screen_test {

// ---- keys, the log panel, the tick and the spells ------------------------------------------

constexpr unsigned kDikEscape = 0x01, kDikCtrl = 0x1D, kDikSpace = 0x39, kDikD = 0x20, kDikB = 0x30, kDikV = 0x2F,
                   kDikP = 0x19, kDikR = 0x13, kDikHome = 0xC7;

void tap(unsigned dik) {
    ArenaScreen::key(dik, true);
    ArenaScreen::key(dik, false);
}
// A key whose layout gives another virtual key than the US one.
void tap_as(unsigned dik, unsigned vk) {
    platform::FeedKeyAs(nullptr, dik, vk, true);
    ArenaScreen::drain();
    platform::FeedKeyAs(nullptr, dik, vk, false);
    ArenaScreen::drain();
}

TEST_F(ArenaScreen, TheBookOpensOnThePhysicalBAndOnTheLayoutsC) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    form->find_control("b_book")->enable();
    struct case_s {
        unsigned dik, vk;
        bool opens;
    };
    // The B key giving "I" on its layout; another key giving "C"; that key
    // giving its own "V".
    for (const case_s& c : {case_s{kDikB, 0x49, true}, case_s{kDikV, 0x43, true}, case_s{kDikV, 0x56, false}}) {
        SCOPED_TRACE(c.dik * 1000 + c.vk);
        tap_as(c.dik, c.vk);
        EXPECT_EQ(ui_->find_form("book") != nullptr, c.opens);
        ui_->close_form("book");
    }
    form->find_control("b_book")->disable();
    tap(kDikB);
    EXPECT_EQ(ui_->find_form("book"), nullptr);
}

TEST_F(ArenaScreen, ButtonKeysFollowTheirButtons) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    for (const unsigned dik : {kDikSpace, kDikD}) {
        flags() &= ~(ARENA_SCREEN_END_MOVE | ARENA_SCREEN_ACTION_PENDING);
        form->find_control("b_endmove")->enable();
        tap(dik);
        EXPECT_EQ(flags() & (ARENA_SCREEN_END_MOVE | ARENA_SCREEN_ACTION_PENDING),
                  ARENA_SCREEN_END_MOVE | ARENA_SCREEN_ACTION_PENDING);
    }
    // Disabled: taken, nothing done.
    flags() &= ~(ARENA_SCREEN_END_MOVE | ARENA_SCREEN_ACTION_PENDING);
    form->find_control("b_endmove")->disable();
    EXPECT_TRUE(form->input(true, 0x20, kDikSpace));
    EXPECT_EQ(flags() & ARENA_SCREEN_END_MOVE, 0u);
    // Missing: not taken.
    form->get_frame()->delete_object(form->find_control("b_endmove"));
    EXPECT_FALSE(form->input(true, 0x20, kDikSpace));
    EXPECT_EQ(flags() & ARENA_SCREEN_END_MOVE, 0u);
    // Esc with Ctrl held still opens the menu.
    key(kDikCtrl, true);
    tap(kDikEscape);
    key(kDikCtrl, false);
    EXPECT_NE(ui_->find_form("menu"), nullptr);
}

// R opens the casket for a hero with spirits, else the pet, as a click on
// the button would; only once the UI's tick pass has taken the screen.
TEST_F(ArenaScreen, RPressesTheCasketOrThePetButtonOfAnUpdatedScreen) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    lu_storage_c registry;
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    session->hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    logic_unit_c& hero = *session->hero;
    struct case_s {
        const char* what;
        std::vector<const char*> spirits;
        bool updated;
        bool casket_enabled;
        const char* opened;  // null: none, the key not taken
    };
    const case_s cases[] = {
        {"spirits, screen not ticked yet", {"bear"}, false, true, nullptr},
        {"spirits", {"bear"}, true, true, "casket"},
        {"spirits and the pet", {"bear", "pet"}, true, true, "casket"},
        {"the casket disabled, the pet next", {"bear", "pet"}, true, false, "pet"},
        {"the casket disabled, no pet", {"bear"}, true, false, nullptr},
        {"the pet alone", {"pet"}, true, true, "pet"},
    };
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.what);
        game_config().config_table().remove_block(u"spirits");
        servlib::block_par_c* configured = game_config().config_table().add_block(u"spirits");
        for (const char* spirit : k.spirits) {
            const std::string name(spirit);
            configured->add_block(std::u16string(name.begin(), name.end()).c_str());
        }
        hero.vars().remove(".spirits");
        hero.serv_upgrade_spirit(k.spirits.front(), 1, "a.b", logic_unit_c::kSpiritSetLevel);
        for (const char* name : {"casket_button", "pet_button"}) {
            form->find_control(name)->show();
            form->find_control(name)->enable();
        }
        if (!k.casket_enabled) form->find_control("casket_button")->disable();
        if (k.updated) ui_->update_passes(0.0);
        ASSERT_EQ(ui_->is_form_updated(form), k.updated);
        EXPECT_EQ(form->input(true, 0x52, 0x13), k.opened != nullptr);
        for (const char* name : {"casket", "pet"}) {
            const bool expected = k.opened != nullptr && std::string_view(k.opened) == name;
            EXPECT_EQ(ui_->find_form(name) != nullptr, expected) << name;
            ui_->close_form(name);
        }
    }
    game_config().config_table().remove_block(u"spirits");
}

TEST_F(ArenaScreen, PageKeysAltAndTheEndOfTheBattle) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->input(true, 0x21, 0xC9));
    EXPECT_NE(form->display_flags() & game_form_arena_c::kScrollUpHeld, 0u);
    EXPECT_FALSE(form->input(false, 0x21, 0xC9));
    EXPECT_EQ(form->display_flags() & game_form_arena_c::kScrollUpHeld, 0u);
    // Alt toggles the info mode and is offered on.
    EXPECT_FALSE(form->input(true, 0x12, 0x38));
    EXPECT_TRUE(ui_->battle_info_mode);
    EXPECT_FALSE(form->input(true, 0x12, 0x38));
    EXPECT_FALSE(ui_->battle_info_mode);
    // Once the battle is decided F8, the button keys and Esc do nothing.
    flags() |= ARENA_SCREEN_END_SHOWN;
    form->find_control("b_endmove")->enable();
    EXPECT_FALSE(form->input(true, 0x77, 0x42));
    EXPECT_FALSE(form->input(true, 0x20, kDikSpace));
    EXPECT_FALSE(form->input(true, 0x1B, kDikEscape));
    EXPECT_EQ(flags() & ARENA_SCREEN_END_MOVE, 0u);
    EXPECT_EQ(ui_->find_form("menu"), nullptr);
}

TEST_F(ArenaScreen, CtrlPStartsAndPausesAReplayAndDeveloperKeys) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    write_file("$replay.log", "wait:\r\n");
    auto ctrl_tap = [](unsigned dik) {
        key(kDikCtrl, true);
        tap(dik);
        key(kDikCtrl, false);
    };
    ctrl_tap(kDikP);
    ASSERT_TRUE(game_form_arena_c::replay_open());
    EXPECT_FALSE(game_form_arena_c::replay_finished());
    ctrl_tap(kDikP);
    EXPECT_TRUE(game_form_arena_c::replay_finished());
    ctrl_tap(kDikP);
    EXPECT_FALSE(game_form_arena_c::replay_finished());
    // Developer keys only in developer mode.
    ctrl_tap(kDikHome);
    EXPECT_FALSE(form->turn_order_listing);
    core->flags |= CORE_DEV_MODE;
    ctrl_tap(kDikHome);
    EXPECT_TRUE(form->turn_order_listing);
    arena_screen_state().casket_blocked = 1;
    arena_screen_state().countdowns->add(new servlib::storage_int_c("wolf", 2));
    tap(kDikR);
    EXPECT_EQ(arena_screen_state().casket_blocked, 0);
    EXPECT_EQ(arena_screen_state().spirit_rest("wolf"), 0);
    core->flags &= ~CORE_DEV_MODE;
}

// The developer overlay: nothing without developer mode and Tab; with both,
// debug lines about the cell under the pointer and the unit there.
TEST_F(ArenaScreen, TheDeveloperOverlayDescribesTheCellUnderThePointer) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    auto labels = [&] {
        std::map<std::string, std::string> lines;
        for (core_helper_c* h = core->helpers; h != nullptr; h = h->next())
            if (auto* line = dynamic_cast<helper_screen_info_text_c*>(h)) lines[line->label.c_str()] = line->text.c_str();
        return lines;
    };
    auto drop_lines = [&] {
        while (core->helpers != nullptr) delete core->helpers;
    };
    drop_lines();
    point_at(cell(7));
    constexpr unsigned kDikTab = 0x0F;
    struct case_s {
        bool developer, tab;
        bool shown;
    };
    for (const case_s& c : {case_s{false, true, false}, case_s{true, false, false}, case_s{true, true, true}}) {
        SCOPED_TRACE(c.developer * 10 + c.tab);
        if (c.developer) core->flags |= CORE_DEV_MODE;
        key(kDikTab, c.tab);
        form->update();
        const auto lines = labels();
        EXPECT_EQ(lines.count("cell info") == 1, c.shown);
        if (c.shown) {
            EXPECT_EQ(lines.at("cell info").rfind("id: 7, obstacle: no, box: no, pawn: no, pass: ", 0), 0u)
                << lines.at("cell info");
            EXPECT_EQ(lines.at("cell corpses"), "0");
            EXPECT_EQ(lines.count("on board coord"), 1u);
            EXPECT_NE(lines.at("moral").find(" / "), std::string::npos) << lines.at("moral");
            EXPECT_EQ(lines.count("resists"), 1u);
            EXPECT_NE(lines.at("moral").find("...moral mod ("), std::string::npos) << lines.at("moral");
        }
        key(kDikTab, false);
        core->flags &= ~CORE_DEV_MODE;
        drop_lines();
    }
}

TEST(ArenaCells, TheOverlayLinesOfAPointOffOrOnTheBoard) {
    boardtest::grid_s g;
    g.rows = 2;
    g.columns = 3;
    std::unique_ptr<game_location_arena_c> arena = boardtest::make_arena(g);
    chesscell_c* c = arena->board->get_cell_by_id(4);
    c->props |= CELL_PROP_OBSTACLE;
    const auto lines = arena_overlay_lines(*arena->board, c->centre[0], c->centre[2]);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].label, "on board coord");
    EXPECT_EQ(lines[1].label, "cell coord");
    EXPECT_EQ(lines[2].text.rfind("id: 4, obstacle: yes, box: no, pawn: no, pass: ", 0), 0u) << lines[2].text;
    EXPECT_NE(lines[2].text.find(", atom: none"), std::string::npos);
    EXPECT_EQ(lines[3].text, "0");
    // A ray along the board gives no point at all.
    EXPECT_TRUE(arena_overlay_lines(*arena->board, std::numeric_limits<float>::infinity(), 0.0f).empty());
}

// The developer keys of the battle, each with its modifiers held on the
// feed: what it changes and whether the key is taken.
TEST_F(ArenaScreen, DeveloperKeysChangeTheBattle) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    constexpr unsigned kDikShift = 0x2A, kDikAlt = 0x38;
    lu_storage_c registry;
    std::unique_ptr<item_table_c> items = uitest::install_item_table("mana {\n}\n");
    logic_unit_c enemy(&registry, "enemy");
    enemy.items_var();
    enemy.item_limit_change_by_name("mana", 40);
    enemy.item_count_change_by_name("mana", 15);
    data->enemy_unit = &enemy;
    point_at(cell(7));  // the orcs
    auto& orcs = *orc->logic_params;
    orcs.count = 5;
    orcs.initial_count = 5;
    orcs.top_health = 9;
    core->flags |= CORE_DEV_MODE;
    struct case_s {
        const char* what;
        std::vector<unsigned> held;
        std::int32_t vk, scan;
        bool taken;
        std::function<bool()> done;
    };
    const case_s cases[] = {
        {"Ctrl+Shift+Alt+C: both sides by hand", {kDikCtrl, kDikShift, kDikAlt}, 0x43, 0x2E, false,
         [] { return arena_screen_state().all_human && (arena_screen_state().flags & ARENA_SCREEN_AUTOFIGHT_ENDING) != 0; }},
        {"Ctrl+Z: the history steps back", {kDikCtrl}, 0x5A, 0x2C, true, [] { return true; }},
        {"Shift+A: the enemy's mana full", {kDikShift}, 0x41, 0x1E, true,
         [&] { return enemy.item_count_by_name("mana") == 40; }},
        {"Ctrl+A: the enemy's mana gone", {kDikCtrl}, 0x41, 0x1E, true,
         [&] { return enemy.item_count_by_name("mana") == 0; }},
        {"Ctrl+1: the pointed stack doubled", {kDikCtrl}, 0x31, 0x02, false,
         [&] { return orcs.count == 10 && orcs.initial_count == 10 && orc->count == 10; }},
        {"I: the pointed stack down to one", {}, 0x49, 0x17, false,
         [&] { return orcs.count == 1 && orcs.top_health == 1; }},
    };
    flags() |= ARENA_SCREEN_AUTOFIGHT;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        for (unsigned m : c.held) key(m, true);
        EXPECT_EQ(form->input(true, c.vk, c.scan), c.taken);
        for (unsigned m : c.held) key(m, false);
        EXPECT_TRUE(c.done());
    }
    // The acting knights are never the pointed stack.
    point_at(cell(0));
    EXPECT_FALSE(form->input(true, 0x49, 0x17));
    EXPECT_EQ(knight->logic_params->count, 10);
    // Shift held turns the book on; let go, it is off while the book may not
    // be used.
    form->find_control("b_book")->disable();
    EXPECT_TRUE(form->input(true, 0x10, kDikShift));
    EXPECT_TRUE(enabled(form, "b_book"));
    EXPECT_TRUE(form->input(false, 0x10, kDikShift));
    EXPECT_FALSE(enabled(form, "b_book"));
    // Off developer mode the keys do nothing.
    core->flags &= ~CORE_DEV_MODE;
    key(kDikShift, true);
    EXPECT_FALSE(form->input(true, 0x41, 0x1E));
    key(kDikShift, false);
    EXPECT_EQ(enemy.item_count_by_name("mana"), 0);
    data->enemy_unit = nullptr;
    arena_screen_state().all_human = false;
    army_item_templates().set_table(nullptr);
    set_item_templates(nullptr);
}

// Ctrl+Shift+Alt+U hides the battle's marks and shows them again; Shift+S
// halves the pointed stack and gives its size back; K strikes down the
// pointed stack, whose atom must be a chess piece's.
TEST_F(ArenaScreen, DeveloperKeysHideTheMarksResizeAndStrikeDownAStack) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    constexpr unsigned kDikShift = 0x2A, kDikAlt = 0x38;
    core->flags |= CORE_DEV_MODE;
    chessboard_c& board = *arena->board;
    board.show_grid(true);
    cell(3)->set_direction_mark(true, u"pathline", 2);
    cell(5)->set_highlight(u"available", 0);
    cell(5)->set_highlight(u"destination", 1);
    const auto press_all_three = [&](std::int32_t vk, std::int32_t scan) {
        for (unsigned m : {kDikCtrl, kDikShift, kDikAlt}) key(m, true);
        const bool taken = form->input(true, vk, scan);
        for (unsigned m : {kDikCtrl, kDikShift, kDikAlt}) key(m, false);
        return taken;
    };
    EXPECT_FALSE(press_all_three(0x55, 0x16));
    EXPECT_NE(core->ui->flags() & UI_FLAG_NO_BATTLE_DISPLAY, 0u);
    EXPECT_EQ(board.direction_marks_shown, 0u);
    for (const auto& c : board.cells) {
        SCOPED_TRACE(c->id);
        EXPECT_FALSE(c->has_direction_mark());
        EXPECT_EQ(c->highlight_fx[0], nullptr);
        EXPECT_EQ(c->highlight_fx[1], nullptr);
        EXPECT_EQ(c->grid_fx, nullptr);
    }
    // Hidden, no mark comes back.
    cell(5)->set_highlight(u"available", 0);
    EXPECT_EQ(cell(5)->highlight_fx[0], nullptr);
    // Shown again: the grid of the free cells is back, the flag clear.
    EXPECT_FALSE(press_all_three(0x55, 0x16));
    EXPECT_EQ(core->ui->flags() & UI_FLAG_NO_BATTLE_DISPLAY, 0u);
    for (const auto& c : board.cells)
        if (c->layer() == 0) {
            EXPECT_NE(c->grid_fx, nullptr) << c->id;
        }
    // Without all three held, U does nothing.
    key(kDikCtrl, true);
    EXPECT_FALSE(form->input(true, 0x55, 0x16));
    key(kDikCtrl, false);
    EXPECT_EQ(core->ui->flags() & UI_FLAG_NO_BATTLE_DISPLAY, 0u);

    // Shift+S on the orcs: small, then big again; on the acting knights
    // nothing.
    point_at(cell(7));
    auto& orcs = *orc->logic_params;
    for (const bool small : {true, false}) {
        SCOPED_TRACE(small);
        key(kDikShift, true);
        EXPECT_FALSE(form->input(true, 0x53, 0x1F));
        key(kDikShift, false);
        EXPECT_EQ((orcs.unit_flags & UNIT_FLAG_SMALL) != 0, small);
    }
    point_at(cell(0));
    key(kDikShift, true);
    form->input(true, 0x53, 0x1F);
    key(kDikShift, false);
    EXPECT_EQ(knight->logic_params->unit_flags & UNIT_FLAG_SMALL, 0u);
    // K on the acting knights: nothing; on the orcs, whose atom is not a
    // chess piece's, the fatal conversion.
    EXPECT_FALSE(form->input(true, 0x4B, 0x25));
    EXPECT_EQ(knight->logic_params->count, 10);
    point_at(cell(7));
    fataltest::expect_fatal("K on a stack of another atom kind", [&] { form->input(true, 0x4B, 0x25); });
    core->flags &= ~CORE_DEV_MODE;
}

TEST_F(ArenaScreen, TheLogPanelsHeightItsPartsAndItsScrollBar) {
    log_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->log_view_height, 100);
    gui_frameobject_c* view = form->find_control("arena_hits_view");
    struct row_s {
        std::int32_t asked, height;
        bool slider;
    };
    for (const row_s& r : {row_s{0, 100, false}, row_s{2000, 850, true}, row_s{140, 140, false}, row_s{141, 141, true}}) {
        SCOPED_TRACE(r.asked);
        form->set_log_height(r.asked);
        EXPECT_EQ(view->h, static_cast<float>(r.height));
        EXPECT_EQ(view->y + view->h, 700.0f);  // the bottom edge stays
        EXPECT_EQ(form->find_control("log_slider") != nullptr, r.slider);
        EXPECT_EQ(ui_->stat_get("battle_log_height"), r.height);
    }
    // A drag 30 units taller.
    form->set_log_height(100);
    auto at = [&](const char* name) { return form->find_control(name); };
    const float up_y = at("b_up")->y, top_y = at("log_top")->y, corner_y = at("log_corner")->y,
                centre_y = at("log_center")->y, centre_h = at("log_center")->h, left_h = at("log_left")->h,
                down_y = at("b_down")->y;
    form->set_log_height(130);
    EXPECT_EQ(at("b_up")->y, up_y - 30.0f);
    EXPECT_EQ(at("log_top")->y, top_y - 30.0f);
    EXPECT_EQ(at("log_corner")->y, corner_y - 30.0f);
    EXPECT_EQ(at("log_center")->y, centre_y - 30.0f);
    EXPECT_EQ(at("log_center")->h, centre_h + 30.0f);
    EXPECT_EQ(at("log_left")->h, left_h + 30.0f);
    EXPECT_EQ(at("b_down")->y, down_y);
    // The slider between the buttons.
    form->set_log_height(400);
    gui_frameobject_c* slider = at("log_slider");
    ASSERT_NE(slider, nullptr);
    EXPECT_GT(slider->y, at("b_up")->y + at("b_up")->h);
    EXPECT_LT(slider->y + slider->h, at("b_down")->y);
    // The next battle starts at the stored height.
    ui_->close_form("arena");
    auto* next = dynamic_cast<game_form_arena_c*>(ui_->open_form_by_name("arena"));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->find_control("arena_hits_view")->h, 400.0f);
}

TEST_F(ArenaScreen, TheTickShowsTheStatusAndTheReplayState) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    flags() |= ARENA_SCREEN_AUTOFIGHT;
    form->set_status_text(u"old");
    form->tick();
    EXPECT_EQ(form->status_text(), u"");
    flags() &= ~ARENA_SCREEN_AUTOFIGHT;
    std::string lines;
    for (int i = 0; i < 12; ++i) lines += "bad line\r\n";
    write_file("$replay.log", lines);
    game_form_arena_c::open_replay(1000);
    for (int i = 0; i < 12; ++i) {
        attack_selection_s out;
        take(out);
    }
    form->tick();
    EXPECT_EQ(form->status_text(), u"<label=replay> (12)");
    game_form_arena_c::set_replay_paused(true);
    form->tick();
    EXPECT_EQ(form->status_text(), u"<label=replay_paused> (12)");
    // A temporary text of 2 s: transparent at its start, gone at the first
    // tick at or past 2 s.
    form->show_temp_info(u"note", 2.0f);
    EXPECT_EQ(form->temp_info_alpha(), 0);
    core->frame_dt = 1.0;
    form->tick();
    EXPECT_TRUE(form->temp_info_shown());
    EXPECT_GT(form->temp_info_alpha(), 0);
    core->frame_dt = 0.5;
    form->tick();
    EXPECT_TRUE(form->temp_info_shown());
    form->tick();
    EXPECT_FALSE(form->temp_info_shown());
    core->frame_dt = 0.0;
}

TEST_F(ArenaScreen, AHeldScrollStepsOnceAtOnceThenEveryTenthOfASecond) {
    log_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    auto* view = dynamic_cast<gui_multitext_c*>(form->find_control("arena_hits_view"));
    ASSERT_NE(view, nullptr);
    for (int i = 0; i < 80; ++i) form->add_log_text(u"a line of the battle log");
    if (!view->can_scroll_up()) GTEST_SKIP() << "the test font lays out no rows";
    // At the end of the log "b_down" is off and a held scroll down stops.
    form->scroll_log(1);
    form->tick();
    EXPECT_FALSE(enabled(form, "b_down"));
    EXPECT_TRUE(enabled(form, "b_up"));
    EXPECT_EQ(form->display_flags() & game_form_arena_c::kScrollDownHeld, 0u);
    EXPECT_EQ(form->scroll_steps, 0);
    core->frame_dt = 0.02;
    form->scroll_log(-1);
    form->tick();
    EXPECT_EQ(form->scroll_steps, 1);
    core->frame_dt = 0.35;
    form->tick();
    EXPECT_EQ(form->scroll_steps, 4);
    core->frame_dt = 0.0;
}

// The wheel scrolls the log while the pointer is over it: a forward turn one
// step up, a still wheel stops, elsewhere nothing.
TEST_F(ArenaScreen, TheWheelScrollsTheLogUnderThePointer) {
    log_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    auto* view = dynamic_cast<gui_multitext_c*>(form->find_control("arena_hits_view"));
    ASSERT_NE(view, nullptr);
    for (int i = 0; i < 80; ++i) form->add_log_text(u"a line of the battle log");
    if (!view->can_scroll_up()) GTEST_SKIP() << "the test font lays out no rows";
    // The input module reads the feed's mouse.
    ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
    InputUpdate();  // the devices' first reading
    core->frame_dt = 0.0;
    struct case_s {
        int x, y;
        long delta;
        std::int32_t steps;
        bool up_held;
    };
    const case_s cases[] = {
        {700, 650, 120, 1, true},   // over the view, turned forward
        {700, 650, 0, 0, false},    // the wheel still: scrolling stops
        {100, 100, 120, 0, false},  // away from the view
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.x * 1000 + c.delta);
        platform::FeedMouseMove(nullptr, 0, 0, c.x, c.y);
        if (c.delta != 0) platform::InputFeed::instance().mouseWheel(c.delta);
        drain();
        InputUpdate();
        form->placement_flags |= game_form_c::kPointerOver;
        const std::int32_t before = form->scroll_steps;
        form->tick();
        EXPECT_EQ(form->scroll_steps - before, c.steps);
        EXPECT_EQ((form->display_flags() & game_form_arena_c::kScrollUpHeld) != 0, c.up_held);
    }
    ModuleInput_c::Instance()->Shutdown();
}

TEST_F(ArenaScreen, CastSpellLowersTheLevelByTheHeldModifier) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    struct case_s {
        unsigned modifiers[2];
        std::int32_t entry_level, level;
        bool rebuilt;
    };
    constexpr unsigned kShift = kShiftScan;
    const case_s cases[] = {
        {{kShift, 0}, 3, 2, true},  {{kDikCtrl, 0}, 3, 1, true}, {{kShift, kDikCtrl}, 3, 2, true},
        {{0, 0}, 3, 3, false},      {{kDikCtrl, 0}, 1, 1, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.entry_level * 100 + c.level);
        arena_screen_state().hud_attacks.clear();
        hero_spell_s entry;
        entry.spell_id = 7;
        entry.level = c.entry_level;
        entry.attack = std::make_unique<attacktest::probe_attack_c>(nullptr, nullptr);
        arena_screen_state().hud_attacks.push_back(std::move(entry));
        flags() &= ~ARENA_SCREEN_SPELLS_STALE;
        for (unsigned m : c.modifiers)
            if (m != 0) key(m, true);
        form->cast_spell(7, -1);
        for (unsigned m : c.modifiers)
            if (m != 0) key(m, false);
        EXPECT_EQ(arena_screen_state().hud_attacks[0].level, c.level);
        EXPECT_EQ((flags() & ARENA_SCREEN_SPELLS_STALE) != 0, c.rebuilt);
    }
    EXPECT_FALSE(form->cast_spell(99, 1));
}

}  // namespace arena_screen_test

namespace arena_screen_test {

TEST(ArenaFlyingTexts, TheFirstKindBitDecidesTheTextAndItsKind) {
    servlib::servlang_base_c language;
    struct case_s {
        std::int32_t amount, kind;
        const char16_t* text;
        std::int32_t ffo_kind;
        const char* block;
    };
    const case_s without_labels[] = {
        {11, 2 | 32, u" 11 ", 11, "flyers_killed"}, {7, 2, u"7", 13, "flyers_crit_dmg"},
        {7, 2 | 16, u"", 13, "flyers_crit_dmg"},    {9, 4, u"9", 14, "flyers_miss_dmg"},
        {-3, 0, u" -3 ", 8, "flyers"},
    };
    for (const case_s& c : without_labels) {
        const flying_text_s t = flying_text_for(c.amount, c.kind, language);
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.kind, c.ffo_kind);
        EXPECT_EQ(t.block, c.block);
    }
    language.set_label(nullptr, u"ffo_flyers_tpres_miss_text", servlib::lang_str_t(u"Miss!"));
    EXPECT_EQ(flying_text_for(9, 4, language).text, u"Miss!");
}

TEST(ArenaTags, TheEnemyNameIsShortenedPastEighteen) {
    EXPECT_EQ(shorten_enemy_name(u"abcdefghijklmnopqr"), u"abcdefghijklmnopqr");
    EXPECT_EQ(shorten_enemy_name(u"abcdefghijklmnopqrs"), u"abcdefghijklmnop.");
}

// The enemy hero's tags: its record's numbers, its actor's labels and
// picture, the enemy unit's mana; without them empty or the base's text.
TEST_F(ArenaScreen, TheEnemyHeroTagsAndTheFacePictures) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(core->language);
    auto tag = [&](const char16_t* which) {
        std::u16string out;
        form->get_tag_text(out, "enemy_info", u"ar_en", which);
        return out;
    };
    auto picture = [&](const char* name) {
        std::string out = "stale";
        form->get_tag_picture(out, name);
        return out;
    };
    // No enemy unit, hero or actor.
    std::u16string base;
    form->game_form_generic_c::get_tag_text(base, "enemy_info", u"ar_en", u"mana_hint");
    ASSERT_FALSE(base.empty());
    struct {
        const char16_t* which;
        bool base;
    } alone[] = {{u"level", false},        {u"name", false},          {u"shortname", false},
                 {u"mana", false},         {u"desc_text", false},     {u"mana_hint", true},
                 {u"mana_max_hint", true}, {u"intellect_hint", true}, {u"attack_hint", true},
                 {u"defence_hint", true}};
    for (const auto& c : alone) {
        std::u16string expected;
        if (c.base) form->game_form_generic_c::get_tag_text(expected, "enemy_info", u"ar_en", c.which);
        EXPECT_EQ(tag(c.which), expected) << std::string(c.which, c.which + std::char_traits<char16_t>::length(c.which));
    }
    EXPECT_EQ(picture("enemy_face"), "");
    EXPECT_EQ(picture("her_face"), ui_->get_hero_face(u"face", true));
    EXPECT_EQ(picture("other"), "");

    // The enemy unit led by hero 7, whose actor is "ork_chief".
    lu_storage_c registry;
    std::unique_ptr<item_table_c> items = uitest::install_item_table("mana {\n}\n");
    logic_unit_c enemy(&registry, "enemy");
    enemy.items_var();
    enemy.set_ehero(7);
    std::vector<std::unique_ptr<hero_c>> heroes;
    heroes.push_back(std::make_unique<hero_c>());
    heroes.back()->id = 7, heroes.back()->le = 12, heroes.back()->in = 4, heroes.back()->atk = 9,
    heroes.back()->de = 3, heroes.back()->ma = 30;
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    session->heroes = &heroes;
    data->set_enemy_unit(&enemy);
    EXPECT_EQ(form->get_enemy_unit(), &enemy);
    EXPECT_EQ(form->get_enemy_hero_actor(), nullptr);  // no actor of that id yet
    game_location_arena_c::set_current(arena.get());
    EXPECT_EQ(get_side_leader_label(4), u"<label=hero_name>");
    EXPECT_EQ(tag(u"name"), u"");
    EXPECT_EQ(tag(u"level"), u"12");
    ASSERT_EQ(enemy.item_count_by_name("mana"), 30);  // the hero's mana lent to its unit
    enemy.item_count_change_by_name("mana", 21);
    EXPECT_EQ(tag(u"mana"), u"21");
    EXPECT_EQ(tag(u"mana_hint"), u"21");
    EXPECT_EQ(tag(u"mana_max_hint"), u"30");
    EXPECT_EQ(tag(u"intellect_hint"), u"4");
    EXPECT_EQ(tag(u"attack_hint"), u"9");
    EXPECT_EQ(tag(u"defence_hint"), u"3");

    std::vector<std::unique_ptr<actor_c>> actors;
    for (std::uint32_t id : {3u, 7u}) {
        servlib::storage_folder_c definition;
        definition.add(new servlib::storage_uint_c("uid", id));
        definition.add(new servlib::storage_wstr_c("fn", id == 7 ? u"ork_chief_name" : u"other_name"));
        definition.add(new servlib::storage_wstr_c("fd", u"ork_chief_desc"));
        definition.add(new servlib::storage_str_c("fp", id == 7 ? "ork_chief" : "other"));
        actors.push_back(std::make_unique<actor_c>(id));
        actors.back()->load_definition(definition, nullptr);
    }
    session->actor_list = &actors;
    ASSERT_EQ(form->get_enemy_hero_actor(), actors[1].get());
    // The enemy side's leader is the hero's own name; the player's and the
    // ally's keep theirs.
    struct {
        std::uint32_t side;
        const char16_t* label;
    } leaders[] = {{4, u"<label=ork_chief_name>"},
                   {8, u"<label=ork_chief_name>"},
                   {1, u"<label=hero_name>"},
                   {2, u"<label=erig_name>"}};
    for (const auto& l : leaders) EXPECT_EQ(get_side_leader_label(l.side), l.label) << l.side;
    game_location_arena_c::set_current(nullptr);
    EXPECT_EQ(get_side_leader_label(4), u"<label=hero_name>");  // no battle to ask
    EXPECT_EQ(picture("enemy_face"), "cork_chief");
    // Missing labels give empty parts.
    EXPECT_EQ(tag(u"name"), u"");
    EXPECT_EQ(tag(u"desc_text"), u"");
    core->language->set_label(nullptr, u"map_enemy_hero_name_style", servlib::lang_str_t(u"<color=red>"));
    core->language->set_label(nullptr, u"ork_chief_desc", servlib::lang_str_t(u"A chief."));
    struct {
        const char16_t* name;
        const char16_t* shortname;
    } names[] = {
        {u"abcdefghijklmnopqr", u"abcdefghijklmnopqr"},
        {u"abcdefghijklmnopqrs", u"abcdefghijklmnop."},
    };
    for (const auto& c : names) {
        core->language->set_label(nullptr, u"ork_chief_name", servlib::lang_str_t(c.name));
        EXPECT_EQ(tag(u"name"), u"<color=red>" + std::u16string(c.name));
        EXPECT_EQ(tag(u"shortname"), u"<color=red>" + std::u16string(c.shortname));
    }
    EXPECT_EQ(tag(u"desc_text"), u"A chief.");
    for (const char16_t* label : {u"map_enemy_hero_name_style", u"ork_chief_desc", u"ork_chief_name"})
        core->language->remove_label(label);
    data->enemy_unit = nullptr;
    session->actor_list = nullptr;
    session->heroes = nullptr;
    army_item_templates().set_table(nullptr);
    set_item_templates(nullptr);
}

// The won battle's dialog asks the open battle screen for the enemy hero:
// its "ar_en_" texts and its picture are the screen's "ar_en" answers and
// "enemy_face"; with the screen closed they are empty.
TEST_F(ArenaScreen, TheVictoryDialogAsksTheBattleScreenForTheEnemyHero) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    lu_storage_c registry;
    std::unique_ptr<item_table_c> items = uitest::install_item_table("mana {\n}\n");
    logic_unit_c enemy(&registry, "enemy");
    enemy.items_var();
    enemy.set_ehero(7);
    std::vector<std::unique_ptr<hero_c>> heroes;
    heroes.push_back(std::make_unique<hero_c>());
    heroes.back()->id = 7, heroes.back()->le = 12, heroes.back()->in = 4, heroes.back()->atk = 9,
    heroes.back()->de = 3, heroes.back()->ma = 30;
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    session->heroes = &heroes;
    data->set_enemy_unit(&enemy);
    std::vector<std::unique_ptr<actor_c>> actors;
    servlib::storage_folder_c definition;
    definition.add(new servlib::storage_uint_c("uid", 7));
    definition.add(new servlib::storage_wstr_c("fn", u"ork_chief_name"));
    definition.add(new servlib::storage_str_c("fp", "ork_chief"));
    actors.push_back(std::make_unique<actor_c>(7));
    actors.back()->load_definition(definition, nullptr);
    session->actor_list = &actors;
    core->language->set_label(nullptr, u"ork_chief_name", servlib::lang_str_t(u"Grum"));

    victory_processing_c victory(nullptr, data.get());
    const auto text = [&](const char* tag) {
        const servlib::storage_wstr_t t = victory.text(tag);
        return std::u16string(t.c_str(), t.length());
    };
    struct {
        const char* tag;
        const char16_t* which;
    } cases[] = {{"ar_en_level", u"level"},         {"ar_en_name", u"name"},
                 {"ar_en_mana_max_hint", u"mana_max_hint"}, {"ar_en_attack_hint", u"attack_hint"}};
    for (const auto& c : cases) {
        std::u16string expected;
        form->get_tag_text(expected, nullptr, u"ar_en", c.which);
        EXPECT_FALSE(expected.empty()) << c.tag;
        EXPECT_EQ(text(c.tag), expected) << c.tag;
    }
    EXPECT_EQ(text("ar_en_level"), u"12");
    EXPECT_EQ(text("ar_en_name"), u"Grum");
    EXPECT_EQ(victory.picture("_enemy_hero_image"), "cork_chief");

    ui_->close_form("arena");
    ui_->delete_marked_frames();
    EXPECT_EQ(text("ar_en_level"), u"");
    EXPECT_EQ(victory.picture("_enemy_hero_image"), "");
    core->language->remove_label(u"ork_chief_name");
    data->enemy_unit = nullptr;
    session->actor_list = nullptr;
    session->heroes = nullptr;
    army_item_templates().set_table(nullptr);
    set_item_templates(nullptr);
}

// The battle statistics' pet bar runs from where the battle screen found
// the pet when it opened: 150 then, 350 now over thresholds 100..400 is two
// levels gained, run one after the other up to the present experience.
TEST_F(ArenaScreen, TheStatisticsPetBarRunsFromThePetTheBattleScreenFoundAtItsStart) {
    extra_forms = "victory_details {\nform=victory_details\nui=vd.txt\n}\n";
    std::string details = "gui_begin 1024 768\n";
    int y = 0;
    for (const char* name : {"details_mana_num", "details_rage_num", "pet_num", "book_num", "pet_level_text",
                             "pet_progress_pos", "button_details_close", "b_ok"}) {
        y += 22;
        details += std::string("gui_object_begin ") + (std::string(name).rfind("b", 0) == 0 ? "button" : "simple_text") +
                   "\ngui_object_name " + name + "\ngui_object_position 10 " + std::to_string(y) + " 70 " +
                   std::to_string(y + 20) + "\ngui_object_end\n";
    }
    add("vd.txt", details + "gui_end\n");
    ASSERT_NE(start(), nullptr);
    ui_->rules.battle_exp = {100, 200, 300, 400};
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    lu_storage_c registry;
    logic_unit_c hero(&registry, "hero");
    hero.serv_upgrade_spirit("pet", 1, "", logic_unit_c::kSpiritReset);
    servlib::storage_folder_c* pet = hero.vars().find(".spirits")->get_folder()->find_folder("pet");
    ASSERT_NE(pet, nullptr);
    pet->put(new servlib::storage_int_c("spxp", 150));
    session->hero = &hero;
    // The screen opened with the battle notes the pet as it stands.
    ui_->close_form("arena");
    ui_->delete_marked_frames();
    auto* screen = dynamic_cast<game_form_arena_c*>(ui_->open_form_by_name("arena"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->pet_level, 1);
    EXPECT_EQ(screen->pet_experience, 150);
    pet->put(new servlib::storage_int_c("spxp", 350));

    auto* shown = dynamic_cast<game_form_victory_details_c*>(ui_->open_form(nullptr, 0, "victory_details", "", 0, 0));
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->pet_bar().at_top);
    EXPECT_EQ(shown->pet_bar().shown_experience, 150);
    core->frame_dt = 0.015;
    // The old progress shows under the first run only.
    ASSERT_NE(shown->old_progress(), nullptr);
    EXPECT_TRUE(shown->old_progress()->visible());
    for (int i = 0; i < 1000 && shown->pet_bar().level_ups == 0; ++i) shown->tick();
    ASSERT_EQ(shown->pet_bar().level_ups, 1);
    EXPECT_FALSE(shown->old_progress()->visible());
    std::u16string first_level;
    shown->get_tag_text(first_level, "pet_level_text", u"pet_level", u"");
    EXPECT_EQ(first_level, u"2");
    for (int i = 0; i < 1000 && !shown->pet_bar().at_top; ++i) shown->tick();
    EXPECT_EQ(shown->pet_bar().level_ups, 2);
    // The bar stops at the present 350: half of the level from 300 to 400.
    EXPECT_EQ(shown->pet_bar().prev_threshold, 300);
    EXPECT_FLOAT_EQ(shown->pet_bar().shown_fill(), 0.5f);
    std::u16string level;
    shown->get_tag_text(level, "pet_level_text", u"pet_level", u"");
    EXPECT_EQ(level, u"3");
    ui_->close_form("victory_details");
    ui_->close_form("arena");
    ui_->delete_marked_frames();
    session->hero = nullptr;
}

// The enemy's gauge and group follow the battle's enemy hero.
TEST_F(ArenaScreen, TheEnemyManaGroupShowsWithAnEnemyHero) {
    log_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->enemy_mana_gauge, nullptr);
    EXPECT_FALSE(form->find_control("enemy_hero_name")->visible());
    EXPECT_FALSE(form->find_control("enemy_mana_pos")->visible());
    lu_storage_c registry;
    logic_unit_c enemy(&registry, "enemy");
    data->enemy_unit = &enemy;
    form->build_hud();
    EXPECT_NE(form->enemy_mana_gauge, nullptr);
    EXPECT_TRUE(form->find_control("enemy_hero_name")->visible());
    EXPECT_TRUE(form->find_control("enemy_mana_pos")->visible());
    // Its bonus background still starts hidden.
    EXPECT_FALSE(form->find_control("enemy_mana_podlojka")->visible());
    data->enemy_unit = nullptr;
    form->build_hud();
    EXPECT_EQ(form->enemy_mana_gauge, nullptr);
    EXPECT_FALSE(form->find_control("enemy_hero_name")->visible());
}

// The enemy's mana cap picture comes only with an enemy hero.
TEST_F(ArenaScreen, TheEnemyManaCapComesOnlyWithAnEnemyHero) {
    log_panel = true;
    hud_panel = true;
    // The cap's picture is there to be drawn: only the battle decides.
    const std::vector<std::uint8_t> png =
        bitmap_test::encode_png(40, 20, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(40 * 20 * 4, 0x80));
    add("toprightmanazaglushka.png", std::string(png.begin(), png.end()));
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    auto caps = [&] {
        int count = 0;
        gui_frame_c* f = form->get_frame();
        for (std::uint32_t i = 0; i < f->object_count(); ++i)
            if (auto* picture = dynamic_cast<gui_picture_c*>(f->object(i));
                picture != nullptr && picture->texture_name() == "toprightmanazaglushka.png")
                ++count;
        return count;
    };
    EXPECT_EQ(caps(), 0);
    form->build_hud();
    EXPECT_EQ(caps(), 0);
    EXPECT_EQ(form->enemy_mana_gauge, nullptr);
    lu_storage_c registry;
    logic_unit_c enemy(&registry, "enemy");
    data->enemy_unit = &enemy;
    form->build_hud();
    EXPECT_EQ(caps(), 1);
    data->enemy_unit = nullptr;
}

// Each of the three ability overlay holders is required of the layout.
TEST_F(ArenaScreen, ALayoutWithoutAnAbilityOverlayHolderIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* holder : {"b_spec_e_1", "b_spec_e_2", "b_spec_e_3"}) {
        SCOPED_TRACE(holder);
        dropped_control = holder;
        EXPECT_DEATH(start(), "NULL pointer conversion");
    }
    dropped_control.clear();
}

TEST_F(ArenaScreen, BonusTextsAddUpInOneFrameAndFade) {
    log_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->mana_gauge, nullptr);
    form->update_mana(5);
    form->update_mana(3);
    EXPECT_EQ(form->bonus_text(u"mana"), u"+ 8 ");
    core->frame_dt = 0.1;
    form->tick();
    form->update_mana(3);
    EXPECT_EQ(form->bonus_text(u"mana"), u"+ 3 ");
    // No change: the running text stays.
    form->tick();
    const float age = form->mana_bonus.age;
    form->update_mana(0);
    EXPECT_EQ(form->bonus_text(u"mana"), u"+ 3 ");
    EXPECT_EQ(form->mana_bonus.age, age);
    // The enemy's changes replace each other.
    form->enemy_mana_gauge =
        std::make_unique<gui_filler_c>(0.0f, 0.0f, form->get_frame(), 0, "a.png", "b.png", 1.0f, 0.0f);
    form->update_enemy_mana(5);
    form->update_enemy_mana(3);
    EXPECT_EQ(form->bonus_text(u"enemy_mana"), u"+ 3 ");
    // After 3.5 s the text goes.
    core->frame_dt = 3.5;
    form->tick();
    form->tick();
    EXPECT_EQ(form->bonus_text(u"mana"), u"");
    EXPECT_FALSE(form->find_control("mana_podlojka")->visible());
    core->frame_dt = 0.0;
    // The "custom" texts while the flag is set.
    std::u16string out;
    form->get_tag_text(out, "mana_bonus_text", u"custom", u"mana");
    EXPECT_EQ(out, u"");
    form->update_mana(7);
    struct row_s {
        std::int32_t value;
        const char16_t* text;
    };
    for (const row_s& r : {row_s{7, u"+ 7 "}, row_s{-4, u" -4 "}, row_s{0, u" 0 "}}) {
        form->mana_bonus.value = r.value;
        form->get_tag_text(out, "mana_bonus_text", u"custom", u"mana");
        EXPECT_EQ(out, r.text);
    }
    form->get_tag_text(out, "mana_bonus_text", u"custom", u"other");
    EXPECT_EQ(out, u"");
}

TEST_F(ArenaScreen, TheVisaButtonShowsItsRealmAndTheTallyFliesOnce) {
    log_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    struct row_s {
        std::int32_t stat;
        const char* picture;
    };
    for (const row_s& r : {row_s{0, "1_norm.png"}, row_s{10, "1_norm.png"}, row_s{3, "3_norm.png"}}) {
        ui_->stat_set("arena_visa", r.stat);
        form->refresh_visa_button();
        EXPECT_EQ(form->visa_picture, r.picture);
    }
    arena_screen_state_s& state = arena_screen_state();
    state.add_damage(knight, 12, 0, false);
    state.add_damage(knight, 5, 0, false);
    state.add_damage(orc, 3, 32, false);
    form->emit_flying_texts();
    ASSERT_EQ(form->emitted_flying_texts.size(), 2u);
    EXPECT_EQ(form->emitted_flying_texts[0].text, u" 17 ");
    EXPECT_EQ(form->emitted_flying_texts[1].text, u" 3 ");
    EXPECT_TRUE(state.damage_tally.empty());
    // Without a "damage" point the text starts at the top of the model box.
    float at[4];
    flying_text_position(*knight, at);
    float box[8];
    knight->atom->get_bbox(box);
    EXPECT_EQ(at[1], box[5]);
    EXPECT_EQ(at[0], knight->position[0]);
}

}  // namespace arena_screen_test

namespace arena_screen_test {

TEST_F(ArenaScreen, TheCombatLogFileHoldsTheExpandedLinesInTheEngineCodePage) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    std::filesystem::create_directory("$save");
    ASSERT_TRUE(core->language);
    core->language->set_label(nullptr, u"greet", servlib::lang_str_t(u"\u041f\u0440\u0438\u0432\u0435\u0442"));
    form->log_text = u"<label=greet>!";
    form->add_log_text(u"two");
    // "Привет" in Windows-1251, each text with CR LF.
    EXPECT_EQ(file("$lastcombat.log"), "\xCF\xF0\xE8\xE2\xE5\xF2!\r\ntwo\r\n");
    EXPECT_EQ(form->log_lines().size(), 2u);
    EXPECT_TRUE(form->log_text.empty());
    // With the fight log off nothing is shown or written and the waiting
    // line stays.
    game_config().DisableFightLog = true;
    form->log_text = u"waiting";
    form->add_log_text(u"three");
    game_config().DisableFightLog = false;
    EXPECT_EQ(form->log_text, u"waiting");
    EXPECT_EQ(form->log_lines().size(), 2u);
    EXPECT_EQ(file("$lastcombat.log"), "\xCF\xF0\xE8\xE2\xE5\xF2!\r\ntwo\r\n");
    core->language->remove_label(u"greet");
}

// The fixtures made by fixtures/battle_log/make_fixtures.sh with iconv: a
// UTF-16LE label file, and the log file expected in Windows-1251.
std::string battle_log_fixture(const char* name) {
    std::ifstream in(std::string(ULM_GUI_FIXTURES) + "/battle_log/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void read_battle_log_fixture(servlib::block_par_c& block, const char* file, std::uint32_t) {
    const std::string bytes = battle_log_fixture(file);
    block.load_from_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
}

TEST_F(ArenaScreen, TheCombatLogFileEqualsTheConvertedFixture) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    std::filesystem::create_directory("$save");
    ASSERT_TRUE(core->language);
    servlib::str_array_c files;
    files.add("labels.lng");
    core->language->load_tables(files, "", "", &read_battle_log_fixture, 0);
    ASSERT_NE(core->language->find_text(u"end_word"), nullptr);
    form->log_text = u"<label=greet>, <label=hero_word>!";
    form->add_log_text(u"<label=end_word>");
    const std::string expected = battle_log_fixture("lastcombat_cp1251.log");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(file("$lastcombat.log"), expected);
    EXPECT_EQ(form->log_lines().size(), 2u);
    core->language->load_tables(servlib::str_array_c(), "", "", &read_battle_log_fixture, 0);
}

TEST_F(ArenaScreen, ACommandAfterAPauseReplacesTheRestOfTheFile) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    write_file("$replay.log", "smr:3,12\r\nsmr:3,15\r\nsmr:3,16\r\n");
    game_form_arena_c::open_replay(2);
    data->round = 1;
    attack_selection_s out;
    EXPECT_EQ(take(out), ARENA_ACTION_UNIT);
    data->round = 3;
    EXPECT_EQ(take(out), ARENA_ACTION_NONE);
    ASSERT_TRUE(game_form_arena_c::replay_finished());
    flags() &= ~ARENA_SCREEN_ACTION_PENDING;
    attack_selection_s target;
    target.direction = 1;
    target.cells[0] = cell(12);
    target.count = 1;
    form->commit_target(target);
    EXPECT_EQ(file("$replay.log"), "smr:3,12\r\nsmr:1,12\r\n");
}

}  // namespace arena_screen_test

namespace arena_screen_test {

TEST_F(ArenaScreen, AnAbilityOnABusyArenaIsRefusedAndItsObjectDeleted) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    // A move event waiting: the arena is busy. The handed object goes with
    // the refusal (ASan sees a leak or a double delete).
    arena->running_events.push_back(std::make_unique<move_event_move_done_s>(100.0f, nullptr, nullptr));
    ASSERT_TRUE(arena->is_busy());
    EXPECT_FALSE(form->start_unit_attack(std::make_unique<client_chesspiece_c>(nullptr), "bite"));
    EXPECT_EQ(arena_screen_state().spirit_action, nullptr);
    arena->running_events.clear();
    // Idle, but the object has no attack of that name: refused, the mode
    // left.
    EXPECT_FALSE(form->start_unit_attack(std::make_unique<client_chesspiece_c>(nullptr), "bite"));
    EXPECT_EQ(arena_screen_state().spirit_action, nullptr);
    // A refused spell shows its warning, "sw_default" as the default label.
    hero_spell_s entry;
    entry.spell_id = 3;
    entry.level = 0;
    entry.attack = std::make_unique<attacktest::probe_attack_c>(nullptr, nullptr);
    arena_screen_state().hud_attacks.push_back(std::move(entry));
    EXPECT_FALSE(form->cast_spell(3, 1));
    EXPECT_NE(ui_->find_form("message_box"), nullptr);
    EXPECT_EQ(arena_screen_state().hud_attack_index, -1);
    EXPECT_EQ(flags() & ARENA_SCREEN_SPELL_MODE, 0u);
}

}  // namespace arena_screen_test

namespace arena_screen_test {

// A spirit's atom whose client holds one ability offering the cells.
std::unique_ptr<atom_c> spirit_with(const char* ability, std::vector<int> cells) {
    atom_create_params_s params;
    auto atom = std::make_unique<atom_spirit_c>(params);
    auto client = std::make_unique<client_spirit_c>(atom.get());
    client->owned_params = std::make_unique<arena_actor_logic_params_s>(client.get());
    client->logic_params = client->owned_params.get();
    auto attack = std::make_unique<attacktest::probe_attack_c>(client.get(), nullptr, "spirit");
    attack->name = ability;
    attack->cells = std::move(cells);
    client->logic_params->attacks.push_back(std::move(attack));
    atom->set_client(std::move(client));
    return atom;
}

TEST_F(ArenaScreen, ASummonedSpiritsAtomIsHeldByTheScreenInTheAbilityMode) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    // Busy: refused, the atom deleted with the refusal (ASan).
    arena->running_events.push_back(std::make_unique<move_event_move_done_s>(100.0f, nullptr, nullptr));
    EXPECT_FALSE(form->start_unit_attack(spirit_with("bolt", {12}), "bolt"));
    EXPECT_EQ(arena_screen_state().spirit_action, nullptr);
    arena->running_events.clear();
    // An atom without a client cannot act.
    atom_create_params_s bare;
    auto lone = std::make_unique<atom_spirit_c>(bare);
    lone->set_client(nullptr);
    EXPECT_FALSE(form->start_unit_attack(std::unique_ptr<atom_c>(std::move(lone)), "bolt"));
    EXPECT_EQ(arena_screen_state().spirit_action, nullptr);
    // Idle: the atom's client is the spirit action with its named attack.
    std::unique_ptr<atom_c> first = spirit_with("bolt", {12});
    client_c* first_client = dynamic_cast<client_c*>(first->client());
    EXPECT_TRUE(form->start_unit_attack(std::move(first), "bolt"));
    EXPECT_EQ(arena_screen_state().spirit_action, first_client);
    EXPECT_NE(std::find(data->available_cells.begin(), data->available_cells.end(), cell(12)),
              data->available_cells.end());
    // A second summon replaces the first (deleted once: ASan), and dropping
    // the action lets the screen's atom go.
    std::unique_ptr<atom_c> second = spirit_with("hail", {20});
    client_c* second_client = dynamic_cast<client_c*>(second->client());
    EXPECT_TRUE(form->start_unit_attack(std::move(second), "hail"));
    EXPECT_EQ(arena_screen_state().spirit_action, second_client);
    form->drop_spirit_action();
    EXPECT_EQ(arena_screen_state().spirit_action, nullptr);
}

TEST_F(ArenaScreen, TheBookButtonOpensTheBookWithItsProcessorAndTheVisaButtonPausesFirst) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(event(form, 14, "b_book"));
    EXPECT_NE(ui_->find_form("book"), nullptr);
    EXPECT_NE(dynamic_cast<book_processing_c*>(ui_->find_info_container("boo")), nullptr);
    ui_->close_form("book");
    ASSERT_EQ(ui_->pause_flags & 0x100u, 0u);
    EXPECT_TRUE(event(form, 14, "button_visa"));
    EXPECT_NE(ui_->pause_flags & 0x100u, 0u);
    ui_->set_pause_flags(0x100, false);
}

TEST_F(ArenaScreen, AClickInTheSpiritMenuSummonsTheMenusSpiritWithTheEntrysParameters) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    lu_storage_c registry;
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    session->unit_store = &registry;
    session->hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    servlib::block_par_c* spirits = game_config().config_table().add_block(u"spirits");
    spirits->add_block(u"bear")->set_par(u"roar", u"roar_l/roar.png/roar_off.png");
    session->hero->serv_upgrade_spirit("bear", 1, "roar.a", logic_unit_c::kSpiritSetLevel);
    servlib::storage_folder_c* abilities = nullptr;
    auto* bear = menutest::spirit_definition("bear", abilities);
    abilities->add(uitest::ability_folder("roar", 1, 0, {{"a", "/rage:0"}}));
    core->atoms.insert_owned("bear", bear);
    atom_spirit_install();
    attacks_install_respawn_spell_spirit();
    // The battle's real spirit clients for the menu's atom.
    set_arena_port(&arena_effects_port());
    auto* menu = new spirit_menu_processing_c("bear", false);
    set_arena_port(&port);
    ASSERT_EQ(menu->entries().size(), 1u);
    client_c* client = dynamic_cast<client_c*>(menu->spirit_client());
    ASSERT_NE(client, nullptr);
    game_form_c* dialog = ui_->open_form(menu, 0, "casket", nullptr, 0, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->process_event(14, "b1"));
    EXPECT_EQ(menu->spirit_atom(), nullptr);
    EXPECT_EQ(ui_->find_form("casket"), nullptr);
    // The screen holds the atom: its client is the spirit action with the
    // entry's parameters.
    ASSERT_EQ(arena_screen_state().spirit_action, client);
    EXPECT_EQ(menu->spirit_client(), nullptr);
    EXPECT_EQ(dynamic_cast<client_spirit_c*>(client)->spirit_data.get_int("LV"), 1);
    menu->release();
    form->drop_spirit_action();
    client_spirit_c::set_attack_maker(nullptr);
    session->hero = nullptr;
    session->unit_store = nullptr;
    game_config().config_table().remove_block(u"spirits");
}

// The pet's ability is written to the replay as "pet:<key>".
TEST_F(ArenaScreen, APetAbilityWritesItsReplayLine) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    std::filesystem::create_directory("$save");
    client_arena_actor_c* pet = animated_unit(1, 5);
    auto bite = std::make_unique<attacktest::probe_attack_c>(pet, nullptr);
    bite->name = "bite";
    bite->cells = {20};
    pet->logic_params->attacks.push_back(std::move(bite));
    data->pet = pet;
    form->use_pet_ability("bite", false);
    EXPECT_NE(flags() & ARENA_SCREEN_PET_MODE, 0u);
    EXPECT_EQ(file("$replay.log"), "pet:bite\r\n");
    form->drop_spirit_action();
    data->pet = nullptr;
}

TEST_F(ArenaScreen, ThePetsAbilityEntersThePetModeWithItsNamedAttack) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    client_arena_actor_c* pet = animated_unit(1, 5);
    auto bite = std::make_unique<attacktest::probe_attack_c>(pet, nullptr);
    bite->name = "bite";
    bite->cells = {20};
    pet->logic_params->attacks.push_back(std::move(bite));
    data->pet = pet;
    form->use_pet_ability("bite", false);
    EXPECT_NE(flags() & ARENA_SCREEN_PET_MODE, 0u);
    EXPECT_EQ(pet->logic_params->current_attack, 1);
    EXPECT_NE(std::find(data->available_cells.begin(), data->available_cells.end(), cell(20)),
              data->available_cells.end());
    // An attack the pet does not have leaves the mode.
    form->use_pet_ability("claw", false);
    EXPECT_EQ(flags() & ARENA_SCREEN_PET_MODE, 0u);

    // The pet's menu in this battle makes no attacks of its own: its entry
    // names the battle pet's attack, and asked to copy, the screen gives
    // that attack the entry's upgraded parameters.
    lu_storage_c registry;
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    session->unit_store = &registry;
    session->hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    session->hero->serv_upgrade_spirit("pet", 1, "bite.a", logic_unit_c::kSpiritSetLevel);
    game_config().config_table().add_block(u"pet")->set_par(u"bite", u"bite_l/bite.png/bite_off.png");
    auto* definition = new servlib::storage_folder_c("pet");
    auto* params = new servlib::storage_folder_c("arena_params");
    params->add(uitest::ability_folder("bite", 1, 1, {{"a", "/rage:4"}}));
    definition->add(params);
    core->atoms.insert_owned("pet", definition);
    auto* menu = new pet_processing_c();
    ASSERT_EQ(menu->entries().size(), 1u);
    EXPECT_EQ(menu->entries()[0]->attack, nullptr);
    aa_attack_c* pets_bite = pet->logic_params->attacks[1].get();
    EXPECT_EQ(menu->entry_attack(*menu->entries()[0]), pets_bite);
    menu->release();
    form->use_pet_ability("bite", true);
    EXPECT_EQ(pets_bite->custom_params.get_int("rage"), 4);
    EXPECT_NE(flags() & ARENA_SCREEN_PET_MODE, 0u);
    form->drop_spirit_action();
    data->pet = nullptr;
    session->hero = nullptr;
    session->unit_store = nullptr;
    game_config().config_table().remove_block(u"pet");
}

// The pet's action refused: on a busy arena nothing changes; a pet
// attack reaching no cell shows its warning, leaves the pet mode and tells
// the battle (code 5); a reachable one starts.
TEST_F(ArenaScreen, APetAbilityIsRefusedOnABusyArenaAndWarnsWhenItReachesNoCell) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    client_arena_actor_c* pet = unit(1, 5);
    auto bite = std::make_unique<attacktest::probe_attack_c>(pet, nullptr);
    attacktest::probe_attack_c* probe = bite.get();
    bite->name = "bite";
    bite->warning = u"no_room_to_bite";
    pet->logic_params->attacks.push_back(std::move(bite));
    data->pet = pet;

    arena->running_events.push_back(std::make_unique<move_event_move_done_s>(100.0f, nullptr, nullptr));
    ASSERT_TRUE(arena->is_busy());
    port.codes.clear();
    EXPECT_FALSE(form->start_pet_ability("bite", false));
    EXPECT_EQ(flags() & ARENA_SCREEN_PET_MODE, 0u);
    EXPECT_EQ(pet->logic_params->current_attack, 0);
    EXPECT_EQ(probe->calculated, 0);
    arena->running_events.clear();

    EXPECT_FALSE(form->start_pet_ability("bite", false));
    EXPECT_EQ(probe->calculated, 1);
    EXPECT_NE(ui_->find_form("message_box"), nullptr);
    EXPECT_EQ(flags() & ARENA_SCREEN_PET_MODE, 0u);
    EXPECT_EQ(port.codes, std::vector<std::int32_t>{5});

    // Cells reached: the pet waits for its target with an animation, which
    // a pet whose atom cannot animate never plays.
    probe->cells = {20};
    fataltest::expect_fatal("a pet atom that is not animated", [&] { form->start_pet_ability("bite", false); });
    EXPECT_NE(flags() & ARENA_SCREEN_PET_MODE, 0u);
    form->drop_spirit_action();
    data->pet = nullptr;
}

// An animated pet: one that reaches cells plays its short idle while the
// player picks the target; an instant ability or a mode of 0 commits at
// once and plays nothing.
TEST_F(ArenaScreen, APetWaitingForItsTargetPlaysItsShortIdle) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    struct case_s {
        bool instant;
        std::int32_t mode;
        bool idles;
    };
    const case_s cases[] = {{false, 1, true}, {false, 0, false}, {true, 1, false}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const case_s& c = cases[i];
        SCOPED_TRACE(testing::Message() << "instant " << c.instant << " mode " << c.mode);
        client_arena_actor_c* pet = animated_unit(1, 20 + static_cast<int>(i));
        auto bite = std::make_unique<attacktest::probe_attack_c>(pet, nullptr);
        bite->name = "bite";
        bite->cells = {30};
        bite->mode = c.mode;
        bite->instant = c.instant;
        pet->logic_params->attacks.push_back(std::move(bite));
        data->pet = pet;
        EXPECT_TRUE(form->start_pet_ability("bite", false));
        EXPECT_EQ(animations_of(pet), c.idles ? std::vector<std::string>{"idleshort"} : std::vector<std::string>{});
        form->drop_spirit_action();
        arena_screen_state().clear_action_mode();
        arena_screen_state().flags &= ~ARENA_SCREEN_ACTION_PENDING;
        data->clear_target_cells();
        data->pet = nullptr;
    }
}

}  // namespace arena_screen_test

namespace arena_screen_test {

// What the computer's hero reads of the open battle screen: a spirit's
// menu and the pet's menu, built as the casket and the pet form build them
// (in battle, so an ability costing more rage than the hero holds is
// unavailable) and freed again; the abilities keep copies of their
// parameters, and asked for it, the spirit's atom is handed over.
TEST_F(ArenaScreen, TheSpiritAndPetMenusReachTheComputersHeroInMenuOrder) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    lu_storage_c registry;
    session->unit_store = &registry;
    std::unique_ptr<item_table_c> items = uitest::install_item_table("rage {\n}\n");
    // A hero holding 5 rage.
    const auto hero_with_rage = [&registry](const char* name) {
        logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, name));
        hero->items_var();
        auto* rage = new servlib::storage_folder_c("rage");
        rage->add(new servlib::storage_int_c("count", 5));
        hero->items_folder()->add(rage);
        return hero;
    };
    session->hero = hero_with_rage("hero");
    servlib::block_par_c* spirits = game_config().config_table().add_block(u"spirits");
    servlib::block_par_c* bear_config = spirits->add_block(u"bear");
    bear_config->set_par(u"roar", u"roar_l/roar.png/roar_off.png");
    bear_config->set_par(u"claw", u"claw_l/claw.png/claw_off.png");
    servlib::storage_folder_c* abilities = nullptr;
    auto* bear = menutest::spirit_definition("bear", abilities);
    abilities->add(uitest::ability_folder("roar", 2, 0, {{"a", "/rage:3"}}));
    abilities->add(uitest::ability_folder("claw", 1, 0, {{"x", "/rage:9"}}));
    core->atoms.insert_owned("bear", bear);
    session->hero->serv_upgrade_spirit("bear", 2, "roar.a/claw.x", logic_unit_c::kSpiritSetLevel);
    atom_spirit_install();
    attacks_install_respawn_spell_spirit();
    set_arena_port(&arena_effects_port());  // the battle's real spirit clients

    struct row_s {
        const char* spirit;
        bool use_ui_definitions;
        bool want_atom;
        const char* abilities;  // "name:rage:LV" per entry, "!" before an unavailable one
        bool atom;
    };
    const row_s rows[] = {
        {"bear", false, true, "!claw:9:2 roar:3:2 ", true},
        {"bear", true, false, "!claw:9:2 roar:3:2 ", false},
        {"bear", true, true, "!claw:9:2 roar:3:2 ", true},
        {"ghost", true, true, "", false},  // a spirit the game does not know
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(std::string(r.spirit) + (r.use_ui_definitions ? " cached" : " core"));
        std::vector<arena_menu_ability_s> menu;
        std::unique_ptr<atom_c> atom;
        ASSERT_TRUE(form->spirit_menu_abilities(r.spirit, r.use_ui_definitions, menu, r.want_atom ? &atom : nullptr));
        std::string seen;
        for (const arena_menu_ability_s& a : menu) {
            ASSERT_NE(a.params, nullptr);
            seen += (a.unavailable ? "!" : "") + a.name + ":" + std::to_string(a.params->get_int("rage")) + ":" +
                    std::to_string(a.params->get_int("LV")) + " ";
        }
        EXPECT_EQ(seen, r.abilities);
        EXPECT_EQ(atom != nullptr, r.atom);
        if (atom == nullptr) continue;
        // The handed atom's client is the spirit with its upgraded attacks.
        auto* client = dynamic_cast<client_spirit_c*>(atom->client());
        ASSERT_NE(client, nullptr);
        EXPECT_NE(client->find_attack("roar", false), nullptr);
        EXPECT_NE(client->find_attack("claw", false), nullptr);
    }
    std::vector<arena_menu_ability_s> none;
    EXPECT_FALSE(form->spirit_menu_abilities(nullptr, true, none, nullptr));
    EXPECT_TRUE(none.empty());

    // The pet's menu (a hero with the pet alone): its abilities in level
    // order with their parameters.
    session->hero = hero_with_rage("pet_owner");
    install_pet_menu(session->hero, "/rage:4");
    std::vector<arena_menu_ability_s> pet_menu;
    ASSERT_TRUE(form->pet_menu_abilities(pet_menu));
    std::string seen;
    for (const arena_menu_ability_s& a : pet_menu) {
        ASSERT_NE(a.params, nullptr);
        seen += (a.unavailable ? "!" : "") + a.name + ":" + std::to_string(a.params->get_int("rage")) + " ";
    }
    EXPECT_EQ(seen, "bite:4 !howl:8 ");

    client_spirit_c::set_attack_maker(nullptr);
    set_arena_port(&port);
    army_item_templates().set_table(nullptr);
    set_item_templates(nullptr);
    session->hero = nullptr;
    session->unit_store = nullptr;
    game_config().config_table().remove_block(u"spirits");
    game_config().config_table().remove_block(u"pet");
}

// The spirits' abilities as probes that act.
std::unique_ptr<aa_attack_c> probe_spirit_ability(client_arena_actor_c* owner, const servlib::storage_folder_c* folder) {
    auto attack = std::make_unique<attacktest::probe_attack_c>(owner, folder, "spirit");
    attack->name = folder != nullptr ? folder->name().c_str() : "";
    attack->flags |= ATTACK_CHAIN_HEAD;
    attack->acts = true;
    return attack;
}

// The computer fighting for the player asks its script with what the open
// screen's spirit menu offers (an ability short of rage is left out) and
// sends the spirit with the chosen ability's parameters.
TEST_F(ArenaScreen, TheComputersHeroSendsTheSpiritTheOpenScreensMenuOffers) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    lu_storage_c registry;
    session->unit_store = &registry;
    std::unique_ptr<item_table_c> items = uitest::install_item_table("rage {\n}\n");
    session->hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    session->hero->items_var();
    auto* rage = new servlib::storage_folder_c("rage");
    rage->add(new servlib::storage_int_c("count", 5));
    session->hero->items_folder()->add(rage);
    servlib::block_par_c* bear_config = game_config().config_table().add_block(u"spirits")->add_block(u"bear");
    bear_config->set_par(u"roar", u"roar_l/roar.png/roar_off.png");
    bear_config->set_par(u"claw", u"claw_l/claw.png/claw_off.png");
    servlib::storage_folder_c* abilities = nullptr;
    auto* bear = menutest::spirit_definition("bear", abilities);
    abilities->add(uitest::ability_folder("roar", 2, 0, {{"a", "/rage:3"}}));
    abilities->add(uitest::ability_folder("claw", 1, 0, {{"x", "/rage:9"}}));
    core->atoms.insert_owned("bear", bear);
    session->hero->serv_upgrade_spirit("bear", 2, "roar.a/claw.x", logic_unit_c::kSpiritSetLevel);
    atom_spirit_install();
    client_spirit_c::set_attack_maker(&probe_spirit_ability);
    set_arena_port(&arena_effects_port());
    data->hero_unit = session->hero;
    lua_State* L = lua->GetLuaStateMachine();
    ASSERT_EQ(luaL_dostring(L,
                            "function demonbox_controller(abilities)\n"
                            "  local seen = {}\n"
                            "  for k, v in pairs(abilities) do\n"
                            "    table.insert(seen, k .. '=' .. v[1] .. '/' .. v[2] .. '/' .. v[3])\n"
                            "  end\n"
                            "  table.sort(seen)\n"
                            "  OFFERED = table.concat(seen, ' ')\n"
                            "  return {attack = {'roar', 'bear', 1}, target = 12}\n"
                            "end"),
              0);

    ASSERT_TRUE(computer_hero_actions(*data->get_belligerent(1), knight, *lua));
    lua_getglobal(L, "OFFERED");
    EXPECT_STREQ(lua_tostring(L, -1), "roar=roar/bear/1");
    lua_pop(L, 1);
    ASSERT_NE(arena_screen_state().computer_spirit, nullptr);
    auto* sent = dynamic_cast<client_spirit_c*>(arena_screen_state().computer_spirit->client());
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->spirit_data.get_int("rage"), 3);
    EXPECT_EQ(sent->spirit_data.get_int("LV"), 2);
    auto* roar = dynamic_cast<attacktest::probe_attack_c*>(sent->find_attack("roar", false));
    ASSERT_NE(roar, nullptr);
    EXPECT_EQ(sent->logic_params->attacks[static_cast<std::size_t>(sent->logic_params->current_attack)].get(), roar);
    ASSERT_EQ(roar->executed, 1);
    EXPECT_EQ(roar->last_params.computer, 1);
    ASSERT_EQ(roar->last_params.selection.count, 1);
    EXPECT_EQ(roar->last_params.selection.cells[0], cell(12));

    arena_screen_state().computer_spirit.reset();
    data->hero_unit = nullptr;
    client_spirit_c::set_attack_maker(nullptr);
    set_arena_port(&port);
    army_item_templates().set_table(nullptr);
    set_item_templates(nullptr);
    session->hero = nullptr;
    session->unit_store = nullptr;
    game_config().config_table().remove_block(u"spirits");
}

TEST_F(ArenaScreen, TheActionPointsTagClampsTheSpeed) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    struct row_s {
        std::int32_t speed;
        const char16_t* text;
    };
    for (const row_s& r : {row_s{0, u"1"}, row_s{200, u"88"}, row_s{5, u"5"}}) {
        knight->logic_params->params[PARAM_SPEED].base = r.speed;
        EXPECT_EQ(form->action_points_text(u"max"), r.text);
    }
    knight->logic_params->moves_left = -2;
    EXPECT_EQ(form->action_points_text(u"cur"), u"-2");
}

}  // namespace arena_screen_test

namespace arena_screen_test {

// What battle scripts ask of the screen through its port: the visa button
// shown or hidden, and a short text shown for its time.
TEST_F(ArenaScreen, ScriptsHideTheVisaButtonAndShowAShortText) {
    log_panel = true;  // the layout with the visa button
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    gui_frameobject_c* visa = form->find_control("button_visa");
    ASSERT_NE(visa, nullptr);
    arena_form_port_c* port = form;
    port->set_visa_button_visible(false);
    EXPECT_FALSE(visa->visible());
    port->set_visa_button_visible(true);
    EXPECT_TRUE(visa->visible());
    port->show_temp_info(u"Hold!", 4.0f);
    EXPECT_EQ(form->temp_info_text, u"Hold!");
    core->frame_dt = 3.5;
    form->tick();
    EXPECT_TRUE(form->temp_info_shown());
    core->frame_dt = 0.5;
    form->tick();
    EXPECT_FALSE(form->temp_info_shown());
    core->frame_dt = 0.0;
}

// ---- the unit panel on the real screen -------------------------------------------------------

class ArenaScreenPanel : public ArenaScreen {
public:
    // The panel's interface images as files of the test (sizes as named).
    void SetUp() override {
        ArenaScreen::SetUp();
        unit_panel = true;
        struct image_s {
            const char* name;
            std::uint32_t w, h;
        };
        const image_s images[] = {{"apgreen1.png", 20, 24},     {"apblue1.png", 20, 24},
                                  {"apdisable1.png", 20, 24},   {"ba_circle.png", 15, 15},
                                  {"ba1_cooldownicon.png", 12, 14}, {"bpbutton_normal.png", 40, 20},
                                  {"bpbutton_disable.png", 40, 20}, {"ba_darkness.png", 40, 20},
                                  {"bolt_normal.png", 40, 20},  {"bolt_onmouse.png", 40, 20},
                                  {"bolt_onpress.png", 40, 20}, {"bolt_disabled.png", 40, 20},
                                  {"heal_normal.png", 40, 20},  {"heal_disabled.png", 40, 20}};
        for (const image_s& i : images) {
            const std::vector<std::uint8_t> bytes =
                bitmap_test::encode_png(i.w, i.h, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(i.w * i.h * 4, 0x80));
            add(i.name, std::string(bytes.begin(), bytes.end()));
        }
    }
    // The knight: speed 4 with 1 point left; after its base attack a
    // special "bolt_" with 2 moves left (slot 1) and a special "heal_"
    // reloading 2 of 3 turns (slot 2).
    game_form_arena_c* start_panel() {
        game_form_arena_c* form = start();
        arena_actor_logic_params_s* block = knight->logic_params;
        block->params[PARAM_SPEED].base = 4;
        block->movement_left = 1;
        bolt = paneltest::add_quiet_attack(*block, knight);
        bolt->picture = "bolt_";
        bolt->moves_left = 2;
        heal = paneltest::add_quiet_attack(*block, knight);
        heal->picture = "heal_";
        heal->reload = 3;
        heal->reload_countdown = 2;
        return form;
    }
    gui_frameobject_c* control(game_form_arena_c* form, const std::string& name) {
        return form->find_control(name.c_str());
    }
    gui_button_c* spec(game_form_arena_c* form, int k) {
        return dynamic_cast<gui_button_c*>(control(form, "b_spec_" + std::to_string(k)));
    }
    static std::vector<gui_frameobject_c*> attached(const gui_frameobject_c* holder) {
        std::vector<gui_frameobject_c*> out;
        for (gui_frameobject_c* c = holder->next_attached_control(); c != nullptr; c = c->next_attached_control())
            out.push_back(c);
        return out;
    }
    static std::string texture(const gui_frameobject_c* c) {
        auto* picture = dynamic_cast<const gui_picture_c*>(c);
        return picture != nullptr ? picture->texture_name() : "?";
    }
    static std::vector<gui_frameobject_c*> icons(game_form_arena_c* form) {
        std::vector<gui_frameobject_c*> out;
        gui_frame_c* f = form->get_frame();
        for (std::uint32_t i = 0; i < f->object_count(); ++i)
            if (auto* c = dynamic_cast<gui_frameobject_c*>(f->object(i)); c != nullptr && std::string(c->name()) == "arena_ap_icon")
                out.push_back(c);
        return out;
    }

    paneltest::quiet_attack_c* bolt = nullptr;
    paneltest::quiet_attack_c* heal = nullptr;
};

TEST_F(ArenaScreenPanel, ThePlayersUnitFillsThePanelAndTheResetEmptiesIt) {
    game_form_arena_c* form = start_panel();
    ASSERT_NE(form, nullptr);
    form->refresh_unit_panel();

    // Ten icons from round(100) + 118, round(50) + 76: one green, three
    // blue, six grey, each passing the pointer through.
    const std::vector<gui_frameobject_c*> row = icons(form);
    ASSERT_EQ(row.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(texture(row[i]), i < 1 ? "apgreen1.png" : i < 4 ? "apblue1.png" : "apdisable1.png") << i;
        EXPECT_EQ(row[i]->x, 218.0f + 22.0f * static_cast<float>(i)) << i;
        EXPECT_EQ(row[i]->y, 126.0f) << i;
        EXPECT_EQ(row[i]->w, 20.0f) << i;
        EXPECT_NE(row[i]->gui_flags & GUI_FRIGID, 0u) << i;
    }
    EXPECT_EQ(control(form, "ap_hint")->gui_flags & GUI_FRIGID, 0u);
    EXPECT_EQ(form->ability_state[0], bolt);
    EXPECT_EQ(form->ability_state[1], heal);
    EXPECT_EQ(form->ability_state[2], nullptr);

    // Slot 1: usable, its four looks, the circle and the number 2.
    gui_button_c* first = spec(form, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(texture(control(form, "b_spec_r_1")), "bpbutton_normal.png");
    const char* looks[4] = {"bolt_normal.png", "bolt_onmouse.png", "bolt_onpress.png", "bolt_disabled.png"};
    for (int l = 0; l < 4; ++l) EXPECT_EQ(first->picture(l).texture_name(), looks[l]) << l;
    std::vector<gui_frameobject_c*> counter = attached(first);
    ASSERT_EQ(counter.size(), 2u);
    EXPECT_EQ(texture(counter[0]), "ba_circle.png");
    EXPECT_EQ(counter[0]->x, first->x + 27.0f);
    EXPECT_EQ(counter[0]->y, first->y + 28.0f);
    EXPECT_EQ(counter[1]->x, first->x + 28.0f);
    EXPECT_EQ(counter[1]->w, 15.0f);
    ASSERT_NE(first->extra_object(), nullptr);  // the click listener

    // Slot 2: reloading, so unusable; the holder shows the mask (progress 1
    // of 3) and the cooldown icon; the disabled look is the normal one.
    gui_button_c* second = spec(form, 2);
    EXPECT_EQ(second->state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(second->picture(gui_button_c::STATE_DISABLED).texture_name(), "heal_normal.png");
    const gui_frameobject_c* holder = control(form, "b_spec_e_2");
    EXPECT_TRUE(holder->visible());
    std::vector<gui_frameobject_c*> cooling = attached(holder);
    ASSERT_EQ(cooling.size(), 2u);
    auto* mask = dynamic_cast<gui_effect_mask_c*>(cooling[0]);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->maximum(), 3);
    EXPECT_EQ(mask->mask_texture_name(), "heal_disabled.png");
    EXPECT_EQ(mask->x, holder->x + 5.0f);
    EXPECT_EQ(mask->w, 43.0f);
    EXPECT_EQ(texture(cooling[1]), "ba1_cooldownicon.png");
    EXPECT_EQ(cooling[1]->x, holder->x + 35.0f);
    EXPECT_EQ(cooling[1]->h, 15.0f);

    // The panel again: no icon row and no overlay stacks.
    form->refresh_unit_panel();
    EXPECT_EQ(icons(form).size(), 10u);
    EXPECT_EQ(attached(spec(form, 1)).size(), 2u);
    EXPECT_EQ(attached(control(form, "b_spec_e_2")).size(), 2u);

    // The enemy's turn: the reset alone.
    data->round_queue = {orc, knight};
    form->refresh_unit_panel();
    EXPECT_TRUE(icons(form).empty());
    EXPECT_NE(control(form, "ap_hint")->gui_flags & GUI_FRIGID, 0u);
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        gui_button_c* button = spec(form, k);
        EXPECT_EQ(button->state(), gui_button_c::STATE_DISABLED);
        EXPECT_EQ(button->picture(gui_button_c::STATE_DISABLED).texture_name(), "ba_darkness.png");
        EXPECT_TRUE(attached(button).empty());
        EXPECT_EQ(texture(control(form, "b_spec_r_" + std::to_string(k))), "bpbutton_disable.png");
        EXPECT_TRUE(attached(control(form, "b_spec_e_" + std::to_string(k))).empty());
        EXPECT_FALSE(control(form, "b_spec_e_" + std::to_string(k))->visible());
        EXPECT_EQ(form->ability_state[k - 1], nullptr);
    }
}

// Told that a transformed unit has no movement left, the screen empties the
// unit's special-attack slots and locks the action buttons it had offered.
TEST_F(ArenaScreenPanel, ATransformedUnitWithoutMovementLosesItsButtons) {
    game_form_arena_c* form = start_panel();
    ASSERT_NE(form, nullptr);
    form->set_fight_started(true);
    form->refresh_unit_panel();
    ASSERT_TRUE(enabled(form, "b_endmove"));
    ASSERT_NE(spec(form, 1)->state(), gui_button_c::STATE_DISABLED);
    ASSERT_EQ(form->ability_state[0], bolt);
    arena_form_port_c* port_form = core->ui->get_arena_form();
    ASSERT_EQ(port_form, static_cast<arena_form_port_c*>(form));
    port_form->transformed_unit_spent();
    for (const char* name : {"b_postpone", "b_escape", "b_endmove", "b_book", "casket_button"})
        EXPECT_FALSE(enabled(form, name)) << name;
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(spec(form, k)->state(), gui_button_c::STATE_DISABLED) << k;
        EXPECT_EQ(form->ability_state[k - 1], nullptr) << k;
    }
    EXPECT_TRUE(icons(form).empty());
}

// A slot's overlay is the screen's: attached to its button once however often
// the panel fills, and only let go (never deleted) by the reset.
TEST_F(ArenaScreenPanel, TheSlotsOverlayIsAttachedOnceAndOutlivesTheReset) {
    game_form_arena_c* form = start_panel();
    ASSERT_NE(form, nullptr);
    form->ability_overlays[0] = std::make_unique<gui_picture_c>(false);
    gui_frameobject_c* overlay = form->ability_overlays[0].get();
    for (int round = 0; round < 2; ++round) {
        // Filled twice without the reset, then with it.
        knight->logic_params->update_form(*form);
        knight->logic_params->update_form(*form);
        const std::vector<gui_frameobject_c*> chain = attached(spec(form, 1));
        ASSERT_EQ(chain.size(), 3u) << round;
        EXPECT_EQ(chain.back(), overlay) << round;
        EXPECT_EQ(overlay->x, spec(form, 1)->x - 9.0f) << round;
        EXPECT_TRUE(overlay->not_owned);
        form->refresh_unit_panel();
    }
    data->round_queue = {orc, knight};
    form->refresh_unit_panel();
    EXPECT_TRUE(attached(spec(form, 1)).empty());
    EXPECT_EQ(overlay->prev_attached, nullptr);
    EXPECT_EQ(form->ability_overlays[0].get(), overlay);
}

// A click on a special button selects its attack through the battle and
// presses the button; a click on the pressed button gives the turn back to
// attack 0. Each selection fills the panel again, replacing the listener
// that is answering the click.
TEST_F(ArenaScreenPanel, ClickingASpecialButtonSelectsItsAttackAndClickingAgainGivesItBack) {
    game_form_arena_c* form = start_panel();
    ASSERT_NE(form, nullptr);
    form->set_fight_started(true);
    form->refresh_unit_panel();
    ASSERT_NE(spec(form, 1)->extra_object(), nullptr);
    EXPECT_FALSE(spec(form, 1)->extra_object()->answer());
    EXPECT_EQ(knight->logic_params->current_attack, 1);
    EXPECT_NE(spec(form, 1)->gui_flags & GUI_PRESSED_LOOK, 0u);
    ASSERT_NE(spec(form, 1)->extra_object(), nullptr);
    EXPECT_FALSE(spec(form, 1)->extra_object()->answer());
    EXPECT_EQ(knight->logic_params->current_attack, 0);
    EXPECT_EQ(spec(form, 1)->gui_flags & GUI_PRESSED_LOOK, 0u);
    // The reloading attack is refused: nothing pressed, nothing changed.
    EXPECT_FALSE(spec(form, 2)->extra_object()->answer());
    EXPECT_EQ(knight->logic_params->current_attack, 0);
    EXPECT_EQ(spec(form, 2)->gui_flags & GUI_PRESSED_LOOK, 0u);
    // The keys 1 to 3 click their buttons: taken while the button is
    // enabled with a click bound, passed on otherwise.
    EXPECT_TRUE(form->input(true, 0x31, 2));
    EXPECT_EQ(knight->logic_params->current_attack, 1);
    EXPECT_NE(spec(form, 1)->gui_flags & GUI_PRESSED_LOOK, 0u);
    EXPECT_FALSE(form->input(true, 0x32, 3));  // disabled while reloading
    EXPECT_FALSE(form->input(true, 0x33, 4));  // no attack, no click
    EXPECT_EQ(knight->logic_params->current_attack, 1);
}

// The pick ray straight down onto a ground point between the cell's centre
// and its neighbours in two directions (fractions of the way to each).
void point_between(core_ray_s& ray, const chesscell_c& c, int d1, float f1, int d2, float f2) {
    const chesscell_c* a = c.neighbour(d1);
    const chesscell_c* b = c.neighbour(d2);
    float x = c.centre[0], z = c.centre[2];
    if (a != nullptr) x += f1 * (a->centre[0] - c.centre[0]), z += f1 * (a->centre[2] - c.centre[2]);
    if (b != nullptr) x += f2 * (b->centre[0] - c.centre[0]), z += f2 * (b->centre[2] - c.centre[2]);
    ray.origin[0] = x, ray.origin[1] = 10.0f, ray.origin[2] = z;
    ray.direction[0] = 0.0f, ray.direction[1] = -1.0f, ray.direction[2] = 0.0f;
}

TEST_F(ArenaScreen, ThePickFillsTheTargetByTheModeAroundTheCellUnderThePointer) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    // An inner cell with all six neighbours; the orc stands on another.
    const int inner = 4 * 12 + 5;
    chesscell_c* c = cell(inner);
    for (int d = 0; d < 6; ++d) ASSERT_NE(c->neighbour(d), nullptr) << d;
    const int d = 1, next = 2;
    data->avlast_cells.push_back(c);
    data->avlast_cells.push_back(c->neighbour(d));
    struct case_s {
        const char* what;
        std::int32_t mode, spread;
        bool direction_choice;
        bool opposite_listed;
        std::int32_t count, direction;
        std::vector<chesscell_c*> cells;
    };
    chesscell_c* front = c->neighbour(d);
    chesscell_c* back = c->neighbour((d + 3) % 6);
    const case_s cases[] = {
        {"line along the nearest neighbour", 3, 0, true, true, 3, d, {c, front, back}},
        {"line not wholly final-step cells", 3, 0, true, false, 0, d, {}},
        {"line by the two nearest direction points", 3, 0, false, false, 3, -1, {c, front, c->neighbour(next)}},
        {"one empty cell", 1, 0, false, false, 1, -1, {c}},
        {"one cell with the direction choice", 1, 0, true, false, 1, d, {c}},
        {"the spread's ring", 1, 1, false, false, 7, -1, {c}},
        {"no target", 0, 0, false, false, 0, -1, {}},
        {"a cell and its ring", 7, 0, false, false, 7, -1, {c}},
    };
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.opposite_listed) data->avlast_cells.push_back(back);
        point_between(core->pick_ray, *c, d, 0.3f, next, 0.1f);
        attack_selection_s target;
        EXPECT_FALSE(form->pick_target(target, *arena, k.mode, k.spread, k.direction_choice, false));
        EXPECT_EQ(target.count, k.count);
        EXPECT_EQ(target.direction, k.direction);
        for (std::size_t i = 0; i < k.cells.size(); ++i) EXPECT_EQ(target.cells[i], k.cells[i]) << i;
        if (k.opposite_listed) data->avlast_cells.cells.pop_back();
    }
    // A unit on the cell: the direction point nearest the pointer.
    chesscell_c* orc_cell = cell(7);
    point_between(core->pick_ray, *orc_cell, 0, 0.0f, 0, 0.0f);
    for (int k = 0; k < 6; ++k)
        if (orc_cell->neighbour(k) != nullptr) {
            point_between(core->pick_ray, *orc_cell, k, 0.3f, k, 0.0f);
            attack_selection_s target;
            form->pick_target(target, *arena, 1, 0, false, false);
            EXPECT_EQ(target.count, 1);
            EXPECT_EQ(target.direction, k);
        }
    // A ray along the board picks nothing.
    point_at(nullptr);
    attack_selection_s none;
    EXPECT_FALSE(form->pick_target(none, *arena, 1, 0, false, false));
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.direction, -1);
    EXPECT_EQ(form->cell_under_pointer(), nullptr);
    point_at(c);
    EXPECT_EQ(form->cell_under_pointer(), c);
}

// The attack's highlight script draws its own marks: the pick says so and
// the pointer move leaves the layer-1 marks alone.
TEST_F(ArenaScreen, AHighlightScriptThatDrawsItsMarksKeepsThePointerMarksAway) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    aim(form);
    ASSERT_EQ(0, luaL_dostring(lua->GetLuaStateMachine(), "hl_calls = 0\nfunction own_marks(cell, n) hl_calls = hl_calls + 1 return true end\n"
                              "function no_marks(cell, n) hl_calls = hl_calls + 1 return false end\n"));
    aa_attack_c* attack = knight->logic_params->attacks[0].get();
    data->available_cells.push_back(cell(1));
    cell(1)->cell_attack = attack;
    struct case_s {
        const char* script;
        bool drawn;
    };
    for (const case_s k : {case_s{"own_marks", true}, case_s{"no_marks", false}, case_s{"missing", false}}) {
        SCOPED_TRACE(k.script);
        attack->script_highlight = k.script;
        cell(1)->set_highlight(nullptr, 1);
        point_at(cell(1));
        attack_selection_s target;
        EXPECT_EQ(form->pick_target(target, *arena, 1, 0, false, true), k.drawn);
        EXPECT_EQ(target.cells[0], cell(1));
        move(form, cell(2));
        move(form, cell(1));
        EXPECT_EQ(cell(1)->highlight_name[1].empty(), k.drawn);
    }
    // An attack of the unit that did not reach the cell runs no script.
    attack->script_highlight = "own_marks";
    cell(1)->cell_attack = nullptr;
    ASSERT_EQ(0, luaL_dostring(lua->GetLuaStateMachine(), "hl_calls = 0"));
    point_at(cell(1));
    attack_selection_s target;
    EXPECT_FALSE(form->pick_target(target, *arena, 1, 0, false, true));
    std::string calls;
    ASSERT_TRUE(lua_call_string(*lua, "tostring_calls", calls) == false);
    ASSERT_EQ(0, luaL_dostring(lua->GetLuaStateMachine(), "function tostring_calls() return tostring(hl_calls) end"));
    ASSERT_TRUE(lua_call_string(*lua, "tostring_calls", calls));
    EXPECT_EQ(calls, "0");
}

TEST_F(ArenaScreen, CellListsAndTheMarkedTargetsFilter) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    attack_selection_s a;
    a.cells[0] = cell(1), a.cells[1] = cell(2), a.cells[2] = cell(3);
    a.count = 2;
    a.direction = 4;
    EXPECT_TRUE(cell_list_contains(a, cell(2)));
    EXPECT_FALSE(cell_list_contains(a, cell(3)));  // past the count
    attack_selection_s b = a;
    b.cells[2] = cell(9);  // past the count: still equal
    EXPECT_TRUE(cell_list_equals(a, b));
    b.direction = 5;
    EXPECT_FALSE(cell_list_equals(a, b));
    b = a;
    cell_list_remove(b, cell(1));
    EXPECT_EQ(b.cells[0], nullptr);
    EXPECT_EQ(b.count, 2);
    EXPECT_FALSE(cell_list_equals(a, b));
    cell_list_remove(b, cell(3));  // past the count: untouched
    EXPECT_EQ(b.cells[2], cell(3));

    // Every listed cell carries a layer-1 mark; the filter keeps the
    // target's cells, clears the own-highlight cell and the mask's units.
    chessboard_cell_array_c list;
    for (int id : {0, 1, 2, 7, 20}) list.push_back(cell(id));
    highlight_cells(list, u"destination", 1);
    for (chesscell_c* c : list) EXPECT_EQ(std::u16string(c->highlight_name[1].c_str()), u"destination");
    cell(2)->marks |= CELL_MARK_OWN_HIGHLIGHT;
    orc->atom->set_highlight(2);
    marked_target_s marked;
    marked.target.cells[0] = cell(1);
    marked.target.count = 1;
    marked.side_mask = 4;
    struct case_s {
        int id;
        bool passes;
        const char16_t* layer1;
    };
    const case_s cases[] = {
        {1, false, u"destination"},  // the target's own cell
        {2, false, u""},             // carries its own highlight
        {7, false, u""},             // the orc, of the mask's side
        {0, false, u"destination"},  // the knight, of another side
        {20, true, u"destination"},  // an empty cell
    };
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.id);
        EXPECT_EQ(filter_marked_cell(marked, cell(k.id)), k.passes);
        EXPECT_EQ(std::u16string(cell(k.id)->highlight_name[1].c_str()), k.layer1);
    }
    EXPECT_EQ(orc->atom->highlight()->modes & 4u, 0u);
    // The filtered highlight marks only the cells that pass.
    highlight_cells_filtered(list, u"avenemy", 0, marked);
    EXPECT_EQ(std::u16string(cell(20)->highlight_name[0].c_str()), u"avenemy");
    for (int id : {0, 1, 2, 7}) EXPECT_TRUE(cell(id)->highlight_name[0].empty()) << id;
    highlight_cells(list, nullptr, 1);
    for (chesscell_c* c : list) EXPECT_TRUE(c->highlight_name[1].empty());
    cell(2)->marks &= ~CELL_MARK_OWN_HIGHLIGHT;
}

TEST_F(ArenaScreen, TheHudFollowsTheHerosSpiritsPetCaptainAndTheArena) {
    log_panel = true;
    hud_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    auto shown = [&](const char* name) { return form->find_control(name)->visible(); };
    // Without a hero: no casket, no pet, the plain title.
    EXPECT_FALSE(shown("casket_button"));
    EXPECT_FALSE(shown("casket_podlozhka"));
    EXPECT_FALSE(shown("pet_button"));
    EXPECT_TRUE(shown("text_0"));
    EXPECT_FALSE(shown("captain_name"));
    for (const char* name : {"erig_text", "erig_image", "erig_rekt"}) EXPECT_FALSE(shown(name)) << name;
    EXPECT_NE(form->find_control("mana_z_pos")->gui_flags & GUI_FRIGID, 0u);

    lu_storage_c registry;
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    session->hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    logic_unit_c& hero = *session->hero;
    struct case_s {
        const char* what;
        std::vector<const char*> spirits;
        bool spirits_shown, pet_shown;
    };
    const case_s cases[] = {
        {"the pet alone", {"pet"}, false, true},
        {"a spirit and the pet", {"bear", "pet"}, true, true},
        {"the pet first", {"pet", "bear"}, false, true},
        {"a spirit alone", {"bear"}, true, false},
    };
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.what);
        // The configured spirits all join at the first upgrade.
        game_config().config_table().remove_block(u"spirits");
        servlib::block_par_c* configured = game_config().config_table().add_block(u"spirits");
        for (const char* spirit : k.spirits) {
            const std::string name(spirit);
            configured->add_block(std::u16string(name.begin(), name.end()).c_str());
        }
        hero.vars().remove(".spirits");
        hero.serv_upgrade_spirit(k.spirits.front(), 1, "a.b", logic_unit_c::kSpiritSetLevel);
        EXPECT_EQ(hero_has_spirits(&hero), k.spirits_shown);
        EXPECT_EQ(hero_has_pet(&hero), k.pet_shown);
        for (const char* name : {"casket_button", "casket_podlozhka", "pet_button"}) form->find_control(name)->show();
        form->build_hud();
        EXPECT_EQ(shown("casket_button"), k.spirits_shown);
        EXPECT_EQ(shown("casket_podlozhka"), k.spirits_shown);
        EXPECT_EQ(shown("pet_button"), k.pet_shown);
    }
    // The captain: a value with a label shows its text in place of "text_0";
    // a value without one keeps the title.
    ASSERT_TRUE(core->language);
    core->language->set_label(nullptr, u"brann_name", servlib::lang_str_t(u"Captain Brann"));
    auto captain = std::make_unique<logic_var_c>(servlib::storage_name_t("brann_captain"), 0);
    captain->set_str(&hero, servlib::storage_name_t("brann"));
    hero.vars().add(std::move(captain));
    form->build_hud();
    EXPECT_TRUE(shown("captain_name"));
    EXPECT_FALSE(shown("text_0"));
    EXPECT_EQ(dynamic_cast<gui_text_c*>(form->find_control("captain_name"))->text(), u"Captain Brann");
    hero.vars().find("brann_captain")->set_str(&hero, servlib::storage_name_t("nobody"));
    form->build_hud();
    EXPECT_FALSE(shown("captain_name"));
    EXPECT_TRUE(shown("text_0"));
    core->language->remove_label(u"brann_name");
    // The final battle's pictures show on that arena alone.
    arena->name = servlib::str_c("aglford_finalbattle");
    form->build_hud();
    for (const char* name : {"erig_text", "erig_image", "erig_rekt"}) EXPECT_TRUE(shown(name)) << name;
    session->hero = nullptr;
    game_config().config_table().remove_block(u"spirits");
}

// The spell list: the book's spells at their positions and levels, then
// one entry per scroll kind numbered -1 - n, all owned by the hero; no
// hero, no list.
TEST_F(ArenaScreen, TheSpellListHoldsTheBooksSpellsThenItsScrolls) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    std::string text;
    for (const char* name : {"spell_a", "spell_b", "spell_c", "spell_d", "spell_e"})
        text += std::string(name) + " {\ncategory=s\nprofit=2\nlevels {\n1=3,1\n2=5,1\n}\n}\n";
    std::unique_ptr<item_table_c> items = uitest::install_item_table(text);
    lu_storage_c registry;
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    session->unit_store = &registry;
    session->hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    logic_unit_c& hero = *session->hero;
    hero.book_set_spell("spell_b", 2);
    hero.book_set_spell("spell_a", 1);
    hero.book_add_scroll("spell_e", 1, false);
    hero.book_add_scroll("spell_c", 3, false);
    hero.book_add_scroll("spell_d", 2, false);
    arena_screen_state_s& state = arena_screen_state();
    state.flags |= ARENA_SCREEN_SPELLS_STALE;
    form->rebuild_hud_attacks();
    std::vector<std::string> got;
    for (const hero_spell_s& entry : state.hud_attacks) {
        ASSERT_NE(entry.spell, nullptr);
        EXPECT_EQ(entry.owner, &hero);
        got.push_back(std::string(entry.spell->name().c_str()) + " " + std::to_string(entry.spell_id) + " " +
                      std::to_string(entry.level));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"spell_a 0 1", "spell_b 1 2", "spell_c -1 0", "spell_d -2 0",
                                             "spell_e -3 0"}));
    EXPECT_EQ(state.flags & ARENA_SCREEN_SPELLS_STALE, 0u);
    session->hero = nullptr;
    form->rebuild_hud_attacks();
    EXPECT_TRUE(state.hud_attacks.empty());
    session->unit_store = nullptr;
}

TEST_F(ArenaScreen, PayingASpellTakesItsManaOrAScrollChargeAndRecordsTheUse) {
    log_panel = true;
    rage_gauge = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    lu_storage_c registry;
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    session->hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    logic_unit_c& hero = *session->hero;
    // No owner: nothing paid.
    hero_spell_s orphan;
    EXPECT_FALSE(form->spend_spell(orphan));
    EXPECT_FALSE(orphan.is_affordable());
    // A scroll uses one charge of its place in the book.
    hero.book_add_scroll("spell_fire", 2, false);
    hero_spell_s scroll;
    scroll.owner = &hero;
    scroll.spell_id = -1 - hero.book_scroll_index("spell_fire");
    scroll.level = 0;
    EXPECT_TRUE(form->spend_spell(scroll));
    EXPECT_EQ(hero.book_scroll_charges("spell_fire"), 1);
    EXPECT_TRUE(form->spend_spell(scroll));
    EXPECT_EQ(hero.book_scroll_charges("spell_fire"), 0);
    EXPECT_FALSE(form->spend_spell(scroll));

    // Spells take their cost at the level from the owner's mana: at most
    // what is there, none with "no_spend_mana", a negative cost nothing.
    // The hero's spending is counted; an enemy hero's shows on its gauge.
    session->unit_store = &registry;
    std::unique_ptr<item_table_c> items = uitest::install_item_table("mana {\n}\n");
    logic_unit_c& enemy = *registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "enemy"));
    for (logic_unit_c* owner : {&hero, &enemy}) {
        owner->items_var();
        auto* mana = new servlib::storage_folder_c("mana");
        mana->add(new servlib::storage_int_c("count", 20));
        owner->items_folder()->add(mana);
        ASSERT_EQ(owner->item_count_by_name("mana"), 20);
    }
    data->enemy_unit = &enemy;
    form->build_hud();
    ASSERT_NE(form->enemy_mana_gauge, nullptr);
    // The anger effect's place: between the centres of "mana_pos" (920, 20)
    // and "rage_pos" (720, 120).
    const auto& waiting = form_effects(*form).delayed();
    const auto spell = [](const char* name, int cost, bool free_of_mana) {
        std::string text = "category=s\nprofit=2\nlevels {\n1=" + std::to_string(cost) + ",1\n}\n";
        if (free_of_mana) text += "params {\nno_spend_mana=1\n}\n";
        servlib::block_par_c block;
        block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
        return std::make_unique<item_builder_c>(name, &block);
    };
    struct case_s {
        const char* what;
        int cost;
        bool free_of_mana;
        std::int32_t mana_before, mana_after, spent;
        const char* name = "fire";
        bool enemy_caster = false;
        // The owner's mana limit: a negative cost word is that share of it.
        std::int32_t limit = 100;
        const char* logged = nullptr;        // the report written, or none
        std::u16string enemy_gauge_text{};  // the enemy gauge's change shown, or none
        bool anger = false;                 // "anger_control" waits between the gauges
    };
    const case_s cases[] = {
        {"paid", 7, false, 20, 13, 7},
        {"cut to the mana there", 30, false, 13, 0, 13},
        {"no_spend_mana", 5, true, 9, 9, 0},
        {"a share of a negative limit costs -5", -5, false, 9, 9, -5, "fire", false, -100,
         "Negative mana usage for spell fire"},
        {"anger management", 4, false, 9, 5, 4, "spell_anger_management", false, 100, nullptr, u"", true},
        {"an enemy caster", 7, false, 20, 13, 0, "fire", true, 100, nullptr, u" -7 "},
    };
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.what);
        logic_unit_c& owner = k.enemy_caster ? enemy : hero;
        // The limit is written as stored (the counters' own setter keeps a
        // limit at least the count, and a count at most the limit).
        const auto write_limit = [&owner](std::int32_t limit) {
            if (servlib::storage_folder_c* counter = owner.items_folder()->find_folder("mana")) {
                counter->remove("limit");
                counter->add(new servlib::storage_int_c("limit", limit));
            }
        };
        write_limit(100);
        owner.item_count_change_by_name("mana", k.mana_before);
        ASSERT_EQ(owner.item_count_by_name("mana"), k.mana_before);
        write_limit(k.limit);
        ASSERT_EQ(owner.item_limit_by_name("mana"), k.limit);
        const std::int32_t hero_mana = hero.item_count_by_name("mana");
        ui_->stat_set_in("latest_battle", "mana_spent", 0);
        DAchtungRecentTexts().clear();
        const std::size_t effects_before = waiting.size();
        const auto template_ = spell(k.name, k.cost, k.free_of_mana);
        hero_spell_s entry;
        entry.owner = &owner;
        entry.spell = template_.get();
        entry.level = 1;
        const std::int32_t cost = k.cost >= 0 ? k.cost : -(k.limit * k.cost / 100);
        EXPECT_EQ(entry.is_affordable(), cost <= k.mana_before);
        EXPECT_FALSE(form->spend_spell(entry));
        EXPECT_EQ(owner.item_count_by_name("mana"), k.mana_after);
        if (k.enemy_caster) EXPECT_EQ(hero.item_count_by_name("mana"), hero_mana);
        EXPECT_EQ(ui_->stat_get_in("latest_battle", "mana_spent"), k.spent);
        if (k.logged != nullptr) {
            EXPECT_TRUE(DAchtungRecentTexts().contains(k.logged));
        }
        else
            EXPECT_FALSE(DAchtungRecentTexts().contains("Negative mana usage for spell fire"));
        EXPECT_EQ(form->bonus_text(u"enemy_mana"), k.enemy_gauge_text);
        ASSERT_EQ(waiting.size(), effects_before + (k.anger ? 1u : 0u));
        if (k.anger) {
            EXPECT_EQ(waiting.back()->name, u"anger_control");
            EXPECT_FLOAT_EQ(waiting.back()->x, 820.0f);
            EXPECT_FLOAT_EQ(waiting.back()->y, 70.0f);
        }
    }
    data->enemy_unit = nullptr;
    army_item_templates().set_table(nullptr);
    set_item_templates(nullptr);
    session->unit_store = nullptr;
    session->hero = nullptr;
}

// The attack hint over a target the knight's attack reaches: the orc on
// cell 7, reached from the knight's stack of 3 by its attack.
class BattleAttackHint : public ArenaScreen {
public:
    game_form_arena_c* begin() {
        game_form_arena_c* form = start();
        if (form == nullptr) return nullptr;
        aim(form);
        data->available_cells.push_back(cell(1));
        data->avlast_cells.push_back(cell(7));
        probe = knight->logic_params->attacks[0].get();
        probe->custom_params.add(new servlib::storage_int_c("heal", 12));
        knight->logic_params->count = 3;
        cell(7)->cell_attack = probe;
        // Looking down +z from 1000 units back: every board point is in
        // front of the camera.
        camera_at(1000.0f);
        return form;
    }
    void camera_at(float z) {
        core_camera_s fresh;
        fresh.view[14] = z;
        core->camera = fresh;
    }
    // The orc's stack: maximum health per creature, top creature's health,
    // count and maximum count.
    void orc_stack(std::int32_t max_health, std::int32_t top, std::int32_t count, std::int32_t max_count) {
        arena_actor_logic_params_s& p = *orc->logic_params;
        p.params[PARAM_HEALTH].base = max_health;
        p.top_health = top;
        p.count = count;
        p.initial_count = max_count;
    }
    // The open hint's request, or null.
    const hint_request_s* hint() const {
        game_form_c* form = ui_->find_form("attack_hint");
        auto* processor = form != nullptr ? dynamic_cast<hint_processing_c*>(form->processor()) : nullptr;
        return processor != nullptr ? &processor->request : nullptr;
    }
    // Away from the target and back in new frames: the hint is built anew.
    void point_again(game_form_arena_c* form) {
        move(form, cell(1));
        move(form, cell(7));
    }
    aa_attack_c* probe = nullptr;
};

TEST_F(BattleAttackHint, TheTextFollowsTheAttacksNameKindAndFlags) {
    game_form_arena_c* form = begin();
    ASSERT_NE(form, nullptr);
    game_config().config_table().add_block(u"labels")->add_par(u"attack_hint", u"Damage <gen=dmg>");
    auto respawn = std::make_unique<aa_attack_respawn_c>(knight, nullptr);
    respawn->custom_params.add(new servlib::storage_int_c("heal", 12));
    aa_attack_c* plain_respawn = respawn.get();
    knight->logic_params->attacks.push_back(std::move(respawn));
    struct case_s {
        const char* what;
        bool respawn_kind;
        const char* name;
        std::uint32_t flags;
        std::int32_t max_health, top, count, max_count;
        std::u16string text;  // empty: no hint
        std::int32_t cycle = 0;  // the framework counter of the spell attacks
    };
    const case_s cases[] = {
        {"heal 36 on a top creature missing 20", false, "cure", 0, 50, 30, 5, 10,
         u"<label=dmg_hint_just_heal> 20.<br><label=dmg_hint_just_effectiveness> 55%."},
        {"heal on full health", false, "cure", 0, 50, 50, 5, 10,
         u"<label=dmg_hint_just_heal> 0.<br><label=dmg_hint_just_effectiveness> 0%."},
        {"another kind named respawn raises", false, "respawn", 0, 10, 5, 4, 10,
         u"<label=dmg_hint_just_raise> 4.<br><label=dmg_hint_just_effectiveness> 100%."},
        {"a full stack raises none", false, "respawn", 0, 10, 10, 10, 10,
         u"<label=dmg_hint_just_raise> 0.<br><label=dmg_hint_just_effectiveness> 0%."},
        {"any other name shows the label", false, "strike", 0, 10, 5, 4, 10, u"Damage <gen=dmg>"},
        {"no_hint", false, "cure", ATTACK_NO_HINT, 50, 30, 5, 10, u""},
        {"the respawn kind itself", true, "respawn", 0, 10, 5, 4, 10, u""},
        {"the respawn kind named cure", true, "cure", 0, 50, 30, 5, 10, u""},
        {"a running framework counter", false, "cure", 0, 50, 30, 5, 10, u"", 1},
    };
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.what);
        aa_attack_c* attack = k.respawn_kind ? plain_respawn : probe;
        knight->logic_params->current_attack = k.respawn_kind ? 1 : 0;
        attack->name = k.name;
        attack->flags = (attack->flags & ~ATTACK_NO_HINT) | k.flags;
        attack->cycle = k.cycle;
        cell(7)->cell_attack = attack;
        orc_stack(k.max_health, k.top, k.count, k.max_count);
        point_again(form);
        ASSERT_EQ(form->pointed().count, 1);
        const hint_request_s* request = hint();
        if (k.text.empty()) {
            EXPECT_EQ(request, nullptr);
            continue;
        }
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->text, k.text);
        EXPECT_EQ(request->header, u"");
        EXPECT_EQ(request->style, u"object_attack");
    }
    // A cell its reaching attack does not belong to the chain of: none.
    knight->logic_params->current_attack = 0;
    probe->name = "cure";
    cell(7)->cell_attack = plain_respawn;
    point_again(form);
    EXPECT_EQ(hint(), nullptr);
}

TEST_F(BattleAttackHint, ItStandsOverTheTargetsTopAndOnlyANewTargetRebuildsIt) {
    game_form_arena_c* form = begin();
    ASSERT_NE(form, nullptr);
    probe->name = "cure";
    orc_stack(50, 30, 5, 10);
    move(form, cell(7));
    const hint_request_s* request = hint();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->text, u"<label=dmg_hint_just_heal> 20.<br><label=dmg_hint_just_effectiveness> 55%.");
    // The orc's position with the height of its box's top, through the
    // camera: x = (x + 1) / 2 * 1024, y = (1 - (y + 1) / 2) * 768.
    float position[4] = {0, 0, 0, 1}, box[8] = {};
    orc->atom->get_position(position);
    orc->atom->get_bbox(box);
    EXPECT_EQ(request->object_left, static_cast<std::int32_t>((position[0] + 1.0f) * 0.5f * 1024.0f));
    EXPECT_EQ(request->object_top, static_cast<std::int32_t>((1.0f - (box[5] + 1.0f) * 0.5f) * 768.0f));
    EXPECT_EQ(request->object_right, request->object_left);
    EXPECT_EQ(request->object_bottom, request->object_top);
    // The same target again: the hint stays as built (the orc's new health
    // is not read).
    orc_stack(50, 45, 5, 10);
    move(form, cell(7));
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->text, u"<label=dmg_hint_just_heal> 20.<br><label=dmg_hint_just_effectiveness> 55%.");
    // An empty cell the attack hits nothing on closes it; back on the orc
    // the hint is built anew.
    move(form, cell(1));
    EXPECT_EQ(hint(), nullptr);
    move(form, cell(7));
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->text, u"<label=dmg_hint_just_heal> 5.<br><label=dmg_hint_just_effectiveness> 13%.");
    // An open information popup (a chest's text) closes it; the target
    // gets its hint again once the popup is gone.
    atom_c* chest = atoms.make(CELL_ATOM_BOX, 0);
    chest->infobox_new(servlib::wstr_c(u"A locked chest"), servlib::wstr_c(u""));
    cell(20)->atom = chest;
    point_at(cell(20));
    EXPECT_TRUE(form->input(true, game_form_arena_c::kMouseRight, 0));
    ASSERT_NE(form->info_popup(), -1);
    move(form, cell(7));
    EXPECT_EQ(hint(), nullptr);
    EXPECT_TRUE(form->input(false, game_form_arena_c::kMouseRight, 0));
    move(form, cell(7));
    EXPECT_NE(hint(), nullptr);
    cell(20)->atom = nullptr;
    // Behind the camera: no hint.
    camera_at(-1000.0f);
    point_again(form);
    EXPECT_EQ(hint(), nullptr);
    camera_at(1000.0f);
    point_again(form);
    EXPECT_NE(hint(), nullptr);
}

namespace {

// What the hint generator saw of the context stacks while it ran.
struct hint_generator_view_s {
    lua_funcset_c* lua = nullptr;
    std::size_t depth[5] = {};
    logic_unit_c* logic_unit = nullptr;
    logic_unit_c* item_user = nullptr;
    const attack_context_s* attack = nullptr;
    aa_attack_c* attack_seen = nullptr;
    chesscell_c* first_target = nullptr;
    int calls = 0;
};
hint_generator_view_s g_hint_view;

int record_hint_contexts(lua_State*) {
    hint_generator_view_s& v = g_hint_view;
    ++v.calls;
    const lua_context_e stacks[5] = {lua_context_e::OBJ, lua_context_e::PARAM_BLOCK, lua_context_e::LOGIC,
                                     lua_context_e::AU, lua_context_e::ATTACK};
    for (int i = 0; i < 5; ++i) v.depth[i] = v.lua->depth(stacks[i]);
    v.logic_unit = v.lua->top_logic() != nullptr ? v.lua->top_logic()->current : nullptr;
    auto* use = static_cast<item_use_ctx_s*>(v.lua->top_ptr(lua_context_e::OBJ));
    v.item_user = use != nullptr ? use->unit() : nullptr;
    v.attack = static_cast<const attack_context_s*>(v.lua->top_attack());
    v.attack_seen = v.attack != nullptr ? v.attack->attack : nullptr;
    v.first_target = v.attack != nullptr ? v.attack->targets.cells[0] : nullptr;
    return 0;
}

}  // namespace

TEST_F(BattleAttackHint, AScriptedHintRunsItsGeneratorUnderTheFiveContexts) {
    game_form_arena_c* form = begin();
    ASSERT_NE(form, nullptr);
    g_hint_view = hint_generator_view_s{};
    g_hint_view.lua = lua;
    lua_State* L = lua->GetLuaStateMachine();
    lua_register(L, "record_hint_contexts", &record_hint_contexts);
    ASSERT_EQ(luaL_dostring(L, "function probe_hint() record_hint_contexts() return 'from the script' end\n"
                               "function number_hint() return 7 end\n"
                               "function failing_hint() error('no') end\n"),
              0);
    probe->name = "cure";
    probe->hint_gen_script = "probe_hint";
    orc_stack(50, 30, 5, 10);
    // Without a hero a stand-in unit is the logic context's and the item
    // use's owner.
    move(form, cell(7));
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->text, u"from the script");
    EXPECT_EQ(g_hint_view.calls, 1);
    for (std::size_t d : g_hint_view.depth) EXPECT_EQ(d, 1u);
    EXPECT_NE(g_hint_view.logic_unit, nullptr);
    EXPECT_EQ(g_hint_view.item_user, g_hint_view.logic_unit);
    EXPECT_EQ(g_hint_view.attack_seen, probe);
    EXPECT_EQ(g_hint_view.first_target, cell(7));
    // With the hero, the hero is both.
    lu_storage_c registry;
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    session->hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    point_again(form);
    EXPECT_EQ(g_hint_view.calls, 2);
    EXPECT_EQ(g_hint_view.logic_unit, session->hero);
    EXPECT_EQ(g_hint_view.item_user, session->hero);
    // Every context is gone after the call, also after a failing one; a
    // failing generator or one answering no string gives no hint.
    for (const char* generator : {"number_hint", "failing_hint", "missing_hint"}) {
        SCOPED_TRACE(generator);
        probe->hint_gen_script = generator;
        point_again(form);
        EXPECT_EQ(hint(), nullptr);
        for (lua_context_e stack : {lua_context_e::OBJ, lua_context_e::PARAM_BLOCK, lua_context_e::LOGIC,
                                    lua_context_e::AU, lua_context_e::ATTACK})
            EXPECT_EQ(lua->depth(stack), 0u);
    }
    // "always_hint" gives an empty cell the attack reaches a hint over its
    // centre; without it the empty cell has none.
    probe->hint_gen_script = "probe_hint";
    cell(1)->cell_attack = probe;
    move(form, cell(1));
    EXPECT_EQ(hint(), nullptr);
    probe->flags |= ATTACK_ALWAYS_HINT;
    move(form, cell(7));
    move(form, cell(1));
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->text, u"from the script");
    EXPECT_EQ(g_hint_view.first_target, cell(1));
    EXPECT_EQ(hint()->object_left, static_cast<std::int32_t>((cell(1)->centre[0] + 1.0f) * 0.5f * 1024.0f));
    EXPECT_EQ(hint()->object_top, static_cast<std::int32_t>((1.0f - (cell(1)->centre[1] + 1.0f) * 0.5f) * 768.0f));
    probe->flags &= ~ATTACK_ALWAYS_HINT;
    // The battle pet's attack without a generator of its own asks
    // "spirit_attack_hint_gen".
    ASSERT_EQ(luaL_dostring(L, "function spirit_attack_hint_gen() return 'pet' end\n"
                               "function magic_attack_hint_gen() return 'magic' end\n"),
              0);
    probe->hint_gen_script.clear();
    data->pet = knight;
    point_again(form);
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->text, u"pet");
    data->pet = nullptr;
    // A hero spell (no owner) without a generator of its own asks
    // "magic_attack_hint_gen".
    aa_attack_c* spell = probe;
    spell->hint_gen_script.clear();
    spell->owner = nullptr;
    point_again(form);
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->text, u"magic");
    spell->owner = knight;
    session->hero = nullptr;
}

// A spirit's ability asks its generator for the spirit's data: held by a
// unit that is no spirit it is a broken battle.
TEST_F(BattleAttackHint, ASpiritAbilityHeldByAUnitThatIsNoSpiritIsFatal) {
    game_form_arena_c* form = begin();
    ASSERT_NE(form, nullptr);
    auto ability = std::make_unique<attacktest::probe_attack_c>(knight, nullptr, "spirit");
    ability->name = "cure";
    aa_attack_c* held = ability.get();
    knight->logic_params->attacks.push_back(std::move(ability));
    knight->logic_params->current_attack = 1;
    cell(7)->cell_attack = held;
    orc_stack(50, 30, 5, 10);
    fataltest::expect_fatal("a spirit ability of a knight", [&] { move(form, cell(7)); });
    knight->logic_params->current_attack = 0;
}

namespace {

// The "gen" tag function of the label below: the five numbers of the
// generator whose script runs, as "<n> <n> <n> <n> <n>".
int hint_damage_numbers(lua_State* L) {
    const lua_funcset_c* set = lua_funcset_c::of(L);
    const auto* fields =
        set != nullptr ? static_cast<const gen_text_skill_s*>(set->get_logic_context_param()) : nullptr;
    if (fields == nullptr) return 0;
    std::string text;
    for (std::int32_t n : fields->damage) text += (text.empty() ? "" : " ") + std::to_string(n);
    lua_pushstring(L, text.c_str());
    return 1;
}

// What the spirit hint's generator saw on the attack context.
struct spirit_hint_view_s {
    lua_funcset_c* lua = nullptr;
    std::uint32_t side = 0;
    aa_attack_c* attack = nullptr;
    client_arena_actor_c* attacker = nullptr;
    chesscell_c* first_target = nullptr;
};
spirit_hint_view_s g_spirit_view;

// Answers the "LV" of the attack context's parameters and records the rest.
int spirit_hint_level(lua_State* L) {
    spirit_hint_view_s& v = g_spirit_view;
    const auto* record = static_cast<const attack_context_s*>(v.lua->top_attack());
    if (record == nullptr) return 0;
    v.side = record->side;
    v.attack = record->attack;
    v.attacker = record->attacker;
    v.first_target = record->targets.cells[0];
    const std::int32_t level = record->custom_params != nullptr ? record->custom_params->get_int("LV", -1) : -1;
    lua_pushstring(L, std::to_string(level).c_str());
    return 1;
}

}  // namespace

// A plain attack's label: its "gen" tags read the blow estimated at once
// for the attacker, the reaching attack, the unit pointed at and its cell.
TEST_F(BattleAttackHint, TheLabelsGeneratorTagsReadTheBlowEstimatedForTheTarget) {
    game_form_arena_c* form = begin();
    ASSERT_NE(form, nullptr);
    // With a game UI the attacks take the damage kinds from its rule tables.
    ui_->rules.resistances = {"physical"};
    game_config().config_table().add_block(u"labels")->add_par(u"attack_hint", u"Hit <gen=hint_damage>");
    auto made = attacktest::folder("strike", {});
    attacktest::add_damage(*made, {{"physical", "4"}});
    auto strike_made = std::make_unique<attacktest::probe_attack_c>(knight, made.get());
    strike_made->name = "strike";
    aa_attack_c* strike = strike_made.get();
    ASSERT_EQ(strike->damage_type_count(), 1);
    knight->logic_params->attacks.push_back(std::move(strike_made));
    knight->logic_params->current_attack = 1;
    cell(7)->cell_attack = strike;
    // The damage function answers 5 per mode step and rage 2; it records
    // the mode it was asked in.
    arena->adscript = "hint_blow";
    // Tag texts are asked of a started Lua state only.
    lua->init();
    lua_State* L = lua->GetLuaStateMachine();
    lua_register(L, "hint_damage_numbers", &hint_damage_numbers);
    ASSERT_EQ(luaL_dostring(L, "function hint_blow(a, t, h, mode, cf, cc, flag) blow_mode = mode "
                               "return mode * 5, 2, '', '' end\n"
                               "function hint_damage(unit) return hint_damage_numbers() end\n"),
              0);
    orc->atom->set_location(arena.get());
    struct case_s {
        const char* what;
        std::int32_t max_health, top, count;
        std::u16string numbers;  // damage, rage, killed, new top health, left
        bool kills;
    };
    const case_s cases[] = {
        {"two of four fall, the third is whole", 10, 5, 4, u"15 2 2 10 2", false},
        {"the last creature falls (a fallen stack doubles the rage)", 10, 5, 1, u"15 4 1 -10 0", true},
        {"a top creature that survives", 20, 20, 3, u"15 2 0 5 3", false},
    };
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.what);
        orc_stack(k.max_health, k.top, k.count, 10);
        point_again(form);
        ASSERT_NE(hint(), nullptr);
        EXPECT_EQ(hint()->text, u"Hit <gen=hint_damage>");
        auto* generator = dynamic_cast<gen_text_c*>(ui_->find_info_container("gen"));
        ASSERT_NE(generator, nullptr);
        EXPECT_EQ(generator->client(), knight);
        EXPECT_EQ(generator->attack(), strike);
        EXPECT_EQ(generator->target(), orc);
        EXPECT_EQ(generator->cell(), cell(7));
        EXPECT_EQ(generator->kills_target(), k.kills);
        const servlib::storage_wstr_t text = generator->text("hint_damage");
        EXPECT_EQ(std::u16string(text.c_str(), text.length()), k.numbers);
        // Estimated, not struck: the stack and the attacker's last blow
        // stay as they were.
        EXPECT_EQ(orc->logic_params->count, k.count);
        EXPECT_EQ(knight->values.find_item("last_dmg"), nullptr);
    }
    lua_getglobal(L, "blow_mode");
    EXPECT_EQ(lua_tointeger(L, -1), gen_text_c::kEstimateMode);
    lua_pop(L, 1);
    orc->atom->set_location(nullptr);
    knight->logic_params->current_attack = 0;
    ui_->rules.resistances.clear();
    game_config().config_table().remove_block(u"labels");
}

// A spirit summoned for its ability, pointed at the orc: the spirits'
// generator runs on the spirit's own data and side, aimed at the orc's
// cell.
TEST_F(BattleAttackHint, ASpiritsAbilityHintIsTheSpiritGeneratorsTextForTheSpiritsData) {
    game_form_arena_c* form = begin();
    ASSERT_NE(form, nullptr);
    g_spirit_view = spirit_hint_view_s{};
    g_spirit_view.lua = lua;
    lua_State* L = lua->GetLuaStateMachine();
    lua_register(L, "spirit_hint_level", &spirit_hint_level);
    ASSERT_EQ(luaL_dostring(L, "function spirit_attack_hint_gen() return 'Level ' .. spirit_hint_level() end\n"), 0);
    std::unique_ptr<atom_c> summoned = spirit_with("bolt", {7});
    auto* spirit = dynamic_cast<client_spirit_c*>(summoned->client());
    ASSERT_NE(spirit, nullptr);
    aa_attack_c* bolt = spirit->logic_params->attacks.front().get();
    bolt->custom_params.add(new servlib::storage_int_c("LV", 9));
    servlib::storage_folder_c data("spirit_data");
    data.add(new servlib::storage_int_c("LV", 3));
    spirit->set_data(data);
    ASSERT_TRUE(form->start_unit_attack(std::move(summoned), "bolt"));
    ASSERT_EQ(cell(7)->cell_attack, bolt);
    orc_stack(50, 30, 5, 10);
    move(form, cell(7));
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->text, u"Level 3");
    EXPECT_EQ(hint()->style, u"object_attack");
    EXPECT_EQ(g_spirit_view.side, 1u);
    EXPECT_EQ(g_spirit_view.attack, bolt);
    EXPECT_EQ(g_spirit_view.attacker, spirit);
    EXPECT_EQ(g_spirit_view.first_target, cell(7));
    // Its own generator wins over the spirits' one.
    ASSERT_EQ(luaL_dostring(L, "function bolt_hint() return 'Bolt ' .. spirit_hint_level() end\n"), 0);
    bolt->hint_gen_script = "bolt_hint";
    point_again(form);
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->text, u"Bolt 3");
    form->drop_spirit_action();
}

// A right press on a unit opens its information (the compact popup, or the
// full dialog in info mode); on another atom its information text shows in
// a popup that the release takes away.
TEST_F(ArenaScreen, ARightPressOnAnObjectShowsItsInformation) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    aim(form);
    struct case_s {
        bool info_mode;
        const char* opened;
    };
    for (const case_s k : {case_s{false, "info_chesspiece"}, case_s{true, "dlg_chesspiece"}}) {
        SCOPED_TRACE(k.opened);
        ui_->battle_info_mode = k.info_mode;
        point_at(cell(7));
        EXPECT_TRUE(form->input(true, game_form_arena_c::kMouseRight, 0));
        EXPECT_NE(ui_->find_form(k.opened), nullptr);
        auto* cpi = dynamic_cast<arena_actor_info_c*>(ui_->find_info_container("cpi"));
        ASSERT_NE(cpi, nullptr);
        EXPECT_EQ(cpi->unit(), orc);
        EXPECT_EQ(form->display_flags() & game_form_arena_c::kRightPressOnEmpty, 0u);
        ui_->close_form(k.opened);
    }
    ui_->battle_info_mode = false;
    atom_c* chest = atoms.make(CELL_ATOM_BOX, 0);
    chest->infobox_new(servlib::wstr_c(u"A locked chest"), servlib::wstr_c(u""));
    cell(20)->atom = chest;
    point_at(cell(20));
    EXPECT_TRUE(form->input(true, game_form_arena_c::kMouseRight, 0));
    const std::int32_t popup = form->info_popup();
    ASSERT_NE(popup, -1);
    ASSERT_NE(form->get_frame()->find_message_box(popup), nullptr);
    EXPECT_TRUE(form->input(false, game_form_arena_c::kMouseRight, 0));
    EXPECT_EQ(form->info_popup(), -1);
    EXPECT_EQ(form->get_frame()->find_message_box(popup), nullptr);
    // Without a text the press is taken and shows nothing.
    chest->infobox_update(servlib::wstr_c(u""), servlib::wstr_c(u""));
    EXPECT_TRUE(form->input(true, game_form_arena_c::kMouseRight, 0));
    EXPECT_EQ(form->info_popup(), -1);
    cell(20)->atom = nullptr;
}

TEST_F(ArenaScreen, AnInformationPopupLeavesTheFormItsOwnName) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    const std::string own = form->description_name();
    ASSERT_EQ(own, "arena");
    // A stand-in name or none, for a new popup, one still shown and one
    // already gone: the popup answers as the frame has it and the form's
    // name is its own again afterwards.
    struct case_s {
        const char* name;
        bool again;      // show the popup just made once more
        bool gone;       // remove it first
    };
    for (const case_s k : {case_s{"", false, false}, case_s{"chest_07", false, false}, case_s{"chest_07", true, false},
                           case_s{"chest_07", true, true}, case_s{"", true, true}}) {
        SCOPED_TRACE(std::string(k.name) + (k.again ? " again" : "") + (k.gone ? " gone" : ""));
        hint_descriptor_s descriptor;
        descriptor.text = u"A locked chest";
        const std::int32_t popup = form->show_info_popup(descriptor, -1, k.name);
        EXPECT_EQ(form->description_name(), own);
        ASSERT_NE(popup, -1);
        ASSERT_NE(form->get_frame()->find_message_box(popup), nullptr);
        if (k.again) {
            if (k.gone) form->get_frame()->delete_message_boxes();
            const std::int32_t shown = form->show_info_popup(descriptor, popup, k.name);
            EXPECT_EQ(form->description_name(), own);
            EXPECT_EQ(shown, k.gone ? -1 : popup);
        }
        form->get_frame()->delete_message_boxes();
    }
}

TEST(ArenaCells, PassClassesAsTheOverlayPrintsThem) {
    const std::pair<std::int32_t, const char*> cases[] = {{0, "4all"}, {1, "4h&f"}, {2, "4fly"},
                                                          {3, "no"},   {4, "hz"},   {-1, "hz"}};
    for (const auto& [pass_class, name] : cases) EXPECT_STREQ(pass_class_name(pass_class), name) << pass_class;
}

TEST_F(ArenaScreen, TheVisaButtonIsEnabledOrDisabledWithItsRealmsPictures) {
    log_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    ui_->stat_set("arena_visa", 3);
    form->visa_picture.clear();
    form->enable_visa_button(false);
    EXPECT_FALSE(enabled(form, "button_visa"));
    EXPECT_EQ(form->visa_picture, "3_norm.png");
    form->visa_picture.clear();
    form->enable_visa_button(true);
    EXPECT_TRUE(enabled(form, "button_visa"));
    EXPECT_EQ(form->visa_picture, "");
}

// A replayed "spell" line casts the entry at the recorded level.
TEST_F(ArenaScreen, AReplayedSpellLineCastsAtTheRecordedLevel) {
    game_form_arena_c* form = start(true);
    ASSERT_NE(form, nullptr);
    struct case_s {
        const char* line;
        std::int32_t level;
    };
    for (const case_s k : {case_s{"spell:7,2\r\n", 2}, case_s{"spell:7,1", 1}, case_s{"spell:8,2\r\n", 3}}) {
        SCOPED_TRACE(k.line);
        arena_screen_state().hud_attacks.clear();
        hero_spell_s entry;
        entry.spell_id = 7;
        entry.level = 3;
        entry.attack = std::make_unique<attacktest::probe_attack_c>(nullptr, nullptr);
        arena_screen_state().hud_attacks.push_back(std::move(entry));
        flags() &= ~ARENA_SCREEN_SPELLS_STALE;
        write_file("$replay.log", k.line);
        game_form_arena_c::open_replay(1000);
        ASSERT_TRUE(game_form_arena_c::replay_open());
        attack_selection_s out;
        EXPECT_EQ(take(out), ARENA_ACTION_NONE);
        EXPECT_EQ(arena_screen_state().hud_attacks[0].level, k.level);
        game_form_arena_c::close_replay();
    }
}

// ---- the picture of the action buttons (OpenGL on llvmpipe) -----------------------------------

std::string solid_rgba_png(std::uint32_t w, std::uint32_t h, std::uint32_t rgb, bool checkered) {
    std::vector<std::uint8_t> rows;
    rows.reserve(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool dark = checkered && ((x / 8 + y / 8) % 2) != 0;
            const std::uint32_t c = dark ? (rgb >> 1) & 0x7F7F7Fu : rgb;
            rows.insert(rows.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                     static_cast<std::uint8_t>(c), 0xFF});
        }
    const std::vector<std::uint8_t> png = bitmap_test::encode_png(w, h, PNG_COLOR_TYPE_RGBA, 8, rows);
    return {png.begin(), png.end()};
}

// The battle screen's rig inside the picture test (the device comes first).
class arena_picture_rig_c final : public ArenaScreen {
public:
    void TestBody() override {}
    void up() { ArenaScreen::SetUp(); }
    void down() { ArenaScreen::TearDown(); }
    game_form_arena_c* open_pictured() {
        add("backdrop.png", solid_rgba_png(64, 64, 0x6080A0u, true));
        add("btn_on.png", solid_rgba_png(40, 20, 0x30E040u, false));
        add("btn_off.png", solid_rgba_png(40, 20, 0x505050u, false));
        pictured = true;
        unit_panel = true;
        return start();
    }
};

class ArenaScreenPictureGl : public uitest::GlPictureFixture<arena_picture_rig_c> {
protected:
    ArenaScreenPictureGl() : GlPictureFixture(1024, 768) {}
};

// One battle state drawn with the buttons refreshed and then locked: the
// pictures differ, and only inside the action and ability buttons'
// rectangles as the frame tree holds them.
TEST_F(ArenaScreenPictureGl, LockingTheButtonsChangesThePictureOnlyInsideThem) {
    game_form_arena_c* form = rig_.open_pictured();
    ASSERT_NE(form, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(form->get_frame(), nullptr);
    form->set_fight_started(true);
    arena_screen_state().target_mode = 1;
    form->refresh_action_buttons();
    const std::vector<std::uint32_t> refreshed = draw(*form);
    form->lock_action_buttons();
    const std::vector<std::uint32_t> locked = draw(*form);
    std::vector<rect_s> buttons;
    for (const char* name : {"b_postpone", "b_escape", "b_endmove", "b_book", "b_autofight", "casket_button",
                             "pet_button", "button_tactics", "b_menu", "b_spec_1", "b_spec_2", "b_spec_3"})
        if (const gui_frameobject_c* o = form->find_control(name)) buttons.push_back(on_screen(*form, *o));
    ASSERT_FALSE(buttons.empty());
    int changed = 0, stray = 0;
    for (std::int32_t y = 0; y < static_cast<std::int32_t>(height_); ++y)
        for (std::int32_t x = 0; x < static_cast<std::int32_t>(width_); ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x);
            if (refreshed[i] == locked[i]) continue;
            ++changed;
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            bool inside = false;
            for (const rect_s& r : buttons)
                inside = inside || (fx >= r.x0 - 1 && fx <= r.x1 && fy >= r.y0 - 1 && fy <= r.y1);
            stray += inside ? 0 : 1;
        }
    EXPECT_GT(changed, 0) << "locking disabled no drawn button";
    EXPECT_EQ(stray, 0) << "pixels changed outside the buttons";
    // The reference holds the lower left corner, where the buttons stand.
    const std::uint32_t cw = 128, ch = 256;
    std::vector<std::uint32_t> corner;
    corner.reserve(static_cast<std::size_t>(cw) * ch);
    for (std::uint32_t y = height_ - ch; y < height_; ++y)
        for (std::uint32_t x = 0; x < cw; ++x)
            corner.push_back(0xFF000000u | locked[static_cast<std::size_t>(y) * width_ + x]);
    gui_test::expect_like_golden("arena_buttons_locked.png", corner, cw, ch);
}

// The log panel at its tallest in a GUI 1024 high: the slider and the three
// backing pictures lie inside the panel's rectangle as the frame tree holds
// it, and the backing's colour is drawn nowhere else.
class arena_log_picture_rig_c final : public ArenaScreen {
public:
    void TestBody() override {}
    void up() { ArenaScreen::SetUp(); }
    void down() { ArenaScreen::TearDown(); }
    game_form_arena_c* open_tall() {
        add("log_slider_bg_top.png", solid_rgba_png(20, 10, 0xE040C0u, false));
        add("log_slider_bg_center.png", solid_rgba_png(20, 10, 0xE040C0u, false));
        add("log_slider_bg_bottom.png", solid_rgba_png(20, 10, 0xE040C0u, false));
        log_panel = true;
        tall = true;
        return start();
    }
};

class ArenaLogPictureGl : public uitest::GlPictureFixture<arena_log_picture_rig_c> {
protected:
    ArenaLogPictureGl() : GlPictureFixture(1024, 1024) {}
};

TEST_F(ArenaLogPictureGl, TheTallestLogKeepsItsSliderAndBackingInsideThePanel) {
    game_form_arena_c* form = rig_.open_tall();
    ASSERT_NE(form, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 200; ++i) form->add_log_text(u"line " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
    form->set_log_height(2000);
    const gui_frameobject_c* view = form->find_control("arena_hits_view");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->h, 850.0f);
    const gui_frameobject_c* slider = form->find_control("log_slider");
    ASSERT_NE(slider, nullptr);
    EXPECT_TRUE(slider->visible());
    // The panel: every part of it as the frame tree holds them.
    rect_s panel = on_screen(*form, *view);
    for (const char* name : {"log_center", "log_left", "log_corner", "log_top", "b_up", "b_down"}) {
        const gui_frameobject_c* part = form->find_control(name);
        ASSERT_NE(part, nullptr) << name;
        const rect_s r = on_screen(*form, *part);
        panel = {std::min(panel.x0, r.x0), std::min(panel.y0, r.y0), std::max(panel.x1, r.x1), std::max(panel.y1, r.y1)};
    }
    auto inside = [&](const rect_s& r) {
        return r.x0 >= panel.x0 && r.y0 >= panel.y0 && r.x1 <= panel.x1 && r.y1 <= panel.y1;
    };
    EXPECT_TRUE(inside(on_screen(*form, *slider)));
    for (const char* name : {"log_slider_bg_top.png", "log_slider_bg_center.png", "log_slider_bg_bottom.png"}) {
        const gui_frameobject_c* backing = form->find_control(name);
        ASSERT_NE(backing, nullptr) << name;
        EXPECT_TRUE(backing->visible()) << name;
        EXPECT_TRUE(inside(on_screen(*form, *backing))) << name;
    }
    const std::vector<std::uint32_t> px = draw(*form);
    int backing = 0, stray = 0;
    for (std::int32_t y = 0; y < static_cast<std::int32_t>(height_); ++y)
        for (std::int32_t x = 0; x < static_cast<std::int32_t>(width_); ++x) {
            if (px[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)] != 0xE040C0u) continue;
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const bool in = fx >= panel.x0 - 1 && fx <= panel.x1 && fy >= panel.y0 - 1 && fy <= panel.y1;
            ++(in ? backing : stray);
        }
    EXPECT_GT(backing, 0) << "the backing is not drawn";
    EXPECT_EQ(stray, 0) << "backing drawn outside the panel";
    // The reference holds the panel's column.
    const std::uint32_t x0 = 540, cw = 320;
    std::vector<std::uint32_t> column;
    column.reserve(static_cast<std::size_t>(cw) * height_);
    for (std::uint32_t y = 0; y < height_; ++y)
        for (std::uint32_t x = x0; x < x0 + cw; ++x) column.push_back(0xFF000000u | px[static_cast<std::size_t>(y) * width_ + x]);
    gui_test::expect_like_golden("arena_log_tallest.png", column, cw, height_);
}

// The tick runs the pointer's targeting and the cursor choice (not once the
// battle is finished), so a resting pointer follows the battle.
TEST_F(ArenaScreen, TheTickTargetsUnderTheRestingPointerAndChoosesTheCursor) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    aim(form);
    data->available_cells.push_back(cell(1));
    point_at(cell(1));
    ++core->frame_counter;
    form->cursor_choice = "unset";
    form->tick();
    EXPECT_EQ(form->pointed().count, 1);
    EXPECT_EQ(form->pointed().cells[0], cell(1));
    EXPECT_NE(form->cursor_choice, "unset");
    // A second tick in the same frame targets nothing new.
    point_at(cell(2));
    form->tick();
    EXPECT_EQ(form->pointed().cells[0], cell(1));
    flags() |= ARENA_SCREEN_FINISHED;
    ++core->frame_counter;
    form->cursor_choice = "unset";
    form->tick();
    EXPECT_EQ(form->cursor_choice, "unset");
}

// The status text floats as "arena_info_text", made at the first change and
// reused, gone with an empty text; the temporary info floats from
// transparent and goes when its time is up.
TEST_F(ArenaScreen, TheStatusAndTemporaryTextsFloatOverTheFrame) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    form->set_status_text(u"first");
    EXPECT_NE(form->display_flags() & game_form_arena_c::kStatusChanged, 0u);
    EXPECT_EQ(form->info_ffo.target, nullptr);  // shown by the tick
    form->update_info_text();
    auto* status = form->info_ffo.get<gui_floating_frameobject_c>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(form->display_flags() & game_form_arena_c::kStatusChanged, 0u);
    form->set_status_text(u"first");  // the same text: nothing new
    EXPECT_EQ(form->display_flags() & game_form_arena_c::kStatusChanged, 0u);
    form->set_status_text(u"second");
    form->update_info_text();
    EXPECT_EQ(form->info_ffo.get<gui_floating_frameobject_c>(), status);  // reused
    form->set_status_text(u"");
    EXPECT_EQ(form->info_ffo.target, nullptr);
    EXPECT_EQ(form->display_flags() & game_form_arena_c::kStatusChanged, 0u);

    form->show_temp_info(u"Hold on", 2.0f);
    ASSERT_NE(form->temp_info_ffo.target, nullptr);
    struct step_s {
        double dt;
        bool shown;
    };
    for (const step_s k : {step_s{1.0, true}, step_s{0.9, true}, step_s{0.1, false}}) {
        core->frame_dt = k.dt;
        ++core->frame_counter;
        form->tick();
        EXPECT_EQ(form->temp_info_ffo.target != nullptr, k.shown) << form->temp_info_age;
    }
    core->frame_dt = 0.0;
}


// A brain that only stands: the battle's idle unit.
class standing_brain_c final : public brain_c {
public:
    standing_brain_c() : brain_c(BRAIN_ARENA_IDLE) {}
    void on_event(std::int32_t, std::int32_t) override {}
    void command(const brain_msg_s&) override {}
};

TEST_F(ArenaScreen, TheCursorFollowsTheIdleUnitUnderThePointer) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    aim(form);
    orc->brains = new standing_brain_c;  // the client owns its chain
    orc->brains->client = orc;
    struct step_s {
        const char* what;
        int cell;
        bool knight_idle;
        client_arena_actor_c* followed;
    };
    // A unit that is not standing idle (the knight acting) is not followed;
    // empty ground keeps the piece followed before.
    const step_s steps[] = {
        {"the idle orc", 7, false, orc},
        {"the busy knight", 0, false, orc},
        {"empty ground", 20, false, orc},
        {"the knight idle", 0, true, knight},
        {"the orc again", 7, true, orc},
    };
    for (const step_s& k : steps) {
        SCOPED_TRACE(k.what);
        if (k.knight_idle && knight->brains == nullptr) {
            knight->brains = new standing_brain_c;
            knight->brains->client = knight;
        }
        move(form, cell(k.cell));
        form->update_cursor(0);
        EXPECT_EQ(form->get_pointed_piece(), k.followed);
    }
    form->forget_pointed_piece();
    EXPECT_EQ(form->get_pointed_piece(), nullptr);
    // In the computer's turn the cursor is busy and nothing is followed.
    data->round_queue = {orc, knight};
    move(form, cell(7));
    form->update_cursor(0);
    EXPECT_EQ(form->cursor_choice, "busy");
    EXPECT_EQ(form->get_pointed_piece(), nullptr);
    // The hook empties itself when its unit dies; a client of another kind
    // in it is the fatal conversion.
    {
        boardtest::atoms_c extra;
        atom_c* statue = extra.make(CELL_ATOM_CHESSPIECE, 0, 1);
        auto* statue_client = dynamic_cast<client_chesspiece_c*>(statue->client());
        form->set_pointed_piece(statue_client);
        EXPECT_EQ(form->get_pointed_piece(), statue_client);
    }
    EXPECT_EQ(form->get_pointed_piece(), nullptr);
    boardtest::atoms_c pawns;
    atom_c* pawn = pawns.make(CELL_ATOM_PAWN, 0, 4);
    form->set_pointed_piece(dynamic_cast<client_c*>(pawn->client()));
    fataltest::expect_fatal("a pawn followed", [&] { form->get_pointed_piece(); });
    form->forget_pointed_piece();
    EXPECT_EQ(form->get_pointed_box(), nullptr);
}

TEST_F(ArenaScreen, DraggingTheLogsTopEdgeFollowsThePointer) {
    log_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    aim(form);
    gui_frameobject_c* view = form->find_control("arena_hits_view");
    ASSERT_NE(view, nullptr);
    auto virtual_y = [](int x, int y) {
        gui_point_s p{x, y};
        gui_screen_to_virtual(p);
        return p.y;
    };
    platform::FeedMouseMove(nullptr, 0, 0, 500, 650);
    drain();
    button(0, true);
    EXPECT_TRUE(event(form, 6, "log_top"));
    EXPECT_EQ(form->drag_start()[1], virtual_y(500, 650));
    EXPECT_EQ(form->drag_start_height(), 100);
    struct row_s {
        int y;
        float height;
    };
    // Up makes the panel taller, down shorter (never below its layout
    // height); the top edge follows while the left button is down.
    for (const row_s r : {row_s{600, 100.0f + static_cast<float>(virtual_y(500, 650) - virtual_y(500, 600))},
                          row_s{700, 100.0f}, row_s{620, 100.0f + static_cast<float>(virtual_y(500, 650) - virtual_y(500, 620))}}) {
        SCOPED_TRACE(r.y);
        platform::FeedMouseMove(nullptr, 0, 0, 500, r.y);
        drain();
        move(form, cell(20));
        EXPECT_EQ(view->h, r.height);
        EXPECT_EQ(form->display_flags() & game_form_arena_c::kLogResizeDrag, game_form_arena_c::kLogResizeDrag);
    }
    EXPECT_EQ(form->pointed().count, 0);  // the drag keeps the board's targeting away
    // Released: the height stays, the drag ends, the pointer targets again.
    button(0, false);
    const float kept = view->h;
    data->avlast_cells.push_back(cell(20));
    move(form, cell(20));
    EXPECT_EQ(form->display_flags() & game_form_arena_c::kLogResizeDrag, 0u);
    EXPECT_EQ(view->h, kept);
    EXPECT_EQ(form->pointed().count, 1);
}

TEST_F(ArenaScreen, ThePetMayActWithThePetSpiritItsClientAndItsAvailability) {
    hud_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    lu_storage_c registry;
    logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    game_config().config_table().remove_block(u"spirits");
    game_config().config_table().add_block(u"spirits")->add_block(u"pet");
    client_arena_actor_c* pet = unit(1, 5);
    struct case_s {
        const char* what;
        bool has_pet, battle_pet;
        int available;  // -1: no "available" value
        bool may;
    };
    const case_s cases[] = {
        {"all there", true, true, 1, true},
        {"no pet spirit", false, true, 1, false},
        {"no battle pet", true, false, 1, false},
        {"not available", true, true, 0, false},
        {"no availability", true, true, -1, false},
    };
    data->hero_unit = hero;
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.what);
        hero->vars().remove(".spirits");
        if (k.has_pet) hero->serv_upgrade_spirit("pet", 1, "a.b", logic_unit_c::kSpiritSetLevel);
        data->pet = k.battle_pet ? pet : nullptr;
        pet->values.remove("available");
        if (k.available >= 0) pet->values.add(new servlib::storage_int_c("available", k.available));
        EXPECT_EQ(form->can_use_pet(), k.may);
    }
    // The action buttons: the pet's goes grey when the pet may not act,
    // except on a boss arena.
    aim(form);
    hero->vars().remove(".spirits");
    hero->serv_upgrade_spirit("pet", 1, "a.b", logic_unit_c::kSpiritSetLevel);
    data->pet = pet;
    struct button_case_s {
        int available;
        bool boss, enabled;
    };
    for (const button_case_s b : {button_case_s{1, false, true}, button_case_s{0, false, false},
                                  button_case_s{0, true, true}}) {
        SCOPED_TRACE(b.boss ? "boss" : std::to_string(b.available));
        pet->values.remove("available");
        pet->values.add(new servlib::storage_int_c("available", b.available));
        data->flags = b.boss ? data->flags | location_arena_data_c::kBossFlag
                             : data->flags & ~location_arena_data_c::kBossFlag;
        form->find_control("pet_button")->enable();
        form->refresh_actions();
        EXPECT_EQ(enabled(form, "pet_button"), b.enabled);
    }
    data->flags &= ~location_arena_data_c::kBossFlag;
    // Away from the arena the pet never may.
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    session->location = nullptr;
    EXPECT_FALSE(form->can_use_pet());
    session->location = arena.get();
    data->hero_unit = nullptr;
    data->pet = nullptr;
    game_config().config_table().remove_block(u"spirits");
}

}  // namespace arena_screen_test

namespace arena_screen_test {

TEST_F(ArenaScreen, TheLogIsLaidOutAgainForTheCurrentBattleScreen) {
    log_panel = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    auto* view = dynamic_cast<gui_multitext_c*>(form->find_control("arena_hits_view"));
    ASSERT_NE(view, nullptr);
    for (const char16_t* line : {u"first blow", u"second blow", u"third blow"}) form->add_log_text(line);
    const std::size_t shown = view->blocks().size();
    ASSERT_GT(shown, 0u);
    view->clear();
    ASSERT_EQ(view->blocks().size(), 0u);
    battle_log_refill();
    EXPECT_EQ(view->blocks().size(), shown);
    EXPECT_EQ(form->log_lines().size(), 3u);
    // A change of the window's size runs it through the window-size list.
    view->clear();
    input::WindowSizeList().Call();
    EXPECT_EQ(view->blocks().size(), shown);
    const std::size_t listed = input::WindowSizeList().size();
    // Without a battle screen nothing happens, and the list lets it go.
    ui_->close_form("arena");
    battle_log_refill();
    EXPECT_EQ(ui_->get_arena_form(), nullptr);
    EXPECT_EQ(input::WindowSizeList().size(), listed - 1);
    input::WindowSizeList().Call();
}

}  // namespace arena_screen_test

namespace arena_screen_test {

// A spirit's abilities as probes offering cell 12.
std::unique_ptr<aa_attack_c> casket_spirit_ability(client_arena_actor_c* owner, const servlib::storage_folder_c* folder) {
    auto attack = std::make_unique<attacktest::probe_attack_c>(owner, folder, "spirit");
    attack->name = folder != nullptr ? folder->name().c_str() : "";
    attack->flags |= ATTACK_CHAIN_HEAD;
    attack->cells = {12};
    return attack;
}

// The hero of the casket tests, made in the battle's session: 5 rage and
// the spirit "lina" at level 2 with "bolt" (level 2, 3 rage) and "hail"
// (level 1, 9 rage), each ability a probe offering cell 12, over the
// battle's real spirit clients. Undone when it goes (the port back to
// `restore`).
class casket_hero_c {
public:
    casket_hero_c(battle_session_c& session, auto& atoms, arena_port_c& restore) : session_(session), restore_(restore) {
        session.unit_store = &registry_;
        items_ = uitest::install_item_table("rage {\n}\n");
        session.hero = registry_.insert_unit(std::make_unique<logic_unit_c>(&registry_, "hero"));
        session.hero->items_var();
        auto* rage = new servlib::storage_folder_c("rage");
        rage->add(new servlib::storage_int_c("count", 5));
        session.hero->items_folder()->add(rage);
        servlib::block_par_c* spirits = game_config().config_table().add_block(u"spirits");
        spirits->set_par(u"status_ready", u"st_ready");
        spirits->set_par(u"status_sleep_1", u"st_sleep1");
        servlib::block_par_c* lina = spirits->add_block(u"lina");
        lina->set_par(u"bolt", u"bolt_l/bolt.png/bolt_off.png");
        lina->set_par(u"hail", u"hail_l/hail.png/hail_off.png");
        servlib::storage_folder_c* abilities = nullptr;
        auto* definition = menutest::spirit_definition("lina", abilities);
        abilities->add(uitest::ability_folder("bolt", 2, 0, {{"a", "/rage:3"}}));
        abilities->add(uitest::ability_folder("hail", 1, 0, {{"x", "/rage:9"}}));
        atoms.insert_owned("lina", definition);
        session.hero->serv_upgrade_spirit("lina", 2, "bolt.a/hail.x", logic_unit_c::kSpiritSetLevel);
        atom_spirit_install();
        client_spirit_c::set_attack_maker(&casket_spirit_ability);
        set_arena_port(&arena_effects_port());
    }
    casket_hero_c(const casket_hero_c&) = delete;
    casket_hero_c& operator=(const casket_hero_c&) = delete;
    ~casket_hero_c() {
        client_spirit_c::set_attack_maker(nullptr);
        set_arena_port(&restore_);
        army_item_templates().set_table(nullptr);
        set_item_templates(nullptr);
        session_.hero = nullptr;
        session_.unit_store = nullptr;
        game_config().config_table().remove_block(u"spirits");
    }

private:
    battle_session_c& session_;
    arena_port_c& restore_;
    lu_storage_c registry_;
    std::unique_ptr<item_table_c> items_;
};

// The spirits casket opened by the battle screen's own button over a live
// battle. A resting spirit sleeps with its buttons off. Awake, the entry
// short of rage is off and a click on the other hands the spirit's atom to
// the screen: the screen is in that ability's mode with its cells and the
// entry's parameters, the casket closed and its menu gone; the target then
// picked is the screen's spirit action.
TEST_F(ArenaScreen, TheCasketOverTheBattleScreenSendsItsSpiritThroughTheScreen) {
    live_casket = true;
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    casket_hero_c hero(*session, core->atoms, port);
    const auto ability_button = [](game_form_c* casket, const char* name) {
        return dynamic_cast<gui_button_gt_c*>(casket->find_control(name));
    };

    // Resting for two rounds.
    arena_screen_state().countdowns->add(new servlib::storage_int_c("lina", 2));
    EXPECT_TRUE(event(form, 14, "casket_button"));
    auto* casket = dynamic_cast<game_form_casket_c*>(ui_->find_form("casket"));
    ASSERT_NE(casket, nullptr);
    EXPECT_EQ(casket->state_text(0), u"<label=st_sleep1>");
    for (const char* name : {"abilka_0", "abilka_1"}) {
        gui_button_gt_c* b = ability_button(casket, name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->state(), gui_button_c::STATE_DISABLED) << name;
    }
    ui_->close_form("casket");
    arena_screen_state().countdowns->remove_at(0);

    // Awake: "hail" (level 1) first and short of rage, "bolt" usable.
    EXPECT_TRUE(event(form, 14, "casket_button"));
    casket = dynamic_cast<game_form_casket_c*>(ui_->find_form("casket"));
    ASSERT_NE(casket, nullptr);
    EXPECT_EQ(casket->state_text(0), u"<label=st_ready>");
    ASSERT_NE(casket->menu(0), nullptr);
    ASSERT_EQ(casket->menu(0)->entries().size(), 2u);
    EXPECT_EQ(casket->menu(0)->entries()[0]->name, "hail");
    gui_button_gt_c* hail = ability_button(casket, "abilka_0");
    gui_button_gt_c* bolt = ability_button(casket, "abilka_1");
    ASSERT_NE(hail, nullptr);
    ASSERT_NE(bolt, nullptr);
    EXPECT_EQ(hail->state(), gui_button_c::STATE_DISABLED);
    EXPECT_NE(bolt->state(), gui_button_c::STATE_DISABLED);
    ASSERT_NE(bolt->extra_object(), nullptr);
    EXPECT_EQ(arena_screen_state().spirit_action, nullptr);
    EXPECT_FALSE(bolt->extra_object()->answer());

    EXPECT_EQ(ui_->find_form("casket"), nullptr);
    ASSERT_NO_FATAL_FAILURE(expect_bolt_sent());

    // The target picked on the board is the spirit's action.
    attack_selection_s target;
    target.cells[0] = cell(12);
    target.count = 1;
    form->commit_target(target);
    attack_selection_s out;
    EXPECT_EQ(take(out), ARENA_ACTION_SPIRIT);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.cells[0], cell(12));

    form->drop_spirit_action();
    EXPECT_EQ(arena_screen_state().spirit_action, nullptr);
}

// The same casket clicked as the player clicks it: the pointer and the left
// button only through the one input feed, a frame of the virtual clock and
// the UI's passes between the clicks. The screen opens over a hero who has
// his spirits, so its casket button is shown: locked until the fight
// starts, then a click opens the casket; a click on the entry short of rage
// leaves it open and sends nothing, one on the usable entry sends the
// spirit through the screen, and the cell then clicked on the board is the
// spirit's target.
TEST_F(ArenaScreen, TheCasketClickedThroughTheInputFeedSendsItsSpiritThroughTheScreen) {
    live_casket = true;
    std::optional<casket_hero_c> hero;
    before_open = [&] {
        if (auto* session = dynamic_cast<battle_session_c*>(core->session.get()))
            hero.emplace(*session, core->atoms, port);
    };
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(hero.has_value());
    platform::InputFeed::instance().setClientSize(1024, 768);
    ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
    struct input_off_s {
        ~input_off_s() { ModuleInput_c::Instance()->Shutdown(); }
    } input_off;
    // One frame: the virtual clock moves on and the UI runs its passes.
    const auto frame = [&] {
        platform::advanceVirtualClock(16'666'667ull);
        ui_->update_passes(1.0 / 60.0);
    };
    // The pointer to the point (dx, dy) of the control (its centre when
    // negative), then a left press and release there.
    const auto click = [&](game_form_c* on, const char* name, float dx = -1.0f, float dy = -1.0f) {
        const gui_frameobject_c* c = on->find_control(name);
        ASSERT_NE(c, nullptr) << name;
        const float x = on->get_frame()->x + c->x + (dx < 0.0f ? c->w / 2 : dx);
        const float y = on->get_frame()->y + c->y + (dy < 0.0f ? c->h / 2 : dy);
        platform::FeedMouseMove(nullptr, 1, 1, static_cast<platform::LONG>(x), static_cast<platform::LONG>(y));
        if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->QueryCursorPosition();
        drain();
        button(0, true);
        button(0, false);
        frame();
    };
    frame();
    gui_frameobject_c* casket_button = form->find_control("casket_button");
    ASSERT_NE(casket_button, nullptr);
    EXPECT_TRUE(casket_button->visible());
    EXPECT_NE(casket_button->alpha(), 0);

    // Before the fight the button is locked: nothing opens.
    click(form, "casket_button");
    EXPECT_EQ(ui_->find_form("casket"), nullptr);
    click(form, "button_tactics");
    ASSERT_NE(arena_screen_state().flags & ARENA_SCREEN_FIGHT_STARTED, 0u);
    click(form, "casket_button");
    auto* casket = dynamic_cast<game_form_casket_c*>(ui_->find_form("casket"));
    ASSERT_NE(casket, nullptr);
    EXPECT_EQ(casket->state_text(0), u"<label=st_ready>");

    // The entries overlap: "hail" (abilka_0, 9 rage of 5) is clicked in its
    // top rows, above "bolt" (abilka_1), and "bolt" in its lowest rows,
    // below "hail".
    const gui_frameobject_c* hail = casket->find_control("abilka_0");
    const gui_frameobject_c* bolt = casket->find_control("abilka_1");
    ASSERT_NE(hail, nullptr);
    ASSERT_NE(bolt, nullptr);
    ASSERT_LT(hail->y + 4.0f, bolt->y);
    ASSERT_GT(bolt->y + bolt->h - 4.0f, hail->y + hail->h);
    click(casket, "abilka_0", hail->w / 2, 4.0f);
    ASSERT_EQ(ui_->find_form("casket"), casket);
    EXPECT_EQ(arena_screen_state().spirit_action, nullptr);
    click(casket, "abilka_1", bolt->w / 2, bolt->h - 4.0f);
    EXPECT_EQ(ui_->find_form("casket"), nullptr);
    ASSERT_NO_FATAL_FAILURE(expect_bolt_sent());

    // The board under the pointer, away from every control: cell 12.
    point_at(cell(12));
    platform::FeedMouseMove(nullptr, 1, 1, 500, 300);
    drain();
    frame();
    button(0, true);
    button(0, false);
    attack_selection_s out;
    EXPECT_EQ(take(out), ARENA_ACTION_SPIRIT);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.cells[0], cell(12));
    form->drop_spirit_action();
}

// The computer player's pet step over the live battle screen: the pet's
// own menu (the hero's upgrades applied to its abilities' parameters)
// offers the usable entries with their cells to "pet_brain", and the
// chosen entry's parameters become its attack's before the pet acts.
TEST_F(ArenaScreen, TheComputersPetStepGivesTheChosenEntrysParametersToItsAttack) {
    game_form_arena_c* form = start();
    ASSERT_NE(form, nullptr);
    auto* session = dynamic_cast<battle_session_c*>(core->session.get());
    ASSERT_NE(session, nullptr);
    lu_storage_c registry;
    struct undo_s {
        battle_session_c* session;
        location_arena_data_c* data;
        ~undo_s() {
            army_item_templates().set_table(nullptr);
            set_item_templates(nullptr);
            session->hero = nullptr;
            session->unit_store = nullptr;
            data->hero_unit = nullptr;
            data->pet = nullptr;
            game_config().config_table().remove_block(u"pet");
        }
    } undo{session, data.get()};
    session->unit_store = &registry;
    std::unique_ptr<item_table_c> items = uitest::install_item_table("rage {\n}\n");
    session->hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    session->hero->items_var();
    auto* rage = new servlib::storage_folder_c("rage");
    rage->add(new servlib::storage_int_c("count", 5));
    session->hero->items_folder()->add(rage);
    install_pet_menu(session->hero, "/rage:4,power:7");

    // The battle's pet with one attack per ability, each reaching cell 7.
    client_arena_actor_c* pet = unit(1, 5);
    std::vector<attacktest::probe_attack_c*> attacks;
    pet->logic_params->attacks.clear();
    for (const char* name : {"howl", "bite"}) {
        auto attack = std::make_unique<attacktest::probe_attack_c>(pet, nullptr);
        attack->name = name;
        attack->acts = true;
        attack->cells = {7};
        attack->flags |= ATTACK_CHAIN_HEAD;
        attacks.push_back(attack.get());
        pet->logic_params->attacks.push_back(std::move(attack));
    }
    pet->values.add(new servlib::storage_int_c("available", 1));
    data->hero_unit = session->hero;
    data->pet = pet;
    lua_State* L = lua->GetLuaStateMachine();
    ASSERT_EQ(luaL_dostring(L, "function pet_brain(pet)\n"
                               "  OFFERED = ''\n"
                               "  for name, v in pairs(pet) do\n"
                               "    OFFERED = OFFERED .. name .. ':' .. v[2] .. ':' .. v.cells.n .. ':' .. v.cells[1].cell .. ' '\n"
                               "  end\n"
                               "  return {attack = {'bite', 0}, target = 7}\n"
                               "end\n"),
              0);

    EXPECT_TRUE(computer_hero_actions(*data->get_belligerent(1), knight, *lua));
    // "howl" asks 8 rage of the hero's 5: only "bite" is offered.
    lua_getglobal(L, "OFFERED");
    EXPECT_STREQ(lua_tostring(L, -1), "bite:0:1:7 ");
    lua_pop(L, 1);
    EXPECT_EQ(attacks[1]->custom_params.get_int("rage", 0), 4);
    EXPECT_EQ(attacks[1]->custom_params.get_int("power", 0), 7);
    EXPECT_EQ(attacks[1]->custom_params.get_int("LV", 0), 1);
    EXPECT_EQ(attacks[0]->custom_params.find_item("rage"), nullptr);
    EXPECT_EQ(pet->logic_params->current_attack, 1);
}

}  // namespace arena_screen_test
