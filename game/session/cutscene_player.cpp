/*
 * Runs a scripted cut-scene as a heap object that owns itself. cutscene_play creates the player or
 * restarts the one in the holder, and call runs the global script function named after the scene,
 * passing a phase: empty at the start, later the phase of a finished sound or camera track. During
 * that call the Lua functions here find the player through the pushed context and start tracks,
 * sounds or variables on it. A script result that counts as finished deletes the player inside
 * call, so code that goes on afterwards must first look at a hook to see whether it still exists.
 */
#include "game/session/cutscene_player.h"

#include "game/core/achtung.h"
#include "game/core/audio_port.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"
#include "game/logic/msg_inpool.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/zv/text.h"

#include <cstring>
#include <memory>

namespace {

// restart clears this before running the script and reads it afterwards, to learn whether the
// script started a track of its own.
bool g_cutscene_track_started = false;

constexpr std::uint32_t kCutsceneEndedEvent = 15;

// Gives -1 for a character that is not a hex digit, which start_camera_track takes as a malformed
// matrix.
int cutscene_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

cutsceneplayer_c* cutscene_top(lua_State* state) {
    lua_funcset_c* set = lua_funcset_c::of(state);
    if (set == nullptr || !set->check_cutscene_set()) return nullptr;
    // The cast relies on call having pushed a cutsceneplayer_c pointer under this context; pushing
    // another type there would break every function below.
    return static_cast<cutsceneplayer_c*>(set->top_ptr(lua_context_e::CUTSCENE));
}

int cutscene_camtrack(lua_State* state) {
    cutsceneplayer_c* player = cutscene_top(state);
    if (player == nullptr) return 0;
    LuaStack_c stack(state);
    // Missing or mistyped arguments answer false to the script, just as a track that fails to
    // start does.
    bool started = false;
    if (stack.GetTop() >= 3 && stack.IsString(1) && stack.IsString(3))
        started = player->start_camera_track(stack.GetString(1), LuaToFloat(lua_tonumber(state, 2)),
                                             stack.GetString(3));
    stack.PushBoolean(started);
    return 1;
}

int cutscene_poloska(lua_State* state) {
    cutsceneplayer_c* player = cutscene_top(state);
    if (player == nullptr) return 0;
    player->set_stripe(LuaRoundToInt(LuaToFloat(lua_tonumber(state, 1))));
    return 0;
}

int cutscene_sound(lua_State* state) {
    cutsceneplayer_c* player = cutscene_top(state);
    if (player == nullptr) return 0;
    LuaStack_c stack(state);
    if (!stack.IsString(1)) return 0;
    char16_t file[260];
    zv::ansiToWide(stack.GetString(1), file, 260);
    player->start_sound(file, stack.GetTop() >= 2 && stack.IsString(2) ? stack.GetString(2) : "");
    return 0;
}

// Reads a scene variable with one argument and writes it with two. The variables live in the
// player, so they last from one phase call to the next and end with it.
int cutscene_var(lua_State* state) {
    cutsceneplayer_c* player = cutscene_top(state);
    if (player == nullptr) return 0;
    LuaStack_c stack(state);
    if (!stack.IsString(1)) return 0;
    const char* name = stack.GetString(1);
    servlib::storage_folder_c& vars = player->vars();
    if (stack.GetTop() >= 2) {
        servlib::storage_item_base_c* item = nullptr;
        switch (lua_type(state, 2)) {
            case LUA_TNUMBER: item = new servlib::storage_float_c(name, LuaToFloat(lua_tonumber(state, 2))); break;
            case LUA_TSTRING: item = new servlib::storage_str_c(name, servlib::storage_name_t(stack.GetString(2))); break;
            case LUA_TBOOLEAN: item = new servlib::storage_uint_c(name, lua_toboolean(state, 2) != 0 ? 1u : 0u); break;
            // A nil or table as the second argument stores nothing, and it does not read the
            // variable either.
            default: break;
        }
        if (item != nullptr) vars.put(item);
        return 0;
    }
    const servlib::storage_item_base_c* item = vars.find_item(name);
    if (item == nullptr) return 0;
    switch (item->kind()) {
        case servlib::storage_kind_float: lua_pushnumber(state, item->get_float()); return 1;
        // Booleans are stored as unsigned integers and numbers as floats, so the item kind alone
        // tells which Lua type to give back.
        case servlib::storage_kind_uint: lua_pushboolean(state, item->get_uint() != 0); return 1;
        case servlib::storage_kind_str: lua_pushstring(state, item->get_str().c_str()); return 1;
        default: return 0;
    }
}

const luaL_Reg kCutsceneBodies[] = {
    {"camtrack", &cutscene_camtrack},
    {"sound", &cutscene_sound},
    {"var", &cutscene_var},
    {"poloska", &cutscene_poloska},
    {nullptr, nullptr},
};

session_port_c* cutscene_session() { return g_core != nullptr ? g_core->session.get() : nullptr; }

}  // namespace

