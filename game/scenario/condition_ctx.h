// The check context of conditions and expressions, and the fatal stop for a
// scenario data child of the wrong item kind.
#pragma once

#include "engine/servlib/storage/storage.h"

class msg_inpool_c;
class logic_unit_c;
class quest_c;
struct item_use_ctx_s;

// The six fields a condition reads; an action's execution record starts with
// the same six (it derives from this record), so an action hands its record
// to a condition unchanged.
struct condition_ctx_s {
    msg_inpool_c* message = nullptr;
    logic_unit_c* self = nullptr;    // "$self"
    logic_unit_c* sender = nullptr;  // "$send"
    logic_unit_c* target = nullptr;
    quest_c* quest = nullptr;
    item_use_ctx_s* item = nullptr;
};

// The child as a folder; a child that is not one ends the program with
// "NULL pointer conversion: <source>:<line>" (a null child is returned as
// null).
const servlib::storage_folder_c* scenario_folder_cast(const servlib::storage_item_base_c* item, const char* source,
                                                      int line);
