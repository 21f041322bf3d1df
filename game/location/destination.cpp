// Destination finding on the passability field: where the hero or a map
// actor should go after a click, to flee, or where a boat should land. Each
// operation owns its candidate lists and its path request for one call; the
// path searches it starts are bounded (ten at most for a click, only those
// that improve the current best elsewhere).
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/servlib/servlib.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/shape/shape.h"
#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/colshape_object.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/passfield.h"
#include "game/location/passfield_disc.h"

namespace destination_impl {

// Reach in grid cells round a clicked point; the shore and unstick lookups use the same reach.
constexpr double kClickReach = 10.0;
// Limit given to the path searches for clicks and approaches; find_flee_point sizes its own from
// the distance of each cell.
constexpr float kSearchRadius = 25.0f;
// Capacity of nearest_ten_c, and through it the bound on path searches in free_point_near.
constexpr std::size_t kMaxClickSearches = 10;

// The field is a plane: the height p[1] is dropped, and callers that return a full position take
// it from elsewhere.
passfield_point_s position_of(const colshape_object_c& object) {
    float p[4];
    object.get_position(p);
    return {p[0], p[2]};
}

// Squared, so comparing distances needs no root; limits compared with it must be squared too, as
// the 2.25 in find_flee_point is.
double distance2(double ax, double az, double bx, double bz) {
    const double dx = ax - bx, dz = az - bz;
    return dx * dx + dz * dz;
}

// A cell's point is its integer coordinates, with no half-cell offset, so rounding a point to the
// nearest integers gives its cell.
passfield_point_s cell_point(const passfield_cell_s& cell) {
    return {static_cast<float>(cell.x), static_cast<float>(cell.y)};
}

// Up to ten cells nearest to a point: a cell goes before the first kept one
// that is strictly farther, so equal distances keep the order they came in.
class nearest_ten_c {
public:
    // Insertion into a list sorted by d2. With 1, 4, 9 kept, an offered 4 skips the equal entry,
    // lands at index 2 and moves the 9 to index 3.
    void offer(passfield_point_s cell, double d2) {
        std::size_t at = 0;
        while (at < count_ && entries_[at].d2 <= d2) ++at;
        // The list is full and no kept cell is farther, so the newcomer is dropped.
        if (at >= kMaxClickSearches) return;
        // While there is room the shift opens a new slot at the end; once full it starts at index
        // 9 and overwrites the farthest entry.
        const std::size_t last = count_ < kMaxClickSearches ? count_ : kMaxClickSearches - 1;
        for (std::size_t k = last; k > at; --k) entries_[k] = entries_[k - 1];
        entries_[at] = {cell, d2};
        if (count_ < kMaxClickSearches) ++count_;
    }
    std::size_t size() const { return count_; }
    passfield_point_s operator[](std::size_t k) const { return entries_[k].cell; }

private:
    struct entry_s {
        passfield_point_s cell;
        double d2;
    };
    std::array<entry_s, kMaxClickSearches> entries_{};
    std::size_t count_ = 0;
};

}  // namespace destination_impl

using destination_impl::distance2;
using destination_impl::position_of;

// Collects the free cells nearest to the point, then returns the first one the mover can walk to.
// When no cell is free or none of the kept ones has a route, the point comes back unchanged, so a
// caller can't tell failure from the result alone.
passfield_position_s passfield_c::free_point_near(const passfield_position_s& around, colshape_object_c& mover,
                                                  const colshape_object_c* ignored) {
    destination_impl::nearest_ten_c kept;
    visit_disc(around.x, around.z, destination_impl::kClickReach, [&](passfield_cell_s& c) {
        const passfield_point_s p = destination_impl::cell_point(c);
        // Tested before the offer, so blocked cells never take one of the ten places and no path
        // search is spent on them.
        if (is_free_at(p, mover, ignored)) kept.offer(p, distance2(p.x, p.z, around.x, around.z));
        return true;
    });
    if (kept.size() == 0) return around;
    passfield_path_s request;
    request.mover = &mover;
    request.ignored = ignored;
    // The route runs from where the mover stands, not from the point searched around.
    request.start = position_of(mover);
    request.radius = destination_impl::kSearchRadius;
    // Only whether a route exists matters here: the walk searches again.
    request.test_only = 1;
    // Nearest first, so the first route found settles it; free cells beyond the ten kept are not
    // tried.
    for (std::size_t k = 0; k < kept.size(); ++k) {
        request.goal = kept[k];
        if (find_path(request)) return {kept[k].x, around.y, kept[k].z, 1.0f};
    }
    return around;
}