cutsceneplayer_c::cutsceneplayer_c(const char* name, bool fade_music, bool restore_ui)
    : name_(name != nullptr ? name : ""), music_faded_(fade_music), restore_ui_(restore_ui) {
    // music_faded_ remembers this stop so that the destructor can start the location theme again.
    if (fade_music) game_audio_port().stop_music(0.5f);
}

cutsceneplayer_c::~cutsceneplayer_c() {
    game_camera_port().stop_tracker(nullptr);
    for (const sound_s& s : sounds_) game_audio_port().destroy_sound(s.sound);
    sounds_.clear();
    if (g_core != nullptr) g_core->flags |= CORE_HERO_SPOT;
    if (music_faded_) game_audio_port().play_location_theme();
    // The scenario learns that a cut-scene ended.
    auto* message = new msg_inpool_c(MSG_LOGIC_EVENT, MSG_BROADCAST);
    message->parameter = kCutsceneEndedEvent;
    ModuleLogicServer_c::instance()->post_message(message);
    if (restore_ui_ && g_core != nullptr && GameUiExists() && g_core->ui) g_core->ui->restore_normal_view();
    // The base empties every hook that points here (the game UI's, a track's).
}

// Runs the script for one phase and deletes the player if the script says the scene is done. The
// caller must not touch a member afterwards without checking a hook.
void cutsceneplayer_c::call(const char* phase) {
    session_port_c* session = cutscene_session();
    lua_funcset_c* lua = session != nullptr ? session->lua_state() : nullptr;
    if (lua == nullptr) {
        DAchtung("Cut-scene %s: no script state to run it in", name_.c_str());
        return;
    }
    bool done = false;
    {
        logic_unit_c* hero = session->get_hero_lu();
        std::unique_ptr<logic_unit_c> stand_in;
        if (hero == nullptr) {
            stand_in = std::make_unique<logic_unit_c>(nullptr, servlib::storage_name_t(""));
            hero = stand_in.get();
        }
        lua->push_context_ptr(lua_context_e::CUTSCENE, this);
        lua_context_scope_c cutscene_scope(*lua, lua_context_e::CUTSCENE);
        lua->push_logic_context(hero);
        lua_context_scope_c logic_scope(*lua, lua_context_e::LOGIC);
        const lua_StringValue argument(phase != nullptr ? phase : "");
        // An error is reported by the wrapper and counts as not finished.
        std::unique_ptr<lua_BaseValue> result = lua_call_global(*lua, name_.c_str(), {&argument});
        if (result) {
            if (result->type() == LUA_TBOOLEAN)
                done = static_cast<const lua_BooleanValue&>(*result).value();
            else
                done = result->type() != LUA_TNIL;
        }
    }
    // The inner block has closed by now, so the scope objects are gone before the player they were
    // opened for.
    if (done) delete this;  // the player owns itself
}

// Reuses the living player for another scene. The destructor does not run, so no end event is
// posted for the replaced scene, and its variables and sounds stay.
void cutsceneplayer_c::restart(const char* name, bool fade_music, bool restore_ui) {
    name_ = name != nullptr ? name : "";
    g_cutscene_track_started = false;
    servlib::hook_s alive(this);
    call("");
    // The new script may have finished at once and deleted this object; the hook is a local, so it
    // can still be read.
    if (alive.target == nullptr) return;
    // Without a new track, the one left from the previous scene would go on moving the camera.
    if (!g_cutscene_track_started) game_camera_port().stop_tracker(nullptr);
    if (fade_music) {
        music_faded_ = true;
        game_audio_port().stop_music(0.5f);
    }
    restore_ui_ = restore_ui;
}

