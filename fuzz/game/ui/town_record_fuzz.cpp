// A saved "form_building" record is save data, and the UI table's "forms"
// block it is checked against is mod content. The input's text up to its
// first NUL byte is read as the "forms" block, the bytes after it as a
// stored tree: the root and each of its children is asked what it reopens.
// A record names a screen only when it is a folder whose "hln" is a
// description of class "building"; one that names nothing leaves both texts
// empty. A record written from the texts read and loaded again names the
// same screen.
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/logic/logic_unit.h"
#include "game/ui/forms/form_building.h"

#include "engine/servlib/storage/blockpar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check_record(const servlib::storage_item_base_c& record, const servlib::block_par_c& forms) {
    town_record_target_s target;
    town_record_target_s again;
    const bool names = town_record_target(record, &forms, &target);
    if (town_record_target(record, &forms, &again) != names || again.name != target.name ||
        again.creator != target.creator)
        std::abort();
    if (!names) {
        if (!target.creator.empty()) std::abort();
        return;
    }
    if (dynamic_cast<const servlib::storage_folder_c*>(&record) == nullptr || target.name.empty()) std::abort();
    if (target.name.find('\0') != std::string::npos || target.creator.find('\0') != std::string::npos) std::abort();

    servlib::storage_folder_c written("form_building");
    written.add(new servlib::storage_str_c("cre", target.creator.c_str()));
    written.add(new servlib::storage_str_c("hln", target.name.c_str()));
    const std::string bytes = storagefuzz::folder_bytes(written);
    servlib::storage_folder_c loaded("");
    if (!storagefuzz::load_tree(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), loaded))
        std::abort();
    town_record_target_s reread;
    if (!town_record_target(loaded, &forms, &reread) || reread.name != target.name ||
        reread.creator != target.creator)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t text = nul != nullptr ? static_cast<std::size_t>(nul - data) : size;
    servlib::message_boxes_silenced = true;
    servlib::error_hook = servlib::ignore_text;
    servlib::block_par_c forms;
    if (!storagefuzz::load_block(data, text, forms)) return 0;

    servlib::storage_folder_c root("");
    const std::size_t rest = text < size ? text + 1 : size;
    if (!storagefuzz::load_tree(data + rest, size - rest, root)) return 0;
    check_record(root, forms);
    for (std::uint32_t i = 0; i < root.count(); ++i)
        if (const servlib::storage_item_base_c* item = root.get(i)) check_record(*item, forms);
    return 0;
}
