/*
 * Lets the logic code reach the game UI, the session, the world and the program above it without
 * depending on their concrete types. UI and session calls look their target up through the core
 * module each time and fall back to a neutral answer when it is absent. World, achievement, title
 * picture, app service and location calls go through pointers held here, which the set_ functions
 * replace. Those pointers are plain globals without a lock, and the installed objects are not
 * owned here.
 */
#include "game/logic/logic_ports.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/log.h"

namespace {

// Null has three causes: no UI exists, there is no core module, or the core's ui pointer is empty.
// The core test must come before the dereference below.
game_ui_port_c* game_ui() {
    if (!GameUiExists() || g_core == nullptr) return nullptr;
    return g_core->ui.get();
}

}  // namespace

bool logic_ui_exists() { return game_ui() != nullptr; }

game_ui_port_c* logic_game_ui() { return game_ui(); }

std::uint32_t logic_ui_flags() {
    game_ui_port_c* ui = game_ui();
    return ui != nullptr ? ui->flags() : 0;
}

bool logic_ui_refresh_form_tag(const char* form, const char* tag) {
    game_ui_port_c* ui = game_ui();
    return ui != nullptr && ui->refresh_form_tag(form, tag);
}

void logic_ui_stat_list_append(const char* text) {
    if (game_ui_port_c* ui = game_ui()) ui->stat_list_append(text);
}

void logic_ui_refresh_chat_pause() {
    if (game_ui_port_c* ui = game_ui()) ui->refresh_chat_pause();
}

lua_funcset_c* logic_game_lua() {
    if (g_core == nullptr || !g_core->session) return nullptr;
    return g_core->session->lua_state();
}

logic_unit_c* logic_hero_lu() {
    if (g_core == nullptr || !g_core->session) return nullptr;
    return g_core->session->get_hero_lu();
}

// Walks from server to session data, stopping at the first null. The caller gets the address of
// the live counter, not a copy, so advancing it changes the session data.
std::uint32_t* logic_item_id_seed() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    server_session_data_c* data = server != nullptr ? server->session_data() : nullptr;
    return data != nullptr ? data->item_id_seed() : nullptr;
}

bool logic_map_init_text(const char* item, std::string* text) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    server_session_data_c* data = server != nullptr ? server->session_data() : nullptr;
    return data != nullptr && data->map_init_text(item, text);
}

void logic_wait_map_init(const char* item, logic_unit_c* unit) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    server_session_data_c* data = server != nullptr ? server->session_data() : nullptr;
    if (data != nullptr && unit != nullptr) data->wait_map_init(item, unit);
}

std::int32_t logic_ui_stat_get(const char* name) {
    game_ui_port_c* ui = game_ui();
    return ui != nullptr ? ui->stat_get(name) : 0;
}

void logic_ui_stat_set(const char* name, std::int32_t value) {
    if (game_ui_port_c* ui = game_ui()) ui->stat_set(name, value);
}

void logic_ui_stat_add(const char* name, std::int32_t amount) {
    if (game_ui_port_c* ui = game_ui()) ui->stat_add(name, amount);
}

void logic_ui_set_override_by_name(const char* name, std::int32_t direction) {
    if (game_ui_port_c* ui = game_ui()) ui->set_ui_override_by_name(name, direction);
}

// A false result from the null tests leaves uid untouched, so callers must check the result before
// reading it.
bool logic_client_uid(const client_c* client, std::uint32_t* uid) {
    return client != nullptr && uid != nullptr && logic_world_port().client_uid(*client, *uid);
}

// A null client counts as persistent, the same answer the default world port gives.
bool logic_client_persistent(const client_c* client) {
    return client == nullptr || logic_world_port().client_persistent(*client);
}

// Without a UI the limit is the largest 32-bit value, so no difficulty can exceed it.
std::uint32_t logic_ui_location_difficulty_limit() {
    game_ui_port_c* ui = game_ui();
    return ui != nullptr ? ui->location_difficulty_limit() : 0xFFFFFFFFu;
}

namespace {
logic_world_port_c g_default_world_port;
// Never null: it starts at the default port and the setter swaps null for that default, which is
// why logic_world_port dereferences it unchecked.
logic_world_port_c* g_world_port = &g_default_world_port;
}  // namespace

logic_world_port_c& logic_world_port() { return *g_world_port; }

void logic_world_port_c::bind_client(logic_unit_c& unit, client_c& client, bool quiet) {
    (void)quiet;
    unit.set_client(&client);
    // The OR sets two bits, then the mask clears the client uid bit and leaves the others alone:
    // 0x1001 becomes 0x3005, then 0x2005.
    unit.set_flags((unit.flags() | logic_unit_c::kBound | logic_unit_c::kPlaced) & ~logic_unit_c::kClientUid);
}

void set_logic_world_port(logic_world_port_c* port) {
    g_world_port = port != nullptr ? port : &g_default_world_port;
}

namespace {
void (*g_logic_achievement_reporter)(const char*) = nullptr;
}  // namespace

void logic_report_achievement(const char* name) {
    // Without a reporter the name is dropped, not kept for one installed later.
    if (g_logic_achievement_reporter != nullptr && name != nullptr) g_logic_achievement_reporter(name);
}

void set_achievement_reporter(void (*reporter)(const char* name)) { g_logic_achievement_reporter = reporter; }

namespace {
void (*g_logic_title_picture)(const char*, bool) = nullptr;
}  // namespace

void logic_title_picture(const char* picture, bool shown) {
    if (g_logic_title_picture != nullptr && picture != nullptr && picture[0] != '\0') g_logic_title_picture(picture, shown);
}

void set_title_picture_hook(void (*hook)(const char* picture, bool shown)) { g_logic_title_picture = hook; }

namespace {
app_services_port_c* g_app_services = nullptr;
}

app_services_port_c& app_services_port() {
    // Built on the first call and kept until the program ends, so the returned reference is valid
    // even with nothing installed. A reference kept by a caller does not follow a later
    // set_app_services_port.
    static app_services_port_c headless;
    return g_app_services != nullptr ? *g_app_services : headless;
}

void set_app_services_port(app_services_port_c* port) { g_app_services = port; }

namespace {
logic_open_location_fn g_open_location = nullptr;
}

void set_logic_open_location(logic_open_location_fn opener) { g_open_location = opener; }

bool logic_open_location(const char* name, bool show) {
    if (g_open_location == nullptr) {
        // The null name is replaced by an empty text because formatting a null string with %s is
        // undefined.
        QXE_LOG(zv::LOG_WARNING, u"logic_open_location", "no location opener: location [%s] not opened",
                name != nullptr ? name : "");
        return false;
    }
    return g_open_location(name, show);
}
