// What the pet's and the spirits' ability menus share: the pass loop that
// applies the owner's upgrades ("ability.suffix") to one entry per ability
// while one applies (an entry is made from the owner's configuration block
// the first time its ability comes up), the rage flags and colours, and
// what a form driven by a menu gets: buttons "b" + number, the hover hint,
// tags "t"/"n"/"r" + digit and pictures "_a_" + number. Entries carry name,
// label, header, text, hint_config, picture, picture_no_rage, name4, name5,
// level, params and short_of_rage.
#pragma once

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/zv/log.h"
#include "game/atoms/atom_spirit.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

class aa_attack_c;
class game_form_c;
class gen_text_c;
class gui_frameobject_c;
class logic_unit_c;

namespace ability_menu {

using colors_t = std::array<std::int32_t, 6>;

// The block's value named name + suffix (null when absent). Names are
// looked up without building a wide copy on the heap.
const servlib::bp_str_t* find_par(const servlib::block_par_c* block, std::string_view name,
                                  std::string_view suffix = {});
// The block's sub-block of that name (null when absent), looked up the
// same way.
const servlib::block_par_c* find_block(const servlib::block_par_c* block, std::string_view name);
// "<label=" + name + ">" into out (replacing what it held).
void label_ref_into(std::u16string_view name, std::u16string& out);
// The text narrowed into out (replacing what it held).
void narrow_into(std::u16string_view text, std::string& out);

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

// One listed upgrade, split once: its ability, its suffix and the ability's
// folder (null: the definition has none, so it never applies). When first
// tried it learns its entry and its rule (null: it never applies); its
// requirements are tested again only after its entry's parameters changed
// (they read nothing else), so a list in the worst order costs one
// requirement test per upgrade and pass, not a whole upgrade call.
struct pending_upgrade_s {
    static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
    static constexpr std::uint32_t kNeverTested = UINT32_MAX;
    std::string_view text;  // as listed, within the list
    // Within the list's split copy, each ended by a zero.
    const char* ability = "";
    const char* suffix = "";
    const servlib::storage_folder_c* folder = nullptr;
    // Upgrades of one ability share its number (0, 1, .. in order of first
    // listing), by which its entry is found again without comparing names.
    std::size_t ability_number = 0;
    std::size_t entry = kNoEntry;
    const servlib::storage_item_base_c* rule = nullptr;
    servlib::storage_name_t rule_text;
    // The entry's change count at the last failed requirement test.
    std::uint32_t failed_at = kNeverTested;
    bool applied = false;
};
// The "/"-list's non-empty upgrades in their listed order, their names in
// one copy of the list split by zeros (the list must outlive them; upgrades
// of one ability share its folder's look-up). Both take their room from
// the given memory.
struct pending_list_s {
    explicit pending_list_s(std::pmr::memory_resource* memory) : names(memory), upgrades(memory) {}
    std::pmr::string names;
    std::pmr::vector<pending_upgrade_s> upgrades;
    // How many different abilities are listed.
    std::size_t abilities = 0;
};
// Room on the stack for the passes' working lists of a usual menu (some
// twenty upgrades); a longer list takes the rest from the heap.
inline constexpr std::size_t kScratchBytes = 2048;
void pending_upgrades(std::string_view upgrades, const servlib::storage_folder_c* abilities, pending_list_s& out);
// An ability's values in the configuration block: its own (null: the
// label is missing), name + "_header" and name + "_text" (null when
// absent), each the first parameter of its name, as get_par finds it.
struct entry_config_s {
    const servlib::bp_str_t* fields = nullptr;
    const servlib::bp_str_t* header = nullptr;
    const servlib::bp_str_t* text = nullptr;
};
// A block of at most this many entries is read in one walk over its list
// for all three names; a larger one through its name index, one look-up
// each.
inline constexpr std::uint32_t kWalkedBlockEntries = 32;
entry_config_s find_entry_config(const servlib::block_par_c* config, std::string_view ability);
// The entry's texts from the ability's configuration value ("label/picture/
// picture short of rage/name4/name5", which must be there) and the
// "_header"/"_text" values, written straight into the entry's own strings
// (header and text stay as they were when their values are absent).
struct entry_texts_s {
    std::u16string &label, &header, &text;
    std::string &picture, &picture_no_rage, &name4, &name5;
};
void read_entry_texts(const entry_config_s& found, const entry_texts_s& out);

// False when an ability's label was missing (building stops; what was
// made stays). made(entry, folder) completes a new entry; attack_of(entry)
// and ignore_level(entry) are the upgrade's attack and last argument.
template <class Entry, class Made, class AttackOf, class IgnoreLevel>
bool build_entries(std::vector<std::unique_ptr<Entry>>& entries, const source_s& source, std::string_view upgrades,
                   Made made, AttackOf attack_of, IgnoreLevel ignore_level) {
    if (source.abilities == nullptr) return true;
    std::array<std::byte, kScratchBytes> scratch;
    std::pmr::monotonic_buffer_resource memory(scratch.data(), scratch.size());
    pending_list_s list(&memory);
    pending_upgrades(upgrades, source.abilities, list);
    std::pmr::vector<pending_upgrade_s>& pending = list.upgrades;
    // Each entry copies the hint style straight from the configuration.
    const servlib::bp_str_t* hint_config = find_par(source.config, "hint_config");
    auto find = [&](const char* name) -> std::size_t {
        for (std::size_t k = 0; k < entries.size(); ++k)
            if (entries[k]->name == name) return k;
        return pending_upgrade_s::kNoEntry;
    };
    // Per entry: how often its parameters changed (an upgrade whose
    // requirements failed on the same count fails again), and its branch,
    // opened (its level tested, its "upgrade" folder found) once for all
    // its upgrades, as find_upgrade_rule would for each. The abilities
    // listed are usually the upgrade section itself. Each listed upgrade
    // makes at most one entry: room for all is taken at once.
    const servlib::storage_folder_c* section = atom_spirit_c::upgrade_section(source.definition, source.owner);
    struct entry_state_s {
        std::uint32_t changes = 0;
        bool opened = false;
        const servlib::storage_folder_c* upgrades = nullptr;
    };
    // Each listed ability's entry once known: later upgrades of it look no
    // further.
    std::pmr::vector<std::size_t> entry_of(list.abilities, pending_upgrade_s::kNoEntry, &memory);
    std::pmr::vector<entry_state_s> states(&memory);
    states.reserve(entries.size() + pending.size());
    states.resize(entries.size());
    entries.reserve(entries.size() + pending.size());
    while (!pending.empty()) {
        bool applied = false;
        for (std::size_t i = 0; i < pending.size();) {
            pending_upgrade_s& upgrade = pending[i];
            if (upgrade.folder == nullptr || upgrade.applied) {
                ++i;
                continue;
            }
            if (upgrade.entry == pending_upgrade_s::kNoEntry) {
                std::size_t& known = entry_of[upgrade.ability_number];
                if (known == pending_upgrade_s::kNoEntry) known = find(upgrade.ability);
                upgrade.entry = known;
                if (upgrade.entry == pending_upgrade_s::kNoEntry) {
                    const entry_config_s found = find_entry_config(source.config, upgrade.ability);
                    if (found.fields == nullptr) {
                        GAchtung("label not found for combo <%s> of <%s> ", upgrade.ability, source.owner);
                        return false;
                    }
                    auto fresh = std::make_unique<Entry>();
                    fresh->name = upgrade.ability;
                    read_entry_texts(found, {fresh->label, fresh->header, fresh->text, fresh->picture,
                                             fresh->picture_no_rage, fresh->name4, fresh->name5});
                    if (hint_config != nullptr) fresh->hint_config.assign(hint_config->c_str(), hint_config->length());
                    fresh->level = upgrade.folder->get_int("level", 0);
                    fresh->params.add(new servlib::storage_int_c("LV", source.level));
                    made(*fresh, upgrade.folder);
                    upgrade.entry = known = entries.size();
                    entries.push_back(std::move(fresh));
                    states.emplace_back();
                }
                // What apply_upgrade would look up at every try, once.
                entry_state_s& state = states[upgrade.entry];
                if (!state.opened) {
                    const servlib::storage_folder_c* folder =
                        section == nullptr              ? nullptr
                        : section == source.abilities ? upgrade.folder
                                                        : section->find_folder(upgrade.ability);
                    state.upgrades = atom_spirit_c::open_upgrades(folder, source.level_limit,
                                                                  ignore_level(*entries[upgrade.entry]));
                    state.opened = true;
                }
                upgrade.rule = state.upgrades != nullptr ? state.upgrades->find_item(upgrade.suffix) : nullptr;
                if (upgrade.rule != nullptr) upgrade.rule_text = upgrade.rule->get_str();
            }
            Entry& entry = *entries[upgrade.entry];
            std::uint32_t& changed = states[upgrade.entry].changes;
            // apply_upgrade's answer, in its parts: the rule, then its
            // requirements on the entry's parameters, then its effects.
            if (upgrade.rule != nullptr && upgrade.failed_at != changed &&
                atom_spirit_c::check_requirements(entry.params, upgrade.rule_text.c_str())) {
                atom_spirit_c::apply_rule_effects(entry.params, source.owner, upgrade.rule_text.c_str(),
                                                  attack_of(entry));
                ++changed;
                upgrade.applied = true;
                applied = true;
            } else {
                upgrade.failed_at = changed;
            }
            ++i;
        }
        // The applied ones leave the list, the others keep their order.
        std::erase_if(pending, [](const pending_upgrade_s& upgrade) { return upgrade.applied; });
        if (pending.empty()) break;
        if (!applied) {
            std::string joined;
            for (const pending_upgrade_s& upgrade : pending) {
                if (!joined.empty()) joined += '/';
                joined += upgrade.text;
            }
            ZV_LOG(zv::LOG_ERROR, u"GAMEZV", source.log_function,
                   u"Some spirit upgrades can't be applied:" << ui_shell::widen(joined.c_str()).c_str());
            break;
        }
    }
    return true;
}

// ---- after the passes ----------------------------------------------------------------------

// Whether the game UI has a battle screen.
bool in_battle();
// The hero's "rage" count (the entries' flags are set from it in battle).
std::int32_t hero_rage(logic_unit_c* hero);
// The "colors" block's "wsp_color_text" and "wsp_color_num".
void read_colors(colors_t& text_colors, colors_t& number_colors);

// Sorted by level; in battle an entry whose "rage" exceeds the hero's is
// short of rage; the colours read.
template <class Entry>
void finish_entries(std::vector<std::unique_ptr<Entry>>& entries, logic_unit_c* hero, colors_t& text_colors,
                    colors_t& number_colors) {
    // A stable insertion sort: menus hold a few entries, and
    // std::stable_sort would take a buffer from the heap for them.
    for (std::size_t i = 1; i < entries.size(); ++i)
        for (std::size_t k = i; k > 0 && entries[k]->level < entries[k - 1]->level; --k)
            std::swap(entries[k], entries[k - 1]);
    if (in_battle()) {
        const std::int32_t rage = hero_rage(hero);
        for (auto& entry : entries) entry->short_of_rage = rage < entry->params.get_int("rage", 0);
    }
    read_colors(text_colors, number_colors);
}

template <class Entry>
bool has_usable(const std::vector<std::unique_ptr<Entry>>& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const auto& e) { return !e->short_of_rage; });
}

