/*
 * Three tests check the operator table: its stored records, the operators' functions called
 * directly, and whole expressions run through TestParser. The parser first turns text into a flat
 * sequence of nodes. Each list, nested or outer, is then reduced in place, so that operators
 * swallow their neighbours as arguments. What remains is evaluated from left to right, and the
 * first non-zero error code ends the run at whatever stage it arises.
 */
#include "engine/servlib/text/parser_op.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace servlib;

// A small parser for the language's statements, enough to drive the operator
// table the way the game's expression engine does: tokens, operator-name
// splitting, reduction by priority (leftmost first among equals) and
// evaluation. Results: {error code, value}; error codes as the engine's
// (2 division by zero, 3 argument count, 4 missing ")", 5 empty, 6 leading
// comma, 7 unknown word or nothing to compute, 8 lone operator, 9 infix
// without a left operand, 10 too few arguments).
class TestParser {
public:
    // Only a reference is kept, and nodes point at records inside the table, so the table must
    // outlive the parser and stay unchanged during a run.
    explicit TestParser(const expr_function_table_c& table) : table_(table) {}

    // Position and previous token are reset here, which lets one parser serve many texts. Several
    // nodes may remain at the top level; each is evaluated and the last one gives the value, so "1
    // 2 3" yields 3.
    std::pair<int, std::int32_t> run(const std::string& text) {
        text_ = text;
        pos_ = 0;
        prev_ = Tok::None;
        std::vector<Node> seq;
        if (int e = parseList(seq, false)) return {e, 0};
        std::int32_t value = 0;
        for (Node& n : seq)
            if (int e = eval(n, value)) return {e, 0};
        return {0, value};
    }

private:
    enum class Tok { None, End, Number, Word, Comma, Open, Close };
    struct Node {
        const expr_op_s* op = nullptr;  // null: a value
        std::int32_t value = 0;
        // True for plain values from the start, and for an operator once its arguments have moved
        // into args. Reduction looks only at operators where this is still false.
        bool reduced = false;
        std::vector<Node> args;
    };

