// Box definitions come from "embryos.txt", quest rewards and saves: mod
// content. The input is read as the text of one box definition (variants,
// unit offers, guard armies); the box is written in storage form, read back
// and written again (the bytes must agree from the second write on, as a
// variant's listed items are cleaned by the first), written as text and
// read back, and pregenerated from fixed states with and without the label
// and chance flags; the input is also read as a storage tree of a box and
// of a unit offer. Nothing may touch memory it does not own.
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/army/box_variant.h"
#include "game/army/embryo.h"
#include "game/army/embryo_army.h"
#include "game/army/embryo_box.h"
#include "game/army/pregen.h"
#include "game/army/unit_offer.h"
#include "game/atoms/atom_registry.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"

#include "engine/servlib/storage/blockpar.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    // The core (with its large tables) is made once per process. An input
    // writes into it only its game UI (pick counters) and the shared random
    // state: each input gets a fresh UI, taken out at its end, and the same
    // seed, so no input depends on the ones before it.
    static ModuleCore_c* const core = [] {
        ModuleCore_c* made = ModuleCore_c::Instance();
        made->chesspiece_names.add(servlib::str_c("peasant"));
        return made;
    }();
    core->random_state = 12345;
    core->ui = std::make_unique<game_ui_port_c>();
    army_install_embryos();
    army_register_army_embryo();
    SetGameUiExists(true);

    servlib::block_par_c block;
    if (block.load_from_buffer(data, static_cast<std::uint32_t>(size), false) != 0) {
        embryo_box_c box(5, 5);
        box.init_text(block);
        servlib::storage_folder_c once("5");
        box.write_storage(once);
        std::unique_ptr<embryo_c> again = embryo_create_from_storage(once, 5, 5);
        if (!again) __builtin_trap();
        servlib::storage_folder_c twice("5");
        again->write_storage(twice);
        if (storagefuzz::folder_bytes(once) != storagefuzz::folder_bytes(twice)) __builtin_trap();
        servlib::block_par_c text;
        box.write_text(text);
        embryo_box_c from_text(5, 5);
        from_text.init_text(text);

        servlib::storage_folder_c gd("gd");
        for (std::uint32_t flags : {1u, 3u, 5u, 0u}) {
            std::uint32_t state = 777 + flags;
            std::unique_ptr<pregen_c> made = box.pregenerate({&state, 2}, gd, flags, "isle.fuzz");
            if (made) {
                servlib::storage_folder_c saved;
                made->save(saved);
                std::unique_ptr<pregen_c> loaded = pregen_c::create_from_storage(saved, {&state, 2});
                if (!loaded) __builtin_trap();
            }
        }
        unit_offer_s offer;
        unit_offer_read_text(offer, &block);
        std::vector<std::string> out;
        std::uint32_t state = 9;
        embryo_rng_scope_c scope(&state);
        unit_offer_generate(offer, out);
    }

    servlib::storage_folder_c root;
    if (storagefuzz::load_tree(data, size, root)) {
        embryo_box_c stored(6, 6);
        stored.init(root);
        box_variant_s variant;
        box_variant_read_storage(variant, root);
        (void)box_variant_offers_nothing(variant);
        unit_offer_s offer;
        unit_offer_read_storage(offer, &root);
        servlib::storage_folder_c written("6");
        stored.write_storage(written);
    }

    SetGameUiExists(false);
    atom_register_embryo_factory(embryo_c::kBox, nullptr);
    atom_register_embryo_factory(embryo_c::kArmy, nullptr);
    embryo_rng_reset();
    ModuleLogicServer_c::destroy();
    core->ui.reset();
    return 0;
}
