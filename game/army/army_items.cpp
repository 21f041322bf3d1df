/*
 * Answers the logic side's questions about item templates, mostly by passing them to the
 * item_builder_c given with the call. The change stamp, the lookup by name and the start of a walk
 * come from the table handed to set_table instead, and stay empty until there is one. Using an
 * item goes through a record: make_use_context creates it, run_use, pacify or run_apacify act on
 * it, and free_use_context ends it. army_install_item_templates connects all this to the logic
 * side, along with the box forms' handlers and the loader of property names.
 */
#include "game/army/army_items.h"

#include "game/army/item_builder.h"
#include "game/army/item_effects.h"
#include "game/army/item_table.h"
#include "game/army/item_use.h"
#include "game/army/obj_lua_set.h"

#include "game/actions/box_form_actions.h"
#include "game/logic/logic_ports.h"

#include "game/core/game_math.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "engine/servlib/storage/blockpar.h"

#include <bit>
#include <cstdlib>
#include <memory>

// The record of one copy (the value is its id) for its owner, one at a
// time: the caller frees it once through free_use_context.
item_use_ctx_s* army_item_templates_c::make_use_context(void* item, logic_unit_c* owner, std::uint32_t value) {
    // The item comes as an untyped pointer and is cast back without a check, so the caller must
    // pass an item_builder_c.
    auto use = std::make_unique<item_use_ctx_s>(owner, static_cast<const item_builder_c*>(item),
                                                static_cast<std::int32_t>(value), true, 1);
    // Hands the record over to the caller; without the release the unique_ptr would delete it on
    // return.
    return use.release();
}
// The local unique_ptr takes the record over and deletes it at the end of the body. Null is
// harmless, and the pointer must not be used afterwards.
void army_item_templates_c::free_use_context(item_use_ctx_s* context) { std::unique_ptr<item_use_ctx_s> freed(context); }

// A null record gives a null item, so callers can pass on what they hold without checking first.
const item_builder_c* army_item_templates_c::use_item(const item_use_ctx_s* use) const {
    return use != nullptr ? use->item : nullptr;
}

// Mode 0 uses the item, 1 uses it from a dialog and 2 upgrades it. A null record or another mode
// returns false with nothing run. The record is not freed here, whatever the result; that stays
// with free_use_context.
bool army_item_templates_c::run_use(item_use_ctx_s* use, std::int32_t mode) {
    if (use == nullptr) return false;
    switch (mode) {
    case 0:
        return use->use();
    case 1:
        return use->use_in_dialog();
    case 2:
        return use->upgrade();
    default:
        return false;
    }
}

// The dispatch needs the game UI port; while there is none, the event is dropped without a
// message.
void army_item_templates_c::dispatch_effects(std::int32_t kind, logic_unit_c* sender, logic_unit_c* filter,
                                             std::int32_t value) {
    if (game_ui_port_c* ui = logic_game_ui()) item_effects_dispatch(*ui, kind, sender, filter, value);
}

// The battle's item scripts: every registered copy's script of the kind,
// the enemy as sender. The dispatch has no slot for the reward container;
// scripts reach it as the "bns" info container.
void army_item_templates_c::run_item_scripts(std::int32_t kind, logic_unit_c* unit, void* reward) const {
    (void)reward;
    if (game_ui_port_c* ui = logic_game_ui()) item_effects_dispatch(*ui, kind, unit, nullptr, 0);
}

// Only a won pacify battle reaches here: the outcome is a victory (1).
void army_item_templates_c::run_apacify(item_use_ctx_s& context, void* reward) const {
    (void)reward;
    context.run_apacify(1);
}

// A null record is ignored, so nothing tells the caller that no pacifying took place.
void army_item_templates_c::pacify(item_use_ctx_s* use, const char* location) {
    if (use != nullptr) use->pacify_object(location);
}

