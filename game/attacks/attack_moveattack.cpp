// The move-attack's record and the operations used while a target is chosen:
// target cells, selection check, cursor, path preview, charge factor, use.
#include "game/attacks/attack_moveattack.h"
#include "game/attacks/attack_set_support.h"
#include "game/attacks/attack_kind_support.h"
#include "game/attacks/attack_moveattack_impl.h"
#include "game/attacks/storage_variant.h"

#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/condition_filter.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/logic_unit.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/nameset.h"
#include "engine/servlib/text/str_array.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Narrows the half-open range [a, b) from both ends and strips spaces and tabs only. On blank text
// a meets b, so the result is an empty string.
std::string moveattack_trim(const std::string& text) {
    std::size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return text.substr(a, b - a);
}

// An unsigned decimal (wrapping as 32-bit, as the option word is); false
// for text with any other character.
bool moveattack_decimal(const std::string& text, std::uint32_t& out) {
    // Empty text is not a number. In the options parser it therefore goes on to the name list,
    // which yields 0.
    if (text.empty()) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Unsigned arithmetic makes the overflow well defined: "4294967297" comes out as 1. The
        // result is copied to out only after the last character passes, so a failed parse leaves
        // the caller's value alone.
        v = v * 10u + static_cast<std::uint32_t>(c - '0');
    }
    out = v;
    return true;
}

bool moveattack_allowed(const chesscell_c* cell, std::int32_t direction) {
    // The range test has to come first, because it keeps the shift within the six direction bits.
    // With a direction in range the cell is dereferenced, so it must not be null.
    return direction >= 0 && direction < 6 && (cell->approach_bits & (1u << direction)) != 0;
}

// Whether every damage type's base minimum of the owner's base attack is 0.
bool moveattack_base_attack_harmless(const client_arena_actor_c* owner) {
    // Without an owner or its parameters the answer is false, so calc_cells keeps the occupied
    // cells in its list.
    if (owner == nullptr || owner->logic_params == nullptr) return false;
    const aa_attack_c* base = nullptr;
    for (const auto& a : owner->logic_params->attacks)
        if (a != nullptr && a->has_flag(ATTACK_BASE_ATTACK)) {
            base = a.get();
            break;
        }
    if (base == nullptr) return false;
    for (const char* type : {"physical", "fire", "glacial", "poison", "magic", "astral"}) {
        const std::int32_t index = base->damage_type_index(type);
        // A negative index skips the type. Only the minimum counts, so an attack dealing 0 to 5 is
        // still harmless here, and so is one that has none of the six types.
        if (index >= 0 && base->get_base_min_damage(index) != 0) return false;
    }
    return true;
}

}  // namespace

// ---- options ------------------------------------------------------------------------------

std::uint32_t moveattack_options_from_text(const std::string& text) {
    std::uint32_t word = 0;
    // A plain number is the whole option word and skips the name table: "5" sets bits 0 and 2.
    // Other text is read as comma-separated names.
    if (moveattack_decimal(text, word)) return word;
    servlib::block_par_c* names = game_config().config_table().get_block(u"maoptions");
    if (names == nullptr) return 0;
    std::size_t start = 0;
    // The <= allows one more pass after a trailing comma, where substr at the end gives an empty
    // name that is skipped. After the last name start becomes size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string name = moveattack_trim(text.substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) continue;
        const std::u16string wide(name.begin(), name.end());
        const servlib::bp_str_t* value = names->get_par(wide.c_str());
        if (value == nullptr) continue;
        std::string digits;
        for (std::uint32_t i = 0; i < value->length(); ++i) {
            const char16_t c = (*value)[i];
            // The '?' makes the decimal parse below fail, so a value with a non-ASCII character
            // adds no bits.
            digits.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
        std::uint32_t bits = 0;
        // Bits are combined with OR, so neither the order of names nor a repeated name matters.
        // Names missing from the table and values that are not decimal are passed over.
        if (moveattack_decimal(moveattack_trim(digits), bits)) word |= bits;
    }
    return word;
}

