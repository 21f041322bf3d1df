// records.dat is the player's file and may be anything: its bytes are read
// as the records table reads them (the text parsed, up to nine rows read by
// key, the unit lists and the rows sorted). Whatever it holds, every row's
// unit list is in order of damage up to its first empty name, the rows are
// in table order, and the file the table writes reads back into a table
// that writes the very same bytes. (Every present row runs the score
// script's state once per read: the inputs are kept small.)
#include "game/ui/ui_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

void check_order(const game_records_table_s& table) {
    for (std::size_t i = 0; i + 1 < table.rows.size(); ++i)
        if (record_comes_before(table.rows[i + 1], table.rows[i])) std::abort();
    for (const game_record_s& row : table.rows) {
        const auto& army = row.most_effective_army;
        for (std::size_t i = 1; i < army.size() && !army[i].name.empty(); ++i)
            if (army[i].damage > army[i - 1].damage) std::abort();
    }
}

std::string written_after_reading(std::span<const std::uint8_t> bytes) {
    game_records_table_s table;
    table.load_player_bytes(bytes);
    check_order(table);
    return table.player_file_bytes();
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string first = written_after_reading({data, size});
    if (written_after_reading(bytes_of(first)) != first) std::abort();
    return 0;
}
