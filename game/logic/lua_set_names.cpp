// The function names of the twelve Lua function sets, in registration
// order. Each name maps to one C function whose body belongs to the code
// that owns the set; the bodies are installed with lua_funcset_c::install_set.
#include "game/logic/lua_funcset.h"

namespace {

// Twelve arrays of string literals feed one lookup table, lua_set_table, which pairs a set's label
// with the address of its array and its number of names. The arrays sit in an unnamed namespace,
// so other source files reach them through the table's rows. The count is worked out with sizeof
// where the array type is still visible, because the stored pointer no longer carries a length.
// Adding a name therefore changes the row by itself, but the static_assert for that array at the
// end must be raised by hand.
const char* const kGameNames[] = {
    "Log", "MessageBox", "InvokeMsgBox", "Config", "ConfigEnum", "Dir2Ang", "Ang2Dir", "Round",
    "IsEvery", "LocIsArena", "ArenaShape", "LocName", "LocType", "DayTime", "Day", "Time",
    "CutScene", "AskTitul", "AskTitle", "SetTitul", "ChangeWife", "ClearEffect", "SetTip",
    "InfoHint", "Quest", "SpiritRest", "ExecSpell", "FightParams", "AddRageK", "PetEmotion",
    "CurLocDifficulty", "MapLocDifficulty", "SetCam", "RandomAlloc", "RandomFree", "RandomNext",
    "Seed", "Random", "Mutate", "CurLocSeed", "CurLocRand", "CurLocMutate", "MapLocSeed",
    "MapLocRand", "MapLocMutate", "RefreshArmySlots", "ProceedWaitingMessages", "AmountFights",
    "AmountFightsSuccess", "InsideItemLevel", "InsideBuilding", "HSP_class", "HSP_moneyk",
    "HSP_difficulty", "GVStrAr", "GVStr", "GVNum", "GVNumInc", "GVSNum", "GVSNumInc", "InGame",
    "TLog", "TLogx", "Restart", "DelayExec", "EnterText", "SetConfig", "atom_getpar", "CtlVisible",
    "CtlHandle", "Valk5Lvl", "AddRareItem", "FormShow",
};
// The strings are the data: Lua compares names byte by byte, so respelling an entry gives a
// different name even though the count still matches. For example, "getparam" here and "get_param"
// in kObjNames are two distinct strings.
const char* const kAtomNames[] = {
    "animbreak", "animate", "move", "cpdirection", "aseq", "setparam", "getparam", "dir_delta",
    "is_onboat", "is_flymode", "uid", "mainval", "nearest_attachement", "swstate", "waitmode",
};
// "defence" and "defense" are separate entries and both count towards the 19, so removing either
// spelling withdraws that name and also fails the length check.
const char* const kAUNames[] = {
    "attack", "defence", "defense", "unitcount", "rescount", "resistance", "minresdmg", "maxresdmg",
    "health", "abslead", "curlead", "race", "feature", "moral", "mlabels", "level", "name", "hp",
    "is_human",
};
// The variants that differ only by cur_, src_, hero_ or enemy_ are written out one by one; nothing
// here builds a name from a prefix. The families are uneven: lu_var has all four forms, lu_skill
// has no enemy_ form and lu_unit_count has just the cur_ form. A new variant needs its own entry.
const char* const kLogicNames[] = {
    "cur_is_hero", "src_is_hero", "cur_lu_var", "src_lu_var", "hero_lu_var", "enemy_lu_var",
    "enemy_hero_level", "cur_lu_unit_count", "cur_lu_unit_cost", "cur_lu_garrison_count",
    "cur_lu_item_del", "src_lu_item_del", "hero_lu_item_del", "hero_item_remove", "cur_lu_item",
    "src_lu_item", "hero_lu_item", "enemy_lu_item", "hero_lu_item_on_body",
    "hero_lu_item_at_rucksack", "hero_add_spell", "hero_add_item", "hero_swap_spellbook",
    "hero_spirit", "cur_lu_name", "src_lu_name", "hero_lu_name", "enemy_lu_name", "cur_lu_skill",
    "src_lu_skill", "hero_lu_skill", "hero_lu_title", "cur_lu_skill2", "src_lu_skill2",
    "hero_lu_skill2", "cur_lu_skill_upg", "src_lu_skill_upg", "hero_lu_skill_upg",
    "cur_lu_item_query", "src_lu_item_query", "hero_lu_item_query", "item_query", "cur_lu_spbonus",
    "src_lu_spbonus", "hero_lu_spbonus", "cur_to_src_join_units", "cur_to_hero_join_units",
    "cur_is_units", "cur_to_src_add_items", "cur_to_hero_add_items", "cur_lu_clear_items",
    "cur_cl_box_empty", "src_cl_box_empty", "cur_box_before_take", "src_box_before_take",
    "cur_lu_flag", "src_lu_flag", "cur_lu_atom", "src_lu_atom", "cur_lu_army_with_bonus",
    "src_lu_army_with_bonus", "cur_lu_army_with_hero", "src_lu_army_with_hero",
    "cur_lu_army_fake_win", "src_lu_army_fake_win", "cur_lu_army", "src_lu_army", "hero_lu_army",
    "cur_lu_army_change", "src_lu_army_change", "hero_lu_army_change", "src_present", "hi_slots",
    "levelup", "dmg_params", "attack_params", "obj_par", "army_add", "army_size",
    "hero_have_free_slots", "army_cp_count", "army_race_count", "army_level_count", "army_get",
    "lst", "cp", "cp_level", "cp_race", "cp_leadship", "exptable", "leadtable", "resistance",
    "skill", "skill_name", "get_hero_intellect", "is_available", "item_get_name",
    "item_get_description", "get_hero_loctag", "hero_add_companion", "hero_has_companion",
    "hero_full_of_companions", "hero_make_primary_companion", "hero_remove_companion",
    "hero_levelup_companion", "hero_get_companion_level", "hero_is_flymode", "hero_is_onboat",
};
// "animate" is also an entry of kAtomNames. The text alone does not tell which set a name belongs
// to; the row of lua_set_table that holds the array does.
const char* const kScenarioNames[] = {
    "stop", "nomove", "animate", "animend", "delay", "playcamtrack", "onescape", "onlocswitch",
    "formsolo", "teleport", "breakable", "rotate_to_hero", "heroattack", "proceed_waiting_messages",
};
// By far the longest list, 207 names against 108 in the next longest. "atom_getpar" is in
// kGameNames too, while "log" here and "Log" there differ by case and so are different names to
// Lua.
const char* const kAttackNames[] = {
    "act_uid", "act_name", "act_race", "act_level", "act_count", "act_slot", "act_size",
    "act_initsize", "act_spells", "act_ap", "act_moral", "act_leadership", "act_totalhp", "act_hp",
    "act_mt", "act_ooc", "act_movesleft", "act_edge", "act_belligerent", "act_is_thrower",
    "act_temporary", "act_again", "act_busy", "act_human", "act_nonhuman", "act_ally", "act_enemy",
    "act_attacker", "act_takesdmg", "act_fadeout", "act_pawn", "act_cantransform", "act_transform",
    "act_time_return", "act_chesspiece", "act_damage", "act_kill", "box_kill", "act_remove",
    "act_reload", "act_charge", "act_discharge", "act_need_charge_or_reload", "act_small",
    "act_scale", "act_aseq", "act_feature", "act_set_mind_immun_feature", "act_applicable",
    "act_posthitmaster", "act_posthitslave", "act_resurrect", "act_spawn", "act_update_init_pars",
    "act_dir", "act_move", "act_transformto", "act_rotate", "act_falldown", "act_teleport",
    "act_animate", "act_animation_pause", "act_nodraw", "act_change_tag", "act_deattach_atom",
    "act_attach_atom", "act_set_armour", "act_get_armour", "act_attach", "act_attachment_pos",
    "aseq_rotate", "aseq_timeshift", "aseq_time", "aseq_time_mod", "aseq_remove", "cam_shake",
    "cam_track", "cam_track_duration", "setnodimming", "photogenic", "act_get_current_attack",
    "bosscellid", "dmg_timeshift", "atom_spawn", "atom_ttl", "get_target", "get_targets_count",
    "done_timeshift", "cell_dist", "cell_mdist", "cell_count", "cell_get", "cell_id", "cell_select",
    "cell_dir", "cell_present", "cell_is_empty", "cell_is_box", "cell_is_pass", "cell_passability",
    "cell_adjacent", "cell_calczero", "cell_get_corpse", "cell_remove_last_corpse", "cp_remove",
    "angleto", "cell_has_ally_corpse", "cell_has_enemy_corpse", "act_need_cure",
    "cell_need_resurrect", "cell_boss_can_attack", "cell_boss_can_be_attacked", "get_boss",
    "change_attack", "cell_set_trap", "cell_bonus", "cell_resurrect", "act_cure",
    "act_attach_modificator", "act_attach_modificator_res", "act_del_modificator",
    "act_attach_dmg_modificator_to_throw_attacks", "act_has_throw_attacks", "act_apply_spell_begin",
    "act_apply_spell_end", "act_apply_par_spell", "act_apply_dmg_spell", "act_apply_dmgmin_spell",
    "act_apply_dmgmax_spell", "act_apply_res_spell", "act_del_spell", "act_is_spell",
    "act_spell_duration", "act_spell_dod", "act_spell_param", "act_spell_count", "act_spell_name",
    "act_get_center", "act_get_par", "act_get_res", "act_get_dmg_min", "act_get_dmg_max",
    "act_set_par", "is_base_attack", "atk_set_damage", "atk_min_time", "atk_class", "atk_name",
    "atk_endmove", "get_custom_param", "get_caa", "get_cell", "act_after_hit_cell", "atom_getpar",
    "atom_canbe_captive", "val_store", "val_restore", "trace", "unmarktarget", "marktarget",
    "multiselect", "railgun", "direction", "resort", "get_cycle", "next", "act_equal", "act_exp",
    "add_exp", "is_computer_move", "loot_it", "calc_path", "aseq_start", "aseq_move", "aseq_waft",
    "act_no_cell_update", "log_label", "log_special", "log_image", "act_damage_addlog", "log",
    "act_transparency", "act_onattack", "act_damage_results", "act_enable_attack",
    "act_set_diff_tex", "water_height_level", "start_special_spell", "get_board_layer",
    "find_nearest_cell", "is_short_spirit_seq", "build_spell_attack", "cast_spell", "hero_name",
    "arena_text", "damage_results", "hero_change_item_count", "get_spirit_cell", "prepare_pet",
    "prepare_pet_ani", "is_pet_attack_selected", "end_arena_gilford", "show_visa_selector",
    "act_get_attacks", "act_get_attack_reload_moves_total", "act_attack_reload_moves_left",
    "set_visa_btn_visible",
};
// "add" stands both here and in kLevelupNames, as two independent entries under two labels;
// editing one leaves the other as it was.
const char* const kBonusNames[] = {
    "label", "add", "exp", "info_unitexp", "info_enemy_dead_count", "info_ally_dead_count",
    "info_enemy_dead_get", "info_ally_dead_get", "is_win", "is_loose",
};
// A single name still has to be an array: sizeof then divides to 1 and the row has the same form
// as the others. A plain pointer would also divide, but by the size of one character, and give a
// wrong count.
const char* const kLevelupNames[] = {
    "add",
};
// The text "CutScene" occurs twice in these tables: as a function name in kGameNames and as the
// label of this set.
const char* const kCutSceneNames[] = {
    "camtrack", "sound", "var", "poloska",
};
// "name", "level", "race" and "moral" are in kAUNames as well, so a search for one of these
// strings finds more than one set.
const char* const kObjNames[] = {
    "get_param", "add_troop", "moral", "obmoral", "onbody", "id", "name", "image", "replace",
    "lvar", "param", "upg", "setname", "price", "offprice", "level", "spell_mana", "spell_crystals",
    "spell_school", "spell_level", "where", "mods", "race", "props", "multiuse",
};
// The act_ prefix does not mark a set: the three act_ names here are absent from kAttackNames,
// which has many of its own.
const char* const kActionNames[] = {
    "msg", "msg_interaction_layer", "msg_custom_event", "tool_is_visible_src",
    "tool_is_visible_hero", "tool_hero_dist", "tool_hero_dist_path", "tool_hero_in_chase",
    "tool_hero_in_shape", "tool_layer_radius", "tool_fardist", "act_custom_event",
    "act_run_scenario", "act_timer",
};
// The comma after the last name adds no element, so the length is 6 and not 7.
const char* const kBoxgenNames[] = {
    "parcount", "parlimit", "object", "scroll", "unit", "rnd",
};

}  // namespace

