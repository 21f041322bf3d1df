// The highlight marks and the pop-up information box of atoms.
#include "game/atoms/atom_highlight.h"

#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"

namespace atom_highlight_impl {

// The game UI while it exists (highlights and boxes are shown only then).
game_ui_port_c* running_ui() {
    return g_core != nullptr && GameUiExists() ? g_core->ui.get() : nullptr;
}

// A parameter of a configuration block, null when block or key is missing.
const servlib::bp_str_t* config_par(const char16_t* block_name, const char16_t* key) {
    const servlib::block_par_c* block = game_config().config_table().get_block(block_name);
    return block != nullptr ? block->get_par(key) : nullptr;
}

// "colors"/key as an unsigned number; 0xFFFFFFFF when missing or no number.
std::uint32_t highlight_colour(const char16_t* key) {
    std::uint32_t value = 0xFFFFFFFFu;
    if (const servlib::bp_str_t* text = config_par(u"colors", key)) {
        // The value is reset after a failed parse, so whatever the parser left in it is not taken
        // for a colour.
        if (!servlib::wstr_to_uint(text->c_str(), value)) value = 0xFFFFFFFFu;
    }
    return value;
}

}  // namespace atom_highlight_impl

const char* atom_highlight_entry(int mode) {
    // These are lookup keys and are passed on exactly as spelled; another spelling asks for
    // another entry.
    static const char* const names[3] = {"unithuman", "unitsel", "undercurosr"};
    return mode >= 0 && mode < 3 ? names[mode] : "";
}

atom_highlight_s::~atom_highlight_s() {
    for (int mode = 0; mode < 3; ++mode) stop_effect(mode);
}

// The index is not checked, so mode must be 0 to 2. The slot is nulled after stopping, which makes
// a second call return false instead of stopping the same effect twice.
bool atom_highlight_s::stop_effect(int mode) {
    if (effects[mode] == nullptr) return false;
    arena_port().stop_scene_fx(effects[mode]);
    effects[mode] = nullptr;
    return true;
}

// ---- highlight slots -------------------------------------------------------------------

void atom_c::set_highlight(int mode) {
    game_ui_port_c* ui = atom_highlight_impl::running_ui();
    // This test comes before the mode is looked at, so the clearing mode 3 also does nothing while
    // there is no UI or highlights are switched off.
    if (ui == nullptr || (ui->flags() & game_ui_port_c::kNoHighlights) != 0) return;
    if (mode == 3) {
        // Deleting the record is enough, because its destructor ends the effects still running.
        highlight_.reset();
        flags &= ~ATOM_HIGHLIGHTED;
        return;
    }
    if (mode < 0 || mode > 2) return;
    if (highlight_ == nullptr) highlight_ = std::make_unique<atom_highlight_s>(this);
    const std::uint32_t bit = 1u << mode;
    // A mode that is on already is left alone; starting it again would overwrite the effect
    // pointer and the first effect could no longer be stopped.
    if ((highlight_->modes & bit) != 0) return;
    servlib::str_c effect;
    float height = 0.0f;
    if (arena_port().get_arenaselect_entry(atom_highlight_entry(mode), effect, height) && effect.length() != 0) {
        float marker[16];
        if (get_marker_matrix(marker)) {
            // Elements 12 to 14 of the matrix are the position, so this moves the effect along the
            // second axis: with a height of 2, a marker at 5 puts it at 7.
            marker[13] += height;
            highlight_->effects[mode] = arena_port().spawn_scene_fx(effect.c_str(), marker, true, true);
        }
    }
    // The mode counts as on even when no effect was named or no marker was found, so the colour
    // below still applies and the lookup is not repeated on each call.
    highlight_->modes |= bit;
    // Mode 0 leaves the colour and the flag alone. Between modes 1 and 2 there is one shared
    // colour, so the one set last wins.
    if (mode != 0) {
        highlight_color = atom_highlight_impl::highlight_colour(mode == 1 ? u"arena_current" : u"arena_target");
        flags |= ATOM_HIGHLIGHTED;
    }
}

bool atom_c::clear_highlight(int mode) {
    if (highlight_ == nullptr || mode < 0 || mode > 2) return false;
    const std::uint32_t bit = 1u << mode;
    const bool was_on = (highlight_->modes & bit) != 0;
    highlight_->modes &= ~bit;
    // stop_effect has to stand on the left: with was_on first, the short circuit would skip the
    // call and leave the effect running. was_on itself is read before the bit is cleared.
    const bool result = highlight_->stop_effect(mode) || was_on;
    if (result) flags &= ~ATOM_HIGHLIGHTED;
    return result;
}

// Unlike mode 3 this keeps the record for reuse, and it works without the UI.
void atom_c::clear_highlights() {
    if (highlight_ == nullptr) return;
    for (int mode = 0; mode < 3; ++mode) highlight_->stop_effect(mode);
    // Noted before modes is zeroed, because the flag is only touched when some mode was on.
    const bool any = highlight_->modes != 0;
    highlight_->modes = 0;
    if (any) flags &= ~ATOM_HIGHLIGHTED;
}

