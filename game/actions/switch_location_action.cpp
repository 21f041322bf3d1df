/*
 * Moves the hero between locations under scenario control: into a battle, through a portal, or
 * back to a remembered position. An action runs in passes: the first posts ON_BEFORE_LOC_LEAVE and
 * takes the lock, and once the message is done a countdown frees the lock while the action is run
 * again by timer. The pass that finds the lock free picks a target, may store the hero's position,
 * and calls do_switch() at once or leaves it to a delayed escape handler. For a battle, both
 * armies are written into an entry text that goes along with the location change. The lock g_lock
 * is shared by all actions of this kind.
 */
#include "game/actions/switch_location_action.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/text/number_text.h"
#include "game/actions/action_ui.h"
#include "game/actions/action_world_port.h"
#include "game/actions/army_actions.h"
#include "game/core/achtung.h"
#include "game/core/core_delayed_code.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/escape_handler.h"
#include "game/location/game_location.h"
#include "game/location/location_data.h"
#include "game/location/location_map.h"
#include "game/location/landscape.h"
#include "game/location/texture_stream.h"
#include "game/atoms/atom.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"
#include "game/scenario/scenario_port.h"

using servlib::storage_folder_c;

namespace switch_location_impl {

// The game UI's flag set while a conversation or trade form is up (and when
// one closes with result 1).
constexpr std::uint32_t kUiConversationFlag = 0x100;
// Core flag: the hero rides a moving platform.
constexpr std::uint32_t CORE_HERO_ON_PLATFORM = 0x4000000;
// Core second-word bits that hold a battle start back.
constexpr std::uint32_t kCoreBattleBlocked = 0x100 | 0x20000 | 0x4000000 | CORE_SWITCH_DELAY;

// Used by the battle road and the portal road of do_switch(), which pass the count 4 by hand; a
// stage added here needs that number changed there.
const progress_stage_s kLoadingStages[] = {{"groom", 50}, {"atoms", 200}, {"levels", 100}, {"update", 50}};

// 0 is free. -1 holds until the lock is released, a value above 0 is the countdown to free, and -2
// means that a delayed switch is waiting and execute() ignores new requests.
std::int32_t g_lock = 0;

// The action that posted ON_BEFORE_LOC_LEAVE and its record, its units held
// by hooks so that a unit gone meanwhile reads as none.
struct held_params_s {
    // The unit pointers in this copy may be stale later on; take the units from refreshed()
    // instead.
    la_execute_params_s params;
    servlib::hook_s self;
    servlib::hook_s sender;
    servlib::hook_s target;
    msg_inpool_c* message = nullptr;  // one reference

    held_params_s() = default;
    // A copied holder would carry the message without a reference of its own, and both destructors
    // would release it.
    held_params_s(const held_params_s&) = delete;
    held_params_s& operator=(const held_params_s&) = delete;
    ~held_params_s() { set_message(nullptr); }

    void set_message(msg_inpool_c* m) {
        // The new message is retained before the old one is released, so that setting the same
        // message again cannot drop its last reference in between.
        if (m != nullptr) m->retain();
        if (message != nullptr) message->release();
        message = m;
    }
    void hold(const la_execute_params_s& from) {
        params = from;
        // The item-use context belongs to the item that ran the action; a
        // re-execution runs without it.
        params.item = nullptr;
        self.set_target(from.self);
        sender.set_target(from.sender);
        target.set_target(from.target);
        set_message(from.message);
    }
    // The record with the units that still exist.
    la_execute_params_s refreshed() {
        la_execute_params_s copy = params;
        // The copy gets no reference of its own: the message is good as long as this holder keeps
        // it, or until hold() takes another.
        copy.message = message;
        copy.self = self.get<logic_unit_c>();
        copy.sender = sender.get<logic_unit_c>();
        copy.target = target.get<logic_unit_c>();
        return copy;
    }
};

// Set in the first pass of execute() and read when the message completes. A hook, so an action
// destroyed in between reads as null.
servlib::hook_s g_pending_action;
held_params_s g_pending_params;

// A one-shot re-execution of an action on the core's first queue.
class delay_locked_switch_c final : public servlib::timer_subscriber_c {
public:
    delay_locked_switch_c(logic_action_switch_location_c* action, const la_execute_params_s& params)
        : action_(action) {
        held_.hold(params);
    }
    void on_timer(std::uint32_t) override;
    bool is_for(const logic_action_switch_location_c* action) const { return action_.target == action; }

private:
    servlib::hook_s action_;
    held_params_s held_;
};

// Owns the scheduled re-executions; taking an entry out of the list destroys it.
std::vector<std::unique_ptr<delay_locked_switch_c>> g_reexecutions;

void delay_locked_switch_c::on_timer(std::uint32_t) {
    // Leaves the list first: the execution may schedule the next one.
    std::unique_ptr<delay_locked_switch_c> self;
    for (auto& entry : g_reexecutions)
        if (entry.get() == this) {
            // Ownership moves to the local pointer, which keeps this object alive to the end of
            // the function although its slot is erased below.
            self = std::move(entry);
            break;
        }
    g_reexecutions.erase(std::remove(g_reexecutions.begin(), g_reexecutions.end(), nullptr), g_reexecutions.end());
    auto* action = action_.get<logic_action_switch_location_c>();
    // The action was destroyed while it waited, so there is nothing left to run.
    if (action == nullptr) return;
    la_execute_params_s params = held_.refreshed();
    action->execute(params);
}

// One pending re-execution per action: a later one replaces the earlier
// (two would both switch once the lock is free).
void schedule_reexecution(logic_action_switch_location_c* action, const la_execute_params_s& params) {
    if (g_core == nullptr) return;
    // Must come before the push, or the new entry would be removed along with the old one.
    std::erase_if(g_reexecutions, [action](const std::unique_ptr<delay_locked_switch_c>& r) { return r->is_for(action); });
    g_reexecutions.push_back(std::make_unique<delay_locked_switch_c>(action, params));
    g_core->realtime_timers.subscribe(g_reexecutions.back().get(), 0.0, 0, true);
}

// One step of the release countdown.
class decrease_locked_countdown_c final : public core_delayed_code_c {
public:
    void run() override {
        // From 3 the steps give 2, 1 and 0, and the step posts itself again after the first two.
        // Negative states are left alone, so a lock taken during the countdown survives it.
        if (g_lock >= 1) --g_lock;
        if (g_lock >= 1 && g_core != nullptr) g_core->post_deferred(this);
    }
};
decrease_locked_countdown_c g_countdown_step;

void post_countdown_step() {
    if (g_core != nullptr) g_core->post_deferred(&g_countdown_step);
}

// ---- reads of the session ----

lu_storage_c* registry() { return scenario_port().session_registry(); }

logic_unit_c* hero_unit() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
}

