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
#include <memory>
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

namespace {

// Family prefixes to their numbers while the index is made: open
// addressing over a power-of-two table, the prefixes viewed in the
// template names (which outlive the making).
class medal_family_table_c {
public:
    // Empty, with room for that many families (the blocks of an earlier
    // use are kept).
    void reset(std::size_t most) {
        std::size_t size = 16;
        while (size < 2 * most) size *= 2;
        slots_.assign(size, slot_s{0, -1});
        prefixes_.clear();
    }
    // The family of the prefix, or -1.
    std::int32_t find(std::string_view prefix) const {
        const std::uint64_t hash = std::hash<std::string_view>()(prefix);
        for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            const slot_s& slot = slots_[at];
            if (slot.family < 0) return -1;
            if (slot.hash == hash && prefixes_[static_cast<std::size_t>(slot.family)] == prefix) return slot.family;
        }
    }
    // The family of the prefix, made when new.
    std::int32_t intern(std::string_view prefix) {
        const std::uint64_t hash = std::hash<std::string_view>()(prefix);
        for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            slot_s& slot = slots_[at];
            if (slot.family < 0) {
                slot = {hash, static_cast<std::int32_t>(prefixes_.size())};
                prefixes_.push_back(prefix);
                return slot.family;
            }
            if (slot.hash == hash && prefixes_[static_cast<std::size_t>(slot.family)] == prefix) return slot.family;
        }
    }
    const std::vector<std::string_view>& prefixes() const { return prefixes_; }

private:
    struct slot_s {
        std::uint64_t hash;
        std::int32_t family;
    };
    std::vector<slot_s> slots_;
    std::vector<std::string_view> prefixes_;
};

// What a check needs of the templates, taken in one walk: the medal
// templates in template order with their family (the name up to its last
// '_'), level and class, and how the families nest (one family's prefix
// starting another's). Kept with templates that keep a stamp while it
// holds, so that a check walks these records instead of asking every
// template again; made for the one check otherwise.
struct medal_index_s {
    struct record_s {
        const item_builder_c* item;
        std::int32_t family;    // -1: the name has no '_'
        std::int32_t level;     // -1: the name ends in no number
        std::int32_t medclass;  // below 0: any class
    };
    std::uint64_t stamp = 0;
    std::vector<record_s> records;
    // Per family, the families whose prefix begins its own (itself
    // included) and those whose prefix begins with its own (itself
    // included): ranges [at[f], at[f + 1]) of one list each.
    std::vector<std::uint32_t> ancestors_at, descendants_at;
    std::vector<std::int32_t> ancestors, descendants;
    // (template, record), ordered by template address; kept indexes only.
    std::vector<std::pair<const item_builder_c*, std::int32_t>> by_item;
    // Room used while the index is made (kept so that an index made again
    // for every check reuses its blocks).
    medal_family_table_c table;
    std::vector<std::pair<std::int32_t, std::int32_t>> nested;  // (family, a family its prefix begins with)
    std::vector<std::uint32_t> next;

    std::size_t families() const { return ancestors_at.empty() ? 0 : ancestors_at.size() - 1; }
    const record_s* record_of(const item_builder_c* item) const {
        const auto at = std::lower_bound(by_item.begin(), by_item.end(), item, [](const auto& entry, const item_builder_c* key) {
            return std::less<const item_builder_c*>()(entry.first, key);
        });
        return at != by_item.end() && at->first == item ? &records[static_cast<std::size_t>(at->second)] : nullptr;
    }
};

