// Walking clients and contacts against their bare parts:
// - one frame of 1,000 walkers on a 512 x 512 field with 20 % obstacles
//   (client_automoved_c::update) against passfield_c::touches_at at the
//   same candidates (the step ahead and, when blocked, the slide);
// - collect_contacts among 200 clients against the layer-shape overlaps
//   alone;
// - sort_contacts of 200 entries against std::sort.
#include "game/atoms/client_automoved.h"

#include "engine/servlib/memory/buf.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/location/landscape.h"
#include "game/location/location_map.h"
#include "game/location/passfield.h"

#include "tests/game/atoms/client_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Times walking, contact collection and contact sorting, each against a baseline that runs just
// the core operation on equal input. The walker pair steps the same seeded army over the same
// field, one through the clients' own update, the other through the field's move test. The contact
// pair lets each client in turn meet a crowd linked by hand. The sorting pair refills its entries
// outside the timed span before each sort. The seeds sit in shared helpers, but the 0.1 time step
// is written out in both walker benches and must stay the same in each.
constexpr float kBenchPi = 3.14159265358979323846f;

std::unique_ptr<servlib::storage_folder_c> bench_definition() {
    auto def = std::make_unique<servlib::storage_folder_c>("walker");
    auto* main = new servlib::storage_folder_c("main");
    main->add(new servlib::storage_float_c("walk_speed", 3.0f));
    def->add(main);
    auto* collisions = new servlib::storage_folder_c("collisions");
    collisions->add(new servlib::storage_str_c("ground", servlib::str_c("0.4")));
    collisions->add(new servlib::storage_str_c("test0", servlib::str_c("1.0")));
    def->add(collisions);
    return def;
}

struct WalkerWorld {
    // The map is set up in order: the field pointer is fetched after the resize, so it refers to
    // the field at its final size, and the segments start once all the walkers are placed.
    WalkerWorld() : definition(bench_definition()), map(std::make_unique<game_location_map_c>(nullptr)) {
        map->landscape().resize(32, 32);
        field = map->landscape().passfield();
        // One engine fills the cells and then places the walkers, so changing the field's size or
        // the draws per cell also moves every walker. A draw of 0 to 19 out of 0 to 99 makes an
        // obstacle.
        std::mt19937 random(6102);
        for (std::int32_t y = 0; y < field->szy(); ++y)
            for (std::int32_t x = 0; x < field->szx(); ++x)
                field->cell(x, y)->flags = random() % 100 < 20 ? PASSCELL_OBSTACLE : 0;
        std::uniform_real_distribution<float> anywhere(2.0f, 508.0f);
        for (std::uint32_t i = 0; i < 1000; ++i) {
            // An army (kind 3): the location owns it through its kind list.
            client_automoved_c* c = clienttest::add_client<client_automoved_c>(*map, *definition, 3, i + 1);
            c->set_position(anywhere(random), anywhere(random));
            walkers.push_back(c);
        }
        restart_all();
    }
    void restart(client_automoved_c* c, std::uint32_t n) {
        // Spreads the headings over nearly a full turn in steps of 0.01 radian: n = 37 gives 0.37
        // - pi, about -2.77, and n = 628 wraps back to -pi.
        const float angle = static_cast<float>(n % 628) / 100.0f - kBenchPi;
        c->set_angle(angle, true);
        c->start_segment(angle, 20.0f, nullptr, false, false);
    }
    void restart_all() {
        // The factor 37 sets neighbours 0.37 radian apart; walker 17 gets 629, which wraps to 1,
        // so headings do not simply repeat after one turn.
        for (std::size_t i = 0; i < walkers.size(); ++i) restart(walkers[i], static_cast<std::uint32_t>(i * 37));
    }
    // Declared before the map so that it is destroyed after it: the clients in the map were built
    // from this definition.
    std::unique_ptr<servlib::storage_folder_c> definition;
    std::unique_ptr<game_location_map_c> map;
    passfield_c* field = nullptr;
    std::vector<client_automoved_c*> walkers;
};

// Each run builds its own world (and frees it), so every run starts from
// the same seeded places.
void BM_WalkersUpdate(benchmark::State& state) {
    WalkerWorld w;
    // Counts restarts across all walkers, so each finished segment takes the next heading. Both
    // walker benches start it at 0, which keeps their walks alike.
    std::uint32_t n = 0;
    for (auto _ : state) {
        for (client_automoved_c* c : w.walkers) {
            c->update(0.1f);
            if (c->distance <= 0.0f) w.restart(c, n++);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.walkers.size()));
}
BENCHMARK(BM_WalkersUpdate)->Unit(benchmark::kMicrosecond);

