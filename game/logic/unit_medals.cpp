// Medals and achievements of the hero: item templates flagged as medals
// (definition flag 8), in families of levels ("medal_brave_1", "_2", ...).
// check_medals picks at most one new medal per call, updates the
// statistics and starts its announcement; the announcement awards it when
// the player closes the box (or the achievement form), then announces the
// next one it holds.
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/str.h"

#include <algorithm>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

using servlib::storage_folder_c;

namespace {

constexpr std::uint32_t kMedalFlag = 8;

struct medal_category_s {
    const char* statistic;
    const char* names[5];
};
constexpr medal_category_s kMedalCategories[] = {
    {"ma_winner",
     {"achievement_enemy_of_all_life_1", "achievement_exterminator_1", "achievement_butcher_1",
      "achievement_true_warrior_1", "achievement_troubleseeker_1"}},
    {"ma_adventurer",
     {"achievement_cormorant_1", "achievement_munchkin_1", "achievement_heartless_1", "achievement_jewelry_lover_1",
      "achievement_enemy_dead_1"}},
    {"ma_nerd",
     {"achievement_minion_of_valhalla_1", "achievement_mental_madman_1", "achievement_almost_sacred_1",
      "achievement_halvar_winner_1", "achievement_mage_commander_1"}},
};

bool medal_is_medal(const item_template_if_c& t, const item_builder_c* item) {
    return t.kind(item) == item_kind_object && (t.props(item) & kMedalFlag) != 0;
}

// The family prefix: the name up to and including its last '_'.
std::string_view medal_prefix_view(const char* name) {
    const char* last = std::strrchr(name, '_');
    return last != nullptr ? std::string_view(name, static_cast<std::size_t>(last - name + 1)) : std::string_view();
}
std::string medal_prefix(const char* name) { return std::string(medal_prefix_view(name)); }

// The number after the last '_' (at last): -1 when the name does not end
// in one (or it does not fit 32 bits).
std::int32_t medal_level_after(const char* last) {
    if (last == nullptr || last[1] == 0) return -1;
    std::int64_t value = 0;
    for (const char* p = last + 1; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return -1;
    }
    return static_cast<std::int32_t>(value);
}
std::int32_t medal_level(const char* name) { return medal_level_after(std::strrchr(name, '_')); }

// A filter of family prefixes: every '_'-ending prefix of the names put in
// is marked in a bit set by a hash, so a prefix that no name put in starts
// with is almost always told apart at once, without comparing names. A
// marked prefix may still be absent: the exact look-up then decides.
class medal_prefix_filter_c {
public:
    // Eight bytes a step (family prefixes are short), then mixed so that
    // the three probes' bits all depend on every byte.
    static std::uint64_t hash(std::string_view prefix) {
        std::uint64_t h = 0x9e3779b97f4a7c15ull ^ prefix.size();
        std::size_t at = 0;
        for (; at + 8 <= prefix.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, prefix.data() + at, 8);
            h = (h ^ word) * 0x100000001b3ull;
            h ^= h >> 29;
        }
        if (at < prefix.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, prefix.data() + at, prefix.size() - at);
            h = (h ^ word) * 0x100000001b3ull;
        }
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return h;
    }
    // Marks every prefix of the name ending in '_'.
    void add_prefixes_of(std::string_view name) {
        for (std::size_t at = name.find('_'); at != std::string_view::npos; at = name.find('_', at + 1))
            mark(hash(name.substr(0, at + 1)));
        any_ = true;
    }
    // Whether a name put in may start with the family prefix (ending in '_')
    // of this hash.
    bool may_hold(std::uint64_t prefix_hash) const { return any_ && test(prefix_hash); }

