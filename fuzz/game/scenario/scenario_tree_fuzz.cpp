// Scenario data from an arbitrary storage tree: an expression (loaded and
// evaluated), a condition, an action list, a trap list, a message and a
// delayed-firing record, each saved again. A non-folder child where a folder
// must be is the fatal data stop; here it unwinds so the input ends cleanly.
#include "game/scenario/expression.h"
#include "game/scenario/logic_action.h"
#include "game/scenario/trap.h"

#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>

namespace {

struct fatal_stop_s {};

void run(const servlib::storage_folder_c& root, lu_storage_c& registry, logic_unit_c* unit) {
    static servlib::expr_function_table_c table = [] {
        servlib::expr_function_table_c t;
        servlib::parser_add_operators(t);
        expr_register_builtins(t);
        return t;
    }();
    condition_ctx_s ctx;
    ctx.self = unit;
    expr_c e;
    e.load(root);
    e.evaluate(ctx, table);
    servlib::storage_folder_c saved;
    e.save(saved);

    if (auto c = condition_create(root)) {
        c->check(ctx);
        c->save();
    }
    action_container_c actions;
    actions.load(&root);
    actions.save("actions");

    trap_c::list_t traps;
    trap_c::load_all(unit, traps, root, false);
    servlib::storage_folder_c trap_folder;
    trap_c::save_all(traps, trap_folder);

    auto* message = new msg_inpool_c(MSG_UNSET, 3);
    message->load(root, &registry);
    servlib::storage_folder_c message_folder;
    message->save(message_folder);
    trap_c::dispatch_all(traps, *message);
    message->release();

    trap_c::load_pending_record(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    static lu_storage_c registry;
    static logic_unit_c* unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "gate"));
    static servlib::timer_c queue;
    static bool ready = [] {
        FatalErrorHooks hooks;
        hooks.unwind = [](const char*) { throw fatal_stop_s{}; };
        SetFatalErrorHooks(hooks);
        set_trap_timer_queue(&queue);
        return true;
    }();
    (void)ready;
    servlib::stream_input_memory_c in(data, static_cast<std::uint32_t>(size));
    servlib::storage_folder_c root;
    if (!root.load(in, 0)) return 0;
    try {
        run(root, registry, unit);
    } catch (const fatal_stop_s&) {
    }
    queue.clear();
    return 0;
}
