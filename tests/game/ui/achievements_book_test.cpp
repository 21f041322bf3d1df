// The achievements book on its real form over a test layout, its pages
// built from medal templates of the item table and the hero's owned
// medals: spreads from list position 15 on, the page buttons and a turn
// posted for the next tick that ends when the book's update lands the
// sheet, the description texts and progress, the share buttons with and
// without Steam and their posting processor, and the keys through the one
// input feed.
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/page_sheet.h"
#include "engine/qvt/render/render_acquire.h"

#include "bench/engine/qvt/render/bench_device.h"
#include "engine/display/render_mode.h"
#include "engine/gui/gui_button.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_resources.h"
#include "game/core/settings.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "platform/d3d9/null_device.h"
#include "engine/gui/gui_mesh_view.h"
#include "engine/qvt/scene/raw_animation.h"
#include "tests/support/counted_animation.h"
#include "tools/cms/cms_tool.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/gui/gui_text.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/storage/storage.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/ui/dprocessing/achievement_processing.h"
#include "game/ui/forms/form_achievements.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"

#include <memory>
#include <string>
#include <vector>

namespace achievements_book_test {

using uitest::GenericFormsTest;

using uitest::layout_object;

std::string book_layout() {
    return "gui_begin 1024 768\n" + layout_object("simple_text", "bg", 10, 5, 1000, 700) +
           layout_object("simple_text", "page_pos", 500, 300, 10, 10) + layout_object("button", "prev_page", 20, 700, 30, 30) +
           layout_object("button", "next_page", 970, 700, 30, 30) + layout_object("button", "b_cancel", 980, 10, 30, 30) +
           "gui_end\n";
}

std::string achievement_png() {
    const std::vector<std::uint8_t> data =
        bitmap_test::encode_png(4, 4, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(4 * 4 * 4, 0x80));
    return std::string(data.begin(), data.end());
}

// A medal chain's template: category o, the medal property bit, the type.
std::string medal(const std::string& name, int type, const std::string& image, const std::string& params = "") {
    return name + " {\ncategory=o\npropbits=medal\nmedtype=" + std::to_string(type) + "\nlabel=" + name +
           "_name\nparams {\nmedtype=" + std::to_string(type) + "\nimage=" + image + "\n" + params + "}\n}\n";
}

// The Steam stub: up, with only the "tw" profile flag set.
class steam_port_c final : public app_services_port_c {
public:
    bool steam_available() const override { return true; }
    bool profile_flag(std::uint32_t index) const override { return index == 1; }
};

// Records the events the book hands its processor.
class recording_processor_c final : public form_custom_processing_c {
public:
    bool on_close(close_reason_e) override { return true; }
    void start(game_form_c&) override {}
    bool event(game_form_c&, form_event_t event, const char* control) override {
        events.push_back(std::to_string(event) + ":" + control);
        return false;
    }
    std::vector<std::string> events;
};

class AchievementsBook : public GenericFormsTest {
protected:
    void TearDown() override {
        if (core != nullptr) tick();
        set_app_services_port(nullptr);
        platform::InputFeed::instance().reset();
        army_item_templates().set_table(nullptr);
        set_item_templates(nullptr);
        ModuleLogicServer_c::destroy();
        GenericFormsTest::TearDown();
    }

    // The item table of the medal texts; the hero owns the named medals.
    UI_Game_c& start(const std::string& medals, const std::vector<std::string>& owned = {}) {
        use_screen_1024();
        add("ach.txt", book_layout());
        add("probe.txt", "gui_begin 1024 768\ngui_end\n");
        add("post.txt", "gui_begin 1024 768\n" + layout_object("picture", "browser", 100, 100, 400, 300) +
                            layout_object("button", "b_leave", 100, 420, 100, 30) + "gui_end\n");
        add("na.txt", "gui_begin 1024 768\n" + layout_object("picture", "achievement_ico", 10, 10, 100, 100) +
                          layout_object("simple_text", "achievement_description", 10, 120, 400, 40) +
                          layout_object("simple_text", "achievement_unlocked", 10, 170, 400, 20) +
                          layout_object("simple_text", "achievement_name", 10, 200, 400, 20) + "gui_end\n");
        UI_Game_c& ui = start_ui(config("achievements {\nform=achievements\nui=ach.txt\n}\n"
                                        "post_achievement {\nform=post_achievement\nui=post.txt\n}\n"
                                        "new_achievement {\nform=new_achievement\nui=na.txt\n}\n"));
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // Layout scripts run through the console's "exec".
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        auto made = std::make_unique<uitest::script_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        servlib::block_par_c block;
        EXPECT_GT(block.load_from_buffer(medals.data(), static_cast<std::uint32_t>(medals.size()), false), 0u);
        item_table_c::load_context_s context;
        for (const char* bit : {"b0", "b1", "b2", "medal"}) context.propbits.add(servlib::storage_name_t(bit));
        table = std::make_unique<item_table_c>();
        table->load(&block, context);
        army_item_templates().set_table(table.get());
        army_install_item_templates();
        session->hero->items_var();
        for (const std::string& name : owned) session->hero->items_folder()->add(new servlib::storage_folder_c(name.c_str()));
        return ui;
    }
    game_form_achievements_c* open(UI_Game_c& ui) {
        ui.open_form(new achievement_processing_c, 0, "achievements", "");
        return dynamic_cast<game_form_achievements_c*>(ui.find_form("achievements"));
    }
    void tick() { core->realtime_timers.update(0.01); }
    static bool shown(game_form_c* form, const char* name) {
        gui_frameobject_c* c = form->find_control(name);
        return c != nullptr && c->visible();
    }
    // A click as the button runs it: the frame's event, then its listener.
    static void click(game_form_c* form, gui_frameobject_c* b) {
        ASSERT_NE(b, nullptr);
        form->frame->handle_event(GUI_EVENT_CLICK, b->name());
        if (b->extra_object() != nullptr) b->extra_object()->answer();
    }
    // "name@dx,dy" of the list's controls, relative to "bg".
    static std::vector<std::string> placed(game_form_c* form, const std::vector<gui_frameobject_c*>& list) {
        const gui_frameobject_c* bg = form->find_control("bg");
        std::vector<std::string> out;
        for (const gui_frameobject_c* o : list)
            out.push_back(std::string(o->name()) + "@" + std::to_string(static_cast<int>(o->x - bg->x)) + "," +
                          std::to_string(static_cast<int>(o->y - bg->y)));
        return out;
    }
    static int frame_count(game_form_c* form, const char* name) {
        int n = 0;
        for (FrameObject_c* o = form->frame->head(); o != nullptr; o = o->next()) n += std::string(o->name()) == name;
        return n;
    }
    // n chains "achievement_eNN_1" of type 2.
    static std::string chains(int n) {
        std::string text;
        for (int i = 1; i <= n; ++i) {
            const std::string id = (i < 10 ? "e0" : "e") + std::to_string(i);
            text += medal("achievement_" + id + "_1", 2, id + ".png");
        }
        return text;
    }

