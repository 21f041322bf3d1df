// The bridge atom.
#include "game/atoms/atom_bridge.h"

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/attachment.h"
#include "game/location/game_scene_objects.h"

namespace atom_bridge_impl {

constexpr std::uint32_t kBridgeKind = 11;

// A truth value of main "offline" (no folder: false).
bool definition_offline(const servlib::storage_folder_c* main) {
    return main != nullptr && storage_key_bool(*main, "offline");
}

// Works on a copy because the caller's parameters are const, and the mesh class must be in place
// before the base constructor receives them.
atom_create_params_s bridge_params(const atom_create_params_s& in) {
    atom_create_params_s params = in;
    params.mesh_class = ATOM_ANIMMESH_BRIDGE;
    return params;
}

atom_c* make_bridge(const atom_create_params_s& params) { return new atom_bridge_c(params); }

}  // namespace atom_bridge_impl

using namespace atom_bridge_impl;

atom_bridge_c::atom_bridge_c(const atom_create_params_s& params) : atom_animated_c(bridge_params(params), false) {
    kind_ = kBridgeKind;
}

atom_bridge_c::~atom_bridge_c() = default;

// Going offline hides the bridge, unregisters it, takes its model out of collision and resets the
// attachments. Coming back undoes only the hiding and the collision here.
void atom_bridge_c::apply_offline(bool off) {
    offline = off;
    if (off) {
        flags |= ATOM_HIDDEN;
        unregister();
        atom_model_collision(*this, false);
        reset_attachments(true);
    } else {
        flags &= ~static_cast<std::uint32_t>(ATOM_HIDDEN);
        atom_model_collision(*this, true);
    }
}

// An unchanged state is skipped, so repeated calls do not reset the attachments again. The result
// is true either way.
bool atom_bridge_c::set_offline(bool off) {
    if (off != offline) apply_offline(off);
    return true;
}

servlib::str_c atom_bridge_c::get_cursor_name() {
    return cursor.length() != 0 ? cursor : servlib::str_c("bridge");
}

// The time step is unused. Mutators run only while their reason bit is set, and attachments follow
// only a drawn bridge.
void atom_bridge_c::takt(float, bool full) {
    if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
    if ((flags & ATOM_DRAWN) != 0) update_attachments();
    step_clipper();
    step_animation(full);
}

void atom_bridge_c::start(std::uint32_t start_flags) {
    // Bypasses the comparison in set_offline, so flags and collision match the definition even
    // when the value equals the current one.
    apply_offline(definition_offline(main_folder()));
    atom_box_start(*this, start_flags);
}

void atom_bridge_install() { atom_register_kind(kBridgeKind, &make_bridge); }
