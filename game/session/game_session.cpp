#include "game/session/game_session.h"

#include "game/atoms/atom_army.h"
#include "game/location/game_location.h"
#include "game/location/location_data.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"

#include "game/actions/action_world_port.h"
#include "game/actions/actions_install.h"
#include "game/actions/switch_location_action.h"
#include "game/arena/arena_unit_params.h"
#include "game/attacks/attack_moveattack.h"
#include "game/attacks/attack_throw.h"
#include "game/attacks/attack_respawn.h"
#include "game/army/army_items.h"
#include "game/army/embryo.h"
#include "game/army/embryo_world.h"
#include "game/army/item_table.h"
#include "game/session/cutscene_player.h"
#include "game/session/save_manager.h"
#include "game/session/session_data.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/client.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/client_map_objects.h"
#include "game/atoms/server_command.h"

#include "game/core/achtung.h"
#include "game/core/core_hooks.h"
#include "game/core/core_files.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/progress_bar.h"
#include "game/logic/levelup_bonus.h"
#include "game/logic/logic_lua_set.h"
#include "game/logic/army_lua.h"
#include "game/logic/battle_port.h"
#include "game/logic/item_lua.h"
#include "game/logic/skill_lua.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/msg_inpool.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/scenario_port.h"
#include "game/scenario/trap.h"
#include "game/session/session_desc.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/module.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/code_page.h"
#include "platform/win/clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

game_ui_port_c* game_session_ui() {
    if (g_core == nullptr || !GameUiExists()) return nullptr;
    return g_core->ui.get();
}

// A new location's unit library ("llus" of its "game_location_c" folder,
// without its "lutree") goes to the logic server under the location's name.
void game_session_hand_over_units(servlib::storage_folder_c& tree, const char* name) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    servlib::storage_folder_c* content = tree.find_folder("game_location_c");
    servlib::storage_folder_c* units = content != nullptr ? content->find_folder("llus") : nullptr;
    if (server == nullptr || units == nullptr) return;
    units->remove("lutree");
    std::unique_ptr<servlib::storage_folder_c> taken(static_cast<servlib::storage_folder_c*>(content->remove_item(units)));
    server->set_location_units(name, std::move(taken));
}

// Unit flag: the unit saves its map object's uid ("auid").
constexpr std::uint32_t kUnitSavesAtomUid = 0x1;

void game_session_post(logic_unit_c* unit, std::uint32_t id) {
    auto* message = new msg_inpool_c(id, MSG_TO_TARGET);
    message->set_target(unit);
    ModuleLogicServer_c::instance()->post_message(message);
}

// Seconds counted from 2008 the way the played-seconds counter has always
// counted them (every month 31 days): only differences of 1 or 2 matter.
std::int64_t game_session_wall_second() {
    platform::SYSTEMTIME now{};
    platform::GetSystemTime(&now);
    std::int64_t t = static_cast<std::int64_t>(now.wYear) - 2008;
    t = t * 12 + now.wMonth;
    t = t * 31 + now.wDay;
    t = t * 24 + now.wHour;
    t = t * 60 + now.wMinute;
    t = t * 60 + now.wSecond;
    return t;
}

