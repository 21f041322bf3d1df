// A location's saved monorail state ("mnr": station flags and the platform
// records of "pl" with their state, trip, subscriptions and members) from an
// arbitrary storage tree, restored onto a fixed network of three stations and
// two routes whose platform definitions the core knows. The restored
// platforms step a few frames, the state is saved, restored into a second
// location and saved again: the two saves must match, so damaged records
// never read outside the network, the platform's states or its lists, and
// whatever a restore keeps is written back as it was read.
#include "game/atoms/atom_platform.h"
#include "game/location/location_map.h"
#include "game/location/monorails.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "platform/win/clock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct monorail_state_fuzz_stop_s {};

class monorail_state_fuzz_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    lu_storage_c registry;
};

servlib::storage_str_c* monorail_state_fuzz_text(const char* name, const char* value) {
    return new servlib::storage_str_c(name, servlib::str_c(value));
}

// "main"/"class" platform, contact and adhesion circles, states "open"
// (animations on/idle, a ground shape) and "shut".
servlib::storage_folder_c* monorail_state_fuzz_definition(const char* name, const char* class_name) {
    auto* definition = new servlib::storage_folder_c(name);
    auto* main = new servlib::storage_folder_c("main");
    main->add(monorail_state_fuzz_text("class", class_name));
    definition->add(main);
    auto* collisions = new servlib::storage_folder_c("collisions");
    collisions->add(monorail_state_fuzz_text("contact", "6"));
    collisions->add(monorail_state_fuzz_text("adhesion", "2"));
    definition->add(collisions);
    auto* states = new servlib::storage_folder_c("states");
    auto* open = new servlib::storage_folder_c("open");
    open->add(monorail_state_fuzz_text("anim_on", "open"));
    open->add(monorail_state_fuzz_text("anim_idle", "opened"));
    open->add(monorail_state_fuzz_text("colshape", "3"));
    auto* shut = new servlib::storage_folder_c("shut");
    shut->add(monorail_state_fuzz_text("anim_off", "close"));
    states->add(open);
    states->add(shut);
    definition->add(states);
    return definition;
}

void monorail_state_fuzz_setup() {
    servlib::message_boxes_silenced = true;
    servlib::error_hook = servlib::ignore_text;
    FatalErrorHooks hooks;
    hooks.unwind = [](const char*) { throw monorail_state_fuzz_stop_s{}; };
    SetFatalErrorHooks(hooks);
    platform::useVirtualClock(true);
    ModuleCore_c* core = ModuleCore_c::Instance();
    core->ui = std::make_unique<game_ui_port_c>();
    auto session = std::make_unique<monorail_state_fuzz_session_c>();
    for (const char* name : {"watcher", "rider", "army"})
        session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, servlib::storage_name_t(name)));
    core->session = std::move(session);
    core->frame_dt = 0.1;
    new SceneObjectClass_Mesh_c("platform");
    atom_platform_install();
    core->atoms.insert_owned("raft", monorail_state_fuzz_definition("raft", "platform"));
    core->atoms.insert_owned("raft_platform", monorail_state_fuzz_definition("raft_platform", "platform"));
    // A record naming a definition of another class is a fatal conversion.
    core->atoms.insert_owned("rock", monorail_state_fuzz_definition("rock", "static"));
}

servlib::storage_folder_c* monorail_state_fuzz_station(std::uint32_t index, const char* name, float x, float z) {
    auto* folder = new servlib::storage_folder_c(std::to_string(index).c_str());
    folder->add(monorail_state_fuzz_text("StationName", name));
    folder->add(monorail_state_fuzz_text("PlatformType", "raft"));
    folder->add(monorail_state_fuzz_text("DefState", "open"));
    const float way_point[8] = {x, 0.0f, z, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    folder->add(new servlib::storage_file_c("WayPoint", way_point, sizeof way_point));
    return folder;
}

servlib::storage_folder_c* monorail_state_fuzz_route(std::uint32_t index, std::int32_t from, std::int32_t to) {
    auto* folder = new servlib::storage_folder_c(std::to_string(index).c_str());
    folder->add(monorail_state_fuzz_text("RouteName", ("r" + std::to_string(index)).c_str()));
    folder->add(new servlib::storage_int_c("IndexesCount", 2));
    const std::int32_t indexes[2] = {from, to};
    folder->add(new servlib::storage_file_c("Indexes", indexes, sizeof indexes));
    return folder;
}

// Stations a (0, 0), b (20, 0), c (0, 20); routes a-b and c-a.
std::unique_ptr<game_location_map_c> monorail_state_fuzz_location() {
    auto location = std::make_unique<game_location_map_c>(nullptr);
    location->name = "fieldmap";
    servlib::storage_folder_c monorails("Monorails");
    auto* stations = new servlib::storage_folder_c("Stations");
    stations->add(new servlib::storage_int_c("StationsCount", 3));
    stations->add(monorail_state_fuzz_station(0, "a", 0.0f, 0.0f));
    stations->add(monorail_state_fuzz_station(1, "b", 20.0f, 0.0f));
    stations->add(monorail_state_fuzz_station(2, "c", 0.0f, 20.0f));
    monorails.add(stations);
    auto* routes = new servlib::storage_folder_c("Routes");
    routes->add(new servlib::storage_int_c("RoutesCount", 2));
    routes->add(monorail_state_fuzz_route(0, 0, 1));
    routes->add(monorail_state_fuzz_route(1, 2, 0));
    monorails.add(routes);
    location->monorails().load(monorails);
    return location;
}

// Restores the state into a new location; false when a fatal stop ended it.
bool monorail_state_fuzz_restore(game_location_map_c& location, const servlib::storage_folder_c& mnr, int steps) {
    try {
        location.monorails().restore_state(mnr);
        for (int i = 0; i < steps; ++i)
            for (atom_c* a = location.atom_list_head(atom_platform_c::kKind); a != nullptr; a = a->kind_next)
                a->takt(0.0f, true);
        return true;
    } catch (const monorail_state_fuzz_stop_s&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (monorail_state_fuzz_setup(), true);
    (void)ready;
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    const servlib::storage_folder_c* mnr = root.find_folder("mnr");
    if (mnr == nullptr) mnr = &root;

    auto first = monorail_state_fuzz_location();
    if (!monorail_state_fuzz_restore(*first, *mnr, 3)) return 0;
    servlib::storage_folder_c saved("data");
    first->monorails().save_state("mnr", saved);
    first.reset();

    auto second = monorail_state_fuzz_location();
    if (!monorail_state_fuzz_restore(*second, *saved.find_folder("mnr"), 0)) __builtin_trap();
    servlib::storage_folder_c again("data");
    second->monorails().save_state("mnr", again);
    second.reset();
    if (storagefuzz::folder_bytes(*saved.find_folder("mnr")) != storagefuzz::folder_bytes(*again.find_folder("mnr")))
        __builtin_trap();
    ModuleLogicServer_c::instance()->messages().clear_messages();
    return 0;
}
