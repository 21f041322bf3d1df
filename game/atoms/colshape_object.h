// colshape_object_c: the 2D collision footprint every atom (and the
// location's level geometry) starts with. It owns the ground shape (the
// obstacle), the hole shape and the pass shape (an area made passable), all
// on the x/z plane, keeps them scaled and turned with the owner, and answers
// the overlap questions of the walking clients.
//
// The flags word is shared with the owning atom: the low bits below belong
// here, the rest to atom_c (atom.h).
//
// (Other places call draw_debug draw_shapes.)
#pragma once

#include <cstdint>
#include <memory>

namespace servlib {
class shape_c;
class storage_folder_c;
struct shape_contact_s;
}  // namespace servlib
class game_location_c;

enum : std::uint32_t {
    COLSHAPE_ACTIVE = 0x1,        // the ground shape takes part in collisions
    COLSHAPE_IGNORE_SCALE = 0x2,  // shapes keep scale 1
    COLSHAPE_REGISTERED = 0x4,    // the ground shape stands in the passability field
    COLSHAPE_ATOM = 0x8,          // built from an atom definition
    COLSHAPE_TEXT = 0x10,         // built from a single shape text
    COLSHAPE_WALKING = 0x20,      // the owner's client walks
    COLSHAPE_ON_WATER = 0x40,     // the owner stands on water
};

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

    virtual void draw_colmesh() = 0;
    // The owner's position (x, y, z, w).
    virtual void get_position(float out[4]) const = 0;

    // Scales (1 with COLSHAPE_IGNORE_SCALE) and turns the three shapes.
    void update_transform(float scale, float angle);
    // The ground shape takes its place and the previous one is returned to
    // the caller, who puts it back later.
    std::unique_ptr<servlib::shape_c> swap_ground(std::unique_ptr<servlib::shape_c> shape, float scale, float angle);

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

    // The owner's flags word (see atom.h for the bits above 0x40).
    std::uint32_t flags = 0;
    float registered_x = 0.0f;
    float registered_z = 0.0f;

protected:
    game_location_c* location_ = nullptr;

private:
    std::unique_ptr<servlib::shape_c> ground_;
    std::unique_ptr<servlib::shape_c> hole_;
    std::unique_ptr<servlib::shape_c> pass_;
};