// What the scenario reads of the running session.
class game_session_scenario_port_c final : public scenario_port_c {
public:
    lu_storage_c* session_registry() override {
        return g_core != nullptr && g_core->session ? g_core->session->units() : nullptr;
    }
    logic_unit_c* hero_unit() override {
        return g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr;
    }
    // The session data's second seed is the state the scenario actions
    // draw from; its first seed mixes their second-pass generators.
    std::uint32_t* session_random_state() override {
        auto* data = dynamic_cast<session_data_c*>(ModuleLogicServer_c::instance()->session_data());
        return data != nullptr ? &data->seed2 : scenario_port_c::session_random_state();
    }
    std::uint32_t session_random_seed() override {
        auto* data = dynamic_cast<session_data_c*>(ModuleLogicServer_c::instance()->session_data());
        return data != nullptr ? data->seed1 : 0;
    }
    bool hero_actor(std::uint32_t hero_id, std::uint32_t* actor_id) override {
        auto* session = g_core != nullptr ? dynamic_cast<game_session_c*>(g_core->session.get()) : nullptr;
        const hero_c* hero = session != nullptr ? hero_find_by_id(session->heroes(), hero_id) : nullptr;
        if (hero == nullptr) return false;
        *actor_id = hero->au;
        return true;
    }
    quest_pool_c* quest_library() override {
        if (g_core == nullptr || !g_core->session) return nullptr;
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        return session != nullptr ? session->quest_library() : nullptr;
    }
    // The quests' actor bookkeeping: the changed bit (the screens rebuild
    // such actors) and the task counter in the flags' low 16 bits.
    void flag_actors_changed() override {
        if (actor_list_c* list = session_actors())
            for (const auto& actor : *list) actor->set_flags(actor->flags() | actor_c::kReevaluate);
    }
    void reset_actor_tasks() override {
        if (actor_list_c* list = session_actors()) actor_list_clear_se(*list);
    }
    void add_actor_task(std::uint32_t actor_id) override {
        actor_list_c* list = session_actors();
        actor_c* actor = list != nullptr ? actor_c::find_by_id(*list, actor_id) : nullptr;
        if (actor == nullptr) return;
        const std::uint32_t flags = actor->flags();
        actor->set_flags((flags & ~actor_c::kSeMask) | ((flags + 1) & actor_c::kSeMask));
    }
    chat_list_c* chats() override {
        auto* session = g_core != nullptr ? dynamic_cast<game_session_c*>(g_core->session.get()) : nullptr;
        return session != nullptr ? &session->chats() : nullptr;
    }
    // The hero client and a unit's client, by the world's pose.
    bool hero_position(float (&position)[3]) override {
        const client_c* hero = action_world_port().hero_client();
        return hero != nullptr && action_world_port().client_pose(*hero, position, nullptr);
    }
    // A unit placed on a location has the position its map object gave it.
    bool unit_position(const logic_unit_c& unit, float (&position)[3]) override {
        if (!unit.is_placed()) return false;
        std::copy(unit.position(), unit.position() + 3, position);
        return true;
    }
    // The interaction filter's reads of a bound unit's map object.
    bool unit_map_object(const logic_unit_c& unit, scenario_map_object_s& object) override {
        const client_c* client = action_unit_client(&unit);
        const atom_c* atom = client != nullptr ? client->atom : nullptr;
        if (atom == nullptr) return false;
        object.kind = static_cast<std::int32_t>(atom->kind());
        object.tag = servlib::storage_name_t(atom->name().c_str());
        object.moving = (client->flags & CLIENT_WALKING) != 0;
        const auto* boat = dynamic_cast<const client_boat_c*>(client);
        object.carries_nobody = boat != nullptr && boat->rider() == nullptr;
        object.radius = atom->ground() != nullptr ? atom->ground()->get_bound_radius() : 0.0f;
        return true;
    }
    bool hero_in_interaction() override { return hero_interaction_mode(); }
    // Near on the ground plane (x, z), or a path of at most twice the
    // distance over the mover's field.
    bool clients_near(const logic_unit_c& mover, const logic_unit_c& other) override {
        const client_c* a = action_unit_client(&mover);
        const client_c* b = action_unit_client(&other);
        if (a == nullptr || b == nullptr || a->atom == nullptr || b->atom == nullptr) return false;
        const float distance = std::hypot(b->position[0] - a->position[0], b->position[2] - a->position[2]);
        if (distance < kNear) return true;
        passfield_c* field = a->atom->field();
        if (field == nullptr) return false;
        passfield_path_s request;
        request.mover = a->atom;
        request.ignored = b->atom;
        request.start = {a->position[0], a->position[2]};
        request.goal = {b->position[0], b->position[2]};
        request.radius = 2.0f * distance;
        return field->find_path(request) && passfield_path_length(request) <= 2.0f * distance;
    }
    std::int32_t day_counter() override {
        const session_data_c* data = running_session_data();
        return data != nullptr ? static_cast<std::int32_t>(data->day) : 0;
    }
    // Every location that is not an adventure map is a battle arena.
    bool location_is_arena() override {
        game_location_c* location = current_location();
        return location != nullptr && dynamic_cast<game_location_map_c*>(location) == nullptr;
    }
    // The zone's text names the unit (templates skipped).
    logic_unit_c* trigger_zone_unit(const logic_unit_c& self) override {
        float position[3];
        game_location_c* location = current_location();
        const client_c* client = action_unit_client(&self);
        if (location == nullptr || client == nullptr || !action_world_port().client_pose(*client, position, nullptr))
            return nullptr;
        const passfield_c* field = location->landscape().passfield();
        if (field == nullptr) return nullptr;
        passfield_zone_info_s zone;
        field->get_zone_info({position[0], position[2]}, zone);
        lu_storage_c* units = session_registry();
        if (zone.trigger_text.length() == 0 || units == nullptr) return nullptr;
        return units->find_by_id(zone.trigger_text.c_str(), true);
    }
    // The current location's data: its first seed and, as the random state,
    // its second.
    bool location_random(std::uint32_t** seed, std::uint32_t** state) override {
        game_location_c* location = current_location();
        location_data_c* data = location != nullptr ? location->get_location_data() : nullptr;
        if (data == nullptr) return false;
        *seed = &data->seed1;
        *state = &data->seed2;
        return true;
    }
    bool actor_text(std::uint32_t actor_id, const char* tag, servlib::storage_wstr_t& text) override {
        actor_list_c* list = session_actors();
        const actor_c* actor = list != nullptr ? actor_c::find_by_id(*list, actor_id) : nullptr;
        // The actor records hold no picture: only the name is answered.
        if (actor == nullptr || std::strcmp(tag, "tka_name") != 0) return false;
        text = actor->name_text();
        return true;
    }

private:
    // Clients closer than this on the ground are near without a path.
    static constexpr float kNear = 2.0f;
    static game_location_c* current_location() {
        return g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    }
    static session_data_c* running_session_data() {
        return dynamic_cast<session_data_c*>(ModuleLogicServer_c::instance()->session_data());
    }
    static actor_list_c* session_actors() {
        return g_core != nullptr && g_core->session ? g_core->session->actors() : nullptr;
    }
};

}  // namespace

