// The move-attack's execution: the path (with its charge), the walk, flight
// or teleport animations, the strike on the main and the side targets, the
// damage results and the move events that apply them at their times. No
// health changes here: each blow is computed at once and applied later by
// its queued damage command.
#include "game/attacks/attack_kind_support.h"
#include "game/attacks/attack_moveattack.h"
#include "game/attacks/attack_moveattack_impl.h"

#include "game/arena/arena_commands.h"
#include "game/arena/damage_reception.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_spawn_event.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/arena_walk_events.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/core/achtung.h"
#include "game/core/game_camera_port.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Directions are the indices 0 to 5 round a hexagonal cell, which the arithmetic below relies on:
// (d + 3) % 6 is the opposite side of d, while (d + 1) % 6 and (d + 5) % 6 are the two sides next
// to it.
int moveattack_dir(const chesscell_c* a, const chesscell_c* b) { return chesscell_c::direction_between(a, b, nullptr); }

// Closes the arena's collecting list on every way out.
class moveattack_collect_scope_c {
public:
    // The list that was collecting before is kept and put back later, so one scope may open inside
    // another without losing the outer list.
    explicit moveattack_collect_scope_c(game_location_arena_c& arena) : arena_(arena), saved_(arena.collect_list) {
        // The arena now points into this object, so the object must stay where it is for as long
        // as it collects; that is why copying is deleted below.
        arena_.collect_list = &events;
    }
    ~moveattack_collect_scope_c() { arena_.collect_list = saved_; }
    moveattack_collect_scope_c(const moveattack_collect_scope_c&) = delete;
    moveattack_collect_scope_c& operator=(const moveattack_collect_scope_c&) = delete;
    std::vector<std::unique_ptr<move_event_s>> events;

private:
    game_location_arena_c& arena_;
    // May be null, which is put back just like a real list.
    std::vector<std::unique_ptr<move_event_s>>* saved_;
};

// Puts a unit at a position and facing for the damage computation and
// restores it on every way out.
class moveattack_pose_scope_c {
public:
    // Must be called before the unit's position or angle is changed. The first call for a unit
    // wins: a second one returns early, so an already altered pose can't replace the saved one.
    void hold(client_arena_actor_c* unit) {
        if (unit == nullptr) return;
        for (const saved_s& s : saved_)
            if (s.unit == unit) return;
        saved_s s{unit, {}, unit->angle};
        std::memcpy(s.position, unit->position, sizeof s.position);
        saved_.push_back(s);
    }
    // Clearing the list makes a second call harmless, so an explicit restore followed by the
    // destructor doesn't write the old poses over later changes.
    void restore() {
        for (const saved_s& s : saved_) {
            std::memcpy(s.unit->position, s.position, sizeof s.position);
            s.unit->angle = s.angle;
        }
        saved_.clear();
    }
    ~moveattack_pose_scope_c() { restore(); }

private:
    struct saved_s {
        client_arena_actor_c* unit;
        float position[4];
        float angle;
    };
    std::vector<saved_s> saved_;
};

// The end of the walk's move state: when its unit still lives, the unit's
// move state runs with 1.
struct move_event_temp_s final : move_event_s {
    // The unit is held through a hook and looked up again when the event runs, because it may be
    // gone by the time the walk ends.
    move_event_temp_s(float start_time, client_arena_actor_c* unit_in) : unit(unit_in) { start = start_time; }
    void execute(game_location_c* arena) override {
        (void)arena;
        if (auto* u = unit.get<client_arena_actor_c>()) u->set_move_state(1);
    }
    const char* class_name() const override {
        return "move_event_s in aa_attack_moveattack_c::v_execute::move_event_temp_s::dtag";
    }
    servlib::hook_s unit;
};

// One blow with all that its events need. The main target is pushed first, so struck[0] is the
// main target wherever the list is not empty; the later steps for retaliation, cameras and the
// "happy" animation depend on that order.
struct moveattack_struck_s {
    client_arena_actor_c* unit = nullptr;
    atom_c* atom = nullptr;
    damage_result_s result;
    // Moved into an event when the events are built, so its length has to be read before that; the
    // result, dead flag and reaction stay usable afterwards.
    std::unique_ptr<anim_sequence_s> sequence;
    float delay = 0.0f;
    bool dead = false;
    std::string reaction;  // the damage or death animation it plays
};

// Whether the blow leaves the struck unit's side without a living unit on
// the board: none of its side stands anywhere but among the dead.
bool moveattack_side_emptied(const chessboard_c& board, const std::vector<moveattack_struck_s>& struck) {
    // Only the death of the main target can raise the question; if it survives, the answer is
    // false even when side targets died.
    if (struck.empty() || !struck[0].dead || struck[0].unit == nullptr) return false;
    const std::uint32_t side = struck[0].unit->get_belligerent();
    for (const auto& cell : board.cells) {
        atom_c* atom = cell->atom;
        // Pawns and boxes don't keep a side alive; only chess pieces count.
        if (atom == nullptr || atom->kind() != CELL_ATOM_CHESSPIECE) continue;
        client_arena_actor_c* unit = moveattack_impl::cell_unit(atom);
        if (unit == nullptr || unit->get_belligerent() != side) continue;
        bool dead = false;
        // The damage is not yet applied, so killed units still stand on their cells and must be
        // recognised from the struck list. With two units left on the side, both struck and both
        // dead, the result is true; if one of them survives or was not struck, it is false.
        for (const moveattack_struck_s& s : struck) dead = dead || (s.dead && s.unit == unit);
        if (!dead) return false;
    }
    return true;
}

}  // namespace

