// The spell book screen on its real form over a test layout, with the hero's
// book written through the rule side: the spreads by school and page with
// their card positions and page buttons, the most-used page, the cards'
// mana test and hints (modifier keys through the one input feed), page and
// school turns on the next core tick, casting in battle and on the map,
// raising and learning, and the removal dialog with its slider, sale and
// refusals. Every action reads the hero's counters and book back.
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/page_sheet.h"
#include "tests/game/ui/window_feed.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/raw_animation.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/gui/gui_mesh_view.h"
#include "tools/cms/cms_tool.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/storage.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/core/app_state.h"
#include "game/core/settings.h"
#include "game/logic/item_containers.h"
#include "game/logic/logic_server.h"
#include "game/session/game_session.h"
#include "game/ui/dprocessing/book_processing.h"
#include "game/ui/form_effects.h"
#include "game/ui/forms/form_book.h"
#include "game/ui/forms/form_building.h"
#include "game/ui/forms/form_hero_window.h"
#include "game/ui/ui_text.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace spell_book_test {

using uitest::GenericFormsTest;

using uitest::layout_object;

// The book: its origin "bg" at (10, 5), the tabs, the school text and the
// page buttons.
std::string book_layout() {
    std::string text = "gui_begin 1024 768\n" + layout_object("simple_text", "bg", 10, 5, 1000, 700);
    int x = 20;
    for (const char* tab : {"mfu_spells", "all_spells", "blue_spells", "green_spells", "red_spells", "rune_spells",
                            "adv_spells"})
        text += layout_object("button", tab, x += 40, 10, 30, 30);
    text += layout_object("simple_text", "book_spell_school", 400, 10, 200, 20);
    text += layout_object("button", "prev_page", 20, 700, 30, 30) + layout_object("button", "next_page", 970, 700, 30, 30);
    return text + "gui_end\n";
}

std::string removal_layout() {
    std::string text = "gui_begin 1024 768\n";
    int y = 0;
    for (const char* name : {"b_ok", "b_cancel", "b_even", "s_left", "s_right"}) text += layout_object("button", name, 100, y += 25, 60, 20);
    text += layout_object("slider", "slider", 100, y += 25, 200, 10);
    for (const char* name : {"group1", "group2", "text_0"}) text += layout_object("simple_text", name, 100, y += 25, 60, 20);
    return text + "gui_end\n";
}

// Twenty battle spells of school 1 ("b01".."b20"), two of schools 2 and 3,
// an adventure spell, each with mana and crystal costs per level; and the
// hero's counters.
std::string items_text() {
    std::string text = "mana {\n}\ncrystals {\n}\nmoney {\n}\n";
    auto spell = [&](const std::string& name, int school, int profit, int price) {
        text += name + " {\ncategory=s\nschool=" + std::to_string(school) + "\nprofit=" + std::to_string(profit) +
                "\nprice=" + std::to_string(price) + "\nimage=" + name + ".png\nlevels {\n1=10,3\n2=20,5\n3=30,8\n}\n}\n";
    };
    for (int i = 1; i <= 20; ++i) spell((i < 10 ? "b0" : "b") + std::to_string(i), 1, 1, 10);
    spell("green", 2, 2, 40);
    spell("red", 3, 2, 50);
    spell("travel", 5, 3, 70);
    spell("portal", 5, 3, 70);
    // The adventure spells' actions: one succeeds, one fails.
    text.insert(text.find("travel {") + 9, "action=adv_ok\n");
    text.insert(text.find("portal {") + 9, "action=adv_no\n");
    return text;
}

// Skills opening every school up to level 3.
const char* const kSkills =
    "0 {\n"
    "  lore {\n"
    "    levels {\n"
    "      1 {\n"
    "        msl=1,3\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  nature {\n"
    "    levels {\n"
    "      1 {\n"
    "        msl=2,3\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  fire {\n"
    "    levels {\n"
    "      1 {\n"
    "        msl=3,3\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

// The battle screen as the book reaches it: it takes or refuses the cast
// and logs the logic events.
class arena_probe_c final : public uitest::probe_form_c, public arena_form_port_c {
public:
    using uitest::probe_form_c::probe_form_c;
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    bool use_book_entry(std::int32_t entry, std::int32_t level) override {
        casts.push_back({entry, level});
        return accept;
    }
    bool send_logic_event(std::int32_t code, bool flag) override {
        events.push_back(code * 2 + (flag ? 1 : 0));
        return true;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> casts;
    std::vector<std::int32_t> events;
    bool accept = true;
};

class map_probe_c final : public uitest::probe_form_c, public map_form_port_c {
public:
    using uitest::probe_form_c::probe_form_c;
    bool is_message_shown() const override { return false; }
    void show_message(const char16_t*, float, std::int32_t) override {}
    void update_adv_buffs(bool new_buff, const item_builder_c* item) override {
        buffs.push_back(std::string(new_buff ? "+" : "") + (item != nullptr ? item->name().c_str() : ""));
    }
    std::vector<std::string> buffs;
};

template <class Probe>
game_form_c* make_probe(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description) {
    return new Probe(processor, name, kind, param, description);
}

class SpellBook : public GenericFormsTest {
protected:
    std::vector<const char*> probe_kinds() const override { return {"reserve", "hero"}; }
    void TearDown() override {
        // What the last action posted runs while the UI is whole.
        if (core != nullptr) tick();
        platform::InputFeed::instance().reset();
        if (InputGetKeyboard() != nullptr) ModuleInput_c::Instance()->Shutdown();
        army_item_templates().set_table(nullptr);
        set_item_templates(nullptr);
        ModuleLogicServer_c::destroy();
        GenericFormsTest::TearDown();
    }

