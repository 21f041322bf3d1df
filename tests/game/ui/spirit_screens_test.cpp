// The spirit and pet screens on their real classes over test layouts: the
// visa selector's realms and script call, the spirits casket's faces, "sp"
// tags, state lines and ability buttons, the hero window's spirit and pet
// panels and tags, the pet rename box, and the shared level and colour
// rules.
#include "tests/game/ui/map_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_slider.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/text/number_text.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_screen_state.h"
#include "game/core/achtung.h"
#include "game/logic/army.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_support.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/logic_var.h"
#include "game/logic/lua_funcset.h"
#include "game/ui/forms/form_casket.h"
#include "game/ui/forms/form_hero_window.h"
#include "game/ui/forms/form_pet.h"
#include "game/ui/forms/form_visa.h"
#include "game/ui/forms/spirit_panels.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/ui_text.h"
#include "platform/dinput/dik.h"
#include "tests/engine/input/log_capture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace spirit_screens_test {

using ui_shell::narrow;

// Builds the text of a 1024 by 768 screen with one object per entry, in the order given. Every
// object gets its own 20-unit row, 22 further down than the last: the first spans y 22 to 42, the
// second 44 to 64. Tests that compare positions or sizes with a placeholder depend on this grid.
std::string layout(const std::vector<std::pair<const char*, std::string>>& objects) {
    std::string text = "gui_begin 1024 768\n";
    int y = 0;
    for (const auto& [kind, name] : objects) {
        y += 22;
        // The rename field reaches from x 40 to 1000, where the other controls stop at 200. The
        // rename test types 25 letters into it and expects them back unshortened.
        const int right = name == "rename_textfield" ? 1000 : 200;
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position 40 " +
                std::to_string(y) + " " + std::to_string(right) + " " + std::to_string(y + 20) + "\ngui_object_end\n";
    }
    return text + "gui_end\n";
}

// Takes the realm buttons from the selector's own table, so a realm added there reaches the layout
// without a change here. `without` names one realm button to leave out, which the fatal-layout
// test uses.
std::string visa_layout(const char* without = "") {
    std::vector<std::pair<const char*, std::string>> objects{{"button", "b_close"}};
    for (const auto& realm : game_form_visa_c::kRealms)
        if (std::string(realm.control) != without) objects.emplace_back("button", realm.control);
    return layout(objects);
}

// The casket has four spirit slots, numbered from 1, and sixteen ability placeholders in one run,
// four to a slot. Slot 1 uses skill_empty_1 to skill_empty_4 and slot 2 starts at skill_empty_5,
// which is why the abilities test checks that a fifth ability does not spill over.
std::string casket_layout() {
    std::vector<std::pair<const char*, std::string>> objects{{"button", "b_ok"}};
    for (int n = 1; n <= 4; ++n) {
        const std::string d = std::to_string(n);
        for (const char* prefix : {"face_", "face_empty_", "herwspl_", "zzz"}) objects.emplace_back("picture", prefix + d);
        objects.emplace_back("simple_text", "spirit_statusrect_" + d);
    }
    for (int j = 1; j <= 16; ++j) objects.emplace_back("picture", "skill_empty_" + std::to_string(j));
    return layout(objects);
}

// Gives the hero window the controls its spirit, pet, medal and skill parts look up by name. There
// are four spirit buttons with their two texts, although the tests give the hero at most three
// spirits, so the hiding of a spare button can be checked.
std::string hero_layout() {
    std::vector<std::pair<const char*, std::string>> objects{{"button", "casket_button"},
                                                             {"picture", "spirits_zaglushka"},
                                                             {"button", "pet_button"},
                                                             {"picture", "pet_zaglushka"},
                                                             {"simple_text", "skill_3"},
                                                             {"simple_text", "skill_4"}};
    for (int n = 1; n <= 4; ++n) {
        const std::string d = std::to_string(n);
        objects.emplace_back("button", "b_spirit" + d);
        objects.emplace_back("simple_text", "herwsp_l" + d);
        objects.emplace_back("simple_text", "herwsp_e" + d);
    }
    objects.emplace_back("picture", "reward__1");
    for (int n = 1; n <= 10; ++n) objects.emplace_back("simple_text", "hub_" + std::to_string(n));
    for (int n = 1; n <= 5; ++n) objects.emplace_back("simple_text", "ramka_" + std::to_string(n));
    return layout(objects);
}

// A battle screen that answers the spirits' rests and records the pet's uses.
class arena_probe_c final : public uitest::probe_form_c, public arena_form_port_c {
public:
    using uitest::probe_form_c::probe_form_c;
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return rest; }
    // Notes a use as the ability's key, with a "+" after it when `copy` is set. A plain "bite" in
    // the list therefore proves both the key and that no copy was asked for.
    void use_pet_ability(const char* key, bool copy) override { used.push_back(std::string(key) + (copy ? "+" : "")); }
    // Static, so that a test can set the rest without holding the arena form, and before the
    // casket asks for it. It outlives a test for the same reason, so start_screens() puts it back
    // to 0.
    static inline float rest = 0.0f;
    std::vector<std::string> used;
};

// Matches the form registry's factory signature, so that forms of kind "arena" come out as the
// probe above and the battle tests can cast to it.
game_form_c* make_arena(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description) {
    return new arena_probe_c(processor, name, kind, param, description);
}

using uitest::ability_folder;

// The configuration shared by the tests. An ability reads "label/picture/picture when short of
// rage", and its _header and _text keys give the hint two parts. The spirits differ on purpose:
// lina is complete, zerock has a single hint, sleem and reaper are empty. The number colours have
// two values, to show the rest read as 0, and the experience table has two thresholds, so levels
// run from 1 to 3.
const char* kSpirits =
    "spirits {\nstatus_ready=st_ready\nstatus_offline=st_off\nstatus_no_rage=st_norage\nstatus_wait=st_wait\n"
    "status_sleep_1=st_sleep1\nlina {\nhw_button_normal=lina.png\nhint_on=lina_on\nhint_off=lina_off\n"
    "bolt=bolt_l/bolt.png/bolt_off.png\nbolt_header=bolt_h\nbolt_text=bolt_t\nhail=hail_l/hail.png/hail_off.png\n}\n"
    "zerock {\nhint_on=z_on\n}\nsleem {\n}\nreaper {\n}\n}\n"
    "colors {\nwsp_color_text=1,2,3,4,5,6\nwsp_color_num=7,8\n}\n"
    "arenacommon {\nexptable=100,300\n}\n";

// Fixture that opens the visa, casket, hero, pet, hint and rename forms as their real classes. A
// test calls start_screens() first, then makes the hero, gives it spirits and opens a form, since
// the panels are filled from the hero at opening.
class SpiritScreens : public uitest::MapScreen {
protected:
    // The form kinds to be stood in for by probes. "ibox" is among them, so the skill hint's
    // opening can be counted in the probe log, while "hint" is left out because the medal test
    // reads the real hint's processor.
    std::vector<const char*> probe_kinds() const override {
        return {"map", "building", "reserve", "arena", "menu", "save_load", "bigmap", "book", "ibox"};
    }
    // Registers the layouts, then starts the UI on a form list with `extra` appended. The default
    // `extra` is the whole of kSpirits, so a test that passes its own text must repeat the parts
    // it still needs, the experience table among them. A layout can be replaced with add() after
    // this call, provided that it happens before the form is opened.
    UI_Game_c& start_screens(const std::string& extra = kSpirits) {
        use_screen_1024();
        add("visa.txt", visa_layout());
        add("casket.txt", casket_layout());
        add("hero.txt", hero_layout());
        // The three button pictures of pet kind 3 are copies of one sample image. Their content
        // does not matter, because the hero window test compares texture names, but the files have
        // to exist under these names.
        for (const char* picture : {"hero_pet_03_norm.png", "hero_pet_03_onmouse.png", "hero_pet_03_onpress.png"}) {
            std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/start_qxlogo_eng.png",
                             std::ios::binary);
            add(picture, std::string(std::istreambuf_iterator<char>(in), {}));
        }
        // The pet screen has two ability placeholders and a progress anchor. The anchor's absence
        // is what the missing-configuration test puts to use with a layout of its own.
        add("pet.txt", layout({{"button", "b_ok"}, {"simple_text", "pet_progress_pos"}, {"simple_text", "text_pet_level"},
                               {"picture", "skill_empty_1"}, {"picture", "skill_empty_2"}}));
        add("rename.txt", layout({{"simple_text", "rename_textfield"}, {"button", "b_ok"}, {"button", "b_cancel"}}));
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // The console is given the address of this object, so it is static and stays valid after
        // the test that registered it. The lookup before the registration keeps later tests in the
        // same process from registering it twice.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        // The hint forms borrow the rename layout, since their tests look at whether they open and
        // at their request, not at their controls. The number in "wsp_hint1", "wsp_hint2" and
        // "wsp_hint9" is part of the name the screens ask for, so renaming an entry would break
        // the hover tests.
        UI_Game_c& ui = start_ui(
            "forms {\nvisa {\nform=visa\nui=visa.txt\n}\ncasket {\nform=casket\nui=casket.txt\n}\n"
            "herwin {\nform=hero\nui=hero.txt\n}\narena {\nform=arena\n}\npet {\nform=pet\nui=pet.txt\n}\n"
            "wsp_hint1 {\nform=hint\nui=rename.txt\n}\nwsp_hint2 {\nform=hint\nui=rename.txt\n}\npet_rename {\nform=pet_rename\nui=rename.txt\n}\n"
            "wsp_hint9 {\nform=hint\nui=rename.txt\n}\nmedal_hint {\nform=hint\nui=rename.txt\n}\nskill_hint {\nform=ibox\n}\n}\n" +
            extra);
        // "arena" is also listed among the probe kinds. This gives it the probe that answers
        // spirit_rest() and records pet uses, which the battle tests rely on.
        game_form_registry::set_factory("arena", &make_arena);
        arena_probe_c::rest = 0.0f;
        return ui;
    }
    // The hero's spirits: every configured one, "lina" awakened.
    logic_unit_c* hero_with_spirits() {
        logic_unit_c* hero = make_hero();
        hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
        hero->serv_upgrade_spirit("lina", 1, "bolt.a", 0);
        return hero;
    }
    // One spirit as it is to be stored, with no rule applied on the way in. `upgrades` is a
    // "/"-separated list of "ability.upgrade" pairs such as "bolt.a/hail.a". An empty list means
    // that the spirit is not awakened: its level shows as "?" even if `level` is 1.
    struct spirit_s {
        const char* name;
        std::int32_t level;
        const char* upgrades;
        std::int32_t experience;
    };
    // Exactly these spirits in this order.
    static void give_spirits(logic_unit_c* hero, const std::vector<spirit_s>& spirits) {
        // Clears what the hero already has, so that the list ends up holding exactly the given
        // spirits.
        hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
        servlib::storage_folder_c folder(".spirits");
        for (const spirit_s& s : spirits) {
            auto* one = new servlib::storage_folder_c(s.name);
            one->add(new servlib::storage_int_c("spxp", s.experience));
            // The stored next threshold is 100 for every spirit. Tests that expect 300 as the next
            // figure thus show that the panels take it from the experience table and not from this
            // field.
            one->add(new servlib::storage_int_c("nxp", 100));
            one->add(new servlib::storage_int_c("lev", s.level));
            one->add(new servlib::storage_str_c("upgs", s.upgrades));
            folder.add(one);
        }
        hero->replace_spirits(folder);
    }
