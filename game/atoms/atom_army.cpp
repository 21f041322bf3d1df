// The army atom and what it shares with the character atom.
#include "game/atoms/atom_army.h"

#include <algorithm>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "engine/zv/text.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/brain.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/client_map_objects.h"
#include "game/core/audio_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/location_map.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

namespace atom_army_impl {

constexpr std::uint32_t kArmyKind = 3;
// A phase starts between 0.000 and 0.200, in steps of 0.001, so it always lies below this period,
// and armies built one after another do not all come due in the same frame.
constexpr double kArmyPeriod = 0.201;
constexpr std::uint32_t kArmyPhases = 201;
constexpr std::uint32_t kFightFlag = 32;
constexpr std::uint32_t kActorLowFlags = 0xFFFF;

session_port_c* session() { return g_core != nullptr ? g_core->session.get() : nullptr; }

// Stays null until set_army_hero_source is called; get_relation then finds no hero and takes its
// no-hero branch.
army_hero_source_t g_hero_source = nullptr;

// The configuration's "visual_contact_layer" (3 when absent), at most 7.
std::uint32_t visual_contact_layer() {
    std::int32_t layer = 3;
    if (const servlib::bp_str_t* text = game_config().config_table().get_par(u"visual_contact_layer"))
        if (!servlib::wstr_to_int(text->c_str(), layer)) layer = 3;
    // Clamping comes before the cast, so a configured -2 becomes 0 rather than a huge unsigned
    // layer, and 12 becomes 7.
    return static_cast<std::uint32_t>(std::clamp(layer, 0, 7));
}

game_ui_port_c* running_ui() { return g_core != nullptr && GameUiExists() ? g_core->ui.get() : nullptr; }

// The variable's value as the unit reads it (script-bound ones through Lua).
bool unit_text(logic_unit_c* unit, const char* name, servlib::storage_name_t& out) {
    // When the variable does not exist, out keeps its old content and the caller must go by the
    // result.
    logic_var_c* var = unit->vars().find(name);
    if (var == nullptr) return false;
    out = var->eval_lua(unit);
    return true;
}

// The line is the caller's, so the fatal message points at the call and not at this helper.
game_location_map_c& map_of(atom_c& atom, int line) {
    auto* map = dynamic_cast<game_location_map_c*>(atom.location());
    if (map == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, line);
    return *map;
}

atom_c* make_army(const atom_create_params_s& params) { return new atom_army_c(params); }

}  // namespace atom_army_impl

using namespace atom_army_impl;

void set_army_hero_source(army_hero_source_t source) { g_hero_source = source; }

// ---- shared rules ------------------------------------------------------------------------------

std::int32_t map_object_actor_relation(logic_unit_c* unit, std::int32_t relation, std::uint32_t count) {
    // Actor slots count from 1, and the first actor that is engaged (4) or has a low flag (5)
    // decides. With count 2, a flagged first actor gives 5 even if the second is engaged. An old 4
    // or 5 is dropped once an actor has been checked without confirming it; other relations pass
    // through.
    session_port_c* owner = session();
    actor_list_c* actors = owner != nullptr ? owner->actors() : nullptr;
    for (std::uint32_t n = 1; n <= count; ++n) {
        const std::uint32_t id = unit->get_actor(n);
        if (id == 0) {
            // Fewer actors than asked for.
            if (relation == 4 || relation == 5) relation = 0;
            break;
        }
        actor_c* actor = actors != nullptr ? actor_c::find_by_id(*actors, id) : nullptr;
        // An id that resolves to no actor proves nothing, so a relation of 4 or 5 survives it.
        if (actor == nullptr) continue;
        if (actor->is_engaged(unit)) return 4;
        if (relation == 4) relation = 0;
        if ((actor->flags() & kActorLowFlags) != 0) return 5;
        if (relation == 5) relation = 0;
    }
    return relation;
}

logic_unit_c* map_object_unit(const atom_c& atom) {
    auto* client = dynamic_cast<client_c*>(atom.client());
    return client != nullptr ? client->unit : nullptr;
}

