/*
 * Runs the game's user interface from registration to teardown. install registers the forms and
 * the factory; init prepares window, options and shared tables, then goes to the start-up movies
 * or directly to start, which opens the first form. After that update handles timed requests, form
 * ticks and the cursor, while draw handles cutscene bars, frames and forms. The open forms live in
 * forms_, the last one on top, and work is asked for through bits in requests. Several members are
 * lent to other modules by raw pointer, so term and the destructor withdraw them before the object
 * goes.
 */
#include "game/ui/dprocessing/result_processing.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_game_spawn.h"
#include "game/ui/form_effects.h"

#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/morale.h"
#include "game/location/game_location.h"
#include "game/location/game_render_classes.h"
#include "game/location/location_light.h"
#include "game/location/landscape.h"
#include "game/location/passfield.h"
#include "game/atoms/atom.h"
#include "game/logic/logic_server.h"
#include "game/scenario/quest_pool.h"

#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/forms/form_building.h"
#include "game/ui/forms/form_credits.h"
#include "game/ui/forms/form_endgame.h"
#include "game/ui/forms/form_new_achievement.h"
#include "game/ui/forms/form_post_achievement.h"
#include "game/ui/forms/form_arena.h"
#include "game/ui/forms/form_achievements.h"
#include "game/ui/forms/form_book.h"
#include "game/ui/forms/form_deventry.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/form_bigmap.h"
#include "game/ui/forms/form_hero_window.h"
#include "game/ui/forms/form_casket.h"
#include "game/ui/forms/form_main_menu.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/forms/form_nwg.h"
#include "game/ui/forms/form_menu.h"
#include "game/ui/forms/form_options.h"
#include "game/ui/forms/form_buy.h"
#include "game/ui/forms/form_save_load.h"
#include "game/ui/forms/form_addon_list.h"
#include "game/ui/forms/form_chat_screen.h"
#include "game/ui/forms/form_quest.h"
#include "game/ui/forms/form_records.h"
#include "game/ui/forms/form_reserve.h"
#include "game/ui/forms/form_victory_details.h"
#include "game/ui/forms/form_splash.h"
#include "game/ui/forms/form_intro.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_text.h"

#include "engine/display/render_mode.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_masked_picture.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/gui/gui_space.h"
#include "game/session/cutscene_player.h"
#include "platform/window/cursor.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"
#include "game/core/achtung.h"
#include "game/core/game_math.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/sound/music_manager.h"
#include "platform/window/input_view.h"
#include "platform/window/placement.h"
#include "platform/window/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Set in the middle of init, not by the constructor, and cleared by term or the destructor.
// Callers of game_ui() must expect null outside that span.
UI_Game_c* g_game_ui = nullptr;

game_ui_port_c* make_game_ui() { return new UI_Game_c(); }

// Any answer other than FILE_OK, an error included, counts as a missing movie.
bool movie_exists(const std::string& path) {
    return zv::FileManager::fileExists(ui_shell::widen(path.c_str()).c_str()) == zv::FILE_OK;
}

}  // namespace

UI_Game_c* game_ui() { return g_game_ui; }

// The forms are registered before the factory is published, so a UI made through it finds them all
// known by name.
void UI_Game_c::install() {
    register_shell_forms();
    register_generic_forms();
    register_main_menu_form();
    register_map_form();
    register_nwg_form();
    register_save_load_form();
    register_addon_list_form();
    register_chat_form();
    register_quest_form();
    register_menu_form();
    register_options_form();
    register_buy_forms();
    register_intro_form();
    register_credits_form();
    register_endgame_form();
    register_new_achievement_form();
    register_post_achievement_form();
    register_building_form();
    register_arena_form();
    register_splash_forms();
    register_records_form();
    register_hero_window_form();
    register_bigmap_form();
    register_book_form();
    register_spirit_forms();
    register_reserve_form();
    register_victory_details_form();
    register_achievements_form();
    SetGameUiFactory(&make_game_ui);
    SetGameUiExists(true);
}

// Withdraws only the factory and the exists flag; the form registrations stay, and a UI already
// made is not touched.
void UI_Game_c::uninstall() {
    SetGameUiFactory(nullptr);
    SetGameUiExists(false);
}