public:
    // Opens the protected helper to hero_window_goes_on_without(), which is a free function and
    // not a member of the fixture.
    static void give_spirits_public(logic_unit_c* hero, const std::vector<spirit_s>& spirits) {
        give_spirits(hero, spirits);
    }

protected:
    // A missing control, or one that is not a button, counts as not enabled. A test that expects
    // false should therefore have made sure of the name elsewhere, as the same button's enabled
    // case does.
    static bool enabled(game_form_c* form, const char* name) {
        auto* button = dynamic_cast<gui_button_c*>(form->find_control(name));
        return button != nullptr && button->state() != gui_button_c::STATE_DISABLED;
    }
    // False for a missing control as well as for a hidden one. It reads the control's own flag
    // through visible().
    static bool shown(game_form_c* form, const char* name) {
        gui_frameobject_c* control = form->find_control(name);
        return control != nullptr && control->visible();
    }
};

// ---- shared rules ------------------------------------------------------------------------------

TEST(SpiritRules, LevelForExperienceCountsReachedThresholdsFromOne) {
    // Three thresholds give four levels: the level is one more than the number of thresholds
    // reached.
    const std::int32_t table[] = {100, 300, 600};
    struct case_s {
        std::int32_t amount;
        float factor;
        std::int32_t level;
    };
    // Reaching a threshold exactly counts: 99 is level 1 and 100 is level 2, while 599 has passed
    // 100 and 300 and is level 3. The factor scales the thresholds, not the amount's meaning: at
    // 1.5 the first one stands at 150, so 149 stays at level 1, and the last one at 900.
    for (const case_s c : {case_s{0, 1.0f, 1}, case_s{99, 1.0f, 1}, case_s{100, 1.0f, 2}, case_s{599, 1.0f, 3},
                           case_s{600, 1.0f, 4}, case_s{149, 1.5f, 1}, case_s{150, 1.5f, 2}, case_s{900, 1.5f, 4}})
        EXPECT_EQ(exp_table_level_for(table, c.amount, c.factor), c.level) << c.amount << " x" << c.factor;
    // With no thresholds nobody can rise, so any amount is level 1.
    EXPECT_EQ(exp_table_level_for({}, 500, 1.0f), 1);
}