    // sample: the layouts of data/sample instead of the test's own; layout
    // and items (when given): the book's layout and the item table;
    // extra_forms: more entries of the configuration's forms.
    UI_Game_c& start(bool sample = false, const std::string& layout = {}, const std::string& items = {},
                     const std::string& extra_forms = {}) {
        use_screen_1024();
        add("book.txt", !layout.empty() ? layout : sample ? read_sample("book.txt") : book_layout());
        add("thr.txt", sample ? read_sample("dlg_scrolls.txt") : removal_layout());
        add("hint.txt", "gui_begin 1024 768\ngui_end\n");
        add("skills.txt", kSkills);
        add("advspell.lua", "function adv_ok()\n  return true\nend\nfunction adv_no()\n  return false\nend\n");
        UI_Game_c& ui = start_ui(config("book {\nform=book\nui=book.txt\n}\n"
                                        "dlg_throw_out {\nform=dialog\nui=thr.txt\n}\n"
                                        "dlg_sell_scrolls {\nform=dialog\nui=thr.txt\n}\n"
                                        "spell_hint {\nform=hint\nui=hint.txt\n}\n"
                                        "arena {\nform=arena\n}\n"
                                        "building {\nform=building\nui=hint.txt\n}\n" + extra_forms,
                                        "default_sell_scroll_coeff=0.5\n"));
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        game_form_registry::set_factory("arena", &make_probe<arena_probe_c>);
        game_form_registry::set_factory("map", &make_probe<map_probe_c>);
        auto made = std::make_unique<uitest::script_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        table = uitest::install_item_table(items.empty() ? items_text() : items);
        session->hero->items_var();
        for (const char* name : {"mana", "crystals", "money"}) {
            auto* entry = new servlib::storage_folder_c(name);
            entry->add(new servlib::storage_int_c("count", 0));
            session->hero->items_folder()->add(entry);
        }
        for (const char* skill : {"lore", "nature", "fire"}) session->hero->set_skill(skill, 1);
        return ui;
    }
    static std::string read_sample(const char* file) {
        std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/" + file, std::ios::binary);
        EXPECT_TRUE(in.good()) << file;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The hero's book written through a base of the test's own, which
    // hands its contents on when it goes.
    void give(const std::vector<std::pair<std::string, int>>& spells,
              const std::vector<std::pair<std::string, int>>& scrolls) {
        ic_book_c book;
        session->hero->bind_spell_book(&book);
        for (const auto& [name, level] : spells) book.add_spell(table->find(name.c_str()), level, true);
        for (const auto& [name, n] : scrolls) book.add_scroll(table->find(name.c_str()), n, true);
    }
    std::int32_t count(const char* name) const { return session->hero->item_count_by_name(name); }
    void set_count(const char* name, std::int32_t value) {
        session->hero->item_add_amount_by_name(name, value - count(name));
    }
    game_form_book_c* open(UI_Game_c& ui) {
        open_spell_book(ui);
        return dynamic_cast<game_form_book_c*>(ui.find_form("book"));
    }
    static book_processing_c* processor(UI_Game_c& ui) {
        return dynamic_cast<book_processing_c*>(ui.find_info_container("boo"));
    }
    // The core's tick, then the book's draw pass: a turn without page sheets
    // ends at its first update.
    void tick() {
        core->realtime_timers.update(0.01);
        if (auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get()))
            if (game_form_c* book = ui->find_form("book")) book->update();
    }
    // How far the book's centring moved the layout (its "bg" is at (10, 5)).
    static std::pair<float, float> centring(book_processing_c& p) {
        gui_frameobject_c* bg = p.form() != nullptr ? p.form()->find_control("bg") : nullptr;
        return bg != nullptr ? std::pair<float, float>{bg->x - 10.0f, bg->y - 5.0f} : std::pair<float, float>{0.0f, 0.0f};
    }
    // The cards of the spread: "name@x,y" of every named card button, in
    // slot order (left page, then right).
    static std::vector<std::string> cards(book_processing_c& p) {
        const auto [dx, dy] = centring(p);
        std::vector<std::string> out;
        for (const auto* list : {&p.left_page(), &p.right_page()})
            for (gui_frameobject_c* o : *list)
                if (o != nullptr && std::string(o->name()).rfind("boo_spell_", 0) == 0)
                    out.push_back(std::string(o->name()) + "@" + std::to_string(static_cast<int>(o->x - dx)) + "," +
                                  std::to_string(static_cast<int>(o->y - dy)));
        return out;
    }
    // The background pictures of the cards (empty cards included).
    static std::vector<std::string> backgrounds(book_processing_c& p) {
        const auto [dx, dy] = centring(p);
        std::vector<std::string> out;
        for (const auto* list : {&p.left_page(), &p.right_page()})
            for (gui_frameobject_c* o : *list)
                if (o != nullptr && std::string(o->name()).find("_border0") != std::string::npos &&
                    std::string(o->name()).rfind("book_spell_border03", 0) != 0)
                    out.push_back(std::string(o->name()) + "@" + std::to_string(static_cast<int>(o->x - dx)) + "," +
                                  std::to_string(static_cast<int>(o->y - dy)));
        return out;
    }
    static bool shown(game_form_c* form, const char* name) {
        gui_frameobject_c* c = form->find_control(name);
        return c != nullptr && c->visible();
    }
    static gui_button_c* button(game_form_c* form, const std::string& name) {
        return dynamic_cast<gui_button_c*>(form->find_control(name.c_str()));
    }
    // A click as the button runs it: the frame's event, then its listener
    // unless it is disabled.
    static void click(game_form_c* form, const std::string& name) {
        gui_button_c* b = button(form, name);
        ASSERT_NE(b, nullptr) << name;
        form->frame->handle_event(GUI_EVENT_CLICK, name.c_str());
        if (b->state() != gui_button_c::STATE_DISABLED && b->extra_object() != nullptr) b->extra_object()->answer();
    }
    // The hero's ".spells" as the unit keeps it (sorted by name).
    std::string spells_text() const {
        logic_unit_c* h = session->hero;
        std::string out;
        for (std::int32_t i = 0; i < h->book_spell_count(); ++i)
            out += std::string("m:") + h->serv_get_mag_name(i).c_str() + "=" + std::to_string(h->book_spell_level_at(i)) +
                   " ";
        for (std::int32_t i = 0; i < h->book_scroll_total(false); ++i)
            out += std::string("s:") + h->serv_get_scroll_name(i).c_str() + "=" +
                   std::to_string(h->book_scroll_charges_at(i)) + " ";
        return out;
    }

    uitest::script_session_s* session = nullptr;
    std::unique_ptr<item_table_c> table;
};

TEST_F(SpellBook, SpreadsPlaceSpellsEmptyCardsAndScrollsAndPageButtonsFollowTheContent) {
    UI_Game_c& ui = start();
    // An empty book: no card, neither page button.
    game_form_book_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    book_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(form->processor(), p);
    EXPECT_TRUE(p->left_page().empty());
    EXPECT_TRUE(p->right_page().empty());
    EXPECT_FALSE(shown(form, "prev_page"));
    EXPECT_FALSE(shown(form, "next_page"));
    EXPECT_NE(ui.pause_flags & game_form_book_c::kBookPause, 0u);
    ui.close_form("book");
    EXPECT_EQ(ui.pause_flags & game_form_book_c::kBookPause, 0u);
    // The bit is shared with the other processors that pause: the first to
    // close unpauses, whoever set it.
    ui.set_pause_flags(game_form_book_c::kBookPause, true);
    form = open(ui);
    form->input(true, 27, game_form_generic_c::kScanEscape);
    EXPECT_FALSE(ui.is_form_open("book"));
    EXPECT_EQ(ui.pause_flags & game_form_book_c::kBookPause, 0u);

    // Three spells and two scrolls under "all": the origin is bg (10, 5):
    // left column 175, rows from 194; the empty card ends the spell block
    // and the scroll row is 201 below the second spell row.
    give({{"b01", 1}, {"b02", 1}, {"b03", 1}}, {{"b04", 2}, {"b05", 1}});
    form = open(ui);
    p = processor(ui);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cards(*p), (std::vector<std::string>{"boo_spell_l0@214,231", "boo_spell_r1@397,231",
                                                   "boo_spell_l2@214,398", "boo_spell_0@254,594",
                                                   "boo_spell_1@433,594"}));
    EXPECT_EQ(backgrounds(*p),
              (std::vector<std::string>{"book_spell_border02.png@175,194", "book_spell_border01.png@376,194",
                                        "book_spell_border02.png@175,361", "book_spell_border01.png@376,361",
                                        "book_scroll_border01.png@204,562", "book_scroll_border01.png@383,562"}));
    EXPECT_FALSE(shown(form, "next_page"));
    ui.close_form("book");

    // Thirteen spells: twelve on page 0 with "next_page"; page 1 has the
    // thirteenth, an empty card and the scrolls.
    give({{"b06", 1}, {"b07", 1}, {"b08", 1}, {"b09", 1}, {"b10", 1}, {"b11", 1}, {"b12", 1}, {"b13", 1}, {"b14", 1},
          {"b15", 1}},
         {});
    form = open(ui);
    p = processor(ui);
    std::vector<std::string> page0 = cards(*p);
    ASSERT_EQ(page0.size(), 12u);
    EXPECT_EQ(page0.front(), "boo_spell_l0@214,231");
    EXPECT_EQ(page0[6], "boo_spell_l6@649,231");  // the right page
    EXPECT_EQ(page0.back(), "boo_spell_r11@832,565");
    EXPECT_FALSE(shown(form, "prev_page"));
    EXPECT_TRUE(shown(form, "next_page"));

    // The click posts the turn; it runs at the next tick.
    click(form, "next_page");
    EXPECT_EQ(ui.book_page, 0);
    tick();
    EXPECT_EQ(ui.book_page, 1);
    EXPECT_EQ(form->turns_started, 1);
    EXPECT_EQ(cards(*p), (std::vector<std::string>{"boo_spell_l12@214,231", "boo_spell_0@254,427",
                                                   "boo_spell_1@433,427"}));
    EXPECT_TRUE(shown(form, "prev_page"));
    EXPECT_FALSE(shown(form, "next_page"));
    // A turn that is still running ignores the next one.
    form->set_turn_direction(0);
    click(form, "prev_page");
    tick();
    EXPECT_EQ(ui.book_page, 1);
    form->set_turn_direction(-1);
    // The left arrow turns back through the processor.
    EXPECT_TRUE(form->input(true, game_form_book_c::kKeyLeft, 0));
    tick();
    EXPECT_EQ(ui.book_page, 0);

    // A school tab turns at once, in the direction of the top bit of the
    // core's next random value, back to page 0.
    for (const std::uint32_t seed : {1u, 7u, 123456u}) {
        ui.book_page = 1;
        core->random_state = seed;
        std::uint32_t state = seed;
        const std::int32_t expected = static_cast<std::int32_t>(servlib::mix_next(&state) >> 31);
        const std::int32_t turns = form->turns_started;
        click(form, "blue_spells");
        EXPECT_EQ(form->turns_started, turns + 1);
        EXPECT_EQ(form->last_direction, expected) << seed;
        EXPECT_EQ(ui.book_school_tab, 1);
        EXPECT_EQ(ui.book_page, 0);
        EXPECT_EQ(core->random_state, state);
        form->update();  // the turn ends
        click(form, "all_spells");
        form->update();
    }
    ui.close_form("book");