template <class Entry>
Entry* find_by_name(const std::vector<std::unique_ptr<Entry>>& entries, const char* name) {
    for (const auto& entry : entries)
        if (name != nullptr && entry->name == name) return entry.get();
    return nullptr;
}

// ---- a form driven by a menu ----------------------------------------------------------------

// "b" + a decimal number n names entry n - 1 (-1 for anything else).
std::int32_t button_entry(const char* control);
// Disables "b" + (i + 1) of each listed entry.
void disable_buttons(game_form_c& form, const std::vector<std::size_t>& indexes);

template <class Entry>
void disable_short_of_rage(game_form_c& form, const std::vector<std::unique_ptr<Entry>>& entries) {
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i]->short_of_rage) indexes.push_back(i);
    disable_buttons(form, indexes);
}

// The colour tag of the list's first triple, the second when short of rage.
std::u16string color_of(const colors_t& colors, bool short_of_rage);

struct tag_entry_s {
    const std::u16string* label = nullptr;
    const servlib::storage_folder_c* params = nullptr;
    bool short_of_rage = false;
};
// "t"/"n"/"r" + digit of the entry (null: no such entry), else "?spm?" +
// tag + "?".
servlib::storage_wstr_t tag_text(const char* tag, const tag_entry_s* entry, const colors_t& text_colors,
                                 const colors_t& number_colors);

