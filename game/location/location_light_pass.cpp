/*
 * Hooks the current location's sky drawing onto the engine world's event and, when the event
 * fires, gives the sky its own copies of the camera matrices.
 */
#include "game/location/location_light_pass.h"

#include <cstring>

#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"

namespace qx {

void setLocationLightPass(bool enabled) {
    Callbacker_T<void>& event = DevirOnWater();
    // Emptying the list first keeps repeated enabling from drawing the sky twice, but it drops
    // every other handler too.
    event.ReleaseList();
    if (enabled) event.Add(&locationLightPass);
}

void locationLightPass() {
    ModuleCore_c* core = g_core;
    if (core == nullptr || !core->session) return;
    game_location_c* location = core->session->current_location();
    if (location == nullptr) return;
    platform::D3DXMATRIX view, projection;
    std::memcpy(&view, core->camera.view, sizeof core->camera.view);
    std::memcpy(&projection, core->camera.projection, sizeof core->camera.projection);
    location->sky().draw(DevirGetHour(), view, projection);
}

}  // namespace qx
