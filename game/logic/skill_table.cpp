/*
 * Turns "skills.txt" into groups of skills with level records, and answers from them what a unit
 * may learn, what it lacks and what learning runs. Loading parses a group's skills, sorts them by
 * name and only then links their dependencies, because the look-up is a binary search. The links,
 * the view's entries and the results of find_skill are plain pointers into the table, so they last
 * only as long as its present contents. A skill_view_c copies a unit's levels, lets them be edited
 * and writes them back with apply.
 */
#include "game/logic/skill_table.h"

#include "game/core/core_files.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/storage/blockpar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

using servlib::block_par_c;
using servlib::bp_str_t;

namespace skill_table_local {

// A null pointer, which is how a missing parameter arrives, becomes an empty string.
std::string narrow(const bp_str_t* text) {
    if (text == nullptr) return {};
    // Plain ASCII, as nearly every value is, converts in place; anything
    // else goes through the code page.
    std::string out(text->length(), '\0');
    for (std::uint32_t i = 0; i < text->length(); ++i) {
        const char16_t c = (*text)[i];
        // One such character drops what was copied so far and converts the whole text again.
        if (c >= 0x80) {
            const servlib::storage_name_t n(*text);
            return std::string(n.c_str(), n.length());
        }
        out[i] = static_cast<char>(c);
    }
    return out;
}

// The first parameter (or sub-block) of each wanted name, found in one walk
// over the block's entries: a skill or a level asks for nearly all of its
// entries, and comparing a few short names costs less than hashing each one
// for its own look-up. A block read from text lists its entries in the order
// they were added, so the first in the walk is the one get_par and get_block
// answer.
template <std::size_t Pars, std::size_t Blocks = 0>
struct first_entries_s {
    // Borrowed from the block, so they are valid only while it lives; a name that does not occur
    // stays null.
    std::array<const bp_str_t*, Pars> pars{};
    std::array<const block_par_c*, Blocks> blocks{};

