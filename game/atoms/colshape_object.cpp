/*
 * Keeps an atom's ground, hole and pass shapes placed with their owner and mirrors the ground
 * shape into the location's passability field. Whatever reshapes the ground shape follows one
 * order: take the old footprint out, change the shape, register it again. The field entry is found
 * by the shape, position and mask it was entered with, so registered_x, registered_z and
 * registered_mask_ must stay untouched between registering and removal. The cell tests run the
 * other way: they ask the field which neighbouring cells block, then test the ground shape against
 * those cells as unit squares.
 */
#include "game/atoms/colshape_object.h"

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/atoms/client_base.h"
#include "game/core/debug_draw.h"
#include "game/location/game_location.h"
#include "game/location/passfield.h"

namespace {

// The client flag of a walking client.
constexpr std::uint32_t kColshapeClientWalks = 0x200;

// A unit square around the origin, wound with the inside to the right of
// every edge, as the shape library's polygons are.
constexpr servlib::shape_point_s kColshapeSquare[4] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}};

// Neighbour-mask bit k: the cell at this offset from the tested cell.
constexpr int kColshapeMaskOffsets[9][2] = {{-1, 1}, {0, 1},   {1, 1},  {-1, 0}, {0, 0},
                                            {1, 0},  {-1, -1}, {0, -1}, {1, -1}};

// Whether the ground shape hits the unit square centred at (sx, sz) from its
// origin; with push, the contact (polygon sets take their circle).
bool colshape_square_hit(const servlib::shape_c& ground, float sx, float sz, servlib::shape_contact_s* push) {
    const servlib::shape_point_s c = ground.get_center();
    const float r = ground.get_radius();
    // The two tests take opposite offsets: the contact test gets the square seen from the circle's
    // centre, the circle test gets the circle seen from the square's centre. With the centre at
    // (0.25, 0) and the square at (1, 0), that is (0.75, 0) here and (-0.75, 0) below.
    if (push != nullptr) return servlib::circle_polygon_contact(r, kColshapeSquare, 4, {sx - c.x, sz - c.y}, push);
    if (ground.is_circle()) return servlib::square_circle_hit(0.5f, r * r, {c.x - sx, c.y - sz});
    const servlib::shape_polygon_s* polygons = ground.get_polygon();
    const servlib::shape_point_s* points = ground.get_points();
    if (polygons == nullptr || points == nullptr) return false;
    // The polygons share one point array, each taking count points from its own first index. One
    // overlapping polygon is enough for a hit.
    for (std::uint32_t k = 0; k < ground.polygon_count(); ++k)
        if (servlib::polygons_overlap(points + polygons[k].first, polygons[k].count, kColshapeSquare, 4, {sx, sz}))
            return true;
    return false;
}

std::unique_ptr<servlib::shape_c> colshape_from_text(const servlib::str_c& text) {
    // Empty text gives null, which the rest of the class reads as "no such shape".
    if (text.length() == 0) return nullptr;
    return std::unique_ptr<servlib::shape_c>(servlib::shape_c::create(text.c_str(), 0.0f, 0.0f));
}

bool colshape_in_arena(const game_location_c* location) {
    return location != nullptr && (location->flags & LOCATION_ARENA) != 0;
}

}  // namespace

// The shapes are only created here: nothing is placed or entered in the field until a later call
// such as update_transform does it.
colshape_object_c::colshape_object_c(game_location_c* location, const servlib::storage_folder_c* definition)
    : location_(location) {
    const servlib::storage_folder_c* collisions =
        definition != nullptr ? definition->find_folder("collisions") : nullptr;
    if (collisions != nullptr) {
        if (collisions->get_int("ignorescale", 0) != 0) flags |= COLSHAPE_IGNORE_SCALE;
        if (collisions->find_item("ground") != nullptr) ground_ = colshape_from_text(collisions->get_str("ground"));
        if (collisions->find_item("hole") != nullptr) hole_ = colshape_from_text(collisions->get_str("hole"));
        if (collisions->find_item("pass") != nullptr) pass_ = colshape_from_text(collisions->get_str("pass"));
    }
    flags |= COLSHAPE_ATOM;
    // An object in an arena starts inactive even with a ground shape, so set_registered ignores it
    // until set_collision_enabled(true). A null location counts as outside an arena.
    if (!colshape_in_arena(location) && ground_ != nullptr) flags |= COLSHAPE_ACTIVE;
}

