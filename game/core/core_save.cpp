// The core's record in a save: "uniqs" (the seven counters), "seed" and,
// when any countdown is pending, "logtimer" with one child per countdown.
#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/log_timer.h"
#include "game/core/module_core.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/storage/storage.h"

#include "platform/win/clock.h"

#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t kUniqBytes = sizeof(ModuleCore_c::uniqs);
static_assert(kUniqBytes == 28, "seven 32-bit counters");

}  // namespace

bool ModuleCore_c::save_core(servlib::storage_folder_c& parent) {
    auto* core = new servlib::storage_folder_c("core");
    parent.add(core);
    // Little-endian on every target this runs on: the counters' bytes as they are.
    core->add(new servlib::storage_file_c("uniqs", uniqs, kUniqBytes));
    // No deferred action is lost with the save.
    realtime_timers.fire_all();
    const std::uint32_t seed = platform::timeGetTime();
    servlib::crt_random().seed(seed);
    core->add(new servlib::storage_uint_c("seed", seed));
    auto pending = std::make_unique<servlib::storage_folder_c>("logtimer");
    const bool saved = log_timers.for_each_live([&](servlib::timer_subscriber_c* subscriber, std::uint32_t, double) {
        auto* owner = dynamic_cast<log_timer_subscriber_c*>(subscriber);
        if (owner == nullptr) FatalError("NULL pointer conversion: %s:%i", "game/core/core_save.cpp", __LINE__);
        return owner->save_pending(*pending);
    });
    if (!saved) return false;
    if (pending->count() > 0) core->add(pending.release());
    return true;
}

void ModuleCore_c::load_core(servlib::storage_folder_c& folder) {
    const servlib::storage_item_base_c* seed = folder.find_item("seed");
    servlib::crt_random().seed(seed != nullptr ? seed->get_uint() : 0);
    if (const servlib::storage_item_base_c* item = folder.find_item("uniqs");
        item != nullptr && item->kind() == servlib::storage_kind_file) {
        std::uint32_t size = 0;
        const void* data = static_cast<const servlib::storage_file_c*>(item)->get_data(size);
        std::memset(uniqs, 0, kUniqBytes);
        if (data != nullptr) std::memcpy(uniqs, data, size < kUniqBytes ? size : kUniqBytes);
    }
    if (servlib::storage_folder_c* pending = folder.find_folder("logtimer"); pending != nullptr && ui)
        ui->apply_records(*pending, false);
    if (CoreHooks().after_load_core != nullptr) CoreHooks().after_load_core();
}

// The save loader table's entry for "core".
bool core_record_loader(servlib::storage_item_base_c& record, bool) {
    if (g_core == nullptr || record.kind() != servlib::storage_kind_folder) return false;
    g_core->load_core(static_cast<servlib::storage_folder_c&>(record));
    return true;
}
