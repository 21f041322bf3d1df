// The "Obj" Lua function set: what item scripts read and change of the item
// copy they run for. The record is the item use record on top of the set's
// stack (the Logic set's item queries and the logic actions that run item
// scripts push it). Numbers arrive as 4-byte floats and are rounded to
// nearest, ties to even.
//
// Every function but "obmoral" and "param" runs the set's guard before it
// reads the record ("image" and "setname" only when no known item is named,
// "get_param" only once it has an argument); a failed guard returns
// nothing. Wrong categories give what each function lists: empty text, -1,
// false or nothing.
#pragma once

#include <cstdint>

// Installs the 25 bodies (army_install_item_templates calls it).
void army_install_obj_set();

// The troop joins the hero's army when the list (troop, count) fits within
// 7 slots; the message box "taken" tells how (the "labels" entry "at_ok",
// or "at" with "_res" for the reserve and "_nol" when the hero's
// leadership is short), else the box "warning" shows "at_no_place" and the
// answer is false. Without a hero, false.
bool add_troop(const char* troop, std::int32_t count);
