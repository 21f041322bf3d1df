/*
 * Runs the rules' side of a game through one lazily made module: starting and stopping it, filling
 * it from location files, delivering messages each frame and writing or reading its save records.
 * Session data, the session, the quest pool and the embryo world come from installed factories, so
 * the code works on through null checks where one is absent. A new game resets counters and data,
 * starts the session, loads locations, then places quest rewards and rebuilds subscriptions. A
 * loaded game starts without locations and has its state put back by load_server_record, where the
 * order of steps matters.
 */
#include "game/logic/logic_server.h"

#include "game/core/achtung.h"
#include "game/core/core_files.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/actor.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/code_page.h"

#include <cstring>
#include <new>
#include <string>

namespace {

ModuleLogicServer_c* g_logic_server = nullptr;
// The four makers are plain globals outside the module, so they outlast destroy() and serve the
// next module as well. Setting one does not touch an object already made; it counts the next time
// that object is absent.
ModuleLogicServer_c::session_data_factory_fn g_session_data_factory = nullptr;
ModuleLogicServer_c::session_factory_fn g_session_factory = nullptr;
ModuleLogicServer_c::quest_pool_factory_fn g_quest_pool_factory = nullptr;
ModuleLogicServer_c::embryo_world_factory_fn g_embryo_world_factory = nullptr;

// Interaction records start with room for 64; a full table grows to what is
// needed plus room for two.
constexpr std::size_t kInteractionRoom = 64;

// Called before each push_back. The step is small on purpose of the formula: 64 records in a table
// with room for 64 reserve 64 + 1 + 2 = 67.
void logic_server_grow(std::vector<logic_interaction_s>& table) {
    if (table.capacity() == 0) table.reserve(kInteractionRoom);
    if (table.size() == table.capacity()) table.reserve(table.size() + 1 + 2);
}

// Ages one table by dt, last record first; a record below zero is replaced
// by the last one.
void logic_server_age(std::vector<logic_interaction_s>& table, float dt) {
    // Walking from the end makes removal by swapping work: the record moved into slot i has a
    // higher index, so it was already aged in this pass and is neither skipped nor aged twice. The
    // order of the table is not kept.
    for (std::size_t i = table.size(); i-- > 0;) {
        table[i].remaining -= dt;
        // Exactly zero still counts as alive. With dt 0.25 a record of 1.0 reaches 0.0 after four
        // passes and goes on the fifth, at -0.25.
        if (table[i].remaining < 0.0f) {
            table[i] = table.back();
            table.pop_back();
        }
    }
}

void logic_server_forget(std::vector<logic_interaction_s>& table, const logic_unit_c* a, const logic_unit_c* b) {
    for (std::size_t i = table.size(); i-- > 0;) {
        const logic_interaction_s& r = table[i];
        // Both orders of the pair match, whatever the parameter, so several records may go in one
        // call. The test is finished before the slot that r refers to is overwritten.
        if ((r.active == a && r.passive == b) || (r.active == b && r.passive == a)) {
            table[i] = table.back();
            table.pop_back();
        }
    }
}

// Widens character by character for the block_par_c lookups, which take wide names. The text must
// not be null; both callers check that first.
servlib::bp_str_t logic_server_wide(const char* text) {
    servlib::bp_str_t wide;
    for (const char* p = text; *p != '\0'; ++p) wide += zv::ansiCharToWide(*p);
    return wide;
}

}  // namespace

ModuleLogicServer_c::ModuleLogicServer_c() : Module_c("ModuleLogicServer_c") {
    name_transforms_.set_name("nt");
    interactions_on_.reserve(kInteractionRoom);
    interactions_off_.reserve(kInteractionRoom);
}

ModuleLogicServer_c::~ModuleLogicServer_c() {
    // The last cached folder first, then the queues (queue 1 first).
    while (!location_units_.empty()) location_units_.pop_back();
    name_transforms_.clear();
    pool_.clear_queue(1);
    pool_.clear_queue(0);
    // Parked messages are outside the pool's queues, so clearing those does not reach them; the
    // reference held for each is given back here.
    for (msg_inpool_c* message : parked_) message->release();
}

// Takes over the caller's reference without adding one; dispatch_messages or the destructor
// releases it. Null is ignored.
void ModuleLogicServer_c::park_message(msg_inpool_c* message) {
    if (message != nullptr) parked_.push_back(message);
}