    uitest::script_session_s* session = nullptr;
    std::unique_ptr<item_table_c> table;
};

TEST_F(AchievementsBook, SpreadsStartAtPositionFifteenAndTurnOnTheNextTickUntilTheSheetLands) {
    UI_Game_c& ui = start(chains(20));
    game_form_achievements_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    achievement_processing_c* p = form->pages();
    ASSERT_NE(p, nullptr);
    EXPECT_NE(ui.pause_flags & game_form_achievements_c::kBookPause, 0u);
    // Entries 15..19: three on the left from (130, 189) 158 apart, two on
    // the right 460 further; each a border, an icon at (+28, +38) (not
    // gained type 2: "_dis"), a title and a description.
    const std::vector<std::string> left = placed(form, p->left_controls());
    ASSERT_EQ(left.size(), 12u);
    EXPECT_EQ(left[0], "achievement_elem_border.png@130,189");
    EXPECT_EQ(left[1], "e16_dis.png@158,227");
    EXPECT_EQ(left[4], "achievement_elem_border.png@130,347");
    EXPECT_EQ(left[8], "achievement_elem_border.png@130,505");
    const std::vector<std::string> right = placed(form, p->right_controls());
    ASSERT_EQ(right.size(), 8u);
    EXPECT_EQ(right[0], "achievement_elem_border.png@590,189");
    EXPECT_EQ(right[5], "e20_dis.png@618,385");
    EXPECT_FALSE(shown(form, "prev_page"));
    EXPECT_TRUE(shown(form, "next_page"));

    // The click posts the turn; it runs at the next tick. The new spread is
    // empty, the old left page waits under the sheet, the lifted right page
    // is gone and "prev_page" stays hidden while the sheet turns.
    click(form, form->find_control("next_page"));
    EXPECT_EQ(ui.achievement_page, 0);
    tick();
    EXPECT_EQ(ui.achievement_page, 1);
    EXPECT_EQ(form->turn_direction(), 1);
    EXPECT_TRUE(p->left_controls().empty());
    EXPECT_TRUE(p->right_controls().empty());
    EXPECT_TRUE(p->old_right_controls().empty());
    EXPECT_EQ(p->old_left_controls().size(), 12u);
    EXPECT_EQ(frame_count(form, "achievement_elem_border.png"), 3);
    EXPECT_FALSE(shown(form, "prev_page"));
    // A click during the turn changes nothing.
    click(form, form->find_control("next_page"));
    tick();
    EXPECT_EQ(ui.achievement_page, 1);
    // No sheet mesh in this rig: the turn lands at the book's first update.
    form->update();
    EXPECT_EQ(form->turn_direction(), -1);
    EXPECT_EQ(frame_count(form, "achievement_elem_border.png"), 0);
    EXPECT_TRUE(p->old_left_controls().empty());
    EXPECT_TRUE(shown(form, "prev_page"));

    // The spread outlives the book; the last one hides "next_page".
    ui.close_form("achievements");
    EXPECT_EQ(ui.pause_flags & game_form_achievements_c::kBookPause, 0u);
    form = open(ui);
    EXPECT_EQ(ui.achievement_page, 1);
    EXPECT_TRUE(form->pages()->left_controls().empty());
    EXPECT_TRUE(shown(form, "prev_page"));
    ui.close_form("achievements");
    ui.achievement_page = 4;
    form = open(ui);
    EXPECT_FALSE(shown(form, "next_page"));
    // The right arrow is refused by the hidden button; the left one turns.
    EXPECT_TRUE(form->input(true, game_form_achievements_c::kKeyRight, 0));
    tick();
    EXPECT_EQ(ui.achievement_page, 4);
    EXPECT_TRUE(form->input(true, game_form_achievements_c::kKeyLeft, 0));
    tick();
    EXPECT_EQ(ui.achievement_page, 3);
    EXPECT_EQ(form->turn_direction(), 0);
    ui.close_form("achievements");
}

TEST_F(AchievementsBook, FifteenEntriesOrFewerLeaveEverySpreadEmpty) {
    UI_Game_c& ui = start(chains(15));
    game_form_achievements_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->pages()->left_controls().empty());
    EXPECT_TRUE(form->pages()->right_controls().empty());
    EXPECT_TRUE(shown(form, "next_page"));
    ui.close_form("achievements");
}