std::int32_t moveattack_cursor_angle(const chesscell_c& from, const chesscell_c& target) {
    // Offset from the neighbour towards the target in the board plane; the
    // arctangent's first argument is the x difference.
    const double dx = static_cast<double>(target.centre[0]) - from.centre[0];
    const double dz = static_cast<double>(target.centre[2]) - from.centre[2];
    const double pi = 3.14159265358979323846;
    // The arctangent lies between -180 and 180 degrees; the added full turn makes it positive, so
    // that adding 7.5 and truncating below rounds to the nearest multiple of 15.
    const double degrees = (std::atan2(dx, dz) + 2.0 * pi) * 180.0 / pi;
    const std::int32_t step = static_cast<std::int32_t>((degrees + 7.5) / 15.0);
    // For a target straight along +x, 90 + 360 = 450 degrees gives step 30, and 450 % 360 is 90.
    // The remainder also turns a full 360 into 0.
    return (step * 15) % 360;
}

// ---- record -------------------------------------------------------------------------------

aa_attack_moveattack_c::aa_attack_moveattack_c(client_arena_actor_c* owner_in, const servlib::storage_folder_c* folder)
    : aa_attack_c("moveattack", owner_in, folder, true) {
    flags |= ATTACK_MOVEATTACK;
    distance = 1;
    // Runs after the base part has been built from the same folder. With no folder, the fields
    // read there keep their initial values.
    if (folder != nullptr) reread_params(*folder);
}

// Entries absent from the folder fall back to the defaults given here. For usefly that is -1,
// which turns off the path-length test in get_cursor, since that test wants at least 1.
void aa_attack_moveattack_c::reread_params(const servlib::storage_folder_c& folder) {
    rush_dmg_inc = folder.get_int("rush_dmg_inc", 0);
    options = moveattack_options_from_text(moveattack_trim(attack_folder_text(folder, "options")));
    anim_attack = attack_folder_text(folder, "anim_attack");
    speed = folder.get_int("speed", 0);
    usefly = folder.get_int("usefly", -1);
    tocorpse_ap = folder.get_int("tocorpse_ap", 0);
    fixpath = attack_folder_text(folder, "fixpath");
    fixavcells = attack_folder_text(folder, "fixavcells");
}

aa_attack_moveattack_c::~aa_attack_moveattack_c() = default;

std::int32_t aa_attack_moveattack_c::action_points() const {
    return owner != nullptr && owner->logic_params != nullptr ? owner->logic_params->movement_left : 0;
}

std::int32_t aa_attack_moveattack_c::movement_mode() const {
    if (owner == nullptr) return 0;
    // The flags in the logic parameters take precedence over the actor's own, which serve only
    // when there are no parameters.
    const std::uint32_t f = owner->logic_params != nullptr ? owner->logic_params->unit_flags : owner->unit_flags;
    return static_cast<std::int32_t>(f & UNIT_FLAG_MOVETYPE_MASK);
}

std::int32_t aa_attack_moveattack_c::dismove() const {
    return owner != nullptr && owner->logic_params != nullptr ? owner->logic_params->params[PARAM_DISMOVE].effective()
                                                             : 0;
}

// Any nonzero dismove fixes the allowance at 1, whatever movement is left, so a unit with 0 points
// still gets one step.
std::int32_t aa_attack_moveattack_c::allowance() const { return dismove() != 0 ? 1 : action_points(); }

bool aa_attack_moveattack_c::use() {
    // With this option set, use is refused until the attack carries ATTACK_STRUCK; the base class
    // is not even asked.
    if ((options & MOVEATTACK_USE_ON_STRIKE) != 0 && !has_flag(ATTACK_STRUCK)) return false;
    return aa_attack_c::use();
}

// ---- target cells -------------------------------------------------------------------------