namespace {

// What the item listener of the box forms keeps of a record, and the run of
// a custom handler it asks for when the player confirms.
bool army_items_capture(const item_use_ctx_s* context, logic_unit_c** owner, void** item, std::uint32_t* value) {
    // Each output pointer may be null and is then skipped. When the record itself is null the
    // function returns false and leaves the outputs as they were. The item loses its const only to
    // fit the handler's untyped pointer; army_items_send puts the const back.
    if (context == nullptr) return false;
    if (owner != nullptr) *owner = context->unit();
    if (item != nullptr) *item = const_cast<item_builder_c*>(context->item);
    if (value != nullptr) *value = static_cast<std::uint32_t>(context->id);
    return true;
}

// Builds a new record from the three values army_items_capture handed out, so the box form need
// not keep the first record alive until the player confirms. The record lives on the stack for
// this one call, and the hero is marked as changed only after the custom handler has run.
void army_items_send(logic_unit_c* owner, void* item, std::uint32_t value, std::int32_t handler) {
    item_use_ctx_s use(owner, static_cast<const item_builder_c*>(item), static_cast<std::int32_t>(value), true, 1);
    use.run_custom(handler);
    if (game_ui_port_c* ui = logic_game_ui()) ui->set_hero_changed();
}

}  // namespace

std::uint64_t army_item_templates_c::change_stamp() const { return table_ != nullptr ? table_->stamp() : 0; }

// Without a table both this and first() return null, so a walk over the templates ends before its
// first step.
const item_builder_c* army_item_templates_c::find(const char* name) const {
    return table_ != nullptr ? table_->find(name) : nullptr;
}
const item_builder_c* army_item_templates_c::first() const { return table_ != nullptr ? table_->first() : nullptr; }
// The item must not be null here. The same holds for the other short queries that use it directly,
// such as name, kind and props.
const item_builder_c* army_item_templates_c::next(const item_builder_c* item) const { return item->next(); }
const char* army_item_templates_c::name(const item_builder_c* item) const { return item->name().c_str(); }
std::int32_t army_item_templates_c::kind(const item_builder_c* item) const { return item->category(); }
bool army_item_templates_c::has_counter(const item_builder_c* item) const { return item->counter() != nullptr; }
// A template without a counter answers 0 for the count, the limit and the flags alike. Ask
// has_counter to tell that apart from a counter whose value really is 0.
std::int32_t army_item_templates_c::default_count(const item_builder_c* item) const {
    return item->counter() != nullptr ? item->counter()->count : 0;
}
std::int32_t army_item_templates_c::default_limit(const item_builder_c* item) const {
    return item->counter() != nullptr ? item->counter()->limit : 0;
}
std::uint32_t army_item_templates_c::counter_flags(const item_builder_c* item) const {
    return item->counter() != nullptr ? item->counter()->flags : 0;
}
std::uint32_t army_item_templates_c::props(const item_builder_c* item) const { return item->get_props(); }
// The same word as props, but a null item is allowed and gives 0.
std::uint32_t army_item_templates_c::category_flags(const item_builder_c* item) const {
    return item != nullptr ? item->get_props() : 0;
}
// Copied by its length, not up to the first zero character; the caller gets a text of its own.
std::u16string army_item_templates_c::display_name(const item_builder_c* item) const {
    return std::u16string(item->name_text().c_str(), item->name_text().length());
}
// The qualified call in the fallback bypasses virtual dispatch: it runs the interface's own
// display_name, not the override above. Dropping the qualifier would return the built name text
// instead. description_key does the same.
std::u16string army_item_templates_c::name_key(const item_builder_c* item) const {
    return item->label().empty() ? item_template_if_c::display_name(item) : item->label();
}
std::u16string army_item_templates_c::description_key(const item_builder_c* item) const {
    return item->information_label().empty() ? item_template_if_c::display_name(item) : item->information_label();
}
// Only values of the string kind are returned; a number stored under the name gives null, just
// like a missing name. The kind check must stay ahead of the static_cast, which relies on it.
const char* army_item_templates_c::param(const item_builder_c* item, const char* name) const {
    if (item == nullptr || name == nullptr) return nullptr;
    // The template keeps its "params" as 8-bit texts.
    const servlib::storage_item_base_c* value = item->params().find_item(name);
    if (value == nullptr || value->kind() != servlib::storage_kind_str) return nullptr;
    return static_cast<const servlib::storage_str_c*>(value)->value().c_str();
}

