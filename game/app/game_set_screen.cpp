// The Game set's messages, dialogs and screen control: the log and the
// screen's information lines, message boxes and text entry, delayed script
// calls, cut-scenes, the battle camera, the restart request and the open
// forms.
#include "game/app/game_set_support.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/files/path.h"
#include "engine/servlib/text/str.h"
#include "engine/zv/log.h"
#include "game/app/application.h"
#include "game/app/module_steam.h"
#include "game/atoms/arena_port.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/arena_camera_params.h"
#include "game/core/form_processing.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/screen_info.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/session/cutscene_player.h"
#include "platform/win/message_box.h"
#include "platform/window/window.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace qx::game_set_screen {

using game_set::gameUi;
using game_set::widen;

// Shared by TLog and TLogx, and raised only for a line that has a value but no label of its own.
// The first such line is named "tlog 1", the next "tlog 2", so unnamed lines keep different labels
// while the process runs.
std::uint32_t g_tlog_counter = 0;

// A message-box button that runs a script call by name.
class script_call_listener_c final : public gui_listener_c {
public:
    script_call_listener_c(std::u16string function, std::string argument)
        : function_(std::move(function)), argument_(std::move(argument)) {}
    // The UI is looked up when the button is pressed, not when the box is built, so a press after
    // the UI has gone runs nothing instead of using a stale pointer.
    bool answer() override {
        if (game_ui_port_c* ui = gameUi()) {
            std::string name;
            // gcall takes a char name, so each UTF-16 unit is cut to its low byte. Plain ASCII
            // function names are what this loop carries through unchanged.
            for (char16_t c : function_) name.push_back(static_cast<char>(c));
            ui->gcall(name.c_str(), argument_.c_str());
        }
        return false;  // the press is not consumed
    }

private:
    std::u16string function_;
    std::string argument_;
};

// A null argument becomes an empty string here, because building a std::string from a null pointer
// is undefined. Callers can therefore pass a GetString result for the argument unchecked, as
// AskTitle does.
std::unique_ptr<gui_listener_c> scriptCall(const char* function, const char* argument) {
    return std::make_unique<script_call_listener_c>(widen(function), argument != nullptr ? argument : "");
}

// The message box InvokeMsgBox shows: "ok" and "cancel" script calls.
void showScriptBox(const char* kind, const std::u16string& text) {
    // This can run long after the script call, from a delayed arena event, so the UI is checked
    // here and not only by the caller.
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr) return;
    ui->message_box(kind, text.c_str(), 256, scriptCall("ok", ""), scriptCall("cancel", ""), nullptr, true, false);
}

// An arena event delayed by the seconds a script gave runs at that battle
// time; without a delay it runs now.
void runOnArena(game_location_c* arena, std::unique_ptr<move_event_s> event, float delay) {
    // The event has one owner on either path: with a delay the arena takes it over, otherwise it
    // is executed here and destroyed on return. The start is absolute battle time, so a delay of
    // 1.5 at battle time 12 gives a start of 13.5. The arena must not be null, and a negative
    // delay is also queued, with a start already past.
    if (delay != 0.0f) {
        event->start = arena_port().battle_time(arena) + delay;
        arena_port().add_move_event(arena, std::move(event));
    } else {
        event->execute(arena);
    }
}

// The message box of InvokeMsgBox waiting for its time on an arena.
struct message_box_event_s final : move_event_s {
    void execute(game_location_c*) override { showScriptBox(kind.c_str(), text); }
    const char* class_name() const override {
        return "move_event_s in LUAFN_Game_InvokeMsgBox::move_event_temp_s::dtag";
    }
    // The event owns copies of both texts, since strings read from the Lua stack need not outlive
    // the script call that queued it.
    std::string kind;
    std::u16string text;
};

// TLog and TLogx: the first value at index first.
void screenLine(LuaStack_c& stack, int first, float seconds, std::uint32_t colour) {
    // With one value from first on, the label is generated and the value is the text. With more,
    // the value at first is the label and the rest are joined without a separator: "hp", "a", "b"
    // gives label "hp" and text "ab".
    const int top = stack.GetTop();
    if (top < first) return;
    std::string label;
    std::string text;
    if (top == first) {
        label = "tlog " + std::to_string(++g_tlog_counter);
        game_set::appendValue(text, stack, first);
    } else {
        game_set::appendValue(label, stack, first);
        for (int i = first + 1; i <= top; ++i) game_set::appendValue(text, stack, i);
    }
    // The line belongs to the core's helper list, which deletes it when its
    // time runs out.
    new helper_screen_info_text_c(label.c_str(), text.c_str(), seconds, colour);
}

