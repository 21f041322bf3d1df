/*
 * Implements the integer operators as plain functions and registers them by token in a caller's
 * function table. The operator functions share one shape: they read operands from an array, store
 * the result through a pointer and return a status code. A constant table ties tokens to
 * functions, priorities and argument limits, and parser_add_operators copies it row by row into
 * the caller's table. The functions do not check the argument count themselves, so whoever calls
 * them must keep to the registered limits.
 */
#include "engine/servlib/text/parser_op.h"

#include <algorithm>
#include <cmath>

namespace servlib {

namespace {

using i32 = std::int32_t;
using u32 = std::uint32_t;

// Wrap-around arithmetic through unsigned values.
i32 wrap(u32 v) { return static_cast<i32>(v); }
// Signed overflow is undefined in C++, so the sum is formed in unsigned and converted back:
// 2147483647 + 1 gives -2147483648.
i32 add(i32 a, i32 b) { return wrap(static_cast<u32>(a) + static_cast<u32>(b)); }
i32 sub(i32 a, i32 b) { return wrap(static_cast<u32>(a) - static_cast<u32>(b)); }
i32 mul(i32 a, i32 b) { return wrap(static_cast<u32>(a) * static_cast<u32>(b)); }
i32 neg(i32 a) { return wrap(0u - static_cast<u32>(a)); }

// Maps x from the range x0..x1 onto y0..y1 along a straight line, holding the end values outside
// it. With x 15, range 10..20 and outputs 0..5, t is 0.5 and the 2.5 rounds to 2. A range given
// backwards works too, as both differences change sign.
int op_abcd(i32* r, const i32* a, int) {
    const i32 x = a[0], x0 = a[1], x1 = a[2], y0 = a[3], y1 = a[4];
    if (x1 == x0) {
        *r = y0;
        // An empty input range would divide by zero below, so it answers y0 whatever x is.
        return expr_ok;
    }
    // The differences are taken in double because x - x0 may not fit in 32 bits.
    double t = (static_cast<double>(x) - x0) / (static_cast<double>(x1) - x0);
    t = std::clamp(t, 0.0, 1.0);
    // Nearest, ties to even (the default rounding mode).
    *r = static_cast<i32>(std::nearbyint((1.0 - t) * y0 + t * y1));
    return expr_ok;
}

// The smallest int has no positive counterpart; neg wraps it back to itself, so the result can
// still be negative.
int op_abs(i32* r, const i32* a, int) {
    *r = a[0] < 0 ? neg(a[0]) : a[0];
    return expr_ok;
}

int op_one(i32* r, const i32*, int) {
    *r = 1;
    return expr_ok;
}

int op_complement(i32* r, const i32* a, int) {
    *r = ~a[0];
    return expr_ok;
}

int op_not(i32* r, const i32* a, int) {
    *r = a[0] == 0 ? 1 : 0;
    return expr_ok;
}

// Truncating division; the smallest int divided by -1 wraps to itself.
int op_divide(i32* r, const i32* a, int n) {
    i32 v = a[0];
    for (int i = 1; i < n; ++i) {
        // Divisors are applied from left to right (100 / 5 / 2 goes 100, 20, 10). A zero among
        // them ends the work with *r unwritten.
        if (a[i] == 0) return expr_error_division_by_zero;
        v = a[i] == -1 ? neg(v) : v / a[i];
    }
    *r = v;
    return expr_ok;
}

int op_remainder(i32* r, const i32* a, int) {
    // A divisor of -1 is answered with 0 directly, because the smallest int % -1 is undefined in
    // C++. Otherwise the sign follows the dividend: -7 % 3 is -1.
    if (a[1] == 0) return expr_error_division_by_zero;
    *r = a[1] == -1 ? 0 : a[0] % a[1];
    return expr_ok;
}

int op_multiply(i32* r, const i32* a, int n) {
    i32 v = a[0];
    for (int i = 1; i < n; ++i) v = mul(v, a[i]);
    *r = v;
    return expr_ok;
}

int op_plus(i32* r, const i32* a, int n) {
    i32 v = a[0];
    for (int i = 1; i < n; ++i) v = add(v, a[i]);
    *r = v;
    return expr_ok;
}

int op_minus(i32* r, const i32* a, int n) {
    *r = n == 1 ? neg(a[0]) : sub(a[0], a[1]);
    return expr_ok;
}

// Only the low five bits of the count are used, since shifting by 32 or more is undefined: a count
// of 33 shifts by 1, and -1 by 31.
int op_shift_left(i32* r, const i32* a, int) {
    *r = wrap(static_cast<u32>(a[0]) << (a[1] & 31));
    return expr_ok;
}

int op_shift_right(i32* r, const i32* a, int) {
    *r = a[0] >> (a[1] & 31);  // arithmetic: keeps the sign
    return expr_ok;
}

int op_less(i32* r, const i32* a, int) {
    *r = a[0] < a[1];
    return expr_ok;
}
int op_greater(i32* r, const i32* a, int) {
    *r = a[0] > a[1];
    return expr_ok;
}
int op_less_equal(i32* r, const i32* a, int) {
    *r = a[0] <= a[1];
    return expr_ok;
}
int op_greater_equal(i32* r, const i32* a, int) {
    *r = a[0] >= a[1];
    return expr_ok;
}
int op_equal(i32* r, const i32* a, int) {
    *r = a[0] == a[1];
    return expr_ok;
}
int op_not_equal(i32* r, const i32* a, int) {
    *r = a[0] != a[1];
    return expr_ok;
}

int op_and(i32* r, const i32* a, int n) {
    i32 v = a[0];
    for (int i = 1; i < n; ++i) v &= a[i];
    *r = v;
    return expr_ok;
}
int op_xor(i32* r, const i32* a, int n) {
    i32 v = a[0];
    for (int i = 1; i < n; ++i) v ^= a[i];
    *r = v;
    return expr_ok;
}
int op_or(i32* r, const i32* a, int n) {
    i32 v = a[0];
    for (int i = 1; i < n; ++i) v |= a[i];
    *r = v;
    return expr_ok;
}

// The values are already computed; these only combine them.
int op_logical_and(i32* r, const i32* a, int n) {
    *r = std::all_of(a, a + n, [](i32 v) { return v != 0; }) ? 1 : 0;
    return expr_ok;
}
int op_logical_or(i32* r, const i32* a, int n) {
    *r = std::any_of(a, a + n, [](i32 v) { return v != 0; }) ? 1 : 0;
    return expr_ok;
}

int op_choose(i32* r, const i32* a, int) {
    *r = a[0] != 0 ? a[1] : a[2];
    return expr_ok;
}

struct standard_op_s {
    const char* token;
    i32 priority;
    expr_func_t func;
    i32 min_args;
    i32 max_args;
    bool infix;
};

// In registration order.
constexpr standard_op_s kStandard[] = {
    {"abcd", 3000, op_abcd, 5, 5, false},
    {"abs", 3000, op_abs, 1, 1, false},
    {"one", 3000, op_one, 0, 0, false},
    {"~", 2000, op_complement, 1, 1, false},
    {"!", 2000, op_not, 1, 1, false},
    {"not", 2000, op_not, 1, 1, false},
    {"/", 1000, op_divide, 2, 1000, true},
    {"%", 1000, op_remainder, 2, 2, true},
    {"*", 1000, op_multiply, 2, 1000, true},
    {"+", 900, op_plus, 2, 1000, true},
    {"-", 900, op_minus, 1, 2, true},
    {"<<", 800, op_shift_left, 2, 2, true},
    {">>", 800, op_shift_right, 2, 2, true},
    {"<", 700, op_less, 2, 2, true},
    {">", 700, op_greater, 2, 2, true},
    {"<=", 700, op_less_equal, 2, 2, true},
    {">=", 700, op_greater_equal, 2, 2, true},
    {"==", 600, op_equal, 2, 2, true},
    {"!=", 600, op_not_equal, 2, 2, true},
    {"<>", 600, op_not_equal, 2, 2, true},
    {"&", 540, op_and, 2, 1000, true},
    {"^", 530, op_xor, 2, 1000, true},
    {"|", 520, op_or, 2, 1000, true},
    {"&&", 510, op_logical_and, 2, 1000, true},
    {"and", 510, op_logical_and, 2, 1000, true},
    {"||", 500, op_logical_or, 2, 1000, true},
    {"or", 500, op_logical_or, 2, 1000, true},
    {"?", 490, op_choose, 3, 3, true},
};

}  // namespace

// The pointer leads into the map's own node: it survives the registration of other tokens, and
// sees the new record if its own token is registered again.
const expr_op_s* expr_function_table_c::find(const std::string& token) const {
    const auto it = ops_.find(token);
    return it == ops_.end() ? nullptr : &it->second;
}

void parser_add_operator(expr_function_table_c& parser, const char* token, std::int32_t priority,
                         expr_func_t func, std::int32_t min_args, std::int32_t max_args, bool infix) {
    if (token == nullptr) return;
    // The braces follow the field order of expr_op_s, where the argument limits come before the
    // function, unlike this parameter list.
    parser.set(token, expr_op_s{priority, min_args, max_args, func, infix});
}

void parser_add_operators(expr_function_table_c& parser) {
    for (const standard_op_s& op : kStandard)
        parser_add_operator(parser, op.token, op.priority, op.func, op.min_args, op.max_args,
                            op.infix);
}

}  // namespace servlib