    // Besides advancing pos_, every token is remembered in prev_, because the meaning of a
    // following "-" depends on it.
    Tok next(std::string& word, std::int32_t& number) {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (pos_ >= text_.size()) return prev_ = Tok::End;
        const char c = text_[pos_];
        auto isWordEnd = [](char d) {
            return std::isspace(static_cast<unsigned char>(d)) || d == '-' || std::isdigit(d) ||
                   d == '(' || d == ')';
        };
        if (c == ',') return ++pos_, prev_ = Tok::Comma;
        if (c == '(') return ++pos_, prev_ = Tok::Open;
        if (c == ')') return ++pos_, prev_ = Tok::Close;
        // After a number or ")" a minus must be an operator; elsewhere it may be the sign of a
        // number. So "10 - 2" gives three tokens, while "abs -3" gives the word and the number -3.
        const bool minusIsWord = prev_ == Tok::Number || prev_ == Tok::Close;
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && !minusIsWord)) {
            std::size_t end = pos_ + 1;
            while (end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end]))) ++end;
            // A single digit ends at pos_ + 1 too, so the first character tells it apart from a
            // minus with no digit behind it.
            if (end > pos_ + 1 || c != '-') {
                number = static_cast<std::int32_t>(std::stol(text_.substr(pos_, end - pos_)));
                pos_ = end;
                return prev_ = Tok::Number;
            }
            // A lone "-" goes on as a word.
        }
        // The first character is taken without the end test, or a lone "-" would give an empty
        // word and no progress. In "-!0" the word is "-!", which split() later cuts in two.
        std::size_t end = pos_ + 1;
        while (end < text_.size() && !isWordEnd(text_[end])) ++end;
        word = text_.substr(pos_, end - pos_);
        pos_ = end;
        return prev_ = Tok::Word;
    }

    // The word as a sequence of table names: shortest prefix first.
    bool split(const std::string& word, std::vector<const expr_op_s*>& out) {
        // The whole word is tried before any prefix, so "<=" stays one operator and is not cut
        // after "<".
        if (const expr_op_s* op = table_.find(word)) {
            out.push_back(op);
            return true;
        }
        for (std::size_t n = 1; n < word.size(); ++n) {
            const expr_op_s* op = table_.find(word.substr(0, n));
            if (op == nullptr) continue;
            // Each attempt collects into its own vector, so a prefix whose remainder cannot be
            // split leaves nothing behind in out.
            std::vector<const expr_op_s*> rest;
            if (split(word.substr(n), rest)) {
                out.push_back(op);
                out.insert(out.end(), rest.begin(), rest.end());
                return true;
            }
        }
        return false;
    }

    // Reads up to ")" or the end of the text, then reduces what it collected. Nested calls share
    // pos_ and prev_, so the caller goes on right after the closing bracket.
    int parseList(std::vector<Node>& seq, bool inner) {
        std::string word;
        std::int32_t number = 0;
        bool first = true;
        for (;;) {
            const std::size_t save = pos_;
            const Tok t = next(word, number);
            if (first && t == Tok::End) return 5;
            if (first && t == Tok::Comma) return 6;
            first = false;
            if (t == Tok::End) {
                if (inner) return 4;
                break;
            }
            if (t == Tok::Close) break;  // at the top level the rest is not read
            // Past the first token a comma adds no node. In "1 + 2 , 3" the "+" therefore simply
            // finds one more argument and the sum is 6.
            if (t == Tok::Comma) continue;
            if (t == Tok::Number) {
                seq.push_back(Node{nullptr, number, true, {}});
            } else if (t == Tok::Open) {
                std::vector<Node> sub;
                const std::size_t at = pos_;
                Tok peek = next(word, number);
                if (peek == Tok::Close) continue;  // "()" adds nothing
                // Undo the look ahead. prev_ must go back as well: in "( -3 )" the peek leaves it
                // at Number, and the second reading would take the minus for an operator.
                pos_ = at;
                prev_ = Tok::Open;
                if (int e = parseList(sub, true)) return e;
                if (sub.empty()) continue;
                // A group is spliced in as finished nodes, not as one node, which is how "abcd(5,
                // 0, 10, 0, 100)" supplies five arguments.
                for (Node& n : sub) seq.push_back(std::move(n));
            } else {
                std::vector<const expr_op_s*> ops;
                if (!split(word, ops)) return 7;
                for (const expr_op_s* op : ops) seq.push_back(Node{op, 0, false, {}});
            }
            (void)save;
        }
        if (seq.empty()) return 7;
        return reduceAll(seq);
    }

    // The strict comparison keeps the leftmost operator among equals, so "10 - 2 - 3" first
    // becomes 8 and then 5. Each successful reduce() marks at least one operator as reduced, so
    // the loop ends.
    int reduceAll(std::vector<Node>& seq) {
        for (;;) {
            int best = -1;
            for (std::size_t i = 0; i < seq.size(); ++i)
                if (seq[i].op != nullptr && !seq[i].reduced &&
                    (best < 0 || seq[i].op->priority > seq[best].op->priority))
                    best = static_cast<int>(i);
            if (best < 0) return 0;
            // With no neighbours left, only an operator that needs no arguments can stand, such as
            // "one"; "abs" alone gives 8.
            if (seq.size() == 1) {
                if (seq[0].op->min_args > 0) return 8;
                seq[0].reduced = true;
                return 0;
            }
            std::size_t k = static_cast<std::size_t>(best);
            if (int e = reduce(seq, k, true)) return e;
        }
    }

    // k is a reference because removing the left operand shifts the operator down by one. The
    // nested call passes false for mayTakeLeft, since the node to the left is then the operator
    // asking for an argument.
    int reduce(std::vector<Node>& seq, std::size_t& k, bool mayTakeLeft) {
        Node& self = seq[k];
        // Read before any erase: erasing moves other nodes into this slot, while the record in the
        // table stays put.
        const expr_op_s* op = self.op;
        int capacity = op->max_args;
        std::vector<Node> args;
        if (op->infix && mayTakeLeft && k > 0) {
            Node& left = seq[k - 1];
            // An unreduced operator can serve as left operand only if it works without arguments;
            // it is then finished on the spot.
            if (left.op != nullptr && !left.reduced) {
                if (left.op->min_args > 0) return 9;
                left.reduced = true;
            }
            args.push_back(std::move(left));
            seq.erase(seq.begin() + static_cast<long>(k) - 1);
            --k;
            --capacity;
        } else if (op->infix && op->min_args > 1) {
            // Without a left operand "* 3" fails, but "-" has a minimum of one argument and goes
            // on as a sign.
            return 9;
        }
        // Arguments are taken greedily up to the operator's maximum. In "2 * 3 - 4" the "*" takes
        // 2 and 3, then meets "-", reduces it to -4 as a prefix operator and takes that too: -24.
        while (capacity > 0 && k + 1 < seq.size()) {
            Node& n = seq[k + 1];
            if (n.op != nullptr && !n.reduced) {
                // An infix operator that cannot work with one argument ends the list and is left
                // for a later pass.
                if (n.op->infix && n.op->min_args != 1) break;
                std::size_t at = k + 1;
                if (int e = reduce(seq, at, false)) return e;
            }
            args.push_back(std::move(seq[k + 1]));
            seq.erase(seq.begin() + static_cast<long>(k) + 1);
            --capacity;
        }
        if (static_cast<int>(args.size()) < op->min_args) return 10;
        seq[k].args = std::move(args);
        seq[k].reduced = true;
        return 0;
    }

    // Arguments are all evaluated before the operator's function is called, so nothing is
    // short-circuited: both branches of "?" are computed, and the 2 from "7 % 0" passes up through
    // the "+".
    int eval(const Node& n, std::int32_t& out) {
        if (n.op == nullptr) {
            out = n.value;
            return 0;
        }
        std::vector<std::int32_t> values;
        for (const Node& a : n.args) {
            std::int32_t v = 0;
            if (int e = eval(a, v)) return e;
            values.push_back(v);
        }
        const int count = static_cast<int>(values.size());
        if (count < n.op->min_args || count > n.op->max_args) return 3;
        return n.op->func(&out, values.data(), count);
    }

    const expr_function_table_c& table_;
    std::string text_;
    std::size_t pos_ = 0;
    Tok prev_ = Tok::None;
};

