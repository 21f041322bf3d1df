// A field record with zone folders and a save's explored bytes from an
// arbitrary storage tree: the record is loaded (its zone tables with it), the
// explored bytes read from the same tree, and every cell's zone asked, so a
// damaged index, kind or size never reads or writes outside a table or the
// field.
#include "game/location/passfield.h"

#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    passfield_c field(nullptr, 1, 1);
    field.load(root);
    field.load_explored(root);
    for (std::int32_t j = -1; j <= field.szy(); ++j)
        for (std::int32_t i = -1; i <= field.szx(); ++i) {
            passfield_zone_info_s info;
            field.get_zone_info({static_cast<float>(i), static_cast<float>(j)}, info);
            if ((i < 0 || j < 0 || i >= field.szx() || j >= field.szy()) && info.code != 255) __builtin_trap();
        }
    field.stamp_explored({static_cast<float>(field.szx()) / 2.0f, 1.0f});
    servlib::storage_folder_c saved;
    field.save_explored(saved);
    passfield_c again(nullptr, 1, 1);
    again.resize(field.szx(), field.szy());
    again.load_explored(saved);
    for (std::int32_t j = 0; j < field.szy(); ++j)
        for (std::int32_t i = 0; i < field.szx(); ++i)
            if (again.explored_at(i, j) != field.explored_at(i, j)) __builtin_trap();
    return 0;
}