game_location_c* current_location() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr;
}

const char* current_location_name() {
    // A missing session or name becomes an empty text, so callers can hand the result straight to
    // strcmp().
    const char* name = g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location_name()
                                                                       : nullptr;
    return name != nullptr ? name : "";
}

servlib::str_c unit_text(const logic_unit_c* unit, const char* name) {
    // A missing unit and a missing variable both read as an empty text, which arena_target() takes
    // as "look further".
    if (unit == nullptr) return servlib::str_c();
    const logic_var_c* v = unit->vars().find(name);
    return v != nullptr ? servlib::str_c(v->get_str_value().c_str()) : servlib::str_c();
}

// The unit's ".temp" folder for reading, or null.
const storage_folder_c* temp_of(const logic_unit_c& unit) {
    logic_var_c* temp = unit.vars().find(".temp");
    return temp != nullptr ? temp->get_folder() : nullptr;
}

bool unit_placed(const logic_unit_c* unit) {
    // Accepts null, so the results of lookups can be passed in untested.
    return unit != nullptr && unit->is_placed();
}

// The hero's client, or the boat it sits in.
const client_c* hero_mover() {
    // Position, angle and visibility are set on the boat while the hero is aboard, so the callers
    // work on this client instead of the hero's own.
    const client_c* hero = action_unit_client(hero_unit());
    if (hero == nullptr) return nullptr;
    const client_c* boat = action_world_port().hero_boat(*hero);
    return boat != nullptr ? boat : hero;
}

// The unit fighting the hero: the first unit of the registry whose ".temp"
// "fhuid" is the hero client's id, the hero's own unit excepted.
logic_unit_c* fighting_unit() {
    lu_storage_c* units = registry();
    logic_unit_c* hero = hero_unit();
    const client_c* hero_client = action_unit_client(hero);
    if (units == nullptr || hero_client == nullptr) return nullptr;
    const std::uint32_t id = action_world_port().client_id(*hero_client);
    for (std::uint32_t i = 0; i < units->count(); ++i) {
        logic_unit_c* unit = units->at(i);
        if (unit == hero) continue;
        const storage_folder_c* folder = temp_of(*unit);
        // Presence is tested apart from the value, so a folder without "fhuid" cannot match the
        // hero's id through a default value.
        if (folder != nullptr && folder->find_item("fhuid") != nullptr && folder->get_uint("fhuid") == id) return unit;
    }
    return nullptr;
}

const progress_stage_s kTeleportStages[] = {{"update", 100}};

// Before the hero lands at (x, z) in the current location: the landscape
// tiles within 32 units of the point are marked for loading and the
// location's streaming worker pauses (a location that streams nothing has
// none).
constexpr float kTeleportViewRadius = 32.0f;

stream_manager_c* current_streams(game_location_c* location) {
    if (location == nullptr || (location->flags & LOCATION_NO_STREAMING) != 0) return nullptr;
    return location->landscape().stream_manager();
}

game_location_c* switch_current_location() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr;
}

// Has to be followed by release_streaming() once the move is done; otherwise the streaming worker
// stays paused.
void hold_streaming_at(float x, float z) {
    game_location_c* location = switch_current_location();
    if (location == nullptr) return;
    location->landscape().flag_tiles_in_radius(x, z, kTeleportViewRadius);
    if (stream_manager_c* streams = current_streams(location)) streams->pause();
}

