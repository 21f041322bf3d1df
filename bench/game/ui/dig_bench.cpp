// The treasure search runs on every step of the hero: update_treasure_marker
// over a location with 1,000 buried boxes (their units bound to box atoms)
// while none lies within the hero's search radius, so that every call scans
// the whole list (with a box in reach a marker is shown and the next steps
// end at its distance test), against the same ring scan over a plain array
// of the boxes' positions. The search reads the location's packed copy of
// the listed positions, taken again only when the list changed or a listed
// unit moved (the hero's own steps leave it be), so both scan one array.
//
// g++ Release, CPU-time medians of 5 on a shared machine under heavy load
// (eight runs): 1,748 ns against 1,640 (1.07x), 2,821 against 2,582
// (1.09x), 1,829 against 1,724 (1.06x), 2,238 against 2,345 (0.95x),
// 2,759 against 2,347 (1.18x); runs beside a compile spread 0.76x-1.65x.
#include "bench/game/location/location_bench_parts.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/army/item_table.h"
#include "game/army/army_items.h"
#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/ui/treasure_search.h"
#include "game/ui/ui_game.h"
#include "platform/win/clock.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDigBenchBoxes = 1000;
constexpr int kDigBenchSearch = 12;

// A box atom: kind 4 with a fixed matrix; nothing drawn.
class dig_bench_box_c final : public atom_c {
public:
    explicit dig_bench_box_c(const atom_create_params_s& params) : atom_c(params) {
        kind_ = 4;
        flags |= ATOM_CONSTRUCTED;
        for (int i = 0; i < 16; ++i) matrix_[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
    void draw_colmesh() override {}
    void get_position(float out[4]) const override {
        out[0] = matrix_[12], out[1] = matrix_[13], out[2] = matrix_[14], out[3] = 1.0f;
    }
    void add_to_world(void*) override {}
    void remove_from_world(void*) override {}
    void set_transform_matrix(const float m[16]) override { std::memcpy(matrix_, m, sizeof matrix_); }
    void get_bbox(float out[8]) override { std::memset(out, 0, sizeof(float) * 8); }
    void refresh_in_world() override {}
    const float* get_matrix() override { return matrix_; }
    void takt(float, bool) override {}
    void update_info() override {}
    void update_attachments() override {}
    void set_light_params(const float*) override {}
    void start(std::uint32_t) override {}

private:
    float matrix_[16];
};

class dig_bench_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return hero; }
    game_location_c* current_location() const override { return current; }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
    game_location_c* current = nullptr;
};

// Positions on a 300 x 300 map from a fixed linear congruential sequence.
float dig_bench_coordinate(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 300.0f;
}

class dig_bench_world_c {
public:
    dig_bench_world_c() {
        platform::useVirtualClock(true);
        core_ = ModuleCore_c::Instance();
        auto session = std::make_unique<dig_bench_session_c>();
        session_ = session.get();
        core_->session = std::move(session);
        session_->current = &location_;

        const std::string items = "search_radius {\n}\n";
        servlib::block_par_c block;
        block.load_from_buffer(items.data(), static_cast<std::uint32_t>(items.size()), false);
        item_table_c::load_context_s context;
        table_.load(&block, context);
        army_item_templates().set_table(&table_);
        army_install_item_templates();

        hero_ = session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "hero"));
        session_->hero = hero_;
        hero_->set_location(servlib::storage_name_t("here"));
        hero_->set_flags(hero_->flags() | logic_unit_c::kPlaced);
        // Beside the boxes' square: none within the radius.
        hero_->set_position(-20.0f, 0.0f, 150.0f);
        hero_->items_var();
        hero_->item_add_amount_by_name("search_radius", kDigBenchSearch);

        definition_.add(new servlib::storage_folder_c("main"));
        std::uint32_t state = 12345;
        for (int i = 0; i < kDigBenchBoxes; ++i) {
            atom_create_params_s params;
            params.definition = &definition_;
            params.location = &location_;
            params.uid = static_cast<std::uint32_t>(i + 1);
            auto box = std::make_unique<dig_bench_box_c>(params);
            box->set_client(std::make_unique<client_c>(box.get()));
            const std::string name = "box" + std::to_string(i);
            logic_unit_c* unit =
                session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, name.c_str()));
            const float x = dig_bench_coordinate(state), z = dig_bench_coordinate(state);
            unit->set_position(x, 0.0f, z);
            unit->attach_client_quiet(static_cast<client_c*>(box->client()));
            unit->set_flags(logic_unit_c::behaviour_flag_bit("BURRIED"), true);
            unit->set_flags(logic_unit_c::behaviour_flag_bit("CANDIG"), true);
            location_.add_box(unit, false);
            positions_.push_back({x, 0.0f, z});
            boxes_.push_back(std::move(box));
        }
        game_ = std::make_unique<UI_Game_c>();
    }
    ~dig_bench_world_c() {
        game_.reset();
        boxes_.clear();
        army_item_templates().set_table(nullptr);
        ModuleCore_c::Destroy();
        platform::useVirtualClock(false);
    }
    dig_bench_world_c(const dig_bench_world_c&) = delete;
    dig_bench_world_c& operator=(const dig_bench_world_c&) = delete;

    UI_Game_c& game() { return *game_; }
    const float* hero_position() const { return hero_->position(); }
    const std::vector<std::array<float, 3>>& positions() const { return positions_; }
    // The nearest box within the radius (none in this world).
    std::int32_t nearest() const {
        return treasure::nearest_spot(hero_->position(), static_cast<std::uint32_t>(positions_.size()), 0.0f,
                                      static_cast<float>(kDigBenchSearch),
                                      [&](std::uint32_t i) { return positions_[i].data(); });
    }

private:
    ModuleCore_c* core_ = nullptr;
    dig_bench_session_c* session_ = nullptr;
    bench_plain_location_c location_;
    item_table_c table_;
    servlib::storage_folder_c definition_{"box"};
    logic_unit_c* hero_ = nullptr;
    std::vector<std::unique_ptr<dig_bench_box_c>> boxes_;
    std::vector<std::array<float, 3>> positions_;
    std::unique_ptr<UI_Game_c> game_;
};

void BM_UpdateTreasureMarker(benchmark::State& state) {
    dig_bench_world_c world;
    if (world.nearest() >= 0) {
        state.SkipWithError("a box lies within the search radius");
        return;
    }
    for (auto _ : state) {
        world.game().update_treasure_marker();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UpdateTreasureMarker);

// The same ring scan over the plain positions.
void BM_PlainNearestSpot(benchmark::State& state) {
    dig_bench_world_c world;
    const float* hero = world.hero_position();
    const auto& positions = world.positions();
    for (auto _ : state) {
        const std::int32_t found = treasure::nearest_spot(
            hero, static_cast<std::uint32_t>(positions.size()), 0.0f, static_cast<float>(kDigBenchSearch),
            [&](std::uint32_t i) { return positions[i].data(); });
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_PlainNearestSpot);

}  // namespace
