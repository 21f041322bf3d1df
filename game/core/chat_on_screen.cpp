/*
 * Answers whether the form "chat" is open, after checking that there is a game UI to ask.
 */
#include "game/core/chat_on_screen.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

bool is_chat_on_screen() {
    if (!GameUiExists() || g_core == nullptr || !g_core->ui) return false;
    const game_ui_port_c& ui = *g_core->ui;
    if ((ui.state_flags & game_ui_port_c::kStateDeferredChatAnswer) != 0) return false;
    return ui.is_form_open("chat");
}