// A refill (a turn back, a post's end) draws each text once while the book
// is open: the same text shares its texture, a changed progress text is
// drawn anew, and the book's references go with it (LeakSanitizer).
TEST_F(AchievementsBook, ARefillSharesTheTextsItDrewAndDrawsOnlyChangedOnes) {
    UI_Game_c& ui = start(chains(19) + medal("achievement_cormorant_1", 2, "c.png", "max=10\nvar=cormorant_kills\n"));
    ui.stat_set("cormorant_kills", 4);
    game_form_achievements_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    achievement_processing_c* p = form->pages();
    // Five entries: a title and a description each.
    EXPECT_EQ(p->drawn_text_count(), 10u);
    ASSERT_EQ(p->left_controls().size(), 12u);
    ASSERT_EQ(p->right_controls().size(), 8u);
    const auto* title = dynamic_cast<gui_picture_c*>(p->left_controls()[2]);
    const auto* progress = dynamic_cast<gui_picture_c*>(p->right_controls()[7]);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(progress, nullptr);
    gui_picture_piece_list_c* title_pieces = title->pieces();
    gui_picture_piece_list_c* progress_pieces = progress->pieces();
    const float title_w = title->w, title_h = title->h;

    p->fill_pages();
    EXPECT_EQ(p->drawn_text_count(), 10u);
    ASSERT_EQ(p->left_controls().size(), 12u);
    title = dynamic_cast<gui_picture_c*>(p->left_controls()[2]);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->pieces(), title_pieces);
    ASSERT_NE(title->pieces()->at(0), nullptr);
    EXPECT_NE(title->pieces()->at(0)->texture, nullptr);
    EXPECT_EQ(title->w, title_w);
    EXPECT_EQ(title->h, title_h);
    EXPECT_EQ(std::string(title->name()), "create_draw_text");
    EXPECT_EQ(placed(form, {p->left_controls()[2]})[0], "create_draw_text@300,189");
    EXPECT_EQ(dynamic_cast<gui_picture_c*>(p->right_controls()[7])->pieces(), progress_pieces);
    // The progress changed: only that text is drawn again.
    ui.stat_set("cormorant_kills", 5);
    p->fill_pages();
    EXPECT_EQ(p->drawn_text_count(), 11u);
    EXPECT_NE(dynamic_cast<gui_picture_c*>(p->right_controls()[7])->pieces(), progress_pieces);
    EXPECT_EQ(dynamic_cast<gui_picture_c*>(p->left_controls()[2])->pieces(), title_pieces);
    ui.close_form("achievements");
}

TEST_F(AchievementsBook, DescriptionsTellTheRewardOrTheConditionWithItsProgress) {
    UI_Game_c& ui = start(medal("achievement_cormorant_1", 2, "c.png", "max=10\nvar=cormorant_kills\n") +
                              medal("achievement_big_gun_1", 2, "g.png", "max=50\n") +
                              medal("achievement_winner_1", 1, "winner.png") +
                              medal("achievement_winner_2", 1, "winner.png") +
                              medal("achievement_enemy_of_all_life_1", 2, "x.png") +
                              medal("achievement_butcher_1", 2, "b.png") + medal("achievement_other_1", 2, "o.png"),
                          {"achievement_butcher_1"});
    const item_builder_c* cormorant = table->find("achievement_cormorant_1");
    ui.stat_set("cormorant_kills", 12);
    EXPECT_EQ(achievement_processing_c::description_text({cormorant, 0}),
              u"<label=reward_achievement_cormorant_cond><br><color=160,7,0>10:10");
    ui.stat_set("cormorant_kills", -3);
    EXPECT_EQ(achievement_processing_c::counter_progress_text(*cormorant), "-3:10");
    // No "level" variable on the hero: 1.
    EXPECT_EQ(achievement_processing_c::description_text({table->find("achievement_big_gun_1"), 0}),
              u"<label=reward_achievement_big_gun_cond><br><color=160,7,0>1:50");
    EXPECT_EQ(achievement_processing_c::description_text({table->find("achievement_winner_2"), 2}),
              u"<label=reward_achievement_winner>");
    // List A: the found names in their colours, the separator with each
    // found name but the fifth; missing names add nothing.
    EXPECT_EQ(achievement_processing_c::description_text({table->find("achievement_winner_1"), 0}),
              u"<label=reward_achievement_winner_cond><color=127,127,127>achievement_enemy_of_all_life_1_name, "
              u"<color=103,51,0>achievement_butcher_1_name, ");
    EXPECT_EQ(achievement_processing_c::description_text({table->find("achievement_other_1"), 0}),
              u"<label=reward_achievement_other_cond>");
    // A not gained type-1 chain shows "0" + its image.
    EXPECT_EQ((medal_entry_s{table->find("achievement_winner_1"), 0}).icon_name(), "0winner.png");
}

// The medal queue's announcement of a gained achievement: the dialog finds
// the template in the hero's medal list and shows its gained picture, its
// reward and its name; a name the list lacks leaves the layout's texts.
TEST_F(AchievementsBook, ANewAchievementShowsItsTemplateFromTheHerosMedalList) {
    UI_Game_c& ui = start(medal("achievement_winner_1", 2, "winner.png") + medal("achievement_winner_2", 2, "winner2.png") +
                              medal("achievement_nerd_1", 2, "nerd.png"),
                          {"achievement_winner_2"});
    for (const char* picture : {"winner.png", "winner2.png", "nerd.png"}) add(picture, achievement_png());
    const auto text_of = [](game_form_c* form, const char* name) {
        auto* text = dynamic_cast<gui_text_c*>(form->find_control(name));
        return text != nullptr ? text->text() : u"(missing)";
    };
    const auto icon_of = [](game_form_c* form) {
        auto* icon = dynamic_cast<gui_picture_c*>(form->find_control("achievement_ico"));
        return icon != nullptr ? icon->texture_name() : std::string("(missing)");
    };
    struct case_s {
        const char* name;
        std::string icon;
        std::u16string description, unlocked, title;
    } const cases[] = {
        {"achievement_winner_2", "winner2.png", u"<label=achievement_description><label=reward_achievement_winner>",
         u"<label=achievement_unlocked>", u"<label=achievement_name>achievement_winner_2_name"},
        // Not gained: still the gained picture, never the "0" one.
        {"achievement_nerd_1", "nerd.png", u"<label=achievement_description><label=reward_achievement_nerd>",
         u"<label=achievement_unlocked>", u"<label=achievement_name>achievement_nerd_1_name"},
        {"achievement_unknown_1", "", u"", u"", u""},
    };
    for (const case_s& c : cases) {
        ui.close_form("new_achievement");
        ui.show_new_achievement(0, c.name, nullptr);
        game_form_c* dialog = ui.find_form("new_achievement");
        ASSERT_NE(dialog, nullptr) << c.name;
        EXPECT_EQ(icon_of(dialog), c.icon) << c.name;
        EXPECT_EQ(text_of(dialog, "achievement_description"), c.description) << c.name;
        EXPECT_EQ(text_of(dialog, "achievement_unlocked"), c.unlocked) << c.name;
        EXPECT_EQ(text_of(dialog, "achievement_name"), c.title) << c.name;
    }
    ui.close_form("new_achievement");
}

