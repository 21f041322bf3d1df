// The army tooltip's "rel_strength" list on arbitrary text and ratios
// (infinite and NaN among them): the label taken is the label part of one
// of the list's entries with no entry without "=" before it, and a list
// holding a labelled entry without "=" always gives a label.
#include "game/ui/dprocessing/army_infobox_processing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static constexpr double kRatios[] = {0.0, 0.5, 1.0, 1.5, 2.0, -1.0, 1e30,
                                         std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()};
    const double ratio = kRatios[data[0] % std::size(kRatios)];
    std::u16string list;
    // A small alphabet makes entries, thresholds and bare entries common.
    static constexpr char16_t kAlphabet[] = u"ab=,.0123456789-x\uFF0C";
    for (std::size_t i = 1; i < size; ++i) list.push_back(kAlphabet[data[i] % (std::size(kAlphabet) - 1)]);
    const std::u16string label = army_strength_entry(list, ratio);

    std::vector<std::u16string> entries;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = list.find(u',', start);
        entries.push_back(list.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    // The label is the label part of an entry with no bare entry before it.
    bool found = label.empty();
    for (const std::u16string& entry : entries) {
        const std::size_t eq = entry.find(u'=');
        if (!found && entry.substr(0, eq) == label) found = true;
        if (eq == std::u16string::npos) {
            if (!found) std::abort();  // a bare entry before it would have been taken
            break;
        }
    }
    if (!found) std::abort();
    // Nothing taken: no bare entry with a label anywhere.
    if (label.empty())
        for (const std::u16string& entry : entries)
            if (entry.find(u'=') == std::u16string::npos && !entry.empty()) {
                // Only an entry with an empty label before it explains an empty answer.
                bool empty_before = false;
                for (const std::u16string& e : entries) {
                    if (&e == &entry) break;
                    empty_before = empty_before || e.substr(0, e.find(u'=')).empty();
                }
                if (!empty_before) std::abort();
            }
    return 0;
}
