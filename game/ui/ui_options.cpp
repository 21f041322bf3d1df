// Applying the player's options: what previews at once, what waits for the
// start or the device (the display device and the language), and the first
// start's recommended settings.
#include "game/ui/forms/form_map.h"
#include "game/ui/forms/form_options.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/texture_quality.h"
#include "game/core/audio_port.h"
#include "game/core/game_math.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool device_settings_differ(const game_options_s& a, const game_options_s& b) {
    return a.screen_width != b.screen_width || a.screen_height != b.screen_height ||
           a.refresh_rate != b.refresh_rate || a.fsaa != b.fsaa || a.vsync != b.vsync ||
           a.skipmip_landscape != b.skipmip_landscape || a.skipmip_particles != b.skipmip_particles ||
           a.skipmip_units != b.skipmip_units || a.skipmip_other != b.skipmip_other;
}

float signed_sensitivity(float magnitude, bool inverted) { return inverted ? -magnitude : magnitude; }

}  // namespace

bool UI_Game_c::apply_options(const game_options_s& o, bool at_start, bool apply_device) {
    game_options_s current;
    get_options(current);
    game_config_c& c = game_config();
    const bool changed = device_settings_differ(o, current);
    bool relaid = false;

    // The language first: the forms laid out below read its texts.
    bool language_changed = false;
    if (apply_device || (at_start && o.language != current.language)) {
        if (app_config_c* app = g_app_config()) {
            const std::size_t n = std::min(o.language.size(), sizeof app->language - 1);
            std::memcpy(app->language, o.language.data(), n);
            app->language[n] = 0;
            if (g_core != nullptr) {
                // The gui draws from the core's table: a reload replaces it,
                // so the gui takes the new one instead of keeping the freed.
                gui_module_c* gui = gui_module_c::instance();
                const bool gui_reads_it = gui != nullptr && gui->language_table() != nullptr &&
                                          gui->language_table() == g_core->language.get();
                g_core->load_language(app->language);
                if (gui_reads_it) gui->set_language_table(g_core->language.get());
            }
        }
        language_changed = true;
    }

    if (apply_device || (at_start && o.skipmip_landscape != current.skipmip_landscape))
        RenderSetTextureQuality(1, o.skipmip_landscape);
    if (apply_device || (changed && at_start)) {
        RenderSetTextureQuality(2, o.skipmip_particles);
        RenderSetTextureQuality(3, o.skipmip_units);
        RenderSetTextureQuality(4, o.skipmip_other);
        c.set_fsaa(o.fsaa);
        c.set_vsync(o.vsync);
        // The mode sets below are the UI's own: nothing may answer them.
        core_display_mode_callbacks().ReleaseList();
        const bool reset_pending = g_core != nullptr && (g_core->flags & CORE_DISPLAY_MODE_CHANGED) != 0;
        if (reset_pending || changed) {
            c.ScreenResoultionX = o.screen_width;
            c.ScreenResoultionY = o.screen_height;
            c.set_refresh_rate(o.refresh_rate);
            set_display_size(o.screen_width, o.screen_height, c.windowed);
            relayout_forms(o.screen_width, o.screen_height);
            ++options_rebuilds;
            relaid = true;
            if (g_core != nullptr) g_core->flags |= CORE_DISPLAY_MODE_CHANGED;
        }
        for (std::int32_t slot = 2; slot <= 4; ++slot) RenderClearTextureQualityChanged(slot);
        core_display_mode_callbacks().Add(&UI_Game_c::display_mode_entry);
    }
    // A new language needs the forms' texts again (once: a new size already
    // laid them out).
    if (language_changed && !relaid) {
        relayout_forms(o.screen_width, o.screen_height);
        ++options_rebuilds;
    }

    // Everything else: at start, or where the value differs.
    const auto wanted = [at_start](const auto& next, const auto& now) { return at_start || next != now; };
    if (apply_device || wanted(o.filter, current.filter)) c.set_filter(o.filter);
    if (wanted(o.shadowmap_4sample, current.shadowmap_4sample)) c.set_shadowmap_4sample(o.shadowmap_4sample);
    if (relaid || wanted(o.shadow_resolution, current.shadow_resolution)) c.set_shadow_resolution(o.shadow_resolution);
    if (wanted(o.master_volume, current.master_volume)) {
        c.set_master_volume(o.master_volume);
        game_audio_port().set_master_volume(o.master_volume);
    }
    if (wanted(o.music_volume, current.music_volume) || o.music_on != current.music_on) {
        c.set_music(o.music_volume, o.music_on);
        game_audio_port().set_music_volume(o.music_on ? o.music_volume : 0.0f);
    }
    if (wanted(o.sound_volume, current.sound_volume) || o.sound_on != current.sound_on) {
        c.set_sounds(o.sound_volume, o.sound_on);
        game_audio_port().set_effects_volume(o.sound_on ? o.sound_volume : 0.0f);
    }
    if (wanted(o.gamma, current.gamma)) {
        c.set_gamma(o.gamma);
        if (g_pD3DDevice != nullptr) RenderApplyGamma(true, o.gamma, g_r_gammar, g_r_gammag, g_r_gammab);
    }
    if (wanted(o.anim_speed, current.anim_speed)) c.set_anim_speed(o.anim_speed);
    if (wanted(o.clip_distance, current.clip_distance)) c.set_clip_distance(o.clip_distance);
    if (wanted(o.water_quality, current.water_quality)) {
        // The engine's water knows levels 1 and 2 only; the option keeps its value.
        c.set_water_quality(std::clamp(o.water_quality, 1, 2));
        c.r_water_quality = o.water_quality;
    }
    if (wanted(o.rotate_radar, current.rotate_radar)) {
        const bool turned = o.rotate_radar != c.RotateRadar;
        c.RotateRadar = o.rotate_radar;
        // The open map turns its radar now, not at its next tick.
        if (turned)
            if (auto* map = dynamic_cast<game_form_map_c*>(get_map_form())) map->update_minimap();
    }
    // The camera and stereo values are stored scaled: the record's fraction
    // of a value the configuration already holds would not give it back
    // exactly (nor the other axes' magnitudes), so an unchanged record
    // leaves them as they are.
    if (o.invert_x != current.invert_x || o.invert_y != current.invert_y ||
        o.mouse_sens != current.mouse_sens) {
        const float magnitude = 0.01f + 0.69f * o.mouse_sens;
        c.map_camera_sens_x = c.arena_camera_sens_x = signed_sensitivity(magnitude, o.invert_x);
        c.map_camera_sens_y = c.arena_camera_sens_y = signed_sensitivity(magnitude, o.invert_y);
    }
    if (wanted(o.unit_shadow, current.unit_shadow)) {
        c.r_shadow_mesh = o.unit_shadow;
        c.set_shadow_mesh(o.unit_shadow);
    }
    if (wanted(o.stereo, current.stereo)) c.EnableStereoMode = o.stereo;
    if (o.stereo_effect != current.stereo_effect)
        c.StereoEyesDist = 0.01f + 0.49f * o.stereo_effect;
    if (wanted(o.movies, current.movies)) c.cl_movies = o.movies;
    return !at_start && !apply_device && changed;
}

void UI_Game_c::run_first_configuration() {
    game_form_options_c form(nullptr, "", "options", "", nullptr);
    form.autoconfigure();
}