UI_Game_c::UI_Game_c() {
    build_numbers.reserve(1024);
    forms_.reserve(32);
    flag_word |= kDiscardEffects;
    // Asks for these refreshes from the start; init later widens this to every request bit.
    requests |= kRequestInventory | kRequestArmy | kRequestQuests;
    game_camera_port().register_save_loaders(*this);
    register_ui_loaders();
    // The battle's result dialogs open with this UI's processors.
    install_result_dialogs(true);
    set_screen_effect_player(&play_form_screen_effect);
}

// Hooks and lent tables are withdrawn first, while the members they point to still exist. Then the
// forms go, and after them the spawn frames.
UI_Game_c::~UI_Game_c() {
    install_result_dialogs(false);
    set_screen_effect_player(nullptr);
    unpublish_minimap_icons();
    uninstall_camera_clip_table();
    destroy_every_form();
    set_flag_bits(kDestroying, true);
    // Spawn frames still showing end with the UI that made them.
    spawn_ui_c::delete_all();
    release_language_table();
    // The global is cleared only if it still names this object, so destroying an old UI cannot
    // hide another one that has been published since.
    if (g_game_ui == this) g_game_ui = nullptr;
}

// Destroys the open forms from the back of forms_ to the front, with kTearingDown set all the
// while so that code called from a form can tell. Frames marked for deletion on the way are
// removed once the flag is down.
void UI_Game_c::destroy_every_form() {
    set_flag_bits(kTearingDown, true);
    // The forms go top first, so that a form never outlives one above it.
    while (!forms_.empty()) {
        std::unique_ptr<game_form_c> form = std::move(forms_.back());
        forms_.pop_back();
        forget_active_form();
        form.reset();
    }
    form_mode_word_ = 0;
    drop_quick_input();
    set_flag_bits(kTearingDown, false);
    delete_marked_frames();
}

// An existing table is overwritten in place rather than replaced, so its address stays the same
// for whoever already holds it.
void UI_Game_c::reset_camera_clip_table() {
    if (!camera_clip_table_)
        camera_clip_table_ = std::make_unique<clip_dist_table_c>();
    else
        *camera_clip_table_ = clip_dist_table_c();
    set_game_clip_table(camera_clip_table_.get());
}

// The table is taken off only if it is the one installed; a table set by someone else stays.
void UI_Game_c::uninstall_camera_clip_table() {
    if (camera_clip_table_ && game_clip_table() == camera_clip_table_.get()) set_game_clip_table(nullptr);
}

// The gui module holds a plain pointer to the core's language table. It is cleared only when it is
// that very table, and without a core there is nothing to compare, so the module is left as it is.
void UI_Game_c::release_language_table() {
    gui_module_c* module = gui_module_c::instance();
    if (module != nullptr && g_core != nullptr && module->language_table() == g_core->language.get())
        module->set_language_table(nullptr);
}

// ---- life ------------------------------------------------------------------------------

void UI_Game_c::init(const char* start_save) {
    // Every request bit is raised, so the first pass that finds a hero refreshes everything it
    // knows.
    requests = 0xFFFFFFFFu;
    effect_requests = 0;
    set_flag_bits(kInitialised, true);
    // The core's share: the session folder and the packs, the game data.
    game_ui_port_c::init(start_save);
    read_rule_tables();
    const platform::HWND window = Render_GetMainWindow();
    load_minimap_icons();
    platform::SetWindowTextW(window, u"ulmgard");
    // The window keeps its size: no resizing border, no maximise button.
    const platform::LONG_PTR style = platform::GetWindowLongPtrW(window, platform::GWL_STYLE);
    platform::SetWindowLongPtrW(window, platform::GWL_STYLE,
                                style & ~static_cast<platform::LONG_PTR>(platform::WS_THICKFRAME | platform::WS_MAXIMIZEBOX));
    // Windows applies a changed frame style only after a call with SWP_FRAMECHANGED; the other
    // flags keep position, size and stacking order as they are.
    platform::SetWindowPos(window, nullptr, 0, 0, 0, 0,
                           platform::SWP_NOMOVE | platform::SWP_NOSIZE | platform::SWP_NOZORDER | platform::SWP_FRAMECHANGED);
    // The configured options reach the device, the sound and the cameras;
    // the display-mode callback goes on the core's list.
    game_options_s options;
    get_options(options);
    apply_options(options, true, true);
    if (g_core != nullptr) g_core->set_cursor((flags() & kCursorHidden) != 0 ? "nothing" : "arrow", false);
    // The input lists lose the UI's handlers until start gives them back
    // (the lists are shared: other entries stay).
    remove_input_callbacks();
    // Published only after the options have been applied: a display-mode callback arriving earlier
    // does not reach this object through display_mode_entry.
    g_game_ui = this;
    // The common texts need no state of their own: one container serves
    // every game.
    auto* common = new common_game_info_c();
    register_info_container("cgi", common);
    // Gives up the reference held here, so the pointer must not be used after this line.
    common->release();
    start_save_ = start_save != nullptr ? start_save : "";
    if (g_core != nullptr) g_core->show_cursor(false);
    reset_camera_clip_table();
    platform::ShowWindow(window, platform::SW_SHOWNORMAL);
    platform::SetFocus(window);
    // A save to load or a requested restart skips the start-up movies. The restart mark is cleared
    // before start so that it serves once.
    if (!start_save_.empty() || restart_requested) {
        restart_requested = false;
        start();
    } else {
        play_start_videos();
    }
}