    // Slot i answers par_names[i], so the enum a caller indexes with must list the names in the
    // same order.
    first_entries_s(const block_par_c& block, const std::array<std::u16string_view, Pars>& par_names,
                    const std::array<std::u16string_view, Blocks>& block_names = {}) {
        for (const servlib::block_par_entry_c* e = block.first_entry(); e != nullptr; e = e->next()) {
            const std::u16string_view name(e->name().c_str(), e->name().length());
            if (e->kind() == servlib::bp_kind_par) {
                for (std::size_t i = 0; i < Pars; ++i)
                    if (pars[i] == nullptr && par_names[i] == name) pars[i] = e->value();
            } else if (e->kind() == servlib::bp_kind_block) {
                for (std::size_t i = 0; i < Blocks; ++i)
                    if (blocks[i] == nullptr && block_names[i] == name) blocks[i] = e->block();
            }
        }
    }
};

// Each sub-block with its name, in order, in one walk (by position each
// would walk the list from its start).
template <typename F>
void for_each_block(const block_par_c& block, F visit) {
    for (const servlib::block_par_entry_c* e = block.first_entry(); e != nullptr; e = e->next())
        if (e->kind() == servlib::bp_kind_block) visit(e->name(), *e->block());
}

// Strips spaces and tabs only, and returns a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Calls visit(index, part) for each comma-separated part, trimmed, and
// answers the number of parts (none for an empty text). Nothing is
// allocated: a table of hundreds of skills splits thousands of values.
template <typename F>
std::size_t for_each_part(std::string_view text, F visit) {
    if (text.empty()) return 0;
    std::size_t start = 0;
    for (std::size_t index = 0;; ++index) {
        const std::size_t at = text.find(',', start);
        // Empty parts are visited as well, so indexes match positions: "a,,b" gives "a", "" and
        // "b" and answers 3, and "a," gives two parts.
        visit(index, trim(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
        if (at == std::string_view::npos) return index + 1;
        start = at + 1;
    }
}

// A whole number that fits, else false (the value untouched).
template <typename T>
bool parse_number(std::string_view text, T& value) {
    text = trim(text);
    // from_chars takes no leading plus, so "+5" has to lose it first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    T parsed{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The number must fill the text and fit the type: "5x", "2.5" and, for an unsigned type, "-1"
    // all fail. Callers rely on the old value staying as their default.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    value = parsed;
    return true;
}

// Decimal text in the C locale; 0 when it is none.
float parse_float(std::string_view text) {
    text = trim(text);
    float value = 0.0f;
    // The end is not compared, unlike in parse_number, so "1.5x" reads as 1.5.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? value : 0.0f;
}

// All or nothing: for N = 3, "5,0,2" gives {5, 0, 2}, while "5,2", "5,x,2" and "1,2,3,4" each give
// three zeros.
template <std::size_t N>
std::array<std::uint32_t, N> exact_unsigned(const std::string& text) {
    std::array<std::uint32_t, N> values{};
    bool numbers = true;
    const std::size_t parts = for_each_part(text, [&](std::size_t i, std::string_view part) {
        // Parts past N are counted but not stored; the count then rejects the text.
        if (i < N && !parse_number(part, values[i])) numbers = false;
    });
    if (parts != N || !numbers) return {};
    return values;
}

// Builds one level record. Parameters that are absent or unreadable leave zeros or empty text, and
// nothing is reported.
std::unique_ptr<skill_level_c> parse_level(const block_par_c& block) {
    // Indexes into found.pars; the order must be that of the names on the next line.
    enum { deps, runes, trade, spupskill, msl, upgreb, pars };
    const first_entries_s<7, 1> found(block, {u"deps", u"runes", u"trade", u"spupskill", u"msl", u"upgreb", u"pars"},
                                      {u"fight"});
    auto level = std::make_unique<skill_level_c>();
    const std::string deps_text = narrow(found.pars[deps]);
    for_each_part(deps_text, [&](std::size_t, std::string_view part) {
        std::uint32_t required = 0;
        parse_number(part, required);
        // Pushed even when the part is no number, so later entries keep their positions: "2,,3"
        // gives {2, 0, 3}.
        level->required.push_back(required);
    });
    level->runes = exact_unsigned<3>(narrow(found.pars[runes]));
    const std::string trade_text = narrow(found.pars[trade]);
    for_each_part(trade_text, [&](std::size_t i, std::string_view part) {
        // Parts stand alone here, unlike the runes: "1.5,2" gives {1.5, 2, 0}, and parts past the
        // third are ignored.
        if (i < 3) level->trade[i] = parse_float(part);
    });
    level->spell_upgrade = parse_float(narrow(found.pars[spupskill]));
    level->msl = exact_unsigned<2>(narrow(found.pars[msl]));
    parse_number(narrow(found.pars[upgreb]), level->upgreb);
    if (const block_par_c* fight = found.blocks[0]) servlib::append_from_block_par(level->fight, *fight);
    level->pars = narrow(found.pars[pars]);
    return level;
}

// Wraps the value as a label tag: "abc" becomes "<label=abc>", and a missing value gives
// "<label=>", not an empty text.
std::u16string label(const bp_str_t* value) {
    constexpr std::u16string_view open = u"<label=";
    const std::size_t length = value != nullptr ? value->length() : 0;
    std::u16string text;
    text.reserve(open.size() + length + 1);
    text.append(open);
    if (value != nullptr) text.append(value->c_str(), length);
    text += u'>';
    return text;
}

// The skill from its block; answers its "deps" text, resolved once the whole
// group is read.
std::string parse_skill(skill_c& skill, const block_par_c& block) {
    // Same order as the names below, as in parse_level.
    enum { pos, script, pic, name, hint_header, hint_text, deps };
    const first_entries_s<7, 1> found(
        block, {u"pos", u"script", u"pic", u"name", u"hint_header", u"hint_text", u"deps"}, {u"levels"});
    const std::string pos_text = narrow(found.pars[pos]);
    for_each_part(pos_text, [&](std::size_t i, std::string_view part) {
        // Takes the first two parts; one that is no whole number leaves its coordinate at 0.
        if (i < 2) parse_number(part, skill.pos[i]);
    });
    skill.script = narrow(found.pars[script]);
    if (const block_par_c* levels = found.blocks[0]) {
        for_each_block(*levels, [&](const bp_str_t& level_name, const block_par_c& level_block) {
            const std::string name_text = narrow(&level_name);
            std::uint32_t number = 0;
            // A level 0, no number, or one that would reach the saved "unset"
            // (255) names no place in the level array.
            if (!parse_number(std::string_view(name_text), number) || number == 0 || number > skill_c::kMaxLevel) {
                GAchtung("[skills.txt] Bad level def: skill: %s, level: %s", skill.name.c_str(), name_text.c_str());
                // Leaves only the visitor, so the skill's other levels are still read.
                return;
            }
            // Level L goes to entry L - 1 whatever the order in the file: levels 1 and 3 alone
            // make three entries with a null in the middle.
            if (skill.levels.size() < number) skill.levels.resize(number);
            // A repeated level is reported, and the later definition replaces the earlier one.
            if (skill.levels[number - 1] != nullptr) GAchtung("[skills.txt] Non uniq level defs");
            skill.levels[number - 1] = parse_level(level_block);
        });
    }
    // Built in place: one allocation a name, no temporaries.
    const std::string pic_text = narrow(found.pars[pic]);
    static_assert(std::tuple_size_v<decltype(skill.pictures)> <= 10, "picture numbers are one digit");
    for (std::size_t i = 0; i < skill.pictures.size(); ++i) {
        std::string& picture = skill.pictures[i];
        // Five more characters: the digit and ".png". A pic of "abc" gives "abc0.png", "abc1.png"
        // and so on, one for each entry of the array.
        picture.reserve(pic_text.size() + 5);
        picture.assign(pic_text);
        picture += static_cast<char>('0' + i);
        picture += ".png";
    }
    skill.name_label = label(found.pars[name]);
    skill.hint_header = label(found.pars[hint_header]);
    skill.hint_text = label(found.pars[hint_text]);
    return narrow(found.pars[deps]);
}

// skill_group_c::find searches by this same order; change one and the other must follow.
bool name_less(const std::unique_ptr<skill_c>& a, const std::unique_ptr<skill_c>& b) { return a->name < b->name; }

}  // namespace skill_table_local

// ---- skill_c ---------------------------------------------------------------------------------

const skill_level_c* skill_c::level(std::int64_t index) const {
    // The negative test comes before the cast, which would turn -1 into a huge index. A unit at
    // the last level asks for index count and gets null.
    if (index < 0 || static_cast<std::uint64_t>(index) >= levels.size()) return nullptr;
    return levels[static_cast<std::size_t>(index)].get();
}

// Compares with the levels stored on the unit, not with a view's. If the record needs levels 2 and
// 1 of "a" and "b" and the unit has neither, the text is "a/2/b/1"; with "b" at 1 it is "a/2".
std::string skill_c::missing_dependencies(const logic_unit_c& unit, std::int32_t level_index) const {
    std::string text;
    const skill_level_c* record = level(level_index);
    if (record == nullptr) return text;
    for (std::size_t i = 0; i < dependencies.size(); ++i) {
        const std::uint32_t required = record->required_level(i);
        const std::int32_t has = unit.skill_level(dependencies[i]->name.c_str());
        // Both sides are widened, since comparing signed with unsigned directly would make a
        // negative level look large.
        if (static_cast<std::int64_t>(has) >= static_cast<std::int64_t>(required)) continue;
        if (!text.empty()) text += '/';
        text += dependencies[i]->name;
        text += '/';
        text += std::to_string(required);
    }
    return text;
}

void skill_c::run_script(std::int32_t level) const {
    // Counted before the script is looked at, so a skill without a script, or with a failing one,
    // still adds to the stat.
    if (level == 1 && GameUiExists() && g_core != nullptr && g_core->ui != nullptr &&
        g_core->ui->hero_class() == group)
        g_core->ui->stat_add("ma_inspired", 1);
    if (script.empty()) return;
    logic_unit_c* hero = logic_hero_lu();
    lua_funcset_c* lua = logic_game_lua();
    // Without a hero there is nobody the script could act for.
    if (hero == nullptr || lua == nullptr) return;
    // Comes after the early returns, so none of them leaves a pushed context behind.
    lua->push_logic_context(hero);
    lua_context_scope_c scope(*lua, lua_context_e::LOGIC);
    LuaStack_c stack(lua->GetLuaStateMachine());
    bool done = false;
    if (stack.GetGlobalFunction(script.c_str())) {
        char cut[256];
        std::snprintf(cut, sizeof cut, "%s", name.c_str());
        stack.PushString(cut);
        stack.PushNumber(static_cast<float>(level));
        if (lua->Call(2, 1)) {
            lua_State* state = stack.GetState();
            // Only the type counts: a script that answers false has still succeeded.
            done = lua_type(state, -1) == LUA_TBOOLEAN;
            // Takes the one requested result off again, so the shared Lua stack keeps its height.
            lua_pop(state, 1);
        }
    }
    // Reached alike when the function does not exist, the call fails or the result is no boolean.
    if (!done) GAchtung("LUA function execution failed: %s", script.c_str());
}

// ---- skill_group_c / skill_table_c ---------------------------------------------------------

skill_c* skill_group_c::find(const char* name) const {
    // The name must not be null, and skills must already be sorted. Of two skills with equal names
    // the first in the vector is returned.
    const std::string_view key(name);
    auto at = std::lower_bound(skills.begin(), skills.end(), key,
                               [](const std::unique_ptr<skill_c>& s, std::string_view k) { return s->name < k; });
    return at != skills.end() && (*at)->name == key ? at->get() : nullptr;
}

// The vector's own destructor promises no order, so clear() is called to get last first.
skill_table_c::~skill_table_c() { clear(); }

void skill_table_c::clear() {
    while (!groups_.empty()) groups_.pop_back();  // last first
}

void skill_table_c::load() {
    block_par_c block;
    read_block_file("skills.txt", block);
    // Destroys the skills of an earlier load: pointers to them, and views built on them, must not
    // be used after this.
    clear();
    // Groups are looked up by the names "0", "1" and so on up to n - 1. With blocks 0, 1 and 3,
    // the look-up of "2" fails and loading stops with two groups.
    const std::uint32_t n = block.block_count();
    for (std::uint32_t g = 0; g < n; ++g) {
        const std::u16string number = [&] {
            const std::string digits = std::to_string(g);
            return std::u16string(digits.begin(), digits.end());
        }();
        const block_par_c* group_block = block.get_block(number.c_str());
        if (group_block == nullptr) {
            GAchtung("Skill view group %i not found", static_cast<int>(g));
            return;
        }
        auto group = std::make_unique<skill_group_c>(static_cast<std::int32_t>(g));
        // The skill pointers survive the moves and the sort below, because those shift the
        // unique_ptrs and not the skills.
        std::vector<std::pair<skill_c*, std::string>> deps;
        deps.reserve(group_block->block_count());
        group->skills.reserve(group_block->block_count());
        skill_table_local::for_each_block(*group_block, [&](const bp_str_t& name, const block_par_c& skill_block) {
            auto skill = std::make_unique<skill_c>(skill_table_local::narrow(&name), static_cast<std::int32_t>(g));
            std::string deps_text = skill_table_local::parse_skill(*skill, skill_block);
            deps.emplace_back(skill.get(), std::move(deps_text));
            group->skills.push_back(std::move(skill));
        });
        // Must precede the dependency look-ups, which binary-search this vector. Being stable, it
        // keeps skills of equal name in file order.
        std::stable_sort(group->skills.begin(), group->skills.end(), &skill_table_local::name_less);
        for (auto& [skill, text] : deps) {
            // A plain copy, because C++17 lambdas cannot capture a structured binding.
            skill_c* owner = skill;
            skill_table_local::for_each_part(text, [&](std::size_t, std::string_view dep) {
                const std::string dep_name(dep);
                // Searches this group only; a skill of that name in another group is reported as
                // not found.
                const skill_c* found = group->find(dep_name.c_str());
                if (found == nullptr) {
                    GAchtung("Dep skill not found: skill: %s, dep: %s", owner->name.c_str(), dep_name.c_str());
                    return;
                }
                if (std::find(owner->dependencies.begin(), owner->dependencies.end(), found) ==
                    owner->dependencies.end())
                    owner->dependencies.push_back(found);
            });
        }
        groups_.push_back(std::move(group));
    }
}

const skill_c* skill_table_c::find_skill(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& group : groups_)
        if (const skill_c* skill = group->find(name)) return skill;
    return nullptr;
}

// ---- skill_view_c ------------------------------------------------------------------------------

skill_view_c::skill_view_c(const skill_table_c& table, logic_unit_c* unit) : unit_(unit) {
    // Entries point into the table, which must outlive the view.
    for (std::uint32_t g = 0; g < table.group_count(); ++g)
        for (const auto& skill : table.group(g).skills) entries_.push_back({skill.get(), 0});
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const entry_s& a, const entry_s& b) { return a.skill->name < b.skill->name; });
    // Without a unit the view still lists the skills, with levels at 0, and apply does nothing.
    if (unit_ == nullptr) return;
    const std::int32_t count = unit_->skill_count();
    for (std::int32_t i = 0; i < count; ++i) {
        servlib::storage_name_t name;
        std::int32_t level = 0;
        unit_->find_skill(i, &name, &level);
        const std::string_view key(name.c_str(), name.length());
        auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const entry_s& e, std::string_view k) { return e.skill->name < k; });
        // Only the first entry of a name gets the level; a namesake in a later group stays at 0. A
        // unit's skill that the table lacks gets no entry, so apply does not write it back.
        if (at != entries_.end() && at->skill->name == key) at->level = level;
    }
}

