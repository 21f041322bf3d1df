// Item use records, item scripts, the use operations of the containers, the
// dispatch to registered items and the records that Lua and the box forms
// make. Scripts are action lists of one probe action that logs what it runs
// with and may act on the record (its "mark" names the script).
#include "tests/game/army/item_fixture.h"

#include "game/army/item_effects.h"
#include "game/army/pregen.h"
#include "game/army/item_use.h"

#include "game/actions/action_ui.h"
#include "game/actions/box_form_actions.h"
#include "game/logic/item_containers.h"
#include "game/logic/item_lua.h"
#include "game/logic/logic_lua_set.h"
#include "game/scenario/logic_action.h"

#include "game/core/app_state.h"

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/text/servlang.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using itemtest::ItemFixture;
using servlib::storage_folder_c;

namespace {

// Both globals outlive a single test, so SetUp empties the log and drops the hook. A hook left
// over from an earlier test would still refer to that test's locals.
std::vector<std::string> g_use_probe_log;
std::function<void(la_execute_params_s&)> g_use_probe_hook;

// Takes the place of the custom event kind: the fixture registers a factory for that kind, so a
// script holding such an action builds this probe and runs it through the ordinary script path.
// The log line is the tests' evidence of which script ran, for whom and with what values.
class use_probe_action_c final : public logic_action_c {
public:
    use_probe_action_c() : logic_action_c(kind_custom_event) {}
    void load(const storage_folder_c& folder) override { mark_ = folder.get_str("mark").c_str(); }
    void execute(la_execute_params_s& params) override {
        // The record must not be null here, since its id is read below without a check. The self
        // and sender units may be null and are then logged as "-".
        const auto* use = params.item;
        g_use_probe_log.push_back(mark_ + " self=" + (params.self != nullptr ? params.self->name().c_str() : "-") +
                                  " sender=" + (params.sender != nullptr ? params.sender->name().c_str() : "-") +
                                  " count=" + std::to_string(params.factor) + " event=" +
                                  std::to_string(params.event_value) + " id=" + std::to_string(use->id));
        // The hook runs after the entry is logged, so the log shows the state the script started
        // with, even when the hook changes the record or the registrations.
        if (g_use_probe_hook) g_use_probe_hook(params);
    }

private:
    std::string mark_;
};

// A coded action list of one probe action, as items.txt carries it.
std::string use_probe_hex(const char* mark) {
    // Builds the script as a storage folder, saves it to a memory stream and writes each saved
    // byte as two uppercase hex digits, so a byte of value 10 becomes "0A". The mark travels
    // inside the saved action and comes back through the probe's load().
    storage_folder_c script;
    auto* action = new storage_folder_c(logic_action_c::tag(logic_action_c::kind_custom_event));
    action->add(new servlib::storage_str_c("mark", servlib::storage_name_t(mark)));
    script.add(action);
    servlib::stream_output_memory_c<512> out;
    EXPECT_TRUE(script.save(out, 0));
    std::string text;
    // Two hex digits and the terminating null that snprintf writes.
    char pair[3];
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02X", out.data()[i]);
        text += pair;
    }
    return text;
}

std::vector<std::string>& use_reports() {
    static std::vector<std::string> reports;
    return reports;
}
// A plain function rather than a capturing lambda, because SetUp and TearDown add and remove the
// warning callback by the same address. That is also why the reports sit in a static and not in
// the fixture.
void use_collect(const char* text) { use_reports().push_back(text); }

// Stands in for the game's interface: it counts hero refreshes and keeps the last message box, so
// a test can look at the question first and give the answer later.
struct UseUi : itemtest::RecordingUi {
    void set_hero_changed() override { ++hero_changed; }
    void message_box(const char* kind, const char16_t* text, std::uint32_t flags, std::unique_ptr<gui_listener_c> yes,
                     std::unique_ptr<gui_listener_c> no, const char*, bool, bool) override {
        // Only the presence of a "no" listener is noted, and that listener is freed when this call
        // returns. The "yes" listener is moved into the member and stays alive until the next box
        // replaces it, so a test may call answer() on it after the call that opened the box.
        boxes.push_back(std::string(kind) + " " + std::to_string(flags) + " " + (no != nullptr ? "no" : "-"));
        box_text = text;
        box_yes = std::move(yes);
    }
    int hero_changed = 0;
    std::vector<std::string> boxes;
    std::u16string box_text;
    std::unique_ptr<gui_listener_c> box_yes;
};

