// UI_Game_c: loading a save around the session's checked loader, the reset
// of the per-game state, quick save, quick load (asking before an old save)
// and the automatic save.
#include "game/ui/ui_game.h"
#include "engine/servlib/pack/stream.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "game/logic/lu_storage.h"
#include "game/scenario/scenario_port.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/quest.h"
#include "game/ui/forms/form_map.h"

#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/screen_port.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "game/session/game_save.h"
#include "game/session/save_manager.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_save.h"

#include "engine/servlib/maths/timer.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"

#include <memory>

namespace {

// The LOGIC_EVENT code of a loaded game.
constexpr std::uint32_t kGameLoadedEvent = 14;

// A save is current from this version on; older ones ask before loading.
constexpr std::int32_t kOldestCurrentVersion = kGameSaveVersion - 99;

// The core's flags a new game or a full load clears: bit 26 and the pending
// location-switch delay (bit 27), which belonged to the game left behind.
constexpr std::uint32_t kCoreLoadClearedBits = 0x4000000u | CORE_SWITCH_DELAY;

void quick_cursor(const char* name, bool lock) {
    if (g_core != nullptr) g_core->set_cursor(name, lock);
}

void quick_unlock_cursor() {
    if (g_core != nullptr) g_core->unlock_cursor();
}

// The busy cursor, locked so that frame updates keep it, for as long as a
// quick save or load works; the plain arrow, unlocked, on every way out.
class quick_busy_cursor_c final {
public:
    quick_busy_cursor_c() { quick_cursor("busy", true); }
    ~quick_busy_cursor_c() {
        quick_unlock_cursor();
        quick_cursor("uiarrow", false);
    }
    quick_busy_cursor_c(const quick_busy_cursor_c&) = delete;
    quick_busy_cursor_c& operator=(const quick_busy_cursor_c&) = delete;
};

// The "bnums" block of the entry's information (read by the campaign test).
std::vector<std::uint8_t> quick_build_numbers(const save_entry_c& entry) {
    const servlib::storage_item_base_c* item = entry.info.find_item("bnums");
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return {};
    std::uint32_t size = 0;
    const auto* data = static_cast<const std::uint8_t*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
    return data != nullptr ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

// The load of a confirmed old quick save, one timer tick after the answer.
class comonovna_c final : public servlib::timer_subscriber_c {
public:
    comonovna_c(UI_Game_c& ui, std::unique_ptr<save_entry_c> entry, std::vector<std::uint8_t> builds)
        : ui_(ui), entry_(std::move(entry)), builds_(std::move(builds)) {}
    void on_timer(std::uint32_t) override {
        if (!entry_) return;
        std::unique_ptr<save_entry_c> entry = std::move(entry_);
        ui_.finish_quick_load(*entry, builds_);
    }

private:
    UI_Game_c& ui_;
    std::unique_ptr<save_entry_c> entry_;
    std::vector<std::uint8_t> builds_;
};

// The "yes" answer of the old-save question.
class loadconfirm_s final : public gui_listener_c {
public:
    loadconfirm_s(UI_Game_c& ui, std::unique_ptr<save_entry_c> entry, std::vector<std::uint8_t> builds)
        : ui_(ui), entry_(std::move(entry)), builds_(std::move(builds)) {}
    bool answer() override {
        if (entry_) ui_.defer_quick_load(std::make_unique<comonovna_c>(ui_, std::move(entry_), builds_));
        return false;
    }

private:
    UI_Game_c& ui_;
    std::unique_ptr<save_entry_c> entry_;
    std::vector<std::uint8_t> builds_;
};

}  // namespace

bool UI_Game_c::apply_records(servlib::storage_folder_c& folder, bool full) {
    if (full) {
        drop_menu_session();
        pause_after_load = false;
        reset_game_state();
    }
    const bool all = game_ui_port_c::apply_records(folder, full);
    if (full) {
        // An open map screen shows the loaded hero at once.
        if (game_form_map_c* map = game_form_map_c::current()) map->refresh_hud();
        set_flag_bits(kDiscardEffects, true);
        // The map screen the records opened takes the saved pause (or its
        // absence) over; without one nothing happens.
        game_form_map_c::set_pause(pause_after_load);
    }
    return all;
}

void UI_Game_c::drop_menu_session() {
    if (g_core == nullptr || !g_core->session) return;
    const game_location_c* where = g_core->session->current_location();
    if (where != nullptr && (where->flags & LOCATION_MENU) != 0) g_core->session.reset();
}

void UI_Game_c::reset_game_state() {
    draw_skip = 0;
    if (servlib::hook_target_c* player = cutscene_player.target) {
        cutscene_player.set_target(nullptr);
        delete player;  // the player owns itself until then
    }
    set_flag_bits(kLevelupFlag | 0x4000, false);
    requests = 0xFFFFFFFFu;
    effect_requests = 0;
    clear_levelup_queue();
    clear_message_queue();
    set_flag_bits(kQueuedBoxShowing, false);
    game_vars().clear();
    request_medal_check();
    clear_info_containers();
    scenario_locks = 0;
    if (g_core != nullptr) g_core->flags &= ~(kCoreLoadClearedBits);
    map_markers.clear();
    map_clouds.clear();
    auto* common = new common_game_info_c();
    register_info_container("cgi", common);
    common->release();
    publish_for_logic_unit(nullptr);
}

bool UI_Game_c::load_game(const save_entry_c& entry) {
    set_flag_bits(kScreenOpenedByLoad, false);
    if (!game_save_load(entry)) return false;
    if ((flags() & kScreenOpenedByLoad) == 0) open_form_by_name("map");
    // The scenario learns that a saved game was loaded.
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing()) {
        auto* message = new msg_inpool_c(MSG_LOGIC_EVENT, MSG_BROADCAST);
        message->parameter = kGameLoadedEvent;
        server->post_message(message);
    }
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    if (logic_unit_c* hero = session != nullptr ? session->get_hero_lu() : nullptr) {
        hero->refresh_item_effects(false);
        hero->set_var_int("level", hero_level_for(hero->item_count_by_name("experience")));
    }
    run_quest_fixer();
    app_services_port().set_title_main_hero(start_params.hero_class);
    gcall("game_load", "");
    return true;
}