// TLog uses these two as they are; TLogx hands them to its conversions as the values to fall back
// on.
constexpr float kLineSeconds = 3.5f;
constexpr std::uint32_t kLineColour = 0xFF20FF70u;

int Log(lua_State* L) {
    LuaStack_c stack(L);
    std::string text;
    // All arguments are joined into one record with nothing between them, so a script must supply
    // its own spaces.
    for (int i = 1; i <= stack.GetTop(); ++i) game_set::appendValue(text, stack, i);
    // The conversion to UTF-16 is needed only for the record, so it is skipped when this level is
    // off for the channel.
    if (zv::isLogEnabled(zv::LOG_FATAL, u"QXE")) {
        const std::u16string wide = widen(text.c_str());
        zv::emitLogRecord(ZV_WFILE, __LINE__, u"LUAFN_Game_Log", wide.c_str(), u"QXE", zv::LOG_FATAL);
    }
    return 0;
}

int TLog(lua_State* L) {
    LuaStack_c stack(L);
    screenLine(stack, 1, kLineSeconds, kLineColour);
    return 0;
}

int TLogx(lua_State* L) {
    LuaStack_c stack(L);
    // A single argument is the value to show, not a time and colour, so the call then behaves
    // exactly like TLog.
    if (stack.GetTop() < 2) {
        screenLine(stack, 1, kLineSeconds, kLineColour);
        return 0;
    }
    const char* spec = stack.GetString(1);
    const std::string text = spec != nullptr ? spec : "";
    const std::size_t comma = text.find(',');
    // Without a comma the position is npos, so substr takes the whole text as the time and the
    // colour part stays empty. With "5,255" the comma is at 1, which gives "5" and "255".
    const std::string time_part = text.substr(0, comma);
    const std::string colour_part = comma != std::string::npos ? text.substr(comma + 1) : std::string();
    const float seconds = servlib::str_c(time_part.c_str()).to_float(kLineSeconds);
    // The top byte is forced to FF whatever the script wrote, so a parsed 0x00112233 becomes
    // 0xFF112233, in line with the default colour.
    const std::uint32_t colour = servlib::str_c(colour_part.c_str()).to_uint(0, kLineColour) | 0xFF000000u;
    // Index 2 skips the time and colour text. One value after it still gets a generated label,
    // because screenLine then sees top equal to first.
    screenLine(stack, 2, seconds, colour);
    return 0;
}

int MessageBox(lua_State* L) {
    LuaStack_c stack(L);
    const int top = stack.GetTop();
    // A missing or nil argument is never passed to widen; the empty string only fills the place,
    // and the same test below decides whether its pointer is used.
    const std::u16string text = top >= 1 && !lua_isnil(L, 1) ? widen(stack.GetString(1)) : std::u16string();
    const std::u16string caption = top >= 2 && !lua_isnil(L, 2) ? widen(stack.GetString(2)) : std::u16string();
    // Nil and missing arguments reach the call as null pointers, which keeps them distinct from an
    // empty text. The strings are locals, so the pointers stay valid until the box is closed.
    platform::MessageBoxW(nullptr, top >= 1 && !lua_isnil(L, 1) ? text.c_str() : nullptr,
                          top >= 2 && !lua_isnil(L, 2) ? caption.c_str() : nullptr, platform::MB_OK);
    stack.PushNil();
    return 1;
}

int InvokeMsgBox(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 2) return 0;
    const char* kind = stack.GetString(1);
    const std::u16string text = widen(stack.GetString(2));
    game_location_c* arena = game_set::currentArena();
    // Battle time exists only on an arena, so anywhere else the box is shown at once and a third
    // argument is ignored.
    if (arena == nullptr) {
        showScriptBox(kind != nullptr ? kind : "", text);
        return 0;
    }
    auto event = std::make_unique<message_box_event_s>();
    event->kind = kind != nullptr ? kind : "";
    event->text = text;
    // The event is filled completely before this point, since runOnArena may execute it
    // immediately and takes it over in either case.
    runOnArena(arena, std::move(event), stack.GetTop() >= 3 ? stack.GetNumber(3) : 0.0f);
    return 0;
}

