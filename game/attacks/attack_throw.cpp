// The throw attack: record, target cells, cursor, distance factor and the
// execution (the cast, the missile's flight, the target's reaction and the
// splash, each blow applied by a damage command at the missile's arrival).
#include "game/attacks/attack_throw.h"
#include "game/attacks/attack_kind_support.h"
#include "game/attacks/attack_moveattack_impl.h"

#include "game/arena/arena_attack_events.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_spawn_event.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/damage_reception.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/condition_filter.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/atom_throwable.h"
#include "game/core/achtung.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_core.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/str.h"
#include "engine/servlib/text/str_array.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr const char* k_throw_source = "arena_actor_attack_throw";

// A float kept as text in the folder: the text's number (a leading '-',
// digits and one '.'; anything else reads 0).
float throw_text_float(const servlib::storage_folder_c& folder, const char* key) {
    // The key is read as text and then parsed, unlike the numeric getters used for the record's
    // other numbers; an absent or empty text gives 0.
    const std::string text = attack_folder_text(folder, key);
    if (text.empty()) return 0.0f;
    const std::u16string wide(text.begin(), text.end());
    return servlib::wstr_c(wide.c_str()).to_float();
}

// The frame key is looked for apart: a sequence without it times from 0.
bool throw_sequence_has_key(const anim_sequence_s& sequence, const char* label) {
    for (const auto& step : sequence.steps)
        for (const anim_frame_event_s* event : step->events.events())
            if (std::strcmp(event->label.c_str(), label) == 0) return true;
    return false;
}

// Each missing key name is reported once.
void throw_report_missing_key(const std::string& name) {
    // Kept for the life of the process and shared by all throw attacks. Once 256 names are stored,
    // further missing names go unreported, which bounds both the set and the log.
    static std::set<std::string> reported;
    if (reported.size() < 256 && reported.insert(name).second) DAchtung("framekey <%s> not found", name.c_str());
}

// Only the thrower's own sequence asks for a report; the struck units' reactions may lack the key,
// and then simply start at the impact.
float throw_key_time(const anim_sequence_s& sequence, const std::string& key, bool report) {
    if (!throw_sequence_has_key(sequence, key.c_str())) {
        if (report) throw_report_missing_key(key);
        return 0.0f;
    }
    return atom_animated_c::aseq_event_time(sequence, key.c_str());
}

// The atom's attach point of that tag (its translation), else its position
// raised by one.
void throw_attach_point(atom_c* atom, const std::string& tag, float out[4]) {
    float m[16];
    // The attach point's matrix holds its translation in elements 12 to 14.
    if (atom->has_attach_points() && atom->find_attach_point(servlib::str_c(tag.c_str()), m, nullptr)) {
        out[0] = m[12];
        out[1] = m[13];
        out[2] = m[14];
        out[3] = 1.0f;
        return;
    }
    atom->get_position(out);
    out[1] += 1.0f;
    out[3] = 1.0f;
}

// Brings an angle into the range above -pi up to and including pi, by whole turns: 1.5 pi becomes
// -0.5 pi.
float throw_wrap_pi(float a) {
    const float pi = 3.14159265f;
    while (a > pi) a -= 2.0f * pi;
    while (a <= -pi) a += 2.0f * pi;
    return a;
}

// Carries one struck unit from the damage calculation to the queued events. Unit and atom are
// borrowed. The sequence is moved away into its run event, so its length and key time must be read
// before that; result, dead and reaction stay readable afterwards.
struct throw_struck_s {
    client_arena_actor_c* unit = nullptr;
    atom_c* atom = nullptr;
    damage_result_s result;
    std::unique_ptr<anim_sequence_s> sequence;
    bool dead = false;
    std::string reaction;
};

// The logic parameters win over the flags on the unit itself whenever they are present.
std::uint32_t throw_unit_flags(const client_arena_actor_c* unit) {
    return unit->logic_params != nullptr ? unit->logic_params->unit_flags : unit->unit_flags;
}

