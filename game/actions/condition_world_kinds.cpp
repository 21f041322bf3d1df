#include "game/actions/condition_world_kinds.h"

#include "game/actions/action_world_port.h"
#include "game/scenario/scenario_port.h"

#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"

#include "engine/qvt/kernel/fatal_error.h"

using servlib::storage_folder_c;

namespace condition_world_detail {

// The hero has been sent to the object that asks: the hero's client (its
// boat while it rides one) was marked by the send-for-hero action and is
// linked to a puppet, which is the target's client or else the sender's.
bool cw_hero_touches(const condition_ctx_s& context) {
    action_world_port_c& world = action_world_port();
    const client_c* hero = world.hero_client();
    if (hero == nullptr) return false;
    const client_c* reference = hero;
    if ((world.client_flags(*hero) & action_world_port_c::kClientHidden) != 0) {
        // Aboard a carrier without a boat there is nothing to compare.
        reference = world.hero_boat(*hero);
        if (reference == nullptr) return false;
    }
    if ((world.client_flags(*reference) & action_world_port_c::kClientSentForHero) == 0) return false;
    const client_c* puppet = world.marionette_puppet(*reference);
    if (puppet == nullptr) return false;
    if (const client_c* target = action_unit_client(context.target); target != nullptr && target == puppet)
        return true;
    const client_c* sender = action_unit_client(context.sender);
    return sender != nullptr && sender == puppet;
}

}  // namespace condition_world_detail

// ---- LOGIC ---------------------------------------------------------------------------------

std::unique_ptr<cs_logic_c> cs_logic_c::make_sfhip() {
    auto made = std::make_unique<cs_logic_c>();
    made->who = 0;
    made->what = 7;
    made->fixed_ = true;
    return made;
}

bool cs_logic_c::check(const condition_ctx_s& context) {
    logic_unit_c* unit = nullptr;
    if (who == 0) {
        unit = context.self;
    } else if (who == 1) {
        unit = context.sender;
    } else {
        GAchtung("cs_logic_c: bad param <who>: %i", static_cast<std::int32_t>(who));
        return false;
    }
    if (what > 10 || what == 2) {
        DAchtung("cs_logic_c: bad param <what>: %i", static_cast<std::int32_t>(what));
        return false;
    }
    action_world_port_c& world = action_world_port();
    switch (what) {
        case 0: {
            if (unit == nullptr) return false;
            army_c army;
            army.attach(unit);
            return army.total_count(army_c::kSlots) > 0;
        }
        case 1: {
            if (unit == nullptr) return false;
            const client_c* client = action_unit_client(unit);
            if (client == nullptr) {
                DAchtung("cs_logic_c: logic unit %s has no client", unit->name().c_str());
                return false;
            }
            if (world.client_atom_kind(*client) != 4) {
                DAchtung("cs_logic_c: logic unit %s has non box client", unit->name().c_str());
                return false;
            }
            return unit->test_flags(4);
        }
        case 5: return unit != nullptr && unit->test_flags(32);
        case 6: {
            const client_c* hero = world.hero_client();
            return hero != nullptr && (world.client_flags(*hero) & action_world_port_c::kClientHidden) != 0;
        }
        case 7: return condition_world_detail::cw_hero_touches(context);
        case 8:
        case 9:
        case 10: return game_config().apprehensive_must_die == static_cast<std::int32_t>(what - 8);
        default:
            // 3 (the hero holds an item that counts) and 4 (the unit's actor
            // has reached state 4) need item and actor state records that
            // are not built yet: they do not hold.
            return false;
    }
}

void cs_logic_c::load(const storage_folder_c& folder) {
    if (fixed_) return;
    who = folder.get_uint("who");
    what = folder.get_uint("what");
}

std::unique_ptr<storage_folder_c> cs_logic_c::save() const {
    auto folder = condition_simple_c::save();
    folder->add(new servlib::storage_uint_c("who", who));
    folder->add(new servlib::storage_uint_c("what", what));
    return folder;
}

// ---- INRAD ---------------------------------------------------------------------------------

bool cs_inradius_c::check(const condition_ctx_s& context) {
    // Without a self unit there is no client to ask.
    if (context.self == nullptr) return false;
    const client_c* client = action_unit_client(context.self);
    if (client == nullptr) {
        Warning("Logic unit %s has no client attached", context.self->name().c_str());
        return false;
    }
    action_world_port_c& world = action_world_port();
    const std::uint32_t flags = world.client_flags(*client);
    if ((flags & action_world_port_c::kClientWalking) != 0 && (flags & action_world_port_c::kClientFrozen) != 0)
        return false;
    return world.in_radius(*client, tag.c_str(), layers, by_kind);
}

void cs_inradius_c::load(const storage_folder_c& folder) {
    by_kind = folder.get_int("icl", 0) != 0;
    layers = folder.get_uint("lay");
    tag = folder.get_str("taga");
}

std::unique_ptr<storage_folder_c> cs_inradius_c::save() const {
    auto folder = condition_simple_c::save();
    if (by_kind) folder->add(new servlib::storage_int_c("icl", 1));
    folder->add(new servlib::storage_uint_c("lay", layers));
    if (tag.length() != 0) folder->add(new servlib::storage_str_c("taga", tag));
    return folder;
}

// ---- rows ----------------------------------------------------------------------------------

namespace condition_world_detail {
std::unique_ptr<condition_simple_c> cw_make_logic() { return std::make_unique<cs_logic_c>(); }
std::unique_ptr<condition_simple_c> cw_make_sfhip() { return cs_logic_c::make_sfhip(); }
std::unique_ptr<condition_simple_c> cw_make_inrad() { return std::make_unique<cs_inradius_c>(); }
}  // namespace condition_world_detail

void register_condition_world_kinds() {
    condition_register_kind(condition_simple_c::kind_logic, condition_world_detail::cw_make_logic);
    condition_register_sfhip(condition_world_detail::cw_make_sfhip);
    condition_register_kind(condition_simple_c::kind_inrad, condition_world_detail::cw_make_inrad);
}
