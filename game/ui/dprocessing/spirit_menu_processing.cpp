/*
 * Builds the ability menu of one spirit and carries out the choice made in it. The constructor
 * finds the spirit's definition, makes its atom and has the ability_menu helpers fill the entries
 * from the configuration and the hero's upgrades. The form then calls start, event, text and
 * picture, which work on those same entries. The atom is the shared state: attack lookups and
 * hints go through its client, and it leaves the menu once, either by a click in event or through
 * take_spirit_atom. After that the entries can still be shown, but a click summons nothing.
 */
#include "game/ui/dprocessing/spirit_menu_processing.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_spirit.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_spirit.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/ability_menu_build.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/forms/form_arena.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_text.h"

namespace {

// Null before the core or its session exists; spm_make_atom then makes the atom without a
// location.
game_location_c* spm_current_location() {
    return g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
}

// A spirit atom of the definition on the current location (numbered by the
// location's counter); null when the definition makes none. Another kind
// of atom is fatal.
std::unique_ptr<atom_c> spm_make_atom(const std::string& name, servlib::storage_folder_c* definition) {
    // Without a location the atom gets number 0; otherwise new_uid supplies the number.
    game_location_c* location = spm_current_location();
    std::unique_ptr<atom_c> atom(atom_c::create(location, location != nullptr ? location->new_uid() : 0,
                                                servlib::str_c(name.c_str()), definition, nullptr, nullptr, nullptr));
    if (atom != nullptr && dynamic_cast<atom_spirit_c*>(atom.get()) == nullptr)
        FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return atom;
}

// A missing atom or client gives null, which callers must handle, while a client of another type
// is a fatal error.
client_spirit_c* spm_client_of(atom_c* atom) {
    if (atom == nullptr || atom->client() == nullptr) return nullptr;
    auto* client = dynamic_cast<client_spirit_c*>(atom->client());
    if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return client;
}

}  // namespace

spirit_menu_entry_s::spirit_menu_entry_s() = default;
spirit_menu_entry_s::~spirit_menu_entry_s() = default;

// Leaves early at the first thing missing, so how much is set depends on the step reached. Without
// a definition or a hero there is neither atom nor entries. Without the configuration the atom
// already exists and only the entries are missing, so an empty menu does not mean spirit_client()
// is null.
spirit_menu_processing_c::spirit_menu_processing_c(const char* spirit, bool use_ui_definitions)
    : spirit_(spirit != nullptr ? spirit : ""), use_ui_definitions_(use_ui_definitions) {
    ignore_escape = true;
    ignore_enter = true;
    UI_Game_c* ui = game_ui();
    servlib::storage_folder_c* definition = nullptr;
    if (!spirit_.empty()) {
        if (use_ui_definitions_) {
            // The cached definition exists for any name: one without
            // abilities stands for a spirit the game does not know.
            definition = ui != nullptr ? &ui->get_spirit_folder(spirit_.c_str()) : nullptr;
            if (definition != nullptr && definition->find_folder("spirit") == nullptr) definition = nullptr;
        } else {
            definition = g_core != nullptr ? g_core->find_atom_data(spirit_.c_str()) : nullptr;
        }
    }
    // No definition: an empty menu without a message.
    if (definition == nullptr) return;
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    if (hero == nullptr) {
        GAchtung("No spirits available");
        return;
    }
    // Made before the entries because build_entries looks up the attacks on this atom's client.
    spirit_atom_ = spm_make_atom(spirit_, definition);
    const servlib::block_par_c* spirits = game_config().config_table().get_block(u"spirits");
    if (spirits == nullptr) {
        GAchtung("spirits configuration not found");
        return;
    }
    const servlib::block_par_c* config = ability_menu::find_block(spirits, spirit_);
    if (config == nullptr) {
        GAchtung("spirits configuration not found for spirit <%s>", spirit_.c_str());
        return;
    }
    // The definition supplies the abilities through its "spirit" folder and the configuration
    // block belongs to this spirit. The hero's level in the spirit serves as both level and limit.
    ability_menu::source_s source;
    source.definition = definition;
    source.abilities = definition->find_folder("spirit");
    source.config = config;
    source.owner = spirit_.c_str();
    source.level = hero->spirit_level(spirit_.c_str());
    source.level_limit = source.level;
    source.log_function = u"spirit_menu_processing_c::spirit_menu_processing_c";
    // The upgrades change the entry's parameters and the damage of the
    // spirit's own attack of that ability.
    client_spirit_c* client = spirit_client();
    const bool complete = ability_menu::build_entries(
        entries_, source, hero->spirit_upgrade_text(spirit_.c_str()).c_str(),
        [](spirit_menu_entry_s&, const servlib::storage_folder_c*) {},
        [client](const spirit_menu_entry_s& entry) {
            // Without a client there is no attack to hand back, so the lookup yields null instead
            // of touching the atom.
            return client != nullptr ? client->find_attack(entry.name.c_str(), false) : nullptr;
        },
        [](const spirit_menu_entry_s&) { return false; });
    // A missing label stops the building: what was made stays as made.
    if (complete) ability_menu::finish_entries(entries_, hero, text_colors_, number_colors_);
}