// ---- information box ---------------------------------------------------------------------

void atom_c::show_infobox(bool show) {
    game_ui_port_c* ui = atom_highlight_impl::running_ui();
    if (ui == nullptr) return;
    const game_ui_port_c::current_form_e current = ui->current_form();
    // With no form open there is nothing to show the box on, so the call ends quietly; a form
    // other than the map goes on to the fatal error below.
    if (current == game_ui_port_c::current_form_e::none) return;
    map_form_port_c* map = current == game_ui_port_c::current_form_e::map ? ui->get_map_form() : nullptr;
    if (map == nullptr) FatalError("NULL pointer conversion: %s:%i", "game/atoms/atom_highlight.cpp", __LINE__);
    atom_infobox_s* box = get_infobox();
    if (box == nullptr) return;
    servlib::wstr_c hint = box->hint;
    // The atom's kind travels as one extra letter at the end of the hint: kind 3 adds 'D'.
    // compose_infobox_text takes it off again.
    hint += static_cast<char16_t>(u'A' + kind_);
    client_c* owner = dynamic_cast<client_c*>(client());
    servlib::wstr_c text;
    servlib::str_c form = box->form;
    compose_infobox_text(text, hint, owner != nullptr ? owner->unit : nullptr, form, true);
    // The index goes in and the returned one is stored, so the next call refers to the same box.
    // An empty text asks for hiding even when show is true.
    box->index = map->show_atom_infobox(box->index, text.c_str(), form.c_str(), show && text.length() != 0);
}

void atom_c::compose_infobox_text(servlib::wstr_c& out, const servlib::wstr_c& hint_with_letter, logic_unit_c* unit,
                                  servlib::str_c& form, bool castle_label) {
    // Cleared first, so the early return further down leaves an empty text, which show_infobox
    // treats as nothing to show.
    out = servlib::wstr_c();
    const std::uint32_t length = hint_with_letter.length();
    // The last letter gives the kind back: "hintD" splits into kind 'D' - 'A' = 3 and the text
    // "hint". An empty hint gives -1, which matches none of the kinds tested below.
    const std::int32_t kind = length != 0 ? static_cast<std::int32_t>(hint_with_letter[length - 1]) - u'A' : -1;
    servlib::wstr_c text = length != 0 ? hint_with_letter.mid(0, length - 1) : servlib::wstr_c();
    game_ui_port_c* ui = g_core != nullptr ? g_core->ui.get() : nullptr;
    servlib::wstr_c appended;
    if (unit != nullptr) {
        (void)form;  // a logic unit names no layout of its own here: the atom's stays
        if (ui != nullptr) ui->publish_for_logic_unit(unit);
        // Kind 3 shows the army's strength for any unit, kind 6 only when the unit has flag 32.
        if (kind == 3 || (kind == 6 && unit->test_flags(32))) {
            army_c army;
            army.attach(unit);
            if (ui != nullptr) appended += ui->army_strength_label(army.leadership_total(), unit).c_str();
        }
        if (kind == 5 && castle_label) {
            army_c army;
            army.attach(unit);
            // The label is added only for a castle whose army has somebody in its slots.
            if (army.total_count(army_c::kSlots) > 0) {
                const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
                if (labels == nullptr) {
                    DAchtung("labels configuration not found");
                    return;
                }
                if (const servlib::bp_str_t* click = labels->get_par(u"clickmerite")) appended += *click;
            }
        }
    }
    if (g_core != nullptr && g_core->language != nullptr) g_core->language->expand_labels(text);
    static const servlib::wstr_c actor_tag(u"<actor>");
    // Searched after the labels are expanded, so a tag that an expanded label brings in is
    // replaced too.
    if (text.find(0, actor_tag.c_str(), actor_tag.length()) >= 0) {
        // A missing unit and a unit without an actor both give 0 and share the "not defined" text;
        // an id that finds no actor is shown with its number.
        const std::uint32_t id = unit != nullptr ? unit->get_actor(1) : 0;
        servlib::wstr_c name;
        if (id == 0) {
            name = servlib::wstr_c(u"[actor not defined]");
        } else {
            std::vector<std::unique_ptr<actor_c>>* actors =
                g_core != nullptr && g_core->session != nullptr ? g_core->session->actors() : nullptr;
            const actor_c* actor = actors != nullptr ? actor_c::find_by_id(*actors, id) : nullptr;
            if (actor != nullptr) {
                // Put in after expand_labels has run, so the actor's name is still a label tag in
                // the result.
                name = servlib::make_label_tag(actor->name_text());
            } else {
                name = servlib::wstr_c(u"[actor ");
                name.append_uint(id);
                name += u" not found]";
            }
        }
        text.replace_all(actor_tag, name);
    }
    out = text;
    // Joined last, so the strength and click labels pass through neither the label expansion nor
    // the actor replacement.
    out += appended;
}