    // A page beyond the content turns back by itself, one page per tick.
    ui.book_page = 3;
    form = open(ui);
    p = processor(ui);
    EXPECT_TRUE(cards(*p).empty());
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(ui.book_page, 1);
    EXPECT_EQ(cards(*p).size(), 3u);
}

TEST_F(SpellBook, TheMostUsedPageRanksCastSpellsAndForgetsOnRightClick) {
    UI_Game_c& ui = start();
    std::vector<std::pair<std::string, int>> spells;
    for (int i = 1; i <= 14; ++i) spells.push_back({(i < 10 ? "b0" : "b") + std::to_string(i), 1});
    give(spells, {});
    // b01 never cast; b02..b14 cast, b02 the least.
    for (int i = 2; i <= 14; ++i) ui.stat_set_in("spells_times_used", spells[i - 1].first.c_str(), i * 100);
    ui.book_school_tab = -1;
    game_form_book_c* form = open(ui);
    book_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    std::vector<std::string> names;
    for (const std::string& c : cards(*p)) names.push_back(c.substr(0, c.find('@')));
    EXPECT_EQ(names, (std::vector<std::string>{"boo_spell_l2", "boo_spell_r3", "boo_spell_l4", "boo_spell_r5",
                                               "boo_spell_l6", "boo_spell_r7", "boo_spell_l8", "boo_spell_r9",
                                               "boo_spell_l10", "boo_spell_r11", "boo_spell_l12", "boo_spell_r13"}));
    EXPECT_FALSE(shown(form, "prev_page"));
    EXPECT_FALSE(shown(form, "next_page"));
    EXPECT_TRUE(button(form, "mfu_spells")->state() == gui_button_c::STATE_DISABLED);

    // A right click takes the spell off the page at the next tick.
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_RIGHT_DOWN, "boo_spell_l2"));
    EXPECT_EQ(ui.stat_get_in("spells_times_used", "b03"), 0);
    tick();
    EXPECT_EQ(cards(*p).size(), 12u);  // b02 moves up
    EXPECT_EQ(cards(*p).front().substr(0, 12), "boo_spell_l1");
    // On another page a right click on a spell does nothing.
    ui.book_school_tab = 0;
    p->layout_page();
    EXPECT_FALSE(form->frame->handle_event(GUI_EVENT_RIGHT_DOWN, "boo_spell_l4"));
    EXPECT_EQ(ui.stat_get_in("spells_times_used", "b05"), 500);
}

TEST_F(SpellBook, CardsTestManaInBattleAndHoverHintsFollowShiftAndCtrl) {
    UI_Game_c& ui = start();
    give({{"b01", 3}, {"b02", 1}, {"green", 1}}, {{"red", 2}});
    set_count("mana", 25);
    set_count("crystals", 4);
    // Out of battle: spell cards have no listener, scroll cards do; the
    // level-up button is disabled unless the crystals pay for it.
    game_form_book_c* form = open(ui);
    book_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(button(form, "boo_spell_l0")->extra_object(), nullptr);
    EXPECT_NE(button(form, "boo_spell_0")->extra_object(), nullptr);
    EXPECT_EQ(button(form, "book_button_levelup_l0"), nullptr);  // level 3: none
    EXPECT_EQ(button(form, "book_button_levelup_r1")->state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(form->find_control("book_spell_mask2.png"), nullptr);
    ui.close_form("book");

    // In battle with 25 mana: b01 at level 3 costs 30 (short: mask,
    // disabled card, red prefix), b02 at level 1 costs 10.
    ui.open_form(nullptr, 0, "arena", nullptr, 0, 0);
    ASSERT_NE(ui.get_arena_form(), nullptr);
    form = open(ui);
    p = processor(ui);
    EXPECT_NE(button(form, "boo_spell_l0")->extra_object(), nullptr);
    EXPECT_EQ(button(form, "boo_spell_l0")->state(), gui_button_c::STATE_DISABLED);
    EXPECT_NE(button(form, "boo_spell_r1")->state(), gui_button_c::STATE_DISABLED);
    int masks = 0;
    for (gui_frameobject_c* o : p->left_page())
        if (o != nullptr && std::string(o->name()) == "book_spell_mask2.png") ++masks;
    EXPECT_EQ(masks, 1);

    // Hovering with Shift tests level 2's cost (20 <= 25): enabled; with
    // Ctrl level 1; level 1 spells never below 1. One hint per card.
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    feed.keyDown(platform::DIK_LSHIFT);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_HOVERED, "boo_spell_l0"));
    EXPECT_NE(button(form, "boo_spell_l0")->state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(p->hint_id(), 0);
    EXPECT_EQ(p->hint_kind(), 1);
    EXPECT_TRUE(ui.is_form_open("spell_hint"));
    feed.keyUp(platform::DIK_LSHIFT);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_HOVERED, "boo_spell_l0"));
    EXPECT_EQ(button(form, "boo_spell_l0")->state(), gui_button_c::STATE_DISABLED);
    feed.keyDown(platform::DIK_LCONTROL);
    set_count("mana", 9);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_HOVERED, "boo_spell_l0"));
    EXPECT_EQ(button(form, "boo_spell_l0")->state(), gui_button_c::STATE_DISABLED);  // level 1 costs 10
    set_count("mana", 10);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_HOVERED, "boo_spell_l0"));
    EXPECT_NE(button(form, "boo_spell_l0")->state(), gui_button_c::STATE_DISABLED);
    feed.keyUp(platform::DIK_LCONTROL);
    // Leaving the card tests its own level again.
    EXPECT_FALSE(form->frame->handle_event(GUI_EVENT_NOT_HOVERED, "boo_spell_l0"));
    EXPECT_EQ(button(form, "boo_spell_l0")->state(), gui_button_c::STATE_DISABLED);
    // Another control resets the hint; the level-up button has a hint of
    // its own kind.
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_HOVERED, "bg"));
    EXPECT_EQ(p->hint_id(), book_processing_c::kHintReset);
    EXPECT_EQ(p->hint_kind(), -1);
    EXPECT_FALSE(ui.is_form_open("spell_hint"));
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_HOVERED, "book_button_levelup_r1"));
    EXPECT_EQ(p->hint_id(), 1);
    EXPECT_EQ(p->hint_kind(), 6);
    // A card index beyond the book answers false.
    EXPECT_FALSE(form->frame->handle_event(GUI_EVENT_HOVERED, "boo_spell_l9"));
    feed.reset();
}

TEST_F(SpellBook, CastingInBattleCountsSpellsOnceAndLeavesScrollsUncounted) {
    UI_Game_c& ui = start();
    give({{"b01", 1}}, {{"b02", 2}});
    set_count("mana", 100);
    auto* corrupted = new servlib::storage_folder_c("corrupted_locations");
    corrupted->add(new servlib::storage_int_c("a", 9));
    corrupted->add(new servlib::storage_int_c("b", 1));
    corrupted->add(new servlib::storage_str_c("c", "7"));
    ui.game_vars().add(corrupted);
    ui.open_form(nullptr, 0, "arena", nullptr, 0, 0);
    auto* arena = dynamic_cast<arena_probe_c*>(ui.get_arena_form());
    ASSERT_NE(arena, nullptr);

    // Refused by the battle screen: counted, the book stays open.
    arena->accept = false;
    game_form_book_c* form = open(ui);
    click(form, "boo_spell_l0");
    EXPECT_EQ(ui.stat_get_in("spells_times_used", "b01"), 100);
    EXPECT_EQ(corrupted->get_int("a"), 6);
    EXPECT_EQ(corrupted->get_int("b"), 1);
    EXPECT_EQ(std::string(corrupted->find_item("c")->get_str().c_str()), "7");
    EXPECT_TRUE(ui.is_form_open("book"));
    // Accepted: counted once more and the book closes.
    arena->accept = true;
    click(form, "boo_spell_l0");
    EXPECT_EQ(ui.stat_get_in("spells_times_used", "b01"), 200);
    EXPECT_EQ(corrupted->get_int("a"), 4);
    EXPECT_FALSE(ui.is_form_open("book"));
    // A scroll: the battle takes its entry, the counter stays.
    form = open(ui);
    click(form, "boo_spell_0");
    EXPECT_EQ(arena->casts, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, -1}, {0, -1}, {-1, -1}}));
    EXPECT_EQ(ui.stat_get_in("spells_times_used", "b02"), 0);
    EXPECT_EQ(spells_text(), "m:b01=1 s:b02=2 ");
}