std::int32_t aa_attack_moveattack_c::calc_cells(attack_cell_query_s& query) {
    // The caller must supply the available list, as it is dereferenced before any check. It is
    // cleared first, so the early returns leave it empty.
    chessboard_cell_array_c& available = *query.available;
    available.clear();
    if (query.arena == nullptr || !query.arena->board) return 1;
    chessboard_c& board = *query.arena->board;
    chesscell_c* start = query.owner_cell;
    // Boss cells are marked ahead of the search and the filters, and even when the owner has no
    // cell.
    board.mark_boss_cells(owner, this);
    if (start == nullptr) {
        if (query.last != nullptr) query.last->clear();
        return 1;
    }
    const std::int32_t allow = allowance();
    const std::int32_t corpse_ap = tocorpse_ap;
    start->path_distance = 0;
    if ((options & MOVEATTACK_TELEPORT) != 0) {
        for (const auto& c : board.cells) {
            // Teleport measures plain board distance instead of walking, so obstacles do not
            // count. A target's cell also needs a landing cell from find_neighbour_or_free, the
            // same call build_path uses to choose where to land.
            const std::int32_t d = board.cell_distance(start, c.get());
            if (d > allow) continue;
            if (c.get() != start && get_cell_target(this, query.arena, c.get(), true) != nullptr &&
                c->find_neighbour_or_free(start) == nullptr)
                continue;
            c->path_distance = d;
        }
    } else {
        // The search never passes the limit however large a script makes the
        // allowance: the board has fewer steps than cells.
        const std::int64_t limit = static_cast<std::int64_t>(allow) + corpse_ap;
        // On a board of 100 cells an allowance of 1000000 is cut to 101, and a negative sum
        // becomes 0. The sum is formed in 64 bits so that two large values cannot overflow.
        const std::int64_t cap = static_cast<std::int64_t>(board.cells.size()) + 1;
        start->flood_limited(0, nullptr, static_cast<std::int32_t>(std::clamp<std::int64_t>(limit, 0, cap)), movement_mode(),
                             true, false);
    }
    board.get_reached_cells(available);
    // The search ran past the allowance only to find corpses. With allowance 3 and tocorpse_ap 2
    // it reaches distance 5, so cells at 4 and 5 are taken out here, and those with a corpse come
    // back after the filters.
    if (corpse_ap != 0) {
        chessboard_cell_array_c beyond;
        // The cells are gathered first because erasing from the list while looping over it would
        // invalidate the iterators.
        for (chesscell_c* c : available.cells)
            if (c->path_distance > allow) beyond.push_back(c);
        for (chesscell_c* c : beyond.cells) available.cells.erase(std::find(available.cells.begin(), available.cells.end(), c));
    }

    const arena_belligerent_c* side_record = query.side_record;
    const std::uint32_t enemies = side_record != nullptr ? side_record->hostility : board.hostility_of(query.side);
    available.keep_attackable(owner, allow);
    // The mask is inverted: it names the sides that are not hostile, and their units are removed.
    available.remove_side_units(~enemies);
    available.remove_undamageable();
    available.remove_flagged_units();
    available.remove_unstandable();
    if (conditions != nullptr) {
        const attack_conditions_s check{conditions.get(), side_record};
        available.remove_unfit_targets(nfeatures, features, owner, &check, &attack_check_conditions);
    } else {
        available.remove_unfit_targets(nfeatures, features, owner);
    }
    if (!attack_unit_has_feature(owner, "eyeless")) available.remove_invisible_units(query.side);

    if (moveattack_base_attack_harmless(owner)) {
        // Swap-removal, as the other filters remove.
        std::vector<chesscell_c*>& cells = available.cells;
        for (std::size_t i = 0; i < cells.size();) {
            // After a removal i stays put, because the cell moved in from the back has not been
            // tested yet. Removing A from {A, B, C} leaves {C, B}, and C is examined next.
            if (moveattack_impl::cell_unit(cells[i]->get_atom()) != nullptr) {
                cells[i] = cells.back();
                cells.pop_back();
            } else {
                ++i;
            }
        }
    }

    // A unit under dismove keeps only cells with targets, and corpse cells are not added for it.
    if (dismove() != 0) {
        available.keep_targets(this);
    } else if (corpse_ap != 0) {
        // Added after the filters, so none of them is applied to these cells. Each must hold no
        // atom, have a corpse on top and lie beyond the allowance by at most tocorpse_ap.
        for (const auto& c : board.cells)
            if (c->get_atom() == nullptr && c->path_distance > allow &&
                static_cast<std::int64_t>(c->path_distance) <= static_cast<std::int64_t>(allow) + corpse_ap &&
                c->top_corpse() != nullptr)
                available.push_back(c.get());
    }
    // This stamp ties the cells to this attack. check_selection and get_cursor turn away cells
    // stamped by another attack, and show_preview accepts only cells stamped by this one.
    for (chesscell_c* c : available.cells) c->cell_attack = this;
    available.clear_marks();
    run_fixavcells(fixavcells.c_str(), query, nullptr);

    if (query.last != nullptr) {
        // Splits the result: cells at exactly the allowance and cells with targets move from
        // available to last. The approach bits set on last are what moveattack_allowed tests
        // later, so they must follow both moves.
        chessboard_cell_array_c& last = *query.last;
        last.clear();
        available.move_at_distance(allow, last);
        available.move_targets_to(last, this);
        last.set_approach_bits(allow);
    }
    return 1;
}