TEST_F(AchievementsBook, ShareButtonsNeedSteamAndOpenThePostingScreenForTheirNetwork) {
    std::string medals = chains(15) + medal("achievement_winner_1", 2, "w.png") + medal("achievement_nerd_1", 2, "n.png");
    UI_Game_c& ui = start(medals, {"achievement_winner_1"});
    game_form_achievements_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->pages()->left_controls().size(), 8u);  // no Steam: no buttons
    ui.close_form("achievements");

    steam_port_c steam;
    set_app_services_port(&steam);
    for (const char* picture : {"fb_inactive_16.png", "tw_normal_16.png", "vk_inactive_16.png"})
        add(picture, achievement_png());
    form = open(ui);
    const std::vector<gui_frameobject_c*>& left = form->pages()->left_controls();
    ASSERT_EQ(left.size(), 11u);  // the gained entry's three buttons
    std::vector<std::string> where = placed(form, left);
    EXPECT_EQ(std::vector<std::string>(where.begin() + 3, where.begin() + 6),
              (std::vector<std::string>{"post_to_fb@158,300", "post_to_tw@182,300", "post_to_vk@206,300"}));
    // Only the "tw" profile flag is set: the others show their inactive picture.
    const char* const normal[] = {"fb_inactive_16.png", "tw_normal_16.png", "vk_inactive_16.png"};
    for (int n = 0; n < 3; ++n) {
        auto* share = dynamic_cast<gui_button_c*>(left[static_cast<std::size_t>(3 + n)]);
        ASSERT_NE(share, nullptr) << n;
        EXPECT_EQ(share->picture(gui_button_c::STATE_NORMAL).texture_name(), normal[n]) << n;
    }
    click(form, left[4]);
    auto* posting = dynamic_cast<post_achievement_processing_c*>(ui.find_info_container("pap"));
    ASSERT_NE(posting, nullptr);
    EXPECT_EQ(posting->network(), 1);
    EXPECT_EQ(posting->kind(), 0);
    EXPECT_EQ(posting->subject(), "achievement_winner_1");
    EXPECT_TRUE(ui.is_form_open("post_achievement"));
    // The posting screen's close turns the pause bit off; the walk that
    // activates what its close uncovers reaches the book, which turns it on.
    ui.close_form("post_achievement");
    EXPECT_FALSE(ui.is_form_open("post_achievement"));
    EXPECT_NE(ui.pause_flags & game_form_achievements_c::kBookPause, 0u);
    ui.close_form("achievements");
    EXPECT_EQ(ui.pause_flags & game_form_achievements_c::kBookPause, 0u);
}

TEST_F(AchievementsBook, KeysCloseOnlyWithoutModifiersAndModifiersRefreshHints) {
    UI_Game_c& ui = start(chains(20));
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    struct key_s {
        std::int32_t scan;
        int modifier;  // a DIK code held, or 0
        bool closes;
    };
    const key_s keys[] = {{1, 0, true},
                          {36, 0, true},
                          {46, 0, true},
                          {46, platform::DIK_LCONTROL, false},
                          {1, platform::DIK_LSHIFT, false},
                          {36, platform::DIK_LMENU, false}};
    for (const key_s& k : keys) {
        game_form_achievements_c* form = open(ui);
        ASSERT_NE(form, nullptr);
        if (k.modifier != 0) feed.keyDown(k.modifier);
        EXPECT_TRUE(form->input(true, 0, k.scan) || !k.closes);
        EXPECT_EQ(ui.is_form_open("achievements"), !k.closes) << k.scan << " " << k.modifier;
        if (k.modifier != 0) feed.keyUp(k.modifier);
        ui.close_form("achievements");
    }
    // An arrow's release is taken without a turn.
    game_form_achievements_c* form = open(ui);
    EXPECT_TRUE(form->input(false, game_form_achievements_c::kKeyRight, 0));
    tick();
    EXPECT_EQ(ui.achievement_page, 0);
    // "b_cancel" closes the book.
    click(form, form->find_control("b_cancel"));
    EXPECT_FALSE(ui.is_form_open("achievements"));

    // Shift and Ctrl, pressed and released, reach the processor as event 1
    // without a control.
    auto* recorder = new recording_processor_c;
    ui.open_form(recorder, 0, "achievements", "");
    form = dynamic_cast<game_form_achievements_c*>(ui.find_form("achievements"));
    ASSERT_NE(form, nullptr);
    for (bool down : {true, false}) {
        EXPECT_TRUE(form->input(down, game_form_achievements_c::kKeyShift, 42));
        EXPECT_TRUE(form->input(down, game_form_achievements_c::kKeyControl, 29));
    }
    // Each key: event 1, then two hover passes (each tells "bg" it is not
    // hovered).
    std::vector<std::string> modifier_events;
    int bg_passes = 0;
    for (const std::string& e : recorder->events) {
        if (e.rfind("1:", 0) == 0) modifier_events.push_back(e);
        bg_passes += e == "3:bg";
    }
    EXPECT_EQ(modifier_events, (std::vector<std::string>{"1:", "1:", "1:", "1:"}));
    EXPECT_EQ(bg_passes, 8);
    ui.close_form("achievements");
    delete recorder;
    feed.reset();
}

