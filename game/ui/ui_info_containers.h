// The info containers of the game UI shell: the Lua text generator ("gen"),
// the common game texts ("cgi"), the hero army panel's counts ("hui") and a
// special attack's hint ("hnt");
// and the generator's publishing, which registers a new generator under
// "gen" unless publishing is locked.
#pragma once

#include "game/core/info_container.h"

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <string>

class aa_attack_c;
class item_builder_c;
class logic_unit_c;

// A text generator: its texts are the answers of Lua functions. A tag is a
// function name, or a name, ',' and a text parameter (at most 255 bytes);
// the function runs with the hero's contexts (the bound unit's when one is
// bound) and its string answer (at most 4095 bytes) is the text.
class gen_text_c final : public interface_info_container_c {
public:
    static constexpr std::size_t kMaxParameter = 255;
    static constexpr std::size_t kMaxAnswer = 4095;

    gen_text_c() = default;
    servlib::storage_wstr_t text(const char* tag) override;

    // Builds a generator bound to the unit (none: unbound) and registers it
    // under "gen"; nothing while publishing is locked.
    static void publish_for_logic_unit(logic_unit_c* unit);
    // Builds a generator for an entry a hint or message talks about (kind
    // 3 a worn item, 4 a rucksack item, ...; its item definition; a count,
    // level or instance id; the owner unit, watched, or none) and registers
    // it under "gen"; nothing while publishing is locked.
    static void publish_for_entry(std::int32_t kind, const item_builder_c* item, std::int32_t count,
                                  logic_unit_c* owner);
    // Registers a generator a screen built itself (the caller's reference
    // stays the caller's); nothing while publishing is locked.
    static void publish(gen_text_c* generator);
    static void lock_publishing();
    static void unlock_publishing();
    static bool publishing_locked();

    // The watched unit (null when none, or once it died).
    logic_unit_c* unit() const;
    // The entry of publish_for_entry (none for the other generators).
    bool has_entry() const { return has_entry_; }
    std::int32_t entry_kind() const { return entry_kind_; }
    const item_builder_c* entry_item() const { return entry_item_; }
    std::int32_t entry_count() const { return entry_count_; }

private:
    servlib::hook_s unit_;
    bool has_entry_ = false;
    std::int32_t entry_kind_ = 0;
    const item_builder_c* entry_item_ = nullptr;
    std::int32_t entry_count_ = 0;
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

// "<imgl=" + picture + ">".
std::u16string make_image_left_tag(const char* picture);