// ---- selection ----------------------------------------------------------------------------

bool aa_attack_moveattack_c::check_selection(game_location_arena_c* arena, std::int32_t value,
                                             attack_selection_s& selection) {
    (void)value;
    chesscell_c* cell = selection.count > 0 ? selection.cells[0] : nullptr;
    // A cell stamped by another attack is refused, while one with no stamp passes on to the target
    // checks.
    if (cell != nullptr && cell->cell_attack != nullptr && cell->cell_attack != this) return false;
    atom_c* target = get_cell_target(this, arena, cell, false);
    if (target == nullptr) return true;
    // Adjusts the direction and never refuses: every path returns true. A direction of -1 means no
    // side was chosen and is left as it is.
    const auto turn_to_allowed = [&] {
        const std::int32_t d = selection.direction;
        if (d == -1 || moveattack_allowed(cell, d)) return true;
        if (d < -1 || d > 5) {
            // A script's direction off the six is no index: no approach.
            selection.direction = -1;
            return true;
        }
        // Tries the sides nearest to the wanted one first. With direction 0 and only bit 4 set,
        // the order is 1, 5, 2, 4, and 4 is taken. The added 6 keeps the remainder from going
        // negative.
        for (const std::int32_t k : {1, -1, 2, -2, 3}) {
            const std::int32_t t = ((d + k) % 6 + 6) % 6;
            if (moveattack_allowed(cell, t)) {
                selection.direction = t;
                return true;
            }
        }
        // Reached only when none of the six approach bits is set. The direction then stays as it
        // was and the selection is still accepted.
        DAchtung("%s", "arrgh!!!");
        return true;
    };
    if (target->kind() == CELL_ATOM_CHESSPIECE) return turn_to_allowed();
    if (target->kind() == CELL_ATOM_BOX) {
        // A box is not approached from a side, so any chosen direction is dropped and build_path
        // does not take a side neighbour as the stopping cell.
        selection.direction = -1;
        return true;
    }
    if (target->kind() == CELL_ATOM_PAWN) {
        location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
        client_pawn_c* boss = data != nullptr ? data->boss : nullptr;
        // When the boss does not accept this attack on the cell, the selection stays valid but
        // loses its direction. Other pawns, and a boss that accepts, are treated like a chesspiece
        // if the cell has any approach bit.
        if (boss != nullptr && boss->atom == target && !boss->cell_attack_boss(owner, this, cell)) {
            selection.direction = -1;
            return true;
        }
        if (cell->approach_bits != 0) return turn_to_allowed();
    }
    return true;
}

// ---- path ---------------------------------------------------------------------------------