scenario_port_c& game_session_scenario_port() {
    static game_session_scenario_port_c port;
    return port;
}

game_session_c::game_session_c()
    : units_(std::make_unique<lu_storage_c>()),
      quest_library_(std::make_unique<quest_pool_c>()),
      lua_(std::make_unique<lua_funcset_c>()),
      items_(std::make_unique<item_table_c>()) {}

game_session_c::~game_session_c() {
    // The templates go with the table: nobody may ask them afterwards.
    if (army_item_templates().table() == items_.get()) army_item_templates().set_table(nullptr);
}

void game_session_c::load_items(const servlib::block_par_c* block) {
    servlib::block_par_c file;
    if (block == nullptr) {
        read_block_file("items.txt", file);
        block = &file;
    }
    item_table_c::load_context_s context;
    servlib::block_par_c& config = game_config().config_table();
    if (const servlib::bp_str_t* races = config.get_par(u"races")) {
        context.races.split(servlib::storage_name_t(*races), ',');
        context.races.trim_all();
    }
    // The property names in the order of the block's parameters: a name
    // given as "name=..." or as a bare line.
    if (const servlib::block_par_c* bits = config.get_block(u"propbits")) {
        for (const servlib::block_par_entry_c* e = bits->first_entry(); e != nullptr; e = e->next()) {
            if (e->kind() != servlib::bp_kind_par) continue;
            const servlib::bp_str_t& name = e->name().length() > 0 ? e->name() : *e->value();
            context.propbits.add(servlib::storage_name_t(name));
        }
        context.propbits.trim_all();
    }
    items_->load(block, context);
    army_item_templates().set_table(items_.get());
}

