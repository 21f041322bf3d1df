/*
 * Tests expressions at two levels. Plain text goes through expr_parser_c, which returns an error
 * code and, on success, a value. Above it, expr_c holds code words that name variables and text
 * pieces, evaluates them statement by statement, and saves to and loads from storage folders. Both
 * use the table from scenario_function_table. The seed source, time of day and factor are shared
 * by the whole process, so the test that changes them sets them again before it ends.
 */
#include "game/scenario/expression.h"

#include "game/core/daytime.h"

#include "tests/game/scenario/scenario_fixture.h"
#include "tests/game/scenario/tree_bytes.h"
#include "tests/game/scenario/trap_fixture.h"

#include <string>

namespace {

using servlib::storage_folder_c;

servlib::expr_function_table_c& game_table() { return scenario_function_table(); }

// An error of 0 means success. The value is compared only then, so the value column of a failing
// row has no effect.
struct statement_case_s {
    const char* text;
    int error;
    std::int32_t value;
};

// Arithmetic wraps at 32 bits instead of trapping: 2147483647 + 1 gives the lowest value, and so
// does that lowest value divided by -1. A shift count is taken modulo 32, so "1 << 33" shifts by 1
// and gives 2. Only a zero divisor is an arithmetic error, for both "/" and "%".
TEST(ExprParser, StatementsGiveTheirValuesOrErrors) {
    // Grouping differs from C. After a product, "- 4" acts as one more operand: "2 * 3 - 4" is 2 *
    // 3 * -4 = -24, and "8 / 2 - 1" is 8 / 2 / -1 = -4. Parentheses around the product bring back
    // the subtraction, giving 2. In the same way "1 + 2 , 3" adds all three to 6, while "1 2 3",
    // with no operator, gives the last value.
    const statement_case_s cases[] = {
        {"2 * 3 + 4", 0, 10},
        {"2 + 3 * 4", 0, 14},
        {"2 - 3 - 4", 0, -5},
        {"2 * 3 - 4", 0, -24},
        {"8 / 2 - 1", 0, -4},
        {"( 2 * 3 ) - 4", 0, 2},
        {"2 * - 3", 0, -6},
        {"1 + 2 - 3", 0, 0},
        {"-5", 0, -5},
        {"( -5 )", 0, -5},
        {"7 -2", 0, 5},
        {"7 - -2", 0, 9},
        {"! 0 + 1", 0, 2},
        {"1 ? 10 20", 0, 10},
        {"0 ? 10 , 20", 0, 20},
        {"abcd ( 5 , 0 , 10 , 0 , 100 )", 0, 50},
        {"abcd ( 15 , 0 , 10 , 0 , 100 )", 0, 100},
        {"1 + 2 , 3", 0, 6},
        {"1 2 3", 0, 3},
        {"1 ) + 2", 0, 1},
        {"/* note */ 4", 0, 4},
        {"// line\n4", 0, 4},
        {"-!0", 0, -1},
        {"one", 0, 1},
        {"( ) 3", 0, 3},
        {"-2147483648 / -1", 0, -2147483647 - 1},
        {"-2147483648 % -1", 0, 0},
        {"2147483647 + 1", 0, -2147483647 - 1},
        {"1 << 33", 0, 2},
        {"3 <> 4", 0, 1},
        {"5 / 0", 2, 0},
        {"5 % 0", 2, 0},
        {"( 1", 4, 0},
        {"", 5, 0},
        {"/* never closed", 5, 0},
        {", 1", 6, 0},
        {"foo", 7, 0},
        {") 1", 7, 0},
        {"@word 1", 7, 0},
        {"-", 8, 0},
        {"* 2", 9, 0},
        {"- * 2", 9, 0},
        {"abs * 2", 10, 0},
        {"1 +", 10, 0},
    };
    // One parser serves all rows, so a failing row must leave nothing behind that changes the
    // next.
    expr_parser_c parser;
    for (const auto& c : cases) {
        std::int32_t value = 0;
        const int error = parser.run(c.text, game_table(), &value);
        EXPECT_EQ(error, c.error) << c.text;
        if (c.error == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(ExprParser, WordsSplitIntoTableNames) {
    expr_parser_c parser;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    ASSERT_TRUE(parser.split_word("-!", game_table(), out));
    ASSERT_EQ(out.size(), 2u);
    // Each pair is a start and a length within the word: "-" at 0 and "!" at 1, one character
    // each.
    EXPECT_EQ(out[0], std::make_pair(0u, 1u));
    EXPECT_EQ(out[1], std::make_pair(1u, 1u));
    out.clear();
    // A word splits only if table names cover it to the end; the "x" left over makes the whole
    // split fail.
    EXPECT_FALSE(parser.split_word("!x", game_table(), out));
    // Backtracking over a long run is memoised: this answers at once.
    const std::string long_word = std::string(20000, '<') + "x";
    out.clear();
    EXPECT_FALSE(parser.split_word(long_word, game_table(), out));
    const std::string shifts(20000, '<');
    out.clear();
    EXPECT_TRUE(parser.split_word(shifts, game_table(), out));
    // 19998 names of one character and one of two cover the 20000 characters.
    EXPECT_EQ(out.size(), 19999u);  // shortest names first; the last two stay "<<"
}

// Input from data can nest without bound, so depth must end in an error code rather than exhaust
// the stack. Parentheses, prefix operators and a flat chain of signs each reach the limit in their
// own way.
TEST(ExprParser, HostileNestingEndsAsAParseError) {
    expr_parser_c parser;
    std::int32_t value = 0;
    const std::string parens = std::string(5000, '(') + "1" + std::string(5000, ')');
    EXPECT_EQ(parser.run(parens, game_table(), &value), expr_err_limit);
    std::string nots;
    for (int i = 0; i < 5000; ++i) nots += "! ";
    EXPECT_EQ(parser.run(nots + "0", game_table(), &value), expr_err_limit);
    // No parentheses here, yet 2000 rounds add 4000 signs, and a long chain counts against the
    // limit as well.
    std::string chain = "1";
    for (int i = 0; i < 2000; ++i) chain += " - 1 + 1";
    EXPECT_EQ(parser.run(chain, game_table(), &value), expr_err_limit);
    // Within the limits the same shapes evaluate.
    EXPECT_EQ(parser.run("((((1))))", game_table(), &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(parser.run("! ! ! 0", game_table(), &value), 0);
    EXPECT_EQ(value, 1);
}

// Held outside the test because the seed source is a plain function and cannot capture a local
// variable.
std::uint32_t g_seed = 1000;
std::uint32_t fixed_seed() { return g_seed; }

TEST(ExprBuiltins, RandomDaytimeDistanceFactor) {
    expr_parser_c parser;
    auto eval = [&](const char* text) {
        std::int32_t v = -12345;
        EXPECT_EQ(parser.run(text, game_table(), &v), 0) << text;
        return v;
    };
    EXPECT_EQ(eval("rnd ( 1 , 6 , 42 )"), 1);
    // The third argument is the seed, so the result repeats. The two-argument call below gives the
    // same 4, because the seed source then supplies 1000.
    EXPECT_EQ(eval("rnd ( 1 , 6 , 1000 )"), 4);
    EXPECT_EQ(eval("rnd ( 3 , 1 , 7 )"), 3);
    set_scenario_seed_source(&fixed_seed);
    EXPECT_EQ(eval("rnd ( 1 , 6 )"), 4);
    EXPECT_EQ(eval("rnd ( 100 )"), 56);
    EXPECT_EQ(eval("rnd ( 0 )"), 0);
    // Bounds given in reverse still produce values from 1 to 3, whatever the seed.
    for (std::uint32_t s = 0; s < 200; ++s) {
        g_seed = s * 7919u;
        const std::int32_t v = eval("rnd 3 1");
        EXPECT_TRUE(v >= 1 && v <= 3) << v;
    }
    g_seed = 1000;
    set_scenario_seed_source(nullptr);

    // The hours sit close to the changes: 7.0 still gives 3 but 7.25 gives 0, and 23.0 gives 2 but
    // 23.5 gives 3. Phase 3 lies on both sides of midnight, as 4.0 shows.
    const struct {
        float hour;
        std::int32_t phase;
    } times[] = {{7.0f, 3}, {7.25f, 0}, {20.0f, 1}, {23.0f, 2}, {4.0f, 3}, {12.0f, 1}, {23.5f, 3}};
    for (const auto& t : times) {
        set_default_time_of_day(t.hour);
        EXPECT_EQ(eval("daytime"), t.phase) << t.hour;
    }
    set_default_time_of_day(0.0f);

    EXPECT_EQ(eval("hdist"), 2147483647);
    EXPECT_EQ(eval("factor"), 1);
    set_expr_factor(3);
    EXPECT_EQ(eval("factor * 2"), 6);
    // The factor outlives this test, so it goes back to the 1 seen at the start.
    set_expr_factor(1);
}

// Code words: piece 0 = "5", piece 1 = "+ 1"; statement 1: x = 5;
// statement 2: x + 1.
void build_x_plus_one(expr_c& e, std::unique_ptr<expr_var_c> x) {
    // Words are indexes: the first variable is word 0 and the first piece is kPieceBase. The save
    // test relies on this layout of six words.
    const std::uint32_t vx = e.add_var(std::move(x));
    const std::uint32_t five = e.add_piece("5");
    const std::uint32_t plus_one = e.add_piece("+ 1");
    for (std::uint32_t w : {vx, expr_c::kAssign, five, expr_c::kEndOfStatement, vx, plus_one}) e.add_word(w);
}

class ExprTest : public scenario_test_c {};

TEST_F(ExprTest, AssignmentsReachLaterStatementsAndConstantsComeBack) {
    expr_c e;
    condition_ctx_s ctx;
    EXPECT_EQ(e.evaluate(ctx, game_table()), 0);  // no code
    build_x_plus_one(e, std::make_unique<expr_var_const_c>(40));
    // The assigned 5 replaces the constant 40, so the second statement gives 5 + 1 = 6.
    EXPECT_EQ(e.evaluate(ctx, game_table()), 6);
    EXPECT_EQ(e.var(0)->value(), 5);
    // Without the assignment, the constant is read afresh.
    expr_c only_read;
    only_read.add_var(std::make_unique<expr_var_const_c>(40));
    // Word 0 names the first variable, so this reads 40 and the piece makes it 41.
    only_read.add_word(0);
    only_read.add_word(only_read.add_piece("+ 1"));
    EXPECT_EQ(only_read.evaluate(ctx, game_table()), 41);

    // An assignment word with no target ends the evaluation, keeping the
    // result reached; a parse error gives 0.
    expr_c stray;
    stray.add_word(stray.add_piece("7"));
    stray.add_word(expr_c::kEndOfStatement);
    stray.add_word(expr_c::kAssign);
    EXPECT_EQ(stray.evaluate(ctx, game_table()), 7);
    expr_c bad;
    bad.add_word(bad.add_piece("7"));
    bad.add_word(expr_c::kEndOfStatement);
    bad.add_word(bad.add_piece("foo"));
    // The 7 from the first statement is lost, unlike in the stray assignment above, which keeps
    // it.
    EXPECT_EQ(bad.evaluate(ctx, game_table()), 0);
    // A word naming a missing variable or piece ends the evaluation.
    expr_c missing;
    missing.add_word(missing.add_piece("3"));
    missing.add_word(expr_c::kEndOfStatement);
    missing.add_word(9);
    EXPECT_EQ(missing.evaluate(ctx, game_table()), 3);
}

// Builds the word byte by byte, so the check does not depend on the machine's byte order. The
// casts come before the shifts to keep a high top byte out of the sign bit.
std::uint32_t le_word(const std::uint8_t* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

TEST_F(ExprTest, SaveLoadSaveKeepsCodePiecesAndVariables) {
    expr_c e;
    auto var_folder = std::make_unique<storage_folder_c>("lu_var");
    var_folder->add(new servlib::storage_str_c("nam", "gold"));
    var_folder->add(new servlib::storage_str_c("lu", "$hero"));
    var_folder->add(new servlib::storage_str_c("vn", "gold"));
    auto lu_var = expr_var_create(*var_folder);
    ASSERT_TRUE(lu_var);
    build_x_plus_one(e, std::move(lu_var));
    // No code word uses this variable, yet it must be saved and loaded like the other.
    e.add_var(std::make_unique<expr_var_const_c>(9));
    storage_folder_c first("EXPR");
    e.save(first);
    const auto* war = static_cast<const servlib::storage_file_c*>(first.find_item("war"));
    ASSERT_NE(war, nullptr);
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(war->get_data(size));
    // Six code words of four bytes each.
    ASSERT_EQ(size, 24u);
    EXPECT_EQ(le_word(bytes + 4), expr_c::kAssign);
    EXPECT_EQ(le_word(bytes + 8), expr_c::kPieceBase);
    EXPECT_EQ(first.get(0)->name(), "war");
    EXPECT_EQ(first.get(1)->name(), "ss");
    EXPECT_EQ(first.get(2)->name(), "vv");

    expr_c loaded;
    loaded.load(first);
    storage_folder_c second("EXPR");
    loaded.save(second);
    // Comparing bytes also catches a change in the order or type of the saved keys.
    EXPECT_EQ(action_tree_bytes(first), action_tree_bytes(second));
    ASSERT_EQ(loaded.var_count(), 2u);
    EXPECT_EQ(loaded.var(0)->kind_id(), expr_var_c::kind_lu_var);

    // Foreign shapes: a trailing partial word is dropped, an unknown
    // variable folder and a non-folder child keep their places as constant 0.
    storage_folder_c odd("EXPR");
    // One whole word, naming variable 1, followed by two leftover bytes.
    const std::uint8_t code[] = {1, 0, 0, 0, 0xFF, 0xFF};
    odd.add(new servlib::storage_file_c("war", code, sizeof code));
    auto* vv = new storage_folder_c("vv");
    auto* unknown = new storage_folder_c("nope");
    unknown->add(new servlib::storage_str_c("nam", "u"));
    vv->add(unknown);
    vv->add(new servlib::storage_int_c("plain", 4));
    odd.add(vv);
    expr_c o;
    o.load(odd);
    EXPECT_EQ(o.code().size(), 1u);
    // Code words find variables by position, so dropping the unknown folder would leave word 1
    // pointing at nothing.
    ASSERT_EQ(o.var_count(), 2u);
    EXPECT_EQ(o.var(0)->kind_id(), expr_var_c::kind_const);
    EXPECT_EQ(o.var(0)->name(), "u");
    // Variable 1 is a constant 0: the whole expression reads it.
    EXPECT_EQ(o.evaluate(condition_ctx_s{}, game_table()), 0);
}

}  // namespace
