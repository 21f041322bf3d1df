// Condition filters over arena units.
#include "game/arena/condition_filter.h"

#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/combat_values.h"
#include "game/atoms/atom.h"
#include "game/core/daytime.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>

namespace {

// A name's position is its bit: player 1, ally 2, enemy 4. The order must agree with the
// k_filter_side constants below.
const std::vector<std::string> k_filter_side_names = {"player", "ally", "enemy"};
// The position is the day part that arena_current_day_part() returns, so "evening" is part 2 and
// mask 4. Reordering the names would change what a filter matches.
const std::vector<std::string> k_filter_day_names = {"morning", "day", "evening", "night"};

constexpr std::uint32_t k_filter_side_player = 1u;
constexpr std::uint32_t k_filter_side_ally = 2u;
constexpr std::uint32_t k_filter_side_enemy = 4u;

// The value split at commas, pieces untrimmed; an empty text gives none.
std::vector<std::string> filter_split(const std::string& text) {
    // No pieces means an empty mask or name list, so the condition matches nothing, or everything
    // when it is negated.
    if (text.empty()) return {};
    return arena_split_list(text, false);
}

// The names of the set bits, highest bit first.
std::string filter_mask_text(std::uint32_t mask, const std::vector<std::string>& names) {
    std::string out;
    // Testing before the decrement lets the unsigned index run down to 0 without wrapping, and the
    // limit of 32 keeps the shift valid. Mask 5 over the side names gives "enemy,player"; loading
    // ORs the bits, so the order does not matter.
    for (std::size_t k = std::min<std::size_t>(names.size(), 32); k-- > 0;) {
        if ((mask & (1u << k)) == 0) continue;
        if (!out.empty()) out += ',';
        out += names[k];
    }
    return out;
}

// Undoes filter_split() for saving. The pieces were never trimmed, so their blanks come back
// unchanged.
std::string filter_join(const std::vector<std::string>& pieces) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) out += ',';
        out += pieces[i];
    }
    return out;
}

std::string filter_item_text(const servlib::storage_item_base_c& item) {
    // An item of any other kind counts as empty text, and load() still makes a condition of it.
    if (item.kind() != servlib::storage_kind_str && item.kind() != servlib::storage_kind_wstr) return {};
    const servlib::storage_name_t text = item.get_str();
    return std::string(text.c_str(), text.length());
}

}  // namespace

// ---- the condition kinds -------------------------------------------------------------------------

void cl_filter_c::condparsed_s::save_text(servlib::storage_folder_c& folder, const char* key,
                                          const std::string& text) const {
    // Puts back the "~" that load() strips from the key. Since an existing item stays, the first
    // of several conditions with the same key is the one saved.
    const std::string name = (negated != 0 ? "~" : "") + std::string(key);
    if (folder.find_item(name.c_str()) != nullptr) return;  // an existing item stays
    folder.add(new servlib::storage_str_c(name.c_str(), servlib::storage_name_t(text.c_str())));
}

struct cl_filter_c::condparsed_bel_s final : condparsed_s {
    std::uint32_t mask = 0;
    bool check(const cl_filter_c&, const subject_s& subject) const override {
        // Without a reference side, bits 4, 8 and 16 count as hostile.
        const std::uint32_t hostile = subject.reference_side != nullptr ? subject.reference_side->hostility : 28u;
        bool result = false;
        // The first set bit in the order player, ally, enemy decides alone. "player" is absolute,
        // while the other two depend on the reference side: if its hostility is 3, a unit of side
        // 4 is an ally, since 4 & ~3 is not 0. A subject with side 0 matches none of them.
        if ((mask & k_filter_side_player) != 0)
            result = (subject.side & 1u) != 0;
        else if ((mask & k_filter_side_ally) != 0)
            result = (subject.side & ~hostile) != 0;
        else if ((mask & k_filter_side_enemy) != 0)
            result = (subject.side & hostile) != 0;
        // Comparing with the flag inverts the result for a "~" key and leaves it alone otherwise;
        // the other conditions end the same way.
        return result != (negated != 0);
    }
    void save(servlib::storage_folder_c& folder) const override {
        const std::string text = filter_mask_text(mask, k_filter_side_names);
        if (mask != 0 && !text.empty()) save_text(folder, "belligerent", text);
    }
};

