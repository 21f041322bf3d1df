/*
 * Checks that a rucksack or body container and the item entries of its unit still agree after a
 * change made through either one. A case builds items with State, changes a container, then
 * compares the container, rendered by Slots or Body, with the unit's entries, rendered by Copies.
 * New ids in bound containers come from a running counter, so expected ids depend on the order of
 * calls within a case. Reports arrive by two routes, the servlib error hook and the DAchtung
 * table; both outlive a single check and are cleared before the reports that matter.
 */
#include "tests/game/army/item_fixture.h"

#include "game/logic/item_containers.h"
#include "game/logic/logic_support.h"

#include "engine/servlib/maths/random.h"
#include "engine/servlib/servlib.h"

#include <algorithm>
#include <cstring>

using itemtest::ItemFixture;
using servlib::storage_folder_c;

namespace {

// The hook is a plain function with no pointer to the fixture, so its texts have to be collected
// at file level.
std::vector<std::string> g_item_containers_errors;
void item_containers_error(const char* text) { g_item_containers_errors.emplace_back(text); }

// Keeps the error hook and the text renderers the cases share. Rendering to strings lets one
// comparison cover name, slot, count and id together.
class ItemContainers : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        g_item_containers_errors.clear();
        // Saved before it is replaced: the hook is global, and without the old value TearDown
        // could not stop later tests from reporting into this list.
        saved_error_hook = servlib::error_hook;
        servlib::error_hook = &item_containers_error;
        // The templates differ in the one property a case needs: arrow stacks, pet is living and
        // brings morale 40, bride names three extra slots, and veil carries bit 10, which is 1 <<
        // 10 = 1024 = 0x400.
        Load(R"(
cape {
category=o
propbits=hand
}
hat {
category=o
propbits=head
}
arrow {
category=o
propbits=stackable
}
pet {
category=o
propbits=living
use {
moral=40
}
}
bride {
category=o
propbits=wife
wifeslots {
comp_a=1
comp_b=2
comp_c=4
}
}
veil {
category=o
propbits=b10
}
)");
    }
    void TearDown() override {
        // Restored first, so a report made while the base fixture is taken down goes to the
        // earlier hook.
        servlib::error_hook = saved_error_hook;
        ItemFixture::TearDown();
    }
    // Id 0 asks the container to number the copy itself; a case passes its own id when it wants to
    // follow one copy through moves.
    item_state_s State(const char* name, std::int32_t id = 0, std::int32_t moral = 100) {
        item_state_s state;
        state.item = Item(name);
        state.id = id;
        state.moral = moral;
        return state;
    }
    // The unit's entries of that name as "slbody|slruck|id", sorted.
    std::vector<std::string> Copies(logic_unit_c* unit, const char* name) {
        // A unit that never held an item has no items folder, which renders the same as a folder
        // without that name.
        std::vector<std::string> out;
        const storage_folder_c* folder = unit->items_folder();
        if (folder == nullptr) return out;
        for (std::uint32_t i = 0; i < folder->count(); ++i) {
            // The unchecked cast relies on the children of the items folder being folders
            // themselves, one per entry.
            auto* entry = static_cast<const storage_folder_c*>(folder->get(i));
            if (std::string(entry->name().c_str()) != name) continue;
            // A hat lying in rucksack slot 3 with id 5 gives "|3,1|5": no body slot, then slot and
            // count, then the id. A missing id shows as -1.
            out.push_back(std::string(entry->get_str("slbody").c_str()) + "|" + entry->get_str("slruck").c_str() + "|" +
                          std::to_string(entry->get_int("id", -1)));
        }
        // Moves take entries off and add them again, so folder order says nothing. The sort is by
        // text, which puts slot 10 before slot 2.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The rucksack as "name:count:id" per slot, "-" for a hole.
    static std::vector<std::string> Slots(const ic_rucksack_c& rucksack) {
        std::vector<std::string> out;
        const item_template_if_c* t = item_templates();
        for (std::int32_t i = 0; i < rucksack.slot_count(); ++i) {
            const item_builder_c* item = rucksack.get_template_at(i);
            // Holes are rendered too, because the position in the list is the slot number.
            out.push_back(item == nullptr ? std::string("-")
                                          : std::string(t->name(item)) + ":" + std::to_string(rucksack.get_count(i)) +
                                                ":" + std::to_string(rucksack.get_id_at(i)));
        }
        return out;
    }
    // The body as "slot=name:id" (an empty slot "slot=").
    static std::vector<std::string> Body(const ic_herobody_c& body) {
        std::vector<std::string> out;
        const item_template_if_c* t = item_templates();
        for (std::int32_t i = 0; i < body.slot_count(); ++i) {
            item_state_s state;
            const char* slot = body.get_state_at(i, &state);
            // The slot's name doubles as the success answer; null means there is nothing to render
            // at this index.
            if (slot == nullptr) continue;
            out.push_back(std::string(slot) + "=" + t->name(state.item) + ":" + std::to_string(state.id));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The texts reported through DAchtung since the last clear.
    static std::vector<std::string> AchtungTexts() {
        const recent_text_table_s& table = DAchtungRecentTexts();
        // Copies just the filled part of the table, so the result survives a later clear.
        return std::vector<std::string>(table.texts, table.texts + table.count);
    }

    servlib::text_hook_t saved_error_hook = nullptr;
};

}  // namespace

// The first instance bound to a unit becomes the base and holds the contents; later ones read and
// write through it. The case follows the base role through a detach, a destruction and the removal
// of the unit.
TEST_F(ItemContainers, OneBaseServesEveryInstanceOfAUnit) {
    logic_unit_c* unit = Unit("u");
    // Held by pointer so that one instance can be destroyed in the middle of the case.
    auto first = std::make_unique<ic_rucksack_c>();
    auto second = std::make_unique<ic_rucksack_c>();
    unit->bind_rucksack_items(first.get());
    unit->bind_rucksack_items(second.get());
    EXPECT_TRUE(first->is_base());
    EXPECT_FALSE(second->is_base());
    // Added through either, seen through both; the unit records each copy.
    second->add_item(State("cape"), 1, -1);
    first->add_item(State("hat"), 1, -1);
    // Slot -1 leaves the place to the container: slots 0 and 1 here. Ids follow the order of the
    // calls, 2 for the cape and 3 for the hat.
    EXPECT_EQ(Slots(*first), (std::vector<std::string>{"cape:1:2", "hat:1:3"}));
    EXPECT_EQ(Slots(*second), Slots(*first));
    EXPECT_EQ(Copies(unit, "hat"), (std::vector<std::string>{"|1,1|3"}));
    // Detaching the base hands its contents to the other instance.
    first->attach(nullptr);
    EXPECT_TRUE(second->is_base());
    // The detached instance keeps no snapshot of what it handed over.
    EXPECT_EQ(first->slot_count(), 0);
    EXPECT_EQ(Slots(*second), (std::vector<std::string>{"cape:1:2", "hat:1:3"}));
    // A destroyed base hands nothing over: the other instance then has no
    // base, and a write through it is reported and kept to itself.
    first->attach(unit);
    // The second instance is still the base, so the first one comes back as a mere view, although
    // it was bound first originally.
    EXPECT_FALSE(first->is_base());
    second.reset();
    DAchtungRecentTexts().clear();
    first->add_item(State("cape"), 1, -1);
    EXPECT_EQ(AchtungTexts(), (std::vector<std::string>{"cant find base rucksack (write)"}));
    // One slot and not three: the earlier cape and hat went with the destroyed base.
    EXPECT_EQ(first->used_slots(), 1);
    // A unit that dies leaves its containers unbound.
    ic_herobody_c body;
    logic_unit_c* gone = Unit("gone");
    gone->bind_body_items(&body);
    EXPECT_EQ(body.owner(), gone);
    // The body outlives the unit here, so the unit has to clear the owner pointer on its way out
    // or it would dangle.
    registry.remove_unit(gone);
    EXPECT_EQ(body.owner(), nullptr);
}

// put_at uses exactly the slot given and refuses a taken one, while add_item makes room by pushing
// items towards the next hole.
TEST_F(ItemContainers, AddingDisplacesUpToTheFirstHole) {
    logic_unit_c* unit = Unit("u");
    ic_rucksack_c rucksack;
    unit->bind_rucksack_items(&rucksack);
    // The three puts leave slots 0, 1 and 4 empty, so the later insertion at 2 has a hole to stop
    // at before it reaches the hat in slot 5.
    rucksack.put_at(State("hat", 5), 1, 2, true);
    rucksack.put_at(State("cape", 6), 1, 3, true);
    rucksack.put_at(State("hat", 7), 1, 5, true);
    // Slot 2 taken: old 2 to 3, old 3 to the hole at 4; 5 untouched.
    EXPECT_EQ(rucksack.add_item(State("pet"), 1, 2), 0);
    EXPECT_EQ(Slots(rucksack), (std::vector<std::string>{"-", "-", "pet:1:8", "hat:1:5", "cape:1:6", "hat:1:7"}));
    // Displaced copies keep their ids 5 and 6; just the slot in their entries changes. The new pet
    // took 8, one above the highest id in use.
    EXPECT_EQ(Copies(unit, "hat"), (std::vector<std::string>{"|3,1|5", "|5,1|7"}));
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"|4,1|6"}));
    // A stacking item already held grows where it lies, whatever the slot.
    rucksack.put_at(State("arrow", 9), 4, 7, true);
    EXPECT_EQ(rucksack.add_item(State("arrow"), 3, 0), 7);
    // The two sevens are unrelated: the stack lies in slot 7, and its count is 4 + 3 = 7.
    EXPECT_EQ(rucksack.get_count(7), 7);
    EXPECT_EQ(rucksack.get_template_at(0), nullptr);
    EXPECT_EQ(Copies(unit, "arrow"), (std::vector<std::string>{"|7,7|9"}));
    // An occupied slot refuses a put.
    DAchtungRecentTexts().clear();
    EXPECT_FALSE(rucksack.put_at(State("cape", 11), 1, 7, true));
    EXPECT_EQ(AchtungTexts(), (std::vector<std::string>{"Internal items storage tragical error. Please reinit."}));
    EXPECT_EQ(rucksack.get_count(7), 7);
    // Without an owner the container still changes and answers -1.
    ic_rucksack_c loose;
    EXPECT_EQ(loose.add_item(State("cape"), 1, 3), -1);
    // Slots 0 to 2 are created as holes to reach slot 3. The id starts at 2 although the other
    // rucksack holds ids up to 9, so an unowned container numbers from its own contents.
    EXPECT_EQ(Slots(loose), (std::vector<std::string>{"-", "-", "-", "cape:1:2"}));
}