void ModuleLogicServer_c::dispatch_messages() {
    // Without a core or a UI the flag counts as clear, so parked messages are then released at the
    // next dispatch instead of waiting.
    const bool flag_set = g_core != nullptr && g_core->ui != nullptr && (g_core->ui->flags() & game_ui_port_c::kMessageFlag) != 0;
    if (!flag_set && !parked_.empty()) {
        std::vector<msg_inpool_c*> released;
        // The list is emptied by the swap before any release, so a message parked while these are
        // being released lands in the fresh list and does not disturb the loop.
        released.swap(parked_);
        for (msg_inpool_c* message : released) message->release();
    }
    pool_.dispatch_messages();
}

ModuleLogicServer_c* ModuleLogicServer_c::existing() { return g_logic_server; }

ModuleLogicServer_c* ModuleLogicServer_c::instance() {
    // The explicit 16-byte alignment has to be matched by the aligned operator delete in
    // destroy(); change both together.
    if (g_logic_server == nullptr) g_logic_server = new (std::align_val_t{16}) ModuleLogicServer_c();
    return g_logic_server;
}

// Undoes instance() by hand: shut down if initialized, run the destructor, free with the same
// alignment. The global is cleared last, so existing() still answers the module while its
// destructor runs. A later instance() call makes a new one.
void ModuleLogicServer_c::destroy() {
    if (g_logic_server == nullptr) return;
    if (g_logic_server->IsInitialized()) g_logic_server->Shutdown();
    g_logic_server->~ModuleLogicServer_c();
    ::operator delete(g_logic_server, std::align_val_t{16});
    g_logic_server = nullptr;
}

bool ModuleLogicServer_c::Initialize() {
    session_data_.reset();
    play_id = 1;
    return Module_c::Initialize();
}

// Drops the two objects that quests() and embryo_world() make on demand. A call to either after
// this makes a new one if its factory is set.
void ModuleLogicServer_c::Shutdown() {
    quests_.reset();
    embryo_world_.reset();
    Module_c::Shutdown();
}

// Quests run before delivery, so messages they post are already with the pool when it dispatches.
// Ageing comes last, so a record added during this frame's dispatch loses this frame's dt at once:
// with dt 0.25 it ends the frame at 0.75.
void ModuleLogicServer_c::Update(double frameSeconds) {
    if (!running()) return;
    if (quest_pool_if_c* pool = quests()) pool->update_all();
    dispatch_messages();
    const float dt = static_cast<float>(frameSeconds);
    logic_server_age(interactions_on_, dt);
    logic_server_age(interactions_off_, dt);
}

void ModuleLogicServer_c::set_session_data_factory(session_data_factory_fn factory) {
    g_session_data_factory = factory;
}

void ModuleLogicServer_c::set_session_factory(session_factory_fn factory) { g_session_factory = factory; }

// The core owns the session made here and an existing one is reused, so repeated calls answer the
// same object. The factory itself may answer null, so callers must test the result.
session_port_c* ModuleLogicServer_c::ensure_session() {
    if (g_core == nullptr) return nullptr;
    if (!g_core->session && g_session_factory != nullptr) g_core->session = g_session_factory();
    return g_core->session.get();
}

void ModuleLogicServer_c::set_quest_pool_factory(quest_pool_factory_fn factory) { g_quest_pool_factory = factory; }

// A missing pool is tried again on each call, so a factory set late still takes effect. Callers
// must be ready for null.
quest_pool_if_c* ModuleLogicServer_c::quests() {
    if (!quests_ && g_quest_pool_factory != nullptr) quests_ = g_quest_pool_factory();
    return quests_.get();
}

void ModuleLogicServer_c::set_embryo_world_factory(embryo_world_factory_fn factory) {
    g_embryo_world_factory = factory;
}

embryo_world_if_c* ModuleLogicServer_c::embryo_world() {
    if (!embryo_world_ && g_embryo_world_factory != nullptr) embryo_world_ = g_embryo_world_factory();
    return embryo_world_.get();
}

embryo_world_record_s* ModuleLogicServer_c::find_embryo(const char* name) {
    embryo_world_if_c* world = embryo_world();
    return world != nullptr && name != nullptr ? world->find(name) : nullptr;
}

embryo_world_record_s* ModuleLogicServer_c::find_location_embryo(const char* location, const char* name) {
    if (location == nullptr || name == nullptr) return nullptr;
    const std::string full = std::string(location) + "." + name;
    return find_embryo(full.c_str());
}

