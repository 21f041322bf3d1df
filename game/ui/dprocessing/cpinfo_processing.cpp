/*
 * Fills and serves the unit information form and the dismissal dialog that can follow it. A unit
 * comes from an army slot, a parameter block or a battle piece, and what is shown is read through
 * params(), which gives null when there is none. start must run before the form's events, since it
 * makes the slot's unit, builds the icons and keeps the plain features text. Pointer events then
 * pick a hint by the control's name and open it. Hovering a feature rewrites a label in the shared
 * language table, so closing has to put it back. Dismissal goes through delayed code that reads
 * the slot again and opens a slider dialog, which writes the new count when accepted.
 */
#include "game/ui/dprocessing/cpinfo_processing.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/str_array.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_display_unit.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/forms/hero_army.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>

// ---- features ------------------------------------------------------------------------------

const std::u16string& cpinfo_feature_separators() {
    // Full-width and ideographic marks stand beside the ASCII ones, so texts in such scripts are
    // cut too. The ASCII full stop and semicolon are not in the list: "5.5 damage" stays one
    // piece.
    static const std::u16string separators = {
        u'\u002C', u'\u003A', u'\u0029', u'\u0021', u'\uFF5E', u'\uFF01', u'\uFF1A', u'\uFF1B',
        u'\uFF1F', u'\u30FB', u'\u3001', u'\u3002', u'\uFF0C', u'\u300D', u'\u300F', u'\u2500',
        u'\uFF09', u'\uFE5E', u'\u2026', u'\u2027', u'\uFE4F', u'\uFF3F'};
    return separators;
}

// The separators met are kept in order beside the pieces, because cpinfo_join_features needs them
// to rebuild the text with its own punctuation.
cpinfo_features_s cpinfo_split_features(const std::u16string& text) {
    // No separator is a surrogate, so a pair is never cut.
    servlib::wstr_array_c pieces;
    servlib::str_template_c<char16_t> met;
    pieces.split_any_of(servlib::str_template_c<char16_t>(text.c_str(), static_cast<std::uint32_t>(text.size())),
                        cpinfo_feature_separators().c_str(), met);
    cpinfo_features_s out;
    for (std::uint32_t i = 0; i < pieces.count(); ++i) {
        const auto& piece = pieces.get(i);
        out.pieces.emplace_back(piece.c_str(), piece.length());
    }
    out.separators.assign(met.c_str(), met.c_str() + met.length());
    return out;
}

std::u16string cpinfo_join_features(const cpinfo_features_s& features) {
    servlib::wstr_array_c pieces;
    for (const std::u16string& piece : features.pieces)
        pieces.add(servlib::str_template_c<char16_t>(piece.c_str(), static_cast<std::uint32_t>(piece.size())));
    const servlib::str_template_c<char16_t> met(features.separators.data(),
                                                static_cast<std::uint32_t>(features.separators.size()));
    const servlib::str_template_c<char16_t> joined = pieces.join_with(met);
    return std::u16string(joined.c_str(), joined.length());
}

// Features are counted from 1. With n = 2, "Fire,Ice" becomes
// "Fire,<label=feature_bold_on>Ice<label=feature_bold_off>". When n is out of range the result is
// false and out is left as it was.
bool cpinfo_bold_feature(const std::u16string& text, std::int32_t n, std::u16string& out) {
    cpinfo_features_s features = cpinfo_split_features(text);
    // Testing n < 1 first keeps n - 1 from turning into a huge unsigned index.
    if (n < 1 || static_cast<std::size_t>(n - 1) >= features.pieces.size()) return false;
    std::u16string& piece = features.pieces[static_cast<std::size_t>(n - 1)];
    piece = u"<label=feature_bold_on>" + piece + u"<label=feature_bold_off>";
    out = cpinfo_join_features(features);
    return true;
}

// ---- unit information ---------------------------------------------------------------------