// Reads five pairs from the minimapicons block, where entry i of both lists describes the same
// icon. A missing block or parameter leaves an empty name and size 0, so the published tables
// always have five usable entries.
void UI_Game_c::load_minimap_icons() {
    static constexpr const char16_t* kNames[5] = {u"ENEMY", u"FRIEND", u"NEUTRAL", u"QUEST_IMAGE", u"ITEM_IMAGE"};
    static constexpr const char16_t* kSizes[5] = {u"SMALL", u"MEDIUM", u"BIG", u"QUEST_SIZE", u"ITEM_SIZE"};
    const servlib::block_par_c* block = game_config().config_table().get_block(u"minimapicons");
    for (std::size_t i = 0; i < 5; ++i) {
        std::string name;
        if (const servlib::bp_str_t* value = block != nullptr ? block->get_par(kNames[i]) : nullptr)
            // Picture names are file names: anything past ASCII cannot name one.
            for (const char16_t c : std::u16string_view(value->c_str(), value->length()))
                name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        minimap_icon_names_[i] = std::move(name);
        // The pointer is taken after the string has reached its final place. A short string keeps
        // its characters inside the object, so a pointer taken before the move would not follow
        // it; changing a name later requires taking the pointer again.
        minimap_icon_name_ptrs_[i] = minimap_icon_names_[i].c_str();
        std::uint32_t size = 0;
        const servlib::bp_str_t* text = block != nullptr ? block->get_par(kSizes[i]) : nullptr;
        // Text that is not a number also gives 0, whatever the conversion may have left in size.
        if (text == nullptr || !servlib::wstr_to_uint(text->c_str(), size)) size = 0;
        minimap_icon_sizes_[i] = size;
    }
    // The gui receives the addresses of this object's own arrays, not copies;
    // unpublish_minimap_icons has to take them back before the object is gone.
    gui_map_icon_names() = minimap_icon_name_ptrs_.data();
    gui_map_icon_sizes() = minimap_icon_sizes_.data();
}

// Called by both term and the destructor. Each pointer is compared with this object's array first,
// so a second call changes nothing and another UI's tables stay.
void UI_Game_c::unpublish_minimap_icons() {
    // The minimap pictures must not reach the tables of a UI that is gone.
    if (gui_map_icon_names() == minimap_icon_name_ptrs_.data()) gui_map_icon_names() = nullptr;
    if (gui_map_icon_sizes() == minimap_icon_sizes_.data()) gui_map_icon_sizes() = nullptr;
}

const moral_level_s& UI_Game_c::morale_row(std::int32_t morale) const { return arena_morale().moral_level(morale); }

float UI_Game_c::critical_damage_coefficient() const { return arena_morale().krit_power; }