bool aa_attack_moveattack_c::build_path(game_location_arena_c* arena, const attack_selection_s& selection,
                                        const attack_execute_params_s* params, bool preview,
                                        chessboard_cell_array_c& path, chesscell_c*& target_cell) {
    path.clear();
    target_cell = nullptr;
    if (arena == nullptr || !arena->board || selection.count < 1 || selection.cells[0] == nullptr) return false;
    chesscell_c* pointed = selection.cells[0];
    chesscell_c* start = unit_cell(arena, owner);
    if (start == nullptr) return false;
    const std::int32_t dir = selection.direction;
    if (dir < -1 || dir > 5) return false;
    const bool teleport = (options & MOVEATTACK_TELEPORT) != 0;
    // approach is the cell where the unit stops. It equals the pointed cell for a plain move; for
    // a strike it is a neighbour, and the pointed cell is appended after it.
    chesscell_c* approach = pointed;
    bool append_target = false;
    if (dir >= 0) {
        // The direction is counted from the pointed cell outward: with direction 2 the unit stops
        // on that cell's neighbour 2 and strikes back towards it.
        approach = pointed->neighbour(dir);
        if (approach == nullptr) return false;
        append_target = true;
    } else if (teleport && get_cell_target(this, arena, pointed, true) != nullptr) {
        approach = pointed->find_neighbour_or_free(start);
        if (approach == nullptr) return false;
        append_target = true;
    }
    // The unit already stands where it has to, so no search is needed. A strike then gives a path
    // of two cells, its own and the target's.
    if (start == approach) {
        path.push_back(approach);
    } else if (teleport) {
        // A teleport path has no cells between start and landing.
        path.push_back(start);
        path.push_back(approach);
    } else if (!arena->board->find_path(path, start, approach, movement_mode(), dir)) {
        return false;
    }
    if (append_target) path.push_back(pointed);
    target_cell = path.empty() ? nullptr : path.cells.back();
    attack_execute_params_s local;
    // Callers without execution parameters, such as the cursor and the preview, get a local set
    // holding the arena and selection, so that run_fixpath always has one to read.
    if (params == nullptr) {
        local.arena = arena;
        local.selection = selection;
        params = &local;
    }
    const bool retaliation = params->is_retaliation != 0;
    // The hook may change the path, so the target cell is taken again from its end. In a preview
    // the retaliation argument is always false.
    if (run_fixpath(fixpath.c_str(), *params, path, preview ? false : retaliation, preview))
        target_cell = path.empty() ? nullptr : path.cells.back();
    return !path.empty();
}

// ---- cursor -------------------------------------------------------------------------------

