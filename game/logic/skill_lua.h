// The skill, title, spell-bonus and spirit functions of the "Logic" Lua set
// (lu_skill, lu_skill2, lu_skill_upg and lu_spbonus in their cur_, src_ and
// hero_ forms, hero_lu_title, hero_spirit, and the skills table's skill and
// skill_name).
#pragma once

#include <cstdint>
#include <string>

// What the hint text generator shows while its script runs: the game UI's
// generator puts the address of these fields in the top Logic record's
// parameter (lua_funcset_c::set_logic_context_param). A cost row of three
// negative values means no further level can be bought. Besides the skill,
// the generator keeps five damage numbers and the battle attack it
// describes (null without one).
struct gen_text_skill_s {
    static constexpr int kRows = 6;
    std::string skill;
    std::int32_t number = 0;
    std::int32_t costs[kRows][3] = {};
    std::int32_t damage[5] = {};
    const void* attack = nullptr;
};

// Adds the bodies to the "Logic" set (before the game's Lua state starts).
void install_skill_lua_bodies();