TEST(SpiritRules, ColourListsReadSixNumbersAndCountMissingOnesZero) {
    using list = std::array<std::int32_t, 6>;
    EXPECT_EQ(parse_colour_list(u"1,2,3,4,5,6"), (list{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(parse_colour_list(u"1,2"), (list{1, 2, 0, 0, 0, 0}));
    // A field that is not a number, or is empty, becomes 0 but keeps its place, so the 5 still
    // lands in the fifth position. The 7 and the 8 are past the six and are dropped.
    EXPECT_EQ(parse_colour_list(u"1,x,3,,5,6,7,8"), (list{1, 0, 3, 0, 5, 6}));
    EXPECT_EQ(parse_colour_list(u""), (list{}));
}

// The six numbers as the integer reading of a terminated copy of each
// comma-separated field reads them (0 for a field it refuses or that is
// missing).
std::array<std::int32_t, 6> colours_field_by_field(std::u16string_view text) {
    // Starts from zeros, so that fields past the end of the text need no handling.
    std::array<std::int32_t, 6> expected{};
    std::size_t start = 0;
    // `start` may equal the length: a list ending in a comma has one more, empty, field there, and
    // substr() accepts that position. After the last field `start` is one past the length, which
    // ends the loop before substr() could throw.
    for (std::size_t i = 0; i < expected.size() && start <= text.size(); ++i) {
        const std::size_t comma = std::min(text.find(u',', start), text.size());
        // The copy is what gives the field its terminator. When the field holds a zero unit,
        // c_str() makes the reading stop there, which is the behaviour the parser has to match
        // without making copies.
        const std::u16string copy(text.substr(start, comma - start));
        std::int32_t value = 0;
        // The value is taken only when the reading accepts the field, so whatever a refused
        // reading may have left in `value` does not leak into the result.
        expected[i] = servlib::wstr_to_int(copy.c_str(), value) ? value : 0;
        start = comma + 1;
    }
    return expected;
}

// Each number is read where it stands in the list: as the integer reading
// of a terminated copy of its field reads it (signs, blanks, junk, a zero
// unit ending it early).
TEST(SpiritRules, ColourListsReadEachFieldAsATerminatedCopyWouldBeRead) {
    using list = std::array<std::int32_t, 6>;
    // Put together from pieces because a string made from one plain literal would end at the zero
    // unit. The string_view made from it keeps the full length, so the parser sees the unit in the
    // middle of its second field.
    const std::u16string with_zero = std::u16string(u"4,5") + u'\0' + u"7,8";
    // The lists cover signs, blanks on either side, a hex prefix, a number too long for 32 bits,
    // doubled and lone signs, trailing letters, empty fields and the two ends of the 32-bit range.
    for (const std::u16string_view text :
         {std::u16string_view(u"-1,+2, 3,4 ,0x10,99999999999"), std::u16string_view(u"--1,+,-,12a,a12,"),
          std::u16string_view(with_zero), std::u16string_view(u",,,,,"), std::u16string_view(u"2147483647,-2147483648")}) {
        // The expected value comes from the integer reading itself, so this pins the two to each
        // other and not to figures written here. If the reading changes, the parser has to follow.
        EXPECT_EQ(parse_colour_list(text), colours_field_by_field(text)) << ui_shell::narrow(std::u16string(text));
    }
    // Fixes one result in figures. The fields are "4", then "5", the zero unit and "7", then "8".
    // The second stops at the zero unit and gives 5, the 7 is lost, and the 8 is still found as
    // the third number, because commas are looked for past the zero unit.
    EXPECT_EQ(parse_colour_list(with_zero), (list{4, 5, 8, 0, 0, 0}));
}

// Fields of plain digits read as decimal whatever their leading zeros or
// binary-looking digits, and wrap past 32 bits as the integer reading does.
TEST(SpiritRules, ColourListsReadPlainDigitsAsDecimalWithTheIntegerReadingsWrap) {
    using list = std::array<std::int32_t, 6>;
    // 4294967296 is 2 to the 32nd, so it wraps to 0, and 4294967297 wraps to 1. The field of many
    // zeros before 255 is long in digits but small in value, so a parser that judged overflow by
    // length would fail here.
    for (const std::u16string_view text : {std::u16string_view(u"007,010,0,1,4294967296,4294967297"),
                                           std::u16string_view(u"00000000000000000000255,101,11,8,9,4294967295")}) {
        EXPECT_EQ(parse_colour_list(text), colours_field_by_field(text)) << ui_shell::narrow(std::u16string(text));
    }
    // "010" must give 10, not the octal 8.
    EXPECT_EQ(parse_colour_list(u"007,010,0,1,4294967296,4294967297"), (list{7, 10, 0, 1, 0, 1}));
    // "101" and "11" must stay 101 and 11, not the binary 5 and 3.
    EXPECT_EQ(parse_colour_list(u"101,11,255"), (list{101, 11, 255, 0, 0, 0}));
}

// A colour list is two rows of three: the first for an ability that can be used, the second for
// one that cannot. Name and rage each take the row from their own list.
TEST(SpiritRules, AbilityTextsOpenWithTheColourOfTheirRow) {
    const std::array<std::int32_t, 6> text = parse_colour_list(u"1,2,3,4,5,6");
    // Two numbers fill only the start of the first row, so the usable row is 7,8,0 and the other
    // row is 0,0,0. Both show up in the expected rage texts below.
    const std::array<std::int32_t, 6> number = parse_colour_list(u"7,8");
    const std::u16string title = u"Bolt";
    struct case_s {
        bool unavailable;
        bool blocked;
        std::int32_t rage;
        const char16_t* name;
        const char16_t* rage_text;
    };
    const case_s cases[] = {
        {false, false, 3, u"<color=1,2,3>Bolt", u"<color=7,8,0>3"},
        {true, false, 12, u"<color=4,5,6>Bolt", u"<color=0,0,0>12"},
        // A sleeping or waiting spirit keeps its abilities' own row.
        {false, true, 0, u"<color=1,2,3>Bolt", u"<color=7,8,0>0"},
    };
    for (const case_s& c : cases) {
        ability_view_s view;
        // The view holds a pointer to the title, so `title` has to outlive it. That is why it is
        // declared outside the loop.
        view.title = &title;
        view.rage = c.rage;
        view.unavailable = c.unavailable;
        view.blocked = c.blocked;
        const ability_texts_s texts = ability_button_texts(view, text, number);
        EXPECT_EQ(narrow(texts.name), narrow(c.name)) << c.unavailable << c.blocked;
        EXPECT_EQ(narrow(texts.rage), narrow(c.rage_text)) << c.unavailable << c.blocked;
    }
    // A view without a title still opens with its colour tag, followed by nothing. The missing
    // title must not be read through.
    ability_view_s untitled;
    EXPECT_EQ(narrow(ability_button_texts(untitled, text, number).name), "<color=1,2,3>");
}

TEST(SpiritRules, SpTagsReadTheSlotDigitsAndTheLastLetter) {
    spirit_slot_s slot;
    slot.label = u"<label=spirit_lina>";
    // A level of -1 marks a sleeping spirit and is shown as "?" and not as a number, while its
    // name and experience are still given.
    slot.level = -1;
    slot.experience = 40;
    slot.next_experience = 100;
    EXPECT_EQ(spirit_slot_field(&slot, u'n'), u"<label=spirit_lina>");
    EXPECT_EQ(spirit_slot_field(&slot, u'l'), u"?");
    EXPECT_EQ(spirit_slot_field(&slot, u'c'), u"40");
    EXPECT_EQ(spirit_slot_field(&slot, u'x'), u"100");
    // An unknown letter, and a slot that is not there, both give an empty text, so a mistaken tag
    // in a layout shows nothing instead of failing.
    EXPECT_EQ(spirit_slot_field(&slot, u'q'), u"");
    EXPECT_EQ(spirit_slot_field(nullptr, u'n'), u"");
    slot.level = 3;
    EXPECT_EQ(spirit_slot_field(&slot, u'l'), u"3");
    EXPECT_EQ(spirit_tag_slot(u"2l"), 2);
    // No digits at all mean slot 0.
    EXPECT_EQ(spirit_tag_slot(u"l"), 0);
    // Digits are gathered across the letters between them, so 1 and 2 make 12.
    EXPECT_EQ(spirit_tag_slot(u"1a2c"), 12);
    // The digits do not fit 32 bits, and the answer is -1, not some wrapped number that could fall
    // on a real slot.
    EXPECT_EQ(spirit_tag_slot(u"99999999999c"), -1);
}

// ---- visa --------------------------------------------------------------------------------------

std::vector<std::string> g_calls;

// Stands in for a realm's attack script. Lua calls it as a plain function, so it reaches the
// session through g_core and leaves its findings in g_calls. It notes the depth of the three
// contexts as they are during the call, then whether the top logic context works on the hero: one
// level each on the hero gives "111 hero".
int record_visa_call(lua_State*) {
    auto* session = dynamic_cast<uitest::script_session_s*>(g_core->session.get());
    lua_funcset_c& lua = session->lua;
    g_calls.push_back(std::to_string(lua.depth(lua_context_e::LOGIC)) + std::to_string(lua.depth(lua_context_e::AU)) +
                      std::to_string(lua.depth(lua_context_e::ATTACK)) +
                      (lua.top_logic() != nullptr && lua.top_logic()->current == session->hero ? " hero" : " other"));
    // The count of results left for Lua: none.
    return 0;
}

// Goes through the selector in three stages: which realms the skill opens, how a click runs the
// realm's function and closes the form, and what a refusing processor prevents. The last round of
// the first stage leaves "edda" at 5, so visa_midgard is enabled for the clicks that follow.
TEST_F(SpiritScreens, VisaRealmsFollowEddaAndAClickRunsTheRealmOnceUnderThreeContexts) {
    UI_Game_c& ui = start_screens();
    logic_unit_c* hero = make_hero();
    struct case_s {
        std::int32_t edda;
        std::vector<std::string> enabled;
    };
    // Skill 0 opens nothing, 1 opens three realms, 2 opens six and 5 opens nine. The names stand
    // in the order of the selector's table, because the comparison below is between ordered lists.
    const case_s cases[] = {
        {0, {}},
        {1, {"visa_midgard", "visa_jotunheim", "visa_svartalfheim"}},
        {2, {"visa_alfheim", "visa_vanaheim", "visa_midgard", "visa_jotunheim", "visa_niflheim", "visa_svartalfheim"}},
        {5, {"visa_alfheim", "visa_asgard", "visa_muspelheim", "visa_vanaheim", "visa_midgard", "visa_jotunheim",
             "visa_niflheim", "visa_svartalfheim", "visa_helheim"}},
    };
    for (const case_s& c : cases) {
        // Set before the form is opened, and the form is closed at the end of each round, so that
        // each opening works out the buttons anew.
        hero->set_skill("edda", c.edda);
        game_form_c* form = ui.open_form(nullptr, 0, "visa", "", 0, 0);
        ASSERT_NE(form, nullptr);
        std::vector<std::string> on;
        for (const auto& realm : game_form_visa_c::kRealms)
            if (enabled(form, realm.control)) on.push_back(realm.control);
        EXPECT_EQ(on, c.enabled) << c.edda;
        ui.close_form("visa");
    }

    auto* session = dynamic_cast<uitest::script_session_s*>(core->session.get());
    // The interpreter has to be set up before GetLuaStateMachine() is used for the registration
    // below.
    session->lua.init();
    // The openers' door hands the battle to the selector.
    {
        // The selector keeps a pointer to the battle. The form is closed inside this block, before
        // `battle` goes out of scope.
        location_arena_data_c battle(nullptr, "arena0");
        ui.open_visa_form(&battle);
        auto* opened = dynamic_cast<game_form_visa_c*>(ui.find_form("visa"));
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->battle_data, &battle);
        ui.close_form("visa");
    }
    // The function's name is the realm's control name with "_attack" added. The click on
    // visa_midgard has to arrive at it.
    lua_register(session->lua.GetLuaStateMachine(), "visa_midgard_attack", &record_visa_call);
    g_calls.clear();
    // The pause bit is raised by hand, since open_form() is called directly here. Without it the
    // check that closing clears the bit would prove nothing.
    ui.set_pause_flags(game_form_visa_c::kModalPause, true);
    auto* visa = dynamic_cast<game_form_visa_c*>(ui.open_form(nullptr, 0, "visa", "", 0, 0));
    ASSERT_NE(visa, nullptr);
    EXPECT_TRUE(visa->frame->handle_event(GUI_EVENT_CLICK, "visa_midgard"));
    // A single entry proves that the function ran once, and its text that all three contexts were
    // in place during the call.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"111 hero"}));
    // The contexts must be gone again after the call; one left behind would make later scripts run
    // in the wrong one.
    EXPECT_EQ(session->lua.depth(lua_context_e::LOGIC) + session->lua.depth(lua_context_e::AU) +
                  session->lua.depth(lua_context_e::ATTACK),
              0u);
    EXPECT_FALSE(ui.is_form_open("visa"));
    EXPECT_EQ(ui.pause_flags & game_form_visa_c::kModalPause, 0u);

    // A processor that refuses closing leaves it open and runs nothing.
    auto* refusing = new uitest::probe_processor_c();
    // The processor will now say no to closing.
    refusing->agree = false;
    visa = dynamic_cast<game_form_visa_c*>(ui.open_form(refusing, 0, "visa", "", 0, 0));
    ASSERT_NE(visa, nullptr);
    // The click is still taken, yet neither the realm's function nor the close button gets
    // anything done: the count of calls stays at the 1 from before and the form stays open.
    EXPECT_TRUE(visa->frame->handle_event(GUI_EVENT_CLICK, "visa_midgard"));
    EXPECT_TRUE(visa->frame->handle_event(GUI_EVENT_CLICK, "b_close"));
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(ui.is_form_open("visa"));
    // The processor has to agree again before the form can be closed, and the form has to be
    // closed before the processor is deleted, because the form refers to it and the test owns it.
    refusing->agree = true;
    ui.close_form("visa");
    delete refusing;
}

TEST_F(SpiritScreens, VisaKeysCloseOnPressAndHintsFollowThePointer) {
    UI_Game_c& ui = start_screens();
    make_hero();
    ui.set_pause_flags(game_form_visa_c::kModalPause, true);
    game_form_c* visa = ui.open_form(nullptr, 0, "visa", "", 0, 0);
    ASSERT_NE(visa, nullptr);
    EXPECT_TRUE(visa->frame->handle_event(GUI_EVENT_HOVERED, "visa_midgard"));
    EXPECT_TRUE(ui.is_form_open("wsp_hint9"));
    // The pointer passes from one realm to the next without a leaving event in between. A hint
    // must be open afterwards all the same.
    EXPECT_TRUE(visa->frame->handle_event(GUI_EVENT_HOVERED, "visa_helheim"));
    EXPECT_TRUE(ui.is_form_open("wsp_hint9"));
    // The first argument tells a press from a release and the last is the scan code; 19 is the R
    // key.
    visa->input(false, 0, 19);
    EXPECT_TRUE(ui.is_form_open("visa")) << "a release does nothing";
    visa->input(true, 0, 19);
    EXPECT_FALSE(ui.is_form_open("visa"));
    EXPECT_EQ(ui.pause_flags & game_form_visa_c::kModalPause, 0u);
}

TEST_F(SpiritScreens, VisaLayoutWithoutARealmIsFatal) {
    // In this style Google Test runs the binary again for the death check and executes the test
    // from its start in the child, rather than forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The UI is started inside the statement, so it is built in the process that is to die. The
    // layout is replaced after start_screens(), which registers the complete one, and before the
    // form opens. The message must name the missing control.
    EXPECT_DEATH(
        {
            UI_Game_c& ui = start_screens();
            add("visa.txt", visa_layout("visa_asgard"));
            ui.open_form(nullptr, 0, "visa", "", 0, 0);
        },
        "visa_asgard");
}

// ---- casket ------------------------------------------------------------------------------------

TEST_F(SpiritScreens, CasketShowsTheSpiritsFacesTagsAndStates) {
    // The configuration without sleem and reaper, so that two of the four slots stay empty.
    std::string two = kSpirits;
    // The text looked for has to match kSpirits to the character: with no match find() gives npos
    // and replace() throws std::out_of_range.
    two.replace(two.find("sleem {\n}\nreaper {\n}\n"), 20, "");
    UI_Game_c& ui = start_screens(two);
    logic_unit_c* hero = make_hero();
    // Upgrading with "bolt.a" awakens lina, while zerock is given an empty upgrade and stays
    // asleep. The rest of the test compares the two.
    hero->serv_upgrade_spirit("lina", 1, "bolt.a", 0);
    hero->serv_upgrade_spirit("zerock", 1, "", 0);
    auto* casket = dynamic_cast<game_form_casket_c*>(ui.open_form(nullptr, 0, "casket", "", 0, 0));
    ASSERT_NE(casket, nullptr);
    ASSERT_EQ(casket->spirit_names().size(), 2u);
    // A used slot shows its face and its level text, and an empty one shows the empty face
    // instead.
    for (int n = 1; n <= 4; ++n) {
        const std::string d = std::to_string(n);
        EXPECT_EQ(shown(casket, ("face_" + d).c_str()), n <= 2) << n;
        EXPECT_EQ(shown(casket, ("herwspl_" + d).c_str()), n <= 2) << n;
        EXPECT_EQ(shown(casket, ("face_empty_" + d).c_str()), n > 2) << n;
    }
    EXPECT_EQ(casket->text_colours(), (std::array<std::int32_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(casket->number_colours(), (std::array<std::int32_t, 6>{7, 8, 0, 0, 0, 0}));
    // The test does not rely on the order of the spirits and finds lina's place by name. `lina`
    // counts from 0, as the tags and slots do, while the control names count from 1, hence the
    // additions below.
    const std::size_t lina = casket->spirit_names()[0] == "lina" ? 0 : 1;
    // An awakened spirit's face takes hint_on from its block.
    EXPECT_EQ(casket->find_control(("face_" + std::to_string(lina + 1)).c_str())->hint(), u"<label=lina_on>");

    // Resolves one "sp" tag as the frame would for a text control named "t". The argument is the
    // slot digit followed by the field's letter.
    auto tag = [&](const char* argument) {
        std::u16string result;
        casket->casket_frame()->resolve_tag_text(result, "t", u"sp", ui_shell::widen(argument));
        return narrow(result);
    };
    const std::string z = std::to_string(1 - lina);
    EXPECT_EQ(tag((z + "l").c_str()), "?") << "zerock sleeps";
    EXPECT_EQ(tag((std::to_string(lina) + "l").c_str()), "1");
    EXPECT_EQ(tag((std::to_string(lina) + "n").c_str()), "<label=spirit_lina>");
    EXPECT_EQ(tag("0q"), "");
    EXPECT_EQ(tag("7n"), "") << "no slot above 3";
    // Five tags were resolved for the same control, and the frame lists it once.
    EXPECT_EQ(casket->casket_frame()->sp_tag_controls, (std::vector<std::string>{"t"}));
    // Out of battle, no ability: the awakened one has no rage, the other is offline.
    EXPECT_EQ(casket->state_text(static_cast<std::int32_t>(lina)), u"<label=st_norage>");
    EXPECT_EQ(casket->state_text(static_cast<std::int32_t>(1 - lina)), u"<label=st_off>");
    // The sleeping spirit's place is 1 - lina counted from 0, so its control number is 2 - lina.
    // Its level text keeps its hint back, and the awakened one's does not.
    EXPECT_NE(casket->find_control(("herwspl_" + std::to_string(2 - lina)).c_str())->gui_flags & GUI_HINT_SUPPRESSED, 0u);
    EXPECT_EQ(casket->find_control(("herwspl_" + std::to_string(lina + 1)).c_str())->gui_flags & GUI_HINT_SUPPRESSED, 0u);
    // Escape, R and C pressed close.
    for (const std::int32_t scan : {1, 19, 46}) {
        // The first round closes the casket that is already open, and the later rounds open a new
        // one. `casket` is used only while its form is still open.
        game_form_c* open = ui.is_form_open("casket") ? casket : ui.open_form(nullptr, 0, "casket", "", 0, 0);
        ASSERT_NE(open, nullptr);
        open->input(false, 0, scan);
        EXPECT_TRUE(ui.is_form_open("casket"));
        open->input(true, 0, scan);
        EXPECT_FALSE(ui.is_form_open("casket")) << scan;
    }
}

TEST_F(SpiritScreens, CasketAbilitiesSitOnTheirPlaceholdersWithoutListenersOutOfBattle) {
    UI_Game_c& ui = start_screens();
    logic_unit_c* hero = make_hero();
    hero->serv_upgrade_spirit("lina", 1, "bolt.a", 0);
    auto* casket = dynamic_cast<game_form_casket_c*>(ui.open_form(nullptr, 0, "casket", "", 0, 0));
    ASSERT_NE(casket, nullptr);
    // The menu is filled by hand, so the placing of buttons is tested apart from the building of
    // menus out of upgrades.
    auto* menu = new spirit_menu_processing_c("lina", true);
    // Five abilities for a slot with four placeholders.
    for (int a = 0; a < 5; ++a) {
        auto entry = std::make_unique<spirit_menu_entry_s>();
        entry->name = "ab" + std::to_string(a);
        entry->label = u"<label=ab>";
        entry->picture = "on.png";
        entry->picture_no_rage = "off.png";
        // Ability 1 alone lacks rage, so its button alone has to come out disabled.
        entry->short_of_rage = a == 1;
        entry->params.add(new servlib::storage_int_c("rage", 3 + a));
        menu->add_entry(std::move(entry));
    }
    casket->set_menu(0, menu);
    DAchtungRecentTexts().clear();
    // Setting the menu does not move any button by itself here; the refresh puts the abilities on
    // the panel and works out the state line.
    casket->update_spirit_panels();
    // One ability short of rage does not spoil the state: the others can be used, so the spirit is
    // ready.
    EXPECT_EQ(casket->state_text(0), u"<label=st_ready>");
    for (int k = 0; k < 4; ++k) {
        auto* button = dynamic_cast<gui_button_gt_c*>(casket->find_control(("abilka_" + std::to_string(k)).c_str()));
        ASSERT_NE(button, nullptr) << k;
        // Buttons count from 0 and placeholders from 1, so abilka_0 sits on skill_empty_1.
        gui_frameobject_c* place = casket->find_control(("skill_empty_" + std::to_string(k + 1)).c_str());
        // A button takes its placeholder's position cut to whole units.
        EXPECT_EQ(button->x, std::trunc(place->x));
        EXPECT_EQ(button->y, std::trunc(place->y));
        EXPECT_EQ(button->extra_object(), nullptr) << "no listener outside battle";
        EXPECT_EQ(button->state() == gui_button_c::STATE_DISABLED, k == 1) << k;
    }
    EXPECT_EQ(gui_frameobject_c::find_child(casket->frame, "abilka_4", false, nullptr), nullptr)
        << "the fifth ability is not put on the next spirit's placeholder";
}


TEST_F(SpiritScreens, CasketShowsFourOfFiveSpirits) {
    UI_Game_c& ui = start_screens();
    logic_unit_c* hero = make_hero();
    // The experience values are chosen so that a sum gives away who is shown: the first four add
    // up to 100, and any four that include ghost come to at least 560. Ghost has no block in the
    // configuration and still counts among the names.
    give_spirits(hero, {{"lina", 1, "", 10}, {"zerock", 1, "", 20}, {"sleem", 1, "", 30}, {"reaper", 1, "", 40},
                        {"ghost", 1, "", 500}});
    auto* casket = dynamic_cast<game_form_casket_c*>(ui.open_form(nullptr, 0, "casket", "", 0, 0));
    ASSERT_NE(casket, nullptr);
    EXPECT_EQ(casket->spirit_names().size(), 5u);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(shown(casket, ("face_" + std::to_string(n)).c_str())) << n;
        EXPECT_FALSE(casket->slot(n - 1).label.empty()) << n;
    }
    std::int32_t total = 0;
    for (int n = 0; n < 4; ++n) total += casket->slot(n).experience;
    // 150 lies between the two possible sums, so the check does not depend on which slot holds
    // which spirit.
    EXPECT_LT(total, 150) << "the fifth spirit is not shown in any slot";
}

// ---- spirit menus in the casket, in battle -----------------------------------------------------

TEST_F(SpiritScreens, CasketInBattleBuildsTheMenuFromUpgradesAndASleepingSpiritIsDisabled) {
    std::string two = kSpirits;
    two.replace(two.find("sleem {\n}\nreaper {\n}\n"), 20, "");
    UI_Game_c& ui = start_screens(two);
    // The ability definitions are looked up under the spirit's own name, in its "spirit" folder.
    // Bolt has level 2 and costs 3 rage, hail has level 1 and costs 4.
    auto* lina = new servlib::storage_folder_c("lina");
    auto* abilities = new servlib::storage_folder_c("spirit");
    abilities->add(ability_folder("bolt", 2, 0, {{"a", "/rage:3"}}));
    abilities->add(ability_folder("hail", 1, 0, {{"a", "/rage:4"}}));
    lina->add(abilities);
    // The atoms take over the folder, and the test does not delete it.
    core->atoms.insert_owned("lina", lina);
    logic_unit_c* hero = make_hero();
    // Lina comes first, so slot 0 is hers throughout this test. Her upgrades name both abilities,
    // and the menu is built from them.
    give_spirits(hero, {{"lina", 2, "bolt.a/hail.a", 0}, {"zerock", 1, "", 0}});

    // Out of battle: the entries sorted by level, ready, no listeners.
    auto* casket = dynamic_cast<game_form_casket_c*>(ui.open_form(nullptr, 0, "casket", "", 0, 0));
    ASSERT_NE(casket, nullptr);
    ASSERT_NE(casket->menu(0), nullptr);
    ASSERT_EQ(casket->menu(0)->entries().size(), 2u);
    // Hail, at level 1, goes before bolt, at level 2, although the upgrades name bolt first. So
    // abilka_1 below is bolt, the ability with a header and a text.
    EXPECT_EQ(casket->menu(0)->entries()[0]->name, "hail");
    EXPECT_EQ(casket->menu(0)->entries()[1]->params.get_int("rage"), 3);
    EXPECT_EQ(casket->menu(0)->entries()[1]->params.get_int("LV"), 2);
    EXPECT_EQ(casket->state_text(0), u"<label=st_ready>");
    auto* button = dynamic_cast<gui_button_gt_c*>(casket->find_control("abilka_1"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->extra_object(), nullptr);
    // The hint of an ability with header and text opens on "wsp_hint" + its count.
    EXPECT_TRUE(casket->frame->handle_event(GUI_EVENT_HOVERED, "abilka_1"));
    EXPECT_EQ(casket->hovered_ability(), 1);
    EXPECT_TRUE(ui.is_form_open("wsp_hint2"));
    EXPECT_TRUE(casket->frame->handle_event(GUI_EVENT_NOT_HOVERED, "abilka_1"));
    // -1 means that no ability is under the pointer.
    EXPECT_EQ(casket->hovered_ability(), -1);
    ui.close_form("casket");

    // In battle a resting spirit sleeps: its state, "zzz1" shown, buttons off.
    ui.open_form(nullptr, 0, "arena", nullptr, 0, 0);
    ASSERT_NE(ui.get_arena_form(), nullptr);
    // Set before the casket is opened, because the state line and the buttons are worked out at
    // opening. The rest of 2 with lina's menu in place leads to the text configured as
    // status_sleep_1.
    arena_probe_c::rest = 2.0f;
    casket = dynamic_cast<game_form_casket_c*>(ui.open_form(nullptr, 0, "casket", "", 0, 0));
    ASSERT_NE(casket, nullptr);
    EXPECT_EQ(casket->state_text(0), u"<label=st_sleep1>");
    EXPECT_TRUE(shown(casket, "zzz1"));
    // Both buttons are off, yet both have their listener: in battle the listener is attached
    // whatever the spirit's state, and the disabled state is what holds the click back.
    for (const char* name : {"abilka_0", "abilka_1"}) {
        auto* b = dynamic_cast<gui_button_gt_c*>(casket->find_control(name));
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->state(), gui_button_c::STATE_DISABLED) << name;
        EXPECT_NE(b->extra_object(), nullptr) << "a listener in battle";
    }
    ui.close_form("casket");

    // A spirit attack under way blocks the casket: waiting, buttons off.
    arena_probe_c::rest = 0.0f;
    // This flag lives in the shared arena state and not in the form, so it is put back to 0 below.
    // Left at 1 it would make the casket wait in the last part of this test.
    arena_screen_state().casket_blocked = 1;
    casket = dynamic_cast<game_form_casket_c*>(ui.open_form(nullptr, 0, "casket", "", 0, 0));
    ASSERT_NE(casket, nullptr);
    EXPECT_EQ(casket->state_text(0), u"<label=st_wait>");
    EXPECT_EQ(dynamic_cast<gui_button_c*>(casket->find_control("abilka_0"))->state(), gui_button_c::STATE_DISABLED);
    arena_screen_state().casket_blocked = 0;
    ui.close_form("casket");

    // Awake in battle: a click hands the ability on, drops the menu and closes.
    casket = dynamic_cast<game_form_casket_c*>(ui.open_form(nullptr, 0, "casket", "", 0, 0));
    ASSERT_NE(casket, nullptr);
    EXPECT_FALSE(shown(casket, "zzz1"));
    button = dynamic_cast<gui_button_gt_c*>(casket->find_control("abilka_1"));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->extra_object(), nullptr);
    // Calls the listener as a click would. It closes the casket, so neither `casket` nor `button`
    // may be used after this line.
    EXPECT_FALSE(button->extra_object()->answer());
    EXPECT_FALSE(ui.is_form_open("casket"));
}

// ---- pet screen --------------------------------------------------------------------------------

class PetScreen : public SpiritScreens {
protected:
    // Starts the screens with a pet in the configuration, in the atoms and on the hero. Passing an
    // empty `extra` leaves the pet's block out of the configuration alone: the hero still has the
    // pet and the atoms still define its ability.
    UI_Game_c& start_pet(const std::string& extra = "pet {\nhint_config=pet_hint\nbite=bite_l/bite.png/bite_off.png\n"
                                                    "bite_header=bite_h\nbite_text=bite_t\n}\n") {
        UI_Game_c& ui = start_screens(std::string(kSpirits) + extra);
        auto* pet = new servlib::storage_folder_c("pet");
        auto* params = new servlib::storage_folder_c("arena_params");
        // The pet's abilities are looked up in "arena_params", where a spirit's are in "spirit".
        params->add(ability_folder("bite", 1, 1, {{"a", "/rage:3"}}));
        pet->add(params);
        core->atoms.insert_owned("pet", pet);
        logic_unit_c* hero = make_hero();
        // The stored experience equals the last threshold of the table, 300, which puts the
        // progress panel in its end case.
        give_spirits(hero, {{"pet", 1, "bite.a", 300}});
        return ui;
    }
};

TEST_F(PetScreen, ThePanelShowsTheLastLevelAndOutOfBattleNoCooldownOrListener) {
    UI_Game_c& ui = start_pet();
    // In battle a rest of 5 would disable the ability and lay the cooldown over it. Here there is
    // no arena, so it has to be ignored.
    ui.game_vars().add(new servlib::storage_float_c("rage_rest1", 5.0f));
    auto* pet = dynamic_cast<game_form_pet_c*>(ui.open_form(nullptr, 0, "pet", "", 0, 0));
    ASSERT_NE(pet, nullptr);
    EXPECT_EQ(pet->slot().experience, 300);
    // Past the last threshold there is no further one to aim for, so the next figure stays at 300.
    EXPECT_EQ(pet->slot().next_experience, 300);
    ASSERT_NE(pet->slot().progress_bar, nullptr);
    // The bar is held at 0.999 and does not reach a full 1 at the end of the table.
    EXPECT_FLOAT_EQ(pet->slot().progress_bar->progress(), 0.999f);
    EXPECT_EQ(pet->find_control("pet_progress_pos")->hint(), u"300 / 300");
    auto* button = dynamic_cast<gui_button_gt_c*>(pet->find_control("abilka_0"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->extra_object(), nullptr);
    // The cooldown overlay would be attached below the button's underlay, so an empty link there
    // means that none was made.
    EXPECT_EQ(button->underlay().next_attached_control(), nullptr) << "no cooldown outside battle";
    std::u16string text;
    // There is one pet, so the 7 in front of the letter is ignored; in the casket the same digit
    // would name a slot that is not there.
    pet->frame->resolve_tag_text(text, "pl", u"sp", u"7l");
    EXPECT_EQ(text, u"1") << "only the last letter counts";
    // Escape, R and C pressed close the pet screen too; releases do not.
    for (const std::int32_t scan : {1, 19, 46}) {
        game_form_c* open = ui.is_form_open("pet") ? pet : ui.open_form(nullptr, 0, "pet", "", 0, 0);
        ASSERT_NE(open, nullptr);
        open->input(false, 0, scan);
        EXPECT_TRUE(ui.is_form_open("pet")) << scan;
        open->input(true, 0, scan);
        EXPECT_FALSE(ui.is_form_open("pet")) << scan;
    }
    game_form_c* open = ui.open_form(nullptr, 0, "pet", "", 0, 0);
    ASSERT_NE(open, nullptr);
    // Scan code 28 is Enter, which this form does not treat as a closing key.
    open->input(true, 0, 28);
    EXPECT_TRUE(ui.is_form_open("pet")) << "another key stays with the frame";
}

TEST_F(PetScreen, InBattleACooldownAbove09DisablesAndOverlaysAndAClickUsesTheAbility) {
    UI_Game_c& ui = start_pet();
    auto* session = dynamic_cast<uitest::script_session_s*>(core->session.get());
    // The hero can pay for the ability, which costs 3 rage, so a disabled button below can be put
    // down to the cooldown alone.
    session->hero->item_count_change_by_name("rage", 10);
    ui.open_form(nullptr, 0, "arena", nullptr, 0, 0);
    auto* arena = dynamic_cast<arena_probe_c*>(ui.get_arena_form());
    ASSERT_NE(arena, nullptr);
    struct case_s {
        float rest;
        bool cooling;
    };
    // 0.9 itself does not count as cooling down, and the next value tried, 0.91, does.
    for (const case_s c : {case_s{0.9f, false}, case_s{0.91f, true}}) {
        // The variables are cleared so that each round finds a single rest value, its own.
        ui.game_vars().clear();
        ui.game_vars().add(new servlib::storage_float_c("rage_rest1", c.rest));
        // The length that the cooldown started with. The mask below takes it as its maximum cut to
        // a whole number, so 7.5 becomes 7.
        ui.game_vars().add(new servlib::storage_float_c("rage_rest1_start", 7.5f));
        auto* pet = dynamic_cast<game_form_pet_c*>(ui.open_form(nullptr, 0, "pet", "", 0, 0));
        ASSERT_NE(pet, nullptr);
        auto* button = dynamic_cast<gui_button_gt_c*>(pet->find_control("abilka_0"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->state() == gui_button_c::STATE_DISABLED, c.cooling) << c.rest;
        // The cooldown is a chain of attached controls: the button's underlay leads to the
        // overlay, the overlay to the mask and the mask to the icon. The test follows the links in
        // that order.
        gui_frameobject_c* overlay = button->underlay().next_attached_control();
        EXPECT_EQ(overlay != nullptr, c.cooling) << c.rest;
        if (overlay != nullptr) {
            EXPECT_STREQ(overlay->name(), "skill_empty_overlay_0");
            gui_frameobject_c* place = pet->find_control("skill_empty_1");
            // The overlay is smaller than its placeholder by 8 across and 18 down, so the 160 by
            // 20 placeholder of this layout leaves 152 by 2.
            EXPECT_FLOAT_EQ(overlay->w, place->w - 8.0f);
            EXPECT_FLOAT_EQ(overlay->h, place->h - 18.0f);
            auto* mask = dynamic_cast<gui_effect_mask_c*>(overlay->next_attached_control());
            ASSERT_NE(mask, nullptr);
            EXPECT_EQ(mask->maximum(), 7);
            // The mask's picture is named after the ability's picture, bite.png with "_dis" added,
            // and is not the bite_off.png of the configuration.
            EXPECT_EQ(mask->mask_texture_name(), "bite_dis.png");
            gui_frameobject_c* icon = mask->next_attached_control();
            ASSERT_NE(icon, nullptr);
            // Measured from the overlay, so the offset holds wherever the layout puts the
            // placeholder.
            EXPECT_FLOAT_EQ(icon->x - overlay->x, 133.0f);
            EXPECT_FLOAT_EQ(icon->y - overlay->y, 56.0f);
        }
        ui.close_form("pet");
    }
    // Without a rest value the ability is free again, so the button can be clicked in the same
    // battle.
    ui.game_vars().clear();
    auto* pet = dynamic_cast<game_form_pet_c*>(ui.open_form(nullptr, 0, "pet", "", 0, 0));
    ASSERT_NE(pet, nullptr);
    auto* button = dynamic_cast<gui_button_gt_c*>(pet->find_control("abilka_0"));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->extra_object(), nullptr);
    // The click goes to the arena first and then closes the pet screen, so `pet` and `button` are
    // not to be used afterwards.
    EXPECT_FALSE(button->extra_object()->answer());
    EXPECT_EQ(arena->used, (std::vector<std::string>{"bite"}));
    EXPECT_FALSE(ui.is_form_open("pet"));
}

TEST_F(PetScreen, MissingConfigurationAndProgressAnchorAreReported) {
    UI_Game_c& ui = start_pet("");
    // Replaces the layout registered by start_pet() before the form is opened. It has neither the
    // progress anchor nor any ability placeholder.
    add("pet.txt", layout({{"button", "b_ok"}, {"simple_text", "text_pet_level"}}));
    DAchtungRecentTexts().clear();
    coretest::warnings().clear();
    // The capture has to exist before the form opens, since the missing control is logged during
    // the opening.
    testing_support::LogCapture log;
    auto* pet = dynamic_cast<game_form_pet_c*>(ui.open_form(nullptr, 0, "pet", "", 0, 0));
    ASSERT_NE(pet, nullptr);
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"GUI", u"Failed to get control: pet_progress_pos"));
    // Without its anchor no bar is made, and the pointer stays null. Code that sets the progress
    // has to allow for that.
    EXPECT_EQ(pet->slot().progress_bar, nullptr);
    // The menu itself is still there when the configuration is missing; it just has no entries.
    EXPECT_TRUE(pet->menu()->entries().empty());
    bool reported = false;
    for (const std::string& line : coretest::warnings()) reported |= line.find("pet configuration not found") != std::string::npos;
    EXPECT_TRUE(reported);
}

// ---- hero window -------------------------------------------------------------------------------

TEST_F(SpiritScreens, HeroWindowPanelsFillThreeSpiritsAndThePetEntryHidesThem) {
    UI_Game_c& ui = start_screens();
    logic_unit_c* hero = make_hero();
    // Three spirits with no upgrades: all of them are present and none is awakened.
    give_spirits(hero, {{"lina", 1, "", 0}, {"zerock", 1, "", 0}, {"sleem", 1, "", 0}});
    auto* window = dynamic_cast<game_form_hero_window_c*>(ui.open_form(nullptr, 0, "herwin", "", 0, 0));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->spirit_names().size(), 3u);
    // A sleeping spirit still shows its button. The fourth button has no spirit and is hidden.
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(shown(window, ("b_spirit" + std::to_string(n)).c_str()), n <= 3) << n;
    EXPECT_FALSE(shown(window, "spirits_zaglushka"));
    EXPECT_FALSE(enabled(window, "casket_button")) << "none awakened";
    EXPECT_NE(window->find_control("herwsp_l1")->gui_flags & GUI_HINT_SUPPRESSED, 0u);
    std::u16string text;
    window->frame->resolve_tag_text(text, "pl", u"sp", u"0l");
    EXPECT_EQ(text, u"?");
    ui.close_form("herwin");

    // An awakened spirit at the last level of the table (100, 300).
    give_spirits(hero, {{"lina", 1, "", 0}, {"zerock", 3, "u.v", 300}, {"sleem", 1, "", 0}});
    window = dynamic_cast<game_form_hero_window_c*>(ui.open_form(nullptr, 0, "herwin", "", 0, 0));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(enabled(window, "casket_button"));
    // Finds zerock by name, so the test does not depend on the order in which the window lists the
    // spirits.
    const std::size_t z = window->spirit_names()[0] == "zerock" ? 0 : window->spirit_names()[1] == "zerock" ? 1 : 2;
    const spirit_slot_s& zerock = window->spirit_slot(static_cast<std::int32_t>(z));
    EXPECT_EQ(zerock.experience, 300);
    EXPECT_EQ(zerock.next_experience, 300);
    ASSERT_NE(zerock.progress_bar, nullptr);
    // The bar stops short of full at the end of the table, as on the pet screen.
    EXPECT_FLOAT_EQ(zerock.progress_bar->progress(), 0.999f);
    ui.close_form("herwin");

    // A pet entry: no spirit shows, the casket is off, the pet button wears the pet's kind.
    give_spirits(hero, {{"lina", 1, "a.b", 0}, {"pet", 2, "bite.a", 0}});
    // The pet's kind goes into the picture names with two digits, so 3 leads to "hero_pet_03_" and
    // the names added in start_screens().
    hero->set_var_int("pet", 3);
    window = dynamic_cast<game_form_hero_window_c*>(ui.open_form(nullptr, 0, "herwin", "", 0, 0));
    ASSERT_NE(window, nullptr);
    for (int n = 1; n <= 4; ++n) EXPECT_FALSE(shown(window, ("b_spirit" + std::to_string(n)).c_str())) << n;
    EXPECT_FALSE(enabled(window, "casket_button"));
    EXPECT_TRUE(enabled(window, "pet_button"));
    EXPECT_FALSE(shown(window, "pet_zaglushka"));
    auto* pet = dynamic_cast<gui_button_c*>(window->find_control("pet_button"));
    EXPECT_EQ(pet->picture(gui_button_c::STATE_NORMAL).texture_name(), "hero_pet_03_norm.png");
    EXPECT_EQ(pet->picture(gui_button_c::STATE_FOCUSED).texture_name(), "hero_pet_03_onmouse.png");
    EXPECT_EQ(pet->picture(gui_button_c::STATE_PRESSED).texture_name(), "hero_pet_03_onpress.png");
    // There is no picture of its own for the disabled state; it uses the normal one.
    EXPECT_EQ(pet->picture(gui_button_c::STATE_DISABLED).texture_name(), "hero_pet_03_norm.png");
    // In this window the tag's slot 4 reads the pet, and slot 5 holds nothing.
    window->frame->resolve_tag_text(text, "pl", u"sp", u"4l");
    EXPECT_EQ(text, u"2");
    window->frame->resolve_tag_text(text, "pl", u"sp", u"5l");
    EXPECT_EQ(text, u"");
    window->frame->resolve_tag_text(text, "pe", u"pet", u"level");
    EXPECT_EQ(text, u"2");
    window->frame->resolve_tag_text(text, "pe", u"pet", u"other");
    EXPECT_EQ(text, u"");
}

