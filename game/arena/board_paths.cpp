// Path search and traces of the arena board.
//
// The depth-first relaxation the board's searches are defined by revisits a
// cell whenever a shorter (or equally short, better-directed) arrival
// reaches it, which costs a hundred times a breadth-first pass and more.
// Only arrivals at a cell's shortest distance can decide its final
// predecessor: a longer arrival is always overwritten later, and everything
// it spreads to arrives longer still. So the flood first takes the shortest
// distances breadth-first and then repeats the depth-first visit (same
// direction order, same tie rules) along shortest steps alone; the result is
// the same distances and predecessors at about breadth-first cost.
#include <cmath>
#include <cstdlib>

#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"

namespace board_paths_impl {

// The circular difference of slot i to the preferred direction, -3..2.
int circular_delta(int i, int prefer) {
    const int v = i - prefer + 3;
    const int fl = v >= 0 ? v / 6 : -((-v + 5) / 6);
    return i - prefer - 6 * fl;
}

// The last neighbour slot of c holding cell, -1 when none.
int last_slot(const chesscell_c& c, const chesscell_c* cell) {
    int found = -1;
    for (int j = 0; j < 6; ++j)
        if (c.neighbours[static_cast<std::size_t>(j)] == cell) found = j;
    return found;
}

int mode_reach(int mode) { return mode == -2 ? 2 : std::abs(mode); }

// The tie rule of an arrival at a cell already at that distance: true when
// the new predecessor wins.
bool better_arrival(const chesscell_c& c, const chesscell_c* from, int prefer) {
    if (c.came_from == nullptr) return true;
    if (prefer == -1) return false;
    const int io = last_slot(c, c.came_from);
    const int in = last_slot(c, from);
    return std::abs(circular_delta(in, prefer)) < std::abs(circular_delta(io, prefer));
}

// The last slot of n holding c, trying first the slot a symmetric link
// would use.
int slot_of(const chesscell_c& n, const chesscell_c* c, int hint) {
    if (n.neighbours[static_cast<std::size_t>(hint)] != c) return last_slot(n, c);
    int found = hint;
    for (int j = hint + 1; j < 6; ++j)
        if (n.neighbours[static_cast<std::size_t>(j)] == c) found = j;
    return found;
}

struct frame_s {
    chesscell_c* cell;
    int next;
};

// The relaxation as defined, with an explicit stack: for a board whose
// search state was not reset first.
void literal_flood(chesscell_c* start, std::int32_t d0, chesscell_c* from0, const atom_c* self, int mode, int prefer) {
    const auto enter = [&](chesscell_c* c, std::int32_t d, chesscell_c* from) {
        if (c->atom != nullptr && chesscell_c::blocks(c->atom, self, mode)) return false;
        if (c->path_distance != -1) {
            if (c->path_distance < d) return false;
            if (c->path_distance == d && c->came_from != nullptr && !better_arrival(*c, from, prefer)) return false;
        }
        c->path_distance = d;
        c->came_from = from;
        return true;
    };
    if (!enter(start, d0, from0)) return;
    const std::uint32_t reach = static_cast<std::uint32_t>(mode_reach(mode));
    std::vector<frame_s> stack{{start, 0}};
    while (!stack.empty()) {
        frame_s& top = stack.back();
        if (top.next == 6) {
            stack.pop_back();
            continue;
        }
        chesscell_c* c = top.cell;
        chesscell_c* n = c->neighbours[static_cast<std::size_t>(top.next++)];
        if (n == nullptr || n->layer() > reach) continue;
        if (enter(n, c->path_distance + 1, c)) stack.push_back({n, 0});
    }
}

}  // namespace board_paths_impl

bool chesscell_c::blocks(const atom_c* standing, const atom_c* self, int mode) {
    if (standing == nullptr || standing == self) return false;
    const std::uint32_t kind = standing->kind();
    if (kind != CELL_ATOM_BOX && kind != CELL_ATOM_CHESSPIECE && kind != CELL_ATOM_PAWN) return true;
    if (mode == -2) return kind != CELL_ATOM_BOX;
    return arena_port_c::board_level(*standing) > static_cast<std::uint32_t>(std::abs(mode));
}

void chesscell_c::flood(std::int32_t d, chesscell_c* from, const atom_c* self, int mode, int prefer) {
    chessboard_c* board = arena != nullptr && arena->board ? arena->board.get() : nullptr;
    bool fresh = board != nullptr && from == nullptr && d == 0;
    if (fresh)
        for (const auto& cell : board->cells) {
            if (cell->path_distance != -1) {
                fresh = false;
                break;
            }
            cell->search_distance = -1;
        }
    if (!fresh) {
        board_paths_impl::literal_flood(this, d, from, self, mode, prefer);
        return;
    }
    flood_fresh(self, mode, prefer);
}

