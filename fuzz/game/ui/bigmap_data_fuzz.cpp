// The world map's hostile inputs on arbitrary bytes: a location size header
// read either succeeds with both sizes or leaves the outputs as they were,
// and the "discovered_locations" merge (the first byte splits the input into
// the known list and the saved text) lists every name once, never an empty
// one, and keeps saved exactly the names it appended.
#include "game/ui/forms/form_bigmap.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int32_t x = -7, y = -9;
    if (!read_location_size_bytes(data, static_cast<std::uint32_t>(size), x, y) && (x != -7 || y != -9)) std::abort();

    if (size == 0) return 0;
    const std::size_t cut = std::min<std::size_t>(data[0], size - 1);
    const std::string known(reinterpret_cast<const char*>(data) + 1, cut);
    const std::string saved(reinterpret_cast<const char*>(data) + 1 + cut, size - 1 - cut);
    std::vector<std::string> list;
    for (std::size_t at = 0; at < known.size();) {
        const std::size_t end = std::min(known.find(',', at), known.size());
        const std::string name = known.substr(at, end - at);
        if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
        at = end + 1;
    }
    const std::size_t before = list.size();
    const std::string kept = merge_discovered_locations(list, saved);
    if (std::set<std::string>(list.begin(), list.end()).size() != list.size()) std::abort();
    std::string appended;
    for (std::size_t i = before; i < list.size(); ++i) {
        if (list[i].empty() || list[i].find(',') != std::string::npos) std::abort();
        appended += (appended.empty() ? "" : ",") + list[i];
    }
    if (appended != kept) std::abort();
    // Merging the same text again adds nothing and keeps nothing.
    if (!merge_discovered_locations(list, saved).empty()) std::abort();
    return 0;
}
