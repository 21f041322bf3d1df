#include "game/logic/logic_server.h"

servlib::storage_folder_c& logic_aliases() {
    static servlib::storage_folder_c aliases;
    return aliases;
}

void logic_add_alias(const servlib::storage_name_t& alias, const servlib::storage_name_t& unit_name) {
    logic_aliases().put(new servlib::storage_str_c(alias.c_str(), unit_name));
}

servlib::storage_name_t logic_resolve_alias(const servlib::storage_name_t& text) {
    const servlib::storage_item_base_c* item = logic_aliases().find_item(text.c_str());
    return item != nullptr ? item->get_str() : text;
}
