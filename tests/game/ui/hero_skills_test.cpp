// The hero window's skills page, stat change effects and inventory panel on
// the real window over a test layout: the page drawn by the posted redraw
// (read back from the frame tree), learning a level by a click through the
// one input feed, the effects handed to the window by the game UI, and the
// extra backpack cells, their panel and the sort orders.
#include "tests/game/ui/map_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_text.h"
#include "engine/servlib/storage/storage.h"
#include "game/logic/item_containers.h"
#include "game/logic/skill_table.h"
#include "game/ui/dprocessing/hero_processing_impl.h"
#include "game/ui/form_effects.h"
#include "game/ui/forms/form_hero_window.h"
#include "game/ui/ui_info_containers.h"
#include "platform/dinput/dik.h"
#include "platform/window/input_view.h"
#include "tests/engine/gui/gui_golden.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "tests/game/ui/gl_picture_fixture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hero_skills_test {

// Encodes an opaque white RGBA picture in memory and hands it back as a string, the form in which
// add() takes a file's content.
std::string png(std::uint32_t w, std::uint32_t h) {
    // The cast comes before the multiplication so that the byte count is worked out in size_t, not
    // in 32 bits.
    const std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * 4, 0xFF);
    const std::vector<std::uint8_t> data = bitmap_test::encode_png(w, h, PNG_COLOR_TYPE_RGBA, 8, rows);
    return {data.begin(), data.end()};
}

// "hero_skills_red_bg" at (56, 5): the base point is (100, 50).
std::string skills_layout(bool with_tmss) {
    std::string text = "gui_begin 1024 768\n";
    // A position line holds left, top, right and bottom, not a size, so the lambda adds w and h.
    // The first object below is written as "56 5 456 505".
    auto object = [&](const char* kind, const std::string& name, int x, int y, int w, int h) {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
                std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
                std::to_string(y + h) + "\ngui_object_end\n";
    };
    object("simple_text", "hero_skills_red_bg", 56, 5, 400, 500);
    object("simple_text", "hero_skills_green_bg", 56, 5, 400, 500);
    object("button", "hero_skills_red_sheet", 600, 10, 40, 20);
    object("button", "hero_skills_green_sheet", 650, 10, 40, 20);
    object("button", "hero_skills_blue_sheet", 700, 10, 40, 20);
    object("simple_text", "her_face", 10, 20, 100, 100);
    object("simple_text", "mana_pos", 800, 100, 20, 40);
    object("simple_text", "hero_unit_1", 800, 200, 40, 50);
    object("simple_text", "reserve_unit_2", 800, 300, 40, 50);
    // The eight cells step 40 to the right from x 400, so bck_8 stands at 680. Their stack texts
    // start 30 lower, at y 330. The extra cells of the later rows are checked against these
    // numbers.
    for (int i = 1; i <= 8; ++i) {
        object("button_gt", "bck_" + std::to_string(i), 400 + 40 * (i - 1), 300, 36, 36);
        // Without the stack texts the window has nothing to copy for the extra cells, a case that
        // one test asks for by passing false.
        if (with_tmss) object("simple_text", "tmss_" + std::to_string(i), 400 + 40 * (i - 1), 330, 30, 10);
    }
    for (int n = 1; n <= 5; ++n) object("simple_text", "ramka_" + std::to_string(n), 540, 30 * n, 20, 20);
    for (const char* name : {"inventory_open_bg", "inventory_sort1", "inventory_sort2", "inv_open", "inv_close"})
        object("button", name, 900, 600, 20, 20);
    return text + "gui_end\n";
}

// Page 0: "alpha" at column 2, row 3 needs five skills around it; page 1
// one green skill paid in mind runes; page 2 one skill too dear to learn.
const char* const kSkills =
    "0 {\n"
    "  alpha {\n    pos=2,3\n    pic=alpha_\n    name=alpha_name\n    deps=beta,gamma,delta,eps,zeta\n"
    "    levels {\n      1 {\n        deps=1,0,0,0,0\n        runes=2,0,0\n      }\n"
    "      2 {\n        deps=1,0,0,0,0\n        runes=2,0,0\n      }\n    }\n  }\n"
    "  beta {\n    pos=2,2\n    pic=beta_\n    levels {\n      1 {\n        runes=0,0,0\n      }\n    }\n  }\n"
    "  gamma {\n    pos=2,1\n    pic=gamma_\n  }\n"
    "  delta {\n    pos=3,3\n    pic=delta_\n  }\n"
    "  eps {\n    pos=1,3\n    pic=eps_\n  }\n"
    "  zeta {\n    pos=2,4\n    pic=zeta_\n  }\n"
    "}\n"
    "1 {\n  green {\n    pos=0,0\n    pic=green_\n    levels {\n      1 {\n        runes=0,3,0\n      }\n    }\n  }\n}\n"
    "2 {\n  blue {\n    pos=0,0\n    pic=blue_\n    levels {\n      1 {\n        runes=0,0,50\n      }\n    }\n  }\n}\n";