namespace cpinfo_impl {

// The conversion failure's report names this code by a fixed path and line.
constexpr const char* kCpinfoSource = "source/ui/game/dprocessing/dprocess_cpinfodlg";
constexpr int kFeaturesControlLine = 738;

// Null stands for a missing frame, a missing control and a control of another type alike, so
// callers test one result.
template <class T = gui_frameobject_c>
T* control(game_form_c& form, const std::string& name) {
    gui_frame_c* frame = form.frame;
    gui_frameobject_c* found =
        frame != nullptr ? gui_frameobject_c::find_child(frame, name.c_str(), false, nullptr) : nullptr;
    return dynamic_cast<T*>(found);
}

bool starts(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The whole decimal number that ends the name (-1 when it ends in none).
std::int32_t trailing_number(const std::string& name) {
    std::size_t at = name.size();
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
    // Nine digits at most, so the value fits 32 bits. "abilka12" gives 12, while "features" and a
    // name ending in ten digits give -1.
    if (at == name.size() || name.size() - at > 9) return -1;
    return static_cast<std::int32_t>(std::strtol(name.c_str() + at, nullptr, 10));
}

std::u16string label_ref(const std::u16string& name) { return u"<label=" + name + u">"; }

// Field n of the text split at the separator (empty past the last).
std::u16string field(const std::u16string& text, char16_t separator, std::size_t n) {
    // For "a/b/c" split at '/', n = 1 moves start to 2, the next separator is at 3, and "b" is
    // returned. A text that ends in the separator has an empty last field, not an error.
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t next = text.find(separator, start);
        if (next == std::u16string::npos) return {};
        start = next + 1;
    }
    const std::size_t end = text.find(separator, start);
    return text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

std::size_t field_count(const std::u16string& text, char16_t separator) {
    // An empty text has no fields, while a closing separator adds an empty one: "a,b," counts 3.
    return text.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), separator));
}

// Closes the hint form at the next tick (or, set, opens it with the
// processor, which it owns until then).
class form_del_activate_c final : public core_delayed_code_c {
public:
    void run() override {
        if (UI_Game_c* ui = game_ui()) ui->close_form("chesspiece_hint");
        delete this;
    }
    // Both endings delete the object, so it has to come from new and must not be touched once
    // posted.
    void on_timer_removed() override { delete this; }
};

logic_unit_c* hero() { return army_dialogs_impl::hero_unit(); }

}  // namespace cpinfo_impl

namespace cpi = cpinfo_impl;

// No unit is made here: start builds it from the slot, so params() stays null until then.
cpinfo_processing_c::cpinfo_processing_c(std::int32_t army_slot, common_hero_army_c* panel)
    : army_slot_(army_slot), owner_(panel) {
    ignore_escape = ignore_enter = false;
    hints_ = game_config().config_table().get_block(u"unit_info_hints");
}

// The parameter block stays the caller's. The display unit made from it belongs to this processor,
// and unit_ refers to it just as it would to a battle piece.
cpinfo_processing_c::cpinfo_processing_c(arena_actor_logic_params_s* params, common_hero_army_c* watched,
                                         bool no_dismiss)
    : owner_(watched), owned_unit_(make_display_arena_unit(params, "")), no_dismiss_(no_dismiss) {
    ignore_escape = ignore_enter = false;
    hints_ = game_config().config_table().get_block(u"unit_info_hints");
    unit_.set_target(owned_unit_.get());
}

// Takes over the block. own_params_ has to be filled before the display unit is made, since the
// unit is built from its raw pointer. Without a panel, closing has no slots to update.
cpinfo_processing_c::cpinfo_processing_c(std::unique_ptr<arena_actor_logic_params_s> params, const char* unit_name)
    : own_params_(std::move(params)), no_dismiss_(true) {
    ignore_escape = ignore_enter = false;
    hints_ = game_config().config_table().get_block(u"unit_info_hints");
    owned_unit_ = make_display_arena_unit(own_params_.get(), unit_name);
    unit_.set_target(owned_unit_.get());
}

// The battle piece is not owned. It is reached through the hook, so unit() can turn null while the
// form is open and has to be tested at each use.
cpinfo_processing_c::cpinfo_processing_c(client_arena_actor_c* piece, common_hero_army_c* watched)
    : owner_(watched), unit_(piece) {
    ignore_escape = ignore_enter = false;
    hints_ = game_config().config_table().get_block(u"unit_info_hints");
}

cpinfo_processing_c::~cpinfo_processing_c() = default;

client_arena_actor_c* cpinfo_processing_c::unit() const { return unit_.get<client_arena_actor_c>(); }

const arena_actor_logic_params_s* cpinfo_processing_c::params() const {
    const client_arena_actor_c* shown = unit();
    return shown != nullptr ? shown->logic_params : nullptr;
}

std::string cpinfo_processing_c::owner_name() const { return client_arena_actor_c::get_unit_name(unit()); }

