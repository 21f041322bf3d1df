// A battle fought to its end by the computer on both sides, with the game UI
// and the sample's result layouts: the battle end opens "victory_few" with
// the won battle's processor registered as "vic"; the frame tree shows the
// loss lines of both sides (the rest hidden) and the experience bar; a click
// on the statistics button through the one input feed opens
// "victory_details"; Enter, through the same feed, settles the victory once
// and the arena is left. The same battle lost opens "lose_few" and Escape
// pays the compensation once.
#include "tests/game/ui/dialog_sample_files.h"
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/window_feed.h"

#include "platform/window/input_view.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/arena_unit_params.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/core/module_core.h"
#include "game/logic/item_templates.h"
#include "game/logic/battle_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/result_processing.h"
#include "game/ui/forms/form_victory_details.h"
#include "game/ui/ui_text.h"
#include "tests/game/arena/blow_attack.h"
#include "tests/game/arena/board_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace after_battle_run_test {

using uitest::GenericFormsTest;

constexpr unsigned kDikEscape = 0x01, kDikEnter = 0x1C;

// The session the battle runs in: its Lua state, the arena as the current
// location, the hero, and the locations it is sent to.
class run_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return hero; }
    bool goto_location(const char* name, std::unique_ptr<get_entry_point_c>) override {
        gone_to.emplace_back(name != nullptr ? name : "");
        return true;
    }
    lua_funcset_c lua;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
    game_location_c* location = nullptr;
    std::vector<std::string> gone_to;
};

class AfterBattleRun : public GenericFormsTest {
protected:
    void SetUp() override {
        GenericFormsTest::SetUp();
        had_server_ = ModuleLogicServer_c::existing() != nullptr;
        arena_screen_state() = arena_screen_state_s{};
    }
    void TearDown() override {
        if (ui_ != nullptr) {
            ui_->close_forms_except(nullptr);
            ui_->delete_marked_frames();
        }
        stop_window_feed();
        game_location_arena_c::set_current(nullptr);
        arena_screen_state() = arena_screen_state_s{};
        if (data && list_through_arena_)
            for (client_arena_actor_c* u : fighting_) data->location_data_c::remove_client(u);
        if (data) {
            core->log_timers.unsubscribe_all(data.get());
            data->units.clear();
            data->sides.clear();
            data->round_queue.clear();
        }
        if (data) data->location = nullptr;
        if (arena) {
            arena->location_data = nullptr;
            for (const auto& c : arena->board->cells) c->atom = nullptr;
        }
        atoms.clear();
        blocks_.clear();
        arena.reset();
        data.reset();
        core->hero_atom = nullptr;
        core->session.reset();
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        set_logic_battle_port(nullptr);
        set_army_leadership_source(nullptr);
        if (!had_server_) ModuleLogicServer_c::destroy();
        GenericFormsTest::TearDown();
    }
    static void stop_window_feed() { uitest::stop_window_feed(); }
    static void drain() { uitest::drain_window_messages(); }
    static void key(unsigned dik) {
        platform::FeedKey(nullptr, dik, true);
        drain();
        platform::FeedKey(nullptr, dik, false);
        drain();
    }
    // A left click on the control's centre (the layouts' virtual GUI is the
    // window's 1024 x 768).
    static void click(game_form_c& form, const char* name) {
        const gui_frameobject_c* c = form.find_control(name);
        ASSERT_NE(c, nullptr) << name;
        platform::FeedMouseMove(nullptr, 1, 1, static_cast<platform::LONG>(form.frame->x + c->x + c->w / 2),
                                static_cast<platform::LONG>(form.frame->y + c->y + c->h / 2));
        if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->QueryCursorPosition();
        drain();
        platform::FeedMouseButton(nullptr, 0, true);
        drain();
        platform::FeedMouseButton(nullptr, 0, false);
        drain();
    }