TEST_F(SpellBook, AltClickOnTheMostUsedPageResetsWithoutCasting) {
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    InputModuleState() = InputModuleState_s{};
    ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
    UI_Game_c& ui = start();
    give({{"b01", 1}}, {});
    set_count("mana", 100);
    ui.stat_set_in("spells_times_used", "b01", 300);
    ui.open_form(nullptr, 0, "arena", nullptr, 0, 0);
    auto* arena = dynamic_cast<arena_probe_c*>(ui.get_arena_form());
    ui.book_school_tab = -1;
    game_form_book_c* form = open(ui);
    // Alt with Ctrl casts as any click.
    feed.keyDown(platform::DIK_LMENU);
    feed.keyDown(platform::DIK_LCONTROL);
    InputUpdate();
    arena->accept = false;
    click(form, "boo_spell_l0");
    EXPECT_EQ(ui.stat_get_in("spells_times_used", "b01"), 400);
    // Alt alone: the counter goes to 0, nothing is cast.
    feed.keyUp(platform::DIK_LCONTROL);
    InputUpdate();
    click(form, "boo_spell_l0");
    EXPECT_EQ(ui.stat_get_in("spells_times_used", "b01"), 0);
    EXPECT_EQ(arena->casts.size(), 1u);
    tick();
    EXPECT_TRUE(cards(*processor(ui)).empty());
}

TEST_F(SpellBook, AdventureScrollsOnTheMapUseOneChargeOnlyWhenTheActionSucceeds) {
    UI_Game_c& ui = start();
    session->lua.init();
    give({}, {{"travel", 3}, {"portal", 2}});
    // In battle an adventure scroll does nothing.
    ui.book_school_tab = 5;
    ui.open_form(nullptr, 0, "map", nullptr, 0, 0);
    auto* map = dynamic_cast<map_probe_c*>(ui.get_map_form());
    ASSERT_NE(map, nullptr);
    game_form_book_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    book_processing_c* p = processor(ui);
    // Book order is by name within a tier: portal 0, travel 1.
    EXPECT_EQ(button(form, "book_button_readscroll_0"), nullptr);  // adventure scrolls are not learnt
    // The failing action: the charges stay, the book stays open and is laid
    // out again at the next tick.
    click(form, "boo_spell_0");
    EXPECT_EQ(spells_text(), "s:portal=2 s:travel=3 ");
    EXPECT_TRUE(map->buffs.empty());
    EXPECT_TRUE(ui.is_form_open("book"));
    tick();
    EXPECT_EQ(cards(*p).size(), 2u);
    // The succeeding one: one charge, the buffs counted again, the book
    // closed.
    click(form, "boo_spell_1");
    EXPECT_EQ(spells_text(), "s:portal=2 s:travel=2 ");
    EXPECT_EQ(map->buffs, (std::vector<std::string>{"+travel"}));
    EXPECT_FALSE(ui.is_form_open("book"));
}

TEST_F(SpellBook, UpgradeAndLearnPayOnceAndRefreshTheBook) {
    UI_Game_c& ui = start();
    give({{"green", 1}, {"b01", 2}}, {{"b02", 2}, {"red", 1}});
    set_count("crystals", 5);
    game_form_book_c* form = open(ui);
    book_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    // Book order: b01 (profit 1), then green. b01 2->3 costs 8: disabled.
    ASSERT_NE(button(form, "book_button_levelup_l0"), nullptr);
    EXPECT_EQ(button(form, "book_button_levelup_l0")->state(), gui_button_c::STATE_DISABLED);
    click(form, "book_button_levelup_l0");
    EXPECT_EQ(count("crystals"), 5);
    EXPECT_EQ(spells_text(), "m:b01=2 m:green=1 s:b02=2 s:red=1 ");
    // green 1->2 costs 5: paid once, the effect at the level picture.
    click(form, "book_button_levelup_r1");
    EXPECT_EQ(count("crystals"), 0);
    EXPECT_EQ(spells_text(), "m:b01=2 m:green=2 s:b02=2 s:red=1 ");
    ASSERT_EQ(form->effect_requests().size(), 1u);
    EXPECT_EQ(form->effect_requests()[0].name, "spell_upgrade_green_12");
    // Played through the form's effect manager.
    ASSERT_NE(form->effects, nullptr);
    ASSERT_EQ(form->effects->delayed_count(), 1u);
    EXPECT_EQ(form->effects->delayed()[0]->name, u"spell_upgrade_green_12");
    tick();
    EXPECT_EQ(button(form, "book_button_levelup_r1")->state(), gui_button_c::STATE_DISABLED);
    click(form, "book_button_levelup_r1");
    EXPECT_EQ(count("crystals"), 0);

    // Learning b02 costs 3 crystals: one charge becomes a level-1 spell.
    set_count("crystals", 3);
    p->layout_page();
    click(form, "book_button_readscroll_0");
    EXPECT_EQ(count("crystals"), 0);
    EXPECT_EQ(spells_text(), "m:b01=2 m:b02=1 m:green=2 s:b02=1 s:red=1 ");
    tick();
    // The page holding it is shown with the effect on its picture.
    ASSERT_EQ(form->effect_requests().size(), 2u);
    EXPECT_EQ(form->effect_requests()[1].name, "scroll_upgrade");
    EXPECT_NE(form->find_control("spell_b02"), nullptr);
    // Known now: the scroll has no learn button.
    EXPECT_EQ(button(form, "book_button_readscroll_0"), nullptr);
}

TEST_F(SpellBook, TheRemovalDialogSellsInAShopAndOnlyRemovesElsewhere) {
    UI_Game_c& ui = start();
    give({}, {{"b01", 5}, {"green", 2}});
    game_form_book_c* form = open(ui);
    book_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    // A right click opens "dlg_throw_out" with the texts under "thr".
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_RIGHT_DOWN, "boo_spell_0"));
    auto* dialog = dynamic_cast<del_spell_dialog_processing_c*>(ui.find_info_container("thr"));
    ASSERT_NE(dialog, nullptr);
    game_form_c* dlg = ui.find_form("dlg_throw_out");
    ASSERT_NE(dlg, nullptr);
    auto* slider = dynamic_cast<gui_slider_c*>(dlg->find_control("slider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->get_value(), 5);
    EXPECT_EQ(slider->range_min(), 1);
    EXPECT_EQ(slider->range_max(), 5);
    EXPECT_TRUE(dlg->frame->handle_event(GUI_EVENT_LEFT_DOWN, "b_even"));
    dlg->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
    EXPECT_EQ(dialog->chosen(), 2);
    EXPECT_EQ(ui_shell::narrow(dialog->text("group1").c_str()), "3");
    EXPECT_EQ(ui_shell::narrow(dialog->text("group2").c_str()), "2");
    EXPECT_EQ(ui_shell::narrow(dialog->text("cost").c_str()), "10");
    EXPECT_EQ(ui_shell::narrow(dialog->text("name").c_str()), "<label=b01_name>");
    EXPECT_EQ(ui_shell::narrow(dialog->text("x").c_str()), "?spl?x?");
    // The slider never goes below 1.
    for (int i = 0; i < 4; ++i) dlg->frame->handle_event(GUI_EVENT_LEFT_DOWN, "s_left");
    dlg->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
    EXPECT_EQ(dialog->chosen(), 1);
    dlg->frame->handle_event(GUI_EVENT_LEFT_DOWN, "s_right");
    dlg->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
    EXPECT_EQ(dialog->chosen(), 2);
    // Cancel removes nothing.
    dlg->frame->handle_event(GUI_EVENT_CLICK, "b_cancel");
    EXPECT_FALSE(ui.is_form_open("dlg_throw_out"));
    EXPECT_EQ(spells_text(), "s:b01=5 s:green=2 ");
    // OK without a shop: only removed, no money.
    form->frame->handle_event(GUI_EVENT_RIGHT_DOWN, "boo_spell_0");
    dlg = ui.find_form("dlg_throw_out");
    ASSERT_NE(dlg, nullptr);
    dynamic_cast<gui_slider_c*>(dlg->find_control("slider"))->set_value(3);
    dlg->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
    dlg->frame->handle_event(GUI_EVENT_CLICK, "b_ok");
    EXPECT_EQ(spells_text(), "s:b01=2 s:green=2 ");
    EXPECT_EQ(count("money"), 0);
    tick();
    // The charges changed while the dialog was open: only what is left
    // goes, and only that is paid for. (Escape then does nothing.)
    form->frame->handle_event(GUI_EVENT_RIGHT_DOWN, "boo_spell_0");
    dialog = dynamic_cast<del_spell_dialog_processing_c*>(ui.find_info_container("thr"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->charges_total(), 2);
    dlg = ui.find_form("dlg_throw_out");
    EXPECT_TRUE(dlg->input(true, 27, game_form_generic_c::kScanEscape));
    EXPECT_FALSE(ui.is_form_open("dlg_throw_out"));
    EXPECT_EQ(spells_text(), "s:b01=2 s:green=2 ");
    form->frame->handle_event(GUI_EVENT_RIGHT_DOWN, "boo_spell_0");
    p->book().use_scroll(0, 1);
    dlg = ui.find_form("dlg_throw_out");
    dlg->frame->handle_event(GUI_EVENT_CLICK, "b_ok");
    EXPECT_EQ(spells_text(), "s:green=2 ");
    // A card index beyond the book answers false.
    tick();
    EXPECT_FALSE(form->frame->handle_event(GUI_EVENT_RIGHT_DOWN, "boo_spell_7"));
}

TEST_F(SpellBook, SellingInAShopPaysOnceAndStocksTheShop) {
    UI_Game_c& ui = start();
    session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "town1"));
    give({}, {{"b01", 5}, {"green", 2}});
    auto* shop = dynamic_cast<game_form_building_c*>(ui.open_form(nullptr, 0, "building", "town1", 0, 0));
    ASSERT_NE(shop, nullptr);
    ASSERT_EQ(ui.get_building_form(), shop);
    game_form_book_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_RIGHT_DOWN, "boo_spell_1"));  // green, price 40
    game_form_c* dlg = ui.find_form("dlg_sell_scrolls");
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(ui.is_form_open("dlg_throw_out"));
    dlg->frame->handle_event(GUI_EVENT_CLICK, "b_ok");
    EXPECT_EQ(count("money"), 40);
    EXPECT_EQ(spells_text(), "s:b01=5 ");
    const std::int32_t stocked = shop->shop_book().find_scroll(table->find("green"));
    ASSERT_GE(stocked, 0);
    EXPECT_EQ(shop->shop_book().scroll_at(stocked).count, 2);
}

