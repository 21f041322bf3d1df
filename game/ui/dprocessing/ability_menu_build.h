// The pass loop the pet's and the spirits' ability menus share: the
// owner's upgrades ("ability.suffix") are applied to one entry per ability
// in passes while one applies; an entry is made from the owner's
// configuration block the first time its ability comes up. Entries carry
// name, label, header, text, hint_config, picture, picture_no_rage, name4,
// name5, level and params.
#pragma once

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/zv/log.h"
#include "game/atoms/atom_spirit.h"
#include "game/ui/ui_text.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class aa_attack_c;

namespace ability_menu {

std::vector<std::string> split(std::string_view text, char separator);
// The value's text; found tells whether the block had it.
std::u16string par_text(const servlib::block_par_c* block, const std::string& name, bool& found);
inline std::u16string label_ref(const std::u16string& name) { return u"<label=" + name + u">"; }

struct source_s {
    const servlib::storage_folder_c* definition = nullptr;
    // The definition's ability folders (null: no entries).
    const servlib::storage_folder_c* abilities = nullptr;
    const servlib::block_par_c* config = nullptr;
    const char* owner = "";
    std::int32_t level = 0;
    std::int32_t level_limit = 0;
    const char16_t* log_function = u"";
};

// False when an ability's label was missing (building stops; what was
// made stays). made(entry, folder) completes a new entry; attack_of(entry)
// and ignore_level(entry) are the upgrade's attack and last argument.
template <class Entry, class Made, class AttackOf, class IgnoreLevel>
bool build_entries(std::vector<std::unique_ptr<Entry>>& entries, const source_s& source, const std::string& upgrades,
                   Made made, AttackOf attack_of, IgnoreLevel ignore_level) {
    std::vector<std::string> pending;
    for (std::string& upgrade : split(upgrades, '/'))
        if (!upgrade.empty()) pending.push_back(std::move(upgrade));
    if (source.abilities == nullptr) return true;
    bool found = false;
    const std::u16string hint_config = par_text(source.config, "hint_config", found);
    auto find = [&](const std::string& name) -> Entry* {
        for (auto& entry : entries)
            if (entry->name == name) return entry.get();
        return nullptr;
    };
    while (!pending.empty()) {
        bool applied = false;
        for (std::size_t i = 0; i < pending.size();) {
            const std::string& upgrade = pending[i];
            const std::size_t dot = upgrade.find('.');
            const std::string ability = upgrade.substr(0, dot);
            const std::string suffix = dot == std::string::npos ? std::string() : upgrade.substr(dot + 1);
            const servlib::storage_folder_c* folder = source.abilities->find_folder(ability.c_str());
            if (folder == nullptr) {
                ++i;
                continue;
            }
            Entry* entry = find(ability);
            if (entry == nullptr) {
                const std::u16string fields = par_text(source.config, ability, found);
                if (!found) {
                    GAchtung("label not found for combo <%s> of <%s> ", ability.c_str(), source.owner);
                    return false;
                }
                const std::vector<std::string> parts = split(ui_shell::narrow(fields), '/');
                auto part = [&](std::size_t k) { return k < parts.size() ? parts[k] : std::string(); };
                auto fresh = std::make_unique<Entry>();
                fresh->name = ability;
                fresh->label = label_ref(ui_shell::widen(part(0).c_str()));
                const std::u16string header = par_text(source.config, ability + "_header", found);
                if (found) fresh->header = label_ref(header);
                const std::u16string text = par_text(source.config, ability + "_text", found);
                if (found) fresh->text = label_ref(text);
                fresh->hint_config = hint_config;
                fresh->picture = part(1);
                fresh->picture_no_rage = part(2);
                fresh->name4 = part(3);
                fresh->name5 = part(4);
                fresh->level = folder->get_int("level", 0);
                fresh->params.add(new servlib::storage_int_c("LV", source.level));
                made(*fresh, folder);
                entry = fresh.get();
                entries.push_back(std::move(fresh));
            }
            if (atom_spirit_c::apply_upgrade(source.definition, entry->params, source.owner, source.level_limit,
                                             ability.c_str(), suffix.c_str(), attack_of(*entry), ignore_level(*entry))) {
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                applied = true;
            } else {
                ++i;
            }
        }
        if (pending.empty()) break;
        if (!applied) {
            std::string joined;
            for (const std::string& upgrade : pending) joined += (joined.empty() ? "" : "/") + upgrade;
            ZV_LOG(zv::LOG_ERROR, u"GAMEZV", source.log_function,
                   u"Some spirit upgrades can't be applied:" << ui_shell::widen(joined.c_str()).c_str());
            break;
        }
    }
    return true;
}

}  // namespace ability_menu