// Gives the tests a hero, who is also the session's hero, a second unit, and a set of items that
// each differ in category, property bits or scripts. It changes process-wide state (action
// factory, warning callbacks, developer mode, Lua set), and TearDown has to undo all of that.
class ItemUse : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        uui = InstallUi<UseUi>();
        SetGameUiExists(true);
        logic_action_register_kind(logic_action_c::kind_custom_event,
                                   [] { return std::unique_ptr<logic_action_c>(new use_probe_action_c); });
        g_use_probe_log.clear();
        g_use_probe_hook = nullptr;
        use_reports().clear();
        WarningCallbacks().Add(&use_collect);
        std::string actions = "actions {\n";
        // Each script is marked with its own kind, so a log entry names the script that ran. There
        // is a custom0 and a custom1 but no custom2, which gives the tests a custom number without
        // a handler.
        for (const char* kind : {"tick", "onuse", "ondlg", "onupg", "apacify", "newobjr", "custom0", "custom1"})
            actions += std::string(kind) + "=" + use_probe_hex(kind) + "\n";
        actions += "}\n";
        // The items isolate one condition each: "charm" has the bits and all the scripts, "plain"
        // a script but no bits, "bare" a bit but no script, and "medal" a parameter and another
        // bit. "mana", "crystals" and "fire" are not of category "o", so they are not objects.
        Load("charm {\ncategory=o\npropbits=living,b8\nlevel=3\nparams {\npower=3\n}\n" + actions +
             "}\n"
             "plain {\ncategory=o\nactions {\nonuse=" + use_probe_hex("plain") + "\n}\n}\n"
             "bare {\ncategory=o\npropbits=b8\n}\n"
             "medal {\ncategory=o\npropbits=b3\nparams {\nrank=7\n}\n}\n"
             "mana {\nlimit=10\n}\n"
             "fire {\ncategory=s\n}\n"
             "crystals {\nnolimit=1\n}\n");
        charm = Item("charm");
        ASSERT_NE(charm, nullptr);
        hero = Unit("hero");
        other = Unit("other");
        session->hero = hero;
    }
    void TearDown() override {
        // Contexts are popped while the Lua set still exists, because popping is what frees the
        // records left on its stacks. The base TearDown comes last, after everything that refers
        // to its units is gone.
        if (session->lua) {
            while (session->lua->has_logic_context()) session->lua->pop_logic_context();
            session->lua.reset();
        }
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        set_developer_mode(false);
        WarningCallbacks().Remove(&use_collect);
        g_use_probe_hook = nullptr;
        logic_action_register_kind(logic_action_c::kind_custom_event, nullptr);
        ItemFixture::TearDown();
    }
    // Reads the stored string straight from the unit's items folder, not through a use record, so
    // it shows what was really written. "?" means that no entry has the id, which differs from an
    // entry with empty variables.
    std::string Lvars(logic_unit_c* unit, std::int32_t id) {
        const storage_folder_c* folder = unit->items_folder();
        for (std::uint32_t i = 0; folder != nullptr && i < folder->count(); ++i) {
            const auto* entry = static_cast<const storage_folder_c*>(folder->get(i));
            if (entry->get_int("id", 0) == id) return entry->get_str("lvars").c_str();
        }
        return "?";
    }
    // Counts exact matches, so a test can tell a warning given once from one that is repeated.
    int Reports(const std::string& text) {
        int n = 0;
        for (const std::string& r : use_reports()) n += r == text ? 1 : 0;
        return n;
    }

    UseUi* uui = nullptr;
    const item_builder_c* charm = nullptr;
    logic_unit_c* hero = nullptr;
    logic_unit_c* other = nullptr;
};