item_builder_c* game_session_c::find_item(const char* name) const { return items_->find(name); }

void game_session_c::add_item_watcher(const char* name, item_change_callback_fn callback) {
    items_->add_watcher(name, callback);
}

bool game_session_c::start() {
    // A switch left half-way by the previous game must not lock this one.
    logic_action_switch_location_c::reset_switch_state();
    if (!desc_) {
        if (!desc_shared_) desc_shared_ = std::make_unique<session_desc_cache_c>();
        desc_ = std::make_unique<session_desc_c>(*desc_shared_);
    }
    load_items(nullptr);
    lua_.reset();
    lua_ = std::make_unique<lua_funcset_c>();
    lua_->init();
    // The description stays out of the reset, which would delete it.
    std::unique_ptr<session_desc_c> kept = std::move(desc_);
    if ((flags_ & kPlayerConnected) != 0) player_disconnect();
    current_ = nullptr;
    locations_.clear();
    desc_ = std::move(kept);
    units_->load_bodies(desc_->lu_folder(), false);
    quest_library_->load(desc_->quest_folder(), false);
    chat_list_load(chats_, desc_->chat_folder());
    actor_list_load(actors_, desc_->actor_folder(), units_.get());
    hero_list_load(heroes_, desc_->hero_folder());
    session_data_ = ModuleLogicServer_c::instance()->session_data();
    if (session_data_ != nullptr) session_data_->new_session_id();
    return true;
}

quest_pool_if_c* game_session_c::session_quests() { return quest_library_.get(); }

void game_session_c::reset() {
    if ((flags_ & kPlayerConnected) != 0) player_disconnect();
    current_ = nullptr;
    locations_.clear();
    desc_.reset();
}

void game_session_c::player_disconnect() {
    if (game_ui_port_c* ui = game_session_ui()) ui->gcall("shutdown", "");
    // The server hears of it as every other player command (the game UI
    // keeps no player number of its own: 0).
    cmd_server_player_disconnect_c disconnect(0);
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing()) server->execute_command(&disconnect);
    flags_ &= ~kPlayerConnected;
    session_data_ = nullptr;
}

void game_session_c::dispatch_message(msg_inpool_c* message) {
    if (message != nullptr) deliver_message(*units_, *message);
}

void game_session_c::set_units_active(const char* location, bool active, bool send_messages) {
    const std::size_t length = location != nullptr ? std::strlen(location) : 0;
    for (std::uint32_t i = 0; i < units_->count();) {
        logic_unit_c* unit = units_->at(i);
        const servlib::storage_name_t& tag = unit->location();
        if (tag.length() == 0 || (unit->flags() & logic_unit_c::kTemplate) != 0 || tag.length() != length ||
            std::memcmp(tag.c_str(), location, length) != 0) {
            ++i;
            continue;
        }
        if (!active) {
            unit->set_flags(unit->flags() & ~logic_unit_c::kAlwaysActive);
            if (unit->test_flags(logic_unit_c::kDeathOnDeactivate)) {
                // A temporary unit goes with its location, and its map
                // object with it (unbound first: the atom goes later, with
                // the location's dead); the walk goes on at the same index.
                if (client_c* client = unit->client()) {
                    atom_c* atom = client->atom;
                    client->detach_unit();
                    if (atom != nullptr && atom->location() != nullptr) atom->location()->remove_atom(atom, true);
                }
                units_->remove_unit(unit);
                continue;
            }
            // Units that stay only lose their timers.
            timers_.kill_unit_timers(unit);
        } else {
            unit->set_flags(unit->flags() | logic_unit_c::kAlwaysActive);
            // The hero's own unit: its counters and item effects follow.
            if (unit->bound_to_hero_client()) {
                unit->recompute_item_counters();
                unit->refresh_item_effects(false);
            }
        }
        if (send_messages) {
            if ((unit->flags() & logic_unit_c::kStarted) == 0) {
                game_session_post(unit, MSG_START_GAME);
                unit->set_flags(unit->flags() | logic_unit_c::kStarted);
                // Its items get their states and random ids once, from the
                // session's item seed (every copy of a game draws alike).
                unit->start_items(session_data_ != nullptr ? session_data_->item_id_seed() : nullptr, true);
            }
            // A placed map object not standing in the location (no client,
            // no stored uid) still shows its icon on the big map.
            if ((unit->flags() & (logic_unit_c::kPlaced | kUnitSavesAtomUid | logic_unit_c::kClientUid)) ==
                    logic_unit_c::kPlaced &&
                unit->client() == nullptr)
                unit->init_map_icon(nullptr);
            game_session_post(unit, MSG_ACTIVATED);
        }
        // Units that register with their location join its unit list.
        if (unit->test_flags(logic_unit_c::kTracked))
            if (client_c* client = unit->client())
                if (client->atom != nullptr && client->atom->location() != nullptr)
                    client->atom->location()->add_box(unit, true);
        ++i;
    }
    units_->mark_changed();
}