bool aa_attack_moveattack_c::get_cursor(std::string& cursor, game_location_arena_c* arena,
                                        const attack_selection_s& selection) {
    chesscell_c* cell = selection.count > 0 ? selection.cells[0] : nullptr;
    if (cell == nullptr) return false;
    arena_form_port_c* form = arena_game_ui() != nullptr ? arena_game_ui()->get_arena_form() : nullptr;
    atom_c* pointed_before = form != nullptr ? form->pointed_box() : nullptr;
    atom_c* pointed_now = nullptr;
    // Clears the form's pointed box only if it is still the one seen on entry and is not the box
    // now under the cursor, so a newer choice is not wiped.
    const auto release_pointed = [&] {
        if (pointed_before != nullptr && pointed_before != pointed_now && form != nullptr &&
            form->pointed_box() == pointed_before)
            form->set_pointed_box(nullptr);
    };

    if (cell->cell_attack != nullptr && cell->cell_attack != this) {
        release_pointed();
        // A cell of another attack gives no cursor here, unless this attack heads a chain, which
        // then answers with "nopath".
        if (!has_flag(ATTACK_CHAIN_HEAD)) return false;
        cursor = "nopath";
        return true;
    }
    atom_c* target = get_cell_target(this, arena, cell, true);
    if (target == nullptr) {
        release_pointed();
        if (movement_mode() == 1) {
            cursor = "flyboots";
            return true;
        }
        cursor = "walk";
        chessboard_cell_array_c path;
        chesscell_c* end = nullptr;
        // A failed path still counts as handled, and the cursor stays "walk".
        if (!build_path(arena, selection, nullptr, true, path, end)) return true;
        std::int64_t cells = static_cast<std::int64_t>(path.size());
        // The count includes the start cell, but not an end cell occupied by a unit or box. With
        // usefly 4, a path of five cells ending on a unit counts as 4 and shows "flyboots".
        const atom_c* at_end = cell->get_atom();
        if (at_end != nullptr && (moveattack_impl::cell_unit(const_cast<atom_c*>(at_end)) != nullptr || at_end->kind() == CELL_ATOM_BOX))
            --cells;
        if (usefly >= 1 && cells >= usefly) {
            cursor = "flyboots";
        } else if (movement_mode() == 2) {
            // Only cells strictly between start and end are examined, so a path of two cells never
            // shows "flyboots" here. One inner cell with a nonzero layer or a low occupant is
            // enough.
            for (std::size_t i = 1; i + 1 < path.size(); ++i) {
                const chesscell_c* c = path[i];
                const atom_c* a = c->atom;
                const bool low_unit = a != nullptr &&
                                      (a->kind() == CELL_ATOM_PAWN || a->kind() == CELL_ATOM_BOX ||
                                       a->kind() == CELL_ATOM_CHESSPIECE) &&
                                      arena_port_c::board_level(*a) < 3;
                if (c->layer() != 0 || low_unit) {
                    cursor = "flyboots";
                    break;
                }
            }
        }
        return true;
    }
    if (target->kind() != CELL_ATOM_BOX) {
        release_pointed();
        const std::int32_t d = selection.direction;
        if (d >= 0 && d < 6) {
            chesscell_c* from = cell->neighbour(d);
            const atom_c* there = from != nullptr ? from->get_atom() : nullptr;
            // The owner's own atom does not block the side, because the unit may already be
            // standing there.
            const bool other_unit = there != nullptr && (owner == nullptr || there != owner->atom) &&
                                    moveattack_impl::cell_unit(const_cast<atom_c*>(there)) != nullptr;
            if (!moveattack_allowed(cell, d) || from == nullptr || other_unit) {
                cursor = "nopath";
                return true;
            }
            // The angle runs from the approach cell to the target, rounded to 15 degrees, giving
            // names such as "attack90".
            cursor = "attack" + std::to_string(moveattack_cursor_angle(*from, *cell));
            return true;
        }
        cursor = "attack";
        return true;
    }
    // The cast gives null when the box has no client of this type; the flag test is then skipped
    // and the box can be taken.
    const auto* box_client = dynamic_cast<const client_c*>(target->client());
    const logic_unit_c* unit = box_client != nullptr ? box_client->unit : nullptr;
    if (unit != nullptr && unit->test_flags(4u)) {
        release_pointed();
        cursor = "nopath";
        return true;
    }
    cursor = "take";
    // Has to be set before release_pointed runs, since that compares against it to spare the box
    // just pointed at.
    pointed_now = target;
    if (form != nullptr && pointed_before != target) form->set_pointed_box(target);
    release_pointed();
    return true;
}

// ---- preview ------------------------------------------------------------------------------