void cpinfo_processing_c::make_slot_unit() {
    // The teardown runs from user to used: first the hook, then the display unit, then the
    // parameter block the unit was built from.
    unit_.set_target(nullptr);
    owned_unit_.reset();
    own_params_.reset();
    logic_unit_c* h = cpi::hero();
    // Leaving here, or at the empty slot below, keeps unit_ clear. The form then opens without
    // icons or a features text instead of showing the previous stack.
    if (army_slot_ < 0 || h == nullptr || g_core == nullptr) return;
    army_c army;
    army.attach(h);
    std::string name;
    std::int32_t count = 0;
    army.get_slot(army_slot_, &name, &count);
    if (name.empty() || count <= 0) return;
    // The stack's block: its type's battle parameters at the stack's count.
    const servlib::storage_folder_c* definition = g_core->find_atom_data(name.c_str());
    const servlib::storage_folder_c* folder = definition != nullptr ? definition->find_folder("arena_params") : nullptr;
    own_params_ = std::make_unique<arena_actor_logic_params_s>();
    own_params_->load(12, folder, count, static_cast<std::int8_t>(army_slot_), true, name.c_str());
    owned_unit_ = make_display_arena_unit(own_params_.get(), name.c_str());
    unit_.set_target(owned_unit_.get());
}

// Makes the slot's unit with no form attached. With form_ cleared, a later set_features_label
// changes the label but redraws no control.
void cpinfo_processing_c::load_slot_unit() {
    form_.set_target(nullptr);
    hovered_ = -1;
    make_slot_unit();
}

// A missing table or key gives an empty style, so a hint can still be built.
std::u16string cpinfo_processing_c::style(const char16_t* key) const {
    const servlib::bp_str_t* value = hints_ != nullptr ? hints_->get_par(key) : nullptr;
    return value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
}

void cpinfo_processing_c::start(game_form_c& form) {
    hovered_ = -1;
    form_.set_target(&form);
    UI_Game_c* ui = game_ui();

    // The kill button: not in battle, not when asked, never for the army's
    // last unit.
    bool no_kill = no_dismiss_ || (ui != nullptr && ui->get_arena_form() != nullptr);
    if (logic_unit_c* h = cpi::hero()) {
        army_c army;
        army.attach(h);
        // Units are counted here, not stacks: one stack of two leaves the button on, a single unit
        // in the whole army turns it off.
        no_kill = no_kill || army.total_count(army_c::kHeroSlots) == 1;
    }
    if (no_kill)
        if (auto* kill = cpi::control<gui_button_c>(form, "b_kill")) kill->disable();

    // A stack of the hero's army: its display unit, built afresh.
    if (army_slot_ >= 0) make_slot_unit();
    // From here on the controls are built from params(), so the slot's unit has to exist by now.
    if (form.frame == nullptr) return;
    make_damage_icons(form);
    make_ability_icons(form);
    make_round_counters(form);

    auto* features = cpi::control<gui_text_c>(form, "features_text");
    // The form must have a text control of this name. One of another type ends here too, since
    // control() returns null for both.
    if (features == nullptr) FatalError("NULL pointer conversion: %s:%i", cpi::kCpinfoSource, cpi::kFeaturesControlLine);
    features_control_ = features;
    const arena_actor_logic_params_s* params = this->params();
    // On this way out has_features_text_ is not set, and set_features_label does nothing without
    // it.
    if (params == nullptr || g_core == nullptr || !g_core->language) return;
    // The label's name is kept: the label is put back even after a battle
    // piece shown died.
    features_label_ = params->features_label;
    const servlib::lang_str_t* text = g_core->language->find_text(features_label_.c_str());
    if (text == nullptr) {
        DAchtung("Label not found: %s", ui_shell::narrow(features_label_).c_str());
        return;
    }
    // This copy stays plain. Each bold version is made from it and not from the current label, so
    // the bold marks never pile up, and the reset writes it back.
    features_text_.assign(text->c_str(), text->length());
    has_features_text_ = true;
}