// Builds the list of start-up movies from the keys startvideo0, startvideo1 and so on. With movies
// switched off or no configuration, it goes straight to start.
void UI_Game_c::play_start_videos() {
    const game_config_c* config = g_game_config();
    if (config == nullptr || !config->cl_movies) {
        start();
        return;
    }
    start_videos.clear();
    servlib::block_par_c& table = game_config().config_table();
    const app_config_c* app = g_app_config();
    const std::string language = app != nullptr ? app->language : "eng";
    for (std::uint32_t n = 0;; ++n) {
        const std::u16string key = u"startvideo" + ui_shell::widen(std::to_string(n).c_str());
        const servlib::bp_str_t* value = table.get_par(key.c_str());
        // The first missing number ends the list: with keys 0, 1 and 3 present, 3 is never read.
        if (value == nullptr) break;
        std::string path = "cwd:/data/interface/video/" + ui_shell::narrow(std::u16string(value->c_str(), value->length()));
        if (path.size() > 259) path.resize(259);
        std::string chosen = path;
        const std::size_t token = path.find("%lang%");
        bool found = false;
        if (token != std::string::npos) {
            // The configured language is tried first, then English. Each try starts again from
            // path, because the replacement before it has already used up the token in chosen.
            for (const std::string& lang : {language, std::string("eng")}) {
                chosen = path;
                // 6 is the length of %lang%, and only its first occurrence is replaced:
                // intro_%lang%.avi becomes intro_eng.avi for English.
                chosen.replace(token, 6, lang);
                if (movie_exists(chosen)) {
                    found = true;
                    break;
                }
            }
        } else {
            found = movie_exists(chosen);
        }
        if (!found) {
            QXE_LOG(zv::LOG_ERROR, u"StartGameVideoSequence", "can't find movie '%s' with language '%s'", path.c_str(),
                    language.c_str());
            // A movie that is not found is logged and left out, and the numbering goes on, so one
            // missing file does not drop those after it.
            continue;
        }
        start_videos.push_back(ui_shell::widen(chosen.c_str()));
    }
    // Even without a movie the player is made and asked to start; its
    // refusal starts the game at once.
    begin_video_sequence();
}

// Brings the UI to its first form. Input handlers, camera distances, fonts and texts are prepared
// before a form is opened, since forms may need them at once.
void UI_Game_c::start() {
    install_input_callbacks();
    if (g_core != nullptr) g_core->show_cursor(true);
    // The game camera's distances come from config.txt from here on (init
    // left the defaults, which serve while the start-up movies play).
    if (!camera_clip_table_) reset_camera_clip_table();
    camera_clip_table_->load();
    prepare_gui_module();
    // With a save given, the development entry form is opened and told its name; the menu music
    // and the main menu are both left out.
    if (!start_save_.empty()) {
        open_form_by_name("dentry");
        for (const std::unique_ptr<game_form_c>& form : forms_)
            if (auto* entry = dynamic_cast<game_form_deventry_c*>(form.get())) {
                entry->set_start_save(start_save_.c_str());
                break;
            }
        return;
    }
    if (qx::MusicManager* music = qx::MusicManager::instance()) music->playTheme(u"menu_music");
    const app_config_c* app = g_app_config();
    // An empty form name in the configuration opens nothing.
    if (app != nullptr && app->main_menu_form[0] != '\0') open_form_by_name(app->main_menu_form);
}

void UI_Game_c::prepare_gui_module() {
    // The module list starts the gui module before the core (the core
    // depends on it): here it only takes the game's settings.
    gui_module_c* module = gui_module_c::get();
    // Only the low byte of the setting is used: 0x2C gives a comma, and so would 0x12C.
    if (const game_config_c* config = g_game_config())
        module->thousands_separator = static_cast<char>(config->splitnumchar & 0xFF);
    const app_config_c* app = g_app_config();
    module->language = app != nullptr ? app->language : "";
    // Fonts are made for the language: a start after a restart makes them
    // again instead of appending a second set.
    module->release_fonts();
    module->load_fonts();
    // The gui's texts resolve their labels against the game's table from
    // now on: without one every text draw would read every label file.
    if (g_core != nullptr) {
        // The language is loaded only if the core has none yet, so a second start uses the table
        // again. The module borrows it; release_language_table ends the loan.
        if (!g_core->language) g_core->load_language();
        module->set_language_table(g_core->language.get());
    }
    // Description scripts make the standard controls again (the frames
    // module's own factory, which the gui reports as its default).
    set_object_factory(nullptr);
    gui_update_projection();
}

