// The battle log's lines: what an executed action, a defence or a wait
// tells. The composer builds the rich text (label references resolved when
// the line is shown, label texts looked up at once) and gives the hero's pet
// its emotion code on the action's first hit; keeping and showing the line
// is the screen's. It is rule-side so that a battle played without a screen
// gives its pet the same emotions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace servlib {
class servlang_base_c;
}
class aa_attack_c;
class client_arena_actor_c;
class game_location_arena_c;
class location_arena_data_c;
struct attack_execute_params_s;
struct damage_result_s;

// Result flags the log reads from a damage result.
enum : std::uint32_t {
    BATTLE_LOG_CRITICAL = 0x2u,
    BATTLE_LOG_MISS = 0x4u,
    BATTLE_LOG_HALF = 0x10u,
};

// The label of the leader of a side: "<label=erig_name>" for the ally side
// (value 2), else "<label=hero_name>". (An enemy side's own hero label
// waits for the battle's enemy-hero look-up.)
std::u16string get_side_leader_label(std::uint32_t side_bits);
// The label key naming a special attack: its hint heading key less the last
// four characters, then "name"; empty without a heading.
std::u16string special_attack_name_key(const aa_attack_c* attack);

// Name texts of a unit: "<label=cpn_" / "<label=cpsn_" + its atom's name
// + ">", by count the plural one for more than one creature; the coloured
// name is framed by the side's colour opener and "</color>".
std::u16string unit_singular_ref(const client_arena_actor_c& unit);
std::u16string unit_plural_ref(const client_arena_actor_c& unit);
std::u16string unit_count_ref(const client_arena_actor_c& unit);
std::u16string unit_coloured_name(const client_arena_actor_c& unit, const std::u16string& reference);
// The creature count of a unit's stack.
std::int32_t unit_creature_count(const client_arena_actor_c& unit);
// Replaces every occurrence of the tag.
void replace_all(std::u16string& text, std::u16string_view tag, std::u16string_view by);

class battle_log_c {
public:
    // At most this many damage results take part in one action's line.
    static constexpr std::size_t kMaxResults = 100;

    explicit battle_log_c(const servlib::servlang_base_c& language) : language_(language) {}

    // The line of an executed action (kind 0 a unit, 1 a spell, 2 a spirit;
    // empty: no line), after the pet emotion of its first hit is written
    // into the queued damage commands. The attack of a spell must be a
    // scripted one (fatal otherwise).
    std::u16string compose_action(std::int32_t kind, const attack_execute_params_s& params,
                                  client_arena_actor_c* actor, aa_attack_c* attack) const;
    // The line of a unit that takes the defensive stance with the bonus, or
    // waits (value -1); it carries its image reference.
    std::u16string compose_defense(const client_arena_actor_c& unit, std::int32_t value) const;

    // One result's sentence appended to the line.
    void damage_sentence(std::u16string& line, const damage_result_s& result, const aa_attack_c* attack) const;
    // The target's add-log label text appended when due; the key is used
    // once.
    void append_addlog(std::u16string& text, const damage_result_s& result) const;
    // "<repl" digit ">" default "</repl>" blocks: the unit's replacement
    // label's text, or the default text without the tags. Inserted texts are
    // not searched again.
    void fill_repl_blocks(std::u16string& text, const client_arena_actor_c& unit) const;
    void fill_under_tags(std::u16string& text, const client_arena_actor_c& unit) const;
    void fill_damage_tags(std::u16string& text, const damage_result_s& result, const aa_attack_c* attack) const;
    // The label's text (an absent label warns and gives the empty text).
    std::u16string label(std::u16string_view key) const;

private:
    const servlib::servlang_base_c& language_;
};

// The game's language table (an empty one while none is loaded).
const servlib::servlang_base_c& battle_log_language();
