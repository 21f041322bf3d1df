/*
 * Drives a hero's companion operations (adding, levelling, swapping, removing) against templates
 * loaded from text, and checks what the hero has stored afterwards. A test first dresses the hero
 * through the fixture, then calls the operation, then reads the worn and rucksack items back from
 * the hero's item folder. Side effects are watched separately: title pictures through a global
 * list, primary changes through a listener, screen updates through a counter on the fake UI, and
 * refusals through captured log lines. The last test makes the same moves through Lua, which needs
 * the function set installed and the hero pushed as context.
 */
#include "tests/game/army/item_fixture.h"

#include "game/core/hero_companion_event.h"
#include "game/logic/item_containers.h"
#include "game/logic/logic_lua_set.h"
#include "game/logic/logic_ports.h"

#include "tests/engine/zv/log_capture.h"
#include "tests/game/logic/storage_bytes.h"

#include <algorithm>
#include <string>
#include <vector>

using itemtest::ItemFixture;
using servlib::storage_folder_c;

namespace {

// Global because the picture hook is a plain function pointer and can carry no state. SetUp
// empties it, so a test sees just its own pictures.
std::vector<std::string> g_hero_companions_pictures;
// Shown and hidden pictures go into one list, so their relative order can be checked too: showing
// aria's gives "+aria.png", hiding it "-aria.png".
void hero_companions_picture(const char* picture, bool shown) {
    g_hero_companions_pictures.push_back(std::string(shown ? "+" : "-") + picture);
}

// Declaring one is enough to receive the events, as the tests make no call to register it. It
// therefore has to be declared before the swap it should see.
struct CompanionChanges final : qx::IHeroCompanionEvent {
    // Either name may be null, and building a std::string from null is undefined, so null is
    // written out as a word: a first primary reads "null>bea_1_b".
    void on_companion_changed(const char* previous, const char* current) override {
        seen.push_back(std::string(previous != nullptr ? previous : "null") + ">" +
                       (current != nullptr ? current : "null"));
    }
    std::vector<std::string> seen;
};

// Companions "aria" (levels 1 to 3, with a title picture), "bea" (level 1
// only) and "cyra" (level 1), each in both slot forms; items to give them.
class HeroCompanions : public ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        SetGameUiExists(true);
        g_hero_companions_pictures.clear();
        set_title_picture_hook(&hero_companions_picture);
        std::string text;
        // Appends one companion template with four item slots. The extra text lands inside the
        // template's braces, before "wifeslots", so it must be complete lines of its own.
        auto add = [&](const std::string& name, const char* extra) {
            text += name + " {\ncategory=o\npropbits=wife\n" + extra +
                    "wifeslots {\ncomp_item_0=1\ncomp_item_1=1\ncomp_item_2=1\ncomp_item_3=1\n}\n}\n";
        };
        // Gives six templates, "aria_1_a" to "aria_3_b". A name is base, level and slot form: "_a"
        // is the form worn on "wife0", "_b" the form worn on the other companion slots.
        for (const char* level : {"1", "2", "3"})
            for (const char* form : {"a", "b"})
                add(std::string("aria_") + level + "_" + form, "params {\ntitlescreen_image=aria.png\n}\n");
        // These two name no title picture, so that moving them adds nothing to the picture list.
        for (const char* base : {"bea", "cyra"})
            for (const char* form : {"a", "b"}) add(std::string(base) + "_1_" + form, "");
        for (const char* item : {"ring", "gem", "flute", "scarf", "charm", "brooch"})
            text += std::string(item) + " {\ncategory=o\npropbits=finger\n}\n";
        text += "plain {\ncategory=o\npropbits=finger\n}\n";
        Load(text);
        hero = Unit("hero");
        session->hero = hero;
    }
    void TearDown() override {
        // The hook is taken out first, so that nothing done later in the teardown can add to the
        // picture list.
        set_title_picture_hook(nullptr);
        // The Lua state exists only in tests that called StartLua. Its contexts are popped while
        // it is still alive, and it goes before the base fixture tears down the rest.
        if (session->lua) {
            while (session->lua->has_logic_context()) session->lua->pop_logic_context();
            session->lua.reset();
        }
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        ItemFixture::TearDown();
    }
    // Wears a fresh copy of the item on the slot.
    void Wear(const char* item, const char* slot) {
        // The body is a short-lived view: once bound to the hero, what is put on it lands in the
        // hero's own item folder and outlives this function.
        ic_herobody_c body;
        hero->bind_body_items(&body);
        // A failed ASSERT leaves this helper but not the calling test, which then runs on without
        // the item.
        ASSERT_NE(Item(item), nullptr) << item;
        body.put_item(item_templates()->new_state(Item(item), hero), slot, true);
    }
    // The hero's worn items as "slot=name", sorted, read from ".items".
    std::vector<std::string> Worn() const {
        std::vector<std::string> out;
        const storage_folder_c* folder = hero->items_folder();
        // A hero that has no item folder yet gives an empty list, not a crash.
        for (std::uint32_t i = 0; folder != nullptr && i < folder->count(); ++i) {
            const auto* entry = static_cast<const storage_folder_c*>(folder->get(i));
            // An entry's slot field tells where it is: "slbody" for worn items, "slruck" for the
            // rucksack.
            if (entry->find_item("slbody") != nullptr)
                out.push_back(std::string(entry->get_str("slbody").c_str()) + "=" + entry->name().c_str());
        }
        // Sorting frees the expected lists from storage order. It goes by bytes, so "comp1_item"
        // comes before "comp_item_0", because '1' is less than '_'.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The names in the hero's rucksack, sorted.
    std::vector<std::string> Rucksack() const {
        std::vector<std::string> out;
        const storage_folder_c* folder = hero->items_folder();
        for (std::uint32_t i = 0; folder != nullptr && i < folder->count(); ++i) {
            const auto* entry = static_cast<const storage_folder_c*>(folder->get(i));
            if (entry->find_item("slruck") != nullptr) out.emplace_back(entry->name().c_str());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    void StartLua() {
        // Clears any set left installed, so that the install below starts from nothing. The pushed
        // context is popped in TearDown.
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        install_logic_lua_set();
        session->lua = std::make_unique<lua_funcset_c>();
        session->lua->init();
        session->lua->push_logic_context(hero);
    }
    std::string Results(const std::string& call) { return itemtest::LuaResults(*session->lua, call); }

    logic_unit_c* hero = nullptr;
};

}  // namespace

TEST_F(HeroCompanions, AddingFillsTheFreeCompanionSlotsInOrder) {
    zvtest::CaptureTracer log;
    // The caller gives base name and level; the slot found adds the form. On "wife0" this becomes
    // "aria_1_a", while "bea" on "wife1" becomes "bea_1_b".
    EXPECT_TRUE(hero->add_companion("aria", 1));
    EXPECT_TRUE(hero->add_companion("bea", 1));
    EXPECT_TRUE(hero->add_companion("cyra", 1));
    EXPECT_EQ(Worn(), (std::vector<std::string>{"wife0=aria_1_a", "wife1=bea_1_b", "wife2=cyra_1_b"}));
    EXPECT_EQ(g_hero_companions_pictures, (std::vector<std::string>{"+aria.png"}));
    // One update for each companion placed. The count is checked again below to show that refused
    // calls cause none.
    EXPECT_EQ(ui->body, 3);
    // Full: nothing placed, reported; a missing template changes nothing.
    EXPECT_FALSE(hero->add_companion("aria", 2));
    EXPECT_EQ(log.count(u"No free companion slot for aria"), 1);
    // The slot is taken by "bea_1_b" at this point; the failed lookup of "dora_1_b" must not empty
    // it.
    EXPECT_FALSE(hero->place_companion("wife1", "dora_1"));
    EXPECT_FALSE(hero->place_companion("wife1", "ring"));  // "ring_b": no such item
    EXPECT_EQ(Worn(), (std::vector<std::string>{"wife0=aria_1_a", "wife1=bea_1_b", "wife2=cyra_1_b"}));
    EXPECT_EQ(ui->body, 3);
    // The copies are fresh: each its own id.
    std::vector<std::int32_t> ids;
    const storage_folder_c* folder = hero->items_folder();
    for (std::uint32_t i = 0; i < folder->count(); ++i)
        ids.push_back(static_cast<const storage_folder_c*>(folder->get(i))->get_int("id", 0));
    std::sort(ids.begin(), ids.end());
    // After sorting, equal ids would be neighbours, so finding no such pair proves them all
    // different. An entry without an id reads as 0 and fails the next check.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.front() > 0, true);
}

TEST_F(HeroCompanions, PlacingANewCompanionTakesOnlyAnEmptySlot) {
    ic_herobody_c body;
    hero->bind_body_items(&body);
    EXPECT_TRUE(hero->place_new_companion(body, 1, item_templates()->new_state(Item("bea_1_b"), hero)));
    // Refused because slot 1 holds "bea_1_b", which stays as it was.
    EXPECT_FALSE(hero->place_new_companion(body, 1, item_templates()->new_state(Item("cyra_1_b"), hero)));
    // A slot the body has never had counts as empty.
    EXPECT_TRUE(hero->place_new_companion(body, 7, item_templates()->new_state(Item("cyra_1_b"), hero)));
    EXPECT_EQ(Worn(), (std::vector<std::string>{"wife1=bea_1_b", "wife7=cyra_1_b"}));
    // Two placings succeeded; the refused one is not counted.
    EXPECT_EQ(ui->stat_get("hero_companion_count"), 2);
}

TEST_F(HeroCompanions, LevelUp) {
    zvtest::CaptureTracer log;
    Wear("aria_1_a", "wife0");
    Wear("bea_1_b", "wife1");
    Wear("ring", "ring1");
    struct case_s {
        const char* name;
        bool result;
        const char* worn_after;  // what "wife0" or "wife1" holds after
    };
    // The rows share one hero and must run in this order: the second levels up what the first
    // produced, taking aria from 1 to 2 to 3 before the fourth row hits the limit.
    const case_s cases[] = {
        {"aria_1_a", true, "wife0=aria_2_a"},
        {"aria_2_a", true, "wife0=aria_3_a"},
        {"aria_3_a", false, "wife0=aria_3_a"},  // the top level
        {"bea_1_b", false, "wife1=bea_1_b"},    // no "bea_2_b"
        {"cyra_1_b", false, "wife1=bea_1_b"},   // not worn
        {"ring", false, "wife1=bea_1_b"},       // worn, but on no companion slot
    };
    for (const case_s& k : cases) {
        EXPECT_EQ(hero->serv_levelup_companion(k.name), k.result) << k.name;
        const std::vector<std::string> worn = Worn();
        EXPECT_NE(std::find(worn.begin(), worn.end(), k.worn_after), worn.end()) << k.name;
        // Two companions and the ring: levelling replaces the item in its slot, so the old level
        // must not stay beside the new one.
        EXPECT_EQ(worn.size(), 3u) << k.name;
    }
    EXPECT_EQ(log.count(u"Attempt to set invalid level (max 3)"), 1);
    EXPECT_EQ(log.count(u"Companion template bea_2_b not found"), 1);
    EXPECT_EQ(hero->hero_get_companion_level("aria_3_a"), 3);
    EXPECT_EQ(Worn(), (std::vector<std::string>{"ring1=ring", "wife0=aria_3_a", "wife1=bea_1_b"}));
}

// The primary wears up to four items, on "comp_item_0" to "comp_item_3"; the companion on "wife2"
// has one, on "comp2_item". So the first items trade places, charm for ring, and the primary's
// other three go to the rucksack. Both companions also change form, "cyra_1_b" to "cyra_1_a" and
// "aria_1_a" to "aria_1_b".
TEST_F(HeroCompanions, SwappingWithThePrimaryMovesTheirItems) {
    CompanionChanges listener;
    Wear("aria_1_a", "wife0");
    Wear("ring", "comp_item_0");
    Wear("gem", "comp_item_1");
    Wear("flute", "comp_item_2");
    Wear("scarf", "comp_item_3");
    Wear("bea_1_b", "wife1");
    Wear("brooch", "comp1_item");
    Wear("cyra_1_b", "wife2");
    Wear("charm", "comp2_item");
    // Dressing the hero may have raised the counter, so it restarts here to cover the swap alone.
    ui->body = 0;
    EXPECT_TRUE(hero->serv_make_primary_companion("cyra_1_b"));
    EXPECT_EQ(Worn(), (std::vector<std::string>{"comp1_item=brooch", "comp2_item=ring", "comp_item_0=charm",
                                               "wife0=cyra_1_a", "wife1=bea_1_b", "wife2=aria_1_b"}));
    EXPECT_EQ(Rucksack(), (std::vector<std::string>{"flute", "gem", "scarf"}));
    // The event carries the names from before the swap, not the new slot forms.
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"aria_1_a>cyra_1_b"}));
    // The whole swap counts as one update, however many items it moved.
    EXPECT_EQ(ui->body, 1);
    EXPECT_EQ(hero->companion_count(), 3u);

    // Swapping back: the new primary has only its first item.
    EXPECT_TRUE(hero->serv_make_primary_companion("aria_1_b"));
    EXPECT_EQ(Worn(), (std::vector<std::string>{"comp1_item=brooch", "comp2_item=charm", "comp_item_0=ring",
                                               "wife0=aria_1_a", "wife1=bea_1_b", "wife2=cyra_1_b"}));
    EXPECT_EQ(listener.seen.back(), "cyra_1_a>aria_1_b");
}

