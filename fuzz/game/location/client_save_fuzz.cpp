// The clients' save forms from an arbitrary storage tree: every child folder
// of the tree is loaded into a client of each class (the base, the walking
// client, the hero's, the boat's, the army's, the character's, the box's
// and the castle's) on a boat atom of a map, saved, loaded into a fresh
// client of the same class (on an atom of the same uid) and saved again: the
// two saves (the client's folder and the relations it writes into pfd) must
// match. The fatal
// conversions the forms may ask for end the input's current client.
#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/location_map.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace {

struct client_save_fuzz_stop_s {};

using client_save_fuzz_make_t = std::function<std::unique_ptr<client_base_c>(atom_c*)>;

template <class C>
client_save_fuzz_make_t client_save_fuzz_maker() {
    return [](atom_c* atom) { return std::unique_ptr<client_base_c>(new C(atom)); };
}

struct client_save_fuzz_world_s {
    client_save_fuzz_world_s() {
        servlib::message_boxes_silenced = true;
        servlib::error_hook = servlib::ignore_text;
        FatalErrorHooks hooks;
        hooks.unwind = [](const char*) { throw client_save_fuzz_stop_s{}; };
        SetFatalErrorHooks(hooks);
        ModuleCore_c* core = ModuleCore_c::Instance();
        core->ui = std::make_unique<game_ui_port_c>();
        world_install();
        auto* definition = new servlib::storage_folder_c("skiff");
        auto* main = new servlib::storage_folder_c("main");
        main->add(new servlib::storage_str_c("class", servlib::str_c("boat")));
        definition->add(main);
        auto* collisions = new servlib::storage_folder_c("collisions");
        collisions->add(new servlib::storage_str_c("ground", servlib::str_c("0.4")));
        collisions->add(new servlib::storage_str_c("test0", servlib::str_c("0.6")));
        definition->add(collisions);
        core->atoms.insert_owned("skiff", definition);
        map = std::make_unique<game_location_map_c>(nullptr);
        map->name = "fuzzmap";
        map->flags |= LOCATION_NO_STREAMING;
        map->landscape().resize(1, 1);
    }

    // A fresh boat atom on the map whose client is made by make; null when
    // the atom cannot be made.
    atom_c* fresh(const client_save_fuzz_make_t& make) {
        // The same uid each time: the atom's record names it.
        atom_c* atom = atom_c::create(map.get(), 1, servlib::str_c("skiff"), g_core->find_atom_data("skiff"), nullptr,
                                      nullptr, nullptr);
        if (atom == nullptr) return nullptr;
        map->add_atom(atom, nullptr);
        atom->set_client(make(atom));
        if (auto* client = dynamic_cast<client_c*>(atom->client())) {
            client->uid = atom->uid();
            client->init(atom->definition());
        }
        return atom;
    }
    void drop(atom_c* atom) {
        if (atom == nullptr) return;
        map->remove_atom(atom, true);
        map->flush_dead_atoms();
    }

    std::unique_ptr<game_location_map_c> map;
};

// The save of the atom's client into folder: the folder's and pfd's bytes;
// false when the save fails.
bool client_save_fuzz_save(atom_c* atom, servlib::storage_folder_c& folder, std::string& bytes) {
    auto* client = dynamic_cast<client_c*>(atom->client());
    if (client == nullptr) return false;
    servlib::storage_folder_c pfd("pfd");
    if (!client->save(&pfd, nullptr, folder, 1)) return false;
    bytes = storagefuzz::folder_bytes(folder) + storagefuzz::folder_bytes(pfd);
    return true;
}

void client_save_fuzz_round(client_save_fuzz_world_s& world, const client_save_fuzz_make_t& make,
                            const servlib::storage_folder_c& record) {
    atom_c* first = nullptr;
    atom_c* second = nullptr;
    try {
        first = world.fresh(make);
        if (first != nullptr) {
            static_cast<client_c*>(first->client())->load(record);
            servlib::storage_folder_c saved("c");
            std::string once;
            if (client_save_fuzz_save(first, saved, once)) {
                world.drop(first);
                first = nullptr;
                second = world.fresh(make);
                if (second != nullptr) {
                    static_cast<client_c*>(second->client())->load(saved);
                    servlib::storage_folder_c again("c");
                    std::string twice;
                    if (!client_save_fuzz_save(second, again, twice) || twice != once) __builtin_trap();
                }
            }
        }
    } catch (const client_save_fuzz_stop_s&) {
    }
    world.drop(second);
    world.drop(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    static client_save_fuzz_world_s* world = new client_save_fuzz_world_s();
    static const client_save_fuzz_make_t makers[] = {
        client_save_fuzz_maker<client_c>(),        client_save_fuzz_maker<client_automoved_c>(),
        client_save_fuzz_maker<client_hero_c>(),   client_save_fuzz_maker<client_boat_c>(),
        client_save_fuzz_maker<client_army_c>(),   client_save_fuzz_maker<client_npc_c>(),
        client_save_fuzz_maker<client_box_c>(),    client_save_fuzz_maker<client_castle_c>(),
    };
    std::uint32_t records = 0;
    for (std::uint32_t i = 0; i < root.count() && records < 4; ++i) {
        if (root.get(i)->kind() != servlib::storage_kind_folder) continue;
        ++records;
        const auto& record = *static_cast<const servlib::storage_folder_c*>(root.get(i));
        for (const client_save_fuzz_make_t& make : makers) client_save_fuzz_round(*world, make, record);
    }
    return 0;
}
