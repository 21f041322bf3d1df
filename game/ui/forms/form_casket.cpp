/*
 * Shows the hero's spirits in up to four positions and lets a battle use their abilities. Building
 * the panels fills a record per spirit and then its state line and ability buttons; resolving an
 * "sp" tag later reads those records. Names, records, state texts and menus share one slot index,
 * so they must be read as parallel arrays. A click in battle travels from a button's listener to
 * use_ability, which gives the spirit's atom to the arena, drops the menu and closes the form.
 * Hover events open and close an ability's hint.
 */
#include "game/ui/forms/form_casket.h"

#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/gui_listener.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/client_spirit.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/atoms/atom.h"
#include "game/ui/dprocessing/ability_menu_build.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/forms/form_arena.h"
#include "game/ui/forms/form_pet.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_visa.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Null without a core or a session; the callers take that as a hero without spirits.
logic_unit_c* casket_hero() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
}

// Wraps the block's value in a label tag, so a value "abc" comes out as "<label=abc>". A null
// block or a missing key gives an empty string rather than an empty tag.
std::u16string casket_label_of(const servlib::block_par_c* block, const char16_t* key) {
    const servlib::bp_str_t* value = block != nullptr ? block->get_par(key) : nullptr;
    if (value == nullptr) return {};
    return u"<label=" + std::u16string(value->c_str(), value->length()) + u">";
}

// One ability button in battle: it uses the ability of its slot.
class spirit_listener_c final : public gui_listener_c {
public:
    // Keeps the form through a hook instead of a plain pointer, and the slot and ability as
    // indices, which use_ability checks again when the click comes.
    spirit_listener_c(game_form_casket_c& form, std::int32_t slot, std::int32_t ability)
        : slot_(slot), ability_(ability) {
        form_.set_target(&form);
    }
    bool answer() override {
        // use_ability ends by closing the form, so after this call neither the form nor a member
        // of the listener is read.
        if (auto* form = form_.get<game_form_casket_c>()) form->use_ability(slot_, ability_);
        return false;
    }

private:
    servlib::hook_s form_;
    std::int32_t slot_;
    std::int32_t ability_;
};

// Handed to the base constructor as the maker of the frame; casket_frame relies on this for its
// unchecked cast to fr_c.
game_form_c::super_frame_c* make_casket_frame(game_form_generic_c* owner, const char* layout) {
    return new game_form_casket_c::fr_c(owner, layout);
}

game_form_c* make_casket(form_custom_processing_c* processor, const char* name, const char* kind,
                         const std::string& param, const servlib::block_par_c* description) {
    return new game_form_casket_c(processor, name, kind, param, description);
}

}  // namespace

game_form_casket_c::game_form_casket_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                       const std::string& param, const servlib::block_par_c* description)
    : front_form_c(processor, name, kind, param, description, &make_casket_frame) {
    center_on_offset(*this, "casket");
    // The colours must be read before the panels are built, because create_ability passes both
    // arrays to the buttons it makes. The faces are not set here: activate with mode 1 and
    // create_frame do that.
    read_ability_colours(text_colours_, number_colours_);
    update_spirit_panels();
}

game_form_casket_c::~game_form_casket_c() {
    // Menus and records are let go in the body, which runs before the base class's destructor.
    for (auto& menu : spirit_menus_) menu.reset();
    for (spirit_slot_s& record : spirit_slots_) record.clear();
}

game_form_casket_c::fr_c* game_form_casket_c::casket_frame() const { return static_cast<fr_c*>(frame); }

gui_frameobject_c* game_form_casket_c::lookup(const std::string& name) const {
    // The result is null without a frame as well as for a name the layout lacks, so a caller that
    // dereferences it has to test it first.
    return frame != nullptr ? gui_frameobject_c::find_child(frame, name.c_str(), false, nullptr) : nullptr;
}

void game_form_casket_c::activate(std::int32_t mode) {
    front_form_c::activate(mode);
    if (mode == 1) update_spirit_buttons();
}