// The texture's edge: 32 << quality, the quality clamped first.
TEST(PageTurn, TextureEdgeAndSheetProjectionFollowQualityAndVideoMode) {
    const std::pair<int, int> edges[] = {{5, 1024}, {3, 256}, {40, 1024}, {-1, 32}, {0, 32}, {1 << 30, 1024}};
    for (const auto& [quality, edge] : edges) EXPECT_EQ(page_turn_c::texture_edge(quality), edge) << quality;
    // View = back buffer = GUI = 1280 x 960: scales 1.07 and 1.4267, no shift.
    RenderMode_t mode{1280, 960, 1280, 960, 21, 0, 60, 1};
    platform::D3DXMATRIX m;
    page_turn_c::sheet_projection(m, &mode, 1280.0f, 960.0f);
    EXPECT_NEAR(m.m[0][0], 1.07f, 1e-5f);
    EXPECT_NEAR(m.m[1][1], 1.42667f, 1e-4f);
    EXPECT_FLOAT_EQ(m.m[3][1], 0.0f);
    // A back buffer taller than the view: the y scale shrinks by the share
    // and the sheet moves up by half the margin.
    mode.height = 1024;
    page_turn_c::sheet_projection(m, &mode, 1280.0f, 960.0f);
    EXPECT_NEAR(m.m[1][1], 1.42667f * 960.0f / 1024.0f, 1e-4f);
    EXPECT_NEAR(m.m[3][1], 0.5f * 64.0f / 1024.0f, 1e-6f);
    // No mode yet (zero sizes): ratio 1, no shift, no division by zero.
    RenderMode_t none{};
    page_turn_c::sheet_projection(m, &none, 1024.0f, 768.0f);
    EXPECT_NEAR(m.m[0][0], 1.07f * 1280.0f / 1024.0f, 1e-5f);
    EXPECT_FLOAT_EQ(m.m[3][1], 0.0f);
}

// The sheets stand where "page_pos" shows: the control's place plus the
// frame's origin; without the control, at the frame's origin, reported once.
TEST(PageTurn, TheSheetPointIsPagePosWhereTheFrameStands) {
    gui_frame_c frame;
    frame.x = 100.0f;
    frame.y = 50.0f;
    float x = 0.0f, y = 0.0f;
    bool reported = false;
    book_form::sheet_point(&frame, x, y, reported);
    EXPECT_EQ(x, 100.0f);
    EXPECT_EQ(y, 50.0f);
    EXPECT_TRUE(reported);
    auto* pos = new gui_picture_c(false);
    pos->set_name("page_pos");
    pos->set_position(500.0f, 300.0f);
    frame.add_object(pos, true);
    reported = false;
    book_form::sheet_point(&frame, x, y, reported);
    EXPECT_EQ(x, 600.0f);
    EXPECT_EQ(y, 350.0f);
    EXPECT_FALSE(reported);
}

// The turn on the null device: a texture of the quality made once,
// the targets set for the page drawing and put back.
class AchievementsTurnOnDevice : public AchievementsBook {
protected:
    void SetUp() override {
        AchievementsBook::SetUp();
        platform::d3d9null::reset();
        device = std::make_unique<render_bench::BenchDevice>(1024, 768);
        ASSERT_TRUE(device->ok);
        DrawCreateBuffers();
    }
    void TearDown() override {
        DrawReleaseBuffers();
        device.reset();
        AchievementsBook::TearDown();
    }
    static std::vector<std::string> lines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : platform::d3d9null::call_log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    std::unique_ptr<render_bench::BenchDevice> device;
};

TEST_F(AchievementsTurnOnDevice, TheTurnDrawsIntoATextureOfTheQualityAndPutsTheTargetsBack) {
    UI_Game_c& ui = start(chains(27));
    game_config_c* config = g_game_config();
    std::unique_ptr<game_config_c> own;
    if (config == nullptr) own = std::make_unique<game_config_c>(), config = own.get();
    config->bookquality = 3;
    game_form_achievements_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    const std::string back = platform::d3d9null::name_of(RenderGetColorTarget()->GetSurface());
    platform::d3d9null::call_log().clear();
    click(form, form->find_control("next_page"));
    tick();
    ASSERT_EQ(form->turn_direction(), 1);
    EXPECT_EQ(lines("CreateTexture(256, 256, 1, 0x1, 21, ").size(), 1u);
    ASSERT_NE(form->page_turn().texture(), nullptr);
    // First the texture's surface, last the back buffer again.
    const std::vector<std::string> targets = lines("SetRenderTarget(0, ");
    ASSERT_GE(targets.size(), 2u);
    EXPECT_NE(targets.front(), "SetRenderTarget(0, " + back + ")");
    EXPECT_NE(targets.front(), "SetRenderTarget(0, null)");
    EXPECT_EQ(targets.back(), "SetRenderTarget(0, " + back + ")");
    EXPECT_EQ(RenderGetColorTarget()->GetSurface(), RenderPeekBackBuffer()->GetSurface());
    // The arriving page (entries 21..23) waits switched off; it comes back
    // when the turn lands.
    achievement_processing_c* p = form->pages();
    ASSERT_EQ(p->left_controls().size(), 12u);
    for (gui_frameobject_c* o : p->left_controls()) EXPECT_EQ(o->alpha(), 0) << o->name();
    form->update();
    EXPECT_EQ(form->turn_direction(), -1);
    for (gui_frameobject_c* o : p->left_controls()) EXPECT_EQ(o->alpha(), 255) << o->name();
    // The next turn reuses the texture.
    click(form, form->find_control("prev_page"));
    tick();
    EXPECT_EQ(form->turn_direction(), 0);
    EXPECT_EQ(lines("CreateTexture(256, 256").size(), 1u);
    form->update();
    ui.close_form("achievements");
    ui.delete_marked_frames();
}

