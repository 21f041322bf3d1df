// item_builder_c: one item template, built once per session from one
// sub-block of "items.txt". So far it holds what the units' items need:
// name, category, price, "params", the counter record (default count and
// limit, counter flags, "onchange"/"onchest" and the change listeners), the
// object record's "mods", "use", "wifeslots", "setref", race and property
// bits, and the links of the session's item table, the spell record, the
// scripts and conditions, and the texts (item_texts.cpp); an object's
// "army" is an army embryo.
//
// Counters (item_counters.cpp): the effective value of a counter entry, the
// rules of storing one, the change record's report with the "onchange" and
// "onchest" script hooks, and the application of a worn item's "mods".
//
// (Other places call get_counter/set_counter item_counter_get and
// item_counter_store, make_entry item_entry_create, apply_mods
// item_effect_apply and notify item_change_announce.)
#pragma once

#include "game/logic/item_templates.h"

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/str.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace servlib {
class block_par_c;
}

class logic_unit_c;
class aa_attack_c;
class client_arena_actor_c;

// Called on every reported change of a counter: (template, counter index,
// old value, new value).
using item_change_callback_fn = void (*)(const item_builder_c* item, std::int32_t counter, std::int32_t old_value,
                                         std::int32_t new_value);

struct item_counter_data_s {
    std::vector<item_change_callback_fn> callbacks;
    servlib::storage_name_t onchange;
    servlib::storage_name_t onchest;
    std::int32_t limit = 0;
    std::int32_t count = 0;
    std::uint32_t flags = 0;
};

// The script kinds of an object, in their numbering.
enum : std::int32_t { item_script_count = 12 };
extern const char* const kItemScriptNames[item_script_count];
// 0..11 for a script name, 12 for any other.
std::int32_t item_script_index(const char* name);

class embryo_army_c;
class action_container_c;
class condition_simple_c;

// One "mods" entry read once ("counter=modifier,amount" or
// "counter=modifier,amount%"): what a rebuild adds where.
struct item_mod_s {
    servlib::storage_name_t counter;
    // The whole text, for the reports.
    std::string text;
    // "%" + the modifier, or for a percentage "%" + its first letter + "pr".
    std::string modifier;
    std::int32_t amount = 0;
    // Exactly one comma.
    bool well_formed = false;
    // The amount is a number.
    bool amount_ok = false;
};

struct item_object_data_s {
    item_object_data_s();
    ~item_object_data_s();
    item_object_data_s(const item_object_data_s&) = delete;
    item_object_data_s& operator=(const item_object_data_s&) = delete;

    const servlib::storage_folder_c& mods() const { return mods_; }
    // The entries other than "@" in order, read when the mods were set.
    const std::vector<item_mod_s>& parsed_mods() const { return parsed_mods_; }
    // The only way to change the mods: fill(folder) writes them, then they
    // are read again.
    template <class Fill>
    void set_mods(Fill&& fill) {
        fill(mods_);
        parse_mods();
    }

    servlib::storage_folder_c fight;
    servlib::storage_folder_c use;
    servlib::storage_folder_c wifeslots;
    std::vector<std::string> children;
    std::uint32_t maxcount = 0;
    std::uint32_t level = 1;
    std::uint32_t weight = 10;
    std::uint32_t props = 0;
    // Next to the words a random item rule tests for every template.
    std::int32_t race = -1;
    servlib::storage_name_t arena;
    // The location the item opens when taken ("openmap").
    servlib::storage_name_t openmap;
    servlib::storage_name_t setref;
    // The saved forms of the action lists of each script kind ("actions",
    // "@" + the kind's text, hex-coded), null for a kind without one; and of
    // the use, pacify and medal conditions ("usec", "pacic", "medc").
    std::unique_ptr<servlib::storage_folder_c> scripts[item_script_count];
    std::unique_ptr<servlib::storage_folder_c> usec;
    std::unique_ptr<servlib::storage_folder_c> pacic;
    std::unique_ptr<servlib::storage_folder_c> medc;
    std::int32_t medclass = -1;
    std::int32_t medtype = -1;
    // The army the item stands for ("army": an army embryo's definition), or
    // null.
    std::unique_ptr<embryo_army_c> army;
    // The action lists and conditions built from those folders on first use
    // (item_script_list, item_condition in item_use.cpp).
    mutable std::unique_ptr<action_container_c> lists[item_script_count];
    mutable bool lists_built[item_script_count] = {};
    mutable std::unique_ptr<condition_simple_c> conditions[3];
    mutable bool conditions_built[3] = {};

private:
    void parse_mods();

