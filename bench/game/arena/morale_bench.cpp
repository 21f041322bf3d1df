// The army morale computation on 10 stacks of 4 races under 40 rules, with
// a hero wearing 2 morale items and knowing 3 skills with morale bonuses,
// against its unavoidable work: one prefix removal (and purge) of the
// previous run's modificators per stack and the same number of modificator additions the
// run makes. Bonus tables are built once per item and skill, never per
// stack, so the two stay within a small factor.
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/army_morale.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/morale.h"
#include "game/army/item_builder.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/skill_table.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Item templates held in memory and looked up by name, in place of ones read from game data. Use
// contexts are refused with null, as the morale run only needs the definitions.
class morale_bench_items_c final : public item_template_if_c {
public:
    item_use_ctx_s* make_use_context(void*, logic_unit_c*, std::uint32_t) override { return nullptr; }
    void free_use_context(item_use_ctx_s*) override {}
    // An unknown name gives null. The returned builder stays owned by the map.
    const item_builder_c* find(const char* name) const override {
        const auto it = items.find(name);
        return it != items.end() ? it->second.get() : nullptr;
    }
    const char* name(const item_builder_c* item) const override { return item->name().c_str(); }
    std::int32_t kind(const item_builder_c* item) const override {
        return item->object() != nullptr ? item_kind_object : item_kind_counter;
    }
    std::int32_t default_count(const item_builder_c*) const override { return 100000; }
    void add(const char* name, const std::string& definition) {
        servlib::block_par_c block;
        block.load_from_buffer(definition.data(), static_cast<std::uint32_t>(definition.size()), false);
        // Adding a name again replaces its builder and destroys the old one, so pointers obtained
        // from find for that name end there.
        items[name] = std::make_unique<item_builder_c>(name, &block);
    }
    std::map<std::string, std::unique_ptr<item_builder_c>> items;
};

// Offers the skill table and nothing else. The table is empty until the world has written and
// registered its skills file and calls load.
class morale_bench_ui_c final : public game_ui_port_c {
public:
    const skill_table_c* skill_table() const override { return &table; }
    skill_table_c table;
};

// The hero is a plain pointer into the world's registry and stays null until the unit has been
// inserted there.
class morale_bench_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lua_funcset_c lua;
    logic_unit_c* hero = nullptr;
};

