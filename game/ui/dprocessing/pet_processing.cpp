#include "game/ui/dprocessing/pet_processing.h"

#include "engine/gui/gui_frameobject.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/log.h"
#include "game/arena/arena_attack.h"
#include "game/atoms/atom_spirit.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/ability_menu_build.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/forms/spirit_panels.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

using army_dialogs_impl::wide;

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

}  // namespace ability_menu

namespace {

using ability_menu::par_text;

constexpr const char* kOwner = "pet";
// Pet upgrades are applied without a level limit.
constexpr std::int32_t kPetLevelLimit = 10000000;

std::array<std::int32_t, 6> color_list(const servlib::block_par_c* block, const char* name) {
    bool found = false;
    return parse_colour_list(par_text(block, name, found));
}

bool in_battle() { return g_core != nullptr && g_core->ui != nullptr && g_core->ui->get_arena_form() != nullptr; }

// "b" + a decimal number n names entry n - 1 (-1 for anything else).
std::int32_t button_entry(const char* control) {
    if (control == nullptr || control[0] != 'b' || control[1] < '0' || control[1] > '9') return -1;
    char* end = nullptr;
    const long n = std::strtol(control + 1, &end, 10);
    if (end == nullptr || *end != '\0' || n < 1 || n > 1000000) return -1;
    return static_cast<std::int32_t>(n - 1);
}

}  // namespace

std::u16string make_color_tag(std::int32_t r, std::int32_t g, std::int32_t b) {
    return ui_shell::widen(("<color=" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ">").c_str());
}

pet_menu_entry_s::pet_menu_entry_s() = default;
pet_menu_entry_s::~pet_menu_entry_s() = default;

pet_processing_c::pet_processing_c() {
    escape_blocked = true;
    confirm_blocked = true;
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    if (hero == nullptr) {
        GAchtung("No pet available");
        return;
    }
    const servlib::block_par_c* config = game_config().config_table().get_block(u"pet");
    if (config == nullptr) {
        GAchtung("pet configuration not found");
        return;
    }
    ability_menu::source_s source;
    source.definition = g_core != nullptr ? g_core->find_atom_data(kOwner) : nullptr;
    source.abilities = source.definition != nullptr ? source.definition->find_folder("arena_params") : nullptr;
    source.config = config;
    source.owner = kOwner;
    source.level = hero->spirit_level(kOwner);
    source.level_limit = kPetLevelLimit;
    source.log_function = u"pet_processing_c::pet_processing_c";
    const bool complete = ability_menu::build_entries(
        entries_, source, hero->spirit_upgrade_text(kOwner).c_str(),
        [](pet_menu_entry_s& entry, const servlib::storage_folder_c* folder) {
            entry.place = folder->get_int("place", 0);
            entry.attack = aa_attack_c::create_by_type("scripted", nullptr, folder);
        },
        [this](const pet_menu_entry_s& entry) { return entry_attack(entry); },
        [](const pet_menu_entry_s& entry) { return entry.place > 4; });
    // A missing label stops the building: what was made stays as made.
    if (!complete) return;
    std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a->level < b->level; });
    if (in_battle()) {
        const std::int32_t rage = hero->item_count_by_name("rage");
        for (auto& entry : entries_) entry->short_of_rage = rage < entry->params.get_int("rage", 0);
    }
    const servlib::block_par_c* colors = game_config().config_table().get_block(u"colors");
    text_colors_ = color_list(colors, "wsp_color_text");
    number_colors_ = color_list(colors, "wsp_color_num");
}

pet_processing_c::~pet_processing_c() = default;

void pet_processing_c::start(game_form_c& form) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i]->short_of_rage) continue;
        const std::string name = "b" + std::to_string(i + 1);
        if (gui_frameobject_c* button = form.find_control(name.c_str())) button->disable();
    }
}

bool pet_processing_c::has_usable_entry() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return !e->short_of_rage; });
}