    servlib::storage_folder_c mods_;
    std::vector<item_mod_s> parsed_mods_;
};

// A spell's record: per level 1..3 its mana and crystal costs.
struct item_spell_data_s {
    servlib::storage_name_t button_image;
    servlib::storage_name_t icon;
    std::int32_t school = 1;
    std::int32_t profit = 2;
    std::int32_t mana[3] = {};
    std::int32_t crystals[3] = {};
    std::int32_t level = 1;
    // School 5 (adventure-map spells): the "action" function's name.
    servlib::storage_name_t attack_class;
    servlib::storage_folder_c attack;
    servlib::storage_name_t each_turn_class;
    servlib::storage_folder_c each_turn_attack;
    servlib::storage_name_t onremove;
    bool hide = false;
    bool rare = false;
};

// The bytes of a hex text (pairs of digits; an odd last digit is ignored);
// false for a character that is not a hex digit.
bool item_hex_bytes(const char* text, std::vector<std::uint8_t>& bytes);
// A hex-coded storage tree read into a folder; null when the text is not
// hex or the bytes are no tree.
std::unique_ptr<servlib::storage_folder_c> item_hex_folder(const char* text);

// Property bits the system tests.
enum : std::uint32_t {
    item_prop_opens_slots = 1,
    item_prop_medal = 8,
    item_prop_living = 16,
    item_prop_stackable = 32,
    item_prop_usable = 256,
    item_prop_goes_with_slots = 1024,
};

class item_builder_c;
class item_hint_templates_c;

// The characters of the templates' text keys ("label", "hint", ...) of one
// table load, packed one after another in chunks that never move: loading
// thousands of templates copies their keys without an allocation each, and
// the views it hands out stay valid while the store lives.
class item_text_store_c {
public:
    std::u16string_view add(std::u16string_view text);

private:
    static constexpr std::size_t kChunk = 16384;
    std::vector<std::unique_ptr<char16_t[]>> chunks_;
    std::size_t used_ = 0;
    std::size_t room_ = 0;
};

// What the session's item table knows of a template before building it:
// the object's race index and property bits (the texts choose their hint
// templates by the bits), the hint templates read once for the load
// (shared by its templates, which build their texts from them) and the
// store of the load's text keys.
struct item_load_s {
    std::int32_t race = -1;
    std::uint32_t props = 0;
    std::shared_ptr<const item_hint_templates_c> templates;
    std::shared_ptr<item_text_store_c> text_store;
};

// The battle side's attack maker (the attack kinds install it): out becomes
// the attack of the class made from the folder for the owner, null for an
// empty or unknown class; a scripted attack receives the item and level.
using item_attack_maker_t = void (*)(std::unique_ptr<aa_attack_c>& out, const char* attack_class,
                                     client_arena_actor_c* owner, const servlib::storage_folder_c* folder,
                                     const item_builder_c* item, std::int32_t level);
void set_item_attack_maker(item_attack_maker_t maker);

class item_builder_c {
public:
    // Loads the template from its definition block (a null block is empty);
    // its texts are built when first read. Without a load record the object
    // has no race and no property bits, and the hint templates are read for
    // the call.
    item_builder_c(const char* name, const servlib::block_par_c* definition, const item_load_s* load = nullptr);
    ~item_builder_c();
    item_builder_c(const item_builder_c&) = delete;
    item_builder_c& operator=(const item_builder_c&) = delete;