// The field's move test alone, at the candidates the walkers' next update
// tests: the step ahead and, where that is blocked, the slide candidate
// pushed out of the contact. The walkers move between the timed passes
// (untimed) exactly as in BM_WalkersUpdate, so the field is tested at the
// places, and with the footprints registered where, the update meets them;
// walkers left standing would keep testing the same spots.
void BM_WalkersBareTouches(benchmark::State& state) {
    WalkerWorld w;
    std::uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (client_automoved_c* c : w.walkers) {
            c->update(0.1f);
            if (c->distance <= 0.0f) w.restart(c, n++);
        }
        state.ResumeTiming();
        for (client_automoved_c* c : w.walkers) {
            // The shortest of the frame's travel, a cap of 0.5 and the distance left: speed 3
            // gives 0.3, speed 8 is cut from 0.8 to 0.5, and with 0.12 left the step is 0.12.
            const float step = std::min({c->speed * 0.1f, 0.5f, c->distance});
            // Taking pi off the angle negates both sine and cosine, so a move_angle of 0 steps
            // towards smaller z with x unchanged.
            passfield_point_s at{c->position[0] + step * std::sin(c->move_angle - kBenchPi),
                                 c->position[2] + step * std::cos(c->move_angle - kBenchPi)};
            servlib::shape_contact_s push{0.0f, 0.0f, 1e30};
            if (!w.field->touches_at(at, *c->atom, push)) continue;
            const double length = std::sqrt(static_cast<double>(push.nx) * push.nx + static_cast<double>(push.ny) * push.ny);
            // A contact without a usable direction has no slide candidate. The negated comparison
            // also catches a NaN length, and it keeps the divisions below from dividing by zero.
            if (!(length > 0.0) || !std::isfinite(push.depth)) continue;
            // Steps back along the normal, scaled to unit length, by the contact's depth; the
            // normal's ny acts on z. With nx 0, ny 2 and depth 0.1, z drops by 0.1.
            at.x -= static_cast<float>(push.depth * push.nx / length);
            at.z -= static_cast<float>(push.depth * push.ny / length);
            // A fresh record, so that the second test does not begin with the first contact's
            // normal and depth.
            servlib::shape_contact_s again{0.0f, 0.0f, 1e30};
            benchmark::DoNotOptimize(w.field->touches_at(at, *c->atom, again));
        }
    }
    // Counts walkers, not tests: a blocked walker may cost two calls and a free one costs one.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.walkers.size()));
}
BENCHMARK(BM_WalkersBareTouches)->Unit(benchmark::kMicrosecond);

struct ContactCrowd {
    // The clients are placed by writing their fields directly, with no location behind them. The
    // definition is local and gone when the constructor returns, unlike the walkers' one.
    ContactCrowd() {
        auto def = bench_definition();
        std::mt19937 random(6101);
        std::uniform_real_distribution<float> area(0.0f, 30.0f);
        for (int i = 0; i < 200; ++i) {
            auto c = std::make_unique<client_c>();
            c->init(def.get());
            c->position[0] = area(random);
            c->position[2] = area(random);
            c->angle = area(random);
            clients.push_back(std::move(c));
        }
        // Links the clients in a second pass because next needs the later client to exist. The
        // first prev and the last next are null.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            clients[i]->prev = i > 0 ? clients[i - 1].get() : nullptr;
            clients[i]->next = i + 1 < clients.size() ? clients[i + 1].get() : nullptr;
        }
    }
    std::vector<std::unique_ptr<client_c>> clients;
};

void BM_CollectContacts200(benchmark::State& state) {
    ContactCrowd crowd;
    servlib::buf_granula_c buffer;
    std::size_t i = 0;
    for (auto _ : state) {
        // Takes a different client on each pass, so the result averages over crowded and sparse
        // places. The 200 must match the crowd's size here and in the overlap bench.
        benchmark::DoNotOptimize(crowd.clients[i % 200]->collect_contacts(buffer));
        ++i;
    }
}
BENCHMARK(BM_CollectContacts200);

void BM_ShapeOverlaps200(benchmark::State& state) {
    ContactCrowd crowd;
    std::size_t i = 0;
    for (auto _ : state) {
        const client_c& self = *crowd.clients[i % 200];
        std::uint32_t hits = 0;
        for (const auto& other : crowd.clients) {
            if (other.get() == &self) continue;
            // The offset runs from self to other on the ground plane, x and z; height plays no
            // part.
            hits += self.logic_shape(0)->intersects(*other->logic_shape(0),
                                                    {other->position[0] - self.position[0],
                                                     other->position[2] - self.position[2]});
        }
        benchmark::DoNotOptimize(hits);
        ++i;
    }
}
BENCHMARK(BM_ShapeOverlaps200);

std::vector<float> sort_input() {
    std::vector<float> values;
    std::mt19937 random(6103);
    std::uniform_real_distribution<float> facing(-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i) values.push_back(facing(random));
    return values;
}

void BM_SortContacts200(benchmark::State& state) {
    const std::vector<float> values = sort_input();
    servlib::buf_granula_c buffer;
    for (auto _ : state) {
        // The refill is untimed but needed on each pass, since the sort would otherwise meet
        // entries it had already ordered.
        state.PauseTiming();
        buffer.clear();
        for (float f : values) append_contact(buffer, {f, nullptr, 0});
        state.ResumeTiming();
        sort_contacts(buffer, 0, -1);
        benchmark::DoNotOptimize(buffer.bytes());
    }
}
BENCHMARK(BM_SortContacts200);

void BM_StdSort200(benchmark::State& state) {
    const std::vector<float> values = sort_input();
    std::vector<client_contact_s> entries;
    for (auto _ : state) {
        state.PauseTiming();
        entries.clear();
        for (float f : values) entries.push_back({f, nullptr, 0});
        state.ResumeTiming();
        // Orders by facing from largest to smallest.
        std::sort(entries.begin(), entries.end(),
                  [](const client_contact_s& a, const client_contact_s& b) { return a.facing > b.facing; });
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK(BM_StdSort200);

}  // namespace
