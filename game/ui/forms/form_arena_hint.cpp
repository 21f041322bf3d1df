// The battle screen's attack hint: the healing and raising texts and the
// place of the hint on the screen.
#include "game/ui/forms/form_arena.h"

#include "engine/servlib/files/path.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace arena_attack_hint_impl {

std::u16string number(double value) {
    servlib::wstr_c text;
    text.from_float(static_cast<float>(value));
    return std::u16string(text.c_str(), text.length());
}

std::u16string integer(std::int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// floor(amount / H x 100) in double precision.
double effectiveness(std::int64_t amount, std::int64_t total) {
    return std::floor(static_cast<double>(amount) / static_cast<double>(total) * 100.0);
}

}  // namespace arena_attack_hint_impl

namespace arena_attack_hint {

std::u16string heal_text(std::int32_t heal_total, std::int32_t max_health, std::int32_t top_health) {
    // No healing power: no share of it to show (and no division by 0).
    if (heal_total <= 0) return {};
    const std::int64_t missing = static_cast<std::int64_t>(max_health) - top_health;
    const std::int64_t amount = std::max<std::int64_t>(0, std::min<std::int64_t>(heal_total, missing));
    return u"<label=dmg_hint_just_heal> " + arena_attack_hint_impl::number(static_cast<double>(amount)) +
           u".<br><label=dmg_hint_just_effectiveness> " +
           arena_attack_hint_impl::number(arena_attack_hint_impl::effectiveness(amount, heal_total)) + u"%.";
}

std::u16string raise_text(std::int32_t heal_total, std::int32_t max_health, std::int32_t max_count,
                          std::int32_t total_health, std::int32_t count) {
    if (heal_total <= 0 || max_health <= 0) return {};
    const std::int64_t missing = static_cast<std::int64_t>(max_health) * max_count - total_health;
    const std::int64_t amount = std::max<std::int64_t>(0, std::min<std::int64_t>(heal_total, missing));
    const auto raised = static_cast<std::int64_t>(
                            std::ceil(static_cast<double>(total_health + amount) / static_cast<double>(max_health))) -
                        count;
    return u"<label=dmg_hint_just_raise> " + arena_attack_hint_impl::integer(raised) +
           u".<br><label=dmg_hint_just_effectiveness> " +
           arena_attack_hint_impl::number(arena_attack_hint_impl::effectiveness(amount, heal_total)) + u"%.";
}

bool project(const float anchor[3], const float (&first)[16], const float (&second)[16], std::int32_t width,
             std::int32_t height, std::int32_t& x, std::int32_t& y) {
    // Row vectors: p' = p M, then divided by w.
    auto apply = [](const float p[3], const float (&m)[16], float out[3]) {
        float r[4];
        for (int c = 0; c < 4; ++c) r[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
        if (r[3] == 0.0f) return false;
        for (int c = 0; c < 3; ++c) out[c] = r[c] / r[3];
        return true;
    };
    float view[3], ndc[3];
    if (!apply(anchor, first, view) || view[2] < 0.0f) return false;
    if (!apply(view, second, ndc) || ndc[2] < 0.0f) return false;
    x = static_cast<std::int32_t>((ndc[0] + 1.0f) * 0.5f * static_cast<float>(width));
    y = static_cast<std::int32_t>((1.0f - (ndc[1] + 1.0f) * 0.5f) * static_cast<float>(height));
    return true;
}

}  // namespace arena_attack_hint
