// The castle and bridge atoms: castle relations and cursors, phases, the
// offline switch with its fresh brain and "nao"; the bridge's offline state
// from its definition at start, its cursor and its record.
#include <gtest/gtest.h>

#include "game/atoms/atom_bridge.h"
#include "game/atoms/atom_castle.h"
#include "game/atoms/brain.h"
#include "game/atoms/client_map_objects.h"
#include "game/location/game_scene_objects.h"
#include "game/location/location_map.h"
#include "game/logic/actor.h"
#include "tests/game/atoms/map_kind_fixture.h"

namespace {

using namespace mapobj_test;

// Shared set-up for both kinds of atom: a location with a 1 by 1 landscape, built on the session.
// The member unit starts null and follows the last castle made with a unit, so a test calls
// castle() before add_actor() and before it touches goods, flags or army.
class AtomCastleTest : public MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        SetGameUiExists(true);
        location = std::make_unique<game_location_map_c>(session);
        location->landscape().resize(1, 1);
    }
    // With with_unit false the new castle's client gets no unit here, and the fixture's unit still
    // points at the earlier castle's, which suits a copy that is just loaded from a record.
    atom_castle_c* castle(const char* name = "castle", bool with_unit = true) {
        atom_castle_c* made = keep(new atom_castle_c(params(define(name, "castle"))), name);
        if (with_unit) {
            // The registry takes ownership; the fixture and the client hold plain pointers to the
            // same unit.
            unit = session->registry.insert_unit(
                std::make_unique<logic_unit_c>(&session->registry, ("castleunit" + std::to_string(uids)).c_str()));
            static_cast<client_c*>(made->client())->unit = unit;
        }
        return made;
    }
    // A bridge with a ground shape, its "offline" item made by the caller.
    atom_bridge_c* bridge(servlib::storage_item_base_c* offline) {
        servlib::storage_folder_c* main = nullptr;
        servlib::storage_folder_c* definition = define("bridge", "bridge", {}, &main);
        auto* collisions = new servlib::storage_folder_c("collisions");
        collisions->add(new servlib::storage_str_c("ground", servlib::str_c("0.4")));
        definition->add(collisions);
        // The caller's item is handed over to the definition before the atom is constructed from
        // it. A null pointer leaves "offline" out altogether.
        if (offline != nullptr) main->add(offline);
        atom_bridge_c* made = keep(new atom_bridge_c(params(definition)), "bridge");
        const float spot[3] = {5.0f, 0.0f, 5.0f};
        made->set_transform_parts(1, spot, 1.0f, 0.0f, 0.0f, 0.0f);
        // The flag has to be set before the transform update. Passing the current scale and angle
        // back changes neither; the call is there so that the ground shape is on the field when
        // the bridge is returned.
        made->flags |= COLSHAPE_ACTIVE;
        made->update_transform(made->scale(), made->angle_z());
        return made;
    }
    // The unit is given just the id, so the actor itself goes into the session's list under the
    // same id.
    void add_actor(std::uint32_t id, std::uint32_t flags) {
        auto actor = std::make_unique<actor_c>(id);
        actor->set_flags(flags);
        session->actor_list.push_back(std::move(actor));
        unit->add_actor(id, true);
    }
    logic_unit_c* unit = nullptr;
};

