/*
 * Turns an owner's upgrade list and configuration values into the texts of ability menu entries,
 * and answers the requests of the form that shows them. The header's build_entries first calls
 * pending_upgrades to split the list, then find_entry_config and read_entry_texts once for an
 * ability that has no entry yet. finish_entries then uses in_battle, hero_rage and read_colors to
 * settle the rage flags and colours. The remaining functions map control names to entries, produce
 * tag texts and open or close the hover hint. They keep no state of their own: results go to the
 * caller's objects, and the game UI is looked up at each call.
 */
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

#include <algorithm>

namespace ability_menu {

namespace {

// Plain ASCII names (all the data's) are widened into a buffer on the
// stack; false for others (and ones too long for it).
using key_buffer_t = char16_t[96];
bool ascii_key(std::string_view name, std::string_view suffix, key_buffer_t& key, std::uint32_t& length) {
    const std::size_t whole = name.size() + suffix.size();
    // Equality is refused too, because the terminating zero needs a unit: at most 95 characters
    // fit in the 96.
    if (whole >= std::size(key)) return false;
    for (std::size_t i = 0; i < whole; ++i) {
        const char c = i < name.size() ? name[i] : suffix[i - name.size()];
        // Leaves the key half written and the length untouched, so callers may use both only after
        // a true result.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        key[i] = static_cast<char16_t>(c);
    }
    key[whole] = 0;
    length = static_cast<std::uint32_t>(whole);
    return true;
}

}  // namespace

const servlib::bp_str_t* find_par(const servlib::block_par_c* block, std::string_view name, std::string_view suffix) {
    if (block == nullptr) return nullptr;
    key_buffer_t key;
    std::uint32_t length = 0;
    if (ascii_key(name, suffix, key, length)) return block->get_par(key, length);
    // Slow path for long or non-ASCII names: the joined name is widened as a whole on the heap.
    std::string whole(name);
    whole += suffix;
    return block->get_par(ui_shell::widen(whole.c_str()).c_str());
}

const servlib::block_par_c* find_block(const servlib::block_par_c* block, std::string_view name) {
    if (block == nullptr) return nullptr;
    key_buffer_t key;
    std::uint32_t length = 0;
    if (ascii_key(name, {}, key, length)) return block->get_block(key, length);
    return block->get_block(ui_shell::widen(std::string(name).c_str()).c_str());
}

void label_ref_into(std::u16string_view name, std::u16string& out) {
    out.clear();
    // The 8 extra units are the seven of "<label=" and the closing ">", so the appends need no
    // second allocation.
    out.reserve(name.size() + 8);
    out += u"<label=";
    out += name;
    out += u'>';
}

void narrow_into(std::u16string_view text, std::string& out) {
    // Plain ASCII (all the data's) is copied unit by unit into the string,
    // sized first and written in place (assigning the range would build a
    // temporary string first) in the same pass that looks for other units.
    out.resize(text.size());
    char* const units = out.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0x80) {
            // The whole text is converted again, replacing the units copied so far. The assignment
            // may also replace the string's buffer, which would leave the write pointer stale,
            // hence the immediate return.
            out = ui_shell::narrow(std::u16string(text));
            return;
        }
        units[i] = static_cast<char>(text[i]);
    }
}

// Example: "fire.a/ice/fire.b" gives fire with suffix a and number 0, ice with an empty suffix and
// number 1, and fire with suffix b and number 0 again; the ability count ends at 2.
void pending_upgrades(std::string_view upgrades, const servlib::storage_folder_c* abilities, pending_list_s& out) {
    // One copy of the list whose separators (each "/" and an upgrade's
    // first ".") become zeros: every name is a C string within it, with no
    // string of its own.
    out.names.assign(upgrades);
    out.upgrades.clear();
    out.abilities = 0;
    // One more than the number of slashes is the most pieces possible, so the vector never
    // reallocates below and references to its elements stay valid.
    out.upgrades.reserve(static_cast<std::size_t>(std::count(upgrades.begin(), upgrades.end(), '/')) + 1);
    // This pointer is stored in the upgrades, so the copy must not change size or be reassigned
    // while they are in use; only single characters are overwritten from here on.
    char* const names = out.names.data();
    std::size_t start = 0;
    // Start may equal the size after a trailing slash or for an empty list; that last piece is
    // empty and gets skipped. After the final piece start is size + 1, which ends the loop.
    while (start <= upgrades.size()) {
        std::size_t end = upgrades.find('/', start);
        if (end == std::string_view::npos) end = upgrades.size();
        const std::string_view text = upgrades.substr(start, end - start);
        // The last piece has no slash to overwrite and is ended by the string's own terminator.
        if (end < upgrades.size()) names[end] = '\0';
        if (!text.empty()) {
            // Only the first dot splits: "a.b.c" is ability "a" with suffix "b.c".
            const std::size_t dot = text.find('.');
            pending_upgrade_s& upgrade = out.upgrades.emplace_back();
            // Views the caller's list rather than the split copy, so the dot is still there when
            // build_entries logs what could not be applied.
            upgrade.text = text;
            upgrade.ability = names + start;
            if (dot != std::string_view::npos) {
                names[start + dot] = '\0';
                upgrade.suffix = names + start + dot + 1;
            }
            // An ability listed before has its folder found already.
            const pending_upgrade_s* same = nullptr;
            // The bound k + 1 leaves out the element just added, which would otherwise match
            // itself.
            for (std::size_t k = 0; same == nullptr && k + 1 < out.upgrades.size(); ++k)
                if (std::strcmp(out.upgrades[k].ability, upgrade.ability) == 0) same = &out.upgrades[k];
            if (same != nullptr) {
                upgrade.folder = same->folder;
                upgrade.ability_number = same->ability_number;
            } else {
                // A missing folder is stored as null and the ability still gets a number;
                // build_entries passes over such upgrades.
                upgrade.folder = abilities != nullptr ? abilities->find_folder(upgrade.ability) : nullptr;
                upgrade.ability_number = out.abilities++;
            }
        }
        start = end + 1;
    }
}

