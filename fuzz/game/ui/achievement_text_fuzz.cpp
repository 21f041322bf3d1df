// The achievements book's texts are built from mod content: template
// names, their "max" and "var" parameters. Three lines of the input are a
// template name, a "max" text and a "var" text (the characters the item
// format cannot carry inside a value are dropped); the fourth's first byte
// picks the level. The template is loaded through the item table and its
// description and progress are built without a game UI or hero: the
// progress always ends with ":" and the "max" text, a gained entry's
// description is the reward label reference, a not gained one starts with
// the condition's.
#include "engine/servlib/storage/blockpar.h"
#include "game/army/item_builder.h"
#include "game/army/item_table.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/achievement_processing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string line(const std::string& text, std::size_t& at) {
    const std::size_t end = text.find('\n', at);
    std::string out = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    std::string kept;
    for (char c : out)
        if (c != '{' && c != '}' && c != '=' && c != '\r' && c != '\0' && c != '/' && c != ' ') kept += c;
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    std::string name = line(text, at);
    const std::string max = line(text, at);
    const std::string var = line(text, at);
    const std::string level_line = line(text, at);
    if (name.empty()) name = "achievement_x_1";
    const std::string block_text = name + " {\ncategory=o\nparams {\nmax=" + max + "\nvar=" + var + "\n}\n}\n";
    servlib::block_par_c block;
    if (block.load_from_buffer(block_text.data(), static_cast<std::uint32_t>(block_text.size()), false) == 0) return 0;
    // One table for the process: each load empties it first.
    static item_table_c table;
    table.load(&block, item_table_c::load_context_s{});
    const item_builder_c* item = table.find(name.c_str());
    if (item == nullptr) return 0;
    const std::string shown_max = item->get_param_str("max").c_str();
    const std::string progress = achievement_processing_c::counter_progress_text(*item);
    const std::string tail = ":" + shown_max;
    if (progress.size() < tail.size() || progress.compare(progress.size() - tail.size(), tail.size(), tail) != 0)
        std::abort();
    const std::int32_t level = level_line.empty() ? 0 : static_cast<unsigned char>(level_line[0]) % 3;
    const std::u16string description = achievement_processing_c::description_text({item, level});
    const std::u16string opening = u"<label=reward_";
    if (description.compare(0, opening.size(), opening) != 0) std::abort();
    if (level > 0 && description.back() != u'>') std::abort();
    return 0;
}
