/*
 * Looks up a form kind in one fixed table and builds the form through the factory stored in that
 * row. Start-up code fills the factories with set_factory, and create refuses the kinds that have
 * none. Lookups by kind go through find_row, so they share the same exact matching and the same
 * answer for a null kind. A successful create runs the factory with the creating bit raised,
 * restores the bit, then starts the processor linked to the new form.
 */
#include "game/ui/forms/form_registry.h"

#include "game/core/achtung.h"
#include "game/core/form_processing.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include <cstring>
#include <iterator>

namespace game_form_registry {

namespace {

// Bit 7 of the game UI's flags word: a form is being created.
constexpr std::uint32_t kCreatingFormFlag = 0x80;

// Mode bits are not unique: "dialog", "mb", "building_movie" and "new_achievement" all use bit 6,
// so a mode word cannot be turned back into one kind. Only "ibox" and "building" lack the
// restricted flag.
row_s g_rows[] = {
    {"mmenu", 1, 4, nullptr},           {"arena", 1, 0, nullptr},
    {"map", 1, 1, nullptr},             {"ibox", 0, 3, nullptr},
    {"building", 0, 5, nullptr},        {"dialog", 1, 6, nullptr},
    {"hero", 1, 7, nullptr},            {"book", 1, 8, nullptr},
    {"menu", 1, 9, nullptr},            {"chat", 1, 11, nullptr},
    {"buy", 1, 12, nullptr},            {"mb", 1, 6, nullptr},
    {"hint", 1, 3, nullptr},            {"loading", 1, 22, nullptr},
    {"popup_menu", 1, 13, nullptr},     {"save_load", 1, 14, nullptr},
    {"addon_list", 1, 14, nullptr},     {"quests_journal", 1, 15, nullptr},
    {"building_movie", 1, 6, nullptr},  {"reserve", 1, 16, nullptr},
    {"options", 1, 17, nullptr},        {"casket", 1, 18, nullptr},
    {"pet", 1, 18, nullptr},            {"pet_rename", 1, 18, nullptr},
    {"victory_details", 1, 16, nullptr}, {"entertext", 1, 18, nullptr},
    {"achievements", 1, 8, nullptr},    {"post_achievement", 1, 21, nullptr},
    {"new_achievement", 1, 6, nullptr}, {"visa", 1, 18, nullptr},
    {"bigmap", 1, 19, nullptr},         {"nwg", 1, 20, nullptr},
    {"splash_defeat", 1, 21, nullptr},  {"splash_victory", 1, 21, nullptr},
    {"game_records", 1, 23, nullptr},   {"game_credits", 1, 21, nullptr},
    {"end_game", 1, 21, nullptr},       {"game_intro", 1, 24, nullptr},
    {"dentry", 1, 2, nullptr},
};

}  // namespace

row_s* rows(std::size_t& count) {
    count = std::size(g_rows);
    return g_rows;
}

row_s* find_row(const char* kind) {
    if (kind == nullptr) return nullptr;
    for (row_s& row : g_rows)
        if (std::strcmp(row.class_key, kind) == 0) return &row;
    return nullptr;
}

// "mmenu" has bit 4 and gives 0x10. A found row always yields a nonzero word, so 0 can only mean
// an unknown kind.
std::uint32_t mode_word_of(const char* kind) {
    const row_s* row = find_row(kind);
    return row != nullptr ? 1u << row->mode_bit : 0u;
}

bool set_factory(const char* kind, game_form_factory_fn factory) {
    row_s* row = find_row(kind);
    if (row == nullptr) return false;
    row->factory = factory;
    return true;
}

bool refuses(const char* kind, bool restricted) {
    if (!restricted) return false;
    const row_s* row = find_row(kind);
    // A kind with no factory is "not found" rather than refused.
    return row != nullptr && row->factory != nullptr && (row->row_flags & kRefusedWhenRestricted) != 0;
}

game_form_c* create(form_custom_processing_c* processor, const char* name, const char* kind,
                    const std::string& param, const servlib::block_par_c* description, bool restricted) {
    const row_s* row = find_row(kind);
    // This test comes before the refusal, so a kind without a factory is logged and its processor
    // closed even in restricted mode.
    if (row == nullptr || row->factory == nullptr) {
        DAchtung("Form not found: %s", name != nullptr ? name : "");
        close_unused_processor(processor);
        return nullptr;
    }
    if (refuses(kind, restricted)) return nullptr;
    game_ui_port_c* ui = g_core != nullptr ? g_core->ui.get() : nullptr;
    // The earlier state is kept so that a nested create, made from inside a factory, does not
    // clear the bit while the outer form is still being built.
    const bool was_creating = ui != nullptr && (ui->flags() & kCreatingFormFlag) != 0;
    if (ui != nullptr) ui->set_flag_bits(kCreatingFormFlag, true);
    game_form_c* form = row->factory(processor, name != nullptr ? name : "", row->class_key, param, description);
    if (ui != nullptr) ui->set_flag_bits(kCreatingFormFlag, was_creating);
    if (form == nullptr) {
        // No form linked the processor: nobody else will close it.
        close_unused_processor(processor);
        return nullptr;
    }
    // Starting waits until the factory has returned, so the processor receives a fully constructed
    // form.
    if (form_custom_processing_c* linked = form->processor()) linked->start(*form);
    return form;
}

}  // namespace game_form_registry
