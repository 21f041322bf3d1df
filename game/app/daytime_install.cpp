#include "game/app/daytime_install.h"

#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "game/core/daytime.h"

namespace qx {

const scene_light_keys_s* sceneLightKeys() {
    static scene_light_keys_s keys;
    for (int i = 0; i < scene_light_keys_s::kCount; ++i) {
        const SceneLightParam_t* param = SceneGetLightParam(i);
        keys.hours[i] = param->hour;
        keys.phases[i] = param->phase;
    }
    return &keys;
}

void installDaytimeSources() {
    daytime_sources_s sources = daytime_sources();
    sources.light_keys = &sceneLightKeys;
    set_daytime_sources(sources);
    // The world's time source must never read g_sceneTimeOfDay back: the
    // scene asks the core, the core asks the world.
    g_sceneTimeOfDay = &world_time_of_day;
}

}  // namespace qx
