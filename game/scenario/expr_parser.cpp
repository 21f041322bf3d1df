/*
 * Parses an expression text into a tree of operator calls and computes a 32-bit integer from it.
 * run resets the state and calls parse_list, which pulls tokens, turns them into a flat sequence
 * of nodes and folds that sequence by operator priority; eval then walks the finished nodes. Nodes
 * refer to each other by index into nodes_ and args_, so the vectors may grow during parsing. A
 * nonzero return is an error code and is passed up unchanged through each level.
 */
#include "game/scenario/expr_parser.h"

#include <algorithm>


namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Operator signs other than "-" do not end a word, so "+x" arrives as one token and is taken apart
// later by split_word. Digits do end it: "max3" is read as the word "max" and the number 3.
bool ends_word(char c) { return is_space(c) || c == '-' || is_digit(c) || c == '(' || c == ')'; }
bool ends_at_word(char c) {
    switch (c) {
        case ')': case '(': case '{': case '}': case '[': case ']':
        case ',': case ';': case '@': case '$': case '"':
            return true;
        default:
            return is_space(c);
    }
}

// Decimal digits with an optional leading '-', wrapping like the library's
// integer conversion does.
std::int32_t read_decimal(std::string_view t) {
    // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967297" gives 1.
    // The characters are not checked, so the caller must pass digits only after the optional
    // minus, as next_token does for numbers.
    std::uint32_t v = 0;
    std::size_t i = 0;
    const bool negative = !t.empty() && t[0] == '-';
    if (negative) i = 1;
    for (; i < t.size(); ++i) v = v * 10u + static_cast<std::uint32_t>(t[i] - '0');
    return static_cast<std::int32_t>(negative ? 0u - v : v);
}

}  // namespace

expr_parser_c::tok_e expr_parser_c::next_token(std::string_view& token) {
    const std::size_t n = text_.size();
    // Repeats because a comment may be followed by more blanks or another comment.
    for (;;) {
        while (pos_ < n && is_space(text_[pos_])) ++pos_;
        if (pos_ + 1 < n && text_[pos_] == '/' && text_[pos_ + 1] == '*') {
            // An unclosed comment runs to the end of the text, never past it.
            const std::size_t close = text_.find("*/", pos_ + 2);
            pos_ = close == std::string_view::npos ? n : close + 2;
            continue;
        }
        if (pos_ + 1 < n && text_[pos_] == '/' && text_[pos_ + 1] == '/') {
            const std::size_t lf = text_.find('\n', pos_ + 2);
            pos_ = lf == std::string_view::npos ? n : lf + 1;
            continue;
        }
        break;
    }
    if (pos_ >= n) {
        token = {};
        return tok_end;
    }
    const std::size_t start = pos_;
    const char c = text_[pos_];
    tok_e kind;
    // After a number or ")" a minus is an operator, elsewhere it may begin a number. "3--2" gives
    // 3, the word "-" and the number -2: the first minus follows a number, the second follows a
    // word.
    const bool minus_is_word = prev_ == tok_number || prev_ == tok_close;
    if (is_digit(c) || (c == '-' && !minus_is_word)) {
        std::size_t p = c == '-' ? pos_ + 1 : pos_;
        const std::size_t digits_from = p;
        while (p < n && is_digit(text_[p])) ++p;
        if (p > digits_from) {
            kind = tok_number;
            pos_ = p;
        } else {
            // A lone "-": a word that goes on from the next character.
            kind = tok_word;
            while (p < n && !ends_word(text_[p])) ++p;
            pos_ = p;
        }
    } else if (c == '@') {
        std::size_t p = pos_ + 1;
        while (p < n && !ends_at_word(text_[p])) ++p;
        kind = tok_at;
        pos_ = p;
    } else if (c == ',') {
        kind = tok_comma;
        ++pos_;
    } else if (c == '(') {
        kind = tok_open;
        ++pos_;
    } else if (c == ')') {
        kind = tok_close;
        ++pos_;
    } else {
        std::size_t p = pos_ + 1;
        while (p < n && !ends_word(text_[p])) ++p;
        kind = tok_word;
        pos_ = p;
    }
    // The token is a view into the caller's text, not a copy, so it is valid only as long as that
    // text.
    token = text_.substr(start, pos_ - start);
    prev_ = kind;
    ++tokens_;
    return kind;
}

