// Info containers and the tags forms answer themselves: the common texts,
// the army counts, the Lua text generator and its publishing lock; "var",
// "itm", "custom" and three-letter tags; control scripts answering first.
#include "tests/game/ui/ui_fixture.h"

#include "game/arena/arena_attack.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/world/devir_light.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/scenario/quest_info.h"
#include "game/ui/ui_info_containers.h"

#include <memory>

namespace uitest {

namespace {

const char* const k_tags_scripts =
    "function greet(s) if s == nil then return 'no argument' end return 'hello ' .. s end\n"
    "function count_args(...) return tostring(select('#', ...)) end\n"
    "function fails(s) error('generator broke') end\n"
    "function ctl_empty(s) return '' end\n"
    "function ctl_answer(s) return 'from script' end\n";

class InfoTags : public UiTest {
protected:
    UI_Game_c& start_with_session(const char* handlers = "") {
        add("handlers.txt", handlers);
        add("tags_scripts.lua", k_tags_scripts);
        UI_Game_c& ui = start_ui();
        auto made = std::make_unique<script_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
        return ui;
    }
    logic_unit_c* make_unit(const char* name) {
        return session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, name));
    }
    static void set_text_var(logic_unit_c& unit, const char* name, const char* text) {
        unit.vars().put(std::make_unique<logic_var_c>(name, 4), name);
        unit.vars().find(name)->set_str(&unit, text);
    }
    static std::u16string text_of(interface_info_container_c& c, const char* tag) {
        const servlib::storage_wstr_t t = c.text(tag);
        return std::u16string(t.c_str(), t.length());
    }
    script_session_s* session = nullptr;
};

TEST_F(InfoTags, CommonTextsAndArmyCountsFollowTheHero) {
    UI_Game_c& ui = start_with_session();
    interface_info_container_c* cgi = ui.find_info_container("cgi");
    ASSERT_NE(cgi, nullptr);
    hui_informator_c hui;
    EXPECT_EQ(text_of(*cgi, "player"), u"Unknown");
    EXPECT_EQ(text_of(*cgi, "playerlv"), u"-1");
    EXPECT_EQ(text_of(hui, "cnt3"), u"");
    session->hero = make_unit("hero");
    EXPECT_EQ(text_of(*cgi, "playerlv"), u"-1");  // no level yet
    set_text_var(*session->hero, "name", "Brann");
    session->hero->set_var_int("level", 7);
    EXPECT_EQ(text_of(*cgi, "player"), u"Brann");
    EXPECT_EQ(text_of(*cgi, "playerlv"), u"7");
    EXPECT_EQ(text_of(*cgi, "level"), u"?cgi?level?");
    EXPECT_EQ(text_of(hui, "cnt3"), u"");  // an empty slot
    EXPECT_EQ(text_of(hui, "total"), u"?hui?total?");
    {
        army_c army;
        army.attach(session->hero);
        army.set_slot(3, "imp", 12, false);
        army.write_back();
    }
    EXPECT_EQ(text_of(hui, "cnt3"), u"12");
    EXPECT_EQ(text_of(hui, "cnt4"), u"");
}

TEST_F(InfoTags, GeneratorTagsCallTheirFunctionAndFailuresAreReported) {
    UI_Game_c& ui = start_with_session();
    gen_text_c::publish_for_logic_unit(nullptr);
    interface_info_container_c* gen = ui.find_info_container("gen");
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(text_of(*gen, "greet,world"), u"hello world");
    EXPECT_EQ(text_of(*gen, "greet"), u"no argument");
    EXPECT_EQ(text_of(*gen, "count_args"), u"0");
    EXPECT_EQ(text_of(*gen, "count_args,"), u"1");
    EXPECT_EQ(text_of(*gen, ("greet," + std::string(300, 'p')).c_str()), u"hello " + std::u16string(255, u'p'));
    EXPECT_EQ(text_of(*gen, "fails,x"), u"");
    bool reported = false;
    for (const std::string& w : coretest::warnings())
        reported = reported || w.rfind("[text gen] LUA function execution failed: ", 0) == 0;
    EXPECT_TRUE(reported);
    EXPECT_EQ(session->lua.depth(lua_context_e::LOGIC), 0u);

    // While publishing is locked a new generator does not replace the old.
    logic_unit_c* unit = make_unit("bound");
    gen_text_c::lock_publishing();
    gen_text_c::publish_for_logic_unit(unit);
    EXPECT_EQ(ui.find_info_container("gen"), gen);
    gen_text_c::unlock_publishing();
    ui.publish_for_logic_unit(unit);
    auto* replaced = dynamic_cast<gen_text_c*>(ui.find_info_container("gen"));
    ASSERT_NE(replaced, nullptr);
    EXPECT_NE(replaced, gen);
    EXPECT_EQ(replaced->unit(), unit);
    EXPECT_EQ(make_image_left_tag("face.png"), u"<imgl=face.png>");
}

// A special attack with nothing to do but carry its counts.
class hint_attack_c final : public aa_attack_c {
public:
    hint_attack_c() : aa_attack_c("scripted", nullptr, nullptr, false) {}
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s&) override { return 0; }
    bool v_execute(const attack_execute_params_s&) override { return false; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
};