TEST_F(ItemUse, EachUseRunsItsScriptWithTheOwnerAndCount) {
    item_use_ctx_s use(hero, charm, 4, true, 3);
    // With true as the fourth argument the third is the id of a copy, and the level stays -1. With
    // false the same argument is a spell level and the id stays 0, as the last record of this test
    // shows.
    EXPECT_EQ(use.level, -1);
    EXPECT_TRUE(use.use());
    EXPECT_TRUE(use.use_in_dialog());
    EXPECT_TRUE(use.upgrade());
    EXPECT_TRUE(use.run_custom(1));
    EXPECT_FALSE(use.run_custom(2));
    use.run_apacify(-2);
    // Only use() passes on the record's count of 3; the other scripts run with a count of 1. The
    // argument of run_apacify arrives as the event value, and run_custom(2) leaves no entry
    // because "charm" has no such script.
    EXPECT_EQ(g_use_probe_log, (std::vector<std::string>{
                                   "onuse self=hero sender=hero count=3 event=0 id=4",
                                   "ondlg self=hero sender=hero count=1 event=0 id=4",
                                   "onupg self=hero sender=hero count=1 event=0 id=4",
                                   "custom1 self=hero sender=hero count=1 event=0 id=4",
                                   "apacify self=hero sender=hero count=1 event=-2 id=4",
                               }));
    // Nothing was changed through the record: no reload, no hero change.
    EXPECT_EQ(uui->hero_changed, 0);
    // A spell-level record names no copy.
    const item_use_ctx_s spell(hero, charm, 2, false);
    EXPECT_EQ(spell.id, 0);
    EXPECT_EQ(spell.level, 2);
}

TEST_F(ItemUse, UsingIsRefusedWithoutAScriptAndCheckedInDeveloperMode) {
    EXPECT_FALSE(item_use_ctx_s(hero, Item("bare"), 1, true).use());
    // Without developer mode an unusable object's script runs.
    EXPECT_TRUE(item_use_ctx_s(hero, Item("plain"), 1, true).use());
    // From here on use() also checks the item itself: "mana" fails as it is no object, and "plain"
    // as it lacks the bit, although its script ran a moment ago.
    set_developer_mode(true);
    g_use_probe_log.clear();
    // Each refusal is provoked twice, yet each warning is expected once: a repeated message is not
    // reported again. The empty log shows that the check comes before the script.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(item_use_ctx_s(hero, Item("mana"), 0, true).use());
        EXPECT_FALSE(item_use_ctx_s(hero, Item("plain"), 1, true).use());
    }
    EXPECT_TRUE(g_use_probe_log.empty());
    EXPECT_EQ(Reports("[mana] is not a object. Use aborted"), 1);
    EXPECT_EQ(Reports("[plain] is not usable. Use aborted"), 1);
    EXPECT_TRUE(item_use_ctx_s(hero, charm, 1, true).use());
}

TEST_F(ItemUse, ConditionsNeedTheirPropertyBit) {
    const struct {
        const char* item;
        bool use, pacify, medal;
    } cases[] = {
        {"charm", true, true, false},
        {"plain", false, false, false},
        {"medal", false, false, true},
        {"mana", false, false, false},
    };
    // "plain" has an onuse script and still fails check_use(), so these checks look at the
    // property bits and not at the scripts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        item_use_ctx_s use(hero, Item(c.item), 1, true);
        EXPECT_EQ(use.check_use(), c.use);
        EXPECT_EQ(use.check_pacify(), c.pacify);
        EXPECT_EQ(use.check_medal(), c.medal);
    }
}

