// Collision objects for the passability field and path search tests.
#pragma once

#include <memory>

#include "engine/servlib/shape/shape.h"
#include "game/atoms/colshape_object.h"

namespace worldtest {

// A collision object standing at (x, z) with the shape of a text ("0.4" is a
// circle of radius 0.4).
class pf_object_c : public colshape_object_c {
public:
    pf_object_c(game_location_c* location, const char* shape, float x_in, float z_in)
        : colshape_object_c(location, shape), x(x_in), z(z_in) {}
    ~pf_object_c() override = default;
    void draw_colmesh() override {}
    void get_position(float out[4]) const override {
        out[0] = x;
        out[1] = 0.0f;
        out[2] = z;
        out[3] = 1.0f;
    }
    bool is_offline() override { return offline; }
    float x;
    float z;
    bool offline = false;
};

// A square polygon of half-size h around the origin.
inline std::unique_ptr<servlib::shape_c> pf_square(float h) {
    auto shape = std::make_unique<servlib::shape_c>();
    const servlib::shape_point_s points[4] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};
    shape->add_polygon(points, 4);
    shape->place(1.0f, 0.0f);
    return shape;
}

}  // namespace worldtest
