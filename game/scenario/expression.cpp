/*
 * Evaluates compiled integer expressions and supplies the functions they can call. An evaluation
 * refreshes the variables' cached values, then takes the code one statement at a time: the words
 * are turned back into text, the parser computes it, and the value is either written to the
 * assigned variable or kept as the result. The functions receive only numbers, so the evaluating
 * unit and the factor reach them through file-level variables that must be set before the parser
 * runs. Code words refer to variables and pieces by position, so loading and saving must keep the
 * order of both lists.
 */
#include "game/scenario/expression.h"

#include "game/scenario/scenario_port.h"

#include "game/core/daytime.h"
#include "game/logic/logic_unit.h"

#include <cmath>
#include <cstring>

using servlib::storage_folder_c;

namespace {

// Shared by all expressions; evaluation does not reset it, so a caller that changes it for one run
// has to put it back.
std::int32_t g_factor = 1;
// The subject of "hdist": the self unit of the evaluation running now (a
// weak reference: cleared when the unit goes).
servlib::hook_s g_hdist_subject;

int builtin_daytime(std::int32_t* r, const std::int32_t*, int) {
    std::int32_t phase = 0;
    get_daytime_blend(&phase, nullptr, nullptr);
    *r = phase;
    return 0;
}

int builtin_day(std::int32_t* r, const std::int32_t*, int) {
    *r = scenario_port().day_counter();
    return 0;
}

int builtin_rnd(std::int32_t* r, const std::int32_t* a, int n) {
    // A third argument replaces the scenario seed: 1, 6, 42 draws from 1 to 6 with seed 42. The
    // range comes from the first two.
    const std::uint32_t seed = n == 3 ? static_cast<std::uint32_t>(a[2]) : scenario_seed();
    *r = expr_rnd(seed, a, n);
    return 0;
}

int builtin_hdist(std::int32_t* r, const std::int32_t*, int) {
    *r = expr_hero_distance(g_hdist_subject.get<logic_unit_c>());
    return 0;
}

int builtin_factor(std::int32_t* r, const std::int32_t*, int) {
    *r = g_factor;
    return 0;
}

}  // namespace

std::int32_t expr_factor() { return g_factor; }
void set_expr_factor(std::int32_t factor) { g_factor = factor; }

// Scrambles the seed into a 32-bit x, then scales x to the range by taking the high half of a
// 64-bit product. Unsigned arithmetic wraps by definition, so changing a constant, a shift or
// their order changes the number a seed gives.
std::int32_t expr_rnd(std::uint32_t s, const std::int32_t* args, int count) {
    std::uint32_t v = ((s >> 16) * 51316u + 1013904223u) + ((((s >> 1) & 0x7FFFu) * 25658u) >> 14) +
                      (((s >> 17) * 24097u) >> 14) - s * 931873725u;
    const std::uint32_t x = expr_random_mix(v * 1664525u + 1013904223u);
    if (count == 1) {
        // With n = 6 and x = 0x80000000 the product is 0x300000000, whose high half is 3. Sign
        // extension lets a negative n work too, giving a value from n to 0.
        const auto product = static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(static_cast<std::int64_t>(args[0]));
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(product >> 32));
    }
    const std::int32_t a = args[0], b = args[1];
    const std::uint32_t low = static_cast<std::uint32_t>(a < b ? a : b);
    const std::uint32_t high = static_cast<std::uint32_t>(a < b ? b : a);
    // The bounds are ordered as signed values but subtracted as unsigned ones, so -3 and 2 give 5
    // and a span of 6. The span needs 64 bits because the full int range holds 2^32 values, which
    // would wrap to 0 in 32.
    const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1u;
    const auto offset = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * span) >> 32);
    return static_cast<std::int32_t>(low + offset);
}

std::int32_t expr_hero_distance(const logic_unit_c* unit) {
    constexpr std::int32_t kFar = 0x7FFFFFFF;
    if (unit == nullptr) return kFar;
    float hero[3];
    float self[3];
    scenario_port_c& port = scenario_port();
    if (!port.hero_position(hero) || !port.unit_position(*unit, self)) return kFar;
    const double dx = double(self[0]) - hero[0], dy = double(self[1]) - hero[1], dz = double(self[2]) - hero[2];
    const double d = std::nearbyint(std::sqrt(dx * dx + dy * dy + dz * dz));
    // The negated comparison also catches NaN; converting NaN or a value beyond the int range
    // would be undefined.
    if (!(d < 2147483647.0)) return kFar;
    return static_cast<std::int32_t>(d);
}

void expr_register_builtins(servlib::expr_function_table_c& table) {
    servlib::parser_add_operator(table, "daytime", 10000, builtin_daytime, 0, 0, false);
    servlib::parser_add_operator(table, "day", 10000, builtin_day, 0, 0, false);
    servlib::parser_add_operator(table, "rnd", 10000, builtin_rnd, 1, 3, false);
    servlib::parser_add_operator(table, "hdist", 10000, builtin_hdist, 0, 0, false);
    servlib::parser_add_operator(table, "factor", 10000, builtin_factor, 0, 0, false);
}

expr_c::expr_c() {
    code_.reserve(256);
    pieces_.reserve(8);
}

void expr_c::clear() {
    code_.clear();
    vars_.clear();
    pieces_.clear();
}

// Returns the code word for the piece, not its index: the first piece gives 0x7FFFFFFF, the third
// 0x80000001.
std::uint32_t expr_c::add_piece(const servlib::storage_name_t& text) {
    pieces_.push_back(text);
    return kPieceBase + static_cast<std::uint32_t>(pieces_.size() - 1);
}