TEST_F(ItemUse, VariablesOfACopyAndOfAMedal) {
    // Variables are stored as one string of alternating names and values: "a/0/b/2" holds a=0 and
    // b=2. The medal's entry says rank 1 while its template says 7, so the value read tells which
    // source was used.
    Entry(hero, "charm", {{"id", 4}}, {{"lvars", "a/0/b/2"}, {"slruck", "0,1"}});
    Entry(hero, "medal", {{"id", 5}}, {{"lvars", "rank/1"}, {"slbody", "neck"}});
    item_use_ctx_s use(hero, charm, 4, true);
    servlib::storage_name_t value;
    ASSERT_TRUE(use.get_lvar("b", &value));
    EXPECT_STREQ(value.c_str(), "2");
    EXPECT_FALSE(use.get_lvar("c", &value));
    // Writing the value already held returns false and leaves the record unmarked. That matters
    // because the changed flag decides whether the containers are reloaded after a script.
    EXPECT_FALSE(use.set_lvar("a", "0"));  // unchanged
    EXPECT_FALSE(use.changed);
    EXPECT_TRUE(use.set_lvar("a", "1"));
    EXPECT_TRUE(use.changed);
    EXPECT_EQ(Lvars(hero, 4), "a/1/b/2");
    // A '/' would shift every later pair: refused and reported.
    EXPECT_FALSE(use.set_lvar("c", "x/y"));
    EXPECT_FALSE(use.set_lvar("c/d", "x"));
    EXPECT_EQ(Lvars(hero, 4), "a/1/b/2");
    // One report for the bad value and one for the bad name; the unchanged write and the missing
    // variable above gave none.
    EXPECT_EQ(use_reports().size(), 2u);

    // A medal reads its template's parameters and stores nothing.
    item_use_ctx_s medal(hero, Item("medal"), 5, true);
    ASSERT_TRUE(medal.get_lvar("rank", &value));
    EXPECT_STREQ(value.c_str(), "7");
    EXPECT_FALSE(medal.set_lvar("rank", "9"));
    EXPECT_FALSE(medal.changed);
    EXPECT_EQ(Lvars(hero, 5), "rank/1");
}

// The script adds entries to the unit behind the containers' back; only a
// script that changes something through the record has them reloaded.
TEST_F(ItemUse, AScriptThatChangesTheCopyReloadsBothContainers) {
    // The containers are bound before any script runs, so they hold only the charm. Entries that a
    // script adds later become visible only through a reload.
    Entry(hero, "charm", {{"id", 4}}, {{"slruck", "0,1"}});
    ic_rucksack_c rucksack;
    ic_herobody_c body;
    hero->bind_rucksack_items(&rucksack);
    hero->bind_body_items(&body);
    for (const bool through_record : {false, true}) {
        SCOPED_TRACE(through_record);
        // Each pass uses its own slots and ids (slot 2 with ids 12 and 22, then slot 3 with ids 13
        // and 23), so the second pass cannot succeed on entries left by the first.
        const std::int32_t slot = through_record ? 3 : 2;
        // The lambda captures this pass's locals by reference, so it is assigned anew in every
        // pass and must not run after the loop.
        g_use_probe_hook = [&](la_execute_params_s& params) {
            Entry(hero, "plain", {{"id", 10 + slot}}, {{"slruck", (std::to_string(slot) + ",1").c_str()}});
            Entry(hero, "bare", {{"id", 20 + slot}}, {{"slbody", through_record ? "hand" : "head"}});
            if (through_record) params.item->set_lvar("x", "1");
        };
        item_use_ctx_s use(hero, charm, 4, true);
        EXPECT_TRUE(use.use());
        EXPECT_EQ(use.changed, through_record);
        EXPECT_EQ(rucksack.get_template_at(slot) != nullptr, through_record);
        item_state_s state;
        EXPECT_EQ(body.find_item(through_record ? "hand" : "head", &state), through_record);
        // The counter is not reset between passes: it is still 0 after the first and 1 after the
        // second, so one changed record gives one refresh.
        EXPECT_EQ(uui->hero_changed, through_record ? 1 : 0);
    }
}

TEST_F(ItemUse, MoraleIsStoredAndShownInTheHerosContainers) {
    Entry(hero, "charm", {{"id", 4}, {"moral", 50}}, {{"slbody", "neck"}});
    ic_herobody_c body;
    hero->bind_body_items(&body);
    item_use_ctx_s use(hero, charm, 4, true);
    // No script runs here. Setting the morale through the record is enough to mark it changed,
    // reload the bound body container and refresh the hero display once.
    EXPECT_TRUE(use.set_moral(-20));
    EXPECT_TRUE(use.changed);
    item_state_s state;
    ASSERT_TRUE(body.find_item("neck", &state));
    EXPECT_EQ(state.moral, -20);
    EXPECT_EQ(uui->hero_changed, 1);
}

