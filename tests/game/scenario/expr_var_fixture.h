// Expression variables made from a storage folder and read or written
// through a one-statement expression, as the expression tests use them.
#pragma once

#include "game/scenario/expression.h"

#include "engine/servlib/storage/storage.h"
#include "tests/game/scenario/trap_fixture.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace exprtest {

// A variable of the prefix with its "nam" key and whatever keys adds.
inline std::unique_ptr<expr_var_c> make(const char* prefix,
                                        const std::function<void(servlib::storage_folder_c&)>& keys) {
    servlib::storage_folder_c f(prefix);
    f.add(new servlib::storage_str_c("nam", prefix));
    if (keys) keys(f);
    return expr_var_create(f);
}

// "v": the variable's value.
inline std::int32_t read(std::unique_ptr<expr_var_c> var, const condition_ctx_s& ctx) {
    expr_c e;
    e.add_word(e.add_var(std::move(var)));
    return e.evaluate(ctx, scenario_function_table());
}

}  // namespace exprtest