// Goes through the records one by one and answers the first match, so the cost grows with the size
// of the world. Uid 0 is refused at the start, since otherwise a record whose gauid is 0 would
// match it.
embryo_world_record_s* ModuleLogicServer_c::find_bound_embryo(const char* location, std::uint32_t object_uid) {
    embryo_world_if_c* world = embryo_world();
    if (world == nullptr || location == nullptr || object_uid == 0) return nullptr;
    const std::size_t length = std::strlen(location);
    for (std::size_t i = 0; i < world->record_count(); ++i) {
        embryo_world_record_s* record = world->record_at(i);
        if (record == nullptr || record->gauid != object_uid) continue;
        const char* name = record->name.c_str();
        // The dot test keeps one location from matching another that begins with the same text:
        // for "map1" the record "map10.box" passes the prefix test, but its character at index 4
        // is '0'. Equal prefixes also guarantee that index is within the string or its terminator.
        if (std::strncmp(name, location, length) == 0 && name[length] == '.') return record;
    }
    return nullptr;
}

namespace {
// The session registry's quest-change table, rebuilt from the units' traps.
void logic_server_rebuild_subscriptions() {
    if (g_core == nullptr || !g_core->session) return;
    if (lu_storage_c* registry = g_core->session->units()) registry->rebuild_subscriptions();
}
}  // namespace

std::uint32_t ModuleLogicServer_c::start_server(const char* start_location, bool without_locations) {
    // The core's id counters restart with each game, which is why the first boat added below gets
    // id 1.
    if (g_core != nullptr)
        for (std::uint32_t& counter : g_core->uniqs) counter = 0;
    play_id = 1;
    flags() |= kRunning;
    name_transforms_.clear();
    // quests() makes the pool if there is none yet, while the embryo world is only cleared when it
    // exists; place_quest_rewards makes it later if needed.
    if (quest_pool_if_c* pool = quests()) pool->clear();
    if (embryo_world_) embryo_world_->clear();
    // A running server's session data goes before the new one comes.
    session_data_.reset();
    // The reset above is a separate step because a plain assignment would run the factory while
    // the old data was still alive.
    if (g_session_data_factory != nullptr) session_data_ = g_session_data_factory();
    session_port_c* session = nullptr;
    if (g_core != nullptr) {
        session = ensure_session();
    }
    if (session != nullptr) session->start();

    // The path load_initserver_record takes. No location is read, no world contents are rolled and
    // no logic event is sent, as the save's own records follow. The play id answered is 1, leaving
    // 2 stored.
    if (without_locations) {
        place_quest_rewards();
        logic_server_rebuild_subscriptions();
        return play_id++;
    }

    // Boats go before the loop below, where create_location_content adds each location's own.
    if (session_data_) session_data_->clear_boats();

    servlib::block_par_c skip;
    read_block_file("skiplocs.txt", skip);
    if (start_location != nullptr && *start_location != '\0') {
        const servlib::bp_str_t start = logic_server_wide(start_location);
        // Only keeps the starting location from being skipped. It is still loaded through the loop
        // below, so the session must list it among its maps.
        skip.remove_par(start.c_str());
    }
    if (session != nullptr) {
        const std::uint32_t maps = session->count_maps();
        for (std::uint32_t i = 0; i < maps; ++i) {
            const char* name = session->map_name(i);
            if (name == nullptr) continue;
            const servlib::bp_str_t wide = logic_server_wide(name);
            if (skip.get_par(wide.c_str()) != nullptr) continue;
            servlib::storage_folder_c tree;
            // A location that cannot be read is passed over and the rest still load.
            if (!logic_world_port().read_location(name, 4, tree)) continue;
            create_location_content(tree, name);
        }
    }
    // The quest rewards join the embryo world after the locations' records
    // (their boxes take the embryo ids those leave free); then the world's
    // contents are rolled once. Then the quest-change table from the units'
    // traps and the new game's logic event.
    place_quest_rewards();
    // Has to follow both the location loop and the rewards, so that the records they add are in
    // the world when its contents are rolled.
    if (embryo_world_if_c* world = embryo_world()) world->pregenerate_world();
    logic_server_rebuild_subscriptions();
    if (session_data_) session_data_->logic_event(6);
    return play_id++;
}