TEST_F(ItemUse, ContainersUseTheirSlotsCopyOnly) {
    Entry(hero, "charm", {{"id", 4}}, {{"slruck", "2,1"}, {"slbody", "neck"}});
    Entry(hero, "plain", {{"id", 5}}, {{"slruck", "4,1"}});
    ic_rucksack_c rucksack;
    ic_herobody_c body;
    hero->bind_rucksack_items(&rucksack);
    hero->bind_body_items(&body);
    // The record names the charm with id 4, while slot 4 of the rucksack holds "plain". Using that
    // slot must therefore fail even though it is occupied.
    item_use_ctx_s use(hero, charm, 4, true);
    // An empty slot, another template's slot, a missing body slot: nothing.
    EXPECT_FALSE(rucksack.use_at(&use, 0, 0));
    EXPECT_FALSE(rucksack.use_at(&use, 4, 0));
    EXPECT_FALSE(rucksack.use_at(&use, 40, 0));
    EXPECT_FALSE(body.use_in_slot(&use, "hand", 0));
    EXPECT_TRUE(g_use_probe_log.empty());
    // The slot of the copy: the mode's script runs; the rucksack compacts.
    EXPECT_TRUE(rucksack.use_at(&use, 2, 1));
    // The charm moves from slot 2 to 0 and "plain" from 4 to 1. Slot numbers taken before a use
    // may be wrong after it.
    EXPECT_EQ(rucksack.get_template_at(0), charm);
    EXPECT_EQ(rucksack.get_template_at(1), Item("plain"));
    EXPECT_TRUE(body.use_in_slot(&use, "neck", 2));
    // The last argument picks the script: 1 ran ondlg and 2 ran onupg. The four refused calls left
    // no entry.
    EXPECT_EQ(g_use_probe_log, (std::vector<std::string>{"ondlg self=hero sender=hero count=1 event=0 id=4",
                                                          "onupg self=hero sender=hero count=1 event=0 id=4"}));
}

// Counting up past 2^31 - 1 would repeat an id: the smallest free one is taken.
TEST_F(ItemUse, UniqueIdsPastTheLargestIdAreTheSmallestFree) {
    Entry(hero, "charm", {{"id", 2147483647}}, {{"slruck", "0,1"}});
    Entry(hero, "plain", {{"id", 1}}, {{"slruck", "1,1"}});
    Entry(hero, "bare", {{"id", 2}}, {{"slruck", "2,1"}});
    ic_rucksack_c rucksack;
    hero->bind_rucksack_items(&rucksack);
    // Ids 1, 2 and 2147483647 are taken, so 3 is the smallest free one. A requested id that is
    // free, such as 9, is kept as it is. Asking does not reserve anything: 3 is handed out again
    // to the item added below, and only then does the answer become 4.
    EXPECT_EQ(rucksack.unique_id(charm, 0), 3);
    EXPECT_EQ(rucksack.unique_id(charm, 9), 9);
    EXPECT_EQ(rucksack.add_item(item_state_new(charm), 1, -1), 0);
    EXPECT_EQ(rucksack.get_id_at(3), 3);
    EXPECT_EQ(rucksack.unique_id(charm, 0), 4);
}

TEST_F(ItemUse, LogicItemQueryLeavesARecordOnTheObjStack) {
    Entry(hero, "charm", {{"id", 4}}, {{"slruck", "0,1"}});
    lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
    install_logic_lua_set();
    install_item_lua_bodies();
    session->lua = std::make_unique<lua_funcset_c>();
    session->lua->init();
    lua_funcset_c& lua = *session->lua;
    lua.push_logic_context_pair(hero, other);
    // The script itself gets only true back. The record goes on the OBJ stack, where C++ code
    // finds it with top_ptr; it belongs to that stack and is valid only until the context is
    // popped.
    EXPECT_EQ(itemtest::LuaResults(lua, "Logic.item_query(Logic.cur_lu_item_query(2), 0)"), "1: btrue");
    ASSERT_TRUE(lua.check_obj_set());
    const auto* record = static_cast<const item_use_ctx_s*>(lua.top_ptr(lua_context_e::OBJ));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->item, charm);
    EXPECT_EQ(record->unit(), hero);
    EXPECT_EQ(record->id, 4);
    EXPECT_EQ(record->multiuse, 1);

    logic_unit_c* owner = nullptr;
    // The copy is a separate object that the caller owns, with the owning unit returned through
    // the second argument. It can therefore be kept after the pop below frees the original.
    action_item_context_t copy = action_copy_item_context(record, &owner);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), record);
    EXPECT_EQ(owner, hero);
    EXPECT_EQ(copy->item, charm);
    EXPECT_EQ(copy->unit(), hero);
    EXPECT_EQ(copy->id, 4);

    // The pop frees the record (the sanitizer sees a double or missed free).
    lua.pop_logic_context();
    EXPECT_EQ(lua.top_ptr(lua_context_e::OBJ), nullptr);
}

