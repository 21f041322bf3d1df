// The character atom.
#include "game/atoms/atom_npc.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/passfield.h"

namespace atom_npc_impl {

constexpr std::uint32_t kNpcKind = 6;
constexpr double kNpcPeriod = 0.333;
// 333 phases of one millisecond spread the characters over one period, so their relation checks do
// not all fall into the same frame.
constexpr std::uint32_t kNpcPhases = 333;
constexpr float kIconNearSq = 1600.0f;  // 40 units, squared

// The base class constructor needs the changed value, and the caller's parameters are const, so a
// copy is passed on with placeholders allowed.
atom_create_params_s placeholder_params(const atom_create_params_s& in) {
    atom_create_params_s params = in;
    params.allow_placeholder = 1;
    return params;
}

atom_c* make_npc(const atom_create_params_s& params) { return new atom_npc_c(params); }

}  // namespace atom_npc_impl

using namespace atom_npc_impl;

std::uint32_t atom_npc_c::constructed = 0;

atom_npc_c::atom_npc_c(const atom_create_params_s& params)
    : atom_map_actor_c(placeholder_params(params), MINIMAP_OFF, MINIMAP_OFF) {
    // The first character gets 0.001, the 332nd 0.332, the 333rd 0 and the 334th 0.001 again, so
    // the start value stays below the period.
    phase = static_cast<double>(++constructed % kNpcPhases) * 0.001;
    kind_ = kNpcKind;
    if (params.spawn_context != nullptr) {
        // The context must point to a client_base_c; the dynamic cast then insists on a character
        // client. This atom takes over its ownership and makes itself the client's atom. Such a
        // client is not initialised from the definition again, unlike a new one.
        auto* client = dynamic_cast<client_npc_c*>(static_cast<client_base_c*>(params.spawn_context));
        if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        client->atom = this;
        set_client(std::unique_ptr<client_base_c>(client));
    } else {
        auto client = std::make_unique<client_npc_c>(this);
        client->init(definition());
        set_client(std::move(client));
    }
    const servlib::storage_folder_c* main = main_folder();
    // Without a main folder the mark stays off, as given to the base constructor.
    if (main != nullptr)
        set_mark_class(main->get_str("minimap_pic_type").c_str(), main->get_str("minimap_pic_size").c_str());
    if (placeholder()) flags |= ATOM_NPC_MAP_ICON;
    if (main != nullptr && main->get_uint("chatlogic", 0) != 0) flags |= ATOM_NPC_CHAT_LOGIC;
}

atom_npc_c::~atom_npc_c() = default;

int atom_npc_c::get_relation() {
    // Until update_info has counted phase below zero, the stored relation is returned unchanged.
    // The loop then makes up for long frames: 0.010 less a frame of 0.5 gives -0.490, and two
    // additions bring it to 0.176, with one check done instead of two.
    if (!(phase < 0.0)) return relation;
    while (phase < 0.0) phase += kNpcPeriod;
    // Without a logic unit the last relation stands until the next check.
    logic_unit_c* unit = map_object_unit(*this);
    if (unit == nullptr) return relation;
    relation = map_object_actor_relation(unit, relation, 1);
    // Just 0 and 3 go on to the trade test, so a relation from the actor is not overwritten.
    if (relation != 0 && relation != 3) return relation;
    if (!map_object_has_goods(unit)) return relation;
    if (!map_object_can_fight(unit)) relation = 3;
    return relation;
}

bool atom_npc_c::set_offline(bool off) {
    special_logic_part_c::set_offline(off);
    if (!off) {
        set_life_state(SPECIAL_ALIVE);
        // Set after the base class has brought the atom back, so that a map icon's own atom
        // remains hidden.
        if ((flags & ATOM_NPC_MAP_ICON) != 0) flags |= ATOM_HIDDEN;
    }
    return true;
}

servlib::str_c atom_npc_c::get_cursor_name() {
    return cursor.length() != 0 ? cursor : servlib::str_c("talk");
}