// After the move: once the worker has stopped, the marked tiles' textures
// are loaded at once (under the loading progress when one runs), then the
// streaming goes on.
void release_streaming() {
    game_location_c* location = switch_current_location();
    if (location == nullptr) return;
    stream_manager_c* streams = current_streams(location);
    // Loading before the worker has really stopped would let both work on the tiles together. The
    // reload itself also runs for a location without a worker.
    if (streams != nullptr) streams->wait_paused();
    location->landscape().reload_textures(true);
    if (streams != nullptr) streams->resume();
}

// The name of the enemy hero of a fight: the fight unit's ".ehero" names an
// actor; the hero definition standing for that actor gives its name.
std::string enemy_hero_name(std::uint32_t actor_id) {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    // Id 0 stands for no enemy hero and gives an empty name, as do an unknown actor and one
    // without a hero definition.
    if (session == nullptr || actor_id == 0) return {};
    const auto* actors = session->actors();
    const auto* heroes = session->hero_list();
    if (actors == nullptr || heroes == nullptr || actor_c::find_by_id(*actors, actor_id) == nullptr) return {};
    // The wide name is converted in temporaries; the returned std::string copies the characters
    // before these are destroyed.
    for (const auto& hero : *heroes)
        if (hero != nullptr && hero->au == actor_id) return servlib::str_c(servlib::wstr_c(hero->h.c_str())).c_str();
    return {};
}

void start_loading(const progress_stage_s* stages, int count, int style) {
    game_ui_port_c* ui = action_game_ui();
    // With the "loading" form already open, the progress under way goes on and is not started
    // afresh.
    if (g_core == nullptr || (ui != nullptr && ui->is_form_open("loading"))) return;
    g_core->progress_bar.start(stages, count, style);
}

void run_gcall(const char* event, const char* text) {
    if (game_ui_port_c* ui = action_game_ui()) ui->gcall(event, text);
}

// Shows and enables the hero's client (its boat while aboard) again; on the
// map screen a moving platform lets it off first.
void show_hero() {
    const client_c* mover = hero_mover();
    if (mover == nullptr) return;
    if (game_ui_port_c* ui = action_game_ui(); ui != nullptr && ui->get_map_form() != nullptr)
        action_world_port().take_off_platform(*mover);
    action_world_port().set_client_hidden(*mover, false);
}

// The "storp" record of the hero's ".temp", copied out; false when absent or
// not of its size.
bool read_stored_position(logic_unit_c& hero, stored_position_s& out, bool remove) {
    // The lock is given back on the single way out of the function, also when there is no folder.
    storage_folder_c* temp = hero.lock_temp_folder();
    bool found = false;
    if (temp != nullptr) {
        const servlib::storage_item_base_c* item = temp->find_item("storp");
        if (item != nullptr && item->kind() == servlib::storage_kind_file) {
            const auto* file = static_cast<const servlib::storage_file_c*>(item);
            std::uint32_t size = 0;
            const void* bytes = file->get_data(size);
            // Size and pointer are both checked before the copy, so a record of another length
            // never reaches the caller's structure.
            if (size == sizeof(stored_position_s) && bytes != nullptr) {
                std::memcpy(&out, bytes, sizeof out);
                found = true;
            } else {
                DAchtung("storp record of %u bytes ignored (92 expected)", static_cast<unsigned>(file->size()));
            }
        }
        // Comes after the copy, since the bytes belong to the item. An item of the wrong kind or
        // size is removed as well.
        if (item != nullptr && remove) temp->remove("storp");
    }
    hero.unlock_temp_folder();
    return found;
}

}  // namespace switch_location_impl

using namespace switch_location_impl;

logic_action_switch_location_c::~logic_action_switch_location_c() = default;

// ---- storage ----

void logic_action_switch_location_c::load(const storage_folder_c& folder) {
    const servlib::storage_item_base_c* d = folder.find_item("delay");
    delay = d != nullptr ? d->get_double() : 0.0;
    flags = folder.get_uint("flags", kShowLoading);
    // Cleared before the early return, so loading a folder without "locs" leaves an empty list and
    // not the earlier entries.
    locs.clear();
    const servlib::storage_item_base_c* item = folder.find_item("locs");
    if (item == nullptr || item->kind() != servlib::storage_kind_folder) return;
    const auto* list = static_cast<const storage_folder_c*>(item);
    for (std::uint32_t i = 0; i < list->count(); ++i) {
        const servlib::storage_item_base_c* child = list->get(i);
        // The entry is the child folder's name; what the folder contains is not read.
        if (child->kind() == servlib::storage_kind_folder) locs.emplace_back(child->name().c_str());
    }
}