// The battle camera placed from a script's camera file around the board's
// centre cell.
void applyArenaCamera(game_location_c* arena, const arena_camera_params_s& params) {
    // The cell and the ground height are read when the placement happens, so a delayed event uses
    // the board as it is then, not as it was at the script call.
    void* cell = arena_port().cell_by_id(arena, 0);
    if (cell == nullptr) return;  // no board to place the camera over
    float centre[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // This fills x and z, and must come before the height lookup, which reads both to find y. The
    // fourth component stays 1.
    arena_port().cell_center(cell, centre[0], centre[2]);
    centre[1] = arena->ground_height(centre[0], centre[2], false);
    game_camera_port().apply_arena_camera(params, centre);
}

// The battle camera's placement waiting for its time on the arena.
struct camera_event_s final : move_event_s {
    void execute(game_location_c* arena) override { applyArenaCamera(arena, params); }
    const char* class_name() const override { return "move_event_s in LUAFN_Game_SetCam::move_event_temp_s::dtag"; }
    // The file is read when the script calls SetCam, so the delayed event carries ready values and
    // does no file access when it fires.
    arena_camera_params_s params;
};

// The camera file is named by the script: only the file registry opens it.
bool readCameraFile(const char* name, arena_camera_params_s& params) {
    if (name == nullptr || !FileExists(name)) return false;
    File_c* file = FileOpenByName(name);
    if (file == nullptr) return false;
    servlib::storage_folder_c tree;
    // The stream is built on the open file's own buffer and size, so the file is closed only after
    // the tree has been loaded from it.
    servlib::stream_input_memory_c stream(file->GetData(), file->GetSize());
    const bool loaded = tree.load(stream, 0);
    // Closing before the result is tested covers success and failure with one call. The parameters
    // are touched only after a successful load.
    FileClose(file);
    if (!loaded) return false;
    params.load_folder(tree);
    return true;
}

int SetCam(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 1) return 0;
    game_location_c* arena = game_set::currentArena();
    // The arena camera has to be active when the script calls; this test is not repeated when a
    // delayed event fires.
    if (arena == nullptr || !game_camera_port().arena_camera_active()) return 0;
    auto event = std::make_unique<camera_event_s>();
    // On failure the event is still owned here and is freed on return, so nothing is queued and
    // the camera stays as it was.
    if (!readCameraFile(stack.GetString(1), event->params)) return 0;
    runOnArena(arena, std::move(event), stack.GetTop() >= 2 ? stack.GetNumber(2) : 0.0f);
    return 0;
}

int AskTitle(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 3) return 0;
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr) return 0;
    const std::u16string text = widen(stack.GetString(1));
    const char* function = stack.GetString(2);
    std::string name = function != nullptr ? function : "";
    // The function name is held to 128 characters; the argument passed with it is not shortened.
    if (name.size() > 128) name.resize(128);
    const char* argument = stack.GetString(3);
    ui->message_box("aqu", text.c_str(), 256, scriptCall(name.c_str(), argument), scriptCall("", ""), nullptr, true,
                    false);
    return 0;
}

int AskTitul(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 2) return 0;
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr) return 0;
    // The text is the second value. Unlike AskTitle, the script does not choose the calls: both
    // buttons run fixed names with an empty argument.
    const std::u16string text = widen(stack.GetString(2));
    ui->message_box("aqu", text.c_str(), 256, scriptCall("on_set_titul_ok", ""), scriptCall("on_set_titul_cancel", ""),
                    nullptr, true, false);
    return 0;
}

// The listener of the title's new-achievement dialog: nothing to do when it
// closes.
class title_listener_c final : public gui_listener_c {
public:
    bool answer() override { return false; }
};

// "hero_titul_" and the title, cut to the size the achievement names have.
constexpr std::size_t kAchievementNameSize = 128;

int SetTitul(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 1) return 0;
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr) return 0;
    const char* title = stack.GetString(1);
    const std::string name = title != nullptr ? title : "";
    ui->set_game_var("hero_titul", name.c_str());
    // Steam gets the bare title, while the dialog below gets the prefixed and shortened name.
    // Without Steam the variable is still set and the dialog still shown.
    if (ModuleSteam_c* steam = ModuleSteam_c::Instance(); steam != nullptr && steam->available)
        steam->setAchievement(name.c_str());
    std::string achievement = "hero_titul_" + name;
    // One place of the 128 is left for a terminator, so the name keeps at most 127 characters. The
    // prefix takes 11 of them, which leaves 116 for the title.
    if (achievement.size() > kAchievementNameSize - 1) achievement.resize(kAchievementNameSize - 1);
    ui->show_new_achievement(1, achievement.c_str(), std::make_unique<title_listener_c>());
    return 0;
}