TEST_F(ItemContainers, UniqueIdsRemovalAndCompaction) {
    ic_rucksack_c loose;
    // The second argument is the id wished for, 0 meaning none. An empty container starts at 2,
    // one holding 5 and 9 answers 10, and a wish for the free id 3 is granted.
    EXPECT_EQ(loose.unique_id(Item("cape"), 0), 2);
    loose.put_at(State("cape", 5), 1, 0, false);
    loose.put_at(State("cape", 9), 1, 4, false);
    EXPECT_EQ(loose.unique_id(Item("cape"), 0), 10);
    EXPECT_EQ(loose.unique_id(Item("cape"), 3), 3);

    logic_unit_c* unit = Unit("u");
    ic_rucksack_c rucksack;
    unit->bind_rucksack_items(&rucksack);
    // Start layout: cape, hat, cape and a stack of six arrows, in slots 0 to 3.
    rucksack.put_at(State("cape", 2), 1, 0, true);
    rucksack.put_at(State("hat", 3), 1, 1, true);
    rucksack.put_at(State("cape", 4), 1, 2, true);
    rucksack.put_at(State("arrow", 5), 6, 3, true);
    // A non-stacking template from every slot: holes are left.
    rucksack.remove_item(Item("cape"), 1, -1);
    EXPECT_EQ(Slots(rucksack), (std::vector<std::string>{"-", "hat:1:3", "-", "arrow:6:5"}));
    EXPECT_TRUE(Copies(unit, "cape").empty());
    rucksack.remove_item(Item("arrow"), 2, 0);  // a stack: wherever it lies
    EXPECT_EQ(Copies(unit, "arrow"), (std::vector<std::string>{"|3,4|5"}));
    // The last argument counts occupied slots from 1 and skips holes: the hat is first and the
    // arrows second, though they lie in slot 3. The stack goes from 4 to 3.
    rucksack.remove_from_nth(Item("arrow"), 1, 2);
    EXPECT_EQ(rucksack.get_count(3), 3);
    rucksack.remove_from_nth(Item("arrow"), 1, 3);  // past the last: nothing
    EXPECT_EQ(rucksack.get_count(3), 3);
    // [_, hat, _, arrow] + [.., _, cape]: compaction keeps the order and
    // records the moved copies anew.
    rucksack.put_at(State("cape", 8), 1, 5, true);
    rucksack.compact();
    EXPECT_EQ(rucksack.slot_count(), 3);
    EXPECT_EQ(rucksack.get_template_at(0), Item("hat"));
    EXPECT_EQ(rucksack.get_template_at(1), Item("arrow"));
    EXPECT_EQ(rucksack.get_template_at(2), Item("cape"));
    // The id is read back from the rucksack because compaction gives a moved copy a new one; the
    // cape put in with id 8 no longer has it.
    EXPECT_EQ(Copies(unit, "hat"), (std::vector<std::string>{"|0,1|" + std::to_string(rucksack.get_id_at(0))}));
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"|2,1|" + std::to_string(rucksack.get_id_at(2))}));
    EXPECT_NE(rucksack.get_id_at(2), 8);
    EXPECT_EQ(rucksack.used_slots(), 3);
    EXPECT_EQ(rucksack.get_nth_count(2), 3);
    // Counts the items in the stack, not the slots it takes.
    EXPECT_EQ(rucksack.count_of(Item("arrow"), -1), 3);
    EXPECT_EQ(rucksack.count_of(Item("pet"), -1), 0);
    // Empty-slot answers, also past the end.
    EXPECT_EQ(rucksack.get_moral_at(9), -1);
    EXPECT_EQ(rucksack.get_count(9), 0);
    // The null pointer is fine here because index -1 is refused before a state is written.
    EXPECT_FALSE(rucksack.get_state_at(-1, nullptr));
}

