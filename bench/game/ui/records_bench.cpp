// The hall of records' table load, same run:
// - game_records_table_s::load with nine preset rows (records.txt) and nine
//   player rows (records.dat), against eighteen runs of the same score
//   script, each in a fresh Lua state (what the load cannot avoid: every
//   present row is scored on every load);
// - reading records.dat into a table (nine rows, scored) against parse_wide
//   of its bytes alone.
// Measured (g++ -O2, 8 cores shared with other builds, medians of five):
// load 0.79-0.86 ms against 0.53-0.55 ms for the eighteen runs (1.5x; it was
// 1.30 ms, 2.2x, while every score read the script from disk and built its
// 34 argument keys anew); reading records.dat 0.35-0.39 ms (nine scores)
// against 0.023 ms for parse_wide. What the load adds beyond the runs:
// reading and parsing records.txt and records.dat, the script read once per
// load, and the rows' read_block. Reading the numbers and the unit entries
// in place (no copies, constant keys) left the ratio at 1.3-1.5x: the runs
// own the profile (Lua and its allocations), the parse of the two files
// the rest; the machine's noise hid any difference.
// Counted in instructions (callgrind, g++ -O2, the first cold load left
// out; no timer noise): a load 9.0-9.2M against 7.17M for the eighteen runs
// (1.26-1.28x); the load's eighteen scores are 7.19M of it, as much as the
// runs. The rest: opening records.txt and the script through the file
// system (0.37-0.69M, nearly all in the platform's file open, which varies
// with the folders it searches), parsing records.dat (0.63M) and
// records.txt (0.45M), the rows' read_block (0.34M, was 0.38M with a
// temporary copy per text). Scoring from the held script instead of a
// look-up by name per row saves 1.3k instructions a row. On the busy
// machine the CPU times stayed at 1.36x.
// Recounted later (same way, medians of 14-16 warm loads): the file opens
// had fallen to 0.18M, a load 8.69M against 7.14M for the runs (1.217x);
// ordering the rows on indices (each row moved at most twice, not once per
// neighbour passed) and moving the player's rows into the table instead of
// copying them: 8.59-8.60M (1.204x; loads spread 8.53-8.65M, the row moves
// alone gave 8.59M). What is left beyond the scores: parsing records.dat
// 0.61M and records.txt 0.37M, read_block 0.33M, freeing both parses 0.25M.
// Counted per load (callgrind dumping after every load, medians of the warm
// loads, old and new builds in turn): a row's keys found in one walk over
// its block (the search starting after the last key found; 47 look-ups by
// name before) and records.dat read straight into UTF-16 units (no byte
// copy to decode, no stdio seek for its size): 8.585M to 8.33M, against
// 7.16M for the eighteen runs (1.20x to 1.16x; the load's eighteen scores
// are 7.18M of it). Left beyond the scores: reading and parsing records.txt
// 0.37M and parsing records.dat 0.24M (the parameter-block parser's own
// work), the rows' read_block 0.14M, freeing both parses 0.13M, opening the
// script and records.txt 0.09-0.23M (the platform's case-matching path
// walk, which varies with the folder the files are in).
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/memory/buffer.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/app_state.h"
#include "game/core/my_file.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"
#include "game/ui/ui_records.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kScript =
    "function calc_record_score(t)\n"
    "  return t.hero_experience / 100 + t.quests_completed * 50 + t.battles_count * 3 - t.battles_loose * 10\n"
    "    + t.bosses_defeated * 200 + t.hero_level * 25 - t.play_time / 3600\n"
    "end\n";

std::string record_block(int i) {
    std::string text = "{\ntype=1\nhero_name=Hero" + std::to_string(i) + "\nhero_picture=face.png\nhero_title=Lord\n";
    const char* numbers[] = {"hero_experience", "quests_completed", "battles_count", "battles_loose",
                             "bosses_defeated", "play_time",        "damage_army",   "damage_magic"};
    for (const char* key : numbers) text += std::string(key) + "=" + std::to_string(1000 * i + 37) + "\n";
    for (int k = 0; k < 7; ++k)
        text += "most_effective_army" + std::to_string(k) + "=unit" + std::to_string(k) + ",3," +
                std::to_string(100 * (7 - k) + i) + "\n";
    return text + "pet_info=40\n}\n";
}

