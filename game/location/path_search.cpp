// The path search over the passability field: A* from the goal back to the
// start (so the parent links lead from start to goal), bounded by a disc
// around the start, with each blocked step remembered on both cells. The
// search state lives in the cells; a per-search stamp stands for resetting
// them, so a search costs the cells it touches, never the whole map.
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/colshape_object.h"
#include "game/core/achtung.h"
#include "game/core/debug_draw.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/passfield.h"

namespace path_search_impl {

// One step to a neighbouring cell. When a step turns out blocked, bit_cell is set on the cell it
// leaves and bit_neighbour on the cell it enters.
struct direction_s {
    std::int32_t dx;
    std::int32_t dy;
    float cost;
    std::uint32_t bit_cell;
    std::uint32_t bit_neighbour;
};

constexpr float kDiagonal = 1.4142135f;
// Each bit_neighbour must equal the bit_cell of the opposite direction: (0, 1) marks the neighbour
// with 0x40000, which is the bit (0, -1) tests. Changing one row means changing its partner.
constexpr direction_s kDirections[8] = {
    {0, 1, 1.0f, 0x10000, 0x40000},           {1, 0, 1.0f, 0x20000, 0x80000},
    {0, -1, 1.0f, 0x40000, 0x10000},          {-1, 0, 1.0f, 0x80000, 0x20000},
    {-1, 1, kDiagonal, 0x100000, 0x400000},   {1, 1, kDiagonal, 0x200000, 0x800000},
    {1, -1, kDiagonal, 0x400000, 0x100000},   {-1, -1, kDiagonal, 0x800000, 0x200000},
};

// The corner of a cell towards a neighbour.
constexpr float kCorner = 0.495f;

float sign_of(std::int32_t v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

// Rounds a field coordinate to its cell (nearest, ties to even); false when
// it is not finite or lies beyond [0, side - 1].
bool round_to_cell(float v, std::int32_t side, std::int32_t& out) {
    // Written as a negated range test so that NaN, which fails every comparison, is rejected as
    // well.
    if (!(v > -1.0f && v < static_cast<float>(side))) return false;
    const float r = std::nearbyint(v);
    // The first test lets through values that still round past the edge. With side 100, 99.4 gives
    // cell 99 while 99.5 rounds to 100 and is refused; -0.4 rounds to 0 and is accepted.
    if (r < 0.0f || r > static_cast<float>(side - 1)) return false;
    out = static_cast<std::int32_t>(r);
    return true;
}

// Cell centres lie on whole field coordinates, and the cell's y becomes the point's z.
passfield_point_s centre_of(const passfield_cell_s& c) {
    return {static_cast<float>(c.x), static_cast<float>(c.y)};
}

// Accepts only an item of exactly two floats. On failure the output is left as it was.
bool read_pair(const servlib::storage_folder_c& folder, const char* key, passfield_point_s& out) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return false;
    std::uint32_t size = 0;
    const void* data = static_cast<const servlib::storage_file_c*>(item)->get_data(size);
    if (size != sizeof(float) * 2) return false;
    std::memcpy(&out.x, data, sizeof(float));
    std::memcpy(&out.z, static_cast<const char*>(data) + sizeof(float), sizeof(float));
    return true;
}

}  // namespace path_search_impl

using path_search_impl::kDirections;

// ---- the request record ----

void passfield_path_s::load(const servlib::storage_folder_c& folder) {
    // A missing or malformed "st" or "fi" keeps the start or goal the record already had, whereas
    // the points, radius and test flag are always replaced.
    path_search_impl::read_pair(folder, "st", start);
    path_search_impl::read_pair(folder, "fi", goal);
    points.clear();
    const servlib::storage_item_base_c* item = folder.find_item("chkpts");
    if (item != nullptr && item->kind() == servlib::storage_kind_file) {
        std::uint32_t size = 0;
        const auto* bytes = static_cast<const char*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
        // Trailing bytes short of a full pair are ignored: 20 bytes give 2 points.
        const std::uint32_t pairs = size / 8u;
        // Reserves about 1024 bytes of points beyond those read, so the list can grow without
        // reallocating at once.
        points.reserve(pairs + 1024 / sizeof(passfield_point_s));
        for (std::uint32_t i = 0; i < pairs; ++i) {
            passfield_point_s p;
            std::memcpy(&p.x, bytes + i * 8u, sizeof(float));
            std::memcpy(&p.z, bytes + i * 8u + 4u, sizeof(float));
            points.push_back(p);
        }
    }
    radius = folder.get_float("sr", 0.0f);
    test_only = folder.get_uint("ec", 0) != 0 ? 1 : 0;
}

