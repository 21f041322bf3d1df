// REMOVE_ITEM: rucksack stacks first (the item in use keeps to its own
// copies), then body slots, then a worn effect item's entry; the count 0
// takes the list's factor; the storage form.
#include "game/actions/item_actions.h"

#include "game/actions/box_form_actions.h"

#include "tests/game/actions/hero_items_fixture.h"
#include "tests/game/scenario/tree_bytes.h"

namespace {

using heroitems::hero_item;

// The item in use, as the item system's handlers would read it.
struct item_actions_context_s {
    logic_unit_c* owner = nullptr;
    const item_builder_c* item = nullptr;
    std::uint32_t value = 0;
};
// One shared answer for item_actions_capture. Nothing resets it between tests, so a test that
// installs the handler has to fill all three fields itself.
item_actions_context_s g_item_actions_context;

// The context pointer goes unread: whatever is passed, the answer comes from
// g_item_actions_context. That lets a test hand over a pointer that is no real item_use_ctx_s.
bool item_actions_capture(const item_use_ctx_s*, logic_unit_c** owner, void** item, std::uint32_t* value) {
    *owner = g_item_actions_context.owner;
    *item = const_cast<item_builder_c*>(g_item_actions_context.item);
    *value = g_item_actions_context.value;
    return true;
}

class RemoveItemTest : public heroitems::HeroItemsTest {
protected:
    // The installed handlers outlive a test, so empty ones go back first; otherwise
    // item_actions_capture would still answer in the next test.
    void TearDown() override {
        set_action_item_handlers(action_item_handlers_s{});
        HeroItemsTest::TearDown();
    }
    // The hero is params.self whatever the owner text says, so "$self" and "$hero" reach the same
    // unit here. A null context means that no item is in use.
    void remove(const char* item, std::uint32_t count, std::uint32_t factor = 1, const char* owner = "$hero",
                item_use_ctx_s* context = nullptr) {
        logic_action_remove_item_c action;
        action.item = item;
        action.count = count;
        action.owner.text = owner;
        la_execute_params_s params;
        params.self = hero();
        params.factor = factor;
        params.item = context;
        action.execute(params);
    }
    // The rucksack entries of the item as "slot,count" in entry order.
    std::vector<std::string> stacks(const char* name) {
        std::vector<std::string> out;
        servlib::storage_folder_c& folder = items();
        for (std::uint32_t i = 0; i < folder.count(); ++i) {
            const auto* entry = static_cast<const servlib::storage_folder_c*>(folder.get(i));
            // An entry without slruck is no rucksack stack and is passed over even when its name
            // matches.
            if (std::string(entry->name().c_str()) == name && entry->find_item("slruck") != nullptr)
                out.emplace_back(entry->get_str("slruck").c_str());
        }
        return out;
    }
};

TEST_F(RemoveItemTest, RucksackStacksFirstThenBodySlots) {
    heroitems::hero_templates_c templates({hero_item("arrow"), hero_item("sword"), hero_item("shield")});
    struct Case {
        const char* what;
        const char* item;
        std::uint32_t count;
        std::uint32_t factor;
        std::vector<std::string> arrows;   // rucksack stacks left
        std::vector<std::string> entries;  // the swords and shields left
    };
    // Each case starts from arrow stacks "0,5" and "1,5". Taking 7 empties slot 0 (5) and takes 2
    // from slot 1, which leaves "1,3"; count 0 with factor 3 takes 3 from slot 0 and leaves "0,2".
    // Of the two swords the right one goes first, and it was also given first.
    const Case cases[] = {
        {"7 from stacks of 5 and 5", "arrow", 7, 1, {"1,3"}, {"shield:head:", "sword:left:", "sword:right:"}},
        {"count 0 takes the factor", "arrow", 0, 3, {"0,2", "1,5"}, {"shield:head:", "sword:left:", "sword:right:"}},
        {"more than there is: all stacks, then nothing else", "arrow", 40, 1, {}, {"shield:head:", "sword:left:", "sword:right:"}},
        {"body slots one each", "sword", 1, 1, {"0,5", "1,5"}, {"shield:head:", "sword:left:"}},
        {"unknown item: nothing", "spoon", 2, 1, {"0,5", "1,5"}, {"shield:head:", "sword:left:", "sword:right:"}},
    };
    for (const Case& c : cases) {
        // All cases share one fixture, so both the items and the noted requests are emptied;
        // leftovers would add to the next case's stacks and requests.
        items().clear();
        ui->requested.clear();
        pack("arrow", 0, 5, 4);
        pack("arrow", 1, 5, 5);
        give("sword", "right", 1);
        give("sword", "left", 2);
        give("shield", "head", 3);
        remove(c.item, c.count, c.factor);
        EXPECT_EQ(stacks("arrow"), c.arrows) << c.what;
        std::vector<std::string> rest;
        // rfind with start position 0 can match only at the beginning, so this is a prefix test
        // that drops the arrow entries already checked through stacks().
        for (const std::string& e : entries())
            if (e.rfind("arrow", 0) != 0) rest.push_back(e);
        EXPECT_EQ(rest, c.entries) << c.what;
        const bool changed = std::string(c.item) != "spoon";
        // A removal asks for one refresh however many stacks it touches: the 40-arrow case empties
        // two and still expects a single request. An unknown item asks for none.
        EXPECT_EQ(ui->requested, changed ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{}) << c.what;
    }
}

TEST_F(RemoveItemTest, TheItemInUseKeepsToItsOwnCopies) {
    heroitems::hero_templates_c templates({hero_item("arrow")});
    pack("arrow", 0, 5, 4);
    pack("arrow", 1, 5, 5);
    set_action_item_handlers(action_item_handlers_s{&item_actions_capture, nullptr});
    // Value 5 matches only the stack packed into slot 1. Of the 7 wanted, the 5 there go and the
    // remaining 2 are not taken from slot 0, whose value is 4.
    g_item_actions_context = {hero(), templates.find("arrow"), 5};
    auto* context = reinterpret_cast<item_use_ctx_s*>(&g_item_actions_context);
    remove("arrow", 7, 1, "$hero", context);
    EXPECT_EQ(stacks("arrow"), std::vector<std::string>{"0,5"}) << "only the copies of value 5, all of them";
    // Another template in use: every stack counts.
    g_item_actions_context.item = nullptr;
    // The captured value is still 5, yet the stack of value 4 now loses 2 (5 - 2 = 3): without a
    // matching template the value no longer narrows the choice.
    remove("arrow", 2, 1, "$hero", context);
    EXPECT_EQ(stacks("arrow"), std::vector<std::string>{"0,3"});
}

TEST_F(RemoveItemTest, AWornEffectItemGoesWholeWhenNothingElseHeldIt) {
    heroitems::hero_templates_c templates({hero_item("aura", 0x1000), hero_item("arrow")});
    give("aura", "@1");
    remove("aura", 1);
    EXPECT_TRUE(entries().empty());
    // Searched for rather than compared as a whole list, so further requests and their order are
    // left open.
    EXPECT_NE(std::find(ui->requested.begin(), ui->requested.end(), 0x2u), ui->requested.end());
    EXPECT_NE(std::find(ui->requested.begin(), ui->requested.end(), 0x1u), ui->requested.end());
    EXPECT_GT(ui->body_notices, 0);
}

TEST_F(RemoveItemTest, GuardsAndStorageForm) {
    heroitems::hero_templates_c templates({hero_item("arrow")});
    pack("arrow", 0, 5, 4);
    // An empty name with a count, an owner that names no unit, no game UI.
    remove("", 2);
    remove("arrow", 2, 1, "nobody");
    SetGameUiExists(false);
    remove("arrow", 2);
    // The UI has to exist again before the "$self" removal below, or that one would be stopped as
    // well.
    SetGameUiExists(true);
    EXPECT_EQ(stacks("arrow"), std::vector<std::string>{"0,5"});
    remove("arrow", 2, 1, "$self");
    EXPECT_EQ(stacks("arrow"), std::vector<std::string>{"0,3"});

    logic_action_remove_item_c action;
    action.item = "arrow";
    action.count = 3;
    action.owner.text = "$send";
    std::unique_ptr<servlib::storage_folder_c> saved = action.save();
    // Asserted, because the checks below index the entries 0 to 2; they also pin the order in
    // which the fields are written.
    ASSERT_EQ(saved->count(), 3u);
    EXPECT_STREQ(saved->get(0)->name().c_str(), "TAG");
    EXPECT_STREQ(saved->get(1)->name().c_str(), "CNT");
    EXPECT_STREQ(saved->get(2)->name().c_str(), "OWN");
    std::unique_ptr<logic_action_c> loaded = logic_action_c::create("REMOVE_ITEM");
    ASSERT_NE(loaded, nullptr);
    loaded->load(*saved);
    auto& copy = static_cast<logic_action_remove_item_c&>(*loaded);
    EXPECT_STREQ(copy.item.c_str(), "arrow");
    EXPECT_EQ(copy.count, 3u);
    EXPECT_STREQ(copy.owner.text.c_str(), "$send");
    EXPECT_EQ(action_tree_bytes(*loaded->save()), action_tree_bytes(*saved));
    logic_action_remove_item_c fresh;
    // Loading a folder without entries must give the defaults: the hero as owner and count 0,
    // which on execution means the list's factor.
    fresh.load(servlib::storage_folder_c("REMOVE_ITEM"));
    EXPECT_STREQ(fresh.owner.text.c_str(), "$hero");
    EXPECT_EQ(fresh.count, 0u);
}

}  // namespace