bool aa_attack_moveattack_c::show_preview(game_location_arena_c* arena, const attack_selection_s& selection) {
    if (arena == nullptr || !arena->board) return false;
    chessboard_c& board = *arena->board;
    const auto clear_all = [&board](const chessboard_cell_array_c* keep) {
        for (const auto& c : board.cells) {
            if (keep != nullptr && std::find(keep->begin(), keep->end(), c.get()) != keep->end()) continue;
            c->set_direction_mark(false, nullptr, 0);
        }
    };
    // An empty selection is the request to erase the preview, and it succeeds.
    if (selection.count == 0) {
        clear_all(nullptr);
        return true;
    }
    chesscell_c* first = selection.cells[0];
    if (first == nullptr || first->cell_attack != this) return false;
    chessboard_cell_array_c path;
    chesscell_c* target_cell = nullptr;
    if (!build_path(arena, selection, nullptr, true, path, target_cell)) return false;
    // An occupied last cell is dropped, so the end mark falls on the cell where the unit stops and
    // not under its target.
    if (!path.empty() && path.cells.back()->get_atom() != nullptr) path.cells.pop_back();
    // The first mark needs a direction from path[0] to path[1], so a shorter path draws nothing.
    if (path.size() < 2) return true;
    if (path[0] == unit_cell(arena, owner))
        arena->flags |= ARENA_PREVIEW_SHOWN;
    else
        arena->flags &= ~ARENA_PREVIEW_SHOWN;
    int previous = chesscell_c::direction_between(path[0], path[1], nullptr);
    path[0]->set_direction_mark(true, u"pathstart", previous);
    for (std::size_t i = 1; i + 1 < path.size(); ++i) {
        const int next = chesscell_c::direction_between(path[i], path[i + 1], nullptr);
        // The decal shows the bend between the step into this cell and the step out of it: 0 is
        // straight, positive right, negative left. The mark itself faces the outgoing step.
        const int turn = moveattack_impl::turn_between(previous, next);
        const char16_t* decal = turn == 0 ? u"pathline" : turn > 0 ? u"pathright" : u"pathleft";
        path[i]->set_direction_mark(true, decal, next);
        previous = next;
    }
    // The last cell has no outgoing step, so it reuses the direction of the step that led into it.
    path.cells.back()->set_direction_mark(true, u"pathend", previous);
    // Marks left from an earlier preview are erased last, sparing the cells just marked.
    clear_all(&path);
    return true;
}

// ---- charge factor ------------------------------------------------------------------------

float aa_attack_moveattack_c::get_damage_factor(chesscell_c* attacker_cell, chesscell_c* target_cell,
                                                std::int32_t direction) {
    (void)attacker_cell;
    // A factor of 1 leaves the damage unchanged. Under dismove there is no charge bonus.
    if (direction < 0 || direction > 5 || rush_dmg_inc == 0 || dismove() != 0 || target_cell == nullptr) return 1.0f;
    const std::int64_t points = action_points();
    std::int64_t count = 0;
    // The bound ends the walk even if neighbour links were to form a loop; 1024 serves when the
    // cell has no board.
    const std::size_t bound = target_cell->arena != nullptr && target_cell->arena->board
                                  ? target_cell->arena->board->cells.size()
                                  : 1024;
    // Walks away from the target on the attacker's side, counting cells that can be reached with
    // enough points left for the run back. With 5 points and distances 2, 1, 0, 1, 2 along the
    // line, the sums are 2, 2, 2, 4 and 6, so the count is 4.
    for (chesscell_c* c = target_cell->neighbour(direction);
         c != nullptr && c->path_distance != -1 && c->path_distance + count < points &&
         static_cast<std::size_t>(count) <= bound;
         c = c->neighbour(direction))
        ++count;
    // One cell is no run-up. Without this test a count of 0 would make the term below negative and
    // reduce the damage.
    if (count < 2) return 1.0f;
    // In floating point: an integer percent division would lose the fraction.
    return 1.0f + static_cast<float>(count - 1) * static_cast<float>(rush_dmg_inc) / 100.0f;
}

// ---- creation -----------------------------------------------------------------------------

namespace {
// Matches the signature set_creator expects and hands ownership of the new record to the caller. A
// null folder is passed through, which the constructor accepts.
std::unique_ptr<aa_attack_c> moveattack_create(client_arena_actor_c* owner, const servlib::storage_folder_c* folder) {
    return std::make_unique<aa_attack_moveattack_c>(owner, folder);
}
}  // namespace

void attacks_install() {
    // Registered under the same name that the constructor passes to its base class.
    aa_attack_c::set_creator("moveattack", &moveattack_create);
    // Saves read back the scripts' stored values from the first load on.
    storage_variant_install();
    attacks_install_script_functions();
}
