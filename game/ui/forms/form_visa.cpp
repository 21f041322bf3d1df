/*
 * Drives a dialog whose nine realm buttons are unlocked by one hero skill and whose chosen realm
 * starts a script function named after its button. Keys and frame events come in from the GUI; a
 * realm click goes on to run_realm, which asks the processor for leave to close before it calls
 * into Lua. Once that leave is given the form may be gone, so the rest of the path works on locals
 * and the session. The pause bit lives in the game UI, outside the form, and is cleared by the
 * keys, the close button and a realm's run alike.
 */
#include "game/ui/forms/form_visa.h"

#include "engine/gui/gui_frame.h"
#include "engine/qvt/lua/lua_stack.h"
#include "game/arena/arena_attack_context.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/spirit_panels.h"
#include "game/ui/script_contexts.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <cstring>
#include <memory>

namespace {

constexpr std::int32_t kVisaScanEscape = 1;
constexpr std::int32_t kVisaScanR = 19;
constexpr std::int32_t kVisaScanC = 46;
constexpr const char* kRealmHint = "wsp_hint9";

session_port_c* visa_session() { return g_core != nullptr ? g_core->session.get() : nullptr; }

logic_unit_c* visa_hero() {
    session_port_c* session = visa_session();
    return session != nullptr ? session->get_hero_lu() : nullptr;
}

bool is_realm(const char* control) {
    for (const game_form_visa_c::realm_s& realm : game_form_visa_c::kRealms)
        if (std::strcmp(realm.control, control) == 0) return true;
    return false;
}

std::u16string visa_label_ref(const std::string& key) { return u"<label=" + ui_shell::widen(key.c_str()) + u">"; }

void visa_clear_pause() {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(game_form_visa_c::kModalPause, false);
}

game_form_c* make_visa(form_custom_processing_c* processor, const char* name, const char* kind,
                       const std::string& param, const servlib::block_par_c* description) {
    return new game_form_visa_c(processor, name, kind, param, description);
}

}  // namespace

// Levels are cumulative, as the constructor enables a realm when the skill is at least its level:
// 1 opens midgard, jotunheim and svartalfheim, 2 adds alfheim, vanaheim and niflheim, 3 opens all
// nine. Each name is also the stem of the realm's hint labels and of its script function, so
// renaming a control means renaming those too.
const std::array<game_form_visa_c::realm_s, 9> game_form_visa_c::kRealms = {{
    {"visa_alfheim", 2},
    {"visa_asgard", 3},
    {"visa_muspelheim", 3},
    {"visa_vanaheim", 2},
    {"visa_midgard", 1},
    {"visa_jotunheim", 1},
    {"visa_niflheim", 2},
    {"visa_svartalfheim", 1},
    {"visa_helheim", 3},
}};

game_form_visa_c::game_form_visa_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                   const std::string& param, const servlib::block_par_c* description)
    : front_form_c(processor, name, kind, param, description) {
    center_on_offset(*this, "pet");
    // Every realm button must be there (a missing one is fatal).
    for (const realm_s& realm : kRealms) enable_control(realm.control, false);
    const logic_unit_c* hero = visa_hero();
    const std::int32_t edda = hero != nullptr ? hero->skill_level("edda") : 0;
    // Without a hero, or with the skill at 0, the buttons stay disabled as the loop above left
    // them.
    if (edda <= 0) return;
    for (const realm_s& realm : kRealms)
        if (edda >= realm.level) enable_control(realm.control, true);
}

bool game_form_visa_c::input(bool down, std::int32_t key, std::int32_t scan) {
    if (down && (scan == kVisaScanEscape || scan == kVisaScanR || scan == kVisaScanC)) {
        finish();
        return true;
    }
    return route_to_frame(down, key);
}

// The way out by key: unlike the close button it does not go through query_close, so no refusal is
// looked at here.
void game_form_visa_c::finish() {
    visa_clear_pause();
    close_self();
}

bool game_form_visa_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK) {
        if (std::strcmp(control, "b_close") == 0) {
            // An agreeing processor closes the form: nothing of it is touched after.
            if (query_close(close_ok)) visa_clear_pause();
            return true;
        }
        if (is_realm(control)) return run_realm(control);
        return process_event(event, control);
    }
    if (event == GUI_EVENT_HOVERED && is_realm(control)) {
        show_realm_hint(control);
        return true;
    }
    return process_event(event, control);
}

void game_form_visa_c::show_realm_hint(const char* realm) {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    // The hints of all realms share one form name, so the previous realm's hint goes before the
    // next one opens.
    ui->close_form(kRealmHint);
    const std::string r = realm;
    std::array<std::int32_t, 4> rect{};
    if (gui_frameobject_c* control = find_control(realm)) rect = control_rect(*control);
    // For visa_midgard the title is the label visa_midgard_name, and the body is visa_midgard_hint
    // and visa_midgard_desc on separate lines. A control that was not found leaves the rectangle
    // all zeros.
    hint_request_s request(visa_label_ref(r + "_name"), visa_label_ref(r + "_hint") + u"<br>" + visa_label_ref(r + "_desc"), rect[0],
                           rect[1], rect[2], rect[3], std::u16string());
    ui->open_form(new hint_processing_c(std::move(request)), 0, kRealmHint, nullptr, 0, 0);
}

bool game_form_visa_c::run_realm(const char* realm) {
    // Copies first: an agreeing processor closes the form.
    const std::string function = std::string(realm) + "_attack";
    location_arena_data_c* battle = battle_data;
    // A refusal still counts as handled: the script does not run and the pause bit stays set.
    if (!query_close(close_ok)) return true;
    session_port_c* session = visa_session();
    lua_funcset_c* lua = session != nullptr ? session->lua_state() : nullptr;
    if (lua != nullptr) {
        // The script sees the hero and the battle through these contexts, so they must stay in
        // scope until the call has returned.
        const hero_script_contexts_c contexts(*session, *lua, battle);
        LuaStack_c stack(lua->GetLuaStateMachine());
        // A realm without a function does nothing; its answer is not used.
        if (stack.GetGlobalFunction(function.c_str()) && lua->Call(0, 1)) lua->Pop(1);
    }
    visa_clear_pause();
    return true;
}

void register_visa_form() { game_form_registry::set_factory("visa", &make_visa); }

// The battle is stored after the form's constructor has run, so the constructor cannot use it. If
// no form of this type comes back, nothing is stored.
void UI_Game_c::open_visa_form(location_arena_data_c* data) {
    if (auto* visa = dynamic_cast<game_form_visa_c*>(open_form(nullptr, 0, "visa", "", 0, 0))) visa->battle_data = data;
}