logic_unit_c* game_session_c::get_hero_lu() {
    // The placed hero's atom knows its unit; before it is placed, the
    // "@hero" alias names it.
    if (atom_hero_c* hero = atom_hero_c::current_hero()) {
        const client_hero_c* client = hero->hero_client();
        return client != nullptr ? client->unit : nullptr;
    }
    const servlib::storage_item_base_c* alias = logic_aliases().find_item("@hero");
    if (alias == nullptr) return nullptr;
    return units_->find_by_id(alias->get_str().c_str(), true);
}

client_hero_c* game_session_c::get_hero_client() {
    if (atom_hero_c* hero = atom_hero_c::current_hero()) return hero->hero_client();
    logic_unit_c* unit = get_hero_lu();
    if (unit == nullptr) return nullptr;
    client_c* client = unit->client();
    if (client == nullptr || (unit->flags() & logic_unit_c::kBound) == 0) {
        DAchtung("Hero logic unit has no client");
        return nullptr;
    }
    auto* hero = dynamic_cast<client_hero_c*>(client);
    if (hero == nullptr) FatalError("NULL pointer conversion: %s:%i", "gamesession", __LINE__);
    return hero;
}

void game_session_c::update(bool second_tick) {
    if (g_core == nullptr) return;
    // Paused: the location steps with its atoms held, nothing else runs.
    if ((g_core->flags & CORE_PAUSED) != 0) {
        if (current_ != nullptr) current_->takt(second_tick, false);
        return;
    }
    g_core->log_timers.update(g_core->frame_dt);
    if (current_ != nullptr) current_->takt(second_tick, true);
    // The registered item scripts step with the game UI on a current location.
    if (current_ != nullptr && GameUiExists()) g_core->ui->tick_objects();
    units_->post_quest_changes();
    if (!second_tick) return;
    const std::int64_t now = game_session_wall_second();
    const std::int64_t step = now - last_second_;
    if (last_second_ != 0 && (step == 1 || step == 2))
        g_core->uniqs[CORE_UNIQ_PLAYED_SECONDS] += static_cast<std::uint32_t>(step);
    last_second_ = now;
}

void game_session_c::clear_flagged_atoms() {
    if (current_ != nullptr) current_->begin_drawn_frame();
}

std::uint32_t game_session_c::count_maps() const {
    return desc_ ? static_cast<std::uint32_t>(desc_->maps().size()) : 0;
}

const char* game_session_c::map_name(std::uint32_t index) const {
    if (!desc_ || index >= desc_->maps().size()) return nullptr;
    return desc_->maps()[index].name.c_str();
}

bool game_session_c::is_location(const char* name) const {
    if (find_location(name) != nullptr) return true;
    return desc_ && name != nullptr && desc_->has_location(name);
}

bool game_session_c::is_cave(const char* name) const {
    if (!desc_ || name == nullptr) return false;
    const servlib::str_array_c& caves = desc_->caves();
    for (std::uint32_t i = 0; i < caves.count(); ++i)
        if (std::strcmp(caves[i].c_str(), name) == 0) return true;
    return false;
}

