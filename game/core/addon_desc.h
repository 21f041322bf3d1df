// One campaign of the add-on list: its base session and add-on folder, its
// texts (labels expanded with the campaign's own language tables), its
// screenshot and the pictures of its atoms, and how many saves it has.
#pragma once

#include "engine/servlib/files/path.h"
#include "engine/servlib/text/servlang.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class addon_desc_c {
public:
    std::string session;  // the base session ("addon" for the base campaign)
    std::string addon;    // the add-on folder (empty for the base campaign)
    servlib::wstr_c name;
    servlib::wstr_c desc;
    std::vector<std::uint8_t> screenshot;  // PNG bytes, empty when missing
    std::uint32_t save_count = 0;
    servlib::servlang_c texts;
    std::map<std::string, std::vector<std::uint8_t>> images;  // PNG bytes by atom title
};

using addon_list_t = std::vector<std::unique_ptr<addon_desc_c>>;