void atom_npc_c::takt(float dt, bool full) {
    // Mutators run even offline, and before the removed test, so a removal they cause ends the
    // step here.
    if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
    if ((flags & ATOM_REMOVED) != 0 || is_offline()) return;
    bool attachments = (flags & ATOM_DRAWN) != 0;
    if ((flags & ATOM_NPC_MAP_ICON) != 0) {
        // A map icon ignores the drawn bit: in an arena its attachments are updated regardless of
        // distance, elsewhere only near the hero.
        if (location_ != nullptr && (location_->flags & LOCATION_ARENA) != 0) {
            attachments = true;
        } else {
            float here[4];
            get_position(here);
            // Without a core the atom's own position stands in, so the distance is 0 and
            // attachments are updated.
            const float* hero = g_core != nullptr ? g_core->hero_spot : here;
            const float dx = hero[0] - here[0];
            const float dy = hero[1] - here[1];
            const float dz = hero[2] - here[2];
            // Height counts too, and the limit is exclusive: offsets of 24, 0 and 32 give exactly
            // 1600 and do not qualify.
            attachments = dx * dx + dy * dy + dz * dz < kIconNearSq;
        }
    }
    // A conversation pauses the game; the character in it goes on moving.
    const bool chatting = (flags & ATOM_NPC_CHAT_LOGIC) != 0 && GameUiExists() && g_core != nullptr &&
                          g_core->ui != nullptr && g_core->ui->pause_flags == NPC_CHAT_PAUSE;
    // The pause word must equal the chat value exactly, so another pause bit beside it stops the
    // character as well.
    step_walker(dt, full, attachments, full || chatting);
}

// Counts down to the next relation check. Without a core phase stands still.
void atom_npc_c::update_info() { phase -= g_core != nullptr ? g_core->frame_dt : 0.0; }

void atom_npc_c::load(const servlib::storage_folder_c& folder) {
    // Taken before the base class load, which can change flags, and put back only if the
    // water-known bit is set afterwards.
    const std::uint32_t water = flags & ATOM_IN_WATER;
    atom_map_actor_c::load(folder);
    if ((flags & ATOM_NPC_WATER_KNOWN) != 0) flags = (flags & ~static_cast<std::uint32_t>(ATOM_IN_WATER)) | water;
}

void atom_npc_c::start(std::uint32_t start_flags) {
    if ((start_flags & 0x200) != 0) return;
    const servlib::storage_folder_c* main = main_folder();
    // Set before "idle" begins, so the random start can apply to it; a nonzero "norndframe" turns
    // it off.
    if (main == nullptr || main->get_uint("norndframe", 0) == 0) state_flags |= ATOM_STATE_RANDOM_START;
    play_animation("idle", false, (start_flags & 0x80) != 0);
    start_walker(start_flags);
    if (GameUiExists() && (start_flags & 0x11) == 0 && main != nullptr && main->get_uint("offline", 0) != 0)
        set_offline(true);
    // Leaving here also skips the water-known bit, so a later load does not put the old water bit
    // back on that account.
    if (g_core != nullptr && (g_core->interaction_flags & CORE_INTERACTION_NO_WATER_TEST) != 0) return;
    // Cleared first: a location without a passability field, or a spot without a cell, counts as
    // dry.
    flags &= ~static_cast<std::uint32_t>(ATOM_IN_WATER);
    if (location_ != nullptr)
        if (const passfield_c* field = location_->landscape().passfield()) {
            float here[4];
            get_position(here);
            // The cell is looked up by the first and third coordinates; the second is height.
            const passfield_cell_s* cell = field->cell_nearest(here[0], here[2]);
            if (cell != nullptr && (cell->flags & PASSCELL_WATER) != 0) flags |= ATOM_IN_WATER;
        }
    flags |= ATOM_NPC_WATER_KNOWN;
}

void atom_npc_install() { atom_register_kind(kNpcKind, &make_npc); }
