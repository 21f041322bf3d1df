// The item system's answer to the logic side's item-template interface
// (game/logic/item_templates.h): the templates of an item table, looked up
// and asked through item_builder_c. Installed once at start-up
// (army_install_item_templates); the game session hands it its table.
#pragma once

#include "game/logic/item_templates.h"

#include "engine/servlib/text/str_array.h"

class item_table_c;

class army_item_templates_c final : public item_template_if_c {
public:
    item_use_ctx_s* make_use_context(void* item, logic_unit_c* owner, std::uint32_t value) override;
    void free_use_context(item_use_ctx_s* context) override;
    const item_builder_c* use_item(const item_use_ctx_s* use) const override;
    bool run_use(item_use_ctx_s* use, std::int32_t mode) override;
    void dispatch_effects(std::int32_t kind, logic_unit_c* sender, logic_unit_c* filter, std::int32_t value) override;
    void pacify(item_use_ctx_s* use, const char* location) override;
    void run_item_scripts(std::int32_t kind, logic_unit_c* unit, void* reward) const override;
    void run_apacify(item_use_ctx_s& context, void* reward) const override;

    // The table's stamp (0 without a table).
    std::uint64_t change_stamp() const override;
    const item_builder_c* find(const char* name) const override;
    const item_builder_c* first() const override;
    const item_builder_c* next(const item_builder_c* item) const override;
    const char* name(const item_builder_c* item) const override;
    std::int32_t kind(const item_builder_c* item) const override;
    bool has_counter(const item_builder_c* item) const override;
    std::int32_t default_count(const item_builder_c* item) const override;
    std::int32_t default_limit(const item_builder_c* item) const override;
    std::uint32_t counter_flags(const item_builder_c* item) const override;
    std::uint32_t props(const item_builder_c* item) const override;
    // The category record with a flag word is the object record: its
    // property bits (bit 0 makes a CHECKITEM ask for mere possession, bit 3
    // fixes the parameters to the template's). Counters and spells have none.
    std::uint32_t category_flags(const item_builder_c* item) const override;
    const char* set_name(const item_builder_c* item) const override;
    const char* param(const item_builder_c* item, const char* name) const override;
    // The name text the template built (its label's text, else its name).
    std::u16string display_name(const item_builder_c* item) const override;
    std::u16string name_key(const item_builder_c* item) const override;
    std::u16string description_key(const item_builder_c* item) const override;
    std::int32_t get_counter(const item_builder_c* item, const servlib::storage_folder_c& entry,
                             std::int32_t index) const override;
    void get_counters(const item_builder_c* item, const servlib::storage_folder_c& entry, std::int32_t* count,
                      std::int32_t* limit) const override;
    void set_counter(item_counter_change_s& record, logic_unit_c* unit, const item_builder_c* item,
                     servlib::storage_folder_c& entry, std::int32_t value, std::int32_t index,
                     bool raw) const override;
    void notify(item_counter_change_s& record) const override;
    void notify_count(const item_builder_c* item, logic_unit_c* unit, std::int32_t old_value,
                      std::int32_t new_value) const override;
    void notify_limit(const item_builder_c* item, logic_unit_c* unit, std::int32_t old_value,
                      std::int32_t new_value) const override;
    servlib::storage_folder_c* make_entry(const item_builder_c* item, logic_unit_c* unit, std::int32_t count,
                                          bool with_mods) const override;
    void apply_mods(const item_builder_c* item, logic_unit_c* unit, std::int32_t m,
                    servlib::storage_folder_c& items) const override;
    item_state_s read_state(const item_builder_c* item, const servlib::storage_folder_c& entry) const override;
    void write_state(const item_state_s& state, servlib::storage_folder_c& entry) const override;
    item_state_s new_state(const item_builder_c* item, logic_unit_c* unit) const override;
    std::int32_t default_moral(const item_builder_c* item) const override;
    const char* open_map(const item_builder_c* item) const override;
    std::uint32_t slot_value(const item_builder_c* item, const char* slot) const override;
    std::vector<std::string> opened_slots(const item_builder_c* item) const override;
    bool has_script_kind(const item_builder_c* item, std::int32_t kind) const override;
    std::int32_t spell_school(const item_builder_c* item) const override;
    std::int32_t spell_profit(const item_builder_c* item) const override;
    bool spell_hidden(const item_builder_c* item) const override;
    const char* spell_button_image(const item_builder_c* item) const override;
    std::vector<std::string> children(const item_builder_c* item) const override;
    std::uint32_t object_weight(const item_builder_c* item) const override;
    std::int32_t object_level(const item_builder_c* item) const override;
    std::int32_t crystal_cost(const item_builder_c* item, std::int32_t level, std::int32_t discount,
                              const logic_unit_c* hero) const override;

    // The table asked from now on (null: none).
    void set_table(const item_table_c* table) { table_ = table; }
    const item_table_c* table() const { return table_; }

private:
    const item_table_c* table_ = nullptr;
};

// The one instance, installed as the logic side's item templates (with the
// box forms' item handlers: a confirmed answer runs the item's custom
// handler for its owner).
army_item_templates_c& army_item_templates();
void army_install_item_templates();
// The property names by bit from config.txt's "propbits" block (name = bit
// mask; a mask of 0 or no number is skipped; the lowest set bit places the
// name, later entries of a bit replace earlier ones; names trimmed) while no
// game UI exists; with one the list stays empty (the UI has its own).
void item_prop_names_load(servlib::str_array_c& names);
