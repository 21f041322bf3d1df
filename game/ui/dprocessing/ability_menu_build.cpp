#include "game/ui/dprocessing/ability_menu_build.h"

#include "engine/gui/gui_frameobject.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/dprocessing/pet_processing.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/forms/spirit_panels.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_info_containers.h"

namespace ability_menu {

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(separator, start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::u16string par_text(const servlib::block_par_c* block, const std::string& name, bool& found) {
    const servlib::bp_str_t* value = block != nullptr ? block->get_par(ui_shell::widen(name.c_str()).c_str()) : nullptr;
    found = value != nullptr;
    return value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
}

bool in_battle() { return g_core != nullptr && g_core->ui != nullptr && g_core->ui->get_arena_form() != nullptr; }

std::int32_t hero_rage(logic_unit_c* hero) { return hero != nullptr ? hero->item_count_by_name("rage") : 0; }

void read_colors(colors_t& text_colors, colors_t& number_colors) {
    const servlib::block_par_c* colors = game_config().config_table().get_block(u"colors");
    bool found = false;
    text_colors = parse_colour_list(par_text(colors, "wsp_color_text", found));
    number_colors = parse_colour_list(par_text(colors, "wsp_color_num", found));
}

std::int32_t button_entry(const char* control) {
    if (control == nullptr || control[0] != 'b' || control[1] < '0' || control[1] > '9') return -1;
    char* end = nullptr;
    const long n = std::strtol(control + 1, &end, 10);
    if (end == nullptr || *end != '\0' || n < 1 || n > 1000000) return -1;
    return static_cast<std::int32_t>(n - 1);
}

void disable_buttons(game_form_c& form, const std::vector<std::size_t>& indexes) {
    for (const std::size_t i : indexes) {
        std::string name = "b";
        name += std::to_string(i + 1);
        if (gui_frameobject_c* button = form.find_control(name.c_str())) button->disable();
    }
}

std::u16string color_of(const colors_t& colors, bool short_of_rage) {
    const std::size_t k = short_of_rage ? 3 : 0;
    return make_color_tag(colors[k], colors[k + 1], colors[k + 2]);
}

servlib::storage_wstr_t tag_text(const char* tag, const tag_entry_s* entry, const colors_t& text_colors,
                                 const colors_t& number_colors) {
    const std::string t = tag != nullptr ? tag : "";
    if (t.empty() || (t[0] != 't' && t[0] != 'n' && t[0] != 'r'))
        return servlib::storage_wstr_t(ui_shell::widen(("?spm?" + t + "?").c_str()).c_str());
    if (entry == nullptr) return {};
    std::u16string out;
    if (t[0] == 't') out = color_of(text_colors, entry->short_of_rage) + *entry->label;
    if (t[0] == 'n')
        out = color_of(number_colors, entry->short_of_rage) +
              ui_shell::widen(std::to_string(entry->params->get_int("rage", 0)).c_str());
    if (t[0] == 'r') out = ui_shell::widen(std::to_string(entry->params->get_int("rest", 0)).c_str());
    return servlib::storage_wstr_t(out.c_str());
}

void close_hint(const std::string& hint_form) {
    if (UI_Game_c* ui = game_ui()) ui->close_form(hint_form.c_str());
}

const gui_frameobject_c* form_control(game_form_c& form, const char* control) { return form.find_control(control); }

void open_ability_hint(const std::string& hint_form, const gui_frameobject_c* control, const std::u16string& header,
                       const std::u16string& text, const std::u16string& hint_config, gen_text_c* generator) {
    UI_Game_c* ui = game_ui();
    if (ui != nullptr && control != nullptr) {
        if (generator != nullptr) gen_text_c::publish(generator);
        const std::array<std::int32_t, 4> rect = control_rect(*control);
        hint_request_s request(header, text, rect[0], rect[1], rect[2], rect[3], hint_config);
        ui->open_form(new hint_processing_c(std::move(request)), 0, hint_form.c_str(), nullptr, 0, 0);
    }
    if (generator != nullptr) generator->release();
}

}  // namespace ability_menu