// True only for the atom of this name whose stored phase equals the one asked for; a unit with no
// stored phase matches none. Phase 1 keeps him from being added as a pawn target, phase 3 changes
// his hurt animation.
bool throw_gilford_phase(const client_arena_actor_c* unit, const atom_c* atom, std::int32_t phase) {
    if (std::strcmp(atom->name().c_str(), "gilford") != 0) return false;
    const servlib::storage_item_base_c* item = unit->values.find_item("giford_phase");
    return item != nullptr && item->get_int(0) == phase;
}

}  // namespace

// From (0, 1, 0) to (6, 1, 8) the distance is 10, so a speed of 5 takes 2. A speed of zero or less
// falls back to the default, which also avoids dividing by zero.
float throw_flight_time(const float from[4], const float to[4], float speed) {
    const float d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return distance / (speed > 0.0f ? speed : THROW_DEFAULT_SPEED);
}

// ---- record -------------------------------------------------------------------------------

aa_attack_throw_c::aa_attack_throw_c(client_arena_actor_c* owner_in, const servlib::storage_folder_c* folder)
    : aa_attack_c("throw", owner_in, folder, false) {
    // Without a folder every member keeps its initial value.
    if (folder == nullptr) return;
    penalty = throw_text_float(*folder, "penalty");
    up = throw_text_float(*folder, "up");
    mindist = folder->get_int("mindist", 2);
    // The factor for blows on the six cells around the target; 0 means no splash at all.
    splash = folder->get_float("7in1", 0.0f);
    // A stored value that is no number (NaN, infinite) switches the splash
    // off rather than scaling blows by it.
    if (!std::isfinite(splash)) splash = 0.0f;
    friendly_fire = folder->get_int("friendly_fire", 0);
    fixpath = attack_folder_text(*folder, "fixpath");
    fixavcells = attack_folder_text(*folder, "fixavcells");
    missile = attack_folder_text(*folder, "throw");
    framekey = attack_folder_text(*folder, "framekey");
    const std::string animation = attack_folder_text(*folder, "animation");
    // Three names separated by slashes, in fixed order: "cast/hand/chest" makes "cast" the
    // throwing animation, "hand" the release point on the thrower and "chest" the impact point on
    // the target.
    if (!animation.empty()) {
        // Fewer than three names: the array reports the range, and the
        // missing names keep the defaults.
        const servlib::str_array_c names(servlib::str_c(animation.c_str()), '/');
        std::string* fields[3] = {&anim_cast, &attach_release, &attach_impact};
        for (std::uint32_t i = 0; i < 3; ++i) {
            const servlib::str_c& name = names.get(i);
            if (i < names.count()) *fields[i] = name.c_str();
        }
    }
}

aa_attack_throw_c::~aa_attack_throw_c() = default;

// Nothing is refused here; v_execute makes its own checks on the selection.
bool aa_attack_throw_c::check_selection(game_location_arena_c* arena, std::int32_t value, attack_selection_s& selection) {
    (void)arena, (void)value, (void)selection;
    return true;
}

// ---- target cells -------------------------------------------------------------------------

