// A chat answer line ("node.answer/text") from arbitrary UTF-16: the text is
// exactly what follows the first "/", the numbers are 0 unless the
// identifier is two decimals; and any answer heights lay out finitely with
// every button at least the minimum height, each below the last.
#include "game/ui/forms/form_chat.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string line(size / 2, u'\0');
    if (!line.empty()) std::memcpy(line.data(), data, line.size() * 2);
    const chat_answer_line_s parsed = parse_chat_answer(line);
    const std::size_t slash = line.find(u'/');
    if (slash == std::u16string::npos) {
        if (parsed.node != 0 || parsed.answer != 0 || !parsed.text.empty()) std::abort();
    } else if (parsed.text != line.substr(slash + 1)) {
        std::abort();
    }

    std::vector<float> heights;
    for (std::size_t i = 0; i + 4 <= size && heights.size() < 64; i += 4) {
        float height = 0.0f;
        std::memcpy(&height, data + i, sizeof height);
        heights.push_back(height);
    }
    const chat_answers_layout_s layout = layout_chat_answers(10.0f, 20.0f, heights);
    if (layout.places.size() != heights.size()) std::abort();
    float last = -1e30f;
    for (const chat_answer_place_s& place : layout.places) {
        if (!std::isfinite(place.button_y) || !std::isfinite(place.text_y) || place.height < 36.0f) std::abort();
        if (place.button_y <= last) std::abort();
        last = place.button_y;
    }
    return 0;
}
