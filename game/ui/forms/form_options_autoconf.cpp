// The options screen's recommended settings: fixed defaults, the "autoconf"
// row closest to this machine's performance index, and the rules for small
// video and system memory.
#include "game/ui/forms/form_options.h"
#include "game/ui/forms/hardware_profile.h"

#include "engine/gui/gui_button_check.h"
#include "engine/gui/gui_combobox.h"
#include "engine/gui/gui_slider.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

#include <cmath>

namespace {

// Video memory up to 128 MiB: no shadows, no antialiasing, coarser textures.
constexpr std::uint64_t kSmallVideoMemory = 134217728ull;
// Video memory up to 256 MiB or system memory up to 1 GiB: one map and one
// arena kept in memory.
constexpr std::uint64_t kModestVideoMemory = 268435456ull;
constexpr std::uint64_t kModestSystemMemory = 1073741824ull;

}  // namespace

// Settles the values in layers, each overriding the one before: fixed defaults, then the matching
// table row, then the limits for small memory. The controls are moved along with edited_, and one
// apply_options call at the end passes on the result.
void game_form_options_c::autoconfigure() {
    hardware_profile_s profile;
    read_hardware_profile(profile);
    const std::int32_t index = performance_index(profile);

    // A control that is absent or of another type gives null in the cast and is skipped, so the
    // record still gets its value when the layout has no such control.
    auto check = [&](const char* name, bool on) {
        if (auto* button = dynamic_cast<gui_button_check_c*>(find_control(name))) button->set_checked(on);
    };
    auto slider = [&](const char* name, std::int32_t value) {
        if (auto* s = dynamic_cast<gui_slider_c*>(find_control(name))) s->set_value(value);
    };
    auto combo = [&](const char* name, std::int32_t value) {
        if (auto* box = dynamic_cast<gui_combobox_c*>(find_control(name))) box->select_by_data(value);
    };

    // Collects whether the edited record was touched; when it stays false, the apply at the end is
    // left out.
    bool changed = false;
    // The comparison has to come before the assignment, otherwise the old value is gone and no
    // change would ever be seen.
    auto set_bool = [&](bool game_options_s::*field, bool value, const char* control) {
        changed |= edited_.*field != value;
        edited_.*field = value;
        check(control, value);
    };
    // The slider position is passed separately because its scale is not the same for each field:
    // volume 0.75 sits at 75, but gamma 1.0 sits at 50.
    auto set_float = [&](float game_options_s::*field, float value, const char* control, std::int32_t position) {
        changed |= edited_.*field != value;
        edited_.*field = value;
        slider(control, position);
    };
    set_bool(&game_options_s::vsync, true, "onof_vsync");
    set_bool(&game_options_s::sound_on, true, "onof_sound");
    set_float(&game_options_s::sound_volume, 0.75f, "volume_sound", 75);
    set_bool(&game_options_s::music_on, true, "onof_music");
    set_float(&game_options_s::music_volume, 0.5f, "volume_music", 50);
    set_float(&game_options_s::mouse_sens, 0.27f, "mouse_sens", 27);
    set_float(&game_options_s::stereo_effect, 0.11f, "stereo_effect", 11);
    set_float(&game_options_s::gamma, 1.0f, "slider_gamma", 50);
    changed |= edited_.anim_speed != 0;
    edited_.anim_speed = 0;
    combo("combo_box_anim_speed", 0);
    set_bool(&game_options_s::rotate_radar, true, "onof_radar");
    set_bool(&game_options_s::invert_x, false, "onof_mouse_invert_x");
    set_bool(&game_options_s::invert_y, false, "onof_mouse_invert_y");
    set_bool(&game_options_s::stereo, false, "onof_stereo");
    set_bool(&game_options_s::unit_shadow, true, "onof_unit_shadow");
    set_bool(&game_options_s::movies, true, "onof_movies");
    // The rate is reset before the list is rebuilt, since the rebuild works from the edited
    // record.
    changed |= edited_.refresh_rate != 0;
    edited_.refresh_rate = 0;
    rebuild_refresh_combo();

    game_config_c& config = game_config();
    const servlib::block_par_c& table = config.config_table();
    const servlib::block_par_c* autoconf = table.get_block(u"autoconf");
    // A missing or empty table leaves the row null, and the fixed defaults above then stand.
    const servlib::block_par_c* row =
        autoconf != nullptr && autoconf->block_count() != 0 ? choose_autoconf_row(*autoconf, index) : nullptr;
    if (row != nullptr) {
        // The row is written into edited_ first and the returned bits tell which fields it set.
        // The list below is built after that, so it holds the new values, and controls without
        // their bit stay as they are.
        const std::uint32_t set = apply_autoconf_row(*row, edited_);
        if ((set & AUTOCONF_FSAA) != 0) check("onof_fsaa", edited_.fsaa);
        const std::pair<std::uint32_t, std::pair<const char*, std::int32_t>> combos[] = {
            {AUTOCONF_SHADOWS, {"combo_box_shadows", edited_.shadow_resolution}},
            {AUTOCONF_DISTANCE, {"combo_box_distance", edited_.clip_distance}},
            {AUTOCONF_WATER, {"combo_box_water", edited_.water_quality}},
            {AUTOCONF_FILTER, {"combo_box_filtering", edited_.filter}},
            {AUTOCONF_MIP_LANDSCAPE, {"combo_box_mipland", edited_.skipmip_landscape}},
            {AUTOCONF_MIP_UNITS, {"combo_box_mipunits", edited_.skipmip_units}},
            {AUTOCONF_MIP_OTHER, {"combo_box_mipother", edited_.skipmip_other}},
        };
        for (const auto& [bit, target] : combos)
            if ((set & bit) != 0) combo(target.first, target.second);
        refresh_pending();
        // A row counts as a change without comparing, even if its values match the old ones.
        changed = true;
    }

    // Has to run after the row, whose shadows, antialiasing and texture values it overrides. The
    // bound is inclusive: exactly 134217728 bytes still gets shadow resolution 0.
    if (profile.video_memory <= kSmallVideoMemory) {
        edited_.fsaa = false;
        check("onof_fsaa", false);
        edited_.shadow_resolution = 0;
        combo("combo_box_shadows", 0);
        edited_.skipmip_landscape = 2;
        combo("combo_box_mipland", 2);
        edited_.skipmip_other = 1;
        combo("combo_box_mipother", 1);
        // Written straight to the configuration, not through the edited record.
        config.bookquality = 3;
        changed = true;
    }
    // Either small memory is enough. A card within the first limit passes this test too, so it
    // gets both sets of rules.
    if (profile.video_memory <= kModestVideoMemory || profile.physical_memory <= kModestSystemMemory) {
        config.in_mem_maps = 1;
        config.in_mem_arenas = 1;
    }

    // Without a frame the second argument is true and the settings are applied for good; on an
    // open screen this is just a preview that OK or Cancel settles later.
    if (changed)
        if (UI_Game_c* ui = game_ui()) ui->apply_options(edited_, frame == nullptr, false);
}
