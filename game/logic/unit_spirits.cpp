// A logic unit's spirits: one folder per spirit in ".spirits" ("spxp"
// experience, "nxp" the next level's threshold, "lev" level, "upgs" the
// '/'-separated upgrades), their growth by experience against the game UI's
// spirit table, and the server operations that set level, experience and
// upgrades.
#include "game/logic/logic_unit.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/logic_support.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace unit_spirits_local {

// g_core is tested first because the UI is reached through it. Callers take null to mean that
// there is no spirit table, no display order and no level-up entry to update.
game_ui_port_c* spirit_ui() {
    if (g_core == nullptr || !GameUiExists()) return nullptr;
    return g_core->ui.get();
}

// The spirit table and its factor; empty without a game UI.
struct spirit_table_s {
    // A view of the table, not a copy. The struct is therefore built afresh as a local wherever it
    // is needed and isn't kept.
    std::span<const std::int32_t> table;
    float factor = 1.0f;
    spirit_table_s() {
        if (const game_ui_port_c* ui = spirit_ui()) {
            table = ui->spirit_exp_table();
            factor = ui->spirit_exp_factor();
        }
    }
    // The first scaled threshold above x, else the last; 0 for an empty table.
    std::int32_t next_above(std::int32_t x) const { return exp_table_find_level(table, x, factor).next; }
    // The size is signed so that it can be compared with levels, which may be negative.
    std::int32_t size() const { return static_cast<std::int32_t>(table.size()); }
};

// Sums are formed in 64 bits and limited here, so 2147483647 plus 10 stays at 2147483647 and does
// not turn negative.
std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// An integer child is changed in place. A child of another kind is removed first, so that
// find_item cannot meet the old one under the same key.
void put_int(storage_folder_c& folder, const char* key, std::int32_t value) {
    storage_item_base_c* item = folder.find_item(key);
    if (item != nullptr && item->kind() == servlib::storage_kind_int) {
        static_cast<servlib::storage_int_c*>(item)->set_value(value);
        return;
    }
    folder.remove_all(key);
    folder.add(new servlib::storage_int_c(key, value));
}

// The old text is dropped before the new is added, so value must not point into the child being
// removed. merge_upgrades passes a string of its own.
void put_str(storage_folder_c& folder, const char* key, const std::string& value) {
    folder.remove_all(key);
    folder.add(new servlib::storage_str_c(key, storage_name_t(value.c_str(), static_cast<std::uint32_t>(value.size()))));
}

// A missing field reads as 0, so a spirit whose folder lacks "spxp" or "lev" counts as having no
// experience or level.
std::int32_t read_int(const storage_folder_c& folder, const char* key) {
    const storage_item_base_c* item = folder.find_item(key);
    return item != nullptr ? item->get_int(0) : 0;
}

// The spirit's folder, or null (the readers' view: a locked variable is
// reported and read anyway).
const storage_folder_c* spirit_folder(const logic_var_table_c& vars, const char* name) {
    logic_var_c* var = vars.find(".spirits");
    storage_folder_c* spirits = var != nullptr ? var->get_folder() : nullptr;
    return spirits != nullptr && name != nullptr ? spirits->find_folder(name) : nullptr;
}

// The configured spirits: the sub-blocks of "spirits", in file order.
std::vector<std::string> configured_spirits() {
    // Without a "spirits" block the list is empty, and a reset in serv_upgrade_spirit then creates
    // nothing.
    std::vector<std::string> names;
    const servlib::block_par_c* block = game_config().config_table().get_block(u"spirits");
    if (block == nullptr) return names;
    for (std::uint32_t i = 0; i < block->block_count(); ++i) {
        const storage_name_t name(*block->get_block_name(i));
        names.emplace_back(name.c_str(), name.length());
    }
    return names;
}