// Starts with a hole in slot 1 to show that sorting also closes gaps: three items end in slots 0
// to 2.
TEST_F(ItemContainers, SortingExchangesNeighbours) {
    logic_unit_c* unit = Unit("u");
    ic_rucksack_c rucksack;
    unit->bind_rucksack_items(&rucksack);
    rucksack.put_at(State("pet", 2), 1, 0, true);
    rucksack.put_at(State("arrow", 3), 5, 2, true);
    rucksack.put_at(State("cape", 4), 1, 3, true);
    // By name: counts handed over are the stack's for stacking items.
    std::vector<std::int32_t> counts;
    rucksack.sort([&](const ic_rucksack_element_s& a, std::int32_t ca, const ic_rucksack_element_s& b, std::int32_t cb) {
        counts.push_back(ca);
        counts.push_back(cb);
        // True means the pair is already in order. Equal names must answer true, or two equal
        // neighbours would count as misplaced. The std::string on the left makes this a comparison
        // of characters.
        return std::string(item_templates()->name(a.item)) <= item_templates()->name(b.item);
    });
    EXPECT_EQ(rucksack.get_template_at(0), Item("arrow"));
    EXPECT_EQ(rucksack.get_template_at(1), Item("cape"));
    EXPECT_EQ(rucksack.get_template_at(2), Item("pet"));
    // Searches the list instead of fixing a position, since the number and order of comparisons
    // are the sort's own affair.
    EXPECT_NE(std::find(counts.begin(), counts.end(), 5), counts.end());
    EXPECT_EQ(Copies(unit, "arrow"), (std::vector<std::string>{"|0,5|" + std::to_string(rucksack.get_id_at(0))}));
    EXPECT_EQ(Copies(unit, "pet"), (std::vector<std::string>{"|2,1|" + std::to_string(rucksack.get_id_at(2))}));
}