// Undoes init in an order that lets nothing call back into a half-closed UI: text sources, delayed
// actions, core countdowns, then battle and server, callbacks and lent tables.
void UI_Game_c::term() {
    // The texts' sources go first: nothing below may ask them again.
    clear_info_containers();
    // The UI's own delayed actions are cancelled before the core's
    // countdowns are settled, so that none of them fires into the end.
    cancel_timer_subscriptions();
    // The core's countdowns settled and the frame callback taken off.
    game_ui_port_c::term();
    stop_battle_and_server();
    remove_input_callbacks();
    // The entry is a static function on the core's list, so it would stay there after this object
    // unless it is removed by hand.
    core_display_mode_callbacks().Remove(&UI_Game_c::display_mode_entry);
    // The pictures captured for the save screen go with the game they show.
    std::vector<std::uint8_t>().swap(save_thumbnail);
    // Swapping with an empty temporary frees the memory at once, whereas clear() would keep the
    // capacity.
    std::vector<std::uint8_t>().swap(save_thumbnail_small);
    unpublish_minimap_icons();
    release_language_table();
    set_flag_bits(kInitialised, false);
    // As in the destructor, another UI published in the meantime keeps its place.
    if (g_game_ui == this) g_game_ui = nullptr;
}

// Stops a running battle before the logic server. Each step is skipped if its object does not
// exist, so it can be called from the menu, with no session.
void UI_Game_c::stop_battle_and_server() {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    game_location_c* where = session != nullptr ? session->current_location() : nullptr;
    if (where != nullptr && (where->flags & LOCATION_ARENA) != 0) {
        auto* arena = dynamic_cast<game_location_arena_c*>(where);
        // A location flagged as an arena must really be of the arena class; a mismatch is treated
        // as a fatal error, not as a location without a battle.
        if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        if (location_arena_data_c* battle = arena != nullptr ? arena->battle_data() : nullptr) battle->stop_battle();
    }
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        if (server->running()) server->stop_server();
}

// ---- delayed UI actions ----------------------------------------------------------------

void UI_Game_c::add_timer_subscription(const void* object, std::unique_ptr<servlib::timer_subscriber_c> action,
                                       double seconds) {
    // A null action returns before anything is touched, so an action already waiting for the same
    // object keeps waiting.
    if (!action) return;
    // Actions whose countdown went without firing (the core's countdowns
    // were cleared) wait for nothing any more.
    std::erase_if(timer_subscriptions_, [](const auto& entry) {
        return g_core == nullptr || !g_core->realtime_timers.has_subscriber(entry.second.get());
    });
    // One object has at most one waiting action. The old one is taken off the countdowns before
    // the new one takes its key.
    remove_timer_subscription(object);
    servlib::timer_subscriber_c* waiting = action.get();
    timer_subscriptions_[object] = std::move(action);
    // The action is stored before it can run, so its on_timer can already find it through
    // take_timer_subscription. Without a core there is no countdown to wait for, and it runs at
    // once.
    if (g_core != nullptr)
        g_core->realtime_timers.subscribe(waiting, seconds, 0, false);
    else
        waiting->on_timer(0);
}

// Hands ownership to the caller and leaves the core's countdown subscribed. Whoever takes an
// action that has not fired must unsubscribe it before destroying it, as remove_timer_subscription
// does.
std::unique_ptr<servlib::timer_subscriber_c> UI_Game_c::take_timer_subscription(const void* object) {
    const auto it = timer_subscriptions_.find(object);
    if (it == timer_subscriptions_.end()) return nullptr;
    std::unique_ptr<servlib::timer_subscriber_c> action = std::move(it->second);
    timer_subscriptions_.erase(it);
    return action;
}

// The action lives until the end of this function, so the core lets go of its pointer before the
// object is destroyed. An object with nothing waiting is ignored.
void UI_Game_c::remove_timer_subscription(const void* object) {
    std::unique_ptr<servlib::timer_subscriber_c> action = take_timer_subscription(object);
    if (action && g_core != nullptr) g_core->realtime_timers.unsubscribe_all(action.get());
}

void UI_Game_c::cancel_timer_subscriptions() {
    // Taken out first: a cancelled action may add another.
    std::map<const void*, std::unique_ptr<servlib::timer_subscriber_c>> gone;
    gone.swap(timer_subscriptions_);
    // The actions themselves are destroyed with the local map, after the loop has unsubscribed all
    // of them.
    for (auto& entry : gone)
        if (g_core != nullptr) g_core->realtime_timers.unsubscribe_all(entry.second.get());
}

