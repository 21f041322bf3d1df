// Spawning the world's records on their locations, and what spawning
// reports.
#include "game/army/embryo_world.h"

#include "engine/servlib/text/fixed_string.h"
#include "engine/servlib/window_port.h"

#include <string>
#include <vector>

namespace {

std::vector<zv::FixedString<64>>& spawn_errors() {
    static std::vector<zv::FixedString<64>> list;
    return list;
}

void spawn_errors_box(const std::u16string& text) {
    servlib::show_message_box(nullptr, text.c_str(), u"ACHTUNG!",
                              platform::MB_ICONERROR | platform::MB_SYSTEMMODAL | platform::MB_SETFOREGROUND |
                                  platform::MB_TOPMOST);
}

}  // namespace

void embryo_spawn_error_add(const char16_t* text) { spawn_errors().emplace_back(text != nullptr ? text : u""); }

std::size_t embryo_spawn_error_count() { return spawn_errors().size(); }

void embryo_spawn_errors_clear() { spawn_errors().clear(); }

void embryo_spawn_errors_show() {
    constexpr std::size_t kBuffer = 1024;
    std::u16string buffer;
    for (const auto& text : spawn_errors()) {
        const std::size_t n = text.length();
        if (!buffer.empty() && buffer.size() + 1 + n >= kBuffer) {
            spawn_errors_box(buffer);
            buffer.clear();
        }
        buffer.append(text.c_str(), n);
        buffer.push_back(u'\n');
    }
    if (!buffer.empty()) spawn_errors_box(buffer);
    spawn_errors().clear();
}