void game_form_casket_c::create_frame(const char* layout) {
    // The bars were made with the old frame as their parent, so they are dropped before the base
    // replaces that frame. The two updates afterwards find their controls by name in the new one.
    for (spirit_slot_s& record : spirit_slots_) record.progress_bar.reset();
    front_form_c::create_frame(layout);
    update_spirit_buttons();
    update_spirit_panels();
}

void game_form_casket_c::set_menu(std::int32_t slot, spirit_menu_processing_c* menu) {
    // The call takes over the reference in this case too: a menu for a slot outside 0 to 3 is
    // released here, or its reference would leak.
    if (slot < 0 || slot >= kPositions) {
        if (menu != nullptr) menu->release();
        return;
    }
    // Drops the slot's previous menu. A null menu leaves the slot empty, and the next
    // create_ability then makes one from the spirit's name.
    spirit_menus_[static_cast<std::size_t>(slot)].reset(menu);
}

// ---- the spirit faces --------------------------------------------------------------------------

void game_form_casket_c::update_spirit_buttons() {
    // Names are read afresh from the hero; without a hero the list stays empty and all four
    // positions are hidden. Control names count from 1 and the list from 0: with two spirits,
    // positions 1 and 2 get a name and positions 3 and 4 get null.
    spirit_names_.clear();
    if (const logic_unit_c* hero = casket_hero()) hero->get_spirit_upgrades(spirit_names_, false);
    for (std::int32_t n = 1; n <= kPositions; ++n) {
        const std::size_t k = static_cast<std::size_t>(n - 1);
        set_spirit_button(n, k < spirit_names_.size() ? &spirit_names_[k] : nullptr);
    }
}

void game_form_casket_c::set_spirit_button(std::int32_t n, const std::string* spirit) {
    const std::string number = std::to_string(n);
    gui_frameobject_c* face = lookup("face_" + number);
    gui_frameobject_c* backing = lookup("herwspl_" + number);
    gui_frameobject_c* empty = lookup("face_empty_" + number);
    // Missing controls are reported one by one, then the position is skipped as a whole, so the
    // code below can use all three without further tests.
    if (face == nullptr || empty == nullptr) DAchtung("[hero window] spirit button %i not found!", n);
    if (backing == nullptr) DAchtung("[hero window] spirit podlozhka %i not found!", n);
    if (face == nullptr || empty == nullptr || backing == nullptr) return;
    if (spirit == nullptr) {
        hide_spirit_controls(*face, *backing);
        return;
    }
    const servlib::block_par_c* block = spirit_config(*spirit);
    // A spirit without a configuration block leaves the position's controls as they were, neither
    // shown nor hidden.
    if (block == nullptr) return;
    auto* picture = dynamic_cast<gui_picture_c*>(face);
    if (picture == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    picture->enable();
    if (const servlib::bp_str_t* texture = block->get_par(u"hw_button_normal")) {
        picture->SetTextureByName(ui_shell::narrow(std::u16string(texture->c_str(), texture->length())).c_str(), true,
                                  false);
        // The control takes the natural size of the texture just set, in place of the size it had
        // before.
        picture->set_size(static_cast<float>(picture->natural_width()), static_cast<float>(picture->natural_height()));
    }
    const logic_unit_c* hero = casket_hero();
    const bool awakened = hero != nullptr && hero->spirit_has_upgrades(spirit->c_str());
    picture->set_hint(casket_label_of(block, awakened ? u"hint_on" : u"hint_off").c_str());
    face->show();
    backing->show();
    empty->hide();
}

// ---- the panels --------------------------------------------------------------------------------

void game_form_casket_c::build_records() {
    // Everything is cleared before the early return and before the loop, so a lost hero or a
    // shorter list of spirits leaves no old record or state line in the later slots.
    for (spirit_slot_s& record : spirit_slots_) record.clear();
    for (std::u16string& state : states_) state.clear();
    logic_unit_c* hero = casket_hero();
    if (hero == nullptr || !hero->has_spirits_without_pet()) return;
    spirit_names_.clear();
    hero->get_spirit_upgrades(spirit_names_, false);
    // Spirits past the fourth are left out: six names still fill four records.
    const std::size_t count = std::min<std::size_t>(spirit_names_.size(), kPositions);
    const std::span<const std::int32_t> table = spirit_table();
    const float factor = spirit_factor();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = spirit_names_[i];
        spirit_slot_s& record = spirit_slots_[i];
        // A level of -1 marks a spirit without upgrades. A record whose level is negative has its
        // backing's hint suppressed below and can get the offline state line in create_ability.
        const std::int32_t level = hero->spirit_has_upgrades(name.c_str()) ? hero->spirit_level(name.c_str()) : -1;
        const spirit_bar_s bar =
            fill_spirit_slot(record, *hero, name.c_str(), ui_shell::widen(("spirit_" + name).c_str()), level, table, factor);
        gui_frameobject_c* backing = lookup("herwspl_" + std::to_string(i + 1));
        if (backing != nullptr) {
            backing->gui_flags = record.level < 0 ? backing->gui_flags | GUI_HINT_SUPPRESSED
                                                  : backing->gui_flags & ~GUI_HINT_SUPPRESSED;
            // The bar sits at a fixed offset from the backing's whole-number position: a backing
            // at x 100.6 puts it at 117.
            record.progress_bar = std::make_unique<gui_filler_c>(std::trunc(backing->x) + 17.0f, std::trunc(backing->y) + 48.0f,
                                                                 frame, 2, "lvl_progressbar04.png",
                                                                 "lvl_progressbar04.png", 1.0f, 0.0f);
            record.progress_bar->set_progress(bar.maximum, bar.value);
        }
        // Comes after the record is filled, because create_ability reads the record's level to
        // choose the state line.
        create_ability(static_cast<std::int32_t>(i));
    }
}