namespace {

// Whether the entry's name is name + suffix, unit for unit.
bool named(const servlib::bp_str_t& entry_name, std::string_view name, std::string_view suffix) {
    // The equal length keeps both loops within the entry's name.
    if (entry_name.length() != name.size() + suffix.size()) return false;
    const char16_t* units = entry_name.c_str();
    for (std::size_t i = 0; i < name.size(); ++i)
        if (units[i] != static_cast<char16_t>(static_cast<unsigned char>(name[i]))) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (units[name.size() + i] != static_cast<char16_t>(static_cast<unsigned char>(suffix[i]))) return false;
    return true;
}

}  // namespace

entry_config_s find_entry_config(const servlib::block_par_c* config, std::string_view ability) {
    entry_config_s found;
    if (config == nullptr) return found;
    // The walk compares narrow units with wide ones: plain ASCII names only
    // (all the data's); others, and large blocks, go through the index.
    const bool ascii =
        std::none_of(ability.begin(), ability.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // Both routes must give the same result; the choice only concerns cost and the characters that
    // can be compared.
    if (!ascii || config->entry_count() > kWalkedBlockEntries) {
        found.fields = find_par(config, ability);
        found.header = find_par(config, ability, "_header");
        found.text = find_par(config, ability, "_text");
        return found;
    }
    // In list order the first parameter of a name is the one its run in the
    // index starts with, so the walk finds what get_par would.
    for (const servlib::block_par_entry_c* e = config->first_entry(); e != nullptr; e = e->next()) {
        // Sub-blocks sit in the same list and may share a parameter's name, so they are passed
        // over.
        if (e->kind() != servlib::bp_kind_par) continue;
        // A slot that is already filled is not tested again, so a later duplicate cannot replace
        // the first value.
        const servlib::bp_str_t& name = e->name();
        if (found.fields == nullptr && named(name, ability, {}))
            found.fields = e->value();
        else if (found.header == nullptr && named(name, ability, "_header"))
            found.header = e->value();
        else if (found.text == nullptr && named(name, ability, "_text"))
            found.text = e->value();
    }
    return found;
}

// Example: "fire/a.png/b.png" gives the label "<label=fire>", the two pictures, and empty name4
// and name5.
void read_entry_texts(const entry_config_s& found, const entry_texts_s& out) {
    // The first five "/"-separated fields; missing ones stay empty.
    const servlib::bp_str_t& fields = *found.fields;
    const std::u16string_view text(fields.c_str(), fields.length());
    std::u16string_view parts[5];
    std::size_t start = 0;
    // A fifth field still ends at the next slash, so anything after it is ignored. An empty value
    // gives one empty field.
    for (std::size_t k = 0; k < 5 && start <= text.size(); ++k) {
        std::size_t end = text.find(u'/', start);
        if (end == std::u16string_view::npos) end = text.size();
        parts[k] = text.substr(start, end - start);
        start = end + 1;
    }
    // The five outputs from here on are overwritten even when their field is missing; an empty
    // first field yields "<label=>".
    label_ref_into(parts[0], out.label);
    narrow_into(parts[1], out.picture);
    narrow_into(parts[2], out.picture_no_rage);
    narrow_into(parts[3], out.name4);
    narrow_into(parts[4], out.name5);
    if (const servlib::bp_str_t* header = found.header)
        label_ref_into(std::u16string_view(header->c_str(), header->length()), out.header);
    if (const servlib::bp_str_t* body = found.text)
        label_ref_into(std::u16string_view(body->c_str(), body->length()), out.text);
}

bool in_battle() { return g_core != nullptr && g_core->ui != nullptr && g_core->ui->get_arena_form() != nullptr; }

// Without a hero the count is 0, so in battle finish_entries marks every entry with a positive
// rage cost as short.
std::int32_t hero_rage(logic_unit_c* hero) { return hero != nullptr ? hero->item_count_by_name("rage") : 0; }

void read_colors(colors_t& text_colors, colors_t& number_colors) { read_ability_colours(text_colors, number_colors); }

std::int32_t button_entry(const char* control) {
    // The digit is tested here because strtol would also accept leading spaces and a sign, as in
    // "b-1" or "b +2".
    if (control == nullptr || control[0] != 'b' || control[1] < '0' || control[1] > '9') return -1;
    char* end = nullptr;
    const long n = std::strtol(control + 1, &end, 10);
    // Rejects trailing characters and zero; the upper limit also catches strtol's overflow result
    // and keeps the value within 32 bits. "b12" gives 11, "b0" and "b1x" give -1. Whether such an
    // entry exists is left to the caller.
    if (end == nullptr || *end != '\0' || n < 1 || n > 1000000) return -1;
    return static_cast<std::int32_t>(n - 1);
}

void disable_buttons(game_form_c& form, const std::vector<std::size_t>& indexes) {
    for (const std::size_t i : indexes) {
        // Entries count from 0 and buttons from 1, the reverse of button_entry; a button the form
        // lacks is skipped.
        std::string name = "b";
        name += std::to_string(i + 1);
        if (gui_frameobject_c* button = form.find_control(name.c_str())) button->disable();
    }
}

std::u16string color_of(const colors_t& colors, bool short_of_rage) {
    // The six values are two triples: indexes 0 to 2 for the usual colour, 3 to 5 when short of
    // rage.
    const std::size_t k = short_of_rage ? 3 : 0;
    return make_color_tag(colors[k], colors[k + 1], colors[k + 2]);
}

servlib::storage_wstr_t tag_text(const char* tag, const tag_entry_s* entry, const colors_t& text_colors,
                                 const colors_t& number_colors) {
    const std::string t = tag != nullptr ? tag : "";
    if (t.empty() || (t[0] != 't' && t[0] != 'n' && t[0] != 'r'))
        return servlib::storage_wstr_t(ui_shell::widen(("?spm?" + t + "?").c_str()).c_str());
    // Comes after the letter test, so an unknown tag shows its marker even without an entry, while
    // a known letter without one gives an empty text.
    if (entry == nullptr) return {};
    std::u16string out;
    if (t[0] == 't') out = color_of(text_colors, entry->short_of_rage) + *entry->label;
    if (t[0] == 'n')
        out = color_of(number_colors, entry->short_of_rage) +
              ui_shell::widen(std::to_string(entry->params->get_int("rage", 0)).c_str());
    // Unlike "t" and "n", this number carries no colour tag. With a "rest" of 3 the text is just
    // "3", and a missing parameter reads as 0.
    if (t[0] == 'r') out = ui_shell::widen(std::to_string(entry->params->get_int("rest", 0)).c_str());
    return servlib::storage_wstr_t(out.c_str());
}

void close_hint(const std::string& hint_form) {
    if (UI_Game_c* ui = game_ui()) ui->close_form(hint_form.c_str());
}

const gui_frameobject_c* form_control(game_form_c& form, const char* control) { return form.find_control(control); }

// Takes over one reference to the generator. hover_event closes the hint of the same form name
// before calling this.
void open_ability_hint(const std::string& hint_form, const gui_frameobject_c* control, const std::u16string& header,
                       const std::u16string& text, const std::u16string& hint_config, gen_text_c* generator) {
    UI_Game_c* ui = game_ui();
    if (ui != nullptr && control != nullptr) {
        // Published before the form is created and opened, so the generator is already in place by
        // then.
        if (generator != nullptr) gen_text_c::publish(generator);
        const std::array<std::int32_t, 4> rect = control_rect(*control);
        hint_request_s request(header, text, rect[0], rect[1], rect[2], rect[3], hint_config);
        ui->open_form(new hint_processing_c(std::move(request)), 0, hint_form.c_str(), nullptr, 0, 0);
    }
    // Stands outside the condition so that the caller's reference is given back even when no hint
    // was opened.
    if (generator != nullptr) generator->release();
}

}  // namespace ability_menu
