// A multistate atom from an arbitrary storage tree: the tree's "multistate"
// folder is the atom's definition of components and states, the tree itself
// its saved record. The atom starts (its components made, nesting capped),
// loads the record, saves it, and a fresh atom of the same definition loads
// that save and saves again: the two saves must match, so damaged "mss",
// "msa" and "nao" items or component records never read outside their data
// or lose state. Then every state the definition names is entered and left,
// and the tree's texts under "play" are played as component animations.
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_multistate.h"
#include "game/core/module_core.h"
#include "game/location/location_map.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// A definition of the class (no model: the atoms stay modelless).
servlib::storage_folder_c* multistate_fuzz_definition(const char* name, const char* class_name) {
    auto* definition = new servlib::storage_folder_c(name);
    auto* main = new servlib::storage_folder_c("main");
    main->add(new servlib::storage_str_c("class", servlib::str_c(class_name)));
    definition->add(main);
    return definition;
}

// The records components may name, made once: a dynamic atom "door" and a
// multistate "loop" whose one component is itself (it stops at the nesting
// cap, one atom a level).
ModuleCore_c& multistate_fuzz_core() {
    static ModuleCore_c* core = [] {
        ModuleCore_c* made = ModuleCore_c::Instance();
        new SceneObjectClass_Mesh_c("amesh");
        new SceneObjectClass_Mesh_c("acamcoll");
        atom_dynamic_install();
        atom_multistate_install();
        made->atoms.insert_owned("door", multistate_fuzz_definition("door", "dynamic"));
        servlib::storage_folder_c* loop = multistate_fuzz_definition("loop", "multistate");
        auto* multistate = new servlib::storage_folder_c("multistate");
        auto* components = new servlib::storage_folder_c("components");
        components->add(new servlib::storage_str_c("0", servlib::str_c("loop")));
        multistate->add(components);
        loop->add(multistate);
        made->atoms.insert_owned("loop", loop);
        return made;
    }();
    return *core;
}

atom_multistate_c* multistate_fuzz_make(game_location_map_c& map, servlib::storage_folder_c& definition,
                                        std::uint32_t uid) {
    atom_create_params_s params;
    params.location = &map;
    params.definition = &definition;
    params.uid = uid;
    auto* atom = new atom_multistate_c(params);
    atom->set_name(servlib::str_c("gate"));
    map.add_atom(atom, nullptr);
    atom->start(0);
    return atom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    multistate_fuzz_core();
    // The definition outlives the location: its atoms refer to it until
    // they are gone.
    std::unique_ptr<servlib::storage_folder_c> definition(multistate_fuzz_definition("gate", "multistate"));
    if (const servlib::storage_item_base_c* multistate = root.find_item("multistate"))
        definition->add(multistate->clone());
    // Components are made per listed child; keep the work per input small.
    if (const servlib::storage_folder_c* multistate = definition->find_folder("multistate"))
        if (const servlib::storage_folder_c* list = multistate->find_folder("components"); list && list->count() > 64)
            return 0;
    auto map = std::make_unique<game_location_map_c>(nullptr);

    atom_multistate_c* loaded = multistate_fuzz_make(*map, *definition, 1);
    loaded->load(root);
    servlib::storage_folder_c first("rec");
    loaded->save(nullptr, nullptr, first, 0);

    atom_multistate_c* again = multistate_fuzz_make(*map, *definition, 2);
    again->load(first);
    // "uid" is the location's key: both saves carry the first one.
    again->set_uid(loaded->uid());
    servlib::storage_folder_c second("rec");
    again->save(nullptr, nullptr, second, 0);
    again->set_uid(2);
    if (storagefuzz::folder_bytes(first) != storagefuzz::folder_bytes(second)) __builtin_trap();

    if (const servlib::storage_folder_c* multistate = definition->find_folder("multistate"))
        if (const servlib::storage_folder_c* states = multistate->find_folder("states"))
            for (std::uint32_t i = 0; i < states->count() && i < 32; ++i) {
                loaded->switch_state(states->get(i)->name().c_str(), false);
                loaded->takt(0.1f, true);
            }
    if (const servlib::storage_folder_c* play = root.find_folder("play"))
        for (std::uint32_t i = 0; i < play->count() && i < 32; ++i)
            loaded->play_animation(play->get(i)->get_str().c_str(), false, false);
    map->remove_atom(again, true);
    map->remove_atom(loaded, true);
    return 0;
}
