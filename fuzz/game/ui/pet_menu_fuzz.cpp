// The pet menu's inputs are save and mod content: the hero's pet upgrade
// list ("ability.suffix" joined by "/"), the ability's configuration fields
// ("label/picture/picture/n4/n5"), the "colors" lists and the tags a layout
// asks for. Four lines of the input are those; the menu is built over a pet
// definition with two abilities whose upgrades depend on each other, and
// every tag and picture of the fourth line is asked. Entries stay within
// the owned abilities, each once, sorted by level; nothing reads past an
// entry.
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/ui/dprocessing/pet_processing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace {

struct fuzz_session_s final : session_port_c {
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

servlib::storage_folder_c* ability(const char* name, int level, std::initializer_list<std::pair<const char*, const char*>> ups) {
    auto* folder = new servlib::storage_folder_c(name);
    folder->add(new servlib::storage_int_c("level", level));
    auto* upgrade = new servlib::storage_folder_c("upgrade");
    for (const auto& [key, rule] : ups) upgrade->add(new servlib::storage_str_c(key, rule));
    folder->add(upgrade);
    return folder;
}

std::string line(const std::string& text, std::size_t& at) {
    const std::size_t end = text.find('\n', at);
    const std::string out = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ModuleCore_c* core = [] {
        ModuleCore_c* made = ModuleCore_c::Instance();
        auto* pet = new servlib::storage_folder_c("pet");
        auto* params = new servlib::storage_folder_c("arena_params");
        params->add(ability("bite", 2, {{"a", "/rage:3"}, {"b", "rage:3/rest:2"}}));
        params->add(ability("claw", 1, {{"x", "/rage:+1,rest:1"}}));
        pet->add(params);
        made->atoms.insert_owned("pet", pet);
        return made;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos || text.find('\r') != std::string::npos) return 0;
    std::size_t at = 0;
    const std::string upgrades = line(text, at);
    const std::string fields = line(text, at);
    const std::string colors = line(text, at);
    const std::string tags = line(text, at);
    // The configuration as config.txt gives it; a field text that breaks
    // the block syntax leaves the block as the parser makes it.
    const std::string config = "pet {\nhint_config=h\nbite=" + fields + "\nclaw=c/p.png/q.png\n}\ncolors {\nwsp_color_text=" +
                               colors + "\nwsp_color_num=" + colors + "\n}\n";
    servlib::block_par_c& table = game_config().config_table();
    table.clear();
    table.load_from_buffer(config.data(), static_cast<std::uint32_t>(config.size()), false);

    auto session = std::make_unique<fuzz_session_s>();
    fuzz_session_s* s = session.get();
    core->session = std::move(session);
    s->hero = s->registry.insert_unit(std::make_unique<logic_unit_c>(&s->registry, "hero"));
    s->hero->serv_upgrade_spirit("pet", 1, upgrades.c_str(), logic_unit_c::kSpiritSetLevel);
    {
        auto* menu = new pet_processing_c();
        std::set<std::string> names;
        std::int32_t level = -1;
        for (const auto& entry : menu->entries()) {
            if (entry->name != "bite" && entry->name != "claw") std::abort();
            if (!names.insert(entry->name).second) std::abort();
            if (entry->level < level) std::abort();
            level = entry->level;
        }
        for (std::size_t i = 0; i < tags.size(); i += 3) {
            const std::string tag = tags.substr(i, 3);
            (void)menu->text(tag.c_str());
            (void)menu->picture(tag.c_str());
            (void)menu->picture(("_a_" + tag).c_str());
        }
        menu->release();
    }
    core->session.reset();
    return 0;
}
