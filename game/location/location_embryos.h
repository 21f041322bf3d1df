// A location's own list of embryo records (its file's "embs"): the records
// of the map objects that embryos make here, with the traps of those
// objects. The records and their embryos belong to the army library above
// the locations, which installs the list's maker at start-up; without it a
// location keeps no list.
#pragma once

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>

class game_location_c;
class location_data_c;

class location_embryo_list_c {
public:
    virtual ~location_embryo_list_c() = default;
    // Reads the location file's "embs" (without the saved game's keys; the
    // records keep their traps), clearing bit 0x10 of every record.
    virtual void load(const servlib::storage_folder_c& folder) = 0;
    // The largest spawn-point uid over the records (0 when none).
    virtual std::uint32_t max_uid() const = 0;
    // Places the objects of the records that take part on the location,
    // handing their clients to the location's data.
    virtual void spawn_all(game_location_c& location, location_data_c* receiver) = 0;
};

using location_embryo_list_factory_t = std::unique_ptr<location_embryo_list_c> (*)();
void set_location_embryo_list_factory(location_embryo_list_factory_t factory);
// A new list, or null when no maker is installed.
std::unique_ptr<location_embryo_list_c> make_location_embryo_list();