TEST_F(SpiritScreens, HeroWindowTagsReadTheArmyAndTheHeraldry) {
    UI_Game_c& ui = start_screens();
    logic_unit_c* hero = make_hero();
    {
        // The army is written back and gone before the window opens, so the tags have to read what
        // the hero itself holds.
        army_c army;
        army.attach(hero);
        army.set_slot(3, "bowman", 4, false);
        // Slots 1 to 5 are the front row and the reserve follows, so slot 7 is the second reserve
        // place and slot 6, left empty, the first.
        army.set_slot(7, "knight", 10, false);
        army.write_back();
    }
    hero->set_var_int("heraldic", 2);
    auto* window = dynamic_cast<game_form_hero_window_c*>(ui.open_form(nullptr, 0, "herwin", "", 0, 0));
    ASSERT_NE(window, nullptr);
    std::u16string text;
    window->frame->resolve_tag_text(text, "rc", u"any", u"reserve_count_2");
    EXPECT_EQ(text, u"10");
    window->frame->resolve_tag_text(text, "rc", u"any", u"reserve_count_1");
    EXPECT_EQ(text, u"") << "an empty reserve slot";
    std::string picture;
    // An occupied front slot has the grey strip behind its number, and an empty one has no
    // picture.
    window->get_tag_picture(picture, "hero_unit_poloska_3");
    EXPECT_EQ(picture, "greypixel.png");
    window->get_tag_picture(picture, "hero_unit_poloska_4");
    EXPECT_EQ(picture, "");
    // A unit's picture is its name with ".png" added.
    window->get_tag_picture(picture, "hero_unit_3");
    EXPECT_EQ(picture, "bowman.png");
    window->get_tag_picture(picture, "reserve_unit_2");
    EXPECT_EQ(picture, "knight.png");
    std::int32_t index = 2;
    // The expected picture is asked from the UI for the same number, so the test follows the
    // heraldry set and does not fix a file name.
    const std::string heraldry = ui.get_heraldry_picture(index);
    window->get_tag_picture(picture, "her_heraldy");
    EXPECT_EQ(picture, heraldry);
    hero->set_var_int("heraldic", 0);
    index = 0;
    window->get_tag_picture(picture, "her_heraldy");
    EXPECT_EQ(picture, ui.get_heraldry_picture(index));
    window->get_tag_picture(picture, "her_face");
    EXPECT_EQ(picture, "");
    // Morale marks: slot 3 holds units (its picture from "unitos_morales"),
    // slot 4 is empty, slot 6 is past the five.
    ui.requests |= UI_Game_c::kRequestArmy;
    window->get_tag_picture(picture, "hero_umorale_3");
    bool flag = false;
    std::int32_t value = 0;
    // Morale is indexed from 0 while the tags count from 1, so index 2 belongs to hero_umorale_3.
    ASSERT_TRUE(ui.get_army_morale(2, flag, value));
    EXPECT_EQ(picture, ui.get_morale_picture(flag, false, value));
    window->get_tag_picture(picture, "hero_umorale_4");
    EXPECT_EQ(picture, "");
    window->get_tag_picture(picture, "hero_umorale_6");
    EXPECT_EQ(picture, "");
}