TEST_F(HeroCompanions, SwapWithoutAPrimaryAndRefusals) {
    zvtest::CaptureTracer log;
    CompanionChanges listener;
    Wear("bea_1_b", "wife1");
    Wear("brooch", "comp1_item");
    // With "wife0" empty nothing comes back in exchange, so both "wife1" and "comp1_item" end up
    // empty.
    EXPECT_TRUE(hero->serv_make_primary_companion("bea_1_b"));
    EXPECT_EQ(Worn(), (std::vector<std::string>{"comp_item_0=brooch", "wife0=bea_1_a"}));
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"null>bea_1_b"}));

    // Asking for the current primary counts as success although nothing moves.
    EXPECT_TRUE(hero->serv_make_primary_companion("bea_1_a"));
    EXPECT_EQ(log.count(u"Attempt to swap companion with self - ignoring"), 1);
    EXPECT_FALSE(hero->serv_make_primary_companion("cyra_1_b"));
    EXPECT_EQ(log.count(u"Could not find secondary companion for swap: cyra_1_b"), 1);
    EXPECT_EQ(Worn(), (std::vector<std::string>{"comp_item_0=brooch", "wife0=bea_1_a"}));
    // Neither the swap with itself nor the unknown name sent an event.
    EXPECT_EQ(listener.seen.size(), 1u);
}