void cpinfo_processing_c::make_damage_icons(game_form_c& form) {
    UI_Game_c* ui = game_ui();
    gui_frameobject_c* damage = cpi::control(form, "damage");
    const arena_actor_logic_params_s* params = this->params();
    if (params == nullptr || ui == nullptr || damage == nullptr) return;
    // The row starts 3 right of the "damage" control and steps by 8: with x = 100 and w = 20 the
    // icons stand at 123, 131, 139.
    float x = std::nearbyint(damage->x + damage->w) + 3.0f;
    const float y = std::nearbyint(damage->y) + 2.0f;
    // Types form the outer loop, so the icons follow the order of the resistance names, whatever
    // order the unit's attacks are in.
    for (const std::string& type : ui->resistance_names()) {
        for (const auto& attack : params->attacks) {
            if (attack == nullptr || !attack->has_flag(ATTACK_BASE_ATTACK)) continue;
            const std::int32_t index = attack->damage_type_index(type.c_str());
            // A damage type the attack lacks, or whose minimum and maximum are both 0, gets no
            // icon.
            if (index < 0 || attack->get_min_damage(index) + attack->get_max_damage(index) == 0) continue;
            // The name is cut before the search, so the duplicate test looks for the same string
            // that set_name gives the zone.
            const std::string name = ("damage_" + type).substr(0, 31);
            if (cpi::control(form, name) != nullptr) continue;  // each type once
            gui_picture_c* icon =
                gui_picture_c::create(form.frame, ("unitinfo_damage_" + type + ".png").c_str(), x, y, true, nullptr);
            // The name goes to a second picture with no image, laid over the icon at its size.
            // That is the control the duplicate test finds, and its name is the key select_hint
            // looks up in the hint table.
            if (gui_picture_c* zone = gui_picture_c::create(form.frame, "", x, y, true, nullptr)) {
                if (icon != nullptr) zone->set_size(icon->w, icon->h);
                zone->set_name(name.c_str());
            }
            x += 8.0f;
        }
    }
}

// The icons take the place of the "abilities_none" control, which is hidden once at least one has
// been made and otherwise stays.
void cpinfo_processing_c::make_ability_icons(game_form_c& form) {
    gui_frameobject_c* none = cpi::control(form, "abilities_none");
    const arena_actor_logic_params_s* params = this->params();
    if (params == nullptr || none == nullptr) return;
    float x = std::trunc(none->x);
    const float y = std::trunc(none->y) - 3.0f;
    bool made = false;
    for (std::size_t j = 0; j < params->attacks.size(); ++j) {
        const aa_attack_c* attack = params->attacks[j].get();
        // Basic attacks, disabled ones and those that do not head a chain get no icon.
        if (attack == nullptr || attack->has_flag(ATTACK_BASE_ATTACK) || attack->has_flag(ATTACK_DISABLED) ||
            !attack->has_flag(ATTACK_CHAIN_HEAD))
            continue;
        gui_picture_c* icon = gui_picture_c::create(form.frame, attack->picture_small.c_str(), x, y, true, nullptr);
        if (icon == nullptr) continue;
        // The name carries the index in the attack list, not the icon's position. If attack 0 is a
        // basic one, the first icon is "abilka1", and select_hint can use the number directly.
        icon->set_name(("abilka" + std::to_string(j)).substr(0, 31).c_str());
        x += 1.0f + std::trunc(icon->w);
        made = true;
    }
    if (made) none->hide();
}

void cpinfo_processing_c::make_round_counters(game_form_c& form) {
    const arena_actor_logic_params_s* params = this->params();
    if (params == nullptr) return;
    for (std::size_t i = 0; i < params->spells.size(); ++i) {
        const actor_spell_s* entry = params->spells[i].get();
        if (entry == nullptr || entry->spell == nullptr) continue;
        // Controls count from 1 and spells from 0: spells[0] belongs to "cpi_spell_1".
        gui_frameobject_c* spell = cpi::control(form, "cpi_spell_" + std::to_string(i + 1));
        if (spell == nullptr) continue;
        // Longer durations share the picture for 9: 12 rounds show "round9.png".
        const std::int32_t rounds = std::min(entry->duration, 9);
        // Made at 0, 0 and moved afterwards, because its own size is needed to fit it into the
        // spell's lower right corner.
        if (gui_picture_c* counter = gui_picture_c::create(form.frame, ("round" + std::to_string(rounds) + ".png").c_str(),
                                                           0.0f, 0.0f, true, nullptr))
            counter->set_position(spell->x + spell->w - counter->w, spell->y + spell->h - counter->h);
    }
}

// The label lives in the language table, outside this form, so a change lasts until it is undone.
// Any caller that writes a bold version relies on reset_feature_highlight to restore the text.
void cpinfo_processing_c::set_features_label(const std::u16string& text) {
    if (!has_features_text_ || g_core == nullptr || !g_core->language) return;
    servlib::servlang_base_c& language = *g_core->language;
    language.remove_label(features_label_.c_str());
    language.set_label(nullptr, features_label_.c_str(), servlib::lang_str_t(text.c_str()));
    // features_control_ is a plain pointer. The form's hook tells whether the form, and the
    // control with it, still exists.
    if (form_.target != nullptr && features_control_ != nullptr) features_control_->refresh();
}

