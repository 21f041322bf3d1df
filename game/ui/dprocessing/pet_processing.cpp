/*
 * Builds the pet's ability menu once, in the constructor, and then answers the form's events,
 * texts and pictures from the entries made there. The shared work lies in ability_menu; what is
 * added here is where the pet's data comes from and which attack stands behind an entry. That
 * choice is made in entry_attack alone, so the building, a click and a hint agree on it. A click
 * passes the entry's parameters to the attack, has the arena form use the ability and closes the
 * menu.
 */
#include "game/ui/dprocessing/pet_processing.h"

#include "engine/servlib/storage/blockpar.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/ability_menu_build.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_text.h"

namespace {

// One key serves the atom definition, the hero's spirit level and the upgrade text, so all three
// lookups speak of the same owner.
constexpr const char* kOwner = "pet";
// Pet upgrades are applied without a level limit.
constexpr std::int32_t kPetLevelLimit = 10000000;

// The first attack with the name wins, and empty slots are skipped. The attack stays owned by the
// unit's parameters: callers must not delete it. A null unit gives null, so battle_pet() can be
// passed in unchecked.
aa_attack_c* named_attack(client_arena_actor_c* unit, const std::string& name) {
    if (unit == nullptr || unit->logic_params == nullptr) return nullptr;
    for (const auto& attack : unit->logic_params->attacks)
        if (attack != nullptr && attack->name == name) return attack.get();
    return nullptr;
}

}  // namespace

// The numbers are written as given, without a clamp to 0..255 or padding.
std::u16string make_color_tag(std::int32_t r, std::int32_t g, std::int32_t b) {
    return ui_shell::widen(("<color=" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ">").c_str());
}

// Constructor and destructor are defined here because the header only forward-declares
// aa_attack_c, and the entry's unique_ptr needs the complete type to delete it.
pet_menu_entry_s::pet_menu_entry_s() = default;
pet_menu_entry_s::~pet_menu_entry_s() = default;

pet_processing_c::pet_processing_c() {
    ignore_escape = true;
    ignore_enter = true;
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    // Both early returns leave entries_ empty and the colours zero. The object stays usable: a
    // click on an entry button then finds no entry and is simply taken as handled.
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
    // In a battle with the pet its own attacks serve; elsewhere each entry
    // makes a scripted attack of its own.
    const bool pet_in_battle = battle_pet() != nullptr;
    // The callbacks are the pet's own part of the build: the first fills the entry from its
    // folder, the second names its attack, the third is true for places from 5 up (4 gives false).
    const bool complete = ability_menu::build_entries(
        entries_, source, hero->spirit_upgrade_text(kOwner).c_str(),
        [pet_in_battle](pet_menu_entry_s& entry, const servlib::storage_folder_c* folder) {
            entry.place = folder->get_int("place", 0);
            if (!pet_in_battle) entry.attack = aa_attack_c::create_by_type("scripted", nullptr, folder);
        },
        [this](const pet_menu_entry_s& entry) { return entry_attack(entry); },
        [](const pet_menu_entry_s& entry) { return entry.place > 4; });
    // A missing label stops the building: what was made stays as made.
    if (complete) ability_menu::finish_entries(entries_, hero, text_colors_, number_colors_);
}

pet_processing_c::~pet_processing_c() = default;

// Any missing link gives null: no core, no session, a location that is not an arena, or no battle
// data. The answer is looked up anew on each call and not kept.
client_arena_actor_c* pet_processing_c::battle_pet() {
    game_location_c* location = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    return data != nullptr ? data->pet : nullptr;
}

aa_attack_c* pet_processing_c::entry_attack(const pet_menu_entry_s& entry) const {
    // The entry's own attack comes first, even if a battle with the pet has begun since the menu
    // was built.
    if (entry.attack != nullptr) return entry.attack.get();
    return named_attack(battle_pet(), entry.name);
}

void pet_processing_c::start(game_form_c& form) { ability_menu::disable_short_of_rage(form, entries_); }

bool pet_processing_c::has_usable_entry() const { return ability_menu::has_usable(entries_); }

pet_menu_entry_s* pet_processing_c::find_entry(const char* name) { return ability_menu::find_by_name(entries_, name); }

bool pet_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    const std::int32_t n = ability_menu::button_entry(control);
    // A negative index means that the control is no entry button, and the event is left unhandled.
    if (n < 0) return false;
    if (event == 14) {
        // The index counts from 0, so with three entries an index of 3 is past the end: handled,
        // without effect.
        if (static_cast<std::size_t>(n) >= entries_.size()) return true;
        pet_menu_entry_s& entry = *entries_[static_cast<std::size_t>(n)];
        // An entry without an attack cannot act: the click does nothing.
        aa_attack_c* attack = entry_attack(entry);
        if (attack == nullptr) return true;
        // use_pet_ability gets only the name, so the attack must carry the entry's parameters
        // before that call.
        attack->custom_params.copy_from(entry.params);
        UI_Game_c* ui = game_ui();
        if (arena_form_port_c* arena = ui != nullptr ? ui->get_arena_form() : nullptr)
            arena->use_pet_ability(entry.name.c_str(), false);
        // The local copy keeps the name valid while the form it came from is being closed.
        const std::string name = form.description_name();
        if (ui != nullptr) ui->close_form(name.c_str());
        return true;
    }
    // Everything but the click goes this way; hovered_ keeps the hover state between calls. The
    // attack may be null here, so its owner is read only after a check.
    return ability_menu::hover_event(form, entries_, hovered_, event, n, control, [this](const pet_menu_entry_s& entry) {
        aa_attack_c* attack = entry_attack(entry);
        return gen_text_c::make_for_ability(attack != nullptr ? attack->owner : nullptr, attack, entry.params);
    });
}

servlib::storage_wstr_t pet_processing_c::text(const char* tag) {
    return ability_menu::entry_tag_text(entries_, tag, text_colors_, number_colors_);
}

std::string pet_processing_c::picture(const char* tag) { return ability_menu::entry_tag_picture(entries_, tag); }
