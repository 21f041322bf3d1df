// The after-battle dialogs' texts on arbitrary input. The first byte picks
// the reader:
// 0: a skill level's percent text: the text is the part before the first
//    ',', the draw stays within [A, max(A, B)] and advances the state once;
// 1: the "<lvu=" rewrite of an upgrade label with one of the options'
//    prefixes: no plain "<lvu=old." / "<lvu=new." stays, and each
//    replacement adds the prefix and its '.';
// 2: the loss lines' "hero_u"/"enemy_u" numbers: a text only for a known
//    line 1..10 with a count, and then that count.
#include "game/arena/win_bonus.h"
#include "game/ui/dprocessing/levelup_processing.h"
#include "game/ui/dprocessing/respawn_offer.h"
#include "game/ui/dprocessing/result_processing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::size_t count_of(const std::u16string& text, const std::u16string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

void percent_text(const std::string& input) {
    const std::uint32_t seed = input.size() * 2654435761u;
    const respawn_percent_s range = respawn_percent_range(input);
    if (range.text != input.substr(0, input.find(','))) std::abort();
    std::uint32_t state = seed;
    const std::int32_t p = respawn_draw_percent(range, &state);
    if (p < range.low || p > std::max(range.low, range.high)) std::abort();
    if (state != seed * 1664525u + 1013904223u) std::abort();
}

void lvu_rewrite(const std::string& input) {
    static constexpr const char16_t* kPrefixes[3] = {u"left", u"rite", u"xrht"};
    const std::u16string prefix = kPrefixes[input.size() % 3];
    const std::u16string text(input.begin(), input.end());
    const std::u16string out = levelup_rewrite_lvu(text, prefix);
    if (out.find(u"<lvu=old.") != std::u16string::npos || out.find(u"<lvu=new.") != std::u16string::npos)
        std::abort();
    const std::size_t replaced = count_of(text, u"<lvu=old.") + count_of(text, u"<lvu=new.");
    if (out.size() != text.size() + replaced * (prefix.size() + 1)) std::abort();
}

void line_numbers(const std::string& input) {
    battle_losses_s losses;
    for (int i = 0; i < 10; ++i) {
        losses.units.allies[i] = {"a", i % 3 == 0 ? 0 : i + 1};
        losses.units.enemies[i] = {"e", i % 4 == 0 ? 0 : -(i + 1)};
    }
    std::string out = "stale";
    const bool known = result_line_count_text(input, losses, out);
    const bool hero = input.rfind("hero_u", 0) == 0, enemy = input.rfind("enemy_u", 0) == 0;
    if (known != (hero || enemy)) std::abort();
    if (!known) return;
    if (out.empty()) return;
    const std::string digits = input.substr(hero ? 6 : 7);
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) std::abort();
    const int n = std::atoi(digits.c_str());
    if (n < 1 || n > 10) std::abort();
    const std::int32_t count = hero ? losses.units.allies[n - 1].count : losses.units.enemies[n - 1].count;
    if (count == 0 || out != std::to_string(count)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    input = input.substr(0, input.find('\0'));
    switch (data[0] % 3) {
    case 0: percent_text(input); break;
    case 1: lvu_rewrite(input); break;
    default: line_numbers(input); break;
    }
    return 0;
}