// Fixture shared by the tests: it puts the layout, the skills table and the pictures among the
// test files, starts the game UI, builds a hero with chosen rune counts and opens the real hero
// window. The order is start_window(), make_rune_hero(), the page stat where a test needs one,
// then open(). The static helpers read the result back from the frame tree.
class HeroSkills : public uitest::MapScreen {
protected:
    // "hero" is left out of this list because start_window() registers the real window for that
    // kind.
    std::vector<const char*> probe_kinds() const override {
        return {"map", "building", "reserve", "arena", "menu", "save_load", "bigmap", "book", "casket"};
    }
    // Adds the files first, since the GUI module and the UI started below work from them. The form
    // opens later, in open(), once a hero exists.
    UI_Game_c& start_window(bool with_tmss = true) {
        use_screen_1024();
        add("skillwin.txt", skills_layout(with_tmss));
        add("skills.txt", kSkills);
        for (const char* picture : {"hero_skills_arrow1.png", "hero_skills_arrow2.png", "hero_skills_arrow3.png",
                                    "hero_skills_arrow4.png", "hero_skills_wordsbg1.png", "hero_skills_wordsbg2.png"})
            add(picture, png(8, 12));
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // The command is registered by address, so it is static and outlives the test. Later tests
        // in the same process find it by name and do not register it twice.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui("forms {\nhero {\nform=hero\nui=skillwin.txt\n}\n}\n"
                                 "level_up_effect {\nfps=10\n}\n");
        // The factory is emptied and then set to the real window's. This has to happen before a
        // test calls open().
        game_form_registry::set_factory("hero", nullptr);
        register_hero_window_form();
        return ui;
    }
    // Builds a hero in a fresh session with the given number of each rune. The registry inside the
    // session owns the hero, so the returned pointer is good only while core->session stays in
    // place.
    logic_unit_c* make_rune_hero(std::int32_t might, std::int32_t mind, std::int32_t magic) {
        const std::string text =
            "rune_might {\nlimit=1000\n}\nrune_mind {\nlimit=1000\n}\nrune_magic {\nlimit=1000\n}\n";
        // The three rune items must be loaded before templates_ reads items_ below, and before the
        // hero is given counts of them.
        items_.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
        army_install_item_templates();
        templates_ = std::make_unique<game_session_c>();
        templates_->load_items(&items_);
        auto session = std::make_unique<uitest::script_session_s>();
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        // The pointer is taken before the move, because the local session is null afterwards.
        logic_unit_c* hero = session->hero;
        core->session = std::move(session);
        // The call sets the count and does not add to it: a later test passes 0 to take three mind
        // runes away again.
        hero->item_count_change_by_name("rune_might", might);
        hero->item_count_change_by_name("rune_mind", mind);
        hero->item_count_change_by_name("rune_magic", magic);
        return hero;
    }
    // The window on page 0 over a hero with that many might runes.
    game_form_hero_window_c* open_page_zero(std::int32_t might, logic_unit_c*& hero) {
        UI_Game_c& ui = start_window();
        hero = make_rune_hero(might, 0, 0);
        // The stat counts pages from 1 while the window counts from 0, so 1 here means page 0. It
        // is set before opening because the first redraw picks its page from it.
        ui.stat_set("hsheet", 1);
        return open(ui);
    }
    // Opens the form and runs the timers once. The redraw is only posted while the form opens, so
    // without that step there would be no slots, arrows or captions to look at. The result is null
    // when the form that opened is not this window class.
    game_form_hero_window_c* open(UI_Game_c& ui) {
        auto* window = dynamic_cast<game_form_hero_window_c*>(ui.open_form(nullptr, 0, "hero", "", 0, 0));
        core->realtime_timers.update(0.01);  // the posted redraw
        return window;
    }
    // The slot button of the skill, found by its entry number.
    static gui_button_gt_c* slot(game_form_hero_window_c* window, const char* skill) {
        // Slot buttons are named by the index of their entry, "skill_0" and up. A skill without an
        // entry and an entry without a button both give null, which is how a test sees that a
        // skill of another page is not drawn.
        const auto& entries = window->skill_entries()->entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].skill->name == skill)
                return dynamic_cast<gui_button_gt_c*>(window->find_control(("skill_" + std::to_string(i)).c_str()));
        return nullptr;
    }
    // Collects the place of every object with this name, in frame order. Drawn pictures carry
    // their file name, so comparing the result with a one-point list checks the number and the
    // position at once.
    static std::vector<std::pair<float, float>> at(game_form_hero_window_c* window, const char* name) {
        std::vector<std::pair<float, float>> out;
        for (FrameObject_c* o = window->frame->head(); o != nullptr; o = o->next())
            if (std::string(o->name()) == name) out.emplace_back(o->x, o->y);
        return out;
    }
    // The window centres its frame: where the layout's (x, y) went, as the
    // page's base point rounds it (moved) and as it stands (shifted).
    static std::pair<float, float> moved(game_form_hero_window_c* window, float x, float y) {
        // Works out how far the background moved from its layout place (56, 5), rounding its
        // position first. With the background at x 56.5 the shift is 57 - 56 = 1, where shifted()
        // gives 0.5. Use this for what the page draws from its base point.
        FrameObject_c* bg = window->find_control("hero_skills_red_bg");
        return {x + std::round(bg->x) - 56.0f, y + std::round(bg->y) - 5.0f};
    }
    // The exact shift, without rounding, for objects that came from the layout itself or were
    // placed from such objects.
    static std::pair<float, float> shifted(game_form_hero_window_c* window, float x, float y) {
        FrameObject_c* bg = window->find_control("hero_skills_red_bg");
        return {x + bg->x - 56.0f, y + bg->y - 5.0f};
    }
    // A null button counts as not enabled, so the result of slot() can be passed straight in.
    // Where the button's existence matters, assert the pointer first.
    static bool enabled(gui_button_c* button) {
        return button != nullptr && button->state() != gui_button_c::STATE_DISABLED;
    }
};