// Everything both benchmarks work on, built once. The constructor installs global state (item
// templates, core ports, morale rules, a registered file), so only one such world can sensibly
// exist at a time.
struct morale_bench_world_s {
    morale_bench_world_s() {
        ModuleCore_c* core = ModuleCore_c::Instance();
        game_config().config_table().set_par(u"resistances", u"physical");
        game_config().config_table().set_par(u"races", u"r0,r1,r2,r3");
        // The global keeps the address of a member, so the destructor has to withdraw it before
        // the member goes.
        set_item_templates(&items);
        auto ui_made = std::make_unique<morale_bench_ui_c>();
        ui = ui_made.get();
        core->ui = std::move(ui_made);
        SetGameUiExists(true);  // the running game's skill table, read once
        auto made = std::make_unique<morale_bench_session_c>();
        session = made.get();
        core->session = std::move(made);
        session->lua.init();

        // 40 rules: onerace, race2race, race2unit and unit2unit, 10 each.
        std::string rules = "onerace {\n";
        // The pairs repeat after four rules: i = 3 gives r3,r0 and i = 4 gives r0,r1 again, so ten
        // rules cover four different pairs.
        for (int i = 0; i < 10; ++i) rules += "r" + std::to_string(i % 4) + ",r" + std::to_string((i + 1) % 4) + "=1,o\n";
        rules += "}\nrace2race {\n";
        for (int r = 0; r < 4; ++r) {
            rules += "r" + std::to_string(r) + " {\n";
            // Races 0 and 1 get three lines, races 2 and 3 two: 3 + 3 + 2 + 2 = 10. The remainder
            // wraps the last race round, so r3 is paired with r3 and r0.
            for (int i = 0; i < (r < 2 ? 3 : 2); ++i) rules += "r" + std::to_string((r + i) % 4) + "=1,rr\n";
            rules += "}\n";
        }
        rules += "}\nrace2unit {\n";
        for (int r = 0; r < 4; ++r) {
            rules += "r" + std::to_string(r) + " {\n";
            // The same 3 + 3 + 2 + 2 split, but with a penalty of -1, so that rules of both signs
            // take part. Race r3 names u3 and u4.
            for (int i = 0; i < (r < 2 ? 3 : 2); ++i) rules += "u" + std::to_string((r + i) % 10) + "=-1,ru\n";
            rules += "}\n";
        }
        rules += "}\nunit2unit {\n";
        for (int u = 0; u < 5; ++u) {
            rules += "u" + std::to_string(u) + " {\n";
            // Five units with two lines each make the last ten rules. Each unit names itself and
            // the one three further on: u4 gives u4 and u7.
            for (int i = 0; i < 2; ++i) rules += "u" + std::to_string((u + i * 3) % 10) + "=1,uu,lore<3\n";
            rules += "}\n";
        }
        rules += "}\n5 {\nattack=20\ndefence=10\n}\n";
        servlib::block_par_c root;
        root.load_from_buffer(rules.data(), static_cast<std::uint32_t>(rules.size()), false);
        // The names are in the order of the "races" setting above, and the stacks refer to them by
        // index, so the two lists must stay alike.
        arena_morale().load(&root, {"r0", "r1", "r2", "r3"});

        // Three skills of three levels, each level with a morale bonus.
        char folder[] = "/tmp/morale_bench_XXXXXX";
        // mkdtemp replaces the X's in place, so the name needs a writable array and is valid only
        // after this call.
        if (::mkdtemp(folder) == nullptr) std::abort();
        skills_path = std::string(folder) + "/skills.txt";
        std::string skills = "0 {\n";
        for (int s = 0; s < 3; ++s) {
            skills += "  s" + std::to_string(s) + " {\n    levels {\n";
            // Levels are keyed from 1, and the hero's skill level set further down must be one of
            // the three written here.
            for (int l = 1; l <= 3; ++l)
                skills += "      " + std::to_string(l) + " {\n        fight {\n          b {\n            pbonus=moral,1\n"
                          "          }\n        }\n      }\n";
            skills += "    }\n  }\n";
        }
        skills += "}\n";
        if (FILE* f = std::fopen(skills_path.c_str(), "wb")) {
            std::fwrite(skills.data(), 1, skills.size(), f);
            // Closing flushes the text to disk, which must happen before the table reads it.
            std::fclose(f);
        }
        // load takes no path, so the file has to be registered before it is called.
        FileAddOneFile(skills_path.c_str());
        ui->table.load();
        folder_path = folder;

        // The registry owns the hero; the session only borrows the pointer.
        session->hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
        items.add("leadership", "");
        for (const char* name : {"sword", "shield"}) {
            // Block b carries the morale bonus and block c an attack bonus, so each item also
            // holds a bonus that is not morale.
            items.add(name, "category=o\nfight {\nb {\npbonus=moral,1\n}\nc {\npbonus=attack,2\n}\n}\n");
            // The cast is unchecked and relies on the hero's items variable holding a folder.
            auto* worn = static_cast<servlib::storage_folder_c*>(session->hero->items_var()->value());
            auto* entry = new servlib::storage_folder_c(name);
            entry->add(new servlib::storage_str_c("slbody", "hand"));
            worn->add(entry);
        }
        // The hero knows all three skills at level 2, the middle one of the levels defined above.
        for (int s = 0; s < 3; ++s) session->hero->set_skill(("s" + std::to_string(s)).c_str(), 2);

        for (int i = 0; i < 10; ++i) {
            blocks.push_back(std::make_unique<arena_actor_logic_params_s>());
            blocks.back()->load(12, nullptr, 10, 1, false, "u");
            // Set after load, so that load cannot overwrite it. Races 0 and 1 get three stacks
            // each (u0, u4 and u8 for race 0), races 2 and 3 two each.
            blocks.back()->race = static_cast<std::int8_t>(i % 4);
            blocks.back()->leadership_value = 1;
            clients.push_back(std::make_unique<client_chesspiece_c>(nullptr));
            clients.back()->logic_params = blocks.back().get();
            moral_record_s r;
            // This is the name the unit rules refer to; the name "u" given to load is the same for
            // all blocks.
            r.unit_name = "u" + std::to_string(i);
            r.params = blocks.back().get();
            r.client = clients.back().get();
            r.count = r.total_count = 10;
            // The record's pointers lead to separately allocated blocks and clients, so they hold
            // while all three vectors grow.
            records.push_back(std::move(r));
        }
    }
    // Takes things down from user to used: records point at clients and blocks, and clients at
    // blocks. The global hooks are withdrawn next, while the objects behind them still exist.
    ~morale_bench_world_s() {
        records.clear();
        clients.clear();
        blocks.clear();
        set_item_templates(nullptr);
        FileRemoveAll();
        // The file goes first, as rmdir removes only an empty folder.
        std::remove(skills_path.c_str());
        ::rmdir(folder_path.c_str());
        SetGameUiExists(false);
        // The core owns the ui and the session, so the flag above is cleared before it goes and
        // neither pointer may be used afterwards. The registry with the hero is a member and
        // outlives this call.
        ModuleCore_c::Destroy();
    }
    // Works on the same records each time, so from the second call on there are modificators of
    // the previous run to remove.
    void run() { calc_army_moral(session->hero, records.data(), static_cast<std::int32_t>(records.size())); }