std::unique_ptr<storage_folder_c> logic_action_switch_location_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_double_c("delay", delay));
    folder->add(new servlib::storage_uint_c("flags", flags));
    auto* list = new storage_folder_c("locs");
    folder->add(list);
    lu_storage_c* units = registry();
    for (const servlib::str_c& entry : locs) {
        const char* text = entry.c_str();
        // A portal entry without a location gets the portal's present one added: "$gate" with its
        // portal in "north" is saved as "$gate.north". do_switch() can then travel there even if
        // the portal unit cannot be found. A bare "$", plain names and entries with a dot are
        // written unchanged.
        if (text[0] == '$' && text[1] != '\0' && std::strchr(text, '.') == nullptr) {
            const logic_unit_c* portal = units != nullptr ? units->find_by_portal(text + 1) : nullptr;
            // An entry whose portal is missing or not placed is left out of the saved list,
            // because it has no location to name.
            if (!unit_placed(portal)) continue;
            servlib::str_c full(text);
            full += ".";
            full += portal->location().c_str();
            list->add(new storage_folder_c(full.c_str()));
            continue;
        }
        list->add(new storage_folder_c(text));
    }
    return folder;
}

void logic_action_switch_location_c::collect_portals(std::vector<servlib::str_c>& out) const {
    for (const servlib::str_c& entry : locs) {
        // Skips battle names and the bare "$", which names no portal.
        if (entry.length() < 2 || entry.c_str()[0] != '$') continue;
        servlib::str_c portal(entry.c_str() + 1);
        // Names the caller already has in the list count as duplicates too, so several actions can
        // collect into one list.
        if (std::find(out.begin(), out.end(), portal) == out.end()) out.push_back(portal);
    }
}

// ---- the switch state ----

void logic_action_switch_location_c::lock_switch(bool locked) {
    if (locked) {
        g_lock = -1;
        return;
    }
    // Unlocking does not free the switch at once: the countdown steps take the 3 down to 0.
    g_lock = 3;
    post_countdown_step();
}

// A delayed switch that is waiting, -2, does not count as pending.
bool logic_action_switch_location_c::switch_pending() { return g_lock == -1 || g_lock > 0; }

std::int32_t logic_action_switch_location_c::switch_lock() { return g_lock; }

void logic_action_switch_location_c::set_switch_lock(std::int32_t value) { g_lock = value; }

void logic_action_switch_location_c::reset_switch_state() {
    g_lock = 0;
    g_pending_action.clear();
    la_execute_params_s empty;
    // Holding an empty record clears the three unit hooks and releases the message kept for the
    // pending action.
    g_pending_params.hold(empty);
    g_reexecutions.clear();
    if (g_core != nullptr) g_core->realtime_timers.unsubscribe_all(&g_countdown_step);
}

namespace switch_location_impl {

// ON_BEFORE_LOC_LEAVE has been delivered and released.
void on_before_loc_leave_executed() {
    QXE_LOG(3, u"logic_action_switch_location_c", "BeforeExecuted completed, releasing switch location lock");
    // Replaces the -1 set by execute() with the countdown. The action is run again alongside it
    // and reschedules itself until it finds 0.
    g_lock = 3;
    post_countdown_step();
    if (auto* action = g_pending_action.get<logic_action_switch_location_c>())
        schedule_reexecution(action, g_pending_params.refreshed());
}

void call_on_before_loc_leave() {
    auto* message = new msg_inpool_c(MSG_ON_BEFORE_LOC_LEAVE, 0);
    // Set before the post, so the callback is in place whenever the message is delivered.
    message->completion = &on_before_loc_leave_executed;
    ModuleLogicServer_c::instance()->post_message(message);
    QXE_LOG(3, u"logic_action_switch_location_c", "Fired and processed onBeforeLocLeave event");
}

// The target when the action lists no entries, on a map: the unit's own
// arena, its opponent's, else the map's arena where the unit (or the
// sender) stands.
servlib::str_c arena_target(const la_execute_params_s& params, game_location_c* location) {
    servlib::str_c target = unit_text(params.self, ".arena");
    if (target.length() != 0) return target;
    logic_unit_c* fighter = fighting_unit();
    // If the acting unit is itself the opponent, its ".arena" has just been read and was empty.
    if (fighter != nullptr && fighter != params.self) target = unit_text(fighter, ".arena");
    if (target.length() != 0) return target;
    const auto* map = dynamic_cast<const game_location_map_c*>(location);
    // Other kinds of location have no arena to look up, so the target stays empty.
    if (map == nullptr) return target;
    const client_c* standing = unit_placed(params.self) ? action_unit_client(params.self) : nullptr;
    // The sender stands in when the acting unit is not placed or has no client.
    if (standing == nullptr) standing = action_unit_client(params.sender);
    float point[3] = {};
    float yaw = 0.0f;
    const bool placed = standing != nullptr && action_world_port().client_pose(*standing, point, &yaw);
    // Without a known pose null is passed; the zeroed point would be taken for a real place at the
    // origin.
    return map->arena_at(placed ? point : nullptr);
}

// The self unit's animated atom, when the unit stands on the map.
atom_c* leaving_atom(const la_execute_params_s& params) {
    const client_c* client = unit_placed(params.self) ? action_unit_client(params.self) : nullptr;
    return client != nullptr ? action_world_port().animated_atom(*client) : nullptr;
}

void remove_switch_handlers(game_location_c* location) {
    if (location == nullptr) return;
    while (on_escape_c* h = location->find_escape_handler(ESCAPE_SWITCH_DELAY)) location->remove_escape_handler(h);
}

}  // namespace switch_location_impl

