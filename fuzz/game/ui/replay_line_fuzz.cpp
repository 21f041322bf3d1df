// The battle screen's replay lines on arbitrary bytes (long lines, many
// ids, no ":", NUL bytes): a split line's command holds no ":", a target
// never holds more ids than the record's slots, and a target written back
// and read again gives the same direction and ids.
#include "game/arena/arena_attack.h"
#include "game/ui/forms/form_arena.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data),
                                size > game_form_arena_c::kReplayLineMax ? game_form_arena_c::kReplayLineMax : size);
    const replay_line_s parsed = split_replay_line(line);
    if (parsed.command.find(':') != std::string::npos) std::abort();
    if (!parsed.has_colon && (!parsed.command.empty() || !parsed.arguments.empty())) std::abort();
    const replay_target_s target = parse_replay_target(parsed.arguments);
    if (target.ids.size() > static_cast<std::size_t>(attack_selection_s::kMaxCells)) std::abort();
    // Ids written as the screen writes them read back the same.
    std::string text = std::to_string(target.direction);
    for (std::int32_t id : target.ids) text += "," + std::to_string(id);
    const replay_target_s again = parse_replay_target(text);
    if (again.direction != target.direction || again.ids != target.ids || again.dropped != 0) std::abort();
    return 0;
}
