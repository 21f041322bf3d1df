// The battle statistics screen's builder over any statistics folder (a
// storage tree in stream form): it never fails, the total is at least 1,
// every unit of a "latest_battle_units" folder is listed once with its
// share, largest damage first.
#include "game/ui/forms/form_victory_details.h"

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::message_boxes_silenced = true;
    servlib::stream_input_memory_c stream(data, static_cast<std::uint32_t>(size));
    servlib::storage_folder_c folder;
    if (size == 0 || !folder.load(stream, 0)) return 0;
    const battle_statistics_s read = read_battle_statistics(&folder);
    if (!(read.total_damage >= 1.0f)) std::abort();
    if (read.units.size() != read.unit_shares.size()) std::abort();
    const servlib::storage_folder_c* units = folder.find_folder("latest_battle_units");
    if ((units != nullptr ? units->count() : 0u) != read.units.size()) std::abort();
    for (std::size_t i = 1; i < read.units.size(); ++i)
        if (read.units[i - 1].damage < read.units[i].damage) std::abort();
    (void)share_text(read.pet_share);
    return 0;
}
