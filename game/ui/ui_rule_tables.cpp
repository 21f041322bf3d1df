/*
 * Turns the text parameters of a config block into typed rule tables and answers look-ups on them.
 * The file-local helpers take a parameter as a view, split it, trim the pieces and convert them,
 * and the ui_rules parsers build lists, thresholds and difficulty rows on top of that.
 * ui_rule_tables_s::read applies them field by field and replaces what an earlier read left, so it
 * can run again on the same object. Unreadable text does not stop a read: it turns into a default
 * such as 0 or 1.0, or its entry is skipped.
 */
#include "game/ui/ui_rule_tables.h"

#include "game/ui/ui_text.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

bool rules_is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Narrows the view from both ends and copies nothing, so the result lives only as long as the
// caller's text. Text made of blanks alone comes back empty.
std::u16string_view rules_trim(std::u16string_view text) {
    while (!text.empty() && rules_is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && rules_is_space(text.back())) text.remove_suffix(1);
    return text;
}

// A missing parameter becomes an empty view. The view points into the block's own string and must
// not outlive it.
std::u16string_view rules_view(const servlib::bp_str_t* value) {
    return value != nullptr ? std::u16string_view(value->c_str(), value->length()) : std::u16string_view();
}

std::int32_t rules_int(std::u16string_view text) {
    // The converter takes a bare pointer without a length, and a view into the middle of a list is
    // not terminated there, hence the copy.
    const std::u16string piece(rules_trim(text));
    std::int32_t value = 0;
    if (piece.empty() || !servlib::wstr_to_int(piece.c_str(), value)) return 0;
    return value;
}

// A decimal number with an optional sign and exponent; anything else is 0.
double rules_double(std::u16string_view text, bool& ok) {
    const std::u16string_view piece = rules_trim(text);
    std::string ascii;
    for (const char16_t c : piece) {
        // The cast below keeps only the low byte, so U+0131 would pass as the digit 1 (0x31)
        // without this test.
        if (c >= 0x80) {
            ok = false;
            return 0.0;
        }
        ascii.push_back(static_cast<char>(c));
    }
    char* end = nullptr;
    const double value = ascii.empty() ? 0.0 : std::strtod(ascii.c_str(), &end);
    // The end pointer must reach the end of the text, so "1.5x" is refused although strtod reads
    // 1.5 from it. The self-comparison refuses NaN, which is not equal to itself.
    ok = !ascii.empty() && end == ascii.c_str() + ascii.size() && value == value;
    return ok ? value : 0.0;
}

// The fallback stands for a missing key only. A key that is present with unreadable text gives 0.
float rules_float_par(const servlib::block_par_c& block, const char16_t* key, float fallback) {
    const servlib::bp_str_t* value = block.get_par(key);
    if (value == nullptr) return fallback;
    bool ok = false;
    return static_cast<float>(rules_double(rules_view(value), ok));
}

std::vector<std::string> rules_names_par(const servlib::block_par_c* block, const char16_t* key) {
    const servlib::bp_str_t* value = block != nullptr ? block->get_par(key) : nullptr;
    return value != nullptr ? ui_rules::parse_name_list(rules_view(value)) : std::vector<std::string>();
}

std::vector<std::int32_t> rules_int_list_par(const servlib::block_par_c* block, const char16_t* key) {
    const servlib::bp_str_t* value = block != nullptr ? block->get_par(key) : nullptr;
    return value != nullptr ? ui_rules::parse_int_list(rules_view(value)) : std::vector<std::int32_t>();
}

// The pieces between the separators (n separators give n + 1 pieces); an
// empty text gives none.
std::vector<std::u16string_view> rules_split(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string_view> out;
    if (text.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // Empty pieces are kept, so positions hold: "1,,3" gives "1", "" and "3", and a trailing
        // separator adds one empty last piece.
        out.push_back(text.substr(start, at == text.npos ? text.npos : at - start));
        if (at == text.npos) return out;
        start = at + 1;
    }
}

// The value must not be 0, because the loop ends only on a set bit. 12 (binary 1100) gives 2.
std::uint32_t rules_lowest_bit(std::uint32_t value) {
    std::uint32_t index = 0;
    while ((value & 1u) == 0) {
        value >>= 1;
        ++index;
    }
    return index;
}

}  // namespace

