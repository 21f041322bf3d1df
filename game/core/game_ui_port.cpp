/*
 * Keeps the state a game UI carries between screens: info containers and record loaders by name,
 * one folder shared by game variables and statistics, the level-up queue, the recent maps and
 * arenas, and the item effect lists. create_game_ui builds the object, through the installed
 * factory if there is one. The frame callback has to be set before init, which lists it; term
 * takes it off again. A restored save goes through apply_records, which hands each record to the
 * loader registered under its name. Noting a new location can make the session unload older ones.
 */
#include "game/core/game_ui_port.h"
#include "game/core/info_container.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/core/chat_on_screen.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"

#include <algorithm>
#include <climits>

namespace {
create_game_ui_fn g_factory = nullptr;
bool g_exists = false;
// Borrowed, not owned; init and term touch the list only when the callback is set as well.
Callbacker_T<void>* g_frame_list = nullptr;
void (*g_frame_callback)() = nullptr;
}  // namespace

// Every game UI reads the core's record of a save.
game_ui_port_c::game_ui_port_c() { register_loader("core", &core_record_loader); }
game_ui_port_c::~game_ui_port_c() {
    // Gives back the reference that register_info_container took for each entry.
    for (auto& entry : info_containers_) entry.second->release();
    // A cut-scene still running when the game UI goes (its script never
    // answered done) goes with it: the player owns itself.
    delete cutscene_player.get<servlib::hook_target_c>();
}

void game_ui_port_c::register_info_container(const char* tag, interface_info_container_c* container) {
    if (container == nullptr) return;
    // Taken before the old entry is released: registering the same container again under its tag
    // could otherwise drop its last reference.
    container->add_ref();
    // A null tag shares the slot of the empty one. A new tag gets a null slot here, hence the test
    // before the release.
    auto& slot = info_containers_[tag != nullptr ? tag : ""];
    // A later registration under the tag replaces the earlier one.
    if (slot != nullptr) slot->release();
    slot = container;
}

void game_ui_port_c::clear_info_containers() {
    // Taken out first: a container's release may register or look up others.
    std::map<std::string, interface_info_container_c*> gone;
    // During the releases the member map is already empty, so lookups find nothing, and a
    // container registered meanwhile stays registered.
    gone.swap(info_containers_);
    for (auto& entry : gone) entry.second->release();
}

// No reference is added for the caller; the pointer holds only as long as the registration or
// another reference does.
interface_info_container_c* game_ui_port_c::info_container(const char* tag) const {
    const auto it = info_containers_.find(tag != nullptr ? tag : "");
    return it != info_containers_.end() ? it->second : nullptr;
}

void game_ui_port_c::set_map_cursor(const char* name) {
    // A null name is kept as empty text, while the core is passed the null itself.
    map_cursor = name != nullptr ? name : "";
    if (g_core != nullptr) g_core->set_cursor(name, false);
}

// Creates the folder on first use, so go through this call and not through game_vars_, which may
// still be null.
servlib::storage_folder_c& game_ui_port_c::game_vars() {
    if (!game_vars_) {
        game_vars_ = std::make_unique<servlib::storage_folder_c>();
        game_vars_->sort(false);  // variables are kept in name order
    }
    return *game_vars_;
}

// A null name, a missing variable and one holding empty text all give an empty string.
std::string game_ui_port_c::get_game_var(const char* name) {
    const servlib::storage_item_base_c* item = name != nullptr ? game_vars().find_item(name) : nullptr;
    return item != nullptr ? std::string(item->get_str().c_str()) : std::string();
}

void game_ui_port_c::set_game_var(const char* name, const char* text) {
    if (name == nullptr) return;
    // Stored first, so that game_var_changed runs with the folder already updated.
    game_vars().put(new servlib::storage_str_c(name, servlib::storage_name_t(text != nullptr ? text : "")));
    game_var_changed(name);
}

// Statistics live in the game-variable folder: the save record "gv" carries
// both, so a load restores the counters with the variables.
servlib::storage_folder_c& game_ui_port_c::stats_storage() { return game_vars(); }

