// The world frame's hero spot: one unit above the hero on the map, marking
// it for the renderer; none in a battle or while the core says so; an open
// full-screen form takes the state bit back.
#include "game/app/frame.h"

#include "game/atoms/atom_hero.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client_hero.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/location_map.h"
#include "tests/game/atoms/animated_fixture.h"
#include "tests/game/atoms/client_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The test keeps a raw pointer to this object and flips covering between cases. core->ui owns it,
// so that pointer is good only until the core's ui is reset.
class covering_ui_c final : public game_ui_port_c {
public:
    bool full_screen_form_open() const override { return covering; }
    bool covering = false;
};

class HeroSpotTest : public animatedtest::AnimatedSceneTest {
protected:
    // The base fixture goes first because the steps below need its core. The hero kind's factory
    // is swapped for null and remembered, then the real one is installed, so TearDown can put back
    // whatever was there.
    void SetUp() override {
        AnimatedSceneTest::SetUp();
        saved_kind_ = atom_register_kind(ATOM_KIND_HERO, nullptr);
        atom_hero_install();
        map = clienttest::make_map();
        // The definition has to be in the core before find_atom_data looks it up by the same name.
        animatedtest::add_definition(*core, "hero_main_0", "hero", {{"one.cms"}, false, {}, {{"idle", "idle.bsa"}}});
        SetGameUiExists(true);
        atom_c* atom = atom_c::create(map.get(), 1, servlib::str_c("hero_main_0"), core->find_atom_data("hero_main_0"),
                                      nullptr, nullptr, nullptr);
        // The cast gives null if the factory built another kind of atom, and the assertion then
        // ends SetUp before the hero is used.
        hero.reset(dynamic_cast<atom_hero_c*>(atom));
        ASSERT_NE(hero, nullptr);
        const float position[3] = {20.0f, 3.0f, 30.0f};
        hero->set_transform_parts(1, position, 1.0f, 0.0f, 0.0f, 0.0f);
        hero->add_to_world(nullptr);
        ASSERT_EQ(core->hero_atom, static_cast<void*>(hero.get()));
    }
    // The hero may be null here if SetUp stopped at its assertion. It leaves the world and is
    // freed before the map it was created on, and the base fixture comes last because its core is
    // used until then.
    void TearDown() override {
        if (hero) hero->remove_from_world(nullptr);
        hero.reset();
        map.reset();
        core->ui.reset();
        atom_register_kind(ATOM_KIND_HERO, saved_kind_);
        AnimatedSceneTest::TearDown();
    }

    std::unique_ptr<game_location_map_c> map;
    std::unique_ptr<atom_hero_c> hero;
    atom_factory_t saved_kind_ = nullptr;
};

TEST_F(HeroSpotTest, OneUnitAboveTheHeroUnlessTheFrameSaysNo) {
    struct Case {
        const char* what;
        std::uint32_t coreFlags;
        std::uint32_t locationFlags;
        bool covered;
        bool placed;
        bool stateBit;
    };
    // The last row is the one that tells the two results apart: the spot is still written and the
    // hero still marked, yet the state bit is off.
    const Case cases[] = {
        {"on the map", 0, 0, false, true, true},
        {"core says no", 0x100, 0, false, false, false},
        {"in a battle", 0, LOCATION_ARENA, false, false, false},
        {"behind a full-screen form", 0, 0, true, true, false},
    };
    auto* ui = new covering_ui_c();
    core->ui.reset(ui);
    // Kept so that a case adds its own bit to the same starting flags; otherwise the arena bit of
    // the third case would still be on in the fourth.
    const std::uint32_t mapFlags = map->flags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float unset[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
        std::copy(unset, unset + 4, core->hero_spot);
        core->flags = c.coreFlags;
        map->flags = mapFlags | c.locationFlags;
        ui->covering = c.covered;
        // An earlier placement leaves this bit on. Without clearing it, the second case would see
        // the mark made by the first.
        hero->flags &= ~0x2000000u;
        qx::placeHeroSpot(*core, *map);
        float position[4] = {};
        hero->get_position(position);
        if (c.placed) {
            EXPECT_FLOAT_EQ(core->hero_spot[0], position[0]);
            EXPECT_FLOAT_EQ(core->hero_spot[1], position[1] + 1.0f);
            EXPECT_FLOAT_EQ(core->hero_spot[2], position[2]);
            EXPECT_FLOAT_EQ(core->hero_spot[3], position[3] + 1.0f);
            EXPECT_NE(hero->flags & 0x2000000u, 0u);
        } else {
            EXPECT_FLOAT_EQ(core->hero_spot[1], -1.0f);
            EXPECT_EQ(hero->flags & 0x2000000u, 0u);
        }
        EXPECT_EQ((core->flags & CORE_HERO_SPOT) != 0, c.stateBit);
    }
    map->flags = mapFlags;
    // The loop compares with get_position; this checks a fixed number, the x of 20 given in SetUp,
    // left by the last case, which does place the spot.
    EXPECT_FLOAT_EQ(core->hero_spot[0], 20.0f);
}

}  // namespace
