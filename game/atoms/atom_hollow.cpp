// The hollow atom: an invisible transform with a box, mutators,
// attachments near the hero and a life time.
#include "game/atoms/atom_hollow.h"

#include <cstring>

#include "game/atoms/atom_registry.h"
#include "game/atoms/atom_static.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"

namespace atom_hollow_impl {

// Attachments of a hollow atom run within this distance of the hero (squared).
constexpr float kNearHeroSq = 1600.0f;

atom_c* make_hollow(const atom_create_params_s& params) { return new atom_hollow_c(params); }

}  // namespace atom_hollow_impl

atom_hollow_c::atom_hollow_c(const atom_create_params_s& params) : atom_c(params) {
    kind_ = ATOM_KIND_HOLLOW;
    flags |= ATOM_CONSTRUCTED;
    read_ttl(ttl_, false);
}

void atom_hollow_c::get_position(float out[4]) const {
    out[0] = matrix_[12], out[1] = matrix_[13], out[2] = matrix_[14], out[3] = matrix_[15];
}

// Being in the world is only a flag for this kind; having no mesh, it leaves the world argument
// unused.
void atom_hollow_c::add_to_world(void*) { flags |= ATOM_IN_WORLD; }
void atom_hollow_c::remove_from_world(void*) { flags &= ~ATOM_IN_WORLD; }

void atom_hollow_c::set_transform_matrix(const float m[16]) { std::memcpy(matrix_, m, sizeof matrix_); }

void atom_hollow_c::get_bbox(float out[8]) { atom_unit_cube_box(matrix_, out); }

servlib::str_c atom_hollow_c::get_cursor_name() {
    return cursor.length() != 0 ? cursor : servlib::str_c("nopath");
}

void atom_hollow_c::takt(float, bool) {
    // Zero or less means no life time, and the default is -1, so the countdown is not touched
    // then.
    if (ttl_ > 0.0f && tick_ttl(ttl_)) {
        // The return follows at once, because the atom must not be used after its removal. A
        // location being destroyed is left to clear its own atoms.
        if (location_ != nullptr && (location_->flags & LOCATION_DESTROYING) == 0) location_->remove_atom(this, true);
        return;
    }
    apply_mutators();
    bool near = location_ != nullptr && (location_->flags & (LOCATION_ARENA | LOCATION_ALL_ATTACHMENTS)) != 0;
    if (!near && g_core != nullptr) {
        const float dx = matrix_[12] - g_core->hero_spot[0];
        const float dy = matrix_[13] - g_core->hero_spot[1];
        const float dz = matrix_[14] - g_core->hero_spot[2];
        // Squared distances spare the root: 1600 is 40 times 40. Offsets of 24 and 32 give 576 +
        // 1024 = 1600, which is not below the limit, so exactly 40 units away counts as far.
        near = dx * dx + dy * dy + dz * dz < atom_hollow_impl::kNearHeroSq;
    }
    if (near) update_attachments();
    // Mutators and the clipper run at any distance; only the attachments depend on the hero.
    step_clipper();
}

void atom_hollow_c::update_attachments() { motionless_update_attachments(*this, ttl_, nullptr); }

void atom_hollow_c::start(std::uint32_t) { motionless_start(*this, ttl_); }

void atom_hollow_install() { atom_register_kind(ATOM_KIND_HOLLOW, &atom_hollow_impl::make_hollow); }