TEST_F(SpellBook, TheSampleLayoutsCarryTheBookAndItsRemovalDialog) {
    UI_Game_c& ui = start(true);
    give({{"b01", 1}, {"b02", 1}, {"b03", 1}}, {{"b04", 2}});
    game_form_book_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    book_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cards(*p).size(), 4u);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_RIGHT_DOWN, "boo_spell_0"));
    game_form_c* dlg = ui.find_form("dlg_throw_out");
    ASSERT_NE(dlg, nullptr);
    dlg->frame->handle_event(GUI_EVENT_CLICK, "b_ok");
    EXPECT_EQ(spells_text(), "m:b01=1 m:b02=1 m:b03=1 ");
}

TEST_F(SpellBook, TagsAndTheClosedBooksScrollCount) {
    UI_Game_c& ui = start();
    give({{"b01", 1}}, {{"b02", 2}, {"green", 3}});
    open(ui);
    book_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    for (const auto& [filter, label] : std::vector<std::pair<int, std::string>>{
             {-1, "<label=book_fu_spells>"}, {0, "<label=book_all_schools>"}, {5, "<label=book_adv_school>"}, {7, ""}}) {
        ui.book_school_tab = filter;
        EXPECT_EQ(ui_shell::narrow(p->text("school").c_str()), label);
    }
    EXPECT_EQ(ui_shell::narrow(p->text("scrolls_count").c_str()), "5");
    EXPECT_EQ(ui_shell::narrow(p->text("other").c_str()), "");
    // The pause bit is shared: the book's close clears it.
    ui.close_form("book");
    auto* closed = new book_iic_c();
    ui.register_info_container("boo", closed);
    closed->release();
    EXPECT_EQ(ui_shell::narrow(closed->text("scrolls_count").c_str()), "5");
    give({}, {{"red", 4}});
    EXPECT_EQ(ui_shell::narrow(closed->text("scrolls_count").c_str()), "9");
    EXPECT_EQ(closed->text("x").length(), 0u);
}

TEST_F(SpellBook, EntriesReadByPositionComeFromTheBaseBookAndNothingPastItsEnd) {
    start();
    give({{"b01", 2}}, {{"b02", 2}, {"green", 3}});
    ic_book_c view;
    session->hero->bind_spell_book(&view);
    ASSERT_EQ(view.spell_count(), 1);
    ASSERT_EQ(view.scroll_count(), 2);
    EXPECT_EQ(book_spell_item(view, 0), table->find("b01"));
    EXPECT_EQ(book_spell_level(view, 0), 2);
    // Book order, whatever the order of giving: each scroll with its charges.
    for (std::int32_t j = 0; j < 2; ++j) {
        const item_builder_c* item = book_scroll_item(view, j);
        ASSERT_NE(item, nullptr) << j;
        EXPECT_EQ(book_scroll_charges(view, j), item == table->find("b02") ? 2 : 3) << j;
    }
    for (const std::int32_t bad : {-1, 1, 7}) {
        EXPECT_EQ(book_spell_item(view, bad), nullptr) << bad;
        EXPECT_EQ(book_spell_level(view, bad), 0) << bad;
    }
    for (const std::int32_t bad : {-1, 2}) {
        EXPECT_EQ(book_scroll_item(view, bad), nullptr) << bad;
        EXPECT_EQ(book_scroll_charges(view, bad), 0) << bad;
    }
}

// The book's mana bar over "mana_pos" follows the hero's mana while the book
// is open: every change of the counter (as a script's reaches it) redraws
// the bar, without any refresh of the screen; a closed book is left alone.
TEST_F(SpellBook, TheManaBarFollowsEveryChangeOfTheHerosMana) {
    UI_Game_c& ui = start();
    std::string layout = book_layout();
    layout.insert(layout.rfind("gui_end"), layout_object("simple_text", "mana_pos", 100, 720, 200, 16));
    add("book.txt", layout);
    // The counters' templates (mana up to 100) come from a game session,
    // whose table the book listens on; the book opens while it is the core's
    // session, the hero is the test's.
    servlib::block_par_c items;
    const std::string text = "mana {\nlimit=100\n}\ncrystals {\n}\nmoney {\n}\n";
    ASSERT_GT(items.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
    auto templates = std::make_unique<game_session_c>();
    game_session_c* game = templates.get();
    game->load_items(&items);
    std::unique_ptr<session_port_c> test_session = std::move(core->session);
    core->session = std::move(templates);
    game_form_book_c* form = open(ui);
    templates.reset(static_cast<game_session_c*>(core->session.release()));
    core->session = std::move(test_session);
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->mana_bar(), nullptr);
    EXPECT_FLOAT_EQ(form->mana_bar()->progress(), 0.0f);
    session->hero->item_limit_change_by_name("mana", 100);
    EXPECT_FLOAT_EQ(form->mana_bar()->progress(), 0.0f);
    session->hero->item_count_change_by_name("mana", 30);
    EXPECT_NEAR(form->mana_bar()->progress(), 0.3f, 1e-6f);
    session->hero->item_count_change_by_name("mana", 75);
    EXPECT_NEAR(form->mana_bar()->progress(), 0.75f, 1e-6f);
    session->hero->item_count_change_by_name("mana", 0);
    EXPECT_FLOAT_EQ(form->mana_bar()->progress(), 0.0f);
    ui.close_form("book");
    ui.delete_marked_frames();
    session->hero->item_count_change_by_name("mana", 10);  // no book: nothing to redraw
    EXPECT_EQ(count("mana"), 10);
    // The fixture's own templates again before the session's go.
    army_item_templates().set_table(table.get());
}

// The developer fill (scan code 9, the digit 8, in developer mode only): a
// press with Ctrl and Shift held is swallowed, a plain press fills nothing;
// the release fills the book: every spell it lacks at level 1 (the school-5
// adventure spells left out), seven scrolls of every spell without any, what
// was there kept, and the pages rebuilt.
TEST_F(SpellBook, TheDeveloperFillAddsEveryMissingSpellAndScrollOnRelease) {
    UI_Game_c& ui = start();
    give({{"b01", 3}}, {{"b02", 2}});
    game_form_book_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    book_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    const std::string before = spells_text();
    ASSERT_EQ(before, "m:b01=3 s:b02=2 ");
    constexpr std::int32_t kScan = game_form_book_c::kScanDeveloperFill;

    set_developer_mode(false);
    form->input(false, '8', kScan);
    EXPECT_EQ(spells_text(), before) << "not in developer mode";
    set_developer_mode(true);
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    feed.keyDown(platform::DIK_LCONTROL);
    feed.keyDown(platform::DIK_LSHIFT);
    EXPECT_TRUE(form->input(true, '8', kScan));
    EXPECT_EQ(spells_text(), before);
    feed.keyUp(platform::DIK_LSHIFT);
    feed.keyUp(platform::DIK_LCONTROL);
    form->input(true, '8', kScan);
    EXPECT_EQ(spells_text(), before);
    EXPECT_TRUE(form->input(false, '8', kScan));
    set_developer_mode(false);
    feed.reset();

    std::string spells, scrolls;
    for (int i = 1; i <= 20; ++i) {
        const std::string name = (i < 10 ? "b0" : "b") + std::to_string(i);
        spells += "m:" + name + "=" + (i == 1 ? "3" : "1") + " ";
        scrolls += "s:" + name + "=" + (i == 2 ? "2" : "7") + " ";
    }
    spells += "m:green=1 m:red=1 ";
    scrolls += "s:green=7 s:portal=7 s:red=7 s:travel=7 ";
    EXPECT_EQ(spells_text(), spells + scrolls);
    EXPECT_FALSE(cards(*p).empty());
    // A second release finds nothing to add.
    set_developer_mode(true);
    form->input(false, '8', kScan);
    set_developer_mode(false);
    EXPECT_EQ(spells_text(), spells + scrolls);
    ui.close_form("book");
}