TEST_F(ItemContainers, WornEquipment) {
    logic_unit_c* unit = Unit("u");
    ic_herobody_c body;
    unit->bind_body_items(&body);
    // True here, where the hand slot does not exist yet, and false below, where the hat replaces
    // the cape in it.
    EXPECT_TRUE(body.put_item(State("cape"), "hand", true));
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"hand||2"}));
    // An existing slot: the old copy comes off the unit, the new one goes on.
    EXPECT_FALSE(body.put_item(State("hat", 7), "hand", false));
    EXPECT_TRUE(Copies(unit, "cape").empty());
    EXPECT_EQ(Copies(unit, "hat"), (std::vector<std::string>{"hand||7"}));
    body.put_item(State("pet", 8, 30), "side", true);
    std::int32_t moral = 0;
    EXPECT_TRUE(body.moral_of("pet", &moral));
    EXPECT_EQ(moral, 30);
    EXPECT_FALSE(body.moral_of("hat", &moral));  // not living
    EXPECT_STREQ(body.slot_of(Item("pet")), "side");
    EXPECT_EQ(body.slot_of(Item("cape")), nullptr);
    item_state_s state;
    EXPECT_TRUE(body.find_item("side", &state));
    EXPECT_EQ(state.id, 8);
    EXPECT_FALSE(body.find_item("feet", &state));
    // The state still held the pet from the lookup before; a failed lookup resets the item, so no
    // stale answer is left behind.
    EXPECT_EQ(state.item, nullptr);
    // Slot acceptance: the unit's slot value against the property bits.
    servlib::block_par_c slots;
    // The values are single property bits: 65536 is 1 << 16 and 131072 is 1 << 17. The hat has the
    // first and lacks the second.
    const std::string text = "head=65536\nhand=131072\n";
    // Stops the case on a failed load, since with no slots the two refusals below would pass for
    // the wrong reason.
    ASSERT_GT(slots.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
    unit->set_hero_slots(slots);
    EXPECT_TRUE(body.accepts("head", Item("hat")));
    EXPECT_FALSE(body.accepts("hand", Item("hat")));
    // A slot the unit does not define takes nothing.
    EXPECT_FALSE(body.accepts("feet", Item("hat")));
    // A second body forwards; set_moral_of reaches the base.
    ic_herobody_c view;
    unit->bind_body_items(&view);
    // Static: it gets the unit and finds the base from there, picking the copy by template and id
    // together.
    ic_herobody_c::set_moral_of(unit, Item("pet"), 8, 55);
    EXPECT_TRUE(view.moral_of("pet", &moral));
    EXPECT_EQ(moral, 55);
    view.remove_item("hand");
    EXPECT_TRUE(Copies(unit, "hat").empty());
    // Removal by name drops the slot itself, so no empty "hand=" is left.
    EXPECT_EQ(Body(body), (std::vector<std::string>{"side=pet:8"}));
    // A bad index is the library's range report.
    body.remove_at(5);
    // Asserted, because the next line reads element 0.
    ASSERT_EQ(g_item_containers_errors.size(), 1u);
    EXPECT_NE(g_item_containers_errors[0].find("remove_at"), std::string::npos);
}

