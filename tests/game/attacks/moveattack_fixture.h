// A battle for the move-attack tests: a hexagonal board of 8 rows and 10
// columns (ids row * 10 + column), the battle data with sides 1 and 4
// fighting each other, a Lua damage function the test writes, and units
// with parameter blocks placed on cells.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_animated.h"
#include "game/attacks/attack_moveattack.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/board_fixture.h"

namespace matest {

// Answers the session port from public fields, so a test changes the current location or hero by
// plain assignment. Both pointers are borrowed and start null; SetUp fills in the location, and
// the hero stays null until a test sets one.
class session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lua_funcset_c lua;
    game_location_c* location = nullptr;
    logic_unit_c* hero = nullptr;
};

// A model-less animated chess piece: a unit whose sequences the tests read.
class animated_piece_c final : public atom_animated_c {
public:
    explicit animated_piece_c(const atom_create_params_s& params) : atom_animated_c(params, false) {
        kind_ = CELL_ATOM_CHESSPIECE;
    }
    // Empty overrides: ticks, info updates and starts run no code here, so they change nothing a
    // test reads.
    void takt(float, bool) override {}
    void update_info() override {}
    void start(std::uint32_t) override {}
};

// Three borrowed views of one placed unit. The block belongs to blocks_, so a copy kept past
// TearDown dangles.
struct unit_s {
    atom_c* atom = nullptr;
    client_arena_actor_c* client = nullptr;
    arena_actor_logic_params_s* block = nullptr;
};

