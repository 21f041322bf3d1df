// The "mbox" hint styles and the layout variant table on arbitrary text: a
// style reads only its fourteen flag bits and names an anchor only with
// 0x800; the variant chosen is one the table names, the default or "ui".
#include "engine/gui/gui_frame.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/ui/layout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));

    hint_descriptor_s style;
    style.parse(text);
    if ((style.flags & ~0x3FFFu) != 0) std::abort();
    if ((style.flags & hint_descriptor_s::kAnchorNamed) == 0 && !style.anchor_name.empty()) std::abort();

    servlib::block_par_c table;
    table.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    const std::int32_t sizes[][4] = {{0, 0, 1366, 768}, {16, 10, 1024, 768}, {0, 0, 3, 2}, {7, 0, 0, 0}};
    for (const auto& s : sizes) {
        const std::u16string variant = ui_shell::choose_layout_variant(table, s[0], s[1], s[2], s[3]);
        if (variant == u"ui" || variant == ui_shell::kDefaultLayoutVariant) continue;
        bool named = false;
        for (const servlib::block_par_entry_c* e = table.first_entry(); e != nullptr && !named; e = e->next())
            named = e->value() != nullptr && std::u16string(e->value()->c_str(), e->value()->length()) == variant;
        if (!named) std::abort();
    }
    hint_descriptor_s loaded;
    loaded.load(&table, text.c_str());
    return 0;
}
