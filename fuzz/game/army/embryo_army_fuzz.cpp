// Army embryo definitions come from "embryos.txt" and saves: mod content.
// The input is read as the text of one definition block; the embryo built
// from it is written in storage form, read back and written again (the
// bytes must agree), written as text and read back, and pregenerated with
// the world's flags from a fixed state into a pregeneration folder twice
// (a hero list under "army" only grows). Nothing may touch memory it does
// not own.
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/army/army_generation.h"
#include "game/army/embryo.h"
#include "game/army/embryo_army.h"
#include "game/army/embryo_world.h"
#include "game/atoms/atom_registry.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include "engine/servlib/storage/blockpar.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A definition is a few lines: longer inputs only slow the run.
    if (size > 1 << 12) return 0;
    servlib::block_par_c block;
    if (block.load_from_buffer(data, static_cast<std::uint32_t>(size), false) == 0) return 0;
    // The core is built once per process: its large tables cost more than a
    // whole input. Each input gets a fresh game UI (its pick counters) and
    // the same seed of the shared random state the generation draws from.
    static ModuleCore_c* const core = [] {
        ModuleCore_c* made = ModuleCore_c::Instance();
        made->chesspiece_names.add(servlib::str_c("peasant"));
        return made;
    }();
    core->random_state = 12345;
    core->ui = std::make_unique<game_ui_port_c>();
    army_install_embryos();
    SetGameUiExists(true);
    embryo_rng_reset();

    embryo_army_c army(7, 7);
    army.init_text(block);
    (void)army.is_broken();
    servlib::storage_folder_c once("7");
    army.write_storage(once);
    std::unique_ptr<embryo_c> again = embryo_create_from_storage(once, 7, 7);
    if (!again) __builtin_trap();
    servlib::storage_folder_c twice("7");
    again->write_storage(twice);
    if (storagefuzz::folder_bytes(once) != storagefuzz::folder_bytes(twice)) __builtin_trap();

    servlib::block_par_c text;
    army.write_text(text);
    embryo_army_c from_text(7, 7);
    from_text.init_text(text);

    servlib::storage_folder_c gd("gd");
    for (std::uint32_t flags : {3u, 3u, 11u, 2u}) {
        std::uint32_t state = 12345;
        std::unique_ptr<pregen_c> made = army.pregenerate({&state, 2}, gd, flags, "isle.fuzz");
        if (made) {
            servlib::storage_folder_c saved;
            made->save(saved);
        }
    }

    SetGameUiExists(false);
    atom_register_embryo_factory(embryo_c::kBox, nullptr);
    atom_register_embryo_factory(embryo_c::kArmy, nullptr);
    embryo_set_current_name(nullptr);
    core->ui.reset();
    return 0;
}