    const servlib::storage_name_t& name() const { return name_; }
    const servlib::storage_name_t& image() const { return image_; }
    // The definition's text keys ("hint_config", "label", "hint",
    // "information_label", "maphint", "mapinfo"; empty when absent).
    const std::u16string& hint_config() const { return text_key(text_key_hint_config); }
    const std::u16string& label() const { return text_key(text_key_label); }
    const std::u16string& hint() const { return text_key(text_key_hint); }
    const std::u16string& information_label() const { return text_key(text_key_information_label); }
    const std::u16string& maphint() const { return text_key(text_key_maphint); }
    const std::u16string& mapinfo() const { return text_key(text_key_mapinfo); }
    const servlib::storage_folder_c& atoms() const { return atoms_; }
    // The texts (item_texts.cpp): the name players read, the header line,
    // the information text, and the map hint and map information (null when
    // the definition has none). All five are built together, once, when the
    // first of them is read: a table of thousands of templates loads without
    // building texts that no screen may ever show.
    using text_t = servlib::str_template_c<char16_t>;
    const text_t& name_text() const { return built_texts().name_text_; }
    const text_t& header_text() const { return built_texts().header_text_; }
    const text_t& info_text() const { return built_texts().info_text_; }
    const text_t* map_hint_text() const { return built_texts().has_map_hint_ ? &map_hint_text_ : nullptr; }
    const text_t* map_info_text() const { return built_texts().has_map_info_ ? &map_info_text_ : nullptr; }
    item_spell_data_s* spell() const { return spell_.get(); }
    std::int32_t category() const { return category_; }
    std::int32_t price() const { return price_; }
    const servlib::storage_folder_c& params() const { return params_; }
    item_counter_data_s* counter() const { return counter_.get(); }
    item_object_data_s* object() const { return object_.get(); }

    // The session's item table sets these.
    item_builder_c* prev() const { return prev_; }
    item_builder_c* next() const { return next_; }
    void set_links(item_builder_c* prev, item_builder_c* next) {
        prev_ = prev;
        next_ = next;
    }
    std::uint32_t table_slot() const { return table_slot_; }
    void set_table_slot(std::uint32_t slot) { table_slot_ = slot; }

    // Property bits (0 without an object record) and their tests.
    std::uint32_t get_props() const { return object_ ? object_->props : 0; }
    bool is_living() const { return (get_props() & item_prop_living) != 0; }
    bool is_usable() const { return (get_props() & item_prop_usable) != 0; }
    bool is_stackable() const { return (get_props() & item_prop_stackable) != 0; }
    bool opens_slots() const { return (get_props() & item_prop_opens_slots) != 0; }
    bool goes_with_slots() const { return (get_props() & item_prop_goes_with_slots) != 0; }
    // The "use" block's "moral" as an integer, 0 when absent.
    std::int32_t get_moral() const;
    // The "use" block's "upgrade" (the item it upgrades into).
    bool has_upgrade() const;
    servlib::storage_name_t get_upgrade() const;
    // The price for the hero (buying 1, selling 0): the price times the
    // hero's trade coefficient (1 without a hero), cut toward zero.
    std::int32_t get_price(std::int32_t mode) const;
    // A spell's mana cost at a level (1..3): a negative word is a
    // percentage of the hero's "mana" limit; 0 outside the levels.
    std::int32_t get_mana_cost(std::int32_t level) const;
    // A spell's crystal cost at a level less a discount and, with a hero,
    // the hero's "alchemist" share of the cost; never below 1.
    std::int32_t get_crystal_cost(std::int32_t level, std::int32_t discount, const logic_unit_c* hero = nullptr) const;
    // The medal type of an upgrade chain ("base_1", "base_2", ...): the
    // medtype of the chain's first item.
    std::int32_t medal_type() const;
    // The template text of a kind ("taken", "hint", ...) of the
    // configuration's "templates"/"objects" block that best matches the
    // item's property bits: exact 4, a superset 3 (ends the walk), a common
    // bit 2, "*" 1; the first of equal scores; empty when none scores.
    std::u16string find_hint_template(const char16_t* kind) const;
    // The same from templates already read.
    std::u16string find_hint_template(const item_hint_templates_c& templates, const char16_t* kind) const;