TEST_F(SpiritScreens, TheSecondSpiritButtonPostsLogicEventFiveFromTheHeroToItself) {
    UI_Game_c& ui = start_screens();
    logic_unit_c* hero = make_hero();
    give_spirits(hero, {{"lina", 1, "", 0}, {"zerock", 1, "", 0}});
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    ASSERT_NE(server, nullptr);
    // Drops what the setup may have queued, so that the count below covers the clicks alone.
    server->clear_messages();
    auto* window = dynamic_cast<game_form_hero_window_c*>(ui.open_form(nullptr, 0, "herwin", "", 0, 0));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->on_button_click("b_spirit2"));
    // The click is reported as handled although there is no spirit behind the button. The count of
    // 1 below shows that it posted nothing.
    EXPECT_TRUE(window->on_button_click("b_spirit3")) << "no third spirit: taken, nothing posted";
    servlib::storage_folder_c queue;
    // The queue is written into a folder, which lets the test read the message by its stored
    // fields: "par" is the event number, "slu" the source unit and "tlu" the target.
    server->messages().save_queue(server->messages().current(), queue);
    ASSERT_EQ(queue.count(), 1u);
    const auto* message = static_cast<servlib::storage_folder_c*>(queue.get(0));
    EXPECT_STREQ(message->get_str("msg").c_str(), "LOGIC_EVENT");
    EXPECT_EQ(message->get_int("par"), 5);
    EXPECT_STREQ(message->get_str("slu").c_str(), "hero");
    EXPECT_STREQ(message->get_str("tlu").c_str(), "hero");
    server->clear_messages();

    // Developer mode with left Shift: an awakened spirit rises a level
    // (the table 100, 300), a sleeping one is given; nothing is posted.
    const std::size_t lina = window->spirit_names()[0] == "lina" ? 1 : 2;
    give_spirits(hero, {{"lina", 1, "a.b", 0}, {"zerock", 1, "", 0}});
    // The window stays open while the hero's spirits change, so its panel has to be refreshed by
    // hand.
    window->update_spirits_panel();
    platform::InputFeed& feed = platform::InputFeed::instance();
    // The feed needs a keyboard before a key can be held down on it.
    feed.addKeyboard();
    feed.keyDown(platform::DIK_LSHIFT);
    core->flags |= CORE_DEV_MODE;
    EXPECT_TRUE(window->on_button_click(("b_spirit" + std::to_string(lina)).c_str()));
    // From experience 0 the step leads to the first threshold, 100, which is level 2.
    EXPECT_EQ(hero->spirit_experience("lina"), 100);
    // Left Control is added while Shift stays down. The next click must still do nothing, because
    // the queue holds the level just reached.
    feed.keyDown(platform::DIK_LCONTROL);
    ASSERT_FALSE(ui.levelup_queue().empty()) << "the level reached waits for its dialog";
    EXPECT_TRUE(window->on_button_click(("b_spirit" + std::to_string(lina)).c_str()));
    EXPECT_EQ(hero->spirit_experience("lina"), 100) << "not while a level-up dialog waits";
    // With the queue empty the same click goes through.
    ui.clear_levelup_queue();
    coretest::warnings().clear();
    EXPECT_TRUE(window->on_button_click(("b_spirit" + std::to_string(lina)).c_str()));
    // The level goes through the spirit's level-up, applied without its
    // dialog: the experience is set for the new level (the top one, past the
    // last threshold the setter knows, so 0, where the plain spirit action
    // would have left 300), no dialog waits, and this spirit, with no
    // upgrades configured, reports having none to offer.
    EXPECT_EQ(hero->spirit_level("lina"), 3) << "to the table's end";
    EXPECT_EQ(hero->spirit_experience("lina"), 0);
    EXPECT_TRUE(ui.levelup_queue().empty());
    EXPECT_EQ(ui.find_form("pet_level_up"), nullptr);
    bool no_options = false;
    for (const std::string& line : coretest::warnings()) no_options |= line.find("Spirit levelup error!") != std::string::npos;
    EXPECT_TRUE(no_options);
    // The keys and the developer flag live outside this test's objects, so they are released and
    // cleared before it ends.
    feed.keyUp(platform::DIK_LCONTROL);
    feed.keyUp(platform::DIK_LSHIFT);
    core->flags &= ~CORE_DEV_MODE;
    servlib::storage_folder_c after;
    server->messages().save_queue(server->messages().current(), after);
    // The queue was cleared before the developer clicks, so any message in it now would have come
    // from one of them.
    EXPECT_EQ(after.count(), 0u);
    // The server is a single shared instance. It is taken down so that the next test does not
    // start with its state.
    ModuleLogicServer_c::destroy();
}