// An item without an object record gives an empty text here, whereas open_map gives null in the
// same case, so the two need different tests.
const char* army_item_templates_c::set_name(const item_builder_c* item) const {
    return item->object() != nullptr ? item->object()->setref.c_str() : "";
}
std::int32_t army_item_templates_c::get_counter(const item_builder_c* item, const servlib::storage_folder_c& entry,
                                                std::int32_t index) const {
    return item->get_counter(entry, index);
}
void army_item_templates_c::get_counters(const item_builder_c* item, const servlib::storage_folder_c& entry,
                                         std::int32_t* count, std::int32_t* limit) const {
    item->get_counters(entry, count, limit);
}
void army_item_templates_c::set_counter(item_counter_change_s& record, logic_unit_c* unit, const item_builder_c* item,
                                        servlib::storage_folder_c& entry, std::int32_t value, std::int32_t index,
                                        bool raw) const {
    item->set_counter(record, unit, entry, value, index, raw);
}
// No item is needed: the call is a static one and works from the change record alone, unlike
// notify_count and notify_limit below.
void army_item_templates_c::notify(item_counter_change_s& record) const { item_builder_c::notify(record); }
void army_item_templates_c::notify_count(const item_builder_c* item, logic_unit_c* unit, std::int32_t old_value,
                                         std::int32_t new_value) const {
    item->notify_count(unit, old_value, new_value);
}
void army_item_templates_c::notify_limit(const item_builder_c* item, logic_unit_c* unit, std::int32_t old_value,
                                         std::int32_t new_value) const {
    item->notify_limit(unit, old_value, new_value);
}
servlib::storage_folder_c* army_item_templates_c::make_entry(const item_builder_c* item, logic_unit_c* unit,
                                                             std::int32_t count, bool with_mods) const {
    return item->make_entry(unit, count, with_mods);
}
void army_item_templates_c::apply_mods(const item_builder_c* item, logic_unit_c* unit, std::int32_t m,
                                       servlib::storage_folder_c& items) const {
    item->apply_mods(unit, m, items);
}
item_state_s army_item_templates_c::read_state(const item_builder_c* item,
                                               const servlib::storage_folder_c& entry) const {
    return item_state_from_entry(item, entry);
}
void army_item_templates_c::write_state(const item_state_s& state, servlib::storage_folder_c& entry) const {
    item_state_write(state, entry);
}

// Lets the template write a fresh entry into a local folder and reads it back with the function
// read_state uses. A new copy's state is therefore formed by the same rules as one read from a
// stored entry. Without an item the state comes from item_state_new.
item_state_s army_item_templates_c::new_state(const item_builder_c* item, logic_unit_c* unit) const {
    if (item == nullptr) return item_state_new(nullptr);
    // What a fresh entry would hold, read back as a copy's state.
    servlib::storage_folder_c scratch(item->name());
    // The entry must be written before it is read back; the unit is passed on so that the template
    // can take it into account.
    item->write_state(unit, scratch);
    return item_state_from_entry(item, scratch);
}
std::int32_t army_item_templates_c::default_moral(const item_builder_c* item) const { return item->get_moral(); }
const char* army_item_templates_c::open_map(const item_builder_c* item) const {
    return item->object() != nullptr ? item->object()->openmap.c_str() : nullptr;
}

