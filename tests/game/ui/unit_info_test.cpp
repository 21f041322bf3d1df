// The unit information window on the real dialog form over a 1024 x 768
// GUI, the pointer moved through the input feed: the kill button's state,
// the damage-type and ability icons, the spell round counters, the features
// text hovered one feature at a time (bold feature, its hint, the label put
// back), and the kill click that replaces the window by the dismissal
// dialog at the next tick.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/text/servlang.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_display_unit.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/arena_unit_params.h"
#include "game/army/item_builder.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/army.h"
#include "game/ui/dprocessing/army_infobox_processing.h"
#include "game/ui/dprocessing/cpinfo_processing.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/forms/hero_army.h"
#include "game/ui/ui_info_containers.h"
#include "platform/dinput/input_feed.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace unit_info_test {

// Every byte of the picture is 0xC0, so only its size tells one test image from another; 16 x 16
// needs 4 * 16 * 16 = 1024 bytes of RGBA data.
std::string png(std::int32_t w, std::int32_t h) {
    const std::vector<std::uint8_t> data = bitmap_test::encode_png(
        w, h, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(static_cast<std::size_t>(4 * w * h), 0xC0));
    return std::string(data.begin(), data.end());
}

// An attack that only carries what the window reads.
class probe_attack_c final : public aa_attack_c {
public:
    // The flags are a member of the base class, so they are set in the body rather than in the
    // initializer list. They decide whether the window treats the attack as a base attack, an
    // ability, a disabled one or a grouped one.
    explicit probe_attack_c(std::uint32_t flags_in) : aa_attack_c("probe", nullptr, nullptr, false) { flags = flags_in; }
    // The overrides from here on refuse or return zero, so the attack is inert and the window sees
    // just its flags, damage, picture and hint texts.
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s&) override { return 0; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
    bool v_execute(const attack_execute_params_s&) override { return false; }
};

class panel_c final : public common_hero_army_c {
public:
    // Records the arguments instead of redrawing anything, so a test can tell that the window
    // called back to its panel.
    void update_slots(std::int32_t a, std::int32_t b) override { updates.push_back({a, b}); }
    std::vector<std::vector<std::int32_t>> updates;
};

// Three features with two kinds of separator, an ASCII comma and a full-width one. They split into
// the icon with "Strong", " fast" and " brave"; the spaces after the separators stay with the
// pieces, which the bold text checked below relies on.
const char16_t* const kFeatures = u"<image=features_icon.png>Strong, fast\uFF0C brave";

