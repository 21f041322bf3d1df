// The integer expression language's function table and the library's standard
// operator set.
//
// The function table (`expr_function_table_c`) maps a token (8-bit text,
// compared byte for byte) to an `expr_op_s`; the expression parser looks words
// up in it, reduces operators by priority (higher binds first) and calls their
// functions. The game UI owns one table: it registers this operator set with
// `parser_add_operators` and then its own built-in functions. The registration
// call is named `parser_add_operator` after the parser it fills.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace servlib {

// An operator function: the result, the argument values in source order and
// their count; returns 0, or an error code (expr_error_division_by_zero).
// All arithmetic is 32-bit two's complement with wrap-around.
using expr_func_t = int (*)(std::int32_t* result, const std::int32_t* args, int count);

constexpr int expr_ok = 0;
constexpr int expr_error_division_by_zero = 2;

struct expr_op_s {
    std::int32_t priority = 0;
    std::int32_t min_args = 0;
    std::int32_t max_args = 0;
    expr_func_t func = nullptr;
    // Infix: takes its first argument from its left. Prefix operators and
    // every function take all their arguments from their right.
    bool infix = false;
};

class expr_function_table_c {
public:
    // Null when the token is not registered.
    const expr_op_s* find(const std::string& token) const;
    std::size_t size() const { return ops_.size(); }
    // Registers the token, replacing a record already registered under it.
    void set(const std::string& token, const expr_op_s& op) { ops_[token] = op; }
    const std::map<std::string, expr_op_s>& all() const { return ops_; }

private:
    std::map<std::string, expr_op_s> ops_;
};

void parser_add_operator(expr_function_table_c& parser, const char* token, std::int32_t priority,
                         expr_func_t func, std::int32_t min_args, std::int32_t max_args, bool infix);

// Registers the standard operator set: abcd, abs, one, ~, !, not, /, %, *, +,
// -, <<, >>, <, >, <=, >=, ==, !=, <>, &, ^, |, &&, and, ||, or, ?.
void parser_add_operators(expr_function_table_c& parser);

}  // namespace servlib
