// The arena port's default and its installation.
#include "game/atoms/arena_port.h"

namespace arena_port_impl {

arena_port_c& default_port() {
    static arena_port_c port;
    return port;
}

arena_port_c* g_installed = nullptr;

}  // namespace arena_port_impl

arena_port_c& arena_port() {
    return arena_port_impl::g_installed != nullptr ? *arena_port_impl::g_installed : arena_port_impl::default_port();
}

void set_arena_port(arena_port_c* port) { arena_port_impl::g_installed = port; }
