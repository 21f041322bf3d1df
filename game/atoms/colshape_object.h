// colshape_object_c: the 2D collision footprint every atom (and the
// location's level geometry) starts with. It owns the ground shape (the
// obstacle), the hole shape and the pass shape (an area made passable), all
// on the x/z plane, keeps them scaled and turned with the owner, and answers
// the overlap questions of the walking clients.
//
// The flags word is shared with the owning atom: the low bits below belong
// here, the rest to atom_c (atom.h).
//
// While active with a ground shape, the object registers that shape in its
// location's passability field at its position (COLSHAPE_REGISTERED), and
// answers the field's cell tests: whether a cell (and the blocked cells next
// to it) blocks the ground shape.
//
// (Other places call draw_debug draw_shapes, cell_point_test cell_blocks,
// cell_collides cell_contact, cell_sweep_test swept_cell_blocks, sweep_hits
// swept_overlaps, unregister unregister_shape, stamp_pass mark_pass_free.)
#pragma once

#include <cstdint>
#include <memory>

namespace servlib {
class shape_c;
class storage_folder_c;
struct shape_contact_s;
}  // namespace servlib
class game_location_c;
class passfield_c;
class client_base_c;
struct passfield_cell_s;

enum : std::uint32_t {
    COLSHAPE_ACTIVE = 0x1,        // the ground shape takes part in collisions
    COLSHAPE_IGNORE_SCALE = 0x2,  // shapes keep scale 1
    COLSHAPE_REGISTERED = 0x4,    // the ground shape stands in the passability field
    COLSHAPE_ATOM = 0x8,          // built from an atom definition
    COLSHAPE_TEXT = 0x10,         // built from a single shape text
    COLSHAPE_WALKING = 0x20,      // the owner's client walks
    COLSHAPE_ON_WATER = 0x40,     // the owner stands on water
};

// The mask an object whose client has no logic layer (or that has no
// client: a rock, a house) registers its ground shape under: a zero mask
// would leave it out of the field altogether.
constexpr std::uint16_t COLSHAPE_FIELD_MASK = 0x1;

class colshape_object_c {
public:
    // From an atom definition's "collisions" folder ("ground", "hole",
    // "pass" shape texts, "ignorescale"); no folder, no shapes.
    colshape_object_c(game_location_c* location, const servlib::storage_folder_c* definition);
    // From one shape text: the level geometry object's ground shape.
    colshape_object_c(game_location_c* location, const char* shape_text);
    colshape_object_c(const colshape_object_c&) = delete;
    colshape_object_c& operator=(const colshape_object_c&) = delete;
    virtual ~colshape_object_c();

    // The collision debug view at the owner's position raised by 0.2: the
    // ground shape (green) when active or in an arena, the pass shape
    // (white), and an atom's client's logic shapes.
    virtual void draw_debug();
    virtual void draw_colmesh() = 0;
    // The owner's position (x, y, z, w).
    virtual void get_position(float out[4]) const = 0;
    // Whether the owner is switched off; the field leaves offline atoms
    // (COLSHAPE_ATOM) out of its tests.
    virtual bool is_offline() { return false; }
    // The client of the atom that owns the shapes (null for other owners):
    // every re-registration asks for its layers, where checked casts cost
    // more than the walk that moves it.
    virtual client_base_c* shape_client() const { return nullptr; }