void UI_Game_c::run_quest_fixer() {
    const servlib::bp_str_t* value = game_config().config_table().get_par(u"fixer");
    if (value == nullptr || value->length() == 0) return;
    // An unsigned decimal number; anything else (or 0) fixes nothing.
    std::uint64_t number = 0;
    for (std::uint32_t i = 0; i < value->length(); ++i) {
        const char16_t c = value->c_str()[i];
        if (c < u'0' || c > u'9') return;
        number = number * 10 + static_cast<std::uint64_t>(c - u'0');
        if (number > 0xFFFFFFFFull) return;
    }
    const auto uid = static_cast<std::uint32_t>(number);
    if (uid == 0) return;
    quest_pool_c* running = running_quest_pool();
    if (running != nullptr) {
        if (quest_c* quest = running->find(uid)) {
            quest->set_state(quest_c::kCompleted);
            running->remove(uid);
        }
    }
    quest_pool_c* library = scenario_port().quest_library();
    quest_c* definition = library != nullptr ? library->find(uid) : nullptr;
    if (definition == nullptr) return;
    if (definition->unit() == nullptr) {
        // The quest's units come from their own file; a file that does not
        // open or load leaves the definition without one (reported).
        const std::string file_name = "quest_" + std::to_string(uid) + ".lu";
        lu_storage_c* registry = scenario_port().session_registry();
        if (registry != nullptr && FileExists(file_name.c_str())) {
            if (File_c* file = FileOpenByName(file_name.c_str())) {
                servlib::storage_folder_c tree;
                servlib::stream_input_memory_c stream(file->GetData(), file->GetSize());
                const bool loaded = tree.load(stream, 0);
                FileClose(file);
                if (loaded) registry->load_bodies(tree, true);
            }
        }
        definition->bind_unit();
    }
    if (running != nullptr) running->add(*definition);
}

void UI_Game_c::quick_save(bool keep_thumbnails) {
    ++quick_save_requests;
    if (!can_save()) return;
    const quick_busy_cursor_c busy;
    if (!keep_thumbnails) screen_port().capture_thumbnails(256, 256, save_thumbnail, 72, 54, save_thumbnail_small);
    // The oldest quick saves go only once the new one is stored: a save that
    // fails leaves every quick save there was.
    const Savemanager& saves = Savemanager::Instance();
    const std::unique_ptr<save_entry_c> entry = saves.new_quick_slot();
    if (save_game(*entry)) saves.prune_quick_saves(*entry);
}

void UI_Game_c::do_quick_load() {
    ++quick_load_requests;
    std::unique_ptr<save_entry_c> entry = Savemanager::Instance().find_quick_slot();
    if (!entry) return;
    quick_cursor("busy", false);
    if (!save_matches_session(*entry, nullptr)) return;
    const std::int32_t version = entry->info.get_int("version", -1);
    if (version < kOldestCurrentVersion) {
        const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
        if (labels == nullptr) {
            DAchtung("labels configuration not found");
        } else if (const servlib::bp_str_t* text = labels->get_par(u"badsave")) {
            std::vector<std::uint8_t> builds = quick_build_numbers(*entry);
            message_box("sysyn", text->c_str(), 256,
                        std::make_unique<loadconfirm_s>(*this, std::move(entry), std::move(builds)), nullptr,
                        nullptr, false, false);
            return;
        }
    }
    const std::vector<std::uint8_t> builds = quick_build_numbers(*entry);
    finish_quick_load(*entry, builds);
}

void UI_Game_c::set_bnums(const std::vector<std::uint8_t>& bytes) {
    build_numbers = bytes.empty() ? std::vector<std::uint8_t>(4, 0) : bytes;
}

void UI_Game_c::finish_quick_load(const save_entry_c& entry, const std::vector<std::uint8_t>& builds) {
    const quick_busy_cursor_c busy;
    if (load_game(entry)) set_bnums(builds);
}

void UI_Game_c::defer_quick_load(std::unique_ptr<servlib::timer_subscriber_c> task) {
    pending_quick_load_ = std::move(task);
    if (g_core != nullptr) g_core->post_deferred(pending_quick_load_.get());
}

void UI_Game_c::auto_save() {
    save_entry_c entry;
    entry.is_auto = true;
    save_game(entry);
}