// Null text is treated as empty, leaving the object without a ground shape and so inactive.
// Without COLSHAPE_ATOM, field_mask falls back to COLSHAPE_FIELD_MASK and apply_client_flags does
// nothing.
colshape_object_c::colshape_object_c(game_location_c* location, const char* shape_text) : location_(location) {
    ground_ = colshape_from_text(servlib::str_c(shape_text != nullptr ? shape_text : ""));
    flags = COLSHAPE_TEXT;
    if (!colshape_in_arena(location) && ground_ != nullptr) flags |= COLSHAPE_ACTIVE;
}

// The field must never keep an entry of a destroyed object.
colshape_object_c::~colshape_object_c() {
    // Removal works from the stored position and mask. It must not ask get_position, which is pure
    // virtual here, because the derived part is already gone when this destructor runs.
    unregister();
    // A listed owner leaves its location's drawn list with it (0x80: drawn
    // this frame, the atom's ATOM_DRAWN).
    if ((flags & 0x80u) != 0 && location_ != nullptr) location_->forget_drawn(this);
}

passfield_c* colshape_object_c::field() const {
    return location_ != nullptr ? location_->landscape().passfield() : nullptr;
}

// Changes the shapes but not the field. Callers unregister first, because a removal passes the
// ground shape as it is now and would no longer match the footprint that was entered.
void colshape_object_c::place_shapes(float scale, float angle) {
    // The owner's scale is kept as given, even when the shapes ignore it, so that
    // apply_client_flags can place the shapes again from the stored pair.
    scale_ = scale;
    angle_ = angle;
    const float k = (flags & COLSHAPE_IGNORE_SCALE) != 0 ? 1.0f : scale;
    // A walking owner's footprint keeps its orientation.
    if (ground_ != nullptr) ground_->place(k, (flags & COLSHAPE_WALKING) != 0 ? 0.0f : angle);
    for (servlib::shape_c* shape : {hole_.get(), pass_.get()})
        if (shape != nullptr) shape->place(k, angle);
}

void colshape_object_c::place_oriented(const float matrix[16], float scale, float angle) {
    const bool unscaled = (flags & COLSHAPE_IGNORE_SCALE) != 0;
    // A degenerate owner (scale 0) has no orientation to take.
    if (unscaled && scale == 0.0f) {
        // The division by scale further down would otherwise divide by zero.
        place_shapes(scale, angle);
        return;
    }
    scale_ = scale;
    angle_ = angle;
    const float k = unscaled ? 1.0f : scale;
    // Rows 0 and 2 carry the owner's x and z axes; their ground parts map
    // the footprint's plane.
    float m[4] = {matrix[0], matrix[2], matrix[8], matrix[10]};
    // Dividing takes the scale out but leaves turn and tilt: {2, 0, 0, 2} at scale 2 becomes {1,
    // 0, 0, 1}, in step with k = 1.
    if (unscaled)
        for (float& v : m) v /= scale;
    if (ground_ != nullptr) {
        // A walking owner's footprint keeps its orientation.
        if ((flags & COLSHAPE_WALKING) != 0)
            ground_->place(k, 0.0f);
        else
            ground_->place_linear(m, k);
    }
    for (servlib::shape_c* shape : {hole_.get(), pass_.get()})
        if (shape != nullptr) shape->place_linear(m, k);
}