// ---- locations ----------------------------------------------------------------------------

game_location_c* game_session_c::find_location(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& location : locations_)
        if (std::strcmp(location->name.c_str(), name) == 0) return location.get();
    return nullptr;
}

std::uint32_t game_session_c::count_saves(const char* session, const char* sessionadd) const {
    return Savemanager::Instance().count_saves(session, sessionadd);
}

const char* game_session_c::current_location_name() const {
    return current_ != nullptr ? current_->get_name().c_str() : nullptr;
}

game_location_c* game_session_c::add_location(std::unique_ptr<game_location_c> location) {
    if (!location) return nullptr;
    if (locations_.capacity() == 0) locations_.reserve(64);
    locations_.push_back(std::move(location));
    return locations_.back().get();
}

game_location_c* game_session_c::find_location_by_name(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& location : locations_)
        if (std::strcmp(location->get_name().c_str(), name) == 0) return location.get();
    return nullptr;
}

game_location_c* game_session_c::load_location(const char* name, std::uint32_t mode) {
    if (name == nullptr || *name == '\0') return nullptr;
    if (g_core != nullptr) g_core->state |= CORE_STATE_LOADING;
    const bool progress = g_core != nullptr && (mode & LOCATION_LOAD_NO_PROGRESS) == 0;
    if (progress) g_core->progress_bar.start(kProgressSessionStages, 4, 2);
    const bool background = (mode & LOCATION_LOAD_DATA_ONLY) != 0;
    game_location_c* location = find_location(name);
    if (location != nullptr) {
        // The recent lists keep the most recent first, and unload what lies
        // beyond their limits before anything new is read.
        if (GameUiExists()) g_core->ui->note_location(name, !background && (location->flags & LOCATION_ARENA) != 0);
    } else {
        const bool arena = !background && desc_ && desc_->is_arena(name);
        if (GameUiExists()) g_core->ui->note_location(name, arena);
        servlib::storage_folder_c tree;
        if (game_location_c::read_files(name, tree, arena ? LOCATION_PARTS_ARENA : LOCATION_PARTS_MAP)) {
            std::unique_ptr<game_location_c> made(game_location_c::create_from_folder(tree, this, name, mode));
            if (made && GameUiExists() && !background) game_session_hand_over_units(tree, name);
            location = add_location(std::move(made));
        }
    }
    if (location == nullptr) {
        // Nothing was read: the name leaves the recent lists again.
        if (GameUiExists()) g_core->ui->forget_location(name);
        if (progress) g_core->progress_bar.finish();
        if (g_core != nullptr) g_core->state &= ~CORE_STATE_LOADING;
        return nullptr;
    }
    // One location is current and active at a time: the one left stops,
    // the forms but the loading screen close, the new one starts.
    if (location != current_) {
        if (current_ != nullptr) {
            current_->deactivate();
            current_ = nullptr;
            if (GameUiExists()) g_core->ui->close_forms_except("loading");
        }
        current_ = location;
        location->activate(mode);
        if (GameUiExists()) {
            game_ui_port_c& ui = *g_core->ui;
            ui.set_pause_flags(~0u, false);
            // Level-ups still waiting hold a map paused until their dialogs
            // have run; the step the last one left goes.
            if ((location->flags & LOCATION_ARENA) == 0 && !ui.levelup_queue().empty()) {
                ui.levelup_step.clear();
                ui.set_pause_flags(game_ui_port_c::kLevelupPause, true);
            }
        }
        if (progress) g_core->progress_bar.finish();
    }
    // The location left, spared while the new one was read, goes now if it
    // lies beyond the recent lists' limits.
    if (GameUiExists()) g_core->ui->trim_recent_locations();
    if (g_core != nullptr) g_core->state &= ~CORE_STATE_LOADING;
    // The embryo world's objects of the location now current take the
    // switches, aggression and assortments asked for while it was away.
    if (GameUiExists() && !background && current_ != nullptr)
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
            if (embryo_world_if_c* world = server->embryo_world()) {
                const char* current = current_->get_name().c_str();
                world->apply_switches(current);
                world->apply_aggressive(current);
                world->apply_assortments(current);
            }
    return location;
}

