// A whole running game in one save entry, below the screens: the save tree
// holds the logic server's records with the session's ("initserver",
// "session", "slavedeps", "spawndeps", "server") and the core's ("core");
// it is stored packed as "data" ("slcb": zlib level 1, or 9 with game.ini's
// SlowSave), its checksum as "crc" (4 bytes, little-endian) and the save
// information "saveinfo" as "info" ("time", "session", "game_day",
// "game_time", "location", the game UI's rows, "version" 303). The screens'
// own records (noise, clouds, hero, marks, game variables, forms) come from
// the game UI's port, in front of and after these records.
//
// Loading checks before it applies: the checksum first, then the unpacking,
// then every record this module knows for kinds and sizes; only a save that
// passes all of it reaches the loader table, so a damaged save leaves the
// running game as it was. The one error names the save folder, the file and
// the record path ("session/sesd/aoff/map01/n").
//
// (Other places call game_save_write UI_Game_c::save_game and
// game_save_load UI_Game_c::load_game; they add the screens' records and
// steps around these.)
#pragma once

#include "engine/servlib/memory/buf.h"

#include <cstdint>
#include <string>

class save_entry_c;
namespace servlib {
class storage_folder_c;
}

// The save format version written into "saveinfo".
constexpr std::int32_t kGameSaveVersion = 303;

// Layouts every save keeps, all little-endian:
// "data" starts "slcb", the unpacked and the packed size (u32 each), then
// the zlib stream;
constexpr std::uint32_t kGameSaveHeaderBytes = 4 + 2 * sizeof(std::uint32_t);
static_assert(kGameSaveHeaderBytes == 12);
// "crc" is the checksum of "data" as one u32;
constexpr std::uint32_t kGameSaveCrcBytes = sizeof(std::uint32_t);
static_assert(kGameSaveCrcBytes == 4);
// "saveinfo" "time" is eight u16: year, month, day of week, day, hour,
// minute, second, milliseconds.
constexpr std::uint32_t kGameSaveTimeWords = 8;
constexpr std::uint32_t kGameSaveTimeBytes = kGameSaveTimeWords * sizeof(std::uint16_t);
static_assert(kGameSaveTimeBytes == 16);

// The three blocks of a save entry.
struct game_save_blocks_s {
    servlib::buf_granula_c data;
    std::uint8_t crc[kGameSaveCrcBytes] = {};
    servlib::buf_granula_c info;
};
static_assert(sizeof(game_save_blocks_s::crc) == kGameSaveCrcBytes);

// Adds the records of the logic server, the session and the core to the
// tree; false when one of them refuses (the tree is then of no use).
bool game_save_write_records(servlib::storage_folder_c& tree);
// The running game's save information ("time", "session", "game_day",
// "game_time", "location", the game UI's rows, "version"): what a save
// written now would hold, for a screen that shows it before saving.
void game_save_fill_info(servlib::storage_folder_c& info);
// Builds the three blocks of the running game; false when a record owner
// refuses or packing fails.
bool game_save_build(game_save_blocks_s& blocks);
// Builds the blocks and writes them into the entry; false (reported) when
// nothing was stored.
bool game_save_write(save_entry_c& entry);

// Unpacks a "data" block into the tree after comparing its checksum with
// crc (crc_size must be 4) and checks every known record. False with the
// file ("crc", "data") and the record path of the first fault in *file and
// *where.
bool game_save_decode(const void* data, std::uint32_t data_size, const void* crc, std::uint32_t crc_size,
                      servlib::storage_folder_c& tree, std::string* file, std::string* where);
// The record checks alone: kinds and sizes of the records this module
// knows; false with the path of the first fault.
bool game_save_check_tree(const servlib::storage_folder_c& tree, std::string* where);
// Reads a "saveinfo" block; false when it is no storage tree or lacks an
// integer "version".
bool game_save_read_info(const void* info, std::uint32_t size, servlib::storage_folder_c& folder);

// Reads, checks and applies the entry through the game UI's loader table
// (a game UI must exist). False, with one report naming the save folder,
// the file and the record path, when anything is missing or damaged; the
// running game is then untouched.
bool game_save_load(const save_entry_c& entry);