std::int32_t aa_attack_throw_c::calc_cells(attack_cell_query_s& query) {
    query.available->clear();
    if (query.last != nullptr) query.last->clear();
    // The cells are gathered in query.last when the caller supplies it, otherwise in
    // query.available. Both were cleared above, so an early return leaves no stale cells.
    chessboard_cell_array_c& list = query.last != nullptr ? *query.last : *query.available;
    if (query.arena == nullptr || !query.arena->board) return 1;
    chessboard_c& board = *query.arena->board;
    // A side record supplied with the query decides who is hostile; only without one is the side
    // looked up.
    const std::uint32_t enemies =
        query.side_record != nullptr ? query.side_record->hostility : attack_side_hostility(query.arena, query.side);
    board.get_unit_cells(list, enemies);
    location_arena_data_c* data = query.battle_data != nullptr ? query.battle_data : query.arena->battle_data();
    client_pawn_c* boss = data != nullptr ? data->boss : nullptr;
    for (const auto& c : board.cells) {
        atom_c* atom = c->atom;
        if (atom != nullptr && atom->kind() == CELL_ATOM_PAWN) {
            client_arena_actor_c* pawn = moveattack_impl::cell_unit(atom);
            // Skips the rest of the loop for this cell, so the boss test below cannot add it
            // either.
            if (throw_gilford_phase(pawn, atom, 1)) continue;
            // Pawns join by their flag alone, whatever their side. The continue keeps the boss
            // test from handling the same cell again.
            if ((throw_unit_flags(pawn) & UNIT_FLAG_TAKEDMG) != 0) {
                list.push_back(c.get());
                continue;
            }
        }
        // The boss may be hit through cells marked for him. Such a cell is added only if it is not
        // listed yet and the boss himself accepts this attack on it; the list search comes first,
        // so he is not asked about cells already in.
        if (boss != nullptr && (c->props & CELL_PROP_BOSS_MASK) != 0 &&
            std::find(list.begin(), list.end(), c.get()) == list.end() && boss->cell_attack_boss(owner, this, c.get()))
            list.push_back(c.get());
    }
    // From here the list is only narrowed, then handed to the script, and resolved last. Resolving
    // must see the final list, since the cursor and the execution refuse a cell whose cell_attack
    // is not this attack.
    attack_filter_targets(list, *this, query.side_record);
    if (!attack_unit_has_feature(owner, "eyeless")) list.remove_invisible_units(query.side);
    // Walks from the back because erasing shifts the later entries. With mindist 2 a cell at
    // distance 1 goes and one at distance 2 stays. Without an owner cell there is nothing to
    // measure from and no cell is dropped.
    if (query.owner_cell != nullptr)
        for (std::size_t i = list.size(); i-- > 0;)
            if (board.cell_distance(query.owner_cell, list[i]) < mindist)
                list.cells.erase(list.cells.begin() + static_cast<std::ptrdiff_t>(i));
    // Runs after the distance rule, so that rule is not applied again to what the script leaves in
    // the list.
    run_fixavcells(fixavcells.c_str(), query, &list);
    list.resolve_attacks(this);
    return 1;
}

// ---- cursor and factor --------------------------------------------------------------------

bool aa_attack_throw_c::get_cursor(std::string& cursor, game_location_arena_c* arena,
                                   const attack_selection_s& selection) {
    // False means this attack has no cursor for the cell: nothing selected, a cell resolved to
    // another attack or to none, or the owner's own cell. An attack without an owner gets its
    // fixed cursor before any target is looked up.
    chesscell_c* cell = selection.count > 0 ? selection.cells[0] : nullptr;
    if (cell == nullptr || cell->cell_attack != this) return false;
    if (arena == nullptr) arena = game_location_arena_c::current();
    chesscell_c* start = owner != nullptr ? unit_cell(arena, owner) : nullptr;
    if (start != nullptr && start == cell) return false;
    if (owner == nullptr) {
        cursor = "magicstick";
        return true;
    }
    atom_c* target = get_cell_target(this, arena, cell, true);
    if (target == nullptr) {
        cursor = "busy";
        return true;
    }
    // The distance is measured to the cell where the unit stands, which may differ from the one
    // selected; the selected cell serves only when the unit has none. get_damage_factor measures
    // the same way, so the cursor agrees with the damage.
    client_arena_actor_c* unit = moveattack_impl::cell_unit(target);
    chesscell_c* target_cell = unit != nullptr ? unit_cell(arena, unit) : nullptr;
    if (target_cell == nullptr) target_cell = cell;
    // The limit is inclusive. Beyond it the throw is still allowed, and the broken arrow shows
    // that the penalty factor will apply.
    const bool near = start != nullptr && arena->board->cell_distance(start, target_cell) <= distance;
    cursor = near ? "archer_arrow" : "archer_arrow_broken";
    return true;
}

