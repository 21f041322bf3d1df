// atom_hollow_c (kind 8, "hollow"): an invisible atom, only a transform and
// the unit box under it, with mutators, attachments and an optional life
// time; a trigger or an anchor for effects on the map. Its attachments run
// only near the hero, except in arenas and locations that ask for all.
#pragma once

#include <cstdint>

#include "game/atoms/atom.h"

constexpr std::uint32_t ATOM_KIND_HOLLOW = 8;
// Location flag: attachments of hollow atoms run whatever the hero's distance.
constexpr std::uint32_t LOCATION_ALL_ATTACHMENTS = 0x8000;

class atom_hollow_c final : public atom_c {
public:
    explicit atom_hollow_c(const atom_create_params_s& params);

    void draw_colmesh() override {}
    void get_position(float out[4]) const override;
    void add_to_world(void* world) override;
    void remove_from_world(void* world) override;
    void set_transform_matrix(const float m[16]) override;
    void get_bbox(float out[8]) override;
    void refresh_in_world() override {}
    const float* get_matrix() override { return matrix_; }
    servlib::str_c get_cursor_name() override;
    // A life time above 0 that runs out removes the atom; else mutators,
    // the attachments within 40 units of the hero, the clipper.
    void takt(float dt, bool flag) override;
    void update_info() override {}
    // The context's model is null: a hollow atom has no mesh.
    void update_attachments() override;
    void set_light_params(const float[4]) override {}
    // Mutators and the active-list reasons; never offline.
    void start(std::uint32_t flags) override;

    float ttl() const { return ttl_; }
    void set_ttl(float ttl) { ttl_ = ttl; }

private:
    float matrix_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float ttl_ = -1.0f;
};

// Fills the registry row of kind 8.
void atom_hollow_install();
