// Pieces the trap tests share: the game's expression function table and the
// stored form of a CUSTOM_EVENT trap whose action list is one MULTIACTION
// running the "TIMER" row (tests register their own action there).
#pragma once

#include "game/scenario/expression.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>

// The operators, then the built-ins, as the game UI sets them up.
inline servlib::expr_function_table_c& scenario_function_table() {
    static servlib::expr_function_table_c table = [] {
        servlib::expr_function_table_c t;
        servlib::parser_add_operators(t);
        expr_register_builtins(t);
        return t;
    }();
    return table;
}

// A trap on CUSTOM_EVENT ce (TRAPSPEC "tst" 2) with the given delay and
// flags; with a reference, an include marker naming that unit instead.
inline servlib::storage_folder_c* scenario_event_trap(std::int32_t ce, std::int32_t delay, std::uint32_t flags,
                                                      const char* reference = nullptr) {
    using servlib::storage_folder_c;
    auto* t = new storage_folder_c("#0");
    t->add(new servlib::storage_uint_c("flags", flags));
    if (reference != nullptr) {
        t->add(new servlib::storage_str_c("rto", reference));
        return t;
    }
    t->add(new servlib::storage_int_c("delay", delay));
    auto* msg = new storage_folder_c("msg");
    msg->add(new servlib::storage_str_c("msg", "CUSTOM_EVENT"));
    t->add(msg);
    auto* actions = new storage_folder_c("actions");
    auto* multi = new storage_folder_c("MULTIACTION");
    auto* sub = new storage_folder_c("actions");
    sub->add(new storage_folder_c("TIMER"));
    multi->add(sub);
    auto* cond = new storage_folder_c("cond");
    auto* always = new storage_folder_c("COMPLEX");
    always->add(new servlib::storage_int_c("lf", 1));  // an empty AND holds
    cond->add(always);
    multi->add(cond);
    actions->add(multi);
    t->add(actions);
    auto* conds = new storage_folder_c("conds");
    auto* spec = new storage_folder_c("TRAPSPEC");
    auto* sdt = new storage_folder_c("sdt");
    sdt->add(new servlib::storage_int_c("ce", ce));
    sdt->add(new servlib::storage_int_c("tst", 2));
    spec->add(sdt);
    conds->add(spec);
    t->add(conds);
    return t;
}