void logic_action_switch_location_c::execute(la_execute_params_s& params) {
    game_ui_port_c* ui = action_game_ui();
    // While a delayed switch waits, further requests are dropped, not queued.
    if (ui == nullptr || g_lock == -2) return;
    // A cut-scene playing now ends (the player leaves it behind).
    if (servlib::hook_target_c* player = ui->cutscene_player.target) delete player;
    // An open conversation blocks the switch unless the request comes from a dialog itself.
    if ((ui->flags() & kUiConversationFlag) != 0 && params.from_dialog == 0) return;
    logic_unit_c* fight_unit = logic_action_fight_mode_c::fight_mode_unit();
    // During a fight mode the unit that holds it is the one that may switch.
    if (fight_unit != nullptr && fight_unit != params.self) return;
    // The first pass announces the departure and ends here. The target is chosen in a later pass,
    // so changes made by the scripts that answer the message still count.
    if (!before_leave_fired) {
        call_on_before_loc_leave();
        before_leave_fired = true;
        // The message's completion has to come after these lines: it reads the pending action and
        // record set here, and its countdown value must replace this -1.
        lock_switch(true);
        g_pending_action.set_target(this);
        g_pending_params.hold(params);
        return;
    }
    if (g_lock != 0) {
        // Each blocked pass also takes one off the countdown, beside the posted steps: found at 3,
        // the lock is left at 2 and the action tries again. A -1 is left as it is.
        if (g_lock > 0) --g_lock;
        schedule_reexecution(this, params);
        return;
    }
    game_location_c* location = current_location();
    servlib::str_c target;
    if (!locs.empty()) {
        std::uint32_t index = 0;
        location_data_c* data = location != nullptr ? location->get_location_data() : nullptr;
        // The draw uses the location's own seed, not the core's random state. Without location
        // data the first entry is taken.
        if (data != nullptr) index = servlib::rand_below(&data->seed2, locs.size());
        index = std::min<std::uint32_t>(index, static_cast<std::uint32_t>(locs.size() - 1));
        ModuleLogicServer_c::instance()->dispatch_messages();
        target = locs[index];
        if (params.item != nullptr) {
            DAchtung("SWITCH_LOCATION from an item is not available: %s", target.c_str());
            return;
        }
    } else if (params.item != nullptr) {
        ModuleLogicServer_c::instance()->dispatch_messages();
        DAchtung("SWITCH_LOCATION from an item is not available: %s", "");
        return;
    } else if (location != nullptr && (location->flags & LOCATION_ARENA) == 0) {
        // Reached with no entries outside an arena. Inside an arena the target stays empty, and
        // do_switch() receives an empty name.
        ModuleLogicServer_c::instance()->dispatch_messages();
        target = arena_target(params, location);
    }
    if ((flags & kStorePosition) != 0) {
        logic_unit_c* hero = hero_unit();
        const client_c* hero_client = action_unit_client(hero);
        // The record has no place for a boat, so the whole action ends here instead of storing a
        // position.
        if (hero_client != nullptr && action_world_port().hero_boat(*hero_client) != nullptr) {
            DAchtung("Can's store pos while hero on boat");
            return;
        }
        if (hero != nullptr) {
            stored_position_s record{};
            // Bit 1 tells the readers that the three view values are valid; without it they leave
            // the camera as it is.
            if (game_camera_port().hero_follow_view(record.yaw, record.pitch, record.distance)) record.flags |= 1;
            float position[3] = {};
            if (hero_client != nullptr) action_world_port().client_pose(*hero_client, position, &record.heading);
            record.x = position[0];
            record.z = position[2];
            const char* name = current_location_name();
            if (std::strlen(name) >= sizeof record.location - 1) DAchtung("2 long loc tag: %s", name);
            // The record was zeroed and the last byte is not written, so a cut name is still
            // terminated.
            std::strncpy(record.location, name, sizeof record.location - 1);
            storage_folder_c* temp = hero->lock_temp_folder();
            if (temp != nullptr) {
                temp->add(new servlib::storage_file_c("storp", &record, sizeof record));
            }
            hero->unlock_temp_folder();
        }
    }
    // The hero leaves the map screen's view, unless a moving platform
    // carries it on.
    if (ui->get_map_form() != nullptr && (g_core == nullptr || (g_core->flags & CORE_HERO_ON_PLATFORM) == 0))
        if (const client_c* mover = hero_mover()) action_world_port().set_client_hidden(*mover, true);
    // Fetched now because the delayed road hands it to the escape handler, while the immediate
    // road plays the animation itself.
    atom_c* idle_atom = (flags & kIdleAnimation) != 0 ? leaving_atom(params) : nullptr;
    if (delay <= 0.0) {
        // A delayed switch left over from earlier must not fire after this one.
        remove_switch_handlers(location);
        if (idle_atom != nullptr) idle_atom->play_animation("idle", false, false);
        do_switch(target.c_str(), (flags & kShowLoading) != 0);
        return;
    }
    // Stays at -2 until do_switch() sets it back to 0.
    g_lock = -2;
    // This bit is among those that make do_switch() refuse a battle, so it has to be cleared
    // before a delayed battle entry is carried out.
    if (g_core != nullptr) g_core->flags |= CORE_SWITCH_DELAY;
    if (location == nullptr) return;
    if (on_escape_c* running = location->find_escape_handler(ESCAPE_SWITCH_DELAY)) {
        double left = 0.0;
        // The earlier switch wins. With 2 left on the running handler and a delay of 5 the new
        // request is dropped; with 8 left the handler is replaced below.
        if (g_core != nullptr && g_core->log_timers.get_remaining(running, 0, left) && left < delay) return;
    }
    remove_switch_handlers(location);
    location->add_escape_handler(
        std::make_unique<on_escape_break_switch_loc_delay_c>(target.c_str(), (flags & kShowLoading) != 0, idle_atom),
        static_cast<float>(delay));
}