// Rows are matched to lua_set_e by position alone, so a reordering must be made in both places. A
// row too many does not compile, but a missing one does: the last entries would be zero-filled,
// with no label and no names. The arrays have static storage, so the stored pointers stay valid
// for the whole run. With 8-byte pointers the Attack count is 1656 / 8 = 207.
const lua_set_names_s lua_set_table[static_cast<int>(lua_set_e::COUNT)] = {
    {"Game", kGameNames, sizeof kGameNames / sizeof kGameNames[0]},
    {"Atom", kAtomNames, sizeof kAtomNames / sizeof kAtomNames[0]},
    {"AU", kAUNames, sizeof kAUNames / sizeof kAUNames[0]},
    {"Logic", kLogicNames, sizeof kLogicNames / sizeof kLogicNames[0]},
    {"Scenario", kScenarioNames, sizeof kScenarioNames / sizeof kScenarioNames[0]},
    {"Attack", kAttackNames, sizeof kAttackNames / sizeof kAttackNames[0]},
    {"Bonus", kBonusNames, sizeof kBonusNames / sizeof kBonusNames[0]},
    {"Levelup", kLevelupNames, sizeof kLevelupNames / sizeof kLevelupNames[0]},
    {"CutScene", kCutSceneNames, sizeof kCutSceneNames / sizeof kCutSceneNames[0]},
    {"Obj", kObjNames, sizeof kObjNames / sizeof kObjNames[0]},
    {"Action", kActionNames, sizeof kActionNames / sizeof kActionNames[0]},
    {"Boxgen", kBoxgenNames, sizeof kBoxgenNames / sizeof kBoxgenNames[0]},
};

