// The boat atom: its start, per-frame step and record, and the scenario
// animations its rider's scenarios play on it.
#include "game/atoms/atom_boat.h"

#include <cstring>
#include <memory>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/brain.h"
#include "game/atoms/client_hero.h"

namespace atom_boat_impl {

// Runs a boat that carries a rider's client and lets the rider's scenarios take over its
// animation. The constructor binds the atom to a client, start gives it a first animation and a
// brain, and takt then drives the drawing steps and the client. ATOM_SCENARIO_ANIMATION is the
// shared lock: while it is set play_animation refuses requests, and on_animation_end lifts it and
// passes the news to the rider's and the boat's brains.
atom_c* make_boat(const atom_create_params_s& params) { return new atom_boat_c(params); }

}  // namespace atom_boat_impl

atom_boat_c::atom_boat_c(const atom_create_params_s& params) : atom_animated_c(params, false) {
    kind_ = ATOM_KIND_BOAT;
    flags |= ATOM_IN_WATER;
    if (params.spawn_context != nullptr) {
        // The context is an untyped pointer and must have been stored as a client_base_c pointer
        // for this cast to hold. The atom takes ownership, so the caller must not delete the
        // client.
        auto* client = dynamic_cast<client_boat_c*>(static_cast<client_base_c*>(params.spawn_context));
        if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        client->atom = this;
        set_client(std::unique_ptr<client_base_c>(client));
    } else {
        set_client(std::make_unique<client_boat_c>(this));
    }
}

atom_boat_c::~atom_boat_c() = default;

client_boat_c* atom_boat_c::boat_client() const {
    client_base_c* client = atom_c::client();
    if (client == nullptr) return nullptr;
    auto* boat = dynamic_cast<client_boat_c*>(client);
    if (boat == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return boat;
}

void atom_boat_c::takt(float dt, bool flag) {
    if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
    if ((flags & ATOM_DRAWN) != 0) update_attachments();
    step_clipper();
    step_animation(flag);
    // Read after the steps above, so a removal made during them already keeps the client from
    // running.
    if (!flag || (flags & ATOM_REMOVED) != 0) return;
    if (client_boat_c* client = boat_client()) client->update(dt);
}

bool atom_boat_c::save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) {
    const bool saved = atom_animated_c::save(context, out, folder, flags_in);
    folder.add(new servlib::storage_uint_c("brnu", number));
    return saved;
}

void atom_boat_c::load(const servlib::storage_folder_c& folder) {
    atom_animated_c::load(folder);
    const servlib::storage_item_base_c* brnu = atom_record_item(folder, "brnu", servlib::storage_kind_uint);
    number = brnu != nullptr ? brnu->get_uint() : 0u;
}

void atom_boat_c::start(std::uint32_t start_flags) {
    play_animation("idle", false, (start_flags & 0x80) != 0);
    // A client handed over with brains keeps them; only an empty list gets the idle brain.
    if (client_boat_c* client = boat_client(); client != nullptr && client->brains == nullptr)
        if (brain_c* idle = brain_create(BRAIN_MAP_IDLE)) client->set_brain(idle, false);
    // Joins the active list once (activate links only on the first reason).
    activate(0x1);
}

bool atom_boat_c::play_animation(const char* name, bool keep_if_same, bool option) {
    // Whoever sets the flag must start the scenario's animation first, since a later call is
    // refused here as well.
    if ((flags & ATOM_SCENARIO_ANIMATION) != 0) return false;
    return atom_animated_c::play_animation(name, keep_if_same, option);
}

bool atom_boat_c::on_animation_end() {
    if ((flags & ATOM_SCENARIO_ANIMATION) == 0) return false;
    // Cleared before the brains are told, so an animation they ask for in answer is not refused.
    flags &= ~ATOM_SCENARIO_ANIMATION;
    client_boat_c* client = boat_client();
    if (client == nullptr) return false;
    if (client_c* rider = client->rider()) {
        if (dynamic_cast<client_automoved_c*>(rider) == nullptr)
            FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        if ((rider->flags & CLIENT_HERO) != 0 && rider->brains != nullptr)
            rider->brains->on_event(BRAIN_EVENT_ACT, -1);
    }
    // Brains are only marked here, not unlinked, so the walk along next stays valid.
    for (brain_c* b = client->brains; b != nullptr; b = b->next)
        if (b->type == BRAIN_WALK_AND_ROTATE) b->flags |= BRAIN_FINISHED;
    return false;
}

void atom_boat_install() { atom_register_kind(ATOM_KIND_BOAT, &atom_boat_impl::make_boat); }