// A free target is accepted without a path search, so it may have no route to it;
// nearest_reachable is the variant that checks.
passfield_position_s passfield_c::find_free_point_near(const passfield_position_s& target, colshape_object_c& mover) {
    if (is_free_at({target.x, target.z}, mover, nullptr)) return target;
    return free_point_near(target, mover, nullptr);
}

// Asks find_contact_point whether the hero could stand at (x, z) against the boat, with the hero
// unregistered and its client's disabled flag cleared during the question. Both are put back
// afterwards, so no return may be added between the changes and the restoring lines.
bool passfield_c::can_disembark(atom_c& hero, atom_c& boat, std::uint32_t layer, float x, float z) {
    auto* client = dynamic_cast<client_c*>(hero.client());
    const bool registered = (hero.flags & COLSHAPE_REGISTERED) != 0;
    if (registered) hero.set_registered(false);
    // Holds the flag's bit or 0, so OR-ing it back restores just that bit and leaves the client's
    // other flags as they are by then.
    const std::uint32_t disabled = client != nullptr ? client->flags & CLIENT_DISABLED : 0u;
    if (client != nullptr) client->flags &= ~CLIENT_DISABLED;
    const bool lands = find_contact_point(hero, boat, layer, passfield_point_s{x, z}, nullptr);
    if (client != nullptr) client->flags |= disabled;
    if (registered) hero.set_registered(true);
    return lands;
}

// Unlike find_free_point_near, a free target must also have a route. If it is blocked or cut off,
// the nearby cells are tried, and if those fail too the target itself is returned.
passfield_position_s passfield_c::nearest_reachable(const passfield_position_s& target, colshape_object_c& mover) {
    if (is_free_at({target.x, target.z}, mover, nullptr)) {
        passfield_path_s request;
        request.mover = &mover;
        request.start = position_of(mover);
        request.goal = {target.x, target.z};
        request.radius = destination_impl::kSearchRadius;
        request.test_only = 1;
        if (find_path(request)) return {target.x, target.y, target.z, 1.0f};
    }
    return free_point_near(target, mover, nullptr);
}

// The target is passed on as the ignored object for both the free tests and the path search, since
// the cells wanted are those around it.
passfield_position_s passfield_c::find_free_point_near_client(colshape_object_c& target, colshape_object_c& mover) {
    float p[4];
    target.get_position(p);
    return free_point_near({p[0], p[1], p[2], p[3]}, mover, &target);
}

// Looks for the free cell farthest from the danger whose route never comes closer to the danger
// than the mover is now. The result counts only when true is returned: a cell exactly as far as
// the start can be written to it and still give false.
bool passfield_c::find_flee_point(colshape_object_c& mover, passfield_point_s& result, passfield_point_s danger,
                                  float radius) {
    const passfield_point_s from = position_of(mover);
    const double start = distance2(from.x, from.z, danger.x, danger.z);
    double best = start;
    passfield_path_s request;
    request.mover = &mover;
    request.start = from;
    visit_disc(from.x, from.z, radius, [&](passfield_cell_s& c) {
        const passfield_point_s p = destination_impl::cell_point(c);
        const double to_danger = distance2(p.x, p.z, danger.x, danger.z);
        const double to_mover = distance2(p.x, p.z, from.x, from.z);
        // Cheap tests come before the path search. Cells under 1.5 away (2.25 squared) are no
        // flight, and a cell must be at least as far from the danger as the best so far, so a
        // later equal one may replace it.
        if (to_danger < best || to_mover < 2.25 || !is_free_at(p, mover, nullptr)) return true;
        request.goal = p;
        // The search gets the straight distance plus one cell: a cell 3 away is searched with
        // radius 4.
        request.radius = static_cast<float>(std::sqrt(to_mover) + 1.0);
        // The request is reused, so the old route is removed before the check below reads the
        // points.
        request.points.clear();
        if (!find_path(request)) return true;
        for (const passfield_point_s& q : request.points)
            if (distance2(q.x, q.z, danger.x, danger.z) < start) return true;
        result = p;
        best = to_danger;
        return true;
    });
    // Strict, so a cell that gains no distance does not count as an escape.
    return best > start;
}

