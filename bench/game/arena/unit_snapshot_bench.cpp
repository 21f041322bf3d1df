// Unit snapshots: every round start writes one record per stack, and a time
// return reads one back. Twenty blocks of 30 modificator nodes, 3 spells and
// 3 attacks each are written and read through one stream, against a memcpy
// of the same bytes out and back (the least any snapshot costs). The
// allocations counter shows what one write-and-read cycle allocates once the
// stream's chunks and the blocks' nodes exist.
// Measured (g++ -O3 release tree, 8 cores shared with other builds at a
// load of 13-20, old and new binaries run in turn): write and read 21-35 us
// CPU against 42-49 us before folder records were put together in the
// chunk, 1.7-2.0 us for the memcpy both ways (about 11-19x, far over the
// aim of 3x); the write alone 10-16 us (22-24 before); no allocation in a
// write or a whole cycle. Instructions per serialize call (callgrind):
// 10.8 K before, 7.9 K after; a one-number folder costs ~310 written and
// ~320 compared (~600 and ~830 through the folder's virtual writer). What is left
// is the record's own shape: 600 nodes read from 600 places with their
// links looked up, some 900 slots, a purge walk over every chain before a
// write, a chunk edge every kilobyte; a read over an unchanged block does
// all of that again to compare, which a copy of the same bytes never does.
// Slot records written and compared a run at a time and a node's or slot's
// stored bytes compared without a branch per field: 6.6 K -> 6.1 K
// instructions per write, 8.2 K -> 7.4 K per read of an unchanged block;
// CPU 20.2-21.4 us against 1.62-1.72 us for the memcpy (about 12x either
// way, within the noise). The rest is bound by gathering from separate
// nodes and folders while any rule code may have changed a public field
// since the last write: no change stamp could be kept by every such write.
// Fixed-size fields copied inline in every mode (not through a library
// copy each) and a run that crosses a chunk's edge done in place when the
// next chunk exists, with the folder record's stores inlined: 8.6 K -> 6.7 K
// instructions per write, 8.5 K -> 7.0 K per serialize call over a
// write-and-read cycle; CPU 20.8-21.5 us against 1.77-1.96 us for the
// memcpy (about 11x; 26.1-27.4 us and 15x before, load 25 on 8 cores).
// What is left per block: six one-number folders at ~310 instructions each
// way (about a quarter), 30 nodes with two link look-ups each, some 30
// slots, the purge walk.
// Nodes and slots that fit in the chunk written or compared as one run with
// the list and the cursor in locals (a store into the chunk no longer makes
// the compiler load them again), a description compared 16 bytes at a
// time, and the purge walk left out unless the write met a detached node or
// a link outside the list: 6.7 K -> 5.6 K instructions per write, 6.9 K ->
// 6.1 K per serialize call over a write-and-read cycle; CPU (old and new
// binaries in turn, load 9-12 on 8 cores) 15.3-21.8 us against 17.8-27.0 us
// for write and read, 1.5-1.8 us for the memcpy (about 10-12x against
// 10-15x). Left: the folders (~30% of the instructions, ~300 each way
// through the storage library's generic image), ~50 instructions a node
// written and ~70 compared, ~20 a slot.
// A folder of one whole number written and compared in place in the chunk
// (no generic folder image, no stream sync around it): 6.1 K -> 5.05 K
// instructions per serialize call over a write-and-read cycle (5.7 K ->
// 4.55 K per write, 6.55 K -> 5.56 K per compare of an unchanged block);
// CPU (old and new binaries in turn, pinned, load 8-16) 12.5-13.2 us
// against 14.6-14.9 us for write and read, 5.6-5.9 us against 6.6-7.1 us
// for the write alone, 1.45-1.52 us for the memcpy (about 8.5x against
// 10x). Left: ~2.6 K instructions of nodes and ~1.3 K of slots per block
// and direction, each gathered from its own node or slot.
// The node or slot across a chunk's edge put together aside and passed as
// one run of bytes (no field-by-field path), fields that follow each other
// (counters, a spell's, an attack's) under one bounds check, slot runs
// inlined: 5.05 K -> 4.70 K instructions per serialize call over a
// write-and-read cycle (4.50 K -> 4.27 K per write, 5.61 K -> 5.15 K per
// compare of an unchanged block); CPU (old and new binaries in turn,
// pinned, load 14-17) 12.3-12.9 us against 13.0-13.6 us for write and
// read, 5.5-5.9 us against 5.9-6.1 us for the write alone, 1.51-1.56 us for
// the memcpy (about 8.2x against 8.6x). Per block, written / compared:
// ~1.5 K / ~1.8 K to the 30 nodes (~45 / ~57 a node: 88 bytes of
// description in 16-byte steps, two link look-ups, the state), ~0.73 K /
// ~0.87 K to the six one-number folders, ~0.35 K / ~0.43 K to the three or
// four chunk edges, ~0.23 K / ~0.31 K to the hit lists, the rest (~1.5 K)
// to some 45 slots, the counters, spells and attacks. A look-up without
// branches (masks for the null link and the list check) took a third more
// instructions and twice the time: its loads then wait on each other. At
// this rate 3x would need ~1.6 K instructions a call, fewer than the nodes
// alone take to gather.
// Measured again (pinned, load 11-13 on 8 cores): 13.0 us CPU for write and
// read, 5.6 us for the write alone, 1.51 us for the memcpy (8.6x); 4.66 K
// instructions per serialize call over a write-and-read cycle (4.23 K a
// write, 5.10 K a compare): ~1.70 K the 30 nodes, ~0.68 K some 45 slots,
// ~0.75 K the six one-number folders, ~0.47 K the four chunk edges, ~0.27 K
// the hit lists, ~0.8 K the counters, spells, attacks and the call itself.
// Short post-hit texts written and compared in place in whole words took
// ~50 instructions off a call (1%), not worth their code; not kept.
#include "bench/alloc_count.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_snapshot.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/core/module_config.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class snapshot_bench_attack_c final : public aa_attack_c {
public:
    snapshot_bench_attack_c(client_arena_actor_c* owner_in, const servlib::storage_folder_c* folder)
        : aa_attack_c("moveattack", owner_in, folder, true) {}
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s&) override { return 0; }
    bool v_execute(const attack_execute_params_s&) override { return false; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
};

