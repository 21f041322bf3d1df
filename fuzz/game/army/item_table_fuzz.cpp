// Item tables and saved ".items" are mod content: an arbitrary items text as
// the table, and each of its blocks' values also as a saved entry of that name
// on a unit. Loading must end, every template's reads (prices, costs, morale,
// upgrades, medal type, parameters) and its counter modifiers applied and
// taken back must stay within what was loaded, and the unit's rebuild, counts
// and removals must read damaged entries as nothing.
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/army/army_items.h"
#include "game/army/item_builder.h"
#include "game/army/item_table.h"
#include "game/core/module_core.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::block_par_c block;
    if (!storagefuzz::load_block(data, size, block)) return 0;

    // The core is built once per process: its large tables cost more than a
    // whole input, and nothing on this path reads or changes them.
    static ModuleCore_c* const core = ModuleCore_c::Instance();
    (void)core;
    // One table for the process too: each load empties it first.
    static item_table_c table;
    army_item_templates().set_table(&table);
    army_install_item_templates();
    item_table_c::load_context_s context;
    for (const char* bit : {"living", "usable", "stackable", "opens_slots"})
        context.propbits.add(servlib::storage_name_t(bit));
    context.races.add(servlib::storage_name_t("human"));
    table.load(&block, context);

    {
        lu_storage_c registry;
        logic_unit_c* unit =
            registry.insert_unit(std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t("u")));
        servlib::storage_folder_c items;
        items.sort(false);
        for (const item_builder_c* item = table.first(); item != nullptr; item = item->next()) {
            if (table.find(item->name().c_str()) != item) __builtin_trap();
            (void)item->get_moral();
            (void)item->has_upgrade();
            (void)item->get_upgrade();
            for (std::int32_t mode = -1; mode <= 3; ++mode) (void)item->get_price(mode);
            for (std::int32_t level = -1; level <= 4; ++level) {
                (void)item->get_mana_cost(level);
                (void)item->get_crystal_cost(level, 10);
            }
            (void)item->medal_type();
            // The texts are built on their first read.
            (void)item->name_text();
            (void)item->map_info_text();
            (void)item->get_hint();
            (void)item->get_param_str("units");
            item->apply_mods(unit, 1, items);
            item->apply_mods(unit, -1, items);
            for (std::int32_t index = 0; index < 3; ++index) (void)item->get_counter(items, index);
        }

        // The same blocks as saved entries of the unit.
        unit->items_var();
        for (std::uint32_t i = 0; i < block.block_count(); ++i)
            unit->items_folder()->add(storagefuzz::typed_folder(
                *block.get_block_at(i), servlib::storage_name_t(*block.get_block_name(i)), false));
        unit->recompute_item_counters();
        for (std::uint32_t i = 0; i < block.block_count(); ++i) {
            const servlib::storage_name_t name(*block.get_block_name(i));
            std::uint32_t worn = 0, rucksack = 0;
            unit->item_copies(name.c_str(), &worn, &rucksack);
            for (const char* counter : {"count", "limit", "moral"}) (void)unit->item_counter_value(name.c_str(), counter);
            (void)unit->item_count_by_name(name.c_str());
        }
        unit->recompute_item_counters();
        for (std::uint32_t i = 0; i < block.block_count(); ++i)
            unit->item_take_by_name(servlib::storage_name_t(*block.get_block_name(i)).c_str(), 1, true);
    }

    set_item_templates(nullptr);
    army_item_templates().set_table(nullptr);
    ModuleLogicServer_c::destroy();
    return 0;
}