bool map_object_has_goods(logic_unit_c* unit) {
    return unit->possessions_count() != 0 || unit->shop_unit_count() != 0;
}

bool map_object_can_fight(logic_unit_c* unit) {
    // Three conditions must hold: the fight flag, no "nofight" variable that reads as a non-zero
    // number, and at least one troop in the army slots. A "nofight" of "0" or of text that is no
    // number does not forbid the fight.
    if (!unit->test_flags(kFightFlag)) return false;
    if (logic_var_c* nofight = unit->vars().find("nofight")) {
        std::int32_t value = 0;
        if (servlib::str_to_int(nofight->eval_lua(unit).c_str(), value) && value != 0) return false;
    }
    army_c army;
    army.attach(unit);
    return army.total_count(army_c::kSlots) > 0;
}

// ---- the shared map actor -----------------------------------------------------------------------

atom_map_actor_c::atom_map_actor_c(const atom_create_params_s& params, std::uint32_t mark_size,
                                   std::uint32_t mark_kind)
    : atom_animated_c(params, true), special_logic_part_c(mark_size, mark_kind) {}

atom_map_actor_c::~atom_map_actor_c() = default;

bool atom_map_actor_c::is_active() {
    const std::uint32_t life = life_state();
    if (life == SPECIAL_DYING || life == SPECIAL_FADING) return false;
    return (state & SPECIAL_DEATH_PENDING) == 0;
}

bool atom_map_actor_c::save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) {
    // The animated record is written before the special part, into the same folder, and load reads
    // them back in that order. The result reflects the animated part alone.
    const bool saved = atom_animated_c::save(context, out, folder, flags_in);
    special_logic_part_c::save(folder);
    return saved;
}

void atom_map_actor_c::load(const servlib::storage_folder_c& folder) {
    atom_animated_c::load(folder);
    special_logic_part_c::load(folder);
}

// The end of the dying animation takes the atom off its location. It counts as handled even when
// the removal is skipped because the location is being destroyed, so step_animation does not go on
// to the brain or to "idle".
bool atom_map_actor_c::on_animation_end() {
    if (life_state() != SPECIAL_DYING || (state & SPECIAL_DEATH_PENDING) != 0) return false;
    if (location_ != nullptr && (location_->flags & LOCATION_DESTROYING) == 0) location_->remove_atom(this, true);
    return true;
}

client_automoved_c& atom_map_actor_c::walker(int line) {
    auto* client = dynamic_cast<client_automoved_c*>(atom_c::client());
    if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, line);
    return *client;
}

void atom_map_actor_c::start_walker(std::uint32_t start_flags) {
    client_automoved_c& client = walker(__LINE__);
    // A brain the client already has is kept; the idle brain only fills an empty place.
    if (client.brains == nullptr) client.set_brain(new brain_map_actor_idle_c(), false);
    activate(1u << 0);
    game_ui_port_c* ui = running_ui();
    // Without a running UI, or with bit 0 or bit 4 of the start flags, the base point and the
    // logic display state are left as they are.
    if (ui == nullptr || (start_flags & 0x11) != 0) return;
    if (ui->current_form() == game_ui_port_c::current_form_e::map)
        if (map_form_port_c* map = ui->get_map_form(); map != nullptr && !map->logic_display_on())
            state |= SPECIAL_LOGIC_OFF;
    // The base point is the place and heading at this moment, so the atom must already be in
    // position when it is started.
    get_position(client.base_point);
    client.base_angle = angle_z_;
    client.flags |= CLIENT_BASE_POINT;
}

void atom_map_actor_c::step_walker(float dt, bool full, bool attachments, bool held) {
    if (attachments) update_attachments();
    step_clipper();
    update_mark(*this);
    step_animation(held);
    // step_animation may end the dying animation and so remove the atom; the flag is read again
    // here so that a removed atom's client is not updated.
    if ((flags & ATOM_REMOVED) == 0 && full)
        if (auto* client = dynamic_cast<client_c*>(atom_c::client())) client->update(dt);
}

// ---- the army -----------------------------------------------------------------------------------