TEST_F(InfoTags, SpecialAttackHintsFollowTheAttackWhileItLives) {
    start_with_session();
    auto attack = std::make_unique<hint_attack_c>();
    attack->moves_left = 2;
    attack->moves = 3;
    attack->reload_countdown = 1;
    attack->reload = 4;
    auto* hnt = new sattack_info_c(attack.get());
    const struct {
        const char* tag;
        std::u16string text;
    } cases[] = {{"hide_moves", u"0"}, {"moves", u"2"}, {"reload", u"1"}, {"reloadtotal", u"4"},
                 {"cycle", u"?hnt?cycle?"}};
    for (const auto& c : cases) EXPECT_EQ(text_of(*hnt, c.tag), c.text) << c.tag;
    attack->hide_moves = 1;
    attack->reload_countdown = 0;
    EXPECT_EQ(text_of(*hnt, "hide_moves"), u"1");
    EXPECT_EQ(text_of(*hnt, "reload"), u"0");
    // Through a form's three-letter tag once registered.
    core->ui->register_info_container("hnt", hnt);
    std::u16string text;
    EXPECT_TRUE(game_form_c::resolve_builtin_tag(text, "form", "", "c", u"hnt", u"reloadtotal"));
    EXPECT_EQ(text, u"4");
    // The attack goes; the hint shows nothing rather than a dead attack's counts.
    attack.reset();
    EXPECT_EQ(hnt->attack(), nullptr);
    for (const char* tag : {"hide_moves", "moves", "reload", "reloadtotal"}) EXPECT_EQ(text_of(*hnt, tag), u"") << tag;
    hnt->release();
}

TEST_F(InfoTags, BuiltInTagsOfForms) {
    start_with_session();
    logic_unit_c* knight = make_unit("knight");
    set_text_var(*knight, "title", "Sir");
    auto* quest = new quest_info_c(77);
    core->ui->register_info_container("qst", quest);
    quest->release();
    logic_unit_c* other = make_unit("other");
    set_text_var(*other, "title", "Lady");
    struct case_s {
        const char* control;
        std::u16string tag, argument, text;
        bool resolved;
    };
    const case_s cases[] = {
        {"c", u"var", u"title", u"Sir", true},          // the form parameter's unit
        {"c", u"var", u"other?title", u"Lady", true},   // a named unit
        {nullptr, u"var", u"title", u"", false},        // without a control
        {"c", u"lab", u"title", u"<label=Sir>", true},
        {"c", u"itm", u"sword", u"", true},             // no '.': logged, empty
        {"c", u"itm", u"other:sword.count", u"", true},  // queried, shown empty
        {nullptr, u"itm", u"sword.count", u"", false},
        {"c", u"zzz", u"x", u"", true},                 // a three-letter tag without container
        {"c", u"qst", u"reward", u"?qst?reward?77?", true},  // a quest no pool knows
        {"c", u"custom", u"other", u"", false},
        {"c", u"gold", u"1", u"", false},
    };
    for (const case_s& c : cases) {
        std::u16string text = u"untouched";
        const bool resolved = game_form_c::resolve_builtin_tag(text, "form", "knight", c.control, c.tag, c.argument);
        EXPECT_EQ(resolved, c.resolved) << std::string(c.tag.begin(), c.tag.end());
        if (c.resolved) EXPECT_EQ(text, c.text) << std::string(c.argument.begin(), c.argument.end());
    }
    EXPECT_TRUE(warned("get item format incorrect: sword"));

    const struct {
        float hour;
        std::u16string shown;
    } clock[] = {{7.5f, u"07:30"}, {13.999f, u"13:59"}, {0.0f, u"00:00"}, {-1.0f, u""}};
    DevirTimeState_t* time = DevirGetTimeState();
    const float saved = time->fTime;
    for (const auto& c : clock) {
        time->fTime = c.hour;
        std::u16string text = u"untouched";
        EXPECT_TRUE(game_form_c::resolve_builtin_tag(text, "form", "", nullptr, u"custom", u"gametime"));
        EXPECT_EQ(text, c.shown) << c.hour;
    }
    time->fTime = saved;
}

TEST_F(InfoTags, ControlScriptsAnswerFirstAndAnEmptyAnswerFallsBack) {
    UI_Game_c& ui = start_with_session("ctl=ctl_empty\n");
    game_form_c::super_frame_c* frame = open_with_frame(ui, "map");
    ASSERT_NE(frame, nullptr);
    frame->form->param = "knight";
    logic_unit_c* knight = make_unit("knight");
    set_text_var(*knight, "title", "Sir");
    ASSERT_TRUE(ui.set_control_handler("map", "caption", "binding"));
    std::u16string text;
    frame->resolve_tag_text(text, "caption", u"var", u"title");
    EXPECT_EQ(text, u"Sir");  // the script answered empty
    frame->resolve_tag_text(text, "caption", u"gold", u"1");
    EXPECT_EQ(text, u"?tag?gold?");  // the form's own answer
    ui.get_handlers_table();
    game_config().handlers.set_par(u"ctl", u"ctl_answer");
    frame->resolve_tag_text(text, "caption", u"var", u"title");
    EXPECT_EQ(text, u"from script");
    std::string picture;
    frame->get_tag_picture(picture, "caption");
    EXPECT_EQ(picture, "from script");
    frame->get_tag_picture(picture, "unbound");
    EXPECT_EQ(picture, "unknown_picture.png");
}

}  // namespace

}  // namespace uitest
