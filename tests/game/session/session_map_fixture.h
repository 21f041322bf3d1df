// The session tests' running game of adventure maps: the core with a
// headless game UI, a session of its own, the world port, the boat "skiff"
// and maps whose field has water in the middle.
#pragma once

#include "game/session/game_session.h"

#include "game/atoms/atom.h"
#include "game/atoms/atom_registry.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/landscape.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "tests/game/atoms/atom_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace sessiontest {

class SessionMapTest : public ::testing::Test {
protected:
    // The boat's definition: its "main" folder may take more keys first.
    void SetUp() override {
        core = ModuleCore_c::Instance();
        core->ui = std::make_unique<game_ui_port_c>();
        core->session.reset(&session);
        world_install();
        core->atoms.insert_owned("skiff", worldtest::make_definition("skiff", "boat", &skiff_main).release());
    }
    void TearDown() override {
        session.reset();
        core->session.release();
        ModuleLogicServer_c::destroy();
        ModuleCore_c::Destroy();
    }
    // A map of one tile, without streaming, water on cells 2..13 both ways.
    game_location_c* add_map(const char* name) {
        auto made = std::make_unique<game_location_map_c>(&session);
        made->name = name;
        made->flags |= LOCATION_NO_STREAMING;
        made->landscape().resize(1, 1);
        game_location_c* map = session.add_location(std::move(made));
        passfield_c* field = map->landscape().passfield();
        for (std::int32_t z = 2; z < 14; ++z)
            for (std::int32_t x = 2; x < 14; ++x) field->cell(x, z)->flags |= PASSCELL_WATER;
        return map;
    }

    // A "skiff" of that uid made and added in the location.
    atom_c* add_boat(game_location_c* where, std::uint32_t uid) {
        atom_c* atom = atom_c::create(where, uid, servlib::str_c("skiff"), core->find_atom_data("skiff"), nullptr,
                                      nullptr, nullptr);
        EXPECT_NE(atom, nullptr);
        if (atom != nullptr) where->add_atom(atom, nullptr);
        return atom;
    }

    ModuleCore_c* core = nullptr;
    game_session_c session;
    servlib::storage_folder_c* skiff_main = nullptr;
};

}  // namespace sessiontest