// Handles the three parts "embs", "llus" and "boats" independently: an absent folder, or an absent
// world, registry or session data, skips just that part. The tree is only read and remains the
// caller's.
void ModuleLogicServer_c::create_location_content(const servlib::storage_folder_c& tree, const char* name) {
    const servlib::storage_folder_c* content = tree.find_folder("game_location_c");
    if (content == nullptr) {
        DAchtung("Folder not found: game_location_c (location [%s])", name);
        return;
    }
    if (const servlib::storage_folder_c* embryos = content->find_folder("embs")) {
        const std::uint32_t difficulty = content->get_uint("difficulty", 0);
        // A difficulty over the limit is reported but passed on unchanged.
        if (difficulty > logic_ui_location_difficulty_limit())
            DAchtung("Anomalous location difficulty: %i (location [%s])", static_cast<int>(difficulty), name);
        if (embryo_world_if_c* world = embryo_world()) world->add_location(*embryos, name, difficulty);
    }
    if (const servlib::storage_folder_c* units = content->find_folder("llus")) {
        lu_storage_c* registry =
            g_core != nullptr && g_core->session ? g_core->session->units() : nullptr;
        // A new game: no unit of the location has had its start message yet.
        if (registry != nullptr) registry->load_location_bodies(*units, true);
    }
    if (const servlib::storage_folder_c* boats = content->find_folder("boats")) {
        if (session_data_) {
            for (std::uint32_t i = 0; i < boats->count(); ++i) {
                const auto* record = dynamic_cast<const servlib::storage_folder_c*>(boats->get(i));
                if (record == nullptr) continue;
                std::uint32_t id = 0;
                // The counter is raised before use and runs on across locations: two boats in the
                // first location and one in the next get 1, 2 and 3. Items that are not folders
                // use up no number; without a core the id is 0.
                if (g_core != nullptr) id = ++g_core->uniqs[CORE_UNIQ_LAST_BOAT];
                session_data_->add_boat(name, *record, id);
            }
        }
    }
}

// May be run on a world that already holds records, as after a load: an actor's box is added only
// when no record has its name. Does nothing without an embryo world.
void ModuleLogicServer_c::place_quest_rewards() {
    embryo_world_if_c* world = embryo_world();
    if (world == nullptr) return;
    if (quest_pool_if_c* running = quests()) running->place_rewards("", *world);
    if (g_core != nullptr && g_core->session)
        if (quest_pool_if_c* library = g_core->session->session_quests()) library->place_rewards("", *world);
    // The boxes game actors hand out: "_a<id>_<index>" records of difficulty
    // 0, made once, pregenerated in the world's first round.
    if (g_core != nullptr && g_core->session)
        if (actor_list_c* actors = g_core->session->actors())
            for (const auto& actor : *actors) {
                if (!actor) continue;
                const std::vector<servlib::storage_name_t> names = actor->bind_boxes("");
                // The same index is used for the name and for the actor's box, so this relies on
                // bind_boxes answering names in the order of boxes().
                for (std::size_t i = 0; i < names.size(); ++i)
                    if (world->find(names[i].c_str()) == nullptr)
                        world->add_box_record(names[i].c_str(), 0, embryo_world_if_c::kRecordReward,
                                              actor->boxes()[i]->definition);
            }
}

// The player is disconnected while the session data and the running flag still stand, and the
// session is reset after everything else is cleared. That reset is the session's own method on a
// plain pointer: the core keeps the object, and the next start_server uses it again. The quest
// pool and embryo world are likewise emptied, not destroyed.
void ModuleLogicServer_c::stop_server() {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    if (session != nullptr) session->player_disconnect();
    session_data_.reset();
    flags() &= ~kRunning;
    name_transforms_.clear();
    if (quests_) quests_->clear();
    if (embryo_world_) embryo_world_->clear();
    if (session != nullptr) session->reset();
}

// ---- interactions -------------------------------------------------------------------

void ModuleLogicServer_c::post_interaction(std::vector<logic_interaction_s>& table, std::uint32_t active_id,
                                           std::uint32_t passive_id, logic_unit_c* active,
                                           logic_unit_c* passive, std::uint32_t parameter) {
    // A repeat must match in direction and parameter too: after (a, b, 1), both (b, a, 1) and (a,
    // b, 2) still go out. The early return does not renew the record's time, so a pair reported
    // every frame is posted again about once a second instead of being silenced for good.
    for (std::size_t i = table.size(); i-- > 0;) {
        const logic_interaction_s& r = table[i];
        if (r.active == active && r.passive == passive && r.parameter == parameter) return;
    }
    // Each side gets its own message with the other as source, so either unit can tell from it
    // whom it met.
    auto* to_active = new msg_inpool_c(active_id, MSG_TO_TARGET);
    to_active->set_target(active);
    to_active->set_source(passive);
    to_active->parameter = parameter;
    post_message(to_active);
    auto* to_passive = new msg_inpool_c(passive_id, MSG_TO_TARGET);
    to_passive->set_target(passive);
    to_passive->set_source(active);
    to_passive->parameter = parameter;
    post_message(to_passive);
    logic_server_grow(table);
    table.push_back({active, passive, parameter, 1.0f});
}