void colshape_object_c::register_placed() {
    // This does nothing for an inactive object, yet the hole check below still runs, so an arena
    // object without an active ground shape can ask for the rebuild too.
    set_registered(true);
    // An arena builds its board from the holes: a moved hole asks for a rebuild.
    if (hole_ != nullptr && location_ != nullptr && (location_->flags & LOCATION_ARENA) != 0)
        location_->flags2 |= LOCATION2_REBUILD_ARENA;
}

void colshape_object_c::update_transform(float scale, float angle) {
    // The old footprint leaves with the old transform, so a turned or
    // rescaled shape leaves nothing behind.
    unregister();
    place_shapes(scale, angle);
    register_placed();
}

void colshape_object_c::draw_debug() {
    float at[4];
    get_position(at);
    at[1] += 0.2f;
    const bool arena = location_ != nullptr && (location_->flags & LOCATION_ARENA) != 0;
    // Arena objects start without COLSHAPE_ACTIVE, so testing that flag alone would hide their
    // ground shapes from the view.
    if (ground_ != nullptr && ((flags & COLSHAPE_ACTIVE) != 0 || arena))
        debug_draw_shape(*ground_, at, 0xff00ff00u, (flags & COLSHAPE_WALKING) != 0, false);
    if (pass_ != nullptr) debug_draw_shape(*pass_, at, 0xffffffffu, false, false);
    // A dynamic_cast of a null pointer gives null, so an atom without a client simply draws
    // nothing more.
    if (auto* atom = dynamic_cast<atom_c*>(this))
        if (auto* client = dynamic_cast<client_c*>(atom->client())) client->draw_logic_shapes();
}

void colshape_object_c::set_registered(bool on) {
    // An inactive object leaves here with its flags and stored registration unchanged, so callers
    // that clear COLSHAPE_ACTIVE must do their field work first.
    if (!shape_active()) return;
    passfield_c* pf = field();
    if (on) {
        // A repeated registration first takes out the earlier one under its stored position and
        // mask. Without this the old footprint would stay behind when the owner moves.
        if ((flags & COLSHAPE_REGISTERED) != 0 && pf != nullptr)
            pf->update_owner(*ground_, {registered_x, registered_z}, false, this, registered_mask_);
        float position[4];
        get_position(position);
        registered_x = position[0];
        registered_z = position[2];
        // The mask is stored before use so that the later removal passes exactly the same value,
        // whatever the client's layers are by then.
        registered_mask_ = field_mask();
        if (pf != nullptr) pf->update_owner(*ground_, {registered_x, registered_z}, true, this, registered_mask_);
        flags |= COLSHAPE_REGISTERED;
    } else {
        // Removed where and as it was registered: the owner may have moved
        // and its client's layers changed since.
        if (pf != nullptr && (flags & COLSHAPE_REGISTERED) != 0)
            pf->update_owner(*ground_, {registered_x, registered_z}, false, this, registered_mask_);
        flags &= ~COLSHAPE_REGISTERED;
        registered_mask_ = 0;
    }
}

void colshape_object_c::sync_to_owner(bool with_orientation) {
    auto* atom = with_orientation ? dynamic_cast<atom_c*>(this) : nullptr;
    if (atom == nullptr) {
        // Without orientation only the position is refreshed, and only for a shape that is already
        // registered; its turn and scale stay as last placed. The path below also registers an
        // active atom that had no entry yet.
        if ((flags & COLSHAPE_REGISTERED) != 0) set_registered(true);
        return;
    }
    // The whole rotation of the owner's matrix, tilts included: a tilted
    // owner covers less ground along the tilt.
    unregister();
    place_oriented(atom->get_matrix(), atom->scale(), atom->angle_z());
    register_placed();
}

// Enabling only sets the flag; the field entry comes with the next registering call. Enabling
// without a ground shape falls through and clears the flag instead.
void colshape_object_c::set_collision_enabled(bool enable) {
    if (enable && ground_ != nullptr) {
        flags |= COLSHAPE_ACTIVE;
        return;
    }
    // The move has to come before the flag is cleared, because set_registered ignores an inactive
    // shape.
    if ((flags & COLSHAPE_REGISTERED) != 0) sync_to_owner(false);
    flags &= ~COLSHAPE_ACTIVE;
}