// Picks the cell free for the boat that is closest to land, and among equals the one closest to
// the position. False, with chosen untouched, when the disc has no such cell.
bool passfield_c::choose_water_cell(colshape_object_c& boat, passfield_point_s position, float radius,
                                    passfield_point_s& chosen) {
    std::vector<passfield_point_s> land;
    std::vector<passfield_point_s> water;
    visit_disc(position.x, position.z, radius, [&](passfield_cell_s& c) {
        const passfield_point_s p = destination_impl::cell_point(c);
        // Land is a cell with neither flag. A cell with either flag that the boat can't occupy
        // goes into neither list.
        if ((c.flags & (PASSCELL_FREE | PASSCELL_WATER)) == 0)
            land.push_back(p);
        else if (is_free_at(p, boat, nullptr))
            water.push_back(p);
        return true;
    });
    if (water.empty()) return false;
    double best_shore = DBL_MAX;
    double best_here = DBL_MAX;
    for (const passfield_point_s& w : water) {
        // With no land in the disc every shore distance stays 0, so the distance to the position
        // alone decides.
        double shore = 0.0;
        if (!land.empty()) {
            shore = DBL_MAX;
            for (const passfield_point_s& l : land) shore = std::min(shore, distance2(w.x, w.z, l.x, l.z));
        }
        const double here = distance2(w.x, w.z, position.x, position.z);
        // Cell coordinates are whole numbers, so equal shore distances compare exactly. Of cells
        // with (shore, here) of (1, 9), (1, 4) and (2, 0), the second wins.
        if (shore < best_shore || (shore == best_shore && here < best_here)) {
            best_shore = shore;
            best_here = here;
            chosen = w;
        }
    }
    return true;
}

// Adds a height to the choice of choose_water_cell; the result is left alone when that finds
// nothing.
bool passfield_c::find_landing_point(colshape_object_c& boat, passfield_position_s& result,
                                     passfield_point_s position, float radius) {
    passfield_point_s chosen{};
    if (!choose_water_cell(boat, position, radius, chosen)) return false;
    const game_location_c* location = landscape_ != nullptr ? landscape_->location() : nullptr;
    // The boat's own water flag is handed to the height lookup; without a landscape or location
    // the height is 0.
    const float y = location != nullptr
                        ? location->ground_height(chosen.x, chosen.z, (boat.flags & COLSHAPE_ON_WATER) != 0)
                        : 0.0f;
    result = {chosen.x, y, chosen.z, 1.0f};
    return true;
}

// Returns the position itself when the boat already fits there, and also when no water cell lies
// within reach. Otherwise it takes the chosen cell and shifts it by small contact corrections,
// keeping the caller's height.
passfield_position_s passfield_c::find_shore_point(colshape_object_c& boat, const passfield_position_s& position) {
    const passfield_point_s at{position.x, position.z};
    if (at.x >= 0.0f && at.z >= 0.0f && at.x < static_cast<float>(szx_) && at.z < static_cast<float>(szy_)) {
        const passfield_cell_s* c =
            cell(static_cast<std::int32_t>(std::lround(at.x)), static_cast<std::int32_t>(std::lround(at.z)));
        servlib::shape_contact_s contact{0.0f, 0.0f, DBL_MAX};
        if (c != nullptr && (c->flags & (PASSCELL_FREE | PASSCELL_WATER)) != 0 && !touches_at(at, boat, contact))
            return position;
    }
    passfield_point_s point{};
    if (!choose_water_cell(boat, at, static_cast<float>(destination_impl::kClickReach), point)) return position;
    // Nudge the point out of contact round twelve directions (k pi / 6, the
    // nearest entries of the 256-entry sine table); each success moves the
    // point the later directions start from.
    for (int k = 0; k < 12; ++k) {
        // Table steps rounded to whole entries: k = 1 gives 21.33, so 21; k = 3 gives exactly 64,
        // a quarter turn.
        const int index = static_cast<int>(std::lround(k * 256.0 / 12.0)) & 255;
        const float s = servlib::sin_table[index];
        // Cosine is sine a quarter turn (64 entries) ahead; the mask wraps it, as 235 + 64 = 299
        // becomes 43.
        const float c = servlib::sin_table[(index + 64) & 255];
        passfield_point_s probe{point.x + 0.3f * c, point.z + 0.3f * s};
        servlib::shape_contact_s contact{0.0f, 0.0f, DBL_MAX};
        // A probe 0.3 away that touches nothing gives no correction, so the point stays where it
        // is.
        if (!touches_at(probe, boat, contact)) continue;
        const double length = std::hypot(double{contact.nx}, double{contact.ny});
        // Prevents a division by zero for a contact without direction, and keeps a non-finite
        // depth out of the coordinates.
        if (!(length > 0.0) || !std::isfinite(contact.depth)) continue;
        // Moves the probe against the contact normal by the depth. A normal of (0, 2) with depth
        // 0.5 has length 2, so z drops by 0.5.
        probe.x = static_cast<float>(probe.x - contact.nx / length * contact.depth);
        probe.z = static_cast<float>(probe.z - contact.ny / length * contact.depth);
        servlib::shape_contact_s again{0.0f, 0.0f, DBL_MAX};
        // The correction may run into something else, so it is kept only if the corrected place is
        // clear.
        if (!touches_at(probe, boat, again)) point = probe;
    }
    return {point.x, position.y, point.z, 1.0f};
}

