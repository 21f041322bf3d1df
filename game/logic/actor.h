// Actors and hero definitions. An actor is a character of the scenario the
// player meets through map objects: its chats, an optional condition, the
// logic units that show it on the maps (its dependents) and the treasure
// boxes the embryo table makes for it. The session description defines the
// actors and heroes; the game session keeps both lists sorted by id, saves
// the changing state of each actor under "actos" and reads it back.
//
// Conditions and chats belong to the scenario above this library: an actor
// reaches them through actor_rules_port(), which the session installs.
// Without it no condition is made and no chat is found (so no actor is
// engaged).
//
// (Other places name is_engaged test_unit.)
#pragma once

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <vector>

class logic_unit_c;
class lu_storage_c;

// A condition made from an actor's "co" folder; checked with the unit that
// asks as "$self".
class actor_condition_c {
public:
    virtual ~actor_condition_c() = default;
    virtual bool check(logic_unit_c* self) = 0;
};

class actor_rules_port_c {
public:
    virtual ~actor_rules_port_c() = default;
    // The condition its folder defines (by the folder's name); null when
    // none can be made.
    virtual std::unique_ptr<actor_condition_c> create_condition(const servlib::storage_folder_c& folder) {
        (void)folder;
        return nullptr;
    }
    // Looks the chat up in the session's chat table: false when there is no
    // such chat; else true, with whether it is available to an actor with
    // these chats (a chat may append the chats it leads to, which are then
    // asked in turn).
    virtual bool chat_available(std::uint32_t chat, std::vector<std::uint32_t>& chats, bool& available) {
        (void)chat, (void)chats;
        available = false;
        return false;
    }
    // Hides (or shows) the map object of a unit that shows actors: with
    // special_part_only only a special logic part; otherwise any atom but
    // one of kind 5. Nothing while the world objects are not there.
    virtual void set_unit_hidden(logic_unit_c& unit, bool hidden, bool special_part_only) {
        (void)unit, (void)hidden, (void)special_part_only;
    }
};
actor_rules_port_c& actor_rules_port();
// The installer keeps ownership; null restores the default.
void set_actor_rules_port(actor_rules_port_c* port);

// The u32 arrays of actor data ("asc" chat ids, a unit's ".actors"): a
// binary item of little-endian words, trailing bytes ignored; none for an
// item that is no binary item.
std::vector<std::uint32_t> actor_words_read(const servlib::storage_item_base_c* item);
std::vector<unsigned char> actor_words_bytes(const std::vector<std::uint32_t>& words);

class actor_c;
using actor_list_c = std::vector<std::unique_ptr<actor_c>>;

class actor_c {
public:
    // Flags word.
    static constexpr std::uint32_t kSeMask = 0xFFFF;       // the "se" value
    static constexpr std::uint32_t kKilled = 0x10000;      // "ki"
    static constexpr std::uint32_t kReevaluate = 0x20000;  // engagement to be worked out again
    static constexpr std::uint32_t kEngaged = 0x40000;
    static constexpr std::uint32_t kMapFlag = 0x80000;     // "mi"

    struct dependent_s {
        servlib::hook_s unit;
        servlib::storage_name_t embryo;
    };
    struct box_s {
        servlib::storage_name_t embryo;     // the embryo the box is bound to
        servlib::storage_folder_c definition;  // the "th" child it is made from
    };

    explicit actor_c(std::uint32_t id);
    virtual ~actor_c();
    actor_c(const actor_c&) = delete;
    actor_c& operator=(const actor_c&) = delete;

    // Reads the definition form ("uid", "fn", "fd", "fp", "mi", "co",
    // "asc", "dsl", "th"). A "co" whose first child is no folder is fatal.
    void load_definition(const servlib::storage_folder_c& folder, const lu_storage_c* registry);
    // The saved state: "dsl", "asc", "ki", "se" (absent "se" clears bits
    // 0..15, absent "ki" the killed bit, absent "asc" the chats).
    void load_state(const servlib::storage_folder_c& folder, const lu_storage_c* registry);
    void save_state(servlib::storage_folder_c& parent) const;

    static actor_c* find_by_id(const actor_list_c& list, std::uint32_t id);