// Fills the index from the templates (whatever it held before goes).
void medal_index_make(const item_template_if_c& t, medal_index_s& index) {
    index.records.clear();
    index.by_item.clear();
    for (const item_builder_c* item = t.first(); item != nullptr; item = t.next(item))
        if (medal_is_medal(t, item)) index.records.push_back({item, -1, -1, -1});
    medal_family_table_c& table = index.table;
    table.reset(index.records.size());
    std::string_view last_prefix;
    std::int32_t last_family = -1;
    for (medal_index_s::record_s& record : index.records) {
        const char* name = t.name(record.item);
        const char* last = std::strrchr(name, '_');
        record.level = medal_level_after(last);
        record.medclass = medal_param_int(t, record.item, "medclass", -1);
        if (last == nullptr) continue;
        const std::string_view prefix(name, static_cast<std::size_t>(last - name + 1));
        // Levels of a family mostly follow one another.
        if (last_family < 0 || prefix != last_prefix) {
            last_prefix = prefix;
            last_family = table.intern(prefix);
        }
        record.family = last_family;
    }
    // How the families nest: every shorter '_'-ending prefix of a family
    // that is a family itself.
    const std::vector<std::string_view>& prefixes = table.prefixes();
    const std::size_t families = prefixes.size();
    std::vector<std::pair<std::int32_t, std::int32_t>>& nested = index.nested;
    nested.clear();
    for (std::size_t f = 0; f < families; ++f) {
        const std::string_view prefix = prefixes[f];
        for (std::size_t at = prefix.find('_'); at != std::string_view::npos && at + 1 < prefix.size();
             at = prefix.find('_', at + 1))
            if (const std::int32_t outer = table.find(prefix.substr(0, at + 1)); outer >= 0)
                nested.emplace_back(static_cast<std::int32_t>(f), outer);
    }
    const auto fill = [&](std::vector<std::uint32_t>& at, std::vector<std::int32_t>& list, bool upwards) {
        at.assign(families + 1, 0);
        for (std::size_t f = 0; f < families; ++f) at[f + 1] = 1;
        for (const auto& [inner, outer] : nested) ++at[static_cast<std::size_t>(upwards ? inner : outer) + 1];
        for (std::size_t f = 0; f < families; ++f) at[f + 1] += at[f];
        list.assign(at[families], -1);
        std::vector<std::uint32_t>& next = index.next;
        next.assign(at.begin(), at.end() - 1);
        for (std::size_t f = 0; f < families; ++f) list[next[f]++] = static_cast<std::int32_t>(f);
        for (const auto& [inner, outer] : nested) {
            const std::size_t owner = static_cast<std::size_t>(upwards ? inner : outer);
            list[next[owner]++] = upwards ? outer : inner;
        }
    };
    fill(index.ancestors_at, index.ancestors, true);
    fill(index.descendants_at, index.descendants, false);
}

// The records by template, for an index that is kept (a check on its own
// finds its few owned templates in one pass over the records instead).
void medal_index_by_item(medal_index_s& index) {
    index.by_item.reserve(index.records.size());
    for (std::size_t r = 0; r < index.records.size(); ++r)
        index.by_item.emplace_back(index.records[r].item, static_cast<std::int32_t>(r));
    const auto before = [](const auto& a, const auto& b) { return std::less<const item_builder_c*>()(a.first, b.first); };
    // Templates are often walked in address order already.
    if (!std::is_sorted(index.by_item.begin(), index.by_item.end(), before))
        std::sort(index.by_item.begin(), index.by_item.end(), before);
}

// The index of the installed templates: the kept one while their stamp
// holds, else one made now (kept for the next check when they have a
// stamp; without one only its blocks are reused, and only when no check
// under way still holds it).
std::shared_ptr<const medal_index_s> medal_index_of(const item_template_if_c& t) {
    const std::uint64_t stamp = t.change_stamp();
    std::shared_ptr<void>& kept = t.medal_index();
    std::shared_ptr<medal_index_s> index = std::static_pointer_cast<medal_index_s>(kept);
    if (index != nullptr && stamp != 0 && index->stamp == stamp) return index;
    if (index == nullptr || index.use_count() > 2) index = std::make_shared<medal_index_s>();
    medal_index_make(t, *index);
    index->stamp = stamp;
    if (stamp != 0) medal_index_by_item(*index);
    kept = index;
    return index;
}

}  // namespace

