// A battle for the "Attack" set's tests: the set's bodies installed and the
// script state initialised, a run record of an acting unit on top of the
// Attack stack while a chunk runs, the chunk's globals read back, and
// stacks whose atoms are animated (named after atom data when wanted).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_attack_context.h"
#include "game/atoms/anim_sequence.h"
#include "game/attacks/attack_set_support.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace settest {

class AttackSetFixture : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        GAchtungEnable(true);
        attacks_install_script_functions();
        session->lua.init();
        damage("3");
        acting = unit(1, 33);
        hit = attack(acting, {});
        record = std::make_unique<attack_context_s>(acting.client, hit, data.get(), 1, nullptr, nullptr);
        set_attack_camera_track_override(-1.0f);
    }
    void TearDown() override {
        GAchtungEnable(false);
        arena->running_events.clear();
        record.reset();
        for (auto& p : pieces_) {
            for (auto& c : arena->board->cells)
                if (c->atom == p.get()) c->atom = nullptr;
            p->set_location(nullptr);
        }
        MoveAttackTest::TearDown();
        pieces_.clear();
    }
    // Runs the chunk with the record on top of the Attack stack.
    void lua(const std::string& source) {
        session->lua.push_context_ptr(lua_context_e::ATTACK, record.get());
        lua_context_scope_c scope(session->lua, lua_context_e::ATTACK);
        lua_State* L = session->lua.GetLuaStateMachine();
        ASSERT_EQ(luaL_dostring(L, source.c_str()), 0) << source << ": " << lua_tostring(L, -1);
    }
    // A global as text ("nil", "true", "false", or Lua's own text).
    std::string text(const char* global) {
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_getglobal(L, global);
        std::string out = "?";
        if (lua_isnil(L, -1))
            out = "nil";
        else if (lua_isboolean(L, -1))
            out = lua_toboolean(L, -1) ? "true" : "false";
        else if (lua_tostring(L, -1) != nullptr)
            out = lua_tostring(L, -1);
        lua_pop(L, 1);
        return out;
    }
    double number(const char* global) {
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_getglobal(L, global);
        const double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }
    // The unit's place in the battle list as scripts name it.
    std::string ref(const matest::unit_s& u) const {
        for (std::size_t i = 0; i < data->units.size(); ++i)
            if (data->units[i] == u.client) return std::to_string(i + 1);
        return "-1";
    }
    // A stack whose atom is animated (sequences can be built for it); a
    // pawn's client when asked.
    matest::unit_s animated(const std::string& name, std::uint32_t side, int cell_id, std::int32_t count = 10,
                            bool pawn = false) {
        matest::unit_s u = unit(side, -1, 5, CELL_ATOM_CHESSPIECE, count);
        atom_create_params_s p;
        auto piece = std::make_unique<matest::animated_piece_c>(p);
        piece->set_name(servlib::str_c(name.c_str()));
        if (pawn)
            piece->set_client(std::make_unique<client_pawn_c>(piece.get()));
        else
            piece->set_client(std::make_unique<client_chesspiece_c>(piece.get()));
        auto* client = static_cast<client_arena_actor_c*>(piece->client());
        client->side = side;
        client->unit_flags = UNIT_FLAG_TAKEDMG;
        client->logic_params = u.block;
        client->count = count;
        u.block->owner = client;
        piece->set_location(arena.get());
        std::replace(data->units.begin(), data->units.end(), u.client, client);
        if (cell_id >= 0) cell(cell_id)->atom = piece.get();
        u.atom = piece.get();
        u.client = client;
        pieces_.push_back(std::move(piece));
        return u;
    }
    // The names of the steps of the unit's sequence in this run.
    std::vector<std::string> steps(const matest::unit_s& u) {
        std::vector<std::string> out;
        aseq_description_s* d = record->get_unit_aseq_description(u.client, false, false);
        if (d != nullptr && d->sequence)
            for (const auto& s : d->sequence->steps) out.emplace_back(s->name.c_str());
        return out;
    }

    matest::unit_s acting;
    aa_attack_moveattack_c* hit = nullptr;
    std::unique_ptr<attack_context_s> record;
    std::vector<std::unique_ptr<matest::animated_piece_c>> pieces_;
};

}  // namespace settest