// Checks the page's placement rules as plain functions, with no window or files. The window test
// below expects the same offsets on the drawn page.
TEST(HeroSkillsPage, ArrowsCaptionsAndTabHintsFollowTheirRules) {
    // One dependency cell with the arrow it should give. dx and dy are offsets from the corner of
    // the dependent skill's cell.
    struct arrow_case_s {
        std::int32_t dep_column, dep_row;
        const char* picture;  // null: none
        std::int32_t dx, dy;
    };
    // The skill at column 2, row 3 sits at (266, 371) from base (100, 50).
    EXPECT_EQ(hero_skills_page::cell_x(100, 2), 266);
    // 371 is 50 + 3 * 107. The same step puts row 2 at 50 + 2 * 107 = 264, where the learning test
    // expects beta's effect.
    EXPECT_EQ(hero_skills_page::cell_y(50, 3), 371);
    // In the skill's own column, a dependency one row up gives arrow1, and two or three rows up
    // give arrow2 at one and the same place. A column to the right gives arrow4 and one to the
    // left arrow3, even with the dependency down in row 9. The skill's own cell and the cell below
    // it give none.
    const arrow_case_s cases[] = {
        {2, 2, "hero_skills_arrow1.png", 14, -47}, {2, 1, "hero_skills_arrow2.png", 14, -154},
        {2, 0, "hero_skills_arrow2.png", 14, -154}, {3, 3, "hero_skills_arrow4.png", 44, -46},
        {1, 9, "hero_skills_arrow3.png", -48, -46}, {2, 3, nullptr, 0, 0},
        {2, 4, nullptr, 0, 0},
    };
    // The skill stays at column 2, row 3 while the dependency's cell changes.
    for (const arrow_case_s& c : cases) {
        const char* picture = nullptr;
        std::int32_t x = 0, y = 0;
        const bool drawn = hero_skills_page::arrow_for(266, 371, 2, c.dep_column, 3, c.dep_row, picture, x, y);
        EXPECT_EQ(drawn, c.picture != nullptr) << c.dep_column << "," << c.dep_row;
        // EXPECT does not stop the loop, so the cases without an arrow leave here, before the null
        // picture name would be compared as a string.
        if (!drawn || c.picture == nullptr) continue;
        EXPECT_STREQ(picture, c.picture);
        EXPECT_EQ(x, 266 + c.dx);
        EXPECT_EQ(y, 371 + c.dy);
    }
    // A text height of 16 already takes the tall background. Across, the text is centred in 80:
    // 266 - 10 + (80 - 40) / 2 = 276. Down, it starts below the 62 high slot and is centred in 30:
    // 371 + 62 + (30 - 16) / 2 = 440.
    const auto tall = hero_skills_page::caption_layout(266, 371, 40, 16, 80);
    EXPECT_STREQ(tall.background, "hero_skills_wordsbg2.png");
    EXPECT_TRUE(tall.resize_to_30);
    EXPECT_FLOAT_EQ(tall.text_x, 256 + 20);
    EXPECT_FLOAT_EQ(tall.text_y, 433 + 7);
    // One less in height is the other side of the limit: the low background, no resize, and the
    // text right under the slot at 371 + 62 = 433.
    const auto low = hero_skills_page::caption_layout(266, 371, 40, 15, 80);
    EXPECT_STREQ(low.background, "hero_skills_wordsbg1.png");
    EXPECT_FALSE(low.resize_to_30);
    EXPECT_FLOAT_EQ(low.text_y, 433);
    // The "_av" suffix is added when the page has something to learn and removed when it has not.
    // Applying the rule twice changes nothing, and a label that is just "av", without the
    // underscore, is left whole.
    EXPECT_EQ(hero_skills_page::tab_hint_label(u"tab", true), u"tab_av");
    EXPECT_EQ(hero_skills_page::tab_hint_label(u"tab_av", false), u"tab");
    EXPECT_EQ(hero_skills_page::tab_hint_label(u"tab_av", true), u"tab_av");
    EXPECT_EQ(hero_skills_page::tab_hint_label(u"av", false), u"av");
}

// Ten might runes are more than any skill of page 0 costs, so the disabled slots here are held
// back by their dependencies or by missing level records, not by the price.
TEST_F(HeroSkills, ThePageIsDrawnFromTheTableWithEverySlotAtItsCell) {
    logic_unit_c* hero = nullptr;
    game_form_hero_window_c* window = open_page_zero(10, hero);
    ASSERT_NE(window, nullptr);
    UI_Game_c& ui = *game_ui();
    EXPECT_EQ(window->drawn_page(), 0);
    EXPECT_EQ(ui.stat_get("hsheet"), 1);
    gui_button_gt_c* alpha = slot(window, "alpha");
    ASSERT_NE(alpha, nullptr);
    // Slots are laid out from the page's rounded base point, so moved() is the right measure here
    // and shifted() could be off by a fraction.
    EXPECT_EQ(std::make_pair(alpha->x, alpha->y), moved(window, 266, 371));
    EXPECT_FLOAT_EQ(alpha->w, 61);
    EXPECT_FLOAT_EQ(alpha->h, 62);
    EXPECT_EQ(alpha->sound(gui_button_c::SOUND_CLICK), "skill_upgrade_button");
    EXPECT_EQ(alpha->underlay().texture_name(), "");  // no "alpha_0.png" in the files
    // beta must be at level 1 first; beta itself has no dependencies.
    EXPECT_FALSE(enabled(alpha));
    // beta's first level costs 0, 0, 0, so it would be learnable even with no runes.
    EXPECT_TRUE(enabled(slot(window, "beta")));
    EXPECT_FALSE(enabled(slot(window, "gamma"))) << "no level record";
    // Only page 0's skills are drawn.
    EXPECT_EQ(slot(window, "green"), nullptr);
    // Arrows of alpha: beta one row up, gamma two rows up, delta to the
    // right, eps to the left; zeta below draws none.
    using points = std::vector<std::pair<float, float>>;
    // The arrows stand at alpha's cell (266, 371) plus the offsets of the plain test above: 266 +
    // 14 = 280 and 371 - 47 = 324 for beta, 371 - 154 = 217 for gamma, 266 + 44 = 310 for delta,
    // 266 - 48 = 218 for eps.
    EXPECT_EQ(at(window, "hero_skills_arrow1.png"), (points{moved(window, 280, 324)}));
    EXPECT_EQ(at(window, "hero_skills_arrow2.png"), (points{moved(window, 280, 217)}));
    EXPECT_EQ(at(window, "hero_skills_arrow4.png"), (points{moved(window, 310, 325)}));
    EXPECT_EQ(at(window, "hero_skills_arrow3.png"), (points{moved(window, 218, 325)}));
    // Six skills: a caption background each.
    EXPECT_EQ(at(window, "hero_skills_wordsbg1.png").size() + at(window, "hero_skills_wordsbg2.png").size(), 6u);
    // A second redraw replaces everything the first made.
    const std::size_t tracked = window->tracked_count();
    // A redraw has two steps: the post only queues it and the timer update carries it out. An
    // equal count of tracked objects afterwards, and still a single arrow1 in the frame, show that
    // the old ones were taken out.
    window->post_page_redraw(0);
    core->realtime_timers.update(0.01);
    EXPECT_EQ(window->tracked_count(), tracked);
    EXPECT_EQ(at(window, "hero_skills_arrow1.png").size(), 1u);
}