// Removing the bride by index and by name have different side effects, and this case pins down
// both.
TEST_F(ItemContainers, ASpouseTakesItsSlotsAlong) {
    struct case_s {
        bool by_index;
        std::vector<std::string> left;
    };
    const case_s cases[] = {
        // By index: the opened slots are emptied and the bit-1024 items go.
        {true, {"hand=cape:6"}},
        // By name: only the bit-1024 items go.
        {false, {"comp_a=hat:3", "comp_b=cape:4", "hand=cape:6"}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.by_index);
        // A new unit per case keeps the first run's entries out of the second.
        logic_unit_c* unit = Unit(c.by_index ? "index" : "name");
        ic_herobody_c body;
        unit->bind_body_items(&body);
        // Put on first so that it has index 0, which remove_at(0) relies on.
        body.put_item(State("bride", 2), "wife0", true);
        body.put_item(State("hat", 3), "comp_a", true);
        body.put_item(State("cape", 4), "comp_b", true);
        body.put_item(State("veil", 5), "face", true);
        // The hand is not among the slots the bride opens and this cape lacks bit 1024, so it
        // stays in both cases and shows that the clean-up is selective.
        body.put_item(State("cape", 6), "hand", true);
        if (c.by_index)
            body.remove_at(0);
        else
            body.remove_item("wife0");
        EXPECT_EQ(Body(body), c.left);
        EXPECT_TRUE(Copies(unit, "bride").empty());
        EXPECT_TRUE(Copies(unit, "veil").empty());
        // Items emptied out of the opened slots leave the unit too and are not moved to its
        // rucksack.
        EXPECT_EQ(Copies(unit, "hat").size(), c.by_index ? 0u : 1u);
    }
}