TEST_F(HeroCompanions, RemovingEmptiesTheCompanionsOwnSlots) {
    zvtest::CaptureTracer log;
    Wear("aria_2_a", "wife0");
    Wear("ring", "comp_item_0");
    Wear("gem", "comp_item_1");
    Wear("flute", "comp_item_3");
    Wear("bea_1_b", "wife1");
    Wear("brooch", "comp1_item");
    Wear("cyra_1_b", "wife2");
    Wear("charm", "comp2_item");
    Wear("plain", "ring1");

    // A removed companion is gone for good: her item reaches the rucksack, she does not.
    EXPECT_TRUE(hero->serv_remove_companion("cyra_1_b"));
    EXPECT_EQ(Rucksack(), (std::vector<std::string>{"charm"}));
    EXPECT_TRUE(g_hero_companions_pictures.empty());

    // Removing the primary clears the "comp_item" slots and hides her title picture. Bea is not
    // moved up, so "wife0" stays empty.
    EXPECT_TRUE(hero->serv_remove_companion("aria_2_a"));
    EXPECT_EQ(Rucksack(), (std::vector<std::string>{"charm", "flute", "gem", "ring"}));
    EXPECT_EQ(g_hero_companions_pictures, (std::vector<std::string>{"-aria.png"}));
    EXPECT_EQ(Worn(), (std::vector<std::string>{"comp1_item=brooch", "ring1=plain", "wife1=bea_1_b"}));
    EXPECT_EQ(hero->companion_count(), 1u);

    EXPECT_FALSE(hero->serv_remove_companion("aria_2_a"));
    EXPECT_EQ(log.count(u"Could not find companion for removal: aria_2_a"), 1);
    EXPECT_FALSE(hero->serv_remove_companion("plain"));  // worn, but not a companion
    EXPECT_EQ(Worn(), (std::vector<std::string>{"comp1_item=brooch", "ring1=plain", "wife1=bea_1_b"}));
}

