// The game's language table and the two small text operations on it.
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/servlang.h"
#include "game/core/core_files.h"
#include "game/core/settings.h"
#include "game/core/module_core.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#ifndef ULM_FILE_VERSION
#define ULM_FILE_VERSION "1.0.0.0"
#endif

namespace {

// The table's reader: the named file as a parameter block, or an empty
// block; "common.lng" also carries the game's version as "ver".
void read_language_file(servlib::block_par_c& block, const char* name, std::uint32_t) {
    read_block_file(name, block);
    // Null is tested before strcmp, which must not be given a null pointer. Other names leave the
    // block as read.
    if (name != nullptr && std::strcmp(name, "common.lng") == 0) {
        const servlib::wstr_c version(ULM_FILE_VERSION);
        block.set_par(u"ver", version.c_str());
    }
}

bool has_extension(const char* name, const char* extension) {
    // Only the part after the last dot counts, so "eng.ui.lng" has the extension "lng" and a name
    // without a dot has none. The comparison is case-sensitive.
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && std::strcmp(dot + 1, extension) == 0;
}

}  // namespace

void ModuleCore_c::load_language() {
    const app_config_c* app = g_app_config();
    // Without an app configuration the language falls back to "eng".
    load_language(app != nullptr ? app->language : "eng");
}

void ModuleCore_c::load_language(const char* code) {
    // An empty code has length 0, and strncmp over 0 characters finds every name equal, so every
    // ".lng" file is then taken.
    if (code == nullptr) code = "";
    // The previous table is destroyed here, before the new files are gathered, so pointers into it
    // end with this line.
    language = std::make_unique<servlib::servlang_c>();
    const std::size_t code_length = std::strlen(code);
    std::vector<std::string> names;
    for (std::uint32_t i = FileTableNextSlot(0); i < FileTableSlotCount(); i = FileTableNextSlot(i + 1)) {
        File_c* file = FileTableSlot(i);
        if (file == nullptr) continue;
        const char* name = file->GetName();
        if (!has_extension(name, "lng") || std::strncmp(name, code, code_length) != 0) continue;
        std::string lower(name);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Only A to Z are lowered, and only after the tests above, which therefore see the name as
        // registered.
        names.push_back(lower);
        // The next read must come from the file, not the cache.
        drop_cached_file(lower.c_str());
    }
    // Sorting makes the load order depend on the names and not on their slots in the file table.
    std::sort(names.begin(), names.end());
    servlib::str_array_c files;
    for (const std::string& name : names) files.add(servlib::str_c(name.c_str()));
    language->load_tables(files, "common.lng", "templates.lng", &read_language_file, 0);
}

servlib::wstr_c lower_wide_copy(const char* text) {
    servlib::wstr_c wide(text != nullptr ? text : "");
    wide.to_lower();
    return wide;
}

servlib::wstr_c ModuleCore_c::make_label(const char* key) {
    return servlib::make_label_tag(lower_wide_copy(key));
}

servlib::wstr_c ModuleCore_c::translate(const char* key) const {
    servlib::wstr_c text = make_label(key);
    if (language) language->expand_labels(text);
    // The text must survive the trip through 8-bit characters.
    const servlib::str_c narrow(text);
    // Characters that the 8-bit form cannot hold come back changed, and the comparison below
    // notices it. Lengths are compared first, so the character comparison stays inside both texts.
    const servlib::wstr_c back(narrow);
    if (back.length() == text.length() && std::char_traits<char16_t>::compare(back.c_str(), text.c_str(), text.length()) == 0)
        return text;
    // The fallback is the caller's key in its own letter case, not the label built from it; a null
    // key gives an empty text.
    return servlib::wstr_c(key != nullptr ? key : "");
}