TEST_F(HeroSkills, TheSkillHintPublishesAGeneratorForItsSkill) {
    logic_unit_c* hero = nullptr;
    game_form_hero_window_c* window = open_page_zero(10, hero);
    ASSERT_NE(window, nullptr);
    UI_Game_c& ui = *game_ui();
    const auto& entries = window->skill_entries()->entries();
    // levels is the number of level records in the table, and first_costs the rune price of the
    // first one in the order might, mind, magic. gamma has no records, so its number and its costs
    // are all zero.
    struct case_s {
        const char* skill;
        std::int32_t levels;
        std::int32_t first_costs[3];
    } cases[] = {{"alpha", 2, {2, 0, 0}}, {"beta", 1, {0, 0, 0}}, {"gamma", 0, {0, 0, 0}}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.skill);
        // Stays -1 when the skill is not in the list, and the assertion below then ends the test
        // before a negative index reaches the window.
        std::int32_t k = -1;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].skill->name == c.skill) k = static_cast<std::int32_t>(i);
        ASSERT_GE(k, 0);
        // Closes the hint left by the case before, so that each skill opens its own.
        ui.close_form("skill_hint");
        window->show_skill_hint(k);
        // The cast gives null both when nothing is published under "gen" and when it is another
        // kind of container.
        auto* generator = dynamic_cast<gen_text_c*>(ui.info_container("gen"));
        ASSERT_NE(generator, nullptr);
        EXPECT_EQ(generator->fields().skill, c.skill);
        EXPECT_EQ(generator->fields().number, c.levels);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(generator->fields().costs[0][j], c.first_costs[j]);
    }
    // Past the list: no generator is published for it.
    auto* before = ui.info_container("gen");
    // The size of the list is the first index past its end. The same pointer as before means that
    // gamma's generator, the last one published, was neither replaced nor removed.
    window->show_skill_hint(static_cast<std::int32_t>(entries.size()));
    EXPECT_EQ(ui.info_container("gen"), before);
}

// Follows one hero through a chain of steps that build on each other: beta is learned for nothing,
// that opens alpha, alpha takes four might runes, and mind runes then change the tab of page 1.
// The rune counts and levels carry over from step to step.
TEST_F(HeroSkills, AClickPaysTheRunesRaisesTheLevelAndRedrawsWithTheEffect) {
    logic_unit_c* hero = nullptr;
    game_form_hero_window_c* window = open_page_zero(10, hero);
    ASSERT_NE(window, nullptr);
    UI_Game_c& ui = *game_ui();
    auto* green = dynamic_cast<gui_button_c*>(window->find_control("hero_skills_green_sheet"));
    ASSERT_NE(green, nullptr);
    // The hint gets a known label first, so that a later "_av" can only come from the redraw.
    green->set_hint(u"<label=tab_green>");
    window->post_page_redraw(0);
    core->realtime_timers.update(0.01);
    EXPECT_EQ(green->hint(), u"<label=tab_green>") << "page 1 needs mind runes";

    // beta learned through its slot's click listener (which answers false:
    // the button keeps it).
    gui_button_gt_c* beta = slot(window, "beta");
    ASSERT_NE(beta, nullptr);
    ASSERT_NE(beta->extra_object(), nullptr);
    // Cleared so that the army bit checked below must have been set by the click.
    ui.requests = 0;
    EXPECT_FALSE(beta->extra_object()->answer());
    EXPECT_NE(ui.requests & UI_Game_c::kRequestArmy, 0u) << "the game UI heard of the skill";
    core->realtime_timers.update(0.01);
    // ".skills" holds it; alpha may now be learned with two might runes.
    const skills_ref_s table;
    // A fresh view is built from the table and the hero, so the level is read from the hero's own
    // data and not from the entries the window holds.
    skill_view_c after(table.table(), hero);
    for (const auto& e : after.entries())
        if (e.skill->name == "beta") EXPECT_EQ(e.level, 1);
    // Both conditions now hold: beta is at the level 1 that alpha asks for, and 10 might runes
    // cover the price of 2.
    EXPECT_TRUE(enabled(slot(window, "alpha")));
    const auto effect = at(window, "level_up_effect");
    ASSERT_EQ(effect.size(), 1u);
    EXPECT_EQ(effect[0], moved(window, 266 - 20, 264 - 20));  // beta's cell: row 2
    FrameObject_c* animation = window->find_control("level_up_effect");
    ASSERT_NE(animation, nullptr);
    // With a size of 100 and a start 20 to the left of and above the cell, the animation reaches
    // past the 61 x 62 slot by 19 on the right and 18 at the bottom.
    EXPECT_FLOAT_EQ(animation->w, 100);
    EXPECT_FLOAT_EQ(animation->h, 100);

    // alpha twice: 2 + 2 might runes of 10.
    gui_button_gt_c* alpha = slot(window, "alpha");
    // Looked up after the redraw, because each redraw replaces the slot buttons. Pointers taken
    // earlier, such as beta, must not be used from here on.
    ASSERT_NE(alpha, nullptr);
    const auto& entries = window->skill_entries()->entries();
    std::size_t alpha_entry = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].skill->name == "alpha") alpha_entry = i;
    // The last two arguments are the button's position, given as whole numbers.
    window->learn_skill(0, alpha_entry, static_cast<std::int32_t>(alpha->x), static_cast<std::int32_t>(alpha->y));
    core->realtime_timers.update(0.01);
    EXPECT_EQ(hero->item_count_by_name("rune_might"), 8);
    // Zeros stand in for the position: the button behind alpha was replaced by the redraw just
    // above, and the place of this effect is not checked.
    window->learn_skill(0, alpha_entry, 0, 0);
    core->realtime_timers.update(0.01);
    EXPECT_EQ(hero->item_count_by_name("rune_might"), 6);
    // Six might runes would pay for more and beta still has its level, so the slot is disabled
    // because the table ends after two records.
    EXPECT_FALSE(enabled(slot(window, "alpha"))) << "no record for level 2";

    // Mind runes make page 1 learnable: the green tab's hint gains "_av"
    // and a page effect is asked for at the tab's centre.
    hero->item_count_change_by_name("rune_mind", 3);
    window->post_page_redraw(0);
    core->realtime_timers.update(0.01);
    EXPECT_EQ(green->hint(), u"<label=tab_green_av>");
    bool effect_asked = false;
    // The tab lies at (650, 10) with a size of 40 x 20, so its centre is (670, 20) in the layout.
    // The window's exact shift is added and the sum cut to whole numbers, not rounded.
    for (const auto& d : form_effects(*window).delayed())
        if (d->name == u"effect_skill_page_1")
            effect_asked = std::make_pair(d->x, d->y) == std::make_pair(std::trunc(shifted(window, 670, 20).first),
                                                                        std::trunc(shifted(window, 670, 20).second));
    EXPECT_TRUE(effect_asked);
    // Spent elsewhere: the hint loses it again.
    hero->item_count_change_by_name("rune_mind", 0);
    window->post_page_redraw(0);
    core->realtime_timers.update(0.01);
    EXPECT_EQ(green->hint(), u"<label=tab_green>");
}