TEST_F(HeroCompanions, HoldingACompanionTemplateMeansAnyCompanion) {
    EXPECT_FALSE(hero->has_item("bea_1_a"));
    Wear("plain", "ring1");
    EXPECT_FALSE(hero->has_item("bea_1_a"));
    EXPECT_TRUE(hero->has_item("plain"));
    // Ordinary items still have to match by name: wearing "plain" does not answer for "ring".
    EXPECT_FALSE(hero->has_item("ring"));
    Wear("aria_1_a", "wife0");
    // Levels and slot forms change the template: any companion answers.
    EXPECT_TRUE(hero->has_item("bea_1_a"));
    EXPECT_TRUE(hero->has_item("aria_3_b"));
    EXPECT_FALSE(hero->has_item("ring"));
}

TEST_F(HeroCompanions, AStoredHeroRoundTripsAfterTheMoves) {
    Wear("aria_1_a", "wife0");
    Wear("ring", "comp_item_0");
    Wear("gem", "comp_item_2");
    Wear("cyra_1_b", "wife2");
    Wear("charm", "comp2_item");
    ASSERT_TRUE(hero->serv_make_primary_companion("cyra_1_b"));
    // The swap has turned aria into her "_b" form, so "aria_1_a" would no longer be found here.
    ASSERT_TRUE(hero->serv_levelup_companion("aria_1_b"));
    const std::unique_ptr<storage_folder_c> saved = hero->save(false);
    logic_unit_c* again = Unit("again");
    again->load(*saved, false);
    const std::unique_ptr<storage_folder_c> resaved = again->save(false);
    // Compares the bytes of both saves, so a lost field or a changed order of entries shows up as
    // well.
    EXPECT_EQ(logictest::binary(*resaved), logictest::binary(*saved));
    session->hero = again;
    EXPECT_EQ(again->hero_get_companion_level("aria_2_b"), 2);
    EXPECT_EQ(std::string(item_templates()->name(again->companion_template(0))), "cyra_1_a");
}