// A language file: UTF-16LE with a byte-order mark.
std::string utf16_file(const std::u16string& text) {
    // The byte-order mark for little-endian order, so the loop below must write the low byte of
    // each unit first: U+FF0C becomes 0C FF.
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

class UnitInfo : public uitest::GenericFormsTest {
protected:
    void TearDown() override {
        // The input module and the feed are shared by the whole process, so what a test sets up
        // there has to be undone here before the next one starts. The check covers a test that
        // stopped before the module was initialized.
        if (ModuleInput_c::Instance()->IsInitialized()) ModuleInput_c::Instance()->Shutdown();
        platform::InputFeed::instance().reset();
        GenericFormsTest::TearDown();
    }

    // Takes a width and a height but writes the lower right corner, as the layout format wants:
    // "damage" at 100, 50 with 60 x 20 is written as "100 50 160 70". The positions expected in
    // the tests are derived from these corners.
    static std::string object(const char* kind, const char* name, int x, int y, int w, int h) {
        return std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
               std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
               std::to_string(y + h) + "\ngui_object_end\n";
    }

    // Brings up screen, input, files, forms and session in that order. The mouse is in the feed
    // before the input module is initialized, and the layouts, language file and pictures are
    // added before start_ui is given the forms that name them.
    UI_Game_c& start() {
        use_screen_1024();
        gui_update_projection();
        platform::InputFeed& feed = platform::InputFeed::instance();
        // The feed is a shared instance, so it is emptied first and then holds exactly the one
        // mouse added here.
        feed.reset();
        feed.addMouse(u"Mouse", 3);
        feed.setClientSize(1024, 768);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a reference.
        EXPECT_TRUE(ModuleInput_c::Instance()->Initialize());
        // The one layout serves both dlg_chesspiece and info_chesspiece. Its numbers are tied to
        // the icon tests: the right edge of "damage" is 160, and the two spell controls end at 340
        // and 390, with their bottom at 90.
        add("cp.txt", "gui_begin 1024 768\n" + object("simple_text", "damage", 100, 50, 60, 20) +
                          object("picture", "abilities_none", 100, 100, 40, 20) +
                          object("simple_text", "features_text", 100, 200, 600, 40) +
                          object("button", "b_kill", 100, 300, 60, 20) +
                          object("picture", "cpi_spell_1", 300, 50, 40, 40) +
                          object("picture", "cpi_spell_2", 350, 50, 40, 40) +
                          object("picture", "cpirace", 500, 50, 40, 40) + object("picture", "hp", 500, 100, 40, 40) +
                          "gui_end\n");
        add("hint.txt", "gui_begin 1024 768\ngui_end\n");
        add("del.txt", "gui_begin 1024 768\n" + object("slider", "slider", 100, 100, 200, 10) +
                           object("button", "b_ok", 100, 200, 60, 20) + "gui_end\n");
        // feat_bowman is the label that hovering rewrites, and the two feature_bold labels are the
        // markers put around the hovered feature.
        add("eng.lng", utf16_file(std::u16string(u"feat_bowman=") + kFeatures +
                                  u"\r\nfeature_bold_on=\r\nfeature_bold_off=\r\n"));
        add("features_icon.png", png(16, 16));
        // Two round pictures are enough for the spells of fill_params: 3 rounds use round3.png,
        // and 12 rounds are shown by round9.png.
        add("round9.png", png(10, 12));
        add("round3.png", png(10, 12));
        add("ab_small.png", png(20, 20));
        add("unitinfo_damage_physical.png", png(12, 12));
        add("unitinfo_damage_fire.png", png(12, 12));
        // The "plain" block is what both hint_config keys of unit_info_hints below refer to by
        // name.
        add("multi_hint.txt", "max_win_size=300\ndefault=plain\nplain {\nalign_from=coords,10,10\n}\n");
        // The row "hp=/cpi_hp_h" has nothing before the slash and a label after it, so the hint
        // for "hp" has an empty header and just a body. "cpirace" has no row here and still gets a
        // hint, with labels built from its own name.
        UI_Game_c& ui = start_ui("forms {\ndlg_chesspiece {\nform=dialog\nui=cp.txt\n}\n"
                                 "info_chesspiece {\nform=dialog\nui=cp.txt\n}\n"
                                 "chesspiece_hint {\nform=hint\nui=hint.txt\n}\n"
                                 "dlg_delete {\nform=dialog\nui=del.txt\n}\n}\n"
                                 "unit_info_hints {\nspells_hint_config=plain\nparams_hint_config=plain\n"
                                 "hp=/cpi_hp_h\n}\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // Static because its address is handed to the console, which is not rebuilt for each test.
        // The lookup skips the registration when an "exec" command is already there, as it is from
        // the second test on.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        game_config().load_tables();
        // The order of this list is the order of the damage icons. "magic" is listed although no
        // test attack deals it, to show that a type without damage gets no icon.
        ui.rules.resistances = {"physical", "fire", "magic"};
        auto made = std::make_unique<uitest::script_session_s>();
        // The raw pointer is taken before the move, since the session belongs to core afterwards.
        // The hero likewise belongs to the registry and is held here by a plain pointer.
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        return ui;
    }

    // A block with a base attack of physical and fire damage, a second base
    // attack of physical damage, and abilities at indices 2, 4 and 5 around
    // a disabled one; two spells acting for 12 and 3 rounds.
    void fill_params() {
        // The two base attacks take indices 0 and 1 of the attack list, so the abilities pushed
        // below start at index 2. Changing their number would rename each "abilka" control the
        // tests look for.
        auto base = std::make_unique<probe_attack_c>(ATTACK_BASE_ATTACK | ATTACK_CHAIN_HEAD);
        base->set_damage(base->damage_type_index("physical"), 1, 2);
        base->set_damage(base->damage_type_index("fire"), 3, 4);
        // Repeats the physical type of the first attack, so that the icon test can see a type
        // shown once however many attacks deal it.
        auto second = std::make_unique<probe_attack_c>(ATTACK_BASE_ATTACK | ATTACK_CHAIN_HEAD);
        second->set_damage(second->damage_type_index("physical"), 5, 5);
        params.attacks.push_back(std::move(base));
        params.attacks.push_back(std::move(second));
        const std::uint32_t head = ATTACK_CHAIN_HEAD, disabled = ATTACK_DISABLED;
        // The flags land at indices 2 to 6: a chain head, a disabled head, two more heads, and a 0
        // that is no head and so counts as part of a group. Icons are expected for 2, 4 and 5.
        for (std::uint32_t flags : {head, head | disabled, head, head, 0u}) {
            auto ability = std::make_unique<probe_attack_c>(flags);
            // Picture and hint texts are the same for all the abilities, so the tests tell them
            // apart by control name and by attack pointer.
            ability->picture_small = "ab_small.png";
            ability->hinthead = u"ab_head";
            ability->hint = u"ab_hint";
            params.attacks.push_back(std::move(ability));
        }
        for (std::int32_t rounds : {12, 3}) {
            auto entry = std::make_unique<actor_spell_s>();
            // The spell pointer refers to a member of the fixture; the entry does not own it. The
            // 12 round spell comes first and so belongs to cpi_spell_1, the 3 round one to
            // cpi_spell_2.
            entry->spell = rounds == 12 ? &bless : &haste;
            entry->duration = rounds;
            params.spells.push_back(std::move(entry));
        }
        // The label is a key into the language file, not the text itself. The hints are matched to
        // the features by position: "h1/b1,,h3/b3" gives feature 1 a header and body, feature 2 an
        // empty hint and feature 3 its own pair.
        params.features_label = u"feat_bowman";
        params.features_hints = u"h1/b1,,h3/b3";
    }

    game_form_c* open(UI_Game_c& ui, cpinfo_processing_c* p, const char* name = "dlg_chesspiece") {
        // Closes an earlier window of the same name first, so a test may call this several times
        // and get a new form for each processor.
        ui.close_form(name);
        return ui.open_form(p, 0, name, nullptr, 0, 0);
    }
    template <class T = gui_frameobject_c>
    static T* find(game_form_c* form, const char* name) {
        // The cast gives null for a missing control and also for one of another type, so a single
        // null check in a test covers both.
        return dynamic_cast<T*>(gui_frameobject_c::find_child(form->frame, name, false, nullptr));
    }
    static void point_at(float x, float y) {
        // The coordinates are those of the screen, not of a control: a point inside
        // "features_text" needs its corner 100, 200 added. Without a mouse device the call does
        // nothing.
        if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->SetPosition(x, y);
    }
    std::u16string features_label() const {
        // Looked up afresh on each call, because hovering changes the label in the language table
        // itself. Comparing two results shows whether the window altered it or put it back.
        const servlib::lang_str_t* text = core->language->find_text(u"feat_bowman");
        return text != nullptr ? std::u16string(text->c_str(), text->length()) : u"(none)";
    }

    uitest::script_session_s* session = nullptr;
    // The window reads this very block rather than a copy; the hint test compares the address.
    arena_actor_logic_params_s params;
    item_builder_c bless{"bless", nullptr};
    item_builder_c haste{"haste", nullptr};
};

// The button needs more than one unit in the whole army, not in one stack: a bowman and a knight
// make 1 + 1 = 2 and enable it, a lone bowman does not. The no_dismiss argument disables it even
// with five units.
TEST_F(UnitInfo, TheKillButtonNeedsAnotherUnitAndNoBattle) {
    UI_Game_c& ui = start();
    struct case_s {
        const char* name;
        std::vector<std::pair<std::string, int>> army;
        bool no_dismiss;
        bool enabled;
    } const cases[] = {
        {"one unit in all", {{"bowman", 1}}, false, false},
        {"two in one stack", {{"bowman", 2}}, false, true},
        {"two stacks of one", {{"bowman", 1}, {"knight", 1}}, false, true},
        {"asked not to", {{"bowman", 5}}, true, false},
    };
    for (const case_s& c : cases) {
        uitest::set_army(session->hero, c.army);
        panel_c panel;
        // The third argument is the request not to offer dismissal, which the last case sets.
        game_form_c* form = open(ui, new cpinfo_processing_c(&params, &panel, c.no_dismiss));
        ASSERT_NE(form, nullptr) << c.name;
        auto* kill = find<gui_button_c>(form, "b_kill");
        ASSERT_NE(kill, nullptr) << c.name;
        EXPECT_EQ(kill->state() != gui_button_c::STATE_DISABLED, c.enabled) << c.name;
        ui.close_form("dlg_chesspiece");
        EXPECT_FALSE(panel.updates.empty()) << c.name;  // the panel redrawn on close
    }
}

TEST_F(UnitInfo, DamageAbilityAndRoundIconsAreAddedOnce) {
    UI_Game_c& ui = start();
    uitest::set_army(session->hero, {{"bowman", 3}});
    fill_params();
    game_form_c* form = open(ui, new cpinfo_processing_c(&params, nullptr, false));
    ASSERT_NE(form, nullptr);
    // Damage: physical then fire (the "resistances" order), 8 apart, from
    // the right of "damage"; a second physical attack adds none.
    auto* physical = find<gui_picture_c>(form, "damage_physical");
    auto* fire = find<gui_picture_c>(form, "damage_fire");
    ASSERT_NE(physical, nullptr);
    ASSERT_NE(fire, nullptr);
    EXPECT_EQ(find(form, "damage_magic"), nullptr);
    // The right edge of "damage" is 100 + 60 = 160 and the first icon stands 3 further, at 163,
    // and 2 below the top at 50. The next is at 163 + 8 = 171, so icons 12 wide overlap by 4.
    EXPECT_FLOAT_EQ(physical->x, 163.0f);
    EXPECT_FLOAT_EQ(physical->y, 52.0f);
    EXPECT_FLOAT_EQ(fire->x, 171.0f);
    EXPECT_FLOAT_EQ(physical->w, 12.0f);
    int physical_zones = 0;
    // Walks all the children of the frame, since a lookup by name gives one control and could not
    // reveal a second icon of the same name.
    for (FrameObject_c* o = form->frame->head(); o != nullptr; o = o->next())
        physical_zones += o->name() == std::string("damage_physical") ? 1 : 0;
    EXPECT_EQ(physical_zones, 1);
    // Abilities: named by their index in the attack list, side by side.
    auto* a2 = find<gui_picture_c>(form, "abilka2");
    auto* a4 = find<gui_picture_c>(form, "abilka4");
    auto* a5 = find<gui_picture_c>(form, "abilka5");
    ASSERT_NE(a2, nullptr);
    ASSERT_NE(a4, nullptr);
    ASSERT_NE(a5, nullptr);
    EXPECT_EQ(find(form, "abilka3"), nullptr);  // disabled
    EXPECT_EQ(find(form, "abilka6"), nullptr);  // in a group
    // The row starts at the x of "abilities_none" and 3 above its y of 100. Each icon is 20 wide
    // with a gap of 1, giving 100, 121 and 142; the disabled ability at index 3 leaves no hole.
    EXPECT_FLOAT_EQ(a2->x, 100.0f);
    EXPECT_FLOAT_EQ(a2->y, 97.0f);
    EXPECT_FLOAT_EQ(a4->x, 121.0f);
    EXPECT_FLOAT_EQ(a5->x, 142.0f);
    EXPECT_FALSE(find(form, "abilities_none")->visible());
    // Round counters at the lower right of their spell controls: 12 shows 9.
    std::vector<std::string> rounds;
    // The counters are recognised by a texture name that starts with "round", so the test does not
    // depend on what the controls are called.
    for (FrameObject_c* o = form->frame->head(); o != nullptr; o = o->next())
        if (auto* p = dynamic_cast<gui_picture_c*>(o); p != nullptr && p->texture_name().rfind("round", 0) == 0) {
            rounds.push_back(p->texture_name());
            // The first spell control ends at 300 + 40 = 340 and the second at 350 + 40 = 390;
            // both end at 50 + 40 = 90 downwards.
            const float right = p->texture_name() == "round9.png" ? 340.0f : 390.0f;
            EXPECT_FLOAT_EQ(p->x + p->w, right) << p->texture_name();
            EXPECT_FLOAT_EQ(p->y + p->h, 90.0f) << p->texture_name();
        }
    // Sorted so that the order in which the window adds the counters does not matter.
    std::sort(rounds.begin(), rounds.end());
    EXPECT_EQ(rounds, (std::vector<std::string>{"round3.png", "round9.png"}));

    // Without abilities "abilities_none" stays.
    arena_actor_logic_params_s plain;
    // Opening again closes the first window, so the icons found before cannot be mistaken for
    // icons of this one.
    form = open(ui, new cpinfo_processing_c(&plain, nullptr, false));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(find(form, "abilities_none")->visible());
    EXPECT_EQ(find(form, "damage_physical"), nullptr);
}

TEST_F(UnitInfo, HoveringTheFeaturesMakesOneBoldAndPutsTheLabelBack) {
    UI_Game_c& ui = start();
    uitest::set_army(session->hero, {{"bowman", 3}});
    fill_params();
    auto* p = new cpinfo_processing_c(&params, nullptr, false);
    game_form_c* form = open(ui, p);
    ASSERT_NE(form, nullptr);
    auto* text = find<gui_text_c>(form, "features_text");
    ASSERT_NE(text, nullptr);
    // The control gets a reference to the label rather than its text, as the window rewrites the
    // label and not the control.
    text->set_text(u"<label=feat_bowman>");
    // Taken before the first hover; the later checks compare with it to prove that the label is
    // restored exactly.
    const std::u16string original = features_label();
    ASSERT_NE(original, u"(none)");
    gui_font_texture_c* texture = text->font_texture();
    ASSERT_NE(texture, nullptr);

    // The points of the laid-out text where each phrase lies, read back.
    std::vector<std::pair<std::int32_t, std::int32_t>> at;  // phrase -> a point on it
    // Scans the 600 x 40 area of the control in steps of 2 and keeps the first point found for
    // each phrase, leaving out points where a label is hit. Reading the points back keeps the test
    // independent of glyph widths.
    for (std::int32_t y = 0; y < 40; y += 2)
        for (std::int32_t x = 0; x < 600; x += 2) {
            std::u16string phrase;
            const std::int32_t n = texture->phrase_at(x, y, phrase);
            if (n >= 1 && texture->hit_test_label(x, y) < 0 &&
                std::find_if(at.begin(), at.end(), [&](const auto& e) { return e.first == n; }) == at.end())
                at.push_back({n, x + y * 1000});
        }
    const auto point_of = [&](std::int32_t phrase, float& x, float& y) {
        for (const auto& [n, packed] : at)
            if (n == phrase) {
                // Undoes the packing x + y * 1000, which is unique because x stays below 600: 6024
                // is x 24 and y 6. The corner of the control, 100 and 200, turns the point into a
                // screen position.
                x = 100.0f + static_cast<float>(packed % 1000);
                y = 200.0f + static_cast<float>(packed / 1000);
                return true;
            }
        return false;
    };
    float x = 0.0f, y = 0.0f;
    ASSERT_TRUE(point_of(1, x, y)) << "feature 1 must be laid out";
    point_at(x, y);
    // The event names just the control; which feature is meant comes from the pointer position, so
    // point_at has to be called first.
    EXPECT_TRUE(form->process_event(1, "features_text"));
    EXPECT_EQ(p->hovered_feature(), 1);
    EXPECT_EQ(p->hint_control(), "features_text");
    EXPECT_NE(ui.find_form("chesspiece_hint"), nullptr);
    // Piece 0 holds the icon and the first feature.
    EXPECT_EQ(features_label().rfind(u"<label=feature_bold_on><image=features_icon.png>Strong<label=feature_bold_off>,", 0),
              0u);

    // Moving within the same feature reopens nothing.
    game_form_c* hint = ui.find_form("chesspiece_hint");
    // The label is kept together with the form pointer, so the repeated event must leave both the
    // same form and the same text.
    const std::u16string bold_one = features_label();
    EXPECT_TRUE(form->process_event(1, "features_text"));
    EXPECT_EQ(ui.find_form("chesspiece_hint"), hint);
    EXPECT_EQ(features_label(), bold_one);

    // Feature 2 has an empty hint: bold, but no hint opens.
    ASSERT_TRUE(point_of(2, x, y));
    point_at(x, y);
    EXPECT_TRUE(form->process_event(1, "features_text"));
    EXPECT_EQ(p->hovered_feature(), 2);
    // The space belongs to the piece and is inside the bold markers, while the full-width
    // separator stays outside them.
    EXPECT_NE(features_label().find(u"<label=feature_bold_on> fast<label=feature_bold_off>\uFF0C"), std::u16string::npos);
    // The first feature has lost its markers, so at most one feature is bold at a time.
    EXPECT_EQ(features_label().find(u"<label=feature_bold_on>Strong"), std::u16string::npos);

    // Off the features (past the text): the hint goes at the next tick and
    // the label is back.
    point_at(690.0f, 236.0f);
    EXPECT_TRUE(form->process_event(1, "features_text"));
    EXPECT_EQ(p->hovered_feature(), -1);
    EXPECT_EQ(features_label(), original);
    // The label is back at once, but the hint goes when the timers run, so the tick has to come
    // before the next check.
    core->realtime_timers.update(0.016);
    EXPECT_EQ(ui.find_form("chesspiece_hint"), nullptr);

    // Closing while a feature is bold leaves the label exactly as it was.
    ASSERT_TRUE(point_of(3, x, y));
    point_at(x, y);
    EXPECT_TRUE(form->process_event(1, "features_text"));
    EXPECT_EQ(p->hovered_feature(), 3);
    EXPECT_NE(features_label(), original);
    ui.close_form("dlg_chesspiece");
    EXPECT_EQ(features_label(), original);
}

TEST_F(UnitInfo, ControlHintsOpenOnceAndCloseWithTheirControl) {
    UI_Game_c& ui = start();
    uitest::set_army(session->hero, {{"bowman", 3}});
    fill_params();
    auto* p = new cpinfo_processing_c(&params, nullptr, false);
    game_form_c* form = open(ui, p);
    ASSERT_NE(form, nullptr);
    ASSERT_NE(p->unit(), nullptr);
    EXPECT_EQ(p->params(), &params);  // the display unit reads the caller's block
    // Three ways to a hint: "cpirace" gets labels made from its name, "hp" gets those of its
    // configuration row, and "abilka4" takes the texts of the attack at index 4, which the
    // generator is then bound to as well.
    struct case_s {
        const char* control;
        std::u16string header, body;
        int attack;  // the attack the hint's text generator is bound to (-1 none)
    } const cases[] = {
        {"cpirace", u"<label=cpi_cpirace_h>", u"<label=cpi_cpirace_h_h>", -1},
        {"hp", u"", u"<label=cpi_hp_h>", -1},
        {"abilka4", u"<label=ab_head>", u"<label=ab_hint>", 4},
    };
    for (const case_s& c : cases) {
        EXPECT_TRUE(form->process_event(1, c.control)) << c.control;
        game_form_c* hint = ui.find_form("chesspiece_hint");
        ASSERT_NE(hint, nullptr) << c.control;
        auto* shown = dynamic_cast<hint_processing_c*>(hint->processor());
        ASSERT_NE(shown, nullptr) << c.control;
        EXPECT_EQ(shown->request.header, c.header) << c.control;
        EXPECT_EQ(shown->request.text, c.body) << c.control;
        // The hint's "gen" texts talk about the shown unit (and its ability).
        auto* generator = dynamic_cast<gen_text_c*>(ui.find_info_container("gen"));
        ASSERT_NE(generator, nullptr) << c.control;
        EXPECT_EQ(generator->client(), p->unit()) << c.control;
        // Compares addresses: the generator has to point at the attack in the caller's list, and
        // at none for a control that is no ability.
        EXPECT_EQ(generator->attack(), c.attack < 0 ? nullptr : params.attacks[static_cast<std::size_t>(c.attack)].get())
            << c.control;
        // Again over the same control: the same hint stays.
        EXPECT_TRUE(form->process_event(1, c.control));
        EXPECT_EQ(ui.find_form("chesspiece_hint"), hint) << c.control;
        // Leaving some other control is not handled and must not close the hint that is open.
        EXPECT_FALSE(form->process_event(3, "elsewhere"));
        EXPECT_EQ(ui.find_form("chesspiece_hint"), hint) << c.control;
        // Leaving the control that owns the hint closes it within the event, without waiting for a
        // tick as the features text does.
        EXPECT_TRUE(form->process_event(3, c.control));
        EXPECT_EQ(ui.find_form("chesspiece_hint"), nullptr) << c.control;
    }
    // A control without a hint row opens nothing.
    EXPECT_TRUE(form->process_event(1, "b_kill"));
    EXPECT_EQ(ui.find_form("chesspiece_hint"), nullptr);
    // An ability index past the list, or a spell slot without a spell.
    EXPECT_TRUE(form->process_event(1, "abilka99"));
    EXPECT_TRUE(form->process_event(1, "cpi_spell_7"));
    EXPECT_EQ(ui.find_form("chesspiece_hint"), nullptr);
}

TEST_F(UnitInfo, AKillClickReplacesTheWindowByTheDismissalDialogNextTick) {
    UI_Game_c& ui = start();
    uitest::set_army(session->hero, {{"bowman", 4}, {"knight", 2}});
    panel_c panel;
    // Slots count from 1, so 2 is the knight stack. This constructor takes a slot instead of a
    // block, which is what gives the window a stack to dismiss.
    game_form_c* form = open(ui, new cpinfo_processing_c(2, &panel));
    ASSERT_NE(form, nullptr);
    EXPECT_NE(find<gui_button_c>(form, "b_kill")->state(), gui_button_c::STATE_DISABLED);
    EXPECT_TRUE(form->process_event(14, "b_kill"));
    // The click itself changes no form: the window is still open and the dialog not yet there
    // until the timers are updated.
    EXPECT_NE(ui.find_form("dlg_chesspiece"), nullptr);
    EXPECT_EQ(ui.find_form("dlg_delete"), nullptr);
    core->realtime_timers.update(0.016);
    EXPECT_EQ(ui.find_form("dlg_chesspiece"), nullptr);
    EXPECT_NE(ui.find_form("dlg_delete"), nullptr);
    // The dialog is reached through the info container named "del", under which its texts are
    // offered to the form.
    auto* dialog = dynamic_cast<del_dialog_processing_c*>(ui.find_info_container("del"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(std::u16string(dialog->text("name").c_str()), u"<label=cpn_knight>");
    // The limit is the size of the knight stack, 2, and not that of the whole army, 6.
    EXPECT_EQ(dialog->maximum(), 2);
    ui.close_form("dlg_delete");

    // A window over a caller's block has no stack to dismiss; nor has a slot
    // emptied before the tick.
    game_form_c* other = open(ui, new cpinfo_processing_c(&params, nullptr, false));
    ASSERT_NE(other, nullptr);
    // The click is accepted here too, but at the tick no dialog opens and the window stays.
    EXPECT_TRUE(other->process_event(14, "b_kill"));
    core->realtime_timers.update(0.016);
    EXPECT_EQ(ui.find_form("dlg_delete"), nullptr);
    EXPECT_NE(ui.find_form("dlg_chesspiece"), nullptr);
    // The army fills slots 1 and 2, so slot 3 has no stack when the tick looks for one.
    form = open(ui, new cpinfo_processing_c(3, &panel));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->process_event(14, "b_kill"));
    core->realtime_timers.update(0.016);
    EXPECT_EQ(ui.find_form("dlg_delete"), nullptr);
}

// A window prepared for an army slot before any form (as the army panel
// keeps one per slot) builds the stack's display unit; an empty slot none.
TEST_F(UnitInfo, ASlotWindowPreparedWithoutAFormShowsItsStack) {
    // The returned interface is not needed, as no form is opened; the call is made for the tables
    // and the session with its hero.
    start();
    uitest::set_army(session->hero, {{"bowman", 4}, {"knight", 2}});
    panel_c panel;
    struct case_s {
        std::int32_t slot;
        const char* unit;
        std::int32_t count;
    } const cases[] = {{2, "knight", 2}, {1, "bowman", 4}, {3, nullptr, 0}};
    for (const case_s& c : cases) {
        cpinfo_processing_c prepared(c.slot, &panel);
        // Reads the stack from the hero's army and builds the display unit, which the constructor
        // alone is not relied on to do.
        prepared.load_slot_unit();
        EXPECT_EQ(prepared.hovered_feature(), -1);
        if (c.unit == nullptr) {
            EXPECT_EQ(prepared.unit(), nullptr) << c.slot;
            EXPECT_EQ(prepared.params(), nullptr) << c.slot;
            // An empty slot ends here, because the checks below read through the unit and the
            // parameters.
            continue;
        }
        ASSERT_NE(prepared.unit(), nullptr) << c.slot;
        EXPECT_EQ(client_arena_actor_c::get_unit_name(prepared.unit()), c.unit) << c.slot;
        EXPECT_EQ(prepared.unit()->atom, nullptr) << c.slot;  // on no board
        ASSERT_NE(prepared.params(), nullptr) << c.slot;
        EXPECT_EQ(prepared.params()->count, c.count) << c.slot;
        // The count is held both in the parameter block and in the unit, and the two must agree
        // with the stack.
        EXPECT_EQ(prepared.unit()->count, c.count) << c.slot;
    }
}

// A battle piece is watched: when it dies with a feature bold, closing the
// window still puts the features label back, and the window shows nothing
// of the piece any more.
TEST_F(UnitInfo, APieceThatDiesWhileShownLeavesTheLabelAsItWas) {
    UI_Game_c& ui = start();
    uitest::set_army(session->hero, {{"bowman", 3}});
    fill_params();
    // The test owns the piece and the window just refers to it, so resetting the pointer below is
    // the piece's death as the window sees it.
    std::unique_ptr<client_arena_actor_c> piece = make_display_arena_unit(&params, "orc");
    auto* p = new cpinfo_processing_c(piece.get(), nullptr);
    game_form_c* form = open(ui, p);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(p->unit(), piece.get());
    auto* text = find<gui_text_c>(form, "features_text");
    ASSERT_NE(text, nullptr);
    text->set_text(u"<label=feat_bowman>");
    const std::u16string original = features_label();
    // A point on feature 1 (the first laid-out phrase that is no label).
    gui_font_texture_c* texture = text->font_texture();
    ASSERT_NE(texture, nullptr);
    bool found = false;
    // Both loops test the flag, so the scan ends at the first point on feature 1 and the pointer
    // stays there.
    for (std::int32_t y = 0; y < 40 && !found; y += 2)
        for (std::int32_t x = 0; x < 600 && !found; x += 2)
            if (texture->hit_test_label(x, y) < 0 && texture->phrase_number_at(x, y) == 1) {
                point_at(100.0f + static_cast<float>(x), 200.0f + static_cast<float>(y));
                found = true;
            }
    ASSERT_TRUE(found);
    EXPECT_TRUE(form->process_event(1, "features_text"));
    EXPECT_NE(features_label(), original);
    // Destroyed while feature 1 is bold, the moment when the label in the language table still
    // holds the markers.
    piece.reset();
    // Both pointers must read as null after the death, or the hover and the close below would
    // reach into a destroyed piece.
    EXPECT_EQ(p->unit(), nullptr);
    EXPECT_EQ(p->params(), nullptr);
    EXPECT_TRUE(form->process_event(1, "abilka4"));  // nothing to show of a dead piece
    ui.close_form("dlg_chesspiece");
    // The restore cannot depend on the piece's parameters, which are gone by now.
    EXPECT_EQ(features_label(), original);
}

}  // namespace unit_info_test

#include "tests/game/ui/dialog_sample_files.h"

namespace unit_info_test {

// The sample's own files: the unit info layout holds what the window needs,
// its features label splits at the full-width and CJK separators, the
// dismissal dialog works on the quantity layout, and the tooltip lays out
// with army_info.txt.
class UnitInfoSample : public uitest::GenericFormsTest {};

TEST_F(UnitInfoSample, TheSampleFilesServeTheWindowsAndTheTooltip) {
    use_screen_1024();
    // Loads the layouts, army_info.txt and the language file of the sample in place of the small
    // ones made by start().
    UI_Game_c* ui = uitest::start_sample_dialogs(
        *core, {"interface/unit_info.txt", "interface/item_quantity.txt", "interface/army_tooltip.txt",
                "interface/army_block.png", "config/army_info.txt", "texts/eng.lng"});
    ASSERT_NE(ui, nullptr);
    ASSERT_NE(core->language, nullptr);
    const servlib::lang_str_t* label = core->language->find_text(u"feat_sample");
    ASSERT_NE(label, nullptr);
    const std::u16string text(label->c_str(), label->length());
    const cpinfo_features_s features = cpinfo_split_features(text);
    // Four separators give five pieces. The ellipsis and the ideographic comma stand side by side,
    // so the piece between them is empty and has to be kept; without it pieces and separators
    // would no longer pair up.
    EXPECT_EQ(features.pieces,
              (std::vector<std::u16string>{u"Brave", u"swift", u"steadfast", u"", u"loyal"}));
    EXPECT_EQ(features.separators, (std::vector<char16_t>{u'\uFF0C', u'\uFF1A', u'\u2026', u'\u3001'}));
    // Joining has to give back the text character for character, since the window puts its label
    // together from the pieces.
    EXPECT_EQ(cpinfo_join_features(features), text);

    auto script = std::make_unique<uitest::script_session_s>();
    uitest::script_session_s* session = script.get();
    core->session = std::move(script);
    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
    uitest::set_army(session->hero, {{"bowman", 6}, {"knight", 2}});
    arena_actor_logic_params_s params;
    game_form_c* info = ui->open_form(new cpinfo_processing_c(&params, nullptr, false), 0, "dlg_chesspiece", nullptr, 0, 0);
    ASSERT_NE(info, nullptr);
    // These are controls the window looks up by name, so a layout that lacks one would lose that
    // part of the window.
    for (const char* name : {"damage", "abilities_none", "features_text", "b_kill", "cpi_spell_1"})
        EXPECT_NE(gui_frameobject_c::find_child(info->frame, name, false, nullptr), nullptr) << name;
    ui->close_form("dlg_chesspiece");

    auto* dismiss = new del_dialog_processing_c(1, nullptr, "bowman", 0, 6, 6);
    ui->register_info_container("del", dismiss);
    // Gives up the creator's reference after the registration, when the container holds its own;
    // the pointer stays usable below for that reason. The order must not be turned round. The
    // tooltip further down follows the same pattern.
    dismiss->release();
    EXPECT_NE(ui->open_form(dismiss, 0, "dlg_delete", nullptr, 0, 0), nullptr);
    ui->close_form("dlg_delete");

    // A second unit, so that the tooltip describes an army other than the hero's own.
    logic_unit_c* army = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "army1"));
    uitest::set_army(army, {{"bowman", 4}, {"knight", 3}, {"peasant", 9}});
    session->hero->set_skill("explorer", 3);  // sees every stack
    auto* tooltip = new army_infobox_processing_c(army, false);
    ui->register_info_container("ari", tooltip);
    tooltip->release();
    ASSERT_NE(ui->open_form(tooltip, 1, "army_info", nullptr, 0, 0), nullptr);
    // One block for each of the three stacks; the fatal check also protects the access to the
    // first block below.
    ASSERT_EQ(tooltip->blocks.size(), 3u);
    EXPECT_FLOAT_EQ(tooltip->blocks[0].base->w, 62.0f);
    EXPECT_NE(tooltip->background, nullptr);
}

}  // namespace unit_info_test
