// location_arena_data_c: the data of one battle, kept by the session data
// under the arena's data name. So far it holds what the board and the
// arena's deactivation read: the battle's unit list, its side records with
// their hostility masks, the boss unit, the turn queues and the outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/maths/timer.h"
#include "game/location/location_data.h"

class client_arena_actor_c;
class client_pawn_c;

// One battle side: its id and the set of side ids it fights.
class arena_belligerent_c {
public:
    arena_belligerent_c(std::uint32_t id_in, std::uint32_t hostility_in) : id(id_in), hostility(hostility_in) {}
    std::uint32_t id = 0;
    std::uint32_t hostility = 0;
};

// Outcome codes (also the ids of the outcome messages).
enum : std::int32_t {
    ARENA_OUTCOME_VICTORY = 1,
    ARENA_OUTCOME_DEFEAT = 2,
    ARENA_OUTCOME_UNDECIDED = 3,
};

class location_arena_data_c final : public location_data_c, public servlib::timer_subscriber_c {
public:
    location_arena_data_c(location_data_owner_c* owner, const char* name) : location_data_c(owner, name) {}

    arena_belligerent_c* get_belligerent(std::uint32_t id) const;
    // A side record (replacing one of that id).
    arena_belligerent_c* add_belligerent(std::uint32_t id, std::uint32_t hostility);
    std::int32_t get_outcome_code() const { return outcome; }
    // Empties the turn queues.
    void reset_queues();
    void on_timer(std::uint32_t id) override { (void)id; }

    std::vector<client_arena_actor_c*> units;  // not owned, in battle order
    std::vector<client_arena_actor_c*> move_queue;
    std::vector<client_arena_actor_c*> wait_queue;
    std::vector<std::unique_ptr<arena_belligerent_c>> sides;
    client_pawn_c* boss = nullptr;
    std::int32_t outcome = ARENA_OUTCOME_UNDECIDED;
    // Flags word (0x200: cleared by each applied blow), the rage the last
    // computed blow gives, the unit whose move runs and the hero's pet.
    std::uint32_t flags = 0;
    std::int32_t last_rage = 0;
    client_arena_actor_c* current_unit = nullptr;
    client_arena_actor_c* pet = nullptr;
    // Ends of moves that reached the battle (move_event_move_done_s); the
    // turn order reads them.
    std::int32_t moves_done = 0;
};