namespace ui_rules {

std::vector<std::int32_t> parse_int_list(std::u16string_view text) {
    std::vector<std::int32_t> out;
    for (const std::u16string_view piece : rules_split(text, u',')) out.push_back(rules_int(piece));
    return out;
}

// With a table ending in 100, first 50, increment 10 and count 3, it appends 150, 210 and 280.
void extend_thresholds(std::vector<std::int32_t>& table, std::uint32_t first, std::uint32_t increment,
                       std::size_t count) {
    // The sums run in 64 bits so that they can pass the 32-bit limits before the clamp pulls them
    // back.
    std::int64_t t = table.empty() ? 0 : table.back();
    std::int64_t d = first;
    table.reserve(table.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        t = std::clamp<std::int64_t>(t + d, INT32_MIN, INT32_MAX);
        table.push_back(static_cast<std::int32_t>(t));
        d = std::min<std::int64_t>(d + increment, INT32_MAX);
    }
}

std::vector<std::string> parse_name_list(std::u16string_view text) {
    std::vector<std::string> out;
    for (const std::u16string_view piece : rules_split(text, u','))
        out.push_back(ui_shell::narrow(std::u16string(rules_trim(piece))));
    return out;
}

// With a maximum of 7, "9" gives 7 and "x" gives 0.
std::uint32_t parse_clamped_uint(std::u16string_view text, std::uint32_t maximum) {
    const std::u16string piece(rules_trim(text));
    std::uint32_t value = 0;
    if (piece.empty() || !servlib::wstr_to_uint(piece.c_str(), value)) return 0;
    return std::min(value, maximum);
}

std::array<float, ui_rule_tables_s::kDifficulties> parse_difficulty_row(std::u16string_view text) {
    std::array<float, ui_rule_tables_s::kDifficulties> row;
    // The row starts at 1.0 and only a piece that converts replaces its place, so "1.5||2" gives
    // 1.5, 1.0, 2.0, 1.0. Pieces after the fourth are ignored.
    row.fill(1.0f);
    const std::vector<std::u16string_view> pieces = rules_split(text, u'|');
    for (std::size_t i = 0; i < row.size() && i < pieces.size(); ++i) {
        bool ok = false;
        const double value = rules_double(pieces[i], ok);
        if (ok) row[i] = static_cast<float>(value);
    }
    return row;
}

// For keys 10, 20, 30 the value 15 picks index 1 (distance 5), and 31 picks index 2, the last row,
// since no key reaches it. The keys need not be sorted.
std::optional<std::size_t> find_table_row_index(std::span<const std::int32_t> keys, std::int32_t value) {
    if (keys.empty()) return std::nullopt;
    // A key this far or farther above the value does not count as a match. The 64-bit distance
    // keeps the subtraction from overflowing.
    std::int64_t best = 100000000;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::int64_t distance = static_cast<std::int64_t>(keys[i]) - value;
        if (distance >= 0 && distance < best) {
            best = distance;
            found = i;
        }
    }
    return found ? found : std::optional<std::size_t>(keys.size() - 1);
}

}  // namespace ui_rules

void ui_rule_tables_s::reset_difficulty() {
    for (auto& row : difficulty_k) row.fill(1.0f);
}

float ui_rule_tables_s::coefficient(difficulty_row_e row, std::int32_t difficulty) const {
    // The negative test comes first, because the cast to an unsigned type would hide the sign.
    if (difficulty < 0 || static_cast<std::size_t>(difficulty) >= kDifficulties) return 1.0f;
    return difficulty_k[static_cast<std::size_t>(row)][static_cast<std::size_t>(difficulty)];
}