// These checks stop the build when a list changes length unnoticed. A lost comma is the subtle
// case: "Log" "MessageBox" would join into the single literal "LogMessageBox", leaving 72 names
// instead of 73. Two swapped names, a respelled one or a row pointing at the wrong array keep the
// lengths intact and pass.
static_assert(sizeof kGameNames / sizeof kGameNames[0] == 73);
static_assert(sizeof kAtomNames / sizeof kAtomNames[0] == 15);
static_assert(sizeof kAUNames / sizeof kAUNames[0] == 19);
static_assert(sizeof kLogicNames / sizeof kLogicNames[0] == 108);
static_assert(sizeof kScenarioNames / sizeof kScenarioNames[0] == 14);
static_assert(sizeof kAttackNames / sizeof kAttackNames[0] == 207);
static_assert(sizeof kBonusNames / sizeof kBonusNames[0] == 10);
static_assert(sizeof kLevelupNames / sizeof kLevelupNames[0] == 1);
static_assert(sizeof kCutSceneNames / sizeof kCutSceneNames[0] == 4);
static_assert(sizeof kObjNames / sizeof kObjNames[0] == 25);
static_assert(sizeof kActionNames / sizeof kActionNames[0] == 14);
static_assert(sizeof kBoxgenNames / sizeof kBoxgenNames[0] == 6);