// The mover and the ignored object are not stored, so they must be set again before a loaded
// request can be searched.
void passfield_path_s::save(servlib::storage_folder_c& folder) const {
    const float st[2] = {start.x, start.z};
    const float fi[2] = {goal.x, goal.z};
    folder.add(new servlib::storage_file_c("st", st, sizeof st));
    folder.add(new servlib::storage_file_c("fi", fi, sizeof fi));
    // An empty list writes no "chkpts" at all; load clears the points first, so it comes back
    // empty.
    if (!points.empty()) {
        std::vector<float> flat;
        flat.reserve(points.size() * 2);
        for (const passfield_point_s& p : points) {
            flat.push_back(p.x);
            flat.push_back(p.z);
        }
        folder.add(new servlib::storage_file_c("chkpts", flat.data(),
                                               static_cast<std::uint32_t>(flat.size() * sizeof(float))));
    }
    folder.add(new servlib::storage_float_c("sr", radius));
    folder.add(new servlib::storage_uint_c("ec", test_only != 0 ? 1u : 0u));
}

// Sums in double to limit rounding over long routes. Points (0, 0), (3, 4), (3, 10) give 5 + 6 =
// 11; fewer than two points give 0.
float passfield_path_length(const passfield_path_s& path) {
    double length = 0.0;
    for (std::size_t i = 1; i < path.points.size(); ++i) {
        const double dx = double{path.points[i].x} - path.points[i - 1].x;
        const double dz = double{path.points[i].z} - path.points[i - 1].z;
        length += std::sqrt(dx * dx + dz * dz);
    }
    return static_cast<float>(length);
}

// ---- the queue ----

void passfield_c::begin_search() {
    heap_count_ = 0;
    // Raising the stamp makes the search fields of every cell out of date at once; touch then
    // resets a cell when the search first meets it.
    if (++stamp_ != 0) return;
    // The stamp wrapped: every cell is reset for real once, so no cell left
    // from long ago reads as current.
    for (passfield_cell_s& c : cells_) {
        c.f = c.g = 0.0f;
        c.heap_pos = -1;
        c.parent = nullptr;
        c.flags &= ~PASSCELL_SEARCH_BITS;
        // Stamp 0 is never current during a search, so after this reset each cell is out of date
        // against stamp 1.
        c.stamp = 0;
    }
    stamp_ = 1;
}

// Must run before a cell's f, g, heap_pos, parent or search flags are read in a search. A second
// call in the same search changes nothing, so values already found are kept.
void passfield_c::touch(passfield_cell_s& c) const {
    if (c.stamp == stamp_) return;
    c.f = c.g = 0.0f;
    c.heap_pos = -1;
    c.parent = nullptr;
    c.flags &= ~PASSCELL_SEARCH_BITS;
    c.stamp = stamp_;
}

// The queue is a binary heap with the smallest f at position 1; the parent of position p is p / 2.
// Larger parents move down into the gap and the cell is written once at the end. heap_pos follows
// every move, because heap_update finds a queued cell through it.
void passfield_c::heap_sift_up(std::int32_t position) {
    passfield_cell_s* c = heap_[static_cast<std::size_t>(position)];
    while (position > 1) {
        passfield_cell_s* parent = heap_[static_cast<std::size_t>(position / 2)];
        if (!(parent->f > c->f)) break;
        heap_[static_cast<std::size_t>(position)] = parent;
        parent->heap_pos = position;
        position /= 2;
    }
    heap_[static_cast<std::size_t>(position)] = c;
    c->heap_pos = position;
}