// A result of 0 can mean no item, no object record, an unknown slot name or a stored 0; callers
// can't tell these apart.
std::uint32_t army_item_templates_c::slot_value(const item_builder_c* item, const char* slot) const {
    if (item == nullptr || slot == nullptr || item->object() == nullptr) return 0;
    const servlib::storage_item_base_c* value = item->object()->wifeslots.find_item(slot);
    return value != nullptr ? value->get_uint() : 0;
}
// The kind indexes the object's script array, so it is checked against 0 and item_script_count
// before the access. A script folder that exists but has no entries counts as no script.
bool army_item_templates_c::has_script_kind(const item_builder_c* item, std::int32_t kind) const {
    if (item == nullptr || item->object() == nullptr || kind < 0 || kind >= item_script_count) return false;
    const servlib::storage_folder_c* script = item->object()->scripts[kind].get();
    return script != nullptr && script->count() > 0;
}
// The names come in the folder's order and stop at four: of six slots, the first four are
// returned.
std::vector<std::string> army_item_templates_c::opened_slots(const item_builder_c* item) const {
    std::vector<std::string> names;
    if (item == nullptr || item->object() == nullptr) return names;
    const servlib::storage_folder_c& slots = item->object()->wifeslots;
    for (std::uint32_t i = 0; i < slots.count() && names.size() < 4; ++i) names.emplace_back(slots.get(i)->name().c_str());
    return names;
}
// Items that are not spells answer 0, and the other spell queries give 0, false or an empty text
// in the same way.
std::int32_t army_item_templates_c::spell_school(const item_builder_c* item) const {
    return item != nullptr && item->spell() != nullptr ? item->spell()->school : 0;
}
std::int32_t army_item_templates_c::spell_profit(const item_builder_c* item) const {
    return item != nullptr && item->spell() != nullptr ? item->spell()->profit : 0;
}
bool army_item_templates_c::spell_hidden(const item_builder_c* item) const {
    return item != nullptr && item->spell() != nullptr && item->spell()->hide;
}
// Returns a copy, so the caller may change the list without touching the template.
std::vector<std::string> army_item_templates_c::children(const item_builder_c* item) const {
    return item != nullptr && item->object() != nullptr ? item->object()->children : std::vector<std::string>{};
}
std::uint32_t army_item_templates_c::object_weight(const item_builder_c* item) const {
    return item != nullptr && item->object() != nullptr ? item->object()->weight : 0;
}
std::int32_t army_item_templates_c::object_level(const item_builder_c* item) const {
    return item != nullptr && item->object() != nullptr ? static_cast<std::int32_t>(item->object()->level) : 0;
}
const char* army_item_templates_c::spell_button_image(const item_builder_c* item) const {
    return item != nullptr && item->spell() != nullptr ? item->spell()->button_image.c_str() : "";
}
// A missing item costs 1 crystal, not 0.
std::int32_t army_item_templates_c::crystal_cost(const item_builder_c* item, std::int32_t level,
                                                 std::int32_t discount, const logic_unit_c* hero) const {
    return item != nullptr ? item->get_crystal_cost(level, discount, hero) : 1;
}

// Created on the first call and the same object from then on, so a table set through one caller is
// seen by the others.
army_item_templates_c& army_item_templates() {
    static army_item_templates_c templates;
    return templates;
}

// Sets up the connections only, not the table: until set_table is called, lookups by name find
// nothing.
void army_install_item_templates() {
    set_item_templates(&army_item_templates());
    action_item_handlers_s handlers;
    handlers.capture = &army_items_capture;
    handlers.send = &army_items_send;
    set_action_item_handlers(handlers);
    set_propbit_names_loader(&item_prop_names_load);
    army_install_obj_set();
}

void item_prop_names_load(servlib::str_array_c& names) {
    // Cleared before the checks, so each early return leaves an empty list and not the names of an
    // earlier load.
    names.truncate(0);
    if (GameUiExists()) return;
    const servlib::block_par_c* bits = game_config().config_table().get_block(u"propbits");
    if (bits == nullptr) return;
    for (const servlib::block_par_entry_c* e = bits->first_entry(); e != nullptr; e = e->next()) {
        // Nested blocks and parameters without a value carry no mask and are passed over.
        if (e->kind() != servlib::bp_kind_par || e->value() == nullptr) continue;
        const servlib::storage_name_t text(*e->value());
        char* end = nullptr;
        // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so "16", "0x10"
        // and "020" give the same mask.
        const unsigned long mask = std::strtoul(text.c_str(), &end, 0);
        // An unmoved end pointer means the text held no number. The low 32 bits are tested on
        // their own because only they are searched below: with none of them set, countr_zero would
        // return 32, which is no bit of the word.
        if (end == text.c_str() || mask == 0 || (mask & 0xFFFFFFFFul) == 0) continue;
        // Counts the zeros below the lowest set bit: 0x10 gives 4, and 0x0C, with bits 2 and 3
        // set, gives 2.
        const std::uint32_t bit = static_cast<std::uint32_t>(std::countr_zero(static_cast<std::uint32_t>(mask)));
        names.get_grow(bit) = servlib::storage_name_t(e->name());
    }
    names.trim_all();
}
