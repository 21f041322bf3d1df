// The view-centre update of a field with four lighting zones (one per
// quadrant) and a blend radius of 12 against the same work without the
// zones' bookkeeping: the explored stamp and the sum of rect_circle_area
// over the cells of the same disc. Near 1 means the mix itself allocates
// and clears nothing per update.
#include "game/location/passfield.h"

#include "engine/qvt/world/devir_light.h"
#include "engine/servlib/maths/servmath.h"
#include "engine/servlib/storage/storage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr float kViewRadius = 12.0f;
const passfield_point_s kViewCentres[4] = {{16.0f, 16.0f}, {10.5f, 20.25f}, {22.0f, 9.0f}, {15.0f, 17.5f}};

// 32 x 32 cells (2 x 2 tiles), lighting zone slot = quadrant.
std::unique_ptr<passfield_c> zoned_field() {
    servlib::storage_folder_c record("passfield_c");
    record.add(new servlib::storage_uint_c("pass_szx", 32));
    record.add(new servlib::storage_uint_c("pass_szy", 32));
    auto* zones = new servlib::storage_folder_c("pass_lighting_zones");
    for (const char* name : {"0#nw", "1#ne", "2#sw", "3#se"}) zones->add(new servlib::storage_folder_c(name));
    record.add(zones);
    std::vector<std::uint8_t> data(32 * 32 * 8, 0);
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i) {
            std::uint8_t* cell = &data[static_cast<std::size_t>(j * 32 + i) * 8];
            cell[4] = cell[5] = cell[6] = 255;
            cell[7] = static_cast<std::uint8_t>((j < 16 ? 0 : 2) + (i < 16 ? 0 : 1));
        }
    auto* holder = new servlib::storage_folder_c("passfield_field_c");
    holder->add(new servlib::storage_file_c("passfield_field_data", data.data(), static_cast<std::uint32_t>(data.size())));
    record.add(holder);
    auto field = std::make_unique<passfield_c>(nullptr, 2, 2);
    field->load(record);
    return field;
}

void BM_UpdateViewFourZones(benchmark::State& state) {
    std::unique_ptr<passfield_c> field = zoned_field();
    std::size_t i = 0;
    for (auto _ : state) {
        field->update_view(kViewRadius, kViewCentres[i++ & 3]);
        benchmark::DoNotOptimize(DevirGetTimeStateMix().data());
    }
    DevirClearTimeStateMix();
}
BENCHMARK(BM_UpdateViewFourZones);

void BM_StampAndDiscAreaSum(benchmark::State& state) {
    std::unique_ptr<passfield_c> field = zoned_field();
    std::size_t i = 0;
    for (auto _ : state) {
        const passfield_point_s c = kViewCentres[i++ & 3];
        field->stamp_explored(c);
        double total = 0.0;
        const std::int32_t x0 = static_cast<std::int32_t>(std::floor(c.x - kViewRadius));
        const std::int32_t x1 = static_cast<std::int32_t>(std::ceil(c.x + kViewRadius));
        const std::int32_t z0 = static_cast<std::int32_t>(std::floor(c.z - kViewRadius));
        const std::int32_t z1 = static_cast<std::int32_t>(std::ceil(c.z + kViewRadius));
        for (std::int32_t z = std::max(z0, 0); z <= std::min(z1, 31); ++z)
            for (std::int32_t x = std::max(x0, 0); x <= std::min(x1, 31); ++x)
                total += servlib::rect_circle_area(x - 0.5, z - 0.5, x + 0.5, z + 0.5, c.x, c.z, kViewRadius);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_StampAndDiscAreaSum);

}  // namespace
