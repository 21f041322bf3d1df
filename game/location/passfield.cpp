/*
 * Stores a map's grid of cells, records which objects cover which cells, and answers collision
 * questions from both. Polygon footprints, swept rectangles and lines become row spans in
 * scan_edge; visit_spans then hands the covered cells to a visitor and empties the spans for the
 * next scan. Discs go through visit_disc instead. The point and sweep tests look at the cells
 * first, gathering the owners listed there, then test the gathered objects one by one and release
 * them before returning. A resize wipes the owner entries, so objects have to be registered again
 * through update_owner after it.
 */
#include "game/location/passfield.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <stdexcept>

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/colshape_object.h"
#include "game/core/achtung.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/location_light.h"
#include "game/location/passfield_disc.h"


using passfield_impl::floor_clamped;

// The rows one scan has touched, while the columns sit in the shared spans_. A fresh scan has
// row_lo above row_hi, so visiting it without any edge runs over no rows.
struct passfield_c::scan_s {
    std::int32_t row_lo = INT_MAX;
    std::int32_t row_hi = INT_MIN;
};

// Sets up a small queue first, so that resize has a valid heap_ to replace. Two by three tiles
// give 32 x 48 = 1536 cells; more than 32 tiles on an axis exceeds 512 cells, and resize then
// leaves the field empty.
passfield_c::passfield_c(location_landscape_c* landscape, std::int32_t tiles_x, std::int32_t tiles_z)
    : landscape_(landscape) {
    heap_.assign(65, nullptr);
    heap_capacity_ = 64;
    collected_.reserve(1024 / sizeof(void*));
    resize(16 * tiles_x, 16 * tiles_z);
}

passfield_c::~passfield_c() { clear_lighting_zones(); }

// Works without a landscape, printing an empty name. The value goes through %g, which keeps six
// significant digits: a pool capacity of 1048576 shows as 1.04858e+06.
void passfield_c::report(const char* what, double value) const {
    const game_location_c* location = landscape_ != nullptr ? landscape_->location() : nullptr;
    DAchtung("Location %s: passability field %s (%g)", location != nullptr ? location->name.c_str() : "", what,
             value);
}

// The stride is pitch_, not szx_, so code that walks cells_ directly must use it too. The pointer
// is good only until the next resize, which replaces the array.
passfield_cell_s* passfield_c::cell(std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= szx_ || y >= szy_) return nullptr;
    return &cells_[static_cast<std::size_t>(y) * pitch_ + x];
}

const passfield_cell_s* passfield_c::cell(std::int32_t x, std::int32_t y) const {
    return const_cast<passfield_c*>(this)->cell(x, y);
}

const passfield_cell_s* passfield_c::cell_nearest(float x, float z) const {
    if (!(std::isfinite(x) && std::isfinite(z))) return nullptr;
    // The clamp comes before the cast because converting a float beyond the integer's range is
    // undefined. Both limits, -1 and 512, lie outside even the largest field, so far points end as
    // null. In the default rounding mode a tie goes to the even cell: 2.5 gives 2, 3.5 gives 4.
    return cell(static_cast<std::int32_t>(std::nearbyint(std::clamp(x, -1.0f, float(PASSFIELD_MAX_SIDE)))),
                static_cast<std::int32_t>(std::nearbyint(std::clamp(z, -1.0f, float(PASSFIELD_MAX_SIDE)))));
}

// 255 stands both for a point beyond the field and for a cell without a code; callers cannot tell
// the two apart here.
std::uint8_t passfield_c::cell_code_at(float x, float z) const {
    const passfield_cell_s* c = cell_nearest(x, z);
    return c != nullptr ? c->tags[1] : 255;
}