void game_form_casket_c::update_spirit_panels() {
    // The records come first: refreshing the controls resolves their "sp" tags again, and those
    // read the records. The list of controls is the one resolve_tag_text has gathered so far.
    build_records();
    if (fr_c* own = casket_frame()) refresh_controls(*this, own->sp_tag_controls);
}

void game_form_casket_c::create_ability(std::int32_t s) {
    const std::size_t slot = static_cast<std::size_t>(s);
    // A menu already in the slot is kept, whether it came from set_menu or from an earlier build;
    // use_ability empties the slot, so the next build makes a new one.
    if (spirit_menus_[slot] == nullptr) spirit_menus_[slot].reset(new spirit_menu_processing_c(spirit_names_[slot].c_str(), true));
    const std::int32_t n = s + 1;
    gui_frameobject_c* status = lookup("spirit_statusrect_" + std::to_string(n));
    if (status == nullptr) return;
    const servlib::block_par_c* spirits = game_config().config_table().get_block(u"spirits");
    if (spirits == nullptr) {
        DAchtung("spirits configuration not found");
        return;
    }
    UI_Game_c* ui = game_ui();
    arena_form_port_c* arena = ui != nullptr ? ui->get_arena_form() : nullptr;
    spirit_menu_processing_c& menu = *spirit_menus_[slot];
    const bool available = menu.has_usable_entry();
    const std::string& spirit = spirit_names_[slot];
    bool sleeping = false;
    bool usable = true;
    std::u16string state;
    gui_frameobject_c* zzz = lookup("zzz" + std::to_string(n));
    // The first matching case decides the line: resting, then casket blocked, then an entry ready
    // to use, then offline, and lack of rage as the remainder. Without an arena the first two
    // cannot apply.
    if (arena != nullptr && arena->spirit_rest(spirit.c_str()) > 0.0f) {
        state = casket_label_of(spirits, ui_shell::widen(("status_sleep_" + std::to_string(n)).c_str()).c_str());
        if (zzz != nullptr) zzz->show();
        sleeping = true;
    } else {
        if (arena != nullptr && arena_screen_state().casket_blocked != 0) {
            state = casket_label_of(spirits, u"status_wait");
            usable = false;
        } else if (available) {
            state = casket_label_of(spirits, u"status_ready");
        } else if (spirit_slots_[slot].level < 0) {
            state = casket_label_of(spirits, u"status_offline");
            usable = false;
        } else {
            state = casket_label_of(spirits, u"status_no_rage");
            usable = false;
        }
        if (zzz != nullptr) zzz->hide();
    }
    states_[slot] = state;
    draw_text_s request;
    request.frame = frame;
    request.text = state;
    request.width = static_cast<std::int32_t>(status->w);
    request.x = status->x;
    request.y = status->y;
    std::int32_t width = 0;
    gui_font_texture_c::create_draw_text(request, true, &width);

    const auto& entries = menu.entries();
    for (std::size_t a = 0; a < entries.size(); ++a) {
        if (a >= static_cast<std::size_t>(kAbilitiesPerSpirit)) {
            // The placeholders of the next spirit are not this spirit's.
            DAchtung("spirit <%s> has more than %i abilities", spirit.c_str(), kAbilitiesPerSpirit);
            break;
        }
        // Buttons are numbered through all spirits, four to each. Slot 2 with ability 1 gives 9,
        // so its placeholder is "skill_empty_10", counted from 1, and its button "abilka_9",
        // counted from 0. The hover code divides by four to get slot and ability back.
        const std::int32_t j = s * kAbilitiesPerSpirit + static_cast<std::int32_t>(a);
        gui_frameobject_c* placeholder = lookup("skill_empty_" + std::to_string(j + 1));
        if (placeholder == nullptr) {
            DAchtung("ability placeholder skill_empty_%i not found", j + 1);
            continue;
        }
        const spirit_menu_entry_s& entry = *entries[a];
        std::unique_ptr<gui_listener_c> listener;
        if (arena != nullptr) listener = std::make_unique<spirit_listener_c>(*this, s, static_cast<std::int32_t>(a));
        ability_view_s view;
        // The view points at strings owned by the menu's entry, so the entry has to outlive the
        // call that makes the button.
        view.title = &entry.label;
        view.unavailable = entry.short_of_rage;
        view.blocked = sleeping || !usable;
        // The no-rage picture serves both reasons: this ability lacks rage, or the whole spirit is
        // resting or not usable.
        view.picture = view.unavailable || view.blocked ? &entry.picture_no_rage : &entry.picture;
        view.rage = entry.params.get_int("rage", 0);
        make_ability_button(*frame, *placeholder, ("abilka_" + std::to_string(j)).c_str(), view, std::move(listener),
                            text_colours_, number_colours_);
    }
}

