/*
 * Holds one process-wide maker of embryo lists: installing another replaces it, and until one is
 * installed every request yields null.
 */
#include "game/location/location_embryos.h"

namespace {
location_embryo_list_factory_t g_location_embryo_list_factory = nullptr;
}  // namespace

void set_location_embryo_list_factory(location_embryo_list_factory_t factory) {
    g_location_embryo_list_factory = factory;
}

std::unique_ptr<location_embryo_list_c> make_location_embryo_list() {
    return g_location_embryo_list_factory != nullptr ? g_location_embryo_list_factory() : nullptr;
}
