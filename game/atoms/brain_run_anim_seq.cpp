/*
 * Plays a unit's animation sequence step by step, applying each step's turn and move once its
 * animation has ended. The start and act events both lead to run, which settles the step at index_
 * through finish_step and then lets start_next_step advance index_ and start the next animation. A
 * start event resets index_ to -1, so the first run has nothing to settle. Finishing a death step
 * can delete the brain, so run must touch no member once finish_step has answered false. When no
 * step is left, the brain marks itself finished.
 */
#include "game/atoms/brain_run_anim_seq.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/client.h"
#include "game/location/game_location.h"

#include <cmath>

namespace brain_run_anim_seq_impl {

constexpr std::uint32_t kPieceKind = 12;
// Client flag: the unit keeps its pose when its sequence ends.
constexpr std::uint32_t kClientKeepsPose = 0x4000;

// A null atom fails here just like one of another type, since dynamic_cast of null gives null. The
// caller passes its own __LINE__, so the message names the call and not this helper.
atom_animated_c& animated(atom_c* atom, int line) {
    auto* animated_atom = dynamic_cast<atom_animated_c*>(atom);
    if (animated_atom == nullptr) FatalError("NULL pointer conversion: %s:%i", "game/atoms/brain_run_anim_seq.cpp", line);
    return *animated_atom;
}

game_location_c* arena_of(atom_c* atom, int line) {
    game_location_c* location = atom != nullptr ? atom->location() : nullptr;
    if (location == nullptr || (location->flags & LOCATION_ARENA) == 0)
        FatalError("NULL pointer conversion: %s:%i", "game/atoms/brain_run_anim_seq.cpp", line);
    return location;
}

// C++ keeps the dividend's sign in %, so -1 % 6 is -1; adding 6 before the second % gives 5. A
// direction of 7 becomes 1.
int wrap_direction(int direction) { return ((direction % 6) + 6) % 6; }

}  // namespace brain_run_anim_seq_impl

brain_run_anim_seq_c::brain_run_anim_seq_c(std::unique_ptr<anim_sequence_s> sequence)
    : brain_c(BRAIN_RUN_ANIM_SEQ), sequence_(std::move(sequence)) {}

brain_run_anim_seq_c::~brain_run_anim_seq_c() {
    if (auto* record = damage_.get<servlib::hook_target_c>()) arena_port().add_damage_wait(record, -kDamageWait);
}

void brain_run_anim_seq_c::link_damage_record(servlib::hook_target_c* record) {
    // The old record's wait is returned before the new one is added, so linking the same record
    // twice leaves it with 5 seconds and not 10.
    if (auto* old = damage_.get<servlib::hook_target_c>()) arena_port().add_damage_wait(old, -kDamageWait);
    damage_.clear();
    if (record == nullptr) return;
    damage_.set_target(record);
    arena_port().add_damage_wait(record, kDamageWait);
}

std::unique_ptr<servlib::storage_folder_c> brain_run_anim_seq_c::save() {
    GAchtung("%s", "no savegame: brain_run_anim_seq_c");
    return nullptr;
}

void brain_run_anim_seq_c::on_event(std::int32_t event, std::int32_t) {
    if (event == BRAIN_EVENT_STARTED) {
        atom_c* atom = client != nullptr ? client->atom : nullptr;
        if (atom == nullptr || atom->kind() != brain_run_anim_seq_impl::kPieceKind)
            flags |= kNotPiece;
        else
            flags &= ~kNotPiece;
        index_ = -1;
        run();
    } else if (event == BRAIN_EVENT_ACT) {
        run();
    }
}

void brain_run_anim_seq_c::run() {
    if (client == nullptr || client->atom == nullptr) return;
    bool placed = false;
    // index_ is -1 before the first step and reaches the step count or more after the last, so
    // both ends skip finish_step.
    if (index_ >= 0 && sequence_ != nullptr && static_cast<std::size_t>(index_) < sequence_->steps.size())
        if (!finish_step(*sequence_->steps[static_cast<std::size_t>(index_)], &placed)) return;
    start_next_step(placed);
}