// Splits a run of names written without blanks, such as "+x", into at least two table names. It
// appends start and length pairs to out and returns false when no complete split exists. The
// caller has already tried the word as a single name.
bool expr_parser_c::split_word(std::string_view word, const servlib::expr_function_table_c& table,
                               std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
    std::size_t max_name = 0;
    for (const auto& entry : table.all()) max_name = std::max(max_name, entry.first.size());
    const std::size_t n = word.size();
    if (n < 2) return false;
    auto is_name = [&](std::size_t from, std::size_t len) {
        if (len > max_name) return false;
        name_buf_.assign(word.data() + from, len);
        return table.find(name_buf_) != nullptr;
    };
    // Memoised by start position, from the end: whole_[i] says the rest from
    // i is a name, split_len_[i] the prefix taken when it splits (0: not).
    split_ok_.assign(n + 1, 0);
    split_len_.assign(n + 1, 0);
    // Working backwards means that each rest has been decided before a prefix needs it. The
    // shortest usable prefix wins: with "a", "b", "ab" and "+" in the table, "ab+a" becomes a, b,
    // +, a. The array called whole_ above is split_ok_.
    for (std::size_t i = n; i-- > 0;) {
        split_ok_[i] = is_name(i, n - i) ? 1 : 0;
        const std::size_t longest = std::min(n - i - 1, max_name);
        for (std::size_t len = 1; len <= longest; ++len) {
            const std::size_t rest = i + len;
            if ((split_ok_[rest] || split_len_[rest]) && is_name(i, len)) {
                split_len_[i] = static_cast<std::uint32_t>(len);
                break;
            }
        }
    }
    if (split_len_[0] == 0) return false;
    std::size_t i = 0;
    while (i < n) {
        // From the second piece on, a rest that is itself a name is taken whole in preference to
        // splitting it further. Each position reached here has one of the two marks set, so the
        // loop advances until the word is used up.
        if (i > 0 && split_ok_[i]) {
            out.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(n - i));
            break;
        }
        const std::uint32_t len = split_len_[i];
        out.emplace_back(static_cast<std::uint32_t>(i), len);
        i += len;
    }
    return true;
}