void chesscell_c::flood_fresh(const atom_c* self, int mode, int prefer) {
    chessboard_c* board = arena != nullptr && arena->board ? arena->board.get() : nullptr;
    if (board == nullptr) {
        board_paths_impl::literal_flood(this, 0, nullptr, self, mode, prefer);
        return;
    }
    const std::uint32_t reach = static_cast<std::uint32_t>(board_paths_impl::mode_reach(mode));
    // Shortest distances (the start is entered whatever stands on it when
    // that is the mover; any other blocking atom keeps the search out).
    if (atom != nullptr && blocks(atom, self, mode)) return;
    std::vector<chesscell_c*>& queue = board->search_queue;
    queue.clear();
    search_distance = 0;
    queue.push_back(this);
    for (std::size_t head = 0; head < queue.size(); ++head) {
        chesscell_c* c = queue[head];
        for (chesscell_c* n : c->neighbours) {
            if (n == nullptr || n->search_distance != -1 || n == this || n->layer() > reach) continue;
            if (n->atom != nullptr && blocks(n->atom, self, mode)) continue;
            n->search_distance = c->search_distance + 1;
            queue.push_back(n);
        }
    }
    // The depth-first visit along shortest steps.
    path_distance = 0;
    came_from = nullptr;
    std::vector<chessboard_c::search_frame_s>& stack = board->search_stack;
    stack.clear();
    stack.push_back({this, 0});
    while (!stack.empty()) {
        chessboard_c::search_frame_s& top = stack.back();
        if (top.next == 6) {
            stack.pop_back();
            continue;
        }
        chesscell_c* c = top.cell;
        const int j = top.next++;
        chesscell_c* n = c->neighbours[static_cast<std::size_t>(j)];
        if (n == nullptr || n->layer() > reach || n->search_distance != c->path_distance + 1) continue;
        int in = -1;
        if (n->path_distance != -1) {
            // An arrival at the same shortest distance: only a strictly
            // better direction replaces the predecessor.
            if (prefer == -1) continue;
            in = board_paths_impl::slot_of(*n, c, (j + 3) % 6);
            if (std::abs(board_paths_impl::circular_delta(in, prefer)) >=
                std::abs(board_paths_impl::circular_delta(n->came_slot, prefer)))
                continue;
        } else if (prefer != -1) {
            in = board_paths_impl::slot_of(*n, c, (j + 3) % 6);
        }
        n->path_distance = c->path_distance + 1;
        n->came_from = c;
        n->came_slot = in;
        stack.push_back({n, 0});
    }
    // The start's own scratch is left as every other cell's.
    search_distance = 0;
}