private:
    // Three probes into 65,536 bits: with a few hundred families a prefix
    // passes by chance about once in a hundred thousand asks.
    static constexpr std::uint32_t kBits = 1u << 16;
    void mark(std::uint64_t h) {
        for (int probe = 0; probe < 3; ++probe) {
            const auto bit = static_cast<std::uint32_t>(h >> (16 * probe)) & (kBits - 1);
            bits_[bit / 64] |= 1ull << (bit % 64);
        }
    }
    bool test(std::uint64_t h) const {
        for (int probe = 0; probe < 3; ++probe) {
            const auto bit = static_cast<std::uint32_t>(h >> (16 * probe)) & (kBits - 1);
            if ((bits_[bit / 64] & (1ull << (bit % 64))) == 0) return false;
        }
        return true;
    }
    std::uint64_t bits_[kBits / 64] = {};
    bool any_ = false;
};

// Whether two short texts are equal, compared eight bytes a step in line
// (a family's levels follow one another: mostly equal, of equal length).
bool medal_same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    std::size_t at = 0;
    for (; at + 8 <= a.size(); at += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + at, 8);
        std::memcpy(&y, b.data() + at, 8);
        if (x != y) return false;
    }
    for (; at < a.size(); ++at)
        if (a[at] != b[at]) return false;
    return true;
}

bool medal_starts_with(const char* name, const std::string& prefix) {
    return std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
}

// An integer item parameter, or the default when absent or no 32-bit number.
std::int32_t medal_param_int(const item_template_if_c& t, const item_builder_c* item, const char* name,
                             std::int32_t default_value) {
    const char* text = t.param(item, name);
    if (text == nullptr || text[0] == 0) return default_value;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || value < INT32_MIN || value > INT32_MAX) return default_value;
    return static_cast<std::int32_t>(value);
}

// The kind of a medal's family: "medtype" of its level-1 template (0 when
// the family has none, neither medal nor achievement).
std::int32_t medal_kind(const item_template_if_c& t, const item_builder_c* item) {
    const std::string first = medal_prefix(t.name(item)) + "1";
    const item_builder_c* level1 = t.find(first.c_str());
    return level1 != nullptr ? medal_param_int(t, level1, "medtype", -1) : 0;
}

// The medal templates of the unit's item entries, in entry order.
std::vector<const item_builder_c*> medal_owned(const item_template_if_c& t, const storage_folder_c* items) {
    std::vector<const item_builder_c*> owned;
    for (std::uint32_t i = 0; items != nullptr && i < items->count(); ++i) {
        const servlib::storage_item_base_c* child = items->get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        const item_builder_c* item = t.find(child->name().c_str());
        if (item != nullptr && medal_is_medal(t, item)) owned.push_back(item);
    }
    return owned;
}

game_ui_port_c* medal_game_ui() { return g_core != nullptr && GameUiExists() ? g_core->ui.get() : nullptr; }

std::int32_t medal_hero_class() {
    const game_ui_port_c* ui = medal_game_ui();
    return ui != nullptr ? ui->hero_class() : -1;
}

bool medal_class_fits(const item_template_if_c& t, const item_builder_c* item, std::int32_t hero_class) {
    const std::int32_t wanted = medal_param_int(t, item, "medclass", -1);
    return wanted < 0 || wanted == hero_class;
}

void medal_request_check() {
    if (game_ui_port_c* ui = medal_game_ui()) ui->request_medal_check();
}

// Sets a statistic and asks for another check, as every statistic write does.
void medal_stat_set(const char* name, std::int32_t value) {
    logic_ui_stat_set(name, value);
    medal_request_check();
}

