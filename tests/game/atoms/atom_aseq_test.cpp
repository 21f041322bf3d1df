// Atom.aseq: a script builds an animation sequence for the atom on top of the
// Atom stack, step by step from the atom's own descriptions; the sequence
// belongs to the Atom record and goes with it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_lua_set.h"
#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/atoms/animated_fixture.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

class aseq_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    lua_funcset_c lua;
};

class aseq_atom_c final : public atom_animated_c {
public:
    explicit aseq_atom_c(const atom_create_params_s& params) : atom_animated_c(params, false) { kind_ = 1; }
    void takt(float, bool held) override { step_animation(held); }
    void update_info() override {}
    void start(std::uint32_t) override {}
};

class AtomSequenceSetTest : public animatedtest::AnimatedSceneTest {
protected:
    void SetUp() override {
        AnimatedSceneTest::SetUp();
        install_atom_lua_set();
        auto made = std::make_unique<aseq_session_c>();
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
        servlib::storage_folder_c* definition = animatedtest::add_definition(
            *core, "dancer", "dynamic", {{"one.cms"}, false, {}, {{"walk", "walk.bsa"}, {"idle", "idle.bsa"}}});
        atom_create_params_s params;
        params.definition = definition;
        params.location = &location;
        dancer = std::make_unique<aseq_atom_c>(params);
        dancer->set_name(servlib::str_c("dancer"));
    }
    void TearDown() override {
        dancer.reset();
        core->session.reset();
        AnimatedSceneTest::TearDown();
    }
    void run(const std::string& chunk) {
        lua_State* state = session->lua.GetLuaStateMachine();
        ASSERT_EQ(luaL_loadbuffer(state, chunk.c_str(), chunk.size(), "=test"), 0);
        ASSERT_EQ(lua_pcall(state, 0, 0, 0), 0) << lua_tostring(state, -1);
    }
    // The sequence of the Atom record on top, or null.
    anim_sequence_s* sequence() {
        lua_atom_record_s* top = session->lua.top_atom();
        if (top == nullptr) return nullptr;
        auto* builder = dynamic_cast<atom_lua_sequence_c*>(top->temporary.get());
        return builder != nullptr ? &builder->sequence() : nullptr;
    }
    static std::vector<std::string> names(const anim_sequence_s& s) {
        std::vector<std::string> out;
        for (const auto& step : s.steps) out.emplace_back(step->name.c_str());
        return out;
    }

    aseq_session_c* session = nullptr;
    worldtest::test_location_c location;
    std::unique_ptr<aseq_atom_c> dancer;
};

TEST_F(AtomSequenceSetTest, CallsOfOneRecordBuildOneSequence) {
    session->lua.push_atom_context(dancer.get());
    {
        lua_context_scope_c scope(session->lua, lua_context_e::ATOM);
        run("Atom.aseq('walk') Atom.aseq('idle', 3, 1) Atom.aseq('walk', 'x', 'y')");
        ASSERT_NE(sequence(), nullptr);
        EXPECT_EQ(names(*sequence()), (std::vector<std::string>{"walk", "idle", "walk"}));
        // The two numbers pack into the option word: a & 255, (b & 7) << 8.
        EXPECT_EQ(sequence()->steps[1]->options.word & 0x7FFu, 3u | (1u << 8));
        EXPECT_EQ(sequence()->steps[2]->options.word & 0x7FFu, 0u) << "texts are no numbers";
        // A first argument that is not a text, or none, adds nothing.
        run("Atom.aseq(5) Atom.aseq() Atom.aseq('missing')");
        EXPECT_EQ(sequence()->steps.size(), 3u);
    }
    // Popping the record drops its sequence (LeakSanitizer would see it
    // otherwise); a new record starts without one.
    session->lua.push_atom_context(dancer.get());
    lua_context_scope_c scope(session->lua, lua_context_e::ATOM);
    EXPECT_EQ(sequence(), nullptr);
}

TEST_F(AtomSequenceSetTest, AnAtomThatIsNotAnimatedGetsNoSequence) {
    atom_create_params_s params;
    params.definition = core->find_atom_data("dancer");
    params.location = &location;
    worldtest::test_atom_c still(params, 1);
    session->lua.push_atom_context(&still);
    lua_context_scope_c scope(session->lua, lua_context_e::ATOM);
    run("Atom.aseq('walk')");
    EXPECT_EQ(sequence(), nullptr);
}

}  // namespace
