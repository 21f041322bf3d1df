#include "game/camera/camera_selector.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "game/core/core_files.h"
#include "game/core/module_core.h"

#include <algorithm>
#include <string>

namespace {

std::string selector_narrow(const servlib::bp_str_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const char16_t* c = text->c_str(); *c != 0; ++c) out += static_cast<char>(*c < 0x80 ? *c : '?');
    return out;
}

std::string selector_trim(const std::string& text) {
    const char* const space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Items split at commas and trimmed; empty items dropped.
std::vector<std::string> selector_list(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = selector_trim(text.substr(start, comma - start));
        if (!item.empty()) items.push_back(std::move(item));
        start = comma + 1;
    }
    return items;
}

std::int32_t selector_int(const std::string& text, std::int32_t fallback) {
    std::int32_t value = 0;
    return servlib::str_to_int(selector_trim(text).c_str(), value) ? value : fallback;
}

std::uint32_t selector_sides(const std::vector<std::string>& items) {
    std::uint32_t mask = 0;
    for (const std::string& item : items) {
        if (item == "any") return 0;
        if (item == "player") mask |= 1;
        if (item == "computer") mask |= 2;
        if (item == "neutral") mask |= 4;
    }
    return mask;
}

}  // namespace

std::uint32_t classify_damage(std::int32_t before, std::int32_t after, bool army, bool crit) {
    std::uint32_t bits = 0;
    if (after <= 0) {
        bits |= CAMERA_DAMAGE_ALL;
    } else {
        const std::int64_t d = static_cast<std::int64_t>(before) - after;
        if (d == 0) {
            bits |= CAMERA_DAMAGE_NONE;
        } else if (d == 1) {
            bits |= CAMERA_DAMAGE_ONE;
        } else if (d > 1) {
            const float p = static_cast<float>(d) * 100.0f / static_cast<float>(before);
            if (p > 60.0f)
                bits |= CAMERA_DAMAGE_MOST;
            else if (p > 40.0f)
                bits |= CAMERA_DAMAGE_HALF;
            else
                bits |= CAMERA_DAMAGE_FEW;
        }
    }
    if (army) bits |= CAMERA_DAMAGE_ARMY;
    if (crit) bits |= CAMERA_DAMAGE_CRIT;
    return bits;
}

void camera_selector_rule_s::load(const char* name, const servlib::block_par_c& block) {
    *this = camera_selector_rule_s{};
    track_name = name != nullptr ? name : "";
    const auto text = [&block](const char16_t* key, bool& present) {
        const servlib::bp_str_t* value = block.get_par(key);
        present = value != nullptr;
        return selector_narrow(value);
    };
    bool present = false;
    std::string value = text(u"type", present);
    if (present) type = std::clamp(selector_int(value, 0), 0, 2);
    value = text(u"priority", present);
    if (present) priority = std::clamp(selector_int(value, 1), 1, 65535);
    value = text(u"actionturn", present);
    if (present) {
        std::uint32_t turn = 0;
        action_turn = servlib::str_to_uint(selector_trim(value).c_str(), turn) ? turn : 0;
    }
    value = text(u"camlevel", present);
    if (present) {
        const std::size_t colon = value.find(':');
        if (colon == std::string::npos) {
            camlevel_min = camlevel_max = selector_int(value, 0);
        } else if (value.find(':', colon + 1) == std::string::npos) {
            camlevel_min = selector_int(value.substr(0, colon), 0);
            camlevel_max = selector_int(value.substr(colon + 1), 0);
        }
    }
    value = text(u"lifetime", present);
    if (present) lifetime = std::strtof(selector_trim(value).c_str(), nullptr);
    attackers = selector_list(text(u"attacker", present));
    receivers = selector_list(text(u"receiver", present));
    animations = selector_list(text(u"animation", present));
    value = text(u"damage", present);
    if (present) {
        static const char* const kClasses[8] = {"none", "one", "few", "half", "most", "all", "army", "crit"};
        const std::vector<std::string> items = selector_list(value);
        if (items.empty()) damage_mask = 0xFF;
        for (const std::string& item : items)
            for (std::uint32_t bit = 0; bit < 8; ++bit)
                if (item == kClasses[bit]) damage_mask |= 1u << bit;
    }
    value = text(u"arshape", present);
    if (present) arena_shape = selector_int(value, 0);
    side_attack_mask = selector_sides(selector_list(text(u"sideattack", present)));
    side_receive_mask = selector_sides(selector_list(text(u"sidereceive", present)));
    if (const servlib::bp_str_t* shown = block.get_par(u"showdamage")) show_damage = servlib::str_to_bool(*shown, false);
}

void camera_selector_c::load(const char* file) {
    rules.clear();
    base_turn = turn = 0;
    servlib::block_par_c block;
    if (file == nullptr || !read_block_file(file, block)) return;
    load_block(block);
}

void camera_selector_c::load_block(const servlib::block_par_c& block) {
    rules.clear();
    std::uint32_t base = 0;
    if (!servlib::str_to_uint(selector_trim(selector_narrow(block.get_par(u"baseactionturn"))).c_str(), base)) base = 0;
    base_turn = turn = static_cast<std::int32_t>(std::min<std::uint32_t>(base, 0x7FFFFFFF));
    for (std::uint32_t n = 0; n < block.block_count(); ++n) {
        const servlib::block_par_c* sub = block.get_block_at(n);
        const std::string name = selector_narrow(block.get_block_name(n));
        if (sub == nullptr || g_core == nullptr || g_core->get_track_file(name.c_str()) == nullptr) continue;
        auto rule = std::make_unique<camera_selector_rule_s>();
        rule->load(name.c_str(), *sub);
        rules.push_back(std::move(rule));
    }
}

float camera_selector_draw(std::uint32_t& seed, float total) {
    std::uint32_t x = seed * 1664525u + 1013904223u;
    seed = x;
    std::uint32_t h = x + ~(x << 16);
    h ^= h >> 5;
    h = h * 9u;
    h ^= h >> 13;
    h += ~(h << 9);
    h ^= h >> 17;
    return static_cast<float>(h) * (1.0f / 4294967296.0f) * total;
}