TEST_F(HeroCompanions, ScriptFunctions) {
    zvtest::CaptureTracer log;
    StartLua();
    // A fractional level is cut, not rounded: 2.9 places level 2. The next call leaves the level
    // out and gets 1.
    EXPECT_EQ(Results("Logic.hero_add_companion('aria', 2.9)"), "1: btrue");
    EXPECT_EQ(Results("Logic.hero_add_companion('bea')"), "1: btrue");
    EXPECT_EQ(Results("Logic.hero_add_companion('dora', 1)"), "1: bfalse");
    EXPECT_EQ(Worn(), (std::vector<std::string>{"wife0=aria_2_a", "wife1=bea_1_b"}));
    EXPECT_EQ(Results("Logic.hero_levelup_companion('aria_2_a')"), "1: btrue");
    EXPECT_EQ(Results("Logic.hero_levelup_companion('aria_3_a')"), "1: bfalse");
    EXPECT_EQ(Results("Logic.hero_make_primary_companion('bea_1_b')"), "1: btrue");
    EXPECT_EQ(Worn(), (std::vector<std::string>{"wife0=bea_1_a", "wife1=aria_3_b"}));
    EXPECT_EQ(Results("Logic.hero_remove_companion('aria_3_b')"), "1: btrue");
    EXPECT_EQ(Results("Logic.hero_remove_companion('aria_3_b')"), "1: bfalse");
    EXPECT_EQ(Worn(), (std::vector<std::string>{"wife0=bea_1_a"}));

    // A wrong number of arguments gives false and a log line, not a Lua error, so a script carries
    // on.
    for (const char* call : {"Logic.hero_levelup_companion()", "Logic.hero_remove_companion('a', 'b')",
                             "Logic.hero_make_primary_companion()"})
        EXPECT_EQ(Results(call), "1: bfalse") << call;
    EXPECT_EQ(log.count(u"Invalid argument count"), 3);

    session->hero = nullptr;
    // Adding reports a missing hero with a different message from the other three functions, hence
    // the two separate counts.
    EXPECT_EQ(Results("Logic.hero_add_companion('cyra', 1)"), "1: bfalse");
    EXPECT_EQ(log.count(u"No hero available"), 1);
    for (const char* call : {"Logic.hero_levelup_companion('bea_1_a')", "Logic.hero_remove_companion('bea_1_a')",
                             "Logic.hero_make_primary_companion('bea_1_a')"})
        EXPECT_EQ(Results(call), "1: bfalse") << call;
    EXPECT_EQ(log.count(u"Hero not found"), 3);
    // Worn reads the fixture's own hero pointer, so it still works after the session's has been
    // cleared.
    EXPECT_EQ(Worn(), (std::vector<std::string>{"wife0=bea_1_a"}));
}