// The hero has no runes at all, so any level gained must have come without payment.
TEST_F(HeroSkills, LearnAllRaisesEveryLearnableLevelWithoutPaying) {
    logic_unit_c* hero = nullptr;
    game_form_hero_window_c* window = open_page_zero(0, hero);
    ASSERT_NE(window, nullptr);
    // Acts on all three pages, though only page 0 is drawn: green and blue are expected to rise
    // too.
    window->learn_all_skills();
    core->realtime_timers.update(0.01);
    const skills_ref_s table;
    skill_view_c after(table.table(), hero);
    for (const auto& e : after.entries()) {
        const std::string name = e.skill->name;
        // The wanted level is the number of records a skill has: two for alpha, one for beta,
        // green and blue, none for the rest. alpha also needs beta at level 1, so it can only rise
        // after beta has.
        const std::int32_t want = name == "alpha" ? 2 : (name == "beta" || name == "green" || name == "blue") ? 1 : 0;
        EXPECT_EQ(e.level, want) << name;
    }
    // Catches a price taken anyway, which would show as a count other than 0.
    EXPECT_EQ(hero->item_count_by_name("rune_might"), 0);
}

// The key 9 (scan code 10) learns everything only when released and only
// behind the developer bit, without spending a rune; a press with left Ctrl
// and left Shift is taken and does nothing.
TEST_F(HeroSkills, DeveloperKeyNineOnReleaseLearnsAll) {
    logic_unit_c* hero = nullptr;
    game_form_hero_window_c* window = open_page_zero(0, hero);
    ASSERT_NE(window, nullptr);
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.addKeyboard();
    // Reads alpha's level from the hero anew at each call. -1 means that the skill is not in the
    // table, so this cannot pass for level 0.
    const auto alpha = [&] {
        const skills_ref_s table;
        skill_view_c view(table.table(), hero);
        for (const auto& e : view.entries())
            if (e.skill->name == "alpha") return e.level;
        return -1;
    };
    // The first three fields are the input. taken is what input() should answer, and alpha the
    // level expected afterwards.
    struct case_s {
        bool developer;
        bool down;
        bool ctrl_shift;
        bool taken;
        std::int32_t alpha;
    };
    // The case that learns comes last, since levels are not taken back between the cases. It also
    // shows that the release does its work and still answers false.
    for (const case_s c : {case_s{false, false, false, false, 0}, case_s{true, true, false, false, 0},
                           case_s{true, true, true, true, 0}, case_s{true, false, false, false, 2}}) {
        SCOPED_TRACE(std::to_string(c.developer) + " " + std::to_string(c.down) + " " + std::to_string(c.ctrl_shift));
        if (c.developer) core->flags |= CORE_DEV_MODE;
        if (c.ctrl_shift) {
            feed.keyDown(platform::DIK_LCONTROL);
            feed.keyDown(platform::DIK_LSHIFT);
            // The high bit of the key state says that the key is down. This makes sure that the
            // keys fed in have reached the state that the window can ask for.
            ASSERT_NE(platform::GetAsyncKeyState(platform::VK_LSHIFT) & 0x8000, 0);
        }
        // 0x39 is the character code of the digit 9, and 10 its scan code.
        EXPECT_EQ(window->input(c.down, 0x39, 10), c.taken);
        if (c.ctrl_shift) {
            feed.keyUp(platform::DIK_LSHIFT);
            feed.keyUp(platform::DIK_LCONTROL);
        }
        // The developer bit is dropped after each case, so that each one starts from the same
        // flags.
        core->flags &= ~CORE_DEV_MODE;
        core->realtime_timers.update(0.01);
        EXPECT_EQ(alpha(), c.alpha);
    }
    EXPECT_EQ(hero->item_count_by_name("rune_might"), 0);
    // The feed is one shared instance, so its state would otherwise carry over into later tests.
    feed.reset();
}