// ---- the static roads ----

bool logic_action_switch_location_c::do_switch(const char* entry, bool show_loading) {
    if (lu_storage_c* units = registry()) units->flush_delayed_traps();
    // Ends the waiting state alone; a countdown or a held lock keeps its value.
    if (g_lock == -2) g_lock = 0;
    // Undoes the hiding done by execute(). It stands before the checks below, so a refused switch
    // does not leave the hero invisible.
    show_hero();
    if (entry == nullptr) entry = "";
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    if (session == nullptr) return false;
    logic_unit_c* hero = hero_unit();
    const client_c* hero_client = action_unit_client(hero);
    // A text without a leading "$" names a battle location. The portal and return roads follow
    // below.
    if (entry[0] != '$') {
        if (g_core != nullptr && (g_core->flags & kCoreBattleBlocked) != 0) return false;
        start_loading(kLoadingStages, 4, 0);
        logic_unit_c* fight_unit = action_game_ui() != nullptr ? logic_action_fight_mode_c::fight_mode_unit() : nullptr;
        const std::uint32_t ehero = fight_unit != nullptr ? fight_unit->get_ehero() : 0;
        char argument[512];
        // Entry "pit", actor 7 and name "Rook" give "pit/7/Rook"; with no fight unit it is
        // "pit/0/". Longer texts are cut to the buffer.
        std::snprintf(argument, sizeof argument, "%s/%u/%s", entry, static_cast<unsigned>(ehero),
                      enemy_hero_name(ehero).c_str());
        run_gcall("fight_start", argument);
        game_location_c* here = current_location();
        // The entry selector is built before the location changes, because it reads the armies of
        // the hero and of the opponent found in the present session state.
        return session->goto_location(entry, std::make_unique<gep_lu_based_c>(here != nullptr ? here->difficulty : 0));
    }
    if (show_loading) start_loading(kLoadingStages, 4, 1);
    if (entry[1] == '\0') {
        if (hero == nullptr || hero_client == nullptr) return false;
        stored_position_s record{};
        // The record is left in place: restore_stored_view() reads it once more after the move and
        // removes it then.
        if (!read_stored_position(*hero, record, false)) {
            // Nothing stored (or a record of the wrong size, reported as such).
            DAchtung("no stored position to return to: %s", hero->name().c_str());
            return false;
        }
        action_world_port().set_client_angle(*hero_client, record.heading);
        if ((record.flags & 1) != 0) game_camera_port().set_hero_follow_view(record.yaw, record.pitch, record.distance);
        // The record comes from storage, so its text is terminated here before it is used as a
        // string.
        record.location[sizeof record.location - 1] = '\0';
        move_hero_to(record.location, record.x, record.z);
        return true;
    }
    // The first dot splits the entry: "$gate.north" gives portal "gate" and location "north", the
    // dot at index 5 leaving 5 - 1 = 4 characters. Further dots stay in the location name.
    const char* dot = std::strchr(entry + 1, '.');
    const servlib::str_c portal_name = dot != nullptr ? servlib::str_c(entry + 1, static_cast<std::uint32_t>(dot - entry - 1))
                                                      : servlib::str_c(entry + 1);
    const servlib::str_c location_name = dot != nullptr ? servlib::str_c(dot + 1) : servlib::str_c();
    lu_storage_c* units = registry();
    logic_unit_c* portal = units != nullptr ? units->find_by_portal(portal_name.c_str()) : nullptr;
    atom_c* hero_atom = hero_client != nullptr ? action_world_port().client_atom(*hero_client) : nullptr;
    const client_c* boat = hero_client != nullptr ? action_world_port().hero_boat(*hero_client) : nullptr;
    atom_c* boat_atom = boat != nullptr ? action_world_port().client_atom(*boat) : nullptr;
    // Arrivals are queued before goto_location(), so they are known when the new location is
    // entered; the boat goes before the hero. The two UI calls read the current name at their own
    // moment, first the location left, then the one current after the attempt.
    auto travel = [&](const char* to, const char* at_portal) {
        run_gcall("map_leave", current_location_name());
        if (boat_atom != nullptr) session->queue_arrival_at_portal(boat_atom, to, at_portal);
        if (hero_atom != nullptr) session->queue_arrival_at_portal(hero_atom, to, at_portal);
        const bool ok = session->goto_location(to, nullptr);
        run_gcall("map_enter", current_location_name());
        return ok;
    };
    if (unit_placed(portal)) {
        // Where the portal unit stands now counts for more than the location written in the entry.
        if (std::strcmp(portal->location().c_str(), current_location_name()) != 0) {
            if (!session->has_location(portal->location().c_str())) return false;
            // The name is held in a string of its own, since the portal's text need not outlast
            // the change of location.
            const servlib::str_c to = portal->location().c_str();
            return travel(to.c_str(), portal_name.c_str());
        }
        // A teleport within the current location: the view moves to the
        // portal while the landscape's streaming holds still.
        const float x = portal->position()[0];
        const float z = portal->position()[2];
        // The streaming is held until release_streaming() below, with the placing of the hero and
        // the aiming of the camera in between.
        hold_streaming_at(x, z);
        if (show_loading) {
            const float target[4] = {x, portal->position()[1], z, 1.0f};
            // A first aim at the portal itself, before the progress starts; the exact landing
            // point is known only after the hero has been placed.
            game_camera_port().aim_hero_camera(nullptr, target);
            start_loading(kTeleportStages, 1, 2);
        }
        if (const client_c* mover = hero_mover()) {
            action_world_port().place_client(*mover, x, z);
            float placed[3] = {x, 0.0f, z};
            float heading = 0.0f;
            // Placing takes x and z alone, so the pose is read back for the height. If that fails,
            // the preset point with height 0 is used.
            action_world_port().client_pose(*mover, placed, &heading);
            if (g_core != nullptr) {
                g_core->camera_target[0] = placed[0];
                g_core->camera_target[1] = placed[1];
                g_core->camera_target[2] = placed[2];
                g_core->camera_target[3] = 1.0f;
            }
            if (hero_client != nullptr)
                if (atom_c* animated = action_world_port().animated_atom(*hero_client))
                    animated->play_animation("idle", false, false);
            if (const client_c* portal_client = action_unit_client(portal)) {
                float position[3] = {};
                float yaw = 0.0f;
                // The hero, or its boat, takes the portal's facing; if the portal has no readable
                // pose the old facing stays.
                if (action_world_port().client_pose(*portal_client, position, &yaw))
                    action_world_port().set_client_angle(*mover, yaw);
            }
            // The portal says how the camera looks at the hero arriving.
            float view[3] = {};
            portal->portal_params(view[0], view[1], view[2]);
            game_camera_port().set_hero_follow_view(view[0], view[1], view[2]);
            // Aimed again, now at the real landing point and after the portal's view has been set.
            const float hero_at[4] = {placed[0], placed[1], placed[2], 1.0f};
            game_camera_port().aim_hero_camera(nullptr, hero_at);
        }
        auto* message = new msg_inpool_c(MSG_ON_TELEPORT, 1);
        message->set_target(portal);
        ModuleLogicServer_c::instance()->post_message(message);
        // Runs after the hero has been moved, and before the map form is opened, so the textures
        // around the portal are loaded by then.
        release_streaming();
        if (show_loading) {
            if (game_ui_port_c* ui = action_game_ui()) ui->open_form(nullptr, 0, "map", "");
            if (g_core != nullptr) {
                // The flag and the count are set together, giving a countdown of two frames behind
                // the newly opened map.
                g_core->flags |= CORE_FRAME_COUNTDOWN;
                g_core->frame_countdown = 2;
            }
        }
        run_gcall("map_teleport", current_location_name());
        return true;
    }
    // The portal is not on a map and the entry names no location, so there is nowhere to go.
    if (location_name.length() == 0) {
        DAchtung("no information about portal location: %s", portal_name.c_str());
        return false;
    }
    // The portal unit is missing or not placed, but the entry names a location: travel there and
    // let the queued arrival find the portal by name.
    return travel(location_name.c_str(), portal_name.c_str());
}

