// One statement of the expression language on arbitrary text: parsing and
// evaluating must end (no unbounded recursion or backtracking) with a value
// or an error code, and the same text must give the same answer twice.
#include "game/scenario/expression.h"
#include "game/scenario/scenario_port.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {
std::uint32_t fixed_seed() { return 1000; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static servlib::expr_function_table_c table = [] {
        servlib::expr_function_table_c t;
        servlib::parser_add_operators(t);
        expr_register_builtins(t);
        set_scenario_seed_source(&fixed_seed);
        return t;
    }();
    static expr_parser_c parser;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::int32_t first = 0;
    std::int32_t second = 0;
    const int e1 = parser.run(text, table, &first);
    const int e2 = parser.run(text, table, &second);
    if (e1 != e2 || (e1 == 0 && first != second)) __builtin_trap();
    return 0;
}