TEST_F(ItemUse, AConfirmedItemAnswerRunsTheCustomHandlerForTheOwner) {
    Entry(hero, "charm", {{"id", 4}}, {{"slruck", "0,1"}});
    // The last argument is the number of the custom handler: 0 runs custom0. The answer carries
    // the unit, template and id, not a record, as it may be given long after the box was opened.
    cusend2itm_c answer(hero, const_cast<item_builder_c*>(charm), 4, 0);
    EXPECT_FALSE(answer.answer());
    EXPECT_EQ(g_use_probe_log, (std::vector<std::string>{"custom0 self=hero sender=hero count=1 event=0 id=4"}));
    // An owner gone by then: nothing runs.
    logic_unit_c* gone = Unit("gone");
    // The answer is created while the unit still exists and given after its removal, so the
    // pointer it holds is stale by then and must be checked before it is used.
    cusend2itm_c late(gone, const_cast<item_builder_c*>(charm), 4, 1);
    registry.remove_unit(gone);
    g_use_probe_log.clear();
    late.answer();
    EXPECT_TRUE(g_use_probe_log.empty());
}

// Scrolls a box hands over are written into ".spells" directly; an open
// book of the unit is reloaded and shows them.
TEST_F(ItemUse, ScrollsFromABoxReachAnOpenBook) {
    // The book is bound before the scrolls are written, so it can show them only if write_taken()
    // has it reloaded. Three scrolls of one spell make one entry with a count of 3, not three
    // entries.
    ic_book_c book;
    hero->bind_spell_book(&book);
    embpg_bsregen_s scroll;
    scroll.item = Item("fire");
    scroll.count = 3;
    scroll.write_taken(hero);
    ASSERT_EQ(book.scroll_count(), 1);
    EXPECT_EQ(book.scroll_at(0).item, Item("fire"));
    EXPECT_EQ(book.scroll_at(0).count, 3);
}

TEST_F(ItemUse, ConversionAsksAndOnlyAConfirmationAddsTheCrystals) {
    auto language = std::make_unique<servlib::servlang_c>();
    language->set_label(nullptr, u"item_destruction_message", u"Turn <name> into <count> of them? <count>!");
    core->language = std::move(language);
    Entry(hero, "crystals", {{"count", 5}});
    // Asking changes nothing yet: the hero still has 5 crystals while the box is open, and the 3
    // are added when the "yes" listener answers, giving 8. Both places of <count> in the message
    // are filled in.
    ic_common_c::convert_item(charm);
    ASSERT_EQ(uui->boxes, (std::vector<std::string>{"taken 64 -"}));
    EXPECT_EQ(uui->box_text, u"Turn crystals into 3 of them? 3!");
    EXPECT_EQ(hero->item_count(Item("crystals")), 5);
    ASSERT_NE(uui->box_yes, nullptr);
    uui->box_yes->answer();
    EXPECT_EQ(hero->item_count(Item("crystals")), 8);
    // A confirmation after the hero went gives nothing (and touches nothing).
    ic_common_c::convert_item(charm);
    // The hero leaves both the session and the registry between question and answer. The fixture's
    // own pointer is cleared too, since the unit may no longer be used.
    session->hero = nullptr;
    registry.remove_unit(hero);
    hero = nullptr;
    uui->box_yes->answer();
}

// Registers the charm under different units, ids and script kinds, so the entries in a dispatch
// log differ only in these.
class ItemDispatch : public ItemUse {
protected:
    void Register(logic_unit_c* unit, std::int32_t id, std::int32_t kind) {
        uui->register_item_effect(unit, charm, id, kind);
    }
};