std::int32_t game_ui_port_c::stat_get(const char* name) {
    return name != nullptr ? stats_storage().get_int(name, 0) : 0;
}

void game_ui_port_c::stat_set(const char* name, std::int32_t value) {
    if (name == nullptr) return;
    servlib::storage_folder_c& stats = stats_storage();
    stats.sort(false);
    stats.put(new servlib::storage_int_c(name, value));
}

void game_ui_port_c::stat_add(const char* name, std::int32_t amount) {
    // Added in 64 bits because signed 32-bit overflow is undefined; the cast back wraps, so
    // 2147483647 plus 1 is stored as -2147483648.
    const std::int64_t sum = static_cast<std::int64_t>(stat_get(name)) + amount;
    stat_set(name, static_cast<std::int32_t>(static_cast<std::uint32_t>(sum)));
}

// The float and bool setters ask for a medal check after storing; stat_set, and with it stat_add,
// does not.
void game_ui_port_c::stat_set_float(const char* name, float value) {
    if (name == nullptr) return;
    servlib::storage_folder_c& stats = stats_storage();
    stats.sort(false);
    stats.put(new servlib::storage_float_c(name, value));
    request_medal_check();
}

void game_ui_port_c::stat_set_bool(const char* name, bool flag) {
    if (name == nullptr) return;
    servlib::storage_folder_c& stats = stats_storage();
    stats.sort(false);
    stats.put(new servlib::storage_uint_c(name, flag ? 1u : 0u));
    request_medal_check();
}

// Reading never creates the group: a missing group or name gives 0.
std::int32_t game_ui_port_c::stat_get_in(const char* group, const char* name) {
    if (group == nullptr || name == nullptr) return 0;
    const servlib::storage_folder_c* folder = stats_storage().find_folder(group);
    return folder != nullptr ? folder->get_int(name, 0) : 0;
}

void game_ui_port_c::stat_set_in(const char* group, const char* name, std::int32_t value) {
    if (group == nullptr || name == nullptr) return;
    servlib::storage_folder_c& stats = stats_storage();
    servlib::storage_folder_c* folder = stats.find_folder(group);
    if (folder == nullptr) {
        // No folder has this name, but other items might; they go first so that the name belongs
        // to the new folder alone.
        stats.remove_all(group);
        folder = new servlib::storage_folder_c(group);
        folder->sort(false);
        stats.add(folder);
    }
    folder->put(new servlib::storage_int_c(name, value));
}

void game_ui_port_c::register_loader(const char* name, state_loader_fn loader) {
    // A later registration replaces the earlier one, and a null loader makes apply_records treat
    // the record as unhandled.
    loaders_[name != nullptr ? name : ""] = loader;
}

state_loader_fn game_ui_port_c::find_loader(const char* name) const {
    const auto it = loaders_.find(name != nullptr ? name : "");
    return it != loaders_.end() ? it->second : nullptr;
}

// Gives false only when a loader refuses its record. The remaining records are still applied after
// a refusal, and a record without a loader is logged and skipped without counting as a failure.
bool game_ui_port_c::apply_records(servlib::storage_folder_c& folder, bool full) {
    bool all = true;
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        servlib::storage_item_base_c* record = folder.get(i);
        const state_loader_fn loader = find_loader(record->name().c_str());
        if (loader == nullptr) {
            DAchtung("[state load] handler not found: %s", record->name().c_str());
            continue;
        }
        if (!loader(*record, full)) all = false;
    }
    return all;
}

void game_ui_port_c::init(const char*) {
    if (g_frame_list != nullptr && g_frame_callback != nullptr) {
        // Removed before it is added, so a repeated init does not list the callback twice.
        g_frame_list->Remove(g_frame_callback);
        g_frame_list->Add(g_frame_callback);
    }
    if (g_core == nullptr) return;
    if ((g_core->flags & CORE_SESSION_MOUNTED) == 0) {
        // First start in this process: the base session folder joins the
        // file registry, and the packs are mounted again over it.
        FileRegisterFolder(g_core->folder_path(16, false).c_str());
    } else {
        // On later starts the folder is already registered, so only the ready callbacks run.
        FileRegistryReadyCallbacks().Call();
    }
    g_core->flags |= CORE_SESSION_MOUNTED;
    g_core->load_game_data();
    // The economy table from the game tables' "difficulty" block.
    if (game_config_c* config = g_game_config())
        economy_table_.read_difficulty_records(config->config_table().get_block(u"difficulty"));
}

