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
#include "game/logic/msg_inpool.h"
#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The sound objects of this test's audio port.
class game_sound_c {
public:
    // The class stands outside the unnamed namespace because the audio port's functions name a
    // global game_sound_c; a local class of that name would be another type and the overrides
    // below would not match.
    std::u16string file;
    bool playing = true;
    bool paused = false;
};

namespace {

// Each function is one scene and notes its phases in the table "phases", except "vars" and
// "tracks", which leave their results in globals. "scene" answers true at the phase "sound", and
// "quick" at once. "tracks" passes four bad matrices: 127 digits, 129 digits, 128 with a "g" among
// them, and none.
const char* const kCutsceneScript = R"(
phases = {}
function scene(phase)
  table.insert(phases, phase)
  if phase == "" then
    started = tostring(CutScene.camtrack("intro", 4, IDENTITY))
    CutScene.sound("a.wav", "after_a")
    CutScene.sound("b.wav")
    CutScene.poloska(2.5)
    return false
  end
  return phase == "sound"
end
function quick(phase) table.insert(phases, "quick " .. phase) return true end
function broken(phase) table.insert(phases, "broken " .. phase) error("boom") end
function vars(phase)
  CutScene.var("x", true) r1 = tostring(CutScene.var("x"))
  CutScene.var("x", 2.5) r2 = tostring(CutScene.var("x"))
  CutScene.var("s", "t") r3 = tostring(CutScene.var("s"))
  r4 = tostring((CutScene.var("none")))
  CutScene.var("x", {}) r5 = tostring((CutScene.var("x")))
  CutScene.poloska(7)
  return false
end
function tracks(phase)
  a = tostring(CutScene.camtrack("t", 1, string.rep("0", 127)))
  b = tostring(CutScene.camtrack("t", 1, string.rep("0", 129)))
  c = tostring(CutScene.camtrack("t", 1, string.rep("0", 126) .. "0g"))
  d = tostring(CutScene.camtrack("t", 1))
  return false
end
)";

// Sixteen floats of eight hex digits each give the 128 digits a track needs. Indexes 0, 5, 10 and
// 15 are the diagonal; "0000803F" is 1.0f with its low byte first.
std::string cutscene_identity_hex() {
    std::string hex;
    for (int i = 0; i < 16; ++i) hex += i % 5 == 0 ? "0000803F" : "00000000";
    return hex;
}

struct CutsceneCamera : game_camera_port_c {
    bool start_tracker(const char* track, const camera_track_s* frame, std::uint32_t) override {
        log.push_back(std::string("start ") + track);
        // The frame is copied, so the tests and finish() can read it after the call has returned.
        last = *frame;
        return true;
    }
    void stop_tracker(const void* object) override { log.push_back(object ? "stop one" : "stop"); }
    void tracker_stop_following() override { log.push_back("hold"); }
    void tracker_start_following() override { log.push_back("follow"); }
    // The tracker's run ends: it tells the notified object.
    void finish() {
        // Takes the target from the last track started, so a track must have been started with one
        // for this to have an effect.
        auto* target = static_cast<servlib::timer_subscriber_c*>(last.notify.target);
        if (target != nullptr) target->on_timer(last.id);
    }
    std::vector<std::string> log;
    camera_track_s last;
};

struct CutsceneAudio : game_audio_port_c {
    game_sound_c* play_sound(const char16_t* file) override {
        sounds.push_back(std::make_unique<game_sound_c>());
        sounds.back()->file = file;
        return sounds.back().get();
    }
    bool sound_playing(const game_sound_c* sound) override { return sound->playing; }
    void pause_sound(game_sound_c* sound, bool paused) override { sound->paused = paused; }
    // Destroying is just noted. The objects stay in sounds, so a test may still look at them when
    // the player is gone.
    void destroy_sound(game_sound_c* sound) override { destroyed.push_back(sound); }
    void stop_music(float fade) override { log.push_back("stop music " + std::to_string(fade)); }
    void play_location_theme() override { log.push_back("theme"); }
    std::vector<std::unique_ptr<game_sound_c>> sounds;
    std::vector<game_sound_c*> destroyed;
    std::vector<std::string> log;
};

struct CutsceneSession : session_port_c {
    lua_funcset_c* lua_state() override { return lua.get(); }
    logic_unit_c* get_hero_lu() override { return hero; }
    void dispatch_message(msg_inpool_c* message) override {
        // Kept as text of name, parameter and delivery, such as "LOGIC_EVENT 15 0", because the
        // message itself need not outlive the call.
        messages.push_back(std::string(msg_name(message->id)) + " " + std::to_string(message->parameter) + " " +
                           std::to_string(message->delivery));
    }
    std::unique_ptr<lua_funcset_c> lua;
    logic_unit_c* hero = nullptr;
    std::vector<std::string> messages;
};

class CutscenePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = ModuleCore_c::Instance();
        auto owned = std::make_unique<CutsceneSession>();
        // The core owns the session; this pointer is good until TearDown resets core->session.
        session = owned.get();
        core->session = std::move(owned);
        core->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        cutscene_install_lua_set();
        session->lua = std::make_unique<lua_funcset_c>();
        session->lua->init();
        luatest::Run(*session->lua, kCutsceneScript);
        lua_State* state = session->lua->GetLuaStateMachine();
        // May follow the script's load, since a Lua function looks its globals up when it is
        // called.
        lua_pushstring(state, cutscene_identity_hex().c_str());
        lua_setglobal(state, "IDENTITY");
        set_game_camera_port(&camera);
        set_game_audio_port(&audio);
    }
    void TearDown() override {
        // The player goes first, while the ports, the Lua state and the session it works with are
        // still in place. With no player left this deletes null, which does nothing.
        delete player();  // what the game UI does with a player it still holds
        holder.clear();
        set_game_camera_port(nullptr);
        set_game_audio_port(nullptr);
        lua_funcset_c::install_set(lua_set_e::CUTSCENE, nullptr);
        ModuleLogicServer_c::destroy();
        SetGameUiExists(false);
        core->ui.reset();
        core->session.reset();
        ModuleCore_c::Destroy();
    }
    std::string global(const char* name) { return luatest::GlobalText(*session->lua, name); }
    std::vector<std::string> phases() {
        std::vector<std::string> out;
        lua_State* state = session->lua->GetLuaStateMachine();
        lua_getglobal(state, "phases");
        for (int i = 1;; ++i) {
            lua_rawgeti(state, -1, i);
            // The first missing index ends the list. The nil and the table are then both on the
            // stack, hence the pop of two below.
            if (lua_isnil(state, -1)) break;
            // The text is copied before the pop, as Lua keeps the pointer valid just while the
            // value is on the stack.
            out.push_back(lua_tostring(state, -1));
            lua_pop(state, 1);
        }
        lua_pop(state, 2);
        return out;
    }
    std::vector<std::string> delivered() {
        // Earlier messages are dropped first, so the result holds what this one dispatch delivers.
        session->messages.clear();
        ModuleLogicServer_c::instance()->dispatch_messages();
        return session->messages;
    }
    // Read from the hook each time. A pointer kept by a test would dangle once the player has
    // deleted itself.
    cutsceneplayer_c* player() const { return holder.get<cutsceneplayer_c>(); }

    ModuleCore_c* core = nullptr;
    CutsceneSession* session = nullptr;
    CutsceneCamera camera;
    CutsceneAudio audio;
    servlib::hook_s holder;  // the game UI's hook
};

}  // namespace

TEST_F(CutscenePlayerTest, PhasesRunInOrderUntilTheScriptIsDone) {
    cutscene_play(holder, "scene", true, true);
    ASSERT_NE(player(), nullptr);
    EXPECT_TRUE(player()->restore_ui());
    EXPECT_EQ(global("started"), "true");
    EXPECT_EQ(camera.log, (std::vector<std::string>{"start intro", "hold"}));  // paused at creation
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(camera.last.M[i], identity[i]) << i;
    EXPECT_EQ(camera.last.lifetime, 4.0f);
    EXPECT_EQ(camera.last.id, 1u);
    EXPECT_EQ(camera.last.notify.target, player());
    // The script asks for 2.5, halfway between 2 and 3, so the result shows which way halves go.
    EXPECT_EQ(player()->stripe(), 2);  // 2.5 rounds to even
    ASSERT_EQ(audio.sounds.size(), 2u);
    EXPECT_EQ(audio.sounds[0]->file, u"a.wav");
    EXPECT_TRUE(audio.sounds[0]->paused);  // started while paused
    EXPECT_EQ(audio.log, std::vector<std::string>{"stop music 0.500000"});

    // The track's end runs the phase "camtrack"; the scene answers false and goes on.
    camera.finish();
    player()->update(false);
    EXPECT_FALSE(audio.sounds[0]->paused);  // resumes with the first unpaused update
    EXPECT_EQ(camera.log.back(), "follow");
    // The first sound was given the phase name "after_a"; the second has none and ends with the
    // default phase "sound".
    audio.sounds[0]->playing = false;
    player()->update(false);
    EXPECT_EQ(player()->sound_count(), 1u);
    // The closing event must not be posted while the scene still runs.
    EXPECT_TRUE(delivered().empty());
    audio.sounds[1]->playing = false;
    player()->update(false);  // "sound" answers true: the player goes in its own loop
    EXPECT_EQ(player(), nullptr);
    EXPECT_EQ(phases(), (std::vector<std::string>{"", "camtrack", "after_a", "sound"}));
    EXPECT_EQ(audio.destroyed.size(), 2u);
    EXPECT_EQ(audio.log.back(), "theme");
    EXPECT_EQ(core->ui->restored_views, 1u);
    EXPECT_NE(core->flags & CORE_HERO_SPOT, 0u);
    EXPECT_EQ(delivered(), std::vector<std::string>{"LOGIC_EVENT 15 0"});
}