void colshape_object_c::unregister() {
    // Clearing COLSHAPE_REGISTERED below makes a second call harmless, so callers need not check
    // whether an entry exists.
    if ((flags & COLSHAPE_REGISTERED) == 0 || !shape_active()) return;
    if (passfield_c* pf = field())
        pf->update_owner(*ground_, {registered_x, registered_z}, false, this, registered_mask_);
    flags &= ~COLSHAPE_REGISTERED;
    registered_mask_ = 0;
}

std::uint16_t colshape_object_c::field_mask() const {
    // Only the low 16 layer bits count: a layer_mask of 0x30002 registers under 0x2, while 0x10000
    // has none of them set and falls through to COLSHAPE_FIELD_MASK.
    if ((flags & COLSHAPE_ATOM) != 0)
        if (client_base_c* base = shape_client())
            if (const client_c* client = base->as_client())
                if ((client->layer_mask & 0xFFFFu) != 0) return static_cast<std::uint16_t>(client->layer_mask & 0xFFFFu);
    return COLSHAPE_FIELD_MASK;
}

std::unique_ptr<servlib::shape_c> colshape_object_c::swap_ground(std::unique_ptr<servlib::shape_c> shape, float scale,
                                                                 float angle) {
    // The old shape must leave the field while ground_ still holds it, since the removal passes
    // that shape.
    unregister();
    std::unique_ptr<servlib::shape_c> previous = std::move(ground_);
    ground_ = std::move(shape);
    scale_ = scale;
    angle_ = angle;
    if (ground_ != nullptr)
        ground_->place((flags & COLSHAPE_IGNORE_SCALE) != 0 ? 1.0f : scale,
                       (flags & COLSHAPE_WALKING) != 0 ? 0.0f : angle);
    // With a null replacement shape_active() is false, so nothing is registered. The hole and pass
    // shapes keep their earlier placement.
    set_registered(true);
    return previous;
}

void colshape_object_c::apply_client_flags(const client_base_c* client) {
    if ((flags & COLSHAPE_ATOM) == 0 || client == nullptr) return;
    // Remembered here because unregister clears the bit, and an object that was not in the field
    // must not enter it through this call.
    const bool was_registered = (flags & COLSHAPE_REGISTERED) != 0;
    unregister();
    if ((client->flags & kColshapeClientWalks) != 0)
        flags |= COLSHAPE_WALKING;
    else
        flags &= ~COLSHAPE_WALKING;
    if ((flags & COLSHAPE_WALKING) != 0 && ground_ != nullptr) {
        // The walking flag is already set at this point, so place_shapes gives the ground shape
        // angle 0 while the hole and pass shapes keep angle_.
        ground_->set_centred();
        place_shapes(scale_, angle_);
    }
    // Registering again also picks up the client's current layers through field_mask.
    if (was_registered) set_registered(true);
}

void colshape_object_c::stamp_pass(bool on) {
    // The stamp depends on neither COLSHAPE_ACTIVE nor COLSHAPE_REGISTERED; it needs only a pass
    // shape and a field.
    if (pass_ == nullptr) return;
    if (passfield_c* pf = field()) pf->set_free(*this, on);
}

std::uint32_t colshape_object_c::blocking_mask(const passfield_c& pf, const passfield_cell_s& cell) const {
    // A non-zero result implies an active object, which is why the cell tests use ground_ without
    // a null check of their own.
    if ((cell.flags & PASSCELL_FREE) != 0 || !shape_active()) return 0;
    if ((cell.flags & PASSCELL_OBSTACLE) == 0) {
        // A cell that is no obstacle is of the right kind when its water flag agrees with the
        // owner's: land for a land owner, water for one on water. A water cell therefore stays a
        // candidate for a land owner, and a land cell for one on water.
        const bool water = (cell.flags & PASSCELL_WATER) != 0;
        if (water == ((flags & COLSHAPE_ON_WATER) != 0)) return 0;
    }
    const std::uint32_t mask = pf.neighbour_mask(cell.x, cell.y, *this);
    // Bit 4 (0x10) is the tested cell itself, offset (0, 0) in the table. If it does not block,
    // its neighbours are not reported either.
    return (mask & 0x10) != 0 ? mask : 0;
}

