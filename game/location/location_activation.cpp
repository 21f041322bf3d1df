// Making a location current, its per-frame step, stopping it, and the escape
// handlers that wait on it (declared in game_location.h).
#include <algorithm>
#include <cstring>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_boat.h"
#include "game/atoms/brain_scenario.h"
#include "game/atoms/mutator.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/server_command.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/location/passfield.h"
#include "game/core/entry_point.h"
#include "game/core/achtung.h"
#include "game/core/app_state.h"
#include "game/core/audio_port.h"
#include "game/core/daytime.h"
#include "engine/servlib/text/servlang.h"
#include "platform/win/clock.h"
#include "game/core/settings.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/escape_handler.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/devir_light.h"
#include "game/location/decals.h"
#include "game/location/engine_world.h"
#include "game/location/game_location.h"
#include "game/location/levels_object.h"
#include "game/location/location_data.h"
#include "game/location/location_map.h"
#include "game/logic/logic_unit.h"
#include "game/location/texture_stream.h"
#include "game/logic/logic_server.h"

namespace location_activation_impl {

constexpr std::uint32_t kPlatformKind = 16;

}  // namespace location_activation_impl

void game_location_c::activate(std::uint32_t load_flags) {
    flags &= ~LOCATION_LEFT;
    // The session's switch lists (atoms switched on and off by the scenario
    // while the location was not current).
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        if (server_session_data_c* data = server->session_data()) data->apply_switches(this);
    create_engine_world();
    if (GameUiExists() && (load_flags & LOCATION_LOAD_PLACE_VIEW) != 0) {
        float view[2] = {0.0f, 0.0f};
        saved_map_view_point(view[0], view[1]);
        if ((load_flags & LOCATION_LOAD_SAVED_VIEW) == 0) {
            const logic_unit_c* hero =
                g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
            if (hero != nullptr) {
                view[0] = hero->position()[0];
                view[1] = hero->position()[2];
            } else {
                auto* map = dynamic_cast<game_location_map_c*>(this);
                if (map == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
                view[0] = map->hero_position[0];
                view[1] = map->hero_position[1];
            }
            // The objects arriving here stand where the player will look.
            if (owner != nullptr) owner->migrator_view_point(name.c_str(), view[0], view[1]);
        }
        landscape_.flag_tiles_in_radius(view[0], view[1], 32.0f);
    }
    landscape_.update();
    if ((flags & LOCATION_NO_STREAMING) == 0) landscape_.stream_manager()->activate();
    omni_lights_.activate();
    light_.apply(true, (flags & LOCATION_ARENA) != 0);
    attach_atoms_to_world();
    for (levels_object_c* piece : levels_) piece->activate();
    if ((flags & LOCATION_NO_STREAMING) == 0) landscape_.decals()->activate();
    // Everything stands in the world: its colliders (the landscape's among
    // them) go live, so that what walks here stands on them.
    if (engine_world_ != nullptr) DevirWorld_c::SetCurrent(engine_world_, true);
    if ((load_flags & LOCATION_LOAD_DATA_ONLY) == 0) activate_game_state();
    // A developer's passability display does not follow into the new
    // location, and its light comes back as the location's own.
    if (developer_mode() && g_core != nullptr) {
        g_core->flags &= ~CORE_PASSFIELD_DISPLAY;
        set_location_light(true);
    }
    // The location's music at the player's volume (tools play at full).
    if (GameUiExists()) {
        const game_config_c* config = g_game_config();
        game_audio_port().set_master_volume(config != nullptr ? config->cl_master_vol : 1.0f);
        game_audio_port().play_theme(playlist.c_str());
    } else {
        game_audio_port().set_master_volume(1.0f);
    }
}

void game_location_c::activate_game_state() {
    // The saved state comes back: a map's data does it as it is bound (and
    // chooses its seeds then), any other data when asked.
    const bool bound_now = location_data == nullptr;
    if (location_data_c* data = get_location_data()) {
        auto* map_data = dynamic_cast<location_map_data_c*>(data);
        if (map_data == nullptr)
            data->apply(this);
        else if (!bound_now)
            map_data->activate(this);
    }
    // The session's boats of this location that it does not hold already.
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        if (server_session_data_c* data = server->session_data()) data->spawn_boats(this);
    renumber_atoms(false);
    // Uids the embryo records gave their objects stay theirs.
    if (embryos) reserve_uid(embryos->max_uid());
    // The session's objects travelling here arrive (held ones get their
    // reveal, the units they arrive at are told) before the units wake.
    if (owner != nullptr) owner->place_migrators(*this);
    // The location's units wake: START_GAME once, ACTIVATED every time; a
    // save being loaded brings the units' messages with it, so none are
    // posted then (a game saved, loaded and saved again stays the same).
    if (owner != nullptr) {
        const ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
        const bool loading_save = server != nullptr && (server->flags() & ModuleLogicServer_c::kLoadingSave) != 0;
        owner->set_units_active(name.c_str(), true, !loading_save);
    }
    // "afterswitch": a scenario command run once after the next activation,
    // with the hero's unit as self.
    if (!GameUiExists()) return;
    servlib::storage_folder_c& vars = g_core->ui->game_vars();
    const servlib::str_c text = vars.get_str("afterswitch");
    if (text.length() == 0) return;
    logic_unit_c* hero = g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
    vars.put(new servlib::storage_str_c("afterswitch", servlib::str_c("")));
    location_exec_text(text.c_str(), hero);
}

void game_location_c::reveal_migrator(atom_c* atom, const logic_unit_c* target) {
    if (atom == nullptr) return;
    game_ui_port_c* ui = GameUiExists() ? g_core->ui.get() : nullptr;
    if (target != nullptr && target->reveal_delay > 0.0f) {
        migrator_reveal_delay_ = target->reveal_delay;
        if (migrator_reveal_ == nullptr) migrator_reveal_ = std::make_unique<on_escape_before_draw_migrators_c>();
        migrator_reveal_->hold(atom);
        if (ui != nullptr) ui->migrators_waiting();
        return;
    }
    if (ui != nullptr) ui->reset_waiting_migrators();
    location_start_client_brain(atom);
    // A boat arriving for the "afterswitch" scene stays unseen until the
    // scene shows it.
    if (ui != nullptr && atom->kind() == ATOM_KIND_BOAT && ui->game_vars().get_str("afterswitch").length() != 0)
        atom->set_alpha(0.0f);
}

void game_location_c::install_migrator_reveal() {
    if (migrator_reveal_ == nullptr) return;
    const float delay = migrator_reveal_delay_;
    migrator_reveal_delay_ = 0.0f;
    add_escape_handler(std::move(migrator_reveal_), delay);
}

void game_location_c::create_engine_world() {
    if (engine_world_ != nullptr) return;
    // The world's tiles each carry a land object of the scene's class: a
    // run without the 3D layer's classes (tools, rule tests) has no world.
    bool land_class = false;
    for (std::int32_t i = 0; i < ObjectClassRegistrator_c::kMaxClasses && !land_class; ++i)
        if (const SceneObjectClass_c* c = SceneClassRegistry().GetClassByIndex(i))
            land_class = std::strcmp(c->GetName(), "landobject") == 0;
    if (!land_class) return;
    engine_world_ = new engine_world_c(landscape_.size_x(), landscape_.size_y());
    landscape_.update_flags |= LANDSCAPE_FULL_UPDATE | LANDSCAPE_APPLY_WATER;
}

void game_location_c::release_engine_world() {
    if (engine_world_ == nullptr) return;
    // The tiles' textures are named by the world's records.
    landscape_.release_tile_textures();
    // The shared state (current scene, collision and land worlds) goes with
    // it when it is the current one.
    if (DevirWorld_c::Current() == engine_world_) DevirWorld_c::SetCurrent(nullptr);
    engine_world_->ReleaseRef();
    engine_world_ = nullptr;
}

void game_location_c::attach_atom(atom_c* atom) {
    if (engine_world_ == nullptr || atom == nullptr || (atom->flags & ATOM_IN_WORLD) != 0) return;
    atom->add_to_world(static_cast<SceneLightWorld_c*>(engine_world_));
}

void game_location_c::detach_atom(atom_c* atom) {
    if (engine_world_ == nullptr || atom == nullptr || (atom->flags & ATOM_IN_WORLD) == 0) return;
    atom->remove_from_world(static_cast<SceneLightWorld_c*>(engine_world_));
}

void game_location_c::attach_atoms_to_world() {
    const bool arena = (flags & LOCATION_ARENA) != 0;
    walk_atoms([&](atom_c* atom) {
        attach_atom(atom);
        if (!arena && (atom->flags & COLSHAPE_REGISTERED) == 0) atom->update_transform(atom->scale(), atom->angle_z());
    });
}

void game_location_c::detach_atoms_from_world() {
    walk_atoms([&](atom_c* atom) { detach_atom(atom); });
}

void game_location_c::finish_dimming() {
    walk_atoms([](atom_c* atom) {
        mutator_c* slot = atom->mutator(MUTATOR_DIMMING);
        if (slot == nullptr) return;
        auto* dimming = dynamic_cast<mutator_dimming_c*>(slot);
        if (dimming == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        dimming->reset();
    });
}

void game_location_c::set_location_light(bool on) {
    if (on) {
        light_.apply(false, (flags & LOCATION_ARENA) != 0);
        flags &= ~LOCATION_NEUTRAL_TIME;
        return;
    }
    // The world's clock runs on; only the lighting turns neutral.
    const DevirTimeState_t neutral;
    DevirSetTimeState(&neutral, false);
    flags |= LOCATION_NEUTRAL_TIME;
}

void game_location_c::deactivate() {
    if (GameUiExists()) {
        g_core->ui->on_location_update();
        g_core->ui->remove_treasure_marker();
        brain_client_scenario_c::release_ui_blocks();
    }
    flush_dead_atoms();
    if (developer_mode() && g_core != nullptr) {
        // The developer's passability display goes with the location.
        landscape_.hide_passfield();
        flags &= ~LOCATION_PASS_DISPLAY;
        g_core->flags &= ~CORE_PASSFIELD_DISPLAY;
        set_location_light(true);
    }
    if (GameUiExists()) {
        // Whatever the atoms' brains were doing here stops.
        walk_atoms([](atom_c* atom) {
            auto* client = dynamic_cast<client_c*>(atom->client());
            if (client == nullptr || client->brains == nullptr) return;
            brain_msg_s stop{};
            stop.code = BRAIN_MSG_STOP;
            client->brains->command(stop);
        });
    }
    if (!GameUiExists()) {
        // Tools rebuild the instancing at once when they leave a location.
        cancel_instancing_rebuild();
        instance_layout_.rebuild_now();
    }
    detach_atoms_from_world();
    for (levels_object_c* piece : levels_) piece->deactivate();
    omni_lights_.deactivate();
    if ((flags & LOCATION_NO_STREAMING) == 0) landscape_.decals()->deactivate();
    release_engine_world();
    // The location's units sleep (temporary ones go with it).
    if (GameUiExists() && owner != nullptr) owner->set_units_active(name.c_str(), false, false);
    remove_atoms_of_kind(location_activation_impl::kPlatformKind);
    if ((flags & LOCATION_NO_STREAMING) == 0) landscape_.stream_manager()->deactivate();
}

namespace location_activation_impl {

// Whether the passability display was refreshed round the hero since the
// display bit last went off (one display at a time: the current location's).
bool g_passfield_display_refreshed = false;

// The hero's blocked cells in the field, its own footprint withdrawn while
// it flies (a flying hero stands nowhere).
void refresh_display_round_hero(game_location_c& location) {
    auto* hero = g_core != nullptr ? static_cast<atom_c*>(g_core->hero_atom) : nullptr;
    if (hero == nullptr) return;
    auto* client = dynamic_cast<client_hero_c*>(hero->client());
    if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    auto* map = dynamic_cast<game_location_map_c*>(hero->location());
    if (map == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    const bool flies = (client->flags & CLIENT_HERO) != 0 &&
                       ((map->flags & LOCATION_HERO_FLIES) != 0 || (client->flags & CLIENT_HERO_FLYING) != 0);
    // (Aboard a boat it is withdrawn already, and stays so.)
    const bool withdraw = flies && (client->flags & CLIENT_COLLISIONS_OFF) == 0;
    if (withdraw) client->set_collision_active(false);
    if (passfield_c* field = location.landscape().passfield()) field->update_blocked_view(hero);
    if (withdraw) client->set_collision_active(true);
}

}  // namespace location_activation_impl

namespace location_activation_impl {

// The stereo caution: whether the next frame with the stereo view on begins
// a new run, and when the running one began (ms).
bool g_stereo_run_new = true;
std::uint32_t g_stereo_run_start = 0;

// An answer of the caution's message box: switch the stereo view off (and
// the next run is a new one), or go on with the count starting now.
class stereo_off_c final : public gui_listener_c {
public:
    explicit stereo_off_c(bool switch_off) : switch_off_(switch_off) {}
    bool answer() override {
        if (switch_off_) {
            if (game_config_c* config = g_game_config()) config->EnableStereoMode = false;
            g_stereo_run_new = true;
        } else {
            g_stereo_run_start = platform::timeGetTime();
        }
        return false;
    }

private:
    bool switch_off_;
};

// Too long in the stereo view (the configuration's minutes, 0: never): the
// player is asked whether to switch it off. A box left unanswered asks again
// only after as long again.
void stereo_caution() {
    const game_config_c* config = g_game_config();
    const bool stereo = config != nullptr && config->EnableStereoMode;
    const float limit = config != nullptr ? config->stereo_offtime : 0.0f;
    if (!stereo || !(limit != 0.0f)) {
        g_stereo_run_new = true;
        return;
    }
    const std::uint32_t now = platform::timeGetTime();
    if (g_stereo_run_new) {
        g_stereo_run_new = false;
        g_stereo_run_start = now;
        return;
    }
    if (static_cast<double>(now - g_stereo_run_start) <= static_cast<double>(limit) * 60000.0) return;
    g_stereo_run_start = now;
    if (!GameUiExists()) return;
    const servlib::lang_str_t text = servlib::make_label_tag(servlib::lang_str_t(u"too_long_in_stereo_mode_caution"));
    g_core->ui->message_box("aqu", text.c_str(), 32, std::make_unique<stereo_off_c>(true),
                            std::make_unique<stereo_off_c>(false), "", false, false);
}

}  // namespace location_activation_impl

void game_location_c::update_view_center(const float* eye) {
    using location_activation_impl::g_passfield_display_refreshed;
    if (GameUiExists() && eye != nullptr)
        if (passfield_c* field = landscape_.passfield())
            field->update_view(g_core->ui->view_blend_radius(), passfield_point_s{eye[0], eye[2]});
    if (g_core == nullptr || (g_core->flags & CORE_PASSFIELD_DISPLAY) == 0) {
        g_passfield_display_refreshed = false;
        if ((flags & LOCATION_PASS_DISPLAY) != 0) {
            landscape_.hide_passfield();
            flags &= ~LOCATION_PASS_DISPLAY;
        }
    } else {
        bool refresh = !g_passfield_display_refreshed;
        if (!landscape_.passfield_shown() && landscape_.show_passfield()) {
            flags |= LOCATION_PASS_DISPLAY;
            refresh = true;
        }
        if (refresh && landscape_.passfield_shown()) {
            location_activation_impl::refresh_display_round_hero(*this);
            g_passfield_display_refreshed = true;
        }
    }
    walk_atoms([](atom_c* atom) {
        if ((atom->flags & ATOM_DRAWN) != 0) atom->draw_debug();
    });
    for (levels_object_c* piece : levels_)
        if ((piece->flags & ATOM_DRAWN) != 0) piece->draw_debug();
}

void game_location_c::enter(const char*) {}

servlib::str_c game_location_c::enter_with(const char* previous, get_entry_point_c* chooser) {
    came_from = previous != nullptr ? previous : "";
    cmd_server_location_prepare_c prepare(this, chooser != nullptr ? chooser->prepare_seed() : 0u);
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        server->execute_command(&prepare);
    else
        prepare.execute();
    const servlib::str_c entry = chooser != nullptr ? chooser->entry_text(this) : servlib::str_c();
    enter(chooser != nullptr ? entry.c_str() : nullptr);
    return entry;
}

void game_location_c::takt(bool update, bool full) {
    // The characters and armies may have moved since the last frame.
    watch_grid_.invalidate();
    if ((flags & LOCATION_NO_STREAMING) == 0) landscape_.stream_manager()->service();
    game_ui_port_c* ui = GameUiExists() ? g_core->ui.get() : nullptr;
    // What the UI held back last frame goes out before the atoms step,
    // unless it sends at once now.
    if (ui != nullptr && (ui->flags() & game_ui_port_c::kMessageFlag) == 0) ui->release_held_messages();
    // Atoms may leave the active list while it is stepped: step a copy, held
    // through hooks so that an atom gone meanwhile is skipped.
    takt_scratch_.clear();
    for (atom_c* a = active_head_; a != nullptr; a = a->active_next) takt_scratch_.emplace_back(a);
    const float dt = static_cast<float>(g_core != nullptr ? g_core->frame_dt : 0.0);
    for (servlib::hook_s& hook : takt_scratch_) {
        atom_c* atom = hook.get<atom_c>();
        if (atom == nullptr || (atom->flags & ATOM_REMOVED) != 0 || atom->location() != this) continue;
        atom->takt(update || full ? dt : 0.0f, full);
        atom = hook.get<atom_c>();
        if (atom != nullptr && (atom->flags & ATOM_MOVED) != 0) {
            atom->on_moved();
            atom->flags &= ~ATOM_MOVED;
        }
    }
    takt_scratch_.clear();
    if (full) omni_lights_.update(dt);
    update_pick();
    flush_dead_atoms();
    // What follows runs on the full steps of the second's tick only.
    if (!update || !full) {
        if (ui != nullptr) ui->deliver_messages();
        return;
    }
    if (GameUiExists() && g_core->ui->current_form() == game_ui_port_c::current_form_e::map) {
        // The day's phase: the map screen's icon (night's is 0) and the
        // session's day count.
        std::int32_t phase = 0, next_phase = 0;
        float blend = 0.0f;
        get_daytime_blend(&phase, &next_phase, &blend);
        if (map_form_port_c* form = g_core->ui->get_map_form()) form->set_daytime_icon((phase + 1) % 4);
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
            if (server_session_data_c* data = server->session_data())
                data->set_daytime(static_cast<std::uint32_t>(phase));
    }
    location_activation_impl::stereo_caution();
    if ((flags & LOCATION_REBUILD_INSTANCING) != 0) {
        if (GameUiExists()) DAchtung("Instancing rebuilding in game mode");
        schedule_instancing_rebuild();
        flags &= ~LOCATION_REBUILD_INSTANCING;
    }
    if (ui != nullptr) ui->deliver_messages();
}

// ---- escape handlers ----

void game_location_c::add_escape_handler(std::unique_ptr<on_escape_c> handler, float delay) {
    if (handler == nullptr) return;
    handler->location = this;
    on_escape_c* h = handler.get();
    escape_handlers_.push_back(std::move(handler));
    if (delay > 0.0f && g_core != nullptr) g_core->log_timers.subscribe(h, delay, 0, false);
}

bool game_location_c::remove_escape_handler(on_escape_c* handler) {
    for (std::size_t i = 0; i < escape_handlers_.size(); ++i) {
        if (escape_handlers_[i].get() != handler) continue;
        // The last one takes its place; the handler (and its countdowns) go.
        std::unique_ptr<on_escape_c> gone = std::move(escape_handlers_[i]);
        escape_handlers_[i] = std::move(escape_handlers_.back());
        escape_handlers_.pop_back();
        return true;
    }
    return false;
}

on_escape_c* game_location_c::find_escape_handler(std::int32_t kind) const {
    for (const std::unique_ptr<on_escape_c>& h : escape_handlers_)
        if (h->kind == kind) return h.get();
    return nullptr;
}

bool game_location_c::run_escape_handlers() {
    servlib::hook_s self(this);
    bool consumed = false;
    while (!escape_handlers_.empty()) {
        on_escape_c* h = escape_handlers_.front().get();
        if (g_core != nullptr) g_core->log_timers.unsubscribe_all(h);
        consumed = h->consumes_escape() || consumed;
        servlib::hook_s alive(h);
        h->fire(0);
        if (self.target == nullptr) return true;
        // A handler that stayed listed after firing leaves now.
        if (alive.target != nullptr) remove_escape_handler(h);
    }
    return consumed;
}