// ---- per frame ---------------------------------------------------------------------------

void UI_Game_c::update() {
    // The cutscene is stepped before the forms tick, so they see its state for this frame. Without
    // a core the passes run with a time step of 0.
    clip_cursor_to_window();
    step_cutscene();
    update_passes(g_core != nullptr ? g_core->frame_dt : 0.0);
}

void UI_Game_c::clip_cursor_to_window() {
    const game_config_c* config = g_game_config();
    if (config == nullptr || !config->clip_cursor) return;
    const RenderMode_t* mode = RenderGetVideoMode();
    // In a window, or while the mode is unknown, the cursor is set free; only full screen confines
    // it to the window's rectangle.
    if (mode == nullptr || mode->windowed != 0) {
        platform::ClipCursor(nullptr);
        return;
    }
    platform::RECT rect{};
    const platform::HWND window = Render_GetMainWindow();
    if (window != nullptr && platform::GetWindowRect(window, &rect)) platform::ClipCursor(&rect);
}

// Returns null when no cutscene is attached. A target of any other class is a fatal error, so
// callers need to test only for null.
cutsceneplayer_c* UI_Game_c::running_cutscene() {
    servlib::hook_target_c* target = cutscene_player.target;
    if (target == nullptr) return nullptr;
    auto* player = dynamic_cast<cutsceneplayer_c*>(target);
    if (player == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return player;
}

void UI_Game_c::step_cutscene() {
    // The player is called during a pause too and is told of it, so it decides itself what stands
    // still.
    if (cutsceneplayer_c* player = running_cutscene()) player->update(pause_flags != 0);
}

// The result says whether a cutscene is running, not whether bars were drawn: it is true even with
// a bar height of 0. draw relies on this to leave out the normal frames.
bool UI_Game_c::draw_cutscene_bars() {
    cutsceneplayer_c* player = running_cutscene();
    if (player == nullptr) return false;
    const RenderMode_t* mode = RenderGetVideoMode();
    const std::int32_t width = mode != nullptr ? static_cast<std::int32_t>(mode->width) : gui_virtual_width();
    const std::int32_t height = mode != nullptr ? static_cast<std::int32_t>(mode->height) : gui_virtual_height();
    // The stripe is a percentage of the height for each bar. At height 1080 a stripe of 12 gives
    // 12 * 1080 / 100 = 129 pixels; the limit of 50 gives 540, where the two bars meet and cover
    // the picture.
    const std::int32_t bar = std::clamp(player->stripe(), 0, 50) * height / 100;
    if (bar <= 0 || width <= 0) return true;
    // Screen pixels: the bars cover the picture whatever the GUI's size.
    platform::D3DXMATRIX pixels;
    // Top is 0 and bottom is the height, so y grows downwards and one unit is one pixel.
    platform::D3DXMatrixOrthoOffCenterLH(&pixels, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f,
                                         -1000.0f, 1000.0f);
    DrawBeginScene();
    DrawResetStates();
    DrawSetTransform(platform::D3DTS_WORLD, nullptr);
    DrawSetTransform(platform::D3DTS_VIEW, nullptr);
    DrawSetTransform(platform::D3DTS_PROJECTION, &pixels);
    DrawSetTexture(nullptr);
    DrawSetCullMode(platform::D3DCULL_NONE);
    // The bars pass over whatever depth the scene has left, and leave that depth unchanged.
    DrawSetZFunc(platform::D3DCMP_ALWAYS);
    DrawSetZWrite(false);
    DrawSetColor(0xFF000000u);
    const float w = static_cast<float>(width), h = static_cast<float>(height), b = static_cast<float>(bar);
    // The first round draws the upper bar, the second the lower: with height 1080 and bar 129 they
    // start at 0 and at 951.
    for (const float top : {0.0f, h - b}) {
        DrawBegin(platform::D3DPT_TRIANGLESTRIP);
        DrawVertex3f(0.0f, top, 0.0f);
        DrawVertex3f(0.0f, top + b, 0.0f);
        DrawVertex3f(w, top, 0.0f);
        DrawVertex3f(w, top + b, 0.0f);
        DrawEnd();
    }
    // The states set above are reset so that later drawing does not inherit the black colour or
    // the depth settings.
    DrawResetStates();
    DrawEndScene();
    return true;
}

void UI_Game_c::update_passes(double dt) {
    // Whole periods are added until the timer is no longer negative, so the rhythm is kept and a
    // long frame causes one pass, not several. With 0.25 of a period left and a step of 2.5, the
    // timer falls to -2.25, three additions bring it to 0.75, and the pass runs once.
    request_timer -= dt;
    if (request_timer < 0.0) {
        while (request_timer < 0.0) request_timer += kRequestPeriod;
        run_request_pass();
    }
    apply_ui_overrides();
    updated_forms_ = walk_forms(true);
    // The loop works on a copy, since a tick may lead to updated_forms_ being changed.
    const std::vector<game_form_c*> ticked = updated_forms_;
    for (game_form_c* form : ticked) {
        // A tick may close forms: only forms still open are ticked.
        bool open = false;
        // Only addresses are compared here; a form closed by an earlier tick is not touched.
        for (const std::unique_ptr<game_form_c>& f : forms_) open = open || f.get() == form;
        if (open) form->tick();
    }
    form_timer -= dt;
    if (form_timer < 0.0) {
        while (form_timer < 0.0) form_timer += kFormPeriod;
        // Indexed, with the size read each round, because a refresh may open or close forms and
        // would invalidate iterators.
        for (std::size_t i = 0; i < forms_.size(); ++i) forms_[i]->refresh_pending();
    }
    update_cursor();
}

// Answers for the latest walk in update_passes. The stored pointers are compared but not followed,
// and null gives false.
bool UI_Game_c::is_form_updated(const game_form_c* form) const {
    return form != nullptr && std::find(updated_forms_.begin(), updated_forms_.end(), form) != updated_forms_.end();
}

void UI_Game_c::announce_body_changed() { hero_processing_invalidation_c::notify_body_changed(); }

void UI_Game_c::announce_rucksack_changed() { hero_processing_invalidation_c::notify_rucksack_changed(); }

void UI_Game_c::run_request_pass() {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    // Without a session or a hero the bits stay set, so the requests wait for the first pass that
    // can serve them.
    if (session == nullptr || session->get_hero_lu() == nullptr || requests == 0) return;
    // The quests changed: the running pool counts the actors' tasks again.
    if ((requests & kRequestQuests) != 0)
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
            if (auto* pool = dynamic_cast<quest_pool_c*>(server->quests())) pool->collect_tasks();
    // A ruler was enabled or disabled: the open town screen's rulers again.
    if ((requests & kRequestTown) != 0)
        if (auto* town = dynamic_cast<game_form_building_c*>(town_link.get<game_form_c>())) town->build_governor_panel();
    // Any open form whose processor shows the hero's things is rebuilt, whichever form it is; the
    // others fail the cast and are passed over.
    if ((requests & kRequestInventory) != 0)
        for (std::size_t i = 0; i < forms_.size(); ++i)
            if (auto* views = dynamic_cast<hero_processing_invalidation_c*>(forms_[i]->processor())) {
                views->forward_rucksack_rebuild();
                views->forward_body_rebuild();
            }
    if ((requests & kRequestArmy) != 0) refresh_army_slots();
    // Clears all bits but kRequestMedals, which this pass does not serve and so must leave
    // standing.
    requests &= kRequestMedals;
}

void UI_Game_c::draw() {
    const bool bars = draw_cutscene_bars();
    // The counter drops by one per draw, during a cutscene too: a value of 2 leaves out the frames
    // of two draws. The forms' own update below runs in every case.
    if (draw_skip > 0)
        --draw_skip;
    else if (!bars)
        update_all_frames(g_core != nullptr ? g_core->frame_dt : 0.0);
    draw_path_debug();
    for (game_form_c* form : walk_forms(false)) form->update();
}

void UI_Game_c::draw_path_debug() {
    if (g_core == nullptr || (g_core->flags & CORE_PASSFIELD_DISPLAY) == 0 || g_core->session == nullptr) return;
    game_location_c* where = g_core->session->current_location();
    passfield_c* field = where != nullptr ? where->landscape().passfield() : nullptr;
    atom_c* target = where != nullptr ? where->picked_atom() : nullptr;
    auto* hero = static_cast<atom_c*>(g_core->hero_atom);
    if (field == nullptr || target == nullptr || hero == nullptr || target == hero) return;
    // The hero's search towards what the pointer is on; the target's own
    // shape does not block its cell.
    float from[4] = {}, to[4] = {};
    hero->get_position(from);
    target->get_position(to);
    passfield_path_s request;
    request.mover = hero;
    request.ignored = target;
    // The search runs on the ground plane, so elements 0 and 2 of the position are used and
    // element 1 is left out.
    request.start = {from[0], from[2]};
    request.goal = {to[0], to[2]};
    field->debug_draw_path(request);
}

// Asks the forms in up to two rounds. Answer 2 means the cursor is settled and ends the search;
// answer 1 asks to be called again with 1, which happens only if no form settled it in the first
// round.
void UI_Game_c::update_cursor() {
    std::vector<game_form_c*> again;
    for (game_form_c* form : walk_forms(false)) {
        const std::int32_t answer = form->update_cursor(0);
        if (answer == 2) return;
        if (answer == 1) again.push_back(form);
    }
    for (game_form_c* form : again)
        if (form->update_cursor(1) == 2) return;
}

void UI_Game_c::delete_marked_frames() {
    // The flag spares the search when nothing is marked. Code that marks a frame must set it as
    // well, or the frame stays until the next time the flag is set.
    if ((flags() & kFramesMarked) == 0) return;
    game_form_c::super_frame_c::delete_marked();
    spawn_ui_c::delete_marked();
    set_flag_bits(kFramesMarked, false);
}

bool UI_Game_c::gui_module_exists() const { return gui_module_c::instance() != nullptr; }

void UI_Game_c::spawn_attached_ui_frame(const char* ui_name, float lifetime) {
    auto* frame = new spawn_ui_c(ui_name, lifetime);  // on the spawn list, which owns it
    frame->set_active(true);
}

// ---- pause -------------------------------------------------------------------------------

void UI_Game_c::set_pause_flags(std::uint32_t bits, bool on) {
    // Each bit is a separate reason to pause, and only the change between none and some matters.
    // With bits 1 and 2 set, clearing 1 leaves the game paused; clearing 2 as well resumes it.
    const bool was = pause_flags != 0;
    game_ui_port_c::set_pause_flags(bits, on);
    const bool now = pause_flags != 0;
    if (was == now) return;
    if (g_core != nullptr) g_core->flags = now ? g_core->flags | CORE_PAUSED : g_core->flags & ~CORE_PAUSED;
    now ? pause_game_time() : resume_game_time();
}

void UI_Game_c::pause_game_time() {
    // The scale is stored on the first call only. A second call would otherwise store the 0 set
    // below, and resuming would leave the time standing still.
    if (!time_paused_) {
        stored_time_scale_ = time_scale_;
        time_paused_ = true;
    }
    time_scale_ = 0.0f;
}

void UI_Game_c::resume_game_time() {
    if (!time_paused_) return;
    // The scale from before the pause comes back, replacing any value set during it.
    time_scale_ = stored_time_scale_;
    time_paused_ = false;
}

void UI_Game_c::publish_for_logic_unit(logic_unit_c* unit) { gen_text_c::publish_for_logic_unit(unit); }

// Locks are counted, so each one has to be released before the UI is free; a running cutscene
// locks it without touching the count.
bool UI_Game_c::is_locked() const { return scenario_locks > 0 || cutscene_running(); }

// ---- cameras and locations ---------------------------------------------------------------

bool UI_Game_c::setup_default_camera(std::int32_t) { return game_camera_port().setup_default_camera(); }

void UI_Game_c::on_location_switch(bool arena) {
    // The tracker camera is tried only if it was asked for, and the default camera steps in when
    // it cannot be selected. The flag has to be read here, before it is cleared below.
    if ((flags() & kTrackerCameraFlag) == 0 || !game_camera_port().select_tracker_camera()) setup_default_camera();
    game_ui_port_c::on_location_switch(arena);
    set_flag_bits(kSwitchingFlag | kTrackerCameraFlag, false);
    set_flag_bits(kDiscardEffects, true);
}

// The default camera is set after the base class has done its part, so it is the camera that
// remains.
void UI_Game_c::restore_normal_view() {
    game_ui_port_c::restore_normal_view();
    setup_default_camera();
}