bool brain_run_anim_seq_c::finish_step(const anim_step_s& step, bool* placed) {
    using namespace brain_run_anim_seq_impl;
    arena_port_c& port = arena_port();
    atom_c* atom = client->atom;
    game_location_c* arena = arena_of(atom, __LINE__);
    const std::uint32_t word = step.options.word;
    void* cell = port.unit_cell(client, false);
    if ((word & kDeathStep) != 0) {
        if (cell != nullptr && port.cell_atom(cell) == nullptr && (atom->flags & 0x10000u) != 0)
            port.set_cell_atom(cell, atom);
        // The dead operation may replace the chain and delete this brain: only
        // the client's head, held by hook, tells (no field is read after).
        const servlib::hook_s unit(client);
        // The address is copied now because this may dangle after unit_dies; comparing it with the
        // client's head reads nothing from the brain itself.
        const brain_c* const self = this;
        port.unit_dies(client);
        client_c* alive = unit.get<client_c>();
        return alive != nullptr && alive->brains == self;
    }
    const float old_position[3] = {client->position[0], client->position[1], client->position[2]};
    const float old_angle = client->angle;
    int direction = port.direction_from_angle(arena, client->angle);
    // The low byte is a signed number of directions to turn by: 0xFF is -1, which takes direction
    // 0 to 5.
    const int turn = static_cast<std::int8_t>(word & 0xFF);
    if (turn != 0) {
        client->angle = port.direction_to_angle(arena, wrap_direction(direction + turn));
        direction = port.direction_from_angle(arena, client->angle);
    }
    // Bits 8 to 10 hold the move mode: 0x1205 gives mode 2 with a turn of 5. Modes 0, 6 and 7
    // reach the default case, the one place in this method where kPlaceOnCell counts.
    const std::uint32_t mode = (word >> kMoveModeShift) & 7;
    void* second = port.unit_cell(client, true);
    float x = 0.0f, z = 0.0f;
    bool moved = false;
    const auto to_cell = [&](void* target) {
        if (target == nullptr) return;
        port.cell_center(target, x, z);
        moved = true;
    };
    // A missing neighbour ends the walk with null, and to_cell then moves nothing: a three-cell
    // move is made in full or not at all.
    const auto steps_away = [&](int dir, int n) {
        void* at = cell;
        for (int i = 0; i < n && at != nullptr; ++i) at = port.cell_neighbour(arena, at, dir);
        return at;
    };
    void* neighbour = cell != nullptr ? port.cell_neighbour(arena, cell, direction) : nullptr;
    switch (mode) {
        case 1:
            to_cell(neighbour);
            break;
        case 3:
            to_cell(steps_away(direction, 3));
            break;
        case 5:
            to_cell(steps_away(wrap_direction(direction + 3), 3));
            break;
        case 4:
        case 2:
            if (cell == nullptr || neighbour == nullptr) break;
            if (second == nullptr) {
                // A one-cell unit: halfway (2) or one and a half cells (4) on.
                float cx = 0.0f, cz = 0.0f, nx = 0.0f, nz = 0.0f;
                port.cell_center(cell, cx, cz);
                port.cell_center(neighbour, nx, nz);
                // With centres at 10 and 14, mode 2 gives 12 and mode 4 gives 16.
                const float k = mode == 2 ? 0.5f : 1.5f;
                x = cx + (nx - cx) * k;
                z = cz + (nz - cz) * k;
                moved = true;
            } else if (neighbour == second) {
                // Here the unit's second cell is the one ahead, so mode 2 goes to its centre and
                // mode 4 to the cell beyond it.
                to_cell(mode == 2 ? second : port.cell_neighbour(arena, second, direction));
            } else {
                to_cell(neighbour);
            }
            break;
        default:
            if ((word & kPlaceOnCell) != 0) {
                if (cell != nullptr) port.update_corpse_display(cell);
                to_cell(port.cell_by_id(arena, step.cell));
                *placed = moved;
            }
            break;
    }
    if (moved) {
        client->position[0] = x;
        client->position[2] = z;
    }
    if ((word & kTakeAngle) != 0) client->angle = step.options.heading_to;
    // The comparison is exact. A step that leaves position and angle as they were sends no
    // transform, and only then does kRefresh matter.
    const bool changed = client->position[0] != old_position[0] || client->position[1] != old_position[1] ||
                         client->position[2] != old_position[2] || client->angle != old_angle;
    if (changed) {
        atom->set_transform_parts(1 | 4, client->position, 0.0f, client->angle, 0.0f, 0.0f);
        atom->refresh_in_world();
    } else if ((word & kRefresh) != 0) {
        if (atom->kind() == kPieceKind) port.leave_special_display(atom);
        atom->refresh_in_world();
        if (cell != nullptr) port.update_corpse_display(cell);
    }
    return true;
}

void brain_run_anim_seq_c::start_next_step(bool placed) {
    using namespace brain_run_anim_seq_impl;
    ++index_;
    atom_c* atom = client->atom;
    const std::size_t count = sequence_ != nullptr ? sequence_->steps.size() : 0;
    if (static_cast<std::size_t>(index_) >= count) {
        // A battle piece goes to "idle" whatever its client's flags are; other atoms do so only
        // when kClientKeepsPose is set.
        if ((flags & kNotPiece) == 0 || (client->flags & kClientKeepsPose) != 0)
            animated(atom, __LINE__).play_animation("idle", false, false);
        flags |= BRAIN_FINISHED;
        return;
    }
    anim_step_s& step = *sequence_->steps[static_cast<std::size_t>(index_)];
    atom_animated_c& animated_atom = animated(atom, __LINE__);
    const bool death = (step.options.word & kDeathStep) != 0;
    if (death && step.animation == nullptr) {
        GAchtung("No \"death\" animation found in atom %s", atom->name().c_str());
        animated_atom.play_animation("damage", false, false);
    } else {
        animated_atom.play_prepared(step);
    }
    arena_port_c& port = arena_port();
    game_location_c* arena = arena_of(atom, __LINE__);
    // If finish_step has just placed the unit on a cell, this update for the next step's cell is
    // skipped.
    if (!placed && (step.options.word & kPlaceOnCell) != 0)
        if (void* cell = port.cell_by_id(arena, step.cell)) port.update_corpse_display(cell);
    if (death) port.release_atom_except(arena, atom, port.unit_cell(client, false));
}

void brain_run_anim_seq_install() {
    // The factory passes no sequence, so the step count is 0 and such a brain finishes on its
    // first run.
    brain_register_factory(BRAIN_RUN_ANIM_SEQ, []() -> brain_c* { return new brain_run_anim_seq_c(); });
}