int EnterText(lua_State* L) {
    LuaStack_c stack(L);
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr || stack.GetTop() < 2) return 0;
    const char* first = stack.GetString(1);
    const char* second = stack.GetString(2);
    const char* third = stack.GetTop() >= 3 ? stack.GetString(3) : nullptr;
    ui->set_pause_flags(256, true);
    // The new processor starts with a reference held by this function. It is given up only after
    // open_form has run, and the pointer must not be used after that.
    auto* processor = new entertext_processing_c(first != nullptr ? first : "", second != nullptr ? second : "",
                                                 third != nullptr ? third : "");
    ui->open_form(processor, 0, "entertext", nullptr);
    processor->release();  // the form holds its own reference
    return 0;
}

// DelayExec's code: runs it once through the "delay" script call, then
// goes; a countdown removed unfired takes it along too.
class delaycode_c final : public servlib::timer_subscriber_c {
public:
    explicit delaycode_c(std::string code) : code_(std::move(code)) {}
    // The object deletes itself, so it must be created with new, and only one of the two timer
    // callbacks may reach it. The deletion happens even when there is no UI to run the code, and
    // no member may be touched after it.
    void on_timer(std::uint32_t) override {
        if (game_ui_port_c* ui = gameUi()) ui->gcall("delay", code_.c_str());
        delete this;
    }
    void on_timer_removed() override { delete this; }

private:
    std::string code_;
};

int DelayExec(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 2 || g_core == nullptr) return 0;
    const float seconds = stack.GetNumber(1);
    const char* code = stack.GetString(2);
    // The core is checked before the object is created, because once subscribed only a timer
    // callback frees it.
    g_core->realtime_timers.subscribe(new delaycode_c(code != nullptr ? code : ""), seconds, 0, false);
    return 0;
}

int CutScene(lua_State* L) {
    LuaStack_c stack(L);
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr || stack.GetTop() < 1) return 0;
    const char* name = stack.GetString(1);
    // The flag defaults to true when the script leaves it out, so only an explicit second argument
    // can turn it off.
    const bool flag = stack.GetTop() >= 2 ? stack.GetBoolean(2) : true;
    cutscene_play(ui->cutscene_player, name != nullptr ? name : "", flag, false);
    return 0;
}

int Restart(lua_State*) {
    if (game_ui_port_c* ui = gameUi()) ui->request_restart();
    // The message is queued, not handled here, so the script call returns first. The request is
    // recorded before posting, so it is in place by the time the window handles the message.
    platform::PostMessageW(mainWindowHandle(), 0xFFFF, 0, 0);
    return 0;
}

int RefreshArmySlots(lua_State*) {
    if (game_ui_port_c* ui = gameUi()) ui->request_army_refresh();
    return 0;
}

int ProceedWaitingMessages(lua_State*) {
    // The session is reached through the core, so the core has to be tested first.
    if (gameUi() == nullptr || g_core == nullptr || !g_core->session) return 0;
    if (lu_storage_c* units = g_core->session->units()) units->flush_delayed_traps();
    return 0;
}

int ClearEffect(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 1) return 0;
    if (game_ui_port_c* ui = gameUi()) ui->clear_ui_override(stack.GetString(1));
    return 0;
}

int SetTip(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() != 1) return 0;
    // The wide text is a temporary that lasts until the end of this statement, so the pointer is
    // valid only during the call.
    if (game_ui_port_c* ui = gameUi()) ui->set_tip(widen(stack.GetString(1)).c_str());
    stack.PushNil();
    return 1;
}

int InfoHint(lua_State* L) {
    LuaStack_c stack(L);
    game_ui_port_c* ui = gameUi();
    arena_form_port_c* arena = ui != nullptr ? ui->get_arena_form() : nullptr;
    if (arena == nullptr) return 0;
    if (stack.GetTop() >= 1) {
        const char* label = stack.GetString(1);
        // The label name is wrapped as markup, so "abc" becomes "<label=abc>". A call without
        // arguments takes the other branch and clears the hint.
        arena->set_info_hint(widen(("<label=" + std::string(label != nullptr ? label : "") + ">").c_str()).c_str());
    } else {
        arena->set_info_hint(u"");
    }
    stack.PushNil();
    return 1;
}