    // ---- texts (item_texts.cpp) ---------------------------------------------------------
    // Each computes its cached text (the first read of a text calls them in
    // this order). Label references are expanded and templates applied by
    // the game's language table; a missing label is reported there and reads
    // empty; without a language table every label reads empty.
    void get_name_text() const;
    void get_header_text(const item_hint_templates_c& templates) const;
    void get_info_text(const item_hint_templates_c& templates) const;
    void get_map_hint_text(const item_hint_templates_c& templates) const;
    void get_map_info_text(const item_hint_templates_c& templates) const;
    // The hint, built on every call: objects apply the "hint" template to
    // "hint", other items expand its label; the item's name without "hint".
    std::u16string get_hint() const;
    // The map texts as one unexpanded label reference, as pregenerated
    // records store them: objects "<label=" + the "mhint" ("minfo")
    // template + "," + "maphint" ("mapinfo") + ">", other items the
    // reference to the value; false when the value is empty.
    bool get_map_hint_label(std::u16string& out) const;
    bool get_map_info_label(std::u16string& out) const;

    // The text of the named "params" entry, empty when absent.
    servlib::storage_name_t get_param_str(const char* name) const;
    // A spell's battle attack: the spell's attack (with each_turn, its
    // each-turn attack) made by class name from its folder for the owner
    // (none: a hero's cast) through the installed attack maker, which hands
    // a scripted attack this spell and the level. Without a spell record
    // the maker is asked for no class (no attack). False (out untouched)
    // when no maker is installed; else whether an attack was made.
    bool create_attack(std::unique_ptr<aa_attack_c>& out, client_arena_actor_c* owner, std::int32_t level,
                       bool each_turn) const;
    // The first "mods" entry named exactly "@" whose text starts with prefix.
    const servlib::storage_item_base_c* find_special_mod(const char* prefix) const;

    // ---- counters (item_counters.cpp) -----------------------------------------------------
    std::int32_t get_counter(const servlib::storage_folder_c& entry, std::int32_t index) const;
    // get_counter of index 0 (count) and 1 (limit) from one walk of the entry.
    void get_counters(const servlib::storage_folder_c& entry, std::int32_t* count, std::int32_t* limit) const;
    void set_counter(item_counter_change_s& record, logic_unit_c* unit, servlib::storage_folder_c& entry,
                     std::int32_t value, std::int32_t index, bool raw) const;
    // Reports a filled record: for the hero, the change listeners (script
    // hook on) and the display's highlight; the record's unit is cleared.
    static void notify(item_counter_change_s& record);
    // For the hero only: the listeners of counter 0 (count) or 1 (limit),
    // with the script hook suppressed.
    void notify_count_limit(logic_unit_c* unit, std::int32_t count, std::int32_t limit) const;
    void notify_count(logic_unit_c* unit, std::int32_t old_value, std::int32_t new_value) const;
    void notify_limit(logic_unit_c* unit, std::int32_t old_value, std::int32_t new_value) const;
    // Casts an adventure-map spell (school 5): its "action" function runs
    // without arguments under the unit's Logic context and answers a
    // boolean (false when the call fails, reported once per text, or
    // answers anything else).
    bool execute_advspell_action(logic_unit_c* unit) const;
    // The "onchest" hook: count and limit replaced by the script's two results.
    void run_onchest(logic_unit_c* unit, std::int32_t& count, std::int32_t& limit) const;
    // Adds m times each "mods" entry to the unit's counter entries.
    void apply_mods(logic_unit_c* unit, std::int32_t m, servlib::storage_folder_c& items) const;
    // The change listener a template with "onchange" installs: runs the
    // script unless the notification suppresses it.
    static void on_counter_change(const item_builder_c* item, std::int32_t counter, std::int32_t old_value,
                                  std::int32_t new_value);