TEST_F(SpiritScreens, HeroWindowMedalHintIsTheMedalsOwnGenerator) {
    UI_Game_c& ui = start_screens();
    logic_unit_c* hero = make_hero();
    const std::string medals =
        "medal_brave_1 {\ncategory=o\npropbits=medal\nmedtype=1\nlabel=brave_name\nhint=brave_hint\n"
        "hint_config=brave_style\nparams {\nmedtype=1\nimage=b.png\n}\n}\n";
    servlib::block_par_c block;
    ASSERT_GT(block.load_from_buffer(medals.data(), static_cast<std::uint32_t>(medals.size()), false), 0u);
    item_table_c::load_context_s context;
    // The medal flag is the fourth property bit.
    for (const char* bit : {"b0", "b1", "b2", "medal"}) context.propbits.add(servlib::storage_name_t(bit));
    auto table = std::make_unique<item_table_c>();
    table->load(&block, context);
    // The templates get a plain pointer, and the table still belongs to the `table` variable of
    // this test. It has to be withdrawn again before the test ends.
    army_item_templates().set_table(table.get());
    army_install_item_templates();
    hero->items_var();
    // The hero must list the medal as its one item, or the reward control would have nothing to
    // describe.
    ASSERT_EQ(hero->list_item_defs().size(), 1u);
    auto* window = dynamic_cast<game_form_hero_window_c*>(ui.open_form(nullptr, 0, "herwin", "", 0, 0));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->open_hover_hint("reward__1"));
    game_form_c* hint = ui.find_form("medal_hint");
    ASSERT_NE(hint, nullptr);
    auto* processor = dynamic_cast<hint_processing_c*>(hint->processor());
    ASSERT_NE(processor, nullptr);
    // The hint's text is a tag for the generator and not the finished text. What it is to describe
    // is handed to the "gen" container separately and is checked there.
    EXPECT_EQ(narrow(processor->request.text), "<gen=gen_itm_medal_hint>");
    // The header comes from the medal's "hint" key, the style from its "hint_config".
    EXPECT_NE(narrow(processor->request.header).find("brave_hint"), std::string::npos);
    EXPECT_EQ(narrow(processor->request.style), "brave_style");
    gui_frameobject_c* medal = window->find_control("reward__1");
    // The request carries the control's edges cut to whole numbers, so the expected values are cut
    // the same way.
    EXPECT_EQ(processor->request.object_left, static_cast<std::int32_t>(medal->x));
    EXPECT_EQ(processor->request.object_bottom, static_cast<std::int32_t>(medal->y + medal->h));
    auto* generator = dynamic_cast<gen_text_c*>(ui.find_info_container("gen"));
    ASSERT_NE(generator, nullptr);
    EXPECT_TRUE(generator->has_entry());
    EXPECT_EQ(generator->entry_kind(), 0);
    // The generator points at the very entry in the table, so the table has to stay alive for as
    // long as the generator may be asked for a text.
    EXPECT_EQ(generator->entry_item(), table->find("medal_brave_1"));
    EXPECT_EQ(generator->unit(), hero);
    EXPECT_EQ(window->hovered_medal(), 1);
    // The same medal again opens nothing new; leaving it closes the hint.
    ui.close_form("medal_hint");
    // The hint was closed from outside, so the window still counts medal 1 as hovered. It
    // therefore reports the hover as handled and does not open the hint again.
    EXPECT_TRUE(window->open_hover_hint("reward__1"));
    EXPECT_FALSE(ui.is_form_open("medal_hint"));
    EXPECT_TRUE(window->close_hover_hint("reward__1"));
    EXPECT_EQ(window->hovered_medal(), -1);
    // The window is closed before the table is withdrawn, and both happen before `table` is
    // destroyed at the end of the test.
    ui.close_form("herwin");
    army_item_templates().set_table(nullptr);
    set_item_templates(nullptr);
}