int SpiritRest(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() != 1) return 0;
    game_ui_port_c* ui = gameUi();
    arena_form_port_c* arena = ui != nullptr ? ui->get_arena_form() : nullptr;
    // Without an arena form no value is returned, which lets a script tell this case from a
    // number.
    if (arena == nullptr) return 0;
    stack.PushNumber(arena->spirit_rest(stack.GetString(1)));
    return 1;
}

int PetEmotion(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() != 1) return 0;
    game_location_c* arena = game_set::currentArena();
    // With no arena the pointer is null and the body is skipped, so the call is harmless outside a
    // battle.
    if (servlib::hook_target_c* data = arena != nullptr ? arena_port().battle_data(arena, false) : nullptr)
        arena_port().play_pet_emotion(data, LuaRoundToInt(stack.GetNumber(1)));
    return 0;
}

int CtlHandle(lua_State* L) {
    LuaStack_c stack(L);
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr || stack.GetTop() < 3) return 0;
    const std::string form = stack.GetString(1) != nullptr ? stack.GetString(1) : "";
    const std::string control = stack.GetString(2) != nullptr ? stack.GetString(2) : "";
    const char* handler = stack.GetString(3);
    // A null handler is passed on as an empty string, and the script gets back the UI's own
    // answer.
    stack.PushBoolean(ui->set_form_control_script(form.c_str(), control.c_str(), handler != nullptr ? handler : ""));
    return 1;
}

int CtlVisible(lua_State* L) {
    LuaStack_c stack(L);
    game_ui_port_c* ui = gameUi();
    if (ui == nullptr || stack.GetTop() < 3) return 0;
    const std::string form = stack.GetString(1) != nullptr ? stack.GetString(1) : "";
    const std::string object = stack.GetString(2) != nullptr ? stack.GetString(2) : "";
    stack.PushBoolean(ui->set_form_control_visible(form.c_str(), object.c_str(), stack.GetBoolean(3)));
    return 1;
}

int FormShow(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 1) {
        stack.PushBoolean(false);
        return 0;
    }
    // The form opens without a processor, unlike the text entry form, which brings its own.
    if (game_ui_port_c* ui = gameUi()) ui->open_form(nullptr, 0, stack.GetString(1), nullptr);
    stack.PushBoolean(true);
    return 1;
}

}  // namespace qx::game_set_screen

namespace qx {

// Gives code outside the screen namespace the number used last, or 0 before the first generated
// label.
std::uint32_t gameSetTLogCounter() { return game_set_screen::g_tlog_counter; }

namespace game_set {

// Pairs each script name with its body, and the null pair marks the end for whoever walks the
// table, so new entries go above it. A body's return value is the number of results it left on the
// Lua stack. The extern declaration in the header gives this const array external linkage, so that
// header must stay included here.
const luaL_Reg kScreenBodies[] = {
    {"Log", &game_set_screen::Log},
    {"TLog", &game_set_screen::TLog},
    {"TLogx", &game_set_screen::TLogx},
    {"MessageBox", &game_set_screen::MessageBox},
    {"InvokeMsgBox", &game_set_screen::InvokeMsgBox},
    {"SetCam", &game_set_screen::SetCam},
    {"AskTitle", &game_set_screen::AskTitle},
    {"AskTitul", &game_set_screen::AskTitul},
    {"SetTitul", &game_set_screen::SetTitul},
    {"EnterText", &game_set_screen::EnterText},
    {"DelayExec", &game_set_screen::DelayExec},
    {"CutScene", &game_set_screen::CutScene},
    {"Restart", &game_set_screen::Restart},
    {"RefreshArmySlots", &game_set_screen::RefreshArmySlots},
    {"ProceedWaitingMessages", &game_set_screen::ProceedWaitingMessages},
    {"ClearEffect", &game_set_screen::ClearEffect},
    {"SetTip", &game_set_screen::SetTip},
    {"InfoHint", &game_set_screen::InfoHint},
    {"SpiritRest", &game_set_screen::SpiritRest},
    {"PetEmotion", &game_set_screen::PetEmotion},
    {"CtlHandle", &game_set_screen::CtlHandle},
    {"CtlVisible", &game_set_screen::CtlVisible},
    {"FormShow", &game_set_screen::FormShow},
    {nullptr, nullptr},
};

}  // namespace game_set
}  // namespace qx