TEST_F(AtomCastleTest, RelationsAndCursorsFollowActorsGoodsAndGarrison) {
    struct case_s {
        const char* what;
        std::vector<std::uint32_t> actor_flags;  // one actor each
        bool goods;
        bool flag32;
        const char* army;  // null: none
        const char* nofight;
        std::int32_t before;
        std::int32_t relation;
        const char* cursor;
    };
    // Relation and cursor are judged apart: with flag 32 and a garrison the cursor is "attack"
    // even where "nofight" makes the relation 3, while flag 32 over an empty army keeps "castle".
    // The before column matters for actors: a lone clear one turns 5 into 0, and three clear ones
    // with goods turn 4 into 3.
    const case_s cases[] = {
        {"goods without flag 32 trade", {}, true, false, "peasant|3", nullptr, 0, 3, "castle"},
        {"flag 32 with units and no nofight", {}, true, true, "peasant|3", nullptr, 0, 0, "attack"},
        {"flag 32 with an empty army trades", {}, true, true, nullptr, nullptr, 0, 3, "castle"},
        {"nofight trades", {}, true, true, "peasant|3", "1", 0, 3, "attack"},
        {"no goods: none", {}, false, false, nullptr, nullptr, 3, 0, "castle"},
        {"the second actor accepts", {0, actor_c::kEngaged}, false, false, nullptr, nullptr, 0, 4, "castle"},
        {"an actor with flags fails", {0x1}, false, false, nullptr, nullptr, 0, 5, "castle"},
        {"a lone clear actor turns 5 into 0", {0}, false, false, nullptr, nullptr, 5, 0, "castle"},
        {"three clear actors leave 4 to the goods rule", {0, 0, 0}, true, false, nullptr, nullptr, 4, 3, "castle"},
    };
    for (const case_s& c : cases) {
        // Actor ids restart at 100 in each case, so actors left from the case before would answer
        // to the new unit's ids.
        session->actor_list.clear();
        atom_castle_c* made = castle();
        std::uint32_t id = 100;
        for (std::uint32_t flags : c.actor_flags) add_actor(id++, flags);
        if (c.goods) unit->shop_units_change("peasant", 4);
        if (c.flag32) unit->set_flags(32, true);
        if (c.army != nullptr) give_unit_army(unit, c.army);
        if (c.nofight != nullptr) set_unit_var(unit, "nofight", c.nofight);
        made->relation = c.before;
        // While the phase is positive the stored relation comes back as it is, whatever the unit
        // now holds.
        made->phase = 0.2;
        EXPECT_EQ(made->get_relation(), c.before) << c.what << ": not due";
        made->phase = -0.6;
        EXPECT_EQ(made->get_relation(), c.relation) << c.what;
        // Two periods of 0.555 are added: -0.6 + 0.555 = -0.045 is still below zero, and the
        // second gives 0.51.
        EXPECT_NEAR(made->phase, 0.51, 1e-9) << c.what;
        EXPECT_STREQ(made->get_cursor_name().c_str(), c.cursor) << c.what;
    }
    atom_castle_c* named = castle("named");
    // A cursor set on the atom wins over the default "castle".
    named->cursor = servlib::str_c("gate");
    EXPECT_STREQ(named->get_cursor_name().c_str(), "gate");
}

TEST_F(AtomCastleTest, ThePhaseCountsCastlesInPeriodsOf555) {
    // The counter goes up first and is then taken modulo 555, in thousandths: 0 becomes 1 and
    // gives 0.001, 554 becomes 555 and gives 0, 555 becomes 556 and gives 0.001 again.
    const std::pair<std::uint32_t, double> cases[] = {{0, 0.001}, {554, 0.0}, {555, 0.001}};
    for (const auto& [before, phase] : cases) {
        atom_castle_c::constructed = before;
        EXPECT_NEAR(castle()->phase, phase, 1e-9) << "castle number " << before + 1;
    }
    atom_castle_c* ticking = castle();
    ticking->phase = 0.3;
    // One update takes 0.1 off the phase, which is what makes the relation fall due in time.
    ticking->update_info();
    EXPECT_NEAR(ticking->phase, 0.2, 1e-9);
}