TEST_F(ItemDispatch, TickSkipsThePacifiedCopyAndOtherUnitsWithAFilter) {
    Register(hero, 4, item_script_tick);
    Register(hero, 9, item_script_tick);
    Register(other, 6, item_script_tick);
    // A pacified copy is named by template and id together. The hero's copy 4 has the same
    // template and still runs; only copy 9 is skipped.
    uui->pacify_item = charm;
    uui->pacify_item_id = 9;
    // The unit passed here becomes the sender, while self stays the unit each copy is registered
    // for. The next argument is the filter: null lets all units through, and in the second call it
    // leaves only copy 6 of the other unit.
    item_effects_dispatch(*uui, item_script_tick, other, nullptr, 5);
    EXPECT_EQ(g_use_probe_log, (std::vector<std::string>{"tick self=hero sender=other count=1 event=5 id=4",
                                                          "tick self=other sender=other count=1 event=5 id=6"}));
    g_use_probe_log.clear();
    item_effects_dispatch(*uui, item_script_tick, hero, other, 0);
    EXPECT_EQ(g_use_probe_log, (std::vector<std::string>{"tick self=other sender=hero count=1 event=0 id=6"}));
}

// The first script refreshes its unit's effects (drops the unit's
// registrations and registers anew, as a unit's refresh does): the dropped
// copy 9 no longer runs, and nothing dropped is touched after its free.
TEST_F(ItemDispatch, AScriptRefreshingItsUnitMidWalkIsSafe) {
    Register(hero, 4, item_script_tick);
    Register(hero, 9, item_script_tick);
    Register(other, 6, item_script_tick);
    g_use_probe_hook = [&](la_execute_params_s& params) {
        // Only the hero's first copy refreshes; without this test the other unit's script would
        // drop and register the hero's copies once more.
        if (params.item->id != 4) return;
        uui->forget_unit_effects(hero);
        Register(hero, 4, item_script_tick);
    };
    item_effects_dispatch(*uui, item_script_tick, hero, nullptr, 0);
    // Copy 4 appears once although its script registered it again during the walk: a registration
    // made meanwhile waits for the next dispatch. The walk still goes on to the other unit's copy
    // 6.
    EXPECT_EQ(g_use_probe_log, (std::vector<std::string>{"tick self=hero sender=hero count=1 event=0 id=4",
                                                          "tick self=other sender=hero count=1 event=0 id=6"}));
    EXPECT_TRUE(uui->item_effects.item_effects_contains(item_script_tick, hero, 4));
    EXPECT_FALSE(uui->item_effects.item_effects_contains(item_script_tick, hero, 9));
}

TEST_F(ItemDispatch, AGoneUnitsRegistrationsAreDropped) {
    logic_unit_c* gone = Unit("gone");
    Register(gone, 3, item_script_tick);
    Register(hero, 4, item_script_tick);
    registry.remove_unit(gone);
    // The list still holds an entry for the removed unit at this point. The dispatch drops it
    // without running its script, which leaves the hero's entry as the only one.
    item_effects_dispatch(*uui, item_script_tick, hero, nullptr, 0);
    EXPECT_EQ(g_use_probe_log, (std::vector<std::string>{"tick self=hero sender=hero count=1 event=0 id=4"}));
    EXPECT_EQ(uui->item_effects.lists[item_script_tick].size(), 1u);
}

TEST_F(ItemDispatch, TheFrameStepRunsTickOnItsPeriodAndNewobjrPerNewItem) {
    Register(hero, 4, item_script_tick);
    Register(hero, 4, item_script_newobjr);
    // With steps of 0.4 the countdown goes 1.0, 0.6, 0.2, -0.2, so the tick comes on the third
    // frame. It then starts again from the period, and the fourth frame is too early for another.
    uui->item_effects.period = 1.0f;
    uui->item_effects.countdown = 1.0f;
    // One new item is taken off per frame, so two of them spread their newobjr runs over two
    // frames instead of running together.
    uui->new_items = 2;
    std::vector<std::size_t> runs;
    for (int frame = 0; frame < 4; ++frame) {
        item_effects_frame(*uui, 0.4f);
        runs.push_back(g_use_probe_log.size());
    }
    // newobjr on frames 1 and 2; tick once the countdown fell below 0
    // (after 1.2 s, frame 3).
    EXPECT_EQ(runs, (std::vector<std::size_t>{1, 2, 3, 3}));
    EXPECT_EQ(g_use_probe_log[2], "tick self=hero sender=hero count=1 event=0 id=4");
    EXPECT_EQ(uui->new_items, 0);
}

}  // namespace