void chesscell_c::flood_limited(std::int32_t d, const chesscell_c* target, std::int32_t limit, int mode,
                                bool honour_boss, bool pass_units) {
    // A call for a cell at a distance it was already flooded at in this
    // search changes nothing (distances only fall, and what it would queue
    // the first call queued), so it is skipped: calls stay within cells x
    // limit where the plain recursion re-queues neighbours without end.
    chessboard_c* board = arena != nullptr && arena->board ? arena->board.get() : nullptr;
    std::int32_t width = 0;
    std::uint32_t stamp = 0;
    if (board != nullptr) {
        const std::int64_t cells = static_cast<std::int64_t>(board->cells.size());
        const std::int64_t w = std::min<std::int64_t>(std::max<std::int32_t>(limit, 0), cells + 2) + 1;
        width = static_cast<std::int32_t>(w);
        const std::size_t need = static_cast<std::size_t>(cells * w);
        if (board->limited_seen.size() < need || board->limited_width != width) {
            board->limited_seen.assign(need, 0u);
            board->limited_width = width;
            board->limited_stamp = 0;
        }
        if (++board->limited_stamp == 0) {
            std::fill(board->limited_seen.begin(), board->limited_seen.end(), 0u);
            board->limited_stamp = 1;
        }
        stamp = board->limited_stamp;
    }
    const auto first_call = [&](const chesscell_c* c, std::int32_t at) {
        if (board == nullptr || c->index < 0 || at < 0 || at >= width ||
            static_cast<std::size_t>(c->index) >= board->cells.size() || board->cells[static_cast<std::size_t>(c->index)].get() != c)
            return true;
        std::uint32_t& seen = board->limited_seen[static_cast<std::size_t>(c->index) * static_cast<std::size_t>(width) +
                                                  static_cast<std::size_t>(at)];
        if (seen == stamp) return false;
        seen = stamp;
        return true;
    };
    const std::uint32_t reach = static_cast<std::uint32_t>(board_paths_impl::mode_reach(mode));
    struct limited_frame_s {
        chesscell_c* cell;
        std::int32_t d;
        chesscell_c* queue[6];
        int count;
        int next;
    };
    const auto expand = [&](chesscell_c* c, std::int32_t at) {
        limited_frame_s frame{c, at, {}, 0, 0};
        const std::int32_t nd = at + 1;
        bool reached = nd >= limit;
        for (chesscell_c* n : c->neighbours) {
            if (n == nullptr) continue;
            const bool passable_unit = pass_units && n->atom != nullptr &&
                                       (n->atom->kind() == CELL_ATOM_CHESSPIECE || n->atom->kind() == CELL_ATOM_PAWN) &&
                                       [&] {
                                           auto* unit = dynamic_cast<client_arena_actor_c*>(n->atom->client());
                                           return unit != nullptr && (unit->unit_flags & UNIT_FLAG_TAKEDMG) != 0;
                                       }();
            if (honour_boss && (n->marks & CELL_MARK_BOSS) != 0) {
                reached = reached || n == target;
                if (n->path_distance == -1 || n->path_distance > at) n->path_distance = nd;
            } else if (n->layer() <= reach || passable_unit) {
                reached = reached || n == target;
                if (n->path_distance == -1 || n->path_distance > at) {
                    n->path_distance = nd;
                    if (!honour_boss || n->atom == nullptr || !blocks(n->atom, nullptr, mode) || passable_unit)
                        frame.queue[frame.count++] = n;
                }
            }
        }
        if (reached) frame.count = 0;
        return frame;
    };
    first_call(this, d);
    std::vector<limited_frame_s> stack{expand(this, d)};
    while (!stack.empty()) {
        limited_frame_s& top = stack.back();
        if (top.next == top.count) {
            stack.pop_back();
            continue;
        }
        chesscell_c* q = top.queue[top.next++];
        const std::int32_t nd = top.d + 1;
        if (!first_call(q, nd)) continue;
        stack.push_back(expand(q, nd));
    }
}

// ---- paths ------------------------------------------------------------------------------------

bool chessboard_c::find_path(chessboard_cell_array_c& path, chesscell_c* start, chesscell_c* target, int mode,
                             int prefer) {
    for (auto& cell : cells) {
        cell->path_distance = -1;
        cell->search_distance = -1;
        cell->came_from = nullptr;
    }
    const auto on_board = [this](const chesscell_c* cell) {
        return cell != nullptr && cell->index >= 0 && static_cast<std::size_t>(cell->index) < cells.size() &&
               cells[static_cast<std::size_t>(cell->index)].get() == cell;
    };
    const bool on_start = on_board(start), on_target = on_board(target);
    if (!on_start || !on_target) DAchtung("f1 && f2");
    if (start == nullptr || target == nullptr) return false;
    const std::uint32_t target_props = target->props;
    atom_c* target_atom = target->atom;
    target->set_layer(0);
    target->atom = nullptr;
    if (on_start)
        start->flood_fresh(start->atom, mode, prefer);
    else
        start->flood(0, nullptr, start->atom, mode, prefer);
    if (target->atom != nullptr) DAchtung("setting not NULL atom");
    target->props = (target->props & 0x3FFFFFFFu) | (target_props & 0xC0000000u);
    target->atom = target_atom;
    chesscell_c* before = target->came_from;
    if (before == nullptr) return false;
    path.clear();
    if (target->get_atom() != nullptr && before != start && (before->layer() >= 1 || before->atom != nullptr)) {
        chesscell_c* chosen = nullptr;
        for (chesscell_c* n : target->neighbours) {
            if (n == nullptr || n->path_distance < 0 || n->layer() != 0 || n->atom != nullptr) continue;
            if (chosen == nullptr || n->path_distance < chosen->path_distance) chosen = n;
        }
        if (chosen == nullptr) return false;
        path.cells.assign(static_cast<std::size_t>(chosen->path_distance) + 2u, nullptr);
        path.cells.back() = target;
        std::size_t i = static_cast<std::size_t>(chosen->path_distance);
        for (chesscell_c* c = chosen; c != nullptr && i < path.cells.size(); c = c->came_from) {
            path.cells[i] = c;
            if (i == 0) break;
            --i;
        }
        return true;
    }
    path.cells.assign(static_cast<std::size_t>(target->path_distance) + 1u, nullptr);
    std::size_t i = static_cast<std::size_t>(target->path_distance);
    for (chesscell_c* c = target; c != nullptr; c = c->came_from) {
        path.cells[i] = c;
        if (i == 0) break;
        --i;
    }
    clear_path_marks();
    for (chesscell_c* c : path.cells)
        if (c != nullptr) mark_path(c);
    return true;
}