bool logic_unit_c::check_medals() {
    const item_template_if_c* t = item_templates();
    if (t == nullptr) return false;
    // The index is held for the check: a condition's script may replace it.
    const std::shared_ptr<const medal_index_s> held = medal_index_of(*t);
    const medal_index_s& index = *held;
    // Per family: the levels owned in it or in a family beginning with it
    // (0..63 as bits; higher levels in a list beside), whether any medal
    // is owned there, and the newest candidate of the family.
    struct family_state_s {
        std::uint64_t levels = 0;
        std::int32_t newest = -1;
        bool owned = false;
    };
    std::vector<family_state_s> families(index.families());
    std::vector<std::pair<std::int32_t, std::int32_t>> high_levels;  // (family, level)
    // 1. What the hero owns: the templates its item entries name.
    std::vector<const item_builder_c*> owned;
    const storage_folder_c* items = items_folder();
    for (std::uint32_t i = 0; items != nullptr && i < items->count(); ++i) {
        const servlib::storage_item_base_c* child = items->get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        if (const item_builder_c* item = t->find(child->name().c_str())) owned.push_back(item);
    }
    std::sort(owned.begin(), owned.end(), std::less<const item_builder_c*>());
    const auto is_owned = [&owned](const item_builder_c* item) {
        return std::binary_search(owned.begin(), owned.end(), item, std::less<const item_builder_c*>());
    };
    // Its medals mark their families and every family beginning theirs.
    const auto mark = [&](const medal_index_s::record_s& record) {
        if (record.family < 0) return;
        const auto family = static_cast<std::size_t>(record.family);
        for (std::uint32_t a = index.ancestors_at[family]; a < index.ancestors_at[family + 1]; ++a) {
            family_state_s& outer = families[static_cast<std::size_t>(index.ancestors[a])];
            outer.owned = true;
            if (record.level >= 0 && record.level < 64)
                outer.levels |= std::uint64_t{1} << record.level;
            else if (record.level >= 64)
                high_levels.emplace_back(index.ancestors[a], record.level);
        }
    };
    if (!index.by_item.empty()) {
        for (const item_builder_c* item : owned)
            if (const medal_index_s::record_s* record = index.record_of(item)) mark(*record);
    } else if (!owned.empty()) {
        for (const medal_index_s::record_s& record : index.records)
            if (is_owned(record.item)) mark(record);
    }
    // 2. The candidates, in template order: a template owned is none; a
    // first level is one while no owned medal's family begins with its
    // family, and drops the candidates before it whose family begins with
    // its own; a later level is one while such an owned medal holds the
    // level below. Dropped candidates are null.
    std::vector<const item_builder_c*> found;
    std::vector<std::int32_t> found_before;  // the family's previous candidate
    found.reserve(index.families());
    found_before.reserve(index.families());
    const std::int32_t hero_class = medal_hero_class();
    for (const medal_index_s::record_s& record : index.records) {
        if (record.level < 1 || (record.medclass >= 0 && record.medclass != hero_class)) continue;
        const auto family = static_cast<std::size_t>(record.family);
        family_state_s& own = families[family];
        if (own.owned && is_owned(record.item)) continue;
        bool take = false;
        if (record.level == 1) {
            for (std::uint32_t d = index.descendants_at[family]; d < index.descendants_at[family + 1]; ++d) {
                family_state_s& inner = families[static_cast<std::size_t>(index.descendants[d])];
                for (std::int32_t k = inner.newest; k >= 0; k = found_before[static_cast<std::size_t>(k)])
                    found[static_cast<std::size_t>(k)] = nullptr;
                inner.newest = -1;
            }
            take = !own.owned;
        } else if (own.owned) {
            const std::int32_t below = record.level - 1;
            take = below < 64 ? ((own.levels >> below) & 1) != 0
                              : std::find(high_levels.begin(), high_levels.end(),
                                          std::pair<std::int32_t, std::int32_t>(record.family, below)) != high_levels.end();
        }
        if (take) {
            found_before.push_back(own.newest);
            own.newest = static_cast<std::int32_t>(found.size());
            found.push_back(record.item);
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
