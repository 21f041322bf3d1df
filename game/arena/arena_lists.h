// Searches over the session's logic units by the uid of the hero they fight
// (their temporary value "fhuid"), and the message post the arena sends
// them at the end of a battle.
//
// (Other places call lu_array_find_by_fhuid_drop_item find_fighting_unit.)
#pragma once

#include <cstdint>

class logic_unit_c;
class lu_storage_c;

// A message to post: its source unit and id.
struct arena_poster_s {
    logic_unit_c* source = nullptr;
    std::uint32_t id = 0;
};

// The first unit whose "fhuid" equals uid and that is not both bound to a
// map object and linked to a client flagged 0x400; out is left as it was
// when none qualifies. False then.
bool lu_array_find_by_fhuid(const lu_storage_c* units, std::uint32_t uid, logic_unit_c*& out);
// The same; every unit whose "fhuid" matches first loses its "item_id".
bool lu_array_find_by_fhuid_drop_item(const lu_storage_c* units, std::uint32_t uid, logic_unit_c*& out);
// Posts the poster's message to every unit whose "fhuid" equals uid.
void lu_array_post_by_fhuid(const lu_storage_c* units, std::uint32_t uid, const arena_poster_s& poster);
// A pooled message (poster's id, delivered to the target) from the poster's
// source to the unit, on the logic server's current queue. True.
bool post_message_to_unit(const arena_poster_s& poster, logic_unit_c* unit);