TEST_F(CutscenePlayerTest, DoneAtTheFirstCallLeavesNothingToTouch) {
    cutscene_play(holder, "quick", false, true);
    // The player has ended inside cutscene_play itself, so a caller must look at the hook again
    // before using it.
    EXPECT_EQ(player(), nullptr);
    EXPECT_EQ(phases(), std::vector<std::string>{"quick "});
    EXPECT_EQ(core->ui->restored_views, 0u);  // restore_ui was never set on it
    // The closing event comes even for a scene that never got past its first call.
    EXPECT_EQ(delivered(), std::vector<std::string>{"LOGIC_EVENT 15 0"});
    EXPECT_TRUE(audio.log.empty());
}

TEST_F(CutscenePlayerTest, ScriptErrorsAreReportedAndTheSceneGoesOn) {
    luatest::Warnings warnings;
    DAchtungRecentTexts().clear();
    cutscene_play(holder, "broken", false, false);
    ASSERT_NE(player(), nullptr);
    EXPECT_TRUE(warnings.anyStartsWith("Error executing lua function 'broken':\n"));
    EXPECT_EQ(phases(), std::vector<std::string>{"broken "});
    // A failed call must leave nothing behind: the Lua stack is level again and both contexts are
    // closed.
    EXPECT_EQ(lua_gettop(session->lua->GetLuaStateMachine()), 0);
    EXPECT_EQ(session->lua->depth(lua_context_e::CUTSCENE), 0u);
    EXPECT_EQ(session->lua->depth(lua_context_e::LOGIC), 0u);
}

TEST_F(CutscenePlayerTest, VariablesAndStripeSurviveARestart) {
    cutscene_play(holder, "vars", false, false);
    cutsceneplayer_c* first = player();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(global("r1"), "true");
    EXPECT_EQ(global("r2"), "2.5");
    EXPECT_EQ(global("r3"), "t");
    // The script puts this call in extra parentheses, which make it exactly one value; tostring()
    // fails when it gets no argument.
    EXPECT_EQ(global("r4"), "nil");
    EXPECT_EQ(global("r5"), "2.5");  // a table stores nothing
    EXPECT_EQ(first->stripe(), 7);
    // Started from C++ to have a running sound that the restart must keep.
    first->start_sound(u"kept.wav", "");

    cutscene_play(holder, "tracks", true, true);  // a restart of the same player
    // The hook already holds a player, so the new scene runs on that object, and what it held is
    // still there.
    EXPECT_EQ(player(), first);
    EXPECT_EQ(first->stripe(), 7);
    EXPECT_EQ(first->sound_count(), 1u);
    EXPECT_NE(first->vars().find_item("s"), nullptr);
    EXPECT_TRUE(first->restore_ui());
    // A matrix of wrong length, with a bad digit or missing makes camtrack answer false without
    // raising a Lua error.
    for (const char* name : {"a", "b", "c", "d"}) EXPECT_EQ(global(name), "false") << name;
    EXPECT_FALSE(cutscene_track_started());
    EXPECT_EQ(camera.log, std::vector<std::string>{"stop"});  // no track started: the tracker is released
    // One entry after two plays, so the music was not stopped twice.
    EXPECT_EQ(audio.log, std::vector<std::string>{"stop music 0.500000"});
}

TEST_F(CutscenePlayerTest, CutSceneFunctionsNeedAPlayer) {
    // Run straight from the state with no player made, so the function has nothing to work on.
    luatest::Run(*session->lua, "ok, err = pcall(CutScene.var, 'x', 1) result = tostring(ok)");
    EXPECT_EQ(global("result"), "true");  // the guard answers nothing, the call itself succeeds
    EXPECT_EQ(lua_gettop(session->lua->GetLuaStateMachine()), 0);
}
