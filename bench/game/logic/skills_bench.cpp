// The skills table: loading a 300-skill "skills.txt" against reading and
// parsing the same file into a parameter block alone; the hero's trade
// coefficient over the game UI's table (20 skills learned) against summing
// the same values from a vector.
#include "game/core/core_files.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/skill_table.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Generated text of 3 groups with 100 skills each is written to a temporary folder and registered
// with the file manager by SkillsBenchFile, after which it can be opened by its bare name. The
// load benchmarks read it again in each iteration. The trade benchmark loads it once, offers the
// table through a UI port on the core and gives a hero some skills before timing trade_coeff. Its
// counterpart needs no file and only adds up floats.
constexpr int kSkillsBenchGroups = 3;
constexpr int kSkillsBenchPerGroup = 100;

std::string skills_bench_text() {
    std::string text;
    for (int g = 0; g < kSkillsBenchGroups; ++g) {
        text += std::to_string(g) + " {\n";
        for (int s = 0; s < kSkillsBenchPerGroup; ++s) {
            const std::string name = "skill_" + std::to_string(g) + "_" + std::to_string(s);
            text += "  " + name + " {\n    pos=" + std::to_string(s) + ",2\n    script=on_" + name +
                    "\n    pic=" + name + "_\n    name=" + name + "\n    hint_header=" + name +
                    "_h\n    hint_text=" + name + "_t\n";
            // Each skill depends on the one before it in its group, skill_1_5 on skill_1_4; the
            // first has nothing to depend on.
            if (s > 0) text += "    deps=skill_" + std::to_string(g) + "_" + std::to_string(s - 1) + "\n";
            text += "    levels {\n";
            for (int l = 1; l <= 3; ++l)
                text += "      " + std::to_string(l) + " {\n        deps=" + std::to_string(l) +
                        "\n        runes=1,2,3\n        trade=0.01,0.02,0.03\n        spupskill=0.05\n"
                        "        msl=1,2\n        upgreb=1\n        pars=x\n      }\n";
            text += "    }\n  }\n";
        }
        text += "}\n";
    }
    return text;
}

class SkillsBenchFile {
public:
    SkillsBenchFile() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "skills_bench_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so the folder name may be copied only
        // after the call.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        folder_ = tmpl;
        const std::string path = folder_ + "/skills.txt";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is registered.
        std::ofstream(path, std::ios::binary) << skills_bench_text();
        FileAddOneFile(path.c_str());
    }
    ~SkillsBenchFile() {
        // The registration goes before the file does. The call names no file, so nothing else
        // should be registered while this object lives.
        FileRemoveAll();
        std::error_code ec;
        // The overload with an error code reports a failure there instead of throwing out of the
        // destructor.
        std::filesystem::remove_all(folder_, ec);
    }

private:
    std::string folder_;
};

void BM_SkillTableLoad(benchmark::State& state) {
    SkillsBenchFile file;
    for (auto _ : state) {
        skill_table_c table;
        table.load();
        // Asks for the last skill of the last group, so the loaded table is put to use.
        benchmark::DoNotOptimize(table.find_skill("skill_2_99"));
    }
}
BENCHMARK(BM_SkillTableLoad)->Unit(benchmark::kMillisecond);

// The same file read the way the load reads it (opened by name through the
// file manager, then parsed), so the ratio is the table's own work.
void BM_SkillTableBlockParseAlone(benchmark::State& state) {
    SkillsBenchFile file;
    for (auto _ : state) {
        servlib::block_par_c block;
        read_block_file("skills.txt", block);
        benchmark::DoNotOptimize(block.block_count());
    }
}
BENCHMARK(BM_SkillTableBlockParseAlone)->Unit(benchmark::kMillisecond);

struct SkillsBenchUi : game_ui_port_c {
    const skill_table_c* skill_table() const override { return table; }
    // Not owned: the table must outlive the port that hands it out.
    const skill_table_c* table = nullptr;
};

constexpr int kSkillsBenchLearned = 20;

void BM_TradeCoeffOverTheUiTable(benchmark::State& state) {
    SkillsBenchFile file;
    skill_table_c table;
    table.load();
    ModuleCore_c* core = ModuleCore_c::Instance();
    auto ui = std::make_unique<SkillsBenchUi>();
    // The table is set before the port moves into the core. It is a local of this function, so the
    // port is dropped again below while the table still exists.
    ui->table = &table;
    core->ui = std::move(ui);
    SetGameUiExists(true);
    // A configuration as the game has one (an empty one is read again on
    // every use).
    game_config().config_table().set_par(u"default_buy_coeff", u"0.1");
    lu_storage_c registry;
    logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    // Teaches skill_1_0, skill_1_4 up to skill_1_76, with levels running 1, 2, 3 and round again;
    // the last, i = 19, gets level 1 + 19 % 3 = 2.
    for (int i = 0; i < kSkillsBenchLearned; ++i)
        hero->set_skill(("skill_1_" + std::to_string(i * 4)).c_str(), 1 + i % 3);
    for (auto _ : state) benchmark::DoNotOptimize(hero->trade_coeff(true, nullptr));
    // The UI is declared gone before the port is dropped, and the two singletons are destroyed
    // last, so nothing set here carries over to another benchmark.
    SetGameUiExists(false);
    core->ui.reset();
    ModuleConfig_c::Destroy();
    ModuleCore_c::Destroy();
}
BENCHMARK(BM_TradeCoeffOverTheUiTable);

void BM_TradeCoeffVectorSum(benchmark::State& state) {
    std::vector<float> values;
    // The same levels as the hero's skills, at 0.01 per level: seven of 0.01, seven of 0.02 and
    // six of 0.03, about 0.39 in all.
    for (int i = 0; i < kSkillsBenchLearned; ++i) values.push_back(0.01f * static_cast<float>(1 + i % 3));
    for (auto _ : state) {
        float sum = 0.0f;
        for (const float v : values) sum += v;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TradeCoeffVectorSum);

}  // namespace