// Returns an index rather than a pointer, because a later push_back may move the nodes. A null op
// marks a number.
std::uint32_t expr_parser_c::add_node(const servlib::expr_op_s* op, std::int32_t value) {
    nodes_.push_back(node_s{op, value, 0, 0, false, 1});
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

bool expr_parser_c::finish_node(std::uint32_t node, const std::uint32_t* args, std::uint32_t count) {
    std::int32_t depth = 1;
    // A node is one deeper than its deepest argument. The limit tested at the end also bounds the
    // recursion of eval.
    for (std::uint32_t i = 0; i < count; ++i) depth = std::max(depth, nodes_[args[i]].depth + 1);
    node_s& n = nodes_[node];
    n.first_arg = static_cast<std::uint32_t>(args_.size());
    n.arg_count = count;
    n.reduced = true;
    n.depth = depth;
    // The arguments are stored side by side, so a node needs only a start and a count. args must
    // not point into args_ itself, as the insertion may move that memory.
    args_.insert(args_.end(), args, args + count);
    return depth <= kMaxTreeDepth;
}

std::vector<std::uint32_t>& expr_parser_c::scratch(std::vector<std::vector<std::uint32_t>>& pool, int level) {
    // Sized once for all levels, so references held by outer calls stay valid while inner ones
    // run. Levels 0 to kMaxNesting serve the recursion; the extra slot holds the result list of
    // run.
    if (pool.size() < static_cast<std::size_t>(kMaxNesting) + 2) pool.resize(kMaxNesting + 2);
    return pool[static_cast<std::size_t>(level)];
}

// Folds the operator at seq[k] with its operands: they are removed from seq and the operator stays
// as one finished node. For 2 + 3 * 4, with * the higher priority and both taking two operands, *
// first absorbs 3 and 4, leaving 2 + *, and + then absorbs 2 and that result.
int expr_parser_c::reduce(std::vector<std::uint32_t>& seq, std::size_t k, bool allow_left, int level) {
    if (level > kMaxNesting) return expr_err_limit;
    const servlib::expr_op_s* op = nodes_[seq[k]].op;
    std::int32_t capacity = op->max_args;
    std::vector<std::uint32_t>& taken = scratch(taken_, level);
    taken.clear();
    if (op->infix && allow_left) {
        if (k > 0) {
            const std::uint32_t left = seq[k - 1];
            const node_s& ln = nodes_[left];
            if (ln.op != nullptr && !ln.reduced) {
                // An operator still open on the left can serve as operand only if it works without
                // arguments; it is then finished as an empty call.
                if (ln.op->min_args != 0) return expr_err_no_left_operand;
                if (!finish_node(left, nullptr, 0)) return expr_err_limit;
            }
            taken.push_back(left);
            seq.erase(seq.begin() + static_cast<std::ptrdiff_t>(k - 1));
            // Removing the left operand moved the operator one place down, so k has to follow it.
            --k;
            --capacity;
        } else if (op->min_args > 1) {
            return expr_err_no_left_operand;
        }
    }
    while (capacity > 0 && k + 1 < seq.size()) {
        const node_s& nn = nodes_[seq[k + 1]];
        if (nn.op != nullptr && !nn.reduced) {
            // An infix operator that needs two operands, or none, ends the collecting, since what
            // follows belongs to it.
            if (nn.op->infix && nn.op->min_args != 1) break;
            // A prefix operator, a function or the "-" binds what follows it
            // first, taking nothing from its left.
            const int r = reduce(seq, k + 1, false, level + 1);
            if (r != 0) return r;
        }
        taken.push_back(seq[k + 1]);
        seq.erase(seq.begin() + static_cast<std::ptrdiff_t>(k + 1));
        --capacity;
    }
    if (static_cast<std::int32_t>(taken.size()) < op->min_args) return expr_err_too_few_operands;
    if (!finish_node(seq[k], taken.data(), static_cast<std::uint32_t>(taken.size()))) return expr_err_limit;
    return 0;
}

// Reads up to the closing parenthesis or the end of the text and appends the results to out. On
// success each appended node is a number or a finished operator, which eval relies on.
int expr_parser_c::parse_list(bool inner, int nesting, std::vector<std::uint32_t>& out) {
    if (nesting > kMaxNesting) return expr_err_limit;
    std::string_view token;
    tok_e tok = next_token(token);
    if (tok == tok_end) return expr_err_empty;
    if (tok == tok_comma) return expr_err_leading_comma;
    std::vector<std::uint32_t>& seq = scratch(seqs_, nesting);
    seq.clear();
    for (bool done = false; !done; tok = next_token(token)) {
        if (tokens_ > kMaxTokens) return expr_err_limit;
        switch (tok) {
            case tok_end:
                if (inner) return expr_err_missing_close;
                done = true;
                break;
            case tok_close:
                // At the top level a stray ")" ends the statement unread.
                if (!inner) stopped_ = true;
                done = true;
                break;
            // After the first token commas merely separate, so "f(1,2)" and "f(1 2)" give the same
            // sequence.
            case tok_comma:
            case tok_none:
                break;
            case tok_number:
                seq.push_back(add_node(nullptr, read_decimal(token)));
                break;
            case tok_at:
                // An at-word names nothing the language knows.
                return expr_err_unknown_word;
            case tok_word: {
                name_buf_.assign(token.data(), token.size());
                if (const servlib::expr_op_s* op = table_->find(name_buf_)) {
                    seq.push_back(add_node(op, 0));
                    break;
                }
                split_out_.clear();
                if (!split_word(token, *table_, split_out_)) return expr_err_unknown_word;
                for (const auto& [from, len] : split_out_) {
                    // split_word used name_buf_ for its own lookups, so it is filled again for
                    // each piece. The lookup cannot fail, since the split accepted only names from
                    // the table.
                    name_buf_.assign(token.data() + from, len);
                    seq.push_back(add_node(table_->find(name_buf_), 0));
                }
                break;
            }
            case tok_open: {
                // Parentheses make no node of their own: the inner results join this sequence
                // directly. For "f(1,2)" it becomes f, 1, 2, and f later takes both as arguments.
                const int r = parse_list(true, nesting + 1, seq);
                if (r != 0) return r;
                break;
            }
        }
        // Leaves before the loop header reads another token; otherwise the token after a closing
        // parenthesis would be lost to the outer list.
        if (done) break;
    }
    if (seq.empty()) {
        if (inner) return 0;  // "()" adds nothing
        return expr_err_unknown_word;
    }
    while (seq.size() > 1) {
        std::size_t best = seq.size();
        for (std::size_t i = 0; i < seq.size(); ++i) {
            const node_s& n = nodes_[seq[i]];
            if (n.op == nullptr || n.reduced) continue;
            // The strict comparison keeps the leftmost of equal priorities, so 8 - 3 - 2 is
            // grouped as (8 - 3) - 2 and gives 3.
            if (best == seq.size() || n.op->priority > nodes_[seq[best]].op->priority) best = i;
        }
        if (best == seq.size()) break;
        const int r = reduce(seq, best, true, nesting);
        if (r != 0) return r;
    }
    if (seq.size() == 1) {
        node_s& n = nodes_[seq[0]];
        if (n.op != nullptr && !n.reduced) {
            if (n.op->min_args != 0) return expr_err_lone_operator;
            if (!finish_node(seq[0], nullptr, 0)) return expr_err_limit;
        }
    }
    // out belongs to another scratch level than seq, so the insertion never copies a vector into
    // itself.
    out.insert(out.end(), seq.begin(), seq.end());
    return 0;
}

int expr_parser_c::eval(std::uint32_t index, std::int32_t* value) const {
    const node_s& n = nodes_[index];
    if (n.op == nullptr) {
        *value = n.value;
        return 0;
    }
    // Up to 16 arguments are kept on the stack, so usual calls need no heap memory during the
    // recursion.
    constexpr std::uint32_t kInline = 16;
    std::int32_t inline_args[kInline];
    std::vector<std::int32_t> heap_args;
    std::int32_t* values = inline_args;
    if (n.arg_count > kInline) {
        heap_args.resize(n.arg_count);
        values = heap_args.data();
    }
    // All arguments are computed before the function is called, so an error in any of them fails
    // the whole node; no operator can skip an operand.
    for (std::uint32_t i = 0; i < n.arg_count; ++i) {
        const int r = eval(args_[n.first_arg + i], &values[i]);
        if (r != 0) return r;
    }
    const auto count = static_cast<std::int32_t>(n.arg_count);
    if (count < n.op->min_args || count > n.op->max_args || n.op->func == nullptr) return expr_err_arg_count;
    std::int32_t result = 0;
    const int r = n.op->func(&result, values, count);
    if (r != 0) return r;
    *value = result;
    return 0;
}

// Keeps references to text and table for the length of the call and clears the previous tree, so a
// table function must not call run on this same parser. value is written only on success.
int expr_parser_c::run(std::string_view text, const servlib::expr_function_table_c& table, std::int32_t* value) {
    text_ = text;
    pos_ = 0;
    prev_ = tok_none;
    tokens_ = 0;
    stopped_ = false;
    table_ = &table;
    nodes_.clear();
    args_.clear();
    // Uses the extra slot above the last nesting level, which parse_list refuses to enter, so no
    // sequence can overwrite the result list.
    std::vector<std::uint32_t>& top = scratch(seqs_, kMaxNesting + 1);
    top.clear();
    const int r = parse_list(false, 0, top);
    if (r != 0) return r;
    // Nodes left side by side form a sequence: each is evaluated, the last
    // one gives the value.
    std::int32_t result = 0;
    // "1 2" gives 2, but an error in an earlier node still fails the run.
    for (const std::uint32_t node : top) {
        const int e = eval(node, &result);
        if (e != 0) return e;
    }
    *value = result;
    return 0;
}