void cpinfo_processing_c::reset_feature_highlight() {
    const bool bold = hovered_ > 0;
    hovered_ = -1;
    // Only a bold feature changed the label: otherwise it stands as it was.
    if (bold && has_features_text_) set_features_label(features_text_);
}

// True just when the pointer has come onto another feature, whose hint should then be read. The
// same feature and no feature both give false, but the second also removes the bold and closes the
// hint.
bool cpinfo_processing_c::hover_features() {
    std::int32_t n = -1;
    gui_font_texture_c* texture = features_control_ != nullptr ? features_control_->font_texture() : nullptr;
    if (texture != nullptr) {
        std::int32_t mx = 0, my = 0;
        popup_mouse_position(mx, my);
        // The conversion truncates toward zero by itself.
        const auto x = static_cast<std::int32_t>(static_cast<float>(mx) - features_control_->x);
        const auto y = static_cast<std::int32_t>(static_cast<float>(my) - features_control_->y);
        n = texture->hit_test_label(x, y);
        if (n < 0) {
            // The features icon has no text of its own, so it opens the
            // first phrase rather than being one: phrase k is feature k. Only
            // the number counts, so the phrase's text is never gathered.
            n = texture->phrase_number_at(x, y);
        }
    }
    if (n >= 0 && n == hovered_) return false;  // the same feature: nothing changes
    // Features are numbered from 1, so 0 counts as none, like -1. It cannot have matched hovered_
    // above, which holds -1 or a positive number.
    if (n <= 0) {
        reset_feature_highlight();
        if (g_core != nullptr) g_core->post_deferred(new cpi::form_del_activate_c);
        hint_control_.clear();
        return false;
    }
    hovered_ = n;
    hint_control_.clear();  // so that the same control's hint opens again
    std::u16string bold;
    // A feature that cannot be made bold is reported, but it stays hovered and the result is still
    // true, so its hint can open.
    if (!has_features_text_ || !cpinfo_bold_feature(features_text_, n, bold))
        DAchtung("%s", "No feature for label");
    else
        set_features_label(bold);
    return true;
}

// The list pairs header and body labels: with "h1/b1,h2/b2" and n = 2 the hint is "<label=h2>"
// over "<label=b2>". hover_features must have set hovered_ before.
bool cpinfo_processing_c::feature_hint(hint_s& hint) const {
    const std::int32_t n = hovered_;
    const arena_actor_logic_params_s* params = this->params();
    static const std::u16string no_hints;
    const std::u16string& list = params != nullptr ? params->features_hints : no_hints;
    if (n < 1 || cpi::field_count(list, u',') < static_cast<std::size_t>(n)) {
        DAchtung("%s", "No feature-hint for feature-text");
        return false;
    }
    const std::u16string entry = cpi::field(list, u',', static_cast<std::size_t>(n - 1));
    // An empty entry marks a feature without a hint and passes silently, while a list that is too
    // short is reported above.
    if (entry.empty()) return false;
    hint = {cpi::label_ref(cpi::field(entry, u'/', 0)), cpi::label_ref(cpi::field(entry, u'/', 1)), style(u"spells_hint_config")};
    return true;
}

