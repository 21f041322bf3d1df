/*
 * Checks the actions that put up message boxes and open named forms, by running them against a UI
 * double and reading back what it recorded. BoxFormTest hands the double to the core, registers
 * item handlers that write into a global list, and switches the game UI on. A test builds an
 * action, runs it for the self unit and fires the recorded yes and no listeners itself. An answer
 * then shows up as a posted custom event or as an entry in the item list. Reading the events also
 * empties the message queue, so the order of answers and reads matters.
 */
#include "game/actions/box_form_actions.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"

#include "tests/game/actions/actions_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using servlib::storage_folder_c;

namespace {

// The game UI double: records boxes, queued entries and opened forms.
class recording_ui_c final : public game_ui_port_c {
public:
    // Kind, text and owner are copied into strings of the box's own, so they stay readable after
    // the caller's pointers are gone. The box owns its listeners, which lets a test answer long
    // after the action has finished.
    struct box_s {
        std::string kind;
        std::u16string text;
        std::uint32_t pause = 0;
        std::unique_ptr<gui_listener_c> yes, no;
        std::string owner;
    };
    void message_box(const char* kind, const char16_t* text, std::uint32_t pause, std::unique_ptr<gui_listener_c> yes,
                     std::unique_ptr<gui_listener_c> no, const char* owner, bool, bool) override {
        boxes.push_back(box_s{kind, text, pause, std::move(yes), std::move(no), owner});
    }
    void queue_message_box(std::unique_ptr<post_levelup_commands_c> entry) override { queued.push_back(std::move(entry)); }
    std::uint32_t levelup_count() const override { return levelups; }
    // Flattens the call to "processor or -/mode/name/parameter"; a null processor, mode 1, form
    // "shop" and parameter "self" give "-/1/shop/self".
    void open_form(form_custom_processing_c* processor, std::int32_t mode, const char* name, const char* parameter) override {
        forms.push_back(std::string(processor != nullptr ? "processor" : "-") + "/" + std::to_string(mode) + "/" + name + "/" +
                        parameter);
    }
    // False stands for a unit that cannot be shown on a map, and nothing is recorded then.
    bool show_army_info(const char* unit_id) override {
        if (!on_map) return false;
        forms.push_back(std::string("army_info/") + unit_id);
        return true;
    }
    std::vector<box_s> boxes;
    std::vector<std::unique_ptr<post_levelup_commands_c>> queued;
    std::vector<std::string> forms;
    std::uint32_t levelups = 0;
    bool on_map = true;
};

// What the item system would answer: the context is a record of the test.
struct test_item_context_s {
    // A pointer to this record travels through the action disguised as an item_use_ctx_s, and the
    // capture handler below casts it back. Nothing else may read through the disguised pointer.
    logic_unit_c* owner;
    int item;
    std::uint32_t value;
};
// The handlers are lambdas without captures, so the send handler needs a place outside the fixture
// to write to. SetUp empties it for the next test.
std::vector<std::string> g_item_sends;

class BoxFormTest : public actions_test_c {
protected:
    void SetUp() override {
        actions_test_c::SetUp();
        auto made = std::make_unique<recording_ui_c>();
        // The core takes ownership of the double, so the fixture keeps a plain pointer for looking
        // into it.
        ui = made.get();
        core->ui = std::move(made);
        SetGameUiExists(true);
        self = add_unit("self");
        hero = add_unit("hero");
        port.hero = hero;
        g_item_sends.clear();
        action_item_handlers_s handlers;
        // Hands out the address of the item inside the test's context, not a copy. The context
        // therefore has to live until the answer has run, because the send handler reads the
        // number through that address.
        handlers.capture = [](const item_use_ctx_s* c, logic_unit_c** owner, void** item, std::uint32_t* value) {
            const auto* context = reinterpret_cast<const test_item_context_s*>(c);
            *owner = context->owner;
            *item = const_cast<int*>(&context->item);
            *value = context->value;
            return true;
        };
        // Joins owner name, item, value and handler number, so item 77 with value 9 and handler 3
        // on self becomes "self/77/9/3".
        handlers.send = [](logic_unit_c* owner, void* item, std::uint32_t value, std::int32_t handler) {
            g_item_sends.push_back(std::string(owner->name().c_str()) + "/" + std::to_string(*static_cast<int*>(item)) +
                                   "/" + std::to_string(value) + "/" + std::to_string(handler));
        };
        set_action_item_handlers(handlers);
    }
    void TearDown() override {
        // The handlers and the UI flag are set through free functions rather than kept in the
        // fixture, so they are put back here before the next test starts.
        set_action_item_handlers(action_item_handlers_s{});
        SetGameUiExists(false);
        actions_test_c::TearDown();
    }
    // Builds a box action that targets the self unit unless another selector is given. An answer
    // number of -1 asks for no listener on that side.
    static std::unique_ptr<logic_action_mb_show_c> box(const char16_t* label, std::uint32_t frz, std::int32_t nye,
                                                       std::int32_t nno, const char* lun = "$self") {
        auto a = std::make_unique<logic_action_mb_show_c>();
        a->label = label;
        a->frz = frz;
        a->nye = nye;
        a->nno = nno;
        a->lun.text = lun;
        return a;
    }
    void run(logic_action_c& action, item_use_ctx_s* item = nullptr) {
        la_execute_params_s params;
        params.self = self;
        params.item = item;
        action.execute(params);
    }
    // The custom events posted so far: "target<-source:parameter".
    std::vector<std::string> events() {
        // The queue is emptied after reading, so a call returns just what was posted since the
        // last one.
        std::vector<std::string> out;
        auto queue = posted();
        for (std::uint32_t i = 0; i < queue->count(); ++i) {
            const auto* m = static_cast<const storage_folder_c*>(queue->get(i));
            out.push_back(std::string(m->get_str("tlu").c_str()) + "<-" + m->get_str("slu").c_str() + ":" +
                          std::to_string(m->get_int("par")));
        }
        ModuleLogicServer_c::instance()->clear_messages();
        return out;
    }