pet_menu_entry_s* pet_processing_c::find_entry(const char* name) {
    for (auto& entry : entries_)
        if (name != nullptr && entry->name == name) return entry.get();
    return nullptr;
}

bool pet_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    const std::int32_t n = button_entry(control);
    if (n < 0) return false;
    UI_Game_c* ui = game_ui();
    const std::string hint_form = "wsp_hint" + std::to_string(entries_.size());
    if (event == 14) {
        if (static_cast<std::size_t>(n) >= entries_.size()) return true;
        pet_menu_entry_s& entry = *entries_[static_cast<std::size_t>(n)];
        // An entry without an attack cannot act: the click does nothing.
        aa_attack_c* attack = entry_attack(entry);
        if (attack == nullptr) return true;
        attack->custom_params.copy_from(entry.params);
        if (arena_form_port_c* arena = ui != nullptr ? ui->get_arena_form() : nullptr)
            arena->use_pet_ability(entry.name.c_str(), false);
        const std::string name = form.description_name();
        if (ui != nullptr) ui->close_form(name.c_str());
        return true;
    }
    if (event == 1) {
        if (n == hovered_ || static_cast<std::size_t>(n) >= entries_.size()) return true;
        hovered_ = n;
        if (ui == nullptr) return true;
        ui->close_form(hint_form.c_str());
        const pet_menu_entry_s& entry = *entries_[static_cast<std::size_t>(n)];
        gui_frameobject_c* button = form.find_control(control);
        if (entry.header.empty() || entry.text.empty() || button == nullptr) return true;
        hint_request_s request(entry.header, entry.text, static_cast<std::int32_t>(button->x),
                               static_cast<std::int32_t>(button->y), static_cast<std::int32_t>(button->x + button->w),
                               static_cast<std::int32_t>(button->y + button->h), entry.hint_config);
        ui->open_form(new hint_processing_c(std::move(request)), 0, hint_form.c_str(), nullptr, 0, 0);
        return true;
    }
    if (event == 3) {
        if (n == hovered_) {
            hovered_ = -1;
            if (ui != nullptr) ui->close_form(hint_form.c_str());
        }
        return true;
    }
    return false;
}

const pet_menu_entry_s* pet_processing_c::entry_of_digit(const char* tag) const {
    const char digit = tag[1];
    if (digit < '1' || digit > '9') return nullptr;
    const std::size_t index = static_cast<std::size_t>(digit - '1');
    return index < entries_.size() ? entries_[index].get() : nullptr;
}

std::u16string pet_processing_c::color_of(const std::array<std::int32_t, 6>& colors,
                                          const pet_menu_entry_s& entry) const {
    const std::size_t k = entry.short_of_rage ? 3 : 0;
    return make_color_tag(colors[k], colors[k + 1], colors[k + 2]);
}

servlib::storage_wstr_t pet_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (!t.empty() && (t[0] == 't' || t[0] == 'n' || t[0] == 'r')) {
        const pet_menu_entry_s* entry = entry_of_digit(t.c_str());
        if (entry == nullptr) return {};
        if (t[0] == 't') return servlib::storage_wstr_t((color_of(text_colors_, *entry) + entry->label).c_str());
        if (t[0] == 'n')
            return servlib::storage_wstr_t(
                (color_of(number_colors_, *entry) + ui_shell::widen(std::to_string(entry->params.get_int("rage", 0)).c_str()))
                    .c_str());
        return wide(std::to_string(entry->params.get_int("rest", 0)));
    }
    return wide("?spm?" + t + "?");
}

std::string pet_processing_c::picture(const char* tag) {
    if (tag == nullptr || std::strncmp(tag, "_a_", 3) != 0) return "unknown_picture.png";
    const long n = std::strtol(tag + 3, nullptr, 10);
    if (n < 1 || static_cast<std::size_t>(n) > entries_.size()) return {};
    const pet_menu_entry_s& entry = *entries_[static_cast<std::size_t>(n - 1)];
    return entry.short_of_rage ? entry.picture_no_rage : entry.picture;
}