TEST_F(AtomCastleTest, OfflineCastlesGetAFreshBrainAndKeepTheirRecord) {
    atom_castle_c* made = castle("keep");
    made->start(0);
    auto* client = static_cast<client_castle_c*>(made->client());
    ASSERT_NE(client->brains, nullptr);
    EXPECT_EQ(client->brains->type, BRAIN_CASTLE);
    // Copied as a number because the switch puts another brain in place. The type stays
    // BRAIN_CASTLE, so the serial is what tells the two apart.
    const std::int32_t first_serial = client->brains->serial;
    EXPECT_TRUE(made->set_offline(true));
    EXPECT_TRUE(made->is_offline());
    EXPECT_NE(made->flags & ATOM_HIDDEN, 0u);
    EXPECT_NE(client->flags & CLIENT_DISABLED, 0u);
    ASSERT_NE(client->brains, nullptr);
    EXPECT_EQ(client->brains->type, BRAIN_CASTLE);
    EXPECT_NE(client->brains->serial, first_serial);
    EXPECT_EQ(made->current()->objectFlags & SceneFlag_Collision, 0u);

    servlib::storage_folder_c first("c");
    ASSERT_TRUE(made->save(nullptr, nullptr, first, 0));
    EXPECT_EQ(first.get_uint("nao", 0), 1u);
    atom_castle_c* copy = castle("keep", false);
    // Remembered before the load: set_offline() disables the client as well, whereas loading "nao"
    // hides the atom and leaves the client's flags alone.
    const std::uint32_t client_flags = static_cast<client_c*>(copy->client())->flags;
    // The copy takes the original's uid so that the two records can be compared byte for byte.
    copy->set_uid(made->uid());
    copy->load(first);
    EXPECT_TRUE(copy->is_offline());
    EXPECT_NE(copy->flags & ATOM_HIDDEN, 0u);
    EXPECT_EQ(static_cast<client_c*>(copy->client())->flags, client_flags);
    servlib::storage_folder_c second("c");
    ASSERT_TRUE(copy->save(nullptr, nullptr, second, 0));
    EXPECT_EQ(worldtest::tree_bytes(first), worldtest::tree_bytes(second));

    EXPECT_TRUE(made->set_offline(false));
    EXPECT_FALSE(made->is_offline());
    EXPECT_EQ(made->flags & ATOM_HIDDEN, 0u);
    EXPECT_NE(made->current()->objectFlags & SceneFlag_Collision, 0u);
    servlib::storage_folder_c online("c");
    made->save(nullptr, nullptr, online, 0);
    // An online castle leaves the item out instead of writing 0.
    EXPECT_EQ(online.find_item("nao"), nullptr);
}

TEST_F(AtomCastleTest, ABridgeTakesItsOfflineStateFromItsDefinitionAtStart) {
    struct case_s {
        const char* what;
        servlib::storage_item_base_c* offline;
        bool off;
    };
    // Each item is created here and given away by bridge() in the loop, so a case can be used
    // once. Texts and integers are read as a truth value (2 counts as on); a float is ignored even
    // at 1.0.
    const case_s cases[] = {
        {"text \"1\"", new servlib::storage_str_c("offline", servlib::str_c("1")), true},
        {"wide text \"true\"", new servlib::storage_wstr_c("offline", servlib::storage_wstr_t(u"true")), true},
        {"text \"0\"", new servlib::storage_str_c("offline", servlib::str_c("0")), false},
        {"integer 2", new servlib::storage_int_c("offline", 2), true},
        {"a float counts as absent", new servlib::storage_float_c("offline", 1.0f), false},
        {"absent", nullptr, false},
    };
    for (const case_s& c : cases) {
        atom_bridge_c* made = bridge(c.offline);
        // Before start() the shape is registered in all cases, so a missing registration
        // afterwards is the work of the offline state.
        EXPECT_NE(made->flags & COLSHAPE_REGISTERED, 0u) << c.what;
        made->start(0);
        EXPECT_EQ(made->is_offline(), c.off) << c.what;
        EXPECT_EQ((made->flags & ATOM_HIDDEN) != 0, c.off) << c.what;
        EXPECT_EQ((made->flags & COLSHAPE_REGISTERED) == 0, c.off) << c.what;
        EXPECT_EQ(playing(*made), "idle") << c.what;
    }
}

TEST_F(AtomCastleTest, ABridgeBackOnlineStaysOffTheFieldAndItsLoadRestoresNothing) {
    atom_bridge_c* made = bridge(nullptr);
    made->start(0);
    EXPECT_STREQ(made->get_cursor_name().c_str(), "bridge");
    made->set_offline(true);
    made->set_offline(false);
    EXPECT_FALSE(made->is_offline());
    EXPECT_EQ(made->flags & ATOM_HIDDEN, 0u);
    // Going online restores the visibility and the scene collision bit, but the shape that going
    // offline took off the field stays off.
    EXPECT_EQ(made->flags & COLSHAPE_REGISTERED, 0u) << "the base puts the shape back, not the bridge";
    EXPECT_NE(made->current()->objectFlags & SceneFlag_Collision, 0u);

    // Offline again, so that the record is saved in the state the load is shown to ignore.
    made->set_offline(true);
    servlib::storage_folder_c record("b");
    ASSERT_TRUE(made->save(nullptr, nullptr, record, 0));
    atom_bridge_c* fresh = bridge(nullptr);
    // Started from a definition without "offline", the bridge is online before the load and has to
    // be so after it.
    fresh->start(0);
    fresh->load(record);
    EXPECT_FALSE(fresh->is_offline());
    EXPECT_EQ(fresh->flags & ATOM_HIDDEN, 0u);
}

}  // namespace