    // Scales (1 with COLSHAPE_IGNORE_SCALE) and turns the three shapes; an
    // active object's footprint moves with it in the passability field.
    void update_transform(float scale, float angle);
    // Registers (on) the ground shape at the owner's position or removes it.
    void set_registered(bool on);
    // Removes the registered ground shape from the field.
    void unregister();
    // The ground shape takes its place (re-registered when active) and the
    // previous one is returned to the caller, who puts it back later.
    std::unique_ptr<servlib::shape_c> swap_ground(std::unique_ptr<servlib::shape_c> shape, float scale, float angle);
    // After the client's set-up: COLSHAPE_WALKING follows the client's
    // walking flag (0x200); a walking owner's ground shape is centred on it
    // and keeps a fixed orientation.
    void apply_client_flags(const client_base_c* client);
    // Stamps (on) or removes the pass shape as passable ground.
    void stamp_pass(bool on);
    // Moves a registered ground shape to the owner's current position (with
    // orientation: an atom's shapes also take the rotation of its world
    // matrix, heading and tilts, as seen from above).
    void sync_to_owner(bool with_orientation);
    // On: the ground shape (when there is one) takes part in collisions.
    // Off: a registered shape first moves to where its owner stands, then
    // stops taking part.
    void set_collision_enabled(bool enable);

    // Cell tests of the passability field. The cell's square is centred at
    // offset (ox, oz) from the ground shape's origin. Inactive objects, free
    // cells and cells of the right kind never block; otherwise the blocked
    // cells around it (neighbour_mask) are tested as unit squares, or the
    // cell alone when only it blocks.
    bool cell_point_test(const passfield_c& field, const passfield_cell_s& cell, float ox, float oz) const;
    // The same; push receives the deepest contact when given.
    bool cell_collides(const passfield_c& field, const passfield_cell_s& cell, float ox, float oz,
                       servlib::shape_contact_s* push) const;
    // Whether the ground shape's circle swept from (x0, z0) to (x1, z1)
    // (world points) hits the blocked part around the cell.
    bool cell_sweep_test(const passfield_c& field, const passfield_cell_s& cell, float x0, float z0, float x1,
                         float z1) const;

    // Whether the ground shape holds the point (world x, z).
    bool contains_point(float x, float z) const;
    // Whether both objects are active and their ground shapes overlap, the
    // other's shape placed at offset from this one; push receives the
    // contact when asked for.
    bool overlaps(const colshape_object_c& other, float offset_x, float offset_z,
                  servlib::shape_contact_s* push) const;
    // Whether a circle of this ground shape's radius swept from (x0, z0) to
    // (x1, z1) hits the other's ground shape at its position.
    bool sweep_hits(const colshape_object_c& other, float x0, float z0, float x1, float z1) const;

    bool shape_active() const { return (flags & COLSHAPE_ACTIVE) != 0 && ground_ != nullptr; }
    const servlib::shape_c* ground() const { return ground_.get(); }
    const servlib::shape_c* hole() const { return hole_.get(); }
    const servlib::shape_c* pass() const { return pass_.get(); }
    game_location_c* location() const { return location_; }
    // The location's passability field, or null.
    passfield_c* field() const;
    // The mask the ground shape is registered under in the field: the
    // logic-layer bits of an atom's client (their low 16), else
    // COLSHAPE_FIELD_MASK.
    std::uint16_t field_mask() const;
    // The mask of the registration that stands now (0 when none).
    std::uint16_t registered_mask() const { return registered_mask_; }

    // The owner's flags word (see atom.h for the bits above 0x40).
    std::uint32_t flags = 0;
    float registered_x = 0.0f;
    float registered_z = 0.0f;

protected:
    game_location_c* location_ = nullptr;

private:
    void place_shapes(float scale, float angle);
    // The shapes through the ground part of the owner's world matrix (the
    // scale taken out with COLSHAPE_IGNORE_SCALE).
    void place_oriented(const float matrix[16], float scale, float angle);
    // Registers the placed ground shape; a placed hole of an arena asks for
    // the board's rebuild.
    void register_placed();
    std::uint32_t blocking_mask(const passfield_c& field, const passfield_cell_s& cell) const;

    float scale_ = 1.0f;
    float angle_ = 0.0f;
    // Removal uses the mask of the registration: the client's layers may
    // have changed since.
    std::uint16_t registered_mask_ = 0;
    std::unique_ptr<servlib::shape_c> ground_;
    std::unique_ptr<servlib::shape_c> hole_;
    std::unique_ptr<servlib::shape_c> pass_;
};