    // The sample's dialogs over a 1024 x 768 window listening to the feed;
    // a hero with its counters; a 4 x 6 arena with its battle record.
    UI_Game_c& start() {
        use_screen_1024();
        EXPECT_TRUE(uitest::start_window_feed(1024, 768));
        UI_Game_c* ui = uitest::start_sample_dialogs(
            *core, {"interface/victory_few.txt", "interface/lose_few.txt", "interface/victory_details.txt",
                    "interface/lvl_progressbar02.png", "interface/lvl_progressbar02y.png", "texts/eng.lng"});
        EXPECT_NE(ui, nullptr);
        ui_ = ui;
        ui->start();
        drain();
        ui->rules.hero_exp = {100, 300, 600};
        // The arena's rules as the game installs them (its move events,
        // unit parameters and battle port).
        arena_install();
        table_ = uitest::install_item_table("experience {\n}\nmoney {\n}\n");
        auto made = std::make_unique<run_session_c>();
        session = made.get();
        EXPECT_TRUE(session->lua.OpenStdLibs());
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        session->hero->item_add_limit_by_name("experience", 300);
        session->hero->item_add_amount_by_name("experience", 150);
        // The battle's winner is told by the hero's atom being there.
        core->hero_atom = atoms.make(2, 0);
        // The computer strikes the first enemy it is offered.
        EXPECT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(),
                                "function ai_choose_target(U, E, MV) return {target = E[1], attack = 1} end"),
                  0);
        boardtest::grid_s g;
        g.rows = 4;
        g.columns = 6;
        arena = boardtest::make_arena(g);
        arena->retloc = "village";
        data = std::make_unique<location_arena_data_c>(nullptr, "arena0");
        arena->location_data = data.get();
        data->location = arena.get();
        session->location = arena.get();
        for (std::uint32_t id : {1u, 4u}) {
            data->sides.push_back(std::make_unique<arena_belligerent_c>(id, side_hostility_mask(id)));
            data->sides.back()->data = data.get();
        }
        return *ui;
    }
    struct fighter_s {
        std::uint32_t side;
        std::int32_t slot;
        const char* name;
        int cell;
        std::int32_t count, health, initiative, damage;
    };
    // The stacks on their cells, each striking its fixed blow; the battle
    // starts and runs at 0.05 s frames until its result dialog is open.
    void fight(const std::vector<fighter_s>& fighters) {
        std::vector<attacktest::blow_attack_c*> blows;
        std::vector<client_arena_actor_c*> all;
        for (const fighter_s& f : fighters) {
            atom_c* atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, f.side);
            atom->set_name(servlib::str_c(f.name));
            auto* piece = dynamic_cast<client_chesspiece_c*>(atom->client());
            ASSERT_NE(piece, nullptr);
            piece->set_belligerent(f.side);
            piece->army_slot = f.slot;
            piece->count = f.count;
            auto block = std::make_unique<arena_actor_logic_params_s>(piece);
            block->count = f.count;
            block->top_health = f.health;
            block->slot = f.slot;
            block->params[PARAM_HEALTH].base = f.health;
            block->params[PARAM_INITIATIVE].base = f.initiative;
            block->params[PARAM_SPEED].base = f.initiative;
            for (std::int32_t i : {PARAM_SKIPMOVE, PARAM_AUTOFIGHT, PARAM_DISSPEC}) block->params[i].base = 0;
            block->movement_left = 1;
            auto blow = std::make_unique<attacktest::blow_attack_c>(piece, f.damage);
            blows.push_back(blow.get());
            block->attacks.push_back(std::move(blow));
            block->current_attack = 0;
            piece->logic_params = block.get();
            blocks_.push_back(std::move(block));
            atom->set_location(arena.get());
            arena->board->get_cell_by_id(f.cell)->atom = atom;
            if (list_through_arena_) {
                // As the arena lists a stack placed on it: its side, and the
                // battle's count of the hero's units.
                data->add_client(piece);
            } else {
                data->units.push_back(piece);
                data->get_belligerent(f.side)->add_unit(piece);
            }
            all.push_back(piece);
        }
        for (attacktest::blow_attack_c* b : blows) b->all = all;
        fighting_ = all;
        game_location_arena_c::set_current(arena.get());
        data->drive_turn(3);
        for (int frame = 0; frame < 4000 && !result_open(); ++frame) step(0.05);
    }
    bool result_open() const { return ui_->is_form_open("victory_few") || ui_->is_form_open("lose_few"); }
    // One frame: the arena, the battle's countdowns and the game UI's pass.
    void step(double dt) {
        core->frame_dt = dt;
        if (arena && arena->location_data != nullptr) {
            arena->takt(true, true);
            // The pieces are stepped as the location steps its atoms.
            for (client_arena_actor_c* u : fighting_)
                if (u->atom != nullptr) u->atom->takt(static_cast<float>(dt), true);
        }
        core->log_timers.update(dt);
        ui_->update_passes(dt);
    }
    static std::string text(interface_info_container_c& p, const char* tag) {
        const servlib::storage_wstr_t t = p.text(tag);
        return ui_shell::narrow(std::u16string(t.c_str(), t.length()));
    }

    UI_Game_c* ui_ = nullptr;
    run_session_c* session = nullptr;
    std::unique_ptr<item_table_c> table_;
    boardtest::atoms_c atoms;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks_;
    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
    std::vector<client_arena_actor_c*> fighting_;
    bool list_through_arena_ = false;
    bool had_server_ = false;
};