void ui_rule_tables_s::read(const servlib::block_par_c& config, const char* language) {
    using namespace ui_rules;
    object_timer_period = rules_float_par(config, u"object_timer_period", 10.0f);

    hero_exp = rules_int_list_par(&config, u"exptable");
    if (const servlib::bp_str_t* next = config.get_par(u"nextexp")) {
        // Two unsigned numbers, "a,b"; a missing one is 0.
        const std::u16string_view text = rules_view(next);
        // Without a comma substr(0, npos) takes the whole text as the first step. For "500,100"
        // after a last threshold of 1000 the table goes on with 1500 and 2100.
        const std::size_t comma = text.find(u',');
        const std::uint32_t a = parse_clamped_uint(text.substr(0, comma), UINT32_MAX);
        const std::uint32_t b = comma == text.npos ? 0 : parse_clamped_uint(text.substr(comma + 1), UINT32_MAX);
        extend_thresholds(hero_exp, a, b, kGeneratedLevels);
    }
    // The block may be missing. The list helpers accept null, and battle_exp and logic_bits are
    // then empty.
    const servlib::block_par_c* arena = config.get_block(u"arenacommon");
    battle_exp = rules_int_list_par(arena, u"exptable");
    leadership = rules_int_list_par(&config, u"leadtable");
    resistances = rules_names_par(&config, u"resistances");
    spell_order = rules_names_par(&config, u"sporder");

    if (const servlib::bp_str_t* map = config.get_par(u"worldmap"))
        world_map = ui_shell::narrow(std::u16string(rules_view(map))) + "_" + (language != nullptr ? language : "");
    else
        world_map = "world";

    // A value that is present is clamped to kLayerMax, and unreadable text gives layer 0 instead
    // of the fallback.
    const auto layer = [&](const char16_t* key, std::uint32_t fallback) {
        const servlib::bp_str_t* value = config.get_par(key);
        return value != nullptr ? parse_clamped_uint(rules_view(value), kLayerMax) : fallback;
    };
    visual_contact_layer = layer(u"visual_contact_layer", 3);
    hero_boat_layer = layer(u"hero_boat_layer", 0);
    hero_army_layer = layer(u"hero_army_layer", 0);

    camera_eye_radius = rules_float_par(config, u"camera_eye_radius", 3.0f);
    const servlib::bp_str_t* dispersion = config.get_par(u"leadcalcdispersion");
    lead_dispersion = dispersion != nullptr ? rules_int(rules_view(dispersion)) : 0;
    hero_lighting_radius = std::clamp(rules_float_par(config, u"hero_lighting_radius", 8.0f), 0.0f, kLightingRadiusMax);

    races = rules_names_par(&config, u"races");
    features = rules_names_par(&config, u"features");
    logic_bits = rules_names_par(arena, u"logic_bits");

    // Entries are appended below, so a repeated read would double the list without this.
    captives.clear();
    if (const servlib::block_par_c* list = config.get_block(u"canbe_captive_list")) {
        for (const servlib::block_par_entry_c* e = list->first_entry(); e != nullptr; e = e->next())
            captives.emplace_back(e->name().c_str(), e->name().length());
    } else {
        QXE_LOG(zv::LOG_ERROR, u"config", "config.txt: block 'canbe_captive_list' not found; no unit can be taken captive");
    }

    while (propbits.count() != 0) propbits.remove_at(propbits.count() - 1);
    // Each entry maps a name to a bit mask, and the name is stored at the index of the lowest set
    // bit: a value of 8 puts it at index 3.
    if (const servlib::block_par_c* bits = config.get_block(u"propbits")) {
        for (const servlib::block_par_entry_c* e = bits->first_entry(); e != nullptr; e = e->next()) {
            if (e->value() == nullptr) continue;
            const std::u16string text(rules_trim(rules_view(e->value())));
            std::uint32_t value = 0;
            // Zero has to be skipped here, as rules_lowest_bit would not end on it.
            if (text.empty() || !servlib::wstr_to_uint(text.c_str(), value) || value == 0) continue;
            const std::u16string name(rules_trim(std::u16string_view(e->name().c_str(), e->name().length())));
            propbits.get_grow(rules_lowest_bit(value)) = servlib::str_array_c::string_t(ui_shell::narrow(name).c_str());
        }
    }

    // Rows missing from the block, or a missing block, stay at 1.0. The names in
    // kDifficultyRowNames must keep the order of difficulty_row_e, because coefficient() uses the
    // enum value as the row index.
    reset_difficulty();
    if (const servlib::block_par_c* k = config.get_block(u"difficulty_k"))
        for (std::size_t row = 0; row < kDifficultyRows; ++row)
            if (const servlib::bp_str_t* value = k->get_par(kDifficultyRowNames[row]))
                difficulty_k[row] = parse_difficulty_row(rules_view(value));

    map_icons.clear();
    if (const servlib::block_par_c* icons = config.get_block(u"mapicons")) {
        // The entry count bounds the keys tried: three entries mean that "0", "1" and "2" are
        // looked up.
        std::uint32_t entries = 0;
        for (const servlib::block_par_entry_c* e = icons->first_entry(); e != nullptr; e = e->next()) ++entries;
        for (std::uint32_t n = 0; n < entries; ++n) {
            const std::u16string key = ui_shell::widen(std::to_string(n).c_str());
            if (const servlib::bp_str_t* value = icons->get_par(key.c_str())) {
                // The list grows only up to the highest number found, and a number skipped on the
                // way leaves an empty string, so that the index stays equal to the key.
                if (map_icons.size() <= n) map_icons.resize(n + 1);
                map_icons[n] = ui_shell::narrow(std::u16string(rules_view(value)));
            }
        }
    }
}