// Entries are written to the unit before binding, so the containers have to build themselves from
// the stored text.
TEST_F(ItemContainers, BindingLoadsTheEntries) {
    logic_unit_c* unit = Unit("u");
    // One entry may name several body slots; both then show the same copy, id 3.
    Entry(unit, "cape", {{"id", 3}}, {{"slbody", "hand,back"}});
    Entry(unit, "hat", {{"id", 4}}, {{"slruck", "2,1"}});
    // Worn and carried at once: the body shows it without a count, the rucksack takes slot 0 and
    // count 12 from "0,12".
    Entry(unit, "arrow", {{"id", 5}}, {{"slruck", "0,12"}, {"slbody", "quiver"}});
    Entry(unit, "pet", {{"id", 6}}, {{"slruck", "x,1"}, {"slbody", ""}});  // malformed: skipped
    // A name without a template is passed over, which leaves slot 1 as a hole.
    Entry(unit, "nothing_known", {{"id", 7}}, {{"slruck", "1,1"}});
    ic_herobody_c body;
    unit->bind_body_items(&body);
    EXPECT_EQ(Body(body), (std::vector<std::string>{"back=cape:3", "hand=cape:3", "quiver=arrow:5"}));
    ic_rucksack_c rucksack;
    unit->bind_rucksack_items(&rucksack);
    EXPECT_EQ(Slots(rucksack), (std::vector<std::string>{"arrow:12:5", "-", "hat:1:4"}));
    // Nothing changed: the entries stay as they were.
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"hand,back||3"}));
    // Item scripts changed the unit directly: the base is bound again.
    unit->item_put_in_rucksack(State("cape", 9), 1, 1);
    // A bound container does not notice changes made on the unit itself, so it must be reloaded
    // before the cape in slot 1 shows.
    ic_rucksack_c::reload_owner(unit);
    EXPECT_TRUE(rucksack.is_base());
    EXPECT_EQ(Slots(rucksack), (std::vector<std::string>{"arrow:12:5", "cape:1:9", "hat:1:4"}));
    // The entry named two slots and loses just this one; the same copy stays in the hand.
    unit->item_take_off_slot(Item("cape"), "back");
    ic_herobody_c::reload_owner(unit);
    EXPECT_EQ(Body(body), (std::vector<std::string>{"hand=cape:3", "quiver=arrow:5"}));
}

TEST_F(ItemContainers, BindingRewritesCopiesWithoutIds) {
    logic_unit_c* unit = Unit("u");
    // One entry without an id for two slots cannot be told apart by id, so binding splits it into
    // two entries.
    Entry(unit, "cape", {}, {{"slbody", "hand,back"}});
    Entry(unit, "arrow", {{"id", 4}}, {{"slruck", "1,6"}, {"slbody", "quiver"}});
    Entry(unit, "hat", {}, {{"slruck", "0,1"}});
    ic_herobody_c body;
    unit->bind_body_items(&body);
    // Each worn copy got its own id and entry; the arrow stack keeps its
    // rucksack count.
    EXPECT_EQ(Body(body), (std::vector<std::string>{"back=cape:6", "hand=cape:5", "quiver=arrow:4"}));
    // Numbering goes on after the arrow's 4, in the order of the slot list: hand gets 5, back gets
    // 6.
    EXPECT_EQ(Copies(unit, "cape"), (std::vector<std::string>{"back||6", "hand||5"}));
    EXPECT_EQ(Copies(unit, "arrow"), (std::vector<std::string>{"quiver|1,6|4"}));
    ic_rucksack_c rucksack;
    unit->bind_rucksack_items(&rucksack);
    // The rucksack is bound second, so the hat draws its id after both capes.
    EXPECT_EQ(Copies(unit, "hat"), (std::vector<std::string>{"|0,1|7"}));
    EXPECT_EQ(rucksack.get_id_at(0), 7);
}

