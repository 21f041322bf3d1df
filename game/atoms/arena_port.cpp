// The arena port's default and its installation.
#include "game/atoms/arena_port.h"

#include <string>

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/code_page.h"
#include "engine/zv/text.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

namespace arena_port_impl {

arena_port_c& default_port() {
    static arena_port_c port;
    return port;
}

arena_port_c* g_installed = nullptr;

}  // namespace arena_port_impl

bool arena_port_c::get_arenaselect_entry(const char* name, servlib::str_c& effect, float& height) {
    effect = servlib::str_c();
    height = 0.0f;
    const servlib::block_par_c* block = game_config().config_table().get_block(u"arenaselect");
    if (block == nullptr || name == nullptr) return false;
    char16_t wide[64];
    zv::ansiToWide(name, wide, 64);
    const servlib::bp_str_t* entry = block->get_par(wide);
    if (entry == nullptr) return false;
    std::uint32_t slash = 0;
    while (slash < entry->length() && (*entry)[slash] != u'/') ++slash;
    std::string text;
    for (std::uint32_t i = 0; i < slash; ++i) text += zv::wideCharToAnsi((*entry)[i]);
    effect = servlib::str_c(text.c_str());
    if (slash < entry->length()) height = zv::wstrToFloat(entry->c_str() + slash + 1);
    return true;
}

arena_port_c& arena_port() {
    return arena_port_impl::g_installed != nullptr ? *arena_port_impl::g_installed : arena_port_impl::default_port();
}

void set_arena_port(arena_port_c* port) { arena_port_impl::g_installed = port; }