TEST_F(HeroSkills, StatEffectsArePlacedByTheWindowAndArmyOnesWaitForThePanel) {
    UI_Game_c& ui = start_window();
    make_rune_hero(0, 0, 0);
    game_form_hero_window_c* window = open(ui);
    ASSERT_NE(window, nullptr);
    // With this flag set, the window's effects are dropped, as the last step of the test shows, so
    // it has to be off first.
    ui.set_flag_bits(UI_Game_c::kDiscardEffects, false);
    // Gives the newest effect as "name x y" in layout coordinates by taking the window's shift off
    // again, or an empty string when there is none. std::to_string prints six decimals, which is
    // why the expected texts end in ".000000".
    auto last = [&] {
        const auto& d = form_effects(*window).delayed();
        if (d.empty()) return std::string();
        const auto [x, y] = shifted(window, 0, 0);
        return ui_shell::narrow(d.back()->name) + " " + std::to_string(d.back()->x - x) + " " +
               std::to_string(d.back()->y - y);
    };
    auto count = [&] { return form_effects(*window).delayed().size(); };
    // 0x10 | 0x20: slot 1 joined, at "hero_unit_1"'s centre.
    ui.effect_requests = 0x10 | 0x20;
    // "hero_unit_1" starts at (800, 200) and measures 40 x 50, so its centre is (820, 225).
    ui.apply_ui_overrides();
    EXPECT_EQ(last(), "join_army 820.000000 225.000000");
    // The slot's bit alone means bought; together with 0x20, as above, it means joined.
    ui.effect_requests = 0x10;
    ui.apply_ui_overrides();
    EXPECT_EQ(last(), "buying_army 820.000000 225.000000");
    // Attack grew (bits 24 and 25): an offset from "her_face".
    ui.effect_requests = 3u << 24;
    // For a stat the lower bit of a pair says that it changed and the upper one that it grew. The
    // place (44, 238) lies 34 and 218 from the corner of "her_face" at (10, 20).
    ui.apply_ui_overrides();
    EXPECT_EQ(last(), "attack_increase 44.000000 238.000000");
    // Only the lower bit of the pair is set, so the change counts as a decrease.
    ui.effect_requests = 1u << 28;
    ui.apply_ui_overrides();
    EXPECT_EQ(last(), "intellect_decrease 246.000000 240.000000");
    // No "rage_pos": the rest of the word still shows.
    const std::size_t before = count();
    // Two stats change, but only the one whose object is in the layout gives an effect. "mana_pos"
    // at (800, 100), 20 x 40 in size, has its centre at (810, 120).
    ui.effect_requests = (1u << 20) | (3u << 22);
    ui.apply_ui_overrides();
    EXPECT_EQ(count(), before + 1);
    EXPECT_EQ(last(), "mana_increase 810.000000 120.000000");
    // The extra backpack panel covers the slots: army and reserve effects go.
    ui.stat_set_bool("extra_inventory_opened", true);
    const std::size_t covered = count();
    // Three effects are asked for in one word. The first two belong to slots under the panel, so
    // only the money effect, the single lower bit 18, adds to the count.
    ui.effect_requests = 0x10 | 0x10000 | (1u << 18);
    ui.apply_ui_overrides();
    EXPECT_EQ(count(), covered + 1);
    EXPECT_EQ(last(), "money_decrease 44.000000 388.000000");
    // The discard flag drops the word.
    ui.set_flag_bits(UI_Game_c::kDiscardEffects, true);
    // The word is used up even though nothing is shown, so the effect does not turn up later when
    // the flag is cleared.
    ui.effect_requests = 3u << 24;
    ui.apply_ui_overrides();
    EXPECT_EQ(count(), covered + 1);
    EXPECT_EQ(ui.effect_requests, 0u);
}

// The layout has one row of eight cells. The window adds two more rows, bck_9 to bck_24, each 40
// below the one before, and shows them only while the panel is open.
TEST_F(HeroSkills, ExtraCellsRepeatTheRowAndThePanelTogglesThem) {
    UI_Game_c& ui = start_window();
    make_rune_hero(0, 0, 0);
    game_form_hero_window_c* window = open(ui);
    ASSERT_NE(window, nullptr);
    FrameObject_c* nine = window->find_control("bck_9");
    FrameObject_c* last = window->find_control("bck_24");
    ASSERT_NE(nine, nullptr);
    ASSERT_NE(last, nullptr);
    // bck_9 is first in the second row: x 400, y 300 + 40. bck_24 is last in the third: x 400 + 7
    // * 40 = 680, y 300 + 2 * 40 = 380.
    EXPECT_EQ(std::make_pair(nine->x, nine->y), shifted(window, 400, 340));
    EXPECT_EQ(std::make_pair(last->x, last->y), shifted(window, 680, 380));
    auto* stack = dynamic_cast<gui_text_c*>(window->find_control("tmss_24"));
    ASSERT_NE(stack, nullptr);
    EXPECT_FLOAT_EQ(stack->y, shifted(window, 0, 330 + 80).second);
    // The copied text must name its own slot, 24, and not that of the cell it was copied from.
    EXPECT_NE(stack->text().find(u"<her=slot_stack_24>"), std::u16string::npos);
    // False for a control that is missing as well as for one that is hidden, so the cells'
    // existence is asserted separately above.
    auto shown = [&](const char* name) {
        auto* c = window->find_control(name);
        return c != nullptr && c->visible();
    };
    EXPECT_FALSE(shown("bck_9"));
    EXPECT_TRUE(shown("inv_open"));
    EXPECT_FALSE(shown("inv_close"));

    auto* cells = window->inventory();
    ASSERT_NE(cells, nullptr);
    // The panel shows 24 cells. With 30 slots there is still something to scroll to, so opening
    // keeps the offset.
    cells->scroll_offset = 3;
    cells->rucksack_count = 30;
    ui.requests = 0;
    EXPECT_TRUE(window->on_button_click("inv_open"));
    EXPECT_TRUE(shown("bck_24"));
    EXPECT_TRUE(shown("inv_close"));
    EXPECT_FALSE(shown("inv_open"));
    EXPECT_EQ(cells->scroll_offset, 3) << "30 slots keep the scroll";
    EXPECT_NE(ui.requests & UI_Game_c::kRequestMedals, 0u);
    // The open state is kept among the UI's stats as an unsigned integer item, and its type is
    // checked along with its presence.
    const servlib::storage_item_base_c* stat = ui.stats_folder()->find_item("extra_inventory_opened");
    ASSERT_NE(stat, nullptr);
    EXPECT_NE(dynamic_cast<const servlib::storage_uint_c*>(stat), nullptr);
    EXPECT_TRUE(window->on_button_click("inv_close"));
    EXPECT_FALSE(shown("bck_24"));
    // Set again so that the 0 expected after opening must come from the reset: 20 slots fit into
    // 24 cells.
    cells->scroll_offset = 3;
    cells->rucksack_count = 20;
    window->on_button_click("inv_open");
    EXPECT_EQ(cells->scroll_offset, 0) << "20 slots fit: back to the start";

    // The panel's state outlives the window.
    ui.close_form("hero");
    // The panel was left open, so the new window has to show the extra cells without a click.
    // Controls found in the first window are not used again.
    window = open(ui);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->find_control("bck_9")->visible());
}

