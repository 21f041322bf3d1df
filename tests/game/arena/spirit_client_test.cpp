/*
 * Checks how a spirit client builds its attack list from a class definition, finds and selects
 * attacks by name, and stores its spirit data. The attacks come from a maker function set on the
 * client class, replaced here by one that returns probes. That maker and the config table are
 * shared beyond a single test, so SetUp has to set them before init is called and TearDown clears
 * them again.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_spirit.h"
#include "game/core/module_config.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/game/arena/attack_fixture.h"

namespace {

// The third argument gives the probe its kind. The last step of the ability test leaves it out to
// get an attack that a spirit does not accept.
std::unique_ptr<aa_attack_c> spirit_test_maker(client_arena_actor_c* owner, const servlib::storage_folder_c* folder) {
    return std::make_unique<attacktest::probe_attack_c>(owner, folder, "spirit");
}

class SpiritClient : public ::testing::Test {
protected:
    void SetUp() override {
        game_config().config_table().set_par(u"resistances", u"physical");
        client_spirit_c::set_attack_maker(&spirit_test_maker);
    }
    void TearDown() override {
        client_spirit_c::set_attack_maker(nullptr);
        game_config().config_table().clear();
    }
    // A definition with "slogic" and the "spirit" children given.
    static std::unique_ptr<servlib::storage_folder_c> definition(std::initializer_list<const char*> abilities) {
        // A name starting with "=" becomes a plain value instead of a folder: "=power" adds
        // "power" with the text "1", while "shield" adds an empty folder of that name.
        auto def = std::make_unique<servlib::storage_folder_c>("def");
        auto* slogic = new servlib::storage_folder_c("slogic");
        // Stored as text; init is expected to read it as the number 3.
        slogic->add(new servlib::storage_str_c("long_seq_play_interval", "3"));
        def->add(slogic);
        auto* spirit = new servlib::storage_folder_c("spirit");
        for (const char* name : abilities) {
            if (name[0] == '=')
                spirit->add(new servlib::storage_str_c(name + 1, "1"));  // a plain value
            else
                spirit->add(new servlib::storage_folder_c(name));
        }
        def->add(spirit);
        return def;
    }
};

std::string spirit_names(const client_spirit_c& s) {
    std::string out;
    for (const auto& a : s.logic_params->attacks) out += a->name + " ";
    return out;
}

}  // namespace

TEST_F(SpiritClient, AbilityFoldersBecomeAttacksInOrder) {
    client_spirit_c s(nullptr);
    // The side and the spirit flag are checked before init, so they must come from the
    // constructor.
    EXPECT_EQ(s.get_belligerent(), 1u);
    EXPECT_NE(s.flags & CLIENT_FLAG_SPIRIT, 0u);
    const auto def = definition({"fireball", "=power", "shield", "storm"});
    s.init(def.get());
    // "=power" is skipped because it is not a folder, and leaves no gap: fireball, shield and
    // storm get indexes 0, 1 and 2.
    EXPECT_EQ(spirit_names(s), "fireball shield storm ");
    EXPECT_EQ(s.long_seq_interval, 3);

    // Finding without select keeps the current attack; with select it moves.
    s.logic_params->current_attack = 0;
    EXPECT_EQ(s.find_attack("storm", false), s.logic_params->attacks[2].get());
    EXPECT_EQ(s.logic_params->current_attack, 0);
    EXPECT_EQ(s.find_attack("shield", true), s.logic_params->attacks[1].get());
    EXPECT_EQ(s.logic_params->current_attack, 1);
    // A failed search leaves the current attack at 1, even though select was asked for.
    EXPECT_EQ(s.find_attack("Shield", true), nullptr);  // names compare exactly
    EXPECT_EQ(s.logic_params->current_attack, 1);

    // An attack of another kind among the abilities is a fault.
    s.logic_params->attacks.push_back(std::make_unique<attacktest::probe_attack_c>(&s, nullptr));
    // No ability is called "missing", so the search passes the three spirit attacks and reaches
    // the foreign one at the end of the list.
    fataltest::expect_fatal("foreign attack", [&] { s.find_attack("missing", false); });
}

TEST_F(SpiritClient, SpiritDataKeepOnlyTheLastFolder) {
    client_spirit_c s(nullptr);
    servlib::storage_folder_c first("a"), second("b");
    first.add(new servlib::storage_int_c("power", 1));
    first.add(new servlib::storage_int_c("range", 2));
    second.add(new servlib::storage_int_c("power", 5));
    s.set_data(first);
    s.set_data(second);
    // The second folder replaces the first instead of merging with it: "power" is 5 and "range" is
    // gone.
    EXPECT_EQ(s.spirit_data.count(), 1u);
    EXPECT_EQ(s.spirit_data.get_int("power"), 5);
    EXPECT_EQ(s.spirit_data.find_item("range"), nullptr);
}

TEST_F(SpiritClient, ADefinitionWithoutItsFoldersIsFatal) {
    servlib::storage_folder_c no_spirit("def");
    // Has "slogic" but no "spirit", while the second definition below is empty. A fresh client is
    // used for each, since a fatal error leaves init half done.
    no_spirit.add(new servlib::storage_folder_c("slogic"));
    client_spirit_c s(nullptr);
    fataltest::expect_fatal("no spirit", [&] { s.init(&no_spirit); }, "Folder not found");
    servlib::storage_folder_c empty("def");
    client_spirit_c t(nullptr);
    fataltest::expect_fatal("no slogic", [&] { t.init(&empty); }, "Folder not found");
}
