#include "game/camera/camera_facts.h"

#include "game/atoms/atom.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"

namespace {
camera_facts_c g_default_facts;
camera_facts_c* g_facts = nullptr;
}  // namespace

game_ui_port_c* camera_facts_c::game_ui() {
    if (!GameUiExists() || g_core == nullptr) return nullptr;
    return g_core->ui.get();
}

void camera_facts_c::clear_action_camera_marks() {
    if (g_core == nullptr || !g_core->session) return;
    game_location_c* location = g_core->session->current_location();
    if (location == nullptr) return;
    for (atom_c* atom = location->first_atom(); atom != nullptr; atom = location->next_atom(atom))
        atom->flags &= ~ATOM_NEVER_DIM;
}

void camera_facts_c::emit_flying_texts() {
    game_ui_port_c* ui = game_ui();
    if (ui == nullptr) return;
    if (arena_form_port_c* form = ui->get_arena_form()) form->emit_flying_texts();
}

camera_facts_c& camera_facts() { return g_facts != nullptr ? *g_facts : g_default_facts; }
void set_camera_facts(camera_facts_c* facts) { g_facts = facts; }