std::uint32_t expr_c::add_var(std::unique_ptr<expr_var_c> var) {
    vars_.push_back(std::move(var));
    return static_cast<std::uint32_t>(vars_.size() - 1);
}

void expr_c::load(const storage_folder_c& folder) {
    clear();
    if (const servlib::storage_item_base_c* war = folder.find_item("war");
        war != nullptr && war->kind() == servlib::storage_kind_file) {
        std::uint32_t size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(static_cast<const servlib::storage_file_c*>(war)->get_data(size));
        // Whole words only; a trailing partial word is no code.
        code_.reserve(size / 4);
        // Building each word from single bytes makes the result independent of the host's byte
        // order. A size of 10 yields two words.
        for (std::uint32_t i = 0; bytes != nullptr && i + 4 <= size; i += 4)
            code_.push_back(std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 |
                            std::uint32_t(bytes[i + 2]) << 16 | std::uint32_t(bytes[i + 3]) << 24);
    }
    if (const storage_folder_c* ss = folder.find_folder("ss")) {
        for (std::uint32_t i = 0; i < ss->count(); ++i) pieces_.push_back(ss->get(i)->name());
    }
    if (const storage_folder_c* vv = folder.find_folder("vv")) {
        for (std::uint32_t i = 0; i < vv->count(); ++i) {
            const servlib::storage_item_base_c* child = vv->get(i);
            std::unique_ptr<expr_var_c> var;
            // Variables are indexed by position: whatever cannot be one still
            // takes its place, as a constant 0.
            if (child->kind() == servlib::storage_kind_folder) {
                const auto* f = static_cast<const storage_folder_c*>(child);
                var = expr_var_create(*f);
                if (!var) {
                    var = std::make_unique<expr_var_const_c>(0);
                    var->set_name(f->get_str("nam"));
                }
            } else {
                var = std::make_unique<expr_var_const_c>(0);
                var->set_name(child->name());
            }
            vars_.push_back(std::move(var));
        }
    }
}

void expr_c::save(storage_folder_c& folder) const {
    std::vector<std::uint8_t> bytes(code_.size() * 4);
    for (std::size_t i = 0; i < code_.size(); ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(code_[i] >> (8 * b));
    folder.add(new servlib::storage_file_c("war", bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    auto* ss = new storage_folder_c("ss");
    for (const auto& piece : pieces_) ss->add(new servlib::storage_int_c(piece, 0));
    folder.add(ss);
    auto* vv = new storage_folder_c("vv");
    for (const auto& var : vars_) vv->add(var->save().release());
    folder.add(vv);
}

// Appends pieces as they are and variables as decimal digits, with no separator added. The two
// marker words are tested before the ranges because they lie above kPieceBase and would otherwise
// be taken for pieces. At a bad word *pos stays on that word. An empty statement also returns
// false, which ends the evaluation.
bool expr_c::assemble(std::size_t* pos, expr_var_c** target) {
    text_.clear();
    *target = nullptr;
    std::size_t p = *pos;
    const std::size_t n = code_.size();
    bool assembled = true;
    while (p < n) {
        const std::uint32_t w = code_[p];
        if (w == kEndOfStatement) {
            ++p;
            break;
        }
        if (w == kAssign) {
            if (*target == nullptr) {
                assembled = false;
                break;
            }
            ++p;
            continue;
        }
        if (w < kPieceBase) {
            // A word naming a missing variable or piece ends the evaluation.
            if (w >= vars_.size()) {
                assembled = false;
                break;
            }
            // The first variable directly followed by kAssign becomes the target and adds no text:
            // variable 0, kAssign, piece "5" leaves "5" to be parsed for variable 0.
            if (*target == nullptr && p + 1 < n && code_[p + 1] == kAssign) {
                *target = vars_[w].get();
                p += 2;
                continue;
            }
            char digits[16];
            const std::int32_t v = vars_[w]->value();
            // Negating in unsigned arithmetic also handles -2147483648, whose magnitude does not
            // fit an int. The longest output is 11 characters.
            const std::uint32_t magnitude = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
            int k = 16;
            std::uint32_t m = magnitude;
            do {
                digits[--k] = static_cast<char>('0' + m % 10);
                m /= 10;
            } while (m != 0);
            if (v < 0) digits[--k] = '-';
            text_.append(digits + k, static_cast<std::size_t>(16 - k));
            ++p;
            continue;
        }
        const std::uint32_t piece = w - kPieceBase;
        if (piece >= pieces_.size()) {
            assembled = false;
            break;
        }
        text_.append(pieces_[piece].c_str());
        ++p;
    }
    *pos = p;
    return assembled && !text_.empty();
}

// Returns the value of the last statement without a target, or 0 when there is none. A statement
// that cannot be assembled ends the loop and keeps the result so far, while a parser error returns
// 0; assignments already made are not undone in either case.
std::int32_t expr_c::evaluate(const condition_ctx_s& context, const servlib::expr_function_table_c& table) {
    g_hdist_subject.set_target(context.self);
    if (code_.empty()) return 0;
    for (auto& var : vars_) var->get(context, 0);
    std::int32_t result = 0;
    std::size_t pos = 0;
    while (pos < code_.size()) {
        expr_var_c* target = nullptr;
        if (!assemble(&pos, &target)) break;
        std::int32_t value = 0;
        if (parser_.run(text_, table, &value) != 0) return 0;
        if (target != nullptr)
            target->set(context, value);
        else
            result = value;
    }
    return result;
}