bool game_session_c::unload_location(const char* name) {
    if (g_core != nullptr) g_core->state |= CORE_STATE_UNLOADING;
    const auto found = std::find_if(locations_.begin(), locations_.end(), [name](const auto& location) {
        return name != nullptr && std::strcmp(location->name.c_str(), name) == 0;
    });
    if (found != locations_.end()) {
        game_location_c* location = found->get();
        // What the location's clients are goes into its data before they go.
        if (GameUiExists())
            if (location_data_c* data = location->get_location_data()) data->freeze_clients();
        if (location == current_) {
            location->deactivate();
            current_ = nullptr;
        }
        locations_.erase(found);
    }
    if (g_core != nullptr) g_core->state &= ~CORE_STATE_UNLOADING;
    return true;
}

// ---- save and load ---------------------------------------------------------------------------

bool game_session_c::save(servlib::storage_folder_c& parent) {
    // No save while an atom is between locations: its record would hold it
    // nowhere.
    if (!arrivals_.empty()) return false;
    auto* data = dynamic_cast<session_data_c*>(session_data_);
    if (current_ == nullptr || data == nullptr) return false;
    for (const auto& location : locations_) location->get_location_data();
    auto* session = new servlib::storage_folder_c("session");
    parent.add(session);
    auto* lus = new servlib::storage_folder_c("lus");
    session->add(lus);
    units_->save(*lus);
    units_->save_deps(parent);
    if (!data->save(*session)) return false;
    if (!current_->save_current(*session)) return false;
    auto* timers = new servlib::storage_folder_c("timers");
    session->add(timers);
    timers_.save_timers(*timers, nullptr);
    actor_list_save_state(actors_, *session);
    return true;
}

namespace {
const servlib::storage_folder_c* game_session_child_folder(const servlib::storage_folder_c& folder, const char* name) {
    const servlib::storage_item_base_c* item = folder.find_item(name);
    return item != nullptr && item->kind() == servlib::storage_kind_folder
               ? static_cast<const servlib::storage_folder_c*>(item)
               : nullptr;
}
}  // namespace

bool game_session_c::load(servlib::storage_folder_c& session) {
    auto* data = dynamic_cast<session_data_c*>(session_data_);
    servlib::storage_item_base_c* sesd = session.find_item("sesd");
    if (data == nullptr || sesd == nullptr || sesd->kind() != servlib::storage_kind_folder) {
        DAchtung("Saved session has no session data: session/sesd");
        return false;
    }
    auto& sesd_folder = static_cast<servlib::storage_folder_c&>(*sesd);
    std::string damaged;
    if (!session_data_c::check_folder(sesd_folder, &damaged)) {
        DAchtung("Damaged saved session data: session/sesd/%s", damaged.c_str());
        return false;
    }
    logic_action_switch_location_c::reset_switch_state();
    if (const servlib::storage_folder_c* lus = game_session_child_folder(session, "lus")) units_->load_bodies(*lus, true);
    data->load(sesd_folder);
    bool placed = true;
    if (const servlib::storage_folder_c* curloc = game_session_child_folder(session, "curloc"))
        placed = game_location_c::load_curloc(*curloc);
    timers_.clear();
    if (const servlib::storage_folder_c* timers = game_session_child_folder(session, "timers")) load_timers(*timers);
    if (const servlib::storage_folder_c* actos = game_session_child_folder(session, "actos"))
        actor_list_load_state(actors_, *actos, units_.get());
    return placed;
}

