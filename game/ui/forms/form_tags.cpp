// The tags a form answers before its own: logic variables and item fields
// of units, info containers by their three-letter tag, the game day and
// the time of day.
#include "game/ui/forms/super_frame.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/servlib/text/servlang.h"
#include "game/core/achtung.h"
#include "game/core/info_container.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/lu_storage.h"
#include "game/session/session_data.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <cmath>
#include <cstdio>

namespace {

// Null when the core or its session is absent; the tags below then answer with empty text instead
// of failing.
lu_storage_c* tag_units() {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    return session != nullptr ? session->units() : nullptr;
}

std::u16string tag_wide(const servlib::storage_wstr_t& text) { return std::u16string(text.c_str(), text.length()); }

// "unit?name" or "name" alone (the form parameter's unit).
void tag_split_unit(const std::string& argument, const char* form_param, std::string& unit, std::string& name) {
    // "hero?gold" gives the unit "hero" and the name "gold"; a plain "gold" takes its unit from
    // the form parameter. The first '?' splits, so "?gold" means an empty unit, not the form's.
    const std::size_t mark = argument.find('?');
    if (mark == std::string::npos) {
        unit = form_param != nullptr ? form_param : "";
        name = argument;
    } else {
        unit = argument.substr(0, mark);
        name = argument.substr(mark + 1);
    }
}

// Hours and minutes of a time of day, each with two digits at least.
std::u16string tag_clock(float hour) {
    // Both parts are cut, not rounded: 13.75 gives 13 and fmod(825, 60) = 45, so "13:45", and 9.99
    // gives "09:59". Minutes therefore never reach 60. The caller keeps negative hours out, and
    // hours past 24 are not wrapped.
    const auto hours = static_cast<std::int32_t>(hour);
    const auto minutes = static_cast<std::int32_t>(std::fmod(static_cast<double>(hour) * 60.0, 60.0));
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", hours, minutes);
    return ui_shell::widen(text);
}

}  // namespace

bool game_form_c::resolve_builtin_tag(std::u16string& result, const char* form_name, const char* form_param,
                                      const char* control, const std::u16string& tag, const std::u16string& argument) {
    // Returning true means the tag is settled, even with an empty result, and the caller stops
    // there; false lets the form answer. The order of the tests matters: "var", "lab" and "itm"
    // have three letters too and must come before the branch that claims the remaining
    // three-letter tags.
    const std::string argument8 = ui_shell::narrow(argument);
    if (tag == u"var" || tag == u"lab") {
        // The control's name is part of the query, so without one the tag is left to the form and
        // result stays untouched.
        if (control == nullptr) return false;
        std::string unit, variable;
        tag_split_unit(argument8, form_param, unit, variable);
        lu_storage_c* units = tag_units();
        const std::u16string value =
            units != nullptr ? tag_wide(units->watch_var(servlib::storage_name_t(unit.c_str()),
                                                         servlib::storage_name_t(variable.c_str()),
                                                         servlib::storage_name_t(form_name != nullptr ? form_name : ""),
                                                         servlib::storage_name_t(control)))
                             : std::u16string();
        if (tag == u"var") {
            result = value;
        } else {
            // "lab" makes the same query as "var", but its value is wrapped into a label tag
            // instead of being shown as it is.
            const servlib::lang_str_t label = servlib::make_label_tag(servlib::lang_str_t(value.c_str()));
            result.assign(label.c_str(), label.length());
        }
        return true;
    }
    if (tag == u"itm") {
        if (control == nullptr) return false;
        result.clear();
        // unit?item.field, unit:item.field (queried, shown empty) or item.field.
        std::string unit = form_param != nullptr ? form_param : "";
        // "hero?sword.level" asks for the field "level" of the item "sword" on the unit "hero".
        // With no separator the unit stays the form parameter.
        std::string rest = argument8;
        bool quiet = false;
        std::size_t mark = argument8.find('?');
        // A colon counts only when there is no '?', so in "a:b?c.d" the unit is "a:b".
        if (mark == std::string::npos) {
            mark = argument8.find(':');
            quiet = mark != std::string::npos;
        }
        if (mark != std::string::npos) {
            unit = argument8.substr(0, mark);
            rest = argument8.substr(mark + 1);
        }
        const std::size_t dot = rest.find('.');
        // The item ends at the first dot, so "sword.a.b" has the field "a.b". Without a dot the
        // mistake is reported and the tag still counts as answered, with empty text.
        if (dot == std::string::npos) {
            GAchtung("get item format incorrect: %s", argument8.c_str());
            return true;
        }
        if (lu_storage_c* units = tag_units()) {
            const servlib::storage_wstr_t text = units->watch_items(
                servlib::storage_name_t(unit.c_str()), servlib::storage_name_t(rest.substr(0, dot).c_str()),
                servlib::storage_name_t(rest.substr(dot + 1).c_str()),
                servlib::storage_name_t(form_name != nullptr ? form_name : ""), servlib::storage_name_t(control));
            // The query above is made for the colon form as well; only its text is dropped.
            if (!quiet) result = tag_wide(text);
        }
        return true;
    }
    // Claims the tag even when no info container has that name, which gives empty text. A form's
    // own get_tag_text therefore cannot receive such a three-letter tag from resolve_tag_text.
    if (tag.size() == 3) {
        result.clear();
        const game_ui_port_c* ui = g_core != nullptr ? g_core->ui.get() : nullptr;
        if (interface_info_container_c* container = ui != nullptr ? ui->info_container(ui_shell::narrow(tag).c_str()) : nullptr)
            result = tag_wide(container->text(argument8.c_str()));
        return true;
    }
    if (tag == u"custom" && argument == u"gamedate") {
        // Day 0 is shown when there is no logic server or its session data is of another type.
        std::uint32_t day = 0;
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
            if (auto* data = dynamic_cast<session_data_c*>(server->session_data())) day = data->day;
        result = ui_shell::widen(std::to_string(day).c_str());
        return true;
    }
    if (tag == u"custom" && argument == u"gametime") {
        const DevirTimeState_t* time = DevirGetTimeState();
        // The negative hour stands for a missing time state and yields empty text, while 0 is a
        // real time and gives "00:00".
        const float hour = time != nullptr ? time->fTime : -1.0f;
        result = hour < 0.0f ? std::u16string() : tag_clock(hour);
        return true;
    }
    return false;
}