void passfield_c::heap_sift_down(std::int32_t position) {
    passfield_cell_s* c = heap_[static_cast<std::size_t>(position)];
    for (;;) {
        std::int32_t child = position * 2;
        if (child > heap_count_) break;
        // The smaller child has to move up, or it would end below a larger sibling. On a tie the
        // left one is taken.
        if (child + 1 <= heap_count_ &&
            heap_[static_cast<std::size_t>(child + 1)]->f < heap_[static_cast<std::size_t>(child)]->f)
            ++child;
        passfield_cell_s* next = heap_[static_cast<std::size_t>(child)];
        if (!(next->f < c->f)) break;
        heap_[static_cast<std::size_t>(position)] = next;
        next->heap_pos = position;
        position = child;
    }
    heap_[static_cast<std::size_t>(position)] = c;
    c->heap_pos = position;
}

// The cell's f must be set beforehand, since it decides the position. Slot 0 stays unused, so a
// full queue reaches index heap_capacity_. The exception ends up in find_path.
void passfield_c::heap_push(passfield_cell_s* c) {
    if (heap_count_ >= heap_capacity_) throw std::runtime_error("Priority queue overflow!");
    ++heap_count_;
    heap_[static_cast<std::size_t>(heap_count_)] = c;
    heap_sift_up(heap_count_);
}

passfield_cell_s* passfield_c::heap_pop() {
    if (heap_count_ <= 0) throw std::runtime_error("Priority queue underflow!");
    passfield_cell_s* top = heap_[1];
    // Marks the cell as no longer queued. With a single cell left, the next line copies it onto
    // itself and no sifting follows, so the -1 stays.
    top->heap_pos = -1;
    heap_[1] = heap_[static_cast<std::size_t>(heap_count_)];
    --heap_count_;
    if (heap_count_ > 0) heap_sift_down(1);
    return top;
}

// Sets f itself. A caller that stored the new key in the cell beforehand would hit the equality
// test, and the cell would stay at a wrong position.
bool passfield_c::heap_update(std::int32_t position, float key) {
    if (position < 1 || position > heap_count_) return false;
    passfield_cell_s* c = heap_[static_cast<std::size_t>(position)];
    if (key == c->f) return true;
    const bool larger = key > c->f;
    c->f = key;
    if (larger)
        heap_sift_down(position);
    else
        heap_sift_up(position);
    return true;
}

// ---- the search ----

bool passfield_c::find_path(passfield_path_s& request) {
    // A queue overflow thrown deep in the search is logged here and turned into false, so callers
    // see the same result as for a goal that cannot be reached.
    try {
        return search(request);
    } catch (const std::exception& e) {
        const game_location_c* location = landscape_ != nullptr ? landscape_->location() : nullptr;
        DAchtung("Location %s: path search from (%g, %g) to (%g, %g) failed: %s",
                 location != nullptr ? location->name.c_str() : "", double{request.start.x},
                 double{request.start.z}, double{request.goal.x}, double{request.goal.z}, e.what());
        heap_count_ = 0;
        return false;
    }
}

