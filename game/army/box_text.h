// Small readers and writers the box kinds share: narrow and wide texts of
// parameter blocks and storage folders, and lists kept as one joined text.
#pragma once

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace boxtext {

// Both this and narrow pass the text on as a C string, so anything after an embedded zero
// character is lost. The result is copied into a standard string before the temporary converter
// goes away.
inline std::u16string widen(const std::string& text) {
    const servlib::str_template_c<char16_t> wide(servlib::str_template_c<char>(text.c_str()));
    return wide.c_str();
}

inline std::string narrow(const std::u16string& text) {
    const servlib::str_template_c<char> n(servlib::str_template_c<char16_t>(text.c_str()));
    return n.c_str();
}

// A present key's text; absent gives false and leaves out empty.
inline bool par(const servlib::block_par_c& block, const char16_t* key, std::string& out) {
    out.clear();
    const servlib::bp_str_t* text = block.get_par(key);
    if (text == nullptr) return false;
    const servlib::str_template_c<char> n(*text);
    out = n.c_str();
    return true;
}

// The result of par is dropped here, so an absent key and a key with empty text look the same. A
// caller that must tell them apart has to use par itself.
inline std::string par_str(const servlib::block_par_c& block, const char16_t* key) {
    std::string out;
    par(block, key, out);
    return out;
}

// Takes the wide text as it stands, with no step through narrow characters, so label texts keep
// their characters.
inline std::u16string par_wstr(const servlib::block_par_c& block, const char16_t* key) {
    const servlib::bp_str_t* text = block.get_par(key);
    return text != nullptr ? std::u16string(text->c_str()) : std::u16string();
}

// Absent: the default; present: the unsigned number, 0 for text that is none.
inline std::uint32_t par_uint(const servlib::block_par_c& block, const char16_t* key, std::uint32_t absent) {
    const servlib::bp_str_t* text = block.get_par(key);
    if (text == nullptr) return absent;
    std::uint32_t value = 0;
    // On failure the value is replaced by 0, whatever the parser left in it. With a default of 10,
    // a missing key gives 10 but a key holding "abc" gives 0.
    return servlib::wstr_to_uint(text->c_str(), value) ? value : 0;
}

// A folder under the key counts as absent. An item of another kind goes through its own get_str.
inline std::string stored_str(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    return item != nullptr && item->kind() != servlib::storage_kind_folder ? std::string(item->get_str().c_str())
                                                                           : std::string();
}

inline std::u16string stored_wstr(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    return item != nullptr && item->kind() != servlib::storage_kind_folder ? std::u16string(item->get_wstr().c_str())
                                                                           : std::u16string();
}

// The kind check is what makes the static_cast valid. The pointer leads into the given folder and
// stays owned by it.
inline const servlib::storage_folder_c* stored_folder(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    return item != nullptr && item->kind() == servlib::storage_kind_folder
               ? static_cast<const servlib::storage_folder_c*>(item)
               : nullptr;
}

// The add helpers don't look for an item that already has the key, so a writer that starts over
// must clear the folder first, as box_variant_write_storage does.
inline void add_str(servlib::storage_folder_c& folder, const char* key, const std::string& value) {
    folder.add(new servlib::storage_str_c(key, value.c_str()));
}

inline void add_wstr(servlib::storage_folder_c& folder, const char* key, const std::u16string& value) {
    folder.add(new servlib::storage_wstr_c(key, servlib::storage_wstr_t(value.c_str())));
}

inline void add_uint(servlib::storage_folder_c& folder, const char* key, std::uint32_t value) {
    folder.add(new servlib::storage_uint_c(key, value));
}

// An empty value is passed on like any other; callers that want no key at all must call remove_par
// themselves.
inline void set_par(servlib::block_par_c& block, const char16_t* key, const std::string& value) {
    block.set_par(key, widen(value).c_str());
}

// Pieces of a text split at the separator; an empty text has none.
inline std::vector<std::string> split(const std::string& text, char separator) {
    // Empty pieces are kept, so positions hold: "a//b" split at '/' gives "a", "" and "b", and
    // "a/" gives "a" and "".
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

// Undoes split, with two exceptions: a list of one empty piece becomes an empty text, which reads
// back as no pieces, and a piece that contains the separator comes back as several.
inline std::string join(const std::vector<std::string>& pieces, char separator) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) text.push_back(separator);
        text += pieces[i];
    }
    return text;
}

}  // namespace boxtext