// Nearest free cell by straight distance, with no check for a route. The first of equally near
// cells wins, and the result is untouched on false.
bool passfield_c::find_nearest_free_point(passfield_point_s point, float radius, colshape_object_c& mover,
                                          passfield_point_s& result) {
    double best = std::numeric_limits<double>::infinity();
    bool found = false;
    visit_disc(point.x, point.z, radius, [&](passfield_cell_s& c) {
        const passfield_point_s p = destination_impl::cell_point(c);
        const double d2 = distance2(p.x, p.z, point.x, point.z);
        if (d2 < best && is_free_at(p, mover, nullptr)) {
            best = d2;
            result = p;
            found = true;
        }
        return true;
    });
    return found;
}

// True means the hero is stuck, not that a way out was found: with no free cell within reach, the
// target is the hero's own position.
bool passfield_c::find_unstick_point(colshape_object_c& hero, passfield_point_s& target) {
    const passfield_point_s at = position_of(hero);
    if (is_free_at(at, hero, nullptr)) return false;
    if (!find_nearest_free_point(at, static_cast<float>(destination_impl::kClickReach), hero, target)) target = at;
    return true;
}

namespace destination_impl {

// The live client of a collision object's atom, or null.
client_c* client_of(colshape_object_c& object) {
    // Null when the object is no atom, when the atom has no client, or when the client is of
    // another class; a dynamic_cast of null stays null.
    atom_c* atom = dynamic_cast<atom_c*>(&object);
    return atom != nullptr ? dynamic_cast<client_c*>(atom->client()) : nullptr;
}

float layer_radius(const client_c& client, std::uint32_t layer) {
    const servlib::shape_c* shape = client.logic_shape(layer);
    return shape != nullptr ? shape->get_bound_radius() : 0.0f;
}

}  // namespace destination_impl

// Finds where the mover can stand in contact with the target near a reference point. The reference
// must itself lie in the target's layer and collide there. A qualifying cell is preferred over it,
// and the reference is the answer only when no cell qualifies and it is free.
bool passfield_c::find_contact_point(colshape_object_c& mover, colshape_object_c& target, std::uint32_t layer,
                                     passfield_point_s reference, passfield_point_s* result) {
    client_c* mc = destination_impl::client_of(mover);
    client_c* tc = destination_impl::client_of(target);
    if (mc == nullptr || tc == nullptr || !mc->has_logic_layer(layer) || !tc->has_logic_layer(layer)) return false;
    const passfield_point_s p = reference;
    if (!tc->point_in_layer(p.x, p.z, layer) || !tc->test_collision(*mc, layer, p.x, p.z)) return false;
    const double rx = std::nearbyint(double{p.x}), rz = std::nearbyint(double{p.z});
    // Written as a negation so NaN is refused too; it must come before the cell is dereferenced
    // below.
    if (!(rx >= 0.0 && rz >= 0.0 && rx < szx_ && rz < szy_)) return false;
    if (!can_enter(*cell(static_cast<std::int32_t>(rx), static_cast<std::int32_t>(rz)), mover)) return false;
    bool found = is_free_at(p, mover, nullptr);
    passfield_point_s best_point = p;
    const passfield_point_s t = position_of(target);
    // Margin round the box spanning target and reference. With them at x = 10 and 14 and a mover
    // radius of 1, r is 1.5 and the columns run from 8 to 16, clamped to the field.
    const double r = double{destination_impl::layer_radius(*mc, layer)} + 0.5;
    const std::int32_t x0 = passfield_impl::floor_clamped(std::min(t.x, p.x) - r, 0, szx_ - 1);
    const std::int32_t x1 = passfield_impl::ceil_clamped(std::max(t.x, p.x) + r, 0, szx_ - 1);
    const std::int32_t y0 = passfield_impl::floor_clamped(std::min(t.z, p.z) - r, 0, szy_ - 1);
    const std::int32_t y1 = passfield_impl::ceil_clamped(std::max(t.z, p.z) + r, 0, szy_ - 1);
    // Unit direction from target to reference. If the two coincide it stays zero, every dot below
    // is 0, and only the distance from the target ranks the cells.
    double bx = double{p.x} - t.x, bz = double{p.z} - t.z;
    const double bl = std::sqrt(bx * bx + bz * bz);
    if (bl > 0.0) {
        bx /= bl;
        bz /= bl;
    }
    double best = DBL_MAX;
    bool qualified = false;
    for (std::int32_t j = y0; j <= y1 && szx_ > 0 && szy_ > 0; ++j)
        for (std::int32_t i = x0; i <= x1; ++i) {
            const passfield_cell_s& c = *cell(i, j);
            const passfield_point_s cp{static_cast<float>(i), static_cast<float>(j)};
            if (!can_enter(c, mover) || !tc->point_in_layer(cp.x, cp.z, layer) ||
                !tc->test_collision(*mc, layer, cp.x, cp.z) || is_blocked_at(cp, mover, nullptr))
                continue;
            double ax = double{cp.x} - t.x, az = double{cp.z} - t.z;
            const double al = std::sqrt(ax * ax + az * az);
            if (al > 0.0) {
                ax /= al;
                az /= al;
            }
            const double dot = ax * bx + az * bz;
            // Cells on the far side of the target from the reference are out.
            if (dot < 0.0) continue;
            // Distance from the target, weighted from 1 straight towards the reference to 3 at
            // right angles. Two cells away, that is 2 straight ahead, 4 at 60 degrees and 6 at 90.
            const double score = al * ((1.0 - dot) * 2.0 + 1.0);
            if (!qualified || score < best) {
                best = score;
                best_point = cp;
                qualified = true;
            }
        }
    if (!qualified && !found) return false;
    if (result != nullptr) *result = best_point;
    return true;
}