namespace {

game_session_c* game_session_running() {
    return g_core != nullptr ? dynamic_cast<game_session_c*>(g_core->session.get()) : nullptr;
}

bool game_session_initserver_loader(servlib::storage_item_base_c& record, bool) {
    ModuleLogicServer_c::instance()->load_initserver_record(record);
    return true;
}

bool game_session_server_loader(servlib::storage_item_base_c& record, bool) {
    if (record.kind() != servlib::storage_kind_folder) return false;
    ModuleLogicServer_c::instance()->load_server_record(static_cast<servlib::storage_folder_c&>(record));
    return true;
}

bool game_session_session_loader(servlib::storage_item_base_c& record, bool) {
    game_session_c* session = game_session_running();
    if (session == nullptr || record.kind() != servlib::storage_kind_folder) return false;
    return session->load(static_cast<servlib::storage_folder_c&>(record));
}

bool game_session_deps_loader(servlib::storage_item_base_c& record, bool spawner) {
    game_session_c* session = game_session_running();
    if (session == nullptr || record.kind() != servlib::storage_kind_folder) return false;
    const auto& folder = static_cast<const servlib::storage_folder_c&>(record);
    if (spawner)
        session->units()->load_spawndeps(folder);
    else
        session->units()->load_slavedeps(folder);
    return true;
}

bool game_session_traps_loader(servlib::storage_item_base_c& record, bool) {
    if (record.kind() != servlib::storage_kind_folder) return false;
    trap_c::load_pending_record(static_cast<const servlib::storage_folder_c&>(record));
    return true;
}

}  // namespace

game_location_c* game_session_switch_location(const char* name, std::uint32_t flags) {
    game_session_c* session = game_session_running();
    return session != nullptr ? session->load_location(name, flags) : nullptr;
}

location_data_c* game_session_bind_map_data(game_location_c* map) {
    auto* data = dynamic_cast<session_data_c*>(ModuleLogicServer_c::instance()->session_data());
    return data != nullptr ? data->store_map(map) : nullptr;
}

void game_session_register_loaders(game_ui_port_c& ui) {
    ui.register_loader("initserver", &game_session_initserver_loader);
    ui.register_loader("server", &game_session_server_loader);
    ui.register_loader("session", &game_session_session_loader);
    ui.register_loader("slavedeps", [](servlib::storage_item_base_c& record, bool) {
        return game_session_deps_loader(record, false);
    });
    ui.register_loader("spawndeps", [](servlib::storage_item_base_c& record, bool) {
        return game_session_deps_loader(record, true);
    });
    ui.register_loader("traps", &game_session_traps_loader);
    ui.register_loader("curloc", &location_curloc_loader);
}

void game_session_install() {
    Module_c::RegisterModule(ModuleLogicServer_c::instance());
    ModuleLogicServer_c::set_session_data_factory(
        []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<session_data_c>(); });
    ModuleLogicServer_c::set_session_factory(
        []() -> std::unique_ptr<session_port_c> { return std::make_unique<game_session_c>(); });
    scenario_install_unit_traps();
    army_install_item_templates();
    army_install_embryo_world();
    army_install_embryos();
    actions_install();
    quest_pool_install();
    logic_install_unit_receiver();
    world_install();
    set_scenario_port(&game_session_scenario_port());
    game_session_install_actor_rules();
    cutscene_install_lua_set();
    set_location_switcher(&game_session_switch_location);
    set_map_data_binder(&game_session_bind_map_data);
    set_army_hero_source([]() -> const hero_list_c* {
        auto* session = g_core != nullptr ? dynamic_cast<game_session_c*>(g_core->session.get()) : nullptr;
        return session != nullptr ? &session->heroes() : nullptr;
    });
    // The core makes its game UI later, in its Initialize: the loaders go
    // in then, and into a UI that exists already now.
    CoreHooks().register_ui_loaders = &game_session_register_loaders;
    if (g_core != nullptr && g_core->ui) game_session_register_loaders(*g_core->ui);
    install_logic_lua_set();
    install_levelup_lua_set();
    install_skill_lua_bodies();
    install_item_lua_bodies();
    install_army_lua_bodies();
    install_battle_lua_bodies();
    arena_install();
    session_data_c::install_arena_binder();
    attacks_install();
    attacks_install_throw_scripted();
    attacks_install_respawn_spell_spirit();
}