std::uint32_t atom_army_c::constructed = 0;

atom_army_c::atom_army_c(const atom_create_params_s& params)
    // An army's mark starts medium, enemy, without a control.
    : atom_map_actor_c(params, MINIMAP_SIZE_MEDIUM, MINIMAP_KIND_ENEMY) {
    // The first army gets 0.001, the 200th 0.200, the 201st 0.000, and then the cycle repeats.
    phase = static_cast<double>(++constructed % kArmyPhases) * 0.001;
    kind_ = kArmyKind;
    if (params.spawn_context != nullptr) {
        // A client handed in through the spawn context becomes the atom's property and is pointed
        // back at it. Any other client type is fatal.
        auto* client = dynamic_cast<client_army_c*>(static_cast<client_base_c*>(params.spawn_context));
        if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        client->atom = this;
        set_client(std::unique_ptr<client_base_c>(client));
    } else {
        auto client = std::make_unique<client_army_c>(this);
        client->init(definition());
        set_client(std::move(client));
    }
}

atom_army_c::~atom_army_c() = default;

servlib::str_c atom_army_c::aggro_sound() const {
    const char* name = name_.c_str();
    const std::size_t length = std::strlen(name);
    // Without an "aggro_sound" in the definition, the first five characters of the name are cut:
    // "army_wolf" gives "wolf_aggro". A name of five characters or fewer gives just "_aggro".
    servlib::str_c fallback(length > 5 ? name + 5 : "");
    fallback += "_aggro";
    const servlib::storage_folder_c* main = main_folder();
    if (main == nullptr || main->find_item("aggro_sound") == nullptr) return fallback;
    return main->get_str("aggro_sound");
}

void atom_army_c::set_aggro(int code) {
    // Relations outside this list, such as 4 for an engaged army, are not overwritten from here.
    if (relation != 0 && relation != 1 && relation != 2 && relation != 5) return;
    // The sound plays only on the change to 1, so repeating the same code stays silent.
    if (code == 1 && code != relation) {
        char16_t wide[260];
        zv::ansiToWide(aggro_sound().c_str(), wide, 260);
        game_audio_port().play_sound_detached(wide);
    }
    relation = code;
}

int atom_army_c::get_relation() {
    // The stored relation is returned until update_info has counted the phase below zero. The
    // refill then adds whole periods, so a long frame leaving -0.5 ends at 0.103 and causes one
    // refresh, not three.
    if (!(phase < 0.0)) return relation;
    while (phase < 0.0) phase += kArmyPeriod;
    logic_unit_c* unit = map_object_unit(*this);
    if (unit == nullptr) return relation;
    session_port_c* owner = session();
    const std::uint32_t ehero = unit->get_ehero();
    const hero_list_c* heroes = g_hero_source != nullptr ? g_hero_source() : nullptr;
    const hero_c* hero = ehero != 0 && heroes != nullptr ? hero_find_by_id(*heroes, ehero) : nullptr;
    if (hero == nullptr || hero->au == 0) {
        // With no hero to ask about, 4 and 5 cannot hold and fall back to 0; the other relations
        // stay.
        if (relation == 4 || relation == 5) relation = 0;
        return relation;
    }
    actor_list_c* actors = owner != nullptr ? owner->actors() : nullptr;
    actor_c* actor = actors != nullptr ? actor_c::find_by_id(*actors, hero->au) : nullptr;
    // Here the hero is known but its actor is not found, so even a 4 or 5 is kept.
    if (actor == nullptr) return relation;
    // Engagement is tested before the flags, so 4 wins when both apply.
    if (actor->is_engaged(unit)) return relation = 4;
    if (relation == 4) relation = 0;
    if ((actor->flags() & kActorLowFlags) != 0) return relation = 5;
    if (relation == 5) relation = 0;
    return relation;
}

bool atom_army_c::set_offline(bool off) {
    special_logic_part_c::set_offline(off);
    // Only coming back online resets the life state; going offline leaves it alone.
    if (!off) set_life_state(SPECIAL_ALIVE);
    return true;
}