// The hero window over a configuration that lacks a spirit's block or the
// whole "spirits" block: logged, and the positions still fill.
void hero_window_goes_on_without(SpiritScreens& t, UI_Game_c& ui, logic_unit_c* hero, const char* logged,
                                 bool buttons_shown) {
    // Lina is awakened and the other two are not, so the casket button has to be enabled in the
    // end even when the configuration says nothing about her.
    SpiritScreens::give_spirits_public(hero, {{"lina", 1, "a.b", 0}, {"zerock", 1, "", 0}, {"sleem", 1, "", 0}});
    DAchtungRecentTexts().clear();
    // Older warnings are dropped, so that a match below comes from this opening.
    coretest::warnings().clear();
    auto* window = dynamic_cast<game_form_hero_window_c*>(ui.open_form(nullptr, 0, "herwin", "", 0, 0));
    ASSERT_NE(window, nullptr);
    bool reported = false;
    for (const std::string& line : coretest::warnings()) reported |= line.find(logged) != std::string::npos;
    EXPECT_TRUE(reported) << logged;
    ASSERT_EQ(window->spirit_names().size(), 3u);
    for (int n = 0; n < 3; ++n) {
        const std::string name = window->spirit_names()[static_cast<std::size_t>(n)];
        // The label is made from the spirit's name alone, which is why it is complete without any
        // configuration.
        EXPECT_EQ(narrow(window->spirit_slot(n).label), "<label=spirit_" + name + ">") << n;
        // Zerock is passed over, as its block is the one left out when `buttons_shown` is set.
        // With no "spirits" block at all the buttons are not checked.
        if (buttons_shown && name != "zerock") {
            gui_frameobject_c* button = window->find_control(("b_spirit" + std::to_string(n + 1)).c_str());
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->visible()) << name;
        }
    }
    auto* casket = dynamic_cast<gui_button_c*>(window->find_control("casket_button"));
    ASSERT_NE(casket, nullptr);
    EXPECT_NE(casket->state(), gui_button_c::STATE_DISABLED);
    (void)t;
}