// Fills the hint for a control and returns false when it has none. Names with a known prefix are
// tried first, and the rest are looked up in the configuration table. A true result for a spell or
// an ability also means its index is valid, which open_hint relies on.
bool cpinfo_processing_c::select_hint(const std::string& name, hint_s& hint) {
    const arena_actor_logic_params_s* params = this->params();
    if (cpi::starts(name, "cpi_spell_")) {
        const std::int32_t k = cpi::trailing_number(name);
        // The name's number is 1-based here: "cpi_spell_3" reads spells[2]. Numbers of "abilka"
        // names are used as they are.
        const actor_spell_s* entry = params != nullptr && k >= 1 && static_cast<std::size_t>(k) <= params->spells.size()
                                         ? params->spells[static_cast<std::size_t>(k - 1)].get()
                                         : nullptr;
        if (entry == nullptr || entry->spell == nullptr) return false;
        hint = {entry->spell->label(), entry->spell->hint(), style(u"spells_hint_config")};
        return true;
    }
    if (cpi::starts(name, "abilka")) {
        const std::int32_t k = cpi::trailing_number(name);
        if (params == nullptr || k < 0 || static_cast<std::size_t>(k) >= params->attacks.size() ||
            params->attacks[static_cast<std::size_t>(k)] == nullptr)
            return false;
        const aa_attack_c& attack = *params->attacks[static_cast<std::size_t>(k)];
        hint = {cpi::label_ref(attack.hinthead), cpi::label_ref(attack.hint), style(u"spells_hint_config")};
        return true;
    }
    if (cpi::starts(name, "features")) return hover_features() && feature_hint(hint);
    if (cpi::starts(name, "cpirace")) {
        hint = {cpi::label_ref(u"cpi_cpirace_h"), cpi::label_ref(u"cpi_cpirace_h_h"), style(u"spells_hint_config")};
        return true;
    }
    if (cpi::starts(name, "cpimorales") || name == "morale_hit") {
        hint = {cpi::label_ref(u"cpi_cpimorales_h"), cpi::label_ref(u"cpi_cpimorales_h_h"), style(u"spells_hint_config")};
        return true;
    }
    const std::u16string key = ui_shell::widen(name.c_str());
    if (const servlib::bp_str_t* value = hints_ != nullptr ? hints_->get_par(key.c_str()) : nullptr) {
        const std::u16string text(value->c_str(), value->length());
        // The value is "header/body" and the header may be left out: "/b" gives an empty header
        // and the body "<label=b>".
        const std::u16string a = cpi::field(text, u'/', 0);
        hint = {a.empty() ? std::u16string() : cpi::label_ref(a), cpi::label_ref(cpi::field(text, u'/', 1)),
                style(u"params_hint_config")};
        return true;
    }
    return false;
}

void cpinfo_processing_c::open_hint(game_form_c& form, const std::string& name, const hint_s& hint) {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    // The old hint goes before the texts below are published, so it is not left open over texts
    // about another subject.
    ui->close_form("chesspiece_hint");
    // The hint's "gen" texts talk about the unit (and the ability or spell
    // hovered); select_hint vouched for the index of either.
    client_arena_actor_c* shown = unit();
    const arena_actor_logic_params_s* params = this->params();
    if (cpi::starts(name, "abilka") && params != nullptr) {
        aa_attack_c* attack = params->attacks[static_cast<std::size_t>(cpi::trailing_number(name))].get();
        gen_text_c::publish_for_arena_unit(shown, attack, owner_name().c_str());
        auto* info = new sattack_info_c(attack);
        ui->register_info_container("hnt", info);
        // The registry holds its own reference, so the one from new is dropped here.
        info->release();
    } else if (cpi::starts(name, "cpi_spell_") && params != nullptr) {
        const actor_spell_s& entry = *params->spells[static_cast<std::size_t>(cpi::trailing_number(name) - 1)];
        gen_text_c::publish_for_entry(5, entry.spell, 0, shown != nullptr ? shown->unit : nullptr);
    } else {
        gen_text_c::publish_for_arena_unit(shown, nullptr, owner_name().c_str());
    }
    // Moving to another control takes the bold off the last feature. For the features control the
    // bold has just been set by hover_features and must stay.
    if (!cpi::starts(name, "features")) reset_feature_highlight();
    gui_frameobject_c* c = cpi::control(form, name);
    std::int32_t r[4] = {0, 0, 0, 0};
    if (c != nullptr) {
        // The right and bottom edges are truncated after the addition: x = 10.6 and w = 5.6 give
        // 10 and 16. If the control is not found, the rectangle stays all zero.
        r[0] = static_cast<std::int32_t>(std::trunc(c->x));
        r[1] = static_cast<std::int32_t>(std::trunc(c->y));
        r[2] = static_cast<std::int32_t>(std::trunc(c->x + c->w));
        r[3] = static_cast<std::int32_t>(std::trunc(c->y + c->h));
    }
    // From now on a move over this control opens nothing new, and event 3 on it closes the hint.
    hint_control_ = name;
    auto* processor = new hint_processing_c(hint_request_s(hint.header, hint.body, r[0], r[1], r[2], r[3], hint.style));
    ui->open_form(processor, 0, "chesspiece_hint", nullptr, 0, 0);
}