    // ---- entries and copies ---------------------------------------------------------------
    // A new entry folder named by the template (the caller owns it).
    servlib::storage_folder_c* make_entry(logic_unit_c* unit, std::int32_t count, bool with_mods) const;
    // A new copy's state written into an entry.
    void write_state(logic_unit_c* unit, servlib::storage_folder_c& folder) const;

private:
    void run_listeners(logic_unit_c* unit, std::int32_t counter, std::int32_t old_value, std::int32_t new_value,
                       bool suppress) const;

    // The template with its five texts built (on the first call).
    const item_builder_c& built_texts() const {
        if (!texts_built_) build_texts();
        return *this;
    }
    void build_texts() const;
    text_t applied_text(const item_hint_templates_c& templates, const char16_t* kind, const std::u16string& value) const;
    bool map_label(const char16_t* kind, const std::u16string& value, std::u16string& out) const;

    servlib::storage_name_t name_;
    servlib::storage_name_t image_;
    // The text keys sit in the load's store (held while any is set); the
    // strings the accessors hand out are copied from there together, on the
    // first read of any.
    enum text_key_e : std::uint8_t {
        text_key_hint_config,
        text_key_label,
        text_key_hint,
        text_key_information_label,
        text_key_maphint,
        text_key_mapinfo,
        text_key_count
    };
    const std::u16string& text_key(text_key_e key) const {
        if (!text_keys_copied_) copy_text_keys();
        return text_keys_[key];
    }
    void copy_text_keys() const;
    std::shared_ptr<const item_text_store_c> text_store_;
    std::array<std::u16string_view, text_key_count> text_key_sources_;
    mutable std::array<std::u16string, text_key_count> text_keys_;
    mutable bool text_keys_copied_ = false;
    // Built on first read (built_texts) from the hint templates of the load.
    std::shared_ptr<const item_hint_templates_c> hint_templates_;
    mutable text_t name_text_;
    mutable text_t header_text_;
    mutable text_t info_text_;
    mutable text_t map_hint_text_;
    mutable text_t map_info_text_;
    mutable bool has_map_hint_ = false;
    mutable bool has_map_info_ = false;
    mutable bool texts_built_ = false;
    servlib::storage_folder_c atoms_;
    std::unique_ptr<item_spell_data_s> spell_;
    std::int32_t category_ = item_kind_counter;
    std::int32_t price_ = 0;
    servlib::storage_folder_c params_;
    std::unique_ptr<item_counter_data_s> counter_;
    std::unique_ptr<item_object_data_s> object_;
    item_builder_c* prev_ = nullptr;
    item_builder_c* next_ = nullptr;
    std::uint32_t table_slot_ = 0;
};

// The notification globals: the unit of the change being reported, and
// whether the "onchange" script is suppressed (announcements).
logic_unit_c* item_notify_unit();
bool item_notify_suppressed();

// item_state_s's three forms: empty (no template, morale 100); a new copy of
// the template; a copy stored in an entry.
item_state_s item_state_new(const item_builder_c* item);
item_state_s item_state_from_entry(const item_builder_c* item, const servlib::storage_folder_c& entry);
// "id"; "moral" for living templates; "lvars" when not empty, else removed.
void item_state_write(const item_state_s& state, servlib::storage_folder_c& folder);

// Fills a copy's variables from the template's "params" (keeping its old
// "rndid" when asked). While the game UI exists, a copy of an item the
// session's map-item registry knows gets its text as "map"; a copy with a
// "map" of its own but no registered text leaves the unit waiting for it.
void item_state_init_lvars(item_state_s& state, logic_unit_c* unit, bool keep_rndid);
// Gives the copy a random id unless it has one (or when forced): the seed
// advances once.
void item_state_ensure_rndid(item_state_s& state, std::uint32_t* seed, bool force);
