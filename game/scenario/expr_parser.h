// The statement parser of the integer expression language: a statement text
// is tokenized, parsed into a tree by operator priorities (the names and
// priorities come from a servlib::expr_function_table_c) and evaluated with
// 32-bit wrap-around arithmetic.
//
// Errors are codes: 2 zero divisor, 3 argument count out of range, 4 missing
// close parenthesis, 5 empty text, 6 leading comma, 7 a word that is no table
// name (or an empty list), 8 a lone operator that needs arguments, 9 a binary
// operator without a left operand, 10 too few operands, and 11 for input past
// this parser's limits (nesting deeper than 64 parentheses or prefix
// operators, a tree deeper than 256 levels, more than 4096 tokens), which
// data never needs and hostile data must not turn into deep recursion.
//
// A parser object keeps its buffers between statements, so a warm parser
// allocates nothing per token.
#pragma once

#include "engine/servlib/text/parser_op.h"

#include <cstdint>
#include <string_view>
#include <vector>


enum expr_error_e : int {
    expr_err_zero_divisor = 2,
    expr_err_arg_count = 3,
    expr_err_missing_close = 4,
    expr_err_empty = 5,
    expr_err_leading_comma = 6,
    expr_err_unknown_word = 7,
    expr_err_lone_operator = 8,
    expr_err_no_left_operand = 9,
    expr_err_too_few_operands = 10,
    expr_err_limit = 11,
};

class expr_parser_c {
public:
    static constexpr int kMaxNesting = 64;
    static constexpr int kMaxTreeDepth = 256;
    static constexpr std::uint32_t kMaxTokens = 4096;

    // Parses and evaluates one statement; 0 and the value, or an error code.
    int run(std::string_view text, const servlib::expr_function_table_c& table, std::int32_t* value);

    // Splits a word into table names (the first prefix, shortest first, whose
    // rest is a name or splits again); false when it cannot be split. The
    // names are appended to out as (offset, length) pairs into the word.
    bool split_word(std::string_view word, const servlib::expr_function_table_c& table,
                    std::vector<std::pair<std::uint32_t, std::uint32_t>>& out);

private:
    enum tok_e { tok_none, tok_end, tok_number, tok_word, tok_at, tok_comma, tok_open, tok_close };
    struct node_s {
        const servlib::expr_op_s* op;  // null: a value node
        std::int32_t value;
        std::uint32_t first_arg;  // into args_
        std::uint32_t arg_count;
        bool reduced;
        std::int32_t depth;
    };

    tok_e next_token(std::string_view& token);
    int parse_list(bool inner, int nesting, std::vector<std::uint32_t>& out);
    int reduce(std::vector<std::uint32_t>& seq, std::size_t k, bool allow_left, int nesting);
    int eval(std::uint32_t node, std::int32_t* value) const;
    std::uint32_t add_node(const servlib::expr_op_s* op, std::int32_t value);
    bool finish_node(std::uint32_t node, const std::uint32_t* args, std::uint32_t count);
    std::vector<std::uint32_t>& scratch(std::vector<std::vector<std::uint32_t>>& pool, int level);

    std::string_view text_;
    std::size_t pos_ = 0;
    tok_e prev_ = tok_none;
    std::uint32_t tokens_ = 0;
    bool stopped_ = false;  // a stray ")" ended the statement
    const servlib::expr_function_table_c* table_ = nullptr;

    std::vector<node_s> nodes_;
    std::vector<std::uint32_t> args_;
    std::vector<std::vector<std::uint32_t>> seqs_;   // one per nesting level
    std::vector<std::vector<std::uint32_t>> taken_;  // one per reduction level
    std::vector<std::int8_t> split_ok_;
    std::vector<std::uint32_t> split_len_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> split_out_;
    std::string name_buf_;
};