struct snapshot_bench_world_s {
    snapshot_bench_world_s() {
        game_config().config_table().set_par(u"resistances", u"physical,fire,poison,magic");
        for (int s = 0; s < 3; ++s) {
            servlib::block_par_c definition;
            definition.add_block(u"params")->set_par(u"type", u"bonus");
            spells.push_back(std::make_unique<item_builder_c>(("spell" + std::to_string(s)).c_str(), &definition));
        }
        for (int u = 0; u < 20; ++u) {
            units.push_back(std::make_unique<client_pawn_c>(nullptr));
            auto block = std::make_unique<arena_actor_logic_params_s>(units.back().get());
            servlib::storage_folder_c folder("attack");
            auto* damage = new servlib::storage_folder_c("damage");
            damage->add(new servlib::storage_str_c("physical", "3,7"));
            folder.add(damage);
            for (int a = 0; a < 3; ++a) {
                block->attacks.push_back(std::make_unique<snapshot_bench_attack_c>(units.back().get(), &folder));
                block->attacks.back()->custom_params.add(new servlib::storage_int_c("power", a));
            }
            for (const auto& spell : spells) {
                block->add_spell(spell.get(), 3, 0);
                block->spells.back()->parameters->add(new servlib::storage_int_c("level", 2));
            }
            for (int n = 0; n < 30; ++n) {
                param_modificator_desc_s desc;
                desc.set_name(("mod" + std::to_string(n)).c_str());
                desc.flat = n;
                desc.group = n % 4;
                if (n % 10 == 9) {
                    param_modificator_s* node = param_modificator_s::make(desc);
                    block->register_modificator(node);
                    block->attacks[static_cast<std::size_t>(n % 3)]->add_min_damage_modificator("physical", node);
                    node->release();
                } else if (n % 10 == 8) {
                    block->add_resistance_modificator("fire", desc);
                } else {
                    block->add_modificator(n % PARAM_COUNT, desc);
                }
            }
            block->set_posthit("after_hit", 2, "x", arena_actor_logic_params_s::POSTHIT_MASTER);
            block->set_posthit("thorns", -100, "", arena_actor_logic_params_s::POSTHIT_SLAVE);
            blocks.push_back(std::move(block));
        }
    }
    ~snapshot_bench_world_s() {
        blocks.clear();
        units.clear();
        game_config().config_table().clear();
    }
    std::vector<std::unique_ptr<item_builder_c>> spells;
    std::vector<std::unique_ptr<client_pawn_c>> units;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
};

std::size_t snapshot_bench_bytes(const snapshot_stream_s& stream) {
    return stream.current * snapshot_stream_s::kChunk + stream.offset;
}

void BM_UnitSnapshotWriteRead(benchmark::State& state) {
    snapshot_bench_world_s world;
    snapshot_stream_s stream;
    auto cycle = [&] {
        stream.begin(true);
        for (const auto& block : world.blocks) block->serialize(stream);
        stream.begin(false);
        for (const auto& block : world.blocks) block->serialize(stream);
    };
    cycle();  // the chunks and the nodes exist from here on
    stream.begin(true);
    for (const auto& block : world.blocks) block->serialize(stream);
    const std::size_t bytes = snapshot_bench_bytes(stream);
    const std::uint64_t before = BenchAllocationCount().load();
    std::uint64_t cycles = 0;
    for (auto _ : state) {
        cycle();
        ++cycles;
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["allocs_per_cycle"] =
        cycles != 0 ? static_cast<double>(BenchAllocationCount().load() - before) / static_cast<double>(cycles) : 0.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(2 * bytes * cycles));
}
BENCHMARK(BM_UnitSnapshotWriteRead);

void BM_UnitSnapshotWriteOnly(benchmark::State& state) {
    snapshot_bench_world_s world;
    snapshot_stream_s stream;
    stream.begin(true);
    for (const auto& block : world.blocks) block->serialize(stream);
    const std::uint64_t before = BenchAllocationCount().load();
    std::uint64_t cycles = 0;
    for (auto _ : state) {
        stream.begin(true);
        for (const auto& block : world.blocks) block->serialize(stream);
        ++cycles;
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_write"] =
        cycles != 0 ? static_cast<double>(BenchAllocationCount().load() - before) / static_cast<double>(cycles) : 0.0;
}
BENCHMARK(BM_UnitSnapshotWriteOnly);

// The floor: the same number of bytes copied out and back.
void BM_UnitSnapshotMemcpyBaseline(benchmark::State& state) {
    snapshot_bench_world_s world;
    snapshot_stream_s stream;
    stream.begin(true);
    for (const auto& block : world.blocks) block->serialize(stream);
    const std::size_t bytes = snapshot_bench_bytes(stream);
    std::vector<std::uint8_t> state_bytes(bytes, 1), copy(bytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), state_bytes.data(), bytes);
        benchmark::ClobberMemory();
        std::memcpy(state_bytes.data(), copy.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(2 * bytes * state.iterations()));
}
BENCHMARK(BM_UnitSnapshotMemcpyBaseline);

}  // namespace