// Returns a fresh table each time, so a test may replace records without affecting the others.
expr_function_table_c standardTable() {
    expr_function_table_c t;
    parser_add_operators(t);
    return t;
}

std::int32_t call(const char* token, std::vector<std::int32_t> args, int* status = nullptr) {
    static const expr_function_table_c table = standardTable();
    const expr_op_s* op = table.find(token);
    EXPECT_NE(op, nullptr) << token;
    // A marker value: if it comes back, the function did not write a result.
    std::int32_t r = 12345;
    const int s = op->func(&r, args.data(), static_cast<int>(args.size()));
    if (status != nullptr) *status = s;
    return r;
}

TEST(ParserOperators, TableRecords) {
    const expr_function_table_c t = standardTable();
    EXPECT_EQ(t.size(), 28u);
    struct {
        // The ranges steer the parser: "/" may take up to 1000 arguments and "%" exactly two,
        // while the minimum of 1 lets "-" act as a sign.
        const char* token;
        int priority, min, max;
        bool infix;
    } expect[] = {{"abcd", 3000, 5, 5, false}, {"one", 3000, 0, 0, false}, {"not", 2000, 1, 1, false},
                  {"/", 1000, 2, 1000, true},  {"%", 1000, 2, 2, true},   {"-", 900, 1, 2, true},
                  {"<>", 600, 2, 2, true},     {"|", 520, 2, 1000, true}, {"or", 500, 2, 1000, true},
                  {"?", 490, 3, 3, true}};
    for (const auto& e : expect) {
        const expr_op_s* op = t.find(e.token);
        ASSERT_NE(op, nullptr) << e.token;
        EXPECT_EQ(op->priority, e.priority) << e.token;
        EXPECT_EQ(op->min_args, e.min) << e.token;
        EXPECT_EQ(op->max_args, e.max) << e.token;
        EXPECT_EQ(op->infix, e.infix) << e.token;
    }
    EXPECT_EQ(t.find("OR"), nullptr);  // tokens match byte for byte
    // Registering a known token replaces its record.
    expr_function_table_c r = standardTable();
    parser_add_operator(r, "+", -5, nullptr, 2, 2, false);
    EXPECT_EQ(r.size(), 28u);
    EXPECT_EQ(r.find("+")->priority, -5);
    EXPECT_FALSE(r.find("+")->infix);
}