skill_view_c::entry_s* skill_view_c::find(const skill_c* skill) {
    // Casting const away is valid, since the entry belongs to this object, which is not const
    // here.
    return const_cast<entry_s*>(static_cast<const skill_view_c*>(this)->find(skill));
}

const skill_view_c::entry_s* skill_view_c::find(const skill_c* skill) const {
    if (skill == nullptr) return nullptr;
    auto at = std::lower_bound(entries_.begin(), entries_.end(), skill->name,
                               [](const entry_s& e, const std::string& k) { return e.skill->name < k; });
    // Two groups may hold a skill of the same name: find this one in the run.
    for (; at != entries_.end() && at->skill->name == skill->name; ++at)
        if (at->skill == skill) return &*at;
    return nullptr;
}

// Judges by the levels in the view, so changes not yet applied to the unit count. The index is
// capped at the last record: with three levels, index 5 checks record 2.
bool skill_view_c::can_learn(const skill_c& skill, std::int32_t level_index) const {
    // A skill without levels has no record to learn.
    const std::int64_t index = std::min<std::int64_t>(level_index, static_cast<std::int64_t>(skill.level_count()) - 1);
    const skill_level_c* record = skill.level(index);
    if (record == nullptr) return false;
    for (std::size_t i = 0; i < skill.dependencies.size(); ++i) {
        const entry_s* dep = find(skill.dependencies[i]);
        if (dep == nullptr) return false;
        if (static_cast<std::int64_t>(dep->level) < static_cast<std::int64_t>(record->required_level(i))) return false;
    }
    return true;
}

