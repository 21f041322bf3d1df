#include "game/actions/action_ui.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

game_ui_port_c* action_game_ui() {
    if (!GameUiExists() || g_core == nullptr || !g_core->ui) return nullptr;
    return g_core->ui.get();
}
