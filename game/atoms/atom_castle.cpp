// The castle atom.
#include "game/atoms/atom_castle.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/atoms/atom_army.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/brain.h"
#include "game/atoms/brain_objects.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/module_core.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"

namespace atom_castle_impl {

constexpr std::uint32_t kCastleKind = 5;
constexpr double kCastlePeriod = 0.555;
// Phases are counted in milliseconds, so 555 of them span 0 to 0.554 s and a starting phase stays
// below the 0.555 s period.
constexpr std::uint32_t kCastlePhases = 555;
constexpr std::uint32_t kCastleFightFlag = 32;

atom_c* make_castle(const atom_create_params_s& params) { return new atom_castle_c(params); }

}  // namespace atom_castle_impl

using namespace atom_castle_impl;

// ---- castle -------------------------------------------------------------------------------------

std::uint32_t atom_castle_c::constructed = 0;

atom_castle_c::atom_castle_c(const atom_create_params_s& params) : atom_animated_c(params, false) {
    // Spreads the relation checks of many castles over different frames. The first castle starts
    // at 0.001 s, the 555th at 0 and the 556th at 0.001 s again.
    phase = static_cast<double>(++constructed % kCastlePhases) * 0.001;
    kind_ = kCastleKind;
    if (params.spawn_context != nullptr) {
        // A client from the spawn context is adopted: the atom becomes its owner, so the caller
        // must not delete it. Any other client type is fatal.
        auto* client = dynamic_cast<client_castle_c*>(static_cast<client_base_c*>(params.spawn_context));
        if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        client->atom = this;
        set_client(std::unique_ptr<client_base_c>(client));
    } else {
        auto client = std::make_unique<client_castle_c>(this);
        client->init(definition());
        set_client(std::move(client));
    }
}

atom_castle_c::~atom_castle_c() = default;

// Returns the cached relation until update_info has counted the phase below zero, then works it
// out anew. Callers may therefore see a value up to about one period old.
int atom_castle_c::get_relation() {
    if (!(phase < 0.0)) return relation;
    while (phase < 0.0) phase += kCastlePeriod;
    // The phase has already been wound forward here, so a castle without a unit keeps its old
    // relation and tries again a period later. A phase of -0.6 becomes -0.045, then 0.51.
    logic_unit_c* unit = map_object_unit(*this);
    if (unit == nullptr) return relation;
    relation = map_object_actor_relation(unit, relation, 3);
    // Only 0 and 3 go on to the goods test; any other relation found from the actors is final.
    if (relation != 0 && relation != 3) return relation;
    if (!map_object_has_goods(unit))
        relation = 0;
    else if (!map_object_can_fight(unit))
        relation = 3;
    else
        relation = 0;
    return relation;
}

// Acts only on a real change, judged by the offline bit. The brain is replaced on the way out
// only; coming back keeps that one and turns client and model collision on again.
bool atom_castle_c::set_offline(bool off) {
    auto* client = dynamic_cast<client_c*>(atom_c::client());
    if (off && !is_offline()) {
        if (client != nullptr) {
            client->set_brain(new brain_castle_c(), false);
            client->set_collision_active(false);
        }
        // This bit has the same value as the box's ATOM_BOX_RELEASE_PENDING, so its meaning
        // depends on the atom's kind.
        flags |= ATOM_CASTLE_OFFLINE | static_cast<std::uint32_t>(ATOM_HIDDEN);
        atom_model_collision(*this, false);
        reset_attachments(true);
    } else if (!off && is_offline()) {
        if (client != nullptr) client->set_collision_active(true);
        flags &= ~static_cast<std::uint32_t>(ATOM_HIDDEN);
        atom_model_collision(*this, true);
        flags &= ~ATOM_CASTLE_OFFLINE;
    }
    return true;
}

servlib::str_c atom_castle_c::get_cursor_name() {
    // A garrison is looked for only under the fight flag, and an empty army falls through to the
    // atom's own cursor.
    if (logic_unit_c* unit = map_object_unit(*this); unit != nullptr && unit->test_flags(kCastleFightFlag)) {
        army_c army;
        army.attach(unit);
        if (army.total_count(army_c::kSlots) > 0) return servlib::str_c("attack");
    }
    if (cursor.length() != 0) return cursor;
    return servlib::str_c("castle");
}

void atom_castle_c::takt(float dt, bool full) {
    // An offline castle stands still entirely: no mutators, no animation and no client update.
    if (is_offline()) return;
    if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
    if ((flags & ATOM_DRAWN) != 0) update_attachments();
    step_clipper();
    step_animation(full);
    // Tested after the animation step, so a castle marked as removed by then no longer updates its
    // client.
    if ((flags & ATOM_REMOVED) == 0 && full)
        if (auto* client = dynamic_cast<client_c*>(atom_c::client())) client->update(dt);
}

// The countdown that get_relation waits for. Without a core the phase stands still and the cached
// relation stays.
void atom_castle_c::update_info() { phase -= g_core != nullptr ? g_core->frame_dt : 0.0; }

bool atom_castle_c::save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) {
    const bool saved = atom_animated_c::save(context, out, folder, flags_in);
    // Written only while offline, so a record without "nao" stands for an online castle.
    if (is_offline()) folder.add(new servlib::storage_uint_c("nao", 1u));
    return saved;
}

void atom_castle_c::load(const servlib::storage_folder_c& folder) {
    atom_animated_c::load(folder);
    // A missing or zero "nao" leaves the flags as they are; it does not switch an offline castle
    // on.
    const servlib::storage_item_base_c* nao = atom_record_item(folder, "nao", servlib::storage_kind_uint);
    if (nao == nullptr || nao->get_uint() == 0) return;
    flags |= ATOM_CASTLE_OFFLINE | static_cast<std::uint32_t>(ATOM_HIDDEN);
    atom_model_collision(*this, false);
}

void atom_castle_c::start(std::uint32_t start_flags) {
    const servlib::storage_folder_c* main = main_folder();
    if (main == nullptr || main->get_uint("norndframe", 0) == 0) state_flags |= ATOM_STATE_RANDOM_START;
    // A client that already has a brain keeps it; only one without any gets the castle brain.
    if (auto* client = dynamic_cast<client_c*>(atom_c::client()); client != nullptr && client->brains == nullptr)
        client->set_brain(new brain_castle_c(), false);
    // "idle", the attach-point reason and the active list, as a box starts.
    atom_box_start(*this, start_flags);
}

void atom_castle_install() { atom_register_kind(kCastleKind, &make_castle); }