// A page sheet of our own: a flat box written by the ".cms" tool; its
// animation is the five-frame counted one.
const char* const kSheetObj =
    "v -1 0 0\nv 1 0 0\nv 1 1 0\nv -1 1 0\nvn 0 0 -1\nf 1//1 2//1 3//1\nf 1//1 3//1 4//1\n";

AnimationData_i* load_sheet(const char*) { return new counted_animation::counted_data_c; }

TEST_F(AchievementsTurnOnDevice, TheSheetHoldsItsFirstFrameForTwoUpdatesThenFollowsTheClock) {
    UI_Game_c& ui = start(chains(27));
    CmsForcePlainMaterialClass("k_diffuse");
    CmsOptions_t options;
    MeshFileBody_t body;
    MeshFileMemory_c data;
    std::string error;
    ASSERT_TRUE(CmsBuildFromObj(kSheetObj, options, body, data, error)) << error;
    for (const char* name : {"pages_ab.cms", "pages_ab_back.cms"}) {
        ASSERT_TRUE(CmsWriteFile(root.at(name), kMeshFileVersion, body, data));
        ASSERT_TRUE(FileAddOneFile(root.at(name).c_str()));
    }
    MeshStartup();
    AnimationSetLoader(".bsa", &load_sheet);
    AnimationPreferPacked() = false;
    {
        MeshInstance_c* probe = MeshInstance_c::Create("pages_ab.cms", 0);
        ASSERT_NE(probe, nullptr);
        counted_animation::bones() = probe->GetBoneCount();
        probe->Release();
    }
    game_form_achievements_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    gui_mesh_view_s* sheet = form->page_turn().sheet(1);
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->animation, nullptr);
    EXPECT_TRUE(sheet->is_finished());  // made at rest
    // The book's layout puts "page_pos" at (500, 300) of the frame, which
    // the centring moved: the sheet stands where the control shows.
    EXPECT_EQ(sheet->x, form->frame->x + form->find_control("page_pos")->x);
    EXPECT_EQ(sheet->y, form->frame->y + form->find_control("page_pos")->y);

    core->clock = 10.0;
    FXCallLog().clear();
    FXSetCallRecording(true);
    click(form, form->find_control("next_page"));
    tick();
    FXSetCallRecording(false);
    ASSERT_EQ(form->turn_direction(), 1);
    EXPECT_FALSE(sheet->is_finished());
    // The sheet's material draws the page texture.
    ASSERT_NE(form->page_turn().texture(), nullptr);
    const std::string diffuse = ", texDiffuse, " + std::to_string(form->page_turn().texture()->id()) + ")";
    int set = 0;
    for (const std::string& line : FXCallLog())
        set += line.rfind("SetParamTexture(", 0) == 0 && line.size() > diffuse.size() &&
               line.compare(line.size() - diffuse.size(), diffuse.size(), diffuse) == 0;
    EXPECT_GE(set, 1);

    const float start = sheet->animation->GetFrame();
    std::vector<float> frames;
    for (int i = 0; i < 3; ++i) {
        core->clock += 0.01;
        form->update();
        frames.push_back(sheet->animation->GetFrame() - start);
    }
    // Two updates at the start, then the clock's 0.03 s at double speed and
    // 30 frames a second.
    EXPECT_FLOAT_EQ(frames[0], 0.0f);
    EXPECT_FLOAT_EQ(frames[1], 0.0f);
    EXPECT_NEAR(frames[2], 1.8f, 1e-3f);
    EXPECT_EQ(form->turn_direction(), 1);
    core->clock += 0.1;
    form->update();
    EXPECT_EQ(form->turn_direction(), -1);
    EXPECT_TRUE(shown(form, "prev_page"));

    ui.close_form("achievements");
    ui.delete_marked_frames();
    AnimationInstallLoaders();
    AnimationPreferPacked() = true;
    MeshInstanceFreePools();
    MeshShutdown();
}

// The book drawn on the OpenGL renderer (llvmpipe) with Steam up: a spread
// of two gained medals and one not gained, each in its border, the gained
// ones with their three share buttons (pictures the test makes in solid
// colours, "tw" active, the others inactive).
class AchievementsPictureRig : public AchievementsBook {
public:
    void TestBody() override {}
    void up() { SetUp(); }
    void down() { TearDown(); }
    using AchievementsBook::chains;
    using AchievementsBook::open;
    using AchievementsBook::start;
    // Up for the whole test: the rig's tear-down still reaches the port.
    steam_port_c steam;

    static std::string solid_png(std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
        std::vector<std::uint8_t> rows;
        rows.reserve(static_cast<std::size_t>(w) * h * 4);
        for (std::uint32_t i = 0; i < w * h; ++i)
            for (const std::uint8_t c : {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                         static_cast<std::uint8_t>(rgb), std::uint8_t{255}})
                rows.push_back(c);
        const std::vector<std::uint8_t> png = bitmap_test::encode_png(w, h, PNG_COLOR_TYPE_RGBA, 8, rows);
        return {png.begin(), png.end()};
    }
    void add_pictures() {
        const std::pair<const char*, std::string> pictures[] = {
            {"achievement_elem_border.png", solid_png(400, 150, 0xE0D0A8)},
            {"w.png", solid_png(64, 64, 0xD0A020)},
            {"k.png", solid_png(64, 64, 0x40A0D0)},
            {"n_dis.png", solid_png(64, 64, 0x808080)},
            {"fb_inactive_16.png", solid_png(16, 16, 0x304080)},
            {"tw_normal_16.png", solid_png(16, 16, 0x20C0F0)},
            {"vk_inactive_16.png", solid_png(16, 16, 0x506070)}};
        for (const auto& [name, bytes] : pictures) add(name, bytes);
    }
};

