// "ui_object_tooltips.csv" over arbitrary bytes: every row makes or refreshes
// a record whose name and text keep to their fields, and every record is
// found again by its name.
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/data/warehouse.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (std::freopen("/dev/null", "w", stdout), true);
    (void)quiet;
    if (size > (1u << 20)) return 0;
    Warehouse_c table;
    if (!table.OpenMemory("ui_object_tooltips.csv", data, static_cast<std::uint32_t>(size), Warehouse_c::kModeComma,
                          nullptr, ";"))
        return 0;
    ModuleFrames_c* m = ModuleFrames_c::get();
    m->load_tooltips(table);
    for (FrameTooltip_s* t = m->first_tooltip(); t != nullptr; t = m->next_tooltip(t)) {
        if (std::strlen(t->get_name()) > FrameTooltip_s::kNameLimit) __builtin_trap();
        if (t->get_text() != nullptr && std::strlen(t->get_text()) > FrameTooltip_s::kTextLimit) __builtin_trap();
        if (m->find_tooltip(t->get_name()) != t) __builtin_trap();
    }
    // The records are kept across runs as the module keeps them; a shutdown
    // now and then empties the table.
    static int runs = 0;
    if (++runs % 64 == 0) m->Shutdown();
    return 0;
}
