/*
 * Checks how a unit's item effects reach the game UI when refresh_item_effects runs. The fixture
 * loads three templates and gives a hero five entries. It then binds the hero to a marker client
 * that the world port recognises. A refresh calls back into the recording UI, which writes the
 * forgetting and the registrations into one log. The tests compare that log after sorting, because
 * the order of registrations is not part of what they check.
 */
#include "tests/game/army/item_fixture.h"

#include "game/logic/logic_ports.h"

#include "engine/servlib/pack/stream.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using itemtest::ItemFixture;
using servlib::storage_folder_c;

namespace {

// One coded action list, as items.txt carries it.
std::string item_effects_script_hex() {
    // The script is saved in its binary form and then spelled as two upper-case hex digits per
    // byte, so that a byte of 10 becomes "0A". That lets it stand as a plain value in the items
    // text.
    storage_folder_c script;
    script.add(new storage_folder_c("MB_SHOW"));
    servlib::stream_output_memory_c<256> out;
    EXPECT_TRUE(script.save(out, 0));
    std::string text;
    char pair[3];
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02X", out.data()[i]);
        text += pair;
    }
    return text;
}

// Both callbacks write to the same log, so a test can see that the forgetting came before the
// registrations. The casts hold because the tests refresh nothing but a logic_unit_c.
struct EffectsUi : itemtest::RecordingUi {
    void forget_unit_effects(servlib::hook_target_c* target) override {
        log.push_back("forget " + std::string(static_cast<logic_unit_c*>(target)->name().c_str()));
    }
    void register_item_effect(servlib::hook_target_c* target, const item_builder_c* item, std::int32_t id,
                              std::int32_t kind) override {
        log.push_back(std::string(static_cast<logic_unit_c*>(target)->name().c_str()) + " " +
                      item_templates()->name(item) + " " + std::to_string(id) + " " + std::to_string(kind));
    }
    std::vector<std::string> log;
};

// The hero's map client is whatever the test marks.
struct EffectsWorld final : logic_world_port_c {
    // Only addresses are compared, so a null hero_client matches no client.
    bool client_is_hero(const client_c& client) override { return &client == hero_client; }
    const client_c* hero_client = nullptr;
};

class ItemEffects : public ItemFixture {
protected:
    void SetUp() override {
        // The base must run first: it creates the core that InstallUi puts the new UI into.
        ItemFixture::SetUp();
        ui = InstallUi<EffectsUi>();
        SetGameUiExists(true);
        set_logic_world_port(&world);
        const std::string hex = item_effects_script_hex();
        // Only "charm" has action scripts, two of them, and each copy is expected under kinds 0
        // and 11. "plain" has no actions, "mana" is a counter, and "vanished" below has no
        // template at all, so none of these may show up in the log.
        Load("charm {\ncategory=o\npropbits=living\nuse {\nmoral=30\n}\nactions {\ntick=" + hex + "\ncustom1=" + hex +
             "\n}\n}\nplain {\ncategory=o\n}\nmana {\nlimit=10\n}\n");
        hero = Unit("hero");
        // Bound to a map object through a client the port answers for.
        hero->set_client(client());
        hero->set_flags(hero->flags() | logic_unit_c::kBound);
        world.hero_client = client();
        Entry(hero, "charm", {{"id", 4}, {"moral", 70}}, {{"slbody", "neck"}});
        Entry(hero, "charm", {{"id", 9}}, {{"slruck", "0,1"}});
        Entry(hero, "plain", {{"id", 5}}, {{"slbody", "hand"}});
        Entry(hero, "mana", {{"count", 3}});
        Entry(hero, "vanished", {{"id", 2}});
    }
    void TearDown() override {
        // The port points at a member of this fixture, so it is unhooked before that member is
        // destroyed.
        set_logic_world_port(nullptr);
        ItemFixture::TearDown();
    }
    // The entry of the copy with that id.
    storage_folder_c* Copy(std::int32_t id) {
        // An entry without an id reads as 0, so asking for 0 would answer the "mana" entry. An id
        // that no entry has gives null.
        const storage_folder_c* folder = hero->items_folder();
        for (std::uint32_t i = 0; i < folder->count(); ++i) {
            auto* entry = static_cast<storage_folder_c*>(folder->get(i));
            if (entry->get_int("id", 0) == id) return entry;
        }
        return nullptr;
    }
    // The registrations after the unit's first forgetting, sorted.
    std::vector<std::string> Registered() const {
        // Sorts a copy and leaves the UI's log in call order. A log that does not start with the
        // forgetting is returned unsorted, so a failed comparison shows the real order.
        std::vector<std::string> log = ui->log;
        if (log.empty() || log.front() != "forget hero") return log;
        std::sort(log.begin() + 1, log.end());
        return log;
    }
    // A client the logic side only compares, never reads.
    client_c* client() { return reinterpret_cast<client_c*>(&client_marker); }

    // Hides the base fixture's pointer of the same name. After SetUp both point to the same
    // object, and this one gives access to the log.
    EffectsUi* ui = nullptr;
    EffectsWorld world;
    logic_unit_c* hero = nullptr;
    int client_marker = 0;
};

}  // namespace

TEST_F(ItemEffects, RegistersEveryScriptKindOfEachCopy) {
    hero->refresh_item_effects(false);
    EXPECT_EQ(Registered(), (std::vector<std::string>{"forget hero", "hero charm 4 0", "hero charm 4 11", "hero charm 9 0",
                                                 "hero charm 9 11"}));
    // The states stay as they are without the write flag.
    EXPECT_EQ(Copy(4)->get_int("moral", -1), 70);
}

TEST_F(ItemEffects, OnlyForTheHerosBoundClientWhileTheUiExists) {
    struct case_s {
        const char* what;
        bool ui_exists;
        bool bound;
        bool hero_client;
    };
    // Each row switches off exactly one of the three conditions, so a refresh that ignored that
    // condition would leave something in the log.
    const case_s cases[] = {
        {"no game UI", false, true, true},
        {"not bound to a map object", true, false, true},
        {"another client", true, true, false},
    };
    for (const case_s& c : cases) {
        SetGameUiExists(c.ui_exists);
        // All three conditions are set anew for each row, so nothing carries over from the row
        // before.
        hero->set_flags(c.bound ? hero->flags() | logic_unit_c::kBound : hero->flags() & ~logic_unit_c::kBound);
        world.hero_client = c.hero_client ? client() : nullptr;
        ui->log.clear();
        hero->refresh_item_effects(false);
        EXPECT_TRUE(ui->log.empty()) << c.what;
    }
}

TEST_F(ItemEffects, WritingTheStatesBackFirst) {
    // A copy's state read and written back: the entry keeps its own values
    // in the stored form (an id and morale of a living item are written).
    storage_folder_c* carried = Copy(9);
    // This copy starts without a morale, so finding one after the refresh proves that the state
    // was written back into this same entry.
    ASSERT_EQ(carried->find_item("moral"), nullptr);
    hero->refresh_item_effects(true);
    // The 70 differs from the template's 30, so a write-back that reset the morale to the
    // template's value would fail here.
    EXPECT_EQ(Copy(4)->get_int("moral", -1), 70);
    EXPECT_EQ(carried->get_int("id", -1), 9);
    EXPECT_NE(carried->find_item("moral"), nullptr);
    EXPECT_EQ(Registered(), (std::vector<std::string>{"forget hero", "hero charm 4 0", "hero charm 4 11", "hero charm 9 0",
                                                 "hero charm 9 11"}));
}