void skill_view_c::apply() {
    if (unit_ == nullptr) return;
    // Cleared first, so a skill lowered to 0 in the view disappears from the unit although the
    // loop skips it.
    unit_->clear_skills();
    // After the clear a level of 0 has nothing to remove, except the level
    // just stored for a skill of the same name in another group: skipping
    // it keeps that one.
    for (const entry_s& entry : entries_)
        if (entry.level != 0) unit_->set_skill(entry.skill->name.c_str(), entry.level);
}

// ---- skills_ref_s --------------------------------------------------------------------------------

skills_ref_s::skills_ref_s() : table_(nullptr) {
    if (GameUiExists() && g_core != nullptr && g_core->ui != nullptr) table_ = g_core->ui->skill_table();
    // Also taken when the UI exists but has no table yet. The file is then read for this handle
    // alone, so hold one handle through a piece of work; table_ is not null afterwards, though the
    // table may be empty.
    if (table_ == nullptr) {
        owned_ = std::make_unique<skill_table_c>();
        owned_->load();
        table_ = owned_.get();
    }
}

core_owned_c* skill_table_create_loaded() {
    auto table = std::make_unique<skill_table_c>();
    table->load();
    return table.release();  // the core owns it
}

std::int32_t alchemist_crystal_discount(const logic_unit_c* hero, std::int32_t cost) {
    if (hero == nullptr) return 0;
    const std::int32_t level = hero->skill_level("alchemist");
    // The table is read only for a hero who has the skill.
    if (level < 1) return 0;
    const skills_ref_s skills;
    const skill_c* skill = skills->find_skill("alchemist");
    // The level the hero has, not the next one: level 1 reads record 0.
    const skill_level_c* record = skill != nullptr ? skill->level(level - 1) : nullptr;
    if (record == nullptr) return 0;
    std::int32_t percent = 0;
    // The text must be a bare whole number; "15%" fails and gives no discount.
    if (!skill_table_local::parse_number(std::string_view(record->pars), percent)) return 0;
    // A cost of 250 at 15 percent is 37.5 and rounds to 38; a cost of 50 at 5 percent is 2.5 and
    // rounds to 2.
    const float share = static_cast<float>(cost) * static_cast<float>(percent) / 100.0f;
    // 2147483520 is the largest float below 2^31. INT32_MAX as a float would round up to 2^31,
    // which the cast cannot hold.
    return static_cast<std::int32_t>(std::clamp(std::nearbyint(share), -2147483648.0f, 2147483520.0f));
}