class AchievementsPictureGl : public uitest::GlPictureFixture<AchievementsPictureRig> {
protected:
    AchievementsPictureGl() : GlPictureFixture(1024, 768) {}
};

TEST_F(AchievementsPictureGl, ASpreadWithGainedMedalsShowsTheirShareButtons) {
    set_app_services_port(&rig_.steam);
    rig_.add_pictures();
    // Fifteen chains first: the spread starts at list position 15.
    const std::string medals = AchievementsPictureRig::chains(15) + medal("achievement_winner_1", 2, "w.png") +
                               medal("achievement_knight_1", 2, "k.png") + medal("achievement_nerd_1", 2, "n.png");
    UI_Game_c& ui = rig_.start(medals, {"achievement_winner_1", "achievement_knight_1"});
    ASSERT_FALSE(HasFatalFailure());
    game_form_achievements_c* form = rig_.open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->pages(), nullptr);
    std::vector<gui_button_c*> shares;
    for (gui_frameobject_c* o : form->pages()->left_controls())
        if (std::string(o->name()).rfind("post_to_", 0) == 0) shares.push_back(dynamic_cast<gui_button_c*>(o));
    ASSERT_EQ(shares.size(), 6u);
    const std::vector<std::uint32_t> px = draw(*form);
    // Each share button lights its own rectangle in its picture's colour.
    const std::uint32_t colours[] = {0x304080u, 0x20C0F0u, 0x506070u};
    for (std::size_t k = 0; k < shares.size(); ++k) {
        ASSERT_NE(shares[k], nullptr) << k;
        const rect_s r = on_screen(*form, *shares[k]);
        const auto cx = static_cast<std::size_t>((r.x0 + r.x1) / 2), cy = static_cast<std::size_t>((r.y0 + r.y1) / 2);
        EXPECT_EQ(px[cy * width_ + cx], colours[k % 3]) << shares[k]->name() << " " << k;
    }
    expect_golden_screen("achievements_spread_share_buttons.png", px);
    ui.close_form("achievements");
}

// The book mid-turn on the OpenGL renderer (llvmpipe, 320 x 240 over the
// 1024 x 768 GUI): a sheet mesh of our own over the right page, carrying the
// page texture the turn drew. Held at its first frame, the sheet shows the
// lifted page where it lay, so the picture is the idle spread's; a third of
// the way through, the sheet has swung towards the viewer and the new right
// page shows beside it, and nothing outside the sheet's resting rectangle
// changed.
class AchievementsTurnPictureRig : public AchievementsPictureRig {
public:
    // A spread whose pages lie on a picture of the page background.
    static std::string layout() {
        return "gui_begin 1024 768\ngui_object_begin picture\ngui_object_name bg\ngui_object_position 10 5 1010 705\n"
               "gui_object_picture achievement_bg.png\ngui_object_end\n" +
               layout_object("simple_text", "page_pos", kSpineX, kSpineY, 10, 10) +
               layout_object("button", "prev_page", 20, 720, 30, 30) +
               layout_object("button", "next_page", 970, 720, 30, 30) +
               layout_object("button", "b_cancel", 980, 10, 30, 30) + "gui_end\n";
    }
    static constexpr int kSpineX = 585, kSpineY = 420;
    using AchievementsBook::add;
    using AchievementsBook::click;
    using AchievementsBook::core;
    using AchievementsBook::root;
    using AchievementsBook::tick;
    // The sheet reaches over the right column (entries at 600 .. 1000 and
    // 194 .. 660 of the layout).
    static constexpr float kSheetWidth = 425.0f, kSheetHalfHeight = 250.0f;
};

class AchievementsTurnPictureGl : public uitest::GlPictureFixture<AchievementsTurnPictureRig> {
protected:
    AchievementsTurnPictureGl() : GlPictureFixture(320, 240) {}
    void TearDown() override {
        if (sheet_files_) {
            MeshInstanceFreePools();
            MeshShutdown();
            AnimationInstallLoaders();
            AnimationPreferPacked() = true;
            page_sheet::uninstall();
            g_meshGlobalOpacity = saved_opacity_;
        }
        GlPictureFixture::TearDown();
    }
    // The frame, then the book's update (which draws a running sheet over
    // it) in one scene, read back as 0x00RRGGBB.
    std::vector<std::uint32_t> draw_book(game_form_achievements_c& form) {
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        // One frame's scene, as the game draws it.
        RenderBeginFrameScene();
        form.frame->update(0.0f);
        form.update();
        RenderEndFrameScene();
        const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(back_);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(width_) * height_);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = pixelOf(bytes, static_cast<platform::UINT>(i % width_),
                                                                      static_cast<platform::UINT>(i / width_));
        return out;
    }
    static int worst_channel(std::uint32_t a, std::uint32_t b) {
        int worst = 0;
        for (int s = 0; s < 24; s += 8)
            worst = std::max(worst, std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)));
        return worst;
    }
    bool sheet_files_ = false;
    float saved_opacity_ = g_meshGlobalOpacity;
};

