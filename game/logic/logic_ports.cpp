#include "game/logic/logic_ports.h"

// The core module's ports and the world objects are not in this build yet:
// no game UI, no session, no clients.
bool logic_ui_exists() { return false; }
std::uint32_t logic_ui_flags() { return 0; }
bool logic_ui_refresh_form_tag(const char*, const char*) { return false; }
lua_funcset_c* logic_game_lua() { return nullptr; }
bool logic_client_uid(const client_c*, std::uint32_t*) { return false; }
bool logic_client_persistent(const client_c*) { return true; }