void logic_action_switch_location_c::move_hero_to(const char* location, float x, float z) {
    if (lu_storage_c* units = registry()) units->flush_delayed_traps();
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    if (session == nullptr || location == nullptr) return;
    const client_c* mover = hero_mover();
    // In another location the hero, and the boat if there is one, are queued to arrive at the
    // point. The stored record is left untouched on this road, since the view can be restored only
    // after arrival.
    if (std::strcmp(location, current_location_name()) != 0) {
        const client_c* hero_client = action_unit_client(hero_unit());
        const client_c* boat = hero_client != nullptr ? action_world_port().hero_boat(*hero_client) : nullptr;
        if (boat != nullptr)
            if (atom_c* a = action_world_port().client_atom(*boat)) session->queue_arrival_at_point(a, location, x, z);
        if (hero_client != nullptr)
            if (atom_c* a = action_world_port().client_atom(*hero_client))
                session->queue_arrival_at_point(a, location, x, z);
        session->goto_location(location, nullptr);
        return;
    }
    hold_streaming_at(x, z);
    // On this road the textures around the point are loaded before the hero is placed there, and
    // the camera view follows last.
    release_streaming();
    if (mover != nullptr) action_world_port().place_client(*mover, x, z);
    restore_stored_view();
}

void logic_action_switch_location_c::restore_stored_view() {
    logic_unit_c* hero = hero_unit();
    if (hero == nullptr) return;
    stored_position_s record{};
    // Reading also removes the record, so a stored view is applied once.
    if (!read_stored_position(*hero, record, true)) return;
    if ((record.flags & 1) != 0) game_camera_port().set_hero_follow_view(record.yaw, record.pitch, record.distance);
}