// Records what the book's frame hands its processor.
class book_event_recorder_c final : public form_custom_processing_c {
public:
    bool on_close(close_reason_e) override { return true; }
    void start(game_form_c&) override {}
    bool event(game_form_c&, form_event_t event, const char* control) override {
        events.push_back(std::to_string(event) + ":" + control);
        return false;
    }
    std::vector<std::string> events;
};

// Escape, B and C close the book only with no modifier held; the arrows
// turn on their press and swallow their release; Shift and Ctrl reach the
// processor as event 1 without a control, then two hover passes.
TEST_F(SpellBook, KeysCloseWithoutModifiersArrowsTurnOnPressAndModifiersReachTheProcessor) {
    UI_Game_c& ui = start();
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    struct key_s {
        std::int32_t scan;
        int modifier;  // a DIK code held, or 0
        bool closes;
    };
    const key_s keys[] = {{game_form_generic_c::kScanEscape, 0, true},
                          {game_form_book_c::kScanB, 0, true},
                          {game_form_book_c::kScanC, 0, true},
                          {game_form_book_c::kScanB, platform::DIK_LSHIFT, false},
                          {game_form_book_c::kScanC, platform::DIK_LCONTROL, false},
                          {game_form_generic_c::kScanEscape, platform::DIK_LMENU, false}};
    for (const key_s& k : keys) {
        game_form_book_c* form = open(ui);
        ASSERT_NE(form, nullptr);
        if (k.modifier != 0) feed.keyDown(k.modifier);
        form->input(true, 0, k.scan);
        EXPECT_EQ(ui.is_form_open("book"), !k.closes) << k.scan << " " << k.modifier;
        if (k.modifier != 0) feed.keyUp(k.modifier);
        // A release never closes.
        if (!k.closes) {
            form->input(false, 0, k.scan);
            EXPECT_TRUE(ui.is_form_open("book"));
        }
        ui.close_form("book");
        tick();
    }

    // Thirteen spells: two spreads. Releases are taken without a turn.
    give({{"b01", 1}, {"b02", 1}, {"b03", 1}, {"b04", 1}, {"b05", 1}, {"b06", 1}, {"b07", 1}, {"b08", 1},
          {"b09", 1}, {"b10", 1}, {"b11", 1}, {"b12", 1}, {"b13", 1}},
         {});
    game_form_book_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    const struct {
        bool down;
        std::int32_t key;
        std::int32_t page;
    } arrows[] = {{false, game_form_book_c::kKeyRight, 0}, {true, game_form_book_c::kKeyRight, 1},
                  {false, game_form_book_c::kKeyLeft, 1},  {true, game_form_book_c::kKeyLeft, 0}};
    std::int32_t turns = form->turns_started;
    for (const auto& a : arrows) {
        EXPECT_TRUE(form->input(a.down, a.key, 0)) << a.key << " " << a.down;
        tick();
        EXPECT_EQ(ui.book_page, a.page) << a.key << " " << a.down;
        turns += a.down ? 1 : 0;
        EXPECT_EQ(form->turns_started, turns);
    }
    ui.close_form("book");
    tick();

    auto* recorder = new book_event_recorder_c;
    ui.open_form(recorder, 0, "book", "");
    form = dynamic_cast<game_form_book_c*>(ui.find_form("book"));
    ASSERT_NE(form, nullptr);
    for (const bool down : {true, false}) {
        EXPECT_TRUE(form->input(down, game_form_book_c::kKeyShift, 42));
        EXPECT_TRUE(form->input(down, game_form_book_c::kKeyControl, 29));
    }
    std::vector<std::string> modifier_events;
    int bg_passes = 0;
    for (const std::string& e : recorder->events) {
        if (e.rfind("1:", 0) == 0) modifier_events.push_back(e);
        bg_passes += e == "3:bg";
    }
    EXPECT_EQ(modifier_events, (std::vector<std::string>{"1:", "1:", "1:", "1:"}));
    EXPECT_EQ(bg_passes, 8) << "two hover passes a key";
    ui.close_form("book");
    tick();
    delete recorder;
    feed.reset();
}

// While the sheet turns, the arriving cards wait hidden and the leaving
// ones stay; when it lands the arriving cards show and the leaving ones go.
TEST_F(SpellBook, ATurnHidesTheArrivingCardsUntilItLands) {
    UI_Game_c& ui = start();
    give({{"b01", 1}, {"b02", 1}, {"b03", 1}, {"b04", 1}, {"b05", 1}, {"b06", 1}, {"b07", 1}, {"b08", 1},
          {"b09", 1}, {"b10", 1}, {"b11", 1}, {"b12", 1}, {"b13", 1}},
         {});
    game_form_book_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    book_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    click(form, "next_page");
    core->realtime_timers.update(0.01);  // the turn starts; no draw pass yet
    ASSERT_EQ(form->turn_direction(), 1);
    ASSERT_EQ(ui.book_page, 1);
    std::vector<std::string> arriving;
    for (gui_frameobject_c* o : p->left_page())
        if (o != nullptr) {
            arriving.emplace_back(o->name());
            EXPECT_FALSE(o->visible()) << o->name();
        }
    ASSERT_FALSE(arriving.empty());
    // The leaving left page stays shown under the sheet.
    ASSERT_FALSE(p->old_left_page().empty());
    for (gui_frameobject_c* o : p->old_left_page())
        if (o != nullptr) EXPECT_TRUE(o->visible()) << o->name();
    form->update();  // no page sheets: the turn lands at once
    EXPECT_EQ(form->turn_direction(), -1);
    for (gui_frameobject_c* o : p->left_page())
        if (o != nullptr) EXPECT_TRUE(o->visible()) << o->name();
    for (const std::string& name : arriving) EXPECT_TRUE(shown(form, name.c_str())) << name;
    EXPECT_TRUE(p->old_left_page().empty()) << "the leaving page is deleted when the sheet lands";
    ui.close_form("book");
}

TEST(ControlList, AResetEmptiesTheListAndLeavesRoomForThirtyTwo) {
    std::vector<gui_frameobject_c*> dummies(40, nullptr);
    struct case_s {
        std::size_t reserved, filled;
    };
    for (const case_s c : {case_s{0, 0}, case_s{32, 5}, case_s{64, 40}, case_s{8, 3}}) {
        control_list list;
        list.reserve(c.reserved);
        list.assign(dummies.begin(), dummies.begin() + static_cast<std::ptrdiff_t>(c.filled));
        const std::size_t before = list.capacity();
        const gui_frameobject_c* const* buffer = list.data();
        control_list_reset(list);
        EXPECT_TRUE(list.empty()) << c.reserved;
        EXPECT_EQ(list.capacity(), 32u) << c.reserved;
        // A list already at 32 keeps its buffer.
        if (before == 32) EXPECT_EQ(list.data(), buffer);
    }
}

