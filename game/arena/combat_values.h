// Values the rules, scripts and screens derive from a unit's parameter
// block: the stack's health, wounds and losses, healing and resurrection,
// the named values conditions and scripts ask for, and the coloured texts
// the unit information shows for each parameter tag.
//
// Texts use the rich-text markup: a number above its reference is green
// ("<color=0,255,0>"), below red ("<color=255,56,19>"). The references are
// a chess piece's initial parameters ("a", "d", "i", "s", "k", "h", "n",
// "x"); a unit without them shows its numbers plain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct arena_actor_logic_params_s;
class client_arena_actor_c;
namespace servlib {
class storage_folder_c;
}

// "level", "count" and "leadership" in decimal, "race" the name of the
// unit's race (none without one); any other name none.
std::optional<std::string> get_named_value(const arena_actor_logic_params_s& params, const char* name);

// The race names: the game UI's list while one exists, else the
// configuration's.
std::vector<std::string> arena_current_race_names();

// The effective maximum health of one creature, critical chance, special
// attack bar, skip-move value and autofight value.
std::int32_t get_health(const arena_actor_logic_params_s& params);
std::int32_t get_krit(const arena_actor_logic_params_s& params);
std::int32_t get_disspec(const arena_actor_logic_params_s& params);
std::int32_t get_skipmove(const arena_actor_logic_params_s& params);
std::int32_t get_autofight(const arena_actor_logic_params_s& params);

// The top creature is below its maximum; the stack lost creatures or is
// wounded at its starting count.
bool is_wounded(const arena_actor_logic_params_s& params);
bool has_losses(const arena_actor_logic_params_s& params);
// Heals the top creature up to its maximum; the count never changes.
void heal(arena_actor_logic_params_s& params, std::int32_t points);
// Fills the top creature, then brings back whole creatures up to the
// starting count; answers the new top health (the starting count when the
// stack is above it, 0 for a full unwounded stack: nothing changes then).
std::int32_t add_health(arena_actor_logic_params_s& params, std::int32_t points);
// A dead stack raised to one creature of no health, then add_health.
std::int32_t resurrect(arena_actor_logic_params_s& params, std::int32_t points);

// The text of a tag (see the header comment): with movement_pair the
// movement shows "left/speed" when they differ; unit_type names the type for
// the hero's leadership reduction (null: the owner's atom name). init_pars
// are the chess piece's initial parameters, null for other units.
std::u16string get_tag_text(const arena_actor_logic_params_s& params, const std::u16string& tag, bool movement_pair,
                            const char* unit_type, const servlib::storage_folder_c* init_pars);
// A live unit's text: "name" is its label ("<label=cpn_" + atom name + ">"),
// any other tag its block's with the movement pair.
std::u16string unit_tag_text(const client_arena_actor_c& unit, const std::u16string& tag,
                             const servlib::storage_folder_c* init_pars);
