#include "game/atoms/boat_descriptor.h"

void boat_descriptor_c::from_atom_record(const servlib::storage_folder_c& folder) {
    record.clear();
    for (std::uint32_t i = 0; i < folder.count(); ++i) record.add(folder.get(i)->clone());
    uid = record.get_uint("uid", 0);
}

std::unique_ptr<servlib::storage_folder_c> boat_descriptor_c::save() const {
    auto out = std::make_unique<servlib::storage_folder_c>();
    out->add(new servlib::storage_uint_c("o", uid));
    out->add(new servlib::storage_uint_c("u", number));
    out->add(new servlib::storage_str_c("l", servlib::storage_name_t(location.c_str())));
    auto* copy = new servlib::storage_folder_c(record);
    copy->set_name("i");
    out->add(copy);
    return out;
}

bool boat_descriptor_c::check_folder(const servlib::storage_folder_c& folder, std::string* where) {
    struct {
        const char* key;
        std::uint32_t kind;
    } const items[] = {{"o", servlib::storage_kind_uint},
                       {"u", servlib::storage_kind_uint},
                       {"l", servlib::storage_kind_str},
                       {"i", servlib::storage_kind_folder}};
    for (const auto& item : items) {
        const servlib::storage_item_base_c* found = folder.find_item(item.key);
        if (found != nullptr && found->kind() != item.kind) {
            if (where != nullptr) *where = item.key;
            return false;
        }
    }
    return true;
}

void boat_descriptor_c::load(const servlib::storage_folder_c& folder) {
    uid = folder.get_uint("o", 0);
    number = folder.get_uint("u", 0);
    location = folder.get_str("l").c_str();
    record.clear();
    if (const servlib::storage_folder_c* i = folder.find_folder("i")) {
        record.copy_from(*i);
        record.set_name("i");
    }
}