float aa_attack_throw_c::get_damage_factor(chesscell_c* attacker_cell, chesscell_c* target_cell, std::int32_t direction) {
    (void)direction;
    // Whatever cannot be measured counts as full damage. Otherwise the factor is 1 up to and
    // including the attack's distance and the penalty beyond: with distance 4 and penalty 0.5, a
    // target 4 cells away takes 1.0 and one 5 cells away 0.5.
    if (attacker_cell == nullptr || target_cell == nullptr || target_cell->atom == nullptr) return 1.0f;
    game_location_arena_c* arena = target_cell->arena != nullptr ? target_cell->arena : game_location_arena_c::current();
    if (arena == nullptr || !arena->board) return 1.0f;
    client_arena_actor_c* unit = moveattack_impl::cell_unit(target_cell->atom);
    chesscell_c* at = unit != nullptr ? unit_cell(arena, unit) : nullptr;
    if (at == nullptr) at = target_cell;
    return arena->board->cell_distance(attacker_cell, at) <= distance ? 1.0f : penalty;
}

// ---- execution ----------------------------------------------------------------------------

bool aa_attack_throw_c::v_execute(const attack_execute_params_s& params) {
    // Everything is worked out first and queued afterwards: blows, sequences, flight and splash
    // give times counted from the start of the move, and the events are then added with them. Each
    // refusal comes before any event is queued, though the path marks may be cleared and the path
    // script run by then.
    game_location_arena_c* arena = params.arena != nullptr ? params.arena : game_location_arena_c::current();
    if (arena == nullptr || !arena->board || owner == nullptr) return false;
    if (params.selection.count < 1 || params.selection.cells[0] == nullptr) return false;
    chessboard_c& board = *arena->board;
    chesscell_c* target_cell = params.selection.cells[0];
    chesscell_c* start = unit_cell(arena, owner);
    if (start == nullptr) return false;
    const bool retaliation = params.is_retaliation != 0;

    // Step 1: the path of two cells, which the path script may correct.
    board.clear_path_marks();
    {
        chessboard_cell_array_c path;
        path.push_back(start);
        path.push_back(target_cell);
        // The correction counts only if the script succeeds and leaves exactly two cells with a
        // second one that is not null; otherwise the selected cell stands. The first cell is not
        // read back, so a script cannot move the thrower's start.
        if (run_fixpath(fixpath.c_str(), params, path, retaliation, false) && path.size() == 2 && path[1] != nullptr)
            target_cell = path[1];
    }

    // Step 2: refusals.
    if (target_cell->cell_attack != this || target_cell == start) return false;
    atom_c* target_atom = get_cell_target(this, arena, target_cell, true);
    client_arena_actor_c* target = moveattack_impl::cell_unit(target_atom);
    // The owner cannot hit himself, and a unit that is still busy is refused.
    if (target == nullptr || target == owner || attack_unit_busy(target)) return false;
    chesscell_c* target_at = unit_cell(arena, target);
    if (target_at == nullptr) target_at = target_cell;
    atom_c* own_atom = owner->atom;
    if (own_atom == nullptr) FatalError("NULL pointer conversion: %s:%i", k_throw_source, __LINE__);
    // May be null. The thrower then has an empty sequence, faces the computed angle and releases
    // at time 0.
    auto* own_animated = dynamic_cast<atom_animated_c*>(own_atom);

    // Step 3: the main blow.
    throw_struck_s main;
    main.unit = target;
    main.atom = target_atom;
    calc_damage(main.result, target, get_damage_factor(start, target_at, -1), 0, 0, 0, false, false);
    // Needed already here for the check on the current unit; react works it out again for the
    // splash units too.
    main.dead = main.result.new_count < 1;
    // Step 6: a target killed in its own turn is remembered.
    if (main.dead)
        if (location_arena_data_c* data = arena->battle_data(); data != nullptr && data->current_unit == target)
            data->current_unit_died = target;

    // Step 4: the thrower turns and casts.
    float residual = 0.0f;
    // Direction is one of six; the residual is the angle left between it and the true line to the
    // target. A small residual is dropped so that the thrower stops exactly on the direction.
    const int d = chesscell_c::direction_between(start, target_at, &residual);
    if (std::fabs(residual) <= THROW_RESIDUAL_LIMIT) residual = 0.0f;
    const int facing_from = chesscell_c::direction_from_angle(owner->angle);
    std::unique_ptr<anim_sequence_s> own_sequence = atom_animated_c::aseq_create();
    // The facing for an atom without animations; an animated one replaces it with the angle its
    // turn ends on.
    float facing = throw_wrap_pi(chesscell_c::direction_to_angle(d) + residual);
    if (own_animated != nullptr)
        facing = own_animated->aseq_turn_and_act(*own_sequence, facing_from, d, residual, anim_cast.c_str(), 2);
    last_facing = facing;
    // Must follow the turn and cast, as the key's time counts from the start of the whole
    // sequence, turn included.
    const float release = throw_key_time(*own_sequence, framekey, true);

    // Step 5: the target's reaction.
    const auto react = [&](throw_struck_s& s, int face) {
        // Created even for an atom without animations, because the later steps read the length and
        // key time of each sequence without a null test.
        s.sequence = atom_animated_c::aseq_create();
        s.dead = s.result.new_count < 1;
        s.reaction = s.dead ? s.result.death_animation : s.result.damage_animation;
        if (!s.dead && throw_gilford_phase(s.unit, s.atom, 3)) s.reaction = "damage_dragon";
        auto* animated = dynamic_cast<atom_animated_c*>(s.atom);
        if (animated == nullptr) {
            // An atom without animations has no death animation either.
            if (s.dead) DAchtung("animation <death> not found for atom <%s>", s.atom->name().c_str());
            return;
        }
        // Only a surviving chess piece turns, and only when a direction is given; the splash
        // passes -1 and leaves units facing as they were.
        if (face >= 0 && s.atom->kind() == CELL_ATOM_CHESSPIECE && !s.dead) {
            animated->aseq_turn(*s.sequence, chesscell_c::direction_from_angle(s.unit->angle), face);
        }
        // A missing damage animation is passed over in silence; only a missing death animation is
        // reported.
        if (!animated->aseq_add_animation(*s.sequence, s.reaction.c_str(), anim_options_s{}) && s.dead)
            DAchtung("animation <death> not found for atom <%s>", s.atom->name().c_str());
    };
    // The opposite of six directions: 1 gives 4, 5 gives 2. The target turns this way to face the
    // thrower.
    const int back = (d + 3) % 6;
    react(main, back);
    float target_angle = target->angle;
    if (target_atom->kind() == CELL_ATOM_CHESSPIECE) target_angle = chesscell_c::direction_to_angle(back);

    // Step 7: release and impact points.
    float from[4], to[4];
    {
        // Both angles are set for a moment to those of the throw, so the attach points are read as
        // they will be then, and put back at once because the turning itself belongs to the queued
        // sequences. The two points are fixed from here on.
        const float saved_own = owner->angle, saved_target = target->angle;
        owner->angle = facing;
        target->angle = target_angle;
        throw_attach_point(own_atom, attach_release, from);
        throw_attach_point(target_atom, attach_impact, to);
        owner->angle = saved_own;
        target->angle = saved_target;
    }

    // Step 8: the missile.
    std::unique_ptr<atom_throwable_c> flying;
    // The missile is optional. Without a name, the core or a definition no atom flies, yet the
    // impact is still timed with the default speed.
    if (!missile.empty() && g_core != nullptr)
        if (servlib::storage_folder_c* definition = g_core->find_atom_data(missile.c_str())) {
            atom_c* made = atom_c::create(arena, arena->new_uid(), servlib::str_c(missile.c_str()), definition, nullptr,
                                          nullptr, nullptr);
            if (made != nullptr) {
                // The new atom is a raw pointer until the cast succeeds and flying takes it over;
                // one of another type is deleted before the fatal error is raised.
                auto* throwable = dynamic_cast<atom_throwable_c*>(made);
                if (throwable == nullptr) {
                    delete made;
                    FatalError("NULL pointer conversion: %s:%i", k_throw_source, __LINE__);
                }
                flying.reset(throwable);
            }
        }
    // Release at 0.4, a distance of 10 and a speed of 20 give an impact at 0.9. Every blow and
    // reaction below is timed from this moment.
    const float impact = release + throw_flight_time(from, to, flying ? flying->speed : THROW_DEFAULT_SPEED);
    last_release = release;
    last_impact = impact;

    // Step 9: the splash.
    std::vector<throw_struck_s> splashed;
    // A retaliation strikes its target alone.
    if (splash != 0.0f && !retaliation) {
        const std::uint32_t enemies = attack_side_hostility(arena, owner->get_belligerent());
        // The boss can fill several of the six cells but takes one splash blow at most.
        bool boss_taken = false;
        for (int dir = 0; dir < 6; ++dir) {
            chesscell_c* cell = target_cell->neighbour(dir);
            if (cell == nullptr) continue;
            atom_c* atom = get_cell_target(this, arena, cell, false);
            client_arena_actor_c* unit = moveattack_impl::cell_unit(atom);
            if (unit == nullptr || unit == owner) continue;
            if ((throw_unit_flags(unit) & UNIT_FLAG_TAKEDMG) == 0) continue;
            if (atom->kind() == CELL_ATOM_CHESSPIECE) {
                // With friendly fire off, a chess piece whose side is not hostile to the thrower
                // is spared. The test covers chess pieces only; other atoms with the damage flag
                // are struck whatever their side.
                if (friendly_fire == 0 && (unit->get_belligerent() & enemies) == 0) continue;
            } else {
                location_arena_data_c* data = arena->battle_data();
                const bool is_boss = data != nullptr && data->boss == unit;
                if (is_boss && boss_taken) continue;
                boss_taken = boss_taken || is_boss;
            }
            // A unit reached through two cells, or already hit by the main blow, is not struck
            // again.
            bool seen = unit == main.unit;
            for (const throw_struck_s& s : splashed) seen = seen || s.unit == unit;
            if (seen) continue;
            throw_struck_s s;
            s.unit = unit;
            s.atom = atom;
            chesscell_c* at = unit_cell(arena, unit);
            // The splash factor multiplies the distance factor: a unit beyond range with penalty
            // 0.5 and splash 0.5 takes 0.25.
            calc_damage(s.result, unit, get_damage_factor(start, at != nullptr ? at : cell, -1) * splash, 0, 0, 0,
                        false, false);
            // The main blow ends the move; a splash blow never does.
            s.result.flags |= DAMAGE_NO_FOLLOWUP;
            react(s, -1);
            splashed.push_back(std::move(s));
        }
    }

    // Step 10: what was queued before comes after the impact.
    std::vector<std::unique_ptr<move_event_s>> earlier;
    // Has to run before the first add_move_event below; otherwise this throw's own events would be
    // taken out too and shifted by the impact.
    arena->take_running_events(earlier);

    // Step 11-12: the sequences.
    if (main.dead && own_animated != nullptr) own_animated->aseq_add_animation(*own_sequence, "happy", anim_options_s{});
    // Starts the reaction early enough for its key frame to fall on the impact: impact 0.9 and a
    // key at 0.3 give a start of 0.6.
    const float target_start = impact - throw_key_time(*main.sequence, framekey, false);
    // The latest moment known so far, raised by the steps below. It has to be read here, before
    // both sequences are moved into their events.
    float end = std::max(atom_animated_c::aseq_length(*own_sequence),
                         target_start + atom_animated_c::aseq_length(*main.sequence));
    // For these two atoms the damage command of the main blow is told to retaliate; splash blows
    // always pass false.
    const bool retaliate = std::strcmp(target_atom->name().c_str(), "loki") == 0 ||
                           std::strcmp(target_atom->name().c_str(), "gilford_throne") == 0;

    // Step 14: the action cameras, unless a cut already fired this turn;
    // a critical blow (result bit 0x2) is marked for their rules.
    if (!attack_camera_suppressed()) {
        camera_action_record_s record;
        record.attacker = own_atom;
        record.receiver = target_atom;
        record.attacker_animation = anim_cast.c_str();
        record.receiver_animation = main.reaction.c_str();
        // The damage command has only been planned at this point, so the unit's own count is still
        // the one before the blow.
        record.count_before = target->count;
        record.count_after = main.result.new_count;
        record.crit = (main.result.flags & DAMAGE_HEALING) != 0;
        record.camlevel = static_cast<std::int32_t>(std::max(start->layer(), target_cell->layer()));
        record.pending = 0x6;
        game_camera_port().set_camera_action(record);
    }

    arena->add_move_event(std::make_unique<move_event_run_sequence_s>(0.0f, owner, std::move(own_sequence)));
    arena->add_move_event(std::make_unique<move_event_run_sequence_s>(target_start, target, std::move(main.sequence)));
    // The event takes over the missile and flies it between the two points read above, starting at
    // the release.
    if (flying) arena->add_move_event(std::make_unique<move_event_throw_s>(release, std::move(flying), up, from, to));
    // Step 13: the main blow at the impact.
    arena->add_move_event(std::make_unique<move_event_command_s>(
        impact, std::make_unique<cmd_server_arena_actor_damage_c>(this, main.result, retaliate, retaliation, false)));

    // Step 16: the device's effect on the target, its lead time before the
    // impact.
    {
        float lead = 0.0f;
        float placement[16];
        if (std::unique_ptr<atom_c> effect = spawn_device(lead, placement, target)) {
            // Only the start of the effect extends the move, not its length.
            const float at = impact - lead;
            arena->add_move_event(std::make_unique<move_event_spawnatom_s>(at, placement, std::move(effect), false));
            end = std::max(end, at);
        }
    }

    // Step 17: no floating info over the units in the action.
    if (auto* piece = dynamic_cast<atom_chesspiece_c*>(target_atom)) piece->hide_floating_info();
    if (auto* piece = dynamic_cast<atom_chesspiece_c*>(own_atom)) piece->hide_floating_info();

    // Step 18: the splash blows.
    for (throw_struck_s& s : splashed) {
        // Aligned like the main target: the key frame of each reaction meets the common impact.
        const float s_start = impact - throw_key_time(*s.sequence, framekey, false);
        end = std::max(end, s_start + atom_animated_c::aseq_length(*s.sequence));
        if (auto* piece = dynamic_cast<atom_chesspiece_c*>(s.atom)) piece->hide_floating_info();
        if (auto* pawn = dynamic_cast<atom_pawn_c*>(s.atom)) pawn->hide_floating_info();
        arena->add_move_event(std::make_unique<move_event_run_sequence_s>(s_start, s.unit, std::move(s.sequence)));
        arena->add_move_event(std::make_unique<move_event_command_s>(
            impact, std::make_unique<cmd_server_arena_actor_damage_c>(this, s.result, false, retaliation, false)));
    }

    // Step 19: the struck units' reactions, the killed first, all from the
    // end time as it stood before them.
    {
        // All reactions get this same time, so one does not push back the next; end only keeps the
        // latest finish among them. Passing end itself would chain them one after another.
        const float before = end;
        const auto thrower_side = static_cast<std::int32_t>(owner->get_belligerent());
        for (const bool killed : {true, false}) {
            if (main.dead == killed) end = std::max(end, on_damage(*main.unit, this, before, impact, killed, thrower_side));
            for (const throw_struck_s& s : splashed)
                if (s.dead == killed) end = std::max(end, on_damage(*s.unit, this, before, impact, killed, thrower_side));
        }
    }

    // Step 20: the earlier events shifted by the impact.
    for (auto& e : earlier) {
        // An earlier event due at 0.5 with an impact at 0.9 now starts at 1.4. Only its start is
        // counted into the end of the move.
        e->start += impact;
        end = std::max(end, e->start);
        arena->add_move_event(std::move(e));
    }

    // Step 22.
    arena->end_move(end + 0.1f, false, owner, retaliation ? owner : nullptr);
    return true;
}

// ---- creation -----------------------------------------------------------------------------

namespace {
// Matches the creator signature that aa_attack_c stores; ownership of the new attack passes to the
// caller.
std::unique_ptr<aa_attack_c> throw_create(client_arena_actor_c* owner, const servlib::storage_folder_c* folder) {
    return std::make_unique<aa_attack_throw_c>(owner, folder);
}
}  // namespace

// The name registered here is the same one the constructor hands to aa_attack_c.
void attacks_install_throw() { aa_attack_c::set_creator("throw", &throw_create); }