TEST_F(AfterBattleRun, AWonBattleOpensTheVictoryAndEnterSettlesItOnce) {
    UI_Game_c& ui = start();
    // Ten Linas strike 40 a blow, first: the Reapers fall at once, the
    // Zerock strikes once (6 of a Lina's 10) and falls next.
    fight({{1, 1, "spirit_lina", 0, 10, 10, 6, 40},
           {4, 1, "spirit_reaper", 4, 3, 10, 3, 6},
           {4, 2, "spirit_zerock", 5, 1, 10, 2, 6}});
    ASSERT_TRUE(ui.is_form_open("victory_few")) << "the battle did not end in a victory";
    EXPECT_NE(data->battle_over, 0);
    auto* p = dynamic_cast<victory_processing_c*>(ui.find_info_container("vic"));
    ASSERT_NE(p, nullptr);
    game_form_c* form = ui.find_form("victory_few");
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->frame, nullptr);
    // The frame tree: both enemy kinds on lines 1 and 2, their pictures and
    // single-unit hints, the free lines hidden; the bar on "progress_pos".
    EXPECT_EQ(p->losses().kinds_lost[0], 2);
    EXPECT_EQ(text(*p, "enemy_u1"), "3");
    EXPECT_EQ(text(*p, "enemy_u2"), "1");
    auto* reaper = dynamic_cast<gui_picture_c*>(form->find_control("los_e1"));
    auto* zerock = dynamic_cast<gui_picture_c*>(form->find_control("los_e2"));
    ASSERT_NE(reaper, nullptr);
    ASSERT_NE(zerock, nullptr);
    EXPECT_EQ(ui_shell::narrow(reaper->hint().c_str()), "cpsn_spirit_reaper");
    EXPECT_EQ(ui_shell::narrow(zerock->hint().c_str()), "cpn_spirit_zerock");
    for (const char* shown : {"los_ge1", "los_te1", "los_ge2", "los_te2"})
        EXPECT_TRUE(form->find_control(shown)->visible()) << shown;
    for (const char* hidden : {"los_ge3", "los_te3", "los_ge5", "los_te5"})
        EXPECT_FALSE(form->find_control(hidden)->visible()) << hidden;
    const std::int32_t knights_lost = p->losses().kinds_lost[1];
    for (int n = knights_lost + 1; n <= 5; ++n)
        EXPECT_FALSE(form->find_control(("los_gh" + std::to_string(n)).c_str())->visible()) << n;
    ASSERT_NE(p->bar().exp_bar(), nullptr);
    // The hero's 150 of the level from 100 to 300, before the gain is shown.
    EXPECT_FALSE(p->bar().exp_done());
    EXPECT_EQ(p->bar().exp_shown(), 150);
    EXPECT_FALSE(p->settled());

    // The statistics button, clicked through the feed.
    click(*form, "button_details_open");
    EXPECT_TRUE(ui.is_form_open("victory_details"));
    ui.close_form("victory_details");
    ui.delete_marked_frames();
    ASSERT_TRUE(ui.is_form_open("victory_few"));

    const auto won_before = core->fights_won;
    key(kDikEnter);
    EXPECT_FALSE(ui.is_form_open("victory_few"));
    EXPECT_TRUE(p->settled());
    EXPECT_EQ(core->fights_won, won_before + 1);
    EXPECT_EQ(ui.stat_get("wins"), 1);
    // The settled battle leaves the arena at the next countdown.
    for (int i = 0; i < 10 && session->gone_to.empty(); ++i) step(0.05);
    EXPECT_EQ(session->gone_to, std::vector<std::string>{"village"});
    // A second close request settles nothing more.
    EXPECT_TRUE(p->on_close(close_escape));
    EXPECT_EQ(core->fights_won, won_before + 1);
    EXPECT_EQ(ui.stat_get("wins"), 1);
}

