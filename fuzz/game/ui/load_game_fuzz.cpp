// A save entry of damaged files loaded by the game UI: the input gives the
// "info" block and the "data" block, the data either as stored or as the
// save tree's binary form packed here (so that it passes the unpacking and
// its records reach the game UI's loaders); the checksum always matches, so
// the record checks and the loaders see the bytes. The load answers true or
// false and never crashes; a fatal data stop unwinds so the input ends
// cleanly, and the game is ended after each input.
#include "game/ui/ui_game.h"

#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/scenario_port.h"
#include "game/scenario/trap.h"
#include "game/session/game_save.h"
#include "game/session/game_session.h"
#include "game/session/save_manager.h"
#include "game/session/session_data.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_temp.h"

namespace {

struct load_game_fuzz_stop_s {};

UI_Game_c* load_game_fuzz_setup() {
    servlib::message_boxes_silenced = true;
    FatalErrorHooks hooks;
    hooks.unwind = [](const char*) { throw load_game_fuzz_stop_s{}; };
    SetFatalErrorHooks(hooks);
    static const std::string personal =
        (fuzz_temp_base() / ("load_game_fuzz." + std::to_string(::getpid()))).string() + "/";
    std::filesystem::create_directories(personal);
    // The run's saves go with it.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(personal, ignored);
    });
    set_personal_folder(personal.c_str());
    ModuleCore_c* core = ModuleCore_c::Instance();
    quest_pool_install();
    scenario_install_unit_traps();
    ModuleLogicServer_c::set_session_data_factory(
        []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<session_data_c>(); });
    ModuleLogicServer_c::set_session_factory(
        []() -> std::unique_ptr<session_port_c> { return std::make_unique<game_session_c>(); });
    set_location_switcher(&game_session_switch_location);
    set_scenario_port(&game_session_scenario_port());
    auto ui = std::make_unique<UI_Game_c>();
    UI_Game_c* made = ui.get();
    core->ui = std::move(ui);
    SetGameUiExists(true);
    game_session_register_loaders(*core->ui);
    return made;
}

void load_game_fuzz_end(UI_Game_c& ui) {
    ui.close_forms_except(nullptr);
    ui.delete_marked_frames();
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    server->flags() &= ~(ModuleLogicServer_c::kLoadingSave | ModuleLogicServer_c::kClearBeforePost);
    if (server->running()) server->stop_server();
    server->clear_messages();
    g_core->session.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > (1u << 16)) return 0;
    static UI_Game_c* const ui = load_game_fuzz_setup();
    const bool pack_here = (data[0] & 1) != 0;
    const std::size_t rest = size - 3;
    const std::size_t info_size = rest == 0 ? 0 : (static_cast<std::size_t>(data[1]) | (data[2] << 8)) % (rest + 1);
    const std::uint8_t* info = data + 3;
    const std::uint8_t* body = info + info_size;
    const auto body_size = static_cast<std::uint32_t>(rest - info_size);

    servlib::buf_granula_c packed;
    const void* stored = body;
    std::uint32_t stored_size = body_size;
    if (pack_here) {
        if (body_size == 0 || !packed.resize(4) || !servlib::slcb_compress(body, body_size, packed, 0, 4, true))
            return 0;
        std::memcpy(packed.bytes(), "slcb", 4);
        stored = packed.bytes();
        stored_size = packed.size();
    }
    const std::uint32_t crc = servlib::calc_crc(stored, stored_size);
    std::uint8_t crc_bytes[4];
    for (int i = 0; i < 4; ++i) crc_bytes[i] = static_cast<std::uint8_t>(crc >> (8 * i));

    save_entry_c entry(1700000000, false, false, false);
    if (!entry.write(stored_size, stored, 4, crc_bytes, static_cast<std::uint32_t>(info_size), info)) return 0;
    try {
        (void)ui->load_game(entry);
    } catch (const load_game_fuzz_stop_s&) {
    }
    load_game_fuzz_end(*ui);
    return 0;
}