// On and off use separate tables, so an "off" right after an "on" of the same pair is not held
// back.
void ModuleLogicServer_c::post_interaction_on(logic_unit_c* active, logic_unit_c* passive, std::uint32_t parameter) {
    post_interaction(interactions_on_, MSG_INTERACTION_ACTIVE_ON, MSG_INTERACTION_PASSIVE_ON, active, passive,
                     parameter);
}

void ModuleLogicServer_c::post_interaction_off(logic_unit_c* active, logic_unit_c* passive, std::uint32_t parameter) {
    post_interaction(interactions_off_, MSG_INTERACTION_ACTIVE_OFF, MSG_INTERACTION_PASSIVE_OFF, active, passive,
                     parameter);
}

// Once its records are gone, the pair's next report is posted at once, without waiting out the
// second.
void ModuleLogicServer_c::forget_interaction(const logic_unit_c* a, const logic_unit_c* b) {
    logic_server_forget(interactions_on_, a, b);
    logic_server_forget(interactions_off_, a, b);
}

void ModuleLogicServer_c::clear_interactions() {
    interactions_on_.clear();
    interactions_off_.clear();
}

// ---- locations --------------------------------------------------------------------------

servlib::storage_folder_c* ModuleLogicServer_c::get_location_units(const char* name) {
    const std::string key = name != nullptr ? name : "";
    // An entry stored with a null folder counts as not cached; the location is read again and
    // set_location_units fills that same entry. A failed read stores nothing, so the next call
    // tries the file again.
    for (const cached_units_s& entry : location_units_)
        if (entry.name == key && entry.folder) return entry.folder.get();
    servlib::storage_folder_c tree;
    if (!logic_world_port().read_location(key.c_str(), 16, tree)) return nullptr;
    servlib::storage_folder_c* content = tree.find_folder("game_location_c");
    if (content == nullptr) return nullptr;
    servlib::storage_folder_c* units = content->find_folder("llus");
    if (units == nullptr) return nullptr;
    units->remove("lutree");
    // The folder belongs to the tree read above, which dies at the end of this function. Detaching
    // it moves ownership to the cache; without that the answer would dangle.
    std::unique_ptr<servlib::storage_folder_c> taken(
        static_cast<servlib::storage_folder_c*>(content->remove_item(units)));
    // Taken before the move, which leaves the owning pointer empty. The cache still owns the
    // folder: the answer holds until the entry is replaced or the cache cleared, and growth of the
    // vector moves only the owning pointers.
    servlib::storage_folder_c* answer = taken.get();
    set_location_units(key.c_str(), std::move(taken));
    return answer;
}

// Replacing an entry destroys its old folder, so pointers that get_location_units gave out for
// that name end here. A null name is stored under the empty key.
void ModuleLogicServer_c::set_location_units(const char* name, std::unique_ptr<servlib::storage_folder_c> folder) {
    const std::string key = name != nullptr ? name : "";
    for (cached_units_s& entry : location_units_) {
        if (entry.name == key) {
            entry.folder = std::move(folder);
            return;
        }
    }
    if (location_units_.size() == location_units_.capacity()) location_units_.reserve(location_units_.size() + 8);
    location_units_.push_back({key, std::move(folder)});
}

// ---- name transforms ------------------------------------------------------------------

void ModuleLogicServer_c::add_name_transform(const servlib::storage_name_t& alias,
                                             const servlib::storage_name_t& unit_name) {
    name_transforms_.put(new servlib::storage_str_c(alias.c_str(), unit_name));
}

servlib::storage_folder_c& logic_aliases() { return ModuleLogicServer_c::instance()->name_transforms(); }

void logic_add_alias(const servlib::storage_name_t& alias, const servlib::storage_name_t& unit_name) {
    ModuleLogicServer_c::instance()->add_name_transform(alias, unit_name);
}

// Resolves one step only: if "x" stands for "y" and "y" is itself an alias, the answer is "y".
// Looking up makes the server module if there is none yet.
servlib::storage_name_t logic_resolve_alias(const servlib::storage_name_t& text) {
    const servlib::storage_item_base_c* item = logic_aliases().find_item(text.c_str());
    return item != nullptr ? item->get_str() : text;
}

