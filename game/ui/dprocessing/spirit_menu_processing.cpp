#include "game/ui/dprocessing/spirit_menu_processing.h"

#include "engine/gui/gui_frameobject.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/ability_menu_build.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/core/module_core.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <algorithm>

spirit_menu_entry_s::spirit_menu_entry_s() = default;
spirit_menu_entry_s::~spirit_menu_entry_s() = default;

spirit_menu_processing_c::spirit_menu_processing_c(const char* spirit, bool use_ui_definitions)
    : spirit_(spirit != nullptr ? spirit : ""), use_ui_definitions_(use_ui_definitions) {
    escape_blocked = true;
    confirm_blocked = true;
    UI_Game_c* ui = game_ui();
    const servlib::storage_folder_c* definition = nullptr;
    if (!spirit_.empty())
        definition = use_ui_definitions_ && ui != nullptr ? &ui->get_spirit_folder(spirit_.c_str())
                                                          : (g_core != nullptr ? g_core->find_atom_data(spirit_.c_str()) : nullptr);
    // No definition: an empty menu without a message.
    if (definition == nullptr) return;
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    if (hero == nullptr) {
        GAchtung("No spirits available");
        return;
    }
    const servlib::block_par_c* spirits = game_config().config_table().get_block(u"spirits");
    if (spirits == nullptr) {
        GAchtung("spirits configuration not found");
        return;
    }
    const servlib::block_par_c* config = spirits->get_block(ui_shell::widen(spirit_.c_str()).c_str());
    if (config == nullptr) {
        GAchtung("spirits configuration not found for spirit <%s>", spirit_.c_str());
        return;
    }
    ability_menu::source_s source;
    source.definition = definition;
    source.abilities = definition->find_folder("spirit");
    source.config = config;
    source.owner = spirit_.c_str();
    source.level = hero->spirit_level(spirit_.c_str());
    source.level_limit = source.level;
    source.log_function = u"spirit_menu_processing_c::spirit_menu_processing_c";
    // The upgrades change the parameters only: the spirit's battle actor,
    // whose attacks they would also change, is handed in by the battle side.
    const bool complete = ability_menu::build_entries(
        entries_, source, hero->spirit_upgrade_text(spirit_.c_str()).c_str(),
        [](spirit_menu_entry_s&, const servlib::storage_folder_c*) {},
        [](const spirit_menu_entry_s&) -> aa_attack_c* { return nullptr; },
        [](const spirit_menu_entry_s&) { return false; });
    // A missing label stops the building: what was made stays as made.
    if (!complete) return;
    std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a->level < b->level; });
    if (ui != nullptr && ui->get_arena_form() != nullptr) {
        const std::int32_t rage = hero->item_count_by_name("rage");
        for (auto& entry : entries_) entry->short_of_rage = rage < entry->params.get_int("rage", 0);
    }
}

spirit_menu_processing_c::~spirit_menu_processing_c() = default;

void spirit_menu_processing_c::start(game_form_c& form) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i]->short_of_rage) continue;
        const std::string name = "b" + std::to_string(i + 1);
        if (gui_frameobject_c* button = form.find_control(name.c_str())) button->disable();
    }
}

servlib::storage_wstr_t spirit_menu_processing_c::text(const char* tag) {
    return servlib::storage_wstr_t(ui_shell::widen(("?spm?" + std::string(tag != nullptr ? tag : "") + "?").c_str()).c_str());
}

bool spirit_menu_processing_c::has_usable_entry() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return !e->short_of_rage; });
}

spirit_menu_entry_s* spirit_menu_processing_c::find_entry(const char* name) {
    for (auto& entry : entries_)
        if (name != nullptr && entry->name == name) return entry.get();
    return nullptr;
}

void spirit_menu_processing_c::add_entry(std::unique_ptr<spirit_menu_entry_s> entry) {
    if (entry != nullptr) entries_.push_back(std::move(entry));
}

std::unique_ptr<client_arena_actor_c> spirit_menu_processing_c::take_actor() { return std::move(actor_); }

void spirit_menu_processing_c::set_actor(std::unique_ptr<client_arena_actor_c> actor) { actor_ = std::move(actor); }