bool colshape_object_c::cell_point_test(const passfield_c& pf, const passfield_cell_s& cell, float ox,
                                        float oz) const {
    return cell_collides(pf, cell, ox, oz, nullptr);
}

bool colshape_object_c::cell_collides(const passfield_c& pf, const passfield_cell_s& cell, float ox, float oz,
                                      servlib::shape_contact_s* push) const {
    const std::uint32_t mask = blocking_mask(pf, cell);
    if (mask == 0) return false;
    if (mask == 0x10) return colshape_square_hit(*ground_, ox, oz, push);
    bool hit = false;
    // Mask 0x30 holds bits 4 and 5, so the squares at ox and ox + 1 are tested. Without push the
    // first hit settles the answer; with push every blocked square is visited and handed the same
    // contact.
    for (int k = 0; k < 9; ++k) {
        if ((mask & (1u << k)) == 0) continue;
        if (colshape_square_hit(*ground_, ox + static_cast<float>(kColshapeMaskOffsets[k][0]),
                                oz + static_cast<float>(kColshapeMaskOffsets[k][1]), push)) {
            hit = true;
            if (push == nullptr) return true;
        }
    }
    return hit;
}

bool colshape_object_c::cell_sweep_test(const passfield_c& pf, const passfield_cell_s& cell, float x0, float z0,
                                        float x1, float z1) const {
    const std::uint32_t mask = blocking_mask(pf, cell);
    if (mask == 0) return false;
    const servlib::shape_point_s c = ground_->get_center();
    for (int k = 0; k < 9; ++k) {
        if ((mask & (1u << k)) == 0) continue;
        const float sx = static_cast<float>(cell.x + kColshapeMaskOffsets[k][0]);
        const float sz = static_cast<float>(cell.y + kColshapeMaskOffsets[k][1]);
        // Both end points are shifted by the shape's centre and then taken relative to the square,
        // which so sits at the origin. For cell (5, 3) and bit 5 the square is at (6, 3), and a
        // sweep starting at x = 4 with centre 0 starts at -2. Polygon sets are swept as their
        // circle.
        const servlib::capsule_s capsule{x0 + c.x - sx, z0 + c.y - sz, x1 + c.x - sx, z1 + c.y - sz,
                                         double{ground_->get_radius()}};
        if (servlib::square_capsule_hit(0.5f, capsule)) return true;
    }
    return false;
}

bool colshape_object_c::contains_point(float x, float z) const {
    // COLSHAPE_ACTIVE is not asked for, so an object with collisions switched off still answers.
    if (ground_ == nullptr) return false;
    float position[4];
    get_position(position);
    return ground_->contains_point({x - position[0], z - position[2]});
}

bool colshape_object_c::overlaps(const colshape_object_c& other, float offset_x, float offset_z,
                                 servlib::shape_contact_s* push) const {
    if (!shape_active() || !other.shape_active()) return false;
    if (push != nullptr) return ground_->intersects_contact(*other.ground_, {offset_x, offset_z}, *push);
    return ground_->intersects(*other.ground_, {offset_x, offset_z});
}

bool colshape_object_c::sweep_hits(const colshape_object_c& other, float x0, float z0, float x1, float z1) const {
    if (!shape_active() || !other.shape_active()) return false;
    // The other shape is taken where its owner stands now, not at its registered position.
    float position[4];
    other.get_position(position);
    const servlib::capsule_s capsule{x0, z0, x1, z1, double{ground_->get_radius()}};
    return other.ground_->capsule_hits(capsule, {position[0], position[2]});
}
