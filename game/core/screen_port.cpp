/*
 * Keeps the current port in a pointer that starts at the headless default and is never set to
 * null.
 */
#include "game/core/screen_port.h"

namespace {
screen_port_c g_headless_screen_port;
screen_port_c* g_screen_port = &g_headless_screen_port;
}  // namespace

void set_screen_port(screen_port_c* port) { g_screen_port = port != nullptr ? port : &g_headless_screen_port; }

screen_port_c& screen_port() { return *g_screen_port; }