    recording_ui_c* ui = nullptr;
    logic_unit_c* self = nullptr;
    logic_unit_c* hero = nullptr;
};

TEST_F(BoxFormTest, BoxesKindsFreezeAndListeners) {
    struct case_s {
        std::uint32_t frz;
        std::int32_t nye, nno;
        const char* kind;
        std::uint32_t pause;
        std::vector<std::string> yes_events, no_events;  // empty: no listener
        bool yes_listener, no_listener;
    };
    // Bit 0 of frz gives the pause 0x20, and bit 1 turns the kind from "amb" into "aqu". The value
    // 3 sets both, so the second row expects a paused question with two listeners. Zero is a real
    // answer number: the fourth row still gets a yes listener, which posts 0.
    const case_s cases[] = {
        {1, -1, -1, "amb", 0x20, {}, {}, false, false},
        {3, 5, 6, "aqu", 0x20, {"self<-self:5"}, {"self<-self:6"}, true, true},
        {1, -1, 6, "amb", 0x20, {}, {}, false, false},  // the no listener needs bit 1
        {0, 0, -1, "amb", 0, {"self<-self:0"}, {}, true, false},
        {2, -1, 4, "aqu", 0, {}, {"self<-self:4"}, false, true},
    };
    for (const case_s& c : cases) {
        ui->boxes.clear();
        run(*box(u"hello", c.frz, c.nye, c.nno));
        ASSERT_EQ(ui->boxes.size(), 1u);
        recording_ui_c::box_s& b = ui->boxes[0];
        EXPECT_EQ(b.kind, c.kind) << c.frz;
        EXPECT_EQ(b.pause, c.pause) << c.frz;
        EXPECT_EQ(b.owner, "self");
        EXPECT_EQ(b.yes != nullptr, c.yes_listener) << c.frz << " " << c.nye;
        EXPECT_EQ(b.no != nullptr, c.no_listener) << c.frz << " " << c.nno;
        if (b.yes) {
            EXPECT_FALSE(b.yes->answer());
        }
        // Read between the two answers, so that an event of the yes side cannot be mistaken for
        // one of the no side.
        EXPECT_EQ(events(), c.yes_events);
        if (b.no) {
            EXPECT_FALSE(b.no->answer());
        }
        EXPECT_EQ(events(), c.no_events);
    }
}

TEST_F(BoxFormTest, BoxTextsFromLabelsVariablesAndTemplates) {
    self->vars().put(std::make_unique<logic_var_c>("gold", 0), "gold");
    self->vars().find("gold")->set_str(self, "12 gold");
    // This variable exists but gets no value, which is a different case from "$x" below, where
    // there is no variable at all. Both leave the label as it was written.
    self->vars().put(std::make_unique<logic_var_c>("empty", 0), "empty");
    struct case_s {
        const char16_t* label;
        const char16_t* text;
    };
    // No language table is set at this point, so a plain label comes out as "<label=hello>". A
    // label starting with "$" is looked up among the unit's variables first, and an empty label
    // stays empty.
    const case_s cases[] = {
        {u"hello", u"<label=hello>"}, {u"$gold", u"12 gold"}, {u"$x", u"$x"}, {u"$empty", u"$empty"}, {u"", u""},
    };
    for (const case_s& c : cases) {
        ui->boxes.clear();
        run(*box(c.label, 1, -1, -1));
        ASSERT_EQ(ui->boxes.size(), 1u);
        EXPECT_EQ(ui->boxes[0].text, c.text);
    }

    // Templates: the game configuration's "action_mb"/"action_que" name a
    // template of the language table; frz bit 2 takes the unit's "template".
    auto language = std::make_unique<servlib::servlang_c>();
    // The "$" in a template marks where the text goes: "<i>$</i>" around "Hello there" gives
    // "<i>Hello there</i>".
    language->templates_block().add_par(u"info", u"<i>$</i>");
    language->templates_block().add_par(u"ask", u"<q>$</q>");
    language->templates_block().add_par(u"mine", u"<m>$</m>");
    language->set_label(nullptr, u"hello", u"Hello there");
    core->language = std::move(language);
    servlib::block_par_c* templates = game_config().config_table().add_block(u"templates");
    templates->add_par(u"action_mb", u"info");
    templates->add_par(u"action_que", u"ask");
    self->vars().put(std::make_unique<logic_var_c>("template", 0), "template");
    self->vars().find("template")->set_str(self, "mine");
    // 1 is an information box and takes "action_mb"; 3 adds bit 1 and takes "action_que"; 5 is 4 +
    // 1, where bit 2 makes the unit's own "template" variable win over the configuration.
    const struct {
        std::uint32_t frz;
        const char16_t* text;
    } framed[] = {{1, u"<i>Hello there</i>"}, {3, u"<q>Hello there</q>"}, {5, u"<m>Hello there</m>"}};
    for (const auto& c : framed) {
        ui->boxes.clear();
        run(*box(u"hello", c.frz, -1, -1));
        ASSERT_EQ(ui->boxes.size(), 1u);
        EXPECT_EQ(ui->boxes[0].text, c.text) << c.frz;
    }
    // The configuration is reached through a global function and outlasts the fixture, so the
    // templates block must go before another test reads it.
    game_config().config_table().clear();
}

TEST_F(BoxFormTest, ItemHandlersUnitsGoneAndSilentTimes) {
    test_item_context_s context{self, 77, 9};
    auto* item = reinterpret_cast<item_use_ctx_s*>(&context);
    // From an item handler with "$self": handler 3 of the item.
    run(*box(u"a", 1, 1003, -1), item);
    // The boxes are not cleared in this test, so the index grows by one with every box shown and
    // the count at the end covers the whole test.
    ASSERT_EQ(ui->boxes.size(), 1u);
    ui->boxes[0].yes->answer();
    // The answer number 1003 turns into handler 3, that is 1003 - 1000, and goes to the item
    // instead of being posted as an event.
    EXPECT_EQ(g_item_sends, (std::vector<std::string>{"self/77/9/3"}));
    EXPECT_TRUE(events().empty());
    // With "$hero": CUSTOM_EVENT 1003 to the hero.
    run(*box(u"a", 1, 1003, -1, "$hero"), item);
    ui->boxes[1].yes->answer();
    EXPECT_EQ(events(), (std::vector<std::string>{"hero<-self:1003"}));
    // Without an item context: a unit listener.
    run(*box(u"a", 1, 1003, -1));
    ui->boxes[2].yes->answer();
    EXPECT_EQ(events(), (std::vector<std::string>{"self<-self:1003"}));

    // A unit gone before the answer: nothing.
    logic_unit_c* gone = add_unit("gone");
    run(*box(u"a", 3, 1, 2, "gone"));
    // The box already holds its listeners when the unit goes. They have to find out at answer time
    // that it is gone, and then post nothing.
    registry.remove_unit(gone);
    ui->boxes[3].yes->answer();
    ui->boxes[3].no->answer();
    EXPECT_TRUE(events().empty());
    // An owner gone: the item handler does not run.
    logic_unit_c* owner = add_unit("owner");
    test_item_context_s owned{owner, 1, 1};
    la_execute_params_s params;
    params.self = owner;
    params.item = reinterpret_cast<item_use_ctx_s*>(&owned);
    box(u"a", 1, 1001, -1)->execute(params);
    registry.remove_unit(owner);
    ui->boxes[4].yes->answer();
    // The one entry is still the first answer's "self/77/9/3"; handler 1 of the removed owner
    // added none.
    EXPECT_EQ(g_item_sends.size(), 1u);

    // A selector naming nobody: the box without listeners.
    run(*box(u"a", 3, 1, 2, "nobody"));
    EXPECT_EQ(ui->boxes[5].yes, nullptr);
    EXPECT_EQ(ui->boxes[5].no, nullptr);

    // While the game UI loads, or without one: no box.
    core->flags |= CORE_UI_LOADING;
    run(*box(u"a", 1, -1, -1));
    core->flags &= ~CORE_UI_LOADING;
    SetGameUiExists(false);
    run(*box(u"a", 1, -1, -1));
    EXPECT_EQ(ui->boxes.size(), 6u);
}

TEST_F(BoxFormTest, FormsArmiesAndLevelUps) {
    logic_action_form_show_c show;
    show.form = "shop";
    run(show);
    EXPECT_EQ(ui->forms, (std::vector<std::string>{"-/1/shop/self"}));

    // Level-ups pending on the map: queued at 25, opened when its turn comes.
    ui->forms.clear();
    ui->levelups = 1;
    run(show);
    EXPECT_TRUE(ui->forms.empty());
    ASSERT_EQ(ui->queued.size(), 1u);
    EXPECT_EQ(ui->queued[0]->priority, 25);
    // The queued entry is run after its unit has left the registry, so it must not hold on to the
    // unit pointer.
    registry.remove_unit(self);  // names only: the start still opens
    self = nullptr;
    ui->queued[0]->run();
    EXPECT_EQ(ui->forms, (std::vector<std::string>{"-/1/shop/self"}));
    // In an arena: at once.
    ui->forms.clear();
    self = add_unit("self");
    // The level-up count is still 1 here, so the arena flag alone is what makes the form open
    // without queueing.
    port.arena = true;
    run(show);
    EXPECT_EQ(ui->forms, (std::vector<std::string>{"-/1/shop/self"}));
    port.arena = false;

    // An army on the map: its information instead; elsewhere nothing.
    ui->forms.clear();
    test_client_s army;
    // An atom of kind 3 bound to the unit is what makes the action treat it as an army.
    army.atom_kind = 3;
    bind(self, army);
    run(show);
    EXPECT_EQ(ui->forms, (std::vector<std::string>{"army_info/self"}));
    ui->on_map = false;
    run(show);
    EXPECT_EQ(ui->forms.size(), 1u);
    // Level-ups are still pending and the arena flag is off, yet the queue has not grown past the
    // first entry. The army case is therefore settled before the level-up check, also when the
    // army is not on the map.
    EXPECT_EQ(ui->queued.size(), 1u);
}

TEST_F(BoxFormTest, StorageDefaultsAndRoundTrip) {
    // Absent "frz" and "nye": an unfrozen information box whose answer posts 0.
    storage_folder_c bare("MB_SHOW");
    bare.add(new servlib::storage_wstr_c("label", u"a"));
    auto loaded = logic_action_c::create("MB_SHOW");
    loaded->load(bare);
    run(*loaded);
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].pause, 0u);
    ASSERT_NE(ui->boxes[0].yes, nullptr);
    ui->boxes[0].yes->answer();
    EXPECT_EQ(events(), (std::vector<std::string>{"self<-self:0"}));
    // A freshly made action differs from one loaded without these keys: it starts with frz 1 and
    // nye -1, while loading takes absent keys as 0. Changing either set of defaults alters what
    // stored scripts do.
    auto made = logic_action_c::create("MB_SHOW")->save();
    EXPECT_EQ(made->get_uint("frz"), 1u);
    EXPECT_EQ(made->get_int("nye"), -1);

    storage_folder_c list("actions");
    // The value 7 sets all three frz bits used in these tests, so a bit lost in saving would show
    // in the comparison below.
    list.add(box(u"text", 7, 1003, 4, "$hero")->save().release());
    auto* form = new storage_folder_c("FORM_SHOW");
    form->add(new servlib::storage_str_c("form", "army"));
    list.add(form);
    action_container_c first;
    first.load(&list);
    ASSERT_EQ(first.action_count(), 2u);
    auto once = first.save("actions");
    action_container_c second;
    second.load(once.get());
    // Compares the first save with the save of what was loaded from it, so a field that is written
    // but not read back shows up as a difference in the bytes.
    EXPECT_EQ(action_tree_bytes(*once), action_tree_bytes(*second.save("actions")));
}

}  // namespace