// Works out the whole move at once and queues what is to be seen. Cell occupancy and movement
// points change immediately, while animations and damage become events on one time line that
// starts at 0. The early exits return false; once a path has been built the result is true. The
// steps depend on their order: the charge may replace the path, a trap may then shorten it and
// cancel the strike, and only the final path is used for damage, animations and cost.
bool aa_attack_moveattack_c::v_execute(const attack_execute_params_s& params) {
    game_location_arena_c* arena = params.arena != nullptr ? params.arena : game_location_arena_c::current();
    if (arena == nullptr || !arena->board || owner == nullptr) return false;
    const attack_selection_s& selection = params.selection;
    if (selection.count < 1 || selection.cells[0] == nullptr) return false;
    chesscell_c* pointed = selection.cells[0];
    // The pointed cell must have been marked by this very attack, so a selection made for another
    // attack is refused.
    if (pointed->cell_attack != this) return false;
    chesscell_c* start = unit_cell(arena, owner);
    if (start == nullptr || pointed == start) return false;
    atom_c* own_atom = owner->atom;
    if (own_atom == nullptr || own_atom->kind() != CELL_ATOM_CHESSPIECE)
        FatalError("NULL pointer conversion: %s:%i", moveattack_impl::k_source, __LINE__);
    // May be null for a piece without animations; the sequence then stays empty, but the blows,
    // the board and the costs are still handled.
    auto* animated = dynamic_cast<atom_animated_c*>(own_atom);
    chessboard_c& board = *arena->board;
    const bool retaliation = params.is_retaliation != 0;
    const bool teleport = (options & MOVEATTACK_TELEPORT) != 0;

    // Steps 2-4: the path.
    chessboard_cell_array_c path;
    chesscell_c* target_cell = nullptr;
    if (!build_path(arena, selection, &params, false, path, target_cell)) return false;
    if (path[0] != start) {
        // A path script's answer that does not start with the unit walks
        // from the unit's cell all the same.
        path.cells.insert(path.cells.begin(), start);
    }

    // Step 5-6: the target.
    const bool charge_allowed = distance == 1 && (options & (MOVEATTACK_NO_CHARGE | MOVEATTACK_TELEPORT)) == 0;
    atom_c* target_atom = get_cell_target(this, arena, target_cell, true);
    client_arena_actor_c* target_unit = nullptr;
    atom_c* box = nullptr;
    // The unit's own atom is never its target.
    if (target_atom != nullptr && target_atom != own_atom) {
        if (target_atom->kind() == CELL_ATOM_CHESSPIECE || target_atom->kind() == CELL_ATOM_PAWN) {
            target_unit = moveattack_impl::cell_unit(target_atom);
        } else if (target_atom->kind() == CELL_ATOM_BOX) {
            box = target_atom;
            // The box reacts at once; only its taking waits for the unit's arrival.
            box->play_animation("click", false, false);
        }
    }
    // From here on a non-null target_atom means there is a unit or a box on the last cell, which
    // the owner stops in front of. With anything else there, the last cell is a plain destination
    // to be walked onto.
    if (target_unit == nullptr && box == nullptr) target_atom = nullptr;

    // Step 7: the charge path.
    std::int32_t charge_length = 0;
    // Index in the path of the cell where the straight run begins; -1 means no charge.
    std::int32_t charge_start = -1;
    // Looks for the longest straight run-up to the target that the unit can afford and, if there
    // is one, replaces the path with a detour through its far end. A retaliation, a unit with a
    // dismove value and an attack without a rush bonus keep the path they have.
    if (target_unit != nullptr && !retaliation && dismove() == 0 && rush_dmg_inc != 0 && charge_allowed &&
        path.size() >= 2) {
        // d is the direction of the blow and r points from the target back along the run-up; for d
        // = 1, r is 4.
        const int d = moveattack_dir(path[path.size() - 2], target_cell);
        const int r = (d + 3) % 6;
        // When the unit already stands beside the target, the cells' search fields are cleared and
        // filled afresh from its own cell, as it may have to step away to gain a run-up. The -1
        // written here is what the loop below reads as unreachable.
        if (path[path.size() - 2] == start) {
            for (const auto& c : board.cells) {
                c->path_distance = -1;
                c->came_from = nullptr;
                c->search_distance = -1;
            }
            start->flood(0, nullptr, own_atom, movement_mode(), r);
        }
        const std::int64_t points = action_points();
        std::vector<chesscell_c*> taken;
        // Goes outward from the target while walking to the cell and then running in costs less
        // than the action points. With 5 points and cells at distances 2, 3 and 4, the sums are 2
        // + 0, 3 + 1 and 4 + 2, so the first two are taken and the third ends the run. The first
        // cell that fails ends it, even if a farther one would fit. The size check stops a
        // neighbour chain that loops.
        for (chesscell_c* c = target_cell->neighbour(r);
             c != nullptr && c->path_distance != -1 && c->path_distance + static_cast<std::int64_t>(taken.size()) < points &&
             taken.size() <= board.cells.size();
             c = c->neighbour(r))
            taken.push_back(c);
        if (!taken.empty()) {
            // The list is built backwards: the target, the run-up from near to far, then the way
            // home. For target T, run-up A and B, and B reached from the start S through X, it is
            // T, A, B, X, S and is reversed into S, X, B, A, T.
            std::vector<chesscell_c*> cells{target_cell};
            cells.insert(cells.end(), taken.begin(), taken.end());
            // Back to the unit along the came-from links, never longer than
            // the board.
            std::size_t steps = 0;
            chesscell_c* c = taken.back();
            while (c != start && c != nullptr && steps <= board.cells.size()) {
                c = c->came_from;
                if (c != nullptr) cells.push_back(c);
                ++steps;
            }
            // If the links don't lead back to the unit, the earlier path stays and there is no
            // charge.
            if (c == start) {
                std::reverse(cells.begin(), cells.end());
                path.cells = std::move(cells);
                charge_length = static_cast<std::int32_t>(taken.size());
                // In the path S, X, B, A, T with a run-up of 2 this gives 5 - 2 - 1 = 2, the index
                // of B, where the run begins. It is 0 when the unit itself already stands at the
                // far end.
                charge_start = static_cast<std::int32_t>(path.size()) - charge_length - 1;
            }
        }
    }

    // Step 8.
    if (!arena->running_events.empty()) DAchtung("%s", "events detected during moveattack");

    // Step 9: flying.
    const std::int64_t walk_cells = static_cast<std::int64_t>(path.size()) - (target_atom != nullptr ? 1 : 0);
    bool flying = false;
    // walk_cells counts the start cell but not the cell of a target. With usefly 3, a path of four
    // cells ending at a target has 3 and is flown. A usefly below 1 turns this rule off.
    if (usefly >= 1 && walk_cells >= usefly) {
        flying = true;
    } else if (movement_mode() == 2) {
        // Movement mode 2 takes off only when there is something to cross: a cell strictly between
        // the first and the last that is not on layer 0, or one holding a pawn, box or piece with
        // a board level below 3. Over clear ground it walks.
        for (std::size_t i = 1; i + 1 < path.size() && !flying; ++i) {
            const chesscell_c* c = path[i];
            const atom_c* a = c->atom;
            const bool low = a != nullptr && a != own_atom &&
                             (a->kind() == CELL_ATOM_PAWN || a->kind() == CELL_ATOM_BOX || a->kind() == CELL_ATOM_CHESSPIECE) &&
                             arena_port_c::board_level(*a) < 3;
            flying = c->layer() != 0 || low;
        }
    }

    // Step 10: traps.
    bool trapped = false;
    atom_pawn_c* trap_pawn = nullptr;
    {
        // The last cell the unit would step on: the one before a target unit, otherwise the end of
        // the path. A walker is checked on each cell after its start, a flyer only where it lands.
        // A flyer that strikes from its start cell gets index 0 here, which the i >= 1 test
        // rejects.
        const std::size_t last_walk = path.size() - (target_unit != nullptr ? 2 : 1);
        const std::size_t from = flying ? last_walk : 1;
        for (std::size_t i = from; i <= last_walk && i < path.size() && i >= 1; ++i) {
            auto* pawn = dynamic_cast<atom_pawn_c*>(path[i]->trap);
            if (pawn == nullptr || !pawn->can_trap(owner)) continue;
            trap_pawn = pawn;
            // The path ends on the trap's cell and the strike or box is given up. A trap at index
            // 2 of a six-cell path leaves three cells, so the unit is charged two steps. Clearing
            // the charge too keeps the run's animations out of the shortened walk.
            path.cells.resize(i + 1);
            target_cell = path[i];
            target_atom = nullptr;
            target_unit = nullptr;
            box = nullptr;
            trapped = true;
            charge_length = 0;
            charge_start = -1;
            break;
        }
    }

    // Step 11.
    if (path.size() > 2) start->release_atom(own_atom);

    // Keeps the real poses while units are placed for the computation. They are put back before
    // the damage scripts run.
    moveattack_pose_scope_c poses;
    std::vector<moveattack_struck_s> struck;
    // The main target and at most five side targets, the same limit the side loop enforces.
    struck.reserve(6);
    const bool walk_to_target = target_atom != nullptr && path.size() >= 2;
    // The cell the owner strikes from, which is the start itself when the target is adjacent and
    // there is no run-up. Without a target it is the end of the path.
    chesscell_c* attack_cell = walk_to_target ? path[path.size() - 2] : path.cells.back();
    int d = walk_to_target ? moveattack_dir(attack_cell, target_cell) : -1;
    // Bit mask of the sides hostile to params.side, taken from the battle's record of that side
    // or, if there is none, from the board. It is tested against the side bits of possible side
    // targets.
    const std::uint32_t enemies = [&] {
        location_arena_data_c* data = arena->battle_data();
        const arena_belligerent_c* record = data != nullptr ? data->get_belligerent(params.side) : nullptr;
        return record != nullptr ? record->hostility : board.hostility_of(params.side);
    }();
    // Turns a computed blow into the animation the struck unit plays. It reads the new count and
    // the animation names from the result, so calc_damage must have filled that first.
    const auto add_reaction = [&](moveattack_struck_s& s) {
        auto* anim = dynamic_cast<atom_animated_c*>(s.atom);
        s.sequence = atom_animated_c::aseq_create();
        s.dead = s.result.new_count <= 0;
        if (!s.dead) {
            s.reaction = s.result.damage_animation;
            const servlib::storage_item_base_c* phase = s.unit->values.find_item("giford_phase");
            if (std::strcmp(s.atom->name().c_str(), "gilford") == 0 && phase != nullptr && phase->get_int(0) == 3)
                s.reaction = "damage_dragon";
        } else {
            s.reaction = s.result.death_animation;
            // A unit killed in its own turn is remembered by the battle.
            if (location_arena_data_c* data = arena->battle_data(); data != nullptr && data->current_unit == s.unit)
                data->current_unit_died = s.unit;
        }
        // Without an animated atom the sequence stays empty, but dead and reaction are already set
        // for the steps that read them.
        if (anim == nullptr) return;
        // The death step is linked to the unit: when it ends, the stack dies
        // and leaves its cell (a missing animation still records the step).
        if (!s.dead) {
            anim->aseq_add_animation(*s.sequence, s.reaction.c_str(), anim_options_s{});
        } else if (!anim->aseq_add_animation(*s.sequence, s.result.death_animation.c_str(),
                                             anim_options_s::flagged(true, false))) {
            DAchtung("animation <death> not found for atom <%s>", s.atom->name().c_str());
        }
    };

    // Step 12-13: the main target.
    if (target_unit != nullptr) {
        poses.hold(owner);
        poses.hold(target_unit);
        // The owner has not walked yet, so it is placed on the cell it will strike from, facing
        // the target, and the blow is computed as if it had arrived.
        std::memcpy(owner->position, attack_cell->centre, sizeof owner->position);
        owner->angle = chesscell_c::direction_to_angle(d);
        moveattack_struck_s main;
        main.unit = target_unit;
        main.atom = target_atom;
        main.result.flags = (params.allow_retaliation != 0 ? DAMAGE_STRIKE_BACK : 0u) |
                            (retaliation ? DAMAGE_INPUT_FLAG : 0u);
        // A dive bonus needs a flight of at least four path cells, target included; the size test
        // also keeps the index path.size() - 4 valid.
        const bool dive = (options & MOVEATTACK_DIVE) != 0 && flying && path.size() >= 4 &&
                          moveattack_dir(path[path.size() - 4], path[path.size() - 3]) == d;
        // A blow struck in retaliation has the plain factor 1. Otherwise the factor depends on
        // where the unit started, not on the cell it strikes from.
        const float factor = retaliation ? 1.0f : get_damage_factor(start, target_cell, (d + 3) % 6);
        calc_damage(main.result, target_unit, factor, 0, 0, 0, false, dive);
        if (!has_flag(ATTACK_ENDMOVE)) main.result.flags |= DAMAGE_NO_FOLLOWUP;
        // Turned only after its own blow was computed, so that blow still sees the facing the
        // target had. Side blows computed afterwards find it facing the attacker. Pawns are not
        // turned.
        if (target_atom->kind() == CELL_ATOM_CHESSPIECE) target_unit->angle = chesscell_c::direction_to_angle((d + 3) % 6);
        add_reaction(main);
        struck.push_back(std::move(main));

        // Step 14: side targets.
        std::vector<int> dirs;
        // The direction of the blow itself stands for the cell behind the target, because the loop
        // below takes two steps for it.
        if ((options & MOVEATTACK_BEHIND) != 0) dirs.push_back(d);
        const bool three = (options & MOVEATTACK_3IN1) != 0, six = (options & MOVEATTACK_6IN1) != 0;
        // The two neighbours of the attacker's cell on either side of the target: for d = 2,
        // directions 1 and 3. Unlike the sweep all around, this also works in a retaliation.
        if (three) {
            dirs.push_back((d + 5) % 6);
            dirs.push_back((d + 1) % 6);
            if (six) DAchtung("%s", "mutually exclusive options detected: 3in1 and 6in1. 3in1 used.");
        } else if (six && !retaliation) {
            // The directions nearest the target come first; for d = 0 the order is 5, 1, 4, 2, 3.
            // The order matters when the limit on struck units is reached.
            for (int k : {5, 1, 4, 2, 3}) dirs.push_back((d + k) % 6);
        }
        for (int dir : dirs) {
            // With the cell behind and all five other neighbours there are six side cells, but
            // only five places beside the main target. If the first five are all hit, the last one
            // is left out.
            if (struck.size() >= 6) break;
            chesscell_c* cell = attack_cell->neighbour(dir);
            // Steps over the main target's cell to the one behind it.
            if (dir == d && cell != nullptr) cell = cell->neighbour(dir);
            if (cell == nullptr) continue;
            atom_c* atom = get_cell_target(this, arena, cell, true);
            if (atom == nullptr || atom == own_atom) continue;
            client_arena_actor_c* unit = moveattack_impl::cell_unit(atom);
            if (unit == nullptr) continue;
            // When the unit has a parameter block, the block's flags replace the unit's own flags
            // rather than adding to them.
            const std::uint32_t uflags = unit->logic_params != nullptr ? unit->logic_params->unit_flags : unit->unit_flags;
            if ((uflags & UNIT_FLAG_TAKEDMG) == 0) continue;
            // The test of sides is for chess pieces only; pawns that can take damage are struck
            // whatever their side.
            if (atom->kind() == CELL_ATOM_CHESSPIECE && (options & MOVEATTACK_ANY_SIDE) == 0 &&
                (unit->get_belligerent() & enemies) == 0)
                continue;
            bool seen = false;
            // An atom is struck once, even if it is found through more than one cell or is the
            // main target itself.
            for (const moveattack_struck_s& s : struck) seen = seen || s.atom == atom;
            if (seen) continue;
            moveattack_struck_s side;
            side.unit = unit;
            side.atom = atom;
            side.result.flags = DAMAGE_NO_FOLLOWUP;
            poses.hold(unit);
            // Side targets get the plain factor and no dive, so a charge strengthens only the main
            // blow.
            calc_damage(side.result, unit, 1.0f, 0, 0, 0, false, false);
            // Set again after the computation, so the result carries it whatever calc_damage left
            // in the flags.
            side.result.flags |= DAMAGE_NO_FOLLOWUP;
            if (atom->kind() == CELL_ATOM_CHESSPIECE)
                unit->angle = chesscell_c::direction_to_angle(moveattack_dir(cell, attack_cell));
            add_reaction(side);
            struck.push_back(std::move(side));
        }
    }

    // Step 15.
    const bool retaliate = params.allow_retaliation != 0 && !struck.empty() &&
                           (struck[0].result.flags & DAMAGE_STRIKE_BACK) != 0;

    // Steps 16-18: the owner's sequence.
    std::unique_ptr<anim_sequence_s> own_sequence = atom_animated_c::aseq_create();
    // Length of the walk alone, before any strike is added; a box is taken at this time.
    float arrival = 0.0f;
    // In front of a unit or a box the owner stops on the cell before it.
    chesscell_c* end_cell = target_atom != nullptr ? attack_cell : path.cells.back();
    const std::uint32_t step_value = 1u;
    int facing = chesscell_c::direction_from_angle(owner->angle);
    const std::size_t walk_end = target_atom != nullptr ? path.size() - 1 : path.size();  // cells walked: [0, walk_end)
    bool walked = false;
    // The strike's animation, for the action cameras.
    std::string strike_animation = anim_attack.empty() ? "attack" : anim_attack;
    if (animated != nullptr) {
        anim_sequence_s& seq = *own_sequence;
        // The turn is part of the first teleport step, so no separate turning animation is added.
        if (teleport) {
            const int to = path.size() >= 2 ? moveattack_dir(path[0], path[1]) : facing;
            anim_options_s o = anim_options_s::turning(static_cast<std::int8_t>(moveattack_impl::turn_between(facing, to)),
                                                       walk_to_target ? 1u : 0u);
            const std::size_t before = seq.steps.size();
            animated->aseq_add_animation(seq, "telestart", o);
            // The step is given the destination cell only if the animation was really added;
            // otherwise back() would be called on an empty list.
            if (seq.steps.size() > before) seq.steps.back()->cell = static_cast<std::uint16_t>(end_cell->id);
            animated->aseq_add_animation(seq, "telestop", anim_options_s{});
            facing = to;
        } else if (walk_end >= 2) {
            walked = true;
            int previous = moveattack_dir(path[0], path[1]);
            animated->aseq_turn(seq, facing, previous);
            // A step counts as charging when the cell it leads to lies beyond the start of the
            // run. With charge_start 2, the step onto index 3 is the first.
            const auto in_charge = [&](std::size_t step) {
                return charge_start >= 0 && static_cast<std::int64_t>(step) > charge_start;
            };
            // This animation covers the first step, onto path[1], which is why the loop below
            // begins at index 2. The run's own variant is used only when the charge begins on the
            // start cell.
            const char* start_name = flying ? "takeoff" : (charge_start == 0 ? "start2" : "start");
            animated->aseq_add_animation(seq, start_name, anim_options_s::turning(0, step_value));
            for (std::size_t i = 2; i < walk_end; ++i) {
                const int next = moveattack_dir(path[i - 1], path[i]);
                const int turn = moveattack_impl::turn_between(previous, next);
                const bool charge = in_charge(i);
                const char* name = nullptr;
                // One side to the right or left is turned in motion, with the names for flight,
                // charge or plain walk. Any sharper turn has no name and is made by stopping,
                // turning on the spot and setting off again.
                if (turn == 0)
                    name = flying ? "flight" : (charge ? "move2" : "move");
                else if (turn == 1)
                    name = flying ? "rdivert" : (charge ? "rturn2" : "rturn");
                else if (turn == -1)
                    name = flying ? "ldivert" : (charge ? "lturn2" : "lturn");
                if (name != nullptr) {
                    animated->aseq_add_animation(seq, name, anim_options_s::turning(static_cast<std::int8_t>(turn), step_value));
                } else {
                    animated->aseq_add_animation(seq, flying ? "descent" : "stop", anim_options_s{});
                    animated->aseq_turn(seq, previous, next);
                    animated->aseq_add_animation(seq, flying ? "takeoff" : "start", anim_options_s::turning(0, step_value));
                }
                previous = next;
            }
            facing = previous;
        }
        // Measured here, between the walk and the strike, so it is the moment the unit reaches its
        // cell.
        arrival = atom_animated_c::aseq_length(seq);
        if (target_unit != nullptr) {
            // Step 17: the strike.
            const bool straight_in = walked && walk_end >= 2 && moveattack_dir(path[walk_end - 2], path[walk_end - 1]) == d;
            if (straight_in && flying && (options & MOVEATTACK_DIVE) != 0) {
                animated->aseq_add_animation(seq, "special", anim_options_s{});
                strike_animation = "special";
            } else if (straight_in && charge_allowed && (usefly < 1 || walk_cells < usefly) && anim_attack.empty() &&
                       charge_length > 0) {
                // No stopping animation comes before it, so the run goes straight into the blow.
                // This needs the last step to point at the target, and a custom attack animation
                // rules it out.
                animated->aseq_add_animation(seq, "rush", anim_options_s{});
                strike_animation = "rush";
            } else {
                // The ordinary strike: come to rest if the unit walked, turn from the last step's
                // direction to the target's, then attack.
                if (walked) animated->aseq_add_animation(seq, flying ? "descent" : "stop", anim_options_s{});
                animated->aseq_turn(seq, facing, d);
                animated->aseq_add_animation(seq, anim_attack.empty() ? "attack" : anim_attack.c_str(), anim_options_s{});
            }
            facing = d;
        } else if (walked) {
            // A move without a strike, or one that ends at a box, only comes to rest.
            animated->aseq_add_animation(seq, flying ? "descent" : "stop", anim_options_s{});
        }
    }

    // Step 17-18: where the owner stands.
    if (end_cell->atom != nullptr && end_cell->atom != own_atom) DAchtung("%s", "setting not NULL atom");
    // The unit stands on one cell: a one-step walk leaves its start too.
    if (end_cell != start) start->release_atom(own_atom);
    // The board shows the final cell at once, although the walk is still to be played.
    end_cell->atom = own_atom;
    if ((options & MOVEATTACK_RETURN) != 0 && target_unit != nullptr && end_cell != start) {
        if (animated != nullptr && path.size() >= 2) {
            // Back along the path, without charge variants.
            anim_sequence_s& seq = *own_sequence;
            // Only the walked cells are reversed, so the way back begins on the attack cell and
            // never includes the target's. For S, X, A, T it is A, X, S.
            std::vector<chesscell_c*> back(path.cells.begin(), path.cells.begin() + static_cast<std::ptrdiff_t>(walk_end));
            std::reverse(back.begin(), back.end());
            if (back.size() >= 2) {
                int previous = moveattack_dir(back[0], back[1]);
                animated->aseq_turn(seq, facing, previous);
                animated->aseq_add_animation(seq, flying ? "takeoff" : "start", anim_options_s::turning(0, step_value));
                for (std::size_t i = 2; i < back.size(); ++i) {
                    const int next = moveattack_dir(back[i - 1], back[i]);
                    const int turn = moveattack_impl::turn_between(previous, next);
                    if (turn == 0)
                        animated->aseq_add_animation(seq, flying ? "flight" : "move", anim_options_s::turning(0, step_value));
                    else if (turn == 1 || turn == -1)
                        animated->aseq_add_animation(seq, turn > 0 ? (flying ? "rdivert" : "rturn") : (flying ? "ldivert" : "lturn"),
                                                     anim_options_s::turning(static_cast<std::int8_t>(turn), step_value));
                    previous = next;
                }
                animated->aseq_add_animation(seq, flying ? "descent" : "stop", anim_options_s{});
                animated->aseq_turn(seq, previous, chesscell_c::direction_from_angle(owner->angle));
            }
        }
        // Undoes the placement made just above, so the board has the unit on its start cell again,
        // whether or not a way back was animated.
        end_cell->release_atom(own_atom);
        start->atom = own_atom;
    }

    // Step 19: no strike: the owner ends facing along its last step.
    // At the board's edge, facing out, it turns to the nearest enemy within
    // six cells.
    if (target_unit == nullptr && box == nullptr && path.size() >= 2) {
        facing = moveattack_dir(path[path.size() - 2], path.cells.back());
        chesscell_c* last = path.cells.back();
        // The border bits of the cell hold one bit for each direction; facing 2 tests bit 2. If
        // that side is not a border, the facing of the last step stays.
        if (((last->props & CELL_PROP_BORDER_MASK) >> CELL_PROP_BORDER_SHIFT) & (1u << facing))
            if (chesscell_c* enemy = board.find_nearest_enemy(last, owner->get_belligerent(), 6)) {
                const int toward = moveattack_dir(last, enemy);
                if (animated != nullptr) animated->aseq_turn(*own_sequence, facing, toward);
                facing = toward;
            }
    }

    // Step 20: hit delays.
    float strike_time = 0.0f;
    for (moveattack_struck_s& s : struck) {
        float a = 0.0f, t = 0.0f;
        atom_animated_c::sync_attack_times(*own_sequence, *s.sequence, a, t);
        // Starts the reaction so that its own moment of impact falls on the attacker's. With
        // impact at 1.5 in the attack and at 0.4 in the reaction, the reaction starts at 1.1.
        s.delay = a - t;
        strike_time = a;
    }

    // Step 21-22: the events.
    std::vector<std::unique_ptr<move_event_s>> own_events;
    // The latest end time found so far. The events that close the move are placed after it, so
    // whatever is queued with a length or time of its own must raise it.
    float latest = 0.0f;
    for (std::size_t i = 0; i < struck.size(); ++i) {
        moveattack_struck_s& s = struck[i];
        if (auto* piece = dynamic_cast<atom_chesspiece_c*>(s.atom)) piece->hide_floating_info();
        // The length is read before the next line hands the sequence over to its event.
        latest = std::max(latest, s.delay + atom_animated_c::aseq_length(*s.sequence));
        own_events.push_back(std::make_unique<move_event_run_sequence_s>(s.delay, s.unit, std::move(s.sequence)));
        // Only the main target may strike back; for the side targets this argument is false. The
        // damage is applied when the event runs at the strike time, not here.
        auto command = std::make_unique<cmd_server_arena_actor_damage_c>(this, s.result, i == 0 && retaliate, retaliation,
                                                                         (options & MOVEATTACK_RETURN) != 0);
        own_events.push_back(std::make_unique<move_event_command_s>(strike_time, std::move(command)));
        latest = std::max(latest, strike_time);
        // The device's effect on the struck unit, its lead time before the
        // blow.
        float lead = 0.0f;
        float placement[16];
        // There may be no effect, and then nothing is queued. With a lead of 0.3 and a strike at
        // 1.5 it appears at 1.2.
        if (std::unique_ptr<atom_c> effect = spawn_device(lead, placement, s.unit))
            own_events.push_back(
                std::make_unique<move_event_spawnatom_s>(strike_time - lead, placement, std::move(effect), false));
    }
    const float own_length = atom_animated_c::aseq_length(*own_sequence);
    latest = std::max(latest, own_length);
    // Must stay the last event pushed when units were struck, because the "happy" animation below
    // is added to the list's last element.
    own_events.push_back(std::make_unique<move_event_run_sequence_s>(0.0f, owner, std::move(own_sequence)));

    // Step 23: action points and the box.
    arena_actor_logic_params_s* block = owner->logic_params;
    if (!retaliation && block != nullptr) {
        // One point for each path cell after the first, the target's cell included: S, X, B, A, T
        // costs 4, and striking an adjacent unit without moving costs 1. A retaliation costs
        // nothing.
        std::int64_t steps = static_cast<std::int64_t>(path.size()) - 1;
        if (teleport && path.size() >= 2) steps = board.cell_distance(path[0], path.cells.back());
        // A negative distance counts as 0, and the points left never fall below 0.
        block->movement_left = static_cast<std::int32_t>(std::max<std::int64_t>(0, block->movement_left - std::max<std::int64_t>(0, steps)));
    }
    if (box != nullptr) {
        // Taking a box uses up whatever points remain.
        if (block != nullptr) block->movement_left = 0;
        own_events.push_back(std::make_unique<move_event_takebox_s>(arrival, box, owner->get_belligerent() == 1, owner));
    } else if (!struck.empty()) {
        // Step 24: the action cameras get this blow; after a cut this turn
        // they get an empty record, so no earlier blow cuts either.
        camera_action_record_s record;
        record.pending = 0;
        if (!attack_camera_suppressed()) {
            record.attacker = own_atom;
            record.receiver = struck[0].atom;
            // The text pointers lead into strike_animation and struck, both of which live until
            // this method returns.
            record.attacker_animation = strike_animation.c_str();
            record.receiver_animation = struck[0].reaction.c_str();
            // Still the count before the blow, because the damage command has not run yet.
            record.count_before = struck[0].unit->count;
            record.count_after = struck[0].result.new_count;
            record.army = moveattack_side_emptied(board, struck);
            record.camlevel = static_cast<std::int32_t>(std::max(attack_cell->layer(), target_cell->layer()));
            record.pending = 0x6;
        }
        game_camera_port().set_camera_action(record);
    }
    // Only the main target's death is celebrated; a side target's is not.
    if (box == nullptr && !struck.empty() && struck[0].dead) {
        // The whole stack killed.
        if (animated != nullptr) {
            // "happy" at the end of the owner's sequence: the sequence was
            // handed over; the event list holds it last.
            auto* run = static_cast<move_event_run_sequence_s*>(own_events.back().get());
            if (run->sequence) animated->aseq_add_animation(*run->sequence, "happy", anim_options_s{});
        }
    }

    // Step 25: poses back; the struck units' own reactions (collected).
    poses.restore();
    std::vector<std::unique_ptr<move_event_s>> collected;
    {
        // Their scripts' events are collected: they count from the strike,
        // so the reactions run at time 0 of it.
        moveattack_collect_scope_c collect(*arena);
        const auto attacker_side = static_cast<std::int32_t>(owner->get_belligerent());
        for (const moveattack_struck_s& s : struck) {
            if (s.unit == nullptr) continue;
            // Runs at once, but its times count from the blow, so the returned end is moved by
            // strike_time before it is compared with latest.
            const float reaction_end = on_damage(*s.unit, this, 0.0f, 0.0f, s.dead, attacker_side);
            latest = std::max(latest, strike_time + reaction_end);
        }
        // Taken out before the scope closes, since the list belongs to the scope and would be
        // destroyed with it.
        collected = std::move(collect.events);
    }
    // The action cameras' counter: a script that queued its own camera
    // track resets it, else the action counts it down.
    const bool scripted_track = std::any_of(collected.begin(), collected.end(), [](const auto& e) {
        return std::strcmp(e->class_name(), "move_event_camtrack_s") == 0;
    });
    if (scripted_track)
        game_camera_port().action_camera_reset_count();
    else
        game_camera_port().action_camera_count_down();

    // Step 26: the move state over the walk.
    if (path.size() >= (target_atom != nullptr ? 3u : 2u)) {
        // Reached only if the unit leaves its cell: a path of two cells ending at a target
        // involves no walking. State 0 is set now, and the event queued next sets it to 1 when the
        // move is over.
        owner->set_move_state(0);
        own_events.push_back(std::make_unique<move_event_temp_s>(latest, owner));
    }
    for (auto& e : own_events) arena->add_move_event(std::move(e));

    // Step 27: the collected events at the strike time.
    for (auto& e : collected) {
        // A script event at 0.2 with the strike at 1.5 runs at 1.7.
        e->start += strike_time;
        latest = std::max(latest, e->start);
        arena->add_move_event(std::move(e));
    }

    // The trap that stopped the walk springs as the unit arrives on its
    // cell: its script's blows, and the end of the move it asks for, count
    // from the arrival. When it ended the move, the walk does not end it a
    // second time.
    bool trap_ended_move = false;
    if (trap_pawn != nullptr) {
        std::vector<std::unique_ptr<move_event_s>> sprung;
        {
            moveattack_collect_scope_c collect(*arena);
            // The trap's script runs now, but the scope catches its events, so they can be moved
            // behind the walk before the arena gets them.
            trap_pawn->trap();
            sprung = std::move(collect.events);
        }
        for (auto& e : sprung) {
            // Remembered so that end_move is not asked to queue a second end of the move.
            if (dynamic_cast<move_event_move_done_s*>(e.get()) != nullptr) trap_ended_move = true;
            e->start += latest;
            latest = std::max(latest, e->start);
            arena->add_move_event(std::move(e));
        }
    }

    // Step 28: the end of the move.
    const bool struck_any = !struck.empty();
    // With a strike back still to come, the move is not over yet. Otherwise a strike ends it, as
    // does running out of points; a taken box always does.
    const bool move_over = box != nullptr || (!retaliate && (action_points() <= 0 || struck_any));
    client_arena_actor_c* actor = move_over || trapped ? owner : nullptr;
    // After a strike end_move is told not to queue the end of the move. A sprung trap leaves no
    // one struck, so there it depends only on whether the trap's script has ended the move
    // already.
    const bool queue_done = trapped ? !trap_ended_move : !struck_any;
    arena->end_move(latest + 0.1f, queue_done, actor, retaliation ? owner : nullptr);

    // Step 29.
    if (struck_any)
        flags |= ATTACK_STRUCK;
    else
        flags &= ~ATTACK_STRUCK;
    // For an attack without the end-of-move flag, the end that end_move was told to leave out is
    // queued here, at the same time of latest + 0.1, and the use is counted. The struck flag is
    // already up to date when use() runs.
    if (!has_flag(ATTACK_ENDMOVE) && struck_any) {
        arena->add_move_event(std::make_unique<move_event_move_done_s>(latest + 0.1f, owner, nullptr));
        use();
    }
    (void)facing;
    return true;
}
