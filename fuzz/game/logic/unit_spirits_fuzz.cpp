// Spirit definitions and saved ".spirits" are mod content: an arbitrary text
// whose blocks are taken as spirit definitions (atom data), as the hero's
// saved spirits of the same names and as the configured spirit list. Every
// spirit operation (experience, upgrades by each flag, granted entries,
// ordered lists, copies) must end and stay within what was read.
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/zv/log.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/core/string_hash_use.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

struct spirit_fuzz_ui_c final : game_ui_port_c {
    std::span<const std::int32_t> spirit_exp_table() const override { return table; }
    const std::vector<std::string>& spirit_order() const override { return order; }
    std::vector<std::int32_t> table{100, 250, 500};
    std::vector<std::string> order;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::block_par_c block;
    if (!storagefuzz::load_block(data, size, block)) return 0;

    // The core (with its large tables) is made once per process. An input
    // writes only its game UI and the atoms it inserts; both are taken out
    // again below, so the next input finds no atom and no UI. Removed atom
    // slots are taken again by later inserts, so every input has the table's
    // whole room.
    static ModuleCore_c* const core = [] {
        // Names missing from the configured list are reported for every
        // operation; the reports are expected here and not written.
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        return ModuleCore_c::Instance();
    }();
    auto made_ui = std::make_unique<spirit_fuzz_ui_c>();
    spirit_fuzz_ui_c* ui = made_ui.get();
    core->ui = std::move(made_ui);
    SetGameUiExists(true);
    {
        lu_storage_c registry;
        logic_unit_c* hero =
            registry.insert_unit(std::make_unique<logic_unit_c>(&registry, servlib::storage_name_t("hero")));
        servlib::block_par_c* configured = game_config().config_table().add_block(u"spirits");
        auto saved = std::make_unique<servlib::storage_folder_c>(".spirits");
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < block.block_count(); ++i) {
            const servlib::storage_name_t name(*block.get_block_name(i));
            names.emplace_back(name.c_str());
            core->atoms.insert_owned(name.c_str(), storagefuzz::typed_folder(*block.get_block_at(i), name, true));
            saved->add(storagefuzz::typed_folder(*block.get_block_at(i), name, true));
            configured->add_block(block.get_block_name(i)->c_str());
        }
        names.emplace_back("pet");
        names.emplace_back("");
        ui->order.assign(names.rbegin(), names.rend());
        auto var = std::make_unique<logic_var_c>(servlib::storage_name_t(".spirits"), 0u);
        std::unique_ptr<servlib::storage_item_base_c> item(saved.release());
        var->set_item(hero, item);
        hero->vars().add(std::move(var));

        std::vector<std::string> listed;
        for (const std::string& name : names) {
            const char* n = name.c_str();
            (void)hero->spirit_experience(n);
            (void)hero->spirit_level(n);
            (void)hero->spirit_next_experience(n);
            (void)hero->spirit_upgrade_text(n);
            (void)hero->spirit_has_upgrades(n);
            hero->add_spirit_experience(n, 120);
            hero->add_spirit_experience(n, INT32_MAX);
            for (const std::uint32_t flags :
                 {0u, logic_unit_c::kSpiritDefaults, logic_unit_c::kSpiritSetLevel | logic_unit_c::kSpiritAddLevel,
                  logic_unit_c::kSpiritSetExperience, logic_unit_c::kSpiritReset | logic_unit_c::kSpiritDefaults})
                for (const std::int32_t level : {-1, 0, 2, 300})
                    hero->serv_upgrade_spirit(n, level, "a.b/c.d/", flags);
            hero->serv_hack_spirit(n, "a");
        }
        hero->get_spirit_upgrades(listed, false);
        hero->get_spirit_upgrades(listed, true);
        (void)hero->has_spirits_without_pet();
        servlib::storage_folder_c copy;
        hero->copy_spirits(copy);
        hero->replace_spirits(copy);
        hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
    }
    SetGameUiExists(false);
    game_config().config_table().clear();
    ModuleConfig_c::Destroy();
    remove_all(core->atoms);
    core->ui.reset();
    return 0;
}