    std::uint32_t id() const { return id_; }
    std::uint32_t flags() const { return flags_; }
    void set_flags(std::uint32_t flags) { flags_ = flags; }
    const servlib::storage_name_t& key_name() const { return key_name_; }
    // The key name, or "c" and the key name.
    servlib::storage_name_t get_name(bool with_prefix) const;
    const servlib::storage_wstr_t& name_text() const { return name_text_; }
    const servlib::storage_wstr_t& desc_text() const { return desc_text_; }
    const std::vector<std::uint32_t>& chats() const { return chats_; }
    std::uint32_t first_chat() const { return chats_.empty() ? 0 : chats_.front(); }
    // The first chat of the definition: the dialog a developer build offers
    // once the actor's chats were all taken away (0 when it defined none).
    std::uint32_t default_chat() const { return default_chat_; }
    void set_chats(std::vector<std::uint32_t> chats);
    const std::vector<std::unique_ptr<dependent_s>>& dependents() const { return dependents_; }
    const std::vector<std::unique_ptr<box_s>>& boxes() const { return boxes_; }
    bool has_condition() const { return condition_ != nullptr; }

    // Whether the player may meet the actor: worked out from its chats only
    // when the re-evaluate bit is set, then cached; an engaged actor with a
    // condition answers the condition (self = the asking unit).
    bool is_engaged(logic_unit_c* self);
    // Sets the killed bit and tells the quest pools.
    void kill();
    void add_dependent(logic_unit_c* unit);
    void clear_dependents() { dependents_.clear(); }
    // The actor-switch step: the dependent's unit enables or disables this
    // actor in ".actors" and its map part is shown or hidden.
    void set_active(const dependent_s& dependent, bool on);
    // Names each box prefix + "_a" + id + "_" + index; answers the names.
    std::vector<servlib::storage_name_t> bind_boxes(const char* prefix);

private:
    std::uint32_t id_;
    servlib::storage_name_t key_name_;
    std::vector<std::uint32_t> chats_;
    std::uint32_t default_chat_ = 0;
    servlib::storage_wstr_t name_text_;
    servlib::storage_wstr_t desc_text_;
    std::vector<std::unique_ptr<box_s>> boxes_;
    std::unique_ptr<actor_condition_c> condition_;
    std::uint32_t flags_ = kReevaluate;
    std::vector<std::unique_ptr<dependent_s>> dependents_;
};

// Releases the list, makes one actor per child in order, then sorts by id
// (stable: of equal ids the first defined is found).
void actor_list_load(actor_list_c& list, const servlib::storage_folder_c& definitions, const lu_storage_c* registry);
// Each child, named by a decimal id (0 when not a number), is read by the
// actor of that id; unknown ids are skipped.
void actor_list_load_state(actor_list_c& list, const servlib::storage_folder_c& actos, const lu_storage_c* registry);
// Adds and answers the "actos" folder.
servlib::storage_folder_c* actor_list_save_state(const actor_list_c& list, servlib::storage_folder_c& parent);
// Dependents from the registry's units' ".actors", in registry order; a
// unit that lists actors but enables none has its map object hidden.
void actor_list_rebuild_dependents(actor_list_c& list, const lu_storage_c& registry);
void actor_list_clear_se(actor_list_c& list);
// bind_boxes on every actor; answers every name made, in order.
std::vector<servlib::storage_name_t> actor_list_bind_boxes(actor_list_c& list, const char* prefix);

class hero_c {
public:
    hero_c() = default;
    virtual ~hero_c() = default;
    hero_c(const hero_c&) = delete;
    hero_c& operator=(const hero_c&) = delete;

    // "uid", "au", "h", "ato", "sp" (split at "/"), "fi" (copied; a "fi"
    // that is no folder is fatal), "le", "in", "ma", "atk", "de".
    void load(const servlib::storage_folder_c& folder);

    std::uint32_t id = 0;
    std::uint32_t au = 0;
    servlib::storage_wstr_t h;
    servlib::storage_name_t ato;
    std::vector<servlib::storage_name_t> sp;
    servlib::storage_folder_c fi;
    std::uint32_t le = 1;
    std::uint32_t in = 1;
    std::uint32_t ma = 5;
    std::uint32_t atk = 1;
    std::uint32_t de = 1;
};
using hero_list_c = std::vector<std::unique_ptr<hero_c>>;

void hero_list_load(hero_list_c& list, const servlib::storage_folder_c& definitions);
hero_c* hero_find_by_id(const hero_list_c& list, std::uint32_t id);
