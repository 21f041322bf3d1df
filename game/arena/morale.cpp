// The morale file's rule tables and level entries.
#include "game/arena/morale.h"

#include "game/arena/arena_unit_params.h"
#include "game/arena/combat_values.h"
#include "game/core/achtung.h"
#include "game/core/core_files.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>

namespace {

// 8-bit form of a wide text: ASCII kept, anything else '?'.
std::string morale_narrow(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    // One character out for each 16-bit unit in, so the length stays the same.
    for (const char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::u16string morale_wide(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9
    // becomes 0x00E9, not 0xFFE9.
    for (const char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

std::u16string morale_bp_text(const servlib::bp_str_t* text) {
    // A missing parameter reads as empty text, so callers need no null test of their own. The
    // length is passed along, so the copy does not depend on a terminator.
    return text != nullptr ? std::u16string(text->c_str(), text->length()) : std::u16string();
}

// Only spaces and tabs count as blank. A text of blanks alone moves a up to b and gives the empty
// text.
std::u16string morale_trim(const std::u16string& text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    std::size_t a = 0, b = text.size();
    while (a < b && blank(text[a])) ++a;
    while (b > a && blank(text[b - 1])) --b;
    return text.substr(a, b - a);
}

// Text that is no number gives 0. For a rule's mod, that 0 later makes the readers refuse the
// rule.
std::int32_t morale_wide_int(const std::u16string& text) {
    std::int32_t v = 0;
    return servlib::wstr_to_int(text.c_str(), v) ? v : 0;
}

// A decimal number with an optional leading '-'; 0 when it is none.
float morale_wide_decimal(const std::u16string& text) {
    // The parser takes unsigned numbers only, so the sign is cut off first and put back at the
    // end: "-0.5" is parsed as "0.5" and returned as -0.5.
    const bool negative = !text.empty() && text[0] == u'-';
    double v = 0;
    if (!servlib::parse_unsigned_decimal_w(text.c_str() + (negative ? 1 : 0), v)) return 0.0f;
    return static_cast<float>(negative ? -v : v);
}

// The names of a list, split at ',' and trimmed; empty pieces dropped.
std::vector<std::string> morale_unit_list(const std::string& text) {
    std::vector<std::string> out;
    // The pieces belong to a temporary list that lives until the loop ends, so they can be moved
    // out instead of copied.
    for (std::string& piece : arena_split_list(text, true))
        if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

// Exact comparison, first match. The position in the list is the race's number in masks and
// tables, so one list in one order has to serve both loading and lookups.
std::int32_t morale_race_index(const std::string& name, const std::vector<std::string>& races) {
    for (std::size_t i = 0; i < races.size(); ++i)
        if (races[i] == name) return static_cast<std::int32_t>(i);
    return -1;
}

// "[<context>] bad definition: <name:value>" and its reasons.
void morale_report_bad(const char* context, const std::u16string& name, const std::u16string& value,
                       const char* keyed_reason, bool no_keys, std::int32_t mod, const std::u16string& label) {
    std::string text = "<" + morale_narrow(name) + ":" + morale_narrow(value) + ">";
    // keyed_reason is added only when the name side gave no race or unit. All reasons that apply
    // are joined in one message.
    if (no_keys) text += keyed_reason;
    if (mod == 0) text += ", zero moral mod";
    if (label.empty()) text += ", no label defined";
    DAchtung("[%s] bad definition: %s", context, text.c_str());
}

// Fills rule from "name:value" and tells whether it may be stored: at least one known race, a mod
// other than 0 and a label. An unknown race beside a known one is dropped without a message, as
// the mask is still not 0.
bool morale_read_race_rule(const char* context, const servlib::block_par_entry_c& e,
                           const std::vector<std::string>& races, moral_race_def_s& rule) {
    const std::u16string name(e.name().c_str(), e.name().length());
    const std::u16string value = morale_bp_text(e.value());
    rule.races = moral_race_mask(morale_narrow(name), races);
    parse_moral_def(value, rule.mod, rule.label, rule.condition);
    if (rule.races != 0 && rule.mod != 0 && !rule.label.empty()) return true;
    morale_report_bad(context, name, value, ", unknown (undefined) race(s)", rule.races == 0, rule.mod, rule.label);
    return false;
}

// The counterpart for unit names. They are kept as written and not checked against any list of
// units, so a misspelt name gives a rule that finds no match.
bool morale_read_unit_rule(const char* context, const servlib::block_par_entry_c& e, moral_unit_def_s& rule) {
    const std::u16string name(e.name().c_str(), e.name().length());
    const std::u16string value = morale_bp_text(e.value());
    rule.units = morale_unit_list(morale_narrow(name));
    parse_moral_def(value, rule.mod, rule.label, rule.condition);
    if (!rule.units.empty() && rule.mod != 0 && !rule.label.empty()) return true;
    morale_report_bad(context, name, value, ", no units", rule.units.empty(), rule.mod, rule.label);
    return false;
}

// The first sub-block of a name, or null.
const servlib::block_par_c* morale_block(const servlib::block_par_c* root, const char16_t* name) {
    // Accepts a null root, which lets the loaders run on nothing and end up with empty tables.
    return root != nullptr ? root->get_block(name) : nullptr;
}

bool morale_has(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// ---- rule values ----------------------------------------------------------------------------

bool moral_condition_s::holds() const {
    // A rule without a skill applies unconditionally.
    if (skill.empty()) return true;
    const logic_unit_c* hero = logic_hero_lu();
    // Without a hero there is no level to compare, and the condition counts as met.
    if (hero == nullptr) return true;
    const std::int32_t level = hero->skill_level(skill.c_str());
    // parse_moral_def stores only these three operators. The default covers a condition that has a
    // skill but was given no operator.
    switch (op) {
        case u'<': return level < value;
        case u'=': return level == value;
        case u'>': return level > value;
        default: return false;
    }
}

// Splits "mod,label[,skill op value]". "+2,brave,tactics>3" gives mod 2, label "brave" and the
// condition tactics > 3, which holds from level 4 on.
void parse_moral_def(const std::u16string& value, std::int32_t& mod, std::u16string& label,
                     moral_condition_s& condition) {
    // All outputs are reset first, so each early return leaves plain defaults and nothing of an
    // earlier rule.
    mod = 0;
    label.clear();
    condition = moral_condition_s{};
    const std::size_t first = value.find(u',');
    // Without a comma the mod stays 0 and the label empty, which the readers report and refuse.
    if (first == std::u16string::npos) return;
    std::u16string number = morale_trim(value.substr(0, first));
    // The plus sign is removed before the number is read. Trimming comes first, so " +2" works as
    // well.
    if (!number.empty() && number[0] == u'+') number.erase(0, 1);
    mod = morale_wide_int(number);
    const std::size_t second = value.find(u',', first + 1);
    // The label runs up to the second comma and so cannot contain one. It is not trimmed: "+2,
    // brave" keeps the space before "brave".
    label = value.substr(first + 1, second == std::u16string::npos ? std::u16string::npos : second - first - 1);
    if (second == std::u16string::npos) return;
    const std::u16string rest = value.substr(second + 1);
    const std::size_t op = rest.find_first_of(u"<=>");
    // A third part without an operator is ignored, and the rule stays unconditional.
    if (op == std::u16string::npos) return;
    condition.skill = morale_narrow(rest.substr(0, op));
    condition.op = rest[op];
    condition.value = static_cast<std::int16_t>(morale_wide_int(rest.substr(op + 1)));
}

// Sets the bit of each known name, so order and repetition do not matter: "b, a, b" gives the same
// mask as "a,b". Unknown names add nothing, and 0 means that none was known.
std::uint32_t moral_race_mask(const std::string& names, const std::vector<std::string>& races) {
    std::uint32_t mask = 0;
    for (const std::string& piece : arena_split_list(names, true)) {
        const std::int32_t index = morale_race_index(piece, races);
        if (index >= 0) mask |= moral_race_bit(index);
    }
    return mask;
}

// ---- tables ------------------------------------------------------------------------------------

void moral_tables_s::clear() {
    while (!unit2unit.empty()) unit2unit.pop_back();
    while (!race2unit.empty()) race2unit.pop_back();
    while (!race2race.empty()) race2race.pop_back();
    while (!onerace.empty()) onerace.pop_back();
}

// Replaces all four tables. Each is cleared before its block is looked up, so a null root or a
// missing block leaves that table empty. races must be the list whose indexes the lookups later
// use.
void moral_tables_s::load(const servlib::block_par_c* root, const std::vector<std::string>& races) {
    onerace.clear();
    if (const servlib::block_par_c* block = morale_block(root, u"onerace")) {
        for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next()) {
            if (e->kind() != servlib::bp_kind_par) continue;
            moral_race_def_s rule;
            if (morale_read_race_rule("onerace moral", *e, races, rule)) onerace.push_back(std::move(rule));
        }
    }

    // Both tables have the same shape, a block per triggering race with one rule per parameter.
    // Only the rule kind and the target table differ, so one loop body reads both.
    for (const bool units : {false, true}) {
        std::vector<moral_race_entry_s>& table = units ? race2unit : race2race;
        const char* context = units ? "race2unit moral" : "race2race moral";
        table.clear();
        const servlib::block_par_c* block = morale_block(root, units ? u"race2unit" : u"race2race");
        if (block == nullptr) continue;
        for (const servlib::block_par_entry_c* b = block->first_entry(); b != nullptr; b = b->next()) {
            if (b->kind() != servlib::bp_kind_block || b->block() == nullptr) continue;
            const std::string name = morale_narrow(std::u16string(b->name().c_str(), b->name().length()));
            moral_race_entry_s entry;
            entry.race = morale_race_index(name, races);
            // An unknown race drops its whole block; the rules inside are not read or reported.
            if (entry.race < 0) {
                DAchtung("[%s] no such race: %s", context, name.c_str());
                continue;
            }
            for (const servlib::block_par_entry_c* e = b->block()->first_entry(); e != nullptr; e = e->next()) {
                if (e->kind() != servlib::bp_kind_par) continue;
                if (units) {
                    moral_unit_def_s rule;
                    if (morale_read_unit_rule(context, *e, rule)) entry.unit_rules.push_back(std::move(rule));
                } else {
                    moral_race_def_s rule;
                    if (morale_read_race_rule(context, *e, races, rule)) entry.race_rules.push_back(std::move(rule));
                }
            }
            // Only one of the two lists can be filled, depending on units, so testing both covers
            // either table.
            if (entry.race_rules.empty() && entry.unit_rules.empty()) {
                DAchtung("[%s] empty mod-list for race %s", context, name.c_str());
                continue;
            }
            // Entries keep the file's order. Two blocks for the same race become two entries, and
            // each can give an answer of its own.
            table.push_back(std::move(entry));
        }
    }

    unit2unit.clear();
    if (const servlib::block_par_c* block = morale_block(root, u"unit2unit")) {
        for (const servlib::block_par_entry_c* b = block->first_entry(); b != nullptr; b = b->next()) {
            if (b->kind() != servlib::bp_kind_block || b->block() == nullptr) continue;
            const std::string name = morale_narrow(std::u16string(b->name().c_str(), b->name().length()));
            moral_units_entry_s entry;
            // The block's name is itself a comma-separated list: the units whose presence in the
            // army sets off the rules inside.
            entry.trigger_units = morale_unit_list(name);
            if (entry.trigger_units.empty()) {
                DAchtung("[unit2unit moral] empty list: %s", name.c_str());
                continue;
            }
            for (const servlib::block_par_entry_c* e = b->block()->first_entry(); e != nullptr; e = e->next()) {
                if (e->kind() != servlib::bp_kind_par) continue;
                moral_unit_def_s rule;
                if (morale_read_unit_rule("unit2unit moral", *e, rule)) entry.rules.push_back(std::move(rule));
            }
            // An entry whose rules were all refused could not answer anything, so it is reported
            // and left out.
            if (entry.rules.empty()) {
                DAchtung("[unit2unit moral] empty mod-list for race %s", name.c_str());
                continue;
            }
            unit2unit.push_back(std::move(entry));
        }
    }
}

bool moral_tables_s::find_onerace(std::uint32_t army_races, moral_answer_s& answer) const {
    // The army's mask must equal the rule's exactly. A rule for "a,b" does not match an army of a
    // alone or of a, b and c. The first match in file order wins.
    for (const moral_race_def_s& rule : onerace)
        if (rule.races == army_races) {
            answer = {rule.mod, rule.label};
            return true;
        }
    return false;
}

// Gives one answer per call. Start with iterator 0 and call until it returns false. If entries 0
// and 2 of four match, the calls leave iterator at 1, 3 and then 4 with false.
bool moral_tables_s::find_race2race(std::size_t& iterator, std::uint32_t army_races, std::int32_t unit_race,
                                    moral_answer_s& answer) const {
    for (std::size_t i = iterator; i < race2race.size(); ++i) {
        const moral_race_entry_s& entry = race2race[i];
        // The entry's race must be in the army; the rule's mask below is then tested against the
        // race of the unit being judged.
        if ((army_races & moral_race_bit(entry.race)) == 0) continue;
        for (const moral_race_def_s& rule : entry.race_rules)
            if ((rule.races & moral_race_bit(unit_race)) != 0 && rule.condition.holds()) {
                answer = {rule.mod, rule.label};
                // Resumes after this entry, so an entry gives at most one answer however many of
                // its rules would fit.
                iterator = i + 1;
                return true;
            }
    }
    // Parked at the end, so a further call returns false at once. answer keeps its previous
    // content.
    iterator = race2race.size();
    return false;
}

// The same resumable walk as find_race2race, with the judged unit matched by exact name instead of
// by race.
bool moral_tables_s::find_race2unit(std::size_t& iterator, std::uint32_t army_races, const std::string& unit,
                                    moral_answer_s& answer) const {
    for (std::size_t i = iterator; i < race2unit.size(); ++i) {
        const moral_race_entry_s& entry = race2unit[i];
        if ((army_races & moral_race_bit(entry.race)) == 0) continue;
        for (const moral_unit_def_s& rule : entry.unit_rules)
            if (morale_has(rule.units, unit) && rule.condition.holds()) {
                answer = {rule.mod, rule.label};
                iterator = i + 1;
                return true;
            }
    }
    iterator = race2unit.size();
    return false;
}

bool moral_tables_s::find_unit2unit(std::size_t& iterator, const std::vector<std::string>& army_units,
                                    const std::string& unit, moral_answer_s& answer) const {
    for (std::size_t i = iterator; i < unit2unit.size(); ++i) {
        const moral_units_entry_s& entry = unit2unit[i];
        // One trigger unit in the army is enough. Having several of them does not repeat the
        // answer.
        const bool triggered = std::any_of(entry.trigger_units.begin(), entry.trigger_units.end(),
                                           [&](const std::string& t) { return morale_has(army_units, t); });
        if (!triggered) continue;
        // The first rule that names the unit and whose condition holds is taken, so the order of
        // rules in the file decides between overlapping ones.
        for (const moral_unit_def_s& rule : entry.rules)
            if (morale_has(rule.units, unit) && rule.condition.holds()) {
                answer = {rule.mod, rule.label};
                iterator = i + 1;
                return true;
            }
    }
    iterator = unit2unit.size();
    return false;
}

// ---- levels and the file ----------------------------------------------------------------------

const moral_level_s& moral_holder_s::moral_level(std::int32_t level) const {
    // Levels -5 to 5 sit at indexes 0 to 10, and anything beyond is clamped: -5 gives 0, 0 gives
    // 5, and 7 is treated as 5 and gives 10.
    const std::int32_t index = std::clamp(level, -5, 5) + 5;
    return levels[index];
}

void moral_holder_s::load(const servlib::block_par_c* root, const std::vector<std::string>& races) {
    tables.load(root, races);
    for (std::int32_t level = -5; level <= 5; ++level) {
        moral_level_s& entry = levels[level + 5];
        // Reset before the block is looked for, so a level that is missing from a newly loaded
        // file does not keep its old values.
        entry = moral_level_s{};
        // Each level's block is named by its plain number, from "-5" to "5", with no plus sign.
        const servlib::block_par_c* block = morale_block(root, morale_wide(std::to_string(level)).c_str());
        if (block == nullptr) continue;
        // A negative probability is raised to 0, and a missing or unreadable one reads as 0 too.
        // There is no upper limit here.
        entry.krit_prob = std::max(0.0f, morale_wide_decimal(morale_bp_text(block->get_par(u"krit_prob"))));
        entry.attack = morale_wide_int(morale_bp_text(block->get_par(u"attack")));
        entry.defence = morale_wide_int(morale_bp_text(block->get_par(u"defence")));
    }
    // 1.0 holds only when the parameter is absent. Text that is no number reads as 0 and so brings
    // up the message below.
    krit_power = 1.0f;
    if (root != nullptr)
        if (const servlib::bp_str_t* power = root->get_par(u"krit_power"))
            krit_power = morale_wide_decimal(morale_bp_text(power));
    if (krit_power < 1.0f) DAchtung("Kritikal damage koef less then 1.0! fix it (see morale.txt)");
}

void moral_holder_s::load_file(const char* path, const std::vector<std::string>& races) {
    servlib::block_par_c root;
    read_block_file(path, root);  // a missing file leaves the block empty
    // With an empty block this clears the tables and resets every level, so nothing of a
    // previously loaded file remains.
    load(&root, races);
}

moral_holder_s& arena_morale() {
    // Created on the first call and kept until the program ends. References to the holder stay
    // good across a reload, but its rules and levels are replaced in place.
    static moral_holder_s holder;
    return holder;
}

void arena_load_morale(const std::vector<std::string>& races) { arena_morale().load_file("morale.txt", races); }

// The masks and race numbers follow the order of the race list, so the file has to be loaded again
// whenever that list changes.
void arena_load_current_morale() { arena_load_morale(arena_current_race_names()); }
