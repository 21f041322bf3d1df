/*
 * Builds, records and steps the player's hero atom, and swaps its model in place. The core holds
 * one current hero atom and one published position: add_to_world claims the pointer only while it
 * is empty, and remove_from_world, rebuild and the destructor give it up only when it names this
 * atom. start places the client and sets the started bit, after which takt publishes the client's
 * position ahead of the animation and client steps. update_model compares model names and hands a
 * change to rebuild, which destroys the object and constructs a new one at the same address, so
 * values read from the atom earlier are stale afterwards.
 */
#include "game/atoms/atom_hero.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/brain.h"
#include "game/atoms/client_hero.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

namespace atom_hero_impl {

// What a rebuild keeps of the flags word: the shape switch and hidden.
constexpr std::uint32_t kHeroKeptFlags = static_cast<std::uint32_t>(COLSHAPE_ACTIVE) | ATOM_HIDDEN;

atom_c* make_hero(const atom_create_params_s& params) { return new atom_hero_c(params); }

// Works on a copy because the base constructor takes the parameters before the hero's own
// constructor body runs; the skin switch has to be set by then, and the caller's record stays as
// it was.
atom_create_params_s hero_params(const atom_create_params_s& params) {
    atom_create_params_s own = params;
    own.use_hero_skin = 1;
    return own;
}

// The hero unit's "walking": 1 while the special model is in use.
void set_walking(std::uint32_t value) {
    if (g_core == nullptr || g_core->session == nullptr) return;
    logic_unit_c* hero = g_core->session->get_hero_lu();
    if (hero == nullptr) return;
    logic_var_c* walking = hero->vars().find("walking");
    // The variable is made on first use, starting at 0. add takes over the unique_ptr, so the
    // pointer to write through is looked up again.
    if (walking == nullptr) {
        hero->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t("walking"), 0));
        walking = hero->vars().find("walking");
    }
    if (walking != nullptr) walking->set_uint(hero, value);
}

bool same_name(const servlib::str_c& a, const servlib::str_c& b) { return std::strcmp(a.c_str(), b.c_str()) == 0; }

// An empty name gives null without asking the core, so callers need only test the result.
servlib::storage_folder_c* find_definition(const servlib::str_c& name) {
    return g_core != nullptr && name.length() != 0 ? g_core->find_atom_data(name.c_str()) : nullptr;
}

}  // namespace atom_hero_impl

using namespace atom_hero_impl;