// Defined here because the header only forward-declares atom_c, and the unique_ptr needs the full
// type to delete it.
spirit_menu_processing_c::~spirit_menu_processing_c() = default;

client_spirit_c* spirit_menu_processing_c::spirit_client() const { return spm_client_of(spirit_atom_.get()); }

// Empties spirit_atom_ on each path. An atom made from the core's definitions goes out as it is;
// one made from the UI's definitions is replaced by a fresh atom that receives its attacks.
std::unique_ptr<atom_c> spirit_menu_processing_c::take_spirit_atom() {
    if (!use_ui_definitions_ || spirit_atom_ == nullptr) return std::move(spirit_atom_);
    // Kept in a local until the function returns, since its name and its client's attacks are
    // still read below; it is destroyed on return.
    const std::unique_ptr<atom_c> old = std::move(spirit_atom_);
    servlib::storage_folder_c* definition = g_core != nullptr ? g_core->find_atom_data(old->name().c_str()) : nullptr;
    if (definition == nullptr) return nullptr;
    std::unique_ptr<atom_c> fresh = spm_make_atom(old->name().c_str(), definition);
    client_spirit_c* from = spm_client_of(old.get());
    client_spirit_c* to = spm_client_of(fresh.get());
    // Without a client or logic parameters on both sides the fresh atom goes out with the attacks
    // of its own definition, and the upgraded ones are lost with the old atom.
    if (fresh == nullptr || from == nullptr || to == nullptr) return fresh;
    if (from->logic_params == nullptr || to->logic_params == nullptr) return fresh;
    // The upgraded attacks go with the atom handed over.
    to->logic_params->attacks = std::move(from->logic_params->attacks);
    from->logic_params->attacks.clear();
    // The list was just replaced, so an index into the former list would no longer fit; selection
    // starts again at the first attack.
    to->logic_params->current_attack = 0;
    for (const auto& attack : to->logic_params->attacks)
        if (attack != nullptr) attack->owner = to;
    // By now the attacks name the new client as owner. Left unchanged, they would point at the old
    // client, which goes with the old atom here.
    return fresh;
}

void spirit_menu_processing_c::start(game_form_c& form) { ability_menu::disable_short_of_rage(form, entries_); }

// Returns false only for controls that are not entry buttons, or when hover_event does. Event 14
// is the click that summons; other events on a button go to the hover handling.
bool spirit_menu_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    const std::int32_t n = ability_menu::button_entry(control);
    if (n < 0) return false;
    if (event == 14) {
        // A button number beyond the entries is swallowed: with 3 entries, n = 3 is reported as
        // handled and does nothing.
        if (static_cast<std::size_t>(n) >= entries_.size()) return true;
        const spirit_menu_entry_s& entry = *entries_[static_cast<std::size_t>(n)];
        // A menu without its spirit (none made, or summoned already) has
        // nothing to summon.
        client_spirit_c* client = spirit_client();
        if (client == nullptr) return true;
        // The chosen entry's parameters must reach the client before the atom moves into the
        // attack, because the menu has no access to it afterwards.
        client->set_data(entry.params);
        UI_Game_c* ui = game_ui();
        auto* arena = dynamic_cast<game_form_arena_c*>(ui != nullptr ? ui->get_arena_form() : nullptr);
        // Taken out of the menu even when there is no arena form; the local then destroys the atom
        // at the end of this block. A second click finds no client and stops above.
        std::unique_ptr<atom_c> atom = std::move(spirit_atom_);
        // Copied, as is the form's name below, so that neither string depends on the menu or the
        // form while the attack starts and the form closes.
        const std::string ability = entry.name;
        if (arena != nullptr) arena->start_unit_attack(std::move(atom), ability.c_str());
        const std::string name = form.description_name();
        if (ui != nullptr) ui->close_form(name.c_str());
        return true;
    }
    return ability_menu::hover_event(form, entries_, hovered_, event, n, control,
                                     [this](const spirit_menu_entry_s& entry) {
                                         // Looked up when the hint is made, not stored, because
                                         // the atom may have left the menu since; client and
                                         // attack are then null.
                                         client_spirit_c* client = spirit_client();
                                         aa_attack_c* attack =
                                             client != nullptr ? client->find_attack(entry.name.c_str(), false) : nullptr;
                                         return gen_text_c::make_for_ability(client, attack, entry.params);
                                     });
}

servlib::storage_wstr_t spirit_menu_processing_c::text(const char* tag) {
    return ability_menu::entry_tag_text(entries_, tag, text_colors_, number_colors_);
}

std::string spirit_menu_processing_c::picture(const char* tag) { return ability_menu::entry_tag_picture(entries_, tag); }

bool spirit_menu_processing_c::has_usable_entry() const { return ability_menu::has_usable(entries_); }

spirit_menu_entry_s* spirit_menu_processing_c::find_entry(const char* name) {
    return ability_menu::find_by_name(entries_, name);
}

void spirit_menu_processing_c::add_entry(std::unique_ptr<spirit_menu_entry_s> entry) {
    // A null entry is dropped, which keeps the list free of nulls; event dereferences entries
    // without checking.
    if (entry != nullptr) entries_.push_back(std::move(entry));
}
