// World records, record lists, pregeneration records and embryos are read
// from saves and location files: mod content. An arbitrary tree is read as a
// world list (with and without the game UI's keys), as a location list, as a
// pregeneration record and as an embryo, each of its child folders too.
// Reading must end without touching memory it does not own; what is read
// and written again must read back to the same bytes (from the second write
// on: a record saved without instances reads back with one).
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/army/embryo.h"
#include "game/army/embryo_records.h"
#include "game/army/embryo_world.h"
#include "game/army/pregen.h"
#include "game/atoms/atom_registry.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

void embryo_records_fuzz_list(const servlib::storage_folder_c& folder, bool full, bool check) {
    embryo_location_record_s first;
    first.load(folder, full);
    std::unique_ptr<servlib::storage_folder_c> once = first.save();
    embryo_location_record_s second;
    second.load(*once, full);
    std::unique_ptr<servlib::storage_folder_c> twice = second.save();
    embryo_location_record_s third;
    third.load(*twice, full);
    std::unique_ptr<servlib::storage_folder_c> thrice = third.save();
    (void)embryo_records_max_uid(third);
    if (check && storagefuzz::folder_bytes(*twice) != storagefuzz::folder_bytes(*thrice)) __builtin_trap();
}

void embryo_records_fuzz_pregen(const servlib::storage_folder_c& folder) {
    const embryo_generation_context_s context{nullptr, 3};
    std::unique_ptr<pregen_c> record = pregen_c::create_from_storage(folder, context);
    if (!record) return;
    servlib::storage_folder_c once;
    record->save(once);
    std::unique_ptr<pregen_c> again = pregen_c::create_from_storage(once, context);
    if (!again) __builtin_trap();
    servlib::storage_folder_c twice;
    again->save(twice);
    if (storagefuzz::folder_bytes(once) != storagefuzz::folder_bytes(twice)) __builtin_trap();
}

// An automatic embryo's storage form keeps no class, so it is not made again
// (nor a container's automatic child): the bytes agree from the second
// write on.
void embryo_records_fuzz_embryo(const servlib::storage_folder_c& folder) {
    std::unique_ptr<embryo_c> embryo = embryo_create_from_storage(folder, 5, 6);
    if (!embryo) return;
    servlib::storage_folder_c once;
    embryo->write_storage(once);
    std::unique_ptr<embryo_c> again = embryo_create_from_storage(once, 5, 6);
    if (!again) return;
    servlib::storage_folder_c twice;
    again->write_storage(twice);
    std::unique_ptr<embryo_c> third = embryo_create_from_storage(twice, 5, 6);
    if (!third) __builtin_trap();
    servlib::storage_folder_c thrice;
    third->write_storage(thrice);
    if (storagefuzz::folder_bytes(twice) != storagefuzz::folder_bytes(thrice)) __builtin_trap();
    // The shop operations with the embryo's own record, when it makes one.
    std::uint32_t state = 99;
    servlib::storage_folder_c gd("gd");
    std::unique_ptr<pregen_c> record = third->pregenerate({&state, 0}, gd, 0, "isle.fuzz");
    if (!record) return;
    embryo_shop_block_s shop;
    third->init_assortment(shop, record.get());
    servlib::storage_folder_c saved("asso");
    shop_block_save(shop, saved);
    embryo_shop_block_s read;
    shop_block_load(read, saved, {});
    if (read.assortments.size() != shop.assortments.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    // The core (with its large tables) is made once per process. An input
    // writes into it only its game UI and the shared random state: each input
    // gets a fresh UI, taken out at its end, and the same seed.
    static ModuleCore_c* const core = ModuleCore_c::Instance();
    core->random_state = 12345;
    core->ui = std::make_unique<game_ui_port_c>();
    army_install_embryos();

    SetGameUiExists(true);
    embryo_records_fuzz_list(root, true, true);
    SetGameUiExists(false);
    embryo_records_fuzz_list(root, true, true);
    // Location lists carry traps, whose own save decides their bytes: read
    // and written, not compared.
    embryo_records_fuzz_list(root, false, false);

    SetGameUiExists(true);
    embryo_records_fuzz_pregen(root);
    embryo_records_fuzz_embryo(root);
    for (std::uint32_t i = 0; i < root.count() && i < 64; ++i) {
        const servlib::storage_item_base_c* child = root.get(i);
        if (child == nullptr || child->kind() != servlib::storage_kind_folder) continue;
        const auto& folder = static_cast<const servlib::storage_folder_c&>(*child);
        embryo_records_fuzz_pregen(folder);
        embryo_records_fuzz_embryo(folder);
        army_embryo_world_c world;
        world.load_index(folder);
        (void)world.save_index();
    }

    SetGameUiExists(false);
    atom_register_embryo_factory(embryo_c::kBox, nullptr);
    atom_register_embryo_factory(embryo_c::kCastle, nullptr);
    atom_register_embryo_factory(embryo_c::kNpc, nullptr);
    ModuleLogicServer_c::destroy();
    core->ui.reset();
    return 0;
}