// ---- super_frame_c ------------------------------------------------------------------------

void game_form_c::super_frame_c::resolve_tag_text(std::u16string& result, const char* control_name,
                                                  const std::u16string& tag, const std::u16string& param) {
    // Answers are tried in a fixed order: the script bound to the control, the built-in tags, then
    // the form, or the plain frame when there is no form. The first one that answers wins.
    const std::string control = control_name != nullptr ? control_name : "";
    if (form != nullptr)
        if (const std::string* binding = form->control_script(control.c_str())) {
            // For a form "arena", control "title", binding "fn", tag "var" and parameter "gold"
            // the call reads "arena/title/21/fn/var/gold". The picture query below uses 22 in that
            // place and carries no tag or parameter.
            const std::string call = std::string(form->description_name()) + "/" + control + "/21/" + *binding + "/" +
                                     ui_shell::narrow(tag) + "/" + ui_shell::narrow(param);
            UI_Game_c* ui = game_ui();
            const std::string answer = ui != nullptr ? ui->gcall("ctl", call.c_str()) : std::string();
            // An empty answer means the script declined, so a script cannot blank the text; the
            // later steps get their turn.
            if (!answer.empty()) {
                result = ui_shell::widen(answer.c_str());
                return;
            }
        }
    if (resolve_builtin_tag(result, form != nullptr ? form->description_name() : "",
                            form != nullptr ? form->param.c_str() : "", control_name, tag, param))
        return;
    if (form != nullptr)
        form->get_tag_text(result, control_name, tag, param);
    else
        gui_frame_c::resolve_tag_text(result, control_name, tag, param);
}

void game_form_c::super_frame_c::resolve_tag_picture(std::string& result, const char* control_name) {
    // Same order as for texts but without a built-in step: a non-empty script answer first, then
    // the form, or the plain frame when there is no form.
    if (form != nullptr)
        if (const std::string* binding = form->control_script(control_name)) {
            const std::string call = std::string(form->description_name()) + "/" +
                                     (control_name != nullptr ? control_name : "") + "/22/" + *binding;
            UI_Game_c* ui = game_ui();
            const std::string answer = ui != nullptr ? ui->gcall("ctl", call.c_str()) : std::string();
            if (!answer.empty()) {
                result = answer;
                return;
            }
        }
    if (form != nullptr)
        form->get_tag_picture(result, control_name);
    else
        gui_frame_c::resolve_tag_picture(result, control_name);
}