servlib::str_c atom_army_c::get_cursor_name() {
    logic_unit_c* unit = map_object_unit(*this);
    servlib::storage_name_t text;
    // The unit's "cursor" variable wins over the atom's own cursor, and only then does "mmt"
    // choose. A missing unit or "mmt" means "attack", an unknown "mmt" value "arrow".
    if (unit != nullptr && unit_text(unit, "cursor", text)) return text;
    if (cursor.length() != 0) return cursor;
    if (unit == nullptr || !unit_text(unit, "mmt", text)) return servlib::str_c("attack");
    if (std::strcmp(text.c_str(), "FRIEND") == 0) return servlib::str_c("take");
    if (std::strcmp(text.c_str(), "ENEMY") == 0) return servlib::str_c("attack");
    return servlib::str_c("arrow");
}

void atom_army_c::takt(float dt, bool full) {
    // Mutators run even for an offline army, and before the test below, so a removal they cause
    // stops this same step.
    if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
    if ((flags & ATOM_REMOVED) != 0 || is_offline()) return;
    // The last argument ties animation ends to full steps: only then is on_animation_end asked.
    step_walker(dt, full, true, full);
}

void atom_army_c::update_info() {
    phase -= g_core != nullptr ? g_core->frame_dt : 0.0;
    // Nothing here refills the phase; once it is below zero the contact check runs on each call
    // until get_relation refills it.
    if (!(phase < 0.0) || g_core == nullptr || g_core->hero_atom == nullptr) return;
    game_location_map_c& map = map_of(*this, __LINE__);
    auto* hero = static_cast<atom_c*>(g_core->hero_atom);
    auto* hero_client = dynamic_cast<client_hero_c*>(hero->client());
    if (hero_client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // A hero taking off or landing runs a flight transition.
    if (!hero_client->fly_mode() || hero_client->flight_duration != 0.0f) {
        map.rancor_set_false(uid_);
        return;
    }
    const std::uint32_t layer = visual_contact_layer();
    auto* client = dynamic_cast<client_c*>(atom_c::client());
    // Without a client the radius is 0, and only a hero at exactly the same spot counts as in
    // contact.
    const float radius = client != nullptr ? client->logic_shape_radius(layer) : 0.0f;
    float here[4];
    float there[4];
    get_position(here);
    hero->get_position(there);
    const float dx = there[0] - here[0];
    const float dz = there[2] - here[2];
    // Squares are compared, which saves the root, and the second coordinate is ignored. With
    // radius 5, offsets 3 and 4 give 25 against 25, which still counts as contact.
    if (dx * dx + dz * dz > radius * radius) {
        map.rancor_set_false(uid_);
        return;
    }
    if (!map.rancor_set_true(uid_)) return;
    // The client is engaged only if "rancor" really started, because on_animation_end is what
    // releases it again.
    if (play_animation("rancor", false, false))
        if (auto* army = dynamic_cast<client_army_c*>(atom_c::client())) army->engage();
}

void atom_army_c::on_moved() {
    // A moved army loses its contact mark, and a later update_info decides afresh from the new
    // place.
    if (auto* map = dynamic_cast<game_location_map_c*>(location_)) map->rancor_set_false(uid_);
}

void atom_army_c::start(std::uint32_t start_flags) {
    const servlib::storage_folder_c* main = main_folder();
    // The random start is requested before "idle" is played; a non-zero "norndframe" turns it off,
    // while a missing main folder leaves it on.
    if (main == nullptr || main->get_uint("norndframe", 0) == 0) state_flags |= ATOM_STATE_RANDOM_START;
    play_animation("idle", false, (start_flags & 0x80) != 0);
    start_walker(start_flags);
}

bool atom_army_c::on_animation_end() {
    // The release follows the end of whichever animation was playing, and comes first because the
    // base handler may remove the atom.
    if (auto* army = dynamic_cast<client_army_c*>(atom_c::client())) army->release();
    return atom_map_actor_c::on_animation_end();
}

void atom_army_install() { atom_register_kind(atom_army_impl::kArmyKind, &atom_army_impl::make_army); }
