// Applying the player's options: what previews at once, what waits for the
// final apply (the display device and the language), and the first start's
// recommended settings.
#include "game/ui/forms/form_options.h"
#include "game/ui/ui_game.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/texture_quality.h"
#include "game/core/audio_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool device_settings_differ(const game_options_s& a, const game_options_s& b) {
    return a.screen_width != b.screen_width || a.screen_height != b.screen_height ||
           a.refresh_rate != b.refresh_rate || a.multisampling != b.multisampling || a.vsync != b.vsync ||
           a.texture_quality_1 != b.texture_quality_1 || a.texture_quality_2 != b.texture_quality_2 ||
           a.texture_quality_3 != b.texture_quality_3 || a.texture_quality_4 != b.texture_quality_4;
}

float signed_sensitivity(float magnitude, bool inverted) { return inverted ? -magnitude : magnitude; }

}  // namespace

bool UI_Game_c::apply_options(const game_options_s& o, bool final, bool force) {
    game_options_s current;
    get_options(current);
    game_config_c& c = game_config();
    const bool device_differs = device_settings_differ(o, current);
    bool rebuilt = false;

    // The display device: only a final apply changes it.
    if (final && (force || o.texture_quality_1 != current.texture_quality_1))
        RenderSetTextureQuality(1, o.texture_quality_1);
    if ((device_differs && final) || force) {
        RenderSetTextureQuality(2, o.texture_quality_2);
        RenderSetTextureQuality(3, o.texture_quality_3);
        RenderSetTextureQuality(4, o.texture_quality_4);
        c.set_fsaa(o.multisampling);
        c.set_vsync(o.vsync);
        const bool size_differs = o.screen_width != current.screen_width ||
                                  o.screen_height != current.screen_height ||
                                  o.refresh_rate != current.refresh_rate;
        if (size_differs || force) {
            c.ScreenResoultionX = o.screen_width;
            c.ScreenResoultionY = o.screen_height;
            c.set_refresh_rate(o.refresh_rate);
            // Without a device the size waits for the next device start.
            if (g_pD3DDevice != nullptr) RenderChangeVideoMode(o.screen_width, o.screen_height, c.windowed);
            relayout_forms(o.screen_width, o.screen_height);
            ++options_rebuilds;
            rebuilt = true;
        }
        for (std::int32_t slot = 2; slot <= 4; ++slot) RenderClearTextureQualityChanged(slot);
    }

    // The language: the running game only (app.ini is not written).
    if ((final && o.language != current.language) || force) {
        if (app_config_c* app = g_app_config()) {
            const std::size_t n = std::min(o.language.size(), sizeof app->language - 1);
            std::memcpy(app->language, o.language.data(), n);
            app->language[n] = 0;
            if (g_core != nullptr) g_core->load_language(app->language);
        }
        if (!rebuilt) {
            relayout_forms(c.ScreenResoultionX, c.ScreenResoultionY);
            ++options_rebuilds;
        }
    }

    // Everything else takes effect at once.
    if (force || o.shadowmap_4sample != current.shadowmap_4sample) c.set_shadowmap_4sample(o.shadowmap_4sample);
    if (force || o.texture_filter != current.texture_filter) c.set_filter(o.texture_filter);
    if (force || rebuilt || o.shadow_resolution != current.shadow_resolution)
        c.set_shadow_resolution(o.shadow_resolution);
    if (force || o.master_volume != current.master_volume) {
        c.set_master_volume(o.master_volume);
        game_audio_port().set_master_volume(o.master_volume);
    }
    if (force || o.music_volume != current.music_volume || o.music != current.music) {
        c.set_music(o.music_volume, o.music);
        game_audio_port().set_music_volume(o.music ? o.music_volume : 0.0f);
    }
    if (force || o.sound_volume != current.sound_volume || o.sounds != current.sounds) {
        c.set_sounds(o.sound_volume, o.sounds);
        game_audio_port().set_effects_volume(o.sounds ? o.sound_volume : 0.0f);
    }
    if (force || o.gamma != current.gamma) {
        c.set_gamma(o.gamma);
        if (g_pD3DDevice != nullptr) RenderApplyGamma(true, o.gamma, g_r_gammar, g_r_gammag, g_r_gammab);
    }
    if (force || o.anim_speed != current.anim_speed) c.set_anim_speed(o.anim_speed);
    if (force || o.clip_distance != current.clip_distance) c.set_clip_distance(o.clip_distance);
    if (force || o.water_quality != current.water_quality) {
        // The engine's water knows levels 1 and 2 only; the option keeps its value.
        c.set_water_quality(std::clamp(o.water_quality, 1, 2));
        c.r_water_quality = o.water_quality;
    }
    if (force || o.rotate_radar != current.rotate_radar) c.RotateRadar = o.rotate_radar;
    const float magnitude = 0.01f + 0.69f * o.camera_sensitivity;
    if (force || o.invert_camera_x != current.invert_camera_x || o.invert_camera_y != current.invert_camera_y ||
        o.camera_sensitivity != current.camera_sensitivity) {
        c.map_camera_sens_x = c.arena_camera_sens_x = signed_sensitivity(magnitude, o.invert_camera_x);
        c.map_camera_sens_y = c.arena_camera_sens_y = signed_sensitivity(magnitude, o.invert_camera_y);
    }
    if (force || o.shadow_mesh != current.shadow_mesh) {
        c.r_shadow_mesh = o.shadow_mesh;
        c.set_shadow_mesh(o.shadow_mesh);
    }
    if (force || o.stereo != current.stereo) c.EnableStereoMode = o.stereo;
    if (force || o.stereo_eye_distance != current.stereo_eye_distance)
        c.StereoEyesDist = 0.01f + 0.49f * o.stereo_eye_distance;
    if (force || o.movies != current.movies) c.cl_movies = o.movies;
    return !final && !force && device_differs;
}

void UI_Game_c::run_first_configuration() {
    game_form_options_c form(nullptr, "", "options", "", nullptr);
    form.autoconfigure();
}