// The upgrade entries of a spirit's definition: every child folder of
// "spirit", or for "pet" the children of "arena_params" that its "attacks"
// names. False when the definition or that folder is missing.
bool upgrade_entries(const char* name, bool is_pet, std::vector<const storage_folder_c*>& entries) {
    // Having no core counts the same as having no definition.
    const storage_folder_c* definition = g_core != nullptr ? g_core->find_atom_data(name) : nullptr;
    if (definition == nullptr) return false;
    const storage_folder_c* folder = definition->find_folder(is_pet ? "arena_params" : "spirit");
    if (folder == nullptr) return false;
    if (!is_pet) {
        // For spirits other than "pet" just the child folders are entries; plain values beside
        // them are passed over.
        for (std::uint32_t i = 0; i < folder->count(); ++i)
            if (folder->get(i)->kind() == servlib::storage_kind_folder)
                entries.push_back(static_cast<const storage_folder_c*>(folder->get(i)));
        return true;
    }
    const storage_name_t attacks = folder->get_str("attacks");
    // With "attacks" set to "bite,roar", the children "bite" and "roar" are taken in that order. A
    // name without a folder is skipped and does not make the call fail.
    for (const std::string& entry : split_fields(std::string(attacks.c_str(), attacks.length()), ',')) {
        const storage_folder_c* found = folder->find_folder(entry.c_str());
        if (found != nullptr) entries.push_back(found);
    }
    return true;
}

// The items an entry grants: entry name, '.', each part of its "default".
void entry_items(const storage_folder_c& entry, std::vector<std::string>& items) {
    // An entry "claw" with the default "1,2" grants "claw.1" and "claw.2", in that order.
    const storage_name_t defaults = entry.get_str("default");
    for (const std::string& part : split_fields(std::string(defaults.c_str(), defaults.length()), ','))
        items.push_back(std::string(entry.name().c_str()) + "." + part);
}

// Whether one of the '/'-separated fields of text is item (not empty, no '/').
bool has_field(std::string_view text, std::string_view item) {
    // A hit counts only when it fills a whole field. Looking for "fire.1" in "fire.10/ice.1" finds
    // position 0, but the next character is '0' and not '/', so the search goes on from position 1
    // and ends without a match.
    for (std::size_t at = text.find(item); at != std::string_view::npos; at = text.find(item, at + 1)) {
        const std::size_t end = at + item.size();
        if ((at == 0 || text[at - 1] == '/') && (end == text.size() || text[end] == '/')) return true;
    }
    return false;
}

