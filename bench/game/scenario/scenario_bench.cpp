// The expression evaluator against assembling its statement texts alone, and
// a message offered to 100 traps (the last one matching) against a bare loop
// over their ids.
#include "game/scenario/expression.h"
#include "game/scenario/trap.h"

#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Sets expression evaluation and trap dispatch against small loops over equivalent data. The
// evaluator runs a word list assembled once, using a function table made on the first call and
// shared afterwards, while its counterpart just copies the three statement texts. The trap
// benchmark loads its traps from a storage folder and offers them one message repeatedly; its
// counterpart scans an id array with the match in the same last place.
servlib::expr_function_table_c& table() {
    static servlib::expr_function_table_c t = [] {
        servlib::expr_function_table_c made;
        servlib::parser_add_operators(made);
        expr_register_builtins(made);
        return made;
    }();
    return t;
}

// x = 5; y = x * 3 - 1; x + y * 2
void build(expr_c& e) {
    const std::uint32_t x = e.add_var(std::make_unique<expr_var_const_c>(1));
    const std::uint32_t y = e.add_var(std::make_unique<expr_var_const_c>(2));
    // A braced list is evaluated left to right, so the pieces are added in statement order. x
    // becomes 5, y becomes 5 * 3 - 1 = 14, and the last statement gives 5 + 14 * 2 = 33.
    const std::uint32_t words[] = {x, expr_c::kAssign, e.add_piece("5"), expr_c::kEndOfStatement,
                                   y, expr_c::kAssign, x, e.add_piece("* 3 - 1"), expr_c::kEndOfStatement,
                                   x, e.add_piece("+"), y, e.add_piece("* 2")};
    for (std::uint32_t w : words) e.add_word(w);
}

void BM_ExpressionEvaluate(benchmark::State& state) {
    expr_c e;
    build(e);
    condition_ctx_s ctx;
    for (auto _ : state) benchmark::DoNotOptimize(e.evaluate(ctx, table()));
}
BENCHMARK(BM_ExpressionEvaluate);

void BM_ExpressionTextsOnly(benchmark::State& state) {
    std::string text;
    // The longest text has 10 characters, so no assign in the timed loop has to allocate.
    text.reserve(64);
    for (auto _ : state) {
        for (const char* s : {"5", "5 * 3 - 1", "5 + 14 * 2"}) {
            text.assign(s);
            benchmark::DoNotOptimize(text.data());
        }
    }
}
BENCHMARK(BM_ExpressionTextsOnly);

void BM_TrapOffer100(benchmark::State& state) {
    // Declared before the traps, the registry is destroyed after them, so the unit they were
    // loaded for outlives them.
    lu_storage_c registry;
    logic_unit_c* unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "gate"));
    trap_c::list_t traps;
    servlib::storage_folder_c list("traps");
    for (int i = 0; i < 100; ++i) {
        auto* t = new servlib::storage_folder_c(("#" + std::to_string(i)).c_str());
        auto* msg = new servlib::storage_folder_c("msg");
        msg->add(new servlib::storage_str_c("msg", i == 99 ? "CUSTOM_EVENT" : "TIMER"));
        t->add(msg);
        list.add(t);
    }
    trap_c::load_all(unit, traps, list, false);
    auto* m = new msg_inpool_c(MSG_CUSTOM_EVENT, 1);
    m->set_target(unit);
    for (auto _ : state) benchmark::DoNotOptimize(trap_c::dispatch_all(traps, *m));
    m->release();
}
BENCHMARK(BM_TrapOffer100);

void BM_TrapIdLoop100(benchmark::State& state) {
    std::uint32_t ids[100];
    for (int i = 0; i < 100; ++i) ids[i] = i == 99 ? MSG_CUSTOM_EVENT : MSG_TIMER;
    for (auto _ : state) {
        int found = -1;
        for (int i = 0; i < 100; ++i) {
            // Forces a real read of each id, so the search can't be worked out ahead; it ends with
            // found = 99 after 100 comparisons.
            benchmark::DoNotOptimize(ids[i]);
            if (ids[i] == MSG_CUSTOM_EVENT) {
                found = i;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_TrapIdLoop100);

}  // namespace