// Builds the new cells and explored bytes in local vectors, because the old cells are still read
// for the common region, and swaps them in at the end. If memory runs out, the field is emptied to
// a consistent zero size before the exception leaves.
void passfield_c::resize(std::int32_t szx, std::int32_t szy) {
    if (szx < 0 || szx > PASSFIELD_MAX_SIDE || szy < 0 || szy > PASSFIELD_MAX_SIDE) {
        report("size is outside 0..512; the field is left empty", szx < 0 || szx > PASSFIELD_MAX_SIDE ? szx : szy);
        szx = szy = 0;
    }
    const std::int32_t count = szx * szy;
    // With cells of 48 bytes, a width of 256 takes 12288 bytes, three times 4096, so its pitch
    // becomes 257; a width of 100 keeps a pitch of 100.
    const std::int32_t pitch =
        szx > 0 && (static_cast<std::size_t>(szx) * sizeof(passfield_cell_s)) % 4096u == 0 ? szx + 1 : szx;
    heap_count_ = 0;
    std::vector<passfield_cell_s> cells;
    std::vector<std::uint8_t> explored;
    try {
        if (heap_capacity_ != count || heap_.empty()) {
            // One slot more than there are cells, because the queue starts at index 1.
            heap_.assign(static_cast<std::size_t>(count) + 1, nullptr);
            heap_capacity_ = count;
        }
        cells.resize(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(szy));
        explored.assign(static_cast<std::size_t>(count), 255);
        // Wiping the pool invalidates the owner lists of the old cells, which is why the copy
        // below leaves owners out and new cells start with an empty list.
        pool_.assign(static_cast<std::size_t>(count) * 4, passfield_owner_s{});
        // Left above right marks a row as empty. Every scan relies on finding the spans in this
        // state.
        spans_.assign(static_cast<std::size_t>(szy), span_s{INT_MAX, INT_MIN});
    } catch (const std::bad_alloc&) {
        heap_.assign(1, nullptr);
        heap_capacity_ = 0;
        cells_.clear();
        explored_.clear();
        pool_.clear();
        spans_.clear();
        szx_ = szy_ = count_ = pitch_ = 0;
        free_list_ = nullptr;
        pool_next_ = pool_used_ = 0;
        throw std::runtime_error("Memory alocation error!");
    }
    for (std::int32_t y = 0; y < szy; ++y)
        for (std::int32_t x = 0; x < szx; ++x) {
            passfield_cell_s& c = cells[static_cast<std::size_t>(y) * pitch + x];
            c.x = static_cast<std::int16_t>(x);
            c.y = static_cast<std::int16_t>(y);
            if (x < szx_ && y < szy_) {
                const passfield_cell_s& old = cells_[static_cast<std::size_t>(y) * pitch_ + x];
                // The mask drops the path-search bits, which mean nothing in a field whose search
                // state starts anew.
                c.flags = old.flags & 0xFFFFu;
                std::copy(std::begin(old.tags), std::end(old.tags), std::begin(c.tags));
            }
        }
    // The members change only here: the copy loop above still needed the old szx_, szy_ and pitch_
    // to find the old cells.
    cells_ = std::move(cells);
    explored_ = std::move(explored);
    szx_ = szx;
    szy_ = szy;
    count_ = count;
    pitch_ = pitch;
    free_list_ = nullptr;
    pool_next_ = 0;
    pool_used_ = 0;
    pool_full_reported_ = false;
}