// ---- the battle's entry selector ----

namespace switch_location_impl {

void append_slots(servlib::str_c& out, const servlib::str_c& army, int last_slot) {
    for (int slot = 1; slot <= last_slot; ++slot) {
        std::string unit;
        std::int32_t count = 0;
        army_stack_string_get_slot(army.c_str(), slot, &unit, &count);
        // Empty slots are left out but the numbering is kept: 12 "wolf" in slot 1 and 3 "bear" in
        // slot 4 give "/1/wolf/12/4/bear/3".
        if (count == 0) continue;
        char text[160];
        std::snprintf(text, sizeof text, "/%d/%s/%d", slot, unit.c_str(), count);
        out += text;
    }
}

}  // namespace switch_location_impl

servlib::str_c gep_arena_c::entry_text(game_location_c*) {
    // A full text looks like "@hero/1/wolf/12/@enemy/2/bear/3/@tdf". The "/@enemy" mark is written
    // even when the enemy army is empty, and the hero side covers slots 1 to 5, the enemy side 1
    // to 10.
    servlib::str_c text("@hero");
    append_slots(text, hero_army_, 5);
    text += "/@enemy";
    if (enemy_army_.length() != 0) append_slots(text, enemy_army_, 10);
    if (tdf_) text += "/@tdf";
    return text;
}

gep_lu_based_c::gep_lu_based_c(std::int32_t difficulty) {
    logic_unit_c* hero = hero_unit();
    std::int32_t hero_stacks = 0;
    if (hero != nullptr) {
        army_c army;
        army.attach(hero);
        // The stack text and the slot count are taken while the army is attached to the hero's
        // unit. The count is needed further down to split the enemy.
        hero_army_ = army.stack_string().c_str();
        hero_stacks = army.count_filled_slots(5);
        army.detach();
        hero->remove_temp_value("item_id");
    }
    logic_unit_c* fighter = fighting_unit();
    // Without an opponent the enemy army, the seed and the "@tdf" mark keep their initial values.
    if (fighter == nullptr) return;
    fighter->remove_temp_value("item_id");
    const storage_folder_c* folder = temp_of(*fighter);
    const std::uint32_t ugid = folder != nullptr ? folder->get_uint("ugid") : 0;
    std::uint32_t seed = switch_location_battle_seed(scenario_port().session_random_seed(), ugid);
    // Stored before the split, which receives the local seed by address and may change it.
    seed_ = seed;
    army_c army;
    army.attach(fighter);
    // Has to precede the next line, so that the enemy text shows the army after the split. The
    // last argument turns true at the configured difficulty: with a limit of 50, 50 passes and 49
    // does not.
    tdf_ = army.split_for_battle(&seed, hero_stacks, difficulty >= switch_location_split_difficulty());
    enemy_army_ = army.stack_string().c_str();
    army.detach();
}

std::int32_t switch_location_split_difficulty() {
    const servlib::bp_str_t* value = game_config().config_table().get_par(u"split_difficulty");
    // A missing setting means 50, while one that is not a number means 0, which a difficulty of 0
    // or more already reaches.
    if (value == nullptr) return 50;
    std::int32_t number = 0;
    return servlib::wstr_to_int(value->c_str(), number) ? number : 0;
}

std::uint32_t switch_location_battle_seed(std::uint32_t s, std::uint32_t ugid) {
    // The session's seed comes in by value, so the draw does not change the caller's copy. The sum
    // is unsigned and wraps: 4294967295 + 2 gives 1.
    return servlib::mix_draw(s) + ugid;
}

// ---- registration ----

namespace switch_location_impl {
bool switch_hook(const char* target, bool show_loading) {
    return logic_action_switch_location_c::do_switch(target, show_loading);
}
}  // namespace switch_location_impl

void register_switch_location_action() {
    logic_action_register_kind(logic_action_c::kind_switch_location,
                               []() -> std::unique_ptr<logic_action_c> {
                                   return std::make_unique<logic_action_switch_location_c>();
                               });
    // Location code reaches do_switch() and lock_switch() through these two pointers, so they must
    // be set before a delayed switch can be carried out.
    set_location_do_switch(&switch_location_impl::switch_hook);
    set_location_lock_switch(&logic_action_switch_location_c::lock_switch);
}
