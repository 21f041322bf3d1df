// Quest data from an arbitrary storage tree: read as a quest pool in both of
// its forms (the library's "n2s" and a save's), begun, stepped, updated and
// saved again; then read as a subscription table, marked, posted and saved.
// A non-folder child where a folder must be is the fatal data stop; here it
// unwinds so the input ends cleanly.
#include "game/scenario/quest_pool.h"
#include "game/scenario/scenario_port.h"

#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

struct quest_fuzz_stop_s {};

class quest_fuzz_port_c final : public scenario_port_c {
public:
    lu_storage_c* session_registry() override { return registry; }
    lu_storage_c* registry = nullptr;
};

void quest_fuzz_run(const servlib::storage_folder_c& root, lu_storage_c& registry) {
    for (bool keep : {false, true}) {
        quest_pool_c pool;
        pool.load(root, keep);
        for (std::size_t i = 0; i < pool.count(); ++i) {
            quest_c* quest = pool.at(i);
            (void)pool.find(quest->uid);
            quest->begin();
            quest->step();
            quest->set_node_active("n1", true);
            quest->toggle_node("n0");
        }
        pool.update_all();
        pool.collect_tasks();
        (void)pool.statistics();
        pool.save();
        if (pool.count() > 0) {
            const std::uint32_t uid = pool.at(0)->uid;
            pool.remove(uid);
            (void)pool.find(uid);
        }
    }
    registry.load_subscriptions(root);
    for (const auto& subscription : registry.subscriptions())
        registry.mark_quest_changed(subscription->quest, subscription->node.c_str(), true);
    registry.post_quest_changes();
    ModuleLogicServer_c::instance()->clear_messages();
    servlib::storage_folder_c subs("subs");
    registry.save_subscriptions(subs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    static lu_storage_c registry;
    static logic_unit_c* gate = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "gate"));
    static quest_fuzz_port_c port;
    static bool ready = [] {
        FatalErrorHooks hooks;
        hooks.unwind = [](const char*) { throw quest_fuzz_stop_s{}; };
        SetFatalErrorHooks(hooks);
        port.registry = &registry;
        set_scenario_port(&port);
        return true;
    }();
    (void)ready;
    (void)gate;
    servlib::stream_input_memory_c in(data, static_cast<std::uint32_t>(size));
    servlib::storage_folder_c root;
    if (!root.load(in, 0)) return 0;
    try {
        quest_fuzz_run(root, registry);
    } catch (const quest_fuzz_stop_s&) {
    }
    return 0;
}