TEST_F(AchievementsTurnPictureGl, MidTurnTheSheetCarriesTheLiftedPageOverTheNewOne) {
    using Rig = AchievementsTurnPictureRig;
    // Spread 0: gold medals; spread 1: blue ones; the hero owns them all.
    std::string medals = AchievementsPictureRig::chains(15);
    std::vector<std::string> owned;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "achievement_m" + std::to_string(10 + i) + "_1";
        medals += medal(name, 2, i < 6 ? "gold.png" : "blue.png");
        owned.push_back(name);
    }
    UI_Game_c& ui = rig_.start(medals, owned);
    ASSERT_FALSE(HasFatalFailure());
    gui_update_projection();
    rig_.root.write("ach.txt", Rig::layout());
    rig_.add("achievement_bg.png", Rig::solid_png(1000, 700, 0xE8D8B0));
    rig_.add("achievement_elem_border.png", Rig::solid_png(400, 150, 0xB07840));
    rig_.add("gold.png", Rig::solid_png(64, 64, 0xF0C020));
    rig_.add("blue.png", Rig::solid_png(64, 64, 0x3060E0));

    // The sheet: the right page's rectangle seen from the spine, showing
    // the canvas where the turn draws that page.
    const float gw = static_cast<float>(gui_virtual_width()), gh = static_cast<float>(gui_virtual_height());
    const page_sheet::placement_s place{static_cast<float>(Rig::kSpineX),
                                        Rig::kSpineY - Rig::kSheetHalfHeight,
                                        Rig::kSpineX + Rig::kSheetWidth,
                                        Rig::kSpineY + Rig::kSheetHalfHeight,
                                        static_cast<float>(Rig::kSpineX),
                                        static_cast<float>(Rig::kSpineY),
                                        page_turn_c::kCanvasX - 10.0f,
                                        page_turn_c::kCanvasY - 5.0f};
    ASSERT_EQ(page_sheet::install_sheet_files(place, gw, gh, [&](const char* name) { return rig_.root.at(name); }), "");
    sheet_files_ = true;

    game_form_achievements_c* form = rig_.open(ui);
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->page_turn().sheet(1), nullptr);
    ASSERT_NE(form->page_turn().sheet(1)->mesh, nullptr);
    ASSERT_NE(form->page_turn().sheet(1)->animation, nullptr);
    const std::vector<std::uint32_t> idle = draw_book(*form);

    // Screen pixels of GUI points of the frame, and what changed against the
    // idle spread inside and outside the sheet's resting rectangle.
    const float sx = static_cast<float>(width_) / gw, sy = static_cast<float>(height_) / gh;
    const auto at = [&](const std::vector<std::uint32_t>& px, float x, float y) {
        const auto cx = static_cast<std::size_t>((form->frame->x + x) * sx);
        const auto cy = static_cast<std::size_t>((form->frame->y + y) * sy);
        return px[cy * width_ + cx];
    };
    const float left = (form->frame->x + Rig::kSpineX) * sx, right = (form->frame->x + place.x1) * sx;
    const float top = (form->frame->y + place.y0) * sy, bottom = (form->frame->y + place.y1) * sy;
    const auto changed = [&](const std::vector<std::uint32_t>& px, int& inside, int& outside) {
        inside = outside = 0;
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (worst_channel(idle[i], px[i]) <= 24) continue;
            const float x = static_cast<float>(i % width_) + 0.5f, y = static_cast<float>(i / width_) + 0.5f;
            const bool in = x >= left - 1 && x <= right + 1 && y >= top - 1 && y <= bottom + 1;
            (in ? inside : outside)++;
        }
    };
    const float sheet_pixels = (right - left) * (bottom - top);
    // The right column's icons: 28 + 32 into the border at 600, 38 + 32
    // below each border's top.
    const float icon_x = 660.0f, icon_y[3] = {264.0f, 422.0f, 580.0f};
    constexpr std::uint32_t kGold = 0xF0C020u, kBlue = 0x3060E0u;

    rig_.core->clock = 10.0;
    Rig::click(form, form->find_control("next_page"));
    rig_.tick();
    ASSERT_EQ(form->turn_direction(), 1);
    const std::vector<std::uint32_t> held = draw_book(*form);
    // Held at the start, the sheet lies where the lifted page lay: only the
    // texts (drawn at the texture's resolution) and an edge here and there
    // differ, and the lifted gold icons hide the new page's blue ones.
    int inside = 0, outside = 0;
    changed(held, inside, outside);
    EXPECT_EQ(outside, 0) << "only the sheet's rectangle changes";
    EXPECT_LT(static_cast<float>(inside), 0.08f * sheet_pixels) << "the held sheet shows the lifted page in place";
    for (const float y : icon_y) {
        EXPECT_LE(worst_channel(at(held, icon_x, y), kGold), 8) << y;
        EXPECT_LE(worst_channel(at(idle, icon_x, y), kGold), 8) << y;
    }
    expect_golden_screen("achievements_turn_start.png", held);

    // 4 of 12 frames at double speed: 60 degrees. The sheet's free edge
    // comes towards the viewer, so it shows half its width: the lifted
    // icons lie halfway to the spine; beyond the sheet the new page's texts.
    draw_book(*form);
    rig_.core->clock += 4.0 / 60.0;
    const std::vector<std::uint32_t> mid = draw_book(*form);
    EXPECT_EQ(form->turn_direction(), 1);
    changed(mid, inside, outside);
    EXPECT_EQ(outside, 0) << "only the sheet's rectangle changes";
    EXPECT_GT(inside, 1000) << "the turned sheet shows a new picture";
    const float halfway = Rig::kSpineX + 0.5f * (icon_x - Rig::kSpineX);
    for (const float y : icon_y) {
        EXPECT_LE(worst_channel(at(mid, halfway, y), kGold), 8) << y;
        EXPECT_GT(worst_channel(at(mid, icon_x, y), kGold), 64) << y;
        EXPECT_GT(worst_channel(at(mid, icon_x, y), kBlue), 64) << "the new icons still lie under the sheet " << y;
    }
    expect_golden_screen("achievements_mid_turn.png", mid);

    // The sheet lands: the new page alone, its blue icons in place.
    rig_.core->clock += 1.0;
    const std::vector<std::uint32_t> landed = draw_book(*form);
    EXPECT_EQ(form->turn_direction(), -1);
    for (const float y : icon_y) EXPECT_LE(worst_channel(at(landed, icon_x, y), kBlue), 8) << y;

    ui.close_form("achievements");
    ui.delete_marked_frames();
}

}  // namespace achievements_book_test