void passfield_c::load(const servlib::storage_folder_c& folder) {
    const std::uint32_t sx = folder.get_uint("pass_szx", 0);
    const std::uint32_t sy = folder.get_uint("pass_szy", 0);
    // Compares as unsigned before converting, so a huge stored value becomes -1 and never a
    // plausible side.
    const auto side = [](std::uint32_t v) {
        return v > static_cast<std::uint32_t>(PASSFIELD_MAX_SIDE) ? -1 : static_cast<std::int32_t>(v);
    };
    if (side(sx) < 0 || side(sy) < 0) {
        report("\"pass_szx\"/\"pass_szy\" is above 512; the field is left empty", side(sx) < 0 ? sx : sy);
        resize(0, 0);
    } else {
        resize(side(sx), side(sy));
    }
    load_zones(folder);
    const servlib::storage_folder_c* holder = folder.find_folder("passfield_field_c");
    const servlib::storage_item_base_c* item =
        holder != nullptr ? holder->find_item("passfield_field_data") : nullptr;
    // Without a data item the cells keep what resize left in them: earlier flags and tags in the
    // common region, defaults elsewhere.
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return;
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
    const std::uint64_t need = static_cast<std::uint64_t>(count_) * 8u;
    if (size < need) report("\"passfield_field_data\" holds fewer than 8 bytes a cell; bytes", size);
    // Counts whole records only, so 20 bytes fill two cells and the last four bytes are ignored.
    // An empty field gives 0, which also keeps the loop from dividing by a zero szx_.
    const std::uint32_t whole = static_cast<std::uint32_t>(std::min<std::uint64_t>(size / 8u, count_));
    for (std::uint32_t i = 0; i < whole; ++i) {
        const std::uint8_t* p = bytes + static_cast<std::size_t>(i) * 8u;
        // The record has no padding between rows, while cells_ may have some, so each index is
        // split into column and row. At width 256, record 256 is column 0 of row 1, which is
        // stored at element 257.
        passfield_cell_s& c = *cell(static_cast<std::int32_t>(i % static_cast<std::uint32_t>(szx_)),
                                    static_cast<std::int32_t>(i / static_cast<std::uint32_t>(szx_)));
        // Assembled low byte first, so the result does not depend on the machine's byte order:
        // bytes 5, 0, 0, 0 give flags 5, obstacle and water.
        c.flags = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                  (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        std::copy(p + 4, p + 8, std::begin(c.tags));
    }
}

// ---- scan conversion ----

void passfield_c::scan_edge(scan_s& scan, double x0, double y0, double x1, double y1) {
    // Widens the span of each row the edge passes through; callers add 0.5 to coordinates
    // beforehand so that a floor yields the cell. An edge from (1.2, 0.5) to (3.2, 2.5) crosses
    // row boundaries at x 1.7 and 2.7, leaving columns 1..1 in row 0, 1..2 in row 1 and 2..3 in
    // row 2. An edge with a non-finite end adds nothing.
    if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) return;
    // Puts the lower end first, since the boundary loop below only counts upwards.
    if (y1 < y0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    // Plain comparisons and a plain pointer: a sweep scans four edges for
    // every step the path search tries, and in instrumented builds each
    // std::min or operator[] is a call of its own.
    span_s* const spans = spans_.data();
    const auto widen = [&](std::int32_t row, double x) {
        if (row < 0 || row >= szy_) return;
        // Columns off the field are kept as -1 or szx_ instead of being dropped, so a shape that
        // sticks out still spans up to the border; visit_spans crops them.
        const std::int32_t column = floor_clamped(x, -1, szx_);
        span_s& s = spans[row];
        if (column < s.left) s.left = column;
        if (column > s.right) s.right = column;
        if (row < scan.row_lo) scan.row_lo = row;
        if (row > scan.row_hi) scan.row_hi = row;
    };
    widen(floor_clamped(y0, -1, szy_), x0);
    widen(floor_clamped(y1, -1, szy_), x1);
    // Rows r - 1 and r lie within the field only for r in [0, szy].
    const std::int32_t first = std::max(floor_clamped(y0, -2, szy_ + 1) + 1, 0);
    const std::int32_t last = std::min(floor_clamped(y1, -2, szy_ + 1), szy_);
    // An edge that stays within one row crosses no boundary and is done. This also catches y0 ==
    // y1, so the slope never divides by zero.
    if (first > last) return;
    const double slope = (x1 - x0) / (y1 - y0);
    for (std::int32_t r = first; r <= last; ++r) {
        const double x = x0 + (r - y0) * slope;
        // The crossing point belongs to the rows on both sides of the boundary, so both are
        // widened.
        widen(r - 1, x);
        widen(r, x);
    }
}

// Visits each touched row from its leftmost to its rightmost column, so a hollow in an outline is
// filled. widen adds columns at both ends but no rows. The visitor answers false to stop, and must
// not start another scan, as that would write to the same spans.
template <class Visit>
void passfield_c::visit_spans(scan_s& scan, std::int32_t widen, Visit&& visit) {
    bool go = true;
    span_s* const spans = spans_.data();
    passfield_cell_s* const cells = cells_.data();
    for (std::int32_t row = scan.row_lo; row <= scan.row_hi; ++row) {
        span_s& s = spans[row];
        if (go && s.left <= s.right) {
            const std::int32_t lo = s.left - widen > 0 ? s.left - widen : 0;
            const std::int32_t hi = s.right + widen < szx_ - 1 ? s.right + widen : szx_ - 1;
            passfield_cell_s* const line = cells + static_cast<std::size_t>(row) * static_cast<std::size_t>(pitch_);
            for (std::int32_t column = lo; go && column <= hi; ++column) go = visit(line[column]);
        }
        // Runs for the remaining rows even after the visitor has stopped; a span left behind would
        // leak into the next scan.
        s = span_s{INT_MAX, INT_MIN};
    }
    scan = scan_s{};
}

// Scans each polygon on its own, so a cell shared by two polygons is visited twice. Visitors have
// to bear that: adding merges masks, removing finds nothing the second time, and setting a flag
// again changes nothing.
template <class Visit>
void passfield_c::visit_polygons(const servlib::shape_c& shape, passfield_point_s position, std::int32_t widen,
                                 Visit&& visit) {
    const servlib::shape_polygon_s* polygons = shape.get_polygon();
    const servlib::shape_point_s* points = shape.get_points();
    if (polygons == nullptr || points == nullptr) return;
    // Cell i reaches from i - 0.5 to i + 0.5, so the half turns a floor into the right cell: 2.6
    // becomes 3.1 and lands in column 3.
    const double px = double{position.x} + 0.5, pz = double{position.z} + 0.5;
    for (std::uint32_t k = 0; k < shape.polygon_count(); ++k) {
        const servlib::shape_polygon_s& polygon = polygons[k];
        if (polygon.count == 0) continue;
        scan_s scan;
        const servlib::shape_point_s* p = points + polygon.first;
        for (std::uint32_t i = 0; i < polygon.count; ++i) {
            // The point before the first is the last one, which closes the outline.
            const servlib::shape_point_s& a = p[i == 0 ? polygon.count - 1 : i - 1];
            const servlib::shape_point_s& b = p[i];
            scan_edge(scan, px + a.x, pz + a.y, px + b.x, pz + b.y);
        }
        visit_spans(scan, widen, visit);
    }
}

template <class Visit>
void passfield_c::visit_point_cells(passfield_point_s point, double reach, Visit&& visit) {
    visit_disc(point.x, point.z, reach, visit);
}

// ---- occupancy ----

void passfield_c::add_owner(passfield_cell_s& cell, colshape_object_c* object, std::uint16_t mask) {
    // An object has at most one entry a cell, and further masks are merged into it: 1 and then 2
    // leave a single entry with 3. remove_owner depends on this when it stops at the first match.
    for (passfield_owner_s* e = cell.owners; e != nullptr; e = e->next)
        if (e->owner == object) {
            e->mask = static_cast<std::uint16_t>(e->mask | mask);
            return;
        }
    // Returned entries are used up before untouched ones. Cells hold raw pointers into pool_, so
    // the pool must not grow while entries are in use.
    passfield_owner_s* entry = free_list_;
    if (entry != nullptr) {
        free_list_ = entry->next;
    } else if (pool_next_ < static_cast<std::int32_t>(pool_.size())) {
        entry = &pool_[static_cast<std::size_t>(pool_next_++)];
    } else {
        if (!pool_full_reported_) report("occupancy pool is full; entries left out, capacity", double(pool_.size()));
        pool_full_reported_ = true;
        return;
    }
    // The entry holds a plain pointer, so an object must be unregistered before it is destroyed.
    entry->owner = object;
    entry->mask = mask;
    entry->next = cell.owners;
    cell.owners = entry;
    ++pool_used_;
}

// Takes only the given bits away: removing 1 from mask 3 leaves the entry with 2, and it returns
// to the free list once no bit is left. Walking by link lets the first entry be unhooked like any
// other. A cell without the object is left as it is.
void passfield_c::remove_owner(passfield_cell_s& cell, const colshape_object_c* object, std::uint16_t mask) {
    for (passfield_owner_s** link = &cell.owners; *link != nullptr; link = &(*link)->next) {
        passfield_owner_s* e = *link;
        if (e->owner != object) continue;
        e->mask = static_cast<std::uint16_t>(e->mask & ~mask);
        if (e->mask == 0) {
            *link = e->next;
            e->owner = nullptr;
            e->next = free_list_;
            free_list_ = e;
            --pool_used_;
            // There is room again, so the next time the pool runs out is reported anew.
            pool_full_reported_ = false;
        }
        return;
    }
}

// Removal has to be given the position, shape and mask used when adding, since cells are found
// again from the geometry and not from a stored list. The walking flag also chooses the footprint,
// so it should not change in between.
void passfield_c::update_owner(const servlib::shape_c& shape, passfield_point_s position, bool add,
                               colshape_object_c* object, std::uint16_t mask) {
    if (object == nullptr || mask == 0 || count_ == 0 || !shape.has_data()) return;
    const auto visit = [&](passfield_cell_s& c) {
        if (add)
            add_owner(c, object, mask);
        else
            remove_owner(c, object, mask);
        return true;
    };
    if (shape.is_circle() || (object->flags & COLSHAPE_WALKING) != 0) {
        const servlib::shape_point_s centre = shape.get_center();
        // Removal reaches half a cell further than adding, and for polygons one column further on
        // each side. The extra cells cost only a look, because remove_owner skips those the object
        // is not in.
        const double r = double{shape.get_radius()} + (add ? 0.0 : 0.5);
        visit_disc(double{position.x} + centre.x, double{position.z} + centre.y, r, visit);
    } else {
        visit_polygons(shape, position, add ? 0 : 1, visit);
    }
}

// The flag is a single bit without a count, so clearing it for one object also clears cells
// another object's pass shape had set. The object must stand where it stood when the flag was set.
void passfield_c::set_free(colshape_object_c& object, bool set) {
    const servlib::shape_c* pass = object.pass();
    if (pass == nullptr || !pass->has_data() || count_ == 0) return;
    float position[4];
    object.get_position(position);
    const auto visit = [set](passfield_cell_s& c) {
        c.flags = set ? (c.flags | PASSCELL_FREE) : (c.flags & ~PASSCELL_FREE);
        return true;
    };
    if (pass->is_circle()) {
        const servlib::shape_point_s centre = pass->get_center();
        visit_disc(double{position[0]} + centre.x, double{position[2]} + centre.y, pass->get_radius(), visit);
    } else {
        visit_polygons(*pass, {position[0], position[2]}, 0, visit);
    }
}

// ---- cell rule and tests ----

bool passfield_c::can_enter(const passfield_cell_s& cell, const colshape_object_c& object) const {
    // The order matters: the free flag wins over obstacle and water, and an obstacle stops boats
    // and walkers alike. After that, a mover on water needs water and others need its absence, so
    // flags 4 admit a boat only. Owners of the cell play no part here.
    if ((cell.flags & PASSCELL_FREE) != 0 || !passfield_impl::obeys(object)) return true;
    if ((cell.flags & PASSCELL_OBSTACLE) != 0) return false;
    const bool water = (cell.flags & PASSCELL_WATER) != 0;
    return (object.flags & COLSHAPE_ON_WATER) != 0 ? water : !water;
}

std::uint32_t passfield_c::neighbour_mask(std::int32_t x, std::int32_t y, const colshape_object_c& object) const {
    if (!passfield_impl::obeys(object)) return 0;
    static constexpr std::int32_t kOffsets[9][2] = {{-1, 1}, {0, 1},   {1, 1},  {-1, 0}, {0, 0},
                                                    {1, 0},  {-1, -1}, {0, -1}, {1, -1}};
    std::uint32_t mask = 0;
    for (int k = 0; k < 9; ++k) {
        const passfield_cell_s* c = cell(x + kOffsets[k][0], y + kOffsets[k][1]);
        // Cells beyond the field set no bit. If only the cell at (x + 1, y) blocks, k is 5 and the
        // mask is 32.
        if (c != nullptr && !can_enter(*c, object)) mask |= 1u << k;
    }
    return mask;
}

// The scratch bit on the object keeps one that covers many cells from being collected twice.
// Whoever calls this must let release_collected run afterwards, or the object stays marked and
// later collections miss it.
std::int32_t passfield_c::collect_owners(const passfield_cell_s& cell) {
    std::int32_t n = 0;
    for (const passfield_owner_s* e = cell.owners; e != nullptr; e = e->next) {
        colshape_object_c* owner = e->owner;
        if ((owner->flags & PASSFIELD_SCRATCH_FLAG) != 0) continue;
        // An offline atom is passed over without being marked, so it takes no part in the tests.
        if ((owner->flags & COLSHAPE_ATOM) != 0 && owner->is_offline()) continue;
        collected_.push_back(owner);
        owner->flags |= PASSFIELD_SCRATCH_FLAG;
        ++n;
    }
    return n;
}

void passfield_c::release_collected() {
    for (colshape_object_c* o : collected_) o->flags &= ~PASSFIELD_SCRATCH_FLAG;
    collected_.clear();
}

// Answers true when something blocks, and treats a non-finite point as blocked. The object is
// tested as if it stood at the point, wherever it really is; bounded selects which of its cell
// tests is asked.
bool passfield_c::point_test(passfield_point_s point, colshape_object_c& object, const colshape_object_c* ignored,
                             bool bounded) {
    // Drops whatever an earlier direct call of collect_owners left behind, so the list and the
    // scratch bits start out in step.
    release_collected();
    if (!(std::isfinite(point.x) && std::isfinite(point.z))) return true;
    const double reach = passfield_impl::bound_radius(object) + 0.501;
    bool hit = false;
    visit_point_cells(point, reach, [&](passfield_cell_s& c) {
        const float ox = static_cast<float>(c.x) - point.x, oz = static_cast<float>(c.y) - point.z;
        if (bounded ? object.cell_point_test(*this, c, ox, oz) : object.cell_collides(*this, c, ox, oz, nullptr)) {
            hit = true;
            return false;
        }
        collect_owners(c);
        return true;
    });
    // A blocking cell ends the visit early with an incomplete list, but then the answer is already
    // known.
    if (!hit)
        for (colshape_object_c* other : collected_) {
            if (other == &object || other == ignored) continue;
            float position[4];
            other->get_position(position);
            // Offsets are relative to the tested point: with the other object at x 12 and the
            // point at x 10, the first is 2.
            if (object.overlaps(*other, position[0] - point.x, position[2] - point.z, nullptr)) {
                hit = true;
                break;
            }
        }
    release_collected();
    return hit;
}

bool passfield_c::is_free_at(passfield_point_s point, colshape_object_c& object, const colshape_object_c* ignored) {
    // Written as a negated range so that NaN fails it too. The last column and row are excluded: a
    // field 32 wide accepts x from 0 up to but not including 31.
    if (!(point.x >= 0.0f && point.x < static_cast<float>(szx_ - 1) && point.z >= 0.0f &&
          point.z < static_cast<float>(szy_ - 1)))
        return false;
    return !point_test(point, object, ignored, true);
}

// Not the exact opposite of is_free_at: there is no range check, and the cells are asked through
// cell_collides.
bool passfield_c::is_blocked_at(passfield_point_s point, colshape_object_c& object,
                                const colshape_object_c* ignored) {
    return point_test(point, object, ignored, false);
}

// Goes on after the first hit, so that every touching cell and object gets to see the contact. A
// non-finite point touches nothing here, whereas point_test calls it blocked.
bool passfield_c::touches_at(passfield_point_s point, colshape_object_c& object, servlib::shape_contact_s& contact) {
    release_collected();
    if (!(std::isfinite(point.x) && std::isfinite(point.z))) return false;
    const double reach = passfield_impl::bound_radius(object) + 0.5;
    bool hit = false;
    visit_point_cells(point, reach, [&](passfield_cell_s& c) {
        const float ox = static_cast<float>(c.x) - point.x, oz = static_cast<float>(c.y) - point.z;
        if (object.cell_collides(*this, c, ox, oz, &contact)) hit = true;
        collect_owners(c);
        return true;
    });
    for (colshape_object_c* other : collected_) {
        if (other == &object) continue;
        float position[4];
        other->get_position(position);
        if (object.overlaps(*other, position[0] - point.x, position[2] - point.z, &contact)) hit = true;
    }
    release_collected();
    return hit;
}

bool passfield_c::swept_cells_block(passfield_point_s from, passfield_point_s to, colshape_object_c& object,
                                    const colshape_object_c* ignored) {
    release_collected();
    if (!(std::isfinite(from.x) && std::isfinite(from.z) && std::isfinite(to.x) && std::isfinite(to.z)))
        return true;
    const double w = passfield_impl::bound_radius(object) + 0.5;
    double ux = double{to.x} - from.x, uz = double{to.z} - from.z;
    const double length = std::sqrt(ux * ux + uz * uz);
    // Without this check a move of no length would give NaN corners, and scan_edge would drop
    // every edge.
    if (length > 0.0) {
        ux /= length;
        uz /= length;
    } else {
        ux = uz = 0.0;
    }
    const double dx = w * ux, dz = w * uz;
    const double corners[4][2] = {
        {from.x - dx - dz + 0.5, from.z - dz + dx + 0.5},
        {from.x - dx + dz + 0.5, from.z - dz - dx + 0.5},
        {to.x + dx + dz + 0.5, to.z + dz - dx + 0.5},
        {to.x + dx - dz + 0.5, to.z + dz + dx + 0.5},
    };
    scan_s scan;
    for (int k = 0; k < 4; ++k) {
        const double* a = corners[(k + 3) % 4];
        const double* b = corners[k];
        scan_edge(scan, a[0], a[1], b[0], b[1]);
    }
    bool hit = false;
    visit_spans(scan, 0, [&](passfield_cell_s& c) {
        if (object.cell_sweep_test(*this, c, from.x, from.z, to.x, to.z)) {
            hit = true;
            return false;
        }
        collect_owners(c);
        return true;
    });
    if (!hit)
        for (colshape_object_c* other : collected_) {
            if (other == &object || other == ignored) continue;
            if (object.sweep_hits(*other, from.x, from.z, to.x, to.z)) {
                hit = true;
                break;
            }
        }
    release_collected();
    return hit;
}

bool passfield_c::is_segment_blocked(passfield_point_s from, passfield_point_s to, colshape_object_c& object,
                                     const colshape_object_c* ignored) {
    return swept_cells_block(from, to, object, ignored);
}

// Tries the cells under the centre line with can_enter first, and runs the wider sweep only if
// they are open. Cells beyond the field are not visited and so do not block the line; a non-finite
// end is never clear.
bool passfield_c::is_line_clear(passfield_point_s from, passfield_point_s to, colshape_object_c& object,
                                const colshape_object_c* ignored) {
    if (!(std::isfinite(from.x) && std::isfinite(from.z) && std::isfinite(to.x) && std::isfinite(to.z)))
        return false;
    scan_s scan;
    scan_edge(scan, double{from.x} + 0.5, double{from.z} + 0.5, double{to.x} + 0.5, double{to.z} + 0.5);
    bool clear = true;
    visit_spans(scan, 0, [&](passfield_cell_s& c) {
        clear = can_enter(c, object);
        return clear;
    });
    return clear && !is_segment_blocked(from, to, object, ignored);
}
