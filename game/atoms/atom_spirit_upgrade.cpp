// The spirit upgrade rules of atom_spirit_c: requirements, effects on value
// folders and attacks, and the upgrades offered at a level-up.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_spirit.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"

namespace atom_spirit_rules {

// The text is copied first because str_to_int takes a terminated string, which a view into a
// longer rule does not give. Text that does not parse counts as 0 and is not reported.
std::int32_t number_of(std::string_view text) {
    const std::string copy(text);
    std::int32_t value = 0;
    return servlib::str_to_int(copy.c_str(), value) ? value : 0;
}

// Sums wrap as 32-bit words do, never as undefined signed overflow.
std::int32_t wrapped_sum(std::int32_t a, std::int32_t b) {
    // Example: 2147483647 plus 1 gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// A change: "+n" adds n, "-n" adds -n, anything else is the new value (0
// when it is no number).
std::int32_t changed_value(std::int32_t current, std::string_view change) {
    // The plus is cut off before parsing, while the minus below stays so that the number itself
    // comes out negative. With current 5, "+3" gives 8, "-3" gives 2 and "3" gives 3. A value
    // therefore cannot be set to a negative number directly: "-3" always subtracts.
    if (!change.empty() && change[0] == '+') return wrapped_sum(current, number_of(change.substr(1)));
    if (!change.empty() && change[0] == '-') return wrapped_sum(current, number_of(change));
    return number_of(change);
}

// Yields at least one part: empty text gives one empty part, and "a,,b" gives "a", "" and "b", so
// callers must expect empty parts. The parts are views into the text and are good only as long as
// it lives.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    return parts;
}

void put_int(servlib::storage_folder_c& folder, const std::string& name, std::int32_t value) {
    // The new item is handed over to the folder; nothing here deletes it.
    folder.put(new servlib::storage_int_c(name.c_str(), value));
}

// A missing item counts as 0, so "+5" on a key not yet in the folder stores 5.
void change_item(servlib::storage_folder_c& values, const std::string& name, std::string_view change) {
    put_int(values, name, changed_value(values.get_int(name.c_str(), 0), change));
}

// One effect item on the value folder and, for a damage item, the attack.
void apply_effect(servlib::storage_folder_c& values, aa_attack_c* attack, const char* spirit, std::string_view item) {
    // An empty effect list or a doubled comma arrives here as an empty item and changes nothing.
    if (item.empty()) return;
    const std::size_t colon = item.find(':');
    const std::string key(item.substr(0, colon));
    if (colon == std::string_view::npos) {
        put_int(values, key, 0);
        return;
    }
    const std::string_view rest = item.substr(colon + 1);
    const std::size_t first = rest.find(':');
    const bool damage = key == "damage";
    // Checked before the first change, so a damage item with too few parts leaves both the folder
    // and the attack as they were. A bare "damage" has no colon and was already handled above as a
    // plain key.
    if (damage && (first == std::string_view::npos || rest.find(':', first + 1) == std::string_view::npos)) {
        DAchtung("Spirit %s: damage effect \"%s\" needs damage:type:min:max; not applied", spirit,
                 std::string(item).c_str());
        return;
    }
    if (first == std::string_view::npos) {
        change_item(values, key, rest);
        return;
    }
    // Two values go to a pair of items: "hp:+1:+2" adds 1 to "hp.0" and 2 to "hp.1". A second
    // colon makes the first part a sub-key instead.
    const std::size_t second = rest.find(':', first + 1);
    if (second == std::string_view::npos) {
        change_item(values, key + ".0", rest.substr(0, first));
        change_item(values, key + ".1", rest.substr(first + 1));
        return;
    }
    const std::string_view sub = rest.substr(0, first);
    const std::string_view a = rest.substr(first + 1, second - first - 1);
    const std::string_view b = rest.substr(second + 1);
    // Example: "damage:fire:+2:+4" changes "damage.fire.0" by 2 and "damage.fire.1" by 4, then the
    // attack's minimum and maximum for "fire" by the same texts.
    const std::string base = key + "." + std::string(sub);
    change_item(values, base + ".0", a);
    change_item(values, base + ".1", b);
    // Without an attack the folder still receives the damage numbers; the level-up preview relies
    // on this to try upgrades on values alone.
    if (damage && attack != nullptr) {
        const std::string type(sub);
        atom_spirit_c::apply_damage_change(attack, type.c_str(), std::string(a).c_str(), true);
        atom_spirit_c::apply_damage_change(attack, type.c_str(), std::string(b).c_str(), false);
    }
}

// The definition given, else the one of the spirit's name.
const servlib::storage_folder_c* definition_of(const servlib::storage_folder_c* given, const char* spirit) {
    if (given != nullptr) return given;
    // No name or no core means no definition, which the callers pass on as "nothing applies".
    if (spirit == nullptr || spirit[0] == '\0' || g_core == nullptr) return nullptr;
    return g_core->find_atom_data(spirit);
}

// "arena_params" for the spirit named exactly "pet", else "spirit".
const servlib::storage_folder_c* section_of(const servlib::storage_folder_c& definition, const char* spirit) {
    const char* name = spirit != nullptr && std::strcmp(spirit, "pet") == 0 ? "arena_params" : "spirit";
    return definition.find_folder(name);
}

bool listed(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace atom_spirit_rules

using namespace atom_spirit_rules;

void atom_spirit_c::put_level(servlib::storage_folder_c& folder, std::int32_t level) { put_int(folder, "LV", level); }

const servlib::storage_folder_c* atom_spirit_c::get_upgrade_folder(const servlib::storage_folder_c& branch) {
    return branch.find_folder("upgrade");
}

void atom_spirit_c::apply_value_change(servlib::storage_folder_c& values, const char* key, const char* change) {
    // Null texts become empty ones, since neither std::string nor std::string_view may be built
    // from a null pointer.
    change_item(values, key != nullptr ? key : "", change != nullptr ? change : "");
}

// Reads the sign as changed_value does, but leaves the arithmetic to the arena port: "+5" is
// passed as 5 with 1, "-5" as -5 with 1, and "5" as 5 with 0. The attack is passed on untested;
// apply_effect calls this only with one.
void atom_spirit_c::apply_damage_change(aa_attack_c* attack, const char* type, const char* change, bool minimum) {
    const std::string_view v = change != nullptr ? change : "";
    const bool adds = !v.empty() && (v[0] == '+' || v[0] == '-');
    const std::int32_t value = number_of(!v.empty() && v[0] == '+' ? v.substr(1) : v);
    arena_port_c& port = arena_port();
    if (minimum)
        port.adjust_min_damage(attack, type, value, adds ? 1 : 0);
    else
        port.adjust_max_damage(attack, type, value, adds ? 1 : 0);
}

bool atom_spirit_c::check_requirements(const servlib::storage_folder_c& values, const char* rule) {
    const std::string_view text = rule != nullptr ? rule : "";
    const std::size_t slash = text.find('/');
    // Text without a slash consists of effects alone, which is also how apply_rule_effects reads
    // it; a leading slash means an empty requirement list. Both pass without looking at the
    // values.
    if (slash == std::string_view::npos || slash == 0) return true;
    for (std::string_view condition : split(text.substr(0, slash), ',')) {
        const std::size_t colon = condition.find(':');
        const std::string key(condition.substr(0, colon));
        // A missing item reads as 0, so the bare requirement "key" also passes when the folder has
        // no such item.
        const std::int32_t value = values.get_int(key.c_str(), 0);
        if (colon == std::string_view::npos) {
            if (value != 0) return false;
            continue;
        }
        const std::string_view rest = condition.substr(colon + 1);
        bool passes = false;
        // The comparisons are strict: "LV:>3" passes at 4 and fails at 3. Without a sign the value
        // must be equal.
        if (!rest.empty() && rest[0] == '>')
            passes = value > number_of(rest.substr(1));
        else if (!rest.empty() && rest[0] == '<')
            passes = value < number_of(rest.substr(1));
        else
            passes = value == number_of(rest);
        // The requirements are joined by "and", so the first one that fails decides.
        if (!passes) return false;
    }
    return true;
}

const servlib::storage_folder_c* atom_spirit_c::upgrade_section(const servlib::storage_folder_c* definition,
                                                                const char* spirit) {
    const servlib::storage_folder_c* def = definition_of(definition, spirit);
    return def != nullptr ? section_of(*def, spirit) : nullptr;
}

const servlib::storage_folder_c* atom_spirit_c::open_upgrades(const servlib::storage_folder_c* branch,
                                                              std::int32_t level, bool ignore_level) {
    // Null is accepted so that the result of find_folder can be passed in directly.
    if (branch == nullptr) return nullptr;
    // A branch without "level" is always open.
    if (!ignore_level && branch->find_item("level") != nullptr && branch->get_int("level", 0) > level) return nullptr;
    return get_upgrade_folder(*branch);
}

const servlib::storage_item_base_c* atom_spirit_c::find_upgrade_rule(const servlib::storage_folder_c* definition,
                                                                   const char* spirit, std::int32_t level,
                                                                   const char* branch, const char* upgrade,
                                                                   bool ignore_level) {
    const servlib::storage_folder_c* section = upgrade_section(definition, spirit);
    if (section == nullptr || branch == nullptr) return nullptr;
    const servlib::storage_folder_c* upgrades = open_upgrades(section->find_folder(branch), level, ignore_level);
    // The item belongs to the definition, so the caller must not delete it and may use it only
    // while the definition exists.
    return upgrades != nullptr && upgrade != nullptr ? upgrades->find_item(upgrade) : nullptr;
}

void atom_spirit_c::apply_rule_effects(servlib::storage_folder_c& values, const char* spirit, const char* rule,
                                       aa_attack_c* attack) {
    const std::string_view text = rule != nullptr ? rule : "";
    const std::size_t slash = text.find('/');
    // Only the first slash separates; any later one stays part of the effects.
    const std::string_view effects = slash == std::string_view::npos ? text : text.substr(slash + 1);
    for (std::string_view effect : split(effects, ',')) apply_effect(values, attack, spirit != nullptr ? spirit : "", effect);
}

bool atom_spirit_c::apply_upgrade(const servlib::storage_folder_c* definition, servlib::storage_folder_c& values,
                                  const char* spirit, std::int32_t level, const char* branch, const char* upgrade,
                                  aa_attack_c* attack, bool ignore_level) {
    // Lookup and requirements come before the first effect, so a false result leaves the value
    // folder and the attack untouched.
    const servlib::storage_item_base_c* item = find_upgrade_rule(definition, spirit, level, branch, upgrade, ignore_level);
    if (item == nullptr) return false;
    const servlib::storage_name_t text = item->get_str();
    if (!check_requirements(values, text.c_str())) return false;
    apply_rule_effects(values, spirit, text.c_str(), attack);
    return true;
}

bool atom_spirit_c::prepare_level_up(const servlib::storage_folder_c* definition, const char* spirit,
                                     std::int32_t level, std::vector<servlib::str_c>& candidates, const char* taken,
                                     servlib::storage_folder_c& result) {
    // Emptied before the early returns, so a missing definition or section leaves no candidates
    // from an earlier call.
    candidates.clear();
    const servlib::storage_folder_c* def = definition_of(definition, spirit);
    if (def == nullptr) return false;
    const servlib::storage_folder_c* section = section_of(*def, spirit);
    if (section == nullptr) return false;
    // The taken text is a list such as "fire.bolt/fire.rain", each entry being a branch and an
    // upgrade joined by a dot. An entry leaves this list once it has been replayed.
    std::vector<std::string> pending;
    for (std::string_view entry : split(taken != nullptr ? taken : "", '/'))
        if (!entry.empty()) pending.emplace_back(entry);
    std::vector<std::string> applied;
    bool opens = false;
    for (std::uint32_t i = 0; i < section->count(); ++i) {
        const servlib::storage_item_base_c* child = section->get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        const auto& branch = *static_cast<const servlib::storage_folder_c*>(child);
        const std::string name = branch.name().c_str();
        // A branch without "level" reads as 0 here, so it does not count as opening at any level
        // above 0, although its upgrades are open throughout.
        const bool at_level = branch.get_int("level", 0) == level;
        opens = opens || at_level;

        // A folder of that name already in the result is used as it stands, with its values and
        // "LV" kept; only a new one gets the level written.
        servlib::storage_folder_c* values = result.find_folder(name.c_str());
        if (values == nullptr) {
            values = new servlib::storage_folder_c(name.c_str());
            result.add(values);
            put_level(*values, level);
        }

        // Replay the taken upgrades of this branch until a pass applies
        // nothing (an upgrade may need another's effect first).
        for (bool again = true; again;) {
            // The loop ends because a further pass needs an applied entry, and each applied entry
            // leaves the finite pending list.
            again = false;
            for (std::size_t k = 0; k < pending.size();) {
                const std::string& entry = pending[k];
                // The entry is cut at its first dot, so an upgrade name may itself contain dots.
                // Without a dot the upgrade part is empty.
                const std::size_t dot = entry.find('.');
                const std::string branch_part = entry.substr(0, dot);
                const std::string upgrade_part = dot == std::string::npos ? std::string() : entry.substr(dot + 1);
                if (branch_part == name && apply_upgrade(def, *values, spirit, level, branch_part.c_str(),
                                                         upgrade_part.c_str(), nullptr, false)) {
                    // The entry must be recorded first: it is a reference into pending, and the
                    // next line overwrites that slot with the last element.
                    applied.push_back(entry);
                    pending[k] = pending.back();
                    pending.pop_back();
                    again = true;
                    continue;  // the moved entry is examined next
                }
                ++k;
            }
        }

        // Fetched without a level test, because apply_upgrade below makes that test for every
        // candidate.
        const servlib::storage_folder_c* upgrades = get_upgrade_folder(branch);
        if (upgrades == nullptr) continue;
        for (std::uint32_t u = 0; u < upgrades->count(); ++u) {
            const std::string upgrade = upgrades->get(u)->name().c_str();
            const std::string full = name + "." + upgrade;
            if (listed(applied, full)) continue;
            auto trial = std::make_unique<servlib::storage_folder_c>(full.c_str());
            // Each candidate starts from the branch's replayed values, so trying one upgrade does
            // not affect the next. A trial that fails is freed with its pointer, and one that
            // passes goes to the result.
            trial->copy_from(*values);
            if (!apply_upgrade(def, *trial, spirit, level, name.c_str(), upgrade.c_str(), nullptr, false)) continue;
            result.add(trial.release());
            // Example: with c found in an older branch and then a and b in the opening one, the
            // list ends as b, a, c.
            if (at_level)
                candidates.insert(candidates.begin(), servlib::str_c(full.c_str()));
            else
                candidates.emplace_back(full.c_str());
        }
    }
    // This tells only that a branch opens; it can be true with no candidates, when none of the
    // requirements pass.
    return opens;
}