void medal_replace(std::u16string& text, const std::u16string& what, const std::u16string& with) {
    for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::u16string medal_widen(const char* text) {
    std::u16string out;
    for (const char* p = text; p != nullptr && *p != 0; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return out;
}

// The box's (or form's) answer: the next step of the announcement it carries.
class medal_step_listener_c final : public gui_listener_c {
public:
    explicit medal_step_listener_c(std::unique_ptr<medal_message_c> message) : message_(std::move(message)) {}
    bool answer() override {
        medal_message_c::step(std::move(message_));
        return false;
    }

private:
    std::unique_ptr<medal_message_c> message_;
};

}  // namespace

// ---- the announcement -----------------------------------------------------------------------

void medal_message_c::step(std::unique_ptr<medal_message_c> message) {
    const item_template_if_c* t = item_templates();
    if (message == nullptr || t == nullptr) return;
    logic_unit_c* hero = message->unit();
    if (message->current_ != nullptr && hero != nullptr) hero->award_medal(message->current_);
    if (message->queue_.empty()) return;  // the announcement ends with its last medal
    const item_builder_c* medal = message->queue_.front();
    message->queue_.erase(message->queue_.begin());
    message->current_ = medal;

    const char* name = t->name(medal);
    const std::size_t length = std::strlen(name);
    const bool first_level = length >= 2 && name[length - 1] == '1' && name[length - 2] == '_';
    std::u16string text;
    if (g_core != nullptr) {
        const servlib::wstr_c label = g_core->translate(first_level ? "medal_new" : "medal_upgrade");
        text.assign(label.c_str(), label.length());
    }
    const char* picture = t->param(medal, "image");
    medal_replace(text, u"<image>", u"<image=" + medal_widen(picture != nullptr ? picture : "") + u">");
    medal_replace(text, u"<name>", t->display_name(medal));
    medal_replace(text, u"<level>", medal_widen(std::to_string(std::max(medal_level(name), 0)).c_str()));

    game_ui_port_c* ui = medal_game_ui();
    const std::int32_t kind = medal_kind(*t, medal);
    if (ui == nullptr || (kind != 1 && kind != 2)) {
        // Nobody to show it to (or a family of neither kind): award it now
        // and go on with the next.
        step(std::move(message));
        return;
    }
    auto listener = std::make_unique<medal_step_listener_c>(std::move(message));
    if (kind == 1) {
        ui->message_box("warning", text.c_str(), 256, std::move(listener), nullptr, nullptr, false, false);
    } else {
        logic_report_achievement(name);
        // Kind 0, an achievement item: kind 2 announces (and shares) the
        // game won.
        ui->show_new_achievement(0, name, std::move(listener));
    }
}

void medal_message_c::enqueue(const item_builder_c* medal) { queue_.push_back(medal); }

// ---- the check ------------------------------------------------------------------------------

bool logic_unit_c::check_medals() {
    const item_template_if_c* t = item_templates();
    if (t == nullptr) return false;
    // 1. What the hero owns.
    const std::vector<const item_builder_c*> owned = medal_owned(*t, items_folder());
    std::vector<const item_builder_c*> owned_sorted = owned;
    std::sort(owned_sorted.begin(), owned_sorted.end());
    const auto is_owned = [&owned_sorted](const item_builder_c* item) {
        return std::binary_search(owned_sorted.begin(), owned_sorted.end(), item);
    };
    // 2. The candidates, in template order. A name begins with a family
    // prefix (which ends in '_') exactly when its own prefix does, so owned
    // medals and candidates are looked up by prefix in sorted order rather
    // than compared one by one.
    // The names stay put for the check, so prefixes are views into them and
    // the map's nodes come from one buffer.
    std::vector<std::pair<std::string_view, std::int32_t>> owned_families;  // (prefix, number)
    owned_families.reserve(owned.size());
    for (const item_builder_c* o : owned) owned_families.emplace_back(medal_prefix_view(t->name(o)), medal_level(t->name(o)));
    std::sort(owned_families.begin(), owned_families.end());
    const auto owned_from = [&owned_families](std::string_view prefix) {
        return std::lower_bound(owned_families.begin(), owned_families.end(),
                                std::pair<std::string_view, std::int32_t>(prefix, INT32_MIN));
    };
    // The candidates found so far, and their family prefixes. The ordered
    // index of them is made only once a level-1 template's prefix passes
    // the filter of their prefixes (most checks never need it).
    std::vector<const item_builder_c*> found;  // null once dropped
    std::vector<std::string_view> found_prefix;
    medal_prefix_filter_c owned_filter, found_filter;
    for (const auto& family : owned_families) owned_filter.add_prefixes_of(family.first);
    std::byte pool_buffer[16384];
    std::pmr::monotonic_buffer_resource pool(pool_buffer, sizeof pool_buffer);
    std::pmr::multimap<std::string_view, std::size_t> by_prefix(&pool);
    bool indexed = false;
    std::string_view last_prefix;
    std::uint64_t last_prefix_hash = medal_prefix_filter_c::hash(last_prefix);
    const std::int32_t hero_class = medal_hero_class();
    for (const item_builder_c* item = t->first(); item != nullptr; item = t->next(item)) {
        if (!medal_is_medal(*t, item) || !medal_class_fits(*t, item, hero_class)) continue;
        const char* name = t->name(item);
        const char* last = std::strrchr(name, '_');
        const std::int32_t level = medal_level_after(last);
        if (level < 1) continue;
        const std::string_view prefix(name, static_cast<std::size_t>(last - name + 1));
        // Levels of a family mostly follow one another: their prefix is
        // hashed once.
        if (!medal_same_text(prefix, last_prefix)) {
            last_prefix = prefix;
            last_prefix_hash = medal_prefix_filter_c::hash(prefix);
        }
        const std::uint64_t prefix_hash = last_prefix_hash;
        const bool owned_may = owned_filter.may_hold(prefix_hash);
        // An owned template's prefix is in the owned filter: one that is
        // ruled out there is not owned.
        if (owned_may && is_owned(item)) continue;
        bool take = false;
        if (level == 1) {
            if (!indexed && found_filter.may_hold(prefix_hash)) {
                for (std::size_t k = 0; k < found.size(); ++k)
                    if (found[k] != nullptr) by_prefix.emplace(found_prefix[k], k);
                indexed = true;
            }
            if (indexed)
                for (auto at = by_prefix.lower_bound(prefix); at != by_prefix.end() && at->first.starts_with(prefix);) {
                    found[at->second] = nullptr;
                    at = by_prefix.erase(at);
                }
            if (owned_may) {
                const auto first = owned_from(prefix);
                take = first == owned_families.end() || !first->first.starts_with(prefix);
            } else {
                take = true;
            }
        } else if (owned_may) {
            for (auto at = owned_from(prefix); at != owned_families.end() && at->first.starts_with(prefix) && !take; ++at)
                take = at->second == level - 1;
        }
        if (take) {
            if (indexed) by_prefix.emplace(prefix, found.size());
            found_filter.add_prefixes_of(prefix);
            found.push_back(item);
            found_prefix.push_back(prefix);
        }
    }
    // 3. Their conditions.
    std::vector<const item_builder_c*> candidates;
    for (const item_builder_c* c : found)
        if (c != nullptr && t->medal_condition(c, this)) candidates.push_back(c);
    if (candidates.empty()) return false;
    // 4. Only the first is granted now; the others wait for the next check.
    const bool more = candidates.size() >= 2;
    const item_builder_c* granted = candidates.front();
    // 5. Statistics, and the announcement.
    auto message = std::make_unique<medal_message_c>(this, nullptr, 0);
    const char* name = t->name(granted);
    const std::int32_t kind = medal_kind(*t, granted);
    if (kind == 1) {
        if (medal_level(name) == 1) {
            logic_ui_stat_add("ma_nice_player", 1);
            medal_request_check();
        }
        for (std::int32_t n = 1; n <= 3; ++n) {
            if (std::string(name) == "medal_true_einherian_" + std::to_string(n))
                medal_stat_set("valkyre_ability_countdown_res", n);
        }
    } else if (kind == 2) {
        for (const medal_category_s& category : kMedalCategories)
            for (const char* member : category.names)
                if (std::strcmp(member, name) == 0) {
                    logic_ui_stat_add(category.statistic, 1);
                    medal_request_check();
                }
        const std::int32_t count = logic_ui_stat_get("ach_num");
        medal_stat_set(name, count + 1);
        medal_stat_set("ach_num", count + 1);
        medal_stat_set("ma_last_2", logic_ui_stat_get("ma_last_1"));
        medal_stat_set("ma_last_1", logic_ui_stat_get("ma_last_0"));
        const char* order = t->param(granted, "order");
        medal_stat_set("ma_last_0", static_cast<std::int32_t>(order != nullptr ? std::strtoul(order, nullptr, 10) : 0));
    }
    message->enqueue(granted);
    // 6. Its first step.
    medal_message_c::step(std::move(message));
    return more;
}

void logic_unit_c::award_medal(const item_builder_c* medal) {
    const item_template_if_c* t = item_templates();
    logic_var_c* items = items_var();
    storage_folder_c* folder = items != nullptr ? items->get_folder() : nullptr;
    if (t == nullptr || medal == nullptr || folder == nullptr) return;
    items->lock();
    // 1. Every owned medal of the family goes.
    const std::string prefix = medal_prefix(t->name(medal));
    for (std::uint32_t i = folder->count(); i-- > 0;) {
        const servlib::storage_item_base_c* child = folder->get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        const item_builder_c* item = t->find(child->name().c_str());
        if (item != nullptr && medal_is_medal(*t, item) && medal_starts_with(t->name(item), prefix)) folder->remove_at(i);
    }
    // 2. The new one, on a pseudo slot of its own.
    storage_folder_c* entry = t->make_entry(medal, this, 1, false);
    if (entry != nullptr) {
        std::uint32_t slot = 1;
        if (g_core != nullptr) slot = ++g_core->uniqs[CORE_UNIQ_PSEUDO_SLOT];
        const std::string label = "@" + std::to_string(slot);
        entry->put(new servlib::storage_str_c("slbody", servlib::storage_name_t(label.c_str())));
        folder->add(entry);
    }
    items->unlock(this);
    // 3. The hero sheet and the counters.
    if (game_ui_port_c* ui = medal_game_ui()) ui->set_hero_changed();
    recompute_item_counters();
}

std::vector<medal_entry_s> logic_unit_c::list_item_defs() const {
    std::vector<medal_entry_s> rows;
    const item_template_if_c* t = item_templates();
    if (t == nullptr) return rows;
    const std::vector<const item_builder_c*> owned = medal_owned(*t, items_folder());
    const std::int32_t hero_class = medal_hero_class();
    for (const item_builder_c* item = t->first(); item != nullptr; item = t->next(item)) {
        if (!medal_is_medal(*t, item) || !medal_class_fits(*t, item, hero_class)) continue;
        const char* name = t->name(item);
        const std::int32_t parsed = medal_level(name);
        // A name without a trailing number is its own prefix, at level 0.
        const std::string prefix = parsed < 0 ? std::string(name) : medal_prefix(name);
        const std::int32_t level = parsed < 0 ? 0 : parsed;
        const bool is_owned = std::find(owned.begin(), owned.end(), item) != owned.end();
        const auto in_rows = [&](bool below_one) {
            return std::find_if(rows.begin(), rows.end(), [&](const medal_entry_s& row) {
                return (!below_one || row.level < 1) && medal_starts_with(t->name(row.def), prefix);
            });
        };
        if (!is_owned) {
            if (level != 1 || in_rows(false) != rows.end()) continue;
        } else if (auto found = in_rows(true); found != rows.end()) {
            found->def = item;
            found->level = level;
            continue;
        }
        medal_entry_s row{item, is_owned ? level : 0, -1000};
        if (medal_kind(*t, item) == 1) {
            const std::int32_t counter = logic_ui_stat_get(name);
            row.counter = counter != 0 ? counter : -1000;
        }
        if (rows.size() < kMedalRows) rows.push_back(row);
    }
    return rows;
}

std::string medal_entry_s::icon_name() const {
    const item_template_if_c* t = item_templates();
    const char* given = t != nullptr && def != nullptr ? t->param(def, "image") : nullptr;
    std::string image = given != nullptr ? given : "";
    if (level != 0 || t == nullptr || def == nullptr) return image;
    switch (medal_kind(*t, def)) {
    case 1:
        return "0" + image;
    case 2:
        image.resize(image.size() - std::min<std::size_t>(4, image.size()));
        return image + "_dis.png";
    default:
        return image;
    }
}
