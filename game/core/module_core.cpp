/*
 * Creates, starts, fills and tears down the core object that g_core points to. Initialize
 * registers the services, installs the file cache, brings up the UI and reads tuning values from
 * the configuration, while load_game_data fills the game's data tables. What belongs to libraries
 * above the core is reached through the CoreHooks functions, each tested for null before its call.
 * Shutdown releases the owned data through delete_core_data, UI first. In each frame poll_input
 * refreshes the input devices and update_session serves the session and the UI.
 */
#include "game/core/module_core.h"

#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/input/input_module.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/servlang.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/pack/stream.h"
#include "engine/zv/events.h"
#include "engine/zv/log.h"
#include "game/core/core_hooks.h"
#include "game/core/achtung.h"
#include "game/core/audio_port.h"
#include "game/core/app_state.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/core/game_ui_port.h"
#include "game/core/session_port.h"
#include "game/core/window_hooks.h"
#include "platform/win/clock.h"
#include "platform/window/cursor.h"

#include <new>

ModuleCore_c* g_core = nullptr;
user_message_hook_fn g_user_message_hook = nullptr;
set_cursor_hook_fn g_set_cursor_hook = nullptr;
discard_messages_fn g_discard_pending_messages = nullptr;

core_hooks_s& CoreHooks() {
    // Built on the first call, so a library can set its hooks before the core object exists.
    static core_hooks_s hooks;
    return hooks;
}

// ---- debug helpers ---------------------------------------------------------------

core_helper_c::core_helper_c() {
    // A helper made while there is no core stays out of the list.
    if (g_core == nullptr) return;
    next_ = g_core->helpers;
    if (next_ != nullptr) next_->prev_ = this;
    g_core->helpers = this;
}

// Unlinks the helper from both neighbours and moves the list head on when it was first. The loop
// in delete_core_data relies on this: it deletes the head until none is left.
core_helper_c::~core_helper_c() {
    if (prev_ != nullptr) prev_->next_ = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
    if (g_core != nullptr && g_core->helpers == this) g_core->helpers = next_;
}

// ---- activation ------------------------------------------------------------------

class ModuleCore_c::activation_c final : public zv::IActiveApp {
public:
    // The core owns this adapter through activation_, so the reference stays valid for the
    // adapter's whole life.
    explicit activation_c(ModuleCore_c& core) : core_(core) {}
    void activate() override { core_.activate(); }
    void deactivate() override { core_.deactivate(); }

private:
    ModuleCore_c& core_;
};

void ModuleCore_c::activate() {
    // Either device may be missing, so each is tested on its own.
    if (InputDeviceKeyboard_c* keyboard = InputGetKeyboard()) keyboard->Resume();
    if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->Resume();
}

void ModuleCore_c::deactivate() {
    if (InputDeviceKeyboard_c* keyboard = InputGetKeyboard()) keyboard->Pause();
    if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->Pause();
    // A clipped cursor would stay caught in a window the player left.
    platform::ClipCursor(nullptr);
}

// ---- creation --------------------------------------------------------------------

ModuleCore_c::ModuleCore_c() : Module_c("ModuleCore_c"), activation_(std::make_unique<activation_c>(*this)) {
    // The game's shared random state; seeded from the clock and logged so a
    // run can be repeated (tests set it).
    random_state = platform::timeGetTime();
    ZV_LOG(zv::LOG_REPORT, u"QXLOG", u"ModuleCore_c", u"random seed " << zv::Dec{random_state});
}

ModuleCore_c::~ModuleCore_c() {
    // Cleared before the data goes, so code run by the clean-up below finds no core through
    // g_core.
    if (g_core == this) g_core = nullptr;
    if (&CoreServices() == this) SetCoreServices(nullptr);
    for (File_c* file : addon.pending) delete file;  // never registered
    close_file_cache();
    destroy_cursors();
    clear_anim_descs();
    clear_atoms();
    clear_lists();
    clear_hit_matrix();
}

namespace {
bool session_folders_mounted_bit() { return g_core != nullptr && (g_core->flags & CORE_SESSION_MOUNTED) != 0; }
}  // namespace

ModuleCore_c* ModuleCore_c::Instance() {
    // g_core is assigned only after the constructor returns, so code run during construction still
    // sees null.
    if (g_core == nullptr) {
        // The object embeds large hash tables: it lives on the heap, 16-byte aligned.
        g_core = new (std::align_val_t{16}) ModuleCore_c();
        set_session_folders_mounted_query(&session_folders_mounted_bit);
    }
    return g_core;
}

void ModuleCore_c::Destroy() {
    ModuleCore_c* core = g_core;
    if (core == nullptr) return;
    // Storage from the aligned new must go back through the delete of the same alignment, so the
    // destructor is called by hand first. It also clears g_core, and the next Instance call makes
    // a new object.
    core->~ModuleCore_c();
    ::operator delete(core, std::align_val_t{16});
}