void game_form_casket_c::use_ability(std::int32_t slot, std::int32_t ability) {
    if (slot < 0 || slot >= kPositions || spirit_menus_[static_cast<std::size_t>(slot)] == nullptr) return;
    UI_Game_c* ui = game_ui();
    auto* arena = dynamic_cast<game_form_arena_c*>(ui != nullptr ? ui->get_arena_form() : nullptr);
    spirit_menu_processing_c& menu = *spirit_menus_[static_cast<std::size_t>(slot)];
    if (ability < 0 || static_cast<std::size_t>(ability) >= menu.entries().size()) return;
    const spirit_menu_entry_s& entry = *menu.entries()[static_cast<std::size_t>(ability)];
    // From here the atom belongs to this method. It is destroyed on return unless it is moved into
    // the arena's attack below.
    std::unique_ptr<atom_c> spirit = menu.take_spirit_atom();
    client_spirit_c* client = nullptr;
    if (spirit != nullptr && spirit->client() != nullptr) {
        client = dynamic_cast<client_spirit_c*>(spirit->client());
        if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        // The ability's parameters go into the client before the atom is handed over, since after
        // the move the atom is no longer this method's.
        client->set_data(entry.params);
    }
    // A copy, so the id does not hang on the entry, which belongs to the menu.
    const std::string id = entry.name;
    if (arena != nullptr && client != nullptr) arena->start_unit_attack(std::move(spirit), id.c_str());
    // The menu has given up its atom and is dropped, which ends the life of the references menu
    // and entry. This and the closing happen even when no attack was started.
    spirit_menus_[static_cast<std::size_t>(slot)].reset();
    close_self();
}