TEST_F(ItemContainers, EquippingIntoARandomSlot) {
    for (std::uint32_t seed : {0u, 1u, 77u, 123456789u}) {
        SCOPED_TRACE(seed);
        logic_unit_c* unit = Unit(("u" + std::to_string(seed)).c_str());
        // comp_c holds an item flagged 0x400: never a candidate.
        unit->item_put_on_body_slot(State("veil", 50), "comp_c");
        unit->item_put_on_body_slot(State("hat", 51), "comp_a");
        // Read after the two explicit ids are in place, so that the pet's id can be foretold as
        // one more.
        const std::uint32_t before = core->uniqs[CORE_UNIQ_ITEM_ID];
        std::uint32_t x = seed;
        ASSERT_TRUE(unit->equip_random_slot(Item("bride"), Item("pet"), &x));
        // Exactly one step of the generator, wrapping at 32 bits: seed 0 gives 1013904223, seed 1
        // gives 1015568748.
        EXPECT_EQ(x, seed * 1664525u + 1013904223u);
        // The bride offers three slots and the veil rules out comp_c, leaving two candidates. The
        // draw is mixed from the already advanced seed: even picks comp_a, odd comp_b.
        const char* chosen = servlib::mix_draw(x) % 2 == 0 ? "comp_a" : "comp_b";
        const std::string id = std::to_string(before + 1);
        EXPECT_EQ(Copies(unit, "pet"), (std::vector<std::string>{std::string(chosen) + "||" + id}));
        // The displaced hat keeps 51, so the whole operation uses up a single id.
        EXPECT_EQ(core->uniqs[CORE_UNIQ_ITEM_ID], before + 1);
        // A living item takes the template's morale.
        EXPECT_EQ(unit->item_entry("pet")->get_int("moral", 0), 40);
        // What sat there went to the rucksack.
        EXPECT_EQ(Copies(unit, "hat"), (std::vector<std::string>{std::strcmp(chosen, "comp_a") == 0
                                                                     ? std::string("|0,1|51")
                                                                     : std::string("comp_a||51")}));
        EXPECT_EQ(Copies(unit, "veil"), (std::vector<std::string>{"comp_c||50"}));
    }
    // No slot to draw from: nothing.
    logic_unit_c* plain = Unit("plain");
    std::uint32_t x = 5;
    EXPECT_FALSE(plain->equip_random_slot(Item("cape"), Item("pet"), &x));
    // The refusal comes before the unit is touched: not even an items folder is made.
    EXPECT_EQ(plain->items_folder(), nullptr);
}

// Counts how often the body and rucksack views are told. For the hero both are told once, bound or
// not, even when the morale stays at 40; for another unit just the body view is told, and only
// with a bound body.
TEST_F(ItemContainers, ItemMoraleTellsTheViewsOnce) {
    SetGameUiExists(true);
    struct case_s {
        const char* what;
        bool hero;
        bool bound;
        std::int32_t moral;
        int body;
        int rucksack;
    };
    const case_s cases[] = {
        {"the hero's bound body changes", true, true, 55, 1, 1},
        {"the hero without containers", true, false, 55, 1, 1},
        {"the hero's copy already at that morale", true, true, 40, 1, 1},
        {"another unit's bound body changes", false, true, 55, 1, 0},
        {"another unit without containers", false, false, 55, 0, 0},
    };
    int n = 0;
    for (const case_s& k : cases) {
        logic_unit_c* unit = Unit(("u" + std::to_string(n++)).c_str());
        session->hero = k.hero ? unit : nullptr;
        Entry(unit, "pet", {{"id", 8}, {"moral", 40}}, {{"slbody", "side"}});
        ic_herobody_c body;
        if (k.bound) unit->bind_body_items(&body);
        // Zeroed after the binding, so that whatever the set-up told the views is not counted.
        ui->body = 0;
        ui->rucksack = 0;
        unit->set_item_morale(Item("pet"), 8, k.moral);
        EXPECT_EQ(ui->body, k.body) << k.what;
        EXPECT_EQ(ui->rucksack, k.rucksack) << k.what;
        std::int32_t moral = 0;
        if (k.bound) {
            EXPECT_TRUE(body.moral_of("pet", &moral)) << k.what;
            EXPECT_EQ(moral, k.moral) << k.what;
        }
    }
}