TEST_F(SpiritScreens, HeroWindowWithoutASpiritsBlockLogsAndGoesOn) {
    // Replaces the default configuration completely and keeps the experience table, so that the
    // missing "spirits" block is the one thing reported on.
    UI_Game_c& ui = start_screens("arenacommon {\nexptable=100,300\n}\n");
    hero_window_goes_on_without(*this, ui, make_hero(), "spirits configuration not found", false);
}

TEST_F(SpiritScreens, HeroWindowWithoutOneSpiritsBlockLogsItAndShowsTheOthers) {
    std::string partial = kSpirits;
    const std::string zerock = "zerock {\nhint_on=z_on\n}\n";
    // The block's text must match kSpirits exactly: with no match find() gives npos and erase()
    // throws std::out_of_range.
    partial.erase(partial.find(zerock), zerock.size());
    UI_Game_c& ui = start_screens(partial);
    hero_window_goes_on_without(*this, ui, make_hero(), "spirits configuration not found for spirit <zerock>", true);
}

TEST_F(SpiritScreens, HeroWindowSkillHintOpensOncePerEntry) {
    UI_Game_c& ui = start_screens();
    make_hero();
    auto* window = dynamic_cast<game_form_hero_window_c*>(ui.open_form(nullptr, 0, "herwin", "", 0, 0));
    ASSERT_NE(window, nullptr);
    // Emptied after the window is open, so that the list of forms made below starts with the hint.
    uitest::log().clear();
    EXPECT_TRUE(window->open_hover_hint("skill_3"));
    EXPECT_TRUE(window->open_hover_hint("skill_3"));
    // Two hovers over the same skill made one hint form. The "ibox" kind is a probe here, which is
    // what writes the "make" entry.
    EXPECT_EQ(uitest::logged("make"), (std::vector<std::string>{"skill_hint"}));
    EXPECT_EQ(window->hovered_skill(), 3);
    EXPECT_TRUE(window->close_hover_hint("skill_3"));
    EXPECT_EQ(window->hovered_skill(), -1);
    // Skill 4 was not the hovered one, so leaving it is not taken.
    EXPECT_FALSE(window->close_hover_hint("skill_4"));
}

// ---- pet rename --------------------------------------------------------------------------------

TEST_F(SpiritScreens, RenameTakesTwentyFiveCharactersAndWritesTheHerosPetName) {
    UI_Game_c& ui = start_screens();
    logic_unit_c* hero = make_hero();
    ui.start_params.pet_name = u"Rex";
    ui.set_pause_flags(game_form_pet_rename_c::kModalPause, true);
    auto* box = dynamic_cast<game_form_pet_rename_c*>(ui.open_form(nullptr, 0, "pet_rename", "", 0, 0));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->edit_box(), nullptr);
    // The initial text is the current name as literal text in its template.
    const std::string initial = narrow(box->edit_box()->get_text());
    EXPECT_NE(initial.find("Rex"), std::string::npos) << initial;
    EXPECT_EQ(initial.find("{"), std::string::npos) << initial;
    // The field is emptied first, so that the 25 characters counted below are the typed ones.
    box->edit_box()->set_initial_text(u"");
    // Types a to z, 26 letters; the last one no longer fits, so the name ends in y. type_char() is
    // called on the class and not on `box`, which also shows that the open field is the one
    // receiving the keys.
    for (int i = 0; i < 26; ++i) gui_editbox_c::type_char('a' + static_cast<unsigned>(i));
    EXPECT_EQ(box->edit_box()->get_text(), u"abcdefghijklmnopqrstuvwxy");
    // Enter, as character 13 and scan code 28. It applies the name and closes the form, so `box`
    // is not to be used after it.
    box->input(true, 13, 28);
    EXPECT_FALSE(ui.is_form_open("pet_rename"));
    EXPECT_EQ(ui.start_params.pet_name, u"abcdefghijklmnopqrstuvwxy");
    const logic_var_c* variable = hero->vars().find("petname");
    ASSERT_NE(variable, nullptr);
    // The variable has to hold a wide string, so that a name outside the narrow character set
    // survives.
    EXPECT_NE(dynamic_cast<const servlib::storage_wstr_c*>(variable->value()), nullptr) << "a wide variable";
    EXPECT_EQ(variable->get_string(hero), u"abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(ui.pause_flags & game_form_pet_rename_c::kModalPause, 0u);

    // Escape keeps the name and still clears the pause bit.
    ui.set_pause_flags(game_form_pet_rename_c::kModalPause, true);
    box = dynamic_cast<game_form_pet_rename_c*>(ui.open_form(nullptr, 0, "pet_rename", "", 0, 0));
    ASSERT_NE(box, nullptr);
    gui_editbox_c::type_char('z');
    // Escape, as character 27 and scan code 1.
    box->input(true, 27, 1);
    EXPECT_EQ(ui.start_params.pet_name, u"abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(ui.pause_flags & game_form_pet_rename_c::kModalPause, 0u);

    // "b_ok" with an empty field applies the empty name; without a hero no variable.
    core->session.reset();
    box = dynamic_cast<game_form_pet_rename_c*>(ui.open_form(nullptr, 0, "pet_rename", "", 0, 0));
    ASSERT_NE(box, nullptr);
    box->edit_box()->set_initial_text(u"");
    EXPECT_TRUE(box->frame->handle_event(GUI_EVENT_CLICK, "b_ok"));
    EXPECT_FALSE(ui.is_form_open("pet_rename"));
    EXPECT_EQ(ui.start_params.pet_name, u"");
}

}  // namespace spirit_screens_test