std::string utf16_file(const std::string& text) {
    std::string out = "\xFF\xFE";
    for (char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// A data folder with records.txt and the score script, a player folder with
// records.dat; the registry and the file provider for their lifetime.
class records_files_c {
public:
    records_files_c() {
        std::string pattern = (std::filesystem::temp_directory_path() / "records_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        std::string presets, player;
        for (int i = 0; i < 9; ++i) presets += record_block(i);
        for (int i = 0; i < 9; ++i) player += record_block(20 + i);
        write("records.txt", presets);
        write("records_score_calc.txt", kScript);
        player_bytes = utf16_file(player + "selslot=0\n");
        write("records.dat", player_bytes);
        for (const char* name : {"records.txt", "records_score_calc.txt"})
            if (!FileAddOneFile((folder_ + "/" + name).c_str())) std::abort();
        servlib::set_file_provider(std::make_unique<my_file_c>());
        set_personal_folder((folder_ + "/").c_str());
    }
    ~records_files_c() {
        set_personal_folder("");
        servlib::set_file_provider(nullptr);
        FileRemoveAll();
        std::filesystem::remove_all(folder_);
    }
    std::string player_bytes;

private:
    void write(const char* name, const std::string& bytes) {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
    }
    std::string folder_;
};

void BM_RecordsTableLoad(benchmark::State& state) {
    records_files_c files;
    game_records_table_s table;
    for (auto _ : state) {
        table.load();
        benchmark::DoNotOptimize(table.rows[0].score);
    }
}
BENCHMARK(BM_RecordsTableLoad);

// The floor of a load: eighteen fresh states, each with the four libraries,
// the script run and one call with a 34-key table.
void BM_EighteenScoreScriptRuns(benchmark::State& state) {
    records_files_c files;
    lua_TableValue table;
    for (const char* key : {"type", "hero_class", "hero_rank", "hero_experience", "game_over_date", "quests_completed",
                            "quests_failed", "quests_ready", "hero_leadership", "hero_companion_count", "hero_attack",
                            "hero_defence", "hero_intellect", "hero_rage", "hero_mana", "runes_might_received",
                            "runes_mind_received", "runes_magic_received", "res_money_received",
                            "res_crystals_received", "battles_count", "battles_loose", "enemy_units_killed",
                            "enemy_units_lead", "own_units_dead", "own_units_lead", "enemy_heroes_killed",
                            "bosses_defeated", "damage_army", "damage_magic", "damage_pet", "game_difficult",
                            "play_time", "hero_level"})
        lua_slot_set(lua_slot_by_name(&table, key), 1037.0f);
    const StringBuffer_c script(kScript);
    for (auto _ : state) {
        for (int i = 0; i < 18; ++i) {
            lua_funcset_c lua;
            lua.OpenMathLib();
            lua.OpenTableLib();
            lua.OpenStringLib();
            lua.OpenBaseLib();
            lua.run_buffer(script, "calcrecords");
            const lua_slot_t result = lua_call_global_with_table(lua, "calc_record_score", table);
            benchmark::DoNotOptimize(lua_slot_to_float(result));
        }
    }
}
BENCHMARK(BM_EighteenScoreScriptRuns);

void BM_ReadRecordsDat(benchmark::State& state) {
    records_files_c files;
    game_records_table_s table;
    for (auto _ : state) {
        table.load_player_file();
        benchmark::DoNotOptimize(table.rows[0].score);
    }
}
BENCHMARK(BM_ReadRecordsDat);

void BM_ParseWideOfRecordsDat(benchmark::State& state) {
    records_files_c files;
    std::u16string text;
    for (std::size_t i = 2; i + 1 < files.player_bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(files.player_bytes[i]) |
                                             static_cast<unsigned char>(files.player_bytes[i + 1]) << 8));
    for (auto _ : state) {
        servlib::block_par_c block;
        block.parse_wide(text.data(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
        benchmark::DoNotOptimize(block.block_count());
    }
}
BENCHMARK(BM_ParseWideOfRecordsDat);

}  // namespace
