// A save's "data" through everything that reads it: the input is taken once
// as the stored block itself (unpacking, storage tree, record checks) and
// once as the save tree's binary form, packed and check-summed here so the
// record checks and, when they pass, every record loader of the game UI's
// table run on it; the loaded game is then saved again and ended. A fatal
// data stop unwinds so the input ends cleanly.
#include "game/session/game_save.h"
#include "game/session/game_session.h"
#include "game/session/session_data.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/scenario_port.h"
#include "game/scenario/trap.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct save_data_fuzz_stop_s {};

void save_data_fuzz_setup() {
    servlib::message_boxes_silenced = true;
    FatalErrorHooks hooks;
    hooks.unwind = [](const char*) { throw save_data_fuzz_stop_s{}; };
    SetFatalErrorHooks(hooks);
    ModuleCore_c* core = ModuleCore_c::Instance();
    quest_pool_install();
    scenario_install_unit_traps();
    ModuleLogicServer_c::set_session_data_factory(
        []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<session_data_c>(); });
    ModuleLogicServer_c::set_session_factory(
        []() -> std::unique_ptr<session_port_c> { return std::make_unique<game_session_c>(); });
    set_location_switcher(&game_session_switch_location);
    set_scenario_port(&game_session_scenario_port());
    core->ui = std::make_unique<game_ui_port_c>();
    SetGameUiExists(true);
    game_session_register_loaders(*core->ui);
}

void save_data_fuzz_apply(servlib::storage_folder_c& tree) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    try {
        server->flags() |= ModuleLogicServer_c::kLoadingSave | ModuleLogicServer_c::kClearBeforePost;
        g_core->ui->apply_records(tree, true);
        server->flags() &= ~(ModuleLogicServer_c::kLoadingSave | ModuleLogicServer_c::kClearBeforePost);
        servlib::storage_folder_c again;
        game_save_write_records(again);
    } catch (const save_data_fuzz_stop_s&) {
    }
    server->flags() &= ~(ModuleLogicServer_c::kLoadingSave | ModuleLogicServer_c::kClearBeforePost);
    if (server->running()) server->stop_server();
    server->clear_messages();
    g_core->session.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    static const bool ready = (save_data_fuzz_setup(), true);
    (void)ready;
    const auto n = static_cast<std::uint32_t>(size);

    // As the stored block.
    {
        const std::uint32_t crc = servlib::calc_crc(data, n);
        std::uint8_t crc_bytes[4];
        for (int i = 0; i < 4; ++i) crc_bytes[i] = static_cast<std::uint8_t>(crc >> (8 * i));
        servlib::storage_folder_c tree;
        std::string file, where;
        if (game_save_decode(data, n, crc_bytes, 4, tree, &file, &where)) save_data_fuzz_apply(tree);
    }

    // As the save tree, packed here.
    servlib::buf_granula_c packed;
    if (n == 0 || !packed.resize(4) || !servlib::slcb_compress(data, n, packed, 0, 4, true)) return 0;
    std::memcpy(packed.bytes(), "slcb", 4);
    const std::uint32_t crc = servlib::calc_crc(packed.bytes(), packed.size());
    std::uint8_t crc_bytes[4];
    for (int i = 0; i < 4; ++i) crc_bytes[i] = static_cast<std::uint8_t>(crc >> (8 * i));
    servlib::storage_folder_c tree;
    std::string file, where;
    if (game_save_decode(packed.bytes(), packed.size(), crc_bytes, 4, tree, &file, &where)) save_data_fuzz_apply(tree);
    return 0;
}
