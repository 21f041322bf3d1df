// A location data's saved form with arbitrary "clb" bytes (and the same
// bytes as the whole saved form): loaded as map data and as plain data,
// applied (the packed client records unpacked, damage recorded in the game
// variables) and saved again.
#include "game/session/session_data.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/location_data.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

struct location_clb_fuzz_stop_s {};

template <typename Data>
void location_clb_fuzz_run(session_data_c& owner, servlib::storage_folder_c& folder) {
    Data record(&owner, "cave02");
    try {
        if (!record.load(folder)) return;
        record.apply(nullptr);
        (void)record.save(nullptr, 0);
    } catch (const location_clb_fuzz_stop_s&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    static session_data_c* owner = [] {
        servlib::message_boxes_silenced = true;
        FatalErrorHooks hooks;
        hooks.unwind = [](const char*) { throw location_clb_fuzz_stop_s{}; };
        SetFatalErrorHooks(hooks);
        ModuleCore_c::Instance()->ui = std::make_unique<game_ui_port_c>();
        return new session_data_c();
    }();
    const auto n = static_cast<std::uint32_t>(size);
    {
        servlib::storage_folder_c folder("cave02");
        folder.add(new servlib::storage_uint_c("seed1", 7));
        folder.add(new servlib::storage_file_c("clb", data, n));
        location_clb_fuzz_run<location_map_data_c>(*owner, folder);
        servlib::storage_folder_c plain("cave02");
        plain.add(new servlib::storage_file_c("clb", data, n));
        location_clb_fuzz_run<location_data_c>(*owner, plain);
    }
    servlib::stream_input_memory_c in(data, n);
    servlib::storage_folder_c whole;
    if (whole.load(in, 0)) location_clb_fuzz_run<location_map_data_c>(*owner, whole);
    g_core->ui->game_vars().clear();
    return 0;
}