struct cl_filter_c::condparsed_daytime_s final : condparsed_s {
    std::uint32_t mask = 0;
    bool check(const cl_filter_c&, const subject_s&) const override {
        const std::int32_t part = arena_current_day_part();
        // The range test keeps the shift valid; a part outside it matches no name.
        const bool result = part >= 0 && part < 32 && (mask & (1u << part)) != 0;
        return result != (negated != 0);
    }
    void save(servlib::storage_folder_c& folder) const override {
        const std::string text = filter_mask_text(mask, k_filter_day_names);
        if (mask != 0 && !text.empty()) save_text(folder, "daytime", text);
    }
};

struct cl_filter_c::condparsed_loctype_s final : condparsed_s {
    std::uint32_t mask = 0;
    bool check(const cl_filter_c&, const subject_s&) const override {
        std::uint32_t bits = 0;
        // One common bit is enough. Outside an arena the result is false, so a negated "loctype"
        // passes there.
        const bool result = arena_current_logic_bits(bits) && (mask & bits) != 0;
        return result != (negated != 0);
    }
    void save(servlib::storage_folder_c& folder) const override {
        // The bit names are fetched again for saving, so the mask maps back to the same words only
        // if the list has not changed since load().
        const std::string text = filter_mask_text(mask, load_logic_bit_names());
        if (mask != 0 && !text.empty()) save_text(folder, "loctype", text);
    }
};

struct cl_filter_c::condparsed_unit_s final : condparsed_s {
    std::vector<std::string> names;
    bool check(const cl_filter_c&, const subject_s& subject) const override {
        // Names must match exactly, blanks included, because this list is not trimmed the way the
        // mask names are.
        const bool result = std::find(names.begin(), names.end(), subject.unit_name) != names.end();
        return result != (negated != 0);
    }
    void save(servlib::storage_folder_c& folder) const override { save_text(folder, "unit", filter_join(names)); }
};

struct cl_filter_c::condparsed_par_s final : condparsed_s {
    std::string parameter;
    std::vector<std::string> alternatives;

    bool check(const cl_filter_c&, const subject_s& subject) const override {
        // Without a parameter block, or for a name get_named_value() does not know, the value
        // stays empty.
        std::string value;
        if (subject.params != nullptr)
            if (const auto named = get_named_value(*subject.params, parameter.c_str())) value = *named;
        std::int32_t number = 0;
        // Text that is no number is compared as 0, so "<5" holds for it and ">0" does not.
        if (!servlib::str_to_int(value.c_str(), number)) number = 0;
        bool result = false;
        for (const std::string& alt : alternatives) {
            // A leading '<' or '>' compares numbers, anything else compares text. At level 7 both
            // ">5" and "7" match, but "07" does not.
            if (!alt.empty() && (alt[0] == '<' || alt[0] == '>')) {
                std::int32_t bound = 0;
                // An alternative with an unreadable bound is passed over; result is still false
                // then, because the loop stops at the first match.
                if (!servlib::str_to_int(alt.c_str() + 1, bound)) continue;
                result = alt[0] == '<' ? number < bound : number > bound;
            } else {
                result = alt == value;
            }
            // One matching alternative is enough. "~level" with "<3,>8" therefore accepts levels 3
            // to 8: at 5 neither part holds, and the negation turns that into true.
            if (result) break;
        }
        return result != (negated != 0);
    }
    void save(servlib::storage_folder_c& folder) const override {
        save_text(folder, parameter.c_str(), filter_join(alternatives));
    }
};

// ---- the filter ----------------------------------------------------------------------------------

cl_filter_c::cl_filter_c() { conditions_.reserve(4); }

// Destroys the conditions from last to first, an order that the vector's own destructor does not
// promise.
cl_filter_c::~cl_filter_c() {
    while (!conditions_.empty()) conditions_.pop_back();
}

// Adds to the conditions already held, so after a second load() a unit must meet both sets.
void cl_filter_c::load(const servlib::storage_folder_c& folder) {
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* item = folder.get(i);
        if (item == nullptr) continue;
        std::string key(item->name().c_str(), item->name().length());
        const std::string value = filter_item_text(*item);
        const bool negated = !key.empty() && key[0] == '~';
        if (negated) key.erase(0, 1);
        std::unique_ptr<condparsed_s> condition;
        if (key == "belligerent") {
            auto c = std::make_unique<condparsed_bel_s>();
            c->mask = arena_names_to_mask(value, k_filter_side_names);
            condition = std::move(c);
        } else if (key == "daytime") {
            auto c = std::make_unique<condparsed_daytime_s>();
            c->mask = arena_names_to_mask(value, k_filter_day_names);
            condition = std::move(c);
        } else if (key == "loctype") {
            auto c = std::make_unique<condparsed_loctype_s>();
            c->mask = arena_names_to_mask(value, load_logic_bit_names());
            condition = std::move(c);
        } else if (key == "unit") {
            auto c = std::make_unique<condparsed_unit_s>();
            c->names = filter_split(value);
            condition = std::move(c);
        } else {
            // Any key that is not one of the four kinds is taken as the name of a unit parameter
            // and is looked up only when the filter is checked.
            auto c = std::make_unique<condparsed_par_s>();
            c->parameter = key;
            c->alternatives = filter_split(value);
            condition = std::move(c);
        }
        condition->negated = negated ? 1 : 0;
        conditions_.push_back(std::move(condition));
    }
}

