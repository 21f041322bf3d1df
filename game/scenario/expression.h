// expr_c: one compiled integer expression. Its code is a run of 32-bit
// little-endian words that interleave text pieces (operators, numbers,
// function names, parentheses) with references to its variables; each
// statement is turned back into text with the variables' values and parsed
// by expr_parser_c. The built-in functions of the language ("daytime",
// "day", "rnd", "hdist", "factor") are registered into the game UI's
// function table by expr_register_builtins.
#pragma once

#include "game/scenario/expr_parser.h"
#include "game/scenario/expr_var.h"

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/parser_op.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class expr_c {
public:
    static constexpr std::uint32_t kEndOfStatement = 0xFFFFFFFFu;
    static constexpr std::uint32_t kAssign = 0xFFFFFFFEu;
    static constexpr std::uint32_t kPieceBase = 0x7FFFFFFFu;

    expr_c();
    expr_c(const expr_c&) = delete;
    expr_c& operator=(const expr_c&) = delete;

    // Clears, then reads "war" (the code bytes, whole words only), "ss"
    // (one piece per child name) and "vv" (one variable per child folder; a
    // name that is no prefix, or a child that is no folder, gives a constant
    // 0 named by its "nam").
    void load(const servlib::storage_folder_c& folder);
    // Adds "war", "ss" and "vv" to the folder.
    void save(servlib::storage_folder_c& folder) const;
    std::int32_t evaluate(const condition_ctx_s& context, const servlib::expr_function_table_c& table);

    // Building (tools and tests).
    void clear();
    std::uint32_t add_piece(const servlib::storage_name_t& text);
    std::uint32_t add_var(std::unique_ptr<expr_var_c> var);
    void add_word(std::uint32_t word) { code_.push_back(word); }

    const std::vector<std::uint32_t>& code() const { return code_; }
    std::uint32_t var_count() const { return static_cast<std::uint32_t>(vars_.size()); }
    expr_var_c* var(std::uint32_t index) const { return vars_[index].get(); }

private:
    // Assembles the statement from *pos; false when it cannot be assembled.
    bool assemble(std::size_t* pos, expr_var_c** target);

    std::vector<std::uint32_t> code_;
    std::vector<std::unique_ptr<expr_var_c>> vars_;
    std::vector<servlib::storage_name_t> pieces_;
    std::string text_;
    expr_parser_c parser_;
};

// The built-ins, priority 10000, prefix.
void expr_register_builtins(servlib::expr_function_table_c& table);

// The multiplier of "factor": 1 except while an EXPRESSION action runs.
std::int32_t expr_factor();
void set_expr_factor(std::int32_t factor);

// "rnd" over a seed: one argument n gives [0, n-1] (0 for 0); two give
// [min(a,b), max(a,b)].
std::int32_t expr_rnd(std::uint32_t seed, const std::int32_t* args, int count);
// "hdist" for a unit: the rounded distance to the hero client, saturated;
// 2147483647 without unit, hero client or placement.
std::int32_t expr_hero_distance(const logic_unit_c* unit);