Module_c* const* ModuleCore_c::Dependencies() {
    // Rebuilt on every call: the modules above the core join through their
    // libraries' hooks as those start.
    static Module_c* list[12];
    // The list has room for the eleven possible modules below and the closing null; another module
    // needs a larger array. Being static, it is overwritten by the next call.
    const core_hooks_s& hooks = CoreHooks();
    std::size_t n = 0;
    auto add = [&](Module_c* module) {
        // Null modules are skipped, since a null in the middle would end the list early for its
        // reader.
        if (module != nullptr) list[n++] = module;
    };
    auto add_hooked = [&](Module_c* (*hook)()) {
        if (hook != nullptr) add(hook());
    };
    add(ModuleConsole_c::Instance());
    add_hooked(hooks.render_module);
    add(ModuleTimer_c::Instance());
    add(ModuleInput_c::Instance());
    add_hooked(hooks.world_module);
    add_hooked(hooks.frames_module);
    add_hooked(hooks.font_module);
    add(ModuleProfiler_c::Instance());
    add(ModuleFile_c::Instance());
    add_hooked(hooks.logic_server_module);
    add_hooked(hooks.gui_module);
    list[n] = nullptr;
    return list;
}

// ---- user message ------------------------------------------------------------------

namespace {

std::intptr_t core_user_message(std::uint32_t message, std::uintptr_t, std::intptr_t lparam) {
    // The return value is 1 on every path; the script's answer travels in the record, which stays
    // untouched when the message is not ours or no UI can take it.
    if (message != kCoreUserMessage || !GameUiExists() || g_core == nullptr || !g_core->ui || lparam == 0) return 1;
    auto* record = reinterpret_cast<core_user_message_s*>(lparam);
    if (record->text != nullptr && record->length > 0) {
        // The text comes with a length, so it is copied to gain the terminating zero that the
        // script call's C string needs.
        const std::string text(record->text, record->length);
        record->result = g_core->ui->gcall("recv", text.c_str());
    } else {
        // A record without text is passed on as "connected" with an empty argument.
        record->result = g_core->ui->gcall("connected", "");
    }
    return 1;
}

}  // namespace

// ---- life cycle ------------------------------------------------------------------

bool ModuleCore_c::Initialize() {
    // Done first, so that the steps below which ask through CoreServices reach this object.
    SetCoreServices(this);
    // Only the developer bit is set anew; the other bits keep their state over a restart.
    flags = developer_mode() ? (flags | CORE_DEV_MODE) : (flags & ~CORE_DEV_MODE);
    clock = -1000.0;
    landscape_tile_level = -1;
    hero_atom = nullptr;
    hero_spot[0] = 0.0f;
    hero_spot[1] = 1024.0f;
    hero_spot[2] = 0.0f;
    hero_spot[3] = 1.0f;
    shadow_resolution = 0;
    install_file_cache();
    game_audio_port().load_playlists();
    if (CoreHooks().load_camera_tracks != nullptr) CoreHooks().load_camera_tracks(*this);

    ui.reset(create_game_ui());
    if (CoreHooks().register_ui_loaders != nullptr) CoreHooks().register_ui_loaders(*ui);
    const app_config_c* app = g_app_config();
    ui->init(app != nullptr ? app->auto_location : "");
    // The core may have been destroyed during the UI's init; members must not be touched after
    // that.
    if (g_core == nullptr) return false;

    const servlib::block_par_c& config = game_config().config_table();
    std::int32_t border = 0;
    if (const servlib::bp_str_t* text = config.get_par(u"minimap_border"))
        if (!servlib::wstr_to_int(text->c_str(), border)) border = 0;
    // The border is held to 0 to 8: 12 becomes 8, -3 becomes 0, and a missing or unreadable value
    // counts as 0.
    minimap_border = border < 0 ? 0 : (border > 8 ? 8 : border);
    exp_from_lead_k = 0.1f;
    if (const servlib::bp_str_t* text = config.get_par(u"exp_from_lead_k")) {
        double value = 0.0;
        // The sign is taken off before parsing and put back afterwards: "-0.25" is parsed as 0.25
        // and stored as -0.25. Text that does not parse leaves 0.1.
        const bool negative = text->length() > 0 && text->c_str()[0] == u'-';
        if (servlib::parse_unsigned_decimal_w(text->c_str() + (negative ? 1 : 0), value))
            exp_from_lead_k = static_cast<float>(negative ? -value : value);
    }

    load_hit_matrix();
    if (CoreHooks().load_ramp_corrections != nullptr) CoreHooks().load_ramp_corrections(*this);
    load_levtris();
    return Module_c::Initialize();
}