// "upgs" keeps its fields as they stand (empty and repeated ones too); each
// field of listed (split at '/'), then each granted item, that is not empty
// and not among them yet goes at its end. The held text is searched in place
// instead of being split into strings and joined again for every change.
void merge_upgrades(storage_folder_c& spirit, std::string_view listed, const std::vector<std::string>& granted) {
    // With "a/b" held, "b//c" listed and "a" and "d" granted, the result is "a/b/c/d": the repeats
    // and the empty field are dropped and new ones go at the end.
    const storage_name_t old = spirit.get_str("upgs");
    // This view points into old, which stays untouched while merged grows, so the search compares
    // with the text as it was before the call. Repeats among the new items are caught through
    // appended.
    const std::string_view held(old.c_str(), old.length());
    std::string merged(held);
    std::vector<std::string_view> appended;
    auto add = [&](std::string_view item) {
        if (item.empty()) return;
        // A granted item with a '/' is no field of the held text, only a
        // repeat of one appended before.
        if (item.find('/') == std::string_view::npos && has_field(held, item)) return;
        if (std::find(appended.begin(), appended.end(), item) != appended.end()) return;
        // The separator is left out for the first item when nothing was held, so the text does not
        // begin with '/'.
        if (!merged.empty() || !appended.empty()) merged += '/';
        merged += item;
        appended.push_back(item);
    };
    // Walks the fields of listed without copying them. A '/' at the very end moves start to the
    // end of the text and stops the loop.
    for (std::size_t start = 0; start < listed.size();) {
        const std::size_t at = listed.find('/', start);
        add(listed.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    // Granted items are taken whole and not split at '/', and they follow the listed ones.
    for (const std::string& item : granted) add(item);
    // Written back even when nothing was added, so "upgs" exists afterwards and may be empty. That
    // is why spirit_has_upgrades and get_spirit_upgrades test its length as well as its presence.
    put_str(spirit, "upgs", merged);
}

// serv_hack_spirit reports through this too, so its unknown spirits are logged under
// serv_upgrade_spirit.
void report_not_configured(const char* name) {
    QXE_LOG(zv::LOG_ERROR, u"logic_unit_c::serv_upgrade_spirit", "spirit '%s' not configured (not found)", name);
}

}  // namespace unit_spirits_local

// Gives 0 for an unknown spirit as well as for one without experience.
std::int32_t logic_unit_c::spirit_experience(const char* name) const {
    const storage_folder_c* spirit = unit_spirits_local::spirit_folder(vars_, name);
    return spirit != nullptr ? unit_spirits_local::read_int(*spirit, "spxp") : 0;
}

std::int32_t logic_unit_c::spirit_level(const char* name) const {
    const storage_folder_c* spirit = unit_spirits_local::spirit_folder(vars_, name);
    return spirit != nullptr ? unit_spirits_local::read_int(*spirit, "lev") : 0;
}

// When this equals spirit_experience, add_spirit_experience treats the spirit as capped and adds
// nothing more.
std::int32_t logic_unit_c::spirit_next_experience(const char* name) const {
    const storage_folder_c* spirit = unit_spirits_local::spirit_folder(vars_, name);
    return spirit != nullptr ? unit_spirits_local::read_int(*spirit, "nxp") : 0;
}

storage_name_t logic_unit_c::spirit_upgrade_text(const char* name) const {
    const storage_folder_c* spirit = unit_spirits_local::spirit_folder(vars_, name);
    return spirit != nullptr ? spirit->get_str("upgs") : storage_name_t();
}

bool logic_unit_c::spirit_has_upgrades(const char* name) const {
    const storage_folder_c* spirit = unit_spirits_local::spirit_folder(vars_, name);
    return spirit != nullptr && spirit->find_item("upgs") != nullptr && spirit->get_str("upgs").length() != 0;
}

// This is not simply the opposite of having a pet: a unit without spirits gives false as well.
bool logic_unit_c::has_spirits_without_pet() const {
    logic_var_c* var = vars_.find(".spirits");
    const storage_folder_c* spirits = var != nullptr ? var->get_folder() : nullptr;
    return spirits != nullptr && spirits->count() > 0 && spirits->find_folder("pet") == nullptr;
}

// Fills list with spirit names, replacing what it held, then orders them by the UI's spirit order.
// With only_upgraded set, children that are not folders or have an empty "upgs" are left out.
void logic_unit_c::get_spirit_upgrades(std::vector<std::string>& list, bool only_upgraded) const {
    list.clear();
    logic_var_c* var = vars_.find(".spirits");
    const storage_folder_c* spirits = var != nullptr ? var->get_folder() : nullptr;
    if (spirits == nullptr) return;
    for (std::uint32_t i = 0; i < spirits->count(); ++i) {
        const storage_item_base_c* child = spirits->get(i);
        if (only_upgraded) {
            if (child->kind() != servlib::storage_kind_folder) continue;
            const auto* folder = static_cast<const storage_folder_c*>(child);
            if (folder->find_item("upgs") == nullptr || folder->get_str("upgs").length() == 0) continue;
        }
        list.emplace_back(child->name().c_str());
    }
    const game_ui_port_c* ui = unit_spirits_local::spirit_ui();
    // Without a UI, without a configured order or with fewer than two names, the list stays in
    // folder order.
    if (ui == nullptr || ui->spirit_order().empty() || list.size() < 2) return;
    const std::vector<std::string>& order = ui->spirit_order();
    // A name missing from the order gets -1 and so comes before the configured ones.
    auto position = [&](const std::string& name) {
        auto at = std::find(order.begin(), order.end(), name);
        return at == order.end() ? std::ptrdiff_t(-1) : at - order.begin();
    };
    // Gnome sort: stable, and names of one position keep their order.
    std::size_t i = 1;
    // With the order A, B, C, the list C, A, B becomes A, C, B and then A, B, C: each swap steps
    // back to compare the moved name with its new neighbour. The test for 0 has to come first,
    // because i - 1 would wrap around there.
    while (i < list.size()) {
        if (i == 0 || position(list[i - 1]) <= position(list[i])) {
            ++i;
        } else {
            std::swap(list[i - 1], list[i]);
            --i;
        }
    }
}

void logic_unit_c::replace_spirits(const storage_folder_c& folder) {
    logic_var_c* var = vars_.find(".spirits");
    // An empty source leaves the present spirits alone, so this cannot be used to clear them. A
    // unit without the variable is not given one.
    if (folder.count() == 0 || var == nullptr) return;
    var->lock();
    storage_item_base_c* value = var->value();
    if (value != nullptr && value->kind() == servlib::storage_kind_folder) {
        auto* spirits = static_cast<storage_folder_c*>(value);
        // The old spirits are cleared before the copy is made, so folder must not be the unit's
        // own spirits folder, or its contents would be gone.
        spirits->clear();
        spirits->copy_from(folder);
    }
    var->unlock(this);
}

void logic_unit_c::copy_spirits(storage_folder_c& folder) const {
    // The target is emptied first, so a unit without spirits leaves it empty and not with its
    // former content.
    folder.clear();
    const logic_var_c* var = vars_.find(".spirits");
    const storage_item_base_c* value = var != nullptr ? var->value() : nullptr;
    if (value == nullptr || value->kind() != servlib::storage_kind_folder) return;
    folder.copy_from(*static_cast<const storage_folder_c*>(value));
}

void logic_unit_c::add_spirit_experience(const char* name, std::int32_t amount) {
    using namespace unit_spirits_local;
    // The "pet" spirit gains nothing here, and amounts of 0 or less are ignored, so this method
    // cannot lower experience by its amount.
    if (amount <= 0 || name == nullptr || std::strcmp(name, "pet") == 0) return;
    logic_var_c* var = vars_.find(".spirits");
    storage_folder_c* spirits = nullptr;
    if (var != nullptr) {
        // The lock is taken before the spirit is looked up, so each return below has to release it
        // first.
        var->lock();
        storage_item_base_c* value = var->value();
        if (value != nullptr && value->kind() == servlib::storage_kind_folder)
            spirits = static_cast<storage_folder_c*>(value);
    }
    storage_folder_c* spirit = spirits != nullptr ? spirits->find_folder(name) : nullptr;
    // The variable itself may be missing, hence the test before unlocking. Past this block a
    // spirit was found, so var is known not to be null.
    if (spirit == nullptr) {
        if (var != nullptr) var->unlock(this);
        DAchtung("Logic unit <%s> has no spirit <%s>", name_.c_str(), name);
        return;
    }
    const std::int32_t xp = read_int(*spirit, "spxp");
    std::int32_t next = read_int(*spirit, "nxp");
    // Passing a threshold moves "nxp" above "spxp"; they stay equal when no higher threshold is
    // left. A spirit made without a spirit table has 0 in both and is held here as well.
    if (xp == next) {  // at its cap
        var->unlock(this);
        return;
    }
    const std::int32_t gained = saturate(static_cast<std::int64_t>(xp) + amount);
    put_int(*spirit, "spxp", gained);
    const spirit_table_s table;
    // Limits the levels one gain can bring. With 10 table entries and a stored level of 8, that is
    // 3.
    const std::int64_t most = static_cast<std::int64_t>(table.size()) - read_int(*spirit, "lev") + 1;
    std::int32_t levels = 0;
    // With scaled thresholds 100, 300 and 600, "nxp" at 100, a stored level of 1 and 450
    // experience after the gain, the first pass moves next to 300 and the second to 600. 450 is
    // below 600, so it stops with two levels gained.
    if (gained >= next) {
        for (;;) {
            if (levels >= most) break;
            const std::int32_t t = table.next_above(next);
            ++levels;
            // At the last threshold next_above returns the same value again. The level just
            // reached is still counted, but next stays where it is.
            if (t <= next) break;  // no higher threshold
            next = t;
            if (gained < t) break;
        }
    }
    put_int(*spirit, "nxp", next);
    // Experience beyond the final threshold is cut back to it. With the last threshold at 600, a
    // total of 700 is stored as 600, equal to "nxp", and the cap test above then stops later
    // gains.
    if (gained > next) put_int(*spirit, "spxp", next);
    var->unlock(this);
    // "lev" is not written by this method. The levels gained are added to the count of the UI's
    // level-up entry, after the variable has been unlocked.
    if (levels >= 1)
        if (game_ui_port_c* ui = spirit_ui())
            if (game_ui_port_c::levelup_entry_s* entry = ui->find_levelup_entry(name, true))
                entry->count = saturate(static_cast<std::int64_t>(entry->count) + levels);
}

void logic_unit_c::serv_upgrade_spirit(const char* name, std::int32_t level, const char* upgrades,
                                       std::uint32_t flags) {
    using namespace unit_spirits_local;
    const std::string spirit_name = name != nullptr ? name : "";
    const bool is_pet = spirit_name == "pet";
    // folder_var may replace the variable, so it is called before the lock is taken. It also
    // ensures that the value is a folder, which the cast relies on.
    logic_var_c* var = folder_var(".spirits");
    auto* spirits = static_cast<storage_folder_c*>(var->value());
    var->lock();
    const spirit_table_s table;
    // The flags are applied in a fixed order: reset, experience, set level, add level, default
    // upgrades. The reset also runs when the unit has no spirits yet, so that the named one can be
    // found below.
    if ((flags & kSpiritReset) != 0 || spirits->count() == 0) {
        // Resetting "pet" touches that spirit alone. Any other name, the empty one included,
        // resets all the configured spirits.
        const std::vector<std::string> names = is_pet ? std::vector<std::string>{"pet"} : configured_spirits();
        for (const std::string& each : names) {
            storage_folder_c* spirit = spirits->find_folder(each.c_str());
            if (spirit != nullptr) {
                // Clearing the folder drops the old upgrades together with the numbers.
                spirit->clear();
            } else {
                spirit = new storage_folder_c(each.c_str());
                spirits->add(spirit);
            }
            put_int(*spirit, "spxp", 0);
            // The next threshold is the first one above 0 experience, whatever level is being set;
            // kSpiritSetExperience below brings the experience into line with the level.
            put_int(*spirit, "nxp", table.next_above(0));
            put_int(*spirit, "lev", level);
        }
        // An empty name asks for the reset alone, so the work is done here.
        if (spirit_name.empty()) {
            var->unlock(this);
            return;
        }
    }
    storage_folder_c* spirit = spirits->find_folder(spirit_name.c_str());
    if (spirit == nullptr) {
        var->unlock(this);
        report_not_configured(spirit_name.c_str());
        return;
    }
    // Level 2 takes the first table entry and level 3 the second, scaled by the same factor
    // next_above uses. Level 1 and levels beyond the table size start from 0 experience.
    if ((flags & kSpiritSetExperience) != 0) {
        const std::int32_t xp =
            level >= 2 && level <= table.size() ? exp_table_scale(table.table[static_cast<std::size_t>(level - 2)], table.factor)
                                                : 0;
        put_int(*spirit, "spxp", xp);
        put_int(*spirit, "nxp", table.next_above(xp));
    }
    if ((flags & kSpiritSetLevel) != 0) put_int(*spirit, "lev", level);
    // level now holds the new total, and the defaults below are chosen by it: a stored 2 plus 1
    // unlocks the entries up to level 3. With kSpiritSetLevel given too, a level of 2 is stored
    // first and then added, which gives 4.
    if ((flags & kSpiritAddLevel) != 0) {
        level = saturate(static_cast<std::int64_t>(read_int(*spirit, "lev")) + level);
        put_int(*spirit, "lev", level);
    }
    std::vector<std::string> added;
    if ((flags & kSpiritDefaults) != 0) {
        std::vector<const storage_folder_c*> entries;
        // Without a definition the call ends before the merge, so the listed upgrades are not
        // added either. Changes already made to level and experience stay.
        if (spirit_name.empty() || !upgrade_entries(spirit_name.c_str(), is_pet, entries)) {
            var->unlock(this);
            return;
        }
        // An entry without a "level" reads as 0 and is granted from level 0 on. If no level flag
        // was given, the comparison uses the level passed in, not the stored one.
        for (const storage_folder_c* entry : entries)
            if (read_int(*entry, "level") <= level) entry_items(*entry, added);
    }
    // The listed upgrades go in before the defaults, and what the spirit already has is not
    // repeated.
    merge_upgrades(*spirit, upgrades != nullptr ? upgrades : "", added);
    var->unlock(this);
}

// Grants the items of one named entry without looking at the entry's level or changing the
// spirit's level and experience. The spirit must already exist, as none is created here.
void logic_unit_c::serv_hack_spirit(const char* name, const char* entry_name) {
    using namespace unit_spirits_local;
    const std::string spirit_name = name != nullptr ? name : "";
    const bool is_pet = spirit_name == "pet";
    logic_var_c* var = folder_var(".spirits");
    auto* spirits = static_cast<storage_folder_c*>(var->value());
    var->lock();
    storage_folder_c* spirit = spirits->find_folder(spirit_name.c_str());
    if (spirit == nullptr) {
        var->unlock(this);
        report_not_configured(spirit_name.c_str());
        return;
    }
    std::vector<const storage_folder_c*> entries;
    // As in serv_upgrade_spirit, a missing definition ends the call with the upgrades unchanged,
    // and the lock is released first.
    if (spirit_name.empty() || !upgrade_entries(spirit_name.c_str(), is_pet, entries)) {
        var->unlock(this);
        return;
    }
    // Just the first entry of that name is used. If entry_name is null or matches none, this list
    // stays empty and the merge writes back the text already held.
    std::vector<std::string> added;
    for (const storage_folder_c* entry : entries)
        if (entry_name != nullptr && std::strcmp(entry->name().c_str(), entry_name) == 0) {
            entry_items(*entry, added);
            break;
        }
    merge_upgrades(*spirit, {}, added);
    var->unlock(this);
}
