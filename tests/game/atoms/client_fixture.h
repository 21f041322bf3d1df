// Helpers of the client tests: a brain that records what its client tells
// it, a session whose registry holds the logic units, and a map location
// with a passability field and walking atoms on it.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/brain.h"
#include "game/atoms/client.h"
#include "game/atoms/client_automoved.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/location_map.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "tests/game/atoms/atom_fixture.h"

namespace clienttest {

// One line per thing a brain was told: "<serial> ev <event> <param>",
// "<serial> msg <code>" or "<serial> gone".
inline std::vector<std::string>& brain_log() {
    static std::vector<std::string> log;
    return log;
}

class recording_brain_c final : public brain_c {
public:
    explicit recording_brain_c(std::uint32_t type_in = 0) : brain_c(type_in) {}
    ~recording_brain_c() override { brain_log().push_back(std::to_string(serial) + " gone"); }
    void on_event(std::int32_t event, std::int32_t param) override {
        brain_log().push_back(std::to_string(serial) + " ev " + std::to_string(event) + " " + std::to_string(param));
        if (event == 2 && delete_atom_on_arrival != nullptr) {
            atom_c* victim = delete_atom_on_arrival;
            delete_atom_on_arrival = nullptr;
            delete victim;  // the client and this brain go with it
        }
    }
    void command(const brain_msg_s& msg) override {
        brain_log().push_back(std::to_string(serial) + " msg " + std::to_string(msg.code));
    }
    std::unique_ptr<servlib::storage_folder_c> save() override {
        if (silent) return nullptr;
        return std::make_unique<servlib::storage_folder_c>("rec");
    }
    bool silent = false;
    atom_c* delete_atom_on_arrival = nullptr;
};

inline std::string ev(const brain_c* b, int event, int param) {
    return std::to_string(b->serial) + " ev " + std::to_string(event) + " " + std::to_string(param);
}
inline std::string gone(std::uint32_t serial) { return std::to_string(serial) + " gone"; }

class client_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return hero; }
    game_location_c* find_location(const char* name) const override {
        return known != nullptr && name != nullptr && std::strcmp(known->name.c_str(), name) == 0 ? known : nullptr;
    }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
    game_location_c* known = nullptr;  // the one location find_location knows
};

// A unit of the map object (location, uid), as the location's file makes it.
inline logic_unit_c* add_map_unit(lu_storage_c& registry, const char* name, const char* location, std::uint32_t uid) {
    auto unit = std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t(name));
    unit->set_flags(1u | logic_unit_c::kClientUid);
    unit->set_stored_uid(uid);
    unit->set_location(servlib::storage_name_t(location));
    return registry.insert_unit(std::move(unit));
}

// A definition with "collisions" (ground shape text, layer shapes by index)
// and the walking speeds in "main".
inline std::unique_ptr<servlib::storage_folder_c> walker_definition(const char* ground,
                                                                   std::vector<std::pair<int, std::string>> layers,
                                                                   float walk = 2.0f, float run = 4.0f) {
    servlib::storage_folder_c* main = nullptr;
    auto def = worldtest::make_definition("walker", "army", &main);
    main->add(new servlib::storage_float_c("walk_speed", walk));
    main->add(new servlib::storage_float_c("run_speed", run));
    auto* collisions = new servlib::storage_folder_c("collisions");
    if (ground != nullptr) collisions->add(new servlib::storage_str_c("ground", servlib::str_c(ground)));
    for (const auto& [n, text] : layers)
        collisions->add(new servlib::storage_str_c(("test" + std::to_string(n)).c_str(), servlib::str_c(text.c_str())));
    def->add(collisions);
    return def;
}

// The adventure map "fieldmap" (4 x 4 tiles of 16 cells).
inline std::unique_ptr<game_location_map_c> make_map() {
    auto map = std::make_unique<game_location_map_c>(nullptr);
    map->name = "fieldmap";
    return map;
}

// An atom of the kind on the map with a client of class C, initialised from
// the definition and registered with its shapes (not yet placed).
template <class C>
C* add_client(game_location_c& map, const servlib::storage_folder_c& definition, std::uint32_t kind,
              std::uint32_t uid) {
    atom_create_params_s p;
    p.location = &map;
    p.uid = uid;
    p.definition = const_cast<servlib::storage_folder_c*>(&definition);
    auto* atom = new worldtest::test_atom_c(p, kind);
    map.add_atom(atom, nullptr);
    auto client = std::make_unique<C>(atom);
    C* c = client.get();
    atom->set_client(std::move(client));
    c->init(&definition);
    atom->apply_client_flags(c);
    return c;
}

// An atom on the map with a walking client placed at (x, z).
inline worldtest::test_atom_c* add_walker(game_location_c& map, const servlib::storage_folder_c& definition,
                                          std::uint32_t uid, float x, float z) {
    client_automoved_c* c = add_client<client_automoved_c>(map, definition, 3, uid);
    c->set_position3(x, z, 0.0f);
    return static_cast<worldtest::test_atom_c*>(c->atom);
}

// The fieldmap with the recording session and the world installed, and a
// walking definition for the clients the tests add.
class map_client_test_c : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        session = new client_session_c();
        core->session.reset(session);
        world_install();
        map = make_map();
        definition = walker_definition("0.4", {{0, "0.6"}});
    }
    void TearDown() override {
        map.reset();
        ModuleLogicServer_c::destroy();
        WorldTest::TearDown();
    }

    client_session_c* session = nullptr;
    std::unique_ptr<game_location_map_c> map;
    std::unique_ptr<servlib::storage_folder_c> definition;
};

inline client_automoved_c* walker_of(atom_c* atom) { return static_cast<client_automoved_c*>(atom->client()); }

}  // namespace clienttest