bool cl_filter_c::check(const subject_s& subject) const {
    // All conditions must hold, and checking stops at the first that fails. A filter without
    // conditions accepts every subject.
    for (const auto& condition : conditions_)
        if (!condition->check(*this, subject)) return false;
    return true;
}

bool cl_filter_c::check_unit(const arena_belligerent_c* reference_side, const client_arena_actor_c* unit) const {
    subject_s subject;
    subject.reference_side = reference_side;
    // A null unit is not refused: the conditions run on the subject's default values. The side is
    // likewise left at its default for a unit that is not a chess piece.
    if (unit != nullptr) {
        if (unit->atom != nullptr) subject.unit_name.assign(unit->atom->name().c_str(), unit->atom->name().length());
        if (const auto* piece = dynamic_cast<const client_chesspiece_c*>(unit)) subject.side = piece->current_side();
        subject.params = unit->logic_params;
    }
    return check(subject);
}

void cl_filter_c::save(servlib::storage_folder_c& folder) const {
    for (const auto& condition : conditions_) condition->save(folder);
}

// ---- names ---------------------------------------------------------------------------------------

std::string arena_trim_blanks(const std::string& text) {
    const char* blanks = " \t\r\n";
    // Text of blanks alone ends here with an empty result; past this test the second search always
    // finds a character.
    const std::size_t a = text.find_first_not_of(blanks);
    if (a == std::string::npos) return {};
    const std::size_t b = text.find_last_not_of(blanks);
    return text.substr(a, b - a + 1);
}

std::uint32_t arena_names_to_mask(const std::string& text, const std::vector<std::string>& names) {
    std::uint32_t mask = 0;
    for (const std::string& raw : filter_split(text)) {
        const std::string piece = arena_trim_blanks(raw);
        // An unknown name adds no bit, and only the first 32 names can have one. With the side
        // names, "player, enemy" gives 1 | 4 = 5; the blank is trimmed before the comparison.
        for (std::size_t i = 0; i < names.size() && i < 32; ++i)
            if (names[i] == piece) mask |= 1u << i;
    }
    return mask;
}

// ---- environment ---------------------------------------------------------------------------------

std::vector<std::string> load_logic_bit_names() {
    // The UI's own list is preferred, and the configuration is read only while no UI exists. In
    // both, a name's position is its bit number.
    if (game_ui_port_c* ui = arena_game_ui()) return ui->logic_bit_names();
    std::vector<std::string> names;
    const servlib::block_par_c* common = game_config().config_table().get_block(u"arenacommon");
    const servlib::bp_str_t* bits = common != nullptr ? common->get_par(u"logic_bits") : nullptr;
    if (bits == nullptr) return names;
    std::string text;
    for (std::uint32_t i = 0; i < bits->length(); ++i) {
        const char16_t c = (*bits)[i];
        // Units outside ASCII become '?', so a name that contains them matches only text with the
        // same marks.
        text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    for (const std::string& piece : arena_split_list(text, false)) names.push_back(arena_trim_blanks(piece));
    return names;
}

std::int32_t arena_current_day_part() {
    std::int32_t phase = 0, next = 0;
    float blend = 0.0f;
    // Only the current phase is used; the next phase and the blend are outputs the call fills in
    // as well.
    get_daytime_blend(&phase, &next, &blend);
    return phase;
}

bool arena_current_logic_bits(std::uint32_t& bits) {
    game_location_c* location =
        g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr;
    // A dynamic_cast of null gives null, so having no core, session or location ends in the same
    // false as a location that is no arena. bits is left untouched then.
    const auto* arena = dynamic_cast<const game_location_arena_c*>(location);
    if (arena == nullptr) return false;
    bits = arena->logbits;
    return true;
}
