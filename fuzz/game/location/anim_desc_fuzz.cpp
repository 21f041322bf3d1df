// Animation descriptions from arbitrary "animations" folders: each input line
// "name=text" is a description, "@name/time=text" an entry of name's frame
// events. Every description is built, asked its lengths, created, restarted
// through a sequence state and released, so no text reads or writes outside
// its data or leaks an event.
#include "game/atoms/anim_desc.h"

#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/core_hooks.h"
#include "game/core/module_core.h"
#include "tests/game/atoms/anim_fixture.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 14)) return 0;
    servlib::message_boxes_silenced = true;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> texts;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> events;
    std::size_t start = 0;
    while (start < input.size() && texts.size() < 64) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string line(input.substr(start, end - start));
        start = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || line.find('\0') != std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        const std::size_t slash = key.find('/');
        if (!key.empty() && key[0] == '@' && slash != std::string::npos)
            events[key.substr(1, slash - 1)].emplace_back(key.substr(slash + 1), value);
        else
            texts.emplace_back(key, value);
    }

    animtest::anim_loader_scope_c files({{"a.bsa", 40}, {"b.bsa", 1}, {"c.bsa", 0}});
    // The core (with its large tables) is made once per process; each input
    // leaves it as it found it: no atom, no cached description.
    ModuleCore_c* core = ModuleCore_c::Instance();
    anim_desc_install();
    animtest::add_animated_atom(*core, "fuzz", texts, animtest::anim_events_t(events.begin(), events.end()));
    for (const auto& [name, text] : texts) {
        anim_description_s* d = core->get_anim_desc("fuzz", name.c_str());
        if (d == nullptr) continue;
        d->get_length(false, nullptr);
        d->get_length(true, "x");
        anim_frame_event_list_c list;
        std::uint32_t state = 0xFFFFFFFFu;
        std::int32_t m = 0;
        std::uint8_t twofold = 0;
        servlib::str_c played, clip;
        anim_create_out_s out{&twofold, &state, &played, &clip, &m, &list};
        Animation_c* a = d->create_animation(false, &out);
        for (int i = 0; i < 3; ++i) {
            Animation_c* next = d->restart_animation(a, i % 2 != 0, &out);
            if (next != a && a != nullptr) a->Release();
            a = next;
        }
        if (a != nullptr) a->Release();
    }
    core->clear_anim_descs();
    core->atoms.remove("fuzz");
    CoreHooks() = core_hooks_s{};
    return 0;
}