// CORE_SESSION_MOUNTED stays set, so the next init in this process does not register the session
// folder again.
void game_ui_port_c::term() {
    if (g_frame_list != nullptr && g_frame_callback != nullptr) g_frame_list->Remove(g_frame_callback);
    if (g_core == nullptr) return;
    g_core->realtime_timers.fire_all();
    g_core->log_timers.clear();
}

// Only stores the pair. Change it while no game UI is between init and term, because term removes
// the pair set at that moment, not the one init added.
void SetGameUiFrameCallback(Callbacker_T<void>* frame_list, void (*frame_callback)()) {
    g_frame_list = frame_list;
    g_frame_callback = frame_callback;
}

Callbacker_T<void>* GameUiFrameList() { return g_frame_list; }
game_ui_frame_fn GameUiFrameCallback() { return g_frame_callback; }

void SetGameUiFactory(create_game_ui_fn factory) { g_factory = factory; }

bool HasGameUiFactory() { return g_factory != nullptr; }

// Without a factory the caller receives a plain new object and has to delete it.
game_ui_port_c* create_game_ui() { return g_factory != nullptr ? g_factory() : new game_ui_port_c(); }

bool GameUiExists() { return g_exists; }
// Set by hand: create_game_ui does not touch this flag.
void SetGameUiExists(bool exists) { g_exists = exists; }

// ---- the level-up queue ----------------------------------------------------------------------