TEST(ParserOperators, Functions) {
    int status = -1;
    // The first argument is mapped from the range 0..10 onto 100..200 and held at the ends: -5
    // gives 100 and 50 gives 200.
    EXPECT_EQ(call("abcd", {-5, 0, 10, 100, 200}), 100);
    EXPECT_EQ(call("abcd", {50, 0, 10, 100, 200}), 200);
    EXPECT_EQ(call("abcd", {5, 0, 10, 100, 201}), 150);  // 150.5 to even
    EXPECT_EQ(call("abcd", {5, 0, 10, 100, 203}), 152);  // 151.5 to even
    EXPECT_EQ(call("abcd", {3, 7, 7, 9, 1}), 9);          // empty range gives y0
    EXPECT_EQ(call("abs", {INT_MIN}), INT_MIN);
    EXPECT_EQ(call("-", {5}), -5);
    EXPECT_EQ(call("-", {7, 2}), 5);
    EXPECT_EQ(call("-", {INT_MIN, 1}), INT_MAX);  // wraps
    EXPECT_EQ(call("/", {7, 2, 2}), 1);
    EXPECT_EQ(call("/", {-7, 2}), -3);  // toward zero
    // The true quotient, 2147483648, does not fit, and the plain C++ division would be undefined;
    // the expected result is the wrapped one.
    EXPECT_EQ(call("/", {INT_MIN, -1}), INT_MIN);
    EXPECT_EQ(call("/", {7, 0}, &status), 12345);  // result untouched
    EXPECT_EQ(status, expr_error_division_by_zero);
    EXPECT_EQ(call("%", {-7, 3}), -1);
    call("%", {7, 0}, &status);
    EXPECT_EQ(status, expr_error_division_by_zero);
    EXPECT_EQ(call("%", {INT_MIN, -1}), 0);
    EXPECT_EQ(call(">>", {-8, 1}), -4);
    // Only the low five bits of the count matter: 33 acts as 1.
    EXPECT_EQ(call("<<", {1, 33}), 2);
    EXPECT_EQ(call("*", {65536, 65536}), 0);
    EXPECT_EQ(call("+", {1, 2, 3, 4}), 10);
    EXPECT_EQ(call("~", {0}), -1);
    EXPECT_EQ(call("!", {0}), 1);
    EXPECT_EQ(call("not", {5}), 0);
    EXPECT_EQ(call("<=", {2, 2}), 1);
    EXPECT_EQ(call("<>", {2, 2}), 0);
    // Folds over all arguments: 7 & 14 is 6, and 6 & 12 is 4.
    EXPECT_EQ(call("&", {7, 14, 12}), 4);
    EXPECT_EQ(call("^", {1, 3, 4}), 6);
    EXPECT_EQ(call("|", {1, 2, 4}), 7);
    EXPECT_EQ(call("&&", {1, 2, 0}), 0);
    EXPECT_EQ(call("and", {1, -2}), 1);
    EXPECT_EQ(call("||", {0, 0, 3}), 1);
    EXPECT_EQ(call("?", {0, 5, 6}), 6);
    EXPECT_EQ(call("?", {9, 5, 6}), 5);
    EXPECT_EQ(call("one", {}), 1);
}

TEST(ParserOperators, DriveTheParser) {
    const expr_function_table_c table = standardTable();
    TestParser p(table);
    // The priorities show in the results: "8 >> 1 + 1" adds first and shifts by 2, giving 2, and
    // "3 & 6 | 8" is 2 | 8, giving 10. "0 ? 5 6" shows that the comma between arguments is
    // optional.
    struct {
        const char* text;
        int error;
        std::int32_t value;
    } cases[] = {
        {"1 + 2 * 3", 0, 7},
        {"2 * 3 - 4", 0, -24},  // the "-" becomes a negated third factor
        {"( 2 * 3 ) - 4", 0, 2},
        {"1 + 2 , 3", 0, 6},
        {"10 - 2 - 3", 0, 5},
        {"8 >> 1 + 1", 0, 2},
        {"1 < 2 == 1", 0, 1},
        {"3 & 6 | 8", 0, 10},
        {"not 0 and 1 or 0", 0, 1},
        {"- 5 + 1", 0, -4},
        {"-!0", 0, -1},
        {"~0", 0, -1},
        {"abs -3", 0, 3},
        {"abcd 5 0 10 0 100", 0, 50},
        {"abcd(5, 0, 10, 0, 100) + one", 0, 51},
        {"1 ? 5 , 6", 0, 5},
        {"0 ? 5 6", 0, 6},
        {"1 2 3", 0, 3},
        {"7 / 0", 2, 0},
        {"1 + 7 % 0", 2, 0},
        {"", 5, 0},
        {", 1", 6, 0},
        {"( 1 + 2", 4, 0},
        {"foo 1", 7, 0},
        {"abs", 8, 0},
        {"* 3", 9, 0},
        {"5 +", 10, 0},
    };
    for (const auto& c : cases) {
        const auto [error, value] = p.run(c.text);
        EXPECT_EQ(error, c.error) << c.text;
        if (c.error == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace
