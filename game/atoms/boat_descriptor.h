// boat_descriptor_c: the session-wide record of a boat, which lets a boat
// leave its home location and be made again wherever the session says it
// is. The session data keeps one per boat and saves it ("o" uid, "u"
// number, "l" location, "i" the boat's atom record).
//
// (Other places call it boat_record.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/servlib/storage/storage.h"

class boat_descriptor_c {
public:
    // The record becomes a copy of the folder's children; uid its "uid".
    void from_atom_record(const servlib::storage_folder_c& folder);
    // A new unnamed folder: "o", "u", "l", then "i".
    std::unique_ptr<servlib::storage_folder_c> save() const;
    void load(const servlib::storage_folder_c& folder);
    // Whether a saved folder has the kinds load reads; false names the item.
    static bool check_folder(const servlib::storage_folder_c& folder, std::string* where);

    std::string location;
    std::uint32_t number = 0;
    std::uint32_t uid = 0;
    servlib::storage_folder_c record;
};
