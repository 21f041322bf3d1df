// The achievements book's fill, same run, over the sample's book layout on
// the null device: fill_pages with 500 medal templates (250 chains of two
// levels, the hero owning the first level of every fifth chain; the fill
// walks the templates for the hero's list and lays out one spread) against
// one list_item_defs walk of the same templates alone (aim: at most 3x).
// Profiled (perf): the walks are small (list_item_defs 1.5%, template names
// 2%); the time went to drawing the entries' texts into text textures. The
// book now draws each text once while it is open and refills share the
// drawn textures. Measured (g++ -O3, a shared 8-core machine at load 20-24,
// CPU medians of 3): 253 us against 140 us (1.8x; was 1.01 ms, 7.3x).
#include "bench/game/ui/screen_bench_rig.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/ui/dprocessing/achievement_processing.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace achievements_book_bench {

constexpr int kChains = 250;

class BookWorld {
    screen_bench::screen_base_c base_{false};
    screen_bench::core_folder_c core_{"achievements_book_bench",
                                      {{"config.txt", "forms {\nachievements {\nform=achievements\nui=ach.txt\n}\n}\n"},
                                       {"ach.txt", screen_bench::sample_interface_text("achievements.txt")}}};
    item_table_c table_;

public:
    BookWorld() {
        if (core_.ui() == nullptr || !base_.ok()) return;
        std::string medals;
        for (int chain = 0; chain < kChains; ++chain)
            for (int level = 1; level <= 2; ++level) {
                const std::string name = "achievement_c" + std::to_string(chain) + "_" + std::to_string(level);
                medals += name + " {\ncategory=o\npropbits=medal\nmedtype=2\nlabel=" + name + "\nimage=c" +
                          std::to_string(chain) + ".png\n}\n";
            }
        servlib::block_par_c block;
        block.load_from_buffer(medals.data(), static_cast<std::uint32_t>(medals.size()), false);
        item_table_c::load_context_s context;
        // The medal property is the fourth bit (value 8).
        for (const char* bit : {"b0", "b1", "b2", "medal"}) context.propbits.add(servlib::storage_name_t(bit));
        table_.load(&block, context);
        army_item_templates().set_table(&table_);
        army_install_item_templates();
        auto made = std::make_unique<screen_bench::hero_session_s>();
        session_ = made.get();
        core_.core()->session = std::move(made);
        session_->hero = session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "hero"));
        session_->hero->items_var();
        for (int chain = 0; chain < kChains; chain += 5)
            session_->hero->items_folder()->add(
                new servlib::storage_folder_c(("achievement_c" + std::to_string(chain) + "_1").c_str()));
        core_.ui()->open_form(new achievement_processing_c, 0, "achievements", "");
        game_form_c* form = core_.ui()->find_form("achievements");
        book = form != nullptr ? dynamic_cast<achievement_processing_c*>(form->processor()) : nullptr;
        ok = book != nullptr && session_->hero->list_item_defs().size() > 6;
    }
    ~BookWorld() {
        if (core_.ui() != nullptr) core_.ui()->close_form("achievements");
        core_.stop();
        army_item_templates().set_table(nullptr);
        set_item_templates(nullptr);
    }
    BookWorld(const BookWorld&) = delete;
    BookWorld& operator=(const BookWorld&) = delete;

    logic_unit_c* hero() const { return session_->hero; }
    achievement_processing_c* book = nullptr;
    bool ok = false;

private:
    screen_bench::hero_session_s* session_ = nullptr;
};

void BM_AchievementsFillPages500(benchmark::State& state) {
    BookWorld world;
    if (!world.ok) return state.SkipWithError("the book did not open over its templates");
    for (auto _ : state) world.book->fill_pages();
}
BENCHMARK(BM_AchievementsFillPages500)->Unit(benchmark::kMicrosecond);

void BM_AchievementsListItemDefs500(benchmark::State& state) {
    BookWorld world;
    if (!world.ok) return state.SkipWithError("the book did not open over its templates");
    for (auto _ : state) benchmark::DoNotOptimize(world.hero()->list_item_defs());
}
BENCHMARK(BM_AchievementsListItemDefs500)->Unit(benchmark::kMicrosecond);

}  // namespace achievements_book_bench
