#include "game/atoms/colshape_object.h"

#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/location/game_location.h"

namespace {

std::unique_ptr<servlib::shape_c> colshape_from_text(const servlib::str_c& text) {
    if (text.length() == 0) return nullptr;
    return std::unique_ptr<servlib::shape_c>(servlib::shape_c::create(text.c_str(), 0.0f, 0.0f));
}

bool colshape_in_arena(const game_location_c* location) {
    return location != nullptr && (location->flags & LOCATION_ARENA) != 0;
}

}  // namespace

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
    if (!colshape_in_arena(location) && ground_ != nullptr) flags |= COLSHAPE_ACTIVE;
}

colshape_object_c::colshape_object_c(game_location_c* location, const char* shape_text) : location_(location) {
    ground_ = colshape_from_text(servlib::str_c(shape_text != nullptr ? shape_text : ""));
    flags = COLSHAPE_TEXT;
    if (!colshape_in_arena(location) && ground_ != nullptr) flags |= COLSHAPE_ACTIVE;
}

colshape_object_c::~colshape_object_c() = default;

void colshape_object_c::update_transform(float scale, float angle) {
    const float k = (flags & COLSHAPE_IGNORE_SCALE) != 0 ? 1.0f : scale;
    for (servlib::shape_c* shape : {ground_.get(), hole_.get(), pass_.get()})
        if (shape != nullptr) shape->place(k, angle);
    if (shape_active()) {
        float position[4];
        get_position(position);
        registered_x = position[0];
        registered_z = position[2];
    }
}

std::unique_ptr<servlib::shape_c> colshape_object_c::swap_ground(std::unique_ptr<servlib::shape_c> shape, float scale,
                                                                 float angle) {
    std::unique_ptr<servlib::shape_c> previous = std::move(ground_);
    ground_ = std::move(shape);
    if (ground_ != nullptr) ground_->place((flags & COLSHAPE_IGNORE_SCALE) != 0 ? 1.0f : scale, angle);
    return previous;
}

bool colshape_object_c::contains_point(float x, float z) const {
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
    float position[4];
    other.get_position(position);
    const servlib::capsule_s capsule{x0, z0, x1, z1, double{ground_->get_radius()}};
    return other.ground_->capsule_hits(capsule, {position[0], position[2]});
}
