#include "game/core/game_ui_port.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/module_core.h"

namespace {
create_game_ui_fn g_factory = nullptr;
bool g_exists = false;
Callbacker_T<void>* g_frame_list = nullptr;
void (*g_frame_callback)() = nullptr;
}  // namespace

void game_ui_port_c::init(const char*) {
    if (g_frame_list != nullptr && g_frame_callback != nullptr) {
        g_frame_list->Remove(g_frame_callback);
        g_frame_list->Add(g_frame_callback);
    }
    if (g_core == nullptr) return;
    if ((g_core->flags & CORE_SESSION_MOUNTED) == 0) {
        // First start in this process: the base session folder joins the
        // file registry, and the packs are mounted again over it.
        FileRegisterFolder(g_core->folder_path(16, false).c_str());
    } else {
        FileRegistryReadyCallbacks().Call();
    }
    g_core->flags |= CORE_SESSION_MOUNTED;
    g_core->load_game_data();
}

void game_ui_port_c::term() {
    if (g_frame_list != nullptr && g_frame_callback != nullptr) g_frame_list->Remove(g_frame_callback);
    if (g_core == nullptr) return;
    g_core->realtime_timers.fire_all();
    g_core->log_timers.clear();
}

void SetGameUiFrameCallback(Callbacker_T<void>* frame_list, void (*frame_callback)()) {
    g_frame_list = frame_list;
    g_frame_callback = frame_callback;
}

void SetGameUiFactory(create_game_ui_fn factory) { g_factory = factory; }

game_ui_port_c* create_game_ui() { return g_factory != nullptr ? g_factory() : new game_ui_port_c(); }

bool GameUiExists() { return g_exists; }
void SetGameUiExists(bool exists) { g_exists = exists; }