// The extra cells need a stack text to copy. Without it none are made, yet the panel's buttons
// still have to switch over.
TEST_F(HeroSkills, NoStackTextTemplateNoExtraCells) {
    UI_Game_c& ui = start_window(false);
    make_rune_hero(0, 0, 0);
    game_form_hero_window_c* window = open(ui);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->find_control("bck_9"), nullptr);
    window->on_button_click("inv_open");
    EXPECT_TRUE(window->find_control("inv_close")->visible());
}

TEST(HeroBackpackSort, ValueAlternatesAndKindTurnsTheClassOrder) {
    using namespace hero_backpack_sort;
    // Classes: equipment (0x10000 and up), usable (0x4), other.
    EXPECT_EQ(item_class(0x20000, true), 0);
    // The first argument holds the item's flags. When the second is false the flags do not count,
    // and the item falls into the last class.
    EXPECT_EQ(item_class(0x4, true), 1);
    EXPECT_EQ(item_class(0x0, true), 2);
    EXPECT_EQ(item_class(0x10000, false), 2);
    struct rank_s {
        std::uint32_t flags;
        std::int32_t rank;
    };
    // The lowest rank needs both 0x10000 and 0x20000; 0x20000 alone comes second. The ranks do not
    // follow the size of the flags: 0x40000 ranks after 0x400000.
    for (const rank_s& r : {rank_s{0x10000 | 0x20000, 0}, rank_s{0x20000, 1}, rank_s{0x80000, 2},
                            rank_s{0x200000, 3}, rank_s{0x400000, 4}, rank_s{0x40000, 5}, rank_s{0x100000, 6},
                            rank_s{0x800000, 7}, rank_s{0x1000000, 8}})
        EXPECT_EQ(item_sort_rank(r.flags, true), r.rank) << std::hex << r.flags;
    // An item whose flags do not count shares the last rank, 8, with 0x1000000.
    EXPECT_EQ(item_sort_rank(0x10000, false), 8);

    // Kind order over the presses: 0-1-2, 2-0-1, 1-2-0.
    const std::int32_t orders[3][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
    // Each press turns the order of the three classes by one, and a fourth would bring back the
    // first.
    for (std::int32_t press = 0; press < 3; ++press) {
        kind_sort_presses = press;
        for (std::int32_t i = 0; i < 3; ++i)
            for (std::int32_t j = 0; j < 3; ++j) {
                if (i == j) continue;
                // Gives the position of class c in the expected row, so two classes can be
                // compared by who comes first.
                const auto before = [&](std::int32_t c) {
                    for (std::int32_t k = 0; k < 3; ++k)
                        if (orders[press][k] == c) return k;
                    return -1;
                };
                // A class sorts by (press + c) % 3. For press 1 the classes 0, 1, 2 get places 1,
                // 2, 0, which is the order 2-0-1.
                const auto place = [&](std::int32_t c) { return ((press + c) % 3); };
                EXPECT_EQ(place(i) < place(j), before(i) < before(j)) << press << " " << i << " " << j;
            }
    }
    // Both counters are shared by the whole program, so they are put back to 0 for the tests that
    // follow.
    kind_sort_presses = 0;
    value_sort_presses = 0;
}

}  // namespace hero_skills_test

namespace hero_skills_test {

// The sample session's hand-typed skills table: three pages, dependencies
// within a page and rune costs, drawn on the real window.
TEST_F(HeroSkills, TheSampleTableFillsThreePages) {
    // Read in binary mode, so that the line ends reach the parser as they are in the file.
    std::ifstream file(std::string(ULM_SAMPLE_DIR) + "/sessions/base/config/skills.txt", std::ios::binary);
    ASSERT_TRUE(file.good());
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    UI_Game_c& ui = start_window();
    // Takes the place of the small table from start_window(). It has to be added before the first
    // skills_ref_s or window reads the file.
    add("skills.txt", text);
    make_rune_hero(1, 0, 0);
    const skills_ref_s table;
    ASSERT_EQ(table->group_count(), 3u);
    // The window is closed and opened again for each page, so every page goes through the full
    // path from the stat to the posted redraw.
    for (std::uint32_t page = 0; page < 3; ++page) {
        ui.stat_set("hsheet", static_cast<std::int32_t>(page) + 1);
        game_form_hero_window_c* window = open(ui);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->drawn_page(), static_cast<std::int32_t>(page));
        std::size_t slots = 0, learnable = 0;
        // The loop runs over the window's entries, but only skills of the drawn page have a
        // button. The others are not found and not counted.
        for (std::size_t i = 0; i < window->skill_entries()->entries().size(); ++i)
            if (auto* button = dynamic_cast<gui_button_c*>(window->find_control(("skill_" + std::to_string(i)).c_str()))) {
                ++slots;
                learnable += button->state() != gui_button_c::STATE_DISABLED;
            }
        EXPECT_EQ(slots, table->group(page).skills.size()) << page;
        // One might rune: only "attack" on page 0.
        EXPECT_EQ(learnable, page == 0 ? 1u : 0u) << page;
        ui.close_form("hero");
    }
}

// ---- the page on the OpenGL renderer ------------------------------------------------------------