bool cpinfo_processing_c::event(game_form_c& form, form_event_t event, const char* control_name) {
    // A pointer move over the features runs on every move: it goes straight
    // to the hover pass, the control's name copied only when a hint opens.
    if (event == 1 && control_name != nullptr && std::strncmp(control_name, "features", 8) == 0) {
        // Only a change of feature reads its hint.
        if (hover_features()) {
            hint_s hint;
            if (feature_hint(hint) && hint_control_ != control_name) open_hint(form, control_name, hint);
        }
        return true;
    }
    const std::string name = control_name != nullptr ? control_name : "";
    if (event == 14) {
        // Slot 0 can be shown, but dismissal needs a slot of at least 1. The button's event counts
        // as handled either way.
        if (name != "b_kill") return false;
        // Only a stack of the hero's army can be dismissed.
        if (army_slot_ >= 1) dismiss_open_delayed_c::post(army_slot_, owner_.get<common_hero_army_c>());
        return true;
    }
    if (event == 1) {
        hint_s hint;
        // The name test stops a pointer moving inside one control from reopening its hint on every
        // move.
        if (select_hint(name, hint) && name != hint_control_) open_hint(form, name, hint);
        return true;
    }
    if (event == 3) {
        // Event 3 from a control other than the hint's owner is left unhandled, so it cannot close
        // a hint that already belongs to the next control.
        if (hint_control_.empty() || name != hint_control_) return false;
        hint_control_.clear();
        reset_feature_highlight();
        if (UI_Game_c* ui = game_ui()) ui->close_form("chesspiece_hint");
        return true;
    }
    return false;
}

// Can be called more than once for one form, for instance with a normal reason and then
// close_destroyed. closed_ keeps the label reset and the panel update to the first call.
bool cpinfo_processing_c::on_close(close_reason_e reason) {
    if (!closed_) {
        closed_ = true;
        // The form being destroyed has no frame left to redraw.
        if (reason == close_destroyed) features_control_ = nullptr;
        reset_feature_highlight();
        // The panel's slots are updated in pairs: 1 and 2, then 3 and 4, and so on.
        if (auto* panel = owner_.get<common_hero_army_c>())
            for (std::int32_t slot = 1; slot <= common_hero_army_c::kSlots; slot += 2) panel->update_slots(slot, slot + 1);
    }
    // Must stay the last use of the object, since no member may be read after it.
    if (reason == close_destroyed) delete this;
    return true;
}

// ---- dismissal -----------------------------------------------------------------------------

using namespace army_dialogs_impl;

// only_stack is the number of units that must stay, 1 for the army's last stack and otherwise 0. A
// last stack of 10 gives a maximum of 9. A last stack of 1 would give 0 and is raised to 1, and
// on_close then computes 1 - 1 + 1 = 1, so the unit stays.
del_dialog_processing_c::del_dialog_processing_c(std::int32_t army_slot, common_hero_army_c* panel, const char* unit,
                                                 std::int32_t only_stack, std::int32_t stack_count,
                                                 std::int32_t proposed)
    : unit_(unit != nullptr ? unit : ""),
      dismiss_(std::min(proposed, stack_count)),
      only_stack_(only_stack),
      maximum_(std::max(stack_count - only_stack, 1)),
      army_slot_(army_slot),
      owner_(panel) {
    ignore_escape = ignore_enter = false;
}

form_custom_processing_c* del_dialog_processing_c::link(game_form_c* form) {
    (void)form;
    // The form takes a reference of its own here, which on_close gives back on close_destroyed.
    add_ref();
    return this;
}

void del_dialog_processing_c::start(game_form_c& form) {
    game_form_c::center_on_screen(form);
    gui_slider_c* slider = form_slider(form);
    slider->set_range(1, maximum_);
    // The slider starts at 1 or more even if the proposed count was lower.
    dismiss_ = std::max(dismiss_, 1);
    slider->set_value(dismiss_);
}

bool del_dialog_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    if (event == 6 || event == 10) {
        if (is(control, "b_even")) {
            // Integer halves: a maximum of 9 puts the slider at 4. The buttons move the slider
            // alone, and dismiss_ follows under event 13.
            form_slider(form)->set_value(maximum_ / 2);
            return true;
        }
        if (is(control, "s_left") || is(control, "s_right")) {
            form_slider(form)->step(is(control, "s_left"));
            return true;
        }
        return false;
    }
    if (event == 13) {
        // dismiss_ has to be set before the refresh, because text() computes both group numbers
        // from it.
        dismiss_ = form_slider(form)->get_value();
        queue_refresh(form, "group1", "group2");
        form.refresh_pending();
        form.enable_control("b_ok", dismiss_ > 0);
        return true;
    }
    return false;
}