// The spell book opened from the hero window as the player opens it: the key
// B and a click on the window's "b_book", each given through the one input
// feed (window messages read by the UI), open the real book over the
// window with the hero's spells; Shift+B opens nothing.
class SpellBookFromHeroWindow : public SpellBook {
protected:
    std::vector<const char*> probe_kinds() const override { return {"reserve"}; }
    void TearDown() override {
        if (auto* ui = core != nullptr ? dynamic_cast<UI_Game_c*>(core->ui.get()) : nullptr) ui->remove_input_callbacks();
        uitest::stop_window_feed();
        SpellBook::TearDown();
    }
    static std::string hero_layout() {
        std::string text = "gui_begin 1024 768\n";
        int y = 0;
        for (const char* name : {"mana_pos", "rage_pos", "progress_pos", "hero_titul", "wife_zaglushka",
                                 "hero_skills_red_bg", "hero_skills_green_bg"})
            text += layout_object("simple_text", name, 100, y += 25, 100, 20);
        for (const char* name : {"hero_skills_red_sheet", "hero_skills_green_sheet", "hero_skills_blue_sheet", "b_ok",
                                 "rage_book"})
            text += layout_object("button", name, 300, y += 25, 40, 20);
        text += layout_object("button", "b_book", 600, 650, 80, 40);
        for (int n = 1; n <= 10; ++n) text += layout_object("simple_text", "hub_" + std::to_string(n), 500, 30 * n, 20, 20);
        for (int n = 1; n <= 5; ++n) text += layout_object("simple_text", "ramka_" + std::to_string(n), 540, 30 * n, 20, 20);
        for (const char* name : {"hero_image", "reward__1", "reward__2", "reward_level_1", "reward_level_2"})
            text += layout_object("picture", name, 700, y += 25, 40, 20);
        return text + "gui_end\n";
    }
    UI_Game_c& start_with_window() {
        add("hero.txt", hero_layout());
        EXPECT_TRUE(uitest::start_window_feed(1024, 768));
        UI_Game_c& ui = start(false, {}, {}, "herwin {\nform=hero\nui=hero.txt\n}\n");
        register_hero_window_form();
        ui.install_input_callbacks();
        give({{"b01", 1}, {"b02", 2}}, {{"b03", 1}});
        return ui;
    }
    static void key(unsigned dik, bool down) {
        platform::FeedKey(nullptr, dik, down);
        uitest::drain_window_messages();
    }
    // A left click at the control's centre (window and GUI share 1024 x 768).
    static void click_at(game_form_c* form, const char* name) {
        gui_frameobject_c* c = form->find_control(name);
        ASSERT_NE(c, nullptr) << name;
        const auto x = static_cast<platform::LONG>(form->frame->x + c->x + c->w / 2);
        const auto y = static_cast<platform::LONG>(form->frame->y + c->y + c->h / 2);
        platform::FeedMouseMove(nullptr, 1, 1, x, y);
        if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->QueryCursorPosition();
        uitest::drain_window_messages();
        platform::FeedMouseButton(nullptr, 0, true);
        uitest::drain_window_messages();
        platform::FeedMouseButton(nullptr, 0, false);
        uitest::drain_window_messages();
    }
    // The book is open over the window, its processor registered, and the
    // spread is the one the book shows opened directly.
    void expect_book_over_window(UI_Game_c& ui, const std::vector<std::string>& spread) {
        ASSERT_TRUE(ui.is_form_open("book"));
        EXPECT_TRUE(ui.is_form_open("herwin"));
        book_processing_c* p = processor(ui);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->form(), ui.find_form("book"));
        EXPECT_EQ(cards(*p), spread);
    }
};

TEST_F(SpellBookFromHeroWindow, BAndTheBookButtonOpenTheBookShiftBDoesNot) {
    UI_Game_c& ui = start_with_window();
    ASSERT_FALSE(HasFatalFailure());
    // The spread of the book opened directly: two spells and a scroll.
    ASSERT_NE(open(ui), nullptr);
    const std::vector<std::string> spread = cards(*processor(ui));
    EXPECT_EQ(spread.size(), 3u);
    ui.close_form("book");
    tick();

    game_form_c* window = ui.open_form(nullptr, 0, "herwin", "", 0, 0);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(ui.find_form("book"), nullptr);

    key(platform::DIK_LSHIFT, true);
    key(platform::DIK_B, true);
    key(platform::DIK_B, false);
    key(platform::DIK_LSHIFT, false);
    tick();
    EXPECT_FALSE(ui.is_form_open("book"));

    key(platform::DIK_B, true);
    key(platform::DIK_B, false);
    tick();
    expect_book_over_window(ui, spread);
    ui.close_form("book");
    tick();
    ASSERT_FALSE(ui.is_form_open("book"));

    click_at(window, "b_book");
    tick();
    expect_book_over_window(ui, spread);
    ui.close_form("book");
    ui.close_form("herwin");
}

// The book drawn on the OpenGL renderer (llvmpipe): a spread in the middle
// of a thirty-spell book, so both page buttons show, with pictures the test
// makes (solid colours: cards, spell pictures, level marks, scroll border,
// page buttons).
class SpellBookPictureRig : public SpellBook {
public:
    void TestBody() override {}
    void up() { SetUp(); }
    void down() { TearDown(); }
    using SpellBook::add;
    using SpellBook::cards;
    using SpellBook::click;
    using SpellBook::core;
    using SpellBook::root;
    using SpellBook::give;
    using SpellBook::open;
    using SpellBook::processor;
    using SpellBook::shown;
    using SpellBook::tick;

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
    // Thirty battle spells of school 1 ("p01".."p30", three pictures in
    // turn) and the hero's counters.
    static std::string picture_items() {
        std::string text = "mana {\n}\ncrystals {\n}\nmoney {\n}\n";
        for (int i = 1; i <= 30; ++i) {
            const std::string name = (i < 10 ? "p0" : "p") + std::to_string(i);
            text += name + " {\ncategory=s\nschool=1\nprofit=1\nprice=10\nimage=spell_" + "abc"[i % 3] +
                    ".png\nlevels {\n1=10,3\n2=20,5\n3=30,8\n}\n}\n";
        }
        return text;
    }
    // The test's layout with pictures on the page buttons.
    static std::string picture_layout() {
        std::string text = book_layout();
        for (const char* name : {"prev_page", "next_page"}) {
            const std::string at = std::string("gui_object_name ") + name + "\n";
            const std::size_t end = text.find("gui_object_end\n", text.find(at));
            text.insert(end, std::string("gui_object_button_normal ") + name + ".png mmenu none 0 0 0 0 0 0\n");
        }
        return text;
    }
    UI_Game_c& start_pictured() {
        const std::pair<const char*, std::string> pictures[] = {
            {"book_spell_border01.png", solid_png(200, 150, 0xE8D8B0)},
            {"book_spell_border02.png", solid_png(200, 150, 0xD8C8A0)},
            {"book_spell_border_blue.png", solid_png(8, 8, 0x2040C0)},
            {"book_spell_level_blue1.png", solid_png(20, 20, 0x40A040)},
            {"book_spell_level_blue2.png", solid_png(20, 20, 0xA0A040)},
            {"book_spell_level_blue3.png", solid_png(20, 20, 0xC04040)},
            {"book_scroll_border01.png", solid_png(180, 120, 0xB0B0E0)},
            {"spell_a.png", solid_png(16, 16, 0x3070F0)},
            {"spell_b.png", solid_png(16, 16, 0x30C0C0)},
            {"spell_c.png", solid_png(16, 16, 0x8040E0)},
            {"prev_page.png", solid_png(30, 30, 0xF0A020)},
            {"next_page.png", solid_png(30, 30, 0x20F0A0)}};
        for (const auto& [name, bytes] : pictures) add(name, bytes);
        return start(false, picture_layout(), picture_items());
    }
};

class SpellBookPictureGl : public uitest::GlPictureFixture<SpellBookPictureRig> {
protected:
    SpellBookPictureGl() : GlPictureFixture(1024, 768) {}
};

TEST_F(SpellBookPictureGl, AFullSpreadInTheMiddleOfTheBookShowsTwelveCardsAndBothPageButtons) {
    UI_Game_c& ui = rig_.start_pictured();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::pair<std::string, int>> spells;
    for (int i = 1; i <= 30; ++i) spells.push_back({(i < 10 ? "p0" : "p") + std::to_string(i), 1 + i % 3});
    rig_.give(spells, {{"p01", 2}});
    game_form_book_c* form = rig_.open(ui);
    ASSERT_NE(form, nullptr);
    book_processing_c* p = rig_.processor(ui);
    ASSERT_NE(p, nullptr);
    SpellBookPictureRig::click(form, "next_page");
    rig_.tick();
    rig_.tick();
    ASSERT_EQ(ui.book_page, 1);
    ASSERT_TRUE(SpellBookPictureRig::shown(form, "prev_page"));
    ASSERT_TRUE(SpellBookPictureRig::shown(form, "next_page"));
    ASSERT_EQ(SpellBookPictureRig::cards(*p).size(), 12u);
    const std::vector<std::uint32_t> px = draw(*form);
    // Each page button lights its own rectangle in its own colour.
    for (const auto& [name, rgb] : {std::pair{"prev_page", 0xF0A020u}, std::pair{"next_page", 0x20F0A0u}}) {
        gui_frameobject_c* b = form->find_control(name);
        ASSERT_NE(b, nullptr) << name;
        const rect_s r = on_screen(*form, *b);
        const auto cx = static_cast<std::size_t>((r.x0 + r.x1) / 2), cy = static_cast<std::size_t>((r.y0 + r.y1) / 2);
        EXPECT_EQ(px[cy * width_ + cx], rgb) << name;
    }
    // Every card's spell picture shows one of the three spell colours.
    int pictures = 0;
    for (const auto* list : {&p->left_page(), &p->right_page()})
        for (gui_frameobject_c* o : *list) {
            if (o == nullptr || std::string(o->name()).find("spell_p") == std::string::npos) continue;
            ++pictures;
            const rect_s r = on_screen(*form, *o);
            const std::uint32_t c =
                px[static_cast<std::size_t>((r.y0 + r.y1) / 2) * width_ + static_cast<std::size_t>((r.x0 + r.x1) / 2)];
            EXPECT_TRUE(c == 0x3070F0u || c == 0x30C0C0u || c == 0x8040E0u) << o->name() << " " << std::hex << c;
        }
    EXPECT_EQ(pictures, 12);
    expect_golden_screen("spell_book_full_spread.png", px);
    ui.close_form("book");
}