// Finds the cell nearest to the target's centre where the mover would touch it and to which a
// route exists. Both clients need a shape in the layer.
bool passfield_c::find_approach_point(colshape_object_c& mover, colshape_object_c& target, std::uint32_t layer,
                                      passfield_point_s& result) {
    client_c* mc = destination_impl::client_of(mover);
    client_c* tc = destination_impl::client_of(target);
    if (mc == nullptr || tc == nullptr || mc->logic_shape(layer) == nullptr || tc->logic_shape(layer) == nullptr)
        return false;
    const passfield_point_s from = position_of(mover);
    const passfield_point_s t = position_of(target);
    bool found = false;
    // Already in contact, the mover's own place is the fallback; the search still runs, and a
    // reachable cell replaces it.
    if (tc->test_collision(*mc, layer, from.x, from.z)) {
        result = from;
        found = true;
    }
    // The disc reaches as far as both bounding radii together: 0.5 and 1.5 give cells up to 2 from
    // the target.
    const double r = double{destination_impl::layer_radius(*mc, layer)} + destination_impl::layer_radius(*tc, layer);
    double best = FLT_MAX;
    passfield_path_s request;
    request.mover = &mover;
    request.start = from;
    request.radius = destination_impl::kSearchRadius;
    request.test_only = 1;
    visit_disc(t.x, t.z, r, [&](passfield_cell_s& c) {
        if (!can_enter(c, mover)) return true;
        const passfield_point_s p = destination_impl::cell_point(c);
        const double d2 = distance2(p.x, p.z, t.x, t.z);
        // The distance and collision tests spare path searches. An equally near cell is still
        // tried and, if reachable, replaces the earlier one.
        if (d2 > best || !tc->test_collision(*mc, layer, p.x, p.z)) return true;
        request.goal = p;
        if (!find_path(request)) return true;
        result = p;
        best = d2;
        found = true;
        return true;
    });
    return found;
}

// Sets a stuck hero directly onto the point from find_unstick_point, without a path; does nothing
// when the hero stands free.
void passfield_c::unstick_hero(colshape_object_c& hero) {
    passfield_point_s target{};
    if (!find_unstick_point(hero, target)) return;
    atom_c* atom = dynamic_cast<atom_c*>(&hero);
    auto* client = atom != nullptr ? dynamic_cast<client_automoved_c*>(atom->client()) : nullptr;
    // Reached only for a stuck hero, when it is no atom or its client is not a client_automoved_c.
    if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", "gamelocation_map_passfield", __LINE__);
    // A hero in a boat: the boat goes (and takes its rider along).
    client_automoved_c* moved = client;
    if (auto* hero_client = dynamic_cast<client_hero_c*>(client))
        if (client_boat_c* boat = hero_client->get_boat()) moved = boat;
    moved->set_position(target.x, target.z);
}
