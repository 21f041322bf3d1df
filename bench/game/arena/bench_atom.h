// The arena benchmarks' standing atom: a kind and a pass level, nothing
// else.
#pragma once

#include "game/atoms/atom.h"

#include <cstdint>
#include <cstring>

namespace {

// Supplies a concrete atom that can stand on a cell without any world behind it. The constructor
// writes the kind and pass level into the base class's fields, and the overrides do nothing or
// hand back zeros, the matrix included, which is not an identity.
class bench_board_atom_c final : public atom_c {
public:
    bench_board_atom_c(std::uint32_t kind, std::uint32_t level) : atom_c(atom_create_params_s{}) {
        kind_ = kind;
        // Clears the two-bit field first and leaves the other state bits alone; a level of 5 would
        // be stored as 1.
        state_flags = (state_flags & ~(3u << ATOM_STATE_APASS_SHIFT)) | ((level & 3u) << ATOM_STATE_APASS_SHIFT);
    }
    void draw_colmesh() override {}
    void get_position(float out[4]) const override { std::memset(out, 0, sizeof(float) * 4); }
    void add_to_world(void*) override {}
    void remove_from_world(void*) override {}
    void set_transform_matrix(const float*) override {}
    void get_bbox(float out[8]) override { std::memset(out, 0, sizeof(float) * 8); }
    void refresh_in_world() override {}
    const float* get_matrix() override { return matrix_; }
    void takt(float, bool) override {}
    void update_info() override {}
    void update_attachments() override {}
    void set_light_params(const float*) override {}
    void start(std::uint32_t) override {}

private:
    float matrix_[16] = {};
};

}  // namespace