void chessboard_c::get_reachable_cells(chessboard_cell_array_c& out, chesscell_c* start, int mode) {
    bool on_board = false;
    for (auto& cell : cells) {
        cell->path_distance = -1;
        cell->search_distance = -1;
        cell->came_from = nullptr;
        on_board = on_board || cell.get() == start;
    }
    out.clear();
    if (start == nullptr) return;
    if (on_board)
        start->flood_fresh(start->atom, mode, -1);
    else
        start->flood(0, nullptr, start->atom, mode, -1);
    get_reached_cells(out);
}

// ---- traces -----------------------------------------------------------------------------------

void chessboard_c::trace_from_point(const float point[3], int direction, std::vector<trace_position_s>& out) {
    trace(point[0], point[2], nullptr, direction, out);
}

void chessboard_c::trace_from_cell(chesscell_c* cell, int direction, std::vector<trace_position_s>& out) {
    if (cell == nullptr) {
        out.clear();
        return;
    }
    trace(cell->centre[0], cell->centre[2], cell, direction, out);
}

void chessboard_c::trace(float x, float z, chesscell_c* start, int direction, std::vector<trace_position_s>& out) {
    clear_path_marks();
    if (arena != nullptr) arena->battle_data();
    out.clear();
    const auto bare = [this](float px, float pz) {
        trace_position_s entry;
        entry.position[0] = px;
        entry.position[1] = height;
        entry.position[2] = pz;
        return entry;
    };
    if (start != nullptr) {
        trace_position_s entry;
        entry.cell = start;
        out.push_back(entry);
    } else {
        out.push_back(bare(x, z));
    }
    float p1[2];
    chesscell_c::point_in_direction(x, z, cell_size, direction, p1);
    float u[2] = {p1[0] - x, p1[1] - z};
    const float ul = std::sqrt(u[0] * u[0] + u[1] * u[1]);
    if (!(ul > 0.0f) || !std::isfinite(ul)) return;
    u[0] /= ul;
    u[1] /= ul;
    const float n[2] = {-u[1], u[0]};
    const float s[2] = {x + 0.1f * u[0], z + 0.1f * u[1]};
    chessboard_cell_array_c candidates;
    for (const auto& cell : cells) {
        if (cell.get() == start) continue;
        const float cx = cell->centre[0] - s[0], cz = cell->centre[2] - s[1];
        const float along = cx * u[0] + cz * u[1];
        const float across = cx * n[0] + cz * n[1];
        if (along >= 0.0f && across >= -0.5f && across <= 0.5f) candidates.push_back(cell.get());
    }
    float q[2] = {p1[0], p1[1]};
    // A board file may give a cell size so small that the step point never
    // gets past a candidate: the walk takes at most this many steps.
    const std::size_t step_limit = cells.size() * 4u + 64u;
    for (std::size_t steps = 0; !candidates.empty() && steps < step_limit; ++steps) {
        // The walk ends once its step point has passed every candidate left
        // (cells of a neighbouring row inside the strip are never near it).
        const float qa = (q[0] - s[0]) * u[0] + (q[1] - s[1]) * u[1];
        bool ahead = false;
        for (const chesscell_c* c : candidates)
            if ((c->centre[0] - s[0]) * u[0] + (c->centre[2] - s[1]) * u[1] > qa - cell_size * 0.5f) {
                ahead = true;
                break;
            }
        if (!ahead) break;
        const std::int32_t i = candidates.nearest_to_point(q[0], q[1], cell_size);
        if (i >= 0) {
            trace_position_s entry;
            entry.cell = candidates[static_cast<std::size_t>(i)];
            out.push_back(entry);
            candidates.cells[static_cast<std::size_t>(i)] = candidates.cells.back();
            candidates.cells.pop_back();
        } else {
            out.push_back(bare(q[0], q[1]));
        }
        chesscell_c::point_in_direction(q[0], q[1], cell_size, direction, q);
    }
    for (const trace_position_s& entry : out)
        if (entry.cell != nullptr) mark_path(entry.cell);
}
