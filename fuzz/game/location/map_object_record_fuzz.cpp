// The saved records of the adventure map's object kinds from an arbitrary
// storage tree: an army, a character, a castle, a bridge, a box and a
// dynamic atom each load the tree as their record, save it, and a fresh atom
// of the same kind loads that save and saves again (the two saves must
// match), so damaged kinds or values of "nao", "bp", "cei", "dyal", "offsb"
// and the animated record never read outside their data or lose state. The
// tree's "dynamic" folder then gives a dynamic atom its watches, whose "in"
// and "out" texts are parsed and played as the hero comes and goes.
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/atoms/atom_army.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_bridge.h"
#include "game/atoms/atom_castle.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_npc.h"
#include "game/core/module_core.h"
#include "game/location/location_map.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace {

// The definitions of the kinds (no model: the atoms stay modelless) and the
// scene classes their models would take, made once.
servlib::storage_folder_c* map_record_definition(ModuleCore_c& core, const char* name) {
    if (servlib::storage_folder_c* known = core.find_atom_data(name)) return known;
    auto* definition = new servlib::storage_folder_c(name);
    auto* main = new servlib::storage_folder_c("main");
    main->add(new servlib::storage_str_c("class", servlib::str_c(name)));
    definition->add(main);
    core.atoms.insert_owned(name, definition);
    return definition;
}

ModuleCore_c& map_record_core() {
    static ModuleCore_c* core = [] {
        ModuleCore_c* made = ModuleCore_c::Instance();
        new SceneObjectClass_Mesh_c("amesh");
        new SceneObjectClass_Mesh_c("acamcoll");
        new SceneObjectClass_Mesh_c("bridge");
        return made;
    }();
    return *core;
}

using map_record_maker_t = std::function<atom_c*(const atom_create_params_s&)>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    ModuleCore_c& core = map_record_core();
    const std::pair<const char*, map_record_maker_t> kinds[] = {
        {"army", [](const atom_create_params_s& p) -> atom_c* { return new atom_army_c(p); }},
        {"npc", [](const atom_create_params_s& p) -> atom_c* { return new atom_npc_c(p); }},
        {"castle", [](const atom_create_params_s& p) -> atom_c* { return new atom_castle_c(p); }},
        {"bridge", [](const atom_create_params_s& p) -> atom_c* { return new atom_bridge_c(p); }},
        {"box", [](const atom_create_params_s& p) -> atom_c* { return new atom_box_c(p); }},
        {"dynamic", [](const atom_create_params_s& p) -> atom_c* { return new atom_dynamic_c(p); }},
    };
    // Made before the location: the watcher below refers to it until the
    // location is gone.
    servlib::storage_folder_c definition("watcher");
    auto map = std::make_unique<game_location_map_c>(nullptr);
    std::uint32_t uid = 0;
    for (const auto& [name, make] : kinds) {
        atom_create_params_s params;
        params.location = map.get();
        params.definition = map_record_definition(core, name);
        params.uid = ++uid;
        atom_c* loaded = make(params);
        loaded->set_name(servlib::str_c(name));
        map->add_atom(loaded, nullptr);
        loaded->load(root);
        servlib::storage_folder_c first("rec");
        loaded->save(nullptr, nullptr, first, 0);

        params.uid = ++uid;
        atom_c* again = make(params);
        again->set_name(servlib::str_c(name));
        map->add_atom(again, nullptr);
        again->load(first);
        // "uid" is the location's key, not the kind's: both saves carry the first one.
        const std::uint32_t own_uid = again->uid();
        again->set_uid(loaded->uid());
        servlib::storage_folder_c second("rec");
        again->save(nullptr, nullptr, second, 0);
        again->set_uid(own_uid);
        if (storagefuzz::folder_bytes(first) != storagefuzz::folder_bytes(second)) __builtin_trap();
    }

    // The input's "dynamic" folder as a dynamic atom's watches: their "in"
    // and "out" texts parsed, then checked with the hero inside the radius
    // and away again, the requests played or queued.
    if (const servlib::storage_item_base_c* watches = root.find_item("dynamic");
        watches != nullptr && watches->kind() == servlib::storage_kind_folder) {
        auto* main = new servlib::storage_folder_c("main");
        main->add(new servlib::storage_str_c("class", servlib::str_c("dynamic")));
        definition.add(main);
        definition.add(watches->clone());
        atom_create_params_s params;
        params.location = map.get();
        params.definition = &definition;
        params.uid = ++uid;
        auto* watcher = new atom_dynamic_c(params);
        watcher->set_name(servlib::str_c("watcher"));
        map->add_atom(watcher, nullptr);
        watcher->start(0);
        core.frame_dt = 0.2;
        for (const float hero_x : {0.0f, 1000.0f, 0.0f}) {
            core.hero_spot[0] = hero_x;
            watcher->takt(0.2f, true);
            watcher->update_info();
        }
        map->remove_atom(watcher, true);
    }
    return 0;
}