    morale_bench_items_c items;
    morale_bench_ui_c* ui = nullptr;
    morale_bench_session_c* session = nullptr;
    lu_storage_c registry;
    std::string skills_path;
    std::string folder_path;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    std::vector<std::unique_ptr<client_chesspiece_c>> clients;
    std::vector<moral_record_s> records;
};

// Built on the first call, which both benchmarks make before their timed loop, so setup is not
// measured. It is destroyed at program exit.
morale_bench_world_s& morale_bench_world() {
    static morale_bench_world_s world;
    return world;
}

void BM_CalcArmyMoral(benchmark::State& state) {
    morale_bench_world_s& w = morale_bench_world();
    for (auto _ : state) {
        w.run();
        benchmark::DoNotOptimize(w.records.data());
    }
}
BENCHMARK(BM_CalcArmyMoral);

// The same block changes without the computation: per stack, the prefix
// removal and as many additions (named alike) as the real run makes.
void BM_CalcArmyMoralUnavoidable(benchmark::State& state) {
    morale_bench_world_s& w = morale_bench_world();
    // One real run puts its modificators on the blocks, so that they can be counted below.
    w.run();
    std::vector<std::int32_t> additions;
    for (const auto& block : w.blocks) {
        std::int32_t n = 2;  // the attack and defence bonuses
        // Only the prefix is compared, and detached nodes are left out because they are no longer
        // in force. Three matching nodes on a stack give 2 + 3 = 5 additions.
        for (const param_modificator_s* node : block->modificators)
            if (node->attached && std::strncmp(node->name, "@mo@", 4) == 0) ++n;
        additions.push_back(n);
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < w.blocks.size(); ++i) {
            arena_actor_logic_params_s& block = *w.blocks[i];
            // The first pass removes what the real run left, later passes what the previous pass
            // added. Without this the blocks would grow with every iteration.
            block.remove_modificators("@mo@", true);
            block.purge_detached();
            for (std::int32_t k = 0; k < additions[i]; ++k) {
                param_modificator_desc_s desc = param_modificator_desc_s::from_value(1);
                // The name must begin with "@mo@", or the next pass would not find the modificator
                // to remove it.
                desc.set_name(("@mo@rr" + std::to_string(k)).c_str());
                // All additions go to the morale parameter, including the two counted for attack
                // and defence: their number matches the real run, not their targets.
                block.add_modificator(PARAM_MORAL, desc);
            }
        }
        benchmark::DoNotOptimize(w.blocks.data());
    }
}
BENCHMARK(BM_CalcArmyMoralUnavoidable);

}  // namespace
