/*
 * Checks what deactivating an arena does to armies, messages, atoms and cells when a battle ends.
 * The fixture installs a session with its own unit registry, gives the hero's client the uid 77
 * and links a 2 by 3 board to battle data that the fixture itself owns. A test fills that data
 * with an outcome and stacks, calls deactivate(), then reads the result back through army slots,
 * temp values and the logic server's queue. The queue belongs to a shared instance, so it is
 * cleared before and after each test.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/client.h"
#include "game/core/game_ui_port.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"
#include "tests/game/arena/board_fixture.h"
#include "tests/game/location/world_fixture.h"

namespace {

class DeactivateSession final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return hero; }
    // Takes over the units inserted into it, so the hero pointer below and the pointers add_enemy
    // returns are valid only as long as this session.
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

// A stack of the battle: side, army slot, count, unit flags, own name.
struct stack_s {
    std::uint32_t side;
    std::int32_t slot;
    std::int32_t count;
    std::uint32_t flags;
    const char* name;
};

class ArenaDeactivate : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        core->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        auto made = std::make_unique<DeactivateSession>();
        // Kept as a raw pointer because the next line moves the ownership into core; it dangles
        // once core->session is reset.
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        hero_atom = atoms.make(2, 0);
        auto client = std::make_unique<client_c>(hero_atom);
        // The number an enemy's "fhuid" has to equal to count as fighting this hero. The tests use
        // 12 and 5 for units that must be left out.
        client->uid = 77;
        hero_atom->set_client(std::move(client));
        core->hero_atom = hero_atom;
        boardtest::grid_s g;
        g.rows = 2;
        g.columns = 3;
        arena = boardtest::make_arena(g);
        data = std::make_unique<location_arena_data_c>(nullptr, "a0");
        // A borrowed link: the fixture keeps the data alive and must let the arena go before it.
        arena->location_data = data.get();
        ModuleLogicServer_c::instance()->clear_messages();
    }
    void TearDown() override {
        ModuleLogicServer_c::instance()->clear_messages();
        // The arena goes before the data it points to, and core's hero pointer is cleared before
        // atoms.clear() below.
        arena.reset();
        data.reset();
        core->hero_atom = nullptr;
        core->session.reset();
        SetGameUiExists(false);
        core->ui.reset();
        atoms.clear();
        WorldTest::TearDown();
    }
    logic_unit_c* add_enemy(const char* name, std::uint32_t fhuid, const char* army) {
        logic_unit_c* unit = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, name));
        // "fhuid" ties the unit to a hero's client uid, while "item_id" is a marker whose removal
        // the defeat test looks for.
        unit->temp_folder()->put(new servlib::storage_uint_c("fhuid", fhuid));
        unit->temp_folder()->put(new servlib::storage_int_c("item_id", 3));
        set_army(unit, army);
        return unit;
    }
    // The text alternates names and counts and fills the slots from 1 upwards: "imp|3|elf|2" gives
    // imp*3 in slot 1 and elf*2 in slot 2.
    static void set_army(logic_unit_c* unit, const char* text) {
        army_c army;
        army.attach(unit);
        army.set_definition(text, true, false, true);
    }
    // Gives "knight*3" for a filled slot and an empty string for one without a count, so one
    // comparison covers name, count and absence.
    static std::string slot(logic_unit_c* unit, int i) {
        army_c army;
        army.attach(unit);
        std::string name;
        std::int32_t count = 0;
        army.get_slot(i, &name, &count);
        return count > 0 ? name + "*" + std::to_string(count) : "";
    }
    // Appends to data->units without clearing it, so a test that runs several battles has to empty
    // the list first. The list borrows each client from its atom, which stays in the fixture's
    // atoms.
    void add_stacks(const std::vector<stack_s>& stacks) {
        for (const stack_s& s : stacks) {
            atom_c* atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, s.side, s.flags);
            auto* unit = dynamic_cast<client_arena_actor_c*>(atom->client());
            unit->army_slot = s.slot;
            unit->count = s.count;
            unit->block_name = servlib::str_c(s.name);
            data->units.push_back(unit);
        }
    }
    // The targets of the posted messages, with their ids.
    static std::vector<std::string> posted() {
        servlib::storage_folder_c queue("q");
        msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
        // The queue is read by saving it into a scratch folder, where each message is a subfolder;
        // a win message to e1 then reads "e1:ARENA_WIN:hero".
        pool.save_queue(pool.current(), queue);
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < queue.count(); ++i) {
            const auto* m = static_cast<const servlib::storage_folder_c*>(queue.get(i));
            out.push_back(std::string(m->get_str("tlu").c_str()) + ":" + m->get_str("msg").c_str() + ":" +
                          m->get_str("slu").c_str());
        }
        return out;
    }

    DeactivateSession* session = nullptr;
    boardtest::atoms_c atoms;
    atom_c* hero_atom = nullptr;
    // TearDown resets these two by hand. Left to the destructor, members go in reverse order and
    // the data would be freed while the arena still pointed to it.
    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
};

constexpr std::uint32_t kNamed = UNIT_FLAG_NAMED;

// Of the seven stacks only three count: the two archers share slot 3 and give 5 + 2 = 7, and the
// knights go to slot 1. The others drop out for their flag, a count of 0, slot 0 or the other
// side.
TEST_F(ArenaDeactivate, VictoryEmptiesTheHerosFirstSlotsAndWritesSideOneBack) {
    set_army(session->hero, "wolf|9|bear|8|elk|7|owl|6|fox|5|orc|4");
    logic_unit_c* e1 = add_enemy("e1", 77, "imp|3");
    logic_unit_c* e2 = add_enemy("e2", 77, "imp|3");
    // Carries another uid than the hero's, so the list of posted messages must not name it.
    logic_unit_c* e3 = add_enemy("e3", 12, "imp|3");
    add_stacks({
        {1, 3, 5, kNamed, "archer"},
        {1, 3, 2, kNamed, "archer"},  // same slot: the counts add up
        {1, 2, 4, kNamed | UNIT_FLAG_OUT_OF_ARMY, "ghost"},
        {1, 4, 0, kNamed, "dead"},
        {1, 0, 6, kNamed, "slotless"},
        {4, 5, 9, kNamed, "enemy"},
        {1, 1, 3, kNamed, "knight"},
    });
    data->outcome = ARENA_OUTCOME_VICTORY;
    arena->board->cells[2]->set_layer(2);
    arena->deactivate();
    EXPECT_EQ(core->ui->stat_get("ma_exterminator"), 1);
    EXPECT_EQ(slot(session->hero, 1), "knight*3");
    EXPECT_EQ(slot(session->hero, 2), "");
    EXPECT_EQ(slot(session->hero, 3), "archer*7");
    EXPECT_EQ(slot(session->hero, 4), "");
    EXPECT_EQ(slot(session->hero, 5), "");
    EXPECT_EQ(slot(session->hero, 6), "orc*4");  // beyond slot 5: kept
    // After a victory the beaten unit's army stays as it was; only the hero's is rewritten.
    EXPECT_EQ(slot(e1, 1), "imp*3");
    EXPECT_EQ(posted(), (std::vector<std::string>{"e1:ARENA_WIN:hero", "e2:ARENA_WIN:hero"}));
    (void)e2;
    (void)e3;
    EXPECT_TRUE(arena->flags & ARENA_CLOSED);
    EXPECT_EQ(arena->board->cells[2]->layer(), 0u);
    // The lowest finite float, so any ordinary time compares as later.
    EXPECT_EQ(arena->event_horizon, -3.4028235e38f);
}

TEST_F(ArenaDeactivate, DefeatWritesTheEnemySideIntoTheFightingUnitOnly) {
    struct defeat_case_s {
        std::int32_t outcome;
        std::uint32_t fhuid;
        const char* army_after;
        const char* message;
    } cases[] = {
        {ARENA_OUTCOME_DEFEAT, 77, "troll*9", "e0:ARENA_LOOSE:hero"},
        {ARENA_OUTCOME_UNDECIDED, 77, "troll*9", "e1:ARENA_CANCEL:hero"},
        {ARENA_OUTCOME_DEFEAT, 5, "imp*3", nullptr},  // no unit fights the hero: nothing written
    };
    // Gives each case a unit of its own, e0 to e2, because earlier ones stay in the registry.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        ModuleLogicServer_c::instance()->clear_messages();
        logic_unit_c* e = add_enemy(("e" + std::to_string(n++)).c_str(), c.fhuid, "imp|3|elf|2");
        ASSERT_NE(e, nullptr);
        // Without this the stacks of the previous case would still be listed beside the new ones.
        data->units.clear();
        add_stacks({{4, 1, 9, kNamed, "troll"}, {1, 2, 5, kNamed, "archer"}});
        data->outcome = c.outcome;
        arena->deactivate();
        EXPECT_EQ(slot(e, 1), c.army_after);
        // Slot 2 held elf*2 and side 4 brings no stack for it, so it must end up empty; the
        // archers of side 1 must not land there either.
        if (c.fhuid == 77) EXPECT_EQ(slot(e, 2), "");
        EXPECT_EQ(e->get_temp_value("item_id") == nullptr, c.fhuid == 77);
        std::vector<std::string> expected;
        if (c.message != nullptr) expected.push_back(c.message);
        EXPECT_EQ(posted(), expected);
        // Unties this unit from the hero. With 77 left in place, the next case would have two
        // units that match.
        e->temp_folder()->put(new servlib::storage_uint_c("fhuid", 0));
    }
}

TEST_F(ArenaDeactivate, SpawnedAtomsAndChessPiecesLeaveTheLocation) {
    atom_create_params_s p;
    p.location = arena.get();
    p.uid = 5;
    auto* spawned = new worldtest::test_atom_c(p, 3);
    arena->add_atom(spawned, nullptr);
    // This atom is known to the location and to its spawned list, while the piece below is known
    // to the location and a cell. Both have to be gone afterwards.
    arena->add_spawned_atom(spawned);
    p.uid = 6;
    auto* piece = new worldtest::test_atom_c(p, CELL_ATOM_CHESSPIECE);
    arena->add_atom(piece, nullptr);
    arena->board->cells[1]->atom = piece;
    data->outcome = ARENA_OUTCOME_UNDECIDED;
    // A null entry is enough to make the queue non-empty.
    data->round_queue.push_back(nullptr);
    arena->deactivate();
    EXPECT_TRUE(arena->spawned_atoms.empty());
    EXPECT_EQ(arena->find_atom(5), nullptr);
    EXPECT_EQ(arena->find_atom(6), nullptr);
    EXPECT_EQ(arena->board->cells[1]->atom, nullptr);
    EXPECT_TRUE(data->round_queue.empty());
}

}  // namespace