template <class Entry>
servlib::storage_wstr_t entry_tag_text(const std::vector<std::unique_ptr<Entry>>& entries, const char* tag,
                                       const colors_t& text_colors, const colors_t& number_colors) {
    // Only the one character after the letter counts: entries 1 to 9.
    const char digit = tag != nullptr && tag[0] != '\0' ? tag[1] : '\0';
    const std::size_t index = digit >= '1' && digit <= '9' ? static_cast<std::size_t>(digit - '1') : entries.size();
    tag_entry_s found;
    const bool known = index < entries.size();
    if (known) found = {&entries[index]->label, &entries[index]->params, entries[index]->short_of_rage};
    return tag_text(tag, known ? &found : nullptr, text_colors, number_colors);
}

// "_a_" + n: entry n - 1's picture (its second when short of rage); no
// such entry: empty; another tag: "unknown_picture.png".
template <class Entry>
std::string entry_tag_picture(const std::vector<std::unique_ptr<Entry>>& entries, const char* tag) {
    if (tag == nullptr || std::strncmp(tag, "_a_", 3) != 0) return "unknown_picture.png";
    const long n = std::strtol(tag + 3, nullptr, 10);
    if (n < 1 || static_cast<std::size_t>(n) > entries.size()) return {};
    const Entry& entry = *entries[static_cast<std::size_t>(n - 1)];
    return entry.short_of_rage ? entry.picture_no_rage : entry.picture;
}