namespace {

// A w x h picture of one colour, or only its ring of the given width
// (the middle see-through).
std::string coloured_png(std::uint32_t w, std::uint32_t h, std::uint32_t rgb, std::uint32_t ring = 0) {
    // Pixels are built row by row as R, G, B, A bytes out of a 0xRRGGBB number. See-through pixels
    // keep the colour and get an alpha of 0.
    std::vector<std::uint8_t> rows;
    rows.reserve(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // With w 61 and a ring of 3, columns 0 to 2 and 58 to 60 belong to the edge. With a
            // ring of 0 no pixel does, so the next line handles that case on its own and makes the
            // whole picture opaque.
            const bool edge = x < ring || y < ring || x + ring >= w || y + ring >= h;
            const bool opaque = ring == 0 || edge;
            rows.insert(rows.end(), {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                     static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(opaque ? 0xFF : 0)});
        }
    const std::vector<std::uint8_t> data = bitmap_test::encode_png(w, h, PNG_COLOR_TYPE_RGBA, 8, rows);
    return {data.begin(), data.end()};
}

// The two greys differ from each other, from the black screen and from every skill colour, so a
// single pixel tells which frame was drawn.
constexpr std::uint32_t kRingNormal = 0xC0C0C0;
constexpr std::uint32_t kRingDisabled = 0x606060;

struct skill_colour_s {
    const char* skill;
    std::uint32_t rgb;
};
// Each skill of page 0 has its own colour, so a picture that lands in the wrong slot shows up.
constexpr skill_colour_s kSkillColours[] = {{"alpha", 0xE02020}, {"beta", 0x20E020}, {"gamma", 0x2020E0},
                                            {"delta", 0xE0E020}, {"eps", 0x20E0E0},  {"zeta", 0xE020E0}};

// Turns the HeroSkills fixture into a plain object that another fixture can hold as rig_. It opens
// up the protected set-up, tear-down and helpers, and adds the pictures that the drawn page needs.
class skills_picture_rig_c final : public HeroSkills {
public:
    // googletest leaves TestBody() pure virtual, so it needs a body here before the class can be
    // created as an ordinary object.
    void TestBody() override {}
    void up() { HeroSkills::SetUp(); }
    void down() { HeroSkills::TearDown(); }
    using HeroSkills::enabled;
    using HeroSkills::slot;
    // Page 0 with ten might runes (beta learnable, the rest not): each
    // skill's level-0 picture in its own colour, the slot frames rings of
    // the normal and the disabled grey.
    game_form_hero_window_c* open() {
        // The pictures must be among the files before the page is drawn: in the tests above, where
        // they are missing, a slot has no picture under it.
        for (const skill_colour_s& c : kSkillColours) add(std::string(c.skill) + "_0.png", coloured_png(40, 40, c.rgb));
        add("hero_skill_slot_0_normal.png", coloured_png(61, 62, kRingNormal, 3));
        add("hero_skill_slot_0_disabled.png", coloured_png(61, 62, kRingDisabled, 3));
        // The hover and pressed frames are yellow, so a slot drawn in one of those states would
        // fail the grey check.
        for (const char* name : {"hero_skill_slot_0_onmouse.png", "hero_skill_slot_0_onpress.png"})
            add(name, coloured_png(61, 62, 0xFFFF00, 3));
        logic_unit_c* hero = nullptr;
        return open_page_zero(10, hero);
    }
};

class HeroSkillsPictureGl : public uitest::GlPictureFixture<skills_picture_rig_c> {
protected:
    HeroSkillsPictureGl() : GlPictureFixture(1024, 768) {}
    // Pixels are stored row by row. The coordinates are cut to whole numbers and must lie inside
    // the picture, since there is no range check.
    std::uint32_t at(const std::vector<std::uint32_t>& px, float x, float y) const {
        return px[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)];
    }
};

}  // namespace

// Every slot button's rectangle, as the frame tree holds it, shows its
// skill's picture in the middle inside the frame of its state.
TEST_F(HeroSkillsPictureGl, EverySlotHoldsItsSkillPicture) {
    game_form_hero_window_c* window = rig_.open();
    ASSERT_NE(window, nullptr);
    // A failed ASSERT in a helper only leaves that helper, so the test has to ask here whether one
    // failed before it goes on.
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::uint32_t> px = draw(*window);
    // The box starts inside out, so the first slot sets all four sides.
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const skill_colour_s& c : kSkillColours) {
        SCOPED_TRACE(c.skill);
        gui_button_gt_c* button = skills_picture_rig_c::slot(window, c.skill);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->underlay().texture_name(), std::string(c.skill) + "_0.png");
        const rect_s r = on_screen(*window, *button);
        // Cut to whole numbers so that the samples below fall on definite pixels.
        const float cx = std::floor((r.x0 + r.x1) * 0.5f), cy = std::floor((r.y0 + r.y1) * 0.5f);
        EXPECT_EQ(at(px, cx, cy), c.rgb);
        // The picture is 40 x 40 in the middle of the slot, reaching 20 from the centre, so 15 to
        // the left and down is still inside it.
        EXPECT_EQ(at(px, cx - 15.0f, cy + 15.0f), c.rgb);
        const std::uint32_t ring = skills_picture_rig_c::enabled(button) ? kRingNormal
                                                                                                     : kRingDisabled;
        // The ring is 3 wide: 1 in from the left edge and 2 up from the bottom edge both fall on
        // it.
        EXPECT_EQ(at(px, std::floor(r.x0) + 1.0f, cy), ring);
        EXPECT_EQ(at(px, cx, std::floor(r.y1) - 2.0f), ring);
        // Between the frame and the picture the black screen shows.
        EXPECT_EQ(at(px, std::floor(r.x0) + 6.0f, cy), 0u);
        // Widens the box to take in this slot; after the loop it encloses all six.
        x0 = std::min(x0, r.x0), y0 = std::min(y0, r.y0), x1 = std::max(x1, r.x1), y1 = std::max(y1, r.y1);
    }
    // The reference: the slots with their arrows and captions around them.
    const std::uint32_t left = static_cast<std::uint32_t>(std::max(0.0f, std::floor(x0) - 40.0f));
    // The margins, 40 above and to the sides and 60 below, take in the arrows and captions. The
    // value is held at 0 before the cast, because turning a negative float into an unsigned number
    // is undefined.
    const std::uint32_t top = static_cast<std::uint32_t>(std::max(0.0f, std::floor(y0) - 40.0f));
    // Held to the screen size, so that the copy below does not read past the end of a row or of
    // the picture.
    const std::uint32_t right = std::min<std::uint32_t>(width_, static_cast<std::uint32_t>(std::ceil(x1)) + 40);
    const std::uint32_t bottom = std::min<std::uint32_t>(height_, static_cast<std::uint32_t>(std::ceil(y1)) + 60);
    std::vector<std::uint32_t> argb;
    // The drawn pixels carry no alpha, as the comparisons with plain colours above show, so it is
    // set to full before the picture is compared.
    for (std::uint32_t y = top; y < bottom; ++y)
        for (std::uint32_t x = left; x < right; ++x) argb.push_back(0xFF000000u | px[static_cast<std::size_t>(y) * width_ + x]);
    gui_test::expect_like_golden("hero_skills_page.png", argb, right - left, bottom - top);
}

}  // namespace hero_skills_test