bool passfield_c::search(passfield_path_s& request) {
    if (request.mover == nullptr) return false;
    colshape_object_c& mover = *request.mover;
    const colshape_object_c* ignored = request.ignored;
    const passfield_point_s start = request.start;
    const passfield_point_s goal = request.goal;
    std::int32_t sx = 0, sy = 0, gx = 0, gy = 0;
    if (!path_search_impl::round_to_cell(start.x, szx_, sx) || !path_search_impl::round_to_cell(start.z, szy_, sy) ||
        !path_search_impl::round_to_cell(goal.x, szx_, gx) || !path_search_impl::round_to_cell(goal.z, szy_, gy))
        return false;
    passfield_cell_s* start_cell = cell(sx, sy);
    passfield_cell_s* goal_cell = cell(gx, gy);
    // The goal cell is queued directly and never passes the loop's can_enter test, so it has to be
    // tested here.
    if (!can_enter(*goal_cell, mover) || is_blocked_at(goal, mover, ignored)) return false;
    // Within one cell only the straight line counts; if it is blocked, no detour through other
    // cells is tried.
    if (start_cell == goal_cell) {
        if (is_segment_blocked(start, goal, mover, ignored)) return false;
        if (request.test_only == 0) request.points.assign({start, goal});
        return true;
    }

    // With radius 0 every neighbour is rejected below, so only a goal in the start's own cell can
    // succeed.
    const double radius2 = double{request.radius} * request.radius;
    // Counts whole steps along both axes. A diagonal neighbour is estimated at 2 though the step
    // costs about 1.41, so the search heads strongly for the start and the route is not guaranteed
    // to be the shortest.
    const auto heuristic = [sx, sy](const passfield_cell_s& c) {
        return static_cast<float>(std::abs(c.x - sx) + std::abs(c.y - sy));
    };
    begin_search();
    touch(*goal_cell);
    goal_cell->f = heuristic(*goal_cell);
    heap_push(goal_cell);
    while (heap_count_ > 0) {
        passfield_cell_s* c = heap_pop();
        // The parent of the start cell is final at this point, and the rest of the queue is no
        // longer needed.
        if (c == start_cell) break;
        c->flags |= PASSCELL_CLOSED;
        for (const path_search_impl::direction_s& d : kDirections) {
            // A step found blocked from either side is skipped before any costly collision test.
            if ((c->flags & d.bit_cell) != 0) continue;
            passfield_cell_s* n = cell(c->x + d.dx, c->y + d.dy);
            if (n == nullptr) continue;
            touch(*n);
            if ((n->flags & (PASSCELL_CLOSED | PASSCELL_REJECTED)) != 0) continue;
            // Measured from the exact start point to the cell's centre. A cell exactly on the
            // circle is out: start (0, 0), radius 5 and cell (3, 4) give 25 >= 25.
            const double ex = double{static_cast<float>(n->x)} - start.x;
            const double ey = double{static_cast<float>(n->y)} - start.z;
            if (ex * ex + ey * ey >= radius2) {
                n->flags |= PASSCELL_REJECTED;
                continue;
            }
            bool blocked;
            const bool diagonal = d.dx != 0 && d.dy != 0;
            // The route ends at the exact goal point rather than the centre of its cell, so steps
            // out of the goal cell are tested against that point.
            if (c == goal_cell) {
                if (!diagonal) {
                    blocked = is_segment_blocked(path_search_impl::centre_of(*n), goal, mover, ignored);
                } else {
                    // A diagonal step bends at the cell's corner, just inside the cell. With the
                    // goal cell at (10, 5) and the neighbour at (11, 4), the corner is (10.495,
                    // 4.505). The finished route gets this same point.
                    const passfield_point_s k{
                        static_cast<float>(gx) + path_search_impl::kCorner * path_search_impl::sign_of(n->x - gx),
                        static_cast<float>(gy) + path_search_impl::kCorner * path_search_impl::sign_of(n->y - gy)};
                    blocked = is_segment_blocked(k, goal, mover, ignored) ||
                              is_segment_blocked(path_search_impl::centre_of(*n), k, mover, ignored);
                }
            } else if (n == start_cell) {
                // The step into the start cell is tested at one point, halfway between the
                // centres: cells (4, 7) and (5, 7) give (4.5, 7). If the start borders the goal
                // cell, the branch above applies instead.
                blocked = is_blocked_at({(static_cast<float>(c->x) + static_cast<float>(n->x)) / 2.0f,
                                         (static_cast<float>(c->y) + static_cast<float>(n->y)) / 2.0f},
                                        mover, ignored);
            } else {
                blocked = is_segment_blocked(path_search_impl::centre_of(*c), path_search_impl::centre_of(*n), mover,
                                             ignored);
            }
            if (blocked) {
                // For the step (0, 1) this sets 0x10000 on c and 0x40000 on n, so n will not try
                // the way back.
                c->flags |= d.bit_cell;
                n->flags |= d.bit_neighbour;
                continue;
            }
            // The cell is already queued, so only a cheaper way to it matters. Its f is left to
            // heap_update, which needs the old value to choose the sifting direction.
            if (n->heap_pos >= 1) {
                const float g = c->g + d.cost;
                if (g < n->g) {
                    n->parent = c;
                    n->g = g;
                    heap_update(n->heap_pos, g + heuristic(*n));
                }
                continue;
            }
            // The start cell is exempt, so a mover standing in a cell it could not enter can still
            // leave. The test comes after the blocked test, so it is made only for cells that can
            // be reached.
            if (n != start_cell && !can_enter(*n, mover)) {
                n->flags |= PASSCELL_REJECTED;
                continue;
            }
            n->parent = c;
            n->g = c->g + d.cost;
            n->f = n->g + heuristic(*n);
            heap_push(n);
        }
    }
    // If the search never met the start cell, its parent may stem from an earlier search. This
    // clears it, and the null test below then reports that no route exists.
    touch(*start_cell);
    const passfield_cell_s* first = start_cell->parent;
    if (first == nullptr) return false;
    // A test-only request gets its answer here and its points stay untouched.
    if (request.test_only != 0) return true;

    std::vector<passfield_point_s>& points = request.points;
    points.clear();
    points.push_back(start);
    // A diagonal first step gets a corner point inside the start cell: from cell (4, 4) to (5, 5)
    // it is (4.495, 4.495).
    if (first->x != sx && first->y != sy)
        points.push_back({static_cast<float>(sx) + path_search_impl::kCorner * path_search_impl::sign_of(first->x - sx),
                          static_cast<float>(sy) + path_search_impl::kCorner * path_search_impl::sign_of(first->y - sy)});
    // When the first parent is the goal cell itself, the loop adds nothing and the start cell
    // serves as the neighbour for the goal's corner.
    const passfield_cell_s* last = start_cell;
    for (const passfield_cell_s* p = first; p != goal_cell && p != nullptr; p = p->parent) {
        points.push_back(path_search_impl::centre_of(*p));
        last = p;
    }
    if (last->x != gx && last->y != gy)
        points.push_back({static_cast<float>(gx) + path_search_impl::kCorner * path_search_impl::sign_of(last->x - gx),
                          static_cast<float>(gy) + path_search_impl::kCorner * path_search_impl::sign_of(last->y - gy)});
    // The finished order is start, perhaps a corner, the centres between, perhaps a corner, goal.
    points.push_back(goal);
    smooth_path(request);
    return true;
}