atom_hero_c::atom_hero_c(const atom_create_params_s& params) : atom_animated_c(hero_params(params), true) {
    kind_ = ATOM_KIND_HERO;
    if (params.spawn_context != nullptr) {
        // The context has to hold a client_base_c pointer, as rebuild passes it. It is cast to
        // that base first and then checked dynamically, so a client of another class ends in the
        // fatal error instead of being used as a hero client.
        auto* client = static_cast<client_base_c*>(params.spawn_context);
        auto* hero = dynamic_cast<client_hero_c*>(client);
        if (hero == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        hero->atom = this;
        // From here the atom owns the client, so whoever filled spawn_context must have released
        // it already; a second owner would delete it twice. The back pointer is set first because
        // the client may still name an earlier atom.
        set_client(std::unique_ptr<client_base_c>(client));
    } else {
        set_client(std::make_unique<client_hero_c>(this));
    }
    // Without a "main" folder the member's default of 16 stays, the same value as for a missing
    // key.
    if (const servlib::storage_folder_c* main = main_folder()) radar_radius_ = main->get_float("radar_radius", 16.0f);
}

atom_hero_c::~atom_hero_c() {
    // The comparison matters: another hero atom may be the current one, and destroying this one
    // must not clear its pointer.
    if (g_core != nullptr && g_core->hero_atom == this) g_core->hero_atom = nullptr;
}

client_hero_c* atom_hero_c::hero_client() const {
    client_base_c* client = this->client();
    if (client == nullptr) return nullptr;
    auto* hero = dynamic_cast<client_hero_c*>(client);
    if (hero == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return hero;
}

atom_hero_c* atom_hero_c::current_hero() {
    return g_core != nullptr ? static_cast<atom_hero_c*>(g_core->hero_atom) : nullptr;
}

void atom_hero_c::publish_position() {
    client_hero_c* client = hero_client();
    if (client == nullptr || g_core == nullptr) return;
    // The byte count comes from the core's array, so the client's position must be at least that
    // large.
    std::memcpy(g_core->hero_spot, client->position, sizeof g_core->hero_spot);
}

// ---- world -------------------------------------------------------------------------------

void atom_hero_c::add_to_world(void* world) {
    atom_animated_c::add_to_world(world);
    // A second hero atom entering the world does not displace the first; the pointer has to be
    // given up before another can claim it.
    if (GameUiExists() && g_core != nullptr && g_core->hero_atom == nullptr) g_core->hero_atom = this;
}

void atom_hero_c::remove_from_world(void* world) {
    atom_animated_c::remove_from_world(world);
    // Only the current hero saves the camera and drops the pointer. Clearing the aimed bit lets
    // the next start aim the camera again.
    if (g_core == nullptr || g_core->hero_atom != this) return;
    if (GameUiExists()) game_camera_port().save_hero_camera_state(g_core->hero_camera_state);
    g_core->hero_atom = nullptr;
    flags &= ~ATOM_HERO_CAMERA_AIMED;
}

// The position is published even when the camera is aimed already. The aimed bit is set only when
// the port reports success, so after a failure the next call tries again.
void atom_hero_c::aim_camera(CamCtl_LookAtLocalHero_c* controller) {
    publish_position();
    if ((flags & ATOM_HERO_CAMERA_AIMED) != 0 || g_core == nullptr) return;
    if (game_camera_port().aim_hero_camera(controller, g_core->hero_spot)) flags |= ATOM_HERO_CAMERA_AIMED;
}

// ---- per frame ---------------------------------------------------------------------------

void atom_hero_c::takt(float dt, bool flag) {
    if (GameUiExists() && (flags & ATOM_HERO_STARTED) != 0) {
        publish_position();
        // A frame with no elapsed time still publishes the position but skips the refresh of the
        // surroundings.
        if (dt != 0.0f && g_core != nullptr && g_core->ui != nullptr) g_core->ui->refresh_hero_surroundings();
    }
    // In a boat the atom's own steps are all skipped, which holds the animation, while the client
    // below still moves.
    if ((flags & ATOM_HERO_IN_BOAT) == 0) {
        apply_mutators();
        if ((flags & ATOM_DRAWN) != 0) update_attachments();
        step_clipper();
        step_animation(flag);
        // The flag is read after the steps because they may have had the atom removed; the client
        // is then left alone.
        if ((flags & ATOM_REMOVED) != 0) return;
    }
    if (flag)
        if (client_hero_c* client = hero_client()) client->update(dt);
}

void atom_hero_c::set_in_boat(bool in_boat) {
    if (in_boat) {
        flags |= ATOM_HERO_IN_BOAT;
        // takt no longer updates attachments in a boat, so they are released on entry. Leaving the
        // boat only clears the bit, and takt takes the updates up again once the atom is drawn.
        release_attachments();
    } else {
        flags &= ~ATOM_HERO_IN_BOAT;
    }
}

void atom_hero_c::start(std::uint32_t start_flags) {
    client_hero_c* client = hero_client();
    if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // Flight needs a client marked as hero and then either the location's flag or the client's
    // own; one of the two is enough.
    const bool flying = (client->flags & CLIENT_HERO) != 0 &&
                        ((location_ != nullptr && (location_->flags & LOCATION_HERO_FLIES) != 0) ||
                         (client->flags & CLIENT_HERO_FLYING) != 0);
    play_animation(flying ? "flight" : "idle", false, (start_flags & 0x80) != 0);
    float here[4];
    get_position(here);
    // The atom's second coordinate goes last in the client's order: an atom at (3, 5, 8) gives
    // set_position3(3, 8, 5). This has to come before publish_position, which copies from the
    // client and not from the atom.
    client->set_position3(here[0], here[2], here[1]);
    // A client that already has a brain keeps it, so starting again does not interrupt what it is
    // doing.
    if (client->brains == nullptr)
        if (brain_c* idle = brain_create(BRAIN_MAP_IDLE)) client->set_brain(idle, false);
    flags |= ATOM_HERO_STARTED;
    activate(0x1);
    publish_position();
    if ((flags & ATOM_HERO_CAMERA_AIMED) == 0) aim_camera(nullptr);
}

// ---- record ------------------------------------------------------------------------------

bool atom_hero_c::save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) {
    // The base record comes first; when it declines, no "hfl" is written and the refusal is passed
    // on.
    if (!atom_animated_c::save(context, out, folder, flags_in)) return false;
    std::uint32_t hfl = 0;
    // The record has its own bit values, independent of the flags word: started and in a boat
    // gives 0x1 + 0x4 = 5.
    if ((flags & ATOM_HERO_STARTED) != 0) hfl |= ATOM_HERO_HFL_STARTED;
    if ((flags & ATOM_HERO_IN_BOAT) != 0) hfl |= ATOM_HERO_HFL_IN_BOAT;
    folder.add(new servlib::storage_uint_c("hfl", hfl));
    return true;
}

void atom_hero_c::load(const servlib::storage_folder_c& folder) {
    atom_animated_c::load(folder);
    // A record without the key counts as 0, which clears both bits.
    const std::uint32_t hfl = folder.get_uint("hfl", 0);
    // Each bit is set or cleared outright, so nothing from before the load survives: a value of 4
    // sets the in-boat bit and clears the started one.
    flags = (hfl & ATOM_HERO_HFL_STARTED) != 0 ? flags | ATOM_HERO_STARTED : flags & ~ATOM_HERO_STARTED;
    flags = (hfl & ATOM_HERO_HFL_IN_BOAT) != 0 ? flags | ATOM_HERO_IN_BOAT : flags & ~ATOM_HERO_IN_BOAT;
    flags &= ~ATOM_HERO_CAMERA_AIMED;
}

// ---- model -------------------------------------------------------------------------------

servlib::str_c atom_hero_c::get_model_name(bool check) {
    const std::int32_t hero_class = g_core != nullptr && g_core->ui != nullptr ? g_core->ui->hero_class() : 0;
    // No class table, or no entry for the class: no name (the map then
    // places the game's default hero).
    const servlib::block_par_c* classes = game_config().config_table().get_block(u"heroclasses");
    if (classes == nullptr) return servlib::str_c();
    const std::string digits = std::to_string(hero_class);
    // The digits are plain ASCII, so widening them one by one gives a valid key: class 2 looks up
    // u"2".
    const std::u16string key(digits.begin(), digits.end());
    const servlib::bp_str_t* entry = classes->get_par(key.c_str());
    if (entry == nullptr) return servlib::str_c();
    std::string value;
    // The atom name is a narrow string, so a character outside ASCII becomes '?' instead of being
    // cut to some other byte.
    for (char16_t c : std::u16string_view(entry->c_str(), entry->length()))
        value.push_back(static_cast<char>(c < 0x80 ? c : '?'));
    const servlib::str_c name(("hero_" + value).c_str());
    if (!check) return name;
    if (name.length() != 0 && find_definition(name) != nullptr) return name;
    // Reached when the class's name has no atom data: class 1 gives "hero_main_1", class 7 gives
    // "hero_main". The fallback itself is not looked up here, so callers must cope with a missing
    // definition.
    if (hero_class >= 0 && hero_class <= 2) return servlib::str_c(("hero_main_" + std::to_string(hero_class)).c_str());
    return servlib::str_c("hero_main");
}

// Say the class model is A and its "specialhero" is B. Entering a special location as A sets
// "walking" to 1 and rebuilds as B; a further special location finds B in place and only sets the
// variable. An ordinary location then sees B differ from A, sets 0 and rebuilds as A.
void atom_hero_c::update_model(game_location_c* location) {
    const bool special_wanted = location != nullptr && (location->flags & LOCATION_SPECIAL_HERO) != 0;
    const servlib::str_c desired = get_model_name(true);
    // A copy, because name_ goes away with the old atom in rebuild.
    const servlib::str_c current = name_;
    if (same_name(desired, current) && !special_wanted) {
        set_walking(0);
        return;
    }
    servlib::storage_folder_c* desired_definition = find_definition(desired);
    const servlib::storage_folder_c* main =
        desired_definition != nullptr ? desired_definition->find_folder("main") : nullptr;
    if (main == nullptr || main->find_item("specialhero") == nullptr) return;
    const servlib::str_c special = main->get_str("specialhero");
    if (special.length() == 0) return;
    if (same_name(special, current) && special_wanted) {
        set_walking(1);
        return;
    }
    if (!same_name(desired, current)) {
        set_walking(0);
        rebuild(desired_definition, desired);
        return;
    }
    servlib::storage_folder_c* special_definition = find_definition(special);
    // Checked before "walking" changes, so a special model without data leaves both the variable
    // and the current model alone.
    if (special_definition == nullptr) return;
    set_walking(1);
    rebuild(special_definition, special);
}

// definition must not be null, and name must not refer to a string inside this atom, because both
// are used after the destructor has run. Callers should return straight after the call, as
// update_model does.
void atom_hero_c::rebuild(servlib::storage_folder_c* definition, const servlib::str_c& name) {
    // 1. The hooks that point here, out of the list for now.
    std::vector<servlib::hook_s*> hooks;
    // The loop ends because clear takes the hook off the list, which moves hook_head on. Hooks
    // still listed at destruction would lose their target instead of following the new atom.
    while (hook_head != nullptr) {
        servlib::hook_s* hook = hook_head;
        hooks.push_back(hook);
        hook->clear();
    }
    // 2. What the new atom keeps.
    std::unique_ptr<client_base_c> kept_client = take_client();
    const std::uint32_t uid = uid_;
    game_location_c* location = location_;
    const std::uint32_t kept_flags = flags & kHeroKeptFlags;
    const bool in_world = (flags & ATOM_IN_WORLD) != 0;
    float matrix[16];
    const float* old_matrix = get_matrix();
    const bool has_matrix = old_matrix != nullptr;
    // Copied by value, since the returned pointer may lead into the atom about to be destroyed.
    if (has_matrix) std::memcpy(matrix, old_matrix, sizeof matrix);
    const float scale = scale_, angle_z = angle_z_, angle_x = angle_x_, angle_y = angle_y_;
    atom_c* const kind_prev_kept = kind_prev;
    atom_c* const kind_next_kept = kind_next;
    // Done while the core still names this atom, so the camera state is saved on the way out. The
    // test further down covers a current hero that was not in the world.
    if (in_world) remove_from_world(nullptr);
    // Off the active list (the new atom joins again when it starts); kept in
    // its kind list: the destructor must not take it out of the location.
    deactivate(ATOM_REASON_MASK);
    flags |= ATOM_REMOVED;
    if (g_core != nullptr && g_core->hero_atom == this) g_core->hero_atom = nullptr;

    // 3. The same memory, a new atom.
    atom_create_params_s params;
    params.location = location;
    params.uid = uid;
    // release gives up ownership here, and the constructor takes it up again through
    // spawn_context.
    params.spawn_context = kept_client.release();
    params.definition = definition;
    params.mesh_class = 2;
    // The class is final, so the memory holds exactly one atom_hero_c and the new one fits. From
    // here on the members must be reached through fresh, not through this.
    this->~atom_hero_c();
    atom_hero_c* fresh = ::new (static_cast<void*>(this)) atom_hero_c(params);

    // 4.-6. Flags, list links, hooks and the name.
    fresh->flags = (fresh->flags & ~kHeroKeptFlags) | kept_flags;
    fresh->kind_prev = kind_prev_kept;
    fresh->kind_next = kind_next_kept;
    // The address is unchanged, but the new atom begins with its own empty hook list, so each hook
    // has to be entered again.
    for (servlib::hook_s* hook : hooks) hook->set_target(fresh);
    fresh->set_name(name);
    if (has_matrix) fresh->apply_transform(matrix, scale, angle_z, angle_x, angle_y);

    // 7.-9. The client and the attachments from the new definition.
    if (client_hero_c* client = fresh->hero_client()) {
        client->init(definition);
        fresh->apply_client_flags(client);
        const servlib::storage_folder_c* main = definition->find_folder("main");
        client->scale = main != nullptr ? main->get_float("spawnscale", 1.0f) : 1.0f;
        client->reload_speeds(fresh);
    }
    if (const servlib::storage_folder_c* points = definition->find_folder("attachments"))
        fresh->build_attach_points(*points);
    // Entering the world again also claims the core's hero pointer, which was cleared above.
    if (in_world) fresh->add_to_world(nullptr);
}

void atom_hero_install() { atom_register_kind(ATOM_KIND_HERO, &make_hero); }