class MoveAttackTest : public boardtest::board_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        game_config().config_table().set_par(u"resistances", u"physical");
        // The respawn tests set bit 0 of a feature set to mean "undead", the first name here, so
        // reordering this list would change what they check.
        game_config().config_table().set_par(u"features", u"undead,eyeless");
        servlib::block_par_c* names = game_config().config_table().add_block(u"maoptions");
        names->set_par(u"3in1", u"4");
        names->set_par(u"6in1", u"8");
        names->set_par(u"anyside", u"1");
        boardtest::grid_s g;
        g.rows = 8;
        g.columns = 10;
        build(g);
        arena->adscript = "apply_damage";
        data = std::make_unique<location_arena_data_c>(nullptr, "a0");
        arena->location_data = data.get();
        // Arena and battle data point at each other through raw pointers, so both links must be
        // set by hand.
        data->location = arena.get();
        // Hostility is entered once in each direction.
        data->add_belligerent(1, 4);
        data->add_belligerent(4, 1);
        auto made = std::make_unique<session_c>();
        // The raw pointer is taken before the move below hands the session to core and leaves the
        // local empty.
        session = made.get();
        session->location = arena.get();
        core->session = std::move(made);
        // A failed assertion leaves SetUp at once; GoogleTest then skips the test body but still
        // runs TearDown.
        ASSERT_TRUE(session->lua.OpenStdLibs());
        set_arena_port(&arena_effects_port());
        game_location_arena_c::set_current(arena.get());
        // Runs Lua code in the session's state, so it has to follow the session setup above. A
        // test may call it again to replace the default 3.
        damage("3");
    }
    void TearDown() override {
        attacks_.clear();
        // Atoms leave the arena while it still exists; it is freed further down.
        for (atom_c* a : placed_) a->set_location(nullptr);
        // The boss client is owned by an atom in owned_atoms_, so the battle data must drop its
        // pointer before the next line frees that atom.
        if (data) data->boss = nullptr;
        owned_atoms_.clear();
        game_location_arena_c::set_current(nullptr);
        core->session.reset();
        blocks_.clear();
        arena.reset();
        data.reset();
        game_config().config_table().clear();
        board_test_c::TearDown();
    }

    // A battle unit of a side on a cell (-1: off the board) with action
    // points; a stack of count creatures of health 10.
    unit_s unit(std::uint32_t side, int cell_id, std::int32_t ap = 5, std::uint32_t kind = CELL_ATOM_CHESSPIECE,
                std::int32_t count = 10) {
        return place_unit(atoms.make(kind, 2, side, UNIT_FLAG_TAKEDMG), cell_id, ap, count);
    }
    // The battle's boss: a pawn of side 4 on a cell whose "cell_attack_boss"
    // script is the Lua function named; the area cells carry boss part 1.
    unit_s boss(int cell_id, const char* cell_script, std::initializer_list<int> area) {
        auto definition = std::make_unique<servlib::storage_folder_c>("boss");
        auto* scripts = new servlib::storage_folder_c("scripts");
        scripts->add(new servlib::storage_str_c("cell_attack_boss", cell_script));
        definition->add(scripts);
        atom_create_params_s p;
        // The definition is passed as a raw pointer. It is parked in definitions_, which TearDown
        // does not clear, so it outlives the boss atom.
        p.definition = definition.get();
        auto atom = std::make_unique<worldtest::test_atom_c>(p, CELL_ATOM_PAWN);
        auto client = std::make_unique<client_pawn_c>(atom.get());
        client->side = 4;
        client->unit_flags = UNIT_FLAG_TAKEDMG;
        client->flags |= CLIENT_FLAG_BOSS;
        // Must precede the move into set_client, after which the local pointer is empty.
        data->boss = client.get();
        atom->set_client(std::move(client));
        unit_s u = place_unit(atom.get(), cell_id, 5, 10);
        // Has to come after place_unit, which names every atom after its cell.
        u.atom->set_name(servlib::str_c("boss"));
        // The shifted 1 is OR-ed in, so the cell's other property bits stay. The boss's own cell
        // is marked only if area lists it.
        for (int id : area) cell(id)->props |= 1u << CELL_PROP_BOSS_SHIFT;
        definitions_.push_back(std::move(definition));
        owned_atoms_.push_back(std::move(atom));
        return u;
    }
    // The atom must already have a client of type client_arena_actor_c, since the cast below is
    // unchecked, and the atom must live until TearDown.
    unit_s place_unit(atom_c* atom, int cell_id, std::int32_t ap, std::int32_t count) {
        unit_s u;
        u.atom = atom;
        u.atom->set_location(arena.get());
        placed_.push_back(u.atom);
        // Cell 34 gives "unit34", the row name the respawn tests use in their hit matrix; off the
        // board it is "unit-1".
        servlib::str_c name("unit");
        name += std::to_string(cell_id).c_str();
        u.atom->set_name(name);
        u.client = static_cast<client_arena_actor_c*>(u.atom->client());
        auto block = std::make_unique<arena_actor_logic_params_s>(u.client);
        block->params[PARAM_HEALTH].base = 10;
        block->params[PARAM_HITBACK].base = 1;
        block->params[PARAM_DISMOVE].base = 0;
        block->params[PARAM_KRIT].base = 0;
        block->count = count;
        // Equal to the health base, so the stack starts unwounded: a count of 10 holds 9 * 10 + 10
        // = 100 points. A test that changes the base must set this as well.
        block->top_health = 10;
        block->movement_left = ap;
        block->unit_flags = UNIT_FLAG_TAKEDMG;
        u.block = block.get();
        // The block is on the heap, so this pointer stays valid when its owner moves into blocks_
        // below.
        u.client->logic_params = block.get();
        u.client->count = count;
        // A second unit on the same cell replaces the first here, yet both remain in data->units.
        if (cell_id >= 0) cell(cell_id)->atom = u.atom;
        data->units.push_back(u.client);
        blocks_.push_back(std::move(block));
        return u;
    }
    // A move-attack of the unit from text keys.
    aa_attack_moveattack_c* attack(const unit_s& u, std::initializer_list<std::pair<const char*, const char*>> keys) {
        auto f = attacktest::folder("hit", keys);
        // "physical" is the one resistance name SetUp registers.
        attacktest::add_damage(*f, {{"physical", "2"}});
        attacks_.push_back(std::make_unique<aa_attack_moveattack_c>(u.client, f.get()));
        // The attack stays owned by attacks_; later additions do not move it, so the pointer holds
        // until TearDown.
        return attacks_.back().get();
    }
    // The damage function answers this damage.
    void damage(const std::string& dmg) {
        // The text is pasted in as Lua source, so it may be an expression over the parameters, not
        // just a number. The function name must match the arena's adscript from SetUp.
        const std::string source = "function apply_damage(a, t, h, mode, cf, cc, flag) return " + dmg + ", 0, '', '' end";
        ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), source.c_str()), 0);
    }
    // The chain's cells for side 1 (ids, sorted); last receives the last list.
    std::vector<int> offered(aa_attack_c* a, std::vector<int>* last = nullptr, std::uint32_t side = 1) {
        chessboard_cell_array_c available, last_list;
        aa_attack_c::calc_avcells(a, arena.get(), side, available, last != nullptr ? &last_list : nullptr, false);
        if (last != nullptr) *last = ids(last_list);
        return ids(available);
    }
    static std::vector<int> ids(const chessboard_cell_array_c& list) {
        std::vector<int> out;
        for (const chesscell_c* c : list) out.push_back(c->id);
        // Sorting frees the expected lists from the order in which cells were found; duplicates
        // are kept.
        std::sort(out.begin(), out.end());
        return out;
    }
    attack_selection_s select(int cell_id, std::int32_t direction = -1) {
        attack_selection_s s;
        s.cells[0] = cell(cell_id);
        s.count = 1;
        s.direction = direction;
        return s;
    }
    attack_execute_params_s params(int cell_id, std::int32_t direction = -1, bool retaliation = false) {
        attack_execute_params_s p;
        p.arena = arena.get();
        // Fixed at 1, whatever side the attacking unit has; a test for another side must overwrite
        // it.
        p.side = 1;
        p.selection = select(cell_id, direction);
        p.allow_retaliation = 1;
        p.is_retaliation = retaliation ? 1 : 0;
        return p;
    }
    // The queued events as "class@start" in queue order.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& e : arena->running_events) {
            char t[32];
            // Two decimals keep float noise out of comparisons: a start of -0.5 reads "-0.50".
            std::snprintf(t, sizeof t, "%.2f", static_cast<double>(e->start));
            out.push_back(std::string(e->class_name()) + "@" + t);
        }
        return out;
    }
    std::unique_ptr<item_builder_c> spell(const char* name) {
        servlib::block_par_c definition;
        definition.add_block(u"params")->set_par(u"type", u"penalty");
        return std::make_unique<item_builder_c>(name, &definition);
    }

    // Borrowed from core, which owns the session; dangling once TearDown resets it.
    session_c* session = nullptr;
    std::unique_ptr<location_arena_data_c> data;
    std::vector<std::unique_ptr<aa_attack_moveattack_c>> attacks_;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks_;
    // Not owning: holds units from the atom pool and the boss alike, so TearDown can detach them
    // all.
    std::vector<atom_c*> placed_;
    std::vector<std::unique_ptr<servlib::storage_folder_c>> definitions_;
    std::vector<std::unique_ptr<atom_c>> owned_atoms_;
};

}  // namespace matest