// ---- save records ------------------------------------------------------------------------

bool ModuleLogicServer_c::save_records(servlib::storage_folder_c& root) {
    if (!running()) return false;
    root.add(new servlib::storage_str_c("initserver", servlib::storage_name_t(app_campaign_text().c_str())));
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    if (session == nullptr || !session->save(root)) return false;
    auto* server = new servlib::storage_folder_c("server");
    // Folders are attached to their parent first and filled afterwards; the parent owns them from
    // then on, and the local pointer is just used to fill them.
    root.add(server);
    // "embs" (the world index) goes first.
    if (embryo_world_)
        if (std::unique_ptr<servlib::storage_folder_c> index = embryo_world_->save_index()) server->add(index.release());
    server->add(new servlib::storage_uint_c("plid", play_id));
    server->add(new servlib::storage_uint_c("pool", static_cast<std::uint32_t>(pool_.current())));
    auto* queue0 = new servlib::storage_folder_c("0");
    server->add(queue0);
    pool_.save_queue(0, *queue0);
    auto* queue1 = new servlib::storage_folder_c("1");
    server->add(queue1);
    pool_.save_queue(1, *queue1);
    auto* transforms = new servlib::storage_folder_c("nt");
    server->add(transforms);
    transforms->copy_from(name_transforms_);
    if (quest_pool_if_c* pool = quests()) {
        std::unique_ptr<servlib::storage_folder_c> saved = pool->save();
        saved->set_name("quest");
        server->add(saved.release());
    } else {
        // An empty "quest" folder is written without a pool, so the record has the same items
        // either way.
        server->add(new servlib::storage_folder_c("quest"));
    }
    return true;
}

void ModuleLogicServer_c::load_initserver_record(const servlib::storage_item_base_c& record) {
    (void)record;  // the campaign it names is the listing's business
    if (running()) stop_server();
    start_server(nullptr, true);
}

namespace {
// Checks the kind before the cast, so an item of that name that is not a folder counts as absent.
const servlib::storage_folder_c* logic_server_child_folder(const servlib::storage_folder_c& folder, const char* name) {
    const servlib::storage_item_base_c* item = folder.find_item(name);
    return item != nullptr && item->kind() == servlib::storage_kind_folder
               ? static_cast<const servlib::storage_folder_c*>(item)
               : nullptr;
}
}  // namespace

// Expects the server already started by load_initserver_record. Missing items are tolerated:
// numbers fall back to 0 and absent folders are skipped or passed on as null.
void ModuleLogicServer_c::load_server_record(const servlib::storage_folder_c& folder) {
    if ((flags() & kClearBeforePost) != 0) {
        // Must come before the queues are restored, since a clear after that would drop the
        // restored messages as well.
        clear_messages();
        flags() &= ~kClearBeforePost;
    }
    // Replaces the number start_server left, so the loaded game goes on with the saved one.
    play_id = folder.get_uint("plid", 0);
    const lu_storage_c* registry = g_core != nullptr && g_core->session ? g_core->session->units() : nullptr;
    pool_.restore_queues(static_cast<int>(folder.get_uint("pool", 0)), logic_server_child_folder(folder, "0"),
                         logic_server_child_folder(folder, "1"), registry);
    // The world index before the quests: their rewards find their records in it.
    if (const servlib::storage_folder_c* index = logic_server_child_folder(folder, "embs"))
        if (embryo_world_if_c* world = embryo_world()) world->load_index(*index);
    if (quest_pool_if_c* pool = quests()) {
        // Cleared even when the save has no "quest" folder, so no quest from before the load stays
        // in the pool.
        pool->clear();
        if (const servlib::storage_folder_c* saved = logic_server_child_folder(folder, "quest"))
            pool->load(*saved, true);
    }
    // Needs both the index and the quests loaded above: the quests supply the reward slots, and
    // records found in the index are not made a second time.
    place_quest_rewards();
    // The copy would otherwise join aliases set before the load; with no "nt" in the save the
    // table ends up empty.
    name_transforms_.clear();
    if (const servlib::storage_folder_c* transforms = logic_server_child_folder(folder, "nt"))
        name_transforms_.copy_from(*transforms);
    // The current map's placed objects take their traps from its records.
    if (embryo_world_if_c* world = embryo_world()) world->rebind_current_location();
}
