#include "game/arena/arena_spawn.h"

#include "game/atoms/arena_port.h"
#include "game/core/session_port.h"

#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/game/atoms/atom_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class SpawnArena final : public arena_port_c {
public:
    void add_spawned_atom(game_location_c* arena, atom_c* atom) override {
        listed.push_back(atom);
        listed_on = arena;
    }
    std::vector<atom_c*> listed;
    game_location_c* listed_on = nullptr;
};

// A static atom that records its start and where it stood then.
class StartedAtom final : public worldtest::test_atom_c {
public:
    using test_atom_c::test_atom_c;
    void start(std::uint32_t flags) override {
        started = true;
        start_flags = flags;
        // Evaluated during start, so it records the order of the two steps: it is true only if the
        // port had already pushed this very atom. The empty check must come before back(), which
        // is undefined on an empty vector.
        listed_when_started = listed_atoms != nullptr && !listed_atoms->empty() && listed_atoms->back() == this;
    }
    static atom_c* make(const atom_create_params_s& params) { return new StartedAtom(params, 0); }
    // Static because the factory is a plain function that receives only the creation parameters,
    // so the fixture has no other way to hand its list to the atoms.
    static const std::vector<atom_c*>* listed_atoms;
    bool started = false;
    // Begins at 99 so that a later 0 proves start was called with 0 and is not just the default.
    std::uint32_t start_flags = 99;
    bool listed_when_started = false;
};
const std::vector<atom_c*>* StartedAtom::listed_atoms = nullptr;

class SpawnSession final : public session_port_c {
public:
    game_location_c* current_location() const override { return current; }
    game_location_c* current = nullptr;
};

class ArenaSpawn : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        auto made = std::make_unique<SpawnSession>();
        // The raw pointer is taken before the move because the core owns the session from then on;
        // it stays usable until TearDown resets core->session.
        session = made.get();
        core->session = std::move(made);
        set_arena_port(&port);
        arena.flags |= LOCATION_ARENA;
        session->current = &arena;
        saved_static_ = atom_register_kind(0, &StartedAtom::make);
        StartedAtom::listed_atoms = &port.listed;
    }
    void TearDown() override {
        // The factory table, the list pointer and the arena port outlive the fixture, so each is
        // put back here; otherwise they would refer to members of a destroyed test.
        atom_register_kind(0, saved_static_);
        StartedAtom::listed_atoms = nullptr;
        set_arena_port(nullptr);
        core->session.reset();
        WorldTest::TearDown();
    }
    // An atom class of the static kind; spawnscale when given (>0).
    void add_class(const char* name, float spawnscale) {
        servlib::storage_folder_c* main = nullptr;
        auto definition = worldtest::make_definition(name, "static", &main);
        if (spawnscale > 0.0f) main->add(new servlib::storage_float_c("spawnscale", spawnscale));
        core->atoms.insert_owned(name, definition.release());
    }

    SpawnArena port;
    SpawnSession* session = nullptr;
    worldtest::test_location_c arena;
    atom_factory_t saved_static_ = nullptr;
};

}  // namespace

TEST_F(ArenaSpawn, TheAtomTakesTheNextIdItsScaleAndTheTurnAndIsListed) {
    add_class("rock", 2.0f);
    add_class("bone", 0.0f);
    // With the counter at 40 the first spawn must get 41 and the second 42.
    arena.last_uid = 40;
    const float at[3] = {3.0f, 0.5f, -2.0f};
    const float quarter = static_cast<float>(M_PI / 2.0);
    atom_c* rock = spawn_scaled_atom("rock", at, quarter);
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(rock->uid(), 41u);
    EXPECT_EQ(arena.last_uid, 41u);
    EXPECT_EQ(arena.find_atom(41), rock);
    EXPECT_EQ(rock->location(), &arena);
    EXPECT_EQ(port.listed, std::vector<atom_c*>{rock});
    EXPECT_EQ(port.listed_on, &arena);
    // Started with 0 once listed.
    auto* started = dynamic_cast<StartedAtom*>(rock);
    ASSERT_NE(started, nullptr);
    EXPECT_TRUE(started->started);
    EXPECT_EQ(started->start_flags, 0u);
    EXPECT_TRUE(started->listed_when_started);
    EXPECT_FLOAT_EQ(rock->scale(), 2.0f);
    EXPECT_FLOAT_EQ(rock->angle_y(), quarter);
    EXPECT_FLOAT_EQ(rock->angle_x(), 0.0f);
    EXPECT_FLOAT_EQ(rock->angle_z(), 0.0f);
    // Its matrix is the composed one: scaled, turned, at the position.
    float expected[16];
    atom_c::compose_transform(expected, at, 2.0f, 0.0f, 0.0f, quarter);
    const float* m = rock->get_matrix();
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], expected[i]) << i;
    // Checked without compose_transform: a turn keeps the length of an axis, so the first three
    // elements measure exactly the scale, 2.
    EXPECT_NEAR(std::hypot(m[0], m[1], m[2]), 2.0f, 1e-5f);
    EXPECT_FLOAT_EQ(m[12], 3.0f);
    EXPECT_FLOAT_EQ(m[14], -2.0f);

    // Without "spawnscale" the scale is 1.
    atom_c* bone = spawn_scaled_atom("bone", at, 0.0f);
    ASSERT_NE(bone, nullptr);
    EXPECT_EQ(bone->uid(), 42u);
    EXPECT_FLOAT_EQ(bone->scale(), 1.0f);
    EXPECT_EQ(port.listed.size(), 2u);
}

TEST_F(ArenaSpawn, AnUnknownClassOrNoNameSpawnsNothingAnywhere) {
    const float at[3] = {0.0f, 0.0f, 0.0f};
    arena.last_uid = 7;
    EXPECT_EQ(spawn_scaled_atom("ghost", at, 0.0f), nullptr);
    EXPECT_EQ(spawn_scaled_atom("", at, 0.0f), nullptr);
    EXPECT_EQ(spawn_scaled_atom(nullptr, at, 0.0f), nullptr);
    // An unknown class gives null even here, while the next test shows that a known class on the
    // same location is fatal, so the class is judged before the location.
    arena.flags &= ~LOCATION_ARENA;  // off an arena too: nothing, and no fault
    EXPECT_EQ(spawn_scaled_atom("ghost", at, 0.0f), nullptr);
    EXPECT_EQ(arena.last_uid, 7u);
    EXPECT_TRUE(port.listed.empty());
}

TEST_F(ArenaSpawn, AKnownClassOffAnArenaIsAFault) {
    add_class("rock", 0.0f);
    const float at[3] = {0.0f, 0.0f, 0.0f};
    arena.flags &= ~LOCATION_ARENA;
    fataltest::expect_fatal("a map location", [&] { spawn_scaled_atom("rock", at, 0.0f); });
    // Two separate faults with their own texts: a location without the arena flag, then no
    // location at all.
    session->current = nullptr;
    fataltest::expect_fatal("no location", [&] { spawn_scaled_atom("rock", at, 0.0f); });
    EXPECT_TRUE(port.listed.empty());
}