inline std::string hint_form_for(std::size_t entries) { return "wsp_hint" + std::to_string(entries); }
void close_hint(const std::string& hint_form);
// The hint of one ability over the control (the rectangle truncated to
// integers): the generator (the caller's reference is taken; may be null)
// is published as "gen" and the form opens with the header, text and hint
// style. Nothing without the control or the game UI.
void open_ability_hint(const std::string& hint_form, const gui_frameobject_c* control, const std::u16string& header,
                       const std::u16string& text, const std::u16string& hint_config, gen_text_c* generator);
const gui_frameobject_c* form_control(game_form_c& form, const char* control);

// Codes 1 (over) and 3 (not over) of button n - 1 with the hovered index;
// make_generator(entry) builds the hint's text generator. True for both
// codes, false for others.
template <class Entry, class MakeGenerator>
bool hover_event(game_form_c& form, const std::vector<std::unique_ptr<Entry>>& entries, std::int32_t& hovered,
                 std::int32_t event, std::int32_t n, const char* control, MakeGenerator make_generator) {
    const std::string hint_form = hint_form_for(entries.size());
    if (event == 1) {
        if (n < 0 || n == hovered || static_cast<std::size_t>(n) >= entries.size()) return true;
        hovered = n;
        close_hint(hint_form);
        const Entry& entry = *entries[static_cast<std::size_t>(n)];
        if (entry.header.empty() || entry.text.empty()) return true;
        open_ability_hint(hint_form, form_control(form, control), entry.header, entry.text, entry.hint_config,
                          make_generator(entry));
        return true;
    }
    if (event == 3) {
        if (n == hovered) {
            hovered = -1;
            close_hint(hint_form);
        }
        return true;
    }
    return false;
}

}  // namespace ability_menu