// The spell book mid-turn on the OpenGL renderer (llvmpipe, 320 x 240 over
// the 1024 x 768 GUI): a sheet of our own over the right half of the book
// carries the page texture. Held at its first frame the spread looks as
// before the turn; a third of the way through, the lifted cards lie halfway
// to the spine, and only the sheet's resting rectangle changed (the page
// buttons aside, which are updated when the sheet lands).
class SpellBookTurnPictureGl : public uitest::GlPictureFixture<SpellBookPictureRig> {
protected:
    SpellBookTurnPictureGl() : GlPictureFixture(320, 240) {}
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
    // The spread on a picture of the page background, the sheets' point at
    // the spine.
    static std::string layout() {
        std::string text = SpellBookPictureRig::picture_layout();
        const std::string from = "gui_object_begin simple_text\ngui_object_name bg\n";
        const std::size_t at = text.find(from);
        text.replace(at, from.size(), "gui_object_begin picture\ngui_object_name bg\n");
        text.insert(text.find("gui_object_end\n", at), "gui_object_picture book_bg4.png\n");
        text.insert(text.rfind("gui_end\n"), layout_object("simple_text", "page_pos", kSpineX, kSpineY, 4, 4));
        return text;
    }
    static constexpr int kSpineX = 510, kSpineY = 355;
    // The frame, then the book's update (drawing a running sheet) in one
    // scene, read back as 0x00RRGGBB.
    std::vector<std::uint32_t> draw_book(game_form_book_c& form) {
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        RenderBeginFrameScene();
        form.frame->update(0.0f);
        form.update();
        RenderEndFrameScene();
        const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(back_);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(width_) * height_);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = pixelOf(bytes, static_cast<platform::UINT>(i % width_), static_cast<platform::UINT>(i / width_));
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

TEST_F(SpellBookTurnPictureGl, MidTurnOnlyTheSheetsRectangleChanges) {
    rig_.add("book_bg4.png", SpellBookPictureRig::solid_png(1000, 700, 0xF0E6C8));
    UI_Game_c& ui = rig_.start_pictured();
    ASSERT_FALSE(HasFatalFailure());
    rig_.root.write("book.txt", layout());
    gui_update_projection();
    std::vector<std::pair<std::string, int>> spells;
    for (int i = 1; i <= 30; ++i) spells.push_back({(i < 10 ? "p0" : "p") + std::to_string(i), 1 + i % 3});
    rig_.give(spells, {{"p01", 2}});

    // The sheet: the right half of the book ("bg" at (10, 5) .. (1010,
    // 705)) seen from the spine.
    const float gw = static_cast<float>(gui_virtual_width()), gh = static_cast<float>(gui_virtual_height());
    const page_sheet::placement_s place{static_cast<float>(kSpineX), 5.0f, 1010.0f, 705.0f,
                                        static_cast<float>(kSpineX), static_cast<float>(kSpineY),
                                        page_turn_c::kCanvasX - 10.0f, page_turn_c::kCanvasY - 5.0f};
    ASSERT_EQ(page_sheet::install_sheet_files(place, gw, gh, [&](const char* name) { return rig_.root.at(name); }), "");
    sheet_files_ = true;

    game_form_book_c* form = rig_.open(ui);
    ASSERT_NE(form, nullptr);
    book_processing_c* p = rig_.processor(ui);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(form->page_turn().sheet(1), nullptr);
    ASSERT_NE(form->page_turn().sheet(1)->mesh, nullptr);
    ASSERT_NE(form->page_turn().sheet(1)->animation, nullptr);
    const std::vector<std::uint32_t> idle = draw_book(*form);

    const float sx = static_cast<float>(width_) / gw, sy = static_cast<float>(height_) / gh;
    const float fx = form->frame->x, fy = form->frame->y;
    const float left = (fx + place.x0) * sx, right = (fx + place.x1) * sx;
    const float top = (fy + place.y0) * sy, bottom = (fy + place.y1) * sy;
    // The page buttons wait for the landing to be updated: they are not
    // the spread.
    std::vector<rect_s> buttons;
    for (const char* name : {"prev_page", "next_page"}) buttons.push_back(on_screen(*form, *form->find_control(name)));
    const auto changed = [&](const std::vector<std::uint32_t>& px, int& inside, int& outside) {
        inside = outside = 0;
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (worst_channel(idle[i], px[i]) <= 24) continue;
            const float x = static_cast<float>(i % width_) + 0.5f, y = static_cast<float>(i / width_) + 0.5f;
            const auto within = [x, y](float x0, float y0, float x1, float y1) {
                return x >= x0 - 1 && x <= x1 + 1 && y >= y0 - 1 && y <= y1 + 1;
            };
            if (std::any_of(buttons.begin(), buttons.end(),
                            [&](const rect_s& r) { return within(r.x0, r.y0, r.x1, r.y1); }))
                continue;
            (within(left, top, right, bottom) ? inside : outside)++;
        }
    };
    const auto pixel = [&](const std::vector<std::uint32_t>& px, float x, float y) {
        return px[static_cast<std::size_t>((fy + y) * sy) * width_ + static_cast<std::size_t>((fx + x) * sx)];
    };
    // The lifted cards' spell pictures: their centres (frame units).
    std::vector<std::pair<float, float>> lifted;
    for (gui_frameobject_c* o : p->right_page())
        if (o != nullptr && std::string(o->name()).find("spell_p") != std::string::npos)
            lifted.push_back({o->x + o->w / 2, o->y + o->h / 2});
    ASSERT_EQ(lifted.size(), 6u);

    SpellBookPictureRig::click(form, "next_page");
    rig_.core->clock = 10.0;
    rig_.core->realtime_timers.update(0.01);
    ASSERT_EQ(form->turn_direction(), 1);
    const std::vector<std::uint32_t> held = draw_book(*form);
    int inside = 0, outside = 0;
    changed(held, inside, outside);
    EXPECT_EQ(outside, 0) << "only the sheet's rectangle changes";
    EXPECT_LT(static_cast<float>(inside), 0.08f * (right - left) * (bottom - top))
        << "the held sheet shows the lifted page in place";
    for (const auto& [x, y] : lifted) EXPECT_LE(worst_channel(pixel(held, x, y), pixel(idle, x, y)), 8) << x << "," << y;
    expect_golden_screen("spell_book_turn_start.png", held);

    // 4 of 12 frames at double speed: 60 degrees, half the sheet's width.
    draw_book(*form);
    rig_.core->clock += 4.0 / 60.0;
    const std::vector<std::uint32_t> mid = draw_book(*form);
    ASSERT_EQ(form->turn_direction(), 1);
    changed(mid, inside, outside);
    EXPECT_EQ(outside, 0) << "only the sheet's rectangle changes";
    EXPECT_GT(inside, 1000) << "the turned sheet shows a new picture";
    for (const auto& [x, y] : lifted) {
        const float halfway = kSpineX + 0.5f * (x - kSpineX);
        EXPECT_LE(worst_channel(pixel(mid, halfway, y), pixel(idle, x, y)), 8) << x << "," << y;
    }
    expect_golden_screen("spell_book_mid_turn.png", mid);

    rig_.core->clock += 1.0;
    draw_book(*form);
    EXPECT_EQ(form->turn_direction(), -1);
    ui.close_form("book");
    ui.delete_marked_frames();
}

}  // namespace spell_book_test