// ---- events ------------------------------------------------------------------------------------

bool game_form_casket_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK && std::strcmp(control, "b_ok") == 0) {
        // An agreeing processor closes the form: nothing of it is touched after.
        query_close(close_ok);
        return true;
    }
    // A negative number means the control is not an ability button; its events, and other events
    // of ability buttons, fall through to process_event.
    const std::int32_t k = ability_button_number(control);
    if (k >= 0 && event == GUI_EVENT_HOVERED) {
        hover_ability(k);
        return true;
    }
    if (k >= 0 && event == GUI_EVENT_NOT_HOVERED) {
        leave_ability(k);
        return true;
    }
    return process_event(event, control);
}

void game_form_casket_c::hover_ability(std::int32_t k) {
    const std::int32_t s = k / kAbilitiesPerSpirit;
    // A repeated hover over the same button is ignored, so its hint is not closed and opened
    // again.
    if (s >= kPositions || spirit_menus_[static_cast<std::size_t>(s)] == nullptr || hovered_ability_ == k) return;
    // Set before the returns below, so that leave_ability recognises the button even when no hint
    // was opened for it.
    hovered_ability_ = k;
    spirit_menu_processing_c& menu = *spirit_menus_[static_cast<std::size_t>(s)];
    const std::string hint_form = ability_menu::hint_form_for(menu.entries().size());
    ability_menu::close_hint(hint_form);
    // Button 9 belongs to slot 9 / 4 = 2 and is ability 9 % 4 = 1 there.
    const std::size_t a = static_cast<std::size_t>(k % kAbilitiesPerSpirit);
    if (a >= menu.entries().size()) return;
    const spirit_menu_entry_s& entry = *menu.entries()[a];
    if (entry.header.empty() || entry.text.empty()) return;
    client_spirit_c* client = menu.spirit_client();
    aa_attack_c* attack = client != nullptr ? client->find_attack(entry.name.c_str(), false) : nullptr;
    ability_menu::open_ability_hint(hint_form, lookup("abilka_" + std::to_string(k)), entry.header, entry.text,
                                    entry.hint_config, gen_text_c::make_for_ability(client, attack, entry.params));
}

void game_form_casket_c::leave_ability(std::int32_t k) {
    // A leave event for a button that is no longer the hovered one is dropped: if 5 was entered
    // before the event for leaving 4 arrives, the hint of 5 stays.
    if (hovered_ability_ != k) return;
    hovered_ability_ = -1;
    const std::int32_t s = k / kAbilitiesPerSpirit;
    if (s >= kPositions || spirit_menus_[static_cast<std::size_t>(s)] == nullptr) return;
    // The hint form is named by the number of the spirit's entries: three entries give
    // "wsp_hint3".
    const std::string hint_form = "wsp_hint" + std::to_string(spirit_menus_[static_cast<std::size_t>(s)]->entries().size());
    if (UI_Game_c* ui = game_ui()) ui->close_form(hint_form.c_str());
}

void game_form_casket_c::fr_c::resolve_tag_text(std::u16string& result, const char* control_name,
                                                const std::u16string& tag, const std::u16string& param) {
    if (tag != u"sp") {
        super_frame_c::resolve_tag_text(result, control_name, tag, param);
        return;
    }
    // Remembers the control so that update_spirit_panels can refresh it once the records have
    // changed.
    add_control_once(sp_tag_controls, control_name);
    auto* owner = dynamic_cast<game_form_casket_c*>(form);
    const std::int32_t slot = spirit_tag_slot(param);
    // The parameter carries two things: spirit_tag_slot reads the slot from it, and its last
    // character picks the field. An empty parameter, a slot outside 0 to 3 or a form of another
    // class gives empty text.
    const char16_t letter = param.empty() ? u'\0' : param.back();
    result = owner != nullptr && slot >= 0 && slot < kPositions ? spirit_slot_field(&owner->slot(slot), letter)
                                                                 : std::u16string();
}

void register_spirit_forms() {
    game_form_registry::set_factory("casket", &make_casket);
    register_pet_forms();
    register_visa_form();
}
