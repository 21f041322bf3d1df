/*
 * Reads actors and heroes from storage folders, keeps both kinds of list sorted by id, and ties
 * actors to the logic units that carry them. An actor is filled in two passes: its definition
 * first, then a saved state laid over the parts that change in play, which are the dependents,
 * chats, killed flag and kSeMask bits. Saving writes those same parts back in a form the state
 * pass reads. Links between units and actors come either from that storage or from a walk over the
 * unit registry. Rule decisions, such as whether a chat is available or a unit is hidden, go
 * through one replaceable port.
 */
#include "game/logic/actor.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/quest_pool_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <algorithm>
#include <cstdlib>
#include <string>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

actor_rules_port_c g_default_actor_rules;
// Never null: it starts at the default port, and set_actor_rules_port puts the default back when
// given null, so actor_rules_port can dereference it unchecked.
actor_rules_port_c* g_actor_rules = &g_default_actor_rules;

servlib::storage_file_c* actor_write_chats(const std::vector<std::uint32_t>& chats) {
    const std::vector<unsigned char> bytes = actor_words_bytes(chats);
    return new servlib::storage_file_c("asc", bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Dependents from a "dsl" folder: "lu" names a live unit (templates
// skipped), "emb" an embryo.
void actor_read_dependents(std::vector<std::unique_ptr<actor_c::dependent_s>>& dependents,
                           const storage_folder_c& dsl, const lu_storage_c* registry) {
    // The old dependents go first, so the list afterwards mirrors the folder alone. Children that
    // are not folders are skipped.
    dependents.clear();
    for (std::uint32_t i = 0; i < dsl.count(); ++i) {
        const storage_item_base_c* child = dsl.get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        const auto& record = static_cast<const storage_folder_c&>(*child);
        auto dependent = std::make_unique<actor_c::dependent_s>();
        const servlib::storage_item_base_c* unit_name = record.find_item("lu");
        // The name is resolved at once, so units must already be in the registry when actors are
        // loaded. With no registry, or no "lu" item, the dependent is still kept with no unit set,
        // and its embryo name can stand alone.
        if (unit_name != nullptr && registry != nullptr)
            dependent->unit.set_target(registry->find_by_id(unit_name->get_str().c_str(), true));
        dependent->embryo = record.get_str("emb");
        dependents.push_back(std::move(dependent));
    }
}

}  // namespace

// Unpacks 32-bit words stored low byte first: the bytes 01 02 00 00 give 1 + 2 * 256 = 513. A
// missing item or one that is not a file gives an empty list, and one to three bytes left over at
// the end are ignored, so 10 bytes give two words.
std::vector<std::uint32_t> actor_words_read(const storage_item_base_c* item) {
    std::vector<std::uint32_t> words;
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return words;
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const unsigned char*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
    words.reserve(256);
    for (std::uint32_t i = 0; bytes != nullptr && i + 4 <= size; i += 4)
        words.push_back(static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                        static_cast<std::uint32_t>(bytes[i + 2]) << 16 | static_cast<std::uint32_t>(bytes[i + 3]) << 24);
    return words;
}

// The inverse of actor_words_read. Shifting out each byte, lowest first, keeps the stored form
// independent of the machine's byte order: 513 becomes 01 02 00 00.
std::vector<unsigned char> actor_words_bytes(const std::vector<std::uint32_t>& words) {
    std::vector<unsigned char> bytes(words.size() * 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(words[i] >> (8 * b));
    return bytes;
}

actor_rules_port_c& actor_rules_port() { return *g_actor_rules; }

// The port is kept as a bare pointer and not owned, so it must outlive its use here; passing null
// returns to the default.
void set_actor_rules_port(actor_rules_port_c* port) { g_actor_rules = port != nullptr ? port : &g_default_actor_rules; }

actor_c::actor_c(std::uint32_t id) : id_(id) { chats_.reserve(256); }

actor_c::~actor_c() = default;

void actor_c::set_chats(std::vector<std::uint32_t> chats) { chats_ = std::move(chats); }

// Expects a newly made actor, as actor_list_load supplies: kMapFlag is only ever set here and
// boxes are appended, so nothing from an earlier load would be cleared.
void actor_c::load_definition(const storage_folder_c& folder, const lu_storage_c* registry) {
    id_ = folder.get_uint("uid", 0);
    name_text_ = folder.get_wstr("fn");
    desc_text_ = folder.get_wstr("fd");
    key_name_ = folder.get_str("fp");
    if (folder.get_uint("mi", 0) != 0) flags_ |= kMapFlag;
    // Only the first child of "co" is used. With no such folder, or an empty one, no condition is
    // created and is_engaged goes by the chats alone.
    if (const storage_folder_c* co = folder.find_folder("co"); co != nullptr && co->count() != 0) {
        const storage_item_base_c* first = co->get(0);
        if (first->kind() != servlib::storage_kind_folder)
            FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        condition_ = actor_rules_port().create_condition(static_cast<const storage_folder_c&>(*first));
    }
    chats_ = actor_words_read(folder.find_item("asc"));
    // Must follow the reading of the chats. load_state replaces chats_ later but leaves this value
    // alone, so it stays as the definition set it.
    default_chat_ = first_chat();
    if (const storage_folder_c* dsl = folder.find_folder("dsl")) actor_read_dependents(dependents_, *dsl, registry);
    if (const storage_folder_c* th = folder.find_folder("th")) {
        for (std::uint32_t i = 0; i < th->count(); ++i) {
            const storage_item_base_c* child = th->get(i);
            if (child->kind() != servlib::storage_kind_folder) {
                DAchtung("actor %u: box %s is no folder and is left out", id_, child->name().c_str());
                continue;
            }
            auto box = std::make_unique<box_s>();
            box->definition.copy_from(static_cast<const storage_folder_c&>(*child));
            box->definition.set_name(child->name());
            boxes_.push_back(std::move(box));
        }
    }
}

// Lays a saved state over a loaded definition. What the folder lacks is reset, not kept: no "dsl"
// empties the dependents, no "asc" empties the chats and no "ki" clears kKilled. This matches
// save_state, which omits those items when there is nothing to write.
void actor_c::load_state(const storage_folder_c& folder, const lu_storage_c* registry) {
    if (const storage_folder_c* dsl = folder.find_folder("dsl"))
        actor_read_dependents(dependents_, *dsl, registry);
    else
        dependents_.clear();
    chats_ = actor_words_read(folder.find_item("asc"));
    if (folder.get_uint("ki", 0) != 0)
        flags_ |= kKilled;
    else
        flags_ &= ~kKilled;
    // Replaces just the bits under kSeMask; masking the stored value too keeps a stray bit in it
    // from changing other flags.
    flags_ = (flags_ & ~kSeMask) | (folder.get_uint("se", 0) & kSeMask);
    // The chats may have changed under a cached answer.
    flags_ |= kReevaluate;
}

// Writes the actor as a subfolder named by its decimal id, which is how actor_list_load_state
// finds the actor again.
void actor_c::save_state(storage_folder_c& parent) const {
    auto* folder = new storage_folder_c(std::to_string(id_).c_str());
    parent.add(folder);
    if (!dependents_.empty()) {
        auto* dsl = new storage_folder_c("dsl");
        folder->add(dsl);
        for (const auto& dependent : dependents_) {
            const auto* unit = dependent->unit.get<logic_unit_c>();
            // A dependent whose unit is gone and which has no embryo name would load back as an
            // empty record, so it is dropped.
            if (unit == nullptr && dependent->embryo.length() == 0) continue;
            auto* record = new storage_folder_c();
            if (unit != nullptr) record->add(new servlib::storage_str_c("lu", unit->name()));
            if (dependent->embryo.length() != 0) record->add(new servlib::storage_str_c("emb", dependent->embryo));
            dsl->add(record);
        }
    }
    if (!chats_.empty()) folder->add(actor_write_chats(chats_));
    if ((flags_ & kKilled) != 0) folder->add(new servlib::storage_uint_c("ki", 1));
    folder->add(new servlib::storage_uint_c("se", flags_ & kSeMask));
}

// A linear search that returns the first match, or null when there is none. The list keeps
// ownership of the actor.
actor_c* actor_c::find_by_id(const actor_list_c& list, std::uint32_t id) {
    for (const auto& actor : list)
        if (actor->id_ == id) return actor.get();
    return nullptr;
}

servlib::storage_name_t actor_c::get_name(bool with_prefix) const {
    if (!with_prefix) return key_name_;
    return servlib::storage_name_t("c", 1, key_name_.c_str(), key_name_.length());
}

// True when at least one chat is available and the condition, if there is one, accepts the unit.
// The chat part is cached in kEngaged until kReevaluate is set again; the condition is checked on
// every call because its answer may depend on the unit passed in.
bool actor_c::is_engaged(logic_unit_c* self) {
    if ((flags_ & kReevaluate) != 0) {
        flags_ &= ~kEngaged;
        // A copy: the chats asked append the chats they lead to, which are
        // asked in turn.
        std::vector<std::uint32_t> chats = chats_;
        // Indexed, with the size read anew each round, because the vector can grow and move during
        // the call. If chats holds only 5 and asking about 5 appends 9, the next round asks about
        // 9. The first available chat ends the search.
        for (std::size_t i = 0; i < chats.size(); ++i) {
            bool available = false;
            if (!actor_rules_port().chat_available(chats[i], chats, available)) continue;
            if (available) {
                flags_ |= kEngaged;
                break;
            }
        }
        flags_ &= ~kReevaluate;
    }
    if ((flags_ & kEngaged) == 0) return false;
    if (!condition_) return true;
    return condition_->check(self);
}

void actor_c::kill() {
    // Set before the early return below, so the actor counts as killed even when there is no core
    // to notify.
    flags_ |= kKilled;
    if (g_core == nullptr) return;
    // The logic server's quests and the session's quests are told separately; either may be absent
    // without stopping the other.
    if (GameUiExists())
        if (quest_pool_if_c* quests = ModuleLogicServer_c::instance()->quests()) quests->on_enemy_hero_defeated(id_);
    if (g_core->session)
        if (quest_pool_if_c* quests = g_core->session->session_quests()) quests->on_enemy_hero_defeated(id_);
}

void actor_c::add_dependent(logic_unit_c* unit) {
    if (dependents_.size() == 1 && dependents_.front()->unit.get<logic_unit_c>() == unit) return;
    auto dependent = std::make_unique<dependent_s>();
    dependent->unit.set_target(unit);
    dependents_.push_back(std::move(dependent));
}

// Does nothing when the dependent's unit is gone or does not carry this actor.
void actor_c::set_active(const dependent_s& dependent, bool on) {
    logic_unit_c* unit = dependent.unit.get<logic_unit_c>();
    if (unit == nullptr || unit->actor_index(id_) < 0) return;
    unit->add_actor(id_, on);
    // A unit can carry several actors, so switching one off hides it only when no other is still
    // enabled. With actors 3 and 7 both enabled, switching off 3 returns early because of 7.
    // Switching one on skips this check and always shows the unit.
    if (!on) {
        for (std::uint32_t i = 0; i < unit->actor_count(); ++i) {
            bool enabled = false;
            unit->actor_at(i, &enabled);
            if (enabled) return;
        }
    }
    actor_rules_port().set_unit_hidden(*unit, !on, true);
}

// Names each box from the prefix, the actor id and the box index: prefix "m", id 12 and two boxes
// give "m_a12_0" and "m_a12_1". The id keeps names apart between actors, the index within one. A
// null prefix counts as empty, and a second call overwrites the names stored before.
std::vector<servlib::storage_name_t> actor_c::bind_boxes(const char* prefix) {
    std::vector<servlib::storage_name_t> names;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        const std::string name = std::string(prefix != nullptr ? prefix : "") + "_a" + std::to_string(id_) + "_" +
                                 std::to_string(i);
        boxes_[i]->embryo = servlib::storage_name_t(name.c_str());
        names.push_back(boxes_[i]->embryo);
    }
    return names;
}

void actor_list_load(actor_list_c& list, const storage_folder_c& definitions, const lu_storage_c* registry) {
    list.clear();
    for (std::uint32_t i = 0; i < definitions.count(); ++i) {
        const storage_item_base_c* child = definitions.get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        auto actor = std::make_unique<actor_c>(0);
        actor->load_definition(static_cast<const storage_folder_c&>(*child), registry);
        list.push_back(std::move(actor));
    }
    // Stable, so actors with equal ids stay in definition order and find_by_id returns the one
    // defined first.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->id() < b->id(); });
}

// Needs the list already filled by actor_list_load, since it creates no actors. Saved ids not in
// the list are skipped, and actors without a saved folder keep what they have.
void actor_list_load_state(actor_list_c& list, const storage_folder_c& actos, const lu_storage_c* registry) {
    for (std::uint32_t i = 0; i < actos.count(); ++i) {
        const storage_item_base_c* child = actos.get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        char* end = nullptr;
        const char* text = child->name().c_str();
        const unsigned long parsed = std::strtoul(text, &end, 10);
        // The whole name must parse as a number: "17" gives 17, while "17a" stops at the letter
        // and gives 0.
        const std::uint32_t id = end != text && *end == 0 && parsed <= 0xFFFFFFFFul ? static_cast<std::uint32_t>(parsed) : 0;
        if (actor_c* actor = actor_c::find_by_id(list, id))
            actor->load_state(static_cast<const storage_folder_c&>(*child), registry);
    }
}

storage_folder_c* actor_list_save_state(const actor_list_c& list, storage_folder_c& parent) {
    auto* actos = new storage_folder_c("actos");
    parent.add(actos);
    for (const auto& actor : list) actor->save_state(*actos);
    return actos;
}

// Derives the dependents from the units instead of from storage. All actors are cleared before the
// walk, because one actor may gain dependents from several units.
void actor_list_rebuild_dependents(actor_list_c& list, const lu_storage_c& registry) {
    for (auto& actor : list) actor->clear_dependents();
    for (std::uint32_t u = 0; u < registry.count(); ++u) {
        logic_unit_c* unit = registry.at(u);
        const std::uint32_t count = unit->actor_count();
        bool any_enabled = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            bool enabled = false;
            const std::uint32_t id = unit->actor_at(i, &enabled);
            if (actor_c* actor = actor_c::find_by_id(list, id)) actor->add_dependent(unit);
            // Counts enabled ids even when the list has no such actor, so they too keep the unit
            // from being hidden.
            any_enabled = any_enabled || enabled;
        }
        // Units carrying no actors at all are left as they are, and this pass only hides units,
        // never shows them.
        if (count != 0 && !any_enabled) actor_rules_port().set_unit_hidden(*unit, true, false);
    }
}

void actor_list_clear_se(actor_list_c& list) {
    for (auto& actor : list) actor->set_flags(actor->flags() & ~actor_c::kSeMask);
}

std::vector<servlib::storage_name_t> actor_list_bind_boxes(actor_list_c& list, const char* prefix) {
    std::vector<servlib::storage_name_t> names;
    for (auto& actor : list)
        for (auto& name : actor->bind_boxes(prefix)) names.push_back(name);
    return names;
}

void hero_c::load(const storage_folder_c& folder) {
    id = folder.get_uint("uid", 0);
    au = folder.get_uint("au", 0);
    h = folder.get_wstr("h");
    ato = folder.get_str("ato");
    sp.clear();
    const servlib::storage_name_t spells = folder.get_str("sp");
    const char* p = spells.c_str();
    // Splits at each slash: "a/b" gives "a" and "b", and "a//b" gives an empty entry between them.
    // A slash at the very end adds no entry, and an empty text gives none. The pointers run inside
    // spells, which therefore has to stay unchanged during the loop.
    while (*p != 0) {
        const char* slash = p;
        while (*slash != 0 && *slash != '/') ++slash;
        sp.emplace_back(p, static_cast<std::uint32_t>(slash - p));
        p = *slash == '/' ? slash + 1 : slash;
    }
    if (const storage_item_base_c* item = folder.find_item("fi")) {
        if (item->kind() != servlib::storage_kind_folder) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        fi.copy_from(static_cast<const storage_folder_c&>(*item));
    }
    le = folder.get_uint("le", 1);
    in = folder.get_uint("in", 1);
    ma = folder.get_uint("ma", 5);
    atk = folder.get_uint("atk", 1);
    de = folder.get_uint("de", 1);
}

void hero_list_load(hero_list_c& list, const storage_folder_c& definitions) {
    list.clear();
    for (std::uint32_t i = 0; i < definitions.count(); ++i) {
        const storage_item_base_c* child = definitions.get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        auto hero = std::make_unique<hero_c>();
        hero->load(static_cast<const storage_folder_c&>(*child));
        list.push_back(std::move(hero));
    }
    // Stable for the same reason as the actor list: among equal ids, hero_find_by_id returns the
    // hero defined first.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
}

hero_c* hero_find_by_id(const hero_list_c& list, std::uint32_t id) {
    for (const auto& hero : list)
        if (hero->id == id) return hero.get();
    return nullptr;
}