std::uint32_t game_ui_port_c::levelup_count() const {
    // Summed in 64 bits and capped at the largest 32-bit value instead of wrapping. Entries at
    // zero or below add nothing, so counts of 2, 0 and 3 give 5.
    std::uint64_t total = 0;
    for (const levelup_entry_s& entry : levelup_queue_)
        if (entry.count > 0) total += static_cast<std::uint32_t>(entry.count);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

const std::vector<std::string>& game_ui_port_c::spirit_order() const {
    // Static because the function returns a reference, which must outlive the call.
    static const std::vector<std::string> none;
    return none;
}

// The pointer leads into the vector, so adding or removing entries can invalidate it. A created
// entry starts at 0 and the caller has to raise it; until then levelup_count ignores it.
game_ui_port_c::levelup_entry_s* game_ui_port_c::find_levelup_entry(const char* name, bool create) {
    const std::string key = name != nullptr ? name : "";
    for (levelup_entry_s& entry : levelup_queue_)
        if (entry.name == key) return &entry;
    if (!create) return nullptr;
    levelup_queue_.push_back({key, 0});
    return &levelup_queue_.back();
}

void game_ui_port_c::pop_levelup_queue() {
    if (levelup_queue_.empty()) return;
    // Takes one level-up from the oldest entry: with A at 2 and B at 1, the first pop leaves A at
    // 1, the second erases A and B comes to the front.
    if (--levelup_queue_.front().count <= 0) levelup_queue_.erase(levelup_queue_.begin());
}

void game_ui_port_c::remove_levelup_entry(std::size_t index) {
    // Drops the whole entry whatever its count; an index past the end is ignored.
    if (index < levelup_queue_.size()) levelup_queue_.erase(levelup_queue_.begin() + static_cast<std::ptrdiff_t>(index));
}

void game_ui_port_c::refresh_chat_pause() { set_pause_flags(kChatPause, is_chat_on_screen()); }

// ---- recent locations ------------------------------------------------------------------

void game_ui_port_c::note_location(const char* name, bool arena) {
    if (name == nullptr) return;
    std::vector<std::string>& list = arena ? recent_arenas_ : recent_maps_;
    const auto listed = std::find(list.begin(), list.end(), name);
    if (listed != list.end()) {
        // Moves the name to the front and keeps the order of the rest: noting C in A, B, C gives
        // C, A, B. The list has not grown, so no trim is needed.
        std::rotate(list.begin(), listed, listed + 1);
        return;
    }
    list.insert(list.begin(), name);
    // The session's current location is spared, since trimming unloads what it takes off the
    // lists.
    trim_recent(g_core != nullptr && g_core->session ? g_core->session->current_location_name() : nullptr);
}

// Spares no name, so the current location can be unloaded too unless it heads its list.
void game_ui_port_c::trim_recent_locations() { trim_recent(nullptr); }

// Only the lists change here; nothing is unloaded.
void game_ui_port_c::forget_location(const char* name) {
    if (name == nullptr) return;
    for (std::vector<std::string>* list : {&recent_maps_, &recent_arenas_})
        list->erase(std::remove(list->begin(), list->end(), name), list->end());
}

void game_ui_port_c::trim_recent(const char* spare) {
    const game_config_c* config = g_game_config();
    // At least 1, which also keeps a negative setting from turning into a huge unsigned limit.
    // Without a config the limit is 2.
    const std::size_t keep_maps = static_cast<std::size_t>(std::max(1, config != nullptr ? config->in_mem_maps : 2));
    const std::size_t keep_arenas =
        static_cast<std::size_t>(std::max(1, config != nullptr ? config->in_mem_arenas : 2));
    // Each unload may reach back here (a location's store runs game code):
    // take the name off the list before unloading it. The most recent name
    // always stays.
    for (auto [trimmed, keep] : {std::pair{&recent_maps_, keep_maps}, std::pair{&recent_arenas_, keep_arenas}}) {
        std::size_t i = trimmed->size();
        // Walks from the oldest name and stops before index 0. With A, B, C, D, a limit of 2 and D
        // spared, C and then B go, leaving A and D. A list can stay over its limit when the spared
        // name is in the way.
        while (trimmed->size() > keep && i > 1) {
            --i;
            if (i >= trimmed->size()) {
                i = trimmed->size();  // an unload changed the list: walk on from its end
                continue;
            }
            if (spare != nullptr && (*trimmed)[i] == spare) continue;
            // A copy, because the erase destroys the string that the unload still needs.
            const std::string gone = (*trimmed)[i];
            trimmed->erase(trimmed->begin() + static_cast<std::ptrdiff_t>(i));
            if (g_core != nullptr && g_core->session) g_core->session->unload_location(gone.c_str());
        }
    }
}

// Removes the unit's entries along with those whose owner pointer is null; a null unit therefore
// only sweeps out the latter.
void item_effect_table_s::item_effects_remove_unit(std::int32_t kind, const servlib::hook_target_c* unit) {
    if (kind < 0 || kind >= kKinds) return;
    std::vector<item_effect_ref_t>& list = lists[kind];
    // Going backwards lets the last entry fill the gap without another look, as it has already
    // been checked. The order of the list is not kept: removing the middle of a, b, c, d at b
    // gives a, d, c.
    for (std::size_t i = list.size(); i > 0; --i) {
        const servlib::hook_target_c* held = list[i - 1]->owner.target;
        if (held != nullptr && held != unit) continue;
        // The list's reference goes; a dispatch may still hold its own.
        if (i < list.size()) list[i - 1] = std::move(list.back());
        list.pop_back();
    }
}

bool item_effect_table_s::item_effects_contains(std::int32_t kind, const servlib::hook_target_c* unit, std::int32_t id) const {
    // A null unit is refused, as it would otherwise match entries whose owner pointer is null.
    if (kind < 0 || kind >= kKinds || unit == nullptr) return false;
    const std::vector<item_effect_ref_t>& list = lists[kind];
    for (std::size_t i = list.size(); i > 0; --i)
        if (list[i - 1]->owner.target == unit && list[i - 1]->id == id) return true;
    return false;
}

void item_effect_table_s::clear() {
    for (std::vector<item_effect_ref_t>& list : lists) list.clear();
    // The next countdown starts from a full period.
    countdown = period;
}
