// The info containers of the game UI shell: the Lua text generator ("gen"),
// the common game texts ("cgi"), the hero army panel's counts ("hui") and a
// special attack's hint ("hnt");
// and the generator's publishing, which registers a new generator under
// "gen" unless publishing is locked.
#pragma once

#include "game/core/info_container.h"

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"
#include "game/logic/skill_lua.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class aa_attack_c;
class chesscell_c;
class client_arena_actor_c;
struct arena_actor_logic_params_s;
class item_builder_c;
class logic_unit_c;
class skill_c;

// A text generator: its texts are the answers of Lua functions. A tag is a
// function name, or a name, ',' and a text parameter (at most 255 bytes).
// The function runs on a Logic record of the bound unit (else the hero,
// else a unit made for the call) that carries the generator's fields (what
// skill_name, dmg_params, attack_params and the skill functions read); with
// a bound battle unit also on an Attack record of that unit, its attack
// and the target cell, and the unit's handle is its first argument (the
// parameter, when there is one, comes after it). A string answer (at most
// 4095 bytes) is the text.
class gen_text_c final : public interface_info_container_c {
public:
    static constexpr std::size_t kMaxParameter = 255;
    static constexpr std::size_t kMaxAnswer = 4095;
    static constexpr std::size_t kMaxTriples = gen_text_skill_s::kRows;

    gen_text_c() = default;
    servlib::storage_wstr_t text(const char* tag) override;

    // Each publishing operation builds a generator with one binding and
    // registers it under "gen" (replacing the previous one); nothing while
    // publishing is locked.
    // A logic unit (watched), or nothing.
    static void publish_for_logic_unit(logic_unit_c* unit);
    // A battle unit (watched).
    static void publish_for_client(client_arena_actor_c* client);
    // An attacking battle unit, its attack, the unit attacked and the cell
    // aimed at (all but the cell watched; either of the last two may be
    // null). With an attack and a unit on an arena the blow is estimated
    // at once, in the estimating mode the computer player's scripts use
    // too, without being applied: the scripts read damage, rage, creatures
    // killed, health of the new top creature and creatures left, in that
    // order, as the five damage numbers.
    static void publish_for_attack(client_arena_actor_c* attacker, aa_attack_c* attack,
                                   client_arena_actor_c* target, chesscell_c* cell);
    // A battle unit (watched), a number and a name: the scripts read them
    // as the number and the skill name.
    static void publish_for_client_and_name(client_arena_actor_c* client, std::int32_t number, const char* name);
    // A text, a count and up to six triples (further ones are left out):
    // the scripts read them as the skill name, the number and the rows of
    // three costs.
    static void publish_for_list(const char* text, std::int32_t count, const std::int32_t (*triples)[3],
                                 std::size_t triple_count);
    // A skill of the skill table: the scripts read its name as the skill
    // name, its level count as the number and its levels' rune costs
    // (might, mind, magic; the first six levels) as the rows of costs.
    static void publish_for_skill(const skill_c& skill);
    // Builds a generator for an entry a hint or message talks about (kind
    // 3 a worn item, 4 a rucksack item, ...; its item definition; a count,
    // level or instance id; the owner unit, watched, or none) and registers
    // it under "gen"; nothing while publishing is locked.
    static void publish_for_entry(std::int32_t kind, const item_builder_c* item, std::int32_t count,
                                  logic_unit_c* owner);
    // A battle unit (watched; a unit information window's display unit
    // too), one of its attacks (watched, or null) and the owner's name: the
    // scripts read the name as the skill name.
    static void publish_for_arena_unit(client_arena_actor_c* unit, aa_attack_c* attack, const char* owner_name);
    // A generator for an ability a hint talks about (the pet's and the
    // spirits' menus): the battle unit that owns it (watched, or null), its
    // attack (watched, or null) and a copy of the ability's parameters,
    // which the scripts' attack record carries as its parameters. The caller
    // holds the one reference and publishes it.
    static gen_text_c* make_for_ability(client_arena_actor_c* client, aa_attack_c* attack,
                                        const servlib::storage_folder_c& params);
    // The ability's parameters (null for the other generators).
    const servlib::storage_folder_c* ability_params() const { return params_.get(); }
    // The damage mode of the estimate (never 0, which would store the
    // attacker's "last_dmg").
    static constexpr std::int32_t kEstimateMode = 3;
    // Whether the estimated blow leaves the attacked stack without
    // creatures (false without an estimate).
    bool kills_target() const { return kills_; }
    // Registers a generator a screen built itself (the caller's reference
    // stays the caller's); nothing while publishing is locked.
    static void publish(gen_text_c* generator);
    static void lock_publishing();
    static void unlock_publishing();
    static bool publishing_locked();