void ModuleCore_c::load_game_data() {
    core_hooks_s& hooks = CoreHooks();
    g_user_message_hook = &core_user_message;
    // The allocators go in before the globals are created, and once per core object: Shutdown does
    // not clear the flag.
    if (!lua_hooks_installed_ && hooks.install_lua_allocators != nullptr) {
        hooks.install_lua_allocators();
        lua_hooks_installed_ = true;
    }
    if (!lua_globals && hooks.create_lua_globals != nullptr) lua_globals.reset(hooks.create_lua_globals());
    // An existing record is kept with its contents when the data is loaded again.
    if (!interaction) {
        interaction = std::make_unique<core_interaction_s>();
        interaction->buffer.reserve(1024);
    }
    load_cursors();
    load_level_shapes();
    load_atoms();
    load_lists();
    if (hooks.load_morale != nullptr) hooks.load_morale();
    // Unlike the members guarded by a null test, skills are rebuilt on each call. The old set is
    // freed before the new one is made.
    skills.reset();
    if (hooks.load_skills != nullptr) skills.reset(hooks.load_skills());
    if (!embryos && hooks.create_embryos != nullptr) embryos.reset(hooks.create_embryos());
    if (embryos && hooks.load_embryos != nullptr) hooks.load_embryos(*embryos);
    if (!lu_library && hooks.create_lu_library != nullptr) lu_library.reset(hooks.create_lu_library());

    if (FileExists("lulib.strg")) {
        File_c* file = FileOpenByName("lulib.strg");
        servlib::storage_folder_c tree;
        // Stays false when the file exists but cannot be opened, so that case is reported like
        // damaged data. A missing file is passed over silently.
        bool loaded = false;
        if (file != nullptr) {
            servlib::stream_input_memory_c stream(file->GetData(), file->GetSize());
            loaded = tree.load(stream, 0);
            // The stream reads from the file's own data, so the file is closed only after the
            // load.
            FileClose(file);
        }
        if (!loaded)
            DAchtung("%s", "Logic unit library is broken!");
        else if (lu_library && hooks.load_lu_library != nullptr)
            hooks.load_lu_library(*lu_library, tree);
    }
}

void ModuleCore_c::Shutdown() {
    // A recording still running is finished and the real clock restored.
    if (video_writer) stop_video_recording();
    // The destructor repeats this call, the cache closing and the cursor clean-up, so all three
    // must cope with having run before.
    clear_anim_descs();
    close_file_cache();
    delete_core_data();
    destroy_cursors();
    if (CoreHooks().release_current_world != nullptr) CoreHooks().release_current_world();
    // Removed only while it is still the core's own, so a hook installed by someone else survives.
    if (g_user_message_hook == &core_user_message) g_user_message_hook = nullptr;
    if (&CoreServices() == this) SetCoreServices(nullptr);
    Module_c::Shutdown();
}

void ModuleCore_c::delete_core_data() {
    // The UI ends before the session goes: its term still reaches the session.
    if (ui) {
        // Moving the pointer out makes ui null while term runs, so code called from there no
        // longer finds a UI in the core. The object itself is deleted at the end of the block.
        std::unique_ptr<game_ui_port_c> gone = std::move(ui);
        gone->term();
    }
    session.reset();
    language.reset();
    level_shapes.reset();
    skills.reset();
    embryos.reset();
    lu_library.reset();
    arena_params.reset();
    lua_globals.reset();
    interaction.reset();
    while (helpers != nullptr) delete helpers;

    // A destructor above may have made a member again.
    const bool alive[] = {ui != nullptr,         session != nullptr,    language != nullptr,
                          level_shapes != nullptr, skills != nullptr,     embryos != nullptr,
                          lu_library != nullptr,  arena_params != nullptr, lua_globals != nullptr,
                          interaction != nullptr, helpers != nullptr};
    // Each member found alive gives one report; nothing is deleted a second time.
    for (bool member : alive)
        if (member) DAchtung("%s(%i) : error: CoreData not deleted!!!", __FILE__, __LINE__);
}

// ---- per frame -------------------------------------------------------------------

void ModuleCore_c::poll_input() {
    // The discard hook runs before the devices are read.
    if (g_discard_pending_messages != nullptr) g_discard_pending_messages();
    if (InputDeviceKeyboard_c* keyboard = InputGetKeyboard()) keyboard->Update();
    if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->Update();
}

void ModuleCore_c::update_session() {
    // Flagged atoms are cleared before the UI update, and either part may be absent.
    if (session) session->clear_flagged_atoms();
    if (ui) ui->update();
}

embryo_c* ModuleCore_c::find_embryo_by_id(std::uint32_t id) const {
    // Gives null while no embryo library exists.
    return embryos ? embryos->find_by_id(id) : nullptr;
}