void cutsceneplayer_c::update(bool paused) {
    if (g_core != nullptr) g_core->flags &= ~CORE_HERO_SPOT;
    servlib::hook_s alive(this);
    // The index advances only past a sound that still plays. When A of A, B, C ends, C takes slot
    // 0 and is looked at next.
    for (std::size_t i = 0; i < sounds_.size();) {
        sound_s& entry = sounds_[i];
        if (game_audio_port().sound_playing(entry.sound)) {
            // paused_ keeps its old value until the loop is over, so each sound reached sees the
            // change, including one a script starts during the loop.
            if (paused != paused_) game_audio_port().pause_sound(entry.sound, paused);
            ++i;
            continue;
        }
        game_audio_port().destroy_sound(entry.sound);
        // The phase is copied because entry refers to a slot that the next line overwrites.
        const std::string phase = entry.phase.empty() ? std::string("sound") : entry.phase;
        sounds_[i] = sounds_.back();
        sounds_.pop_back();
        // The slot is already removed, so the script can add sounds to the list without disturbing
        // this entry.
        call(phase.c_str());
        if (alive.target == nullptr) return;  // the script finished the scene
    }
    if (paused != paused_) {
        if (paused)
            game_camera_port().tracker_stop_following();
        else
            game_camera_port().tracker_start_following();
        paused_ = paused;
    }
}

bool cutsceneplayer_c::start_camera_track(const char* track, float lifetime, const char* matrix_hex) {
    // A matrix is 16 floats of 4 bytes, each byte two hex digits, hence 128 characters.
    if (track == nullptr || matrix_hex == nullptr || std::strlen(matrix_hex) != 128) return false;
    unsigned char bytes[64];
    for (int i = 0; i < 64; ++i) {
        const int high = cutscene_hex_digit(matrix_hex[2 * i]);
        const int low = cutscene_hex_digit(matrix_hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    camera_track_s frame;
    for (int k = 0; k < 16; ++k) {
        // The bytes of each float in memory order, little-endian.
        const std::uint32_t bits = static_cast<std::uint32_t>(bytes[4 * k]) |
                                   static_cast<std::uint32_t>(bytes[4 * k + 1]) << 8 |
                                   static_cast<std::uint32_t>(bytes[4 * k + 2]) << 16 |
                                   static_cast<std::uint32_t>(bytes[4 * k + 3]) << 24;
        std::memcpy(&frame.M[k], &bits, sizeof bits);
    }
    frame.lifetime = lifetime;
    // on_timer answers to this id, so the two numbers must change together.
    frame.id = 1;
    frame.notify.set_target(this);
    if (!game_camera_port().start_tracker(track, &frame, 0)) return false;
    // A track started during a pause is held at once; update acts only when the pause state
    // changes and would not stop it.
    if (paused_) game_camera_port().tracker_stop_following();
    g_cutscene_track_started = true;
    return true;
}

void cutsceneplayer_c::start_sound(const char16_t* file, const char* phase) {
    game_sound_c* sound = game_audio_port().play_sound(file);
    if (sound == nullptr) return;
    // An empty phase is kept as it is, and update replaces it with "sound" when the sound ends.
    sounds_.push_back(sound_s{sound, phase != nullptr ? phase : ""});
    if (paused_) game_audio_port().pause_sound(sound, true);
}

void cutsceneplayer_c::on_timer(std::uint32_t id) {
    if (id == 1) call("camtrack");
}

// Starts a scene in the holder, or restarts the one already there.
void cutscene_play(servlib::hook_s& holder, const char* name, bool fade_music, bool restore_ui) {
    if (auto* player = holder.get<cutsceneplayer_c>()) {
        player->restart(name, fade_music, restore_ui);
        return;
    }
    auto* player = new cutsceneplayer_c(name, fade_music, false);  // owns itself from here
    // The holder must be set before the first call, because its emptied target is how the end of
    // this function learns that the player is gone.
    holder.set_target(player);
    // restore_ui_ is still false here, so a scene that finishes in its first call does not ask the
    // UI to restore the normal view.
    player->call("");
    // A scene done at its first call is gone, and the hook with it.
    if (holder.target != nullptr) player->set_restore_ui(restore_ui);
}

bool cutscene_track_started() { return g_cutscene_track_started; }

void cutscene_install_lua_set() { lua_funcset_c::install_set(lua_set_e::CUTSCENE, kCutsceneBodies); }
