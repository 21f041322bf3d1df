// The character atom: phases, relations from the first actor and goods,
// the water test at start and across loads, map icons, chat logic under
// the conversation pause, marks, cursors and the offline switch.
#include <gtest/gtest.h>

#include "engine/servlib/maths/random.h"
#include "game/atoms/atom_npc.h"
#include "game/atoms/brain.h"
#include "game/atoms/client_map_objects.h"
#include "game/location/game_scene_objects.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/actor.h"
#include "game/logic/logic_ports.h"
#include "game/logic/msg_inpool.h"
#include "game/location/game_location.h"
#include "tests/game/atoms/counting_attachment.h"
#include "tests/game/atoms/map_kind_fixture.h"

namespace {

using namespace mapobj_test;

// Builds characters through the same definition and client path for each test. The unit member
// points to the logic unit of the last make() call that asked for one, so a test that makes two
// characters reaches only the second one's unit through it. The registry owns the unit; the
// pointer is only borrowed.
class AtomNpcTest : public MapKindTest {
protected:
    // The base set-up comes first because the location is built on the session. The landscape is
    // sized to one by one here so that water_at has a passfield with cells to mark.
    void SetUp() override {
        MapKindTest::SetUp();
        SetGameUiExists(true);
        location = std::make_unique<game_location_map_c>(session);
        location->landscape().resize(1, 1);
    }
    // A character of the definition with a unit unless without_unit; extra
    // "main" keys through main_out.
    atom_npc_c* make(const char* name = "npc", std::function<void(servlib::storage_folder_c&)> main_keys = {},
                     bool with_unit = true) {
        servlib::storage_folder_c* main = nullptr;
        servlib::storage_folder_c* definition = define(name, "npc", {{"wave", "open.bsa"}, {"wateridle", "idle.bsa"}}, &main);
        // The extra keys must be in the main folder before the constructor runs below, because the
        // tests check values such as mark_kind straight after make(), without a start.
        if (main_keys) main_keys(*main);
        atom_npc_c* npc = keep(new atom_npc_c(params(definition)), name);
        if (with_unit) {
            unit = session->registry.insert_unit(
                std::make_unique<logic_unit_c>(&session->registry, ("npcunit" + std::to_string(uids)).c_str()));
            // The link is written straight into the client, without the unit's own attach call. A
            // test that needs the unit to know its client has to clear this pointer and attach by
            // the unit's method.
            static_cast<client_c*>(npc->client())->unit = unit;
        }
        return npc;
    }
    static void place(atom_c* atom, float x, float z) {
        const float spot[3] = {x, 0.0f, z};
        atom->set_transform_parts(1, spot, 1.0f, 0.0f, 0.0f, 0.0f);
    }
    // Takes whole cell indices, while place takes world coordinates that are rounded to a cell.
    // The flag is or-ed in, so what the cell already holds stays.
    void water_at(std::int32_t x, std::int32_t z) {
        location->landscape().passfield()->cell(x, z)->flags |= PASSCELL_WATER;
    }
    logic_unit_c* unit = nullptr;
};

TEST_F(AtomNpcTest, ThePhaseCountsCharactersInPeriodsOf333) {
    // The phase is the character's number modulo 333, in thousandths. With 331 made before, the
    // next is number 332 and gets 0.332; number 333 wraps to 0.0 and number 334 gets 0.001 again.
    const std::pair<std::uint32_t, double> cases[] = {{0, 0.001}, {331, 0.332}, {332, 0.0}, {333, 0.001}};
    for (const auto& [before, phase] : cases) {
        // The counter is static and shared by all characters, so it is set before each make();
        // otherwise the result would depend on how many were made earlier.
        atom_npc_c::constructed = before;
        EXPECT_NEAR(make()->phase, phase, 1e-9) << "character number " << before + 1;
    }
}

TEST_F(AtomNpcTest, RelationsComeFromTheFirstActorAndTheGoods) {
    struct case_s {
        const char* what;
        bool actor;
        std::uint32_t actor_flags;
        std::uint32_t shop_units;
        bool fightable;  // flag 32 and units in the army
        const char* nofight;
        std::int32_t before;
        std::int32_t after;
    };
    // The actor decides between 4 and 5: an engaged one gives 4, other flags give 5, and with no
    // flags or no actor an old 4 or 5 falls back to 0. Goods turn 0 into 3 unless the unit can
    // fight, and "nofight" lifts that exception. A relation of 1 is not touched by goods, and a 3
    // stays when there are none.
    const case_s cases[] = {
        {"accepted by the actor", true, actor_c::kEngaged, 0, false, nullptr, 0, 4},
        {"a failed test with actor flags", true, 0x10, 0, false, nullptr, 0, 5},
        {"a failed test without flags clears 5", true, 0, 0, false, nullptr, 5, 0},
        {"no actor clears 4", false, 0, 0, false, nullptr, 4, 0},
        {"goods without flag 32 trade", false, 0, 2, false, nullptr, 0, 3},
        {"goods and a fightable unit keep 0", false, 0, 2, true, nullptr, 0, 0},
        {"nofight trades", false, 0, 2, true, "1", 0, 3},
        {"trade survives the goods", false, 0, 0, false, nullptr, 3, 3},
        {"aggression stays", false, 0, 2, false, nullptr, 1, 1},
    };
    for (const case_s& c : cases) {
        // The previous case's actor has to go, since the list is searched for the first actor and
        // number 40 is used again in each case that has one.
        session->actor_list.clear();
        atom_npc_c* npc = make();
        if (c.actor) {
            auto actor = std::make_unique<actor_c>(40);
            actor->set_flags(c.actor_flags);
            session->actor_list.push_back(std::move(actor));
            // The actor must be known in two places: the session list owns it, and the unit refers
            // to it by its number 40.
            unit->add_actor(40, true);
        }
        if (c.shop_units != 0) unit->shop_units_change("peasant", static_cast<std::int32_t>(c.shop_units));
        // Both conditions are set together: the flag and an army of five. The cases without them
        // have neither, so the table does not tell which of the two alone would be enough.
        if (c.fightable) {
            unit->set_flags(32, true);
            give_unit_army(unit, "peasant|5");
        }
        if (c.nofight != nullptr) set_unit_var(unit, "nofight", c.nofight);
        npc->relation = c.before;
        // A phase below zero shows whether the call moves it on by one period: -0.01 + 0.333 =
        // 0.323, checked below for each case, also where the relation itself does not change.
        npc->phase = -0.01;
        EXPECT_EQ(npc->get_relation(), c.after) << c.what;
        EXPECT_NEAR(npc->phase, 0.323, 1e-9) << c.what;
    }
}

TEST_F(AtomNpcTest, TheWaterTestAtStartHoldsAcrossLoads) {
    water_at(3, 4);
    atom_npc_c* npc = make("swimmer");
    // The position is rounded to the nearest cell, not cut off: 3.2 becomes 3 and 3.8 becomes 4,
    // which is the water cell. Cutting off would give cell 3, 3 and a dry character.
    place(npc, 3.2f, 3.8f);
    npc->start(0);
    EXPECT_NE(npc->flags & ATOM_IN_WATER, 0u);
    EXPECT_NE(npc->flags & ATOM_NPC_WATER_KNOWN, 0u);
    // The caller asks for "idle" and the atom swaps in "wateridle" because of the water bit, so
    // loops and brains need not know about water.
    npc->play_animation("idle", false, false);  // as its loop or its brain plays it again
    EXPECT_EQ(playing(*npc), "wateridle");
    // A record that says "dry" leaves the decided bit alone.
    atom_npc_c* dry = make("walker");
    servlib::storage_folder_c record("r");
    // The walker has not been started, so no water test has run for it and its record carries no
    // water bit into the load below.
    dry->save(nullptr, nullptr, record, 0);
    npc->load(record);
    EXPECT_NE(npc->flags & ATOM_IN_WATER, 0u);
    npc->play_animation("idle", false, false);
    EXPECT_EQ(playing(*npc), "wateridle");

    struct case_s {
        const char* what;
        float x, z;
        std::uint32_t interaction;
        std::uint32_t in_water;
        std::uint32_t known;
    };
    // Two bits are needed because a dry cell and a skipped test both leave ATOM_IN_WATER clear;
    // only the known bit tells them apart. In the second case 2.6 rounds to 3 and 4.4 to 4, the
    // water cell. A position outside the field counts as tested and dry.
    const case_s cases[] = {
        {"a dry cell", 6.0f, 6.0f, 0, 0, ATOM_NPC_WATER_KNOWN},
        {"rounded onto the water cell", 2.6f, 4.4f, 0, ATOM_IN_WATER, ATOM_NPC_WATER_KNOWN},
        {"beyond the field", -3.0f, 4.0f, 0, 0, ATOM_NPC_WATER_KNOWN},
        {"the core skips the test", 3.0f, 4.0f, CORE_INTERACTION_NO_WATER_TEST, 0, 0},
    };
    for (const case_s& c : cases) {
        // The core's flags have to be in place before start, where the test runs; changing them
        // afterwards would not undo a decision already made.
        core->interaction_flags = c.interaction;
        atom_npc_c* other = make("other");
        place(other, c.x, c.z);
        other->start(0);
        EXPECT_EQ(other->flags & ATOM_IN_WATER, c.in_water) << c.what;
        EXPECT_EQ(other->flags & ATOM_NPC_WATER_KNOWN, c.known) << c.what;
    }
    core->interaction_flags = 0;
}

TEST_F(AtomNpcTest, StartFlagsAndDefinitionKeys) {
    // A start with 0x200 leaves the character bare: no animation plays and no brain is given, so
    // callers that use it must supply both themselves.
    atom_npc_c* skipped = make();
    skipped->start(0x200);
    EXPECT_EQ(playing(*skipped), "");
    EXPECT_EQ(static_cast<client_c*>(skipped->client())->brains, nullptr);

    atom_npc_c* offline = make("ghost", [](servlib::storage_folder_c& main) {
        main.add(new servlib::storage_uint_c("offline", 1));
        main.add(new servlib::storage_uint_c("norndframe", 1));
        main.add(new servlib::storage_str_c("minimap_pic_type", servlib::str_c("FRIEND")));
        main.add(new servlib::storage_str_c("minimap_pic_size", servlib::str_c("SMALL")));
    });
    EXPECT_EQ(offline->mark_kind, MINIMAP_KIND_FRIEND);
    EXPECT_EQ(offline->mark_size, MINIMAP_SIZE_SMALL);
    // A random start frame is drawn from the C runtime's generator.
    std::uint32_t drawn = servlib::crt_random().state();
    offline->start(0);
    EXPECT_TRUE(offline->is_offline());
    EXPECT_EQ(servlib::crt_random().state(), drawn) << "norndframe 1: no random start";
    atom_npc_c* loaded = make("ghost2", [](servlib::storage_folder_c& main) {
        main.add(new servlib::storage_uint_c("offline", 1));
    });
    // The state is read again after make(), so that the comparison below sees only what start
    // itself draws from the generator.
    drawn = servlib::crt_random().state();
    // The definition says offline, yet with the load bit 0x1 start does not apply that key.
    // Otherwise each load would switch off a character that had been brought online during play.
    loaded->start(0x1);
    EXPECT_FALSE(loaded->is_offline()) << "a start of a load keeps the record's state";
    EXPECT_NE(servlib::crt_random().state(), drawn) << "a random start frame";
    atom_npc_c* plain = make("plain");
    EXPECT_EQ(plain->mark_kind, MINIMAP_OFF) << "no texts: the mark stays off";
    EXPECT_STREQ(plain->get_cursor_name().c_str(), "talk");
    // "talk" is only the fallback for an empty cursor; a name set on the atom wins.
    plain->cursor = servlib::str_c("chat");
    EXPECT_STREQ(plain->get_cursor_name().c_str(), "chat");
}

TEST_F(AtomNpcTest, TheIconRefreshMessageGivesTheMarkTheUnitsClasses) {
    world_install();
    atom_npc_c* npc = make("guide", [](servlib::storage_folder_c& main) {
        main.add(new servlib::storage_str_c("minimap_pic_type", servlib::str_c("friend")));
        main.add(new servlib::storage_str_c("minimap_pic_size", servlib::str_c("small")));
    });
    auto* client = static_cast<client_c*>(npc->client());
    // make() has linked the client to the unit by hand. The link is cleared so that the attach
    // call below sets up both sides, and the unit can pass the refresh message on to this client.
    client->unit = nullptr;
    unit->attach_client_quiet(client);
    msg_inpool_c refresh(MSG_REFRESH_ICON, MSG_TO_TARGET);
    EXPECT_TRUE(unit->receive_message(refresh));
    EXPECT_EQ(npc->mark_kind, MINIMAP_KIND_FRIEND) << "the block's texts, upper-cased";
    EXPECT_EQ(npc->mark_size, MINIMAP_SIZE_SMALL);
    // A script turns the character against the hero.
    unit->vars().put(std::make_unique<logic_var_c>("mmt", 4), "mmt");
    // The variable overrides only the kind of the mark. The size still comes from the definition,
    // which is why it is expected to stay small after the second refresh.
    unit->vars().find("mmt")->set_str(unit, "ENEMY");
    EXPECT_TRUE(unit->receive_message(refresh));
    EXPECT_EQ(npc->mark_kind, MINIMAP_KIND_ENEMY);
    EXPECT_EQ(npc->mark_size, MINIMAP_SIZE_SMALL);
    // The unit lets go of its client and the world port is emptied, so nothing installed for this
    // test is left for the next one.
    unit->detach_client();
    set_logic_world_port(nullptr);
}

TEST_F(AtomNpcTest, AMapIconStaysHiddenBackOnline) {
    // Going offline hides both characters and coming back makes both alive again. Only the plain
    // one loses the hidden bit; whoever reads ATOM_HIDDEN must not take it to mean offline.
    for (const bool icon : {true, false}) {
        atom_npc_c* npc = make("iconic");
        if (icon) npc->flags |= ATOM_NPC_MAP_ICON;
        npc->start(0);
        npc->set_offline(true);
        EXPECT_NE(npc->flags & ATOM_HIDDEN, 0u);
        npc->set_offline(false);
        EXPECT_EQ(npc->life_state(), SPECIAL_ALIVE);
        EXPECT_EQ((npc->flags & ATOM_HIDDEN) != 0, icon) << icon;
    }
}

// A brain that answers the end of an animation with "idle", as an idle
// script would.
class idle_again_brain_c final : public brain_c {
public:
    idle_again_brain_c() : brain_c(BRAIN_MAP_IDLE) {}
    void on_event(std::int32_t event, std::int32_t) override {
        // Only the act event is answered. The client and its atom are tested because a brain may
        // get an event while it is not attached to either.
        if (event == BRAIN_EVENT_ACT && client != nullptr && client->atom != nullptr)
            client->atom->play_animation("idle", false, false);
    }
    void command(const brain_msg_s&) override {}
};

TEST_F(AtomNpcTest, ChatLogicAnimatesOnlyUnderTheConversationPause) {
    // Not stepping fully (the game paused), a one-shot that ends is handed on
    // only when the animation is forced: the brain takes it back to "idle";
    // otherwise it rests in its final pose.
    struct case_s {
        const char* what;
        bool chatlogic;
        std::uint32_t pause;
        const char* after;
    };
    // The pause word must equal the conversation bit, not merely contain it: with 0x4 added, the
    // same character comes to rest and nothing is playing. The empty text stands for no running
    // animation.
    const case_s cases[] = {
        {"chat logic in its conversation", true, NPC_CHAT_PAUSE, "idle"},
        {"chat logic with another pause bit too", true, NPC_CHAT_PAUSE | 0x4, ""},
        {"without chat logic", false, NPC_CHAT_PAUSE, ""},
    };
    for (const case_s& c : cases) {
        atom_npc_c* npc = make("talker", [&](servlib::storage_folder_c& main) {
            main.add(new servlib::storage_uint_c("chatlogic", c.chatlogic ? 1 : 0));
        });
        EXPECT_EQ((npc->flags & ATOM_NPC_CHAT_LOGIC) != 0, c.chatlogic) << c.what;
        npc->start(0);
        // The brain goes in after start, so that it is the one asked when "wave" ends, whatever
        // brain start has given.
        static_cast<client_c*>(npc->client())->set_brain(new idle_again_brain_c(), false);
        ui->pause_flags = c.pause;
        npc->play_animation("wave", false, false);
        steps(*npc, 2, false);
        EXPECT_EQ(playing(*npc), c.after) << c.what;
        // The pause is lifted again so that the next character is made and started in an unpaused
        // game.
        ui->pause_flags = 0;
    }
}

TEST_F(AtomNpcTest, AMapIconUpdatesItsAttachmentsOnlyNearTheHeroOrOnAnArena) {
    counting_attachment::scope_c kind;
    atom_npc_c* npc = make("marked");
    servlib::storage_folder_c* definition = core->find_atom_data("marked");
    counting_attachment::add_tagged_point(*definition, "top");
    // The "top" point was added to the definition after the atom had been built from it, so the
    // attach points have to be built again by hand.
    npc->build_attach_points(*definition->find_folder("attachments"));
    place(npc, 100.0f, 100.0f);
    npc->start(0);
    struct case_s {
        bool icon;
        bool drawn;
        float hero_x;
        float hero_y;
        std::uint32_t location_flags;
        bool runs;
    };
    // The character stands at 100, 0, 100 and the hero's z is 100 too. At x 139.9 the distance is
    // 39.9 and the update runs; at 140 it is 40 and does not. With a height of 40 the flat
    // distance would be 0, so the refusal shows that height is included.
    const case_s cases[] = {
        {true, false, 139.9f, 0.0f, 0, true},   // within 40 units
        {true, false, 140.0f, 0.0f, 0, false},  // exactly 40 away
        {true, false, 100.0f, 40.0f, 0, false}, // the height counts too
        {true, false, 500.0f, 0.0f, LOCATION_ARENA, true},
        {true, true, 500.0f, 0.0f, 0, false},   // drawn does not matter for an icon
        {false, true, 500.0f, 0.0f, 0, true},   // others: while drawn
        {false, false, 100.0f, 0.0f, 0, false},
    };
    for (const case_s& c : cases) {
        // One character serves all cases, so both bits are cleared before the case's own are set;
        // otherwise an icon bit from one row would leak into the next.
        npc->flags = (npc->flags & ~(ATOM_NPC_MAP_ICON | static_cast<std::uint32_t>(ATOM_DRAWN))) |
                     (c.icon ? ATOM_NPC_MAP_ICON : 0u) | (c.drawn ? static_cast<std::uint32_t>(ATOM_DRAWN) : 0u);
        core->hero_spot[0] = c.hero_x;
        core->hero_spot[1] = c.hero_y;
        core->hero_spot[2] = 100.0f;
        location->flags = c.location_flags;
        // The counter is shared and adds up, so it is zeroed for each case. One takt then gives
        // exactly one update or none.
        counting_attachment::seen().updates = 0;
        npc->takt(0.1f, true);
        EXPECT_EQ(counting_attachment::seen().updates, c.runs ? 1 : 0)
            << c.icon << " " << c.drawn << " " << c.hero_x << " " << c.hero_y << " " << c.location_flags;
    }
    location->flags = 0;
}

TEST_F(AtomNpcTest, ACharacterWhoseLogicIsOffStands) {
    for (const bool logic_on : {true, false}) {
        atom_npc_c* npc = make("walker");
        place(npc, 8.0f, 8.0f);
        ui->map.logic_on = logic_on;
        npc->start(0);
        auto* client = static_cast<client_npc_c*>(npc->client());
        client->position[0] = 8.0f;
        client->position[2] = 8.0f;
        client->start_segment(0.0f, 3.0f, nullptr, false, false);
        client->speed = 2.0f;
        // At speed 2 a step of 0.2 covers 0.4, so 2.6 of the 3.0 remain. With the logic off the
        // distance drops to 0 instead of staying at 3.0: the segment is ended, not merely put on
        // hold.
        client->update(0.2f);
        EXPECT_FLOAT_EQ(client->distance, logic_on ? 2.6f : 0.0f) << logic_on;
    }
}

TEST_F(AtomNpcTest, TheRecordRoundTripsWithNao) {
    atom_npc_c* npc = make("rec");
    npc->start(0);
    // Offline is not the state start leaves here, so the copy can only get it, and the hidden bit
    // that goes with it, from the record.
    npc->set_offline(true);
    servlib::storage_folder_c first("n");
    ASSERT_TRUE(npc->save(nullptr, nullptr, first, 0));
    atom_npc_c* copy = make("rec", {}, false);
    // The copy takes over the original's uid before it loads, so that the two records can be
    // compared byte by byte at the end.
    copy->set_uid(npc->uid());
    copy->load(first);
    EXPECT_TRUE(copy->is_offline());
    EXPECT_NE(copy->flags & ATOM_HIDDEN, 0u);
    servlib::storage_folder_c second("n");
    ASSERT_TRUE(copy->save(nullptr, nullptr, second, 0));
    EXPECT_EQ(worldtest::tree_bytes(first), worldtest::tree_bytes(second));
}

}  // namespace