bool del_dialog_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) {
        // Nothing may touch the object after this, hence the return at once.
        release();  // the form's reference; may be the last
        return true;
    }
    logic_unit_c* hero = hero_unit();
    auto* panel = owner_.get<common_hero_army_c>();
    if (reason == close_ok && panel != nullptr && hero != nullptr) {
        army_c army;
        army.attach(hero);
        // Writes what stays, not what goes. A last stack of 10 with 4 dismissed gives 9 - 4 + 1 =
        // 6, and with other stacks present 10 - 4 + 0 = 6.
        army.set_count(army_slot_, maximum_ - dismiss_ + only_stack_, true);
        common_hero_army_c::notify_all(army_slot_, army_slot_);
    }
    return true;
}

servlib::storage_wstr_t del_dialog_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (t == "name") return wide("<label=cpn_" + unit_ + ">");
    // "group1" is what stays in the slot, by the same sum on_close writes, and "group2" is what
    // goes.
    if (t == "group1") return wide(std::to_string(maximum_ - dismiss_ + only_stack_));
    if (t == "group2") return wide(std::to_string(dismiss_));
    // An unknown tag comes back as visible text, "?spl?tag?", so a mistake in the form's texts
    // shows on screen.
    return wide("?spl?" + t + "?");
}

std::string del_dialog_processing_c::picture(const char* tag) { return army_dialog_picture(unit_, tag); }

// Proposes the units the hero cannot lead. With leadership 100, cost 30 and 5 of the type, 3 can
// be led and 2 are proposed. With leadership 200 there is no excess, so the whole stack is. The
// excess covers all stacks of the type and may exceed this one, which the dialog's constructor
// cuts to the stack's count.
std::int32_t dismiss_proposed_count(std::int32_t leadership, std::int32_t cost, std::int32_t type_total,
                                    std::int32_t stack_count) {
    // Guards the division below against a zero cost.
    if (cost <= 0) cost = 1;
    const std::int32_t commanded = std::min(std::max(leadership, 0) / cost, type_total);
    const std::int32_t excess = type_total - commanded;
    return excess > 0 ? excess : stack_count;
}

dismiss_open_delayed_c::dismiss_open_delayed_c(std::int32_t army_slot, common_hero_army_c* panel)
    : army_slot_(army_slot), panel_(panel) {}

void dismiss_open_delayed_c::post(std::int32_t army_slot, common_hero_army_c* panel) {
    auto* code = new dismiss_open_delayed_c(army_slot, panel);
    // The posted code deletes itself when it has run. With no core to run it, it is deleted here.
    if (g_core != nullptr)
        g_core->post_deferred(code);
    else
        delete code;
}

// The unit and count are read now and not when the button was pressed, as the army may have
// changed in between. The panel is held by hook for the same reason and may come back null.
void dismiss_open_delayed_c::run() {
    UI_Game_c* ui = game_ui();
    logic_unit_c* hero = hero_unit();
    army_c army;
    std::string unit;
    std::int32_t stack = 0;
    if (hero != nullptr) {
        army.attach(hero);
        army.get_slot(army_slot_, &unit, &stack);
    }
    // A slot emptied meanwhile (or none at all) has nothing to dismiss.
    if (ui != nullptr && hero != nullptr && !unit.empty() && stack > 0) {
        const std::int32_t leadership = hero->item_count_by_name("leadership");
        const std::int32_t cost = hero->leadership_cost(army_unit_leadership(unit.c_str()), unit.c_str());
        const std::int32_t only_stack = army.count_filled_slots(army_c::kHeroSlots) == 1 ? 1 : 0;
        // Counted over all hero slots, because leadership is spent on the type as a whole and not
        // on one stack.
        const std::int32_t total = army.count_unit(unit.c_str(), army_c::kHeroSlots);
        auto* dialog = new del_dialog_processing_c(army_slot_, panel_.get<common_hero_army_c>(), unit.c_str(),
                                                   only_stack, stack,
                                                   dismiss_proposed_count(leadership, cost, total, stack));
        ui->register_info_container("del", dialog);
        // The registry's reference keeps the dialog alive until open_form below, so registering
        // has to come first.
        dialog->release();
        ui->close_form("dlg_chesspiece");
        ui->open_form(dialog, 0, "dlg_delete", nullptr, 0, 0);
    }
    // Reached whether or not a dialog was opened, so the posted code is freed on each path.
    delete this;
}