// Drops each point whose two neighbours see each other. Only inner points are candidates, so start
// and goal always stay.
void passfield_c::smooth_path(passfield_path_s& request) {
    std::vector<passfield_point_s>& p = request.points;
    if (p.size() < 3 || request.mover == nullptr) return;
    bool removed = true;
    while (removed) {
        removed = false;
        std::size_t i = 1;
        while (i + 1 < p.size()) {
            if (is_line_clear(p[i - 1], p[i + 1], *request.mover, request.ignored)) {
                // The index stays put after a removal, so the same predecessor is tried against
                // the next point: from A, B, C, D, dropping B leads to testing A against D.
                p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
                // A removal can make an earlier point redundant, so another pass follows. It ends
                // because each repeated pass needs at least one point removed.
                removed = true;
            } else {
                ++i;
            }
        }
    }
}

// The searched route: white, so it stands out against the passability
// view's cell colours.
constexpr std::uint32_t kPathDebugColour = 0xFFFFFFFFu;

// Runs a real search, so it replaces the request's points and the search state in the cells, and
// returns the search's result whether or not anything is drawn.
bool passfield_c::debug_draw_path(passfield_path_s& request) {
    if (!find_path(request)) return false;
    if (request.test_only != 0 || request.points.empty()) return true;
    debug_draw_port_c& port = debug_draw_port();
    port.begin_scene();
    port.set_camera_transforms();
    // Route points are already world x and z, so no transform is wanted.
    port.set_world(debug_matrix_s::identity());
    port.begin(kDebugLineStrip);
    port.set_color(kPathDebugColour);
    // Each point is lifted to the landscape's height there, or 0 without a landscape; the lines
    // between points stay straight.
    for (const passfield_point_s& p : request.points)
        port.vertex(p.x, landscape_ != nullptr ? landscape_->height_at(p.x, p.z, false) : 0.0f, p.z);
    port.end();
    port.end_scene();
    return true;
}