TEST_F(AfterBattleRun, ALostBattleOpensTheDefeatAndEscapePaysOnce) {
    UI_Game_c& ui = start();
    // Two Linas against Reapers that strike 30 a blow, first.
    fight({{1, 1, "spirit_lina", 0, 2, 10, 2, 1}, {4, 1, "spirit_reaper", 4, 5, 10, 6, 30}});
    ASSERT_TRUE(ui.is_form_open("lose_few")) << "the battle did not end in a defeat";
    auto* p = dynamic_cast<lose_processing_c*>(ui.find_info_container("vic"));
    ASSERT_NE(p, nullptr);
    game_form_c* form = ui.find_form("lose_few");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(text(*p, "hero_u1"), "2");
    EXPECT_EQ(text(*p, "hero_u2"), "");
    // 150 in the level from 100 to 300: the bar at a quarter.
    ASSERT_NE(p->exp_bar(), nullptr);
    EXPECT_FLOAT_EQ(p->exp_bar()->progress(), 0.25f);
    const std::int32_t money = session->hero->item_count_by_name("money");
    key(kDikEscape);
    EXPECT_FALSE(ui.is_form_open("lose_few"));
    EXPECT_TRUE(p->settled());
    const std::int32_t paid = session->hero->item_count_by_name("money") - money;
    EXPECT_GT(paid, 0);
    EXPECT_TRUE(p->on_close(close_ok));
    EXPECT_EQ(session->hero->item_count_by_name("money") - money, paid);
}

// The statistics screen of a won battle: the details opened through the
// feed show what the battle recorded while it was fought (the damage each
// of the hero's kinds dealt, strongest first, with its share of the total
// and its count; no pet, no magic); its close button leaves the victory.
TEST_F(AfterBattleRun, TheStatisticsOfAWonBattleShowWhatItsStacksDealt) {
    UI_Game_c& ui = start();
    list_through_arena_ = true;
    // The Linas empty the Reapers' 30 first; the Imp strikes the Zerock for
    // 4, the Zerock strikes back, the Linas take its last 6: 36 and 4 of 40.
    fight({{1, 1, "spirit_lina", 0, 10, 10, 6, 40},
           {1, 2, "spirit_imp", 1, 1, 10, 5, 4},
           {4, 1, "spirit_reaper", 4, 3, 10, 3, 6},
           {4, 2, "spirit_zerock", 5, 1, 10, 2, 6}});
    ASSERT_TRUE(ui.is_form_open("victory_few")) << "the battle did not end in a victory";
    EXPECT_EQ(ui.stat_get_in("latest_battle", "total_damage"), 40);
    game_form_c* form = ui.find_form("victory_few");
    ASSERT_NE(form, nullptr);
    click(*form, "button_details_open");
    auto* details = dynamic_cast<game_form_victory_details_c*>(ui.find_form("victory_details"));
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(ui.stat_get_bool("battle_details_opened"));
    const auto text_of = [&](const char* name) {
        auto* t = dynamic_cast<gui_text_c*>(details->find_control(name));
        return t != nullptr ? ui_shell::narrow(t->text()) : std::string("(missing)");
    };
    const auto ends_with = [](const std::string& t, const std::string& end) {
        return t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0;
    };
    std::u16string total;
    details->get_tag_text(total, "x", u"totaldamage", u"");
    EXPECT_EQ(total, u"40");
    EXPECT_TRUE(ends_with(text_of("pet_num"), "-")) << text_of("pet_num");
    EXPECT_TRUE(ends_with(text_of("book_num"), "-")) << text_of("book_num");
    const struct {
        const char* hint;
        const char* count;
        const char* share;
    } lines[] = {{"<label=cpsn_spirit_lina>", "10", "90%"}, {"<label=cpn_spirit_imp>", "1", "10%"}};
    for (int i = 1; i <= 2; ++i) {
        const std::string n = std::to_string(i);
        auto* picture = dynamic_cast<gui_picture_c*>(details->find_control(("los_h" + n).c_str()));
        ASSERT_NE(picture, nullptr) << i;
        EXPECT_EQ(ui_shell::narrow(picture->hint().c_str()), lines[i - 1].hint) << i;
        EXPECT_TRUE(ends_with(text_of(("los_th" + n).c_str()), lines[i - 1].count)) << text_of(("los_th" + n).c_str());
        EXPECT_TRUE(ends_with(text_of(("troop_num" + n).c_str()), lines[i - 1].share))
            << text_of(("troop_num" + n).c_str());
    }
    // The enemy's blow is not the hero's damage; a third line stays as laid out.
    auto* third = dynamic_cast<gui_text_c*>(details->find_control("troop_num3"));
    ASSERT_NE(third, nullptr);
    EXPECT_FALSE(ends_with(ui_shell::narrow(third->text()), "%"));

    click(*details, "button_details_close");
    ui.delete_marked_frames();
    EXPECT_FALSE(ui.is_form_open("victory_details"));
    EXPECT_TRUE(ui.is_form_open("victory_few"));
    EXPECT_FALSE(ui.stat_get_bool("battle_details_opened"));
}

}  // namespace after_battle_run_test