    // The watched unit (null when none, or once it died).
    logic_unit_c* unit() const;
    // The watched battle unit, its attack and target (null when none, or
    // once they died) and the target cell.
    client_arena_actor_c* client() const;
    aa_attack_c* attack() const;
    client_arena_actor_c* target() const;
    chesscell_c* cell() const { return cell_; }
    // What the Logic functions read while the generator's script runs.
    const gen_text_skill_s& fields() const { return fields_; }
    // The entry of publish_for_entry (none for the other generators).
    bool has_entry() const { return has_entry_; }
    std::int32_t entry_kind() const { return entry_kind_; }
    const item_builder_c* entry_item() const { return entry_item_; }
    std::int32_t entry_count() const { return entry_count_; }

private:
    // Fills the damage numbers and the kill flag from one blow computed
    // but not applied; nothing without an attack or a unit on an arena.
    void estimate_damage(client_arena_actor_c* attacker, aa_attack_c* attack, client_arena_actor_c* target,
                         chesscell_c* cell);
    // Registers the new generator and drops the publisher's reference.
    static void publish_new(gen_text_c* generator);

    gen_text_skill_s fields_;
    servlib::hook_s unit_;
    servlib::hook_s client_;
    servlib::hook_s attack_;
    servlib::hook_s target_;
    chesscell_c* cell_ = nullptr;  // board cells live as long as the board
    bool has_entry_ = false;
    std::int32_t entry_kind_ = 0;
    const item_builder_c* entry_item_ = nullptr;
    std::int32_t entry_count_ = 0;
    std::unique_ptr<servlib::storage_folder_c> params_;
    bool kills_ = false;
};

// "cgi": the hero's name ("player", "Unknown" without a hero) and level
// ("playerlv", "-1" without one).
class common_game_info_c final : public interface_info_container_c {
public:
    servlib::storage_wstr_t text(const char* tag) override;
};

// "hui": "cnt" and a digit N: the count of the hero army's slot N in
// decimal, empty for an empty slot.
class hui_informator_c final : public interface_info_container_c {
public:
    servlib::storage_wstr_t text(const char* tag) override;
};

// "hnt": a battle unit's special attack, watched (a dead attack answers
// empty): "hide_moves" ("1" or "0"), "moves" (the moves left), "reload"
// (the turns until it is ready) and "reloadtotal" (its full reload).
class sattack_info_c final : public interface_info_container_c {
public:
    explicit sattack_info_c(aa_attack_c* attack);
    servlib::storage_wstr_t text(const char* tag) override;
    aa_attack_c* attack() const;

private:
    servlib::hook_s attack_;
};

// "cpi": a battle unit (watched), or a unit named with its army actor
// index (the slot - 1; -1 for none) and a parameter block of its own.
// Texts: a live battle unit's texts for the tag; else, with a unit name,
// "name" gives "<label=cpn_" + name + ">", "number" nothing while the
// number is hidden, every other tag the block's text for the tag; without
// either, nothing. Pictures: "face" (the unit's picture name + ".png"),
// "race" (the "races" block's picture of the unit's race), "_spell_N" (the
// picture of the unit's N-th spell, counted from 1; empty when none),
// "morales" (the morale picture of the battle unit, or of army slot
// index 0..4 from the game UI's army cache; empty for an empty slot or an
// index of 5 and above); any other tag "unknown_picture.png".
class arena_actor_info_c final : public interface_info_container_c {
public:
    explicit arena_actor_info_c(client_arena_actor_c* unit);
    explicit arena_actor_info_c(std::int32_t actor_index);
    ~arena_actor_info_c() override;

    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    void set_unit_name(const char* name) { unit_name_ = name != nullptr ? name : ""; }
    const std::string& unit_name() const { return unit_name_; }
    std::int32_t actor_index() const { return actor_index_; }
    // The battle unit while it lives, else null.
    client_arena_actor_c* unit() const;
    // The container's own block (the named unit's parameters).
    arena_actor_logic_params_s& params() { return *params_; }
    const arena_actor_logic_params_s& params() const { return *params_; }

    bool hide_number = false;

private:
    // The block the texts and pictures are read from: the live unit's,
    // else the container's own.
    const arena_actor_logic_params_s* shown_params() const;

    servlib::hook_s unit_;
    std::string unit_name_;
    std::int32_t actor_index_ = -1;
    std::unique_ptr<arena_actor_logic_params_s> params_;
};

// "<imgl=" + picture + ">".
std::u16string make_image_left_tag(const char* picture);
